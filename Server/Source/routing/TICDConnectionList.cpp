/*
 * Keeps connections in order of adding in a vector, with a parallel vector of sequence numbers, a
 * map from each connection to its place, and a hash index by call identifier. Adding and removing
 * update all of them together. The place remembers the key used in the index, so an entry can
 * still be found after its call has been renumbered. Lookup by call identifier uses the index; the
 * other lookups walk the vector.
 */
#include "Server/Source/routing/TICDConnectionList.h"

#include <algorithm>
#include <cassert>

#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"

namespace server {

void TICDConnectionList::AddKey(TICDConnectionItem* item, TPlace& place)
{
    // A connection without a call is listed but not indexed. Keyed records this, because a Key of
    // 0 could also be a real identifier.
    place.Keyed = item->Call != nullptr;
    place.Key = place.Keyed ? item->Call->CallID : 0;
    if (place.Keyed) byCallId_.emplace(place.Key, item);
}

void TICDConnectionList::DropKey(TICDConnectionItem* item, const TPlace& place)
{
    if (!place.Keyed) return;
    auto [from, to] = byCallId_.equal_range(place.Key);
    for (auto it = from; it != to; ++it)
        if (it->second == item) {
            byCallId_.erase(it);
            return;
        }
}

void TICDConnectionList::Rekey(TICDConnectionItem* item)
{
    auto found = places_.find(item);
    if (found == places_.end()) return;
    // The old key must be dropped first, since AddKey overwrites it in the place. For a call
    // renumbered from 12 to 40, the entry under 12 is erased, then one under 40 is made.
    DropKey(item, found->second);
    AddKey(item, found->second);
}

void TICDConnectionList::CallRenumbered(const TICDCallItem* call)
{
    if (!call) return;
    for (TICDConnectionItem* c : *call->Connections) {
        // Re-keying leaves items_ untouched, so the walk over the call's connections stays valid.
        if (c->Device) c->Device->Connections->Rekey(c);
        call->Connections->Rekey(c);
    }
}

void TICDConnectionList::AddConnection(TICDConnectionItem* item)
{
    if (!item) return;
    // One map operation both tests for a duplicate and reserves the place. A second add of the
    // same connection keeps its first position and uses up no sequence number.
    auto [place, added] = places_.try_emplace(item, TPlace{nextSequence_, false, 0});
    if (!added) return;
    items_.push_back(item);
    sequences_.push_back(nextSequence_++);
    AddKey(item, place->second);
}

void TICDConnectionList::RemoveConnection(TICDConnectionItem* item)
{
    auto found = places_.find(item);
    if (found == places_.end()) return;
    // Sequences only grow and erasing keeps their order, so a binary search finds the position.
    // With sequences 2, 5 and 9, the connection added as 5 is at position 1.
    const size_t at = static_cast<size_t>(
        std::lower_bound(sequences_.begin(), sequences_.end(), found->second.Sequence) - sequences_.begin());
    assert(at < items_.size() && items_[at] == item && "the connection list's order disagrees with its places");
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    sequences_.erase(sequences_.begin() + static_cast<std::ptrdiff_t>(at));
    DropKey(item, found->second);
    // The map entry goes last, because the search and DropKey both read the place through it.
    places_.erase(found);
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
    // The first in the list's order among those with that identifier.
    TICDConnectionItem* found = nullptr;
    uint64_t foundSequence = 0;
    auto [from, to] = byCallId_.equal_range(callId);
    for (auto it = from; it != to; ++it) {
        TICDConnectionItem* c = it->second;
        if (!c->Call || c->Call->CallID != callId) continue;
        const uint64_t sequence = places_.at(c).Sequence;
        if (!found || sequence < foundSequence) {
            found = c;
            foundSequence = sequence;
        }
    }
#ifndef NDEBUG
    // The index against the list it stands for, where a walk is cheap.
    if (items_.size() <= 64) {
        TICDConnectionItem* walked = nullptr;
        for (TICDConnectionItem* c : items_)
            if (c->Call && c->Call->CallID == callId) {
                walked = c;
                break;
            }
        assert(walked == found && "the connection index disagrees with the connection list");
    }
#endif
    return found;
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
        // The outbound index counts only at the call's outbound device. For a call with inbound
        // index 30 and outbound index 31, a search for 31 passes over its connections at other
        // devices, while 30 matches at any of them.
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
    // The items are moved out and all the lookups emptied first, so no container still holds a
    // pointer to a connection being freed.
    std::vector<TICDConnectionItem*> items;
    items.swap(items_);
    sequences_.clear();
    places_.clear();
    byCallId_.clear();
    if (ownsItems_)
        for (TICDConnectionItem* c : items) delete c;
}

bool TICDConnectionList::IndexMatchesList() const
{
    if (places_.size() != items_.size() || sequences_.size() != items_.size()) return false;
    size_t keyed = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        TICDConnectionItem* c = items_[i];
        auto place = places_.find(c);
        if (place == places_.end() || place->second.Sequence != sequences_[i]) return false;
        // Strictly rising sequences are what the binary search in RemoveConnection depends on.
        if (i > 0 && sequences_[i - 1] >= sequences_[i]) return false;
        if (place->second.Keyed != (c->Call != nullptr)) return false;
        if (!c->Call) continue;
        ++keyed;
        if (place->second.Key != c->Call->CallID) return false;
        bool listed = false;
        auto [from, to] = byCallId_.equal_range(c->Call->CallID);
        for (auto it = from; it != to && !listed; ++it) listed = it->second == c;
        if (!listed) return false;
    }
    return keyed == byCallId_.size();
}

}  // namespace server
