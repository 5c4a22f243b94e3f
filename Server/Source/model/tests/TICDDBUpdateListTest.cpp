/*
 * Checks how column and value pairs become the text of an SQL SET clause, and how single values
 * are rendered for statements. Pairs enter through SetColumn, pass between lists with MoveFrom and
 * leave through GetSetClause or ExtractFirst, so each expectation depends on what the earlier
 * calls left behind. The rendering checks use no list, but the date ones swap the shared clock.
 */
#include "Server/Source/model/TICDDBUpdateList.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"

#include <gtest/gtest.h>

#include <string>

using namespace server;

TEST(TICDDBUpdateList, SetColumnReplacesInPlaceAndGetSetClauseEmptiesTheList)
{
    TICDDBUpdateList list;
    list.SetColumn("Call_Type", "'A'");
    list.SetColumn("Trunk", "'12'");
    // Overwrites the value at index 0, so Call_Type stays ahead of Trunk and appears once in the
    // clause.
    list.SetColumn("Call_Type", "'B'");
    EXPECT_EQ(list.IndexOfColumn("Call_Type"), 0);
    EXPECT_EQ(list.IndexOfColumn("call_type"), -1);
    // Preset to show that the clause replaces the text; the second call, on a drained list, leaves
    // it empty.
    std::string text = "stale";
    list.GetSetClause(text);
    EXPECT_EQ(text, "Call_Type = 'B', Trunk = '12'");
    EXPECT_FALSE(list.HasItems());
    list.GetSetClause(text);
    EXPECT_EQ(text, "");
}

TEST(TICDDBUpdateList, ExtractFirstAndMoveFromKeepTheOrder)
{
    TICDDBUpdateList a, b;
    EXPECT_EQ(a.ExtractFirst(), nullptr);
    a.SetColumn("A", "1");
    b.SetColumn("B", "2");
    b.SetColumn("C", "3");
    a.MoveFrom(b);
    EXPECT_FALSE(b.HasItems());
    ASSERT_EQ(a.Count(), 3);
    auto first = a.ExtractFirst();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Column, "A");
    EXPECT_EQ(a.Items(0)->Column, "B");
    EXPECT_EQ(a.Items(1)->Value, "3");

    // Into an empty list, and from an empty one.
    TICDDBUpdateList empty;
    empty.MoveFrom(a);
    EXPECT_FALSE(a.HasItems());
    a.MoveFrom(b);
    EXPECT_FALSE(a.HasItems());
    ASSERT_EQ(empty.Count(), 2);
    EXPECT_EQ(empty.Items(0)->Column, "B");
    EXPECT_EQ(empty.Items(1)->Column, "C");
    empty.SetColumn("D", "4");
    a.SetColumn("E", "5");
    // Moved items go behind those already there: E, then B, C, D.
    a.MoveFrom(empty);
    std::string text;
    a.GetSetClause(text);
    EXPECT_EQ(text, "E = 5, B = 2, C = 3, D = 4");
    EXPECT_FALSE(a.HasItems());
    EXPECT_FALSE(empty.HasItems());
}

TEST(TICDDatabaseUpdateItem, RendersValuesForStatements)
{
    EXPECT_EQ(QuoteText("O'Neil", false), "O''Neil");
    // A lone tab renders as empty text, while a tab between other characters is kept.
    EXPECT_EQ(QuoteText("\t", false), "");
    EXPECT_EQ(QuoteText("a\tb", false), "a\tb");
    EXPECT_EQ(QuoteText("say \"`hi`'", true), "say \"\"``hi``''");
    EXPECT_EQ(IntToSQL(-1), "0");
    EXPECT_EQ(IntToSQL(-2), "-2");
    // Day 0 is 1899-12-30 and 0.5 is half a day, hence noon.
    EXPECT_EQ(DateTimeToSQL(common::TDateTime(0.5)), "1899-12-30 12:00:00");
    EXPECT_EQ(FlagToYN("\t"), "N");
    EXPECT_EQ(FlagToYN("Y"), "Y");
    EXPECT_EQ(TICDDatabaseUpdateItem::BoolToYN(true), "Y");

    common::TFakeClock clock(common::EncodeDateTime({2026, 3, 7, 9, 8, 7, 0}));
    common::SetClock(&clock);
    // A zero time renders as the clock's now here, whereas StatusTimeToSQL gives now for 1.0 and
    // day 0 for zero.
    EXPECT_EQ(DateTimeToSQL(common::TDateTime()), "2026-03-07 09:08:07");
    EXPECT_EQ(StatusTimeToSQL(common::TDateTime(1.0)), "2026-03-07 09:08:07");
    EXPECT_EQ(StatusTimeToSQL(common::TDateTime()), "1899-12-30 00:00:00");
    // The clock is a local, so it must be unset before it goes out of scope.
    common::SetClock(nullptr);
}
