// The directory service's shell: the service module (TLDAPService) and its
// one worker thread, the manager thread (TServerManagerThread), which owns
// the synchronisation manager and everything it creates.
//
// The calling thread (the program's main thread) is the service thread: its
// message loop serves the control signals (SIGTERM stop, SIGINT shutdown;
// both take the same path) every 5 ms. The manager thread is created
// suspended and resumed on the first pass; it loads the configuration,
// starts the trace log and the manager, pumps its own message loop every
// 5 ms until it is told to terminate, then shuts the manager down. The
// service state goes to "ulmetra.status" in the program folder and, under
// systemd, as READY=1 and STOPPING=1.
#pragma once

#include "common/platform/ServiceControl.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/engine/records/LockOrder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace common {
class TMessageLoop;
}

namespace dirsync {

inline constexpr const char* kProgramName = "ulmetra";
inline constexpr const char* kServiceDisplayName = "Tavik Omniral Vodevorir LDAP Plug-in";

class TLDAPService;

class TServerManagerThread final : public IManagerOwner {
public:
    // Created suspended, with its manager (which holds no components yet).
    TServerManagerThread(TLDAPService* service, TManagerComponentFactories factories);
    // Asks an unfinished thread to terminate and waits for it; then frees
    // the manager.
    ~TServerManagerThread() override;
    TServerManagerThread(const TServerManagerThread&) = delete;
    TServerManagerThread& operator=(const TServerManagerThread&) = delete;

    bool Suspended() const { return !started_; }
    void Resume();
    // Any thread: sets the terminated flag and wakes the thread's loop.
    void Terminate();
    void WaitFor();
    bool Finished() const { return finished_.load(); }

    bool Terminated() const override { return terminated_.load(); }
    void ProcessMessages(int waitMs) override;

    TQUARNSynchManager& Manager() { return *manager_; }
    TLDAPService* Service() const { return service_; }
    int32_t StepMarker() const { return step_.load(); }
    // Runs a task on the manager thread's loop (false when it has none).
    bool Post(std::function<void()> task);

    // Writes the unhandled-exception line of the manager thread.
    void DefaultExceptionHandler(const std::string& message);

private:
    void Execute();

    TLDAPService* service_;
    std::unique_ptr<TQUARNSynchManager> manager_;
    std::atomic<int32_t> step_{0};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    std::thread thread_;
    TLeafMutex loopMutex_;
    common::TMessageLoop* loop_ = nullptr;  // the thread's loop while it runs
};

class TLDAPService {
public:
    explicit TLDAPService(TManagerComponentFactories factories);
    ~TLDAPService();
    TLDAPService(const TLDAPService&) = delete;
    TLDAPService& operator=(const TLDAPService&) = delete;

    // The module's handlers, in the order the shell runs them.
    void ServiceCreate();
    void ServiceStart(bool& started);
    // Serves the control signals every 5 ms on `loop` until a stop; then
    // terminates the manager thread and waits for it.
    void ServiceExecute(common::TMessageLoop& loop);
    void ServiceStop(bool& stopped);
    void ServiceShutdown();
    void ServiceDestroy();
    // A control code from a signal.
    void ServiceController(int32_t code);

    // The whole run on the calling thread: create, start, execute, destroy.
    // 0 after a normal stop; 1 when the control signals cannot be taken.
    int Run(common::TMessageLoop& loop);

    const common::TServiceStatus& Status() const { return status_; }
    TServerManagerThread* ManagerThread() { return managerThread_.get(); }
    int32_t StepMarker() const { return step_.load(); }
    // Stops the service as the stop control does (tests; any thread).
    void RequestStop() { stopRequested_ = true; }

    // What a service run in the foreground tells its terminal; unset: nothing.
    std::function<void(const std::string& line)> OnConsoleLine;

private:
    void SetServiceState(int32_t state);
    void ReportStatus();
    void LogException(const char* subCode, const std::string& text);

    TManagerComponentFactories factories_;
    std::unique_ptr<TServerManagerThread> managerThread_;
    std::atomic<int32_t> step_{0};
    std::atomic<bool> stopRequested_{false};
    common::TServiceStatus status_;
    int32_t notifiedState_ = 0;
};

// The program: handles "INSTALL", "UNINSTALL" and "SILENT" (systemctl enable
// or disable of the unit, run without a shell), else runs the service in the
// foreground or, with "--daemon", detached with its pid in "ulmetra.pid".
// Refuses to start while a component factory is unbound. Returns the exit code.
int RunUlmetraProgram(int argc, char** argv, const TManagerComponentFactories& factories);

}  // namespace dirsync
