/*
 * Keeps calls in a linked list in order of adding, with a hash index beside it from call
 * identifier to call. Linking comes before indexing, and a renumbering leaves the index before the
 * identifier changes, so list and index agree whenever a method returns. Calls may share an
 * identifier; the sequence number given on linking then decides which one a lookup returns.
 */
#include "Server/Source/routing/TICDCallList.h"

#include <cassert>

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
    if (!item || !AddNode(nullptr, item, AddAtTail)) return;
    item->Owner = this;
    item->listSequence_ = nextSequence_++;
    Index(item);
}

void TICDCallList::Index(TICDCallItem* item)
{
    item->indexedId_ = item->CallID;
    index_.emplace(item->CallID, item);
}

void TICDCallList::Unindex(TICDCallItem* item)
{
    // Looks under the key the entry was made with, then compares addresses, as other calls may
    // share that key.
    auto [from, to] = index_.equal_range(item->indexedId_);
    for (auto it = from; it != to; ++it)
        if (it->second == item) {
            index_.erase(it);
            return;
        }
}

TICDCallItem* TICDCallList::FindCall(int32_t callId) const
{
    if (callId == -1) return nullptr;
    TICDCallItem* found = nullptr;
    auto [from, to] = index_.equal_range(callId);
    for (auto it = from; it != to; ++it) {
        TICDCallItem* c = it->second;
        // The multimap promises no useful order among equal keys. With two calls numbered 7 at
        // sequences 3 and 5, the one at 3 is returned.
        if (c->CallID == callId && (!found || c->listSequence_ < found->listSequence_)) found = c;
    }
#ifndef NDEBUG
    // The index against the list it stands for, where a walk is cheap.
    if (Count() <= 64) {
        TICDCallItem* walked = First();
        while (walked && walked->CallID != callId) walked = NextOf(walked);
        assert(walked == found && "the call index disagrees with the call list");
    }
#endif
    return found;
}

bool TICDCallList::ContainsItem(const TICDCallItem* item) const
{
    for (TICDCallItem* c = First(); c; c = NextOf(c))
        if (c == item) return true;
    return false;
}

bool TICDCallList::ContainsItemWithId(const TICDCallItem* item, int32_t callId) const
{
    if (!item) return false;
    auto [from, to] = index_.equal_range(callId);
    for (auto it = from; it != to; ++it)
        if (it->second == item) return true;
    return false;
}

void TICDCallList::RemoveCall(TICDCallItem* item)
{
    if (!item || item->Owner != this || !RemoveNode(item)) return;
    Unindex(item);
    item->Owner = nullptr;
}

void TICDCallList::ClearCalls()
{
    while (TICDCallItem* c = First()) {
        RemoveCall(c);
        delete c;
    }
}

void TICDCallList::SetCallID(TICDCallItem* item, int32_t callId)
{
    if (!item) return;
    TICDCallList* list = item->Owner;
    if (list) list->Unindex(item);
    item->CallID = callId;
    if (list) list->Index(item);
    // Comes after CallID is changed, because the connection lists read the new key from the call.
    // It also runs for a call in no list.
    TICDConnectionList::CallRenumbered(item);
}

bool TICDCallList::IndexMatchesList() const
{
    size_t linked = 0;
    for (TICDCallItem* c = First(); c; c = NextOf(c)) {
        ++linked;
        if (c->Owner != this || c->indexedId_ != c->CallID) return false;
        bool listed = false;
        auto [from, to] = index_.equal_range(c->CallID);
        for (auto it = from; it != to && !listed; ++it) listed = it->second == c;
        if (!listed) return false;
    }
    // Each linked call was found above, so equal counts rule out leftover index entries.
    return linked == index_.size();
}

}  // namespace server
