// Loaders of the default details, resource access groups, resource groups,
// main devices, resource group allocations, environment properties and the
// access links of access groups.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

// Loads the defaults straight into the configuration object instead of a list. If the table is
// empty, the callback never runs and the fields keep the values they had.
void TICDConfigurationLoad::FetchDefaultDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // Lives outside the callback and is captured by reference, so its value carries over from row
    // to row; a variable inside the callback would be true again for each one.
    bool first = true;
    RunTableLoader(c, failed, "select * from Default_details", "Default_details", [&](const TConfigRow& r) {
        if (!first) return;  // the table holds one row
        first = false;
        TICDDefaultDetailsUpdates::Binding().Load(r, *cfg);
    });
}

// Access groups come first among the linked tables here: resource groups, main devices and
// internal access links all look them up in ResourceAccessGroupList.
void TICDConfigurationLoad::FetchResourceAccessGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                      uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Resource_Access_Groups", "Resource_Access_Groups",
                   [&](const TConfigRow& r) {
                       if (Logging())
                           Log({"Resource_Access_Groups", "Record",
                                "Access_Group_Unique:" + r.Text("Access_Group_Unique")});
                       auto g = std::make_unique<TResourceAccessGroup>();
                       TResourceAccessGroupUpdates::Binding().Load(r, *g);
                       // A flow type other than local or remote is unrestricted.
                       const std::string& flow = r.Text("Access_Group_Flow_Type");
                       // The comparison is exact, so a lower-case l or an empty column also
                       // becomes U. It is done after Load so that the value from the row does not
                       // overwrite it.
                       if (flow != "L" && flow != "R") g->Access_Group_Flow_Type = "U";
                       const std::string key = g->Access_Group_Unique;
                       cfg->ResourceAccessGroupList->AddOrReplaceObject(key, std::move(g));
                   });
}

// Run it after the access groups and before the devices, allocations and internal access links.
// ResourceGroupList owns the group; the access group's ResourceGroups only points at it.
void TICDConfigurationLoad::FetchResourceGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Resource_Groups", "Resource_Groups", [&](const TConfigRow& r) {
        if (Logging()) Log({"Resource_Groups", "Record", "Resource_Group_Unique:" + r.Text("Resource_Group_Unique")});
        auto g = std::make_unique<TResourceGroup>();
        TResourceGroupUpdates::Binding().Load(r, *g);
        g->SetAccessLinkIdentity();
        TResourceGroup* raw = g.get();
        const std::string key = raw->Resource_Group_Unique;
        // Returning here frees the new record while g still owns it. The first group stays in
        // place, so the pointer its access group holds remains valid.
        if (cfg->ResourceGroupList->FindObject(key) != nullptr) return;  // a repeated key keeps the first group
        cfg->ResourceGroupList->AddOrReplaceObject(key, std::move(g));
        // raw is still usable because the owning list now holds the object that g gave up.
        TResourceAccessGroup* access = cfg->ResourceAccessGroupList->FindObject(raw->Access_Group_Unique.str());
        if (access != nullptr) {
            raw->AccessGroup = access;
            access->ResourceGroups.AddOrReplaceObject(key, raw);
        } else {
            // Clears a reference that matches no loaded access group, so a non-empty
            // Access_Group_Unique left by this loader comes with an AccessGroup pointer.
            raw->Access_Group_Unique = "";
        }
    });
}

// Each device is handed to DeviceList and then tied to two optional parents, its resource group
// and its access group. The two lookups are independent, so a device may have both, one or
// neither. Both parent tables must be loaded first; otherwise the references would be cleared here
// as unknown.
void TICDConfigurationLoad::FetchMainDevices(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(
        c, failed, "select * from Main_Device_Group_List order by Device_Unique_Ref", "Main_Device_Group_List",
        [&](const TConfigRow& r) {
            auto d = std::make_unique<TICDDeviceDetails>();
            TICDMainDevicesUpdates::Binding().Load(r, *d);
            d->SetAccessLinkIdentity();
            TICDDeviceDetails* raw = d.get();
            cfg->DeviceList->AddDevice(std::move(d));
            TResourceGroup* group = cfg->ResourceGroupList->FindObject(raw->Resource_Group_Unique.str());
            if (group != nullptr) {
                raw->ResourceGroup = group;
                // The group's Members is keyed by the device reference and points at the device
                // that was handed to DeviceList.
                group->Members.AddOrReplaceObject(raw->Device_Unique_Ref.str(), raw);
            } else {
                // Blanks an unknown group reference but keeps the device, in contrast to the
                // allocation loader, which drops a row whose group is missing.
                raw->Resource_Group_Unique = "";
            }
            // The access group's list of users holds its devices beside its
            // resource groups.
            TResourceAccessGroup* access = cfg->ResourceAccessGroupList->FindObject(raw->Access_Group_Unique.str());
            if (access != nullptr) {
                raw->AccessGroup = access;
                // A device can share this list with resource groups because both are used as
                // TResourceAccessLink records; its entry is keyed by the device reference.
                access->ResourceGroups.AddOrReplaceObject(raw->Device_Unique_Ref.str(), raw);
            } else {
                raw->Access_Group_Unique = "";
            }
        });
}

// Ties a device to a resource group through an allocation that both can reach. The group owns it
// and the device holds a plain pointer. Groups and devices must be loaded before, since a row
// missing either one is logged and skipped.
void TICDConfigurationLoad::FetchResourceGroupAllocations(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                          uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Resource_Group_Allocations", "Resource_Group_Allocations",
                   [&](const TConfigRow& r) {
                       const std::string& groupRef = r.Text("Resource_Group_Unique");
                       const std::string& deviceRef = r.Text("Device_Unique_Ref");
                       if (Logging())
                           Log({"Resource_Group_Allocations", "Record", "Resource_Group_Unique:" + groupRef,
                                "Device_Unique_Ref:" + deviceRef});
                       TResourceGroup* group = cfg->ResourceGroupList->FindObject(groupRef);
                       if (group == nullptr) {
                           // Not guarded by Logging(), unlike the record entry above, so Log is
                           // called for a rejected row whatever that check returns. The entry's
                           // second field names the reference that was not found.
                           Log({"Resource_Group_Allocations", "Exception(Resource_Group_Unique)",
                                "Resource_Group_Unique:" + groupRef, "Device_Unique_Ref:" + deviceRef});
                           return;
                       }
                       // Reached only once the group is known, so a row with both references
                       // unknown is logged for its group alone.
                       TICDDeviceDetails* device = cfg->DeviceList->FindDevice(deviceRef);
                       if (device == nullptr) {
                           Log({"Resource_Group_Allocations", "Exception(Device_Unique_Ref)",
                                "Resource_Group_Unique:" + groupRef, "Device_Unique_Ref:" + deviceRef});
                           return;
                       }
                       auto a = std::make_unique<TResourceGroupAllocation>();
                       TResourceGroupAllocationUpdates::Binding().Load(r, *a);
                       a->Device = device;
                       a->ResourceGroup = group;
                       TResourceGroupAllocation* raw = a.get();
                       // Into the group first: an allocation it replaces
                       // leaves its device's list as it is freed.
                       group->Allocations.AddOrReplaceObject(raw->Device_Unique_Ref.str(), std::move(a));
                       // Each side files the allocation under the other's reference. For device D1
                       // in group G1, the group's list has the key D1 and the device's list the
                       // key G1, which lets either end find the allocation directly.
                       device->Allocations.AddOrReplaceObject(raw->Resource_Group_Unique.str(), raw);
                   });
}

// Loads free-standing properties that refer to no other table, so its place in the loading order
// is not tied to the other loaders here.
void TICDConfigurationLoad::FetchEnvironmentProperties(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                       uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Environment_Properties", "Environment_Properties",
                   [&](const TConfigRow& r) {
                       const std::string& name = r.Text("Property_Name");
                       const std::string& unique = r.Text("Property_Unique");
                       const std::string& type = r.Text("Property_Type");
                       if (Logging())
                           Log({"Environment_Properties", "Record", "Property_Name:" + name,
                                "Property_Unique:" + unique, "Property_Type:" + type});
                       auto p = std::make_unique<TEnvironmentProperty>();
                       TEnvironmentPropertyUpdates::Binding().Load(r, *p);
                       // The key combines the unique reference, name and type, so the same name
                       // may occur with different references or types. Only a row equal in all
                       // three replaces an earlier property.
                       cfg->EnvironmentPropertyList->AddOrReplaceObject(EnvironmentPropertyKey(unique, name, type),
                                                                        std::move(p));
                   });
}

// Grants an access group a link to either a resource group or a device. The access group owns the
// link in Links, and the linked record keeps a plain pointer in AccessLinks. It has to run after
// access groups, resource groups and devices are loaded, as it creates none of them.
void TICDConfigurationLoad::FetchResourceAccessInternal(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                        uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Resource_Access_Internal", "Resource_Access_Internal",
                   [&](const TConfigRow& r) {
                       const std::string& accessRef = r.Text("Access_Group_Unique");
                       const std::string& linkRef = r.Text("Link_Unique_Ref");
                       const std::string& linkType = r.Text("Link_Type");
                       if (Logging())
                           Log({"Resource_Access_Internal", "Record", "Access_Group_Unique:" + accessRef,
                                "Link_Unique_Ref:" + linkRef});
                       TResourceAccessGroup* access = cfg->ResourceAccessGroupList->FindObject(accessRef);
                       if (access == nullptr) {
                           Log({"Resource_Access_Internal", "Exception(Access_Group_Unique)",
                                "Access_Group_Unique:" + accessRef, "Link_Unique_Ref:" + linkRef});
                           return;
                       }
                       // Held as the common base type, so the steps after the lookup are the same
                       // for both kinds. It starts as null so that a type other than RES or DEV is
                       // treated like a reference that was not found.
                       TResourceAccessLink* linked = nullptr;
                       if (linkType == "RES") {
                           linked = cfg->ResourceGroupList->FindObject(linkRef);
                       } else if (linkType == "DEV") {
                           linked = cfg->DeviceList->FindDevice(linkRef);
                       }
                       if (linked == nullptr) {
                           // Link_Type is logged here as well, because the same reference may be
                           // valid for one type and unknown for the other.
                           Log({"Resource_Access_Internal", "Exception(Link_Unique_Ref)",
                                "Access_Group_Unique:" + accessRef, "Link_Type:" + linkType,
                                "Link_Unique_Ref:" + linkRef});
                           return;
                       }
                       auto link = std::make_unique<TResourceAccessInternal>();
                       TResourceAccessInternalUpdates::Binding().Load(r, *link);
                       link->AccessGroup = access;
                       link->LinkedRecord = linked;
                       // Taken before the move because the second insertion, and the key for it,
                       // still need the link.
                       TResourceAccessInternal* raw = link.get();
                       // Into the access group first: a link it replaces
                       // leaves its linked record's list as it is freed.
                       access->Links.AddOrReplaceObject(raw->Link_Unique_Ref.str(), std::move(link));
                       // Keyed by the access group, the reverse of the insertion above: a link
                       // from access group A1 to device D1 sits under D1 in the access group's
                       // Links and under A1 in the device's AccessLinks.
                       linked->AccessLinks.AddOrReplaceObject(raw->Access_Group_Unique.str(), raw);
                   });
}

// Writes the company, user, product and version data to the site record, inserting or updating
// depending on what the table holds. The configuration is only read. failed drops to 0 at a single
// place, after OnlineSiteUpdates has accepted the list; each other way out leaves it at 1.
void TICDConfigurationLoad::UpdateSiteDetails(TSQLDatabaseConnectionItem* connection,
                                              const TICDStaticDetails* configuration, uint8_t& failed)
{
    failed = 1;
    if (connection == nullptr || configuration == nullptr) return;
    try {
        int32_t code = 0;
        connection->FetchSQL("select Company_Name from Site_Details", code, 3, "Site_Details");
        // A non-zero code means the query did not succeed, so no update is built; guessing between
        // insert and update without the row count could choose the wrong one.
        if (code != 0) return;
        int rows = 0;
        // Walks the result only to count its rows; the selected company name is not used.
        while (!connection->Query.Eof()) {
            ++rows;
            connection->Query.Next();
        }
        // The query is finished with before the update list is built and handed on.
        connection->Query.Close();

        auto site = std::make_unique<TICDSiteDetailsUpdates>();
        // Only the presence of a row matters: a count of 0 gives dbInsert, while 1 or 3 both give
        // dbUpdate.
        site->UpdateType = rows > 0 ? dbUpdate : dbInsert;
        site->Company_Name = CompanyName;
        site->User_Name = UserName;
        site->Product_Name = ProductName;
        // The version fields come from the configuration's CfgDetails, whereas the three names
        // above are not taken from the configuration passed in.
        site->Version = configuration->CfgDetails->Version;
        site->Major = configuration->CfgDetails->VersionMajor;
        site->Minor = configuration->CfgDetails->VersionMinor;
        TICDDatabaseUpdateList list;
        // Ownership of the update passes to the local list, so site must not be used after this.
        // The list lasts until the end of the try block, which covers the callback below.
        list.AddUpdate(std::move(site));
        // The callback is tested before it is called; if none is set, nothing is written and
        // failed stays at 1, the same as when it returns false.
        if (OnlineSiteUpdates && OnlineSiteUpdates(list)) failed = 0;
    } catch (const std::exception& e) {
        // Required as an argument by HandleSQLException; its value is not looked at afterwards.
        // Standard exceptions are passed on with the table name, other exceptions are dropped by
        // the handler below, and in both cases failed is still 1.
        common::TDBErrorGroup group = common::dbegNoError;
        connection->HandleSQLException(e, "Site_Details", group);
    } catch (...) {
    }
}

}  // namespace server
