/*
 * Counts failed logins per name in a text file that several processes share, and turns the stored
 * times into a delay. Each call that uses the file opens it through a TLockedFile, which holds its
 * flock until the call returns, and parses the whole content into a map. NoteFailure and
 * NoteSuccess change that map and write it back under the same exclusive lock. Delay changes
 * nothing: it replays the times that still count through a TLogonThrottle running on a clock of
 * its own.
 */
#include "admin/configpath/offline/TSharedLoginFailures.h"

#include "common/HexText.h"
#include "common/TLogonThrottle.h"
#include "common/platform/TRegistryFile.h"
#include "common/platform/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace admin {

namespace {

using TTime = std::chrono::steady_clock::time_point;
using TFailures = std::map<std::string, std::vector<int64_t>>;  // name -> failure times (ms)

int64_t Ms(TTime t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TTime At(int64_t ms) { return TTime(std::chrono::milliseconds(ms)); }

// The name back from its hexadecimal digits (common::StrToHex); false for
// anything else.
bool FromHex(const std::string& hex, std::string& name)
{
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return false;
    name.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        // Two digits make one byte: "4A" gives 4 * 16 + 10 = 74, the letter J.
        name += static_cast<char>(high * 16 + low);
    }
    return true;
}

// The file, opened and locked as asked; closed (and unlocked) at the end.
class TLockedFile {
public:
    TLockedFile(const std::string& path, bool exclusive)
    {
        // O_CREAT lets the first reader find an empty file, thus no failures, instead of an error.
        // O_NOFOLLOW refuses a symbolic link in the file's place, and O_CLOEXEC keeps a started
        // child program from inheriting the descriptor and with it the lock.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TLockedFile()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;
    bool Open() const { return fd_ >= 0; }

    TFailures Read() const
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        TFailures failures;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string hex;
            std::string name;
            // A torn line is dropped.
            if (!(fields >> hex) || hex.empty() || hex[0] != 'N' || !FromHex(hex.substr(1), name)) continue;
            // Two lines of the same name add up to one list; Current sorts the times later.
            std::vector<int64_t>& times = failures[name];
            for (int64_t t = 0; fields >> t;) times.push_back(t);
            if (times.empty()) failures.erase(name);
        }
        return failures;
    }
    bool Write(const TFailures& failures) const
    {
        std::string text;
        for (const auto& [name, times] : failures) {
            // The leading N gives even an empty name a field of its own, so its first time is not
            // read as the name.
            text += 'N' + common::StrToHex(name);
            for (const int64_t t : times) text += ' ' + std::to_string(t);
            text += '\n';
        }
        // The file is rewritten in place, not replaced by a new one: the flock belongs to the open
        // file, and a process waiting on a replaced file would go on with the old content.
        return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0 && common::WriteAll(fd_, text);
    }

private:
    int fd_ = -1;
};

// The failures of one name that still count at `now`: from the last gap of
// a whole Window on (the throttle forgets a name after such a gap), none in
// the future (a count from before a restart of the machine).
std::vector<int64_t> Current(std::vector<int64_t> times, int64_t now)
{
    const int64_t window = std::chrono::duration_cast<std::chrono::milliseconds>(common::TLogonThrottle::Window).count();
    std::sort(times.begin(), times.end());
    times.erase(std::remove_if(times.begin(), times.end(), [&](int64_t t) { return t > now; }), times.end());
    size_t from = 0;
    // With a window of 60000 ms, the times 0, 10000 and 80000 have their last wide gap before
    // 80000, so only that one is kept.
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] >= window) from = i;
    if (!times.empty() && now - times.back() >= window) from = times.size();
    times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(from));
    if (times.size() > TSharedLoginFailures::MaxFailuresKept)
        times.erase(times.begin(), times.end() - static_cast<std::ptrdiff_t>(TSharedLoginFailures::MaxFailuresKept));
    return times;
}

}  // namespace

TSharedLoginFailures::TSharedLoginFailures(std::string file, TClock clock)
    : file_(std::move(file)), clock_(std::move(clock))
{
}

std::string TSharedLoginFailures::DefaultFile() { return common::TRegistryFile::DefaultPath() + ".logins"; }

bool TSharedLoginFailures::Delay(const std::string& name, std::chrono::milliseconds& delay) const
{
    delay = std::chrono::milliseconds(0);
    TLockedFile file(file_, false);
    if (!file.Open()) return false;
    const TFailures failures = file.Read();
    const auto it = failures.find(name);
    if (it == failures.end()) return true;
    // The throttle's own rule, replayed over the name's failures.
    TTime at{};
    common::TLogonThrottle replay([&] { return at; });
    // The clock is read once the lock is held. A failure that another process wrote while this one
    // waited is then not later than `now`, and Current does not drop it as a future one.
    const TTime now = clock_();
    // Current returns the times in ascending order, so the replay's clock does not run backwards.
    for (const int64_t t : Current(it->second, Ms(now))) {
        at = At(t);
        replay.NoteFailure(name, std::string());
    }
    at = now;
    delay = replay.Delay(name, std::string());
    return true;
}

bool TSharedLoginFailures::NoteFailure(const std::string& name) const
{
    // The exclusive lock covers reading, changing and writing; otherwise two processes could start
    // from the same content and one failure would be lost.
    TLockedFile file(file_, true);
    if (!file.Open()) return false;
    TFailures failures = file.Read();
    const int64_t now = Ms(clock_());
    failures[name].push_back(now);
    // Every name is pruned as it is written: the file stays small.
    for (auto it = failures.begin(); it != failures.end();) {
        it->second = Current(std::move(it->second), now);
        it = it->second.empty() ? failures.erase(it) : std::next(it);
    }
    return file.Write(failures);
}

bool TSharedLoginFailures::NoteSuccess(const std::string& name) const
{
    TLockedFile file(file_, true);
    if (!file.Open()) return false;
    TFailures failures = file.Read();
    // A name without failures needs no rewrite and counts as success.
    if (failures.erase(name) == 0) return true;
    return file.Write(failures);
}

}  // namespace admin
