// TICDCallHeaderLog: the history header of one call in progress, a node of
// the list of calls in progress (TICDCallListLog, which owns it). Every column
// setter stores its value and, when the value counts as supplied, records the
// column's assignment in Columns for the call's Call_Details_001 row (an
// earlier assignment of the same column is replaced); the history journaling
// turns the assignments into the row's update statement.
//
// Its lock guards its fields and Columns against the routing thread and the
// main service thread, which both update it; the caller takes it around a
// run of changes. Fires no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Server/Source/model/TICDDBUpdateList.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "common/TDLList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TBaseQueue;
class TCompletionEventRequest;
class TICDCallListLog;

class TICDCallHeaderLog : public common::TDLLNode {
public:
    using TDateTime = common::TDateTime;

    // Every field at its initial value, set through the setters: the only
    // column assignment is Redirected_Ind = 'D'.
    TICDCallHeaderLog();

    // Headers are made and freed at the call rate and are larger than the
    // allocator's per-thread caches take: each new one went the allocator's
    // large-block way, which merges all its small free blocks first. Freed
    // headers' blocks are kept (a bounded number, under a lock of their own:
    // any thread frees) for the next header instead.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // The next header of the list, nullptr at the end.
    TICDCallHeaderLog* GetNext() const { return static_cast<TICDCallHeaderLog*>(Next()); }
    // One more than the number of the call's last event row (not locked).
    int32_t NextItemNo() { return ++ItemSequence; }

    // Column setters. Texts are written quoted with every apostrophe doubled.
    // Supplied when not empty and not TAB:
    void SetCallType(std::string_view v) { SetText(Call_Type, "Call_Type", v, TextRule::NotEmptyNotTab); }
    void SetTrunk(std::string_view v) { SetText(Trunk, "Trunk", v, TextRule::NotEmptyNotTab); }
    // Supplied when not 0:
    void SetStartDateTime(TDateTime v) { SetDate(Start_Date_time, "Start_Date_time", v); }
    void SetEndDateTime(TDateTime v) { SetDate(End_Date_time, "End_Date_time", v); }
    // Only a value other than 0 and other than the stored one is stored.
    void SetInterfaceID(int32_t v);
    // Durations in milliseconds; supplied when not 0:
    void SetCallDuration(int32_t v) { SetInt(Call_Duration, "Call_Duration", v, 0, 0); }
    void SetAlertingTime(int32_t v) { SetInt(Alerting_Time, "Alerting_Time", v, 0, 0); }
    void SetConnectedTime(int32_t v) { SetInt(Connected_Time, "Connected_Time", v, 0, 0); }
    void SetWrapupTime(int32_t v) { SetInt(Wrapup_Time, "Wrapup_Time", v, 0, 0); }
    void SetCompletionTime(int32_t v) { SetInt(Completion_Time, "Completion_Time", v, 0, 0); }
    // Supplied when not empty (a TAB counts as supplied):
    void SetDDIUniqueRef(std::string_view v) { SetText(DDI_Unique_Ref, "DDI_Unique_Ref", v, TextRule::NotEmpty); }
    void SetCLIUniqueRef(std::string_view v) { SetText(CLI_Unique_Ref, "CLI_Unique_Ref", v, TextRule::NotEmpty); }
    void SetCallCategoryCode(std::string_view v)
    {
        SetText(Call_Category_Code, "Call_Category_Code", v, TextRule::NotEmpty);
    }
    void SetResourceGroupUnique(std::string_view v)
    {
        SetText(Resource_Group_Unique, "Resource_Group_Unique", v, TextRule::NotEmpty);
    }
    void SetRedirectedInd(std::string_view v) { SetText(Redirected_Ind, "Redirected_Ind", v, TextRule::NotEmpty); }
    // Supplied when not empty and not TAB:
    void SetRedirectedType(std::string_view v) { SetText(Redirected_Type, "Redirected_Type", v); }
    void SetRedirectedDeviceType(std::string_view v) { SetText(Redirected_Device_Type, "Redirected_Device_Type", v); }
    void SetRedirectedDevice(std::string_view v) { SetText(Redirected_Device, "Redirected_Device", v); }
    void SetCLI(std::string_view v) { SetText(CLI, "CLI", v); }
    void SetDDI(std::string_view v) { SetText(DDI, "DDI", v); }
    void SetDeliveryQueueUniqueRef(std::string_view v)
    {
        SetText(Delivery_Queue_Unique_Ref, "Delivery_Queue_Unique_Ref", v);
    }
    void SetAgentUniqueRef(std::string_view v) { SetText(Agent_Unique_Ref, "Agent_Unique_Ref", v); }
    void SetReasonCode(std::string_view v) { SetText(Reason_Code, "Reason_Code", v); }
    void SetCompletionCode(std::string_view v) { SetText(Completion_Code, "Completion_Code", v); }
    void SetAnalysisCode1(std::string_view v) { SetText(Analysis_Code1, "Analysis_Code1", v); }
    void SetAnalysisCode2(std::string_view v) { SetText(Analysis_Code2, "Analysis_Code2", v); }
    void SetAnalysisCode3(std::string_view v) { SetText(Analysis_Code3, "Analysis_Code3", v); }
    void SetReasonUniqueRef(std::string_view v) { SetText(Reason_Unique_ref, "Reason_Unique_ref", v); }
    void SetFilterItemUniqueRef(std::string_view v) { SetText(Filter_Item_Unique_Ref, "Filter_Item_Unique_Ref", v); }
    void SetArrivalQueueUniqueRef(std::string_view v)
    {
        SetText(Arrival_Queue_Unique_ref, "Arrival_Queue_Unique_ref", v);
    }
    void SetSourceQueueUniqueRef(std::string_view v) { SetText(Source_Queue_Unique_Ref, "Source_Queue_Unique_Ref", v); }
    void SetFinalQueueUniqueRef(std::string_view v) { SetText(Final_Queue_Unique_Ref, "Final_Queue_Unique_Ref", v); }
    void SetAgentCategory(std::string_view v) { SetText(Agent_Category, "Agent_Category", v); }
    // Supplied when neither 0 nor -1:
    void SetAgentSkillLevel(int32_t v) { SetInt(AgentSkillLevel, "AgentSkillLevel", v, 0, -1); }

    // State times without a column.
    void SetAlertingStartTime(TDateTime v) { AlertingStartTime = v; }
    void SetConnectedStartTime(TDateTime v) { ConnectedStartTime = v; }
    void SetDisconnectTime(TDateTime v) { DisconnectTime = v; }
    void SetWrapupStartTime(TDateTime v) { WrapupStartTime = v; }
    void SetCompletionStartTime(TDateTime v) { CompletionStartTime = v; }

    // The pending column assignments of the call's Call_Details_001 row.
    TICDDBUpdateList Columns;

    // Column values: read freely, written only through the setters above.
    std::string Call_Type;
    std::string Trunk;
    TDateTime Start_Date_time;
    TDateTime End_Date_time;
    int32_t Interface_ID = 0;
    TDateTime AlertingStartTime;
    TDateTime ConnectedStartTime;
    TDateTime DisconnectTime;
    TDateTime WrapupStartTime;
    TDateTime CompletionStartTime;
    int32_t Call_Duration = 0;
    int32_t Alerting_Time = 0;
    int32_t Connected_Time = 0;
    int32_t Wrapup_Time = 0;
    int32_t Completion_Time = 0;
    std::string DDI_Unique_Ref;
    std::string CLI_Unique_Ref;
    std::string Call_Category_Code;
    std::string Agent_Category;
    std::string Redirected_Ind;
    std::string Redirected_Type;
    std::string Redirected_Device_Type;
    std::string Redirected_Device;
    std::string CLI;
    std::string DDI;
    std::string Delivery_Queue_Unique_Ref;
    std::string Resource_Group_Unique;
    std::string Agent_Unique_Ref;
    int32_t AgentSkillLevel = 0;
    std::string Reason_Code;
    std::string Completion_Code;
    std::string Analysis_Code1;
    std::string Analysis_Code2;
    std::string Analysis_Code3;
    std::string Reason_Unique_ref;
    std::string Filter_Item_Unique_Ref;
    std::string Arrival_Queue_Unique_ref;
    std::string Source_Queue_Unique_Ref;
    std::string Final_Queue_Unique_Ref;

    // Working fields of the call history.
    TICDCallListLog* Owner = nullptr;          // the list that holds the header
    uint8_t CallState = 0;                     // 0 before alerting, 1 alerting, 4 connected, ...
    bool ConnectedFlag = false;
    int32_t StartKind = 1;                     // 2 when started by event 32, else 3 once started
    int32_t StartEventCode = 0;
    int32_t CallCategory = 1;                  // 1 queue, 2 agent queue, 3 inbound, 4 outbound
    TBaseQueue* CurrentQueue = nullptr;        // the routing queue the call is in; not owned
    TDateTime QueueEntryTime;
    std::string CallCLITag;                    // taken from the call information
    std::string CallCLIRefData;
    std::string CallDDITag;
    std::string CallRoutingTag;
    bool Internal = false;                     // internal call
    std::string AgentCopy;                     // the agent the call was offered to
    int32_t ItemSequence = 0;                  // number of the call's last event row
    TDBUpdateType UpdateType = dbNone;         // how the row is to be written next
    std::string CallIdentifier;                // key of the call's rows
    int32_t RecordNo = 0;                      // the call's Call_Details_001 record number
    int32_t LastEventRecordNo = -1;            // Call_Details_002 row of the previous event
    TDateTime LastEventTime;
    TDateTime DeliveryTime;                    // first entry into a queue that delivers to devices
    TDateTime OfferTime;                       // the call was last offered to an agent
    bool Finished = false;                     // over: to be finished, journaled and freed once
    // The agents' realtime items whose current call this is, as set through
    // TRouterNotifications::SetCurrentCall (under the realtime lock): while
    // none, none needs clearing when the header goes.
    int32_t CurrentOfAgents = 0;
    // The provisional completion codes of the call, held until replaced or
    // used; read and changed only under Lock().
    std::shared_ptr<TCompletionEventRequest> PendingRequest;

private:
    enum class TextRule { NotEmpty, NotEmptyNotTab };

    void SetText(std::string& field, const char* column, std::string_view v,
                 TextRule rule = TextRule::NotEmptyNotTab);
    void SetDate(TDateTime& field, const char* column, TDateTime v);
    void SetInt(int32_t& field, const char* column, int32_t v, int32_t unset1, int32_t unset2);

    std::mutex lock_;  // never held while another is taken
};

}  // namespace server
