/*
 * Keeps hunt devices in two indexes under one recursive lock: the list by reference owns each
 * device, the list by identifier only points at it. Additions therefore fill the owner first,
 * while removals empty the identifier index first, so no pointer outlives its device. Look-ups
 * hand out copies made under the lock.
 */
#include "dirsync/engine/records/THuntDeviceList.h"

namespace dirsync {

void THuntDeviceList::AddOrAmendDevice(const THuntDeviceDetails& details)
{
    std::scoped_lock lock(mutex_);
    if (THuntDeviceDetails* known = byRef_.FindObject(details.DeviceUniqueRef)) {
        if (known->DeviceIdentifier != details.DeviceIdentifier) {
            // The entry goes only if it is this device's. If A and then B were filed under "6001",
            // the entry points at B, and moving A to "6002" must leave it alone.
            if (byIdentifier_.FindObject(known->DeviceIdentifier) == known) byIdentifier_.DeleteObject(known->DeviceIdentifier);
            known->DeviceIdentifier = details.DeviceIdentifier;
            byIdentifier_.AddOrReplaceObject(known->DeviceIdentifier, known);
        }
        known->DeviceType = details.DeviceType;
        known->ResourceGroupUnique = details.ResourceGroupUnique;
        known->AccessGroupUnique = details.AccessGroupUnique;
        known->SyncID = details.SyncID;
        return;
    }
    auto device = std::make_unique<THuntDeviceDetails>(details);
    // Taken before the move, which leaves `device` empty.
    THuntDeviceDetails* d = device.get();
    byRef_.AddOrReplaceObject(d->DeviceUniqueRef, std::move(device));
    byIdentifier_.AddOrReplaceObject(d->DeviceIdentifier, d);
}

void THuntDeviceList::RemoveDevice(std::string_view deviceUniqueRef)
{
    std::scoped_lock lock(mutex_);
    THuntDeviceDetails* known = byRef_.FindObject(deviceUniqueRef);
    if (known == nullptr) return;
    // Out of the index first, then freed by the owning list.
    if (byIdentifier_.FindObject(known->DeviceIdentifier) == known) byIdentifier_.DeleteObject(known->DeviceIdentifier);
    byRef_.DeleteObject(deviceUniqueRef);
}

void THuntDeviceList::ClearDevices()
{
    std::scoped_lock lock(mutex_);
    byIdentifier_.ClearObjects();
    byRef_.ClearObjects();
}

bool THuntDeviceList::FindByRef(std::string_view deviceUniqueRef, THuntDeviceDetails& out) const
{
    std::scoped_lock lock(mutex_);
    const THuntDeviceDetails* d = byRef_.FindObject(deviceUniqueRef);
    // On a miss `out` keeps whatever the caller had in it.
    if (d != nullptr) out = *d;
    return d != nullptr;
}

bool THuntDeviceList::FindByIdentifier(std::string_view deviceIdentifier, THuntDeviceDetails& out) const
{
    std::scoped_lock lock(mutex_);
    const THuntDeviceDetails* d = byIdentifier_.FindObject(deviceIdentifier);
    if (d != nullptr) out = *d;
    return d != nullptr;
}

int THuntDeviceList::Count() const
{
    std::scoped_lock lock(mutex_);
    // Counted in the owning list, because devices that share an identifier have a single entry in
    // the other index.
    return byRef_.Count();
}

}  // namespace dirsync
