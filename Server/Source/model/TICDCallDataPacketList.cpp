/*
 * Merges, copies and removes call data packets between lists, matching them by kind and label.
 * Copying and distributing go through SetPacket, which overwrites a match in place and appends
 * otherwise, so the last data set wins. MovePackets applies the same rule but hands over the items
 * themselves. Searches are linear, so merging two lists costs about the product of their lengths.
 */
#include "Server/Source/model/TICDCallDataPacketList.h"

namespace server {

int TICDCallDataPacketList::IndexOfPacket(int32_t kind, std::string_view label) const
{
    for (int i = 0; i < Count(); ++i) {
        const TICDCallDataPacketItem* item = Items(i);
        if (item->Kind == kind && item->Label == label) return i;
    }
    return -1;
}

TICDCallDataPacketItem* TICDCallDataPacketList::FindPacket(int32_t kind, std::string_view label) const
{
    // A failed search passes -1 to Items, which yields the nullptr promised to callers.
    return Items(IndexOfPacket(kind, label));
}

TICDCallDataPacketItem* TICDCallDataPacketList::SetPacket(int32_t kind, std::string_view label,
                                                          std::string_view data)
{
    if (TICDCallDataPacketItem* found = FindPacket(kind, label)) {
        // Only the data changes: the item keeps its place in the list, and pointers to it stay
        // good.
        found->Data.assign(data);
        return found;
    }
    return Add(std::make_unique<TICDCallDataPacketItem>(kind, std::string(label), std::string(data)));
}

void TICDCallDataPacketList::CopyPacketsTo(TICDCallDataPacketList& target) const
{
    if (&target == this) return;
    for (int i = 0; i < Count(); ++i) {
        const TICDCallDataPacketItem* item = Items(i);
        target.SetPacket(item->Kind, item->Label, item->Data);
    }
}

void TICDCallDataPacketList::MovePackets(TICDCallDataPacketList& target)
{
    if (&target == this) return;
    // Taking the front item each time keeps the order and ends once the list is empty. Moving A=x,
    // B=y into a target holding A=z leaves it with A=x, then B=y.
    while (std::unique_ptr<TICDCallDataPacketItem> item = ExtractAt(0)) {
        if (TICDCallDataPacketItem* found = target.FindPacket(item->Kind, item->Label)) {
            found->Data = std::move(item->Data);  // the moved item is freed here
        } else {
            target.Add(std::move(item));
        }
    }
}

bool TICDCallDataPacketList::RemovePacket(TICDCallDataPacketList& list, int32_t kind, std::string_view label)
{
    const int index = list.IndexOfPacket(kind, label);
    if (index < 0) return false;
    list.DeleteAt(index);
    return true;
}

bool TICDCallDataPacketList::RemovePackets(TICDCallDataPacketList& list) const
{
    // The loop below would skip items if it deleted from the list it walks: with A and B, removing
    // A at 0 leaves a count of 1, so the loop ends and B stays.
    if (&list == this) {
        // Every item matches itself: the list is emptied.
        const bool any = !list.IsEmpty();
        list.Clear();
        return any;
    }
    bool removed = false;
    for (int i = 0; i < Count(); ++i) {
        if (RemovePacket(list, Items(i)->Kind, Items(i)->Label)) removed = true;
    }
    return removed;
}

void TICDCallDataPacketList::DistributePackets(TICDCallDataPacketList& source, TICDCallDataPacketList* target1,
                                               TICDCallDataPacketList* target2, TICDCallDataPacketList* target3,
                                               TICDCallDataPacketList* target4)
{
    TICDCallDataPacketList* targets[] = {target1, target2, target3, target4};
    for (int i = 0; i < source.Count(); ++i) {
        const TICDCallDataPacketItem* item = source.Items(i);
        for (TICDCallDataPacketList* t : targets) {
            // Each target gets its own copy, as several may take the same packet. The source is
            // passed over as a target, yet it is still emptied at the end.
            if (t != nullptr && t != &source) t->SetPacket(item->Kind, item->Label, item->Data);
        }
    }
    source.ClearPackets();
}

}  // namespace server
