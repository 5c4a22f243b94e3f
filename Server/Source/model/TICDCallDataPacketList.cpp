#include "Server/Source/model/TICDCallDataPacketList.h"

namespace server {

TICDCallDataPacketItem* TICDCallDataPacketList::Items(int index) const
{
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

int TICDCallDataPacketList::IndexOfPacket(int32_t kind, std::string_view label) const
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->Kind == kind && items_[i]->Label == label) return static_cast<int>(i);
    }
    return -1;
}

TICDCallDataPacketItem* TICDCallDataPacketList::FindPacket(int32_t kind, std::string_view label) const
{
    return Items(IndexOfPacket(kind, label));
}

TICDCallDataPacketItem* TICDCallDataPacketList::SetPacket(int32_t kind, std::string_view label,
                                                          std::string_view data)
{
    if (TICDCallDataPacketItem* found = FindPacket(kind, label)) {
        found->Data.assign(data);
        return found;
    }
    items_.push_back(std::make_unique<TICDCallDataPacketItem>(kind, std::string(label), std::string(data)));
    return items_.back().get();
}

void TICDCallDataPacketList::CopyPacketsTo(TICDCallDataPacketList& target) const
{
    if (&target == this) return;
    for (const auto& item : items_) target.SetPacket(item->Kind, item->Label, item->Data);
}

void TICDCallDataPacketList::MovePackets(TICDCallDataPacketList& target)
{
    if (&target == this) return;
    for (auto& item : items_) {
        if (TICDCallDataPacketItem* found = target.FindPacket(item->Kind, item->Label)) {
            found->Data = std::move(item->Data);
            item.reset();
        } else {
            target.items_.push_back(std::move(item));
        }
    }
    items_.clear();
}

bool TICDCallDataPacketList::RemovePacket(TICDCallDataPacketList& list, int32_t kind, std::string_view label)
{
    const int index = list.IndexOfPacket(kind, label);
    if (index < 0) return false;
    list.items_.erase(list.items_.begin() + index);
    return true;
}

bool TICDCallDataPacketList::RemovePackets(TICDCallDataPacketList& list) const
{
    if (&list == this) {
        // Every item matches itself: the list is emptied.
        const bool any = !list.items_.empty();
        list.items_.clear();
        return any;
    }
    bool removed = false;
    for (const auto& item : items_) {
        if (RemovePacket(list, item->Kind, item->Label)) removed = true;
    }
    return removed;
}

void TICDCallDataPacketList::DistributePackets(TICDCallDataPacketList& source, TICDCallDataPacketList* target1,
                                               TICDCallDataPacketList* target2, TICDCallDataPacketList* target3,
                                               TICDCallDataPacketList* target4)
{
    TICDCallDataPacketList* targets[] = {target1, target2, target3, target4};
    for (const auto& item : source.items_) {
        for (TICDCallDataPacketList* t : targets) {
            if (t != nullptr && t != &source) t->SetPacket(item->Kind, item->Label, item->Data);
        }
    }
    source.ClearPackets();
}

}  // namespace server
