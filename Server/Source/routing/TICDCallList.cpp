#include "Server/Source/routing/TICDCallList.h"

namespace server {

TICDCallItem* TICDCallList::AddCall(int32_t callId)
{
    auto* item = new TICDCallItem(Environment);
    item->CallID = callId;
    item->InboundInfo->CallIdentifier = callId;
    item->OutboundInfo->CallIdentifier = callId;
    AddItem(item);
    return item;
}

void TICDCallList::AddItem(TICDCallItem* item)
{
    if (!item) return;
    item->Owner = this;
    AddNode(nullptr, item, AddAtTail);
}

TICDCallItem* TICDCallList::FindCall(int32_t callId) const
{
    if (callId == -1) return nullptr;
    for (TICDCallItem* c = First(); c; c = NextOf(c))
        if (c->CallID == callId) return c;
    return nullptr;
}

bool TICDCallList::ContainsItem(const TICDCallItem* item) const
{
    for (TICDCallItem* c = First(); c; c = NextOf(c))
        if (c == item) return true;
    return false;
}

void TICDCallList::RemoveCall(TICDCallItem* item)
{
    if (item && RemoveNode(item)) item->Owner = nullptr;
}

void TICDCallList::ClearCalls()
{
    while (TICDCallItem* c = First()) {
        RemoveNode(c);
        delete c;
    }
}

}  // namespace server
