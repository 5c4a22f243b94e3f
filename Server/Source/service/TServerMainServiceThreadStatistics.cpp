// The service port's full statistics (type 9) read from the running server:
// the routing engine's lists, the update journal, the client protocol
// server, the logged-on clients and their devices, and one entry per ICD,
// console and script queue.
//
// The figures are a snapshot of the running server: they are read under the
// report gate, which keeps the objects alive, and under the routing lock, which keeps the
// queues, calls and devices from changing under the walks; each list is read
// under its own lock inside it (routing lock, client list, connection; or
// routing lock, queue, its device list).
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/service/TServerMainServiceThread.h"
#include "Server/Source/service/reports/ReportText.h"
#include "Server/Source/sessions/TClientSessions.h"

#include <map>
#include <mutex>
#include <tuple>

namespace server {
namespace {

// A console device can take a console call: the test the routing engine
// makes when an operator accepts a console or service call.
bool ConsoleAvailable(const TDeviceQueueItem& device, const TICDEnvironment& router)
{
    return device.IsConnectionAvailable(router.Now(), router.DeviceIdleWrapup());
}

// The monitored device of a logged-on client's extension; nullptr when it has
// none.
TDeviceQueueItem* MonitoredDevice(TICDEnvironment& router, const TICDClientConn& client)
{
    if (client.Extension.str().empty()) return nullptr;
    TDeviceQueueItem* device = router.DeviceList().FindDevice(client.Extension.str().c_str());
    return device != nullptr && device->MonitorInd ? device : nullptr;
}

void ReadClients(TICDEnvironment& router, TICDClientConnList& clients, common::TStatisticsRecord& s)
{
    const common::TDateTime now = router.Now();
    const int32_t guard = router.DeviceIdleWrapup();
    TLockHold<TICDClientConnList> list(clients);
    for (int i = 0; i < clients.Count(); ++i) {
        TICDClientConn* client = clients.Items(i);
        if (client == nullptr) continue;
        TLockHold<TICDClientConn> hold(*client);
        const bool agentClient = client->ClientType == ctAgent || client->ClientType == ctOperator;
        if (agentClient && client->LoginState != clfLoggedOut) {
            const bool icd = client->DeviceItem != nullptr && client->DeviceItem->ICDFlag;
            ++(icd ? s.LoggedOnICDAgents : s.LoggedOnOtherAgents);
        }
        if (client->LoginState != clfLoggedIn || client->Agent == nullptr) continue;
        TDeviceQueueItem* device = MonitoredDevice(router, *client);
        if (device == nullptr) continue;
        if (device->IsAvailable(now, guard)) ++s.AvailableAgentDevices;
        if (client->ClientType == ctOperator && ConsoleAvailable(*device, router)) ++s.AvailableOperatorDevices;
    }
}

// The waiting and active calls of each script queue's delivery item, read
// under the realtime lock.
using TScriptFigures = std::map<const TBaseQueue*, std::pair<int32_t, int32_t>>;

void ReadScriptFigures(TICDRealtimeDetails& rt, TScriptFigures& figures)
{
    TLockHold rtHold(rt);
    for (const auto& list : rt.DeliveryLists) {
        const int count = list ? list->Count() : 0;
        for (int i = 0; i < count; ++i) {
            const TRealtimeDeliveryItem* item = list->Items(i);
            if (item != nullptr && item->Queue != nullptr && item->Queue->QueueType == qtScript)
                figures[item->Queue] = {item->Counters.Waiting_Calls, item->Counters.Active_Calls};
        }
    }
}

void ReadQueues(TICDEnvironment& router, const TScriptFigures& scripts, common::TStatisticsRecord& s)
{
    for (TBaseQueue* q = router.QueueList().FirstQueue(); q != nullptr; q = q->NextQueue()) {
        common::TStatisticsQueue entry;
        entry.Reference = q->QueueRef;
        entry.DefinitionNumber = q->KindCode;
        std::scoped_lock queueLock(q->Mutex());
        if (q->QueueType == qtICD) {
            auto& icd = static_cast<TICDQueue&>(*q);
            entry.Type = common::TStatisticsQueueType::ICD;
            entry.ValueA = static_cast<int32_t>(icd.Calls.size());
            std::scoped_lock agentsLock(icd.Agents.Mutex());
            entry.ValueB = icd.Agents.AvailableCount.load();
            for (const TQueueAgentDeviceNode* n = icd.Agents.FirstNode(); n != nullptr; n = n->NextNode())
                if (n->IsAvailable()) ++entry.ValueC;
        } else if (q->QueueType == qtConsole) {
            auto& console = static_cast<TConsoleQueue&>(*q);
            entry.Type = common::TStatisticsQueueType::Console;
            entry.ValueA = static_cast<int32_t>(console.Calls.size());
            std::scoped_lock operatorsLock(console.Operators.Mutex());
            entry.ValueB = console.Operators.AvailableCount.load();
            for (int32_t i = 0; i < console.Operators.Count(); ++i) {
                const TQueueAgentDeviceNode* n = console.Operators.Items(i);
                if (n != nullptr && n->Active && n->Device != nullptr && ConsoleAvailable(*n->Device, router))
                    ++entry.ValueC;
            }
        } else if (q->QueueType == qtScript) {
            entry.Type = common::TStatisticsQueueType::Script;
            if (const auto found = scripts.find(q); found != scripts.end())
                std::tie(entry.ValueA, entry.ValueB) = found->second;
        } else {
            continue;
        }
        s.Queues.push_back(std::move(entry));
    }
}

}  // namespace

bool TServerMainServiceThread::ReadStatistics(common::TStatisticsRecord& Stats)
{
    std::shared_lock gate(thread_->ReportGate);
    // Without a routing engine there is no reply. The engine and the lists
    // are read only while the server runs: the start-up makes them and the
    // shutdown frees them on the main service thread without a lock that
    // this thread could take, but never while a reader holds the gate of a
    // running server.
    TICDEnvironment* router = startup_ && thread_->Status() == mssRunning ? startup_->Router() : nullptr;
    if (router == nullptr) return false;
    ReadLinkStates(Stats.CTLinkActive, Stats.ConfigDatabaseActive, Stats.LoggingDatabaseActive,
                   Stats.ClientServerActive);
    Stats.VoiceClientConnected = thread_->VoiceState.load() == vcsRunning;
    if (thread_->Databases) Stats.JournalEntries = thread_->Databases->UpdateWriter.TransactionCount();
    if (TICDServer* server = startup_->Server()) Stats.ClientConnections = server->ConnectionCount();
    if (TVoiceServerHandlers* voice = startup_->VoiceHandlers())
        Stats.VoiceEvents = static_cast<int32_t>(voice->Pending().Count());
    Stats.RuntimeEvents = thread_->RuntimeEvents().Count();
    Stats.PostedRoutingEvents = router->OfflineEvents().Count();
    Stats.RoutingTimerEvents = static_cast<int32_t>(router->TimerEvents().Count());
    Stats.OutstandingCTRequests = static_cast<int32_t>(router->CTRequests().Count());

    TRoutingLockHolder routing(*this);
    Stats.TelephonyCalls = static_cast<int32_t>(router->CallList().Count());
    Stats.DataCalls = static_cast<int32_t>(router->SystemCallList().Count());
    {
        TLockHold<TDeviceQueueList> devices(router->DeviceList());
        for (int32_t i = 0; i < router->DeviceList().Count(); ++i) {
            const TDeviceQueueItem* device = router->DeviceList().Item(i);
            if (device->MonitorInd && device->VoiceState != vpsAvailable && device->VoiceState != vpsStopped)
                ++Stats.VoicePortsInUse;
        }
    }
    TScriptFigures scripts;
    if (TICDRealtimeDetails* rt = thread_->RealtimeDetails.get()) {
        if (rt->CallsInProgress) {
            TLockHold<TICDCallListLog> calls(*rt->CallsInProgress);
            Stats.OpenCallHistory = rt->CallsInProgress->Count();
        }
        if (rt->ClientConnections) ReadClients(*router, *rt->ClientConnections, Stats);
        ReadScriptFigures(*rt, scripts);
        TLockHold rtHold(*rt);
        if (rt->SystemDelivery) {
            Stats.SystemWaitingCalls = rt->SystemDelivery->Counters.Waiting_Calls;
            Stats.SystemActiveCalls = rt->SystemDelivery->Counters.Active_Calls;
        }
    }
    ReadQueues(*router, scripts, Stats);
    return true;
}

}  // namespace server
