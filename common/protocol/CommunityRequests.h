// Codec of the requests that change communities and permission groups
// (260 to 270; 271's two texts are read by the receive step) and of the
// service client's registration (627).
//
// Fixed records, little-endian, texts zero-terminated in char[N] fields
// (GetFixedText / PutFixedText of ClientRecords.h). A record shorter than
// its size reads as if zero-filled, so a missing field is empty; bytes
// beyond the size are not read. A one-character flag travels in a
// two-byte field of which the first byte counts ('\0' when empty).
// Decoders never throw; they answer false only for a record too short for
// its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"  // 261, 265, 267, 269: reference requests
#include "common/protocol/ConfigFetchRecords.h"

namespace common {

inline constexpr size_t CommunityDetailRequestSize = 84;        // 260
inline constexpr size_t CommunityElementRequestSize = 28;       // 262
inline constexpr size_t CommunityItemRequestSize = 56;          // 264
inline constexpr size_t PermissionGroupRequestSize = 84;        // 266
inline constexpr size_t PermissionGroupItemRequestSize = 80;    // 268
inline constexpr size_t PermissionGroupInstanceRequestSize = 60;  // 270
inline constexpr size_t ServiceRegistrationRequestSize = 72;    // 627

// 260: community (empty: a new one), name, full access, resource group.
struct TCommunityDetailRequest {
    TRecordHeader Header;
    std::string Community;  // 8, char[10]
    std::string Name;       // 18, char[51]
    char FullAccess = 0;    // 69, 2 bytes
    std::string ResourceGroup;  // 71, char[10]
};

// 262: create and delete rights of one element type of a community.
struct TCommunityElementRequest {
    TRecordHeader Header;
    std::string Community;    // 8, char[10]
    std::string ElementType;  // 18, char[6]
    char Create = 0;          // 24
    char Delete = 0;          // 26
};

// 264: read and write rights of a community on one record.
struct TCommunityItemRequest {
    TRecordHeader Header;
    std::string Item;         // 8, char[10]; empty: a new item
    std::string Community;    // 18, char[10]
    std::string ElementType;  // 28, char[6]
    char Read = 0;            // 34
    char Write = 0;           // 36
    std::string Instance;     // 38, char[17]
};

// 266: a permission group (empty reference: a new one).
struct TPermissionGroupRequest {
    TRecordHeader Header;
    std::string Group;      // 8, char[10]
    std::string Name;       // 18, char[51]
    std::string Community;  // 69, char[10]
    char SuperUser = 0;     // 79
};

// 268: one feature of a permission group (empty reference: a new item).
struct TPermissionGroupItemRequest {
    TRecordHeader Header;
    std::string Item;         // 8, char[10]
    std::string Group;        // 18, char[10]
    std::string FeatureType;  // 28, char[41]
    char Create = 0;          // 69
    char Delete = 0;          // 71
    char Read = 0;            // 73
    char Write = 0;           // 75
};

// 270: one element a permission group item is narrowed to.
struct TPermissionGroupInstanceRequest {
    TRecordHeader Header;
    std::string Item;     // 8, char[10]
    std::string Element;  // 18, char[41]
};

// 627: a service program registers (or unregisters) its connection.
struct TServiceRegistrationRequest {
    TRecordHeader Header;
    std::string AccountName;  // 8, char[41]
    std::string Password;     // 49, char[21]
    uint8_t Register = 0;     // 70: 0 unregister, any other value register
};

bool DecodeCommunityDetailRequest(std::string_view in, TCommunityDetailRequest& r);
bool DecodeCommunityElementRequest(std::string_view in, TCommunityElementRequest& r);
bool DecodeCommunityItemRequest(std::string_view in, TCommunityItemRequest& r);
bool DecodePermissionGroupRequest(std::string_view in, TPermissionGroupRequest& r);
bool DecodePermissionGroupItemRequest(std::string_view in, TPermissionGroupItemRequest& r);
bool DecodePermissionGroupInstanceRequest(std::string_view in, TPermissionGroupInstanceRequest& r);
bool DecodeServiceRegistrationRequest(std::string_view in, TServiceRegistrationRequest& r);

// Each appends the whole fixed record (the header's record type as given).
void AppendCommunityDetailRequest(std::string& out, const TCommunityDetailRequest& r);
void AppendCommunityElementRequest(std::string& out, const TCommunityElementRequest& r);
void AppendCommunityItemRequest(std::string& out, const TCommunityItemRequest& r);
void AppendPermissionGroupRequest(std::string& out, const TPermissionGroupRequest& r);
void AppendPermissionGroupItemRequest(std::string& out, const TPermissionGroupItemRequest& r);
void AppendPermissionGroupInstanceRequest(std::string& out, const TPermissionGroupInstanceRequest& r);
void AppendServiceRegistrationRequest(std::string& out, const TServiceRegistrationRequest& r);

}  // namespace common
