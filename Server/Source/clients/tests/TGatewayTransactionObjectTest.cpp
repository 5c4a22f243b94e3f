// The gateway transaction store: its lists, the transaction file, the reset
// of sent outcomes.
#include "Server/Source/clients/TGatewayTransactionObject.h"

#include "common/tests/TempProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace server {
namespace {

using common::testsupport::TTempProgramFolder;

// Forty characters is the identifier length the loader expects: it takes the first 40 characters
// of a line as the identifier and reads the outcome from what follows.
std::string Id(char c) { return std::string(40, c); }

// The caller hands the item over to a list, whose Add returns the plain pointer the tests go on
// using. InvokeId is left at its default, so a test that needs one sets it afterwards.
std::unique_ptr<TGatewayTransactionItem> Item(const std::string& id, int32_t status, int32_t outcome = 1)
{
    auto item = std::make_unique<TGatewayTransactionItem>();
    item->TransactionId = id;
    item->Status = status;
    item->Outcome = outcome;
    return item;
}

// Binary mode keeps "\r\n" as it stands on disk, so the tests can compare line ends exactly. A
// file that can't be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The stream closes on return, so the text is on disk before a
// store loads it.
void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(TGatewayTransactionList, KeepsIdentifiersSortedAndFindsThem)
{
    TGatewayTransactionList list;
    list.Add(Item("b", gtsOpen));
    list.Add(Item("D", gtsOpen));
    list.Add(Item("a", gtsOpen));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Items(0)->TransactionId, "D");  // case-sensitive: upper case first
    EXPECT_EQ(list.Items(2)->TransactionId, "b");
    // By character code 'D' (0x44) comes before 'a' (0x61) and 'b' (0x62), so the order is D, a, b
    // and "a" sits at 1.
    EXPECT_EQ(list.IndexOf("a"), 1);
    EXPECT_EQ(list.IndexOf("c"), -1);
    // The position is that of the first identifier not less than the one asked for: "c" goes past
    // the end at 3, while "a", already present, gets its own index 1.
    EXPECT_EQ(list.FindInsertPosition("c"), 3u);
    EXPECT_EQ(list.FindInsertPosition("a"), 1u);
    EXPECT_EQ(list.Find("A"), nullptr);
    EXPECT_TRUE(list.Remove("a"));
    EXPECT_FALSE(list.Remove("a"));
    EXPECT_EQ(list.Count(), 2u);
}

TEST(TInvokeList, OrdersByUnsignedInvokeAndTakesOnce)
{
    TGatewayTransactionList transactions;
    TInvokeList invokes;
    TGatewayTransactionItem* low = transactions.Add(Item(Id('a'), gtsCompleted));
    TGatewayTransactionItem* high = transactions.Add(Item(Id('b'), gtsCompleted));
    TGatewayTransactionItem* negative = transactions.Add(Item(Id('c'), gtsCompleted));
    // The invoke list orders by InvokeId, so the numbers are set before the items are added.
    low->InvokeId = 5;
    high->InvokeId = 0x7FFFFFFF;
    negative->InvokeId = -2;  // 0xFFFFFFFE: after every positive one
    invokes.Add(negative);
    invokes.Add(high);
    invokes.Add(low);
    ASSERT_EQ(invokes.Count(), 3u);
    EXPECT_EQ(invokes.Items(0), low);
    EXPECT_EQ(invokes.Items(1), high);
    EXPECT_EQ(invokes.Items(2), negative);
    // The gateway's acknowledgement takes the item; a second finds nothing.
    EXPECT_EQ(invokes.Take(-2), negative);
    EXPECT_EQ(invokes.Take(-2), nullptr);
    // Take has already dropped the pointer from the invoke list, so nothing there refers to the
    // item when its owner removes it.
    EXPECT_TRUE(transactions.Remove(negative->TransactionId));
    EXPECT_EQ(transactions.Count(), 2u);
    // Sent again under a new invoke: listed once, under the new one.
    low->InvokeId = 9;
    // The item is still listed from its time as invoke 5, though its field now says 9. Add has to
    // replace that entry, or the count would be 3 and one item could be taken twice.
    invokes.Add(low);
    EXPECT_EQ(invokes.Count(), 2u);
    EXPECT_EQ(invokes.Take(5), nullptr);
    EXPECT_EQ(invokes.Take(9), low);
}

TEST(TGatewayTransactionObject, SavesOnlyCompletedTransactionsAndLoadsThemBack)
{
    TTempProgramFolder home;
    const std::string folder = home.Path().string();
    TGatewayTransactionObject store;
    store.Transactions.Add(Item(Id('a'), gtsCompleted, 2));
    store.Transactions.Add(Item(Id('b'), gtsOpen));
    store.Transactions.Add(Item("short-id", gtsCompleted, 1));
    store.SaveToFile(folder);
    const auto path = home.Path() / "GWYTRANS.DB";
    // The open transaction is left out. Saving doesn't check the identifier's length, so
    // "short-id" is written and only dropped on loading.
    EXPECT_EQ(ReadFile(path), Id('a') + " 2\r\nshort-id 1\r\n");
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "GWYTRANS.DB.tmp"));

    TGatewayTransactionObject restarted;
    restarted.LoadFromFile(folder);
    // Loading consumes the file, so the same outcomes aren't read twice.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(restarted.Transactions.Count(), 1u);  // the short line is skipped
    const TGatewayTransactionItem* item = restarted.Transactions.Items(0);
    EXPECT_EQ(item->TransactionId, Id('a'));
    // The file holds no status: every loaded line counts as completed, since only completed ones
    // are saved.
    EXPECT_EQ(item->Status, gtsCompleted);
    EXPECT_EQ(item->Outcome, 2);
    EXPECT_EQ(item->InvokeId, 0);
}

TEST(TGatewayTransactionObject, LoadReadsEachLineByItsRules)
{
    TTempProgramFolder home;
    // Line ends may be "\r\n" or "\n". In the 'd' line the text after 40 characters is "2 ", which
    // trims to 2 without needing a space in front.
    WriteFile(home.Path() / "GWYTRANS.DB",
              Id('a') + " 1\r\n" +              // completed, outcome 1
                  Id('b') + " 7\n" +            // outcome out of range: 1
                  std::string(41, 'c') + "\n" + // 41 characters: skipped
                  Id('d') + "2 \n" +            // the 41st character starts the number
                  Id('e') + "  2  \n" +         // trimmed
                  Id('f') + " x\n");            // not a number: 1
    TGatewayTransactionObject store;
    store.LoadFromFile(home.Path().string());
    // Six lines give five items, as only the 'c' line is skipped; a bad outcome falls back to 1
    // and keeps its transaction.
    ASSERT_EQ(store.Transactions.Count(), 5u);
    const std::pair<char, int32_t> expected[] = {{'a', 1}, {'b', 1}, {'d', 2}, {'e', 2}, {'f', 1}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(store.Transactions.Items(i)->TransactionId, Id(expected[i].first));
        EXPECT_EQ(store.Transactions.Items(i)->Outcome, expected[i].second) << expected[i].first;
        EXPECT_EQ(store.Transactions.Items(i)->Status, gtsCompleted);
    }
    // Without a file nothing changes.
    TGatewayTransactionObject empty;
    // The first load removed the file, so this one finds the folder without it.
    empty.LoadFromFile(home.Path().string());
    EXPECT_EQ(empty.Transactions.Count(), 0u);
}

TEST(TGatewayTransactionObject, SaveThatCannotWriteKeepsTheEarlierFile)
{
    TTempProgramFolder home;
    const auto path = home.Path() / "GWYTRANS.DB";
    WriteFile(path, Id('z') + " 2\r\n");
    // The temporary file's name is taken by a folder: the save fails before
    // it would replace anything.
    std::filesystem::create_directory(home.Path() / "GWYTRANS.DB.tmp");
    TGatewayTransactionObject store;
    store.Transactions.Add(Item(Id('a'), gtsCompleted, 1));
    // The failure must stay inside the call, as an exception leaving it would fail the test. The
    // old file differs in identifier and outcome, so any overwrite would show.
    store.SaveToFile(home.Path().string());
    EXPECT_EQ(ReadFile(path), Id('z') + " 2\r\n");
}

TEST(TGatewayTransactionObject, ResetForgetsEverySending)
{
    TGatewayTransactionObject store;
    TGatewayTransactionItem* sent = store.Transactions.Add(Item(Id('a'), gtsCompleted, 2));
    TGatewayTransactionItem* open = store.Transactions.Add(Item(Id('b'), gtsOpen));
    sent->InvokeId = 40;
    open->InvokeId = 41;
    // Only this item is listed as sent. The other carries 41 without being listed, which shows
    // that the reset leaves such a number alone.
    store.Invokes.Add(sent);
    // The caller holds the store's lock around the reset.
    store.Lock();
    store.ResetInvokes();
    store.Unlock();
    // Zero is also what a freshly loaded item carries, so after a reset the item looks as if it
    // had never been sent, while staying in the transaction list.
    EXPECT_EQ(sent->InvokeId, 0);
    EXPECT_EQ(open->InvokeId, 41);
    EXPECT_EQ(store.Invokes.Count(), 0u);
    EXPECT_EQ(store.Invokes.Take(40), nullptr);
}

}  // namespace
}  // namespace server
