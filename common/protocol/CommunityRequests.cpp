/*
 * Turns the fixed-size change requests for communities and permission groups, and the service
 * registration, into structs and back. Every decoder rejects input without a full header and then
 * works on the string SizedRecord returns for the record's size, so the fixed offsets need no
 * further length checks. Every append function fills a separate record from BlankRecord and adds
 * it to the output as its last step. The two functions of a pair must keep the same offsets and
 * widths.
 */
#include "common/protocol/CommunityRequests.h"

#include <algorithm>

#include "common/protocol/ClientRecords.h"

namespace common {

namespace {

// Writes only the first byte of the two-byte flag field; the second stays as BlankRecord made it.
void PutFlag(std::string& record, size_t offset, char flag) { record[offset] = flag; }

}  // namespace

// None of these decoders looks at the record type, so the caller must pick the one that fits; a
// wrong one would still answer true, with fields taken from the wrong places.
bool DecodeCommunityDetailRequest(std::string_view in, TCommunityDetailRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, CommunityDetailRequestSize);
    r.Community = GetFixedText(s, 8, 10);
    r.Name = GetFixedText(s, 18, 51);
    // The flag occupies bytes 69 and 70, which is why the next text starts at 71.
    r.FullAccess = s[69];
    r.ResourceGroup = GetFixedText(s, 71, 10);
    return true;
}

bool DecodeCommunityElementRequest(std::string_view in, TCommunityElementRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, CommunityElementRequestSize);
    r.Community = GetFixedText(s, 8, 10);
    r.ElementType = GetFixedText(s, 18, 6);
    r.Create = s[24];
    r.Delete = s[26];
    return true;
}

bool DecodeCommunityItemRequest(std::string_view in, TCommunityItemRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, CommunityItemRequestSize);
    r.Item = GetFixedText(s, 8, 10);
    r.Community = GetFixedText(s, 18, 10);
    r.ElementType = GetFixedText(s, 28, 6);
    r.Read = s[34];
    r.Write = s[36];
    r.Instance = GetFixedText(s, 38, 17);
    return true;
}

bool DecodePermissionGroupRequest(std::string_view in, TPermissionGroupRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, PermissionGroupRequestSize);
    r.Group = GetFixedText(s, 8, 10);
    r.Name = GetFixedText(s, 18, 51);
    r.Community = GetFixedText(s, 69, 10);
    // The character is kept as it came, so a record that ends before byte 79 gives '\0' here, not
    // a default of yes or no.
    r.SuperUser = s[79];
    return true;
}

bool DecodePermissionGroupItemRequest(std::string_view in, TPermissionGroupItemRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, PermissionGroupItemRequestSize);
    r.Item = GetFixedText(s, 8, 10);
    r.Group = GetFixedText(s, 18, 10);
    r.FeatureType = GetFixedText(s, 28, 41);
    // Four flags sit two bytes apart from 69 to 75. The last one ends at byte 76, and bytes 77 to
    // 79 are not read.
    r.Create = s[69];
    r.Delete = s[71];
    r.Read = s[73];
    r.Write = s[75];
    return true;
}

bool DecodePermissionGroupInstanceRequest(std::string_view in, TPermissionGroupInstanceRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, PermissionGroupInstanceRequestSize);
    r.Item = GetFixedText(s, 8, 10);
    r.Element = GetFixedText(s, 18, 41);
    return true;
}

bool DecodeServiceRegistrationRequest(std::string_view in, TServiceRegistrationRequest& r)
{
    if (!DecodeRecordHeader(in, r.Header)) return false;
    const std::string s = SizedRecord(in, ServiceRegistrationRequestSize);
    r.AccountName = GetFixedText(s, 8, 41);
    r.Password = GetFixedText(s, 49, 21);
    // This is a number in one byte, not a character flag: the character '0' would arrive as 48 and
    // so count as register.
    r.Register = static_cast<uint8_t>(s[70]);
    return true;
}

void AppendCommunityDetailRequest(std::string& out, const TCommunityDetailRequest& r)
{
    // Building the record in a string of its own lets the offsets count from 0, whatever out
    // already holds.
    std::string s = BlankRecord(r.Header, CommunityDetailRequestSize);
    PutFixedText(s, 8, 10, r.Community);
    PutFixedText(s, 18, 51, r.Name);
    PutFlag(s, 69, r.FullAccess);
    PutFixedText(s, 71, 10, r.ResourceGroup);
    out += s;
}

void AppendCommunityElementRequest(std::string& out, const TCommunityElementRequest& r)
{
    std::string s = BlankRecord(r.Header, CommunityElementRequestSize);
    PutFixedText(s, 8, 10, r.Community);
    PutFixedText(s, 18, 6, r.ElementType);
    PutFlag(s, 24, r.Create);
    PutFlag(s, 26, r.Delete);
    out += s;
}

void AppendCommunityItemRequest(std::string& out, const TCommunityItemRequest& r)
{
    std::string s = BlankRecord(r.Header, CommunityItemRequestSize);
    PutFixedText(s, 8, 10, r.Item);
    PutFixedText(s, 18, 10, r.Community);
    PutFixedText(s, 28, 6, r.ElementType);
    PutFlag(s, 34, r.Read);
    PutFlag(s, 36, r.Write);
    PutFixedText(s, 38, 17, r.Instance);
    out += s;
}

void AppendPermissionGroupRequest(std::string& out, const TPermissionGroupRequest& r)
{
    std::string s = BlankRecord(r.Header, PermissionGroupRequestSize);
    PutFixedText(s, 8, 10, r.Group);
    PutFixedText(s, 18, 51, r.Name);
    PutFixedText(s, 69, 10, r.Community);
    PutFlag(s, 79, r.SuperUser);
    out += s;
}

void AppendPermissionGroupItemRequest(std::string& out, const TPermissionGroupItemRequest& r)
{
    std::string s = BlankRecord(r.Header, PermissionGroupItemRequestSize);
    PutFixedText(s, 8, 10, r.Item);
    PutFixedText(s, 18, 10, r.Group);
    PutFixedText(s, 28, 41, r.FeatureType);
    PutFlag(s, 69, r.Create);
    PutFlag(s, 71, r.Delete);
    PutFlag(s, 73, r.Read);
    PutFlag(s, 75, r.Write);
    out += s;
}

void AppendPermissionGroupInstanceRequest(std::string& out, const TPermissionGroupInstanceRequest& r)
{
    std::string s = BlankRecord(r.Header, PermissionGroupInstanceRequestSize);
    PutFixedText(s, 8, 10, r.Item);
    // The element text ends at 18 + 41 = 59, so the last byte of the 60 belongs to no field.
    PutFixedText(s, 18, 41, r.Element);
    out += s;
}

void AppendServiceRegistrationRequest(std::string& out, const TServiceRegistrationRequest& r)
{
    std::string s = BlankRecord(r.Header, ServiceRegistrationRequestSize);
    PutFixedText(s, 8, 41, r.AccountName);
    PutFixedText(s, 49, 21, r.Password);
    // Register is a uint8_t, and the cast keeps all eight bits, so a value such as 255 is decoded
    // as 255 again.
    s[70] = static_cast<char>(r.Register);
    out += s;
}

}  // namespace common
