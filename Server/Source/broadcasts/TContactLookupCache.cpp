#include "Server/Source/broadcasts/TContactLookupCache.h"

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

bool TContactLookupCache::Fresh(const std::string& key, TClock::time_point now) const
{
    std::scoped_lock hold(lock_);
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.Generation == generation_ && now - it->second.Filled < freshness_;
}

void TContactLookupCache::Invalidate()
{
    std::scoped_lock hold(lock_);
    ++generation_;
}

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
    std::scoped_lock hold(lock_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        it->second.Answer = std::move(answer);
        it->second.Filled = now;
        it->second.Generation = generation;
        Touch(it->second);
        return;
    }
    while (entries_.size() >= capacity_ && !uses_.empty()) {
        entries_.erase(uses_.back());
        uses_.pop_back();
    }
    uses_.push_front(key);
    entries_.emplace(key, TEntry{std::move(answer), now, generation, uses_.begin()});
}

bool TContactLookupCache::Find(const std::string& key, TAnswer& answer)
{
    std::scoped_lock hold(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    Touch(it->second);
    answer = it->second.Answer;
    return true;
}

size_t TContactLookupCache::Size() const
{
    std::scoped_lock hold(lock_);
    return entries_.size();
}

}  // namespace server
