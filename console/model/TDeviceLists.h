// The devices and page messages the configuration download gives besides
// the directory: the hunt devices by number (a call dialled to one counts
// as a call to a hunt device), the resource groups with the park devices
// each holds, and the page messages the operator picks from, in display
// order with their items. Owned here; main thread only.
#pragma once

#include "console/model/TDisplayOrderList.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TParkDevices.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace console {

// A hunt device record: 5 hunt device, 6 park device, 7 voice-mail device.
struct THuntDevice {
    std::string DeviceRef;
    std::string Number;
    int32_t Type = 0;
    std::string ResourceGroupRef;
};

class TDeviceLists {
public:
    TDeviceLists() = default;
    ~TDeviceLists() { Clear(); }
    TDeviceLists(const TDeviceLists&) = delete;
    TDeviceLists& operator=(const TDeviceLists&) = delete;

    // The hunt devices (type 5) by number.
    std::map<std::string, std::unique_ptr<THuntDevice>, std::less<>> HuntDevices;
    bool IsHuntDevice(std::string_view number) const { return HuntDevices.count(number) > 0; }
    // Removes the first hunt device with that reference; false when none has it.
    bool RemoveHuntDevice(std::string_view deviceRef);

    // The resource groups by reference (each lists its park devices, not owned).
    std::map<std::string, std::unique_ptr<TICDResourceGroup>, std::less<>> ResourceGroups;
    TICDResourceGroup* FindOrAddResourceGroup(const std::string& groupRef);
    // Takes the park device out of every group's list.
    void ForgetParkDevice(const TParkDevice* device);

    // The page messages ("REQ" type) by reference, ordered by display
    // sequence in PageMessages.Order; owned here.
    TDisplayOrderList<TPageMessage> PageMessages;
    TPageMessage* FindPageMessage(std::string_view messageRef) const;
    // Files a new message at its display sequence, or moves a known one to
    // its new sequence.
    void FilePageMessage(TPageMessage* message, bool isNew, int32_t oldSequence);

    void Clear();
};

// Files a new item of a message at its display sequence, or moves a known
// one to its new sequence.
void FilePageMessageItem(TPageMessage& message, TPageMessageItem* item, bool isNew, int32_t oldSequence);

}  // namespace console
