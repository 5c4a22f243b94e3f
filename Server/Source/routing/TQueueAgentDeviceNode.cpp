/*
 * Ties one device to one queue for as long as the object lives: construction looks the device up
 * and adds the queue to it, and destruction takes the queue off again. The skill level goes
 * through the agent list under two locks, while a changed active flag makes the queue recount.
 * Between AwaitWaitingCalls and WaitingCallsSent the node also keeps a short list of call
 * identifiers; outside that span notes are dropped.
 */
#include "Server/Source/routing/TQueueAgentDeviceNode.h"

#include <algorithm>
#include <string>

#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceList.h"

namespace server {

TQueueAgentDeviceNode::TQueueAgentDeviceNode(TBaseQueue* queue, std::string_view deviceNumber,
                                             TQueueAgentDeviceList* list)
    : Queue(queue), List(list)
{
    TICDEnvironment& env = queue->Environment();
    OrderTime = env.Now();
    // The view need not end in a null character, and GetDevice is given a C string, so the number
    // is copied first.
    const std::string number(deviceNumber);
    Device = env.DeviceList().GetDevice(number.c_str());
    if (Device) Device->AddQueue(queue);
}

TQueueAgentDeviceNode::~TQueueAgentDeviceNode()
{
    if (Device) Device->RemoveQueue(Queue);
}

void TQueueAgentDeviceNode::SetSkillLevel(int32_t level)
{
    if (!List || Queue->QueueType != qtICD) return;
    // Reorder runs under both locks, the queue's taken first; the reverse order could deadlock
    // with a thread that already holds the queue's.
    std::scoped_lock queueGuard(Queue->Mutex());
    std::scoped_lock listGuard(List->Mutex());
    List->Reorder(this, level);
}

void TQueueAgentDeviceNode::SetActive(bool active)
{
    if (Active == active) return;
    Active = active;
    Queue->RecountAvailable();
}

bool TQueueAgentDeviceNode::IsAvailable() const
{
    if (!Active || !Device) return false;
    try {
        TICDEnvironment& env = Queue->Environment();
        return Device->IsAvailable(env.Now(), env.DeviceIdleWrapup());
    } catch (...) {
        return false;
    }
}

std::string TQueueAgentDeviceNode::GetDeviceNumber() const { return Device ? Device->Number() : std::string(); }

void TQueueAgentDeviceNode::AwaitWaitingCalls()
{
    AwaitsWaitingCalls = true;
    CallsShown.clear();
}

// An identifier is kept once at most: 7 shown twice and then no longer waiting leaves the list
// empty, so one withdrawal is enough.
void TQueueAgentDeviceNode::NoteCallShown(int32_t callIdentifier, bool waiting)
{
    if (!AwaitsWaitingCalls) return;
    const auto at = std::find(CallsShown.begin(), CallsShown.end(), callIdentifier);
    if (waiting && at == CallsShown.end()) CallsShown.push_back(callIdentifier);
    if (!waiting && at != CallsShown.end()) CallsShown.erase(at);
}

bool TQueueAgentDeviceNode::CallShown(int32_t callIdentifier) const
{
    return std::find(CallsShown.begin(), CallsShown.end(), callIdentifier) != CallsShown.end();
}

void TQueueAgentDeviceNode::WaitingCallsSent()
{
    AwaitsWaitingCalls = false;
    CallsShown.clear();
}

int32_t TQueueAgentDeviceNode::GetDeviceICDState() const { return Device ? Device->AgentICDStatus.load() : AG_NOT_READY; }

int32_t TQueueAgentDeviceNode::GetWrapUpTime() const { return Queue->GetAgentWrapUpTime(); }

int32_t TQueueAgentDeviceNode::GetCompletionTime() const { return Queue->GetAgentCompletionTime(); }

}  // namespace server
