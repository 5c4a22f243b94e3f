/*
 * Checks the component writer and reader against each other and against fixed bytes. In the
 * well-formed cases the writer fills a byte vector, the test compares it with the expected
 * encoding, and a reader over the same vector must return the original values. The malformed cases
 * skip the writer and give the reader hand-made bytes, which must end in an error that lasts. A
 * value begins with a type byte, which decides the form of its length or content.
 */
#include "common/protocol/TComponentReader.h"
#include "common/protocol/TComponentWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace common;

namespace {

using Bytes = std::vector<uint8_t>;

// The bare characters, without type or length, for joining to a hand-written prefix.
Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct IntCase {
    int64_t Value;
    Bytes Encoded;
    // GoogleTest finds this by argument-dependent lookup and prints the number in failure messages
    // instead of a raw dump of the struct.
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.Value; }
};

class IntegerEncoding : public ::testing::TestWithParam<IntCase> {};

}  // namespace

TEST_P(IntegerEncoding, UsesTheSmallestTypeAndReadsBack)
{
    const IntCase& c = GetParam();
    Bytes out;
    TComponentWriter w(out);
    w.WriteInt64(c.Value);
    EXPECT_EQ(out, c.Encoded);

    TComponentReader r(out);
    int64_t v = 0;
    ASSERT_TRUE(r.ReadInt64(v)) << r.Error();
    EXPECT_EQ(v, c.Value);
    // The reader must stop exactly after the value, or whatever follows it in a stream would be
    // read out of step.
    EXPECT_EQ(r.Position(), out.size());
}

// The cases sit on both sides of each limit: 127 still fits type 2, 128 needs type 3, 32768 type
// 4. 3 << 31 is 0x180000000, beyond 32 bits, so it takes type 19.
INSTANTIATE_TEST_SUITE_P(
    TComponentReader, IntegerEncoding,
    ::testing::Values(IntCase{0, {2, 0}}, IntCase{-1, {2, 0xFF}}, IntCase{127, {2, 0x7F}},
                      IntCase{-128, {2, 0x80}}, IntCase{128, {3, 0x80, 0x00}},
                      IntCase{-129, {3, 0x7F, 0xFF}}, IntCase{32767, {3, 0xFF, 0x7F}},
                      IntCase{-32768, {3, 0x00, 0x80}}, IntCase{32768, {4, 0x00, 0x80, 0, 0}},
                      IntCase{std::numeric_limits<int32_t>::min(), {4, 0, 0, 0, 0x80}},
                      IntCase{std::numeric_limits<int32_t>::max(), {4, 0xFF, 0xFF, 0xFF, 0x7F}},
                      IntCase{int64_t{3} << 31, {19, 0, 0, 0, 0x80, 1, 0, 0, 0}}));

TEST(TComponentReader, TextsChooseShortLongOrUtf8Form)
{
    // 255 is the longest text whose length fits one byte, and 300 forces the 32-bit length. The
    // accented text has four characters but five bytes, and its form counts the bytes.
    const std::string s255(255, 'a'), s300(300, 'b'), accented = "Ren\xC3\xA9";
    Bytes out;
    TComponentWriter w(out);
    w.WriteString("");
    w.WriteString(s255);
    w.WriteString(s300);
    w.WriteString(accented);

    const Bytes expected = Cat({{6, 0},
                                {6, 255}, Ascii(s255),
                                {12, 0x2C, 0x01, 0, 0}, Ascii(s300),
                                {20, 5, 0, 0, 0}, Ascii(accented)});
    EXPECT_EQ(out, expected);

    TComponentReader r(out);
    std::string a, b, c, d;
    // The && chain reads in stream order and stops at the first failure, so the printed error
    // belongs to that read.
    ASSERT_TRUE(r.ReadString(a) && r.ReadString(b) && r.ReadString(c) && r.ReadString(d)) << r.Error();
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, s255);
    EXPECT_EQ(c, s300);
    EXPECT_EQ(d, accented);
}

TEST(TComponentReader, NamesAreCutTo255BytesOnACharacterBoundary)
{
    // 127 two-byte characters (254 bytes) and one more: 256 bytes in all.
    std::string name;
    for (int i = 0; i < 128; ++i) name += "\xC3\xA9";
    Bytes out;
    // WriteStr puts out no type byte: the first byte is already the length.
    TComponentWriter(out).WriteStr(name);
    // A cut at 255 would leave half of the last character, so the text ends at 254, after 127
    // whole ones.
    ASSERT_EQ(out[0], 254);
    EXPECT_EQ(out.size(), 255u);

    TComponentReader r(out);
    std::string read;
    ASSERT_TRUE(r.ReadStr(read)) << r.Error();
    EXPECT_EQ(read, name.substr(0, 254));
}

TEST(TComponentReader, BooleansAndListEnds)
{
    Bytes out;
    TComponentWriter w(out);
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    w.WriteListEnd();
    EXPECT_EQ(out, (Bytes{9, 8, 0}));

    TComponentReader r(out);
    // Each starts as the opposite of what is expected, so a read that succeeds without storing
    // anything would show.
    bool t = false, f = true;
    ASSERT_TRUE(r.ReadBoolean(t) && r.ReadBoolean(f));
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    // Only looks ahead: the list end is still there for ReadListEnd to take.
    EXPECT_TRUE(r.EndOfList());
    EXPECT_TRUE(r.ReadListEnd());
    EXPECT_FALSE(r.EndOfList());  // nothing left
}

namespace {

// Tells the test which read to try, since the reads differ in their argument types.
enum class Read { String, Integer, Boolean, ListEnd, Signature };

struct BadCase {
    // Also becomes the suffix of the test's name, so it must be unique and use only letters and
    // digits.
    const char* Name;
    Bytes Data;
    Read What;
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.Name; }
};

class MalformedInput : public ::testing::TestWithParam<BadCase> {};

}  // namespace

TEST_P(MalformedInput, FailsWithAnErrorAndStaysFailed)
{
    const BadCase& c = GetParam();
    TComponentReader r(c.Data);
    std::string s;
    int32_t i = 0;
    bool b = false;
    bool ok = false;
    switch (c.What) {
    case Read::String: ok = r.ReadString(s); break;
    case Read::Integer: ok = r.ReadInteger(i); break;
    case Read::Boolean: ok = r.ReadBoolean(b); break;
    case Read::ListEnd: ok = r.ReadListEnd(); break;
    case Read::Signature: ok = r.ReadSignature(); break;
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.Error().empty());
    // A failed read must not move the position past the data, even when the stated length is far
    // larger than what is left.
    EXPECT_LE(r.Position(), c.Data.size());
    // Sticky: a later read of a well-formed value fails too.
    EXPECT_FALSE(r.ReadBoolean(b));
}

// The cases cover lengths beyond the data, cut-off values, wrong types and bad text. An Int64
// holding zero is refused as a 32-bit integer, so the type decides and not the value. C0 AF is a
// two-byte form of a character that fits in one byte, ED A0 80 encodes a surrogate, and 28 after
// C3 is no continuation byte.
INSTANTIATE_TEST_SUITE_P(
    TComponentReader, MalformedInput,
    ::testing::Values(
        BadCase{"Empty", {}, Read::String},
        BadCase{"ShortLengthBeyondData", {6, 5, 'a', 'b'}, Read::String},
        BadCase{"LongLengthBeyondData", {12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, Read::String},
        BadCase{"Utf8LengthBeyondData", {20, 0, 0, 0, 0x80}, Read::String},
        BadCase{"TruncatedLengthField", {12, 1, 0}, Read::String},
        BadCase{"NonAsciiInShortString", {6, 1, 0xE9}, Read::String},
        BadCase{"MalformedUtf8", {20, 2, 0, 0, 0, 0xC3, 0x28}, Read::String},
        BadCase{"OverlongUtf8", {20, 2, 0, 0, 0, 0xC0, 0xAF}, Read::String},
        BadCase{"SurrogateInUtf8", {20, 3, 0, 0, 0, 0xED, 0xA0, 0x80}, Read::String},
        BadCase{"IntegerWhereTextExpected", {2, 1}, Read::String},
        BadCase{"TruncatedInt16", {3, 1}, Read::Integer},
        BadCase{"TruncatedInt32", {4, 1, 2, 3}, Read::Integer},
        BadCase{"Int64WhereInt32Expected", {19, 0, 0, 0, 0, 0, 0, 0, 0}, Read::Integer},
        BadCase{"TextWhereIntegerExpected", {6, 0}, Read::Integer},
        BadCase{"NoBooleanType", {2, 0}, Read::Boolean},
        BadCase{"ValueWhereListEndExpected", {8}, Read::ListEnd},
        BadCase{"WrongSignature", {'T', 'P', 'F', '1'}, Read::Signature},
        BadCase{"ShortSignature", {'T', 'P', 'F'}, Read::Signature}),
    [](const auto& info) { return std::string(info.param.Name); });
