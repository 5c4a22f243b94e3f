// IMainServiceThread: what the service needs of the server's main service
// thread, the running server. The service event thread creates one through a
// factory when it handles a start event and stops it with Terminate and
// WaitFor when it handles a stop event; the thread reports each state change
// through the status callback it was created with, on its own thread.
//
// The settings and trace log members are used by the online registry changes
// on the service event thread while the thread runs; the statistics members
// by the statistics replies. None of them may wait for the service event
// thread.
#pragma once

#include "common/protocol/ServicePortRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace server {

class TICDCfgDetails;

// States the thread reports: 1 starting, 2 running, 3 stopping, 4 stopped.
enum TServerState : uint8_t {
    ssStartPending = 0,  // the service object's own: a start is under way
    ssStarting = 1,
    ssRunning = 2,
    ssStopping = 3,
    ssStopped = 4,
};

class IMainServiceThread {
public:
    virtual ~IMainServiceThread() = default;

    // Asks the thread to end; WaitFor returns once it has ended (after its
    // last status report).
    virtual void Terminate() = 0;
    virtual void WaitFor() = 0;

    // Makes the thread write its initialisation report at its next
    // opportunity and at its shutdown.
    virtual void SetInitialisationReportPending(bool Pending) = 0;

    // The running server's registry settings; nullptr while it has none.
    virtual TICDCfgDetails* CfgDetails() = 0;
    // The runtime trace log.
    virtual bool RuntimeLogActive() = 0;
    virtual void WriteRuntimeLog(const std::string& Text) = 0;
    virtual void StartRuntimeLogging() = 0;
    virtual void StopRuntimeLogging() = 0;
    virtual void ApplyRuntimeLoggingSwitches() = 0;
    virtual void SetTraceLogNoOfFiles(int32_t Count) = 0;
    virtual void SetTraceLogLinesPerFile(int32_t Count) = 0;
    // Starts the voice server client again when it is stopped.
    virtual void RestartVoiceServerClient() = 0;
    // Lets the calendar client start, stop or reconnect after its server
    // name or port changed.
    virtual void CalendarServerChanged() = 0;

    // Snapshots for the statistics replies; false when the objects they come
    // from do not exist (early in start-up, late in shutdown).
    virtual bool ReadStatistics(common::TStatisticsRecord& Stats) = 0;
    virtual bool ReadCustomStatistics(common::TCustomStatisticsRecord& Stats) = 0;
};

// The status callback: (thread, state, reason); the reason only with state 4
// (0 a stop on request, 1 to 3 a CT link failure, 5 the configuration
// database failed at start-up).
using TSystemStatusEvent = std::function<void(IMainServiceThread* Thread, int32_t State, int32_t Reason)>;

// Creates and starts the main service thread.
using TMainServiceThreadFactory = std::function<std::unique_ptr<IMainServiceThread>(TSystemStatusEvent OnStatus)>;

}  // namespace server
