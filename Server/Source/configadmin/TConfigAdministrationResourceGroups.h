// TResourceGroupAdministration: records 160 to 167, the resource groups, their
// device allocations (which fill the group's device pools in the router), the
// resource access groups and their links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TICDDeviceDetails;

class TResourceGroupAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 160 to 167: resource groups, their device allocations, access
    // groups and their links; a group's allocations fill the group's pools in
    // the router.
    void AmendResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendResourceAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendResourceAccessGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceAccessGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendResourceAccessInternal(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceAccessInternal(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // An allocation's device leaves the group's pool it was put in (not
    // when the group is the device's own); the allocation forgets the pool.
    void LeavePool(TICDClientConn* connection, int32_t invokeId, class TResourceGroupAllocation& allocation);

private:
    // The trace of a device joining or leaving a group's pool (`stage`).
    void TracePool(const char* stage, TICDClientConn* connection, int32_t invokeId, const std::string& group,
                   const TICDDeviceDetails& device, const std::string& deviceRef);
    // The delete right on a resource or access group, then the group stays
    // when it is its list's default or `users` records still use it; each
    // refusal is traced with `field` and the reference and answered; false then.
    bool GroupDeletable(const TChangeCall& call, const std::string& reference, const char* field, bool isDefault,
                        int users);
    // The access group a link request names, with the write right on it; a
    // refusal is traced with the link's reference and answered; none then.
    class TResourceAccessGroup* WritableAccessGroup(const TChangeCall& call, const std::string& reference,
                                                    const std::string& linkRef);
};

}  // namespace server
