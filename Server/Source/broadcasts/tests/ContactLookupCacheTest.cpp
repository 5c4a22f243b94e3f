#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

#include "Server/Source/broadcasts/TContactLookupCache.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using TAnswer = TContactLookupCache::TAnswer;

TAnswer Contact(const char* key) { return TAnswer{true, key, "F", "L", "C"}; }

TEST(ContactLookupCache, KeysKeepSourceFormAndNumberApart)
{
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
    EXPECT_TRUE(cache.Fresh("a", t0 + 1999ms));
    EXPECT_FALSE(cache.Fresh("a", t0 + 2000ms));
    ASSERT_TRUE(cache.Find("a", out));
    EXPECT_FALSE(out.Found);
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
    const uint64_t asked = cache.Generation();
    cache.Invalidate();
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

}  // namespace
}  // namespace server
