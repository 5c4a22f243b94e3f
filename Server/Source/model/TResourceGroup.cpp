/*
 * Unhooks a resource group or an allocation from the lists that name it before it is freed, and
 * finds a group by reference with the default group to fall back on.
 */
#include "Server/Source/model/TResourceGroup.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TResourceAccessGroup.h"

namespace server {

TResourceGroupAllocation::~TResourceGroupAllocation()
{
    if (Device != nullptr) DetachIfListed(Device->Allocations, Resource_Group_Unique, this);
}

TResourceGroup::TResourceGroup() : Members(true), Allocations(true) {}

TResourceGroup::~TResourceGroup()
{
    if (AccessGroup != nullptr) DetachIfListed(AccessGroup->ResourceGroups, Resource_Group_Unique, this);
    // Members refers only, so ClearObjects frees no device; their links must be cleared while the
    // list still names them.
    ClearBackLinks(Members, this, &TICDDeviceDetails::ResourceGroup);
    Members.ClearObjects();
    Allocations.ClearObjects();
    DevicePool.reset();
}

void TResourceGroup::SetAccessLinkIdentity()
{
    Reference = Resource_Group_Unique;
    Description = Resource_Group_Description;
}

TResourceGroup* TResourceGroupList::FindGroupOrDefault(std::string_view reference) const
{
    TResourceGroup* group = reference.empty() ? nullptr : FindObject(reference);
    return group != nullptr ? group : DefaultGroup();
}

}  // namespace server
