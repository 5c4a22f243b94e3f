// TServerMainServiceThread: the program's main service thread as the service
// sees it. It owns the server's TICDMainServiceThread, created and started by
// the constructor, and hands the service's requests on to it; the thread's
// status reports reach the service's callback unchanged (both number their
// states 1 starting, 2 running, 3 stopping, 4 stopped).
//
// The system start-up (TICDSystemStartup) fills the thread's hooks: the
// router with its CT link, the client protocol server, the system
// initialisation and the components' shutdown. The outside-system clients
// join the hooks as they are built.
//
// Its methods run on the service event thread; the status callback runs on
// the main service thread. The destructor terminates and waits for the
// thread.
#pragma once

#include "Server/Source/service/IMainServiceThread.h"

#include <memory>
#include <string>
#include <vector>

namespace common {
class IMessageLoop;
}

namespace server {

class TICDMainServiceThread;
class TICDSystemStartup;
class TICDCfgDetails;
class TICDStaticDetails;

// The warnings a start gives for passwords still at their built-in
// defaults: the administrator login's (adminDefault) and the registering
// service client's ("Service Client Password"). Empty when none is.
std::vector<std::string> DefaultPasswordWarnings(const TICDCfgDetails& cfg, bool adminDefault);
// The warnings a start gives for access the configuration leaves open: a
// default details' "Security_Level" at which no logon password is checked,
// and direct contact mode without the consoles' own "Direct Link Login".
std::vector<std::string> AccessWarnings(const TICDStaticDetails& config);

class TServerMainServiceThread final : public IMainServiceThread {
public:
    // applicationLoop: the loop of the program's main thread, where the
    // thread's application-thread steps run (not owned).
    TServerMainServiceThread(common::IMessageLoop* applicationLoop, TSystemStatusEvent OnStatus);
    ~TServerMainServiceThread() override;

    void Terminate() override;
    void WaitFor() override;
    void SetInitialisationReportPending(bool Pending) override;
    TICDCfgDetails* CfgDetails() override;
    bool RuntimeLogActive() override;
    void WriteRuntimeLog(const std::string& Text) override;
    void StartRuntimeLogging() override;
    void StopRuntimeLogging() override;
    void ApplyRuntimeLoggingSwitches() override;
    void SetTraceLogNoOfFiles(int32_t Count) override;
    void SetTraceLogLinesPerFile(int32_t Count) override;
    // A stopped voice server client starts again (on the application thread).
    void RestartVoiceServerClient() override;
    // The calendar client starts, stops or reconnects.
    void CalendarServerChanged() override;
    void ServerSettingsChanged() override;
    // The routing engine's lists, the journal, the clients, their devices and
    // the queues (TServerMainServiceThreadStatistics.cpp); false while there
    // is no routing engine.
    bool ReadStatistics(common::TStatisticsRecord& Stats) override;
    // The CT link, the two databases, the client protocol server and the
    // system's active calls; false while there is no routing engine.
    bool ReadCustomStatistics(common::TCustomStatisticsRecord& Stats) override;
    TReportGate& ReportGate() override;
    uint8_t SystemStatus() override;
    TICDStaticDetails* StaticDetails() override;
    void LockRouter() override;
    void UnlockRouter() override;
    // The main service thread's own block, the others as their components
    // exist; the status fields of a component this run has not started keep
    // their neutral values.
    void ReadServerStatus(TServerStatusSnapshot& Status) override;
    // False while the server has no calendar client.
    bool ReadCalendarClient(TCalendarClientSnapshot& Calendar) override;
    TICDEnvironment* Router() override;
    TICDRealtimeDetails* RealtimeDetails() override;
    // The runtime events (their queues read under the routing lock), the
    // update journal's count, the pending voice requests and the gateway
    // transactions, each under its own lock.
    bool ReadOfflineState(TOfflineState& State) override;
    // The audiences of the status and full statistics, the agent and the
    // full wallboard, counted under the realtime lock.
    bool ReadBroadcastCounts(TBroadcastCounts& Counts) override;
    // The device broadcasts' CT link tappers while the system runs.
    TGenericPointerList<TICDClientConn>* CTLinkTappers() override;
    void ClientServerOutput() override;
    void MakeIdleClients() override;
    std::string CommsStatusText(TICDClientConn* Connection) override;

    // The program's factory for the service, given the main thread's loop.
    static TMainServiceThreadFactory Factory(common::IMessageLoop& applicationLoop);

private:
    void ReadLinkStates(bool& CTLink, bool& ConfigDatabase, bool& LoggingDatabase, bool& ClientServer);

    TSystemStatusEvent onStatus_;
    // Outlives the thread whose hooks it fills.
    std::unique_ptr<TICDSystemStartup> startup_;
    std::unique_ptr<TICDMainServiceThread> thread_;
};

}  // namespace server
