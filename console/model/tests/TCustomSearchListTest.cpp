#include "console/model/TContactNoSearchList.h"
#include "console/model/TCustomIntSearchList.h"
#include "console/model/TCustomSearchList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace console {
namespace {

struct TItem {
    int id = 0;
};

class CollationFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetCollationLocale("en_US")); }
};

using TCustomSearchListTest = CollationFixture;

// Keys inserted in order, then the expected position of one operation.
struct TListCase {
    const char* name;
    std::vector<std::string> keys;
    std::string searchType;
    enum { opAdd, opIndexOf, opNearest, opInsertPos } op;
    std::string key;
    int expected;
};

class TCustomSearchListCases : public CollationFixture, public ::testing::WithParamInterface<TListCase> {};

TEST_P(TCustomSearchListCases, GivesThePositionOfTheTable)
{
    const TListCase& c = GetParam();
    TCustomSearchList<TItem> list;
    list.SetSearchType(c.searchType);
    std::vector<TItem> items(c.keys.size() + 1);
    for (size_t i = 0; i < c.keys.size(); ++i) list.AddObject(c.keys[i], &items[i]);
    int result = -2;
    switch (c.op) {
    case TListCase::opAdd: result = list.AddObject(c.key, &items.back()); break;
    case TListCase::opIndexOf: result = list.IndexOf(c.key); break;
    case TListCase::opNearest: result = list.FindNearest(c.key); break;
    case TListCase::opInsertPos: result = list.FindInsertPos(c.key); break;
    }
    EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TCustomSearchListCases,
    ::testing::Values(
        TListCase{"EqualKeyGoesAfterEqualOnes", {"a", "b", "b", "c"}, "", TListCase::opAdd, "B", 3},
        TListCase{"IndexOfGivesFirstEqual", {"a", "b", "B", "b", "c"}, "", TListCase::opIndexOf, "b", 1},
        TListCase{"AddOnEmptyAppends", {}, "", TListCase::opAdd, "x", -1},
        TListCase{"AddAfterEveryKeyAppends", {"a", "b"}, "", TListCase::opAdd, "z", -1},
        TListCase{"AddBeforeFirst", {"b", "c"}, "", TListCase::opAdd, "a", 0},
        TListCase{"InsertPosAfterLastEqualAtEnd", {"a", "b", "b"}, "", TListCase::opInsertPos, "b", -1},
        TListCase{"IndexOfMissing", {"a", "c"}, "", TListCase::opIndexOf, "b", -1},
        TListCase{"IndexOfEmpty", {}, "", TListCase::opIndexOf, "b", -1},
        TListCase{"NearestPastTheEndIsLast", {"a", "b", "c"}, "", TListCase::opNearest, "zz", 2},
        TListCase{"NearestOnEmpty", {}, "", TListCase::opNearest, "a", -1},
        TListCase{"NearestSmiIsSmith", {"Jones", "Smith", "Smyth"}, "", TListCase::opNearest, "SMI", 1},
        TListCase{"NearestPrefixLandsOnFirstAtOrAfter", {"Adams", "Baker", "Brown"}, "", TListCase::opNearest, "br", 2},
        TListCase{"NearestEqualGivesFirstEqual", {"a", "b", "b", "b"}, "", TListCase::opNearest, "B", 1},
        // Word sort: the hyphen only breaks ties, so co-op sits right beside
        // coop (the tie goes to the hyphen as a symbol), after cob.
        TListCase{"WordSortCoopNextToCoop", {"cob", "coop", "copper"}, "", TListCase::opAdd, "co-op", 1},
        TListCase{"WordSortCoOpBeforeCoopy", {"coop", "coopy"}, "Default Search", TListCase::opAdd, "co-op", 0},
        TListCase{"WordSortApostropheIgnored", {"oa", "obrien", "oc"}, "", TListCase::opIndexOf, "o'brien", -1},
        TListCase{"WordSortApostropheNearest", {"oa", "obrien", "oc"}, "", TListCase::opNearest, "o'brien", 1},
        // String sort: the hyphen is a symbol before every letter.
        TListCase{"StringSortHyphenBeforeLetters", {"coa", "cob", "coop"}, "String Search", TListCase::opAdd, "co-op", 0},
        TListCase{"StringSortApostrophe", {"oa", "ob"}, "String Search", TListCase::opAdd, "o'brien", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TCustomSearchListTest, DeleteAndClearLeaveTheObjectsAlone)
{
    TCustomSearchList<TItem> list;
    TItem a{1}, b{2};
    list.AddObject("a", &a);
    list.AddObject("b", &b);
    list.PutObject(0, &b);
    EXPECT_EQ(list.GetObject(0), &b);
    EXPECT_EQ(list.IndexOfObject(&b), 0);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOfObject(&a), -1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(a.id, 1);
    EXPECT_THROW(list.Delete(0), std::out_of_range);
}

TEST_F(TCustomSearchListTest, FindNearestStrippedComparesStoredKeysWithoutTheCharacters)
{
    TCustomSearchList<TItem> list;
    list.SetSearchType(SearchTypeString);
    TItem a, b, c;
    list.AddObject("-abc", &a);
    list.AddObject("bcd", &b);
    list.AddObject("cde", &c);
    EXPECT_EQ(list.FindNearest("abc"), 1);
    EXPECT_EQ(list.FindNearestStripped("abc", "'-"), 0);
}

TEST_F(TCustomSearchListTest, RandomOperationsMatchASortedReference)
{
    std::mt19937 random(12345);
    const std::vector<std::string> words = {"alpha", "Alpha", "beta", "Gamma", "gamma", "delta", "co-op", "coop",
                                            "O'Brien", "obrien", "zeta", "Éclair", "eclair", "x"};
    TCustomSearchList<TItem> list;
    std::vector<TItem> items(3000);
    std::vector<std::pair<std::string, TItem*>> reference;
    for (size_t n = 0; n < items.size(); ++n) {
        const std::string& key = words[random() % words.size()];
        if (random() % 4 == 0 && !reference.empty()) {
            const int index = static_cast<int>(random() % reference.size());
            list.Delete(index);
            reference.erase(reference.begin() + index);
            continue;
        }
        list.AddObject(key, &items[n]);
        auto pos = std::upper_bound(reference.begin(), reference.end(), key,
                                    [](const std::string& k, const auto& p) { return AnsiCompareText(k, p.first) < 0; });
        reference.insert(pos, {key, &items[n]});
    }
    ASSERT_EQ(list.Count(), static_cast<int>(reference.size()));
    for (int i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list.GetKey(i), reference[static_cast<size_t>(i)].first);
        ASSERT_EQ(list.GetObject(i), reference[static_cast<size_t>(i)].second);
    }
    for (const std::string& word : words) {
        auto first = std::find_if(reference.begin(), reference.end(),
                                  [&](const auto& p) { return AnsiCompareText(word, p.first) == 0; });
        const int expected = first == reference.end() ? -1 : static_cast<int>(first - reference.begin());
        EXPECT_EQ(list.IndexOf(word), expected) << word;
    }
}

// The list keeps short lists in one vector and long ones in blocks, and
// searches blocks by their last keys first: grown past that limit, emptied
// and grown again, with both comparisons, every position and search agrees
// with a plain sorted vector.
class TCustomSearchListGrowth : public CollationFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(TCustomSearchListGrowth, AgreesWithASortedVectorThroughGrowthAndEmptying)
{
    const std::string searchType = GetParam();
    const TCompareFunc compare = CompareForSearchType(searchType);
    std::mt19937 random(777);
    const std::vector<std::string> words = {"alpha", "Alpha", "beta", "co-op", "coop", "Coop", "co'op", "O'Brien",
                                            "obrien", "o-brien", "Éclair", "eclair", "zeta", "x", "-", ""};
    TCustomSearchList<TItem> list;
    list.SetSearchType(searchType);
    std::vector<TItem> items(4000);
    size_t next = 0;
    std::vector<std::pair<std::string, TItem*>> reference;
    const auto upper = [&](const std::string& key) {
        return std::upper_bound(reference.begin(), reference.end(), key,
                                [&](const std::string& k, const auto& p) { return compare(k, p.first) < 0; });
    };
    const auto add = [&] {
        const std::string& key = words[random() % words.size()];
        TItem* item = &items[next++ % items.size()];
        const auto pos = upper(key);
        const int expected = pos == reference.end() ? -1 : static_cast<int>(pos - reference.begin());
        ASSERT_EQ(list.FindInsertPos(key), expected) << key;
        ASSERT_EQ(list.AddObject(key, item), expected) << key;
        reference.insert(pos, {key, item});
    };
    const auto remove = [&] {
        const int index = static_cast<int>(random() % reference.size());
        list.Delete(index);
        reference.erase(reference.begin() + index);
    };
    const auto check = [&] {
        ASSERT_EQ(list.Count(), static_cast<int>(reference.size()));
        for (int i = 0; i < list.Count(); ++i) {
            ASSERT_EQ(list.GetKey(i), reference[static_cast<size_t>(i)].first) << i;
            ASSERT_EQ(list.GetObject(i), reference[static_cast<size_t>(i)].second) << i;
        }
        for (const std::string& word : words) {
            const auto first = std::find_if(reference.begin(), reference.end(),
                                            [&](const auto& p) { return compare(word, p.first) <= 0; });
            const int at = static_cast<int>(first - reference.begin());
            const bool equal = first != reference.end() && compare(word, first->first) == 0;
            EXPECT_EQ(list.IndexOf(word), equal ? at : -1) << word;
            EXPECT_EQ(list.FindNearest(word), reference.empty() ? -1 : std::min(at, list.Count() - 1)) << word;
            if (equal) {
                // The last pair under that key is found among its equals.
                const auto last = upper(word) - 1;
                EXPECT_EQ(list.IndexUnderKey(word, last->second), static_cast<int>(last - reference.begin())) << word;
            }
        }
    };
    // Past the one-vector limit, with deletions among the additions.
    for (int n = 0; n < 1500; ++n) {
        if (random() % 4 == 0 && !reference.empty()) {
            remove();
        } else {
            add();
        }
    }
    check();
    ASSERT_GT(list.Count(), 600);
    // Down to a few pairs, then empty.
    while (reference.size() > 3) remove();
    check();
    while (!reference.empty()) remove();
    check();
    // And grown again.
    for (int n = 0; n < 700; ++n) add();
    check();
}

INSTANTIATE_TEST_SUITE_P(SearchTypes, TCustomSearchListGrowth, ::testing::Values("Default Search", "String Search"),
                         [](const auto& info) { return std::string(info.param[0] == 'S' ? "StringSort" : "WordSort"); });

TEST_F(TCustomSearchListTest, FillOfALongListSearchesAsAddedOnes)
{
    // A column index is filled at once, then kept by insertions.
    TCustomSearchList<TItem> filled;
    TCustomSearchList<TItem> added;
    std::vector<TItem> items(1000);
    std::vector<TCustomSearchList<TItem>::TCustomSearchValue> values;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string key = (i % 7 == 0 ? "co-op" : "key") + std::to_string(1000 + i);
        added.AddObject(key, &items[i]);
        values.push_back({std::move(key), &items[i]});
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return AnsiCompareText(a.Key, b.Key) < 0; });
    filled.Fill(std::move(values));
    for (const char* key : {"co-op1007", "coop1007", "key1500", "key", "zzz"}) {
        EXPECT_EQ(filled.IndexOf(key), added.IndexOf(key)) << key;
        EXPECT_EQ(filled.FindInsertPos(key), added.FindInsertPos(key)) << key;
    }
    EXPECT_EQ(filled.AddObject("co-op1007", &items[0]), added.AddObject("co-op1007", &items[0]));
    for (int i = 0; i < filled.Count(); ++i) ASSERT_EQ(filled.GetKey(i), added.GetKey(i));
}

TEST(TCustomIntSearchList, PositionsAndProbes)
{
    TCustomIntSearchList<TItem> list;
    TItem a, b, c, d;
    EXPECT_EQ(list.AddObject(5, &a), -1);
    EXPECT_EQ(list.AddObject(5, &b), -1);
    EXPECT_EQ(list.AddObject(5, &c), -1);
    // The binary search stops at its first equal probe: the middle of 5, 5, 5.
    EXPECT_EQ(list.IndexOf(5), 1);
    EXPECT_EQ(list.IndexOf(4), -1);
    EXPECT_EQ(list.AddObject(-3, &d), 0);
    EXPECT_EQ(list.FindInsertPos(5), -1);
    EXPECT_EQ(list.FindInsertPos(0), 1);
    EXPECT_EQ(list.GetObject(3), &c);
    list.Clear();
    EXPECT_EQ(list.FindInsertPos(1), -1);
}

TEST(TCustomIntSearchList, RandomInsertsKeepAscendingInsertionOrder)
{
    std::mt19937 random(7);
    TCustomIntSearchList<TItem> list;
    std::vector<TItem> items(500);
    std::vector<std::pair<int32_t, TItem*>> reference;
    for (auto& item : items) {
        const int32_t key = static_cast<int32_t>(random() % 40) - 20;
        list.AddObject(key, &item);
        auto pos = std::upper_bound(reference.begin(), reference.end(), key,
                                    [](int32_t k, const auto& p) { return k < p.first; });
        reference.insert(pos, {key, &item});
    }
    for (int i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list.GetKey(i), reference[static_cast<size_t>(i)].first);
        ASSERT_EQ(list.GetObject(i), reference[static_cast<size_t>(i)].second);
    }
    for (int32_t key = -21; key <= 21; ++key) {
        const int index = list.IndexOf(key);
        const bool present = std::any_of(reference.begin(), reference.end(), [&](const auto& p) { return p.first == key; });
        EXPECT_EQ(index >= 0, present);
        if (index >= 0) {
            EXPECT_EQ(list.GetKey(index), key);
        }
    }
}

TEST_F(TCustomSearchListTest, ContactNumberIndexFindsByDigitsAndForgetsOnDelete)
{
    TContactNoSearchList index;
    TPhoneDisplayObject a, b;
    a.NumberRef = "CNR000001";
    a.Number = "0(1234) 567-89";
    a.NumberType = 2;
    b.NumberRef = "CNR000002";
    b.Number = "#55*";
    b.NumberType = 3;
    index.Add(&a);
    index.Add(&b);
    EXPECT_EQ(index.FindByNumber("0123456789"), &a);
    EXPECT_EQ(index.FindByNumber("#55*"), &b);
    EXPECT_EQ(index.IndexOf("CNR000002"), 1);
    EXPECT_EQ(FindPhoneByType(index, 3), &b);
    EXPECT_EQ(FindPhoneByNumber(index, "#55*"), &b);
    EXPECT_EQ(FindPhoneByNumber(index, "0123456789"), nullptr);

    index.Delete(index.IndexOf("CNR000001"));
    EXPECT_EQ(index.FindByNumber("0123456789"), nullptr);
    EXPECT_EQ(index.DigitsIndex().IndexOfObject(&a), -1);
    EXPECT_EQ(index.DigitsIndex().Count(), 1);
    EXPECT_EQ(a.Number, "0(1234) 567-89");
}

}  // namespace
}  // namespace console
