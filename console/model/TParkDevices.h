// Park devices and the resource groups that hold them, and the external
// contact sources with their mappings. Main thread only.
#pragma once

#include "console/model/TCallObject.h"
#include "console/model/TCustomSearchList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/TStringConstants.h"

#include <cstdint>
#include <memory>
#include <string>

namespace console {

// The park pictures of the main window's park device image list.
enum TParkPicture : int32_t { ppState2 = 0, ppState3 = 1, ppState1 = 2, ppUnavailable = 3 };

class TParkDevice {
public:
    TParkDevice() = default;
    ~TParkDevice();
    TParkDevice(const TParkDevice&) = delete;
    TParkDevice& operator=(const TParkDevice&) = delete;

    std::string DeviceRef;
    TInternalDevice* Device = nullptr;  // linked both ways (TInternalDevice::ParkDevice)
    int32_t State = 1;
    TCallObject* ParkedCall = nullptr;
    std::string Text1, Text2, Text3;

    std::string GetDeviceNumber() const { return Device ? Device->Number : ""; }
    TParkPicture GetBitmap() const;
    std::string GetHintText(const TStringConstants& texts) const;
    std::string GetCallForText() const { return ParkedCall ? ParkedCall->GetCallForText() : ""; }
    std::string GetDisplayText() const;
};

// Park devices by device number (not owned), and the call the list is
// shown for.
class TCallParkDeviceList : public TCustomSearchList<TParkDevice> {
public:
    TCallObject* Call = nullptr;
};

class TICDResourceGroup {
public:
    explicit TICDResourceGroup(std::string groupRef = {}) : GroupRef(std::move(groupRef)) {}
    std::string GroupRef;
    TCallParkDeviceList ParkDevices;
};

// One mapping of an external source (the mapping record's fields).
struct TExtSourceMapping {
    std::string Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description, Source_Table;
    std::string Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type;
};

class TExternalSource {
public:
    TExternalSource() = default;
    ~TExternalSource();
    TExternalSource(const TExternalSource&) = delete;
    TExternalSource& operator=(const TExternalSource&) = delete;

    std::string Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Active, Source_Type;
    // The source's mappings by Source_Mapping_Unique_Ref, owned.
    TCustomSearchList<TExtSourceMapping> Mappings;
    // The first mapping whose destination property is the name (blanks
    // removed, upper-cased), or -1.
    int IndexOfDestinationProperty(std::string_view name) const;
};

}  // namespace console
