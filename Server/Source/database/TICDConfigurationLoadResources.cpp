// Loaders of the default details, resource access groups, resource groups,
// main devices, resource group allocations, environment properties and the
// access links of access groups.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/FormatHelpers.h"
#include "Server/Source/model/RoutingTableStatements.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

void TICDConfigurationLoad::FetchDefaultDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    bool first = true;
    RunTableLoader(c, failed, "select * from Default_details", "Default_details", [&](const TConfigRow& r) {
        if (!first) return;  // the table holds one row
        first = false;
        TICDStaticDetails& d = *cfg;
        d.Security_Level = r.Int("Security_Level");
        d.Auto_Unavailable = r.Text("Auto_Unavailable");
        d.Offer_Delay = r.Int("Offer_Delay");
        d.Answer_Delay = r.Int("Answer_Delay");
        d.Wrapup_Time = r.Int("Wrapup_Time");
        d.Auto_Available = r.Text("Auto_Available");
        d.Music_On_Hold = r.Text("Music_On_Hold");
        d.Main_Device_Group = r.Text("Main_Device_Group");
        d.Default_Redirection_Type = r.Text("Default_Redirection_Type");
        d.Default_Redirection_Dest = r.Text("Default_Redirection_Dest");
        d.External_Prefix = r.Text("External_Prefix");
        d.Default_Forward_Delay = r.Int("Default_Forward_Delay");
        d.Voice_Mail_FWD_Dest = r.Text("Voice_Mail_FWD_Dest");
        d.Voice_Location = r.Text("Voice_Location");
        d.Queue_Priority_Ind = r.Text("Queue_Priority_Ind");
        d.IQP_Threshold = r.Int("IQP_Threshold");
        d.IQP_Threshold_Message_ID = r.Text("IQP_Threshold_Message_ID");
        d.EAT_Min_Threshold = r.Int("EAT_Min_Threshold");
        d.EAT_Min_Threshold_Message_ID = r.Text("EAT_Min_Threshold_Message_ID");
        d.EAT_Max_Threshold = r.Int("EAT_Max_Threshold");
        d.EAT_Max_Threshold_Message_ID = r.Text("EAT_Max_Threshold_Message_ID");
        d.Default_Filter_Priority = r.Int("Default_Filter_Priority");
        d.Console_Answer_Delay = r.Int("Console_Answer_Delay");
        d.Low_Disk_Threshold = r.Int("Low_Disk_Threshold");
        d.Default_Service_Unique = r.Text("Default_Service_Unique");
        d.Data_Answer_Delay = r.Int("Data_Answer_Delay");
        d.Campaign_Server_Name = r.Text("Campaign_Server_Name");
        d.WebCollab_Server_Name = r.Text("WebCollab_Server_Name");
        d.WebChat_Server_Name = r.Text("WebChat_Server_Name");
        d.InboundScript_Server_Name = r.Text("InboundScript_Server_Name");
        d.Web_Directory_Server_Name = r.Text("Web_Directory_Server_Name");
        d.Min_Int_Device_Digit_Size = r.Int("Min_Int_Device_Digit_Size");
        d.Max_Int_Device_Digit_Size = r.Int("Max_Int_Device_Digit_Size");
        d.Resource_Group_Unique = r.Text("Resource_Group_Unique");
        d.Access_Group_Unique = r.Text("Access_Group_Unique");
        d.Default_BHDevice_Type = r.Text("Default_BHDevice_Type");
        d.Default_BHDevice_Number = r.Text("Default_BHDevice_Number");
        d.FAC_Code = r.Text("FAC_Code");
        d.CMC_Code = r.Text("CMC_Code");
        d.External_International_Prefix = r.Text("External_International_Prefix");
        d.External_Area_Code = r.Text("External_Area_Code");
    });
}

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
                       g->Access_Group_Unique = r.Text("Access_Group_Unique");
                       g->Access_Group_Description = r.Text("Access_Group_Description");
                       const std::string& flow = r.Text("Access_Group_Flow_Type");
                       g->Access_Group_Flow_Type = (flow == "L" || flow == "R") ? flow : std::string("U");
                       const std::string key = g->Access_Group_Unique;
                       cfg->ResourceAccessGroupList->AddOrReplaceObject(key, std::move(g));
                   });
}

void TICDConfigurationLoad::FetchResourceGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Resource_Groups", "Resource_Groups", [&](const TConfigRow& r) {
        if (Logging()) Log({"Resource_Groups", "Record", "Resource_Group_Unique:" + r.Text("Resource_Group_Unique")});
        auto g = std::make_unique<TResourceGroup>();
        g->Resource_Group_Unique = r.Text("Resource_Group_Unique");
        g->Resource_Group_Description = r.Text("Resource_Group_Description");
        g->Access_Group_Unique = r.Text("Access_Group_Unique");
        g->SetAccessLinkIdentity();
        TResourceGroup* raw = g.get();
        const std::string key = raw->Resource_Group_Unique;
        if (cfg->ResourceGroupList->FindObject(key) != nullptr) return;  // a repeated key keeps the first group
        cfg->ResourceGroupList->AddOrReplaceObject(key, std::move(g));
        TResourceAccessGroup* access = cfg->ResourceAccessGroupList->FindObject(raw->Access_Group_Unique.str());
        if (access != nullptr) {
            raw->AccessGroup = access;
            access->ResourceGroups.AddOrReplaceObject(key, raw);
        } else {
            raw->Access_Group_Unique = "";
        }
    });
}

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
                group->Members.AddOrReplaceObject(raw->Device_Unique_Ref.str(), raw);
            } else {
                raw->Resource_Group_Unique = "";
            }
            // The device refers to its access group; the access group's
            // list holds resource groups only.
            TResourceAccessGroup* access = cfg->ResourceAccessGroupList->FindObject(raw->Access_Group_Unique.str());
            if (access != nullptr) {
                raw->AccessGroup = access;
            } else {
                raw->Access_Group_Unique = "";
            }
        });
}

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
                           Log({"Resource_Group_Allocations", "Exception(Resource_Group_Unique)",
                                "Resource_Group_Unique:" + groupRef, "Device_Unique_Ref:" + deviceRef});
                           return;
                       }
                       TICDDeviceDetails* device = cfg->DeviceList->FindDevice(deviceRef);
                       if (device == nullptr) {
                           Log({"Resource_Group_Allocations", "Exception(Device_Unique_Ref)",
                                "Resource_Group_Unique:" + groupRef, "Device_Unique_Ref:" + deviceRef});
                           return;
                       }
                       auto a = std::make_unique<TResourceGroupAllocation>();
                       a->Device_Unique_Ref = deviceRef;
                       a->Resource_Group_Unique = groupRef;
                       a->Device = device;
                       a->ResourceGroup = group;
                       TResourceGroupAllocation* raw = a.get();
                       // Into the group first: an allocation it replaces
                       // leaves its device's list as it is freed.
                       group->Allocations.AddOrReplaceObject(raw->Device_Unique_Ref.str(), std::move(a));
                       device->Allocations.AddOrReplaceObject(raw->Resource_Group_Unique.str(), raw);
                   });
}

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
                       p->Property_Name = name;
                       p->Property_Unique = unique;
                       p->Property_Data = r.Text("Property_Data");
                       p->Property_Value = r.Int("Property_Value");
                       p->Property_Description = r.Text("Property_Description");
                       p->Property_Type = type;
                       cfg->EnvironmentPropertyList->AddOrReplaceObject(EnvironmentPropertyKey(unique, name, type),
                                                                        std::move(p));
                   });
}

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
                       TResourceAccessLink* linked = nullptr;
                       if (linkType == "RES") {
                           linked = cfg->ResourceGroupList->FindObject(linkRef);
                       } else if (linkType == "DEV") {
                           linked = cfg->DeviceList->FindDevice(linkRef);
                       }
                       if (linked == nullptr) {
                           Log({"Resource_Access_Internal", "Exception(Link_Unique_Ref)",
                                "Access_Group_Unique:" + accessRef, "Link_Type:" + linkType,
                                "Link_Unique_Ref:" + linkRef});
                           return;
                       }
                       auto link = std::make_unique<TResourceAccessInternal>();
                       link->Access_Group_Unique = accessRef;
                       link->Link_Type = linkType;
                       link->Link_Unique_Ref = linkRef;
                       link->AccessGroup = access;
                       link->LinkedRecord = linked;
                       TResourceAccessInternal* raw = link.get();
                       // Into the access group first: a link it replaces
                       // leaves its linked record's list as it is freed.
                       access->Links.AddOrReplaceObject(raw->Link_Unique_Ref.str(), std::move(link));
                       linked->AccessLinks.AddOrReplaceObject(raw->Access_Group_Unique.str(), raw);
                   });
}

void TICDConfigurationLoad::UpdateSiteDetails(TSQLDatabaseConnectionItem* connection,
                                              const TICDStaticDetails* configuration, uint8_t& failed)
{
    failed = 1;
    if (connection == nullptr || configuration == nullptr) return;
    try {
        int32_t code = 0;
        connection->FetchSQL("select Company_Name from Site_Details", code, 3, "Site_Details");
        if (code != 0) return;
        int rows = 0;
        while (!connection->Query.Eof()) {
            ++rows;
            connection->Query.Next();
        }
        connection->Query.Close();

        auto site = std::make_unique<TICDSiteDetailsUpdates>();
        site->UpdateType = rows > 0 ? dbUpdate : dbInsert;
        site->Company_Name = CompanyName;
        site->User_Name = UserName;
        site->Product_Name = ProductName;
        site->Version = configuration->CfgDetails->Version;
        site->Major = configuration->CfgDetails->VersionMajor;
        site->Minor = configuration->CfgDetails->VersionMinor;
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(site));
        if (OnlineSiteUpdates && OnlineSiteUpdates(list)) failed = 0;
    } catch (const std::exception& e) {
        common::TDBErrorGroup group = common::dbegNoError;
        connection->HandleSQLException(e, "Site_Details", group);
    } catch (...) {
    }
}

}  // namespace server
