/*
 * Feeds literal journal texts to TUpdateJournalReader and compares the transactions it cuts with
 * literal lists. ReadAll drains a reader through OpenText and Next, and ExpectTransactions
 * compares the outcome field by field, so a test is a text plus the expected ordinals, statements
 * and end reasons. The texts are spelled out here instead of being built by the journal's writing
 * functions, so a mistake shared by writer and reader would still show.
 */
#include "Server/Source/database/TUpdateJournalReader.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using End = TJournalTransactionEnd;

struct TExpected {
    int32_t ordinal;
    std::vector<std::string> statements;
    End end;
};

std::vector<TExpected> ReadAll(const std::string& text)
{
    TUpdateJournalReader reader;
    reader.OpenText(text);
    std::vector<TExpected> out;
    // One object serves all calls to Next, so statements left over from the previous transaction
    // would show up as a mismatch.
    TJournalTransaction t;
    while (reader.Next(t)) out.push_back({t.Ordinal, t.Statements, t.End});
    return out;
}

void ExpectTransactions(const std::string& text, const std::vector<TExpected>& expected)
{
    const std::vector<TExpected> got = ReadAll(text);
    // The loop indexes expected by the size of got, so unequal counts must end the helper here.
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ordinal, expected[i].ordinal) << i;
        EXPECT_EQ(got[i].statements, expected[i].statements) << i;
        EXPECT_EQ(got[i].end, expected[i].end) << i;
    }
}

TEST(TUpdateJournalReader, CutsCompleteTransactions)
{
    ExpectTransactions("#S\r\na#E\r\nb#E\r\nc#E\r\n#C\r\n#S\r\nd#E\r\n#C\r\n",
                       {{1, {"a", "b", "c"}, End::Complete}, {2, {"d"}, End::Complete}});
}

TEST(TUpdateJournalReader, ATransactionWithoutItsCommitIsIncomplete)
{
    // Two "#S" in a row: the first ends without "#C"; so does one cut off by
    // the end of the file.
    ExpectTransactions("#S\r\na#E\r\n#S\r\nb#E\r\n#C\r\n#S\r\nc#E\r\n",
                       {{1, {"a"}, End::NextStart}, {2, {"b"}, End::Complete}, {3, {"c"}, End::EndOfFile}});
    // An "F" transaction without "#C" still counts: the next one is number 3.
    ExpectTransactions("#S\r\n#S\r\n#C\r\n#S\r\nx#E\r\n#C\r\n",
                       {{1, {}, End::NextStart}, {2, {}, End::Complete}, {3, {"x"}, End::Complete}});
}

TEST(TUpdateJournalReader, LinesOutsideTransactionsAreIgnored)
{
    // The first "#C" closes nothing and takes no number: the transaction after it is still 1.
    ExpectTransactions("junk#E\r\n#C\r\n#S\r\na#E\r\n#C\r\nstray#E\r\n#C\r\n", {{1, {"a"}, End::Complete}});
}

TEST(TUpdateJournalReader, AStatementOverTwoLinesIsJoinedWithNothingBetween)
{
    ExpectTransactions("#S\r\nupdate T set A = 1\r\n where B = 2#E\r\n#C\r\n",
                       {{1, {"update T set A = 1 where B = 2"}, End::Complete}});
}

TEST(TUpdateJournalReader, AcceptsLoneLineFeedsAndCarriageReturns)
{
    ExpectTransactions("#S\na#E\rb#E\n#C", {{1, {"a", "b"}, End::Complete}});
}

TEST(TUpdateJournalReader, MultiLineStatementsAreJoinedWithBlanks)
{
    // Between "#U" and "#F" each line end becomes a blank, even the one at "#E", hence the blank
    // after "A = 1".
    ExpectTransactions("#S\r\n#U\r\nupdate T\r\nset A = 1#E\r\n#F\r\n#C\r\n",
                       {{1, {"update T set A = 1 "}, End::Complete}});
}

}  // namespace
}  // namespace server
