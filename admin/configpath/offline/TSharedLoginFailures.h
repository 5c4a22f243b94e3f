// TSharedLoginFailures: the failed offline logins of each login name, kept
// in a file beside the registry ("<registry file>.logins") so that every
// process of the library on this machine counts them together: a new
// front-end process starts where the last one stopped, not with fresh
// tries. The delay a name's attempts wait follows from its failures as the
// logon throttle computes it (common/TLogonThrottle.h: after five failures
// within a minute, one second doubling up to thirty); a login that succeeds
// forgets its name, and a name without a failure for a minute is forgotten.
//
// The file holds a line per name: "N" and the name in hexadecimal, then the times
// of its recent failures (milliseconds of the system's monotonic clock,
// which every process of one boot shares). Each change takes an exclusive
// flock on the file and rewrites it; a read takes a shared one. A file that
// cannot be opened (a user who may not write beside the registry) keeps no
// count: the calls answer false and the caller's own count is all there is.
//
// No state beyond the file's name; any thread, any process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace admin {

class TSharedLoginFailures {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // The most recent failures kept per name.
    static constexpr size_t MaxFailuresKept = 64;

    // The file beside the registry by default.
    explicit TSharedLoginFailures(std::string file = DefaultFile(),
                                  TClock clock = &std::chrono::steady_clock::now);

    static std::string DefaultFile();
    const std::string& File() const { return file_; }

    // How long an attempt of `name` waits now. False when the file cannot
    // be read (the delay is then zero).
    bool Delay(const std::string& name, std::chrono::milliseconds& delay) const;
    // A failed attempt of `name`; false when it could not be counted.
    bool NoteFailure(const std::string& name) const;
    // A login of `name` succeeded: its failures are forgotten.
    bool NoteSuccess(const std::string& name) const;

private:
    std::string file_;
    TClock clock_;
};

}  // namespace admin
