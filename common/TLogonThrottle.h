// TLogonThrottle: slows down password guessing at a logon (the server's
// client port, the administration library's offline login). After
// FailuresBeforeDelay failed logons for one login name, or from one address,
// within Window, every further logon attempt of that name or address is held
// for a delay before its password is even looked at: FirstDelay, doubling
// with each further failure up to MaxDelay. Holding every attempt (not only
// the refusals) matters: a fast answer would tell the right password from a
// wrong one. A name or address without a failure for Window is forgotten; a
// logon that succeeds forgets its name. The answers and their codes are
// those of an ordinary logon, only later.
//
// Held attempts wait on the throttle's own timer thread (started with the
// first one), so that the thread that reads the requests never waits.
//
// Threads: every call may come from any thread; one lock guards the counts,
// another the held attempts. The work of a held attempt runs on the timer
// thread with neither held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace common {

class TLogonThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TMilliseconds = std::chrono::milliseconds;

    static constexpr int FailuresBeforeDelay = 5;
    static constexpr std::chrono::seconds Window{60};
    static constexpr TMilliseconds FirstDelay{1000};
    static constexpr TMilliseconds MaxDelay{30000};
    // Names and addresses remembered at most; past it the ones whose last
    // failure is oldest are forgotten first.
    static constexpr size_t MaxKeys = 10000;

    // Clock: the time the counts go by (a test's fake clock); the held
    // attempts always wait in real time.
    explicit TLogonThrottle(TClock clock = &std::chrono::steady_clock::now);
    ~TLogonThrottle();
    TLogonThrottle(const TLogonThrottle&) = delete;
    TLogonThrottle& operator=(const TLogonThrottle&) = delete;

    // How long an attempt of `name` from `address` is held now: the longer of
    // the two delays, zero when neither is throttled.
    TMilliseconds Delay(const std::string& name, const std::string& address);
    // The attempt failed (wrong name or password, or any other refusal).
    void NoteFailure(const std::string& name, const std::string& address);
    // The attempt logged on: its name is forgotten (its address is not).
    void NoteSuccess(const std::string& name);

    // For the log: true for the first held attempt of a name or address in
    // each Window, giving how many of its attempts were held since the last
    // line (this one included).
    bool TakeLogLine(const std::string& name, const std::string& address, uint64_t& held);

    // Runs Work on the timer thread once Delay has passed; when the throttle
    // is stopped first, Drop runs instead (on the stopping thread).
    void Hold(TMilliseconds delay, std::function<void()> work, std::function<void()> drop);
    // Ends the timer (waiting for a held attempt that is running) and drops
    // the attempts still held; later ones are dropped at once. Called before
    // what the held attempts use goes, and by the destructor.
    void Stop();
    // Attempts held and not yet run.
    size_t HeldCount();

private:
    struct TEntry {
        std::chrono::steady_clock::time_point Failures[FailuresBeforeDelay] = {};
        int Count = 0;   // failures in Failures (a ring)
        int Level = 0;   // 0: not delayed; n: FirstDelay << (n - 1)
        std::chrono::steady_clock::time_point LastFailure{};
        std::chrono::steady_clock::time_point NextLog{};
        uint64_t HeldSinceLog = 0;
    };
    TMilliseconds DelayOf(const std::string& key, std::chrono::steady_clock::time_point now);
    void Fail(const std::string& key, std::chrono::steady_clock::time_point now);
    void Prune(std::chrono::steady_clock::time_point now);
    void Run();

    TClock clock_;
    std::mutex lock_;
    std::unordered_map<std::string, TEntry> entries_;

    struct THeld {
        std::function<void()> Work;
        std::function<void()> Drop;
    };
    std::mutex heldLock_;
    std::condition_variable heldChanged_;
    std::multimap<std::chrono::steady_clock::time_point, THeld> held_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace common
