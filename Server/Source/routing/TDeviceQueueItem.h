// The routing engine's object of one monitored device.
//
// Only the seed of the routing engine's devices: the data model holds
// references to device objects (an extension directory entry's device, the
// logon device of a client connection) that the main service thread sets,
// and never reads them. The routing engine gives this class its content.
//
// The one field the data model touches is the broadcast-entry link: the
// device's entry in the device broadcast list while its status is broadcast
// (the main service thread sets it with the entry's Device back-link; the
// broadcast list clears it when it frees the entry).
#pragma once

namespace server {

class TDeviceBroadcastItem;

class TDeviceQueueItem {
public:
    TDeviceBroadcastItem* BroadcastItem = nullptr;
};

}  // namespace server
