// The parts of a client connection that are made only when first used: its
// texts (nothing held until a value is stored) and its two lists (nothing
// made until something is stored in them).
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "Server/Source/model/TListMadeOnUse.h"
#include "Server/Source/model/TSparseText.h"

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace server;

TEST(TSparseText, StoresAsAFixedTextDoesAndHoldsNothingWhenEmpty)
{
    struct Case {
        const char* Stored;
        const char* Read;
    } cases[] = {
        {"", ""},
        {"2001", "2001"},
        {"12345", "12345"},             // exactly the capacity
        {"1234567", "12345"},           // cut to the capacity
        {"ab\xC3\xA9\xC3\xA9\xC3\xA9", "ab\xC3\xA9\xC3\xA9\xC3\xA9"},  // five characters, eight bytes
        {"abc\xC3\xA9\xC3\xA9z", "abc\xC3\xA9\xC3\xA9"},  // cut on a character boundary
    };
    for (const Case& c : cases) {
        TSparseText<5> text;
        text = c.Stored;
        EXPECT_EQ(text.str(), c.Read) << c.Stored;
        EXPECT_EQ(text.empty(), std::string(c.Read).empty()) << c.Stored;
        const TFixedText<5> fixed(c.Stored);
        EXPECT_EQ(text.str(), fixed.str()) << "as the configuration's text field: " << c.Stored;
    }

    TSparseText<kUncutText> session;
    EXPECT_EQ(session.str(), "");
    session = std::string(300, 'x');
    EXPECT_EQ(session.size(), 300U) << "uncut";
    session = "";
    EXPECT_TRUE(session.empty());
    EXPECT_EQ(session.c_str(), std::string()) << "cleared by an empty value";
}

TEST(TSparseText, CopiesAreIndependentAndAPartOfItselfCanBeStored)
{
    TSparseText<40> a = "2001-2099";
    TSparseText<40> b = a;
    b = "3001";
    EXPECT_EQ(a, "2001-2099");
    EXPECT_EQ(b, "3001");

    a = std::string_view(a.str()).substr(5);
    EXPECT_EQ(a, "2099");

    // A text read by reference outlives a clear of its field, as a
    // string's does (a logout clears the extension another step still reads).
    const std::string& read = a.str();
    a = "";
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(read, "");
    a = "2100";
    EXPECT_EQ(read, "2100");

    // Read into the configuration's fixed texts as a plain text.
    TFixedText<4> fixed;
    fixed = b;
    EXPECT_EQ(fixed, "3001");
    EXPECT_EQ("IP:" + b + ":80", "IP:3001:80");
}

TEST(TListMadeOnUse, ReadsOfAListNeverFilledAnswerEmptyAndMakeNothing)
{
    TListMadeOnUse<TICDClientQueueList> queues;
    EXPECT_EQ(queues.Count(), 0);
    EXPECT_EQ(queues.FindItem("QUE000001"), nullptr);
    EXPECT_EQ(queues.GetObjectAt(0), nullptr);
    EXPECT_FALSE(queues.DeleteObject("QUE000001"));
    queues.ClearObjects();
    EXPECT_EQ(queues.IfMade(), nullptr);

    auto item = std::make_unique<TICDClientQueueItem>(uint8_t{1}, nullptr);
    TICDClientQueueItem* raw = item.get();
    queues.AddOrReplaceObject("QUE000001", std::move(item));
    ASSERT_NE(queues.IfMade(), nullptr);
    EXPECT_EQ(queues.FindItem("QUE000001"), raw);
    TICDClientQueueList& list = queues;
    EXPECT_EQ(&list, queues.IfMade()) << "the list handed out is the one made";
    EXPECT_TRUE(queues.DeleteObject("QUE000001"));
    EXPECT_EQ(queues.Count(), 0);
}

TEST(TListMadeOnUse, ThreadsThatFirstStoreAtOnceShareOneList)
{
    // Each round starts its threads on a list not made yet; a second list
    // made by a thread that lost the race would lose that thread's entry
    // (and leak).
    constexpr int kThreads = 8;
    for (int round = 0; round < 50; ++round) {
        TListMadeOnUse<TTappedObjectList> tapped;
        std::vector<int> objects(kThreads);
        std::barrier start(kThreads);
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                tapped.AddOrReplaceObject("T" + std::to_string(i), &objects[i]);
            });
        threads.clear();
        ASSERT_EQ(tapped.Count(), kThreads) << "round " << round;
        for (int i = 0; i < kThreads; ++i) EXPECT_EQ(tapped.FindObject("T" + std::to_string(i)), &objects[i]);
    }
}
