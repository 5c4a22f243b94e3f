// TICDSystemStartup: the messaging devices. Every extension of the
// directory whose phone the router monitors is linked to that device, and
// the device is marked as a phone that takes XML messages. The message
// service itself is started on the routing thread once the router's
// configuration is active.
#include <exception>
#include <string>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

void TICDSystemStartup::CreateMessagingDevices(TICDMainServiceThread& thread)
{
    thread.DebugStep = 106500;
    TExtensionDirectory* directory = thread.StaticDetails->ExtensionDirectory.get();
    if (directory == nullptr || !router_) return;
    thread.WriteRuntimeLine("XML>InitializeICDSystem.CreateDevices");
    // The routing thread reads a device's flags: the routing lock first, then
    // the directory's own (the house order).
    TRouterHold routerHold(*router_);
    TLockHold directoryHold(*directory);
    try {
        directory->OnChange = DirectoryChangeEvent;
        directory->OnRequest = DirectoryRequestEvent;
        for (int i = 0; i < directory->Count(); ++i) {
            TExtensionDirectoryNode* entry = directory->Items(i);
            if (entry == nullptr) continue;
            thread.WriteRuntimeLine("XML>InitializeICDSystem.CreateDevice, Device=" + entry->Extension +
                                    ", Display=" + entry->GetDisplayName());
            TDeviceQueueItem* device = router_->DeviceList().FindDevice(entry->Extension.c_str());
            if (device == nullptr) continue;
            entry->Device = device;
            device->XMLPhone = true;
        }
    } catch (const std::exception& e) {
        const std::string step = "DC=" + std::to_string(thread.DebugStep.load());
        WriteRunErrorLog("1099", "1", e.what(), step);
        thread.TraceFields({"InitializeMessagingSystem", "Exception", e.what(), step});
    }
}

}  // namespace server
