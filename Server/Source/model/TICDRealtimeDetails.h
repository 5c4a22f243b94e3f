// TICDRealtimeDetails: the server's run-time state outside the
// configuration: the system-wide delivery statistics, the lists of realtime
// statistics records, the subscribers of each realtime broadcast, the device
// broadcast list, the calls in progress, the client connections and the
// per-queue, per-agent activity. Created and freed by the main service
// thread together with the configuration.
//
// Its lock (re-entrant: a holder may enter it again) guards the subscriber
// lists and the statistics records. The lists with a lock of their own
// (device broadcasts, calls in progress, client connections, activity) are
// locked after it, never before. The routing thread takes it inside a
// queue's lock, so a holder takes no queue's lock: a reader of the queues
// takes the routing lock before this one instead. The seven
// subscriber lists refer to client connections and own nothing; a connection
// is in a list at most once (callers test before adding). Fires no events.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/model/TRealtimeMonitorList.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"

namespace server {

class TICDClientConn;

// A broadcast's subscribers: client connections, not owned.
using TClientSubscriberList = std::vector<TICDClientConn*>;

class TICDRealtimeDetails {
public:
    TICDRealtimeDetails();
    ~TICDRealtimeDetails();
    TICDRealtimeDetails(const TICDRealtimeDetails&) = delete;
    TICDRealtimeDetails& operator=(const TICDRealtimeDetails&) = delete;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Delivery lists: ICD queues, ICD agents, voice queues, application
    // queues, console queues, service queues.
    static constexpr int DeliveryListCount = 6;

    std::unique_ptr<TRealtimeDeliveryItem> SystemDelivery;
    TClientSubscriberList AgentQueueStatisticsSubscribers;  // broadcast flag bit 6
    TClientSubscriberList InformationSubscribers;           // bit 0
    TClientSubscriberList SupervisorStatusSubscribers;      // bit 1
    TClientSubscriberList WallboardAgentSubscribers;        // bit 3
    TClientSubscriberList WallboardSubscribers;             // bit 4
    TClientSubscriberList SupervisorStatisticsSubscribers;  // bit 5
    TClientSubscriberList OperatorSubscribers;              // bit 2
    std::unique_ptr<TDeviceBroadcastList> DeviceBroadcasts;
    std::array<std::unique_ptr<TRealtimeDeliveryList>, DeliveryListCount> DeliveryLists;
    std::unique_ptr<TRealtimeHandlingList> HandlingList;
    std::unique_ptr<TRealtimeMonitorList> MonitorList;
    std::unique_ptr<TRealtimeModuleList> ModuleList;
    std::unique_ptr<TRealtimeQueueAgentActivityList> QueueAgentActivity;
    std::unique_ptr<TICDCallListLog> CallsInProgress;
    std::unique_ptr<TICDClientConnList> ClientConnections;

private:
    TRealtimeMutex lock_;  // may be entered again by the thread that holds it
};

}  // namespace server
