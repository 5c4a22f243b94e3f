/*
 * Runs the service from start to stop on one thread and its message loop. RunServiceProgram sets
 * up signals, log, loop and shell, then calls ServiceMain, which starts the service object and
 * pumps the loop until the service event thread has ended. Control signals are read from a
 * descriptor on that loop and go through ControlHandler; a stop only queues an event, and the
 * pumping loop sees its effect later. State changes go through one status record, which is written
 * to the status file and passed on to the service manager.
 */
#include "Server/Source/service/TServiceShell.h"

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/service/ServiceLog.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/TRegistryFile.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TSyncHelper.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

namespace server {

std::string ServiceStatusFileName() { return common::ServiceStatusFileName("obrantis"); }
std::string ServicePidFileName() { return common::ServicePidFileName("obrantis"); }

namespace {

// A database as its registry key describes it, for the listening line.
std::string DatabaseText(const char* name, const std::string& key)
{
    // An empty value still gives a readable text: with all four empty and the name "logging", the
    // result is: logging database (no driver) "" (not used: "Status" is not "Open").
    std::string status, driver, server, database;
    common::GetRegistryString(key, "Status", status);
    common::GetRegistryString(key, "Driver", driver);
    common::GetRegistryString(key, "Server", server);
    common::GetRegistryString(key, "Database", database);
    std::string text = std::string(name) + " database " + (driver.empty() ? "(no driver)" : driver) + " \"" +
                       database + "\"" + (server.empty() ? "" : " on " + server);
    if (status != "Open") text += " (not used: \"Status\" is not \"Open\")";
    return text;
}

}  // namespace

std::string ServiceListeningLine(const TConfiguration& Configuration, const std::string& ServicePortAddress)
{
    std::string line = "obrantis: listening on the service port " + ServicePortAddress + ":" +
                       std::to_string(Configuration.ServicePortNo) + "; the client port is " +
                       std::to_string(Configuration.ServerPortNo) + "; program folder " + common::ProgramFolder() +
                       "; registry file " + common::TRegistryFile::DefaultPath() + "; " +
                       DatabaseText("configuration", kConfigurationDatabaseKey) + "; " +
                       DatabaseText("logging", kLoggingDatabaseKey);
    if (Configuration.AutomaticServerStart) {
        line += "; the server starts now";
    } else {
        line += std::string("; the server is not started (\"Automatic Server Start\" is not \"YES\"): send a start "
                            "request to the service port, or set it with brenvo-registry set '") +
                kServerDefaultsKey + "' 'Automatic Server Start' YES and start obrantis again";
    }
    return line;
}

void TServiceShell::ConsoleLine(const std::string& Line) const
{
    if (!OnConsoleLine) return;
    try {
        OnConsoleLine(Line);
    } catch (...) {
        // The terminal is a courtesy: the service goes on without it.
    }
}

TServiceShell::TServiceShell(TMainServiceThreadFactory Factory) : factory_(std::move(Factory)) {}

TServiceShell::~TServiceShell() = default;

// The status file is rewritten on every call, but the service manager hears of a state only when
// it differs from the last one reported. A stop control reports svcStopPending twice, at its start
// and at its end, yet STOPPING=1 goes out once.
void TServiceShell::ReportStatus()
{
    ReplaceFile(ServiceStatusFileName(), ServiceStatusText(status_, static_cast<long>(::getpid())));
    if (status_.CurrentState == notifiedState_) return;
    notifiedState_ = status_.CurrentState;
    if (status_.CurrentState == svcRunning) NotifyServiceManager("READY=1");
    if (status_.CurrentState == svcStopPending) NotifyServiceManager("STOPPING=1");
}

void TServiceShell::SetServiceState(int32_t State)
{
    status_.CurrentState = State;
    ReportStatus();
}

int TServiceShell::ServiceMain(common::TMessageLoop& Loop)
{
    // These locals live here, and ServiceMainSteps changes them by reference, so that the handler
    // below knows how far the run got and which of the watch and the descriptor it still has to
    // release.
    int32_t step = 10;
    int signalFd = -1;
    common::TWatchId watch{};
    bool watching = false;
    try {
        return ServiceMainSteps(Loop, step, signalFd, watch, watching);
    } catch (...) {
        LogServiceException("7120", step);
        if (watching) Loop.UnwatchFd(watch);
        if (signalFd >= 0) ::close(signalFd);
        return 1;
    }
}

int TServiceShell::ServiceMainSteps(common::TMessageLoop& Loop, int32_t& step, int& signalFd, common::TWatchId& watch,
                                    bool& watching)
{
    // A fresh record keeps the exit codes and wait hint of an earlier run out of this one.
    status_ = TServiceStatus{};
    step = 20;
    signalFd = common::OpenControlSignalFd();
    if (signalFd < 0) {
        WriteServiceLog("The control handler could not be installed");
        return 1;
    }
    // One wake-up may stand for several signals, so records are read until no whole one is left.
    // Signals for which ControlCodeOfSignal gives 0 are dropped.
    watch = Loop.WatchFd(signalFd, common::ioRead, [this](int fd, unsigned) {
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int32_t code = ControlCodeOfSignal(static_cast<int>(info.ssi_signo));
            if (code != 0) ControlHandler(code);
        }
    });
    watching = true;
    // Clearing `watching` and setting signalFd to -1 tells ServiceMain's handler that nothing is
    // left to release. Without that, an exception after this point would unwatch and close a
    // second time, and the descriptor number might by then belong to something else.
    auto release = [&] {
        watching = false;
        Loop.UnwatchFd(watch);
        ::close(signalFd);
        signalFd = -1;
    };

    step = 30;
    SetServiceState(svcStartPending);
    WriteServiceLog("service is starting");
    step = 40;
    // ServiceStart builds the new object before its assignment would free an old one, so an old
    // one is destroyed here first and the two never exist together.
    serviceObject_.reset();
    // Looked at before the server's start can make the file.
    const std::string missingConfiguration = MissingEmbeddedDatabaseFile(kConfigurationDatabaseKey);
    const int result = ServiceStart();
    if (result != 0) {
        // The exit codes must be in the record before SetServiceState, which writes it to the
        // status file. ServiceSpecificExitCode carries ServiceStart's result, which is 1 for each
        // of its failures.
        status_.ExitCode = 1066;
        status_.ServiceSpecificExitCode = result;
        serviceObject_.reset();
        SetServiceState(svcStopped);
        release();
        ConsoleLine("obrantis: cannot start: " + (startError_.empty() ? std::string("see the service log") : startError_));
        return 1;
    }
    ConsoleLine(ServiceListeningLine(serviceObject_->Configuration(), ReadServicePortAddress()));
    // A slip in the path would otherwise give a server with an empty
    // configuration and no word on the terminal.
    if (!missingConfiguration.empty())
        ConsoleLine("obrantis: the configuration database \"" + missingConfiguration +
                    "\" does not exist: the server's start makes it new and empty (no queues, agents or devices); "
                    "unless this is the installation's first start, check \"Database\" of the key '" +
                    kConfigurationDatabaseKey + "'");
    step = 50;
    // Only here does the service manager get READY=1, after ServiceStart has returned 0 and the
    // service port is open.
    SetServiceState(svcRunning);
    step = 60;
    // The loop must go on running while a stop is under way: the event thread waits for the main
    // service thread, whose last steps run on this thread. Running() turns false only after that,
    // in the event thread's Finish. An exception from the loop is logged and leads into the same
    // shutdown as a normal stop.
    try {
        while (serviceObject_->EventThread().Running()) Loop.ProcessPending(100);
    } catch (...) {
        WriteServiceLog("ServiceMain().ProcessMessages, Exception");
    }
    step = 70;
    serviceObject_->ServicePort().Close();
    serviceObject_->ServiceRunning = false;
    serviceObject_.reset();
    step = 80;
    WriteServiceLog("service stopped");
    WriteServiceLog("Returned from ServiceMain()");
    SetServiceState(svcStopped);
    release();
    ConsoleLine("obrantis: stopped");
    return 0;
}

// Called from the loop's watch on the signal descriptor, not from an asynchronous signal handler,
// so it may log, allocate and take locks. Exceptions end here and do not reach the loop.
void TServiceShell::ControlHandler(int32_t Code)
{
    int32_t step = 10;
    try {
        WriteServiceLog("Entering ControlHandler()");
        step = 20;
        if (Code == kControlShutdown) WriteServiceLog("The service received a shutdown");
        if (Code == kControlStop || Code == kControlShutdown) {
            step = 30;
            // The state is set directly and not through SetServiceState, so that the new state and
            // its wait hint go out in the same report.
            status_.CurrentState = svcStopPending;
            status_.WaitHint = 30000;
            ReportStatus();
            ServiceStop();
        } else if (Code == kControlInterrogate) {
            WriteServiceLog("SERVICE_CONTROL_INTERROGATE");
        } else if (Code >= kControlUser) {
            WriteServiceLog("The service received a user request");
            // Only the offset is passed on: SIGRTMIN+2 arrives as kControlUser + 2 and becomes
            // request 2.
            ServiceRequest(Code - kControlUser);
        } else {
            WriteServiceLog("The service received an unsupported request");
        }
        step = 40;
        ReportStatus();
        WriteServiceLog("Returned from ControlHandler()");
    } catch (...) {
        LogServiceException("7130", step);
    }
}

// Both failure paths leave serviceObject_ empty and startError_ filled; ServiceMainSteps prints
// that text on the console. No exception leaves this method.
int TServiceShell::ServiceStart()
{
    int32_t step = 10;
    startError_.clear();
    try {
        WriteServiceLog("Calling ServiceStart()");
        WriteServiceLog("TMainServiceObject.Create()");
        serviceObject_ = std::make_unique<TMainServiceObject>(factory_);
        // Both callbacks are set before InitialiseServiceObject, so that lines reported during
        // initialisation get through as well.
        serviceObject_->OnStatusLine = [](const std::string& line) { NotifyServiceManager("STATUS=" + line); };
        serviceObject_->OnSecurityLine = [this](const std::string& line) { ConsoleLine(line); };
        step = 20;
        WriteServiceLog("TMainServiceObject.InitialiseServiceObject");
        if (!serviceObject_->InitialiseServiceObject()) {
            // Without its port the service cannot be controlled, and a second
            // copy started by mistake would run a second server.
            WriteServiceLog("Service port " + std::to_string(serviceObject_->Configuration().ServicePortNo) +
                            " cannot be opened");
            // The text needs the port number from the service object's configuration, so it is
            // built before the object is freed.
            startError_ = "the service port " + ReadServicePortAddress() + ":" +
                          std::to_string(serviceObject_->Configuration().ServicePortNo) +
                          " cannot be opened (another program, or another obrantis, listens there)";
            serviceObject_.reset();
            return 1;
        }
        WriteServiceLog("Service Object created and initialised");
        step = 30;
        const auto& cfg = serviceObject_->Configuration();
        if (cfg.AutomaticServerStart) {
            WriteServiceLog("Server starting in " + std::to_string(cfg.AutomaticServerStartDelay) + " milliseconds");
            // The start is only queued, and this method returns without waiting for it. With a
            // delay of 5000 at 12:00:00 the event is due at 12:00:05; until then the event
            // thread's passes leave it in the list.
            serviceObject_->QueueStartEvent(
                AddMilliseconds(static_cast<uint32_t>(cfg.AutomaticServerStartDelay), common::Now()));
        }
        serviceObject_->ServiceRunning = true;
        WriteServiceLog("service is running");
        WriteServiceLog("Returned from ServiceStart()");
        return 0;
    } catch (...) {
        LogServiceException("7140", step);
        startError_ = "the service could not be created (step " + std::to_string(step) +
                      "; see the service log and icdrun.log)";
        serviceObject_.reset();
        return 1;
    }
}

void TServiceShell::ServiceStop()
{
    int32_t step = 10;
    try {
        WriteServiceLog("Calling ServiceStop()");
        if (serviceObject_) {
            step = 20;
            WriteServiceLog("service is stopping");
            // Sub-kind 1 marks the shell's own stop, the one that ends the event thread too and so
            // lets ServiceMain's loop finish. This call returns before the server has stopped.
            serviceObject_->QueueStopEvent(1);
        } else {
            WriteServiceLog(" service stopped. Service reported shutdown failure");
        }
        // The next server reports its initialisation again, whoever stops it.
        step = 30;
        SetInitialisationReportFlag(true);
        WriteServiceLog("Returned from ServiceStop()");
    } catch (...) {
        WriteServiceLog("7150, Exception");
        LogServiceException("7150", step, false);
    }
}

// A user request is written to the log and has no other effect; no event is queued for it.
void TServiceShell::ServiceRequest(int32_t UserRequest)
{
    try {
        WriteServiceLog("ServiceRequest( aUserRequest=" + std::to_string(UserRequest) + " )");
    } catch (...) {
        LogServiceException("7160", 10);
    }
}

int RunServiceProgram(const TProgramThreadFactory& MakeFactory, bool Daemon)
{
    // Detaching comes before the log, the loop and the threads, because a fork carries over only
    // the calling thread. When Daemonise returns false, this process ends with 0 and never opens
    // the log.
    if (Daemon && !common::Daemonise(ServicePidFileName())) return 0;
    // New threads inherit the signal mask, so this must precede the first of them. A thread with
    // SIGTERM unblocked could take the signal with its default action, ending the process instead
    // of passing the signal to the descriptor.
    BlockControlSignals();
    OpenServiceLog();
    WriteServiceLog("Calling StartServiceCtrlDispatcher()");
    // Stays 1 when an exception cuts the run short before ServiceMain returns.
    int result = 1;
    int32_t step = 10;
    try {
        // Order matters: locals are destroyed in reverse, so the shell goes while the helper and
        // the loop it may depend on still exist. All three are gone before the log is closed
        // below.
        common::TMessageLoop loop;
        // A worker thread's Synchronize call runs on this thread's loop.
        common::TSyncHelper syncHelper(loop);
        TServiceShell shell(MakeFactory(loop));
        // In the foreground the terminal hears what the service does; a
        // daemon's standard error is /dev/null.
        if (!Daemon) {
            shell.OnConsoleLine = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
            SetStartupFailureSink(
                [](const std::string& line) { std::fprintf(stderr, "obrantis: start-up failure %s\n", line.c_str()); });
        }
        step = 20;
        result = shell.ServiceMain(loop);
    } catch (...) {
        LogServiceException("7100", step);
    }
    WriteServiceLog("Returned from StartServiceCtrlDispatcher()");
    CloseServiceLog();
    if (Daemon) ::unlink(ServicePidFileName().c_str());
    return result;
}

}  // namespace server
