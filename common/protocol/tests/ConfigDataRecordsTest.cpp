// Golden bytes of the configuration fetch's data records: fixed records
// with every field kind, the streamed records with each prefix width, a
// 255-byte value, empty texts and the head words of each family.
#include "common/protocol/ConfigDataRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

namespace common {
namespace {

// The lowest given number of bytes of v, least significant first: Le(396, 2) is 8C 01. It works by
// shifts, so the expected bytes do not depend on the machine's byte order.
std::string Le(uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Zeros with the header and the given bytes at their offsets.
std::string Golden(uint16_t type, uint32_t invoke, size_t size, std::initializer_list<std::pair<size_t, std::string>> at)
{
    // Starts from zeros, so a byte that no pair names must be zero in the encoded record as well,
    // padding included.
    std::string r(size, '\0');
    r.replace(0, 2, Le(type, 2));
    // The data sub code, which Encode passes as rscData.
    r.replace(2, 2, Le(2, 2));
    r.replace(4, 4, Le(invoke, 4));
    for (const auto& [offset, bytes] : at) r.replace(offset, bytes.size(), bytes);
    return r;
}

// Uses invoke id 7, so expected records have to be built with 7 too. A refusal is reported by
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Encode(uint16_t type, std::vector<TDataValue> fields)
{
    std::string out;
    EXPECT_TRUE(AppendDataRecord(out, {{type, rscData, 7}, std::move(fields)}));
    return out;
}

using DV = std::vector<TDataValue>;
// S and N state the kind of a value in the table, text or integer. The kind has to match the
// field, or the record is refused.
std::string S(const char* s) { return s; }
TDataValue N(int64_t n) { return n; }

TEST(ConfigDataRecords, FixedRecordsAreByteExact)
{
    const std::string flagOff(1, '\0');
    const std::string flagOn(1, '\1');
    double breakDate = 46000.5;
    uint64_t dateBits = 0;
    // Copies the bits of the double into an integer, so that Le can write them in the order of the
    // record.
    std::memcpy(&dateBits, &breakDate, 8);
    // The values in field order: 25 here, then 11 groups of five, then the last four.
    std::vector<TDataValue> queue = {S("QUE000001"), S("Sales"), N(1), S("2000"), N(2), S("Y"), S("N"), N(30),
                                     S("Y"), N(11), N(12), N(13), N(14), N(15), S("QUE000009"), N(2), S("Y"),
                                     N(16), N(17), S("Y"), S("CGT000001"), S("N"), S(""), S("N"), S("")};
    // Each group is one 16-byte threshold block: three numbers at its offsets 0, 4 and 8, then two
    // flags at 12 and 13. The last group has its first flag on, which must appear at 200 + 16 * 10
    // + 12 = 372.
    for (int t = 0; t < 11; ++t)
        queue.insert(queue.end(), {N(t + 100), N(0), N(0), S(t == 10 ? "Y" : "N"), S("N")});
    // Four values for five words: 20, 21 and 22 go to 376, 380 and 384, and 90 goes to 392. The
    // 100 at 388 is written by the codec and has no value in the list.
    queue.insert(queue.end(), {N(20), N(21), N(22), N(90)});

    std::string queueBytes = Golden(65, 7, 396,
                                    {{8, "QUE000001"}, {18, "Sales"}, {52, Le(1, 4)}, {56, "2000"}, {100, Le(2, 4)},
                                     {104, flagOn}, {105, flagOff}, {108, Le(30, 4)}, {112, flagOn},
                                     {116, Le(11, 4)}, {120, Le(12, 4)}, {124, Le(13, 4)}, {128, Le(14, 4)},
                                     {132, Le(15, 4)}, {136, "QUE000009"}, {148, Le(2, 4)}, {152, flagOn},
                                     {156, Le(16, 4)}, {160, Le(17, 4)}, {164, flagOn}, {165, "CGT000001"},
                                     {372, flagOn}, {376, Le(20, 4)}, {380, Le(21, 4)}, {384, Le(22, 4)},
                                     {388, Le(100, 4)}, {392, Le(90, 4)}});
    // Sets the first number of each block; block 3, for example, has 103 at 200 + 48 = 248. The
    // other two numbers of a block were given as 0, so they are already right.
    for (int t = 0; t < 11; ++t) queueBytes.replace(200 + 16 * t, 4, Le(100 + t, 4));
    struct TCase {
        const char* Name;
        std::string Encoded;
        std::string Expected;
    };
    // Points that are easy to miss: in record 70 a small y and an empty text both give flag 0, so
    // a capital Y is needed to set it. In record 71 the -1 is narrowed to 16 bits as FFFF. In
    // record 143 the first double begins at 40 although the text before it ends at 38, because
    // doubles are aligned to eight bytes.
    const TCase cases[] = {
        {"63 agent",
         Encode(63, {S("AGT000001"), S("PGU000001"), S("jsmith"), N(4), S("pw"), S("J Smith"), S("5551234"), S("2001"),
                     N(20), S("9"), S("07700"), S("8000"), S("1234"), S("DBR000001"), S("DDP000001"), S("DOM\\js"),
                     S("2001"), N(3)}),
         Golden(63, 7, 496,
                {{8, "AGT000001"}, {18, "PGU000001"}, {28, "jsmith"}, {72, Le(4, 4)}, {76, "pw"}, {97, "J Smith"},
                 {148, "5551234"}, {189, "2001"}, {232, Le(20, 4)}, {236, "9"}, {277, "07700"}, {318, "8000"},
                 {359, "1234"}, {400, "DBR000001"}, {410, "DDP000001"}, {420, "DOM\\js"}, {451, "2001"},
                 {492, Le(3, 4)}})},
        {"70 options: flags are 1 or 0",
         Encode(70, {S("AGT000001"), S("Y"), S("N"), S("y"), S(""), S("Y"), S("N"), S("N"), S("N"), S("N"), S("Y")}),
         Golden(70, 7, 28, {{8, "AGT000001"}, {18, flagOn}, {22, flagOn}, {27, flagOn}})},
        {"71 call forward: 16-bit codes, the live byte and the two constant words",
         Encode(71, {S("FWD000001"), S("AGT000001"), S("data"), S("desc"), N(1), N(-1), N(5), S("2002"), N(1)}),
         Golden(71, 7, 152,
                {{8, "FWD000001"}, {18, "AGT000001"}, {28, "data"}, {69, "desc"}, {100, Le(1, 2)},
                 {102, Le(0xFFFF, 2)}, {104, Le(5, 2)}, {106, "2002"}, {147, flagOn}, {148, Le(2, 2)},
                 {150, Le(1, 2)}})},
        {"65 queue: thresholds from 200, 100 at 388",
         Encode(65, queue),
         queueBytes},
        {"69 reason code with its kind text",
         Encode(69, {S("RSN000001"), S("LUNCH"), S("Lunch break"), S("OOT"), N(1), S("Y"), N(7)}),
         Golden(69, 7, 92,
                {{8, "RSN000001"}, {18, "LUNCH"}, {24, "Lunch break"}, {75, "OOT"}, {80, Le(1, 4)}, {84, flagOn},
                 {88, Le(7, 4)}})},
        {"143 break: three doubles",
         Encode(143, {S("BHR000001"), S("BHI000001"), S("RSN000001"), breakDate, 0.25, 0.5, N(-1), S("2001")}),
         Golden(143, 7, 112,
                {{8, "BHR000001"}, {18, "BHI000001"}, {28, "RSN000001"}, {40, Le(dateBits, 8)},
                 {48, Le(0x3FD0000000000000ULL, 8)}, {56, Le(0x3FE0000000000000ULL, 8)}, {64, Le(0xFFFFFFFF, 4)},
                 {68, "2001"}})},
        {"610 queue message",
         Encode(610, {S("QUE000001"), S("MSG000001"), N(2), S("Position"), N(30)}),
         Golden(610, 7, 88, {{8, "QUE000001"}, {18, "MSG000001"}, {28, Le(2, 4)}, {32, "Position"}, {84, Le(30, 4)}})},
        {"232 text cut to its field less one",
         Encode(232, {S("CGT0000011234"), S("")}),
         Golden(232, 7, 28, {{8, "CGT000001"}})},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Encoded, c.Expected) << c.Name;

    // A value of the wrong kind writes nothing; an unknown type neither.
    std::string out;
    // Type 64 is known, but one number is not a fitting list of fields for it.
    EXPECT_FALSE(AppendDataRecord(out, {{64, rscData, 1}, {N(1)}}));
    EXPECT_FALSE(AppendDataRecord(out, {{99, rscData, 1}, {}}));
    // Records are appended to a buffer that may already hold others, so a refused one must leave
    // no partial bytes behind.
    EXPECT_TRUE(out.empty());
}

// The queue filter item and the system defaults, field by field as the
// protocol states them (offset, width, kind), written here again apart from
// the codec's own table: every text is longer than its field, so a wrong
// width shows as well as a wrong offset or kind. Both are read by the
// console, the library and the multi-session client from these bytes.
TEST(ConfigDataRecords, FilterItemAndDefaultsMatchTheProtocolLayout)
{
    // The kinds these two layouts use; the codec knows more, such as doubles and single bytes.
    enum class F { Text, Flag, Int32 };
    struct TSpec {
        uint16_t Offset;
        uint16_t Width;
        F Kind;
    };
    // Builds the input values and the expected bytes in one pass over the layout, then compares
    // both directions: encoding the values, and decoding the expected bytes.
    const auto check = [](uint16_t type, size_t size, std::initializer_list<TSpec> spec) {
        SCOPED_TRACE(type);
        std::vector<TDataValue> values;
        std::string expected(size, '\0');
        // The 8-byte header: type, sub code 2 and invoke id 7, the same as Encode writes.
        expected.replace(0, 8, Le(type, 2) + Le(2, 2) + Le(7, 4));
        // Counts fields from 1 and feeds into each value, so that neighbouring fields differ and a
        // swap is noticed.
        int n = 0;
        for (const TSpec& f : spec) {
            ++n;
            switch (f.Kind) {
            case F::Text: {
                // Three characters longer than the field is wide: a width of 10 gives 13 letters,
                // of which 9 must be written, followed by a zero.
                const std::string text(f.Width + 3u, char('a' + n % 26));
                values.emplace_back(text);
                // The last byte of the field is left at zero as the terminator.
                expected.replace(f.Offset, f.Width - 1u, text.substr(0, f.Width - 1u));
                break;
            }
            case F::Flag:
                // Flags alternate, on for odd positions and off for even ones.
                values.emplace_back(std::string(n % 2 ? "Y" : "N"));
                expected[f.Offset] = n % 2 ? '\1' : '\0';
                break;
            case F::Int32:
                values.emplace_back(int64_t{1000 + n});
                // Numbers start above 1000 and use two bytes, so a field written as a single byte
                // would show.
                expected.replace(f.Offset, 4, Le(1000 + n, 4));
                break;
            }
        }
        EXPECT_EQ(Encode(type, values), expected);
        TDataRecord back;
        ASSERT_TRUE(ReadDataRecord(expected, back));
        ASSERT_EQ(back.Fields.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            // A length above 1 tells texts from flags, which are one letter. The text had Width +
            // 3 characters and Width - 1 come back, hence the 4: from 13 letters, 9 remain.
            if (const auto* text = std::get_if<std::string>(&values[i]); text && text->size() > 1)
                EXPECT_EQ(std::get<std::string>(back.Fields[i]), text->substr(0, text->size() - 4)) << i;
            else
                EXPECT_EQ(back.Fields[i], values[i]) << i;
        }
    };
    // The last field ends at 702 and the record at 704. The gap from 38 to 40 puts the number on a
    // four-byte boundary.
    check(68, 704,
          {{8, 10, F::Text}, {18, 10, F::Text}, {28, 10, F::Text}, {40, 4, F::Int32}, {44, 51, F::Text},
           {96, 4, F::Int32}, {100, 41, F::Text}, {141, 31, F::Text}, {172, 4, F::Int32}, {176, 4, F::Int32},
           {180, 256, F::Text}, {436, 256, F::Text}, {692, 10, F::Text}});
    // A flag takes one byte, so the flag at 12 is followed by three zero bytes before the number
    // at 16. One more zero byte follows the last text, which ends at 567.
    check(75, 568,
          {{8, 4, F::Int32},    {12, 1, F::Flag},     {16, 4, F::Int32},    {20, 4, F::Int32},   {24, 1, F::Flag},
           {25, 1, F::Flag},    {26, 41, F::Text},    {67, 21, F::Text},    {88, 4, F::Int32},   {92, 41, F::Text},
           {133, 41, F::Text},  {174, 1, F::Flag},    {176, 4, F::Int32},   {180, 4, F::Int32},  {184, 4, F::Int32},
           {188, 10, F::Text},  {200, 4, F::Int32},   {204, 51, F::Text},   {255, 51, F::Text},  {306, 51, F::Text},
           {357, 51, F::Text},  {408, 51, F::Text},   {460, 4, F::Int32},   {464, 4, F::Int32},  {468, 10, F::Text},
           {478, 10, F::Text},  {488, 6, F::Text},    {494, 10, F::Text},   {504, 18, F::Text},  {522, 18, F::Text},
           {540, 21, F::Text},  {561, 6, F::Text}});
}

// Builds its values from the codec's own layout table, so it proves that writer and reader agree,
// not that the offsets are right. The tests above, with offsets written out by hand, cover that
// for some of the types.
TEST(ConfigDataRecords, EveryLayoutReadsBackWhatItWrote)
{
    for (uint16_t type : {63, 64, 65, 66, 67, 68, 69, 70, 71, 75, 130, 142, 143, 176, 177, 184, 189, 192, 230, 231,
                          232, 610}) {
        const TDataRecordLayout* layout = DataRecordLayout(type);
        ASSERT_NE(layout, nullptr) << type;
        TDataRecord record{{type, rscData, 99}, {}};
        for (size_t i = 0; i < layout->Fields.size(); ++i) {
            const TDataField& f = layout->Fields[i];
            switch (f.Kind) {
            // One less than the width is the longest text that survives, since the last byte is
            // kept for the zero.
            case TDataFieldKind::Text: record.Fields.emplace_back(std::string(f.Width - 1u, char('a' + i % 26))); break;
            case TDataFieldKind::Flag: record.Fields.emplace_back(std::string(i % 2 ? "Y" : "N")); break;
            // Halves are exact in binary, so the values read back compare equal.
            case TDataFieldKind::Float64: record.Fields.emplace_back(1.5 + static_cast<double>(i)); break;
            case TDataFieldKind::Byte: record.Fields.emplace_back(int64_t{1}); break;
            // The remaining kinds are integers. Negative values show that the sign is restored
            // from the narrower field when it is read into 64 bits.
            default: record.Fields.emplace_back(int64_t{-static_cast<int64_t>(i)}); break;
            }
        }
        std::string bytes;
        ASSERT_TRUE(AppendDataRecord(bytes, record)) << type;
        EXPECT_EQ(bytes.size(), layout->Size) << type;
        TDataRecord back;
        ASSERT_TRUE(ReadDataRecord(bytes, back)) << type;
        EXPECT_EQ(back.Fields, record.Fields) << type;
        // One missing byte is enough for a refusal, even where the last byte is padding.
        EXPECT_FALSE(ReadDataRecord(std::string_view(bytes).substr(0, bytes.size() - 1), back)) << type;
    }
}

// Word, Byte and Long put a length before a text in two, one and four bytes. Word("dsn") is 03 00
// and the three letters, and an empty text is the prefix alone.
std::string Word(const std::string& s) { return Le(s.size(), 2) + s; }
// One byte holds lengths up to 255; a longer text would lose the upper part of its length here.
std::string Byte(const std::string& s) { return Le(s.size(), 1) + s; }
std::string Long(const std::string& s) { return Le(s.size(), 4) + s; }

TEST(ConfigDataRecords, StreamedRecordsHeadsAndPrefixes)
{
    // The 16 bytes that start a streamed record. The two last words mean different things from
    // family to family, so they are passed in by position and not by name.
    const auto head = [](uint16_t type, uint32_t first, uint32_t second) {
        return Le(type, 2) + Le(2, 2) + Le(7, 4) + Le(first, 4) + Le(second, 4);
    };
    // 606: the body length first, then 1; one-byte prefixes, empty texts
    // as a zero length alone.
    std::string out;
    // The 0 given before the fields does not appear in the bytes, because this family puts the
    // body length into the first word.
    ASSERT_TRUE(AppendSourceItemRecord(out, {{606, rscData, 7}, 0, {S("EXS000001"), S(""), S("Y"), S("N"), S("LDAP")}}));
    // The prefixes count as part of the body: 10 + 1 + 2 + 2 + 5 = 20, which is the first word.
    const std::string body606 = Byte("EXS000001") + Byte("") + Byte("Y") + Byte("N") + Byte("LDAP");
    EXPECT_EQ(out, head(606, static_cast<uint32_t>(body606.size()), 1) + body606);
    TItemRecord back;
    ASSERT_TRUE(ReadSourceItemRecord(out, back));
    EXPECT_EQ(back.Fields[4], TSetValue(std::string("LDAP")));

    // 623: a 255-byte value with its two-byte prefix 255, 0.
    const std::string value(255, 'v');
    out.clear();
    ASSERT_TRUE(AppendSourceItemRecord(out, {{623, rscData, 7}, 0, {S("EXS000001"), S("HOST"), value}}));
    // The short texts keep a one-byte prefix, but the 255-byte value gets FF 00, so 255 does not
    // go out as a single byte. The literal needs its length of 2, or it would end before the zero.
    const std::string body623 = Byte("EXS000001") + Byte("HOST") + std::string("\xFF\x00", 2) + value;
    EXPECT_EQ(out, head(623, static_cast<uint32_t>(body623.size()), 1) + body623);

    // 212: first word 1, two-byte prefixes.
    out.clear();
    // Here the 1 given before the fields does go out as the first word, and the body length moves
    // to the second.
    ASSERT_TRUE(AppendItemRecord(out, {{212, rscData, 7}, 1,
                                       {S("STATICDB"), S("dbsOpen"), S("srv"), S("drv"), S("db"), S("sa"), S(""),
                                        S("dsn")}}));
    // With two bytes for each prefix the body is 10 + 9 + 5 + 5 + 4 + 4 + 2 + 5 = 44 bytes.
    const std::string body212 = Word("STATICDB") + Word("dbsOpen") + Word("srv") + Word("drv") + Word("db") +
                                Word("sa") + Word("") + Word("dsn");
    EXPECT_EQ(out, head(212, 1, static_cast<uint32_t>(body212.size())) + body212);

    // 193: four-byte prefixes and the low half of the date-time.
    out.clear();
    // The number goes out as four plain bytes without a prefix, so a reader has to know from the
    // type that the fifth field is not a text.
    ASSERT_TRUE(AppendItemRecord(out, {{193, rscData, 7}, 0, {S("SKT000001"), S("Desk"), S("STD"), S("Y"), int64_t{0x11223344}}}));
    const std::string body193 = Long("SKT000001") + Long("Desk") + Long("STD") + Long("Y") + Le(0x11223344, 4);
    EXPECT_EQ(out, head(193, 0, static_cast<uint32_t>(body193.size())) + body193);

    // 171: the entry count and the whole length with its head.
    out.clear();
    // The second entry has an empty name and a zero number, the smallest an entry gets with a
    // nine-character reference.
    const std::vector<TContactPropertyEntry> entries = {{"CPN000001", "Email", 50, 'Y', 'N'},
                                                        {"CPN000002", "", 0, 'N', 'N'}};
    AppendContactProperties(out, 7, entries);
    // The first entry takes 10 + 6 + 4 + 2 = 22 bytes and the second 10 + 1 + 4 + 2 = 17. The two
    // flags are plain letters without a prefix.
    const std::string body171 = Byte("CPN000001") + Byte("Email") + Le(50, 4) + "YN" + Byte("CPN000002") + Byte("") +
                                Le(0, 4) + "NN";
    // Unlike the other families, the length includes the 16-byte head: 16 + 39 = 55.
    EXPECT_EQ(out, head(171, 2, static_cast<uint32_t>(16 + body171.size())) + body171);
    TRecordHeader header;
    std::vector<TContactPropertyEntry> read;
    size_t consumed = 0;
    // The extra four bytes stand for whatever follows in the stream. They must not be read as an
    // entry, nor counted in consumed.
    ASSERT_TRUE(ReadContactProperties(out + "tail", header, read, consumed));
    EXPECT_EQ(read, entries);
    EXPECT_EQ(consumed, out.size());
    // A count that the bytes do not hold is refused.
    std::string lying = out;
    // Offset 8 is the low byte of the entry count, so the record now claims three entries while
    // its bytes and its stated length still cover two.
    lying[8] = 3;
    EXPECT_FALSE(ReadContactProperties(lying, header, read, consumed));
}

}  // namespace
}  // namespace common
