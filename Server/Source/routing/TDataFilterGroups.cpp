/*
 * Maps a data call to the filter that names its queue, trying the route tag first, then each data
 * packet in order, then the default. AddFilter and FindFilter build label keys through the same
 * helper, so a stored label and a searched one compare equal. The searcher must hold the lock
 * until done with the result, because RemoveFilter deletes items.
 */
#include "Server/Source/routing/TDataFilterGroups.h"

#include <memory>
#include <string>

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

namespace {
// The separator keeps the two parts apart: label "A" with data "BC" and label "AB" with data "C"
// would otherwise both give "ABC".
std::string LabelKey(std::string_view label, std::string_view data)
{
    std::string key(label);
    key += '\x10';
    key += data;
    return key;
}
}  // namespace

TFilterItem* TDataFilterGroups::AddFilter(TBaseQueue* queue, uint8_t type, std::string_view content,
                                          std::string_view value)
{
    std::scoped_lock guard(lock_);
    auto item = std::make_unique<TFilterItem>(type, clock_.Now());
    item->Queue = queue;
    switch (type) {
    case dftDefault:
        if (default_) return nullptr;
        default_ = item.release();
        return default_;
    case dftRouteTag:
        item->Value = std::string(value);
        routeTags_.AddItem(item.get());
        return item.release();
    case dftLabel:
        item->Value = LabelKey(value, content);
        labels_.AddItem(item.get());
        return item.release();
    default:
        return nullptr;
    }
}

void TDataFilterGroups::RemoveFilter(TFilterItem* item)
{
    if (!item) return;
    std::scoped_lock guard(lock_);
    // The default sits in no group list, so it is recognised by its address instead.
    if (item->OwnerList)
        item->OwnerList->RemoveItem(item);
    else if (item == default_)
        default_ = nullptr;
    else
        return;  // not ours
    delete item;
}

void TDataFilterGroups::Clear()
{
    std::scoped_lock guard(lock_);
    routeTags_.Clear();
    labels_.Clear();
    delete default_;
    default_ = nullptr;
}

TFilterItem* TDataFilterGroups::FindFilter(const TICDCallItem* call) const
{
    if (!call) return nullptr;
    const TICDCallInformation& info = *call->InboundInfo;
    if (TFilterItem* item = routeTags_.Find(info.CallRoutingTag)) return item;
    if (!info.DataPackets) return default_;
    // With several matching packets the earliest one decides, whatever the order in which the
    // filters were added.
    for (int i = 0; i < info.DataPackets->Count(); ++i) {
        const TICDCallDataPacketItem* packet = info.DataPackets->Items(i);
        if (TFilterItem* item = labels_.Find(LabelKey(packet->Label, packet->Data))) return item;
    }
    return default_;
}

}  // namespace server
