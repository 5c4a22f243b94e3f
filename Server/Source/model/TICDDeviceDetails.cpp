/*
 * Keeps devices sorted by reference and undoes a device's links when it is freed. Adding, finding
 * and deleting by reference all rest on FindInsertPos, so a listed device's Device_Unique_Ref must
 * not change: the binary search would then miss entries.
 */
#include "Server/Source/model/TICDDeviceDetails.h"

#include <algorithm>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "common/TCustomSearchList.h"

namespace server {

TICDDeviceDetails::TICDDeviceDetails() : Allocations(true) {}

TICDDeviceDetails::~TICDDeviceDetails()
{
    // The allocations are reached through this list, so their links are cleared before it is
    // emptied.
    ClearBackLinks(Allocations, this, &TResourceGroupAllocation::Device);
    Allocations.ClearObjects();
    if (ResourceGroup != nullptr) DetachIfListed(ResourceGroup->Members, Device_Unique_Ref, this);
    if (AccessGroup != nullptr) DetachIfListed(AccessGroup->ResourceGroups, Device_Unique_Ref, this);
}

// Copies the fields as they are now; call it again after the reference, type or name changes.
void TICDDeviceDetails::SetAccessLinkIdentity()
{
    Reference = Device_Unique_Ref;
    Description = Device_Type.str() + ":" + Device_Name;
}

// With keys A, C, C: "B" and "C" both give 1, "D" gives -1.
int TICDDeviceList::FindInsertPos(std::string_view reference) const
{
    const auto it = std::lower_bound(devices_.begin(), devices_.end(), reference, [](const auto& d, std::string_view r) {
        return common::CompareOrdinal(d->Device_Unique_Ref, r) < 0;
    });
    return it == devices_.end() ? -1 : static_cast<int>(it - devices_.begin());
}

int TICDDeviceList::IndexOfDevice(std::string_view reference) const
{
    const int i = FindInsertPos(reference);
    return i >= 0 && devices_[i]->Device_Unique_Ref == reference ? i : -1;
}

int TICDDeviceList::IndexOfKey(std::string_view reference, bool nearest) const
{
    return nearest ? FindInsertPos(reference) : IndexOfDevice(reference);
}

void TICDDeviceList::AddDevice(std::unique_ptr<TICDDeviceDetails> device)
{
    if (!device) return;
    const int i = FindInsertPos(device->Device_Unique_Ref);
    // Here -1 means no key is equal or greater, so the device goes last.
    devices_.insert(i < 0 ? devices_.end() : devices_.begin() + i, std::move(device));
}

std::unique_ptr<TICDDeviceDetails> TICDDeviceList::DeleteDevice(const TICDDeviceDetails* device)
{
    if (device == nullptr) return nullptr;
    // IndexOfDevice gives the first of the devices with this key.
    int i = IndexOfDevice(device->Device_Unique_Ref);
    if (i < 0) return nullptr;
    // Devices may share a key, so the run of equal keys is searched for this very object; an equal
    // key alone does not match.
    for (; i < Count() && devices_[i]->Device_Unique_Ref == device->Device_Unique_Ref; ++i) {
        if (devices_[i].get() == device) {
            std::unique_ptr<TICDDeviceDetails> held = std::move(devices_[i]);
            devices_.erase(devices_.begin() + i);
            return held;
        }
    }
    return nullptr;
}

// An unknown reference passes -1 to Items, which answers nullptr.
TICDDeviceDetails* TICDDeviceList::FindDevice(std::string_view reference) const { return Items(IndexOfDevice(reference)); }

TICDDeviceDetails* TICDDeviceList::FindDeviceByName(std::string_view name) const
{
    // The order is by reference, not name, so this scans from the front; of several equal names
    // the lowest reference wins.
    const auto it = std::find_if(devices_.begin(), devices_.end(), [name](const auto& d) { return d->Device_Name == name; });
    return it == devices_.end() ? nullptr : it->get();
}

TICDDeviceDetails* TICDDeviceList::Items(int index) const
{
    return index >= 0 && index < Count() ? devices_[index].get() : nullptr;
}

}  // namespace server
