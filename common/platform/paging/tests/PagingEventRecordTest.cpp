/*
 * Pins the paging record's byte layout with literal offsets instead of the codec's own table, so a
 * mistake shared by encoder and decoder still shows. One test encodes a filled record, checks raw
 * bytes and decodes it again. The other gives the decoder a buffer without a single zero and the
 * encoder a text too long for its field.
 */
#include "common/platform/paging/PagingEventRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace common {
namespace {

TEST(PagingEventRecord, FieldsSitAtTheirOffsetsAndRoundTrip)
{
    TPagingEventRecord r;
    r.EventType = petReply;
    r.SubCode = 2;
    // The top bit makes this negative as int32_t; it is stored as 0B 00 00 80 from offset 4, and
    // bytes 4 and 7 are checked below.
    r.Code = static_cast<int32_t>(0x8000000B);
    r.Reference = "T00000001";
    r.From = "2001";
    r.To = "2002";
    r.ReplyType = "NOW";
    r.Text = "coming";
    r.ReplyExtension = "2003";
    r.CallIndex = "100001";
    r.ReplyData = "data";
    const TPagingEventBytes bytes = EncodePagingEvent(r);
    EXPECT_EQ(0x2C, static_cast<unsigned char>(bytes[0]));  // 300 little-endian
    EXPECT_EQ(0x01, static_cast<unsigned char>(bytes[1]));
    EXPECT_EQ(0x0B, static_cast<unsigned char>(bytes[4]));
    EXPECT_EQ(0x80, static_cast<unsigned char>(bytes[7]));
    EXPECT_STREQ("T00000001", bytes.data() + 8);
    EXPECT_STREQ("2001", bytes.data() + 18);
    EXPECT_STREQ("2002", bytes.data() + 274);
    EXPECT_STREQ("NOW", bytes.data() + 786);
    EXPECT_STREQ("coming", bytes.data() + 1042);
    EXPECT_STREQ("2003", bytes.data() + 2066);
    EXPECT_STREQ("100001", bytes.data() + 2322);
    EXPECT_STREQ("data", bytes.data() + 2578);
    const TPagingEventRecord back = DecodePagingEvent(bytes.data());
    EXPECT_EQ(r.EventType, back.EventType);
    EXPECT_EQ(r.SubCode, back.SubCode);
    EXPECT_EQ(r.Code, back.Code);
    EXPECT_EQ(r.Reference, back.Reference);
    EXPECT_EQ(r.ReplyExtension, back.ReplyExtension);
    EXPECT_EQ(r.ReplyData, back.ReplyData);
}

TEST(PagingEventRecord, UnterminatedFieldsAreReadUpToTheirSizeOnly)
{
    TPagingEventBytes bytes{};
    // With no zero anywhere, a reader relying on terminators would run on into the next fields and
    // past the array.
    std::memset(bytes.data(), 'x', bytes.size());
    const TPagingEventRecord r = DecodePagingEvent(bytes.data());
    EXPECT_EQ(std::string(10, 'x'), r.Reference);
    EXPECT_EQ(std::string(256, 'x'), r.From);
    EXPECT_EQ(std::string(1024, 'x'), r.ReplyData);
    // An over-long text is cut and keeps its terminator.
    TPagingEventRecord longer;
    longer.Reference = std::string(40, 'R');
    EXPECT_EQ(std::string(9, 'R'), DecodePagingEvent(EncodePagingEvent(longer).data()).Reference);
    EXPECT_EQ("", BoundedText(nullptr, 5));
    // The limit ends the copy before the literal's own zero is reached.
    EXPECT_EQ("abc", BoundedText("abcdef", 3));
}

}  // namespace
}  // namespace common
