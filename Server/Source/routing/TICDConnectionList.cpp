#include "Server/Source/routing/TICDConnectionList.h"

#include <algorithm>

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

void TICDConnectionList::AddConnection(TICDConnectionItem* item)
{
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
}

void TICDConnectionList::RemoveConnection(TICDConnectionItem* item)
{
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it != items_.end()) items_.erase(it);
}

TICDConnectionItem* TICDConnectionList::FindLastActive() const
{
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        TICDConnectionItem* c = *it;
        if (c->Call && !c->Call->Purge && (c->State == 5 || c->State == 10)) return c;
    }
    return nullptr;
}

TICDConnectionItem* TICDConnectionList::FindByState(int32_t state) const
{
    for (TICDConnectionItem* c : items_)
        if (c->State == state) return c;
    return nullptr;
}

TICDConnectionItem* TICDConnectionList::FindByCallId(int32_t callId) const
{
    for (TICDConnectionItem* c : items_)
        if (c->Call && c->Call->CallID == callId) return c;
    return nullptr;
}

TICDConnectionItem* TICDConnectionList::FindByIFCID(int32_t ifcid) const
{
    for (TICDConnectionItem* c : items_)
        if (c->Call && c->Call->IFCID == ifcid) return c;
    return nullptr;
}

TICDConnectionItem* TICDConnectionList::FindByCall(const TICDCallItem* call) const
{
    for (TICDConnectionItem* c : items_)
        if (c->Call == call) return c;
    return nullptr;
}

TICDConnectionItem* TICDConnectionList::FindByDevice(const TDeviceQueueItem* device) const
{
    for (TICDConnectionItem* c : items_)
        if (c->Device == device) return c;
    return nullptr;
}

TICDConnectionItem* TICDConnectionList::FindConnectionByIndex(int32_t callIndex) const
{
    for (TICDConnectionItem* c : items_) {
        TICDCallItem* call = c->Call;
        if (!call) continue;
        if (call->InboundInfo->CallIdentifier == callIndex) return c;
        if (call->OutboundDevice == c->Device && call->OutboundInfo->CallIdentifier == callIndex) return c;
    }
    return nullptr;
}

TICDCallItem* TICDConnectionList::FindCallByIndex(int32_t callIndex) const
{
    TICDConnectionItem* c = FindConnectionByIndex(callIndex);
    return c ? c->Call : nullptr;
}

void TICDConnectionList::Clear()
{
    std::vector<TICDConnectionItem*> items;
    items.swap(items_);
    if (ownsItems_)
        for (TICDConnectionItem* c : items) delete c;
}

}  // namespace server
