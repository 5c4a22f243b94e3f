/*
 * Turns contact write requests into fixed-size byte records and back, each field at a hard-coded
 * offset that its Append and Decode functions must share. An encoder fills a zeroed record of its
 * own and appends it to the output; a decoder reads the header, brings the input to the full
 * record size and then picks out the fields. Several encoded requests can be packed behind one
 * head as a synch record, and unpacking steps through them by the size that each request's type
 * implies. The unpacked pieces are still raw bytes, to be passed to the decoder that matches their
 * type.
 */
#include "common/protocol/ContactWriteRequests.h"

#include <algorithm>

#include "common/protocol/ClientRecords.h"

namespace common {

namespace {

// The casts keep the bit pattern, so negative values survive the round trip: -1 is stored as four
// FF bytes and read back as -1.
int32_t Int32(const std::string& s, size_t offset) { return static_cast<int32_t>(GetUInt32(s, offset)); }
void PutInt32(std::string& s, size_t offset, int32_t value) { PutUInt32(s, offset, static_cast<uint32_t>(value)); }

}  // namespace

void AppendContactDetailsRequest(std::string& out, const TContactDetailsRequest& r)
{
    // Built apart from `out`, because the offsets count from the start of this record while `out`
    // may already hold others.
    std::string s = BlankRecord(r.Header, ContactDetailsRequestSize);
    PutFixedText(s, 8, 10, r.Contact_Unique_Ref);
    // The text before ends at 18; bytes 18 and 19 stay zero so that the integer starts at 20.
    PutInt32(s, 20, r.ContactType);
    PutFixedText(s, 24, 10, r.User_Unique_Ref);
    PutFixedText(s, 34, 10, r.Source_Unique_Ref);
    PutFixedText(s, 44, 256, r.Source_Unique_ID);
    PutFixedText(s, 300, 6, r.Contact_Category);
    PutFixedText(s, 306, 10, r.Rule_Unique_Ref);
    out += s;
}

void AppendContactNumberRequest(std::string& out, const TContactNumberRequest& r)
{
    std::string s = BlankRecord(r.Header, ContactNumberRequestSize);
    PutFixedText(s, 8, 10, r.Number_Unique_Ref);
    PutFixedText(s, 18, 10, r.Contact_Unique_Ref);
    PutInt32(s, 28, r.DeviceType);
    PutFixedText(s, 32, 41, r.Device_Number);
    PutFixedText(s, 73, 6, r.DataSourceType);
    out += s;
}

void AppendContactInfoRequest(std::string& out, const TContactInfoRequest& r)
{
    std::string s = BlankRecord(r.Header, ContactInfoRequestSize);
    PutFixedText(s, 8, 10, r.Info_Unique_Ref);
    PutFixedText(s, 18, 10, r.Contact_Unique_Ref);
    PutFixedText(s, 28, 4001, r.Absent_Message);
    PutFixedText(s, 4029, 4001, r.Information);
    out += s;
}

void AppendDirGroupNumberRequest(std::string& out, const TDirGroupNumberRequest& r)
{
    std::string s = BlankRecord(r.Header, DirGroupNumberRequestSize);
    PutFixedText(s, 8, 10, r.Directory_Group_Number_Ref);
    PutFixedText(s, 18, 10, r.Directory_Group_Unique_Ref);
    // Copied as a raw byte, with no check or conversion; the default '\0' leaves the byte as
    // BlankRecord made it.
    s[28] = r.BLF;
    PutFixedText(s, 29, 10, r.Contact_Unique_Ref);
    out += s;
}

void AppendContactItemRequest(std::string& out, const TContactItemRequest& r)
{
    std::string s = BlankRecord(r.Header, ContactItemRequestSize);
    PutFixedText(s, 8, 10, r.Contact_Item_Ref);
    PutFixedText(s, 18, 10, r.Contact_Unique_Ref);
    PutFixedText(s, 28, 10, r.Contact_Property_Ref);
    PutFixedText(s, 38, 256, r.Property_Data);
    // Property_Data ends at 294, so two zero bytes precede this integer.
    PutInt32(s, 296, r.Property_Seq);
    out += s;
}

void AppendContactReferenceRequest(std::string& out, const TContactReferenceRequest& r)
{
    // The reference sits at 8 in both sizes; for type 173 the bytes from 18 to 27 are just zeros.
    const size_t size =
        r.Header.RecordType == cwrDeleteContactItem ? ContactItemReferenceRequestSize : ContactReferenceRequestSize;
    std::string s = BlankRecord(r.Header, size);
    PutFixedText(s, 8, 10, r.Reference);
    out += s;
}

// DecodeSynchContactRecord relies on these sizes to find where the next request starts, so they
// must equal what the Append functions write. The synch type itself yields 0, which keeps one
// synch record from being nested in another.
size_t ContactWriteRequestSize(uint16_t type)
{
    switch (type) {
    case cwrAmendContactDetails: return ContactDetailsRequestSize;
    case cwrAmendContactNumber: return ContactNumberRequestSize;
    case cwrAmendContactInfo: return ContactInfoRequestSize;
    case cwrAmendDirGroupNumber: return DirGroupNumberRequestSize;
    case cwrAmendContactItem: return ContactItemRequestSize;
    case cwrDeleteContactItem: return ContactItemReferenceRequestSize;
    case cwrDeleteContactDetails:
    case cwrDeleteContactNumber:
    case cwrDeleteContactInfo:
    case cwrDeleteDirGroupNumber: return ContactReferenceRequestSize;
    default: return 0;
    }
}

// Neither the count nor the requests are checked here. The result decodes only if there are at
// most MaxSynchContactRequests of them and each is exactly as long as its type demands.
void AppendSynchContactRecord(std::string& out, const TRecordHeader& header, const std::vector<std::string>& requests)
{
    std::string s = BlankRecord(header, SynchContactRecordHeadSize);
    PutInt32(s, 8, static_cast<int32_t>(requests.size()));
    for (const std::string& request : requests) s += request;
    out += s;
}

// The views returned point into the bytes of `in`, which must outlive them. `header` may already
// be filled when a later check fails, and its type is not compared with 629.
bool DecodeSynchContactRecord(std::string_view in, TRecordHeader& header, std::vector<std::string_view>& requests)
{
    requests.clear();
    if (in.size() < SynchContactRecordHeadSize || !DecodeRecordHeader(in, header)) return false;
    const int32_t count = static_cast<int32_t>(GetUInt32(in, 8));
    // Zero is accepted: a bare 12-byte head decodes to an empty list.
    if (count < 0 || count > MaxSynchContactRequests) return false;
    size_t at = SynchContactRecordHeadSize;
    std::vector<std::string_view> found;
    for (int32_t i = 0; i < count; ++i) {
        // `at` never passes the end of `in`, so this unsigned subtraction cannot wrap. A whole
        // header must remain before the type is read.
        if (in.size() - at < RecordHeaderSize) return false;
        const size_t size = ContactWriteRequestSize(GetUInt16(in, at));
        if (size == 0 || in.size() - at < size) return false;
        found.push_back(in.substr(at, size));
        // With a 54 and a 56 inside, `at` goes 12, 328, 408, and the record must be 408 bytes
        // long.
        at += size;
    }
    if (at != in.size()) return false;
    // Handed over only after the last check, so a failed call leaves `requests` empty.
    requests = std::move(found);
    return true;
}

// Like the other single-request decoders, it doesn't check the record type, so the caller must
// choose by type. On false only the header was attempted and the remaining fields keep their old
// values.
bool DecodeContactDetailsRequest(std::string_view in, TContactDetailsRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    // Padding a short record to full size lets the fixed offsets below be read without further
    // length checks.
    const std::string s = SizedRecord(in, ContactDetailsRequestSize);
    r.Contact_Unique_Ref = GetFixedText(s, 8, 10);
    r.ContactType = Int32(s, 20);
    r.User_Unique_Ref = GetFixedText(s, 24, 10);
    r.Source_Unique_Ref = GetFixedText(s, 34, 10);
    r.Source_Unique_ID = GetFixedText(s, 44, 256);
    r.Contact_Category = GetFixedText(s, 300, 6);
    r.Rule_Unique_Ref = GetFixedText(s, 306, 10);
    return true;
}

bool DecodeContactNumberRequest(std::string_view in, TContactNumberRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, ContactNumberRequestSize);
    r.Number_Unique_Ref = GetFixedText(s, 8, 10);
    r.Contact_Unique_Ref = GetFixedText(s, 18, 10);
    r.DeviceType = Int32(s, 28);
    r.Device_Number = GetFixedText(s, 32, 41);
    r.DataSourceType = GetFixedText(s, 73, 6);
    return true;
}

bool DecodeContactInfoRequest(std::string_view in, TContactInfoRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, ContactInfoRequestSize);
    r.Info_Unique_Ref = GetFixedText(s, 8, 10);
    r.Contact_Unique_Ref = GetFixedText(s, 18, 10);
    r.Absent_Message = GetFixedText(s, 28, 4001);
    r.Information = GetFixedText(s, 4029, 4001);
    return true;
}

bool DecodeDirGroupNumberRequest(std::string_view in, TDirGroupNumberRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, DirGroupNumberRequestSize);
    r.Directory_Group_Number_Ref = GetFixedText(s, 8, 10);
    r.Directory_Group_Unique_Ref = GetFixedText(s, 18, 10);
    r.BLF = s[28];
    r.Contact_Unique_Ref = GetFixedText(s, 29, 10);
    return true;
}

bool DecodeContactItemRequest(std::string_view in, TContactItemRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, ContactItemRequestSize);
    r.Contact_Item_Ref = GetFixedText(s, 8, 10);
    r.Contact_Unique_Ref = GetFixedText(s, 18, 10);
    r.Contact_Property_Ref = GetFixedText(s, 28, 10);
    r.Property_Data = GetFixedText(s, 38, 256);
    r.Property_Seq = Int32(s, 296);
    return true;
}

bool DecodeContactReferenceRequest(std::string_view in, TContactReferenceRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    // The shorter size also serves type 173, since the reference ends at 18 and the rest is not
    // read.
    r.Reference = GetFixedText(SizedRecord(in, ContactReferenceRequestSize), 8, 10);
    return true;
}

}  // namespace common
