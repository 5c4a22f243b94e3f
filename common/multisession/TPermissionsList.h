// The multi-session client's permission cache: one permission set per agent
// reference (the key the server's permission record gives), each holding
// copies of the community and permission records that concern it, built on
// the community model the server keeps its configuration in.
//
// TPermissionsList owns its sets and locks itself; a set owns its four lists
// and its two linked copies. The session fills it on its loop's thread; the
// check may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/model/TCommunityDetail.h"
#include "common/model/TGenericObjectList.h"
#include "common/model/TPermissionGroup.h"

namespace common {

class TPermissions {
public:
    TPermissions(std::string community, std::string group, std::string agent)
        : CommunityReference(std::move(community)),
          PermissionGroupReference(std::move(group)),
          AgentReference(std::move(agent))
    {
    }

    std::string CommunityReference;
    std::string PermissionGroupReference;
    std::string AgentReference;  // the key
    std::unique_ptr<TCommunityDetail> CommunityDetail;  // none until its record arrives
    std::unique_ptr<TPermissionGroup> PermissionGroup;  // likewise
    // Elements keyed by community padded to 9 and element type padded to 5;
    // items by their reference (and by instance key); group items by their
    // reference; instances by item padded to 9 and element padded to 40.
    TCommunityElementsList<TOwnership::Owns> Elements{true};
    TCommunityItemsList<TOwnership::Owns> Items{true};
    TPermissionGroupItemsList<TOwnership::Owns> GroupItems{true};
    TPermissionGroupInstancesList<TOwnership::Owns> Instances{true};
};

class TPermissionsList : public TGenericObjectList<TPermissions, TOwnership::Owns> {
public:
    TPermissionsList() : TGenericObjectList(true) {}

    // A new set under the agent reference, replacing one stored there.
    void AddOrReplace(const std::string& community, const std::string& group, const std::string& agent);
    void Remove(std::string_view agent);

    // The read and write rights of the set stored under `ownAgent` on one
    // instance of an element type. Both false when a part is missing, there
    // is no such set or it has no community detail; both true when the
    // community has full access; else those of the community item found by
    // community, element type and instance.
    void GetCommunityInstancePermissions(std::string_view ownAgent, std::string_view elementType,
                                         std::string_view instance, bool& read, bool& write) const;

    // Every set, in key order, under the list's lock.
    void ForEach(const std::function<void(TPermissions&)>& visit) const;

    // Where the check writes an exception it caught.
    std::function<void(const std::string&)> OnError;
};

}  // namespace common
