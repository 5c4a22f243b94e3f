/*
 * Checks the keyed, pointer, text and binary-search lists for order, lookup results, replacement
 * and object lifetime. TRec carries the lifetime checks: its destructor adds one to a counter the
 * test owns, so a leak or an early free shows up as a wrong number. Several tests put the list in
 * an inner scope and read the counter after it, because the list's own destructor is part of what
 * is measured. The locking tests build the list with true and work on it from one thread under
 * Lock, then from four threads at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TGenericStringList.h"

using namespace server;

namespace {

struct TRec {
    // The counter is optional. When given it must outlive the record, since the destructor writes
    // through the pointer; the tests declare it before the list for that reason.
    explicit TRec(std::string ref, int* freed = nullptr) : Ref(std::move(ref)), Freed(freed) {}
    ~TRec()
    {
        if (Freed) ++*Freed;
    }
    std::string Ref;
    int* Freed;
};

// Works with a list whose iteration yields entries that have a Key. The keys are copied out in
// iteration order, so a single comparison checks both content and order.
template <class List>
std::vector<std::string> Keys(const List& list)
{
    std::vector<std::string> keys;
    for (const auto& e : list) keys.push_back(e.Key);
    return keys;
}

}  // namespace

TEST(TGenericObjectList, KeepsKeyOrderAndReplacesAnEqualKeyFreeingTheOldOneWhenOwned)
{
    int freed = 0;
    TGenericObjectList<TRec, TOwnership::Owns> list;
    // Added as B, A, C so that the sorted result cannot come from insertion order.
    for (const char* k : {"B", "A", "C"}) list.AddOrReplaceObject(k, std::make_unique<TRec>(k, &freed));
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(list.AddOrReplaceObject("B", std::make_unique<TRec>("B2", &freed)));
    EXPECT_EQ(list.Count(), 3);
    // Only the first "B" record has gone. The new one took its place at index 1, so the count
    // stays 3.
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(list.FindObject("B")->Ref, "B2");
    EXPECT_EQ(list.IndexOfKey("B"), 1);
    EXPECT_EQ(list.KeyAt(2), "C");
    EXPECT_EQ(list.KeyAt(3), "");
}

TEST(TGenericObjectList, ReferringListReplacesWithoutFreeing)
{
    int freed = 0;
    // These live on the stack and outlast the inner scope. A list that freed them would raise the
    // counter here and destroy them a second time at the end of the test.
    TRec a("a", &freed), b("b", &freed);
    {
        TGenericObjectList<TRec> list;
        list.AddOrReplaceObject("K", &a);
        list.AddOrReplaceObject("K", &b);
        EXPECT_EQ(list.FindObject("K"), &b);
        EXPECT_TRUE(list.DeleteObject("K"));
        // Puts an entry back so that the list is destroyed while it still refers to something.
        list.AddOrReplaceObject("K", &a);
    }
    EXPECT_EQ(freed, 0);
}

TEST(TGenericObjectList, ReaddingTheSameOwnedObjectKeepsIt)
{
    int freed = 0;
    TGenericObjectList<TRec, TOwnership::Owns> list;
    auto rec = std::make_unique<TRec>("x", &freed);
    TRec* raw = rec.get();
    list.AddOrReplaceObject("X", std::move(rec));
    list.AddOrReplaceObject("X", std::unique_ptr<TRec>(raw));  // the caller's mistake
    // Freeing the old object before storing the new one would leave the entry pointing at freed
    // memory, as both are the same record. The list has to notice the equal pointer and keep a
    // single ownership, which the one free after ClearObjects confirms.
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(list.FindObject("X"), raw);
    list.ClearObjects();
    EXPECT_EQ(freed, 1);
}

TEST(TGenericObjectList, KeysAreCaseSensitiveUpperCaseFirst)
{
    TGenericObjectList<TRec, TOwnership::Owns> list;
    list.AddOrReplaceObject("abc", std::make_unique<TRec>("lower"));
    list.AddOrReplaceObject("ABC", std::make_unique<TRec>("upper"));
    EXPECT_EQ(list.Count(), 2);
    // Comparison is by character code: 'A' is 65 and 'a' is 97, so "ABC" comes first. "Abc" equals
    // neither key and is not found.
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"ABC", "abc"}));
    EXPECT_EQ(list.FindObject("abc")->Ref, "lower");
    EXPECT_EQ(list.FindObject("Abc"), nullptr);
}

// FindNearestIndex over the keys "B", "D", "F".
struct TNearestCase {
    // Nearest is the index of the first key not less than Key, or -1 when there is none. Exact is
    // the index of an equal key, or -1.
    const char* Key;
    int Nearest;
    int Exact;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failing case would be printed as raw bytes.
void PrintTo(const TNearestCase& c, std::ostream* os) { *os << "key \"" << c.Key << "\""; }

class TGenericObjectListNearest : public ::testing::TestWithParam<TNearestCase> {};

TEST_P(TGenericObjectListNearest, GivesTheEqualOrFirstGreaterKey)
{
    TGenericObjectList<TRec, TOwnership::Owns> list;
    // Sorted, these become B at 0, D at 1 and F at 2, the indexes that the cases below rely on.
    for (const char* k : {"D", "F", "B"}) list.AddOrReplaceObject(k, std::make_unique<TRec>(k));
    EXPECT_EQ(list.FindNearestIndex(GetParam().Key), GetParam().Nearest);
    EXPECT_EQ(list.IndexOfKey(GetParam().Key), GetParam().Exact);
}

// "C" lies between B and D, so the nearest index is 1 and the exact one -1. "G" is past the last
// key and gives -1 for both. So does "b", because lower-case letters sort after "F".
INSTANTIATE_TEST_SUITE_P(Keys, TGenericObjectListNearest,
                         ::testing::Values(TNearestCase{"A", 0, -1}, TNearestCase{"B", 0, 0},
                                           TNearestCase{"C", 1, -1}, TNearestCase{"F", 2, 2},
                                           TNearestCase{"G", -1, -1}, TNearestCase{"", 0, -1},
                                           TNearestCase{"b", -1, -1}));

TEST(TGenericObjectList, EmptyListFindsNothing)
{
    TGenericObjectList<TRec> list;
    EXPECT_EQ(list.FindNearestIndex("A"), -1);
    EXPECT_EQ(list.IndexOfKey("A"), -1);
    EXPECT_EQ(list.FindObject("A"), nullptr);
    EXPECT_EQ(list.GetObjectAt(0), nullptr);
    EXPECT_EQ(list.ExtractObject("A"), nullptr);
    EXPECT_FALSE(list.DeleteObject("A"));
}

TEST(TGenericObjectList, ExtractNeverFreesDeleteFreesOnlyWhenOwned)
{
    int freed = 0;
    {
        TGenericObjectList<TRec, TOwnership::Owns> list;
        for (const char* k : {"A", "B", "C"}) list.AddOrReplaceObject(k, std::make_unique<TRec>(k, &freed));
        // Ownership moves to the caller, so the list shrinks to two entries while the counter
        // stays at 0.
        std::unique_ptr<TRec> taken = list.ExtractObject("B");
        ASSERT_TRUE(taken);
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(list.Count(), 2);
        EXPECT_TRUE(list.DeleteObject("A"));
        EXPECT_EQ(freed, 1);
        EXPECT_FALSE(list.DeleteObject("A"));
        // Indexes outside the list are ignored: "C" is still there afterwards and is the record
        // that DeleteAt(0) frees.
        list.DeleteAt(-1);
        list.DeleteAt(5);
        EXPECT_EQ(list.Count(), 1);
        list.DeleteAt(0);
        EXPECT_EQ(freed, 2);
        // Leaves one record for the list's destructor. With "A" and "C" already freed, "Z" and the
        // extracted "B" bring the total to 4.
        list.AddOrReplaceObject("Z", std::make_unique<TRec>("Z", &freed));
    }
    EXPECT_EQ(freed, 4);  // the extracted record and the one left at destruction
}

TEST(TGenericObjectList, LockIsReentrantForTheHoldingThread)
{
    TGenericObjectList<TRec, TOwnership::Owns> list(true);
    ASSERT_TRUE(list.ThreadSafe());
    list.Lock();
    // The holding thread calls back into the locked list. A lock that its owner could not take
    // again would hang here rather than fail an expectation.
    list.AddOrReplaceObject("A", std::make_unique<TRec>("A"));
    EXPECT_NE(list.FindObject("A"), nullptr);
    list.Unlock();
    EXPECT_EQ(list.Count(), 1);
}

TEST(TGenericObjectList, ThreadSafeListLosesNoConcurrentAdd)
{
    TGenericObjectList<TRec, TOwnership::Owns> list(true);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < kEach; ++i) {
                // The thread number is part of the key, so no two threads touch the same entry and
                // the final count is predictable.
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                list.AddOrReplaceObject(key, std::make_unique<TRec>(key));
                // Each thread removes its 250 odd numbers and keeps its 250 even ones, so four
                // threads leave 1000 entries.
                if (i % 2) list.DeleteObject(key);
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(list.Count(), kThreads * kEach / 2);
    list.Lock();
    std::string prev;
    for (const auto& e : list) {
        // Strictly less, so this catches repeated keys as well as wrong order.
        EXPECT_LT(prev, e.Key);
        EXPECT_EQ(e.Object()->Ref, e.Key);
        prev = e.Key;
    }
    list.Unlock();
}

TEST(TGenericPointerList, KeepsEachReferenceOnceInAddressOrder)
{
    std::vector<TRec> recs;
    // Room for all four up front, so that no record is copied to a new block while the vector
    // fills.
    recs.reserve(4);
    for (int i = 0; i < 4; ++i) recs.emplace_back(std::to_string(i));
    TGenericPointerList<TRec> list;
    // Six adds of four distinct records. Adding one that is already held still returns true but
    // makes no second entry.
    for (int i : {2, 0, 3, 1, 2, 0}) EXPECT_TRUE(list.AddPointer(&recs[i]));
    ASSERT_EQ(list.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.GetPointerAt(i), &recs[i]);  // the vector's addresses ascend
        EXPECT_EQ(list.IndexOfPointer(&recs[i]), i);
    }
    // For a held pointer the insert position is its own index. After removal it is 2 again, the
    // place where it would go back, while IndexOfPointer says -1.
    EXPECT_EQ(list.FindInsertPos(&recs[2]), 2);
    EXPECT_TRUE(list.RemovePointer(&recs[2]));
    EXPECT_FALSE(list.RemovePointer(&recs[2]));
    EXPECT_EQ(list.FindInsertPos(&recs[2]), 2);
    EXPECT_EQ(list.IndexOfPointer(&recs[2]), -1);
    EXPECT_EQ(list.GetPointerAt(3), nullptr);
}

TEST(TGenericPointerList, OwningListFreesOnRemoveAndClearAndNeverTwice)
{
    int freed = 0;
    {
        TGenericPointerList<TRec, TOwnership::Owns> list(true);
        auto first = std::make_unique<TRec>("a", &freed);
        TRec* raw = first.get();
        list.AddPointer(std::move(first));
        // Two owners now name one record. The list must give up the second without deleting it, or
        // the entry already held would dangle.
        list.AddPointer(std::unique_ptr<TRec>(raw));  // already held
        EXPECT_EQ(list.Count(), 1);
        list.AddPointer(std::make_unique<TRec>("b", &freed));
        list.AddPointer(std::make_unique<TRec>("c", &freed));
        // Frees "a" for a count of 1; clearing then frees "b" and "c" for 3, and the destructor
        // frees "d" for 4.
        EXPECT_TRUE(list.RemovePointer(raw));
        EXPECT_EQ(freed, 1);
        list.ClearPointers();
        EXPECT_EQ(freed, 3);
        list.AddPointer(std::make_unique<TRec>("d", &freed));
    }
    EXPECT_EQ(freed, 4);
}

TEST(TGenericStringList, HoldsEachTextOnceInOrdinalOrder)
{
    TGenericStringList list;
    for (const char* s : {"000000012", "A", "000000003", "a", "A", "000000012"}) list.Add(s);
    EXPECT_EQ(list.Count(), 4);
    // Digits sort before upper case and upper case before lower case, so "A" and "a" stay separate
    // entries.
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
              (std::vector<std::string>{"000000003", "000000012", "A", "a"}));
    EXPECT_TRUE(list.Contains("A"));
    EXPECT_TRUE(list.Contains("a"));
    EXPECT_FALSE(list.Contains("B"));
    // This is the start of "000000012" but not the whole text; a prefix does not count as a match.
    EXPECT_FALSE(list.Contains("00000001"));
    EXPECT_EQ(list.Strings(1), "000000012");
    EXPECT_EQ(list.Strings(9), "");
    list.Clear();
    EXPECT_FALSE(list.Contains("A"));
}

TEST(TBinarySearchList, IndexOfExactOrNearest)
{
    TBinarySearchList<TRec, TOwnership::Owns> text;
    for (const char* k : {"q002", "Q005", "Q009"}) text.AddObject(k, std::make_unique<TRec>(k));
    // This list ignores case: "q005" finds "Q005", unlike the keyed object list above.
    EXPECT_EQ(text.SearchListIndexOf("q005", false), 1);
    EXPECT_EQ(text.SearchListIndexOf("Q004", false), -1);
    // With true, a missing key gives the first greater one, here "Q005" at 1. "Q010" has no
    // greater key and still gives -1.
    EXPECT_EQ(text.SearchListIndexOf("Q004", true), 1);
    EXPECT_EQ(text.SearchListIndexOf("Q010", true), -1);

    TBinaryIntSearchList<TRec, TOwnership::Owns> ints;
    for (int k : {10, 20, 30}) ints.AddObject(k, std::make_unique<TRec>(std::to_string(k)));
    EXPECT_EQ(ints.IntSearchListIndexOf(20, false), 1);
    EXPECT_EQ(ints.IntSearchListIndexOf(21, false), -1);
    // The same rule on numbers: 21 falls between 20 and 30, so the index of 30 is returned.
    EXPECT_EQ(ints.IntSearchListIndexOf(21, true), 2);
    EXPECT_EQ(ints.IntSearchListIndexOf(31, true), -1);
}
