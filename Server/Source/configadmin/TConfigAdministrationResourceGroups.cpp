// The resource group requests (TResourceGroupAdministration): resource groups,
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
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationResourceGroups.h"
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

// Keeps resource groups, access groups and the records that join them in step between the
// database, the model in memory and the router's device pools. A handler decodes its fixed-size
// record, finds the objects named, checks rights and dependencies, writes the database and only
// then changes the model, answers and announces the change. A join record has one owner and one
// borrower: the resource group owns an allocation that the device merely points to, and the access
// group owns a link that the linked group or device points to. Removal therefore clears the
// borrowed pointer before the owner frees the record.
constexpr size_t ResourceGroupSize = 80;
constexpr size_t AllocationSize = 28;
constexpr size_t AccessGroupSize = 72;
constexpr size_t AccessLinkSize = 32;
// The families: all checked against the "RES" rights, announced to every
// client as the system's; groups (22) and access groups (23) draw their keys.
const TRecordFamily ResourceGroupFamily{"Resource_Groups", "RES", 22, 30, ICDIT_SYSTEM};
const TRecordFamily AccessGroupFamily{"Resource_Access_Groups", "RES", 23, 31, ICDIT_SYSTEM};
const TRecordFamily AllocationFamily{"Resource_Group_Allocations", "RES", 0, 32, ICDIT_SYSTEM};
const TRecordFamily AccessLinkFamily{"Resource_Access_Internal", "RES", 0, 33, ICDIT_SYSTEM};

// The pool of the group's resources that a device of this type joins.
TResourcePool::TPoolKind PoolOfType(const std::string& type)
{
    if (type == "GWY") return TResourcePool::Gateway;
    if (type == "SRVCE") return TResourcePool::Service;
    if (type == "PARK") return TResourcePool::Park;
    if (type == "PREQ") return TResourcePool::PreGateway;
    if (type == "TRK") return TResourcePool::Trunk;
    if (type == "VMAIL") return TResourcePool::VoiceMail;
    // A type not named above still yields a pool: AmendResourceAllocation files such a device
    // under Unknown instead of refusing it.
    return TResourcePool::Unknown;
}

// The statement of one allocation row (group, device) and of one access link
// row (access group, linked record); kNotSupplied in either key names every
// row of the other.
std::unique_ptr<TResourceGroupAllocationUpdates> AllocationRow(TDBUpdateType kind, const std::string& group,
                                                               const std::string& device)
{
    // With kNotSupplied as the device, a dbDelete for group "G1" covers the whole of that group's
    // allocations; DeleteResourceGroup uses this to clear them with one statement.
    return ChangeStatement<TResourceGroupAllocationUpdates>(kind, [&](TResourceGroupAllocationUpdates& s) {
        s.Resource_Group_Unique = group;
        s.Device_Unique_Ref = device;
    });
}

std::unique_ptr<TResourceAccessInternalUpdates> AccessLinkRow(TDBUpdateType kind, const std::string& group,
                                                              const std::string& link)
{
    // The link type is not set here. A delete needs just the two keys, while
    // AmendResourceAccessInternal adds the type to the returned statement before it inserts the
    // row.
    return ChangeStatement<TResourceAccessInternalUpdates>(kind, [&](TResourceAccessInternalUpdates& s) {
        s.Access_Group_Unique = group;
        s.Link_Unique_Ref = link;
    });
}

// The router's monitored device of a configured one (none when unmonitored).
TDeviceQueueItem* MonitoredDevice(TICDEnvironment& router, const TICDDeviceDetails& device)
{
    // The router knows a device by its name, not by the unique reference that the configuration
    // lists use as key. Callers must test the result for null before they touch a pool.
    return router.DeviceList().FindDevice(device.Device_Name.c_str());
}

// Frees a record that left its list under the routing lock, so that a
// routing pass that found it before it left is over first.
template <class T>
void FreeUnderRoutingLock(TICDEnvironment* router, std::unique_ptr<T> record)
{
    // Without a router there is no lock to take; the record is then freed when the parameter goes
    // out of scope.
    if (router == nullptr) return;
    TRoutingChange hold(router);
    // The explicit reset matters: hold is a local and is destroyed before the parameter, so
    // without this line the record would be freed after the lock had been released.
    record.reset();
}

}  // namespace

// --- resource groups ------------------------------------------------------------

void TResourceGroupAdministration::AmendResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendResourceGroup", connection, invokeId, ResourceGroupFamily};
    const char* const tag = call.Tag;
    // The step reached goes to the main service thread's step field; an
    // exception's line names it ("D:").
    debugStep_ = 1000;
    RunGuarded(tag, "1014", "1", connection, invokeId, [&] {
        // The fields are reference at 8 to 17, description at 18 to 68 and access group at 69 to
        // 78, inside a record of 80 bytes.
        const std::string local = FixedRecord(record, ResourceGroupSize);
        std::string reference = Text(local, 8, 10);
        // The field is 51 bytes wide, but at most 50 characters of it are kept; substr leaves a
        // shorter text unchanged.
        const std::string description = Text(local, 18, 51).substr(0, 50);
        const std::string access = Text(local, 69, 10);
        debugStep_ = 1010;
        TraceClientLine(call, "Information", {"RGU:" + reference});
        // Tested after the trace line, so that an empty request is traced as well before it is
        // refused.
        if (record.empty()) return FailEmptyRequest(call);
        TResourceGroupList& groups = *configuration_.ResourceGroupList;
        debugStep_ = 1020;
        TResourceGroup* group = nullptr;
        // An empty reference asks for a new group. A reference that is given must exist already;
        // clients cannot choose the key of a new group, so an unknown one is refused and not
        // created.
        if (!reference.empty()) {
            debugStep_ = 1030;
            group = groups.FindObject(reference);
            if (group == nullptr)
                return RefuseTraced(call, common::ICDEC_INVALIDRESOURCEREFERENCE,
                                    "Error(ICDEC_INVALIDRESOURCEREFERENCE)", {"RGU:" + reference});
        }
        // The lookup has to come first, because this check is told whether the request creates a
        // group or changes one.
        if (!MayAmend(call, group == nullptr, reference)) return;
        debugStep_ = 1040;
        TResourceAccessGroup* accessGroup = nullptr;
        if (!access.empty()) {
            // An unchanged access reference reuses the pointer the group already holds; a
            // different one is looked up and must exist. An empty one leaves accessGroup null,
            // which takes the group out of its access group further down.
            if (group != nullptr && access == group->Access_Group_Unique.str()) {
                debugStep_ = 1045;
                accessGroup = group->AccessGroup;
            } else {
                debugStep_ = 1047;
                accessGroup = configuration_.ResourceAccessGroupList->FindObject(access);
                if (accessGroup == nullptr)
                    return RefuseTraced(call, common::ICDEC_INVALIDACCESSREFERENCE,
                                        "Error(ICDEC_INVALIDACCESSREFERENCE)", {"RGU:" + reference, "AGU:" + access});
            }
        }
        debugStep_ = 1050;
        if (group == nullptr) {
            debugStep_ = 1051;
            // The key is drawn into reference, which was empty until now, and only after the
            // access group has been accepted, so a refused request uses up no key.
            if (!DrawWholeKey(call, reference)) return;
            debugStep_ = 1055;
        }
        debugStep_ = 1060;
        const auto row = [&](TResourceGroupUpdates& s) {
            s.Resource_Group_Unique = reference;
            s.Resource_Group_Description = description;
            s.Access_Group_Unique = access;
        };
        // AmendKind looks at group while it is still null for a new record. This must stay ahead
        // of NewUnlessStored, after which group points to an object in both cases.
        if (!WriteConfigurationChange(call, ChangeStatement<TResourceGroupUpdates>(AmendKind(group), row), true,
                                      {"RGU:" + reference}))
            return;
        debugStep_ = 1070;

        debugStep_ = 1090;
        // For a new record this makes the object and points group at it, while created holds the
        // ownership until the list takes it. For a stored one created stays null, which is how the
        // lines below tell the two apart.
        std::unique_ptr<TResourceGroup> created =
            NewUnlessStored(group, &TResourceGroup::Resource_Group_Unique, reference);
        debugStep_ = 1100;
        group->Resource_Group_Description = description;
        group->SetAccessLinkIdentity();
        debugStep_ = 1110;
        // The ResourceGroups list of an access group is what DeleteResourceAccessGroup counts
        // before it allows a deletion, so the group has to be filed under the access group it now
        // uses.
        RefileUnder(*group, &TResourceGroup::AccessGroup, accessGroup, &TResourceAccessGroup::ResourceGroups, reference);
        debugStep_ = 1120;
        // Changed together with the AccessGroup pointer: the shortcut above trusts the pointer
        // whenever this text equals the requested reference.
        group->Access_Group_Unique = access;
        debugStep_ = 1130;
        Trace({tag, created ? "Record.Add" : "Record.Modify", "RGU:" + reference, "RGD:" + description,
               "AGU:" + access});
        // Remembered now, because the move into the list below empties created and the broadcast
        // still has to tell an addition from a change.
        const bool added = created != nullptr;
        debugStep_ = 1140;
        if (created) {
            groups.AddOrReplaceObject(reference, std::move(created));
            // A new group is listed first and then made known to the router's queues, through the
            // same call by which AmendResourceAllocation later gets the group's pools.
            if (Router != nullptr) Router->Queues().GroupPool(group);
        }
        debugStep_ = 1150;
        Online(connection, invokeId, reference);
        debugStep_ = 1160;
        BroadcastChange(call.Family, reference, std::string(), added ? ICDDS_ADD : ICDDS_AMEND);
        debugStep_ = 1999;
    }, [this]() -> std::optional<std::string> { return "D:" + std::to_string(debugStep_); });
}

void TResourceGroupAdministration::DeleteResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteResourceGroup", connection, invokeId, ResourceGroupFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1014", "9", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ResourceGroupSize);
        const std::string reference = Text(local, 8, 10);
        TraceClientLine(call, "Information", {"RGU:" + reference});
        if (record.empty()) return FailEmptyRequest(call);
        TResourceGroupList& groups = *configuration_.ResourceGroupList;
        TResourceGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (group == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDRESOURCEREFERENCE, "Error(ICDEC_INVALIDRESOURCEREFERENCE)",
                                {"RGU:" + reference});
        // Members are the users that block this deletion. Allocations and access links do not
        // block it; they are removed along with the group.
        if (!GroupDeletable(call, reference, "RGU:", group == groups.DefaultGroup(), group->Members.Count())) return;
        // The group's row and the rows that depend on it travel in one update list, so a single
        // result decides whether the model may be changed.
        TICDDatabaseUpdateList list;
        auto row = std::make_unique<TResourceGroupUpdates>();
        row->UpdateType = dbDelete;
        row->Resource_Group_Unique = reference;
        list.AddUpdate(std::move(row));
        if (group->Allocations.Count() > 0) list.AddUpdate(AllocationRow(dbDelete, reference, std::string(kNotSupplied)));
        // The group stands on the linked side of an access link, so its reference goes in as the
        // link key and the access group is left open. For a group "G1" this removes the links to
        // "G1" from whichever access groups hold them.
        if (group->AccessLinks.Count() > 0) list.AddUpdate(AccessLinkRow(dbDelete, std::string(kNotSupplied), reference));
        if (!WriteConfigurationChange(call, list, false, {"RGU:" + reference})) return;

        Trace({tag, "Record.Delete", "RGU:" + reference, "RGD:" + group->Resource_Group_Description.str(),
               "AGU:" + group->Access_Group_Unique.str()});
        // A null target only takes the group out of its access group's list, so that the access
        // group keeps no pointer to a group about to be freed.
        RefileUnder(*group, &TResourceGroup::AccessGroup, nullptr, &TResourceAccessGroup::ResourceGroups, reference);
        std::vector<TResourceGroupAllocation*> allocations;
        // The pointers are copied first, so that the loop that follows does not depend on the list
        // staying unchanged while records are being detached.
        for (int n = 0; n < group->Allocations.Count(); ++n) allocations.push_back(group->Allocations.GetObjectAt(n));
        for (TResourceGroupAllocation* allocation : allocations) {
            // Must run while allocation.Device is still set, since LeavePool needs the device to
            // find its entry in the pool.
            LeavePool(connection, invokeId, *allocation);
            BroadcastChange(AllocationFamily, reference, allocation->Device_Unique_Ref.str(), ICDDS_DELETE);
            // Removes the device's borrowed pointer. The allocation itself stays in the group's
            // list and is freed together with the group.
            if (allocation->Device != nullptr) allocation->Device->Allocations.DeleteObject(reference);
            allocation->Device = nullptr;
        }
        std::vector<TResourceAccessInternal*> links;
        // Here the copy is essential: deleting a link from its access group frees it, which would
        // upset a loop running over a list that refers to the same links.
        for (int n = 0; n < group->AccessLinks.Count(); ++n) links.push_back(group->AccessLinks.GetObjectAt(n));
        for (TResourceAccessInternal* link : links) {
            // Copied out of the link, because the deletion below may free the object that the text
            // belongs to.
            const std::string accessRef = link->Access_Group_Unique.str();
            BroadcastChange(AccessLinkFamily, accessRef, reference, ICDDS_DELETE);
            if (link->AccessGroup != nullptr)
                link->AccessGroup->Links.DeleteObject(link->Link_Unique_Ref.str());  // frees it
            else
                group->AccessLinks.DeleteObject(accessRef);
        }
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
        // The last step, since the lines above still use the group. ExtractObject passes the
        // ownership on, so the group has left the list before the routing lock is taken.
        FreeUnderRoutingLock(Router, groups.ExtractObject(reference));
    });
}

// --- allocations ----------------------------------------------------------------

void TResourceGroupAdministration::LeavePool(TICDClientConn* connection, int32_t invokeId, TResourceGroupAllocation& allocation)
{
    TICDDeviceDetails* device = allocation.Device;
    TDeviceDistributionList* pool = allocation.DistributionList;
    allocation.DistributionList = nullptr;
    // A device whose own group is the allocation's group belongs in the pool regardless of the
    // allocation, so it is left there. Suppose a device of group "G1" was allocated to "G2" and
    // later moved to "G2": dropping the allocation must not take it out of the pool.
    if (pool == nullptr || device == nullptr || device->ResourceGroup == allocation.ResourceGroup) return;
    TracePool("ResourcePool.Delete", connection, invokeId, allocation.Resource_Group_Unique.str(), *device,
              device->Device_Unique_Ref.str());
    if (Router == nullptr) return;
    // A device that is not monitored has no queue item, so there is nothing to remove from the
    // pool.
    if (TDeviceQueueItem* monitored = MonitoredDevice(*Router, *device)) pool->RemoveDevice(monitored);
}

void TResourceGroupAdministration::TracePool(const char* stage, TICDClientConn* connection, int32_t invokeId,
                                      const std::string& group, const TICDDeviceDetails& device,
                                      const std::string& deviceRef)
{
    // A request without a connection is traced with an empty address and port 0 instead of reading
    // through a null pointer.
    Trace({"Allocation", stage, "TN:" + std::to_string(invokeId),
           "IPA:" + (connection ? connection->IPAddress.str() : std::string()),
           "IPP:" + std::to_string(connection ? connection->Port : 0), "RGU:" + group, "DUR:" + deviceRef,
           device.Device_Name, "DT:" + device.Device_Type.str()});
}

// Shared by the deletions of resource groups and access groups. When it returns false the refusal
// has been dealt with already, so the callers simply return. The field argument is the label put
// before the reference in the trace, "RGU:" for one and "RAG:" for the other.
bool TResourceGroupAdministration::GroupDeletable(const TChangeCall& call, const std::string& reference, const char* field,
                                           bool isDefault, int users)
{
    if (!MayDelete(call, reference)) return false;
    const std::string key = field + reference;
    // The default group stays even when nothing uses it, so this test does not look at the number
    // of users.
    if (isDefault) {
        RefuseTraced(call, common::ICDEC_DEPENDENCIES, "Error(ICDEC_DEPENDENCIES)", {key, "Default"});
        return false;
    }
    // The count goes into the trace: a group with three users is refused with "Links:3".
    if (users > 0) {
        RefuseTraced(call, common::ICDEC_DEPENDENCIES, "Error(ICDEC_DEPENDENCIES)",
                     {key, "Links:" + std::to_string(users)});
        return false;
    }
    return true;
}

void TResourceGroupAdministration::AmendResourceAllocation(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    const TChangeCall call{"AmendResourceAllocation", connection, invokeId, AllocationFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1014", "3", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AllocationSize);
        const std::string reference = Text(local, 8, 10);
        const std::string deviceRef = Text(local, 18, 10);
        TraceClientLine(call, "Information", {"RGU:" + reference, "DUR:" + deviceRef});
        if (record.empty()) return FailEmptyRequest(call);
        TResourceGroup* group = reference.empty() ? nullptr : configuration_.ResourceGroupList->FindObject(reference);
        if (group == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDRESOURCEREFERENCE,
                                "ResourceGroup.Error(ICDEC_INVALIDRESOURCEREFERENCE)",
                                {"MA:" + (connection ? connection->IPAddress.str() : std::string()),
                                 "MN:" + (connection ? connection->HostName.str() : std::string()),
                                 "RGU:" + reference, "DUR:" + deviceRef});
        if (!MayWrite(call, reference)) return;
        // A repeated request is answered as a success without a write or a broadcast. Going on
        // would insert the same row twice and replace the allocation that the device points to.
        if (group->Allocations.IndexOfKey(deviceRef) >= 0) {
            Trace({tag, "ResourceGroup.Already", "RGU:" + reference, "DUR:" + deviceRef});
            return Online(connection, invokeId, reference);
        }
        TICDDeviceDetails* device = deviceRef.empty() ? nullptr : configuration_.DeviceList->FindDevice(deviceRef);
        if (device == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Device.Error(ICDEC_INVALIDREFERENCE)",
                                {"RGU:" + reference, "DUR:" + deviceRef});
        if (!WriteConfigurationChange(call, AllocationRow(dbInsert, reference, deviceRef), true,
                                      {"RGU:" + reference, "DUR:" + deviceRef}))
            return;

        auto allocation = std::make_unique<TResourceGroupAllocation>();
        allocation->Resource_Group_Unique = reference;
        allocation->Device_Unique_Ref = deviceRef;
        allocation->ResourceGroup = group;
        allocation->Device = device;
        Trace({tag, "Record.Add", "RGU:" + reference, "DUR:" + deviceRef});
        // A device already in its own group needs no extra pool entry. LeavePool makes the same
        // comparison before it removes one, so the two conditions have to be changed together.
        if (device->ResourceGroup != group && Router != nullptr) {
            // Where the router returns no pools, the allocation is still stored, with a null
            // DistributionList that LeavePool later passes over.
            if (TResourcePool* pools = Router->Queues().GroupPool(group)) {
                TDeviceDistributionList& pool = pools->Pool(PoolOfType(device->Device_Type.str()));
                // The allocation remembers the very pool it joined, so a later removal does not
                // work it out again from the device type, which may have changed by then. The pool
                // must therefore outlive the allocation's use of it.
                allocation->DistributionList = &pool;
                TracePool("ResourcePool.Add", connection, invokeId, device->Resource_Group_Unique.str(), *device,
                          deviceRef);
                if (TDeviceQueueItem* monitored = MonitoredDevice(*Router, *device)) pool.AddDevice(monitored);
            }
        }
        // Fetched before the move below, which leaves the unique_ptr empty.
        TResourceGroupAllocation* raw = allocation.get();
        // The group takes the ownership, keyed by device; the device gets the plain pointer, keyed
        // by group. The removals rely on this split and free an allocation through the group's
        // list alone.
        group->Allocations.AddOrReplaceObject(deviceRef, std::move(allocation));
        device->Allocations.AddOrReplaceObject(reference, raw);
        AnswerChange(call, reference, reference, deviceRef, ICDDS_ADD);
    });
}

void TResourceGroupAdministration::DeleteResourceAllocation(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    const TChangeCall call{"DeleteResourceAllocation", connection, invokeId, AllocationFamily};
    const char* const tag = call.Tag;
    debugStep_ = 1000;
    RunGuarded(tag, "1014", "7", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AllocationSize);
        const std::string reference = Text(local, 8, 10);
        const std::string deviceRef = Text(local, 18, 10);
        debugStep_ = 1010;
        TraceClientLine(call, "Information", {"RGU:" + reference, "DUR:" + deviceRef});
        if (record.empty()) return FailEmptyRequest(call);
        debugStep_ = 1020;
        TResourceGroup* group = reference.empty() ? nullptr : configuration_.ResourceGroupList->FindObject(reference);
        if (group == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDRESOURCEREFERENCE,
                                "ResourceGroup.Error(ICDEC_INVALIDRESOURCEREFERENCE)",
                                {"TN:" + std::to_string(invokeId),
                                 "IPA:" + (connection ? connection->IPAddress.str() : std::string()),
                                 "IPP:" + std::to_string(connection ? connection->Port : 0), "RGU:" + reference,
                                 "DUR:" + deviceRef});
        if (!CanCreate(connection, "RES") || !CanWrite(connection, "RES", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        debugStep_ = 1030;
        // The allocation is looked up in the group itself, so a device that exists but is not
        // allocated to this group is refused just like an unknown one.
        TResourceGroupAllocation* allocation = deviceRef.empty() ? nullptr : group->Allocations.FindObject(deviceRef);
        if (allocation == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Device.Error(ICDEC_INVALIDREFERENCE)",
                                {"RGU:" + reference, "DUR:" + deviceRef});
        debugStep_ = 1050;
        if (!WriteConfigurationChange(call, AllocationRow(dbDelete, reference, deviceRef), false,
                                      {"RGU:" + reference, "DUR:" + deviceRef}))
            return;
        debugStep_ = 1060;
        Trace({tag, "Record.Delete", "RGU:" + reference, "DUR:" + deviceRef});
        debugStep_ = 1075;
        // Leaving the pool, clearing the device's pointer and freeing the allocation must keep
        // this order: the first two read the allocation, and the last one destroys it.
        LeavePool(connection, invokeId, *allocation);
        debugStep_ = 1110;
        if (allocation->Device != nullptr) allocation->Device->Allocations.DeleteObject(reference);
        allocation->Device = nullptr;
        debugStep_ = 1120;
        group->Allocations.DeleteObject(deviceRef);  // frees it
        debugStep_ = 1130;
        // From here on the code uses its own copies of the references, because the allocation no
        // longer exists.
        Online(connection, invokeId, reference);
        debugStep_ = 1140;
        BroadcastChange(call.Family, reference, deviceRef, ICDDS_DELETE);
        debugStep_ = 1999;
    }, [this]() -> std::optional<std::string> { return "D:" + std::to_string(debugStep_); });
}

// --- access groups --------------------------------------------------------------

void TResourceGroupAdministration::AmendResourceAccessGroup(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    const TChangeCall call{"AmendResourceAccessGroup", connection, invokeId, AccessGroupFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1014", "2", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessGroupSize);
        std::string reference = Text(local, 8, 10);
        const std::string description = Text(local, 18, 51).substr(0, 50);
        // The flow type lies at 69 to 70, directly after the 51-byte description, and the record
        // ends at 72.
        const std::string flow = Text(local, 69, 2);
        TraceClientLine(call, "Information", {"AGU:" + reference});
        if (record.empty()) return FailEmptyRequest(call);
        TResourceAccessGroupList& groups = *configuration_.ResourceAccessGroupList;
        TResourceAccessGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (!reference.empty() && group == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDACCESSREFERENCE, "Error(ICDEC_INVALIDACCESSREFERENCE)",
                                {"AGU:" + reference});
        if (!MayAmend(call, group == nullptr, reference)) return;
        // Exactly "L", "U" or "R" passes, in capitals; an empty text or "l" is refused. The test
        // precedes the drawing of a key, so a wrong flow type costs none.
        if (flow != "L" && flow != "U" && flow != "R")
            return RefuseTraced(call, common::ICDEC_INVALIDFLOWTYPE, "Error(ICDEC_INVALIDFLOWTYPE)",
                                {"AGU:" + reference, "FlowType:" + flow});
        // At this point a null group means that the reference was empty, since an unknown
        // reference has been refused above. The drawn key then fills it for the row and the model.
        if (group == nullptr && !DrawWholeKey(call, reference)) return;
        const auto row = [&](TResourceAccessGroupUpdates& s) {
            s.Access_Group_Unique = reference;
            s.Access_Group_Description = description;
            s.Access_Group_Flow_Type = flow;
        };
        if (!WriteConfigurationChange(call, ChangeStatement<TResourceAccessGroupUpdates>(AmendKind(group), row), true,
                                      {"AGU:" + reference}))
            return;
        std::unique_ptr<TResourceAccessGroup> created =
            NewUnlessStored(group, &TResourceAccessGroup::Access_Group_Unique, reference);
        group->Access_Group_Description = description;
        group->Access_Group_Flow_Type = flow;
        Trace({tag, created ? "Record.Add" : "Record.Modify", "AGU:" + reference, "AGD:" + description, "AFT:" + flow});
        const bool added = created != nullptr;
        // Listed after its fields are filled, so the list never holds a half-filled access group.
        // The move empties created, which is why added was taken on the line before.
        if (created) groups.AddOrReplaceObject(reference, std::move(created));
        AnswerChange(call, reference, reference, std::string(), added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TResourceGroupAdministration::DeleteResourceAccessGroup(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"DeleteResourceAccessGroup", connection, invokeId, AccessGroupFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1014", "8", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessGroupSize);
        const std::string reference = Text(local, 8, 10);
        TraceClientLine(call, "Information", {"RAG:" + reference});
        if (record.empty()) return FailEmptyRequest(call);
        TResourceAccessGroupList& groups = *configuration_.ResourceAccessGroupList;
        TResourceAccessGroup* group = reference.empty() ? nullptr : groups.FindObject(reference);
        if (group == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDACCESSREFERENCE, "Error(ICDEC_INVALIDACCESSREFERENCE)",
                                {"RAG:" + reference});
        // Resource groups and devices that use it.
        const int users = group->ResourceGroups.Count();
        // The default access group and one still in use are both refused, which is why no resource
        // group has to be refiled further down.
        if (!GroupDeletable(call, reference, "RAG:", group == groups.DefaultGroup(), users)) return;
        TICDDatabaseUpdateList list;
        auto row = std::make_unique<TResourceAccessGroupUpdates>();
        row->UpdateType = dbDelete;
        row->Access_Group_Unique = reference;
        list.AddUpdate(std::move(row));
        // The reverse of the statement in DeleteResourceGroup: the access group is fixed and the
        // linked record is left open, which covers the links to groups and to devices alike.
        if (group->Links.Count() > 0) list.AddUpdate(AccessLinkRow(dbDelete, reference, std::string(kNotSupplied)));
        if (!WriteConfigurationChange(call, list, false, {"RAG:" + reference})) return;
        Trace({tag, "Record.Delete", "AGU:" + reference, "AGD:" + group->Access_Group_Description.str(),
               "AFT:" + group->Access_Group_Flow_Type.str()});
        // Nothing is taken out of this list inside the loop, so an index will do. The links belong
        // to the access group and are freed with it; just the pointers held by the linked records
        // have to go first.
        for (int n = 0; n < group->Links.Count(); ++n) {
            TResourceAccessInternal* link = group->Links.GetObjectAt(n);
            BroadcastChange(AccessLinkFamily, reference, link->Link_Unique_Ref.str(), ICDDS_DELETE);
            if (link->LinkedRecord != nullptr) link->LinkedRecord->AccessLinks.DeleteObject(reference);
            link->LinkedRecord = nullptr;
        }
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
        FreeUnderRoutingLock(Router, groups.ExtractObject(reference));
    });
}

// --- access links ---------------------------------------------------------------

void TResourceGroupAdministration::AmendResourceAccessInternal(TICDClientConn* connection, int32_t invokeId,
                                                        std::string_view record)
{
    const TChangeCall call{"AmendResourceAccessInternal", connection, invokeId, AccessLinkFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1014", "4", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessLinkSize);
        const std::string reference = Text(local, 8, 10);
        const std::string linkRef = Text(local, 18, 10);
        // The field has four bytes, of which at most three characters count, so "RES" and "DEV"
        // can match in full.
        const std::string type = Text(local, 28, 4).substr(0, 3);
        TraceClientLine(call, "Information", {"AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
        if (record.empty()) return FailEmptyRequest(call);
        TResourceAccessGroup* group = WritableAccessGroup(call, reference, linkRef);
        if (group == nullptr) return;
        // Links are keyed by the linked reference alone, so an access group holds one link to a
        // record. The same link again is answered as a success; the same reference with another
        // type is refused, not converted.
        if (TResourceAccessInternal* existing = linkRef.empty() ? nullptr : group->Links.FindObject(linkRef)) {
            if (existing->Link_Type.str() != type)
                return RefuseTraced(call, common::ICDEC_INVALIDTYPE, "Link.Error(ICDEC_INVALIDTYPE)",
                                    {"AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
            Trace({tag, "Link.Already", "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
            return Online(connection, invokeId, reference);
        }
        // Groups and devices are handled through the base they share, which carries AccessLinks. A
        // type other than "RES" or "DEV" leaves this null and ends in the same refusal as an
        // unknown reference.
        TResourceAccessLink* linked = nullptr;
        if (!linkRef.empty() && type == "RES") linked = configuration_.ResourceGroupList->FindObject(linkRef);
        if (!linkRef.empty() && type == "DEV") linked = configuration_.DeviceList->FindDevice(linkRef);
        if (linked == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Link.Error(ICDEC_INVALIDREFERENCE)",
                                {"AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
        auto statement = AccessLinkRow(dbInsert, reference, linkRef);
        statement->Link_Type = type;
        if (!WriteConfigurationChange(call, std::move(statement), true, {"AGU:" + reference, "LUR:" + linkRef})) return;
        auto link = std::make_unique<TResourceAccessInternal>();
        link->Access_Group_Unique = reference;
        link->Link_Type = type;
        link->Link_Unique_Ref = linkRef;
        link->AccessGroup = group;
        link->LinkedRecord = linked;
        Trace({tag, "Record.Add", "AGU:" + reference, "LT:" + type, "LUR:" + linkRef});
        // The linked record borrows the pointer before the next line moves the ownership to the
        // access group; in the opposite order link.get() would already return null.
        linked->AccessLinks.AddOrReplaceObject(reference, link.get());
        group->Links.AddOrReplaceObject(linkRef, std::move(link));
        AnswerChange(call, reference, reference, linkRef, ICDDS_ADD);
    });
}

void TResourceGroupAdministration::DeleteResourceAccessInternal(TICDClientConn* connection, int32_t invokeId,
                                                         std::string_view record)
{
    const TChangeCall call{"DeleteResourceAccessInternal", connection, invokeId, AccessLinkFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1014", "6", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AccessLinkSize);
        const std::string reference = Text(local, 8, 10);
        const std::string linkRef = Text(local, 18, 10);
        TraceClientLine(call, "Information", {"AGU:" + reference, "LUR:" + linkRef});
        if (record.empty()) return FailEmptyRequest(call);
        TResourceAccessGroup* group = WritableAccessGroup(call, reference, linkRef);
        if (group == nullptr) return;
        TResourceAccessInternal* link = linkRef.empty() ? nullptr : group->Links.FindObject(linkRef);
        if (link == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Link.Error(ICDEC_INVALIDREFERENCE)",
                                {"AGU:" + reference, "LUR:" + linkRef});
        if (!WriteConfigurationChange(call, AccessLinkRow(dbDelete, reference, linkRef), false,
                                      {"AGU:" + reference, "LUR:" + linkRef}))
            return;
        // The type is traced from the stored link, as the request carries none that is read here,
        // so this has to come before the link is freed.
        Trace({tag, "Record.Delete", "AGU:" + reference, "LT:" + link->Link_Type.str(), "LUR:" + linkRef});
        // The linked record drops its pointer first; the access group then frees the link, and
        // nothing is left pointing at it from the other side.
        if (link->LinkedRecord != nullptr) link->LinkedRecord->AccessLinks.DeleteObject(reference);
        link->LinkedRecord = nullptr;
        group->Links.DeleteObject(linkRef);  // frees it
        AnswerChange(call, reference, reference, linkRef, ICDDS_DELETE);
    });
}

// The common entry check of the two link requests. Null means that the request must stop, either
// because the access group is empty or unknown or because MayWrite said no; the callers return
// without a refusal of their own.
TResourceAccessGroup* TResourceGroupAdministration::WritableAccessGroup(const TChangeCall& call, const std::string& reference,
                                                                 const std::string& linkRef)
{
    TResourceAccessGroup* group =
        reference.empty() ? nullptr : configuration_.ResourceAccessGroupList->FindObject(reference);
    if (group == nullptr) {
        RefuseTraced(call, common::ICDEC_INVALIDACCESSREFERENCE, "ResourceAccessGroup.Error(ICDEC_INVALIDACCESSREFERENCE)",
                     {"AGU:" + reference, "LUR:" + linkRef});
        return nullptr;
    }
    return MayWrite(call, reference) ? group : nullptr;
}

void TResourceGroupAdministration::Install(TRequestDispatcher& dispatcher)
{
    // The rows keep a pointer to this object, so it must outlive the dispatcher's use of them.
    // Each pair of numbers is an amendment followed by the matching deletion.
    Bind(dispatcher, 160, this, &TResourceGroupAdministration::AmendResourceGroup);
    Bind(dispatcher, 161, this, &TResourceGroupAdministration::DeleteResourceGroup);
    Bind(dispatcher, 162, this, &TResourceGroupAdministration::AmendResourceAllocation);
    Bind(dispatcher, 163, this, &TResourceGroupAdministration::DeleteResourceAllocation);
    Bind(dispatcher, 164, this, &TResourceGroupAdministration::AmendResourceAccessGroup);
    Bind(dispatcher, 165, this, &TResourceGroupAdministration::DeleteResourceAccessGroup);
    Bind(dispatcher, 166, this, &TResourceGroupAdministration::AmendResourceAccessInternal);
    Bind(dispatcher, 167, this, &TResourceGroupAdministration::DeleteResourceAccessInternal);
}

}  // namespace server
