/*
 * Checks a bounded cache of contact look-up answers through its public calls. Two questions are
 * kept apart: whether an answer is held, which Find tells, and whether it is recent enough not to
 * be asked again, which Fresh tells. Time is passed in as an argument, so ageing is tested without
 * sleeping. In the batch path Wanted marks what to ask and returns a generation, the caller fills
 * in the answers, and StoreGot keeps them under that generation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <vector>

#include "Server/Source/broadcasts/TContactLookupCache.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using TAnswer = TContactLookupCache::TAnswer;

// Only the key varies, so a test can tell from Key which store a later Find returned.
TAnswer Contact(const char* key) { return TAnswer{true, key, "F", "L", "C"}; }

TEST(ContactLookupCache, KeysKeepSourceFormAndNumberApart)
{
    // The first three share the number and differ in their flags, and the last only lengthens the
    // number, so a key that dropped a flag or cut the number would collide.
    const std::string keys[] = {TContactLookupCache::KeyOf(false, false, "2002"),
                                TContactLookupCache::KeyOf(false, true, "2002"),
                                TContactLookupCache::KeyOf(true, false, "2002"),
                                TContactLookupCache::KeyOf(false, false, "20021")};
    for (size_t i = 0; i < std::size(keys); ++i)
        for (size_t j = i + 1; j < std::size(keys); ++j) EXPECT_NE(keys[i], keys[j]) << i << "," << j;
}

TEST(ContactLookupCache, AnAnswerIsFilledAgainOnceOlderThanTheFreshnessAndReadWhateverItsAge)
{
    TContactLookupCache cache(8, 2000ms);
    const auto t0 = TContactLookupCache::TClock::time_point{} + 1h;
    TAnswer out;
    EXPECT_FALSE(cache.Fresh("a", t0));
    EXPECT_FALSE(cache.Find("a", out));
    cache.Store("a", TAnswer{}, t0);  // a number that is in no contact is an answer too
    // The limit itself is already stale: with 2000 ms, an age of 1999 ms is fresh and 2000 ms is
    // not.
    EXPECT_TRUE(cache.Fresh("a", t0 + 1999ms));
    EXPECT_FALSE(cache.Fresh("a", t0 + 2000ms));
    ASSERT_TRUE(cache.Find("a", out));
    EXPECT_FALSE(out.Found);
    // A refill restarts the age: at t0 + 3000 ms this answer is 1000 ms old, while the first one
    // would be 3000 ms old.
    cache.Store("a", Contact("CON1"), t0 + 2000ms);
    EXPECT_TRUE(cache.Fresh("a", t0 + 3000ms));
    ASSERT_TRUE(cache.Find("a", out));
    EXPECT_EQ(out.Key, "CON1");
    EXPECT_EQ(cache.Size(), 1u);
}

// After an invalidation every held answer is filled again but still read;
// one asked before the invalidation and stored after it stays stale.
TEST(ContactLookupCache, AnInvalidatedAnswerIsFilledAgainAndStillRead)
{
    TContactLookupCache cache(8, 2000ms);
    const auto t0 = TContactLookupCache::TClock::time_point{} + 1h;
    TAnswer out;
    cache.Store("a", Contact("CON1"), t0);
    // Taken before the invalidation, this stands for a look-up still under way when the contacts
    // changed.
    const uint64_t asked = cache.Generation();
    cache.Invalidate();
    // The age here is zero, so only the invalidation can make the answer stale.
    EXPECT_FALSE(cache.Fresh("a", t0));
    ASSERT_TRUE(cache.Find("a", out));
    EXPECT_EQ(out.Key, "CON1");
    cache.Store("b", TAnswer{}, t0, asked);
    EXPECT_FALSE(cache.Fresh("b", t0));
    cache.Store("a", Contact("CON2"), t0);
    EXPECT_TRUE(cache.Fresh("a", t0));
}

TEST(ContactLookupCache, PastItsCapacityTheLeastRecentlyUsedAnswerGoes)
{
    TContactLookupCache cache(2);
    const auto now = TContactLookupCache::TClock::now();
    TAnswer out;
    cache.Store("a", Contact("A"), now);
    cache.Store("b", Contact("B"), now);
    ASSERT_TRUE(cache.Find("a", out));  // "b" is now the least recently used
    cache.Store("c", Contact("C"), now);
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_TRUE(cache.Find("a", out));
    EXPECT_FALSE(cache.Find("b", out));
    EXPECT_TRUE(cache.Find("c", out));
    cache.Store("c", Contact("C2"), now);  // a refill takes no second place
    EXPECT_EQ(cache.Size(), 2u);
    ASSERT_TRUE(cache.Find("c", out));
    EXPECT_EQ(out.Key, "C2");
}

// One event's look-ups: those held fresh are not asked again, only those
// that got an answer are stored, and an invalidation while they were asked
// leaves them stale (read, but asked again by the next event).
TEST(ContactLookupCache, AnEventsLookUpsAreAskedAndStoredTogether)
{
    using TFill = TContactLookupCache::TFill;
    TContactLookupCache cache(8, 2000ms);
    const auto t0 = TContactLookupCache::TClock::time_point{} + 1h;
    cache.Store("held", Contact("H"), t0);
    // Five seconds old against a freshness of two, so it is held but wanted again.
    cache.Store("old", Contact("O"), t0 - 5000ms);
    std::vector<TFill> fills{{"held", {}}, {"old", {}}, {"new", {}}, {"failed", {}}};
    const uint64_t generation = cache.Wanted(fills, t0);
    EXPECT_FALSE(fills[0].Wanted);
    EXPECT_TRUE(fills[1].Wanted);
    EXPECT_TRUE(fills[2].Wanted);
    EXPECT_TRUE(fills[3].Wanted);
    // The fill for "failed" keeps Got false, so StoreGot must not turn it into an answer that no
    // contact has the number.
    fills[1].Answer = Contact("O2");
    fills[1].Got = true;
    fills[2].Answer = TAnswer{};  // in no contact
    fills[2].Got = true;
    cache.StoreGot(fills, t0, generation);
    TAnswer out;
    ASSERT_TRUE(cache.Find("old", out));
    EXPECT_EQ(out.Key, "O2");
    EXPECT_TRUE(cache.Fresh("old", t0));
    ASSERT_TRUE(cache.Find("new", out));
    EXPECT_FALSE(out.Found);
    EXPECT_FALSE(cache.Find("failed", out));
    // The three are "held", "old" and "new"; "old" was replaced in place.
    EXPECT_EQ(cache.Size(), 3u);

    std::vector<TFill> again{{"new", {}}, {"later", {}}};
    const uint64_t asked = cache.Wanted(again, t0);
    // An answer of no contact counts as fresh like any other, so the number is not asked again.
    EXPECT_FALSE(again[0].Wanted);
    cache.Invalidate();
    again[1].Answer = Contact("L");
    again[1].Got = true;
    cache.StoreGot(again, t0, asked);
    ASSERT_TRUE(cache.Find("later", out));
    EXPECT_EQ(out.Key, "L");
    EXPECT_FALSE(cache.Fresh("later", t0));
}

TEST(ContactLookupCache, AnEventsAnswersPastTheCapacityPushOutTheLeastRecentlyUsed)
{
    using TFill = TContactLookupCache::TFill;
    TContactLookupCache cache(2);
    const auto now = TContactLookupCache::TClock::now();
    cache.Store("a", Contact("A"), now);
    // The flags are set by hand, so StoreGot can be tried without a call to Wanted.
    std::vector<TFill> fills{{"b", Contact("B"), true, true}, {"c", Contact("C"), true, true}};
    cache.StoreGot(fills, now, cache.Generation());
    TAnswer out;
    // One held answer and two new ones exceed the capacity of two, and the older "a" gives way to
    // both.
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_FALSE(cache.Find("a", out));
    ASSERT_TRUE(cache.Find("b", out));
    EXPECT_EQ(out.Key, "B");
    ASSERT_TRUE(cache.Find("c", out));
    EXPECT_EQ(out.Key, "C");
}

}  // namespace
}  // namespace server
