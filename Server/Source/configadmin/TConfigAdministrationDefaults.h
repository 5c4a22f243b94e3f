// TDefaultDetailsAdministration: record 53, the system defaults, with the
// router's copies of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TDefaultDetailsAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 53: the system defaults, with the router's copies of them.
    void AmendDefaultDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The router's copies of the written defaults, under the routing lock:
    // the default service queue (when the request named a service queue),
    // the default resource and access groups, the voice location and main
    // device group, and the answer delay of the live queues that have none
    // of their own.
    void ApplyToRouter(class TBaseQueue* service, class TResourceGroup* resourceGroup,
                       class TResourceAccessGroup* accessGroup, const std::string& voiceLocation,
                       const std::string& mainDeviceGroup);
};

}  // namespace server
