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

#include <cstdint>
#include <memory>
#include <string>

namespace common {
class IMessageLoop;
class TMessageLoop;
}

namespace server {

// Service states as the status record holds them.
enum TServiceState : int32_t {
    svcStopped = 1,
    svcStartPending = 2,
    svcStopPending = 3,
    svcRunning = 4,
};

struct TServiceStatus {
    int32_t CurrentState = svcStartPending;
    int32_t ExitCode = 0;                 // 1066 when the start failed
    int32_t ServiceSpecificExitCode = 0;  // ServiceStart's result then
    int32_t WaitHint = 0;
};

// Control codes.
inline constexpr int32_t kControlStop = 1;
inline constexpr int32_t kControlInterrogate = 4;
inline constexpr int32_t kControlShutdown = 5;
inline constexpr int32_t kControlUser = 128;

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
    void ReportStatus();

    void ConsoleLine(const std::string& Line) const;

    TMainServiceThreadFactory factory_;
    TServiceStatus status_;
    std::string startError_;  // why ServiceStart failed
    std::unique_ptr<TMainServiceObject> serviceObject_;
    int32_t notifiedState_ = 0;
};

// Blocks the control signals in the calling thread (and the threads it
// creates later); call before any thread starts.
void BlockControlSignals();
// The control code of a signal: 1 SIGTERM, 5 SIGINT, 128+n SIGRTMIN+n; 0
// for any other.
int32_t ControlCodeOfSignal(int Signal);
// The text of the status file for a status record.
std::string ServiceStatusText(const TServiceStatus& Status, long Pid);
// Full path of the status file, and of the pid file of a daemon.
std::string ServiceStatusFileName();
std::string ServicePidFileName();
// Replaces a file's content atomically (a temporary file renamed over it).
bool ReplaceFile(const std::string& Path, const std::string& Content);
// Sends one message to systemd when NOTIFY_SOCKET names it.
void NotifyServiceManager(const std::string& Message);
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
