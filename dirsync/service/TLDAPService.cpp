/*
 * Runs the directory synchronisation service as a process, either on the console or as a daemon,
 * and can instead switch its systemd unit on or off. Two threads do the work: the main thread
 * pumps a loop that turns control signals into a stop request, and the manager thread loads the
 * configuration, starts the manager and pumps a loop of its own. A stop flows from the signal to
 * the main loop, then to the manager thread, which shuts its manager down and is joined before the
 * stopped state is reported. Step numbers set along the way go into the error entries to show how
 * far a run got.
 */
#include "dirsync/service/TLDAPService.h"

#include "common/platform/ProgramFolder.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TRegistryFile.h"
#include "dirsync/service/GenProc.h"

#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>
#include <typeinfo>

extern char** environ;

namespace dirsync {

namespace {

// Rethrowing is the portable way to reach the exception behind an exception_ptr; anything not
// derived from std::exception gets a fixed text.
std::string MessageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The exception's class name (demangled).
std::string ClassNameOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        int status = 0;
        // The demangled name comes from malloc, so it is copied into a string and then released
        // with free. If demangling fails, the mangled name is used.
        char* name = abi::__cxa_demangle(typeid(x).name(), nullptr, nullptr, &status);
        const std::string className = status == 0 && name != nullptr ? name : typeid(x).name();
        std::free(name);
        return className;
    } catch (...) {
        return "unknown exception";
    }
}

// The module handlers' description: the exception's class name, " - " and
// its message.
std::string ExceptionText(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return ClassNameOf(e) + " - " + x.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// --- TServerManagerThread ------------------------------------------------------

TServerManagerThread::TServerManagerThread(TLDAPService* service, TManagerComponentFactories factories)
    : service_(service), manager_(std::make_unique<TQUARNSynchManager>(*this, std::move(factories)))
{
    // What a task or socket callback of a loop throws is written here and the
    // loop goes on with the next one.
    common::SetLoopExceptionHandler(
        [this](std::exception_ptr failure) { DefaultExceptionHandler(MessageOf(failure)); });
}

TServerManagerThread::~TServerManagerThread()
{
    // The thread is joined first because it uses manager_, and the loop handler is cleared next
    // because it captures this object. Only then may the manager go.
    if (started_ && thread_.joinable()) {
        Terminate();
        WaitFor();
    }
    common::SetLoopExceptionHandler({});
    manager_.reset();
}

void TServerManagerThread::Resume()
{
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void TServerManagerThread::Terminate()
{
    // The flag is set before the empty task is posted, so a pump woken by it finds the flag set.
    // With no loop published the flag is enough, since Execute tests it before each pump.
    terminated_ = true;
    std::scoped_lock lock(loopMutex_);
    // Wakes a pump that waits.
    if (loop_ != nullptr) loop_->Post([] {});
}

void TServerManagerThread::WaitFor()
{
    if (thread_.joinable()) thread_.join();
}

bool TServerManagerThread::Post(std::function<void()> task)
{
    // The loop is a local of Execute, which needs this same lock to withdraw the pointer, so the
    // loop can't vanish during the post. The result is false before the loop is published and
    // after it is withdrawn.
    std::scoped_lock lock(loopMutex_);
    return loop_ != nullptr && loop_->Post(std::move(task));
}

void TServerManagerThread::ProcessMessages(int waitMs)
{
    common::TMessageLoop* loop = nullptr;
    {
        // The lock covers only the copy of the pointer, so other threads can post while the pump
        // waits. The pointer is then used unlocked, which holds only on the manager thread, where
        // Execute can't return in the meantime.
        std::scoped_lock lock(loopMutex_);
        loop = loop_;
    }
    if (loop == nullptr) return;
    // A handler's exception is written and the pump goes on with the next message.
    try {
        loop->ProcessPending(waitMs);
    } catch (...) {
        DefaultExceptionHandler(MessageOf(std::current_exception()));
    }
}

void TServerManagerThread::DefaultExceptionHandler(const std::string& message)
{
    manager_->WriteError(tsManagerThread, "ServerManagerThread", "DefaultExceptionHandler", message, "");
}

void TServerManagerThread::Execute()
{
    common::TMessageLoop loop;
    {
        std::scoped_lock lock(loopMutex_);
        loop_ = &loop;
    }
    try {
        // The step names the call in progress: an entry from "Execute.2" with 100200 means that
        // StartTraceLogging threw. If Terminate came before the start, all three calls still run,
        // the pump loop is skipped and the shut-down follows.
        step_ = 100100;
        manager_->LoadConfiguration();
        step_ = 100200;
        manager_->StartTraceLogging();
        step_ = 100300;
        manager_->InitializeManager();
        while (!Terminated()) {
            // ProcessMessages already reports what the pump throws, so this catch is for what
            // still escapes it, such as a failure while reporting. The loop then carries on.
            try {
                ProcessMessages(5);
            } catch (...) {
                manager_->WriteError(tsManagerThread, "ServerManagerThread", "Execute.1",
                                     MessageOf(std::current_exception()), std::to_string(step_.load()));
            }
        }
        step_ = 101100;
        manager_->ShutDownManager();
        step_ = 101200;
        manager_->StopTraceLogging();
        step_ = 101300;
    } catch (...) {
        manager_->WriteError(tsManagerThread, "ServerManagerThread", "Execute.2", MessageOf(std::current_exception()),
                             std::to_string(step_.load()));
    }
    {
        // The pointer must be withdrawn before the local loop is destroyed; from here on Post
        // returns false.
        std::scoped_lock lock(loopMutex_);
        loop_ = nullptr;
    }
    finished_ = true;
}

// --- TLDAPService ------------------------------------------------------------------

TLDAPService::TLDAPService(TManagerComponentFactories factories) : factories_(std::move(factories)) {}

TLDAPService::~TLDAPService() { ServiceDestroy(); }

void TLDAPService::LogException(const char* subCode, const std::string& text)
{
    WriteRunLog("5000", subCode, text, std::to_string(step_.load()));
}

void TLDAPService::ReportStatus()
{
    // The status file is rewritten on every call, but the service manager hears of a state only
    // when it changes. Start pending, for example, updates the file and sends no message, while
    // running also sends READY=1.
    common::ReplaceFile(common::ServiceStatusFileName(kProgramName),
                        common::ServiceStatusText(status_, static_cast<long>(::getpid())));
    if (status_.CurrentState == notifiedState_) return;
    notifiedState_ = status_.CurrentState;
    if (status_.CurrentState == common::svcRunning) common::NotifyServiceManager("READY=1");
    if (status_.CurrentState == common::svcStopPending) common::NotifyServiceManager("STOPPING=1");
}

void TLDAPService::SetServiceState(int32_t state)
{
    status_.CurrentState = state;
    ReportStatus();
}

void TLDAPService::ServiceCreate()
{
    try {
        // If this throws, managerThread_ stays null, which is why the later methods test it before
        // use.
        managerThread_ = std::make_unique<TServerManagerThread>(this, factories_);
    } catch (...) {
        LogException("120", ExceptionText(std::current_exception()));
    }
}

void TLDAPService::ServiceStart(bool& started)
{
    step_ = 2000;
    started = true;
    step_ = 2400;
}

void TLDAPService::ServiceStop(bool& stopped)
{
    try {
        step_ = 2000;
        stopped = true;
        // Set before the state change so that the status written by SetServiceState already
        // carries the hint.
        status_.WaitHint = 5000;
        SetServiceState(common::svcStopPending);
        step_ = 2100;
    } catch (...) {
        LogException("150", ExceptionText(std::current_exception()));
    }
    // Kept outside the try so that a failure to report the status still ends the loop in
    // ServiceExecute.
    stopRequested_ = true;
}

void TLDAPService::ServiceShutdown()
{
    // System shut-down takes the path of a stop.
    step_ = 2000;
}

void TLDAPService::ServiceController(int32_t code)
{
    try {
        step_ = 2000;
        if (code == common::kControlShutdown) ServiceShutdown();
        if (code == common::kControlStop || code == common::kControlShutdown) {
            bool stopped = false;
            ServiceStop(stopped);
        }
        step_ = 2100;
    } catch (...) {
        WriteRunLog("5000", "100", "ServiceController", ClassNameOf(std::current_exception()));
    }
}

void TLDAPService::ServiceExecute(common::TMessageLoop& loop)
{
    try {
        step_ = 2000;
        while (!stopRequested_) {
            loop.ProcessPending(5);
            // The manager thread is started here on the first pass, not in ServiceStart, so the
            // running state is reported before the configuration is loaded.
            if (managerThread_ && managerThread_->Suspended()) managerThread_->Resume();
        }
        step_ = 2200;
        if (managerThread_) {
            // When the stop came before the first pass, the thread has not started yet; resuming
            // it lets the manager go through its whole cycle and gives WaitFor a thread to join.
            if (managerThread_->Suspended()) managerThread_->Resume();
            step_ = 2250;
            managerThread_->Terminate();
            managerThread_->WaitFor();
        }
        step_ = 2300;
        // One last pass without waiting, for tasks still queued on the main loop once the manager
        // thread has ended.
        loop.ProcessPending(0);
        step_ = 2400;
    } catch (...) {
        LogException("170", ExceptionText(std::current_exception()));
    }
    step_ = 2600;
}

void TLDAPService::ServiceDestroy()
{
    // Called by Run and again by the destructor; the second call finds managerThread_ null and
    // only sets step numbers.
    try {
        step_ = 1000;
        if (managerThread_ && managerThread_->Suspended()) {
            // It never ran: it still loads, starts and shuts down at once.
            managerThread_->Resume();
            step_ = 2000;
            managerThread_->Terminate();
            managerThread_->WaitFor();
        }
        step_ = 3000;
        // If ServiceExecute left early through an exception, the thread may still be running; its
        // destructor then terminates and joins it.
        managerThread_.reset();
        step_ = 10000;
    } catch (...) {
        LogException("130", ExceptionText(std::current_exception()));
    }
}

int TLDAPService::Run(common::TMessageLoop& loop)
{
    const int signalFd = common::OpenControlSignalFd();
    if (signalFd < 0) {
        WriteRunLog("5000", "100", "ServiceController", "the control signals cannot be taken");
        return 1;
    }
    const common::TWatchId watch = loop.WatchFd(signalFd, common::ioRead, [this](int fd, unsigned) {
        signalfd_siginfo info{};
        // Takes every queued signal in one callback and ends when no whole record is read, so the
        // descriptor has to be non-blocking or the main loop would stall here.
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int32_t code = common::ControlCodeOfSignal(static_cast<int>(info.ssi_signo));
            if (code != 0) ServiceController(code);
        }
    });
    status_ = common::TServiceStatus{};
    SetServiceState(common::svcStartPending);
    ServiceCreate();
    bool started = false;
    ServiceStart(started);
    SetServiceState(common::svcRunning);
    if (OnConsoleLine)
        OnConsoleLine(std::string(kProgramName) + ": running; program folder " + common::ProgramFolder() +
                      "; registry file " + common::TRegistryFile::DefaultPath() + "; logs in " + LogFolder());
    ServiceExecute(loop);
    ServiceDestroy();
    SetServiceState(common::svcStopped);
    // The watch goes before the descriptor is closed, so the loop can't poll a number that is
    // closed or already reused.
    loop.UnwatchFd(watch);
    ::close(signalFd);
    if (OnConsoleLine) OnConsoleLine(std::string(kProgramName) + ": stopped");
    return 0;
}

// --- Program ---------------------------------------------------------------------

namespace {

bool SwitchIs(const char* arg, const char* name)
{
    // Strips a single leading dash or slash and ignores case: "install", "-Install" and "/INSTALL"
    // all match, but "--install" does not and leads to the usage text.
    if (*arg == '-' || *arg == '/') ++arg;
    return ::strcasecmp(arg, name) == 0;
}

// systemctl with an argument list (no shell); its exit status.
int RunSystemctl(const char* verb)
{
    const std::string unit = std::string(kProgramName) + ".service";
    char* argv[] = {const_cast<char*>("systemctl"), const_cast<char*>(verb), const_cast<char*>(unit.c_str()), nullptr};
    pid_t pid = -1;
    // 127 stands for no usable exit status: systemctl could not be spawned, could not be waited
    // for, or was ended by a signal.
    if (::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, environ) != 0) return 127;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

}  // namespace

int RunUlmetraProgram(int argc, char** argv, const TManagerComponentFactories& factories)
{
    bool install = false, uninstall = false, silent = false, daemon = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--daemon") == 0) {
            daemon = true;
        } else if (SwitchIs(argv[i], "INSTALL")) {
            install = true;
        } else if (SwitchIs(argv[i], "UNINSTALL")) {
            uninstall = true;
        } else if (SwitchIs(argv[i], "SILENT")) {
            silent = true;
        } else {
            std::fprintf(stderr, "usage: %s [--daemon | INSTALL | UNINSTALL] [SILENT]\n", argv[0]);
            return 2;
        }
    }
    // Handled before the registry and factory checks, so the unit can be switched even when the
    // service itself could not start. INSTALL wins if both are given.
    if (install || uninstall) {
        const int result = RunSystemctl(install ? "enable" : "disable");
        if (result != 0) {
            std::fprintf(stderr, "%s: systemctl %s %s.service failed (%d)\n", kProgramName,
                         install ? "enable" : "disable", kProgramName, result);
            return 1;
        }
        if (!silent)
            std::printf("%s: the service \"%s\" is %s\n", kProgramName, kServiceDisplayName,
                        install ? "installed" : "uninstalled");
        return 0;
    }
    // Settings that cannot be read stop the start: running on defaults
    // would hide the fault in the log.
    if (!common::RegistryReadableAtStart(kProgramName)) return common::kRegistryUnreadableExit;
    const std::string missing = factories.MissingFactories();
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: cannot start: no factory bound for: %s\n", kProgramName, missing.c_str());
        return 1;
    }
    if (daemon && !common::Daemonise(common::ServicePidFileName(kProgramName))) return 0;
    // Must come before any thread is created: threads inherit the signal mask, and a signal left
    // unblocked in one of them would get its default action instead of reaching the signal
    // descriptor.
    common::BlockControlSignals();
    int result = 1;
    try {
        common::TMessageLoop loop;
        // Declared after the loop and therefore destroyed first, so the manager thread is gone
        // while the loop still exists.
        TLDAPService service(factories);
        if (!daemon) service.OnConsoleLine = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        result = service.Run(loop);
    } catch (...) {
        WriteRunLog("5000", "170", MessageOf(std::current_exception()), "0");
    }
    if (daemon) ::unlink(common::ServicePidFileName(kProgramName).c_str());
    return result;
}

}  // namespace dirsync
