/*
 * Checks a list of data packets in which kind and label together identify an item. Setting an
 * existing pair changes that item in place, so pointers to it stay valid. The bulk operations
 * differ in what becomes of the source: copying leaves it alone, while moving and distributing
 * empty it.
 */
#include "Server/Source/model/TICDCallDataPacketList.h"

#include <gtest/gtest.h>

using namespace server;

TEST(TICDCallDataPacketList, SetPacketKeepsOneItemPerKindAndLabel)
{
    TICDCallDataPacketList list;
    TICDCallDataPacketItem* first = list.SetPacket(0, "XML_Display", "one");
    TICDCallDataPacketItem* again = list.SetPacket(0, "XML_Display", "two");
    EXPECT_EQ(first, again);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FindPacket(0, "XML_Display")->Data, "two");

    // Same label but another kind, so this is a second item.
    list.SetPacket(1, "XML_Display", "client");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FindPacket(0, "xml_display"), nullptr);  // labels are case-sensitive
}

TEST(TICDCallDataPacketList, CopyPacketsToLeavesTheSourceAndCopies)
{
    TICDCallDataPacketList src, dst;
    src.SetPacket(0, "A", "a");
    src.SetPacket(1, "B", "b");
    dst.SetPacket(0, "A", "old");
    src.CopyPacketsTo(dst);
    EXPECT_EQ(src.Count(), 2);
    ASSERT_EQ(dst.Count(), 2);
    EXPECT_EQ(dst.FindPacket(0, "A")->Data, "a");
    // The target gets an item of its own; sharing one would tie its lifetime to the source list.
    EXPECT_NE(dst.FindPacket(1, "B"), src.FindPacket(1, "B"));
}

TEST(TICDCallDataPacketList, MovePacketsEmptiesTheSourceAndMovesItemsOver)
{
    TICDCallDataPacketList src, dst;
    src.SetPacket(0, "A", "new a");
    TICDCallDataPacketItem* moved = src.SetPacket(1, "B", "b");
    TICDCallDataPacketItem* existing = dst.SetPacket(0, "A", "old a");
    src.MovePackets(dst);
    EXPECT_EQ(src.Count(), 0);
    ASSERT_EQ(dst.Count(), 2);
    // Where the target already has the pair, its own item stays and only the data is taken over.
    // Items new to the target change owner without being copied.
    EXPECT_EQ(dst.FindPacket(0, "A"), existing);
    EXPECT_EQ(existing->Data, "new a");
    EXPECT_EQ(dst.FindPacket(1, "B"), moved);  // the very item, still alive
    EXPECT_EQ(moved->Data, "b");

    dst.MovePackets(dst);  // into itself: nothing happens
    EXPECT_EQ(dst.Count(), 2);
}

TEST(TICDCallDataPacketList, RemovePacketAndRemovePackets)
{
    TICDCallDataPacketList list, pattern;
    list.SetPacket(0, "A", "a");
    list.SetPacket(0, "B", "b");
    list.SetPacket(1, "A", "a1");
    EXPECT_TRUE(TICDCallDataPacketList::RemovePacket(list, 0, "A"));
    EXPECT_FALSE(TICDCallDataPacketList::RemovePacket(list, 0, "A"));
    EXPECT_EQ(list.Count(), 2);

    // Kind and label select what to remove: (1, "A") matches one item in the list and (1, "Z")
    // none.
    pattern.SetPacket(1, "A", "");
    pattern.SetPacket(1, "Z", "");
    // One match is enough for true. The repeated call finds nothing and returns false, and the
    // pattern list keeps both of its items.
    EXPECT_TRUE(pattern.RemovePackets(list));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Label, "B");
    EXPECT_FALSE(pattern.RemovePackets(list));
    EXPECT_EQ(pattern.Count(), 2);
}

TEST(TICDCallDataPacketList, DistributePacketsSetsEveryGivenTargetThenEmptiesTheSource)
{
    TICDCallDataPacketList src, a, b;
    src.SetPacket(0, "A", "a");
    src.SetPacket(1, "B", "b");
    b.SetPacket(0, "A", "old");
    // A null target is skipped. Every target needs its own copies, because one item cannot belong
    // to two lists.
    TICDCallDataPacketList::DistributePackets(src, &a, nullptr, &b);
    EXPECT_EQ(src.Count(), 0);
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(b.FindPacket(0, "A")->Data, "a");
    EXPECT_NE(a.FindPacket(0, "A"), b.FindPacket(0, "A"));
}
