// The resource group requests of TConfigAdministration: resource groups,
// their device allocations (which fill the group's device pools in the
// router), resource access groups and their links.
//
// Access groups decide which destinations a caller reaches, so their
// requests need the same "RES" rights as the resource groups'. A deleted
// group or access group first leaves its list and is then freed under the
// routing lock, under which the router finds a group and uses its pool.
#include <memory>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TResourcePool.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr size_t ResourceGroupSize = 80;
constexpr size_t AllocationSize = 28;
constexpr size_t AccessGroupSize = 72;
constexpr size_t AccessLinkSize = 32;
constexpr uint8_t ResourceKeyKind = 22;
constexpr uint8_t AccessKeyKind = 23;
constexpr uint16_t ResourceGroupElement = 30;
constexpr uint16_t AccessGroupElement = 31;
constexpr uint16_t AllocationElement = 32;
constexpr uint16_t AccessLinkElement = 33;

// The pool of the group's resources that a device of this type joins.
TResourcePool::TPoolKind PoolOfType(const std::string& type)
{
    if (type == "GWY") return TResourcePool::Gateway;
    if (type == "SRVCE") return TResourcePool::Service;
    if (type == "PARK") return TResourcePool::Park;
    if (type == "PREQ") return TResourcePool::PreGateway;
    if (type == "TRK") return TResourcePool::Trunk;
    if (type == "VMAIL") return TResourcePool::VoiceMail;
    return TResourcePool::Unknown;
}

// Frees a record that left its list under the routing lock, so that a
// routing pass that found it before it left is over first.
template <class T>
void FreeUnderRoutingLock(TICDEnvironment* router, std::unique_ptr<T> record)
{
    if (router == nullptr) return;
    TRoutingChange hold(router);
    record.reset();
}

}  // namespace

// --- resource groups ------------------------------------------------------------

void TConfigAdministration::AmendResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendResourceGroup";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ResourceGroupSize);
        std::string reference = Text(local, 8, 10);
        const std::string description = Text(local, 18, 51).substr(0, 50);
        const std::string access = Text(local, 69, 10);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "RGU:" + reference});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceGroupList& groups = *configuration_.ResourceGroupList;
        TResourceGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (!reference.empty() && group == nullptr) {
            Trace({tag, "Error(ICDEC_INVALIDRESOURCEREFERENCE)", "RGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDRESOURCEREFERENCE);
        }
        if (group == nullptr ? !CanCreate(connection, "RES") : !CanWrite(connection, "RES", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TResourceAccessGroup* accessGroup = nullptr;
        if (!access.empty()) {
            if (group != nullptr && access == group->Access_Group_Unique.str()) {
                accessGroup = group->AccessGroup;
            } else {
                accessGroup = configuration_.ResourceAccessGroupList->FindObject(access);
                if (accessGroup == nullptr) {
                    Trace({tag, "Error(ICDEC_INVALIDACCESSREFERENCE)", "RGU:" + reference, "AGU:" + access});
                    return Fail(connection, invokeId, common::ICDEC_INVALIDACCESSREFERENCE);
                }
            }
        }
        if (group == nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            if (databases != nullptr) databases->NextUniqueReference(ResourceKeyKind, reference);
            if (reference.empty()) {
                Trace({tag, "Alloc.Error(ICDEC_DATABASEUPDATEERROR)"});
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            }
        }
        auto statement = std::make_unique<TResourceGroupUpdates>();
        statement->UpdateType = group == nullptr ? dbInsert : dbUpdate;
        statement->Resource_Group_Unique = reference;
        statement->Resource_Group_Description = description;
        statement->Access_Group_Unique = access;
        if (!WriteConfiguration(tag, std::move(statement))) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "RGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }

        std::unique_ptr<TResourceGroup> created;
        if (group == nullptr) {
            created = std::make_unique<TResourceGroup>();
            created->Resource_Group_Unique = reference;
            group = created.get();
        }
        group->Resource_Group_Description = description;
        group->SetAccessLinkIdentity();
        if (group->AccessGroup != accessGroup) {
            if (group->AccessGroup != nullptr) group->AccessGroup->ResourceGroups.DeleteObject(reference);
            if (accessGroup != nullptr) accessGroup->ResourceGroups.AddOrReplaceObject(reference, group);
            group->AccessGroup = accessGroup;
        }
        group->Access_Group_Unique = access;
        Trace({tag, created ? "Record.Add" : "Record.Modify", "RGU:" + reference, "RGD:" + description,
               "AGU:" + access});
        const bool added = created != nullptr;
        if (created) {
            groups.AddOrReplaceObject(reference, std::move(created));
            if (Router != nullptr) Router->GroupPool(group);
        }
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), ResourceGroupElement, ICDIT_SYSTEM,
                              added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteResourceGroup";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ResourceGroupSize);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "RGU:" + reference});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceGroupList& groups = *configuration_.ResourceGroupList;
        TResourceGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (group == nullptr) {
            Trace({tag, "Error(ICDEC_INVALIDRESOURCEREFERENCE)", "RGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDRESOURCEREFERENCE);
        }
        if (!CanDelete(connection, "RES") || !CanWrite(connection, "RES", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (group == groups.DefaultGroup()) {
            Trace({tag, "Error(ICDEC_DEPENDENCIES)", "RGU:" + reference, "Default"});
            return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        }
        if (const int members = group->Members.Count(); members > 0) {
            Trace({tag, "Error(ICDEC_DEPENDENCIES)", "RGU:" + reference, "Links:" + std::to_string(members)});
            return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        }
        TICDDatabaseUpdateList list;
        auto row = std::make_unique<TResourceGroupUpdates>();
        row->UpdateType = dbDelete;
        row->Resource_Group_Unique = reference;
        list.AddUpdate(std::move(row));
        if (group->Allocations.Count() > 0) {
            auto allocations = std::make_unique<TResourceGroupAllocationUpdates>();
            allocations->UpdateType = dbDelete;
            allocations->Resource_Group_Unique = reference;
            allocations->Device_Unique_Ref = std::string(kNotSupplied);  // every row of the group
            list.AddUpdate(std::move(allocations));
        }
        if (group->AccessLinks.Count() > 0) {
            auto links = std::make_unique<TResourceAccessInternalUpdates>();
            links->UpdateType = dbDelete;
            links->Access_Group_Unique = std::string(kNotSupplied);  // every link to the group
            links->Link_Unique_Ref = reference;
            list.AddUpdate(std::move(links));
        }
        if (!WriteConfiguration(tag, list, false)) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "RGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }

        Trace({tag, "Record.Delete", "RGU:" + reference, "RGD:" + group->Resource_Group_Description.str(),
               "AGU:" + group->Access_Group_Unique.str()});
        if (group->AccessGroup != nullptr) {
            group->AccessGroup->ResourceGroups.DeleteObject(reference);
            group->AccessGroup = nullptr;
        }
        std::vector<TResourceGroupAllocation*> allocations;
        for (int n = 0; n < group->Allocations.Count(); ++n) allocations.push_back(group->Allocations.GetObjectAt(n));
        for (TResourceGroupAllocation* allocation : allocations) {
            LeavePool(connection, invokeId, *allocation);
            BroadcastRecordChange(reference, allocation->Device_Unique_Ref.str(), AllocationElement, ICDIT_SYSTEM,
                                  ICDDS_DELETE);
            if (allocation->Device != nullptr) allocation->Device->Allocations.DeleteObject(reference);
            allocation->Device = nullptr;
        }
        std::vector<TResourceAccessInternal*> links;
        for (int n = 0; n < group->AccessLinks.Count(); ++n) links.push_back(group->AccessLinks.GetObjectAt(n));
        for (TResourceAccessInternal* link : links) {
            const std::string accessRef = link->Access_Group_Unique.str();
            BroadcastRecordChange(accessRef, reference, AccessLinkElement, ICDIT_SYSTEM, ICDDS_DELETE);
            if (link->AccessGroup != nullptr)
                link->AccessGroup->Links.DeleteObject(link->Link_Unique_Ref.str());  // frees it
            else
                group->AccessLinks.DeleteObject(accessRef);
        }
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), ResourceGroupElement, ICDIT_SYSTEM, ICDDS_DELETE);
        FreeUnderRoutingLock(Router, groups.ExtractObject(reference));
    });
}

// --- allocations ----------------------------------------------------------------

void TConfigAdministration::LeavePool(TICDClientConn* connection, int32_t invokeId, TResourceGroupAllocation& allocation)
{
    TICDDeviceDetails* device = allocation.Device;
    TDeviceDistributionList* pool = allocation.DistributionList;
    allocation.DistributionList = nullptr;
    if (pool == nullptr || device == nullptr || device->ResourceGroup == allocation.ResourceGroup) return;
    Trace({"Allocation", "ResourcePool.Delete", "TN:" + std::to_string(invokeId),
           "IPA:" + (connection ? connection->IPAddress.str() : std::string()),
           "IPP:" + std::to_string(connection ? connection->Port : 0), "RGU:" + allocation.Resource_Group_Unique.str(),
           "DUR:" + device->Device_Unique_Ref.str(), device->Device_Name, "DT:" + device->Device_Type.str()});
    if (Router == nullptr) return;
    if (TDeviceQueueItem* monitored = Router->DeviceList().FindDevice(device->Device_Name.c_str()))
        pool->RemoveDevice(monitored);
}

void TConfigAdministration::AmendResourceAllocation(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    static constexpr const char* tag = "AmendResourceAllocation";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AllocationSize);
        const std::string reference = Text(local, 8, 10);
        const std::string deviceRef = Text(local, 18, 10);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "RGU:" + reference, "DUR:" + deviceRef});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceGroup* group = reference.empty() ? nullptr : configuration_.ResourceGroupList->FindObject(reference);
        if (group == nullptr) {
            Trace({tag, "ResourceGroup.Error(ICDEC_INVALIDRESOURCEREFERENCE)",
                   "MA:" + (connection ? connection->IPAddress.str() : std::string()),
                   "MN:" + (connection ? connection->HostName.str() : std::string()), "RGU:" + reference,
                   "DUR:" + deviceRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDRESOURCEREFERENCE);
        }
        if (!CanWrite(connection, "RES", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (group->Allocations.IndexOfKey(deviceRef) >= 0) {
            Trace({tag, "ResourceGroup.Already", "RGU:" + reference, "DUR:" + deviceRef});
            return Online(connection, invokeId, reference);
        }
        TICDDeviceDetails* device = deviceRef.empty() ? nullptr : configuration_.DeviceList->FindDevice(deviceRef);
        if (device == nullptr) {
            Trace({tag, "Device.Error(ICDEC_INVALIDREFERENCE)", "RGU:" + reference, "DUR:" + deviceRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        auto statement = std::make_unique<TResourceGroupAllocationUpdates>();
        statement->UpdateType = dbInsert;
        statement->Resource_Group_Unique = reference;
        statement->Device_Unique_Ref = deviceRef;
        if (!WriteConfiguration(tag, std::move(statement))) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "RGU:" + reference, "DUR:" + deviceRef});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }

        auto allocation = std::make_unique<TResourceGroupAllocation>();
        allocation->Resource_Group_Unique = reference;
        allocation->Device_Unique_Ref = deviceRef;
        allocation->ResourceGroup = group;
        allocation->Device = device;
        Trace({tag, "Record.Add", "RGU:" + reference, "DUR:" + deviceRef});
        if (device->ResourceGroup != group && Router != nullptr) {
            if (TResourcePool* pools = Router->GroupPool(group)) {
                TDeviceDistributionList& pool = pools->Pool(PoolOfType(device->Device_Type.str()));
                allocation->DistributionList = &pool;
                Trace({"Allocation", "ResourcePool.Add", "TN:" + std::to_string(invokeId),
                       "IPA:" + (connection ? connection->IPAddress.str() : std::string()),
                       "IPP:" + std::to_string(connection ? connection->Port : 0),
                       "RGU:" + device->Resource_Group_Unique.str(), "DUR:" + deviceRef, device->Device_Name,
                       "DT:" + device->Device_Type.str()});
                if (TDeviceQueueItem* monitored = Router->DeviceList().FindDevice(device->Device_Name.c_str()))
                    pool.AddDevice(monitored);
            }
        }
        TResourceGroupAllocation* raw = allocation.get();
        group->Allocations.AddOrReplaceObject(deviceRef, std::move(allocation));
        device->Allocations.AddOrReplaceObject(reference, raw);
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, deviceRef, AllocationElement, ICDIT_SYSTEM, ICDDS_ADD);
    });
}

void TConfigAdministration::DeleteResourceAllocation(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    static constexpr const char* tag = "DeleteResourceAllocation";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AllocationSize);
        const std::string reference = Text(local, 8, 10);
        const std::string deviceRef = Text(local, 18, 10);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "RGU:" + reference, "DUR:" + deviceRef});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceGroup* group = reference.empty() ? nullptr : configuration_.ResourceGroupList->FindObject(reference);
        if (group == nullptr) {
            Trace({tag, "ResourceGroup.Error(ICDEC_INVALIDRESOURCEREFERENCE)", "RGU:" + reference, "DUR:" + deviceRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDRESOURCEREFERENCE);
        }
        if (!CanCreate(connection, "RES") || !CanWrite(connection, "RES", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TResourceGroupAllocation* allocation = deviceRef.empty() ? nullptr : group->Allocations.FindObject(deviceRef);
        if (allocation == nullptr) {
            Trace({tag, "Device.Error(ICDEC_INVALIDREFERENCE)", "RGU:" + reference, "DUR:" + deviceRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        auto statement = std::make_unique<TResourceGroupAllocationUpdates>();
        statement->UpdateType = dbDelete;
        statement->Resource_Group_Unique = reference;
        statement->Device_Unique_Ref = deviceRef;
        if (!WriteConfiguration(tag, std::move(statement), false)) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "RGU:" + reference, "DUR:" + deviceRef});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        Trace({tag, "Record.Delete", "RGU:" + reference, "DUR:" + deviceRef});
        LeavePool(connection, invokeId, *allocation);
        if (allocation->Device != nullptr) allocation->Device->Allocations.DeleteObject(reference);
        allocation->Device = nullptr;
        group->Allocations.DeleteObject(deviceRef);  // frees it
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, deviceRef, AllocationElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

// --- access groups --------------------------------------------------------------

void TConfigAdministration::AmendResourceAccessGroup(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    static constexpr const char* tag = "AmendResourceAccessGroup";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessGroupSize);
        std::string reference = Text(local, 8, 10);
        const std::string description = Text(local, 18, 51).substr(0, 50);
        const std::string flow = Text(local, 69, 2);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "AGU:" + reference});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceAccessGroupList& groups = *configuration_.ResourceAccessGroupList;
        TResourceAccessGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (!reference.empty() && group == nullptr) {
            Trace({tag, "Error(ICDEC_INVALIDACCESSREFERENCE)", "AGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDACCESSREFERENCE);
        }
        if (group == nullptr ? !CanCreate(connection, "RES") : !CanWrite(connection, "RES", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (flow != "L" && flow != "U" && flow != "R") {
            Trace({tag, "Error(ICDEC_INVALIDFLOWTYPE)", "AGU:" + reference, "FlowType:" + flow});
            return Fail(connection, invokeId, common::ICDEC_INVALIDFLOWTYPE);
        }
        if (group == nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            if (databases != nullptr) databases->NextUniqueReference(AccessKeyKind, reference);
            if (reference.empty()) {
                Trace({tag, "Alloc.Error(ICDEC_DATABASEUPDATEERROR)"});
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            }
        }
        auto statement = std::make_unique<TResourceAccessGroupUpdates>();
        statement->UpdateType = group == nullptr ? dbInsert : dbUpdate;
        statement->Access_Group_Unique = reference;
        statement->Access_Group_Description = description;
        statement->Access_Group_Flow_Type = flow;
        if (!WriteConfiguration(tag, std::move(statement))) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "AGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        std::unique_ptr<TResourceAccessGroup> created;
        if (group == nullptr) {
            created = std::make_unique<TResourceAccessGroup>();
            created->Access_Group_Unique = reference;
            group = created.get();
        }
        group->Access_Group_Description = description;
        group->Access_Group_Flow_Type = flow;
        Trace({tag, created ? "Record.Add" : "Record.Modify", "AGU:" + reference, "AGD:" + description, "AFT:" + flow});
        const bool added = created != nullptr;
        if (created) groups.AddOrReplaceObject(reference, std::move(created));
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), AccessGroupElement, ICDIT_SYSTEM, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteResourceAccessGroup(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    static constexpr const char* tag = "DeleteResourceAccessGroup";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessGroupSize);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "RAG:" + reference});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceAccessGroupList& groups = *configuration_.ResourceAccessGroupList;
        TResourceAccessGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (group == nullptr) {
            Trace({tag, "Error(ICDEC_INVALIDACCESSREFERENCE)", "RAG:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDACCESSREFERENCE);
        }
        if (!CanDelete(connection, "RES") || !CanWrite(connection, "RES", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (group == groups.DefaultGroup()) {
            Trace({tag, "Error(ICDEC_DEPENDENCIES)", "RAG:" + reference, "Default"});
            return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        }
        // Resource groups and devices that use it.
        int users = group->ResourceGroups.Count();
        for (int n = 0; n < configuration_.DeviceList->Count(); ++n)
            if (const TICDDeviceDetails* device = configuration_.DeviceList->Items(n); device && device->AccessGroup == group)
                ++users;
        if (users > 0) {
            Trace({tag, "Error(ICDEC_DEPENDENCIES)", "RAG:" + reference, "Links:" + std::to_string(users)});
            return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        }
        TICDDatabaseUpdateList list;
        auto row = std::make_unique<TResourceAccessGroupUpdates>();
        row->UpdateType = dbDelete;
        row->Access_Group_Unique = reference;
        list.AddUpdate(std::move(row));
        if (group->Links.Count() > 0) {
            auto links = std::make_unique<TResourceAccessInternalUpdates>();
            links->UpdateType = dbDelete;
            links->Access_Group_Unique = reference;
            links->Link_Unique_Ref = std::string(kNotSupplied);  // every link of the group
            list.AddUpdate(std::move(links));
        }
        if (!WriteConfiguration(tag, list, false)) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "RAG:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        Trace({tag, "Record.Delete", "AGU:" + reference, "AGD:" + group->Access_Group_Description.str(),
               "AFT:" + group->Access_Group_Flow_Type.str()});
        for (int n = 0; n < group->Links.Count(); ++n) {
            TResourceAccessInternal* link = group->Links.GetObjectAt(n);
            BroadcastRecordChange(reference, link->Link_Unique_Ref.str(), AccessLinkElement, ICDIT_SYSTEM, ICDDS_DELETE);
            if (link->LinkedRecord != nullptr) link->LinkedRecord->AccessLinks.DeleteObject(reference);
            link->LinkedRecord = nullptr;
        }
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), AccessGroupElement, ICDIT_SYSTEM, ICDDS_DELETE);
        FreeUnderRoutingLock(Router, groups.ExtractObject(reference));
    });
}

// --- access links ---------------------------------------------------------------

void TConfigAdministration::AmendResourceAccessInternal(TICDClientConn* connection, int32_t invokeId,
                                                        std::string_view record)
{
    static constexpr const char* tag = "AmendResourceAccessInternal";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessLinkSize);
        const std::string reference = Text(local, 8, 10);
        const std::string linkRef = Text(local, 18, 10);
        const std::string type = Text(local, 28, 4).substr(0, 3);
        TraceRequest(tag, connection,
                     {"TN:" + std::to_string(invokeId), "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceAccessGroup* group =
            reference.empty() ? nullptr : configuration_.ResourceAccessGroupList->FindObject(reference);
        if (group == nullptr) {
            Trace({tag, "ResourceAccessGroup.Error(ICDEC_INVALIDACCESSREFERENCE)", "AGU:" + reference,
                   "LUR:" + linkRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDACCESSREFERENCE);
        }
        if (!CanWrite(connection, "RES", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (TResourceAccessInternal* existing = linkRef.empty() ? nullptr : group->Links.FindObject(linkRef)) {
            if (existing->Link_Type.str() != type) {
                Trace({tag, "Link.Error(ICDEC_INVALIDTYPE)", "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
                return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
            }
            Trace({tag, "Link.Already", "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
            return Online(connection, invokeId, reference);
        }
        TResourceAccessLink* linked = nullptr;
        if (!linkRef.empty() && type == "RES") linked = configuration_.ResourceGroupList->FindObject(linkRef);
        if (!linkRef.empty() && type == "DEV") linked = configuration_.DeviceList->FindDevice(linkRef);
        if (linked == nullptr) {
            Trace({tag, "Link.Error(ICDEC_INVALIDREFERENCE)", "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        auto statement = std::make_unique<TResourceAccessInternalUpdates>();
        statement->UpdateType = dbInsert;
        statement->Access_Group_Unique = reference;
        statement->Link_Type = type;
        statement->Link_Unique_Ref = linkRef;
        if (!WriteConfiguration(tag, std::move(statement))) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "AGU:" + reference, "LUR:" + linkRef});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        auto link = std::make_unique<TResourceAccessInternal>();
        link->Access_Group_Unique = reference;
        link->Link_Type = type;
        link->Link_Unique_Ref = linkRef;
        link->AccessGroup = group;
        link->LinkedRecord = linked;
        Trace({tag, "Record.Add", "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
        linked->AccessLinks.AddOrReplaceObject(reference, link.get());
        group->Links.AddOrReplaceObject(linkRef, std::move(link));
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, linkRef, AccessLinkElement, ICDIT_SYSTEM, ICDDS_ADD);
    });
}

void TConfigAdministration::DeleteResourceAccessInternal(TICDClientConn* connection, int32_t invokeId,
                                                         std::string_view record)
{
    static constexpr const char* tag = "DeleteResourceAccessInternal";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessLinkSize);
        const std::string reference = Text(local, 8, 10);
        const std::string linkRef = Text(local, 18, 10);
        TraceRequest(tag, connection, {"TN:" + std::to_string(invokeId), "AGU:" + reference, "LUR:" + linkRef});
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)"});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TResourceAccessGroup* group =
            reference.empty() ? nullptr : configuration_.ResourceAccessGroupList->FindObject(reference);
        if (group == nullptr) {
            Trace({tag, "ResourceAccessGroup.Error(ICDEC_INVALIDACCESSREFERENCE)", "AGU:" + reference,
                   "LUR:" + linkRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDACCESSREFERENCE);
        }
        if (!CanWrite(connection, "RES", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TResourceAccessInternal* link = linkRef.empty() ? nullptr : group->Links.FindObject(linkRef);
        if (link == nullptr) {
            Trace({tag, "Link.Error(ICDEC_INVALIDREFERENCE)", "AGU:" + reference, "LUR:" + linkRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        auto statement = std::make_unique<TResourceAccessInternalUpdates>();
        statement->UpdateType = dbDelete;
        statement->Access_Group_Unique = reference;
        statement->Link_Unique_Ref = linkRef;
        if (!WriteConfiguration(tag, std::move(statement), false)) {
            Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "AGU:" + reference, "LUR:" + linkRef});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        Trace({tag, "Record.Delete", "AGU:" + reference, "LT:" + link->Link_Type.str(), "LUR:" + linkRef});
        if (link->LinkedRecord != nullptr) link->LinkedRecord->AccessLinks.DeleteObject(reference);
        link->LinkedRecord = nullptr;
        group->Links.DeleteObject(linkRef);  // frees it
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, linkRef, AccessLinkElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

}  // namespace server
