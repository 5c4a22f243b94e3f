// The call list's index by call identifier: every way an item enters, leaves
// or changes its identifier keeps FindCall's answer that of a walk from the
// head ("the first item with that CallID").
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>

#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

TICDCallItem* Walk(TICDCallList& list, int32_t callId)
{
    if (callId == -1) return nullptr;
    for (TICDCallItem* c = list.First(); c; c = TICDCallList::NextOf(c))
        if (c->CallID == callId) return c;
    return nullptr;
}

TEST(TICDCallList, FindsTheFirstFromTheHeadAmongDuplicatesAndNothingForMinusOne)
{
    TRoutingFixture f;
    TICDCallList list(*f.Env);
    TICDCallItem* a = list.AddCall(7);
    TICDCallItem* b = list.AddCall(8);
    TICDCallItem* c = list.AddCall(7);
    TICDCallItem* none = list.AddCall(-1);
    EXPECT_EQ(list.FindCall(7), a);
    EXPECT_EQ(list.FindCall(8), b);
    EXPECT_EQ(list.FindCall(9), nullptr);
    EXPECT_EQ(list.FindCall(-1), nullptr);
    EXPECT_EQ(none->Owner, &list);

    list.RemoveCall(a);  // the next duplicate comes forward
    EXPECT_EQ(a->Owner, nullptr);
    EXPECT_EQ(list.FindCall(7), c);
    list.AddItem(a);  // back at the tail: behind its duplicate
    EXPECT_EQ(list.FindCall(7), c);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_TRUE(list.IndexMatchesList());
    list.RemoveCall(a);
    delete a;
}

TEST(TICDCallList, SetCallIDMovesAnItemInTheIndex)
{
    TRoutingFixture f;
    TICDCallList list(*f.Env);
    TICDCallItem* a = list.AddCall(7);
    TICDCallItem* b = list.AddCall(8);
    TICDCallList::SetCallID(a, 100000);
    EXPECT_EQ(a->CallID, 100000);
    EXPECT_EQ(list.FindCall(7), nullptr);
    EXPECT_EQ(list.FindCall(100000), a);
    // The later item takes an identifier the earlier one has: the earlier
    // still answers, until it moves on.
    TICDCallList::SetCallID(b, 100000);
    EXPECT_EQ(list.FindCall(8), nullptr);
    EXPECT_EQ(list.FindCall(100000), a);
    TICDCallList::SetCallID(a, 100001);
    EXPECT_EQ(list.FindCall(100000), b);
    EXPECT_EQ(list.FindCall(100001), a);
    EXPECT_TRUE(list.IndexMatchesList());

    // An item in no list just takes the identifier, and is found by it once
    // added.
    auto* loose = new TICDCallItem(*f.Env);
    TICDCallList::SetCallID(loose, 55);
    EXPECT_EQ(list.FindCall(55), nullptr);
    list.AddItem(loose);
    EXPECT_EQ(list.FindCall(55), loose);
    EXPECT_TRUE(list.IndexMatchesList());
}

// What the environment's live-call check asks: this very item, linked, under
// this identifier; a renumbered, unlinked or other item with the same
// identifier is not it.
TEST(TICDCallList, ContainsItemWithIdAsksForThisItemUnderThisIdentifier)
{
    TRoutingFixture f;
    TICDCallList list(*f.Env);
    TICDCallItem* a = list.AddCall(7);
    TICDCallItem* b = list.AddCall(7);
    EXPECT_TRUE(list.ContainsItemWithId(a, 7));
    EXPECT_TRUE(list.ContainsItemWithId(b, 7));
    EXPECT_FALSE(list.ContainsItemWithId(a, 8));
    EXPECT_FALSE(list.ContainsItemWithId(nullptr, 7));
    TICDCallList::SetCallID(a, 8);
    EXPECT_FALSE(list.ContainsItemWithId(a, 7));
    EXPECT_TRUE(list.ContainsItemWithId(a, 8));
    list.RemoveCall(a);
    EXPECT_FALSE(list.ContainsItemWithId(a, 8));
    TICDCallList other(*f.Env);
    other.AddItem(a);
    EXPECT_FALSE(list.ContainsItemWithId(a, 8));
    EXPECT_TRUE(other.ContainsItemWithId(a, 8));
}

TEST(TICDCallList, AnItemFreedWhileLinkedLeavesListAndIndex)
{
    TRoutingFixture f;
    TICDCallList list(*f.Env);
    TICDCallItem* a = list.AddCall(7);
    TICDCallItem* b = list.AddCall(7);
    TICDCallList::SetCallID(a, 9);
    TICDCallList::SetCallID(a, 7);
    delete a;  // unlinks itself
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FindCall(7), b);
    delete b;
    EXPECT_EQ(list.FindCall(7), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(list.IndexMatchesList());
}

TEST(TICDCallList, AnItemOfAnotherListIsNotTakenOver)
{
    TRoutingFixture f;
    TICDCallList first(*f.Env);
    TICDCallList second(*f.Env);
    TICDCallItem* a = first.AddCall(7);
    second.AddItem(a);  // linked already: left as it is
    second.RemoveCall(a);
    EXPECT_EQ(a->Owner, &first);
    EXPECT_EQ(first.FindCall(7), a);
    EXPECT_EQ(second.FindCall(7), nullptr);
    EXPECT_TRUE(first.IndexMatchesList());
    EXPECT_TRUE(second.IndexMatchesList());
}

// Random additions, re-identifications, removals and deletions over a few
// identifiers (so duplicates are common), checked against a walk of the
// list after every step.
TEST(TICDCallList, RandomOperationsAgreeWithAWalk)
{
    TRoutingFixture f;
    TICDCallList list(*f.Env);
    std::vector<TICDCallItem*> loose;
    std::mt19937 random(97);
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
    for (int step = 0; step < 1500; ++step) {
        std::vector<TICDCallItem*> linked;
        for (TICDCallItem* c = list.First(); c; c = TICDCallList::NextOf(c)) linked.push_back(c);
        const int32_t id = pick(12) - 1;  // -1 .. 10
        switch (pick(6)) {
            case 0:
            case 1:
                list.AddCall(id);
                break;
            case 2:
                if (!linked.empty()) TICDCallList::SetCallID(linked[pick(linked.size())], id);
                break;
            case 3:
                if (!linked.empty()) {
                    TICDCallItem* c = linked[pick(linked.size())];
                    list.RemoveCall(c);
                    loose.push_back(c);
                }
                break;
            case 4:
                if (!linked.empty()) delete linked[pick(linked.size())];
                break;
            case 5:
                if (!loose.empty()) {
                    const size_t i = pick(loose.size());
                    if (pick(2)) TICDCallList::SetCallID(loose[i], id);
                    list.AddItem(loose[i]);
                    loose.erase(loose.begin() + i);
                }
                break;
        }
        for (int32_t probe = -1; probe <= 10; ++probe)
            ASSERT_EQ(list.FindCall(probe), Walk(list, probe)) << "step " << step << " id " << probe;
        ASSERT_TRUE(list.IndexMatchesList()) << "step " << step;
    }
    for (TICDCallItem* c : loose) delete c;
}

}  // namespace
}  // namespace server
