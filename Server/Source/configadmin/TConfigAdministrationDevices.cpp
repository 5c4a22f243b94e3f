// The system device requests (TSystemDeviceAdministration): the PBX devices the
// server itself uses (gateways, trunks, prequeue, service, park, voicemail,
// user and unknown devices). Besides the row and the in-memory record, each
// change keeps the router's view of the device in line: its class, its
// kinds, its place in the device pools of its resource group and of all
// resources, its monitoring and its voice server port.
//
// The router's device fields are changed under the routing lock, in one
// stretch and never across a database call; the pools take their own locks.
// Monitoring, voice ports and the shutdown pass are posted after the lock is
// left.
#include <memory>
#include <mutex>
#include <vector>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationDevices.h"
#include "Server/Source/configadmin/TConfigAdministrationResourceGroups.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TResourcePool.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Adds, amends and deletes devices in one order: decode, check, write the database, change memory
// and router, then answer and announce. An empty reference makes AmendSystemDevice an addition,
// vetted by CheckNewDevice; otherwise CheckAmendedDevice finds the record. The rows of DeviceTypes
// decide what an addition does to the router's device, and DeleteSystemDevice reads the same row
// to take it back. The record in the static list, its groups' lists and the router's link all
// point at one object, so deletion cuts each link before it frees the record.
constexpr size_t AmendDeviceSize = 160;
constexpr size_t DeleteDeviceSize = 20;
// The families: checked against the "RES" rights of the device's resource
// group, announced to every client as the system's; a device draws its key
// (21). A deleted device's allocations and access links are announced as
// those of the resource groups' families.
const TRecordFamily DeviceFamily{"Main_Devices", "RES", 21, 12, ICDIT_SYSTEM};
// Used here only to announce rows that go with a deleted device; no key is drawn for this family
// or the next.
const TRecordFamily AllocationFamily{"Resource_Group_Allocations", "RES", 0, 32, ICDIT_SYSTEM};
const TRecordFamily AccessLinkFamily{"Resource_Access_Internal", "RES", 0, 33, ICDIT_SYSTEM};
// A failed key draw or write is traced without a stage.
constexpr const char* UpdateError = "Error(ICDEC_DATABASEUPDATEERROR)";
// The DeviceConfiguration value under which a new device's identifier must consist of dial digits.
constexpr uint8_t NumericDeviceConfiguration = 1;
// The router's kind of a device of unknown type (no member of TDeviceKind
// names it; the start-up marks such devices the same way).
constexpr uint8_t UnknownDeviceKind = 64;

// What a system device type means to the router: the class set on its
// device (dcUnknown: left as it is), its kinds, its pool, whether it is
// monitored when added and whether it may get a voice server port.
}  // namespace

// One row of the type table. A row is chosen by number when a request comes in, and by its code
// when a stored device is deleted, so both ways must lead to the same row.
struct TSystemDeviceAdministration::TDeviceType {
    // Stored as the device's type and compared exactly, so changing a code would cut existing
    // records off from their row.
    const char* Code;
    TDeviceClass Class;
    // Bit flags: an addition or amendment sets them and a deletion clears the same ones. 0 changes
    // nothing.
    uint8_t Kinds;
    // Names the pool both within the resource group's pools and within the pools of all resources.
    // "UNK" and "USER" share one.
    TResourcePool::TPoolKind Pool;
    bool Monitored;
    // Necessary but not sufficient: the configuration must also have GatewayVoiceEnable set.
    bool VoicePort;
};

namespace {

using TSystemDeviceType = TSystemDeviceAdministration::TDeviceType;

// By the request's type number 1 to 8.
constexpr TSystemDeviceType DeviceTypes[] = {
    {"GWY", dcGateway, dtGateway, TResourcePool::Gateway, true, true},
    {"TRK", dcTrunk, 0, TResourcePool::Trunk, true, false},
    {"UNK", dcUnknown, UnknownDeviceKind, TResourcePool::Unknown, false, false},
    {"PREQ", dcQueuing, 0, TResourcePool::PreGateway, true, false},
    {"SRVCE", dcGateway, dtService | dtPark, TResourcePool::Service, true, true},
    {"PARK", dcGateway, dtPark, TResourcePool::Park, true, false},
    {"VMAIL", dcUnknown, dtVoiceMail, TResourcePool::VoiceMail, false, false},
    {"USER", dcUnknown, dtUser, TResourcePool::Unknown, true, false},
};

// Null for a code outside the table; deletion then leaves pools and kinds alone but still cuts the
// device's link.
const TSystemDeviceType* TypeOfCode(const std::string& code)
{
    for (const TSystemDeviceType& type : DeviceTypes)
        if (code == type.Code) return &type;
    return nullptr;
}

// "12*#" passes and "12A" does not. An empty text passes too, which is why CheckNewDevice tests
// for emptiness on its own.
bool NumericIdentifier(const std::string& identifier)
{
    for (const char c : identifier)
        if ((c < '0' || c > '9') && c != '*' && c != '#') return false;
    return true;
}

// A missing connection gives an empty address here and port 0 below, so trace lines can be built
// without one.
std::string Address(TICDClientConn* connection) { return connection ? connection->IPAddress.str() : std::string(); }
std::string PortOf(TICDClientConn* connection) { return std::to_string(connection ? connection->Port : 0); }

}  // namespace

// Returns false once the request has been refused. On success live is the router's device of that
// identifier, or null if the router has none yet; type is then known not to be null, which the
// caller relies on.
bool TSystemDeviceAdministration::CheckNewDevice(const TChangeCall& call, const std::string& tn,
                                                 const TDeviceType* type, int32_t typeNumber,
                                                 const std::string& identifier, TDeviceQueueItem*& live)
{
    // Answers and returns false in one step, so each check below can refuse with a single return
    // statement.
    const auto refuse = [&](uint16_t code, std::string_view stage, std::initializer_list<std::string_view> fields) {
        RefuseTraced(call, code, stage, fields);
        return false;
    };
    if (!MayAmend(call, true, std::string())) return false;
    if (type == nullptr)
        return refuse(common::ICDEC_INVALIDTYPE, "New.Error(ICDEC_INVALIDTYPE)",
                      {tn, "DT:" + std::to_string(typeNumber)});
    if (identifier.empty())
        return refuse(common::ICDEC_INVALIDPARAM, "New.Error(ICDEC_INVALIDPARAM)", {tn, "Device:Nil"});
    if (Router != nullptr) live = Router->DeviceList().FindDevice(identifier.c_str());
    if (live != nullptr) {
        // Read under the routing lock, under which the router sets them.
        TRoutingChange hold(Router);
        // Class and link are copied and the lock released before any refusal, so that tracing and
        // answering do not happen under the routing lock.
        const TDeviceClass role = live->DeviceClass;
        const bool linked = live->DeviceDetails != nullptr;
        hold.Release();
        // An agent's extension gets its own code, apart from the general refusal below.
        if (role == dcAgent)
            return refuse(common::ICDEC_EXTENSIONINUSE, "New.Error(ICDEC_EXTENSIONINUSE)", {tn, identifier});
        // The class alone would not reveal every duplicate: a configured "VMAIL" or "USER" device
        // may still have dcUnknown, and only its link shows that the number is taken. A device
        // that is unknown and unlinked may be adopted.
        if (role != dcUnknown || linked)
            return refuse(common::ICDEC_INVALIDDEVICENUMBER, "New.Error(ICDEC_INVALIDDEVICENUMBER)", {tn, identifier});
    }
    // Needed only for new devices, as an amendment cannot change the identifier.
    if (configuration_.CfgDetails && configuration_.CfgDetails->DeviceConfiguration == NumericDeviceConfiguration &&
        !NumericIdentifier(identifier))
        return refuse(common::ICDEC_INVALIDPARAM, "New.Error(ICDEC_INVALIDPARAM)", {tn, "dcmNumeric"});
    return true;
}

// Finds the record and the router's device and makes sure they belong together. Since type and
// identifier must match the stored ones, what an amendment can change is the two groups, the sync
// id and the partition id. On success neither device nor live is null.
bool TSystemDeviceAdministration::CheckAmendedDevice(const TChangeCall& call, const std::string& tn,
                                                     const TDeviceType* type, int32_t typeNumber,
                                                     const std::string& identifier, const std::string& reference,
                                                     const std::string& groupRef, TICDDeviceDetails*& device,
                                                     TDeviceQueueItem*& live)
{
    const auto refuse = [&](uint16_t code, std::string_view stage, std::initializer_list<std::string_view> fields) {
        RefuseTraced(call, code, stage, fields);
        return false;
    };
    // The right on the group named in the request is judged first, before the record is looked up.
    if (!MayWrite(call, groupRef)) return false;
    device = configuration_.DeviceList->FindDevice(reference);
    if (device == nullptr)
        return refuse(common::ICDEC_INVALIDREFERENCE, "Modify.Error(ICDEC_INVALIDREFERENCE)", {tn, "DUR:" + reference});
    // The request names the group it is judged by; a device may only
    // leave a group the requester may write too.
    const std::string stored = device->Resource_Group_Unique.str();
    // Moving a device from group A to group B takes the write right on both. With an unchanged
    // group, or a device that had none, the check above is enough.
    if (!stored.empty() && stored != groupRef && !MayWrite(call, stored)) return false;
    // The null test must come first, since the comparison reads type->Code. Null means a type
    // number outside 1 to 8.
    if (type == nullptr || device->Device_Type.str() != type->Code)
        return refuse(common::ICDEC_INVALIDTYPE, "Modify.Error(ICDEC_INVALIDTYPE)",
                      {tn, "DT:" + std::to_string(typeNumber)});
    // The identifier ties the record to the router's device, so it is not open to amendment;
    // another number takes a deletion and an addition.
    if (identifier != device->Device_Name)
        return refuse(common::ICDEC_INVALIDDEVICENUMBER, "Modify.Error(ICDEC_INVALIDDEVICENUMBER)", {tn, identifier});
    if (Router != nullptr) live = Router->DeviceList().FindDevice(identifier.c_str());
    // Stays false when there is no router or it does not know the identifier, so an amendment is
    // refused in those cases, whereas an addition goes through without a router.
    bool linked = false;
    if (live != nullptr) {
        TRoutingChange hold(Router);
        // Compares the objects, not the names: a router device with the same number but linked to
        // another record does not count.
        linked = live->DeviceDetails == device;
    }
    if (!linked)
        return refuse(common::ICDEC_INVALIDDEVICENUMBER, "Modify.Error(ICDEC_INVALIDDEVICENUMBER)", {tn, identifier});
    return true;
}

// Serves additions and amendments alike. Until the database write has succeeded, only locals are
// set, so each earlier return leaves the device list, the groups and the router as they were.
void TSystemDeviceAdministration::AmendSystemDevice(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendSystemDevice", connection, invokeId, DeviceFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1066", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, AmendDeviceSize);
        std::string reference = Text(local, 8, 10);
        // Names are cut at 40 characters and the two ids below at 36, one less than the width of
        // their fields in the record.
        const std::string identifier = Text(local, 18, 41).substr(0, 40);
        const int32_t typeNumber = Int32(local, 60);
        const std::string groupRef = Text(local, 64, 10);
        const std::string accessRef = Text(local, 74, 10);
        const std::string syncId = Text(local, 84, 37).substr(0, 36);
        const std::string partitionId = Text(local, 121, 37).substr(0, 36);
        const std::string tn = "TN:" + std::to_string(invokeId);
        Trace({tag, "Request", tn, "IPA:" + Address(connection), "IPP:" + PortOf(connection), "DUR:" + reference,
               identifier});
        if (record.empty()) return RefuseTraced(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {tn});
        // Number 1 is index 0, "GWY", and number 8 is index 7, "USER". 0, 9 and negative numbers
        // give null, which both checks refuse, so type can be used freely after them.
        const TSystemDeviceType* type =
            typeNumber >= 1 && typeNumber <= 8 ? &DeviceTypes[static_cast<size_t>(typeNumber - 1)] : nullptr;
        TICDDeviceDetails* device = nullptr;
        TDeviceQueueItem* live = nullptr;  // the router's device of the identifier
        const bool created = reference.empty();
        if (created ? !CheckNewDevice(call, tn, type, typeNumber, identifier, live)
                    : !CheckAmendedDevice(call, tn, type, typeNumber, identifier, reference, groupRef, device, live))
            return;
        TResourceGroup* group = nullptr;
        if (!groupRef.empty()) {
            // An unchanged group is taken from the record itself, and only a new one is searched
            // for. An empty reference skips this block and leaves group null, which means the
            // device belongs to no group.
            group = device != nullptr && groupRef == device->Resource_Group_Unique.str()
                        ? device->ResourceGroup
                        : configuration_.ResourceGroupList->FindObject(groupRef);
            if (group == nullptr)
                return RefuseTraced(call, common::ICDEC_INVALIDRESOURCEREFERENCE,
                                    "ResourceGroup.Error(ICDEC_INVALIDRESOURCEREFERENCE)", {tn, "RGU:" + groupRef});
        }
        TResourceAccessGroup* access = nullptr;
        if (!accessRef.empty()) {
            // Handled like the resource group: the record's own pointer if the reference is
            // unchanged, otherwise a search, and null when none was named.
            access = device != nullptr && accessRef == device->Access_Group_Unique.str()
                         ? device->AccessGroup
                         : configuration_.ResourceAccessGroupList->FindObject(accessRef);
            if (access == nullptr)
                return RefuseTraced(call, common::ICDEC_INVALIDACCESSREFERENCE,
                                    "AccessGroup.Error(ICDEC_INVALIDACCESSREFERENCE)", {tn, "AGU:" + accessRef});
        }
        if (created) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            // The key is drawn only after all checks have passed, so a refused request uses none
            // up. An empty reference afterwards is the sign that the draw failed.
            if (databases != nullptr) databases->NextUniqueReference(DeviceFamily.KeyKind, reference);
            if (reference.empty()) return RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, UpdateError, {tn});
        }
        // Built from the decoded locals and not from the record, because the record must not
        // change before the write has succeeded.
        auto statement = std::make_unique<TICDMainDevicesUpdates>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Device_Unique_Ref = reference;
        statement->Resource_Group_Unique = groupRef;
        statement->Access_Group_Unique = accessRef;
        statement->Device_Name = identifier;
        statement->Device_Type = type->Code;
        statement->Sync_ID = syncId;
        statement->Partition_ID = partitionId;
        if (!WriteConfiguration(tag, std::move(statement)))
            return RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, UpdateError, {tn, "DUR:" + reference});

        // Memory. A new record joins the static list at once, so that the
        // router's link to it never points at a record nobody owns.
        if (created) {
            // The key is set before the record joins the list, and the raw pointer is taken before
            // the move: ownership passes to the list, but the object stays where it is, so device
            // remains valid.
            auto made = std::make_unique<TICDDeviceDetails>();
            made->Device_Unique_Ref = reference;
            device = made.get();
            configuration_.DeviceList->AddDevice(std::move(made));
        }
        device->Device_Name = identifier;
        device->Device_Type = type->Code;
        device->Sync_ID = syncId;
        device->Partition_ID = partitionId;
        device->SetAccessLinkIdentity();
        // Remembered because the pools and member lists below need the group the device is
        // leaving, and the record's pointer is replaced further down.
        TResourceGroup* oldGroup = device->ResourceGroup;
        // True as well when an amended device leaves its group for none: it is then removed from
        // the old pool and added to no other.
        const bool groupChanged = created ? group != nullptr : oldGroup != group;

        // The router's device: class, kinds, pools.
        if (Router != nullptr) {
            // Asked again even though the checks may have found it, since live can be null for a
            // new identifier. The code below relies on getting a device back.
            live = Router->DeviceList().GetDevice(identifier.c_str());
            // Link, class, kinds and pools change in one stretch of this lock, so a reader holding
            // it does not meet a device that is linked but has the wrong class.
            TRoutingChange hold(Router);
            {
                live->DeviceDetails = device;
                // "UNK", "VMAIL" and "USER" have dcUnknown in the table, so these devices keep
                // whatever class the router gave them.
                if (type->Class != dcUnknown) live->DeviceClass = type->Class;
                // Adds the type's bits and keeps those already set; a "SRVCE" device gains both
                // dtService and dtPark. The cast is needed because the operator yields an int.
                live->DeviceKinds = static_cast<uint8_t>(live->DeviceKinds | type->Kinds);
                if (groupChanged) {
                    // If the old group also holds an allocation of this device, the device still
                    // belongs in that group's pool and stays there.
                    if (oldGroup != nullptr && oldGroup->Allocations.IndexOfKey(reference) < 0) {
                        Trace({tag, "Default", "ResourcePool.Delete", tn, "IPA:" + Address(connection),
                               "IPP:" + PortOf(connection), "RGU:" + oldGroup->Resource_Group_Unique.str(),
                               "DUR:" + reference, identifier, "DT:" + std::string(type->Code)});
                        if (TResourcePool* pools = Router->Queues().GroupPool(oldGroup)) pools->Pool(type->Pool).RemoveDevice(live);
                    }
                    if (group != nullptr) {
                        Trace({tag, "Default", "ResourcePool.Add", tn, "IPA:" + Address(connection),
                               "IPP:" + PortOf(connection), "RGU:" + groupRef, "DUR:" + reference, identifier,
                               "DT:" + std::string(type->Code)});
                        if (TResourcePool* pools = Router->Queues().GroupPool(group)) pools->Pool(type->Pool).AddDevice(live);
                    }
                }
                // Only on creation: the type cannot change, so an amended device is already in the
                // right pool of all resources.
                if (created) Router->ResourcePool().Pool(type->Pool).AddDevice(live);
            }
            // Left before the voice port is assigned, as that call is not made under the routing
            // lock.
            hold.Release();
            if (created && type->VoicePort && configuration_.CfgDetails && configuration_.CfgDetails->GatewayVoiceEnable &&
                Seams.AssignVoicePort)
                Seams.AssignVoicePort(live);
        }

        // The groups' device lists.
        if (oldGroup != group) {
            // Membership follows the pools: out of the old group's list, into the new one's under
            // the same key, and the pointer last, so it is still the old group that is compared
            // above.
            if (oldGroup != nullptr) oldGroup->Members.DeleteObject(reference);
            if (group != nullptr) group->Members.AddOrReplaceObject(reference, device);
            device->ResourceGroup = group;
        }
        device->Resource_Group_Unique = groupRef;
        // Passes the record's pointer, the new access group and the list to file it in; a null
        // access group leaves the device filed under none.
        RefileUnder(*device, &TICDDeviceDetails::AccessGroup, access, &TResourceAccessGroup::ResourceGroups, reference);
        device->Access_Group_Unique = accessRef;

        if (!created) {
            Trace({tag, "Record.Modify", tn, "DUR:" + reference, "DI:" + identifier});
            Confirm(connection, invokeId);
            // The notice carries the new group's reference, also when the device came from another
            // group.
            NotifyChange(call, reference, type->Code, groupRef, ICDDS_AMEND);
            return;
        }
        Trace({tag, "Record.Add", tn, "DUR:" + reference, "DI:" + identifier});
        // Comes once class, pools and groups are in place, since the class is handed over with the
        // device. Without a router live is null and nothing is monitored.
        if (type->Monitored && live != nullptr && Seams.RuntimeMonitorDevice)
            Seams.RuntimeMonitorDevice(live, static_cast<uint8_t>(live->DeviceClass));
        // For an addition the notice goes out ahead of the confirmation, the reverse of an
        // amendment.
        NotifyChange(call, reference, type->Code, groupRef, ICDDS_ADD);
        Confirm(connection, invokeId);
    });
}

// Removes the rows first, then allocations, access links, the router's link, the groups' entries
// and last the record. The order matters because each step still reads pointers that a later one
// clears.
void TSystemDeviceAdministration::DeleteSystemDevice(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteSystemDevice", connection, invokeId, DeviceFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1067", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, DeleteDeviceSize);
        const std::string reference = Text(local, 8, 10);
        const std::string tn = "TN:" + std::to_string(invokeId);
        Trace({tag, "Request", tn, "IPA:" + Address(connection), "IPP:" + PortOf(connection), "DUR:" + reference});
        if (record.empty()) return RefuseTraced(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {tn});
        // An empty reference is not searched for and is refused like an unknown one; here it does
        // not mean a new device.
        TICDDeviceDetails* device = reference.empty() ? nullptr : configuration_.DeviceList->FindDevice(reference);
        if (device == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Error(ICDEC_INVALIDREFERENCE)",
                                {tn, "DUR:" + reference});
        // A copy, because the closing notice is sent after the record has left its groups and the
        // static list.
        const std::string groupRef = device->Resource_Group_Unique.str();
        if (!MayDelete(call, groupRef)) return;  // the delete right and the write right on its group
        const std::string identifier = device->Device_Name;
        TDeviceQueueItem* live = Router != nullptr ? Router->DeviceList().FindDevice(identifier.c_str()) : nullptr;
        // As with an amendment, the router must know the device and link it to this very record.
        // Without a router the deletion is refused.
        bool linked = false;
        TDeviceClass role = dcUnknown;
        if (live != nullptr) {
            TRoutingChange hold(Router);
            linked = live->DeviceDetails == device;
            role = live->DeviceClass;
        }
        if (!linked)
            return RefuseTraced(call, common::ICDEC_INVALIDDEVICENUMBER, "Error(ICDEC_INVALIDDEVICENUMBER)",
                                {tn, identifier});
        // Even a linked device is kept while the router has it as an agent's extension.
        if (role == dcAgent)
            return RefuseTraced(call, common::ICDEC_EXTENSIONINUSE, "Error(ICDEC_EXTENSIONINUSE)", {tn, identifier});
        // The device's row and the rows that depend on it go into one list and one write, so there
        // is a single result to test before memory is touched.
        TICDDatabaseUpdateList list;
        auto row = std::make_unique<TICDMainDevicesUpdates>();
        row->UpdateType = dbDelete;
        row->Device_Unique_Ref = reference;
        list.AddUpdate(std::move(row));
        // The extra statements are added only if memory shows such rows; a device without
        // allocations or links needs just its own.
        if (device->Allocations.Count() > 0) {
            auto allocations = std::make_unique<TResourceGroupAllocationUpdates>();
            allocations->UpdateType = dbDelete;
            allocations->Device_Unique_Ref = reference;
            allocations->Resource_Group_Unique = std::string(kNotSupplied);  // every group's row
            list.AddUpdate(std::move(allocations));
        }
        if (device->AccessLinks.Count() > 0) {
            auto links = std::make_unique<TResourceAccessInternalUpdates>();
            links->UpdateType = dbDelete;
            links->Access_Group_Unique = std::string(kNotSupplied);  // every link to the device
            links->Link_Unique_Ref = reference;
            list.AddUpdate(std::move(links));
        }
        if (!WriteConfiguration(tag, list))
            return RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, UpdateError, {tn, "DUR:" + reference});
        // Needed after the record is gone, for the table row, the shutdown pass and the notice.
        const std::string typeCode = device->Device_Type.str();
        Trace({tag, "Record.Delete", tn, "DUR:" + reference, "DI:" + identifier, "DT:" + typeCode, "RGU:" + groupRef,
               "AGU:" + device->Access_Group_Unique.str()});

        // Its allocations to other groups, and the access links to it.
        std::vector<TResourceGroupAllocation*> allocations;
        // The pointers are collected first because the loop below deletes from this very list.
        // Walking it by index would skip entries: with two allocations, deleting index 0 moves the
        // second one there while n goes on to 1.
        for (int n = 0; n < device->Allocations.Count(); ++n) allocations.push_back(device->Allocations.GetObjectAt(n));
        for (TResourceGroupAllocation* allocation : allocations) {
            if (allocation == nullptr) continue;
            const std::string allocationGroup = allocation->Resource_Group_Unique.str();
            // Gets the allocation while it still points at its device and group, so it has to stay
            // ahead of the lines that clear them.
            resourceGroups_.LeavePool(connection, invokeId, *allocation);
            BroadcastChange(AllocationFamily, allocationGroup, reference, ICDDS_DELETE);
            device->Allocations.DeleteObject(allocationGroup);
            allocation->Device = nullptr;
            // Must remain the last use of the allocation: it is still read after the device's list
            // has dropped it, and its group's list lets go of it here.
            if (allocation->ResourceGroup != nullptr) allocation->ResourceGroup->Allocations.DeleteObject(reference);
        }
        std::vector<TResourceAccessInternal*> links;
        // Collected beforehand for the same reason as the allocations.
        for (int n = 0; n < device->AccessLinks.Count(); ++n) links.push_back(device->AccessLinks.GetObjectAt(n));
        for (TResourceAccessInternal* link : links) {
            if (link == nullptr) continue;
            // Copied before the link is freed below.
            const std::string accessGroup = link->Access_Group_Unique.str();
            BroadcastChange(AccessLinkFamily, accessGroup, link->Link_Unique_Ref.str(), ICDDS_DELETE);
            if (link->AccessGroup != nullptr)
                link->AccessGroup->Links.DeleteObject(link->Link_Unique_Ref.str());  // frees it
            else
                device->AccessLinks.DeleteObject(accessGroup);
        }

        // The router's device: out of its pools, its kinds, class and link.
        const TSystemDeviceType* type = TypeOfCode(typeCode);
        // Carries the finding out of the locked stretch, so that the port is given back after the
        // lock is left.
        bool hadVoicePort = false;
        TRoutingChange hold(Router);
        {
            // For a type code outside the table there is no pool or kind to undo; class and link
            // are still reset below.
            if (type != nullptr) {
                // Relies on the record's group pointer, which is why that is cleared only after
                // this stretch.
                if (device->ResourceGroup != nullptr)
                    if (TResourcePool* pools = Router->Queues().GroupPool(device->ResourceGroup))
                        pools->Pool(type->Pool).RemoveDevice(live);
                Router->ResourcePool().Pool(type->Pool).RemoveDevice(live);
                // Clears this type's bits and no others: a "PARK" device loses dtPark but keeps
                // kinds set from elsewhere.
                live->DeviceKinds = static_cast<uint8_t>(live->DeviceKinds & ~type->Kinds);
                if (type->VoicePort) {
                    TDeviceDistributionList& ports = Router->ResourcePool().Pool(TResourcePool::Voice);
                    // Looked up rather than assumed, since a type that may have a port need not
                    // have been given one, for instance when GatewayVoiceEnable was off.
                    hadVoicePort = ports.FindDevice(identifier.c_str()) != nullptr;
                    if (hadVoicePort) ports.RemoveDevice(live);
                }
            }
            // With the class unknown and the link cleared, the router's device stays but its
            // number is free: CheckNewDevice would accept the same identifier again.
            live->DeviceClass = dcUnknown;
            live->DeviceDetails = nullptr;
        }
        hold.Release();
        if (hadVoicePort && Seams.UnassignVoicePort) Seams.UnassignVoicePort(live);
        // Asked for only when a "GWY" device was deleted, and after the gateway has left the
        // pools.
        if (typeCode == "GWY" && Seams.RequestShutdownPass) Seams.RequestShutdownPass();

        // Memory: the groups' lists and the static list.
        if (device->ResourceGroup != nullptr) device->ResourceGroup->Members.DeleteObject(reference);
        device->ResourceGroup = nullptr;
        // A null target takes the device out of its access group without filing it in another.
        RefileUnder(*device, &TICDDeviceDetails::AccessGroup, nullptr, &TResourceAccessGroup::ResourceGroups, reference);
        // The list gives up ownership instead of freeing the record, so device stays valid in held
        // until the lock below is taken.
        std::unique_ptr<TICDDeviceDetails> held = configuration_.DeviceList->DeleteDevice(device);
        // Built from the copied texts, so it does not depend on the record that is about to be
        // freed.
        NotifyChange(call, reference, typeCode, groupRef, ICDDS_DELETE);
        // Freed under the routing lock: a routing pass that found the record
        // before its link was cleared is over first.
        {
            TRoutingChange freeing(Router);
            held.reset();
        }
        Confirm(connection, invokeId);
    });
}

void TSystemDeviceAdministration::Install(TRequestDispatcher& dispatcher)
{
    // Request 51 covers both adding and amending; the reference in the record, empty or not, tells
    // them apart.
    Bind(dispatcher, 51, this, &TSystemDeviceAdministration::AmendSystemDevice);
    Bind(dispatcher, 52, this, &TSystemDeviceAdministration::DeleteSystemDevice);
}

}  // namespace server
