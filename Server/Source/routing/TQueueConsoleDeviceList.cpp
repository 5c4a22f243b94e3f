/*
 * Keeps a queue's operator nodes in a vector and finds them by linear search, by device number or
 * by agent reference. Adding or removing a node changes the device's queue membership through the
 * node's constructor and destructor, and that in turn leads to a recount here. So a node has to be
 * out of the vector before it is freed. The recount publishes its result in an atomic, which can
 * be read without the lock.
 */
#include "Server/Source/routing/TQueueConsoleDeviceList.h"

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TServiceQueue.h"

namespace server {

int32_t TQueueConsoleDeviceList::IndexOfDevice(std::string_view deviceNumber) const
{
    if (deviceNumber.empty()) return -1;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i]->Device && nodes_[i]->Device->Number() == deviceNumber) return static_cast<int32_t>(i);
    return -1;
}

TQueueAgentDeviceNode* TQueueConsoleDeviceList::FindDevice(std::string_view deviceNumber) const
{
    const int32_t index = IndexOfDevice(deviceNumber);
    return index < 0 ? nullptr : nodes_[static_cast<size_t>(index)].get();
}

TQueueAgentDeviceNode* TQueueConsoleDeviceList::AddAgent(std::string_view deviceNumber)
{
    // A number already present gets its existing node back unchanged, so a repeated add creates no
    // second membership.
    if (TQueueAgentDeviceNode* node = FindDevice(deviceNumber)) return node;
    nodes_.push_back(std::make_unique<TQueueAgentDeviceNode>(Queue, deviceNumber));
    return nodes_.back().get();
}

bool TQueueConsoleDeviceList::RemoveAgent(std::string_view deviceNumber)
{
    const int32_t index = IndexOfDevice(deviceNumber);
    if (index < 0) return false;
    // The node is moved out and its empty slot erased before the reset: the recount set off by the
    // destructor dereferences every slot and would fail on an empty one.
    std::unique_ptr<TQueueAgentDeviceNode> node = std::move(nodes_[static_cast<size_t>(index)]);
    nodes_.erase(nodes_.begin() + index);
    node.reset();  // leaves the device's memberships
    return true;
}

int32_t TQueueConsoleDeviceList::IndexOfAgent(std::string_view agentReference)
{
    std::scoped_lock guard(lock_);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const TDeviceQueueItem* device = nodes_[i]->Device;
        const TICDClientConn* client = device ? device->LogonClient : nullptr;
        if (client && client->Agent && client->Agent->Agent_Unique_Ref == agentReference) return static_cast<int32_t>(i);
    }
    return -1;
}

void TQueueConsoleDeviceList::RecountAvailable()
{
    std::scoped_lock guard(lock_);
    try {
        int32_t count = 0;
        for (const auto& node : nodes_)
            if (node->Active && node->Device && node->Device->Ready) ++count;
        // Stored after the whole loop, so a reader without the lock sees no partial count.
        AvailableCount.store(count);
    } catch (...) {
        // The previous count stands.
    }
}

void TQueueConsoleDeviceList::Clear()
{
    // Freed one at a time: a node's destructor recounts this list.
    while (!nodes_.empty()) {
        std::unique_ptr<TQueueAgentDeviceNode> node = std::move(nodes_.back());
        nodes_.pop_back();
        node.reset();
    }
}

// A service queue keeps its operators in a list of its own class.
TQueueConsoleDeviceList* OperatorListOf(TBaseQueue* queue)
{
    if (auto* console = dynamic_cast<TConsoleQueue*>(queue)) return &console->Operators;
    if (auto* service = dynamic_cast<TServiceQueue*>(queue)) return &service->Operators;
    return nullptr;
}

}  // namespace server
