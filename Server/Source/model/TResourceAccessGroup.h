// Resource access groups: which destinations a call from a source resource
// group may be offered to (the resource access rule, HasAccess). The
// configuration's ResourceAccessGroupList owns the groups; each group owns its
// links (Resource_Access_Internal) to the resource groups and main devices it
// admits, and refers to the resource groups and main devices that use it.
//
// A link is also listed in its linked record's AccessLinks. Freeing a link
// takes it out of there; freeing an access group clears the access group link
// of the resource groups that use it.
#pragma once

#include <string>
#include <string_view>

#include "Server/Source/model/TDefaultGroupList.h"
#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TResourceAccessGroup;
class TResourceAccessLink;
class TResourceGroup;

// Resource_Access_Internal: one destination an access group admits.
class TResourceAccessInternal {
public:
    TResourceAccessInternal() = default;
    TResourceAccessInternal(const TResourceAccessInternal&) = delete;
    TResourceAccessInternal& operator=(const TResourceAccessInternal&) = delete;
    ~TResourceAccessInternal();

    TFixedText<9> Access_Group_Unique;
    TFixedText<3> Link_Type;  // "RES" a resource group, "DEV" a main device
    TFixedText<9> Link_Unique_Ref;
    TResourceAccessGroup* AccessGroup = nullptr;
    TResourceAccessLink* LinkedRecord = nullptr;
};

// Resource_Access_Groups.
class TResourceAccessGroup {
public:
    TResourceAccessGroup();
    TResourceAccessGroup(const TResourceAccessGroup&) = delete;
    TResourceAccessGroup& operator=(const TResourceAccessGroup&) = delete;
    ~TResourceAccessGroup();

    // The resource access rule: may a call whose source is in
    // `sourceGroupRef` be offered to a device of `destGroupRef` with the
    // reference `destDeviceRef`?
    //   "R"  only within the same resource group (exact comparison);
    //   "U"  always (even with both references empty);
    //   else ("L") when the links hold the destination group, else when they
    //        hold the destination device; empty references never match.
    // Any failure while deciding refuses.
    bool HasAccess(std::string_view sourceGroupRef, std::string_view destGroupRef,
                   std::string_view destDeviceRef) const noexcept;

    TFixedText<9> Access_Group_Unique;  // key
    TFixedText<50> Access_Group_Description;
    TFixedText<1> Access_Group_Flow_Type;  // "L", "R" or "U"
    // The resource groups (keyed by Resource_Group_Unique) and main devices
    // (keyed by Device_Unique_Ref) that use the group; thread-safe, refers only.
    TRankedList<TGenericObjectList<TResourceAccessLink>, TLockRank::RecordLinks> ResourceGroups;
    TRankedList<TGenericObjectList<TResourceAccessInternal, TOwnership::Owns>, TLockRank::RecordLinks> Links;  // thread-safe, owned; keyed by Link_Unique_Ref
};

// The configuration's access groups keyed by Access_Group_Unique, with a
// default group (TDefaultGroupList).
class TResourceAccessGroupList
    : public TDefaultGroupList<TResourceAccessGroup, &TResourceAccessGroup::Access_Group_Unique> {
public:
    using TDefaultGroupList::TDefaultGroupList;
};

}  // namespace server
