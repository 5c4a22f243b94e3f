// The runtime events of the main service thread: one pass of its loop and
// the work of each event type.
#include <string>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/ExceptionMessage.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "common/ExceptionText.h"

namespace server {

namespace {

constexpr int64_t kRetryMs = 60000;       // an event whose next due time is not later retries after a minute
constexpr int64_t kSupervisionMs = 5000;  // start-up supervision period
constexpr int32_t kThrottleHours = 3;

// Holds the realtime state's lock for a scope.
using TRealtimeGuard = TLockHold<TICDRealtimeDetails>;

void Run(const std::function<void()>& hook)
{
    if (hook) hook();
}

}  // namespace

common::TDateTime TICDMainServiceThread::NowPlus(int64_t ms) const
{
    return common::IncMilliSeconds(common::Now(), ms);
}

bool TICDMainServiceThread::RuntimeEventPass()
{
    std::scoped_lock lock(mainLoopLock_);
    if (runtimeEvents_->Count() == 0) return false;
    std::unique_ptr<TRuntimeTimerEventItem> item = runtimeEvents_->PopDue(common::Now());
    if (!item) return false;
    DispatchRuntimeEvent(std::move(item));
    return true;
}

int TICDMainServiceThread::RunDueRuntimeEvents()
{
    int budget = runtimeEvents_->Count();
    int ran = 0;
    while (ran < budget && RuntimeEventPass()) ++ran;
    return ran;
}

void TICDMainServiceThread::Rearm(std::unique_ptr<TRuntimeTimerEventItem> item, common::TDateTime due)
{
    // An event never comes back at or before the time it was due: it would
    // run again at once and, being earliest, starve every other event.
    item->DueTime = due > item->DueTime ? due : NowPlus(kRetryMs);
    runtimeEvents_->Add(std::move(item));
}

void TICDMainServiceThread::ReportLoopException(const TRuntimeTimerEventItem* item, const std::string& message)
{
    const std::string step = std::to_string(DebugStep.load());
    if (item != nullptr) {
        WriteRunErrorLog("4000", std::to_string(item->EventType), message,
                         "ST:" + std::to_string(item->SubType) + ", DC:" + step);
    } else {
        WriteRunErrorLog("4000", "-1", message, "DC:" + step);
    }
    if (!MainTrace) return;
    const std::string dots(52, '.');
    TraceFields({dots});
    TraceFields({"Runtime Trigger Events", "Exception", "Error", message});
    if (item != nullptr) {
        TraceFields({"Runtime Trigger Events", "Exception", "EventType:" + std::to_string(item->EventType),
                     std::to_string(item->SubType)});
    }
    TraceFields({dots});
}

void TICDMainServiceThread::DispatchRuntimeEvent(std::unique_ptr<TRuntimeTimerEventItem> item)
{
    if (!item) return;
    // What the record of a failure names, kept apart from the item, which a
    // re-arm hands back to the list.
    TRuntimeTimerEventItem facts(item->EventType);
    facts.SubType = item->SubType;
    try {
        const TICDCfgDetails& cfg = *StaticDetails->CfgDetails;
        const common::TDateTime now = common::Now();
        switch (item->EventType) {
        case rteBroadcast:
            DispatchBroadcast(std::move(item));
            break;
        case rteOutOfHoursEvent: {
            common::TDateTime due = item->DueTime;
            if (item->EventObject != nullptr && Hooks.NextBusinessHoursPeriod) {
                try {
                    due = Hooks.NextBusinessHoursPeriod(item->EventObject);
                } catch (...) {
                    // The due time stays; the event retries later.
                }
            }
            item->DueTime = due > item->DueTime ? due : NowPlus(kRetryMs);
            TraceFields({FormatTimeStamp(item->DueTime), "RuntimeEvent", "rteOutOfHoursEvent", "oohestSetTrigger",
                         "Enabled"});
            runtimeEvents_->Add(std::move(item));
            break;
        }
        case rteSystemStatus:
            Run(Hooks.PrepareSystemStatusBroadcast);
            Rearm(std::move(item), NowPlus(cfg.SystemStatusBroadcastRefresh));
            break;
        case rteSummaryLog:
            if (DatabaseUpdates) Run(Hooks.SummaryRefresh);
            Rearm(std::move(item), NowPlus(cfg.SummaryDatabaseRefresh));
            break;
        case rteEndOfDay: {
            const std::string due = FormatTimeStamp(item->DueTime);
            TraceFields({due, "RuntimeEvent", "rteEndOfDay", "Started"});
            TraceFields({due, "RuntimeEvent", "rteEndOfDay", "Completed"});
            item->LastProcessed = now;
            const common::TDateTime next(item->DueTime.Value + 1.0);
            Rearm(std::move(item), next);
            break;
        }
        case rteServiceStart:
            DispatchServiceStart(std::move(item));
            break;
        case rteDBTidyUp:
            if (Databases) Databases->DBTidyUp();
            item->LastProcessed = now;
            Rearm(std::move(item), NowPlus(int64_t{cfg.DatabaseReconnectDelay} * 1000));
            break;
        case rteRouter: {
            std::scoped_lock logon(LogonLogoutLock);
            auto* connection = static_cast<TICDClientConn*>(item->EventObject);
            if (MainTrace) {
                std::string text = "Main.Event(rteRouter.retLogout), IP:";
                if (connection != nullptr) {
                    text += std::string(std::string_view(connection->IPAddress)) + ":" +
                            std::to_string(connection->Port);
                }
                TraceFields({text});
            }
            if (Hooks.ClientLogoutCompletion) Hooks.ClientLogoutCompletion(connection, 1, item->DueTime);
            break;  // the item is freed here, also when the completion throws
        }
        case rteResetStats: {
            TraceFields({"RuntimeEvent", "rteResetStats", "Started"});
            TraceFields({"RuntimeEvent", "rteResetStats", "Reset.Statistics"});
            try {
                ResetStatistics();
            } catch (...) {
                TraceFields({"RuntimeEvent", "rteResetStats", "Reset.Statistics", "Exception"});
            }
            item->LastProcessed = now;
            // An interval below 1 hour would leave the event due for ever;
            // it becomes the daily default, kept in the configuration.
            TICDCfgDetails& settings = *StaticDetails->CfgDetails;
            if (settings.ResetStatsInterval < 1) settings.ResetStatsInterval = 24;
            const common::TDateTime next = AddHours(static_cast<uint32_t>(settings.ResetStatsInterval), item->DueTime);
            Rearm(std::move(item), next);
            break;
        }
        case rtePresence:
            if (item->PresenceRequest && Hooks.ProcessPresenceEvent) Hooks.ProcessPresenceEvent(*item->PresenceRequest);
            break;  // the request goes with the item
        case rtethrottle: {
            const std::string due = FormatTimeStamp(item->DueTime);
            TraceFields({due, "RuntimeEvent", "rtethrottle", "Started"});
            TraceFields({due, "RuntimeEvent", "rtethrottle", "Completed"});
            const int32_t hours = StaticDetails->ThrottleIntervalHours > 0 ? StaticDetails->ThrottleIntervalHours
                                                                            : kThrottleHours;
            Rearm(std::move(item), NowPlus(int64_t{hours} * 3600000));
            break;
        }
        case rteLogin: {
            const std::string due = FormatTimeStamp(item->DueTime);
            const std::string invoke = std::to_string(item->EventValue);
            TraceFields({due, "RuntimeEvent", "rteLogin", "Started", invoke});
            if (Hooks.ProcessDeferredLogin)
                Hooks.ProcessDeferredLogin(item->EventObject, item->EventData, item->EventValue);
            TraceFields({due, "RuntimeEvent", "rteLogin", "Completed", invoke});
            break;
        }
        default:
            break;  // no such event: freed
        }
    } catch (...) {
        ReportLoopException(&facts, CurrentExceptionMessage());
    }
}

void TICDMainServiceThread::DispatchBroadcast(std::unique_ptr<TRuntimeTimerEventItem> item)
{
    const TICDCfgDetails& cfg = *StaticDetails->CfgDetails;
    TICDRealtimeDetails& rt = *RealtimeDetails;
    // Every run reads what the routing thread changes under its routing lock:
    // the device status run the phones' calls and messages, the statistics
    // and wallboard runs the queues' waiting calls and agents. The routing
    // thread takes the realtime lock inside a queue's lock (its statistics
    // and notifications), so a run must never take a queue's lock inside the
    // realtime lock: it takes the routing lock first, which keeps the
    // routing thread out of its queues while the run reads them.
    std::unique_lock<TRoutingMutex> routing;
    if (TRoutingMutex* lock = routingLock_.load()) routing = std::unique_lock(*lock);
    TRealtimeGuard lock(rt);
    int32_t period = 0;
    switch (item->SubType) {
    case betStatusSummary:
        if (!rt.SupervisorStatusSubscribers.empty()) Run(Hooks.SendStatusStatisticsBroadcast);
        period = cfg.StatusStatisticsBroadcastRefresh;
        break;
    case betDeviceStatus:
        if (rt.DeviceBroadcasts && rt.DeviceBroadcasts->Count() > 0) {
            if (rt.OperatorSubscribers.empty()) {
                Run(Hooks.ResetDeviceStatusInformation);
            } else {
                Run(Hooks.BroadcastDeviceStatusChanges);
            }
        }
        period = cfg.DeviceStatusBroadcastRefresh;
        break;
    case betAgent:
        if (!rt.WallboardAgentSubscribers.empty()) Run(Hooks.SendAgentWallboardBroadcast);
        if (!rt.OperatorSubscribers.empty()) Run(Hooks.BroadcastOperatorWallboard);
        period = cfg.AgentWallboardBroadcastRefresh;
        break;
    case betWallboard:
        if (!rt.WallboardSubscribers.empty()) Run(Hooks.SendWallboardBroadcast);
        period = cfg.FullWallboardBroadcastRefresh;
        break;
    case betFullSummary:
        if (!rt.SupervisorStatisticsSubscribers.empty()) Run(Hooks.SendFullStatisticsBroadcast);
        period = cfg.FullStatisticsBroadcastRefresh;
        break;
    default:
        TraceFields({std::to_string(common::TickCountMs()), "RuntimeEvent", "rteBroadcast",
                     "bet???[" + std::to_string(item->SubType) + "]"});
        return;  // freed
    }
    Rearm(std::move(item), NowPlus(period));
}

void TICDMainServiceThread::DispatchServiceStart(std::unique_ptr<TRuntimeTimerEventItem> item)
{
    if (item->SubType == 0) {
        Run(Hooks.GetSystemStatus);
        Run(Hooks.AutomaticAgentLogon);
        item->SubType = 1;
        item->LastProcessed = common::Now();
        Rearm(std::move(item), NowPlus(kSupervisionMs));
        return;
    }
    const uint8_t voice = VoiceState.load();
    if (voice == vcsStarting) {
        item->LastProcessed = common::Now();
        Rearm(std::move(item), NowPlus(kSupervisionMs));
        return;
    }
    if (voice == vcsStopping || voice == vcsStopped)
        AddReportEntry("ERR0060", "", "Unable to connect to voice server.");
    SetInitialisationReportFlag(true);
    WriteInitialisationReport();
    // Supervision ends: the item is freed.
}

void TICDMainServiceThread::ResetStatistics()
{
    TICDRealtimeDetails& rt = *RealtimeDetails;
    TRealtimeGuard lock(rt);
    if (rt.SystemDelivery) rt.SystemDelivery->ResetCounters();
    for (const auto& list : rt.DeliveryLists) {
        if (!list) continue;
        for (int i = 0; i < list->Count(); ++i) list->Items(i)->ResetCounters();
    }
    if (rt.HandlingList) {
        for (int i = 0; i < rt.HandlingList->Count(); ++i) rt.HandlingList->Items(i)->ResetCounters();
    }
    if (rt.QueueAgentActivity) {
        TRealtimeQueueAgentActivityList& activity = *rt.QueueAgentActivity;
        {
            TLockHold activityHold(activity);
            for (int i = 0; i < activity.Count(); ++i) {
                if (TRealtimeQueueAgentHandlingItem* a = activity.GetObjectAt(i)) a->Counters = {};
            }
        }
        activity.DeleteDisabledRealtimeQueueAgentHandlingItems();
    }
}

}  // namespace server
