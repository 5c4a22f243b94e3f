/*
 * Holds look-up answers in a hash map beside a list of their keys in order of use, where an entry
 * keeps the iterator of its own key. A fill asks Wanted which keys lack a fresh answer, looks them
 * up with the lock free, then passes the results to StoreGot with the generation Wanted gave. Find
 * returns a held answer however old it is. FreshLocked, StoreLocked and Touch need lock_ held by
 * their caller.
 */
#include "Server/Source/broadcasts/TContactLookupCache.h"

#include <iterator>
#include <utility>

namespace server {

TContactLookupCache::TContactLookupCache(size_t capacity, std::chrono::milliseconds freshness)
    : capacity_(capacity == 0 ? 1 : capacity), freshness_(freshness)
{
}

std::string TContactLookupCache::KeyOf(bool person, bool byExtension, const std::string& digits)
{
    std::string key;
    key.reserve(digits.size() + 2);
    key += person ? 'P' : 'S';
    key += byExtension ? 'E' : 'O';
    key += digits;
    return key;
}

bool TContactLookupCache::FreshLocked(const std::string& key, TClock::time_point now) const
{
    auto it = entries_.find(key);
    // The age must be below the period: with the default of ten minutes, an answer exactly 600000
    // ms old is already stale.
    return it != entries_.end() && it->second.Generation == generation_ && now - it->second.Filled < freshness_;
}

bool TContactLookupCache::Fresh(const std::string& key, TClock::time_point now) const
{
    std::scoped_lock hold(lock_);
    return FreshLocked(key, now);
}

void TContactLookupCache::Invalidate()
{
    std::scoped_lock hold(lock_);
    // One step makes the entries of earlier generations stale without a walk; they stay held for
    // Find.
    ++generation_;
}

// Splicing moves the list node itself, so the iterator kept in entry.Use stays valid.
void TContactLookupCache::Touch(TEntry& entry) { uses_.splice(uses_.begin(), uses_, entry.Use); }

uint64_t TContactLookupCache::Generation() const
{
    std::scoped_lock hold(lock_);
    return generation_;
}

void TContactLookupCache::Store(const std::string& key, TAnswer answer, TClock::time_point now)
{
    Store(key, std::move(answer), now, Generation());
}

void TContactLookupCache::Store(const std::string& key, TAnswer answer, TClock::time_point now, uint64_t generation)
{
    auto held = std::make_shared<const TAnswer>(std::move(answer));
    // Declared before the lock guard so that it is destroyed after it, with the lock already
    // released.
    TEvicted evicted;
    std::scoped_lock hold(lock_);
    StoreLocked(key, std::move(held), now, generation, evicted);
}

void TContactLookupCache::StoreLocked(const std::string& key, std::shared_ptr<const TAnswer> answer,
                                      TClock::time_point now, uint64_t generation, TEvicted& evicted)
{
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        it->second.Answer = std::move(answer);
        it->second.Filled = now;
        it->second.Generation = generation;
        Touch(it->second);
        return;
    }
    while (entries_.size() >= capacity_ && !uses_.empty()) {
        // The map entry is taken out first, while uses_.back() still names its key. With a
        // capacity of 2 and B used after A, storing C moves A out.
        evicted.Entries.push_back(entries_.extract(uses_.back()));
        evicted.Uses.splice(evicted.Uses.end(), uses_, std::prev(uses_.end()));
    }
    uses_.push_front(key);
    entries_.emplace(key, TEntry{std::move(answer), now, generation, uses_.begin()});
}

uint64_t TContactLookupCache::Wanted(std::vector<TFill>& fills, TClock::time_point now) const
{
    std::scoped_lock hold(lock_);
    for (TFill& fill : fills) fill.Wanted = !FreshLocked(fill.Key, now);
    return generation_;
}

void TContactLookupCache::StoreGot(std::vector<TFill>& fills, TClock::time_point now, uint64_t generation)
{
    // The key pointers point into fills, which must stay in place until the last loop ends.
    std::vector<std::pair<const std::string*, std::shared_ptr<const TAnswer>>> got;
    for (TFill& fill : fills)
        if (fill.Got) got.emplace_back(&fill.Key, std::make_shared<const TAnswer>(std::move(fill.Answer)));
    if (got.empty()) return;
    TEvicted evicted;
    std::scoped_lock hold(lock_);
    for (auto& [key, answer] : got) StoreLocked(*key, std::move(answer), now, generation, evicted);
}

bool TContactLookupCache::Find(const std::string& key, TAnswer& answer)
{
    std::shared_ptr<const TAnswer> held;
    {
        std::scoped_lock hold(lock_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        Touch(it->second);
        held = it->second.Answer;
    }
    answer = *held;
    return true;
}

size_t TContactLookupCache::Size() const
{
    std::scoped_lock hold(lock_);
    return entries_.size();
}

}  // namespace server
