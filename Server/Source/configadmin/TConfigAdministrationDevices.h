// TSystemDeviceAdministration: records 51 and 52, the PBX devices the server
// itself uses, with the router's class, kinds, pools, monitoring and voice
// port of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TDeviceQueueItem;
class TICDDeviceDetails;
class TResourceGroupAdministration;

class TSystemDeviceAdministration : public TConfigAdministrationFrame {
public:
    // A deleted device's allocation leaves its pool through the resource
    // groups' handlers.
    TSystemDeviceAdministration(TConfigAdministrationState& state, TResourceGroupAdministration& resourceGroups)
        : TConfigAdministrationFrame(state), resourceGroups_(resourceGroups)
    {
    }

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 51 and 52: the system devices, with the router's class, kinds,
    // pools, monitoring and voice port of each.
    void AmendSystemDevice(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSystemDevice(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // A system device type by the request's type number: its code, the
    // router's class, kinds and pool, whether it is monitored and gets a
    // voice port.
    struct TDeviceType;

private:
    // The checks of an amend (records 51), each refusal traced and answered
    // (false then): a new device's type, identifier, the router's device of
    // it (`live`) and the numbering; a stored device's rights, type,
    // identifier and its link with the router's device.
    bool CheckNewDevice(const TChangeCall& call, const std::string& tn, const TDeviceType* type, int32_t typeNumber,
                        const std::string& identifier, TDeviceQueueItem*& live);
    bool CheckAmendedDevice(const TChangeCall& call, const std::string& tn, const TDeviceType* type,
                            int32_t typeNumber, const std::string& identifier, const std::string& reference,
                            const std::string& groupRef, TICDDeviceDetails*& device, TDeviceQueueItem*& live);

    TResourceGroupAdministration& resourceGroups_;
};

}  // namespace server
