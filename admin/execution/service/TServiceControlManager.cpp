/*
 * Controls local services behind Windows-style states and error codes. A public operation first
 * resolves the machine and service in Open, then calls the back end's Query, Start or Stop, and
 * for a start or stop polls in WaitFor until the target state, a fallback or the time limit.
 * Failures are left in LastWindowsError and states read go out through OnStatus. One back end
 * parses the output of systemctl, the other launches the program and judges it by its pid file,
 * its /proc entry and its status file.
 */
#include "admin/execution/service/TServiceControlManager.h"

#include "admin/execution/service/choice/ServiceControlChoice.h"

#include "admin/framework/ExceptionLog.h"
#include "common/platform/TRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace admin {

namespace {

// How long the direct back end waits for the program's start-up process,
// which only forks the daemon, writes the pid file and exits: the limit of
// the whole start, since on a busy machine even that short step can take
// many seconds.
constexpr uint32_t kLaunchLimitMs = TServiceControlManager::kWaitLimitMs;

// Folds only ASCII letters, so the result does not depend on the process locale.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A missing file and an empty one both give an empty string; callers treat them alike.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "Key=Value" lines.
std::map<std::string, std::string> KeyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so a value may contain more of them. Lines without one
        // are skipped, and a repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool ParseLong(const std::string& text, long& value)
{
    // At most 18 characters, line end included, so the number fits a 64-bit long. The text "4120"
    // with a newline after it gives 4120; on any refusal the caller's value stays untouched.
    if (text.empty() || text.size() > 18) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || (*end != '\0' && *end != '\n')) return false;
    value = v;
    return true;
}

// Any errno without its own case becomes 31, and so does 0, which RunProgram leaves when the child
// ran but was ended by a signal.
int32_t WinErrorOfErrno(int error)
{
    if (error == ENOENT || error == ENOTDIR) return kWinErrFileNotFound;
    if (error == EACCES || error == EPERM) return kWinErrAccessDenied;
    return kWinErrGenFailure;
}

// Resolves links and relative parts; empty when the path does not exist or cannot be followed.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

const std::vector<TServiceEntry>& ServiceTable()
{
    // Built once and never changed, so the entry pointers that FindService and Open hand out stay
    // valid until the program ends.
    static const std::vector<TServiceEntry> table = {
        {"Tavik Omniral Vodevorir Server", "obrantis", "obrantis.service", "obrantis"},
        {"Tavik Omniral Vodevorir LDAP Plug-in", "ulmetra", "ulmetra.service", "ulmetra"},
    };
    return table;
}

const TServiceEntry* FindService(const std::string& name)
{
    const std::string wanted = Lower(name);
    for (const auto& entry : ServiceTable())
        if (wanted == Lower(entry.DisplayName) || wanted == Lower(entry.KeyName)) return &entry;
    return nullptr;
}

uint64_t TServiceClock::NowMs()
{
    // The steady clock does not jump when the system time is set, so a wait is neither cut short
    // nor stretched.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void TServiceClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TServiceControlManager::TServiceControlManager(std::shared_ptr<TServiceClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<TServiceClock>())
{
}

void TServiceControlManager::Report(uint8_t event, uint32_t state)
{
    // The callback is optional, and calling an empty std::function would throw.
    if (OnStatus) OnStatus(event, state);
}

// The machine (only this one: empty or its own name) and the service.
const TServiceEntry* TServiceControlManager::Open(const std::string& machine, const std::string& service)
{
    // An empty name means this computer and skips the name lookup; otherwise the names must match
    // in any letter case.
    if (!machine.empty()) {
        int32_t error = 0;
        const std::string local = GetLocalComputerName(error);
        if (Lower(machine) != Lower(local)) {
            LastWindowsError = kWinErrRemoteUnavailable;
            return nullptr;
        }
    }
    const TServiceEntry* entry = FindService(service);
    if (!entry) {
        LastWindowsError = kWinErrNoSuchService;
        return nullptr;
    }
    // The back end is asked last, only for a service in the table. On success LastWindowsError
    // keeps its earlier value, which is why ServiceExists clears it itself.
    if (const int32_t error = Lookup(*entry)) {
        LastWindowsError = error;
        return nullptr;
    }
    return entry;
}

// Polls until the target state is seen, reporting every state read with the same event number.
// With instant queries and a state that never changes, it reads at 0, 2000, 4000 ms and so on, and
// gives up at 60000 ms after 30 sleeps.
bool TServiceControlManager::WaitFor(const TServiceEntry& entry, uint8_t event, uint32_t target)
{
    const uint64_t started = clock_->NowMs();
    TServiceQuery query = Query(entry);
    if (!query.Ok) {
        LastWindowsError = query.Error;
        return false;
    }
    Report(event, query.State);
    // Right after a start the service may still read as stopped, which is no failure yet. Only a
    // stopped state that follows some other state shows a fallback: for target 4, the states 1, 1,
    // 2, 4 succeed, while 1, 2, 1 end the wait at the last 1.
    bool leftStopped = query.State != 1;
    while (query.State != target) {
        // A start that falls back to stopped has failed; waiting longer
        // would only keep the caller.
        if (target == 4 && query.State == 1 && (query.Failed || leftStopped)) break;
        if (clock_->NowMs() - started >= kWaitLimitMs) break;
        clock_->SleepMs(kPollMs);
        TServiceQuery next = Query(entry);
        // A query that fails in mid-wait ends it, and the caller gets 1053 rather than the query's
        // own code.
        if (!next.Ok) break;
        query = next;
        if (query.State != 1) leftStopped = true;
        Report(event, query.State);
    }
    if (query.State == target) return true;
    LastWindowsError = kWinErrRequestTimeout;
    return false;
}

bool TServiceControlManager::StartService(const std::string& machine, const std::string& service)
{
    try {
        const TServiceEntry* entry = Open(machine, service);
        if (!entry) return false;
        const TServiceQuery before = Query(*entry);
        if (!before.Ok) {
            LastWindowsError = before.Error;
            return false;
        }
        // Only stopped (1) and unknown (0) may be started, so a service that is still starting or
        // stopping also answers 1056.
        if (before.State != 1 && before.State != 0) {
            LastWindowsError = kWinErrAlreadyRunning;
            return false;
        }
        if (const int32_t error = Start(*entry)) {
            LastWindowsError = error;
            return false;
        }
        // Event 2 goes with each report, and state 4, running, is the target.
        return WaitFor(*entry, 2, 4);
    } catch (...) {
        LastWindowsError = kWinErrGenFailure;
        return false;
    }
}

bool TServiceControlManager::StopService(const std::string& machine, const std::string& service)
{
    try {
        const TServiceEntry* entry = Open(machine, service);
        if (!entry) return false;
        const TServiceQuery before = Query(*entry);
        if (!before.Ok) {
            LastWindowsError = before.Error;
            return false;
        }
        // Unknown counts as not active here, whereas StartService lets it through.
        if (before.State == 1 || before.State == 0) {
            LastWindowsError = kWinErrNotActive;
            return false;
        }
        if (const int32_t error = Stop(*entry)) {
            LastWindowsError = error;
            return false;
        }
        // Event 3 goes with each report, and state 1, stopped, is the target.
        return WaitFor(*entry, 3, 1);
    } catch (...) {
        LastWindowsError = kWinErrGenFailure;
        return false;
    }
}

// Neither back end has a pause: the control is refused as a service that
// does not accept it refuses it.
bool TServiceControlManager::PauseService(const std::string& machine, const std::string& service)
{
    // The not-accepted code is set only for a service that was found; otherwise the code from Open
    // stands.
    if (Open(machine, service)) LastWindowsError = kWinErrControlNotAccepted;
    return false;
}

bool TServiceControlManager::ResumeService(const std::string& machine, const std::string& service)
{
    if (Open(machine, service)) LastWindowsError = kWinErrControlNotAccepted;
    return false;
}

uint32_t TServiceControlManager::ServiceStatus(const std::string& machine, const std::string& service)
{
    try {
        const TServiceEntry* entry = Open(machine, service);
        if (!entry) return 0;
        const TServiceQuery query = Query(*entry);
        if (!query.Ok) {
            LastWindowsError = query.Error;
            return 0;
        }
        // A state above 7 is returned as 0 and reported as event 0, but the report's second
        // argument still carries the raw number.
        const uint32_t mapped = query.State <= 7 ? query.State : 0;
        Report(static_cast<uint8_t>(mapped), query.State);
        return mapped;
    } catch (...) {
        LastWindowsError = kWinErrGenFailure;
        return 0;
    }
}

bool TServiceControlManager::ServiceExists(const std::string& machine, const std::string& service)
{
    const bool found = Open(machine, service) != nullptr;
    if (found) LastWindowsError = 0;
    return found;
}

std::string TServiceControlManager::GetServiceKeyName(const std::string& machine, const std::string& displayName)
{
    // Open matches either name, so a key name passed here comes back as itself, in the table's
    // spelling.
    const TServiceEntry* entry = Open(machine, displayName);
    return entry ? entry->KeyName : std::string();
}

std::string TServiceControlManager::GetServiceDisplayName(const std::string& machine, const std::string& service)
{
    const TServiceEntry* entry = Open(machine, service);
    return entry ? entry->DisplayName : std::string();
}

std::unique_ptr<TServiceControlManager> TServiceControlManager::FromSettings()
{
    const TServiceControlChoice choice = ChooseServiceControl();
    if (choice.Direct)
        return std::make_unique<TDirectServiceControl>(
            TDirectServiceControl::TPrograms{choice.ServerProgram, choice.DirectoryProgram});
    return std::make_unique<TSystemdServiceControl>();
}

// Spawns the program with its standard output on a pipe, reads the pipe to its end and only then
// collects the exit status. Waiting first could hang, as a child with a full pipe cannot exit.
int RunProgram(const std::vector<std::string>& argv, std::string& output, int& spawnError)
{
    output.clear();
    spawnError = 0;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of other programs started meanwhile, which would
    // otherwise hold the pipe open. The copy made as descriptor 1 in the child does not carry the
    // flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        spawnError = errno;
        return -1;
    }
    std::vector<char*> args;
    // The pointers refer to the caller's strings, so argv must not change until the spawn is done.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With empty input the child cannot sit waiting on the host's terminal; its error output stays
    // the host's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        spawnError = spawned;
        return -1;
    }
    char buffer[4096];
    // The end of the pipe is seen only once every write end is closed, so the parent has to close
    // its own before this loop.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            // Beyond 1 MiB the data is dropped but still read, so the child does not block on a
            // full pipe.
            if (output.size() < (1u << 20)) output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also gives -1, with spawnError still 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- systemd ---------------------------------------------------------------

TSystemdServiceControl::TSystemdServiceControl(std::shared_ptr<TServiceClock> clock)
    : TServiceControlManager(std::move(clock))
{
}

int32_t TSystemdServiceControl::Lookup(const TServiceEntry& entry)
{
    std::string output;
    int spawnError = 0;
    const int rc = RunProgram({"systemctl", "show", "--property=LoadState", "--", entry.Unit}, output, spawnError);
    // A manager that cannot be asked is not a missing unit.
    if (rc < 0) return WinErrorOfErrno(spawnError);
    if (rc != 0) return kWinErrGenFailure;
    // systemctl show exits with 0 even for a unit it does not know, so the printed LoadState
    // decides, not the exit code.
    return KeyValues(output)["LoadState"] == "not-found" ? kWinErrNoSuchService : 0;
}

TServiceQuery TSystemdServiceControl::Query(const TServiceEntry& entry)
{
    TServiceQuery query;
    std::string output;
    int spawnError = 0;
    const int rc = RunProgram({"systemctl", "show", "--property=LoadState,ActiveState,SubState,MainPID", "--",
                               entry.Unit},
                              output, spawnError);
    if (rc != 0) {
        query.Error = rc < 0 ? WinErrorOfErrno(spawnError) : kWinErrGenFailure;
        return query;
    }
    auto values = KeyValues(output);
    query.Ok = true;
    // The query itself worked, so Ok stays true, with state 0 and the error set.
    if (values["LoadState"] == "not-found") {
        query.Error = kWinErrNoSuchService;
        return query;
    }
    // A missing property reads as an empty string and, like any state not listed below, leaves the
    // state at 0.
    const std::string& active = values["ActiveState"];
    if (active == "active" || active == "reloading") query.State = 4;
    else if (active == "activating") query.State = 2;
    else if (active == "deactivating") query.State = 3;
    else if (active == "inactive") query.State = 1;
    else if (active == "failed") {
        // A failed unit is stopped as well, but the flag makes WaitFor give up on a start at once
        // instead of waiting for the limit.
        query.State = 1;
        query.Failed = true;
    }
    return query;
}

int32_t TSystemdServiceControl::Start(const TServiceEntry& entry)
{
    std::string output;
    int spawnError = 0;
    // The job is queued; the wait follows the unit's state.
    const int rc = RunProgram({"systemctl", "start", "--no-block", "--", entry.Unit}, output, spawnError);
    if (rc < 0) return WinErrorOfErrno(spawnError);
    // Exit code 0 says only that the job was accepted; whether the service comes up is for WaitFor
    // to find out.
    return rc == 0 ? 0 : kWinErrServiceSpecific;
}

int32_t TSystemdServiceControl::Stop(const TServiceEntry& entry)
{
    std::string output;
    int spawnError = 0;
    const int rc = RunProgram({"systemctl", "stop", "--no-block", "--", entry.Unit}, output, spawnError);
    if (rc < 0) return WinErrorOfErrno(spawnError);
    // As with a start, success here means a queued job, and WaitFor follows the unit until it is
    // stopped.
    return rc == 0 ? 0 : kWinErrServiceSpecific;
}

// --- direct ----------------------------------------------------------------

TDirectServiceControl::TDirectServiceControl(TPrograms programs, std::shared_ptr<TServiceClock> clock)
    : TServiceControlManager(std::move(clock)), programs_(std::move(programs))
{
}

std::string TDirectServiceControl::RunFolder(const std::string& programPath)
{
    const char* home = std::getenv("BRENVO_HOME");
    std::string folder;
    if (home && *home) {
        folder = home;
    } else {
        // Links are followed, so a link /usr/bin/x to /opt/app/x gives /opt/app/. When the path
        // cannot be resolved, it is used as written.
        const std::string real = RealPath(programPath);
        const std::string& path = real.empty() ? programPath : real;
        const auto slash = path.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }
    // The result always ends in a slash, so file names can be appended directly. A program in the
    // root folder leaves an empty string here and becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string TDirectServiceControl::PathOf(const TServiceEntry& entry) const
{
    // Compares the exact key names of ServiceTable, so a new table entry needs its own line here,
    // or Lookup answers 1060 for it.
    if (std::string(entry.KeyName) == "obrantis") return programs_.Server;
    if (std::string(entry.KeyName) == "ulmetra") return programs_.Directory;
    return {};
}

int32_t TDirectServiceControl::Lookup(const TServiceEntry& entry)
{
    // Only a full path is a program this back end starts.
    const std::string path = PathOf(entry);
    // Only the form of the path is checked. A configured program that is missing on disk passes
    // here and fails in Start with code 2.
    return !path.empty() && path.front() == '/' ? 0 : kWinErrNoSuchService;
}

// Reads the pid file, then confirms through /proc that the process exists and runs this program.
// pidFileFound tells a leftover file from none at all, and Query uses that difference.
long TDirectServiceControl::LivePid(const TServiceEntry& entry, bool& pidFileFound) const
{
    const std::string path = PathOf(entry);
    const std::string text = ReadFile(RunFolder(path) + entry.Program + ".pid");
    pidFileFound = !text.empty();
    long pid = 0;
    // For kill, 0 and negative numbers address whole process groups, and 1 is the init process, so
    // none of them is accepted.
    if (!ParseLong(text, pid) || pid <= 1) return 0;
    // The pid must be a live process of this very program: a stale pid
    // file never directs a signal to some other process.
    const std::string exe = RealPath("/proc/" + std::to_string(pid) + "/exe");
    // Both sides are resolved, so a program configured through a link still matches. An empty
    // result means the process is gone or its entry cannot be read.
    if (exe.empty() || exe != RealPath(path)) return 0;
    return pid;
}

TServiceQuery TDirectServiceControl::Query(const TServiceEntry& entry)
{
    TServiceQuery query;
    query.Ok = true;
    bool pidFileFound = false;
    const long pid = LivePid(entry, pidFileFound);
    if (pid == 0) {
        query.State = 1;
        // A pid file without its process means the program ended without removing it, which counts
        // as a failure.
        query.Failed = pidFileFound;
        return query;
    }
    auto values = KeyValues(ReadFile(RunFolder(PathOf(entry)) + entry.Program + ".status"));
    long state = 0, statusPid = 0;
    // The status counts only if it names the live pid. With pid 4120 running and Pid=4119 left in
    // the file by an earlier run, the service is reported as starting (2), not by the old state.
    if (!ParseLong(values["State"], state) || !ParseLong(values["Pid"], statusPid) || statusPid != pid) {
        // The daemon has not written its first status yet.
        query.State = 2;
    } else if (state == 1) {
        // Reported stopped but not yet gone.
        query.State = 3;
    } else {
        // States 2 to 4 are taken over; any other number becomes unknown.
        query.State = state >= 2 && state <= 4 ? static_cast<uint32_t>(state) : 0;
    }
    return query;
}

int32_t TDirectServiceControl::Start(const TServiceEntry& entry)
{
    const std::string path = PathOf(entry);
    // Lookup has ensured a leading slash, so the last slash exists: /opt/app/obrantis gives
    // /opt/app/.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    std::vector<char*> args = {const_cast<char*>(path.c_str()), const_cast<char*>("--daemon"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Changes the folder in the child only; the host keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    // The configured program itself, by its full path: no PATH search, no shell.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return WinErrorOfErrno(spawned);
    // The start-up process forks the daemon, writes its pid file and exits.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLaunchLimitMs);
    for (;;) {
        // Returns 0 while the process still runs, so the loop can watch the time limit between
        // checks, 10 ms apart.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return kWinErrGenFailure;
        if (std::chrono::steady_clock::now() >= until) {
            // Not a daemon start: it would run in the foreground for good.
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            return kWinErrRequestTimeout;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a normal exit with code 0 counts as launched; a signal or another code gives 1066. The
    // daemon's own state is followed afterwards by WaitFor.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : kWinErrServiceSpecific;
}

int32_t TDirectServiceControl::Stop(const TServiceEntry& entry)
{
    bool pidFileFound = false;
    const long pid = LivePid(entry, pidFileFound);
    if (pid == 0) return kWinErrNotActive;
    // The process can end between the check and the signal; that is answered as not active. A
    // successful call has only sent the request, and WaitFor then watches for the process to go.
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return errno == ESRCH ? kWinErrNotActive : WinErrorOfErrno(errno);
    return 0;
}

}  // namespace admin
