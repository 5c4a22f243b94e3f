// The contact write requests that a client service (the directory service)
// sends: contact header (54, 55), contact number (56, 57), contact
// information (58, 59), directory group number (111, 112) and contact item
// (172, 173). Each is one fixed-size little-endian record with the 8-byte
// header; a text field of width N holds at most N-1 bytes (cut on a UTF-8
// boundary) and a zero byte; unused bytes are zero. A record shorter than
// its size decodes as if zero-filled; shorter than the header it is refused.
//
// One contact's requests may also travel together as a synch record (629),
// which the server applies as one change, all of it or none: the 8-byte
// header, the number of requests (int32 at 8), then the requests back to
// back, each whole in the layout above. It is alone in its message. A row
// request in it whose Contact_Unique_Ref is empty belongs to the contact that
// a header request before it created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum TContactWriteRecordType : uint16_t {
    cwrAmendContactDetails = 54,
    cwrDeleteContactDetails = 55,
    cwrAmendContactNumber = 56,
    cwrDeleteContactNumber = 57,
    cwrAmendContactInfo = 58,
    cwrDeleteContactInfo = 59,
    cwrAmendDirGroupNumber = 111,
    cwrDeleteDirGroupNumber = 112,
    cwrAmendContactItem = 172,
    cwrDeleteContactItem = 173,
    cwrSynchContactRecord = 629,
};

inline constexpr size_t ContactDetailsRequestSize = 316;
inline constexpr size_t ContactNumberRequestSize = 80;
inline constexpr size_t ContactInfoRequestSize = 8032;
inline constexpr size_t DirGroupNumberRequestSize = 40;
inline constexpr size_t ContactItemRequestSize = 300;
inline constexpr size_t ContactReferenceRequestSize = 20;      // 55, 57, 59, 112
inline constexpr size_t ContactItemReferenceRequestSize = 28;  // 173
inline constexpr size_t SynchContactRecordHeadSize = 12;       // 629, before its requests
// A synch record holds at most this many requests (a contact has far fewer
// rows); a larger count is refused.
inline constexpr int32_t MaxSynchContactRequests = 256;

// The size of a contact write request of `type`; 0 for any other type.
size_t ContactWriteRequestSize(uint16_t type);

// 54
struct TContactDetailsRequest {
    TRecordHeader Header{cwrAmendContactDetails, 0, 0};
    std::string Contact_Unique_Ref;  // 8, width 10
    int32_t ContactType = 0;         // 20
    std::string User_Unique_Ref;     // 24, width 10
    std::string Source_Unique_Ref;   // 34, width 10
    std::string Source_Unique_ID;    // 44, width 256
    std::string Contact_Category;    // 300, width 6
    std::string Rule_Unique_Ref;     // 306, width 10
};

// 56
struct TContactNumberRequest {
    TRecordHeader Header{cwrAmendContactNumber, 0, 0};
    std::string Number_Unique_Ref;   // 8, width 10
    std::string Contact_Unique_Ref;  // 18, width 10
    int32_t DeviceType = 0;          // 28
    std::string Device_Number;       // 32, width 41
    std::string DataSourceType;      // 73, width 6
};

// 58
struct TContactInfoRequest {
    TRecordHeader Header{cwrAmendContactInfo, 0, 0};
    std::string Info_Unique_Ref;     // 8, width 10
    std::string Contact_Unique_Ref;  // 18, width 10
    std::string Absent_Message;      // 28, width 4001
    std::string Information;         // 4029, width 4001
};

// 111
struct TDirGroupNumberRequest {
    TRecordHeader Header{cwrAmendDirGroupNumber, 0, 0};
    std::string Directory_Group_Number_Ref;  // 8, width 10
    std::string Directory_Group_Unique_Ref;  // 18, width 10
    char BLF = '\0';                         // 28
    std::string Contact_Unique_Ref;          // 29, width 10
};

// 172
struct TContactItemRequest {
    TRecordHeader Header{cwrAmendContactItem, 0, 0};
    std::string Contact_Item_Ref;      // 8, width 10
    std::string Contact_Unique_Ref;    // 18, width 10
    std::string Contact_Property_Ref;  // 28, width 10
    std::string Property_Data;         // 38, width 256
    int32_t Property_Seq = 0;          // 296
};

// 55, 57, 59, 112 and 173: the reference of the row to delete (8, width 10).
struct TContactReferenceRequest {
    TRecordHeader Header{cwrDeleteContactDetails, 0, 0};
    std::string Reference;
};

void AppendContactDetailsRequest(std::string& out, const TContactDetailsRequest& r);
void AppendContactNumberRequest(std::string& out, const TContactNumberRequest& r);
void AppendContactInfoRequest(std::string& out, const TContactInfoRequest& r);
void AppendDirGroupNumberRequest(std::string& out, const TDirGroupNumberRequest& r);
void AppendContactItemRequest(std::string& out, const TContactItemRequest& r);
// The record's size follows its type: 28 bytes for 173, else 20.
void AppendContactReferenceRequest(std::string& out, const TContactReferenceRequest& r);

// 629 with the given requests (each a whole contact write request).
void AppendSynchContactRecord(std::string& out, const TRecordHeader& header, const std::vector<std::string>& requests);
// The requests of a 629 record, each as its bytes within `in`. False (and
// no requests) when the record is shorter than its head, its count is
// negative or above MaxSynchContactRequests, a request is no contact write
// request or runs past the record, or bytes are left after the last one.
bool DecodeSynchContactRecord(std::string_view in, TRecordHeader& header, std::vector<std::string_view>& requests);

bool DecodeContactDetailsRequest(std::string_view in, TContactDetailsRequest& r);
bool DecodeContactNumberRequest(std::string_view in, TContactNumberRequest& r);
bool DecodeContactInfoRequest(std::string_view in, TContactInfoRequest& r);
bool DecodeDirGroupNumberRequest(std::string_view in, TDirGroupNumberRequest& r);
bool DecodeContactItemRequest(std::string_view in, TContactItemRequest& r);
bool DecodeContactReferenceRequest(std::string_view in, TContactReferenceRequest& r);

}  // namespace common
