#include "console/model/TContactNoSearchList.h"
#include "console/model/TCustomIntSearchList.h"
#include "console/model/TCustomSearchList.h"
#include "console/model/TDirectoryModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace console {
namespace {

struct TItem {
    int id = 0;
};

class CollationFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetCollationLocale("en_US")); }
    // A test that chose another locale leaves the usual one behind.
    void TearDown() override { SetCollationLocale("en_US"); }
};

using TCustomSearchListTest = CollationFixture;

// A key keeps its text inline up to its room and on the heap past it; copies,
// moves and moves as bytes (the list's gaps) keep every text and lose none.
TEST(TListKeyTest, KeepsTextsAcrossTheInlineRoomThroughCopiesAndMoves)
{
    const size_t room = TListKey::InlineBytes;
    std::vector<std::string> texts;
    for (size_t n : {size_t{0}, size_t{1}, room - 1, room, room + 1, size_t{200}}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        texts.push_back(text);
    }
    texts.push_back(std::string("nul\0inside", 10));
    for (const std::string& text : texts) {
        const TListKey key(text);
        EXPECT_EQ(key.size(), text.size());
        EXPECT_EQ(key.View(), text);
        EXPECT_EQ(key.empty(), text.empty());
        TListKey copy(key);
        EXPECT_EQ(copy, key);
        TListKey moved(std::move(copy));
        EXPECT_EQ(moved.View(), text);
        EXPECT_TRUE(copy.empty());
        TListKey assigned("something else entirely, and long enough for the heap");
        assigned = moved;
        EXPECT_EQ(assigned.View(), text);
        TListKey& same = assigned;
        assigned = std::move(same);
        EXPECT_EQ(assigned.View(), text);
        assigned = std::string("short");
        EXPECT_EQ(assigned, "short");
    }
    // Pairs moved as bytes when a gap opens or closes among them: the texts
    // stay with their pairs, in a plain vector's order.
    std::vector<std::pair<TListKey, int>> keys;
    std::vector<std::pair<std::string, int>> plain;
    std::mt19937 random(99);
    for (int n = 0; n < 400; ++n) {
        if (!plain.empty() && random() % 3 == 0) {
            const size_t at = random() % plain.size();
            list_relocation::Erase(keys, at);
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const size_t at = plain.empty() ? 0 : random() % (plain.size() + 1);
            const std::string& text = texts[random() % texts.size()];
            list_relocation::Insert(keys, at, std::pair<TListKey, int>(text, n));
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), {text, n});
        }
        ASSERT_EQ(keys.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(keys[i].first.View(), plain[i].first) << n << " " << i;
            ASSERT_EQ(keys[i].second, plain[i].second) << n << " " << i;
        }
    }
}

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
                                            "obrien", "o-brien", "Éclair", "eclair", "zeta", "x", "-", "",
                                            // Past a key's inline room (kept on the heap).
                                            "alpha beta gamma delta epsilon", "Alpha beta gamma delta epsilon",
                                            "co-operative wholesale society"};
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

// Keys that come in order, rising (each after the last) or falling (each
// before the first), leave full blocks behind, not half-filled ones; pairs
// added at random among them afterwards, and deletions, find and keep their
// places as in a sorted vector.
TEST_F(TCustomSearchListTest, KeysInOrderLeaveFullBlocks)
{
    constexpr int Keys = 3000;
    constexpr int FullBlock = 128;
    for (const bool rising : {true, false}) {
        SCOPED_TRACE(rising ? "rising" : "falling");
        TCustomSearchList<TItem> list;
        std::vector<TItem> items(Keys + 500);
        std::vector<std::pair<std::string, TItem*>> reference;
        for (int n = 0; n < Keys; ++n) {
            const int k = rising ? n : Keys - 1 - n;
            const std::string key = "C" + std::to_string(100000 + k);
            ASSERT_EQ(list.AddObject(key, &items[static_cast<size_t>(k)]), rising || n == 0 ? -1 : 0) << key;
            reference.emplace_back(key, &items[static_cast<size_t>(k)]);
        }
        if (!rising) std::reverse(reference.begin(), reference.end());
        // Cut in halves, the same keys took about twice as many.
        EXPECT_LE(list.BlockCount(), Keys / FullBlock + 2);
        std::mt19937 random(31);
        const auto upper = [&](const std::string& key) {
            return std::upper_bound(reference.begin(), reference.end(), key,
                                    [](const std::string& k, const auto& p) { return AnsiCompareText(k, p.first) < 0; });
        };
        for (int n = 0; n < 500; ++n) {
            const std::string key = "C" + std::to_string(100000 + static_cast<int>(random() % (Keys + 2)) - 1) + "a";
            TItem* item = &items[static_cast<size_t>(Keys + n)];
            const auto pos = upper(key);
            ASSERT_EQ(list.AddObject(key, item), pos == reference.end() ? -1 : static_cast<int>(pos - reference.begin()));
            reference.insert(pos, {key, item});
            if (n % 3 == 0) {
                const int at = static_cast<int>(random() % reference.size());
                list.Delete(at);
                reference.erase(reference.begin() + at);
            }
        }
        ASSERT_EQ(list.Count(), static_cast<int>(reference.size()));
        for (int i = 0; i < list.Count(); ++i) {
            ASSERT_EQ(list.GetKey(i), reference[static_cast<size_t>(i)].first) << i;
            ASSERT_EQ(list.GetObject(i), reference[static_cast<size_t>(i)].second) << i;
            ASSERT_EQ(list.IndexOfKeyedObject(reference[static_cast<size_t>(i)].first, reference[static_cast<size_t>(i)].second), i);
        }
    }
}

// A pair merged on its own is cut into blocks as an insertion cuts them
// (at the end or front of a full block it stands alone, elsewhere the block
// is halved), so that the two ways of filling keep the same blocks; and
// runs of rising keys merged at once keep full blocks.
TEST_F(TCustomSearchListTest, MergedPairsCutBlocksAsInsertionsDo)
{
    using TValues = std::vector<TCustomSearchList<TItem>::TCustomSearchValue>;
    constexpr int Keys = 4000;
    const auto key = [](const char* pattern, int n, std::mt19937& random) {
        const std::string p = pattern;
        if (p == "rising") return "C" + std::to_string(100000 + n);
        if (p == "falling") return "C" + std::to_string(900000 - n);
        // A number index's digits: a contact's internal and mobile numbers,
        // two rising runs, the second filed before the first.
        if (p == "two runs") return (n % 2 ? "07" + std::to_string(700000 + n / 2) : std::to_string(200000 + n / 2));
        return "K" + std::to_string(random() % 100000);
    };
    for (const char* pattern : {"rising", "falling", "two runs", "random"}) {
        SCOPED_TRACE(pattern);
        std::mt19937 random(5);
        std::vector<TItem> items(Keys);
        TCustomSearchList<TItem> inserted;
        TCustomSearchList<TItem> merged;
        TValues one;
        for (int n = 0; n < Keys; ++n) {
            const std::string k = key(pattern, n, random);
            inserted.AddObject(k, &items[static_cast<size_t>(n)]);
            // Both lists begin alike (the first blocks made the same way).
            if (n < 200) {
                merged.AddObject(k, &items[static_cast<size_t>(n)]);
                continue;
            }
            one.push_back({k, &items[static_cast<size_t>(n)]});
            merged.AddObjects(one, n % 2 == 0);
            ASSERT_EQ(merged.BlockCount(), inserted.BlockCount()) << n;
        }
        for (int i = 0; i < Keys; ++i) {
            ASSERT_EQ(merged.GetKey(i), inserted.GetKey(i)) << i;
            ASSERT_EQ(merged.GetObject(i), inserted.GetObject(i)) << i;
        }
    }
    // Rising keys in slices of 100, merged together: full blocks, where
    // even cuts would leave them three quarters full.
    std::vector<TItem> items(Keys);
    TCustomSearchList<TItem> list;
    TValues slice;
    for (int n = 0; n < Keys; ++n) {
        slice.push_back({"C" + std::to_string(100000 + n), &items[static_cast<size_t>(n)]});
        if (slice.size() == 100) list.AddObjects(slice, true);
    }
    ASSERT_EQ(list.Count(), Keys);
    EXPECT_LE(list.BlockCount(), Keys / 128 + 2);
    for (int i = 0; i < Keys; ++i) ASSERT_EQ(list.GetObject(i), &items[static_cast<size_t>(i)]);
}

// Random texts of tricky fragments: case, accents (precomposed and combining),
// hyphen, apostrophe, blanks, digits, other scripts, equal-but-different.
std::string TrickyText(std::mt19937& random)
{
    static const std::vector<std::string> fragments = {"a", "A", "b", "co", "-", "'", "\xC3\xA9", "\xC3\x89", "e\xCC\x81",
                                                    "e", " ", "1", "10", "\xC3\x9F", "ss", "aa", "\xC3\xB8",
                                                    "\xD0\x96", "\xD0\xB6", "z", "Smith", "smith",
                                                    "a fragment past a key's inline room"};
    std::string text;
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) text += fragments[random() % fragments.size()];
    return text;
}

// Searches and insertions answer alike in the two lists, pair for pair. A
// search of stripped keys is compared only between lists grown alike: the
// stripped keys of the string sort are out of order, so its answer depends
// on how the pairs lie in blocks, with or without collation keys.
void ExpectAnswersAlike(const TCustomSearchList<TItem>& keyed, const TCustomSearchList<TItem>& plain,
                        const std::vector<std::string>& probes, bool grownAlike = true)
{
    ASSERT_EQ(keyed.Count(), plain.Count());
    for (int i = 0; i < keyed.Count(); ++i) {
        ASSERT_EQ(keyed.GetKey(i), plain.GetKey(i)) << i;
        ASSERT_EQ(keyed.GetObject(i), plain.GetObject(i)) << i;
    }
    for (const std::string& probe : probes) {
        ASSERT_EQ(keyed.IndexOf(probe), plain.IndexOf(probe)) << probe;
        ASSERT_EQ(keyed.FindInsertPos(probe), plain.FindInsertPos(probe)) << probe;
        ASSERT_EQ(keyed.FindNearest(probe), plain.FindNearest(probe)) << probe;
        if (grownAlike) {
            ASSERT_EQ(keyed.FindNearestStripped(probe, "'-"), plain.FindNearestStripped(probe, "'-")) << probe;
        }
        const int at = plain.IndexOf(probe);
        if (at >= 0) ASSERT_EQ(keyed.IndexUnderKey(probe, plain.GetObject(at)), at) << probe;
    }
}

// A long list compares the keys' collation keys instead of the texts: it
// holds its pairs in the same order and answers every search as a list
// comparing the texts does, whether grown by insertions or filled at once.
class TCustomSearchListKeys : public CollationFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(TCustomSearchListKeys, AnswerAsAListComparingTheTexts)
{
    std::mt19937 random(4242);
    TCustomSearchList<TItem> keyed;
    TCustomSearchList<TItem> plain;
    keyed.SetSearchType(GetParam());
    plain.SetSearchType(GetParam());
    plain.SetCollationKeys(false);
    std::vector<TItem> items(3000);
    std::vector<std::string> probes;
    for (TItem& item : items) {
        const std::string text = TrickyText(random);
        ASSERT_EQ(keyed.AddObject(text, &item), plain.AddObject(text, &item)) << text;
        if (probes.size() < 400) probes.push_back(text);
        if (random() % 5 == 0) {
            const int index = static_cast<int>(random() % static_cast<unsigned>(plain.Count()));
            keyed.Delete(index);
            plain.Delete(index);
        }
    }
    ASSERT_TRUE(keyed.Keyed());
    ASSERT_FALSE(plain.Keyed());
    for (int n = 0; n < 200; ++n) probes.push_back(TrickyText(random));
    ExpectAnswersAlike(keyed, plain, probes);

    // Filled at once from the pairs in order, and re-keyed in place.
    TCustomSearchList<TItem> filled;
    filled.SetSearchType(GetParam());
    std::vector<TCustomSearchList<TItem>::TCustomSearchValue> values;
    for (int i = 0; i < plain.Count(); ++i) values.push_back({plain.GetKey(i), plain.GetObject(i)});
    filled.AddObjects(values);
    ASSERT_TRUE(filled.Keyed());
    ExpectAnswersAlike(filled, plain, probes, false);
    filled.PutKey(0, std::string(plain.GetKey(0)));
    filled.Swap(1, 1);
    ExpectAnswersAlike(filled, plain, probes, false);

    // Emptied, it keeps no keys until it is long again.
    while (keyed.Count() > 0) keyed.Delete(keyed.Count() - 1);
    EXPECT_FALSE(keyed.Keyed());
    keyed.AddObject("a", &items[0]);
    EXPECT_FALSE(keyed.Keyed());
}

INSTANTIATE_TEST_SUITE_P(SearchTypes, TCustomSearchListKeys, ::testing::Values("Default Search", "String Search"),
                         [](const auto& info) { return std::string(info.param[0] == 'S' ? "StringSort" : "WordSort"); });

// Pairs added a slice at a time stand exactly as the same pairs added one by
// one: every key and object in place (equal keys after the stored ones, in
// the slice's order), and every search answered alike. Slices of one to a
// few hundred pairs of tricky texts (case, hyphen, apostrophe, empty, equal
// keys), of keys stored already, and of runs before, among and after the
// stored keys; with and without collation keys, through the one vector, the
// blocks and past a list's emptying.
TEST_P(TCustomSearchListKeys, SlicesAddedAtOnceStandAsAddedOneByOne)
{
    std::mt19937 random(2027);
    for (const bool keys : {true, false}) {
        TCustomSearchList<TItem> sliced;
        TCustomSearchList<TItem> single;
        for (auto* list : {&sliced, &single}) {
            list->SetSearchType(GetParam());
            list->SetCollationKeys(keys);
        }
        std::vector<TItem> items(12000);
        size_t used = 0;
        std::vector<std::string> probes;
        for (int slice = 0; used < items.size(); ++slice) {
            const unsigned sizes[] = {1, 2, 5, 25, 100, 300};
            const size_t size = std::min<size_t>(items.size() - used, 1 + random() % sizes[random() % 6]);
            const unsigned mode = random() % 4;
            std::vector<TCustomSearchList<TItem>::TCustomSearchValue> values;
            for (size_t n = 0; n < size; ++n) {
                std::string key;
                if (mode == 0 && single.Count() > 0) {
                    key = single.GetKey(static_cast<int>(random() % static_cast<unsigned>(single.Count())));
                } else if (mode == 1) {
                    // A run after, before or among the stored keys.
                    const char* heads[] = {"zz", "", "m", "Smith-"};
                    key = std::string(heads[slice % 4]) + std::to_string(100 + random() % 50);
                } else {
                    key = TrickyText(random);
                }
                TItem* item = &items[used++];
                single.AddObject(key, item);
                values.push_back({std::move(key), item});
            }
            // Every other slice also tells its pairs' places: put in at
            // those places in turn, rising, among the pairs that were there,
            // they give the list as it now stands.
            if (slice % 2 == 0) {
                sliced.AddObjects(values);
            } else {
                std::vector<TItem*> before;
                for (int i = 0; i < sliced.Count(); ++i) before.push_back(sliced.GetObject(i));
                const std::set<TItem*> added = [&] {
                    std::set<TItem*> objects;
                    for (const auto& value : values) objects.insert(value.Obj);
                    return objects;
                }();
                std::vector<int> places;
                sliced.AddObjects(values, places);
                ASSERT_EQ(places.size(), added.size());
                std::vector<TItem*> replayed = before;
                for (size_t n = 0; n < places.size(); ++n) {
                    ASSERT_TRUE(n == 0 || places[n] > places[n - 1]) << "slice " << slice;
                    ASSERT_LE(places[n], static_cast<int>(replayed.size()));
                    replayed.insert(replayed.begin() + places[n], nullptr);
                }
                ASSERT_EQ(static_cast<int>(replayed.size()), sliced.Count());
                for (int i = 0; i < sliced.Count(); ++i) {
                    TItem* now = sliced.GetObject(i);
                    if (replayed[static_cast<size_t>(i)]) {
                        ASSERT_EQ(replayed[static_cast<size_t>(i)], now) << "slice " << slice << " pair " << i;
                    } else {
                        ASSERT_EQ(added.count(now), 1u) << "slice " << slice << " pair " << i;
                    }
                }
            }
            ASSERT_TRUE(values.empty());
            ASSERT_EQ(sliced.Count(), single.Count());
            for (int i = 0; (single.Count() < 2000 || slice % 4 == 0) && i < single.Count(); ++i) {
                ASSERT_EQ(sliced.GetKey(i), single.GetKey(i)) << "slice " << slice << " pair " << i;
                ASSERT_EQ(sliced.GetObject(i), single.GetObject(i)) << "slice " << slice << " pair " << i;
            }
            if (probes.size() < 300) probes.push_back(TrickyText(random));
            if (slice % 40 == 39) ExpectAnswersAlike(sliced, single, probes, false);
            // Now and then pairs go, and once the whole list.
            if (random() % 8 == 0 || (used > 6000 && used < 6400 && single.Count() > 0)) {
                const int count = used > 6000 && used < 6400 ? single.Count() : 1 + static_cast<int>(random() % 20);
                for (int n = 0; n < count && single.Count() > 0; ++n) {
                    const int index = static_cast<int>(random() % static_cast<unsigned>(single.Count()));
                    sliced.Delete(index);
                    single.Delete(index);
                }
            }
        }
        ASSERT_EQ(sliced.Keyed(), keys);
        ASSERT_GT(single.Count(), 2000);
        ExpectAnswersAlike(sliced, single, probes, false);
        // Still kept alike by single additions and removals afterwards.
        for (TItem& item : items) {
            if (random() % 10 != 0) continue;
            const std::string key = TrickyText(random);
            ASSERT_EQ(sliced.AddObject(key, &item), single.AddObject(key, &item)) << key;
        }
        ExpectAnswersAlike(sliced, single, probes, false);
    }
}

// A long slice is sorted by its keys' collation key prefixes first, and only
// pairs whose prefixes are equal are compared as texts: slices of each shape
// (rising, falling, equal keys, interleaved runs, keys alike past their
// prefix as padded sort keys are, keys holding the characters the word sort
// sets aside), into an empty list and into one holding keys among them,
// stand pair for pair as the same pairs added one by one.
TEST_P(TCustomSearchListKeys, LongSlicesSortedByTheirPrefixesStandAsAddedOneByOne)
{
    const std::string pad(50, ' ');
    const auto numbered = [](const std::string& head, int n) { return head + std::to_string(1000 + n); };
    struct TShape {
        const char* name;
        std::function<std::string(int)> key;
    };
    const std::vector<TShape> shapes = {
        {"rising", [&](int n) { return numbered("K", n); }},
        {"falling", [&](int n) { return numbered("K", 500 - n); }},
        {"equal keys", [&](int n) { return std::string(n % 3 == 0 ? "Smith" : n % 3 == 1 ? "smith" : "SMITH"); }},
        {"interleaved", [&](int n) { return numbered(n % 2 == 0 ? "07" : "2", n / 2); }},
        {"alike past the prefix", [&](int n) { return "Fitzgerald" + pad + (n % 2 == 0 ? "Ann" : "ann") + std::to_string(n % 7) + pad; }},
        // Short runs of keys alike in their prefix, out of order within each.
        {"short runs alike past the prefix", [&](int n) {
             const char* tails[] = {"Bea", "ann", "Ann", "cy", "bea"};
             return numbered("H", n % 60) + pad + tails[(n / 60) * 3 % 5];
         }},
        {"set-aside characters", [&](int n) {
             const char* names[] = {"co-op", "coop", "Co-Op", "o'neil", "oneil", "O'Neil", "-", "'"};
             return std::string(names[n % 8]) + std::to_string(n % 5);
         }},
    };
    for (const TShape& shape : shapes) {
        for (const bool stored : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (stored ? ", among stored keys" : ", into an empty list"));
            TCustomSearchList<TItem> sliced;
            TCustomSearchList<TItem> single;
            std::vector<TItem> items(600);
            size_t used = 0;
            for (auto* list : {&sliced, &single}) list->SetSearchType(GetParam());
            if (stored) {
                // The same keys' neighbours filed first, one by one in both.
                for (int n = 0; n < 200; ++n, ++used) {
                    const std::string key = shape.key(n * 2 + 1);
                    sliced.AddObject(key, &items[used]);
                    single.AddObject(key, &items[used]);
                }
            }
            std::vector<TCustomSearchList<TItem>::TCustomSearchValue> values;
            for (int n = 0; n < 300; ++n, ++used) {
                std::string key = shape.key(n);
                single.AddObject(key, &items[used]);
                values.push_back({std::move(key), &items[used]});
            }
            sliced.AddObjects(values);
            ASSERT_TRUE(sliced.Keyed());
            std::vector<std::string> probes = {"", "Smith", "K1100", "co-op", "coop", "Fitzgerald", "2", "07"};
            for (int n = 0; n < 20; ++n) probes.push_back(shape.key(n * 7));
            ExpectAnswersAlike(sliced, single, probes, false);
        }
    }
}

// A download's slices come in key order or in reverse (its records taken
// from the back): such slices, added at once or pair by pair, stand where a
// plain walk of the stored keys puts them (after the equal ones stored, and
// a reversed run's equal keys in their own order), and a search finds the
// first equal key, for keys before, among and after the stored ones.
TEST_P(TCustomSearchListKeys, SlicesInKeyOrderOrReversedStandWhereAWalkPutsThem)
{
    std::mt19937 random(2029);
    for (const bool keys : {true, false}) {
        TCustomSearchList<TItem> list;
        list.SetSearchType(GetParam());
        list.SetCollationKeys(keys);
        const TCompareFunc compare = list.Compare();
        std::vector<std::pair<std::string, TItem*>> model;
        // Where a walk puts a key: after every stored key not above it.
        const auto walkedPlace = [&](const std::string& key) {
            size_t at = 0;
            while (at < model.size() && compare(model[at].first, key) <= 0) ++at;
            return at;
        };
        std::vector<TItem> items(1000);
        size_t used = 0;
        for (int slice = 0; used < items.size(); ++slice) {
            const size_t size = std::min<size_t>(items.size() - used, 1 + random() % 120);
            std::vector<std::string> run;
            for (size_t n = 0; n < size; ++n) run.push_back(TrickyText(random) + std::to_string(random() % 4));
            std::stable_sort(run.begin(), run.end(),
                             [&](const std::string& a, const std::string& b) { return compare(a, b) < 0; });
            const unsigned mode = random() % 3;
            // Reversed whole (equal keys reversed too), or reversed with
            // no two keys equal.
            if (mode >= 1) std::reverse(run.begin(), run.end());
            if (mode == 2) {
                run.erase(std::unique(run.begin(), run.end(),
                                      [&](const std::string& a, const std::string& b) { return compare(a, b) == 0; }),
                          run.end());
            }
            const bool atOnce = random() % 2 == 0;
            std::vector<TCustomSearchList<TItem>::TCustomSearchValue> values;
            for (const std::string& key : run) {
                TItem* item = &items[used++];
                const size_t at = walkedPlace(key);
                if (atOnce) {
                    values.push_back({key, item});
                } else {
                    const int answered = list.AddObject(key, item);
                    ASSERT_EQ(answered, at == model.size() ? -1 : static_cast<int>(at)) << key;
                }
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {key, item});
            }
            if (atOnce) list.AddObjects(values);
            ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(list.GetKey(static_cast<int>(i)), model[i].first) << "slice " << slice << " pair " << i;
                ASSERT_EQ(list.GetObject(static_cast<int>(i)), model[i].second) << "slice " << slice << " pair " << i;
            }
            for (const std::string& probe : {run.front(), run.back(), std::string(), std::string("\xE2\x80\x94zz"),
                                             TrickyText(random)}) {
                int first = -1;
                for (size_t i = 0; i < model.size() && first < 0; ++i) {
                    if (compare(model[i].first, probe) == 0) first = static_cast<int>(i);
                }
                ASSERT_EQ(list.IndexOf(probe), first) << probe;
            }
        }
        ASSERT_EQ(list.Keyed(), keys);
    }
}

// Adding unless an equal key is stored answers as IndexOf then AddObject
// would: present (nothing added) for a key that compares equal to a stored
// one (case, and the word sort's set-aside characters, as the comparison
// has them), else the position AddObject gives; in a short and a long
// list, with collation keys and without, a key equal to the last one too.
TEST_P(TCustomSearchListKeys, AddUnlessPresentAnswersAsLookThenAdd)
{
    std::mt19937 random(515);
    for (const bool keys : {true, false}) {
        TCustomSearchList<TItem> once;
        TCustomSearchList<TItem> twice;
        for (auto* list : {&once, &twice}) {
            list->SetSearchType(GetParam());
            list->SetCollationKeys(keys);
        }
        std::vector<TItem> items(4000);
        int present = 0;
        for (TItem& item : items) {
            std::string key = TrickyText(random);
            // Now and then the last key again, or a stored one.
            if (twice.Count() > 0 && random() % 6 == 0) key = twice.GetKey(twice.Count() - 1);
            if (twice.Count() > 0 && random() % 6 == 0) {
                key = twice.GetKey(static_cast<int>(random() % static_cast<unsigned>(twice.Count())));
            }
            const bool stored = twice.IndexOf(key) >= 0;
            const int expected = stored ? TCustomSearchList<TItem>::KeyPresent : twice.AddObject(key, &item);
            ASSERT_EQ(once.AddObjectUnlessPresent(key, &item), expected) << key;
            present += stored ? 1 : 0;
            ASSERT_EQ(once.Count(), twice.Count());
            if (random() % 9 == 0) {
                const int index = static_cast<int>(random() % static_cast<unsigned>(twice.Count()));
                once.Delete(index);
                twice.Delete(index);
            }
        }
        ASSERT_GT(present, 500);
        ASSERT_GT(once.Count(), 256);
        ASSERT_EQ(once.Keyed(), keys);
        for (int i = 0; i < twice.Count(); ++i) {
            ASSERT_EQ(once.GetKey(i), twice.GetKey(i)) << i;
            ASSERT_EQ(once.GetObject(i), twice.GetObject(i)) << i;
        }
    }
}

// A look beside the last pair found answers as IndexOf wherever it answers:
// over keys that compare equal with other bytes (case, set-aside and
// composed characters), runs of equal keys and the blocks' edges, for every
// key stored and every hint, its answer is IndexOf's or none, and it finds
// the pair whenever IndexOf's pair has those bytes and stands beside the
// hint (or at it). A list comparing texts never answers from its neighbours.
TEST_P(TCustomSearchListKeys, ALookBesideAHintAnswersAsIndexOf)
{
    std::mt19937 random(8080);
    for (const int size : {3, 40, 700}) {
        TCustomSearchList<TItem> list;
        list.SetSearchType(GetParam());
        std::vector<TItem> items(static_cast<size_t>(size));
        for (TItem& item : items) list.AddObject(TrickyText(random), &item);
        ASSERT_EQ(list.Keyed(), size >= TCustomSearchList<TItem>::KeyedFrom) << size;
        if (size == 700) ASSERT_GT(list.BlockCount(), 4);
        std::vector<std::string> keys;
        for (int i = 0; i < list.Count(); ++i) keys.emplace_back(list.GetKey(i));
        keys.insert(keys.end(), {"", "absent", "SMITH", "Co-a"});
        int found = 0;
        for (const std::string& key : keys) {
            const int at = list.IndexOf(key);
            for (int hint = -1; hint <= list.Count(); ++hint) {
                TItem* object = nullptr;
                const int near = list.IndexOfNear(key, hint, &object);
                if (!list.Keyed()) {
                    ASSERT_EQ(near, -1);
                    continue;
                }
                const bool beside = at >= 0 && hint >= 0 && hint < list.Count() && std::abs(at - hint) <= 1 &&
                                    list.GetKey(at) == key;
                ASSERT_EQ(near, beside ? at : -1) << key << " hint " << hint;
                if (near >= 0) {
                    ASSERT_EQ(object, list.GetObject(near));
                    ++found;
                }
            }
        }
        if (list.Keyed()) ASSERT_GT(found, list.Count());
    }
}

// Keys made under one collation locale do not serve another: after the
// locale changed the list compares texts, as a list without keys does, and
// its next change makes its keys again under the new locale (in Danish "aa"
// sorts after "z").
TEST_F(TCustomSearchListTest, KeysAreMadeAgainAfterTheLocaleChanged)
{
    TCustomSearchList<TItem> keyed;
    TCustomSearchList<TItem> plain;
    plain.SetCollationKeys(false);
    std::vector<TItem> items(200);
    std::vector<std::string> probes = {"Aabenraa", "Aarhus", "Aalborg", "Abel", "Zulu", "Zz", "\xC3\x85se", "m"};
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string text = (i % 3 == 0 ? "Aa" : (i % 3 == 1 ? "Ab" : "Zu")) + std::to_string(1000 + i);
        keyed.AddObject(text, &items[i]);
        plain.AddObject(text, &items[i]);
        probes.push_back(text);
    }
    ASSERT_TRUE(keyed.Keyed());
    ASSERT_TRUE(SetCollationLocale("da_DK"));
    EXPECT_FALSE(keyed.Keyed());
    ExpectAnswersAlike(keyed, plain, probes);
    TItem extra;
    EXPECT_EQ(keyed.AddObject("Aarhus", &extra), plain.AddObject("Aarhus", &extra));
    EXPECT_TRUE(keyed.Keyed());
    ExpectAnswersAlike(keyed, plain, probes);
    // A list filled afresh orders by the new locale.
    keyed.Clear();
    plain.Clear();
    for (size_t i = 0; i < items.size(); ++i) {
        keyed.AddObject(probes[i % probes.size()], &items[i]);
        plain.AddObject(probes[i % probes.size()], &items[i]);
    }
    ExpectAnswersAlike(keyed, plain, probes);
    EXPECT_GT(keyed.IndexOf("Aa1000"), keyed.IndexOf("Zu1002"));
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

// Numbers added while the directory's writer holds its lock wait and are
// merged a share at a time: every answer read within the write, and every
// pair after it, is what adding them one by one gives; and none is still
// waiting once a reader takes the lock or the job's end settles them.
TEST_F(TCustomSearchListTest, NumbersHeldUnderTheWriterStandAsAddedOneByOne)
{
    TDirectoryLock lock;
    TContactNoSearchList held(&lock);
    TContactNoSearchList single;
    std::deque<TPhoneDisplayObject> displays;
    std::mt19937 random(17);
    int heldSeen = 0;
    int heldAcross = 0;
    const auto expectAlike = [&](const char* when) {
        ASSERT_EQ(held.Count(), single.Count()) << when;
        ASSERT_EQ(held.DigitsIndex().Count(), single.DigitsIndex().Count()) << when;
        for (int i = 0; i < single.Count(); ++i) {
            ASSERT_EQ(held.GetKey(i), single.GetKey(i)) << when << " " << i;
            ASSERT_EQ(held.GetObject(i), single.GetObject(i)) << when << " " << i;
            ASSERT_EQ(held.DigitsIndex().GetKey(i), single.DigitsIndex().GetKey(i)) << when << " " << i;
            ASSERT_EQ(held.DigitsIndex().GetObject(i), single.DigitsIndex().GetObject(i)) << when << " " << i;
        }
    };
    for (int slice = 0; slice < 60; ++slice) {
        {
            TDirectoryWriteLock write(lock);
            const int size = 1 + static_cast<int>(random() % 150);
            for (int n = 0; n < size; ++n) {
                TPhoneDisplayObject& display = displays.emplace_back();
                const int c = static_cast<int>(displays.size());
                const unsigned kind = random() % 10;
                // References mostly rising, now and then one again or an
                // earlier one; numbers in two rising runs (written with
                // blanks and brackets), now and then the digits of another.
                display.NumberRef = kind == 0 ? displays[random() % displays.size()].NumberRef
                                  : kind == 1 ? "CN" + std::to_string(random() % 100000)
                                              : "CN" + std::to_string(100000 + c);
                display.Number = kind == 2 ? displays[random() % displays.size()].Number
                               : c % 2     ? "(07) 7" + std::to_string(100000 + c)
                                           : std::to_string(200000 + c);
                held.Add(&display);
                single.Add(&display);
                heldSeen += held.Holding() ? 1 : 0;
                // Reads and removals within the write see every number.
                const unsigned look = random() % 20;
                if (look == 0) {
                    const std::string digits = KeepNumericChars(displays[random() % displays.size()].Number, {});
                    ASSERT_EQ(held.FindByNumber(digits), single.FindByNumber(digits));
                } else if (look == 1) {
                    const std::string& ref = displays[random() % displays.size()].NumberRef;
                    ASSERT_EQ(held.IndexOf(ref), single.IndexOf(ref)) << ref;
                } else if (look == 2 && single.Count() > 0) {
                    const int at = static_cast<int>(random() % static_cast<unsigned>(single.Count()));
                    held.Delete(at);
                    single.Delete(at);
                } else if (look == 3) {
                    const TPhoneDisplayObject* some = &displays[random() % displays.size()];
                    ASSERT_EQ(held.IndexUnderKey(some->NumberRef, some), single.IndexUnderKey(some->NumberRef, some));
                }
            }
        }
        // Past the write the numbers wait for the next reader of the lock,
        // who finds none held (the writer's own uses file them first).
        heldAcross += held.Holding() ? 1 : 0;
        if (slice % 10 == 9) {
            TDirectoryReadLock read(lock);
            ASSERT_FALSE(held.Holding()) << "slice " << slice;
            expectAlike("between slices");
        }
    }
    EXPECT_GT(heldSeen, 1000);
    EXPECT_GT(heldAcross, 10);
    EXPECT_GT(single.Count(), 3000);
    expectAlike("at the end");
    // A write of more numbers than one share files each share as it fills.
    {
        TDirectoryWriteLock write(lock);
        for (size_t n = 0; n < HeldShare + 100; ++n) {
            TPhoneDisplayObject& display = displays.emplace_back();
            display.NumberRef = "CS" + std::to_string(100000 + n);
            display.Number = std::to_string(300000 + n % 5000);
            held.Add(&display);
            single.Add(&display);
        }
    }
    lock.SettleDeferred();
    EXPECT_FALSE(held.Holding());
    expectAlike("after a write of more than a share");
    // A number added with no lock held is filed at once.
    TPhoneDisplayObject late;
    late.NumberRef = "CN000000";
    late.Number = "4000";
    held.Add(&late);
    EXPECT_FALSE(held.Holding());
    EXPECT_EQ(held.FindByNumber("4000"), &late);
}

}  // namespace
}  // namespace console
