/*
 * Creates the run-time lists and statistics that the realtime broadcasts work from, and frees them
 * step by step. Neither the constructor nor the destructor takes the object's own lock, so no
 * other thread may be using the object at either time.
 */
#include "Server/Source/model/TICDRealtimeDetails.h"

#include "Server/Source/model/DiagnosticStep.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

TICDRealtimeDetails::TICDRealtimeDetails()
    : SystemDelivery(std::make_unique<TRealtimeDeliveryItem>(0, 1)),
      DeviceBroadcasts(std::make_unique<TDeviceBroadcastList>()),
      HandlingList(std::make_unique<TRealtimeHandlingList>()),
      MonitorList(std::make_unique<TRealtimeMonitorList>()),
      ModuleList(std::make_unique<TRealtimeModuleList>()),
      QueueAgentActivity(std::make_unique<TRealtimeQueueAgentActivityList>()),
      CallsInProgress(std::make_unique<TICDCallListLog>()),
      ClientConnections(std::make_unique<TICDClientConnList>())
{
    // The array starts with six null pointers, so each slot needs its list before use.
    for (auto& list : DeliveryLists) list = std::make_unique<TRealtimeDeliveryList>();
    // Held while its items are formatted or reset; a failed broadcast of
    // them writes its trace line under it.
    QueueAgentActivity->RankAs<TLockRank::SharedOnly>();
}

TICDRealtimeDetails::~TICDRealtimeDetails()
{
    // Freed in field order; the step number locates a failure on the way.
    SetDiagnosticStep(1000);
    SystemDelivery.reset();
    SetDiagnosticStep(1100);
    // These vectors hold plain pointers, so clearing them frees no connection. It comes before
    // ClientConnections is released at step 1600.
    for (TClientSubscriberList* list :
         {&AgentQueueStatisticsSubscribers, &InformationSubscribers, &SupervisorStatusSubscribers,
          &WallboardAgentSubscribers, &WallboardSubscribers, &SupervisorStatisticsSubscribers, &OperatorSubscribers})
        list->clear();
    SetDiagnosticStep(1200);
    DeviceBroadcasts.reset();
    SetDiagnosticStep(1300);
    for (auto& list : DeliveryLists) list.reset();
    SetDiagnosticStep(1400);
    HandlingList.reset();
    MonitorList.reset();
    ModuleList.reset();
    SetDiagnosticStep(1500);
    CallsInProgress.reset();
    SetDiagnosticStep(1600);
    ClientConnections.reset();
    SetDiagnosticStep(1700);
    // Declared before CallsInProgress, but released after the calls and the connections.
    QueueAgentActivity.reset();
    SetDiagnosticStep(1800);
}

}  // namespace server
