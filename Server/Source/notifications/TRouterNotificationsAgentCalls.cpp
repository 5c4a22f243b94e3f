// TRouterNotifications: what happens to a call at an agent's device: queue
// calls followed through their life at the agent (AgentCallNE), the agent's
// own calls (AgentCallInfoNE) and the calls of a monitored device
// (DeviceCallNE).
#include <algorithm>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/notifications/NotificationText.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/notifications/ClientLoginState.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/ExceptionText.h"

namespace server {

using common::TDateTime;
using namespace notifications;

namespace {

using TMembershipCounters = TRealtimeQueueAgentHandlingItem::TCounters;

// The link code of a queue kind that delivers to devices, by link type.
std::string AgentLinkCode(TQueueType type, int32_t linkType)
{
    switch (type) {
    case qtICD:
        switch (linkType) {
        case 3: return "ILICD";
        case 11: return "ILINT";
        case 13: return "ILEML";
        case 14: return "ILCDQ";
        default: return {};
        }
    case qtConsole:
        return linkType == 9 ? "ILCON" : linkType == 15 ? "ILAPQ" : std::string();
    case qtService: return "ILSRV";
    case qtOutbound: return "ILOUT";
    case qtAgent: return "ILADD";
    default: return {};
    }
}

int32_t Percent(int32_t count, double target) { return static_cast<int32_t>(std::lround(count / target * 100.0)); }

void AddWait(TRealtimeDeliveryItem::TCounters& c, int32_t wait)
{
    c.Last_Wait = wait;
    c.Longest_Wait_Call = std::max(c.Longest_Wait_Call, wait);
    ++c.Average_Wait_Total;
    c.Average_Wait_Time += wait;
}

}  // namespace

void TRouterNotifications::ServiceLevel(TRealtimeDeliveryItem& r, const TICDQueueDetails& q, int32_t absolute,
                                        int32_t relative)
{
    auto& c = r.Counters;
    if (q.SLA_AGR_ANS_Time < relative) ++c.Calls_Breached_SLA;
    if (q.GOS1_AGR_ANS_Time >= absolute) ++c.Abs_Calls_Ans_GOS1;
    if (q.GOS1_AGR_ANS_Time >= relative) ++c.Rel_Calls_Ans_GOS1;
    if (q.GOS2_AGR_ANS_Time >= absolute) ++c.Abs_Calls_Ans_GOS2;
    if (q.GOS2_AGR_ANS_Time >= relative) ++c.Rel_Calls_Ans_GOS2;
    const double gos1 = q.GOS1_AGR_Percent_Calls / 100.0 * c.Answered_Calls;
    if (gos1 > 0) {
        c.Abs_Calls_Ans_GOS1_Percent = Percent(c.Abs_Calls_Ans_GOS1, gos1);
        c.Rel_Calls_Ans_GOS1_Percent = Percent(c.Rel_Calls_Ans_GOS1, gos1);
    }
    const double gos2 = q.GOS2_AGR_Percent_Calls / 100.0 * c.Answered_Calls;
    if (gos2 > 0) {
        c.Abs_Calls_Ans_GOS2_Percent = std::min(100, Percent(c.Abs_Calls_Ans_GOS2, gos2));
        c.Rel_Calls_Ans_GOS2_Percent = std::min(100, Percent(c.Rel_Calls_Ans_GOS2, gos2));
    }
}

void TRouterNotifications::AgentCallNE(TQueueAgentDeviceInstance* membership, TDateTime time, int32_t cause,
                                       int32_t expiryKind, int32_t event, TICDCallInformation* info, bool messageCall)
{
    auto step = [this](int32_t n) { thread_.DebugStep = n; };
    try {
        step(200000);
        if (membership == nullptr || membership->Queue == nullptr || info == nullptr) return;
        TBaseQueue* queue = membership->Queue;
        TDeviceQueueItem* device = membership->Device;
        const TQueueType type = queue->QueueType;
        TICDClientConn* w = membership->Client != nullptr && device != nullptr && device->LogonClient == membership->Client
                                ? membership->Client
                                : nullptr;
        TICDAgentDetails* wAgent = w != nullptr ? w->Agent : nullptr;
        Trace({"AgentCallNE", "RouterEvent", "agentCallState", QueueTypeText(type), AgentCallEventText(event),
               "QN:" + queue->QueueRef, "QD:" + queue->QueueName, "CI:" + std::to_string(info->CallIdentifier),
               membership->GetDeviceNumber(), std::to_string(expiryKind), info->CallCLI, info->CallDDI});
        Trace({"AgentCallNE", "CallInfo", CallInfoLine(info, event), "Cause:" + std::to_string(cause)});

        step(201000);
        TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
        if (messageCall) header->StartKind = 4;
        step(204000);
        auto item = NewItem(time, info);
        if (w != nullptr) {
            if (wAgent != nullptr) item->Agent_Unique_Ref = wAgent->Agent_Unique_Ref.str();
            item->AgentCategory = w->AgentCategory;
            item->Extension = w->Extension;
            item->IPAddress = w->IPAddress;
            item->Session_ID = w->SessionID;
            item->Connection = w;
        }
        bool write = true;
        auto code = [&](const char* c) {
            item->CallEvent = c;
            item->AgentEvent = c;
        };
        auto reasonByExpiry = [&] {
            std::string c, r;
            if (ExpiryReasonCodes(expiryKind, c, r)) {
                item->ReasonType = c;
                item->ReasonUniqueRef = r;
            }
        };

        step(205000);
        const bool delivers = type == qtICD || type == qtAgent || type == qtConsole || type == qtService || type == qtOutbound;
        std::string linkReference;
        if (queue->Details != nullptr) {
            linkReference = queue->Details->Queue_Unique_Ref.str();
            item->DeviceKind = AgentLinkCode(type, queue->KindCode);
            item->Device = linkReference;
        } else {
            item->DeviceKind = "ILNON";
        }
        // The agent whose current call this is.
        TICDAgentDetails* current = type == qtAgent ? AgentOfQueue(queue) : wAgent;
        if (delivers) {
            Count([&] {
                if (TRealtimeHandlingItem* a = AgentStats(current)) {
                    if (event != aceCallFinish && event != aceCallExpired)
                        a->CurrentCall = header;
                    else if (a->CurrentCall == header)
                        a->CurrentCall = nullptr;
                }
            });
        }
        TRealtimeQueueAgentHandlingItem* mstats = MembershipStats(membership);
        const bool outbound = type == qtOutbound;
        auto firstConnection = [&](bool waitFigures, bool systemWaits) {
            Count([&] {
                // A call never offered has no offer time: nothing to add.
                if (TRealtimeHandlingItem* a = AgentStats(wAgent); a != nullptr && type != qtAgent && IsSet(header->OfferTime))
                    a->Counters.Offer_Call_Time += WholeSecondsBetween(time, header->OfferTime);
                const int32_t wait = WholeSecondsBetween(time, header->QueueEntryTime);
                if (TRealtimeDeliveryItem* q = QueueStats(queue)) {
                    auto& c = q->Counters;
                    --c.Waiting_Calls;
                    ++c.Active_Calls;
                    ++c.Answered_Calls;
                    if (waitFigures) {
                        AddWait(c, wait);
                        ++c.Average_Answer_Connect_Total;
                        c.Average_Answer_Connect_Time += wait;
                    }
                }
                if (TRealtimeDeliveryItem* s = SystemStats()) {
                    auto& c = s->Counters;
                    --c.Waiting_Calls;
                    ++c.Active_Calls;
                    if (systemWaits) {
                        const int32_t systemWait = WholeSecondsBetween(time, header->Start_Date_time);
                        ++c.Answered_Calls;
                        AddWait(c, systemWait);
                        ++c.Average_Answer_Connect_Total;
                        c.Average_Answer_Connect_Time += systemWait;
                    }
                }
                if (mstats != nullptr) {
                    TMembershipCounters& m = mstats->Counters;
                    const int32_t alerting = WholeSecondsBetween(time, header->AlertingStartTime);
                    if (outbound) {
                        ++m.Total_Out_Active_Calls;
                        ++m.Total_Out_Alerting_Calls;
                        m.Total_Out_Alerting_Time += alerting;
                        m.Longest_Out_Alerting_Time = std::max(m.Longest_Out_Alerting_Time, wait);
                    } else {
                        ++m.Total_In_Active_Calls;
                        ++m.Total_In_Alerting_Calls;
                        m.Total_In_Alerting_Time += alerting;
                        m.Longest_In_Alerting_Time = std::max(m.Longest_In_Alerting_Time, wait);
                    }
                    mstats->Changed = true;
                }
            });
            header->SetConnectedStartTime(time);
            if (type == qtICD && queue->Details != nullptr) {
                const int32_t absolute = WholeSecondsBetween(header->ConnectedStartTime,
                                                        IsSet(header->DeliveryTime) ? header->DeliveryTime
                                                                                    : header->QueueEntryTime);
                const int32_t relative = WholeSecondsBetween(header->ConnectedStartTime, header->QueueEntryTime);
                std::string line;
                Count([&] {
                    if (TRealtimeDeliveryItem* q = QueueStats(queue)) {
                        ServiceLevel(*q, *queue->Details, absolute, relative);
                        const auto& c = q->Counters;
                        auto pair = [&](const char* label, int32_t v) {
                            line += std::string(line.empty() ? "" : " ") + "\"" + label + "\" " + std::to_string(v);
                        };
                        pair("Absolute_Call_Time:", absolute);
                        pair("Relative_Call_Time:", relative);
                        pair("Calls_Breached_SLA:", c.Calls_Breached_SLA);
                        pair("Abs_Calls_Ans_GOS1:", c.Abs_Calls_Ans_GOS1);
                        pair("Rel_Calls_Ans_GOS1:", c.Rel_Calls_Ans_GOS1);
                        pair("Abs_Calls_Ans_GOS2:", c.Abs_Calls_Ans_GOS2);
                        pair("Rel_Calls_Ans_GOS2:", c.Rel_Calls_Ans_GOS2);
                        pair("Abs_Calls_Ans_GOS1_Percent:", c.Abs_Calls_Ans_GOS1_Percent);
                        pair("Rel_Calls_Ans_GOS1_Percent:", c.Rel_Calls_Ans_GOS1_Percent);
                        pair("Abs_Calls_Ans_GOS2_Percent:", c.Abs_Calls_Ans_GOS2_Percent);
                        pair("Rel_Calls_Ans_GOS2_Percent:", c.Rel_Calls_Ans_GOS2_Percent);
                    }
                    if (TRealtimeDeliveryItem* s = SystemStats()) ServiceLevel(*s, *queue->Details, absolute, relative);
                });
                if (!line.empty()) Trace({"AgentCallNE", "CallInfo", "ICDQueue.RealtimeDelivery," + line});
            }
            if (header->AgentSkillLevel == -1) header->SetAgentSkillLevel(membership->GetSkillLevel());
        };
        auto countExpired = [&] {
            if (expiryKind != 1 || mstats == nullptr) return;
            Count([&] {
                ++mstats->Counters.Total_Expired_Calls;
                mstats->Changed = true;
            });
        };

        if (type == qtAgent) {
            step(224000);
            if (Unset(header->Call_Category_Code)) {
                header->CallCategory = 2;
                header->SetCallCategoryCode("ICDA");
            }
            item->DeviceKind = "ILADD";
            if (Unset(header->Agent_Unique_Ref)) {
                header->SetAgentUniqueRef(item->Agent_Unique_Ref.str());
                header->SetAgentCategory(item->AgentCategory.str());
            }
            switch (event) {
            case aceCallExpired:
                header->CallState = 1;
                header->AgentCopy.clear();
                code("DCONN");
                if (!Unset(header->Agent_Unique_Ref)) header->SetAgentCategory(item->AgentCategory.str());
                reasonByExpiry();
                countExpired();
                break;
            case aceCallDelivered:
                header->CallState = 3;
                header->AgentCopy = item->Agent_Unique_Ref.str();
                code("ALERT");
                QCI(queue, info, qcnOffering, time);
                break;
            case aceCallConnected:
                step(226000);
                if (header->CallState != 4 && header->CallState != 5) firstConnection(false, false);
                header->CallState = 4;
                code("CONN");
                if (Unset(header->Completion_Code)) header->SetCompletionCode("ACOMP");
                if (Unset(header->Delivery_Queue_Unique_Ref)) header->SetDeliveryQueueUniqueRef(queue->QueueRef);
                header->SetAgentUniqueRef(item->Agent_Unique_Ref.str());
                header->SetAgentCategory(item->AgentCategory.str());
                break;
            case aceCallHeld:
                header->CallState = 5;
                code("HELD");
                break;
            case aceCallFinish:
                header->CallState = 7;
                code("DCONN");
                break;
            default: write = false; break;
            }
        } else if (delivers) {
            step(206000);
            if (Unset(header->Call_Category_Code)) {
                header->CallCategory = 1;
                header->SetCallCategoryCode("ICDQ");
            }
            const bool service = type == qtService;
            switch (event) {
            case aceCallExpired:
                step(208000);
                Count([&] {
                    TRealtimeHandlingItem* a = AgentStats(wAgent);
                    if (a != nullptr && IsSet(header->OfferTime))
                        a->Counters.Offer_Call_Time += WholeSecondsBetween(time, header->OfferTime);
                });
                header->CallState = 1;
                header->AgentCopy.clear();
                code("ACWDN");
                reasonByExpiry();
                countExpired();
                break;
            case aceCallDelivered:
                step(206060);
                if (outbound) {
                    write = false;
                    break;
                }
                header->CallState = 3;
                header->AgentCopy = item->Agent_Unique_Ref.str();
                header->OfferTime = time;
                code("ACOFF");
                QCI(queue, info, qcnOffering, time);
                break;
            case aceCallAccepted:
                step(206070);
                header->CallState = 3;
                if (outbound) {
                    header->AgentCopy = item->Agent_Unique_Ref.str();
                    header->OfferTime = time;
                }
                code("ACAPT");
                break;
            case aceCallConnected:
                step(206080);
                if (header->CallState != 4 && header->CallState != 5) firstConnection(true, type == qtICD);
                step(206310);
                header->CallState = 4;
                code("CONN");
                if (Unset(header->Completion_Code)) header->SetCompletionCode("ACOMP");
                if (Unset(header->Delivery_Queue_Unique_Ref) && !linkReference.empty())
                    header->SetDeliveryQueueUniqueRef(linkReference);
                if (Unset(header->Agent_Unique_Ref)) {
                    header->SetAgentUniqueRef(item->Agent_Unique_Ref.str());
                    header->SetAgentCategory(item->AgentCategory.str());
                }
                break;
            case aceCallHeld:
                step(211000);
                header->CallState = 5;
                code("HELD");
                break;
            case aceCallWorkNotReady:
                step(209000);
                if (service) {
                    write = false;
                    break;
                }
                header->CallState = 6;
                header->SetWrapupStartTime(time);
                code("AWNR");
                break;
            case aceCallCompletion:
                step(210000);
                if (service) {
                    write = false;
                    break;
                }
                header->CallState = 6;
                header->SetCompletionStartTime(time);
                code("ACMP");
                break;
            case aceCallFinish:
                step(207000);
                header->CallState = 7;
                code("ACFIN");
                break;
            case aceCallAlerting:
                if (type != qtICD) header->CallState = 4;
                write = false;
                break;
            default: write = false; break;
            }
        } else {
            write = false;
        }

        step(239000);
        DBCallUpdateFill(header, info);

        step(240000);
        if (w != nullptr && LoginStateOf(w) != clfLoggedOut) {
            info->DestinationAgentRef = wAgent != nullptr ? wAgent->Agent_Unique_Ref.str() : std::string();
            const int32_t sinceQueued = WholeSecondsBetween(time, header->QueueEntryTime);
            int32_t sendCode = -1;
            int32_t value = 0;
            switch (event) {
            case aceCallExpired: sendCode = 5; break;
            case aceCallDelivered: sendCode = 1; value = sinceQueued; break;
            case aceCallAccepted:
                if (messageCall) {
                    sendCode = 9;
                    value = sinceQueued;
                }
                break;
            case aceCallConnected: sendCode = 2; value = membership->WrapUpTime; break;
            case aceCallHeld: sendCode = 3; break;
            case aceCallWorkNotReady: sendCode = 4; break;
            case aceCallCompletion: sendCode = 13; value = membership->CompletionTime; break;
            case aceCallFinish: sendCode = 6; break;
            case aceCallAlerting: sendCode = 1; break;
            default: break;
            }
            std::string record;
            if (sendCode > 0 && BuildRecord(record, queue->QueueRef, static_cast<uint16_t>(sendCode),
                                             header->CallCategory, static_cast<uint16_t>(header->StartKind), info,
                                             value, cause, expiryKind)) {
                step(243000);
                if (type != qtAgent && queue->Details != nullptr && queue->Details->TappingConnections.Count() > 0)
                    common::FireEvent(Sends.Tappers, queue->Details->TappingConnections, std::as_const(record));
                common::FireEvent(Sends.AgentCallInfoStream, w, record);
            }
        }

        step(245000);
        if (event == aceCallExpired && expiryKind != 2) QCI(queue, info, qcnQueued, time);

        step(247000);
        if (write)
            NumberItem(item, header, true);
        else
            item.reset();
        step(249000);

        if (event == aceCallFinish || (event == aceCallExpired && header->Finished)) {
            step(250000);
            DBCallUpdateFinish(header, time);
            Journal(std::move(item), header, true);
            step(260000);
            const int32_t c = header->Connected_Time;
            const int32_t wrap = header->Wrapup_Time;
            const int32_t p = header->Completion_Time;
            Count([&] {
                if (event != aceCallFinish) {
                    if (TRealtimeDeliveryItem* q = QueueStats(queue)) --q->Counters.Waiting_Calls;
                    if (TRealtimeDeliveryItem* s = SystemStats()) --s->Counters.Waiting_Calls;
                    return;
                }
                auto connect = [c](auto& k) {
                    k.Longest_Connect_Call = std::max(k.Longest_Connect_Call, c);
                    ++k.Average_Connect_Total;
                    k.Average_Connect_Time += c;
                };
                if (header->CallCategory == 2) {
                    if (TRealtimeHandlingItem* a = AgentStats(AgentOfQueue(queue))) {
                        a->Counters.ICD_Agent_Inbound_Time += c;
                        ++a->Counters.ICD_Agent_Inbound_Calls;
                        connect(a->Counters);
                    }
                    if (TRealtimeDeliveryItem* q = QueueStats(queue)) {
                        --q->Counters.Active_Calls;
                        connect(q->Counters);
                    }
                    if (TRealtimeDeliveryItem* s = SystemStats()) --s->Counters.Active_Calls;
                    if (mstats != nullptr) {
                        TMembershipCounters& m = mstats->Counters;
                        --m.Total_In_Active_Calls;
                        ++m.Total_In_Answer_Calls;
                        m.Total_In_Answer_Time += c;
                        m.Longest_In_Connect_Time = std::max(m.Longest_In_Connect_Time, c);
                        mstats->Changed = true;
                    }
                    return;
                }
                if (TRealtimeHandlingItem* a = AgentStats(wAgent)) {
                    a->Counters.Work_Not_Ready_Time += wrap;
                    a->Counters.Work_Ready_Time += p;
                    a->Counters.ICD_Queue_Inbound_Time += c;
                    ++a->Counters.ICD_Queue_Inbound_Calls;
                    connect(a->Counters);
                }
                for (TRealtimeDeliveryItem* r : {QueueStats(queue), SystemStats()}) {
                    if (r == nullptr) continue;
                    auto& k = r->Counters;
                    --k.Active_Calls;
                    connect(k);
                    ++k.Average_Wrapup_Total;
                    k.Average_Wrapup_Time += wrap;
                    ++k.Average_Completion_Total;
                    k.Average_Completion_Time += p;
                }
                if (mstats != nullptr) {
                    TMembershipCounters& m = mstats->Counters;
                    if (outbound) {
                        --m.Total_Out_Active_Calls;
                        ++m.Total_Out_Answer_Calls;
                        m.Total_Out_Answer_Time += c;
                        m.Longest_Out_Connect_Time = std::max(m.Longest_Out_Connect_Time, c);
                        m.Out_Total_Work_Not_Ready_Time += wrap;
                        ++m.Out_Work_Not_Ready_Calls;
                        m.Total_Out_Work_Ready_Time += p;
                        ++m.Total_Out_Work_Ready_Calls;
                    } else {
                        --m.Total_In_Active_Calls;
                        ++m.Total_In_Answer_Calls;
                        m.Total_In_Answer_Time += c;
                        m.Longest_In_Connect_Time = std::max(m.Longest_In_Connect_Time, c);
                        m.Total_In_Work_Not_Ready_Time += wrap;
                        ++m.Total_In_Work_Not_Ready_States;
                        m.Total_In_Work_Ready_Time += p;
                        ++m.Total_In_Work_Ready_Calls;
                    }
                    mstats->Changed = true;
                }
            });
            step(267000);
            Trace({"AgentCallNE", "RouterEvent", "agentCallState", "CallComplete",
                   "CI:" + std::to_string(info->CallIdentifier), header->CallIdentifier});
            RemoveHeader(header, info);
            step(267700);
        } else {
            Journal(std::move(item), header, true);
        }
        // The membership's changed counters go out with the next realtime
        // statistics pass (its changed flag stays set until then).
        step(299999);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        const int32_t at = thread_.DebugStep.load();
        Trace({"AgentCallNotifyEvent", "Exception", message, "DC=" + std::to_string(at)});
        WriteRunErrorLog("1057", std::to_string(at), message, std::to_string(event));
    }
}

void TRouterNotifications::AgentCallInfoNE(TDeviceQueueItem* device, int32_t deviceEvent, TDateTime time,
                                           int32_t cause, int32_t extra, TICDCallInformation* info)
{
    const std::string number = device != nullptr ? device->Number() : std::string();
    try {
        if (info == nullptr) return;
        TICDClientConn* w = device != nullptr ? device->LogonClient : nullptr;
        TICDAgentDetails* wAgent = w != nullptr ? w->Agent : nullptr;
        Trace({"AgentCallInfoNE", "CallInfo",
               "Device:" + number + ", CI:" + std::to_string(info->CallIdentifier) + ", Event:" +
                   std::to_string(deviceEvent),
               CallInfoLine(info, deviceEvent)});
        TICDCallHeaderLog* header = DBCallUpdateCreate(info, time);
        DBCallUpdateFill(header, info);
        header->CallCategory = info->CallType ? 3 : 4;
        if (Unset(header->Call_Category_Code)) header->SetCallCategoryCode("NONI");
        if (Unset(header->Agent_Unique_Ref) && w != nullptr) {
            header->SetAgentUniqueRef(wAgent != nullptr ? wAgent->Agent_Unique_Ref.str() : std::string());
            header->SetAgentCategory(w->AgentCategory.str());
            header->AgentCopy = header->Agent_Unique_Ref;
        }
        auto item = NewItem(time, info);
        if (!Unset(header->Agent_Unique_Ref)) item->Agent_Unique_Ref = header->Agent_Unique_Ref;
        if (w != nullptr) {
            item->Extension = w->Extension;
            item->IPAddress = w->IPAddress;
            item->Session_ID = w->SessionID;
            item->AgentCategory = w->AgentCategory;
            item->Connection = w;
        }
        item->DeviceKind = "ILNON";
        Count([&] {
            if (TRealtimeHandlingItem* a = AgentStats(wAgent)) {
                if (deviceEvent == 1) {
                    if (a->CurrentCall == header) a->CurrentCall = nullptr;
                } else if (deviceEvent != 3 || a->CurrentCall == nullptr) {
                    a->CurrentCall = header;
                }
            }
        });
        bool write = false;
        auto code = [&](const char* c) {
            item->CallEvent = c;
            item->AgentEvent = c;
            write = true;
        };
        switch (deviceEvent) {
        case 1:
            code("DCONN");
            write = header->CallState != 0;
            header->Finished = true;
            header->SetDisconnectTime(time);
            if (cause == 5) header->SetCallType("W");
            if (Unset(header->Completion_Code))
                header->SetCompletionCode(header->CallState == 4 || header->CallState == 5 ? "ACOMP" : "ABAND");
            break;
        case 3:
        case 4:
            code("ALERT");
            if (header->CallState == 0) {
                header->CallState = 1;
                header->SetAlertingStartTime(time);
            }
            break;
        case 5:
            if (!IsSet(header->ConnectedStartTime)) header->SetConnectedStartTime(time);
            header->CallState = 4;
            code("CONN");
            break;
        case 10:
            header->CallState = 5;
            code("HELD");
            break;
        default: break;
        }
        if (w != nullptr && LoginStateOf(w) != clfLoggedOut) {
            int32_t sendCode = -1;
            int32_t sendExtra = 0;
            int32_t category = header->CallCategory;
            int inbound = -1;  // the direction shown for this record only
            switch (deviceEvent) {
            case 1: sendCode = 6; break;
            case 2: sendCode = 10; break;
            case 3: sendCode = 1; sendExtra = header->StartEventCode; category = 3; inbound = 1; break;
            case 4: sendCode = 1; sendExtra = header->StartEventCode; category = 4; inbound = 0; break;
            case 5: sendCode = 2; sendExtra = extra; break;
            case 10: sendCode = 3; sendExtra = extra; break;
            case 11: sendCode = 12; sendExtra = cause; break;
            case 12: sendCode = 14; sendExtra = 12; break;
            case 13: sendCode = 11; sendExtra = 13; break;
            case 14: sendCode = 15; sendExtra = cause; break;
            default: break;
            }
            if (sendCode > 0) {
                const bool direction = info->CallType;
                if (inbound >= 0) info->CallType = inbound == 1;
                common::FireEvent(Sends.AgentCallInfo, w, static_cast<uint16_t>(sendCode), category,
                                  static_cast<uint16_t>(header->StartKind), info, 0, cause, sendExtra);
                info->CallType = direction;
            }
        }
        if (write)
            NumberItem(item, header, true);
        else
            item.reset();
        if (header->Finished) {
            DBCallUpdateFinish(header, time);
            if (item) Journal(std::move(item), header, true);
            const int32_t connected = header->Connected_Time;
            if (connected > 0) {
                const bool in = info->CallType;
                Count([&] {
                    if (TRealtimeHandlingItem* a = AgentStats(wAgent)) {
                        if (in) {
                            a->Counters.Non_ICD_Inbound_Time += connected;
                            ++a->Counters.Non_ICD_Inbound_Calls;
                        } else {
                            a->Counters.Non_ICD_Outbound_Time += connected;
                            ++a->Counters.Non_ICD_Outbound_Calls;
                        }
                    }
                });
            }
            Trace({"AgentCallInfoNE", "RouterEvent", "callState", "CallComplete",
                   "CI:" + std::to_string(info->CallIdentifier), header->CallIdentifier});
            RemoveHeader(header, info);
        } else if (item) {
            Journal(std::move(item), header, true);
        }
    } catch (...) {
        Failed("AgentCallInfoNotifyEvent", common::CurrentExceptionText(), "1063", "0",
               number + "," + std::to_string(deviceEvent));
    }
}

void TRouterNotifications::DeviceCallNE(TDeviceQueueItem* device, TICDCallInformation* info, TDateTime time,
                                        int32_t cause, int32_t deviceEvent, int32_t monitor)
{
    try {
        const std::string number = device != nullptr ? device->Number() : std::string();
        Trace({"DeviceCallNE", "RouterEvent", "E:" + std::to_string(deviceEvent), "Cause:" + std::to_string(cause),
               "D:" + number, "CI:" + (info ? std::to_string(info->CallIdentifier) : std::string("Nil")),
               "M:" + std::to_string(monitor)});
        if (info == nullptr) return;
        TICDClientConn* client = device != nullptr ? device->LogonClient : nullptr;
        TICDCallHeaderLog* header = Header(info);
        if (header == nullptr) {
            header = DBCallUpdateCreate(info, time);
            DBCallUpdateFill(header, info);
            header->CallCategory = info->CallType ? 3 : 4;
            if (Unset(header->Call_Category_Code)) header->SetCallCategoryCode("NONI");
            if (Unset(header->Agent_Unique_Ref) && client != nullptr) {
                header->SetAgentUniqueRef(client->Agent != nullptr ? client->Agent->Agent_Unique_Ref.str() : std::string());
                header->SetAgentCategory(client->AgentCategory.str());
                header->AgentCopy = header->Agent_Unique_Ref;
            }
            if (HistoryOn()) {
                auto item = NewItem(time, info);
                item->DeviceKind = "ILNON";
                if (!Unset(header->Agent_Unique_Ref)) item->Agent_Unique_Ref = header->Agent_Unique_Ref;
                if (client != nullptr) {
                    item->Extension = client->Extension;
                    item->IPAddress = client->IPAddress;
                    item->Session_ID = client->SessionID;
                    item->AgentCategory = client->AgentCategory;
                    item->Connection = client;
                }
                NumberItem(item, header, true);
                Journal(std::move(item), header, true);
            }
        }
        if (client == nullptr || LoginStateOf(client) == clfLoggedOut) return;
        int32_t sendCode = -1;
        int32_t value = 0;
        int32_t sendNumber = cause;
        int32_t extra = 0;
        if (header->CallCategory == 3 || header->CallCategory == 4) {
            switch (deviceEvent) {
            case 1: sendCode = 6; break;
            case 2: sendCode = 10; break;
            case 3:
            case 4: sendCode = 1; break;
            case 5: sendCode = 2; break;
            case 10: sendCode = 3; break;
            case 11: sendCode = 12; break;
            case 12:
            case 13: sendCode = 11; break;
            case 14: sendCode = 15; break;
            default: break;
            }
        } else {
            switch (header->CallState) {
            case 1: sendCode = 5; break;
            case 3: sendCode = 1; break;
            case 4:
                sendCode = 2;
                value = device->AgentInstance ? device->AgentInstance->WrapUpTime : 0;
                sendNumber = 0;
                extra = cause;
                break;
            case 5: sendCode = 3; break;
            case 6: sendCode = 4; break;
            case 7: sendCode = 6; break;
            default: break;
            }
        }
        if (sendCode > 0)
            common::FireEvent(Sends.AgentCallInfo, client, static_cast<uint16_t>(sendCode), header->CallCategory,
                              static_cast<uint16_t>(header->StartKind), info, value, sendNumber, extra);
    } catch (...) {
        Failed("DeviceCallNE", common::CurrentExceptionText(), "????", "0", std::to_string(deviceEvent));
    }
}

}  // namespace server
