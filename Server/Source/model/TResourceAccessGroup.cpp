/*
 * Decides whether a call may be offered to a destination, and unhooks access groups and their
 * links from the records that point at them. A group and its users refer to each other, as do a
 * link and its linked record, so each destructor clears the other side's reference.
 */
#include "Server/Source/model/TResourceAccessGroup.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TResourceAccessLink.h"
#include "Server/Source/model/TResourceGroup.h"

namespace server {

TResourceAccessInternal::~TResourceAccessInternal()
{
    if (LinkedRecord != nullptr) DetachIfListed(LinkedRecord->AccessLinks, Access_Group_Unique, this);
}

TResourceAccessGroup::TResourceAccessGroup() : ResourceGroups(true), Links(true) {}

TResourceAccessGroup::~TResourceAccessGroup()
{
    ResourceGroups.Lock();
    for (const auto& entry : ResourceGroups) {
        TResourceAccessLink* user = entry.Object();
        // A user that already points at another access group keeps that pointer; only references
        // to this one are cleared.
        if (auto* group = dynamic_cast<TResourceGroup*>(user); group && group->AccessGroup == this)
            group->AccessGroup = nullptr;
        else if (auto* device = dynamic_cast<TICDDeviceDetails*>(user); device && device->AccessGroup == this)
            device->AccessGroup = nullptr;
    }
    ResourceGroups.Unlock();
    // Each freed link also leaves its linked record's AccessLinks through its own destructor.
    Links.ClearObjects();
}

bool TResourceAccessGroup::HasAccess(std::string_view sourceGroupRef, std::string_view destGroupRef,
                                     std::string_view destDeviceRef) const noexcept
{
    try {
        if (Access_Group_Flow_Type == "R") return sourceGroupRef == destGroupRef;
        if (Access_Group_Flow_Type == "U") return true;
        if (!destGroupRef.empty() && Links.IndexOfKey(destGroupRef) >= 0) return true;
        return !destDeviceRef.empty() && Links.IndexOfKey(destDeviceRef) >= 0;
    } catch (...) {
        // The function is noexcept, so an exception that got out would end the process.
        return false;
    }
}

}  // namespace server
