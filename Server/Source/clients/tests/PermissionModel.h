// Test support: an in-memory configuration with communities and permission
// groups for the permission checks, the community filter and the
// permission posts.
//
//   CDU000001  full access; group PGFULL001 (no items)
//   CDU000002  no full access; element QUE (create Y, delete N);
//              items QUE/QUE000001 (read N, write Y), ANR/RSN000001 (read Y),
//              USR/<20-character reference> (read Y), PGU/PGU000002 (read Y);
//              groups PGU000002 (items F1 "YNYN", F1 again "YYYY", with one
//              instance on the first) and PGSUPER01 (super user, no items)
//   PGNOCOM01  names the missing community CDU999999
//   PGEMPTY01  names no community
#pragma once

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"

#include <memory>
#include <string>

namespace server::testsupport {

inline const std::string LongInstance = "USR0000000000000001";  // 19 characters

// Each object is owned by one of Config's lists, while communities and groups also hold raw
// pointers to their own elements, items and instances. Those pointers are good only as long as
// Config keeps the objects.
class TPermissionModel {
public:
    TPermissionModel()
    {
        // Communities come before their groups, because AddGroup looks the community up at that
        // moment and does not link a group to one added later.
        AddCommunity("CDU000001", 'Y');
        AddGroup("PGFULL001", "CDU000001", 'N');
        TCommunityDetail* limited = AddCommunity("CDU000002", 'N');
        auto element = std::make_unique<TCommunityElement>();
        element->Community_Unique = "CDU000002";
        element->Element_Type = "QUE";
        // Only the create flag is set; the element's other permissions keep the defaults of its
        // type.
        element->Permission_Create = 'Y';
        // Linked to the community first, since the move on the next line leaves element empty.
        limited->Elements.AddElement(element.get());
        Config.CommunityElementList->AddElement(std::move(element));
        AddItem(limited, "CIT000001", "QUE", "QUE000001", 'N', 'Y');
        AddItem(limited, "CIT000002", "ANR", "RSN000001", 'Y', 'N');
        AddItem(limited, "CIT000003", "USR", LongInstance, 'Y', 'N');
        AddItem(limited, "CIT000004", "PGU", "PGU000002", 'Y', 'N');
        TPermissionGroup* group = AddGroup("PGU000002", "CDU000002", 'N');
        // Both items have the feature F1 and differ in their flags: this one allows create and
        // read only, the second allows all four. Code that looks up a feature therefore meets a
        // duplicate.
        TPermissionGroupItem* first = AddGroupItem(group, "PGI000001", "F1", "YNYN");
        AddGroupItem(group, "PGI000002", "F1", "YYYY");
        auto instance = std::make_unique<TPermissionGroupInstance>();
        // The instance is tied to its item twice, by this reference and by the raw pointer added
        // to first; both must name the same item.
        instance->Permission_Item_Unique = "PGI000001";
        instance->Element = "QUE000001";
        first->Instances.AddInstance(instance.get());
        Config.PermissionGroupInstanceList->AddInstance(std::move(instance));
        AddGroup("PGSUPER01", "CDU000002", 'Y');
        // No community has this reference, so the group stands in Config's group list without
        // being linked to any community.
        AddGroup("PGNOCOM01", "CDU999999", 'N');
        AddGroup("PGEMPTY01", "", 'N');
    }

    // Adds a community and returns a pointer to it, through which the caller can attach elements
    // and items. Ownership stays with Config's list, so the caller must not delete it.
    TCommunityDetail* AddCommunity(const std::string& reference, char fullAccess)
    {
        auto community = std::make_unique<TCommunityDetail>();
        community->Community_Unique = reference;
        community->Community_Name = "Community " + reference;
        community->Full_Access = fullAccess;
        community->Resource_Group_Unique = "RES000001";
        TCommunityDetail* raw = community.get();
        Config.CommunityDetailList->AddCommunity(std::move(community));
        return raw;
    }
    // Registers the item with its community and with Config. Only read and write are passed in;
    // other permissions keep their defaults. The community must already have been added, as its
    // pointer is used without a check.
    void AddItem(TCommunityDetail* community, const std::string& reference, const std::string& type,
                 const std::string& instance, char read, char write)
    {
        auto item = std::make_unique<TCommunityItem>();
        item->Community_Item_Unique = reference;
        // Copied from the community itself, so that the reference and the pointer link cannot
        // disagree.
        item->Community_Unique = community->Community_Unique;
        item->Element_Type = type;
        item->Instance_Unique = instance;
        item->Permission_Read = read;
        item->Permission_Write = write;
        community->Items.AddCommunityItem(item.get());
        Config.CommunityItemList->AddCommunityItem(std::move(item));
    }
    // Adds a group whose community may be missing. The reference is stored as given either way, so
    // a check that follows it later finds no community.
    TPermissionGroup* AddGroup(const std::string& reference, const std::string& community, char superUser)
    {
        auto group = std::make_unique<TPermissionGroup>();
        group->Permission_Unique = reference;
        group->Permission_Group_Name = "Group " + reference;
        group->Community_Unique = community;
        group->Super_User = superUser;
        TPermissionGroup* raw = group.get();
        // Uses the raw pointer taken above, and comes before the move that hands the group to
        // Config.
        if (TCommunityDetail* c = Config.CommunityDetailList->FindCommunity(community)) c->PermissionGroups.AddGroup(raw);
        Config.PermissionGroupList->AddGroup(std::move(group));
        return raw;
    }
    // The flags are read by position as create, delete, read and write, so the text needs at least
    // four characters: "YNYN" gives create Y, delete N, read Y, write N.
    TPermissionGroupItem* AddGroupItem(TPermissionGroup* group, const std::string& reference, const std::string& feature,
                                       const char* flags)
    {
        auto item = std::make_unique<TPermissionGroupItem>();
        item->Permission_Item_Unique = reference;
        item->Permission_Unique = group->Permission_Unique;
        item->Feature_Type = feature;
        item->Permission_Create = flags[0];
        item->Permission_Delete = flags[1];
        item->Permission_Read = flags[2];
        item->Permission_Write = flags[3];
        TPermissionGroupItem* raw = item.get();
        group->Items.AddGroupItem(raw);
        Config.PermissionGroupItemList->AddGroupItem(std::move(item));
        return raw;
    }

    // Held by value, so its address stays the same for the model's lifetime. A server given a
    // pointer to it, as in the fuzz target, must not use it after the model is gone.
    TICDStaticDetails Config;
};

}  // namespace server::testsupport
