/*
 * Exercises a doubly linked list whose links are stored in the nodes themselves. The tests keep
 * the nodes on the stack, so the list only links and unlinks them and does not own them. After
 * most changes Walk follows the links and compares both directions, both ends and the count, which
 * catches a half-finished relink that the forward order alone would hide.
 */
#include "common/TDLList.h"

#include <gtest/gtest.h>

#include <vector>

using namespace common;

namespace {

// Derives from the link node to carry an id, so an expected order can be written as plain numbers.
struct TNode : TDLLNode {
    explicit TNode(int id) : Id(id) {}
    int Id;
};

// Walks the list both ways and checks that the links agree with each other
// and with Count; returns the ids from the head.
std::vector<int> Walk(const TDLList& list)
{
    std::vector<int> forward;
    const TDLLNode* prev = nullptr;
    for (const TDLLNode* n = list.Head(); n; n = n->Next()) {
        // Each backward link must lead to the node just visited, and the head must have none.
        EXPECT_EQ(n->Prev(), prev);
        // The downcast is unchecked, so Walk may only be given lists made up of TNode objects.
        forward.push_back(static_cast<const TNode*>(n)->Id);
        prev = n;
    }
    // On an empty list prev is still null, so this also demands a null tail.
    EXPECT_EQ(list.Tail(), prev);
    EXPECT_EQ(static_cast<int>(forward.size()), list.Count());
    EXPECT_EQ(list.IsEmpty(), forward.empty());
    return forward;
}

}  // namespace

TEST(TDLList, TailAddOnEmptyListMakesHeadAndTailAndRemovingEmptiesIt)
{
    TDLList list;
    TNode a(1);
    EXPECT_TRUE(list.AddNode(nullptr, &a, TDLList::AddAtTail));
    EXPECT_EQ(list.Head(), &a);
    EXPECT_EQ(list.Tail(), &a);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.RemoveNode(&a));
    EXPECT_EQ(Walk(list), std::vector<int>{});
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_FALSE(a.IsLinked());
}

TEST(TDLList, AddsAtHeadTailAndAfterAnAnchor)
{
    TDLList list;
    TNode a(1), b(2), c(3), d(4), e(5);
    list.AddNode(nullptr, &b, TDLList::AddAtTail);
    list.AddNode(nullptr, &a, TDLList::AddAtHead);
    list.AddNode(nullptr, &d, TDLList::AddAtTail);
    list.AddNode(&b, &c, TDLList::AddAfterAnchor);  // in the middle
    list.AddNode(&d, &e, TDLList::AddAfterAnchor);  // after the tail
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3, 4, 5}));
    list.Clear();
}

TEST(TDLList, UnknownPositionLeavesTheListUnchanged)
{
    TDLList list;
    TNode a(1), b(2);
    list.AddNode(nullptr, &a, TDLList::AddAtTail);
    // Neither 3 nor -1 is a known position. The call must fail before it touches a link, since b
    // has to remain usable for another list.
    EXPECT_FALSE(list.AddNode(&a, &b, 3));
    EXPECT_FALSE(list.AddNode(&a, &b, -1));
    EXPECT_EQ(Walk(list), (std::vector<int>{1}));
    EXPECT_FALSE(b.IsLinked());
}

// Removing each position of a list of three.
class TDLListRemove : public ::testing::TestWithParam<int> {};

TEST_P(TDLListRemove, RelinksTheNeighboursAndClearsTheRemovedLinks)
{
    TDLList list;
    TNode nodes[] = {TNode(1), TNode(2), TNode(3)};
    for (auto& n : nodes) list.AddNode(nullptr, &n, TDLList::AddAtTail);
    const int which = GetParam();
    TNode& gone = nodes[which];
    EXPECT_TRUE(list.RemoveNode(&gone));
    // Stale links in a removed node would let a later walk wander back into the list.
    EXPECT_EQ(gone.Next(), nullptr);
    EXPECT_EQ(gone.Prev(), nullptr);
    std::vector<int> expected;
    for (int i = 0; i < 3; ++i) {
        // Ids are one above the array index, so removing index 1 leaves 1 and 3.
        if (i != which) expected.push_back(i + 1);
    }
    EXPECT_EQ(Walk(list), expected);
}

INSTANTIATE_TEST_SUITE_P(HeadMiddleTail, TDLListRemove, ::testing::Values(0, 1, 2));

TEST(TDLList, MoveAfterRelinksInPlace)
{
    TDLList list;
    TNode a(1), b(2), c(3);
    for (TNode* n : {&a, &b, &c}) list.AddNode(nullptr, n, TDLList::AddAtTail);
    EXPECT_TRUE(list.MoveAfter(&c, &a));
    EXPECT_EQ(Walk(list), (std::vector<int>{2, 3, 1}));
    // A null anchor means the front of the list, which makes a the head again.
    EXPECT_TRUE(list.MoveAfter(nullptr, &a));
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(list.MoveAfter(&a, &c));
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 2}));
    // A node placed after itself would link to itself and cut off the rest, so the move is
    // refused.
    EXPECT_FALSE(list.MoveAfter(&b, &b));
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 3, 2}));
    list.Clear();
}

TEST(TDLList, RefusesNodesThatWouldCorruptAList)
{
    // Two lists are needed because a node knows whether it is linked, yet being linked does not
    // say to which list. Removal and anchors have to be checked against the list that is called.
    TDLList one, two;
    TNode a(1), b(2), c(3);
    one.AddNode(nullptr, &a, TDLList::AddAtTail);
    two.AddNode(nullptr, &b, TDLList::AddAtTail);
    EXPECT_FALSE(one.AddNode(nullptr, &a, TDLList::AddAtTail));  // already linked
    EXPECT_FALSE(one.AddNode(nullptr, &b, TDLList::AddAtHead));  // linked elsewhere
    EXPECT_FALSE(one.RemoveNode(&b));                            // not in this list
    EXPECT_FALSE(one.RemoveNode(&c));                            // in no list
    EXPECT_FALSE(one.InsertAfter(&b, &c));                       // foreign anchor
    EXPECT_FALSE(one.MoveAfter(&b, &a));
    // Each refusal must leave both lists as they were, not just return false.
    EXPECT_EQ(Walk(one), (std::vector<int>{1}));
    EXPECT_EQ(Walk(two), (std::vector<int>{2}));
    one.Clear();
    two.Clear();
}

TEST(TDLList, ClearUnlinksEveryNodeWithoutFreeingAndTheNodesCanBeReused)
{
    TDLList list;
    TNode a(1), b(2);
    list.AddNode(nullptr, &a, TDLList::AddAtTail);
    list.AddNode(nullptr, &b, TDLList::AddAtTail);
    list.Clear();
    EXPECT_EQ(Walk(list), std::vector<int>{});
    EXPECT_FALSE(a.IsLinked());
    EXPECT_EQ(a.Next(), nullptr);
    EXPECT_EQ(b.Prev(), nullptr);
    // The nodes go back in the opposite order, so links left over from the first round would show
    // up in the walk.
    EXPECT_TRUE(list.AddNode(nullptr, &b, TDLList::AddAtTail));
    EXPECT_TRUE(list.AddNode(nullptr, &a, TDLList::AddAtTail));
    EXPECT_EQ(Walk(list), (std::vector<int>{2, 1}));
}

TEST(TDLList, NodeFreedWhileLinkedUnlinksItself)
{
    TDLList list;
    TNode a(1), c(3);
    list.AddNode(nullptr, &a, TDLList::AddAtTail);
    {
        // The scope ends while b is linked in the middle. Its destructor has to join a and c and
        // lower the count, or the walk would run into a dead stack object.
        TNode b(2);
        list.AddNode(nullptr, &b, TDLList::AddAtTail);
        list.AddNode(nullptr, &c, TDLList::AddAtTail);
        EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3}));
    }
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 3}));
}
