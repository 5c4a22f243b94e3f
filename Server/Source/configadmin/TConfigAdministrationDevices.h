// TSystemDeviceAdministration: records 51 and 52, the PBX devices the server
// itself uses, with the router's class, kinds, pools, monitoring and voice
// port of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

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

private:
    TResourceGroupAdministration& resourceGroups_;
};

}  // namespace server
