/*
 * Keeps hunt devices, resource groups and page messages, looking them up by key but removing some
 * by device reference or object pointer. Page messages and their items share one filing scheme: a
 * known entry is taken out and added again at its new place. Callers therefore set DisplaySeq
 * first and pass the earlier value as oldSequence.
 */
#include "console/model/TDeviceLists.h"

namespace console {

bool TDeviceLists::RemoveHuntDevice(std::string_view deviceRef)
{
    // The map is keyed by number, so finding a reference takes a scan.
    for (auto it = HuntDevices.begin(); it != HuntDevices.end(); ++it) {
        if (it->second->DeviceRef == deviceRef) {
            HuntDevices.erase(it);
            return true;
        }
    }
    return false;
}

TICDResourceGroup* TDeviceLists::FindOrAddResourceGroup(const std::string& groupRef)
{
    auto& group = ResourceGroups[groupRef];
    // A new key leaves a null slot, filled here.
    if (!group) group = std::make_unique<TICDResourceGroup>(groupRef);
    return group.get();
}

void TDeviceLists::ForgetParkDevice(const TParkDevice* device)
{
    for (auto& [ref, group] : ResourceGroups) {
        const int at = group->ParkDevices.IndexOfObject(const_cast<TParkDevice*>(device));
        if (at >= 0) group->ParkDevices.Delete(at);
    }
}

TPageMessage* TDeviceLists::FindPageMessage(std::string_view messageRef) const
{
    const int at = PageMessages.IndexOf(messageRef);
    return at < 0 ? nullptr : PageMessages.GetObject(at);
}

void TDeviceLists::FilePageMessage(TPageMessage* message, bool isNew, int32_t oldSequence)
{
    if (!isNew) {
        // With oldSequence 3 and DisplaySeq still 3, the entry stays put.
        if (oldSequence == message->DisplaySeq) return;
        const int at = PageMessages.IndexOfObject(message);
        if (at >= 0) PageMessages.Delete(at);
    }
    PageMessages.AddOrdered(message->MessageRef, message->DisplaySeq, message);
}

void TDeviceLists::Clear()
{
    HuntDevices.clear();
    ResourceGroups.clear();
    // Emptied separately because the loop calls the base class Delete directly.
    PageMessages.Order.Clear();
    // Counting down keeps the remaining indexes valid.
    for (int i = PageMessages.Count() - 1; i >= 0; --i) {
        TPageMessage* message = PageMessages.GetObject(i);
        PageMessages.TCustomSearchList<TPageMessage>::Delete(i);
        delete message;
    }
}

void FilePageMessageItem(TPageMessage& message, TPageMessageItem* item, bool isNew, int32_t oldSequence)
{
    if (!isNew) {
        if (oldSequence == item->DisplaySeq) return;
        const int at = message.Items.IndexOfObject(item);
        if (at >= 0) message.Items.Delete(at);
    }
    message.Items.AddOrdered(item->ItemRef, item->DisplaySeq, item);
}

}  // namespace console
