/*
 * Reads a thread's stat file and turns its numbers into the units of the status reports: the nice
 * value becomes a priority, and clock ticks become 100-ns counts. ReadStatFields splits the line
 * for both Priority and Times, which then pick fields by their position in it. Priority throws
 * when a read fails, while Times answers false. The identity cell stands apart: the running thread
 * fills it under a mutex, and another thread copies it out to learn which id to ask for.
 */
#include "common/platform/TProcThreadInformation.h"

#include <pthread.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace common {
namespace {

// 100-ns steps from 1 January 1601 to 1 January 1970.
constexpr uint64_t kEpochDifference = 116444736000000000ULL;

// The fields of a stat line after the command name (which may hold blanks
// and brackets): the first is the state, field 3 of the line.
bool ReadStatFields(const std::string& path, std::vector<std::string>& fields)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    // The last bracket ends the name even if the name holds one: "7 (a) b) S 1" is cut before " S
    // 1".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    fields.clear();
    for (std::string f; rest >> f;) fields.push_back(f);
    // Twenty fields from field 3 on reach field 22, the start time, which is the highest one used
    // here.
    return fields.size() >= 20;
}

// Field n of the stat line (1-based, as proc(5) counts them).
uint64_t Field(const std::vector<std::string>& fields, size_t n) { return std::stoull(fields.at(n - 3)); }

bool BootTime(uint64_t& seconds)
{
    std::ifstream in("/proc/stat");
    for (std::string name; in >> name;) {
        if (name == "btime") return static_cast<bool>(in >> seconds);
        in.ignore(1 << 20, '\n');
    }
    return false;
}

}  // namespace

TProcThreadInformation::TProcThreadInformation(std::string taskFolder) : taskFolder_(std::move(taskFolder)) {}

int32_t TProcThreadInformation::Priority(uint32_t threadId) const
{
    std::vector<std::string> fields;
    if (threadId == 0 || !ReadStatFields(taskFolder_ + "/" + std::to_string(threadId) + "/stat", fields))
        throw std::runtime_error("The thread's priority cannot be read");
    // Field 19 of the line is the nice value, at index 16 of the vector.
    const long nice = std::stol(fields.at(19 - 3));
    if (nice >= 15) return -15;
    if (nice <= -15) return 15;
    // A nice value of -2 gives 2, and 5 gives -5, which PriorityLevel counts as normal.
    return static_cast<int32_t>(-nice);
}

bool TProcThreadInformation::Times(uint32_t threadId, TThreadTimes& times) const
{
    // A field that is not a number makes stoull throw, which ends here as false.
    try {
        std::vector<std::string> fields;
        if (threadId == 0 || !ReadStatFields(taskFolder_ + "/" + std::to_string(threadId) + "/stat", fields))
            return false;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        uint64_t boot = 0;
        if (ticks <= 0 || !BootTime(boot)) return false;
        // With 100 ticks a second, one tick is 100000 steps of 100 ns.
        const uint64_t perTick = 10000000ULL / static_cast<uint64_t>(ticks);
        times.User = Field(fields, 14) * perTick;
        times.Kernel = Field(fields, 15) * perTick;
        // The start time counts ticks since boot, so the boot time in seconds since 1970 is added.
        times.Creation = kEpochDifference + boot * 10000000ULL + Field(fields, 22) * perTick;
        times.Exit = 0;
        return true;
    } catch (...) {
        return false;
    }
}

int32_t PriorityLevel(int32_t priority)
{
    switch (priority) {
    case -15: return 0;
    case -2: return 1;
    case -1: return 2;
    case 0: return 3;
    case 1: return 4;
    case 2: return 5;
    case 15: return 6;
    default: return 3;
    }
}

TThreadIdentity CurrentThreadIdentity()
{
    return {static_cast<uint64_t>(::pthread_self()), static_cast<uint32_t>(::gettid())};
}

void TThreadIdentityCell::SetCurrent()
{
    // Taken before the lock, which then covers just the copy.
    const TThreadIdentity current = CurrentThreadIdentity();
    std::scoped_lock lock(lock_);
    identity_ = current;
}

void TThreadIdentityCell::Clear()
{
    std::scoped_lock lock(lock_);
    identity_ = {};
}

TThreadIdentity TThreadIdentityCell::Get() const
{
    std::scoped_lock lock(lock_);
    return identity_;
}

}  // namespace common
