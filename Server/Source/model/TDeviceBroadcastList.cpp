/*
 * Keeps one reference-counted entry per device name, created by the first add and deleted by the
 * release that brings its count to zero.
 */
#include "Server/Source/model/TDeviceBroadcastList.h"


namespace server {

TDeviceBroadcastItem::TDeviceBroadcastItem(std::string_view deviceName) : DeviceName(deviceName) {}

TDeviceBroadcastItem* TDeviceBroadcastList::AddDeviceRef(std::string_view deviceName)
{
    if (deviceName.empty()) return nullptr;
    TDeviceBroadcastItem* entry = Items(IndexOf(deviceName));
    if (entry == nullptr) {
        auto created = std::make_unique<TDeviceBroadcastItem>(deviceName);
        entry = created.get();
        AddObject(deviceName, std::move(created));
    }
    ++entry->RefCount;
    return entry;
}

bool TDeviceBroadcastList::ReleaseDeviceRef(std::string_view deviceName)
{
    const int index = IndexOf(deviceName);
    TDeviceBroadcastItem* entry = Items(index);
    if (entry == nullptr) return false;
    // A count of 2 drops to 1 and the entry stays; a count of 1 drops to 0 and removal follows.
    if (--entry->RefCount > 0) return false;
    // Done before Delete, while the entry can still be read.
    if (entry->DeviceBackLink != nullptr && *entry->DeviceBackLink == entry) *entry->DeviceBackLink = nullptr;
    Delete(index);
    return true;
}

}  // namespace server
