// What the whole-system benchmarks read from /proc of a process they started,
// and of the machine they run on.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The CPU time (user + system, seconds) in a /proc stat file: a process's
// or one of its threads'.
inline double StatCpuSeconds(const std::filesystem::path& stat)
{
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process's resident set in bytes (0 when it cannot be read).
inline long RssBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024L;
    return 0;
}

// The same in MiB.
inline double RssMiB(pid_t pid) { return static_cast<double>(RssBytes(pid)) / (1024.0 * 1024.0); }

// The machine's CPU time since its boot, in ticks summed over every CPU (the
// aggregate "cpu" line of /proc/stat). Steal is the time the hypervisor gave
// this virtual machine's CPUs to someone else: a figure taken while it is
// high says more about the host than about the program.
struct TMachineTicks {
    unsigned long long Busy = 0;   // user, nice, system, irq, softirq (a guest's time is inside user)
    unsigned long long Idle = 0;   // idle, iowait
    unsigned long long Steal = 0;
};

// The ticks of a /proc/stat line's fields (after its "cpu" or "cpuN").
inline std::optional<TMachineTicks> ParseTickFields(const std::string& fieldsText)
{
    std::istringstream fields(fieldsText);
    unsigned long long v[8] = {};
    int read = 0;
    while (read < 8 && fields >> v[read]) ++read;
    if (read < 4) return std::nullopt;
    return TMachineTicks{v[0] + v[1] + v[2] + v[5] + v[6], v[3] + v[4], v[7]};
}

// The aggregate line of a /proc/stat text; nothing when it has none. A
// kernel too old to count steal (or irq) gives those as zero.
inline std::optional<TMachineTicks> ParseMachineTicks(const std::string& procStat)
{
    std::istringstream lines(procStat);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cpu ", 0) == 0) return ParseTickFields(line.substr(4));
    }
    return std::nullopt;
}

inline std::string ProcStatText()
{
    std::ifstream in("/proc/stat");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The machine's ticks now; zeros when /proc/stat cannot be read.
inline TMachineTicks MachineTicks() { return ParseMachineTicks(ProcStatText()).value_or(TMachineTicks{}); }

// The ticks now of the CPUs this process may run on, summed: a benchmark
// held to one CPU (taskset -c N) loses to the host what that CPU loses,
// which the whole machine's share would dilute fifteen times. Zeros when
// /proc/stat or the affinity cannot be read.
inline TMachineTicks AllowedCpuTicks()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    TMachineTicks sum;
    std::istringstream lines(ProcStatText());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        const size_t end = line.find(' ');
        if (end == std::string::npos) continue;
        const int cpu = std::atoi(line.c_str() + 3);
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) continue;
        if (const auto ticks = ParseTickFields(line.substr(end + 1))) {
            sum.Busy += ticks->Busy;
            sum.Idle += ticks->Idle;
            sum.Steal += ticks->Steal;
        }
    }
    return sum;
}

// The machine over an interval: its CPUs' busy and steal shares of all their
// ticks (steal included), in %, and the 1-minute load average at its end.
// A share is -1 when the interval has no ticks (too short, or /proc/stat
// unreadable), the load -1 when /proc/loadavg cannot be read.
struct TMachineFigures {
    double BusyPercent = -1, StealPercent = -1, Load = -1;
};

inline TMachineFigures MachineFiguresBetween(const TMachineTicks& before, const TMachineTicks& after, double load)
{
    // A counter that went backwards (iowait can, on some kernels) counts as
    // no time rather than as a huge one.
    auto delta = [](unsigned long long from, unsigned long long to) { return to > from ? to - from : 0ULL; };
    const unsigned long long busy = delta(before.Busy, after.Busy);
    const unsigned long long steal = delta(before.Steal, after.Steal);
    const unsigned long long all = busy + delta(before.Idle, after.Idle) + steal;
    TMachineFigures f;
    f.Load = load;
    if (all > 0) {
        f.BusyPercent = 100.0 * static_cast<double>(busy) / static_cast<double>(all);
        f.StealPercent = 100.0 * static_cast<double>(steal) / static_cast<double>(all);
    }
    return f;
}

// The 1-minute load average now; -1 when /proc/loadavg cannot be read.
inline double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    if (!(in >> load)) return -1;
    return load;
}

// The machine from `since` until now.
inline TMachineFigures MachineFiguresSince(const TMachineTicks& since)
{
    return MachineFiguresBetween(since, MachineTicks(), LoadAverage());
}

// The memory's answer time now, as a program with a large heap meets it: the
// nanoseconds of each load in a chain of `steps` dependent loads that walks
// one random cycle through 32 MiB (past the caches and the address
// translation's), on the calling thread's CPU. A host whose other guests
// keep its memory busy answers slower while it gives this one every tick
// (no steal to show for it): a load over a large heap slows with it.
inline double MemoryLatencyNs(int steps)
{
    constexpr size_t Slots = (size_t{32} << 20) / sizeof(uint32_t);
    std::vector<uint32_t> next(Slots);
    std::iota(next.begin(), next.end(), 0u);
    // Sattolo's shuffle of the identity: one cycle through every slot.
    std::minstd_rand random(20261221u);
    for (size_t i = Slots - 1; i > 0; --i) std::swap(next[i], next[random() % i]);
    uint32_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) at = next[at];
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // The walk's end is read, so that the loads are made.
    volatile uint32_t end = at;
    (void)end;
    return steps > 0 ? ns / steps : 0;
}

}  // namespace bench
