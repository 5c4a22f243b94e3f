// TContactLookupCache: the answers of the caller's contact look-up (found or
// not, with the contact's key and names), filled off the routing thread (on
// the CT driver's thread, before the line event that carries the number
// reaches the routing thread) and read on the routing thread, which never
// waits on a database for them.
//
// Bounded: past the capacity the answer least recently filled or read goes
// first. A number in no contact is an answer too, so a caller seen before
// costs no look-up however often it calls; a look-up that could not run (the
// database down) is none, and is never stored. A contact change notice makes
// every held answer stale (Invalidate): the next event that carries its
// number fills it again, so a contact added, changed or deleted through the
// server reaches the calls that follow. An answer older than the freshness
// period is filled again too, for contacts changed in the database by
// others. Every event that brings a number refills its stale answers before
// the routing thread reads them, so an answer read stale is one whose refill
// could not run: the last one the database gave, kept until it can.
//
// Thread-safe: one leaf lock, never held across a database look-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class TContactLookupCache {
public:
    using TClock = std::chrono::steady_clock;

    struct TAnswer {
        bool Found = false;
        std::string Key, FirstName, LastName, Company;
    };

    static constexpr size_t kDefaultCapacity = 4096;
    static constexpr std::chrono::milliseconds kDefaultFreshness{10 * 60 * 1000};

    explicit TContactLookupCache(size_t capacity = kDefaultCapacity,
                                 std::chrono::milliseconds freshness = kDefaultFreshness);
    TContactLookupCache(const TContactLookupCache&) = delete;
    TContactLookupCache& operator=(const TContactLookupCache&) = delete;

    // The cache key of a look-up: the source (the outside person database or
    // the configuration's contact summary), the form (by extension for an
    // internal call, else by the outside numbers) and the number's digits.
    static std::string KeyOf(bool person, bool byExtension, const std::string& digits);

    // Every answer held now is filled again by the next event that asks.
    void Invalidate();
    // True when an answer filled within the freshness period before `now`,
    // and since the last Invalidate, is held.
    bool Fresh(const std::string& key, TClock::time_point now) const;
    // Holds the answer as filled at `now`, in place of any earlier one.
    void Store(const std::string& key, TAnswer answer, TClock::time_point now);
    // As Store for an answer asked when Generation() gave `generation`: an
    // Invalidate while it was asked leaves it stale.
    void Store(const std::string& key, TAnswer answer, TClock::time_point now, uint64_t generation);
    uint64_t Generation() const;
    // The held answer; false when none is held.
    bool Find(const std::string& key, TAnswer& answer);
    size_t Size() const;

private:
    struct TEntry {
        TAnswer Answer;
        TClock::time_point Filled;
        uint64_t Generation = 0;
        std::list<std::string>::iterator Use;
    };
    void Touch(TEntry& entry);

    const size_t capacity_;
    const std::chrono::milliseconds freshness_;
    mutable std::mutex lock_;  // never held while another is taken
    std::unordered_map<std::string, TEntry> entries_;
    std::list<std::string> uses_;  // most recently used first
    uint64_t generation_ = 0;      // raised by Invalidate
};

}  // namespace server
