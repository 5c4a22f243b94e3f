#include "common/TLogonThrottle.h"

#include <algorithm>
#include <vector>

namespace common {

namespace {

std::string NameKey(const std::string& name) { return "N:" + name; }
std::string AddressKey(const std::string& address) { return "A:" + address; }

}  // namespace

TLogonThrottle::TLogonThrottle(TClock clock) : clock_(std::move(clock)) {}

TLogonThrottle::~TLogonThrottle() { Stop(); }

void TLogonThrottle::Stop()
{
    std::multimap<std::chrono::steady_clock::time_point, THeld> left;
    {
        std::scoped_lock lock(heldLock_);
        stopping_ = true;
    }
    heldChanged_.notify_all();
    if (timer_.joinable()) timer_.join();
    {
        std::scoped_lock lock(heldLock_);
        left.swap(held_);
    }
    for (auto& [due, held] : left)
        if (held.Drop) held.Drop();
}

TLogonThrottle::TMilliseconds TLogonThrottle::DelayOf(const std::string& key, std::chrono::steady_clock::time_point now)
{
    const auto it = entries_.find(key);
    if (it == entries_.end()) return TMilliseconds{0};
    if (now - it->second.LastFailure >= Window) {
        entries_.erase(it);
        return TMilliseconds{0};
    }
    if (it->second.Level == 0) return TMilliseconds{0};
    const int shift = std::min(it->second.Level - 1, 15);
    return std::min(MaxDelay, FirstDelay * (int64_t{1} << shift));
}

TLogonThrottle::TMilliseconds TLogonThrottle::Delay(const std::string& name, const std::string& address)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    return std::max(DelayOf(NameKey(name), now), DelayOf(AddressKey(address), now));
}

void TLogonThrottle::Fail(const std::string& key, std::chrono::steady_clock::time_point now)
{
    TEntry& e = entries_[key];
    if (e.Count > 0 && now - e.LastFailure >= Window) e = TEntry{};
    e.LastFailure = now;
    if (e.Level > 0) {
        ++e.Level;
        return;
    }
    // The failures of the last Window, oldest first.
    if (e.Count < FailuresBeforeDelay) {
        e.Failures[e.Count++] = now;
    } else {
        std::move(e.Failures + 1, e.Failures + FailuresBeforeDelay, e.Failures);
        e.Failures[FailuresBeforeDelay - 1] = now;
    }
    if (e.Count == FailuresBeforeDelay && now - e.Failures[0] < Window) e.Level = 1;
}

void TLogonThrottle::Prune(std::chrono::steady_clock::time_point now)
{
    if (entries_.size() < MaxKeys) return;
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.LastFailure >= Window; });
    if (entries_.size() < MaxKeys) return;
    // Still full of recent failures: the oldest tenth goes at once, so that
    // a flood of names pays for this walk once per thousand of them.
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(entries_.size());
    for (const auto& item : entries_) times.push_back(item.second.LastFailure);
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(MaxKeys / 10);
    std::nth_element(times.begin(), cut, times.end());
    const auto cutoff = *cut;
    std::erase_if(entries_, [&](const auto& item) { return item.second.LastFailure <= cutoff; });
}

void TLogonThrottle::NoteFailure(const std::string& name, const std::string& address)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    Prune(now);
    Fail(NameKey(name), now);
    Fail(AddressKey(address), now);
}

void TLogonThrottle::NoteSuccess(const std::string& name)
{
    std::scoped_lock lock(lock_);
    entries_.erase(NameKey(name));
}

bool TLogonThrottle::TakeLogLine(const std::string& name, const std::string& address, uint64_t& held)
{
    std::scoped_lock lock(lock_);
    const auto now = clock_();
    bool line = false;
    held = 0;
    for (const std::string& key : {NameKey(name), AddressKey(address)}) {
        const auto it = entries_.find(key);
        if (it == entries_.end() || it->second.Level == 0) continue;
        TEntry& e = it->second;
        ++e.HeldSinceLog;
        if (now >= e.NextLog) {
            line = true;
            held = std::max(held, e.HeldSinceLog);
            e.HeldSinceLog = 0;
            e.NextLog = now + Window;
        }
    }
    return line;
}

void TLogonThrottle::Hold(TMilliseconds delay, std::function<void()> work, std::function<void()> drop)
{
    {
        std::scoped_lock lock(heldLock_);
        if (!stopping_) {
            held_.emplace(std::chrono::steady_clock::now() + delay, THeld{std::move(work), std::move(drop)});
            if (!timer_.joinable()) timer_ = std::thread([this] { Run(); });
            drop = nullptr;
        }
    }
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
            continue;
        }
        THeld held = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        lock.unlock();
        try {
            if (held.Work) held.Work();
        } catch (...) {
            // The work reports its own failures; the timer goes on.
        }
        lock.lock();
    }
}

}  // namespace common
