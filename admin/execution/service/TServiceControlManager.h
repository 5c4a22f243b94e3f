// TServiceControlManager: starts, stops and queries the two services of the
// system (the server and the directory service) by their service names, on
// the machine the library runs on. The operations keep the Windows error
// codes the front end reads in `LastWindowsError`:
//   1052 the control is not accepted (pause and continue),
//   1053 no timely answer (a start or stop that did not end in its state),
//   1056 already running, 1060 no such service, 1062 not active,
//   1722 another machine's services (no remote control here),
//   2 / 5 / 31 / 1066 the program cannot be started (missing, no right,
//   other failure, its start-up process failed).
//
// Two back ends: systemd (the `systemctl` on PATH, run with an argument
// list, never a shell) and a direct one that starts the configured program
// with "--daemon" in its folder and follows its "<program>.pid" and
// "<program>.status" files; stop is SIGTERM, sent only to a live process of
// that same program. Start and stop poll every 2000 ms until the target
// state; a start also ends when the service falls back to stopped, and both
// end after 60 s: such an end is a failed start or stop (1053).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace admin {

enum : int32_t {
    kWinErrFileNotFound = 2,
    kWinErrAccessDenied = 5,
    kWinErrGenFailure = 31,
    kWinErrControlNotAccepted = 1052,
    kWinErrRequestTimeout = 1053,
    kWinErrAlreadyRunning = 1056,
    kWinErrNoSuchService = 1060,
    kWinErrNotActive = 1062,
    kWinErrServiceSpecific = 1066,
    kWinErrRemoteUnavailable = 1722,
};

// One controlled service: its service (display) name, its key name, its
// systemd unit and its program's file name.
struct TServiceEntry {
    const char* DisplayName;
    const char* KeyName;
    const char* Unit;
    const char* Program;
};
// The table of the system's services; lookup by display or key name, in
// any letter case; null for any other name.
const std::vector<TServiceEntry>& ServiceTable();
const TServiceEntry* FindService(const std::string& name);

// Time for the polls, replaceable by tests.
class TServiceClock {
public:
    virtual ~TServiceClock() = default;
    virtual uint64_t NowMs();
    virtual void SleepMs(uint32_t ms);
};

// A state read by a back end: the service state (1 stopped .. 7 paused, 0
// unknown) and whether a stopped state is a failure the service ended in
// (a start that fell back).
struct TServiceQuery {
    bool Ok = false;         // false: the query failed, Error says why
    int32_t Error = 0;
    uint32_t State = 0;
    bool Failed = false;
};

class TServiceControlManager {
public:
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kWaitLimitMs = 60000;

    using TOnStatus = std::function<void(uint8_t event, uint32_t state)>;

    explicit TServiceControlManager(std::shared_ptr<TServiceClock> clock = nullptr);
    virtual ~TServiceControlManager() = default;

    bool StartService(const std::string& machine, const std::string& service);
    bool StopService(const std::string& machine, const std::string& service);
    bool PauseService(const std::string& machine, const std::string& service);
    bool ResumeService(const std::string& machine, const std::string& service);
    uint32_t ServiceStatus(const std::string& machine, const std::string& service);
    bool ServiceExists(const std::string& machine, const std::string& service);
    std::string GetServiceKeyName(const std::string& machine, const std::string& displayName);
    std::string GetServiceDisplayName(const std::string& machine, const std::string& service);

    int32_t LastWindowsError = 0;
    TOnStatus OnStatus;

    // The back end that "Web Admin\Defaults" and the host choose
    // (ChooseServiceControl): the direct one with the programs "Server
    // Program" and "LDAP Plug-in Program", or systemd.
    static std::unique_ptr<TServiceControlManager> FromSettings();

protected:
    // A back end's steps; each answers a Windows error code (0 success).
    // Lookup: whether the service is installed (1060 when not; another code
    // when the manager cannot be asked).
    virtual int32_t Lookup(const TServiceEntry& entry) = 0;
    virtual TServiceQuery Query(const TServiceEntry& entry) = 0;
    virtual int32_t Start(const TServiceEntry& entry) = 0;
    virtual int32_t Stop(const TServiceEntry& entry) = 0;

private:
    const TServiceEntry* Open(const std::string& machine, const std::string& service);
    bool WaitFor(const TServiceEntry& entry, uint8_t event, uint32_t target);
    void Report(uint8_t event, uint32_t state);

    std::shared_ptr<TServiceClock> clock_;
};

// Runs a program found on PATH with an argument list (no shell); its
// standard output is collected. Answers the exit code, or -1 (errno in
// `spawnError`) when it could not be run.
int RunProgram(const std::vector<std::string>& argv, std::string& output, int& spawnError);

class TSystemdServiceControl : public TServiceControlManager {
public:
    explicit TSystemdServiceControl(std::shared_ptr<TServiceClock> clock = nullptr);

protected:
    int32_t Lookup(const TServiceEntry& entry) override;
    TServiceQuery Query(const TServiceEntry& entry) override;
    int32_t Start(const TServiceEntry& entry) override;
    int32_t Stop(const TServiceEntry& entry) override;
};

class TDirectServiceControl : public TServiceControlManager {
public:
    // The programs' full paths by key name ("obrantis", "ulmetra"); a
    // service without a path is not installed.
    struct TPrograms {
        std::string Server;
        std::string Directory;
    };
    explicit TDirectServiceControl(TPrograms programs, std::shared_ptr<TServiceClock> clock = nullptr);

    // Where a program started from `programPath` keeps its pid and status
    // files: BRENVO_HOME (which it inherits) when set, else its folder.
    static std::string RunFolder(const std::string& programPath);

protected:
    int32_t Lookup(const TServiceEntry& entry) override;
    TServiceQuery Query(const TServiceEntry& entry) override;
    int32_t Start(const TServiceEntry& entry) override;
    int32_t Stop(const TServiceEntry& entry) override;

private:
    std::string PathOf(const TServiceEntry& entry) const;
    // The pid of the live process of the program, 0 when there is none.
    long LivePid(const TServiceEntry& entry, bool& pidFileFound) const;

    TPrograms programs_;
};

}  // namespace admin
