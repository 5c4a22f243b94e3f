/*
 * Exercises sorted lists that keep objects under integer, string and date-time keys. Nearly every
 * test fills a list through AddObject or AddObjects and then reads back the order, either as ids
 * or as keys, so a misplaced entry shows up as a wrong sequence. Two position rules run through
 * the expected values: an entry goes behind those with an equal key, and -1 stands for the end of
 * the list when inserting but for no match when searching. Ownership is checked by items that
 * count their own destruction.
 */
#include "common/TCustomSearchList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace common;

namespace {

// Stands in for a stored object. Equal keys cannot be told apart, so tests give items distinct ids
// to see which one ended up where.
struct TItem {
    explicit TItem(int id, int* freed = nullptr) : Id(id), Freed(freed) {}
    ~TItem()
    {
        if (Freed) ++*Freed;
    }
    int Id;
    // Borrowed counter, null when a test does not count. It must outlive the item, because the
    // destructor writes to it.
    int* Freed;
};

// Works for lists of each key type, since it touches only the stored object. It dereferences that
// object unchecked, so a list holding a null entry must not be passed.
template <class List>
std::vector<int> Ids(const List& list)
{
    std::vector<int> ids;
    for (const auto& e : list) ids.push_back(e.Object()->Id);
    return ids;
}

std::vector<int32_t> IntKeys(const TCustomIntSearchList<TItem, TOwnership::Owns>& list)
{
    std::vector<int32_t> keys;
    for (const auto& e : list) keys.push_back(e.Key);
    return keys;
}

}  // namespace

TEST(TCustomIntSearchList, EqualKeysGoAfterEarlierOnesAndAddObjectReportsThePosition)
{
    TCustomIntSearchList<TItem, TOwnership::Owns> list;
    // The result is -1 whenever the entry lands at the end, which includes the first entry of an
    // empty list.
    EXPECT_EQ(list.AddObject(5, std::make_unique<TItem>(1)), -1);
    EXPECT_EQ(list.AddObject(3, std::make_unique<TItem>(2)), 0);
    EXPECT_EQ(list.AddObject(5, std::make_unique<TItem>(3)), -1);
    EXPECT_EQ(list.AddObject(1, std::make_unique<TItem>(4)), 0);
    EXPECT_EQ(IntKeys(list), (std::vector<int32_t>{1, 3, 5, 5}));
    // Ids follow the keys 1, 3, 5, 5. Items 1 and 3 share key 5 and stay in the order they were
    // added.
    EXPECT_EQ(Ids(list), (std::vector<int>{4, 2, 1, 3}));
    // A third 5 goes after both, a 4 between 3 and the fives.
    EXPECT_EQ(list.AddObject(5, std::make_unique<TItem>(5)), -1);
    EXPECT_EQ(list.AddObject(4, std::make_unique<TItem>(6)), 2);
    EXPECT_EQ(Ids(list), (std::vector<int>{4, 2, 6, 1, 3, 5}));
}

// Searches over the keys 1, 3, 3, 5.
struct TSearchCase {
    // Expected answers for one key. IndexOf is compared only by whether it is negative, because
    // with duplicates any index holding the key would do.
    int32_t Key;
    int IndexOf;
    int FindNearest;
    int FindInsertPos;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name a failing case by its key
// instead of dumping its bytes.
void PrintTo(const TSearchCase& c, std::ostream* os) { *os << "key " << c.Key; }

class TCustomIntSearchListSearch : public ::testing::TestWithParam<TSearchCase> {};

TEST_P(TCustomIntSearchListSearch, FindsByTheHalvingRules)
{
    TCustomIntSearchList<TItem, TOwnership::Owns> list;
    for (int32_t k : {1, 3, 3, 5}) list.AddObject(k, std::make_unique<TItem>(k));
    const TSearchCase& c = GetParam();
    if (c.IndexOf >= 0) {
        // The assertion ends the case before a -1 could be passed to Keys.
        ASSERT_GE(list.IndexOf(c.Key), 0);
        EXPECT_EQ(list.Keys(list.IndexOf(c.Key)), c.Key);
    } else {
        EXPECT_EQ(list.IndexOf(c.Key), -1);
    }
    EXPECT_EQ(list.FindNearest(c.Key), c.FindNearest);
    EXPECT_EQ(list.FindInsertPos(c.Key), c.FindInsertPos);
}

// FindNearest gives an entry whose key is equal or the next one above, FindInsertPos the place
// behind equal keys. For key 3 over indexes 0 to 3 the first probe is index 1, a hit, while
// insertion goes to 3, past both threes. The two extreme keys would expose a comparison done by
// subtraction, since INT32_MIN - 1 overflows.
INSTANTIATE_TEST_SUITE_P(Keys1335, TCustomIntSearchListSearch,
                         ::testing::Values(TSearchCase{0, -1, 0, 0},   //
                                           TSearchCase{1, 0, 0, 1},    //
                                           TSearchCase{2, -1, 1, 1},   //
                                           TSearchCase{3, 1, 1, 3},    // halving meets index 1 first
                                           TSearchCase{4, -1, 3, 3},   //
                                           TSearchCase{5, 3, 3, -1},   // equal last key: at the end
                                           TSearchCase{6, -1, -1, -1}, //
                                           TSearchCase{INT32_MIN, -1, 0, 0},
                                           TSearchCase{INT32_MAX, -1, -1, -1}));

TEST(TCustomIntSearchList, NearestOfOneThreeFive)
{
    // Without an ownership argument the list takes plain pointers, so stack objects can be listed.
    TCustomIntSearchList<TItem> list;
    TItem a(1), b(3), c(5);
    list.AddObject(1, &a);
    list.AddObject(3, &b);
    list.AddObject(5, &c);
    // 3 is just as close to 4 as 5 is, yet index 2 is expected: nearest means the next key
    // upwards, and past the last key there is none.
    EXPECT_EQ(list.FindNearest(4), 2);
    EXPECT_EQ(list.FindNearest(6), -1);
    EXPECT_EQ(list.FindNearest(0), 0);
}

TEST(TCustomIntSearchList, EmptyListAnswersMinusOneEverywhere)
{
    TCustomIntSearchList<TItem> list;
    EXPECT_EQ(list.IndexOf(1), -1);
    EXPECT_EQ(list.FindNearest(1), -1);
    EXPECT_EQ(list.FindInsertPos(1), -1);
    EXPECT_EQ(list.Items(0), nullptr);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(TCustomIntSearchList, DeleteOutOfRangeChangesNothing)
{
    int freed = 0;
    TCustomIntSearchList<TItem, TOwnership::Owns> list;
    for (int32_t k : {1, 2, 3}) list.AddObject(k, std::make_unique<TItem>(k, &freed));
    list.Delete(10);
    // -1 is also what IndexOf gives for a missing key, so deleting by an unsuccessful search
    // changes nothing.
    list.Delete(-1);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(freed, 0);
}

TEST(TCustomIntSearchList, OwningListFreesOnDeleteAndClearButExtractHandsBack)
{
    int freed = 0;
    {
        // The inner scope makes the list go away before the final count is read.
        TCustomIntSearchList<TItem, TOwnership::Owns> list;
        for (int32_t k : {1, 2, 3, 4}) list.AddObject(k, std::make_unique<TItem>(k, &freed));
        list.Delete(0);
        EXPECT_EQ(freed, 1);
        // Extract passes ownership to the caller, so the count stays at 1. Clear then frees only
        // keys 2 and 4, which makes 3.
        std::unique_ptr<TItem> taken = list.Extract(list.IndexOf(3));
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->Id, 3);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(Ids(list), (std::vector<int>{2, 4}));
        // An index out of range hands back an empty pointer.
        EXPECT_FALSE(list.Extract(7));
        list.Clear();
        EXPECT_EQ(freed, 3);
        EXPECT_EQ(list.Count(), 0);
        list.AddObject(9, std::make_unique<TItem>(9, &freed));
    }
    EXPECT_EQ(freed, 5);  // the extracted one and the one left at destruction
}

TEST(TCustomIntSearchList, ReferringListNeverFrees)
{
    int freed = 0;
    // These live on the stack, so a list that freed them would be deleting memory that never came
    // from new. The count is read while both still exist.
    TItem a(1, &freed), b(2, &freed);
    {
        TCustomIntSearchList<TItem> list;
        list.AddObject(1, &a);
        list.AddObject(2, &b);
        list.Delete(0);
        list.Clear();
        list.AddObject(2, &b);
    }
    EXPECT_EQ(freed, 0);
}

TEST(TCustomSearchList, KeysAreUpperCasedLettersOnlyAndOrderedByByte)
{
    TCustomSearchList<TItem, TOwnership::Owns> list;
    list.AddObject("Ab_", std::make_unique<TItem>(1));
    list.AddObject("abc", std::make_unique<TItem>(2));
    list.AddObject("AB", std::make_unique<TItem>(3));
    list.AddObject("\xC3\xA9t\xC3\xA9", std::make_unique<TItem>(4));  // "été" stays as it is
    list.AddObject("a b", std::make_unique<TItem>(5));
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Keys(0), "A B");
    EXPECT_EQ(list.Keys(1), "AB");  // a prefix sorts first
    EXPECT_EQ(list.Keys(2), "ABC");
    EXPECT_EQ(list.Keys(3), "AB_");  // '_' (95) is above 'C' (67)
    EXPECT_EQ(list.Keys(4), "\xC3\xA9T\xC3\xA9");  // bytes above 127 sort last
    EXPECT_EQ(list.IndexOf("ABC"), 2);
    EXPECT_EQ(list.IndexOf("aBc"), 2);
    // The search key is upper-cased as well and becomes AB followed by the backtick. That is above
    // AB_, so the next entry is the one starting with byte 0xC3.
    EXPECT_EQ(list.FindNearest("ab`"), 4);  // '`' (96) is above '_'
    EXPECT_EQ(list.IndexOf("abd"), -1);
}

TEST(TCustomSearchList, SameKeyInAnotherCaseGoesAfterTheFirst)
{
    TCustomSearchList<TItem, TOwnership::Owns> list;
    list.AddObject("abc", std::make_unique<TItem>(1));
    EXPECT_EQ(list.AddObject("ABC", std::make_unique<TItem>(2)), -1);
    EXPECT_EQ(list.AddObject("AAA", std::make_unique<TItem>(3)), 0);
    EXPECT_EQ(list.AddObject("aBc", std::make_unique<TItem>(4)), -1);
    EXPECT_EQ(Ids(list), (std::vector<int>{3, 1, 2, 4}));
}

// Adding many at once orders them exactly as adding them one by one would:
// equal keys (in any case) after those already listed, then in the order
// given; a list filled only at once, and one added to afterwards, alike.
TEST(TCustomSearchList, AddingManyAtOnceOrdersAsAddingThemOneByOne)
{
    const std::vector<std::string> listed = {"mary", "ANN", "bob", "Mary"};
    const std::vector<std::string> added = {"zed", "ann", "MARY", "al", "Bob", "ann", "", "mary"};
    TCustomSearchList<TItem, TOwnership::Owns> oneByOne;
    TCustomSearchList<TItem, TOwnership::Owns> atOnce;
    int id = 0;
    for (const std::string& k : listed) {
        oneByOne.AddObject(k, std::make_unique<TItem>(id));
        atOnce.AddObject(k, std::make_unique<TItem>(id));
        ++id;
    }
    // The batch holds views into the strings of added, which therefore must stay alive and
    // unchanged until AddObjects is done.
    std::vector<std::pair<std::string_view, std::unique_ptr<TItem>>> batch;
    for (const std::string& k : added) {
        oneByOne.AddObject(k, std::make_unique<TItem>(id));
        batch.emplace_back(k, std::make_unique<TItem>(id));
        ++id;
    }
    atOnce.AddObjects(std::move(batch));
    EXPECT_EQ(Ids(atOnce), Ids(oneByOne));
    ASSERT_EQ(atOnce.Count(), 12);
    for (int i = 0; i < atOnce.Count(); ++i) EXPECT_EQ(atOnce.Keys(i), oneByOne.Keys(i)) << i;
    // By key: the empty string 10, AL 7, ANN 1 5 9, BOB 2 8, MARY 0 3 6 11, ZED 4. Ids 0 to 3 were
    // listed before the batch and lead their groups.
    EXPECT_EQ(Ids(atOnce), (std::vector<int>{10, 7, 1, 5, 9, 2, 8, 0, 3, 6, 11, 4}));

    TCustomIntSearchList<TItem, TOwnership::Owns> empty;
    std::vector<std::pair<int32_t, std::unique_ptr<TItem>>> ints;
    // The id is ten times the key plus the place in the batch, so the second 3, at place 3 counted
    // from one, gets 32 and the order among equal keys can be read from the last digit.
    for (int32_t k : {3, 1, 3, 2, 1}) ints.emplace_back(k, std::make_unique<TItem>(k * 10 + static_cast<int>(ints.size())));
    empty.AddObjects(std::move(ints));
    EXPECT_EQ(IntKeys(empty), (std::vector<int32_t>{1, 1, 2, 3, 3}));
    EXPECT_EQ(Ids(empty), (std::vector<int>{11, 14, 23, 30, 32}));
    EXPECT_EQ(empty.IndexOf(2), 2);
}

TEST(TCustomDateTimeSearchList, OrdersByValueAndMatchesOnlyExactValues)
{
    TCustomDateTimeSearchList<TItem, TOwnership::Owns> list;
    const TDateTime a(46000.5), b(46000.25), c(46000.5);
    EXPECT_EQ(list.AddObject(a, std::make_unique<TItem>(1)), -1);
    EXPECT_EQ(list.AddObject(b, std::make_unique<TItem>(2)), 0);
    EXPECT_EQ(list.AddObject(c, std::make_unique<TItem>(3)), -1);
    EXPECT_EQ(list.FindInsertPos(TDateTime(46000.4)), 1);
    // One representable step above 46000.25 already counts as a larger value: it would be inserted
    // behind that entry, and IndexOf does not find it. There is no tolerance.
    EXPECT_EQ(list.FindInsertPos(TDateTime(std::nextafter(46000.25, 47000.0))), 1);
    EXPECT_EQ(list.IndexOf(TDateTime(std::nextafter(46000.25, 47000.0))), -1);
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 1, 3}));
}

TEST(TCustomDateTimeSearchList, NotANumberSortsLastAndKeepsTheOrder)
{
    TCustomDateTimeSearchList<TItem, TOwnership::Owns> list;
    // NaN compares false with everything, itself included, so a plain less-than would leave the
    // order undefined. Here it ranks above each number: 3.0, added later, still goes in front of
    // it, and a search for NaN finds it at index 3.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    list.AddObject(TDateTime(2.0), std::make_unique<TItem>(1));
    list.AddObject(TDateTime(nan), std::make_unique<TItem>(2));
    list.AddObject(TDateTime(1.0), std::make_unique<TItem>(3));
    list.AddObject(TDateTime(3.0), std::make_unique<TItem>(4));
    EXPECT_EQ(Ids(list), (std::vector<int>{3, 1, 4, 2}));
    EXPECT_EQ(list.IndexOf(TDateTime(nan)), 3);
}
