// Steps of the system initialisation that bind the loaded configuration to
// the server's other stores: the gateway transactions of the previous run,
// the router's system voice messages, the realtime statistics items and the
// busy-lamp broadcast list.
#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TVoiceMessageList.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server {

namespace {

// The delivery list of a router queue class; -1: the class has none.
int DeliveryListOf(int32_t queueClass)
{
    // The results are indexes into the realtime DeliveryLists; qtScript gives 2, for instance.
    // Index 1 is left out because it holds the agents' personal queues, which are added by their
    // own loop.
    switch (queueClass) {
        case qtICD: return 0;
        case qtScript: return 2;
        case qtApplication: return 3;
        case qtConsole: return 4;
        case qtService: return 5;
        default: return -1;
    }
}

// The kind given to the items of configured queues; personal queues use rcdICDAgent instead.
constexpr uint8_t kQueueDeliveryKind = 1;
constexpr int kAgentQueueDeliveryList = 1;

}  // namespace

std::string TICDSystemStartup::GatewayTransactionFolder(TICDMainServiceThread& thread)
{
    // An empty path stands for no folder, and both callers then skip their file work.
    if (!thread.Databases) return {};
    TICDDatabases& databases = *thread.Databases;
    // The folder is prepared on first need, so the load and the later save use the same path
    // whichever comes first.
    if (databases.UpdatesFolder.empty()) databases.PrepareUpdatesFolder();
    return databases.UpdatesFolder;
}

void TICDSystemStartup::LoadGatewayTransactions(TICDMainServiceThread& thread)
{
    thread.DebugStep = 108000;
    const std::string folder = GatewayTransactionFolder(thread);
    if (folder.empty()) return;
    // Nothing is caught here: a failure while loading reaches the caller, unlike one while saving.
    gatewayTransactions_->LoadFromFile(folder);
}

void TICDSystemStartup::SaveGatewayTransactions(TICDMainServiceThread& thread)
{
    try {
        const std::string folder = GatewayTransactionFolder(thread);
        if (!folder.empty()) gatewayTransactions_->SaveToFile(folder);
        thread.TraceFields({"ICDDataBase", "Shutdown", "Success"});
    } catch (const std::exception& e) {
        // A failed save is traced and logged but not passed on, so it cannot break off the rest of
        // the shutdown.
        thread.TraceFields({"ShutdownServices", "Shutdown", "ControlerServices", "Exception", e.what()});
        WriteRunErrorLog("1001", "60", e.what(), "");
    }
}

void TICDSystemStartup::CreateSystemVoiceMessages(TICDMainServiceThread& thread)
{
    const TICDCfgDetails& cfg = *thread.StaticDetails->CfgDetails;
    // The position here is the slot in the router's VoiceMessages: 0 is the queue transfer
    // message, 4 the default failure message. Reordering the entries would put messages into the
    // wrong slots.
    const std::string identifiers[] = {cfg.VoiceQueueTransferringMID.str(), cfg.VoiceAgentTransferringMID.str(),
                                       cfg.VoiceFailedNoAnswerMID.str(), cfg.VoiceFailedBusyMID.str(),
                                       cfg.VoiceFailedDefaultMID.str()};
    for (int i = 0; i < 5; ++i) {
        // Each message has its own step number; the busy message at index 3 gives 113300.
        thread.DebugStep = 113000 + i * 100;
        auto item = std::make_unique<TVoiceMessageItem>();
        item->MessageType = vmtStandard;
        item->MessageTime = 0;
        item->Message = identifiers[i];
        router_->VoiceMessages[i] = std::move(item);
    }
}

void TICDSystemStartup::CreateStatisticsItems(TICDMainServiceThread& thread)
{
    if (!thread.RealtimeDetails) return;
    TICDRealtimeDetails& realtime = *thread.RealtimeDetails;
    TICDStaticDetails& details = *thread.StaticDetails;
    // Held to the end of the method, so code that takes the same lock sees either none or all of
    // the items made here.
    TLockHold guard(realtime);

    thread.DebugStep = 137000;
    if (details.AgentList && realtime.HandlingList) {
        TICDAgentList& agents = *details.AgentList;
        for (int i = 0; i < agents.Count(); ++i) {
            TICDAgentDetails* agent = agents.Items(i);
            // An agent that already has a handling item is passed over, so it does not get a
            // second one.
            if (agent == nullptr || agent->HandlingItem != nullptr) continue;
            const std::string type = agent->Login_Type.str();
            if (type != "AGT" && type != "CNSLA") continue;
            auto item = std::make_unique<TRealtimeHandlingItem>();
            // The check above lets only two login types through, so anything but "AGT" is "CNSLA"
            // here.
            item->Object_Type = type == "AGT" ? rchAgent : rchOperator;
            item->Reference = agent->Agent_Unique_Ref.str();
            item->Name = agent->Full_Name.str();
            item->Agent = agent;
            // The list owns the item and the agent keeps only the pointer that Add returns.
            agent->HandlingItem = realtime.HandlingList->Add(std::move(item));
        }
        // An agent with a personal queue: its delivery item among the agent
        // queues and its own queue-agent entry (level 0).
        for (int i = 0; i < agents.Count(); ++i) {
            TICDAgentDetails* agent = agents.Items(i);
            // This loop ignores the login type: an agent passed over above still gets its entries
            // here if it has a personal queue.
            if (agent == nullptr || agent->PersonalQueue == nullptr || agent->DeliveryItem != nullptr) continue;
            const std::string key = agent->Agent_Unique_Ref.str();
            if (realtime.DeliveryLists[kAgentQueueDeliveryList]) {
                auto item = std::make_unique<TRealtimeDeliveryItem>(rcdICDAgent, 0);
                item->Reference = key;
                item->Name = agent->Full_Name.str();
                item->Queue = agent->PersonalQueue;
                // The pointer has to be taken before the move in the next statement, which leaves
                // the local one null.
                agent->DeliveryItem = item.get();
                realtime.DeliveryLists[kAgentQueueDeliveryList]->Add(std::move(item));
            }
            // The agent's reference is passed both as queue and as agent, since the personal queue
            // goes by its agent's reference. The entry is made even when the delivery list is
            // absent.
            if (realtime.QueueAgentActivity) realtime.QueueAgentActivity->AddQueueAgentHandlingItem(key, key, "0");
        }
    }

    thread.DebugStep = 138000;
    // Without a default filter the default queue is null. No queue in the loop below is null, so
    // none of them is then marked as the default.
    TFilterItem* fallback = router_->FilterGroups().Single(cftDefault);
    TBaseQueue* defaultQueue = fallback ? fallback->Queue : nullptr;
    TICDQueueList& records = *details.QueueList;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        // A record that has no queue in the router has nothing to measure and gets no item.
        if (record == nullptr || record->RoutingQueue == nullptr) continue;
        TBaseQueue* queue = record->RoutingQueue;
        const int list = DeliveryListOf(queue->QueueType);
        // Skips classes without a list as well as lists that were not created. The negative test
        // must come first, as -1 is no valid index.
        if (list < 0 || !realtime.DeliveryLists[list]) continue;
        // The second argument is 1 for the default filter's queue and 0 for the others.
        auto item = std::make_unique<TRealtimeDeliveryItem>(kQueueDeliveryKind, queue == defaultQueue ? 1 : 0);
        item->Reference = record->Queue_Unique_Ref.str();
        item->Name = record->Queue_Name.str();
        // TRouterVoiceAdapter finds a queue's entry by comparing this pointer; without it, voice
        // requests and waits could not be matched to the queue.
        item->Queue = queue;
        realtime.DeliveryLists[list]->Add(std::move(item));
    }
    thread.DebugStep = 139000;
    thread.TraceFields({"InitializeICDSystem", "Initialize", "Runtime Statistics Initialized"});
}

void TICDSystemStartup::LoadBroadcastMonitors(TICDMainServiceThread& thread)
{
    thread.DebugStep = 142000;
    thread.TraceFields({"InitializeICDSystem", "Initialize", "Loading Broadcast Monitors Active"});
    if (!thread.RealtimeDetails || !thread.RealtimeDetails->DeviceBroadcasts || !thread.Databases) return;
    TDeviceBroadcastList& list = *thread.RealtimeDetails->DeviceBroadcasts;
    bool loaded = false;
    {
        // The list's lock covers the load alone and is released before the router is locked.
        // Keeping it would reverse the order of the two locks used below and could deadlock with a
        // thread that takes them in that order.
        TLockHold guard(list);
        loaded = thread.Databases->Lookups.LoadBLFDevices(&list);
    }
    if (!loaded) {
        thread.TraceFields({"InitializeICDSystem", "Initialise", "Device Broadcast List", "Failure"});
        return;
    }
    // The routing thread reads a device's broadcast entry: the links are made
    // under the routing lock, taken before the list's own lock.
    if (router_) router_->LockRouter();
    // The router lock is released by hand, so an exception has to pass through the handler below.
    // The list's guard lives inside the block and is therefore released before the router's lock
    // on both ways out.
    try {
        TLockHold guard(list);
        for (int i = 0; i < list.Count(); ++i) {
            TDeviceBroadcastItem* item = list.Items(i);
            const std::string number = item->DeviceName.str();
            thread.TraceFields({"InitializeICDSystem", "Initialize", "BLF", "Enable", number});
            TDeviceQueueItem* device = router_ ? router_->DeviceList().FindDevice(number.c_str()) : nullptr;
            // An entry whose number the router does not know stays in the list without links.
            if (device == nullptr) continue;
            item->Device = device;
            // The address of the device's own pointer is kept, so the link on the device can be
            // reached from the entry. If two entries name the same device, both point to it but
            // the device points to the later one.
            item->DeviceBackLink = &device->BroadcastItem;
            device->BroadcastItem = item;
        }
    } catch (...) {
        if (router_) router_->UnlockRouter();
        throw;
    }
    if (router_) router_->UnlockRouter();
    // Called after both locks are released and with the whole list, including entries that found
    // no device.
    if (ctLink_) ctLink_->RMBLFDevices(&list);
    thread.TraceFields({"InitializeICDSystem", "Initialise", "Device Broadcast List", "Success"});
}

}  // namespace server
