// TLogonThrottle: slows down password guessing at a logon (the server's
// client port and service registration, the administration library's
// offline login). After FailuresBeforeDelay failed logons of one login name
// within Window, every further attempt of that name is held for a delay
// before its password is even looked at: FirstDelay, doubling with each
// further failure up to MaxDelay, until Window passes without a failure. An
// address is held the same way once AddressFailuresBeforeDelay failures came
// from it, each within Window of the one before, but only for a name that
// has failures of its own: a name without failures is never held, so that
// the honest users behind one address (a gateway, a terminal server) are not
// held with a guesser there. Holding every attempt of a held name (not only
// the refusals) matters: a fast answer would tell the right password from a
// wrong one. A logon that succeeds forgets its name and takes the failures
// that name earned off its address. Only a wrong name or password is a
// failure (the caller says which outcomes are). The answers and their codes
// are those of an ordinary logon, only later.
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
#include <vector>

namespace common {

class TLogonThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TMilliseconds = std::chrono::milliseconds;

    static constexpr int FailuresBeforeDelay = 5;
    static constexpr int AddressFailuresBeforeDelay = 50;
    static constexpr std::chrono::seconds Window{60};
    static constexpr TMilliseconds FirstDelay{1000};
    static constexpr TMilliseconds MaxDelay{30000};
    // Names, and addresses, remembered at most (each); past it the ones
    // whose last failure is oldest are forgotten first.
    static constexpr size_t MaxKeys = 10000;
    // The addresses a name remembers its failures from, so that its
    // success takes them off those addresses; failures from further
    // addresses stay on them.
    static constexpr size_t MaxAddressesPerName = 16;

    // Clock: the time the counts go by (a test's fake clock); the held
    // attempts always wait in real time.
    explicit TLogonThrottle(TClock clock = &std::chrono::steady_clock::now);
    ~TLogonThrottle();
    TLogonThrottle(const TLogonThrottle&) = delete;
    TLogonThrottle& operator=(const TLogonThrottle&) = delete;

    // How long an attempt of `name` from `address` is held now: the name's
    // delay, or the address's when that is longer and the name has failures;
    // zero when neither holds it.
    TMilliseconds Delay(const std::string& name, const std::string& address);
    // The attempt failed: a wrong name or password.
    void NoteFailure(const std::string& name, const std::string& address);
    // The attempt logged on: its name is forgotten, and the failures the
    // name earned from `address` are taken off it.
    void NoteSuccess(const std::string& name, const std::string& address);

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
    struct TNameEntry {
        std::chrono::steady_clock::time_point Failures[FailuresBeforeDelay] = {};
        int Count = 0;   // failures in Failures (a ring)
        int Level = 0;   // 0: not delayed; n: FirstDelay << (n - 1)
        std::chrono::steady_clock::time_point LastFailure{};
        std::chrono::steady_clock::time_point NextLog{};
        uint64_t HeldSinceLog = 0;
        // The failures of this streak by address (MaxAddressesPerName).
        std::vector<std::pair<std::string, int>> ByAddress;
    };
    struct TAddressEntry {
        int Failures = 0;  // of this streak: each within Window of the one before
        std::chrono::steady_clock::time_point LastFailure{};
        std::chrono::steady_clock::time_point NextLog{};
        uint64_t HeldSinceLog = 0;
        int Level() const { return Failures >= AddressFailuresBeforeDelay ? Failures - AddressFailuresBeforeDelay + 1 : 0; }
    };
    // The entry of the name or address, nullptr when it has none or its
    // streak has ended (then forgotten).
    TNameEntry* NameOf(const std::string& name, std::chrono::steady_clock::time_point now);
    TAddressEntry* AddressOf(const std::string& address, std::chrono::steady_clock::time_point now);
    static TMilliseconds DelayOfLevel(int level);
    template <class TMap>
    static void Prune(TMap& entries, std::chrono::steady_clock::time_point now);
    void Run();

    TClock clock_;
    std::mutex lock_;
    std::unordered_map<std::string, TNameEntry> names_;
    std::unordered_map<std::string, TAddressEntry> addresses_;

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
