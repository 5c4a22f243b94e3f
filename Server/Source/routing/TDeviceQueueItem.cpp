/*
 * Holds the state of one device and answers whether it can take a call. The public tests combine
 * the agent states, the cached Available flag, a delivery test and the idle guard, each in its own
 * mix for one kind of call. Changes to readiness or queue membership are stored first and then
 * passed on to the queues or the environment, so that their counts can follow.
 */
#include "Server/Source/routing/TDeviceQueueItem.h"

#include <algorithm>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"

namespace server {

// Only crossing AG_READY matters to the queues: 0 to 3 tells nobody, 3 to 2 tells every ICD queue
// of the device. The exchange yields the old value and stores the new one in one step, so a list
// that reads the state while being notified already sees the new one.
void TWatchedAgentStatus::store(int32_t status)
{
    const int32_t old = value_.exchange(status);
    if ((old == AG_READY) == (status == AG_READY)) return;
    for (TBaseQueue* q : device_->Queues)
        if (q && q->QueueType == qtICD) static_cast<TICDQueue*>(q)->Agents.NoteReadyState(device_);
}

TDeviceQueueItem::TDeviceQueueItem(TDeviceQueueList* owner, std::string_view deviceNumber, common::TDateTime now)
    : Owner(owner),
      DeviceNumber(deviceNumber),
      SystemCalls(std::make_unique<TSystemCallObjectList>(this)),
      IdleSince(now),
      InlineEvents(std::make_unique<TInlineEventQueueList>(this))
{
}

TDeviceQueueItem::~TDeviceQueueItem()
{
    // A broadcast entry that still points here must not keep the address.
    if (BroadcastItem) {
        BroadcastItem->Device = nullptr;
        BroadcastItem->DeviceBackLink = nullptr;
    }
}

void TDeviceQueueItem::Recount(TBaseQueue* queue)
{
    if (Owner && Owner->Environment) Owner->Environment->RecountAvailableAgents(queue);
}

void TDeviceQueueItem::SetReady(bool ready)
{
    if (Ready == ready) return;
    Ready = ready;
    for (TBaseQueue* q : Queues) Recount(q);
}

void TDeviceQueueItem::AddQueue(TBaseQueue* queue)
{
    if (!queue || std::find(Queues.begin(), Queues.end(), queue) != Queues.end()) return;
    Queues.push_back(queue);
    Recount(queue);
}

void TDeviceQueueItem::RemoveQueue(TBaseQueue* queue)
{
    auto it = std::find(Queues.begin(), Queues.end(), queue);
    if (it == Queues.end()) return;
    Queues.erase(it);
    Recount(queue);
}

// Available is a stored result, so this must run after a change to any of the fields it is
// computed from. The environment is notified even when the result stays the same.
void TDeviceQueueItem::UpdateAvailable()
{
    Available = Valid && MonitorInd && ServiceInd && !DND && FwdImmediate.empty();
    if (Owner && Owner->Environment) Owner->Environment->NoteAgentStateChange();
}

bool TDeviceQueueItem::IsPastGuard(common::TDateTime now, int32_t idleWrapupMs) const
{
    if (idleWrapupMs <= 0) return true;
    return now >= AddMilliseconds(static_cast<uint32_t>(idleWrapupMs), IdleWrapupStart);
}

// Looks at both the event type and the number of connections. Event type 2 with one connection
// passes for ddtCallNoProgress but fails for ddtStrict.
bool TDeviceQueueItem::DeliveryTestA() const
{
    switch (DeliveryType) {
        case ddtStrict: return EventType == 1 && Connections->IsEmpty();
        case ddtCallNoProgress:
            return (EventType == 1 && Connections->IsEmpty()) || (EventType == 2 && Connections->Count() <= 1);
        case ddtAlways: return true;
    }
    return false;
}

// The same event types as DeliveryTestA, but existing connections do not count against the device.
bool TDeviceQueueItem::DeliveryTestB() const
{
    switch (DeliveryType) {
        case ddtStrict: return EventType == 1;
        case ddtCallNoProgress: return EventType == 1 || EventType == 2;
        case ddtAlways: return true;
    }
    return false;
}

// Judges each connection's state and ignores EventType. Connections in states 10 and 2 pass for
// ddtCallNoProgress and fail for ddtStrict; a device with no connections passes for every delivery
// type.
bool TDeviceQueueItem::ConnectionTestC() const
{
    if (DeliveryType == ddtAlways) return true;
    for (const TICDConnectionItem* c : *Connections) {
        bool held = c->State == 10;
        if (DeliveryType == ddtStrict && !held) return false;
        if (DeliveryType == ddtCallNoProgress && !held && c->State != 2) return false;
    }
    return DeliveryType == ddtStrict || DeliveryType == ddtCallNoProgress;
}

bool TDeviceQueueItem::IsAvailable(common::TDateTime now, int32_t idleWrapupMs) const
{
    return AgentICDStatus.load() == AG_READY && AgentDDIStatus.load() == AG_READY && (Available || RemoteSupport) &&
           DeliveryTestA() && IsPastGuard(now, idleWrapupMs);
}

bool TDeviceQueueItem::IsAvailableForAgentCall(common::TDateTime now, int32_t idleWrapupMs) const
{
    // One read into a local, so that all three comparisons judge the same value even if another
    // thread changes the state. AG_NOT_READY and AG_NULL pass here, unlike in IsAvailable.
    int32_t icd = AgentICDStatus.load();
    return icd != AG_WORK_NOT_READY && icd != AG_WORK_READY && icd != AG_PROCESSING &&
           AgentDDIStatus.load() == AG_READY && (Available || RemoteSupport) && DeliveryTestB() &&
           IsPastGuard(now, idleWrapupMs);
}

// Neither the agent states nor the idle guard are consulted.
bool TDeviceQueueItem::IsReadyForSystemCall() const { return (Available || RemoteSupport) && DeliveryTestA(); }

bool TDeviceQueueItem::IsConnectionAvailable(common::TDateTime now, int32_t idleWrapupMs) const
{
    return AgentICDStatus.load() == AG_READY && AgentDDIStatus.load() == AG_READY && (Available || RemoteSupport) &&
           ConnectionTestC() && IsPastGuard(now, idleWrapupMs);
}

// RemoteSupport does not stand in for Available here, as it does in the agent tests.
bool TDeviceQueueItem::HasFreeConnections() const { return Available && ConnectionTestC(); }

bool TDeviceQueueItem::IsFreePoolDevice(common::TDateTime now, int32_t idleWrapupMs) const
{
    return DistributionCall == nullptr && Connections->IsEmpty() && Available && IsPastGuard(now, idleWrapupMs);
}

}  // namespace server
