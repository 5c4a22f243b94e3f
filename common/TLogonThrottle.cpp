/*
 * Counts failed logons per name and per address, turns the counts into a delay, and runs held
 * attempts from a time-ordered map on one timer thread. Delay only computes a duration; nothing
 * waits until Hold is called with it. The counts live under lock_, the held attempts and the stop
 * flag under heldLock_, and no method takes both. Ended streaks are not swept by a timer: NameOf
 * and AddressOf erase them on lookup, and Prune does so when a map is full.
 */
#include "common/TLogonThrottle.h"

#include <algorithm>
#include <vector>

namespace common {

TLogonThrottle::TLogonThrottle(TClock clock) : clock_(std::move(clock)) {}

TLogonThrottle::~TLogonThrottle() { Stop(); }

// Not to be called from held work, since the timer thread would then be joining itself. stopping_
// is never cleared, so a stopped throttle stays stopped.
void TLogonThrottle::Stop()
{
    std::multimap<std::chrono::steady_clock::time_point, THeld> left;
    {
        // The flag changes under the lock so that Run cannot test it, miss the notify and then
        // wait for good.
        std::scoped_lock lock(heldLock_);
        stopping_ = true;
    }
    heldChanged_.notify_all();
    // Joined without heldLock_, because Run needs that lock to see the flag and leave.
    if (timer_.joinable()) timer_.join();
    {
        std::scoped_lock lock(heldLock_);
        // Swapped out so that the Drop callbacks run without the lock and may call Hold or
        // HeldCount.
        left.swap(held_);
    }
    for (auto& [due, held] : left)
        if (held.Drop) held.Drop();
}

// The caller holds lock_; the pointer is good until the entry is erased. An entry exactly 60
// seconds old already counts as ended.
TLogonThrottle::TNameEntry* TLogonThrottle::NameOf(const std::string& name, std::chrono::steady_clock::time_point now)
{
    const auto it = names_.find(name);
    if (it == names_.end()) return nullptr;
    if (now - it->second.LastFailure >= Window) {
        names_.erase(it);
        return nullptr;
    }
    return &it->second;
}

TLogonThrottle::TAddressEntry* TLogonThrottle::AddressOf(const std::string& address,
                                                         std::chrono::steady_clock::time_point now)
{
    const auto it = addresses_.find(address);
    if (it == addresses_.end()) return nullptr;
    if (now - it->second.LastFailure >= Window) {
        addresses_.erase(it);
        return nullptr;
    }
    return &it->second;
}

TLogonThrottle::TMilliseconds TLogonThrottle::DelayOfLevel(int level)
{
    if (level <= 0) return TMilliseconds{0};
    // Level 1 gives 1 s, level 5 gives 16 s, and level 6 would give 32 s but is cut to 30 s. The
    // shift stops at 15 so that a long streak cannot overflow the multiplication.
    const int shift = std::min(level - 1, 15);
    return std::min(MaxDelay, FirstDelay * (int64_t{1} << shift));
}

TLogonThrottle::TMilliseconds TLogonThrottle::Delay(const std::string& name, const std::string& address)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    const TNameEntry* n = NameOf(name, now);
    if (n == nullptr) return TMilliseconds{0};  // no failures: never held
    const TAddressEntry* a = AddressOf(address, now);
    // A name at level 2 (2 s) from an address with 53 failures (level 4, 8 s) is held for 8 s.
    return std::max(DelayOfLevel(n->Level), DelayOfLevel(a != nullptr ? a->Level() : 0));
}

template <class TMap>
void TLogonThrottle::Prune(TMap& entries, std::chrono::steady_clock::time_point now)
{
    if (entries.size() < MaxKeys) return;
    std::erase_if(entries, [&](const auto& item) { return now - item.second.LastFailure >= Window; });
    if (entries.size() < MaxKeys) return;
    // Still full of recent failures: the oldest tenth goes at once, so that
    // a flood of names pays for this walk once per thousand of them.
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(entries.size());
    for (const auto& item : entries) times.push_back(item.second.LastFailure);
    // At least MaxKeys times are present here, so index 1000 exists. With distinct times 1001
    // entries go; entries that share the cutoff time go with it.
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(MaxKeys / 10);
    std::nth_element(times.begin(), cut, times.end());
    const auto cutoff = *cut;
    std::erase_if(entries, [&](const auto& item) { return item.second.LastFailure <= cutoff; });
}

void TLogonThrottle::NoteFailure(const std::string& name, const std::string& address)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    // Pruning comes before the insertions, so each map ends at MaxKeys entries at most and the
    // references taken below are not erased under them.
    Prune(names_, now);
    Prune(addresses_, now);

    NameOf(name, now);  // a streak that has ended starts again
    TNameEntry& n = names_[name];
    n.LastFailure = now;
    const auto from = std::find_if(n.ByAddress.begin(), n.ByAddress.end(),
                                   [&](const auto& item) { return item.first == address; });
    if (from != n.ByAddress.end()) ++from->second;
    else if (n.ByAddress.size() < MaxAddressesPerName) n.ByAddress.emplace_back(address, 1);
    // Once a name has a level, each failure raises it and the Failures array is no longer
    // consulted.
    if (n.Level > 0) {
        ++n.Level;
    } else {
        // The failures of the last Window, oldest first.
        if (n.Count < FailuresBeforeDelay) {
            n.Failures[n.Count++] = now;
        } else {
            std::move(n.Failures + 1, n.Failures + FailuresBeforeDelay, n.Failures);
            n.Failures[FailuresBeforeDelay - 1] = now;
        }
        // Failures at 0, 10, 20, 30 and 40 s reach level 1 on the fifth. At 0, 50, 100, 150 and
        // 200 s the entry lives on, but the five span more than Window and no delay starts.
        if (n.Count == FailuresBeforeDelay && now - n.Failures[0] < Window) n.Level = 1;
    }

    AddressOf(address, now);
    TAddressEntry& a = addresses_[address];
    a.LastFailure = now;
    ++a.Failures;
}

void TLogonThrottle::NoteSuccess(const std::string& name, const std::string& address)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    const TNameEntry* n = NameOf(name, now);
    if (n == nullptr) return;
    // Copied out before the erase below, which destroys the entry n points to.
    int earned = 0;
    for (const auto& [from, failures] : n->ByAddress)
        if (from == address) earned = failures;
    names_.erase(name);
    if (TAddressEntry* a = AddressOf(address, now); a != nullptr) {
        a->Failures -= earned;
        // The address may have begun a new streak while the name's went on from elsewhere, so the
        // subtraction can go below zero; the entry is then dropped.
        if (a->Failures <= 0) addresses_.erase(address);
    }
}

bool TLogonThrottle::TakeLogLine(const std::string& name, const std::string& address, uint64_t& held)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    bool line = false;
    held = 0;
    TNameEntry* n = NameOf(name, now);
    if (n == nullptr) return false;
    TAddressEntry* a = AddressOf(address, now);
    const auto take = [&](int level, uint64_t& heldSinceLog, std::chrono::steady_clock::time_point& nextLog) {
        if (level == 0) return;
        ++heldSinceLog;
        // NextLog starts at the clock's epoch, so the first held attempt gives a line with count
        // 1. If seven more follow within Window they are only counted, and the next one after it
        // reports 8.
        if (now < nextLog) return;
        line = true;
        held = std::max(held, heldSinceLog);
        heldSinceLog = 0;
        nextLog = now + Window;
    };
    take(n->Level, n->HeldSinceLog, n->NextLog);
    if (a != nullptr) take(a->Level(), a->HeldSinceLog, a->NextLog);
    return line;
}

void TLogonThrottle::Hold(TMilliseconds delay, std::function<void()> work, std::function<void()> drop)
{
    {
        std::scoped_lock lock(heldLock_);
        if (!stopping_) {
            held_.emplace(std::chrono::steady_clock::now() + delay, THeld{std::move(work), std::move(drop)});
            // Started under heldLock_, so two callers cannot both start the thread.
            if (!timer_.joinable()) timer_ = std::thread([this] { Run(); });
            // Marks the attempt as taken over; a moved-from std::function need not be empty, and
            // Drop would otherwise run below.
            drop = nullptr;
        }
    }
    // The new attempt may be due before the one the timer is waiting for.
    heldChanged_.notify_all();
    if (drop) drop();
}

size_t TLogonThrottle::HeldCount()
{
    std::scoped_lock lock(heldLock_);
    return held_.size();
}

void TLogonThrottle::Run()
{
    std::unique_lock lock(heldLock_);
    while (!stopping_) {
        if (held_.empty()) {
            heldChanged_.wait(lock);
            continue;
        }
        const auto due = held_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            heldChanged_.wait_until(lock, due);
            // Goes round again after any wake, since the stop flag or the earliest attempt may
            // have changed.
            continue;
        }
        THeld held = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        // Work runs unlocked so that it may call Hold. Attempts run one at a time, so slow work
        // delays those behind it.
        lock.unlock();
        // An exception leaving the thread function would end the whole process.
        try {
            if (held.Work) held.Work();
        } catch (...) {
            // The work reports its own failures; the timer goes on.
        }
        lock.lock();
    }
}

}  // namespace common
