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
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/TAdaptiveMutex.h"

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

    // The look-ups of one event, asked and stored together: the driver's
    // thread takes the lock once to learn which keys want filling and once
    // to store what it found, not three times a key (a line event brings up
    // to eight keys, and the routing thread's reads wait on each hold).
    struct TFill {
        std::string Key;
        TAnswer Answer;
        bool Wanted = false;  // set by Wanted(): no fresh answer is held
        bool Got = false;     // set by the caller: Answer is the look-up's
    };
    // Marks the fills whose key holds no answer fresh at `now`; the
    // generation to store their answers with (as Generation()).
    uint64_t Wanted(std::vector<TFill>& fills, TClock::time_point now) const;
    // Stores every fill that got an answer, as Store(key, answer, now, generation).
    void StoreGot(std::vector<TFill>& fills, TClock::time_point now, uint64_t generation);

private:
    struct TEntry {
        // Shared, so that a read copies the answer's texts after the lock is let go.
        std::shared_ptr<const TAnswer> Answer;
        TClock::time_point Filled;
        uint64_t Generation = 0;
        std::list<std::string>::iterator Use;
    };
    using TEntries = std::unordered_map<std::string, TEntry>;
    // What a store pushed out, freed once the lock is let go.
    struct TEvicted {
        std::vector<TEntries::node_type> Entries;
        std::list<std::string> Uses;
    };
    void Touch(TEntry& entry);
    bool FreshLocked(const std::string& key, TClock::time_point now) const;
    void StoreLocked(const std::string& key, std::shared_ptr<const TAnswer> answer, TClock::time_point now,
                     uint64_t generation, TEvicted& evicted);

    const size_t capacity_;
    const std::chrono::milliseconds freshness_;
    // Never held while another is taken. Both the driver's thread and the
    // routing thread take it at every event: a waiter spins before it sleeps.
    mutable common::TAdaptiveMutex lock_;
    TEntries entries_;
    std::list<std::string> uses_;  // most recently used first
    uint64_t generation_ = 0;      // raised by Invalidate
};

}  // namespace server
