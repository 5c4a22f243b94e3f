// The device rows of the PBX device synchronisation: TDevice, one line of
// one device as the PBX names it, and TDeviceEx, that line with the key of
// the hunt device it belongs to and whether it is a valid operator device.
// Plain records of texts and one flag, empty when made; the hunt device
// item fills every field, the device-lines item the first four.
#pragma once

#include <string>

namespace admin {

struct TDevice {
    std::string DeviceID;         // the device's identifier on the PBX
    std::string DirectoryNumber;
    std::string PartitionID;      // the route partition's identifier
};

struct TDeviceEx : TDevice {
    std::string DeviceUniqueRef;  // the hunt device's record key
    bool ValidDevice = false;
};

}  // namespace admin

namespace admin {

// One device of the PBX that may serve as template for created devices.
struct TCTIDeviceNamesIDs {
    std::string PKID;  // its key on the PBX
    std::string Name;
};

// One route partition of the PBX.
struct TRoutePartition {
    std::string PKID;  // its key on the PBX
    std::string Name;
    std::string Description;
    std::string TypePartitionUsage;
};

}  // namespace admin
