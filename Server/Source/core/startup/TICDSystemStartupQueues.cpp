// TICDSystemStartup: the router queues made after the queues of the queue
// kinds: the call queues, each sending its calls to a system queue and
// taking the calls its filters match; the holding queue; the agents'
// personal queues with their own number filters. Also the router settings
// read from the static details: the voice location filter, the default
// service queue, the main device group, the internal number bounds. All under the routing lock.
#include <string>

#include "Server/Source/configadmin/CallFilterActivation.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/StartupRules.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouterQueue.h"

namespace server {

namespace {

// Creates the call queues, the holding queue and the agents' queues in the router, then copies
// system-wide settings from the static details. ActivateCallQueues finds each call queue's target
// with SystemQueueOf, which accepts only records whose RoutingQueue is set, so the system queues
// must be in the router first. Call queues and agent queues are linked both ways with their
// records and file their filter items through ActivateCallFilterItem. ApplySystemFilter likewise
// depends on the service queue being linked already.
constexpr int32_t kCallQueueLinkType = 2;
constexpr int32_t kHoldingLinkType = 100;
constexpr int32_t kAgentQueueLinkType = 5;
constexpr int32_t kAgentQueuePriority = 5;

bool InService(const TICDQueueDetails& record) { return record.In_Service.str() == "Y"; }

// The queue a call queue hands its calls to: reached through one of the
// call queue's skills, not a call queue itself, of the call queue's medium
// and live in the router; of several, the one reached through the skill
// of the lowest order (the first found on a tie).
TICDQueueDetails* SystemQueueOf(const TICDQueueDetails& callQueue)
{
    TICDQueueDetails* chosen = nullptr;
    int32_t order = 0;
    for (const auto& link : callQueue.Skills) {
        if (link == nullptr || link->Skill == nullptr) continue;
        // Equal levels are skipped too, which keeps the first one found. With links of level 3, 1
        // and 1, the level 3 queue is replaced by the first level 1 queue, and the second level 1
        // link is not examined.
        if (chosen != nullptr && link->Skill_Level >= order) continue;
        for (const TICDQueueSkill* other : link->Skill->QueueSkills) {
            TICDQueueDetails* queue = other != nullptr ? other->Queue : nullptr;
            // Leaving out CALLQ records means that the order in which call queues are activated
            // does not affect the choice. A queue without a RoutingQueue is no use as a target,
            // since the caller stores that pointer as the destination.
            if (queue == nullptr || queue == &callQueue || queue->Queue_Type.str() == "CALLQ" ||
                queue->Queue_Process_Type.str() != callQueue.Queue_Process_Type.str() || queue->RoutingQueue == nullptr)
                continue;
            chosen = queue;
            order = link->Skill_Level;
            // The first suitable queue of a skill is enough; later ones of the same skill have the
            // same level and could not win.
            break;
        }
    }
    return chosen;
}

}  // namespace

void TICDSystemStartup::ActivateCallQueues(TICDMainServiceThread& thread)
{
    thread.DebugStep = 125000;
    TICDStaticDetails& details = *thread.StaticDetails;
    TICDQueueList& records = *details.QueueList;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        if (record == nullptr || !InService(*record) || record->Queue_Type.str() != "CALLQ") continue;
        const std::string name = record->Queue_Name.str();
        TICDQueueDetails* system = SystemQueueOf(*record);
        // Checked before the router is asked for the queue, so a call queue with nowhere to send
        // its calls is reported and gets no RoutingQueue here.
        if (system == nullptr) {
            thread.AddReportEntry("ERR0005", "", "Unable to allocate a system queue to a call queue.", "Queue", name);
            continue;
        }
        // The cast gives null when the router returns nothing or a queue of another class; the
        // record then stays unlinked.
        auto* queue = dynamic_cast<TRouterQueue*>(router_->QueueList().GetQueue(record->Queue_Unique_Ref.str(), qtRouter));
        if (queue == nullptr) continue;
        queue->QueueName = name;
        queue->Details = record;
        record->RoutingQueue = queue;
        queue->KindCode = kCallQueueLinkType;
        // Only a telephone call queue takes telephone calls and devices.
        if (record->Queue_Process_Type.str() != "TEL") queue->MediaSet = kDataOnlyMediaSet;
        queue->Hold_Recall_Timer = record->Hold_Recall_Timer;
        queue->Campon_Recall_Timer = record->Campon_Recall_Timer;
        queue->Transfer_Recall_Timer = record->Transfer_Recall_Timer;
        queue->Park_Recall_Timer = record->Park_Recall_Timer;
        queue->SetQueuePriority(RouterQueuePriority(record->Queue_Priority, details.Queue_Priority_Ind.str(), true));
        for (TICDQueueFilter* filter : record->Filters) {
            if (filter == nullptr) continue;
            // A filter of another medium is reported and skipped as a whole; the queue's other
            // filters are still tried.
            if (filter->Filter_Process_Type.str() != record->Queue_Process_Type.str()) {
                thread.AddReportEntry("ERR0019", "", "Filter not compatible with queue.", "Queue", name, "Filter",
                                      filter->Filter_Desc.str());
                continue;
            }
            if (!IsCallFilterType(filter->Filter_Type.str())) {
                thread.AddReportEntry("ERR0004", "", "Invalid call filter.", "Queue", name);
                continue;
            }
            const bool single = IsSingleCallFilterType(filter->Filter_Type.str());
            for (TICDQueueFilterItem* item : filter->Items) {
                if (item == nullptr) continue;
                const uint8_t result = ActivateCallFilterItem(*router_, details, *item);
                // The mismatch ends this filter's items, so it is reported once and not again for
                // each item.
                if (result == cfaWrongProcessType) {
                    thread.AddReportEntry("ERR0019", "", "Filter not compatible with queue.", "Queue", name, "Filter",
                                          filter->Filter_Desc.str());
                    break;
                }
                // An item that is already active counts as success, so only real refusals are
                // traced.
                if (result != cfaActivated && result != cfaAlreadyActive)
                    thread.TraceFields({"InitializeICDSystem", "Activation", "CallFilterRefused", name,
                                        item->Filter_Item_Unique_Ref.str(), std::to_string(result)});
                if (single) break;  // a kind of one slot takes the first item only
            }
        }
        // The destination's three fields are set under the queue's mutex, so a reader holding it
        // does not see a kind without its queue. RoutingQueue cannot be null here, as
        // SystemQueueOf has checked it.
        std::scoped_lock lock(queue->Mutex());
        queue->Destination.Kind = rdtQueue;
        queue->Destination.Queue = system->RoutingQueue;
        queue->Destination.SetDestination(system->Queue_Unique_Ref.str());
    }
}

void TICDSystemStartup::CreateHoldingQueue(TICDMainServiceThread& thread)
{
    thread.DebugStep = 126000;
    // The holding queue has no configuration record, so a fixed name serves as its key.
    TBaseQueue* queue = router_->QueueList().GetQueue("qtHolding", qtHolding);
    if (queue == nullptr) return;
    queue->SetQueuePriority(1);
    queue->KindCode = kHoldingLinkType;
    router_->HoldingQueue = queue;
}

void TICDSystemStartup::CreateAgentQueues(TICDMainServiceThread& thread)
{
    thread.DebugStep = 127000;
    TICDStaticDetails& details = *thread.StaticDetails;
    if (!details.AgentList) return;
    TICDAgentList& agents = *details.AgentList;
    for (int i = 0; i < agents.Count(); ++i) {
        TICDAgentDetails* agent = agents.Items(i);
        // A personal queue needs both an active hotdesking option and, below, a login type of AGT
        // or CNSLA; other agents keep PersonalQueue as it is.
        if (agent == nullptr || agent->Options.Hotdesking_Active_Ind.str() != "Y") continue;
        const std::string type = agent->Login_Type.str();
        if (type != "AGT" && type != "CNSLA") continue;
        // Keyed by the agent's unique reference, not by the name, which is used for display as
        // QueueName.
        auto* queue = dynamic_cast<TAgentQueue*>(router_->QueueList().GetQueue(agent->Agent_Unique_Ref.str(), qtAgent));
        if (queue == nullptr) continue;
        queue->QueueName = agent->Full_Name.str();
        queue->SetQueuePriority(kAgentQueuePriority);
        queue->KindCode = kAgentQueueLinkType;
        queue->Agent = agent;
        // The delay is multiplied by 1000, so 20 becomes 20000. Zero or a negative value leaves
        // the queue's own delay in place.
        if (agent->FWD_NA_Delay > 0) queue->ForwardNoAnswerDelay = agent->FWD_NA_Delay * 1000;
        // ApplyAgentForwardings reads this link, so the agent queues have to be made before the
        // forwards are applied.
        agent->PersonalQueue = queue;
        // Either filter may be missing. A refused item is traced and the next one tried, whatever
        // the reason for the refusal.
        for (TICDQueueFilter* filter : {agent->AGTMFilter, agent->AGTLFilter}) {
            if (filter == nullptr) continue;
            for (TICDQueueFilterItem* item : filter->Items) {
                if (item == nullptr) continue;
                const uint8_t result = ActivateCallFilterItem(*router_, details, *item);
                if (result != cfaActivated && result != cfaAlreadyActive)
                    thread.TraceFields({"InitializeICDSystem", "Activation", "AgentFilterRefused",
                                        agent->Agent_Unique_Ref.str(), item->Filter_Item_Unique_Ref.str(),
                                        std::to_string(result)});
            }
        }
    }
}

void TICDSystemStartup::ApplySystemFilter(TICDMainServiceThread& thread)
{
    thread.DebugStep = 133400;
    TICDStaticDetails& details = *thread.StaticDetails;
    // Cut to 64 characters after the digits are extracted, so other characters do not use up the
    // limit. Empty text stays empty and adds no filter below.
    router_->VoiceLocation = ExtractDialDigits(details.Voice_Location.str()).substr(0, 64);
    // The check for an existing voice location filter keeps a second one from being added if this
    // runs again.
    if (!router_->VoiceLocation.empty() && router_->FilterGroups().Single(cftVoiceLocation) == nullptr)
        router_->FilterGroups().AddFilter(nullptr, cftVoiceLocation, router_->VoiceLocation);
    TICDQueueDetails* service =
        details.QueueList ? details.QueueList->FindQueue(details.Default_Service_Unique.str()) : nullptr;
    // A reference to an unknown queue, one not in the router or one of another type leaves
    // DefaultServiceQueue unchanged.
    if (service != nullptr && service->RoutingQueue != nullptr && service->RoutingQueue->QueueType == qtService)
        router_->DefaultServiceQueue = service->RoutingQueue;
    router_->MainDeviceGroup = ExtractDialDigits(details.Main_Device_Group.str()).substr(0, 40);
}

// Repairs the bounds in the static details themselves, so that the minimum is zero or more, the
// maximum at least 1, and the maximum not below the minimum.
void TICDSystemStartup::ApplyRouterSettings(TICDMainServiceThread& thread)
{
    thread.DebugStep = 111020;
    TICDStaticDetails& details = *thread.StaticDetails;
    if (details.Min_Int_Device_Digit_Size < 0) details.Min_Int_Device_Digit_Size = 1;
    if (details.Max_Int_Device_Digit_Size < 1) details.Max_Int_Device_Digit_Size = 4;
    // Must come last, as it compares the values already repaired: a minimum of 6 with a maximum of
    // 0 first gets the maximum 4, which is then raised to 6.
    if (details.Max_Int_Device_Digit_Size < details.Min_Int_Device_Digit_Size)
        details.Max_Int_Device_Digit_Size = details.Min_Int_Device_Digit_Size;
}

}  // namespace server
