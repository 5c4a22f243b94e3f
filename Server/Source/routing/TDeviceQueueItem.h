// The routing engine's object of one monitored device.
//
// Only the seed of the routing engine's devices: the data model holds
// references to device objects (an extension directory entry's device, the
// logon device of a client connection) that the main service thread sets,
// and never reads them. The routing engine gives this class its content.
#pragma once

namespace server {

class TDeviceQueueItem;

}  // namespace server
