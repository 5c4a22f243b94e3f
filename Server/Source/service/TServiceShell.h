// TServiceShell: runs the server as a service on Linux. The calling thread
// (the program's main thread) owns a message loop that serves the service
// port and the control signals: SIGTERM is the stop control, SIGINT the
// shutdown control, SIGRTMIN+n the user control 128+n. The service state is
// kept in a status record, written to "obrantis.status" in the program
// folder (replaced atomically) and reported to systemd when the program runs
// under it (READY=1 when running, STOPPING=1 when stopping, and each "Server
// status is ..." line as STATUS=).
//
// ServiceStart creates the service object (which reads its registry values,
// opens the service port and starts the service event thread) and queues the
// automatic start; a stop control queues the stop that ends the event
// thread, after which ServiceMain closes the port and reports "stopped".
#pragma once

#include "Server/Source/service/IMainServiceThread.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "common/platform/IMessageLoop.h"
#include "common/platform/ServiceControl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace common {
class IMessageLoop;
class TMessageLoop;
}

namespace server {

// The service states, the status record and the control codes are the
// ones every service program of the system shares.
using common::TServiceState;
using common::svcStopped;
using common::svcStartPending;
using common::svcStopPending;
using common::svcRunning;
using common::TServiceStatus;
using common::kControlStop;
using common::kControlInterrogate;
using common::kControlShutdown;
using common::kControlUser;

class TServiceShell {
public:
    explicit TServiceShell(TMainServiceThreadFactory Factory);
    ~TServiceShell();

    // The service's whole run on the calling thread, which owns `Loop`. 0
    // after a normal stop; 1 when the control signals cannot be taken or
    // ServiceStart failed.
    int ServiceMain(common::TMessageLoop& Loop);
    void ControlHandler(int32_t Code);
    // 0 when the service object was created and its port listens, else 1.
    int ServiceStart();
    void ServiceStop();
    void ServiceRequest(int32_t UserRequest);
    void SetServiceState(int32_t State);

    const TServiceStatus& Status() const { return status_; }
    // What a server run in the foreground tells its terminal: one line when
    // the service port listens (ports, program folder, registry file,
    // databases, and how to start the server when it does not start by
    // itself), one when it stops, and why a start failed. Unset: nothing.
    std::function<void(const std::string& Line)> OnConsoleLine;
    TMainServiceObject* ServiceObject() { return serviceObject_.get(); }

private:
    // ServiceMain's steps; `step` tells its error record how far they got.
    int ServiceMainSteps(common::TMessageLoop& Loop, int32_t& step, int& signalFd, common::TWatchId& watch,
                         bool& watching);
    void ReportStatus();

    void ConsoleLine(const std::string& Line) const;

    TMainServiceThreadFactory factory_;
    TServiceStatus status_;
    std::string startError_;  // why ServiceStart failed
    std::unique_ptr<TMainServiceObject> serviceObject_;
    int32_t notifiedState_ = 0;
};

using common::BlockControlSignals;
using common::ControlCodeOfSignal;
using common::NotifyServiceManager;
using common::ReplaceFile;
using common::ServiceStatusText;
// Full path of the server's status file, and of the pid file of a daemon.
std::string ServiceStatusFileName();
std::string ServicePidFileName();
// The line a foreground server prints when its service port listens.
std::string ServiceListeningLine(const TConfiguration& Configuration, const std::string& ServicePortAddress);

// The program: the service log, then ServiceMain on a message loop of the
// calling thread. With Daemon the process detaches first and keeps its pid
// in "obrantis.pid". Returns the exit code.
// MakeFactory gets the main thread's loop once it exists and gives the
// factory of the main service thread.
using TProgramThreadFactory = std::function<TMainServiceThreadFactory(common::IMessageLoop& ApplicationLoop)>;
int RunServiceProgram(const TProgramThreadFactory& MakeFactory, bool Daemon);

}  // namespace server
