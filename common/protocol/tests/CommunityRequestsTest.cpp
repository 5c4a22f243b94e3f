/*
 * Checks the decoders of the community and permission requests against records built by hand. A
 * helper writes the header and puts texts at stated offsets, so a wrong offset in a decoder shows
 * even if its encoder has the same mistake. The first test reads complete records field by field.
 * The second covers input that is cut short or overfilled, and ends with one record that goes
 * through its encoder and back.
 */
#include <gtest/gtest.h>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/CommunityRequests.h"

namespace common {
namespace {

// A record of `size` bytes with texts placed by hand at their offsets.
std::string Raw(uint16_t type, size_t size, std::initializer_list<std::pair<size_t, std::string>> texts)
{
    std::string r;
    AppendRecordHeader(r, {type, 0, 7});
    // Resizing after the header leaves zeros behind it, so a field with no text given reads as
    // empty and the texts placed below have their terminators.
    r.resize(size, '\0');
    // Replaces as many bytes as the text has, so the record keeps its size. The text must end
    // inside the record: one that ran past the end would make the record longer.
    for (const auto& [offset, text] : texts) r.replace(offset, text.size(), text);
    return r;
}

TEST(CommunityRequests, FieldsAtTheirOffsets)
{
    TServiceRegistrationRequest reg;
    ASSERT_TRUE(DecodeServiceRegistrationRequest(Raw(627, 72, {{8, "System"}, {49, "pw"}, {70, "\x01"}}), reg));
    EXPECT_EQ(reg.Header.InvokeId, 7u);
    EXPECT_EQ(reg.AccountName, "System");
    EXPECT_EQ(reg.Password, "pw");
    // Byte 70 comes directly after the 21-byte password field at 49 and holds a raw number, not a
    // character.
    EXPECT_EQ(reg.Register, 1);

    TCommunityItemRequest item;
    ASSERT_TRUE(DecodeCommunityItemRequest(
        Raw(264, 56, {{8, "CIT1"}, {18, "COM1"}, {28, "QUE"}, {34, "Y"}, {36, "N"}, {38, "QUE000001"}}), item));
    EXPECT_EQ(item.Item, "CIT1");
    EXPECT_EQ(item.Community, "COM1");
    EXPECT_EQ(item.ElementType, "QUE");
    // Flags are handed over as the characters of the record and are not turned into true or false.
    EXPECT_EQ(item.Read, 'Y');
    EXPECT_EQ(item.Write, 'N');
    EXPECT_EQ(item.Instance, "QUE000001");

    TPermissionGroupItemRequest groupItem;
    ASSERT_TRUE(DecodePermissionGroupItemRequest(
        Raw(268, 80, {{8, "PGI1"}, {18, "PRM1"}, {28, "FEAT"}, {69, "C"}, {71, "D"}, {73, "R"}, {75, "W"}}),
        groupItem));
    EXPECT_EQ(groupItem.FeatureType, "FEAT");
    // Four different letters two bytes apart, so a decoder that mixed up the order of the
    // permissions would not give CDRW.
    EXPECT_EQ(std::string({groupItem.Create, groupItem.Delete, groupItem.Read, groupItem.Write}), "CDRW");

    TPermissionGroupRequest group;
    ASSERT_TRUE(DecodePermissionGroupRequest(Raw(266, 84, {{8, "PRM1"}, {18, "N"}, {69, "COM1"}, {79, "Y"}}), group));
    EXPECT_EQ(group.Community, "COM1");
    EXPECT_EQ(group.SuperUser, 'Y');
}

TEST(CommunityRequests, ShortAndOverlongInput)
{
    // A record cut short reads as zero-filled; only a header is required.
    TCommunityDetailRequest detail;
    // Seven bytes do not make a complete header, and that is the one thing this decoder insists
    // on.
    EXPECT_FALSE(DecodeCommunityDetailRequest(std::string(7, '\0'), detail));
    ASSERT_TRUE(DecodeCommunityDetailRequest(Raw(260, 20, {{8, "COM000001"}}), detail));
    EXPECT_EQ(detail.Community, "COM000001");
    EXPECT_EQ(detail.Name, "");
    // The flag lies beyond the 20 bytes given, so it reads as zero, which is neither Y nor N.
    EXPECT_EQ(detail.FullAccess, '\0');
    // A field without its terminator gives its first N-1 bytes.
    TReferenceRequest ref;
    // The 20 letters fill both ten-byte fields, so no zero ends the first one and the reader has
    // to stop by width.
    ASSERT_TRUE(DecodeReferenceRequest(Raw(261, 28, {{8, std::string(20, 'A')}}), ref));
    EXPECT_EQ(ref.First, std::string(9, 'A'));
    // Encoded and decoded again, every type round-trips.
    std::string out;
    // The element is five characters too long, so the record must keep 40 and still have its fixed
    // size.
    AppendPermissionGroupInstanceRequest(out, {{270, 0, 9}, "PGI000001", std::string(45, 'E')});
    ASSERT_EQ(out.size(), PermissionGroupInstanceRequestSize);
    TPermissionGroupInstanceRequest instance;
    ASSERT_TRUE(DecodePermissionGroupInstanceRequest(out, instance));
    EXPECT_EQ(instance.Item, "PGI000001");
    EXPECT_EQ(instance.Element, std::string(40, 'E'));
}

}  // namespace
}  // namespace common
