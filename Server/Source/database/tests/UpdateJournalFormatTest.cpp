/*
 * Checks how journal files are named and how a statement is put on a single line. The name tests
 * call the functions directly, in both directions. The parameterised suite encodes each text,
 * builds the same journal once by appending whole statements and once by ending a statement in
 * place, and then reads it with TUpdateJournalReader, so writing and reading are held to each
 * other.
 */
#include "Server/Source/database/UpdateJournalFormat.h"

#include <gtest/gtest.h>

#include "Server/Source/database/TUpdateJournalReader.h"

namespace server {
namespace {

TEST(UpdateJournalFormat, FileNamesHaveAtLeastSevenDigitsAndReadBackTheirNumber)
{
    // Seven digits are a minimum, not a limit: 10000000 takes eight. As text "U10000000.db" sorts
    // before "U9999999.db", so order has to come from the number.
    const struct {
        int64_t number;
        const char* name;
    } cases[] = {
        {0, "U0000000.db"}, {12, "U0000012.db"}, {9999999, "U9999999.db"}, {10000000, "U10000000.db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateFileName(c.number), c.name);
        EXPECT_EQ(UpdateFileNumber(c.name), c.number) << c.name;
        EXPECT_TRUE(IsUpdateFileName(c.name));
    }
}

TEST(UpdateJournalFormat, NamesThatAreNotNumbersCountAsZero)
{
    // The name still counts as a journal file, so number 0 does not by itself mean U0000000.db.
    EXPECT_TRUE(IsUpdateFileName("UX.db"));
    EXPECT_EQ(UpdateFileNumber("UX.db"), 0);
    // One letter among the digits makes the whole number 0; the digits before it are not used.
    EXPECT_EQ(UpdateFileNumber("U00000A1.db"), 0);
    EXPECT_EQ(UpdateFileNumber("u0000005.DB"), 5);
    EXPECT_FALSE(IsUpdateFileName("Control.db"));
    EXPECT_FALSE(IsUpdateFileName("U0000001.txt"));
}

TEST(UpdateJournalFormat, PlainStatementsAreWrittenAsTheyAre)
{
    EXPECT_EQ(EncodeStatementLine("insert into T values(1,'a')"), "insert into T values(1,'a')#E");
    // A "#E" inside the text stays as it is, because the statement's own "#E" follows at the end
    // of the line.
    EXPECT_EQ(EncodeStatementLine("update T set A = 'x#E'"), "update T set A = 'x#E'#E");
    EXPECT_EQ(EncodeStatementLine("#S"), "#S#E");
}

// Texts that would cut a journal wrongly if they were written as they are,
// and texts that merely look like the encoding.
class StatementRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(StatementRoundTrip, ReplayGivesBackTheExactText)
{
    const std::string sql = GetParam();
    const std::string line = EncodeStatementLine(sql);
    // A raw line break would let the rest of the statement be read as a line of its own, for
    // instance as "#C".
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);

    // Written into a transaction between two others, it comes back alone and
    // unchanged, and the transactions around it are cut as written.
    std::string text = "#S\r\n";
    AppendStatementLine(text, "first");
    text += "#C\r\n#S\r\n";
    AppendStatementLine(text, sql);
    AppendStatementLine(text, "after");
    text += "#C\r\n#S\r\n";
    AppendStatementLine(text, "last");
    text += "#C\r\n";
    // A statement built in place after other lines becomes the same line.
    std::string inPlace = "#S\r\n";
    AppendStatementLine(inPlace, "first");
    inPlace += "#C\r\n#S\r\n";
    // Marks where the raw statement begins, so that only it is encoded and the line breaks of the
    // earlier lines stay.
    const size_t start = inPlace.size();
    inPlace += sql;
    EndStatementLine(inPlace, start);
    AppendStatementLine(inPlace, "after");
    inPlace += "#C\r\n#S\r\n";
    AppendStatementLine(inPlace, "last");
    inPlace += "#C\r\n";
    EXPECT_EQ(inPlace, text);
    TUpdateJournalReader reader;
    reader.OpenText(text);
    TJournalTransaction t;
    ASSERT_TRUE(reader.Next(t));
    EXPECT_EQ(t.Statements, std::vector<std::string>{"first"});
    ASSERT_TRUE(reader.Next(t));
    EXPECT_EQ(t.End, TJournalTransactionEnd::Complete);
    EXPECT_EQ(t.Statements, (std::vector<std::string>{sql, "after"}));
    ASSERT_TRUE(reader.Next(t));
    // Number 3 shows that a "#C" or "#S" inside the text started no extra transaction.
    EXPECT_EQ(t.Ordinal, 3);
    EXPECT_EQ(t.Statements, std::vector<std::string>{"last"});
    EXPECT_FALSE(reader.Next(t));
}

// The empty text must come back as one empty statement before "after", not vanish.
INSTANTIATE_TEST_SUITE_P(HostileTexts, StatementRoundTrip,
                         ::testing::Values("insert into T values('line\r\nbreak')", "update T set A = 'a\nb'",
                                           "insert into T values('ends in #E\r\nmore')",
                                           "insert into T values('\r\n#C\r\n#S\r\n')", "text\n#E", "\n", "\r",
                                           "#Xlooks encoded", "#X", "100% and %0A and %25", "x'\r\n#U\r\n#F\r\n'",
                                           "#S", "#C", "#E", "", "plain insert into T values(1,'a')"));

}  // namespace
}  // namespace server
