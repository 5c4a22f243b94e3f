// Loaders of communities, their elements and items, permission properties,
// permission groups, their items and instances; and the in-memory system
// defaults (the default community and permission group).
//
// Every row goes into its configuration list whether or not its parent is
// loaded; the parent link depends on the parent. A row whose key is already
// loaded replaces the earlier record through the list's replace operation,
// which first takes the earlier record out of its parent's list, so no list
// keeps a freed record.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "common/model/ClientTypes.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

// Reads seven configuration tables into lists under TICDStaticDetails and can also add a built-in
// community and permission group without a database. Each loader gives RunTableLoader a query and
// a callback, which builds one record per row, fills it through the type's Binding and moves it
// into the list that owns it. Child records are then linked by raw pointer into the parent found
// by its key. Communities must therefore be loaded before their elements, items and groups, groups
// before group items, and group items before group instances, or those links are not made.
void TICDConfigurationLoad::FetchCommunityDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Community_Details", "Community_Details", [&](const TConfigRow& r) {
        // The test spares the building of these strings for each row when logging is off. The
        // values come from the row itself, so the log shows what was read even if filling the
        // record then fails.
        if (Logging())
            Log({"Community_Details", "Record", "Community_Unique:" + r.Text("Community_Unique"),
                 "Community_Name:" + r.Text("Community_Name"), "Full_Access:" + r.Text("Full_Access"),
                 "Resource_Group_Unique:" + r.Text("Resource_Group_Unique")});
        auto d = std::make_unique<TCommunityDetail>();
        TCommunityDetailUpdate::Binding().Load(r, *d);
        // Communities are the top of this tree, so no parent list is passed and no link follows.
        // Children that name this community find it later through FindCommunity.
        cfg->CommunityDetailList->AddCommunity(std::move(d));
    });
}

// An element ends up reachable in two ways: CommunityElementList owns it, and the community's
// Elements holds a plain pointer to the same object. A row for CDU000000, for example, is stored
// once and seen from both.
void TICDConfigurationLoad::FetchCommunityElements(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Community_Elements", "Community_Elements", [&](const TConfigRow& r) {
        if (Logging())
            Log({"Community_Elements", "Record", "Community_Unique:" + r.Text("Community_Unique"),
                 "Element_Type:" + r.Text("Element_Type"), "Permission_Create:" + r.Text("Permission_Create"),
                 "Permission_Delete:" + r.Text("Permission_Delete")});
        auto e = std::make_unique<TCommunityElement>();
        TCommunityElementUpdate::Binding().Load(r, *e);
        // Taken before the move, because e is null afterwards. Moving the unique_ptr does not move
        // the record, so raw stays usable for the link below.
        TCommunityElement* raw = e.get();
        // The community list goes along because the earlier record with this key may hang under
        // another community than the new row names. The replacement has to come before the link,
        // so that the old pointer is gone when the new one is added.
        cfg->CommunityElementList->ReplaceElement(std::move(e), *cfg->CommunityDetailList);
        if (TCommunityDetail* community = cfg->CommunityDetailList->FindCommunity(raw->Community_Unique))
            community->Elements.AddElement(raw);
    });
}

// Works as FetchCommunityElements does, with Items as the community's list. failed is already 1
// before the null test, so a call without a configuration reports failure instead of looking like
// an empty table.
void TICDConfigurationLoad::FetchCommunityItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Community_Items", "Community_Items", [&](const TConfigRow& r) {
        if (Logging())
            Log({"Community_Items", "Record", "Community_Item_Unique:" + r.Text("Community_Item_Unique"),
                 "Community_Unique:" + r.Text("Community_Unique"), "Element_Type:" + r.Text("Element_Type"),
                 "Permission_Read:" + r.Text("Permission_Read"), "Permission_Write:" + r.Text("Permission_Write"),
                 "Instance_Unique:" + r.Text("Instance_Unique")});
        auto i = std::make_unique<TCommunityItem>();
        TCommunityItemUpdate::Binding().Load(r, *i);
        TCommunityItem* raw = i.get();
        cfg->CommunityItemList->ReplaceCommunityItem(std::move(i), *cfg->CommunityDetailList);
        // The lookup uses the key now stored in the record, not the row's text. If no community
        // has it, the item stays in CommunityItemList without being linked.
        if (TCommunityDetail* community = cfg->CommunityDetailList->FindCommunity(raw->Community_Unique))
            community->Items.AddCommunityItem(raw);
    });
}

// Permission properties have no parent in this configuration, so the callback ends once the list
// has taken the record. The order relative to the other loaders does not matter for linking here.
void TICDConfigurationLoad::FetchPermissionProperties(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                      uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Permission_Properties", "Permission_Properties",
                   [&](const TConfigRow& r) {
                       if (Logging())
                           Log({"Permission_Properties", "Record", "Feature_Type:" + r.Text("Feature_Type"),
                                "Login_Type:" + r.Text("Login_Type"),
                                "Feature_Description:" + r.Text("Feature_Description"),
                                "Permanent:" + r.Text("Permanent"), "Instance_Support:" + r.Text("Instance_Support"),
                                "Boolean_Feature:" + r.Text("Boolean_Feature")});
                       auto p = std::make_unique<TPermissionProperty>();
                       TPermissionPropertyUpdate::Binding().Load(r, *p);
                       cfg->PermissionPropertyList->AddProperty(std::move(p));
                   });
}

// A group sits between two levels: it is linked under its community here, and it is the parent
// that FetchPermissionGroupItems looks up by Permission_Unique.
void TICDConfigurationLoad::FetchPermissionGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Permission_Groups", "Permission_Groups", [&](const TConfigRow& r) {
        if (Logging())
            Log({"Permission_Groups", "Record", "Permission_Unique:" + r.Text("Permission_Unique"),
                 "Permission_Group_Name:" + r.Text("Permission_Group_Name"),
                 "Community_Unique:" + r.Text("Community_Unique"), "Super_User:" + r.Text("Super_User")});
        auto g = std::make_unique<TPermissionGroup>();
        TPermissionGroupUpdate::Binding().Load(r, *g);
        TPermissionGroup* raw = g.get();
        cfg->PermissionGroupList->ReplaceGroup(std::move(g), *cfg->CommunityDetailList);
        // A group whose community is not loaded is still found through PermissionGroupList, so its
        // items can be linked to it; just the path from the community is absent.
        if (TCommunityDetail* community = cfg->CommunityDetailList->FindCommunity(raw->Community_Unique))
            community->PermissionGroups.AddGroup(raw);
    });
}

// Links each item to its group by Permission_Unique, while Permission_Item_Unique is the key under
// which FetchPermissionGroupInstances later finds the item. Mixing up the two would attach records
// at the wrong level.
void TICDConfigurationLoad::FetchPermissionGroupItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                      uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Permission_Group_Items", "Permission_Group_Items",
                   [&](const TConfigRow& r) {
                       if (Logging())
                           Log({"Permission_Group_Items", "Record",
                                "Permission_Item_Unique:" + r.Text("Permission_Item_Unique"),
                                "Permission_Unique:" + r.Text("Permission_Unique"),
                                "Feature_Type:" + r.Text("Feature_Type"),
                                "Permission_Create:" + r.Text("Permission_Create"),
                                "Permission_Delete:" + r.Text("Permission_Delete"),
                                "Permission_Read:" + r.Text("Permission_Read"),
                                "Permission_Write:" + r.Text("Permission_Write")});
                       auto i = std::make_unique<TPermissionGroupItem>();
                       TPermissionGroupItemUpdate::Binding().Load(r, *i);
                       TPermissionGroupItem* raw = i.get();
                       // The parent list passed here is the group list, not the community list,
                       // since the earlier item has to leave the Items of a group.
                       cfg->PermissionGroupItemList->ReplaceGroupItem(std::move(i), *cfg->PermissionGroupList);
                       if (TPermissionGroup* group = cfg->PermissionGroupList->FindGroup(raw->Permission_Unique))
                           group->Items.AddGroupItem(raw);
                   });
}

// The lowest level of the tree. An instance carries the key of its item but not of its group, so
// the group is reached only by way of the item.
void TICDConfigurationLoad::FetchPermissionGroupInstances(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                          uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Permission_Group_Instances", "Permission_Group_Instances",
                   [&](const TConfigRow& r) {
                       if (Logging())
                           Log({"Permission_Group_Instances", "Record",
                                "Permission_Item_Unique:" + r.Text("Permission_Item_Unique"),
                                "Element:" + r.Text("Element")});
                       auto i = std::make_unique<TPermissionGroupInstance>();
                       TPermissionGroupInstanceUpdate::Binding().Load(r, *i);
                       TPermissionGroupInstance* raw = i.get();
                       // Passing the item list lets an earlier instance leave its item's Instances
                       // before it is freed; the new one is linked just below.
                       cfg->PermissionGroupInstanceList->ReplaceInstance(std::move(i), *cfg->PermissionGroupItemList);
                       if (TPermissionGroupItem* item =
                               cfg->PermissionGroupItemList->FindGroupItem(raw->Permission_Item_Unique))
                           item->Instances.AddInstance(raw);
                   });
}

// Builds both defaults in memory, the community first, because the group refers to it by
// CDU000000. A null configuration returns at once, leaving nothing changed.
void TICDConfigurationLoad::LoadSystemDefaults(TICDStaticDetails* configuration)
{
    if (configuration == nullptr) return;
    TICDStaticDetails& cfg = *configuration;
    // Each default has its own try block, so an exception while making the community does not stop
    // the group from being made. Nothing is passed on to the caller, which gets no result either.
    try {
        auto community = std::make_unique<TCommunityDetail>();
        community->Community_Unique = "CDU000000";
        community->Community_Name = "Default Community";
        community->Full_Access = 'Y';
        community->Resource_Group_Unique = cfg.Resource_Group_Unique.str();
        // Copied now because community is null once it has been moved into the list, and the log
        // entry after that still needs the value.
        const std::string groupRef = community->Resource_Group_Unique;
        // A stored community with this reference hands its links to the
        // default as it is replaced.
        cfg.CommunityDetailList->AddCommunity(std::move(community));
        Log({"LoadSystemDefaults", "Default->Community", "Ref:CDU000000", "Community_Name:Default Community",
             "Full_Access:Y", "Resource_Group_Unique:" + groupRef});
    } catch (...) {
    }
    try {
        auto group = std::make_unique<TPermissionGroup>();
        // The shared constant is used here and in the log entry below, so the stored key and the
        // logged one cannot differ.
        group->Permission_Unique = common::kServicePermissionGroup;
        group->Permission_Group_Name = "Default Permission Group";
        group->Community_Unique = "CDU000000";
        group->Super_User = 'Y';
        // A stored group with this reference leaves its community's list and
        // hands its items to the default as it is replaced.
        cfg.PermissionGroupList->ReplaceGroup(std::move(group), *cfg.CommunityDetailList);
        Log({"LoadSystemDefaults", "Default->PermissionGroup", std::string("Ref:") + common::kServicePermissionGroup,
             "Name:Default Permission Group", "CommunityRef:CDU000000", "SuperUser:Y"});
    } catch (...) {
    }
}

}  // namespace server
