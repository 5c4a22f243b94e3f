// The download jobs of the devices and page messages: the hunt device
// records (hunt devices kept by number, park devices made for the internal
// devices they name and filed in their resource groups, voice-mail devices
// marked), and the page messages with their items in display order. Each
// job runs on the main loop in slices, from the last record to the first;
// after the hunt devices the park device list on screen is refreshed.
#pragma once

#include "common/SeamMembers.h"
#include "console/events/CallLists.h"
#include "console/events/LogonDownload.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TRuntimeEventsThread.h"

#include <functional>

namespace console {

class TDeviceLoader {
public:
    TDeviceLoader(TConsoleContext& ctx, TDeviceLists& lists, TCallLists& callLists);

    // Sets this loader as the handler of its job kinds.
    void Bind(TRuntimeEventsThread& events);

    // After the hunt devices (also after a failure): the park devices on
    // screen follow.
    std::function<void()> RefreshParkDevicesListbox;
    size_t SliceRecords = 100;

    // One slice of each job; true while records are left.
    bool ProcessHuntDevices(TRuntimeEventItem& item);
    bool ProcessPageMessageHdrs(TRuntimeEventItem& item);
    bool ProcessPageMessageItms(TRuntimeEventItem& item);

    // A hunt device deleted at the server: a service device leaves the hunt
    // device list; a park device leaves its resource group, its internal
    // device and the park device list (its line goes first), and is freed.
    void RemoveHuntDevice(const std::string& deviceRef, bool park);
    // The park device's line leaves the list on screen (before it is freed).
    std::function<void(const TParkDevice*)> RemoveParkDeviceLine;
    // The hooks the window binds (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(RefreshParkDevicesListbox), BRENVO_SEAM(RemoveParkDeviceLine)};
    }

    // One hunt device record of each kind.
    void ProcessParkDevices(const THuntDevice& record);
    void ProcessVoiceMailDevices(const THuntDevice& record);

private:
    template <class Apply>
    bool Slice(TRuntimeEventItem& item, const char* name, const Apply& apply);

    TConsoleContext& ctx_;
    TDeviceLists& lists_;
    TCallLists& callLists_;
};

}  // namespace console
