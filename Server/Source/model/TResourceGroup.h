// Resource groups: the groups of devices between which calls are
// distributed, and the allocations of main devices to them. The
// configuration's ResourceGroupList owns the groups; each group owns its
// allocations and its device pool (built by the routing engine), and refers to
// its member devices.
//
// Links kept sound when a record is freed:
//   group      leaves its access group's ResourceGroups, and clears the
//              ResourceGroup link of its member devices;
//   allocation leaves its device's Allocations (a device being freed clears
//              its allocations' Device link first).
// Allocations are freed before the device pool whose lists they refer to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Server/Source/model/TDefaultGroupList.h"
#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TResourceAccessLink.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TDeviceDistributionList;
class TICDDeviceDetails;
class TResourceAccessGroup;
class TResourceGroup;

// A resource group owns the routing engine's pool of its devices. The engine
// creates the pool and hands over the way to free it with it, so the model
// frees a pool without knowing its class.
using TDevicePoolOwner = std::unique_ptr<TDeviceDistributionList, void (*)(TDeviceDistributionList*)>;

// Resource_Group_Allocations: a main device allocated to a resource group.
class TResourceGroupAllocation {
public:
    TResourceGroupAllocation() = default;
    TResourceGroupAllocation(const TResourceGroupAllocation&) = delete;
    TResourceGroupAllocation& operator=(const TResourceGroupAllocation&) = delete;
    ~TResourceGroupAllocation();

    TFixedText<9> Device_Unique_Ref;
    TFixedText<9> Resource_Group_Unique;
    TResourceGroup* ResourceGroup = nullptr;
    TICDDeviceDetails* Device = nullptr;
    // The routing engine's distribution list of the group's device pool that
    // holds the device; set by the routing engine.
    TDeviceDistributionList* DistributionList = nullptr;
};

// Resource_Groups.
class TResourceGroup : public TResourceAccessLink {
public:
    TResourceGroup();
    ~TResourceGroup() override;

    // Fills the base part's reference and description from this record.
    void SetAccessLinkIdentity();

    TFixedText<9> Resource_Group_Unique;  // key
    TFixedText<50> Resource_Group_Description;
    TFixedText<9> Access_Group_Unique;
    TResourceAccessGroup* AccessGroup = nullptr;
    // The main devices whose resource group this is, keyed by their
    // references; thread-safe, refers only.
    TRankedList<TGenericObjectList<TICDDeviceDetails>, TLockRank::RecordLinks> Members;
    // Thread-safe, owned; keyed by Device_Unique_Ref.
    TRankedList<TGenericObjectList<TResourceGroupAllocation, TOwnership::Owns>, TLockRank::RecordLinks> Allocations;
    // The routing engine's pool of this group's devices; owned.
    TDevicePoolOwner DevicePool{nullptr, nullptr};
};

// The configuration's resource groups keyed by Resource_Group_Unique, with a
// default group (TDefaultGroupList).
class TResourceGroupList : public TDefaultGroupList<TResourceGroup, &TResourceGroup::Resource_Group_Unique> {
public:
    using TDefaultGroupList::TDefaultGroupList;

    // The group under `reference`; the default group (maybe nullptr) when the
    // reference is empty or unknown.
    TResourceGroup* FindGroupOrDefault(std::string_view reference) const;
};

}  // namespace server
