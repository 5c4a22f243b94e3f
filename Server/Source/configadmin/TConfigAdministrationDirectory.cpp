// The directory structure requests of TConfigAdministration: regions,
// branches, departments and the queues of a branch.
//
// A region's voicemail destination feeds the automatic call redirect of the
// extensions of its contacts. After it changes, the region's entries are
// collected under the extension directory's lock, their devices' current
// destinations are read under the routing lock, and only then are the
// redirects worked out again: the two locks are never held together.
#include <memory>
#include <optional>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/TSQLCondition.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr size_t RegionSize = 100;
constexpr size_t BranchSize = 76;
constexpr size_t DepartmentSize = 340;
constexpr size_t ReferenceOnlySize = 28;
constexpr uint8_t RegionKeyKind = 24;
constexpr uint8_t BranchKeyKind = 25;
constexpr uint8_t DepartmentKeyKind = 26;
constexpr uint16_t RegionElement = 36;
constexpr uint16_t BranchElement = 37;
constexpr uint16_t DepartmentElement = 38;
constexpr uint16_t BranchQueueElement = 39;
constexpr uint16_t UnknownBranch = 102;
// The contact property that holds an extension entry's region.
constexpr const char* RegionProperty = "CPN000043";

// One extension of a region, as collected under the directory's lock.
struct TRegionExtension {
    std::string Extension, ContactStatus, PresenceStatus, Contact;
    bool DeviceFound = false, AutoRedirect = false;
    std::string Destination;
};

std::string Address(TICDClientConn* connection) { return connection ? connection->IPAddress.str() : std::string(); }
std::string Port(TICDClientConn* connection) { return std::to_string(connection ? connection->Port : 0); }

}  // namespace

void TConfigAdministration::RedirectRegionExtensions(const char* tag, const std::string& region,
                                                     const std::string& oldDestination,
                                                     const std::string& newDestination, bool deleted)
{
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    if (directory == nullptr) return;
    std::vector<TRegionExtension> extensions;
    directory->Lock();
    try {
        const auto visit = [&](const TExtensionDirectoryNode& entry) {
            const TContactItemPair* pair = entry.PropertyPair(RegionProperty);
            if (entry.ContactStatus == nullptr || pair == nullptr || pair->Property_Data != region) return;
            extensions.push_back({entry.Extension, entry.ContactStatus->Contact_Status_Ref.str(),
                                  entry.ContactStatus->Presence_Status_Ref.str(), entry.Contact_Unique_Ref, false, false,
                                  std::string()});
        };
        for (int i = 0; i < directory->Count(); ++i) {
            const TExtensionDirectoryNode* head = directory->Items(i);
            if (head == nullptr) continue;
            visit(*head);
            for (const auto& further : head->Further)
                if (further) visit(*further);
        }
    } catch (...) {
        directory->Unlock();
        throw;
    }
    directory->Unlock();

    if (deleted) {
        for (const TRegionExtension& e : extensions) {
            const std::string event = std::string("PMS>") + tag + "->ProcessPresenceAutoRedirect";
            Trace({event + "(DELETE=TRUE)", "Info", "Contact_Status_Ref:" + e.ContactStatus,
                   "Presence_Status_Ref:" + e.PresenceStatus, "Contact_Unique_Ref:" + e.Contact});
            if (Seams.ProcessPresenceAutoRedirect) Seams.ProcessPresenceAutoRedirect(e.ContactStatus, true);
            Trace({event + "(DELETE=FALSE)", "Info", "Contact_Status_Ref:" + e.ContactStatus,
                   "Presence_Status_Ref:" + e.PresenceStatus, "Contact_Unique_Ref:" + e.Contact});
            if (Seams.ProcessPresenceAutoRedirect) Seams.ProcessPresenceAutoRedirect(e.ContactStatus, false);
        }
        return;
    }
    if (Router == nullptr || extensions.empty()) return;
    {
        TRoutingChange hold(Router);
        for (TRegionExtension& e : extensions) {
            if (TDeviceQueueItem* device = Router->DeviceList().FindDevice(e.Extension.c_str())) {
                e.DeviceFound = true;
                e.AutoRedirect = device->AutoCallRedirect;
                e.Destination = device->AutoCallRedirectDest;
            }
        }
    }
    for (const TRegionExtension& e : extensions) {
        if (!e.DeviceFound || (!oldDestination.empty() && e.Destination != oldDestination)) continue;
        Trace({std::string("PMS>") + tag + "->ProcessPresenceAutoRedirect", "Info",
               "Contact_Status_Ref:" + e.ContactStatus, "Presence_Status_Ref:" + e.PresenceStatus,
               "Contact_Unique_Ref:" + e.Contact, std::string("Auto_Redirect:") + (e.AutoRedirect ? "Y" : "N"),
               "AutoCallRedirectionDest:" + e.Destination + "->" + newDestination});
        if (Seams.ProcessPresenceAutoRedirect) Seams.ProcessPresenceAutoRedirect(e.ContactStatus, false);
    }
}

// --- regions --------------------------------------------------------------------

void TConfigAdministration::AmendDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendDirRegion";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, RegionSize);
        std::string reference = Text(local, 8, 10);
        const std::string name = Text(local, 18, 41).substr(0, 40);
        const std::string voicemail = Text(local, 59, 41).substr(0, 40);
        TraceRequest(tag, connection, {"RUR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& regions = *configuration_.DirectoryRegionList;
        TDirectoryRegion* region = reference.empty() ? nullptr : regions.FindObject(reference);
        if (!reference.empty() && region == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (region == nullptr ? !CanCreate(connection, "DRG") : !CanWrite(connection, "DRG", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (name.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (region == nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            if (databases != nullptr) databases->NextUniqueReference(RegionKeyKind, reference);
            if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        auto statement = std::make_unique<TDirectoryRegionUpdates>();
        statement->UpdateType = region == nullptr ? dbInsert : dbUpdate;
        statement->Dir_Region_Ref = reference;
        statement->Region_Name = name;
        statement->Voicemail_Dest = voicemail;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        const bool added = region == nullptr;
        if (added) {
            auto created = std::make_unique<TDirectoryRegion>();
            created->Dir_Region_Ref = reference;
            created->Region_Name = name;
            created->Voicemail_Dest = voicemail;
            regions.AddOrReplaceObject(reference, std::move(created));
        } else {
            const std::string old = region->Voicemail_Dest.str();
            region->Region_Name = name;
            region->Voicemail_Dest = voicemail;
            if (old != voicemail) RedirectRegionExtensions("SupervisedAmendDirectoryRegion", reference, old, voicemail, false);
        }
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), RegionElement, ICDIT_SYSTEM, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteDirRegion";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string reference = Text(local, 8, 10);
        Trace({tag, "Information", "TN:" + std::to_string(invokeId), "IPA:" + Address(connection),
               "IPP:" + Port(connection), "CIR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& regions = *configuration_.DirectoryRegionList;
        TDirectoryRegion* region = reference.empty() ? nullptr : regions.FindObject(reference);
        if (region == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!CanDelete(connection, "DRG") || !CanWrite(connection, "DRG", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (region->Branches.Count() > 0) return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        auto statement = std::make_unique<TDirectoryRegionUpdates>();
        statement->UpdateType = dbDelete;
        statement->Dir_Region_Ref = reference;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        RedirectRegionExtensions("SupervisedDeleteDirectoryRegion", reference, std::string(), std::string(), true);
        regions.DeleteObject(reference);
        Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), "IPA:" + Address(connection),
               "IPP:" + Port(connection), "DRUR:" + reference});
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), RegionElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

// --- branches -------------------------------------------------------------------

void TConfigAdministration::AmendDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendDirBranch";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, BranchSize);
        std::string reference = Text(local, 8, 10);
        const std::string regionRef = Text(local, 18, 10);
        const std::string name = Text(local, 28, 41).substr(0, 40);
        const std::string code = Text(local, 69, 5).substr(0, 4);
        TraceRequest(tag, connection, {"BUR:" + reference, "RUR:" + regionRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& branches = *configuration_.DirectoryBranchList;
        TDirectoryBranch* branch = reference.empty() ? nullptr : branches.FindObject(reference);
        if (!reference.empty() && branch == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TDirectoryRegion* region = regionRef.empty() ? nullptr : configuration_.DirectoryRegionList->FindObject(regionRef);
        if (region == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREGIONREF);
        if (!CanWrite(connection, "DRG", regionRef) ||
            (branch == nullptr ? !CanCreate(connection, "DBR") : !CanWrite(connection, "DBR", reference)))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (name.empty() || code.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (branch == nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            if (databases != nullptr) databases->NextUniqueReference(BranchKeyKind, reference);
            if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        auto statement = std::make_unique<TDirectoryBranchUpdates>();
        statement->UpdateType = branch == nullptr ? dbInsert : dbUpdate;
        statement->Dir_Branch_Ref = reference;
        statement->Dir_Region_Ref = regionRef;
        statement->Branch_Name = name;
        statement->Branch_Code = code;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        const bool added = branch == nullptr;
        std::unique_ptr<TDirectoryBranch> created;
        if (added) {
            created = std::make_unique<TDirectoryBranch>();
            created->Dir_Branch_Ref = reference;
            branch = created.get();
        }
        branch->Dir_Region_Ref = regionRef;
        branch->Branch_Name = name;
        branch->Branch_Code = code;
        if (branch->Region != region) {
            if (branch->Region != nullptr) branch->Region->Branches.DeleteObject(reference);
            region->Branches.AddOrReplaceObject(reference, branch);
            branch->Region = region;
        }
        if (created) branches.AddOrReplaceObject(reference, std::move(created));
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, regionRef, BranchElement, ICDIT_SYSTEM, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteDirBranch";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string reference = Text(local, 8, 10);
        Trace({tag, "Information", "TN:" + std::to_string(invokeId), "IPA:" + Address(connection),
               "IPP:" + Port(connection), "BUR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& branches = *configuration_.DirectoryBranchList;
        TDirectoryBranch* branch = reference.empty() ? nullptr : branches.FindObject(reference);
        if (branch == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!CanDelete(connection, "DBR") || !CanWrite(connection, "DBR", reference) ||
            !CanWrite(connection, "DRG", branch->Dir_Region_Ref.str()))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (branch->Departments.Count() > 0) return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        TICDDatabaseUpdateList list;
        auto row = std::make_unique<TDirectoryBranchUpdates>();
        row->UpdateType = dbDelete;
        row->Dir_Branch_Ref = reference;
        list.AddUpdate(std::move(row));
        auto queues = std::make_unique<TDirectoryBrachQueueUpdates>();
        queues->UpdateType = dbDelete;
        queues->DeleteByParent = true;
        queues->Dir_Branch_Ref = reference;
        list.AddUpdate(std::move(queues));
        if (!WriteConfiguration(tag, list)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        Online(connection, invokeId, reference);
        std::vector<std::string> queueRefs;
        for (int i = 0; i < branch->Queues.Count(); ++i) queueRefs.push_back(branch->Queues.KeyAt(i));
        for (const std::string& queue : queueRefs)
            BroadcastRecordChange(reference, queue, BranchQueueElement, ICDIT_SYSTEM, ICDDS_DELETE);
        if (branch->Region != nullptr) branch->Region->Branches.DeleteObject(reference);
        branch->Region = nullptr;
        branches.DeleteObject(reference);  // frees it; the queue records stay
        Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), "IPA:" + Address(connection),
               "IPP:" + Port(connection), "BUR:" + reference});
        BroadcastRecordChange(reference, std::string(), BranchElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

// --- departments ----------------------------------------------------------------

void TConfigAdministration::AmendDirDepartment(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendDirDepartment";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, DepartmentSize);
        std::string reference = Text(local, 8, 10);
        const std::string branchRef = Text(local, 18, 10);
        const std::string name = Text(local, 28, 41).substr(0, 40);
        const std::string url = Text(local, 69, 10).substr(0, 9);
        const std::string notes = Text(local, 79, 256).substr(0, 255);
        const int32_t priority = Int32(local, 336);
        TraceRequest(tag, connection, {"DUR:" + reference, "BUR:" + branchRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& departments = *configuration_.DirectoryDepartmentList;
        TDirectoryDepartment* department = reference.empty() ? nullptr : departments.FindObject(reference);
        if (!reference.empty() && department == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TDirectoryBranch* branch = branchRef.empty() ? nullptr : configuration_.DirectoryBranchList->FindObject(branchRef);
        if (branch == nullptr) return Fail(connection, invokeId, UnknownBranch);
        if (!CanWrite(connection, "DBR", branchRef) ||
            (department == nullptr ? !CanCreate(connection, "DDP") : !CanWrite(connection, "DDP", reference)))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (name.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (department == nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            if (databases != nullptr) databases->NextUniqueReference(DepartmentKeyKind, reference);
            if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        auto statement = std::make_unique<TDirectoryDepartmentUpdates>();
        statement->UpdateType = department == nullptr ? dbInsert : dbUpdate;
        statement->Dir_Dept_Ref = reference;
        statement->Dir_Branch_Ref = branchRef;
        statement->Dept_Name = name;
        statement->Dept_URL_Ref = url;
        statement->Dept_Notes = notes;
        statement->Dept_Priority = priority;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        const bool added = department == nullptr;
        std::unique_ptr<TDirectoryDepartment> created;
        if (added) {
            created = std::make_unique<TDirectoryDepartment>();
            created->Dir_Dept_Ref = reference;
            department = created.get();
        }
        department->Dir_Branch_Ref = branchRef;
        department->Dept_Name = name;
        department->Dept_URL_Ref = url;
        department->Dept_Notes = notes;
        department->Dept_Priority = priority;
        if (department->Branch != branch) {
            if (department->Branch != nullptr) department->Branch->Departments.DeleteObject(reference);
            branch->Departments.AddOrReplaceObject(reference, department);
            department->Branch = branch;
        }
        if (created) departments.AddOrReplaceObject(reference, std::move(created));
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, branchRef, DepartmentElement, ICDIT_SYSTEM, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteDirDept(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteDirDept";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string reference = Text(local, 8, 10);
        Trace({tag, "Information", "TN:" + std::to_string(invokeId), "IPA:" + Address(connection),
               "IPP:" + Port(connection), "DUR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& departments = *configuration_.DirectoryDepartmentList;
        TDirectoryDepartment* department = reference.empty() ? nullptr : departments.FindObject(reference);
        if (department == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!CanDelete(connection, "DDP") || !CanWrite(connection, "DDP", reference) ||
            !CanWrite(connection, "DBR", department->Dir_Branch_Ref.str()))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // A contact that still names the department keeps it; a look-up that
        // cannot run keeps it too.
        const TContactProperty* property = configuration_.ContactPropertyList
                                               ? configuration_.ContactPropertyList->FindPropertyByName("Dept_Ref")
                                               : nullptr;
        if (property != nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            const std::optional<bool> named =
                databases == nullptr ? std::nullopt
                                     : databases->Lookups.RecordExistsAsked(
                                           "Contact_Items",
                                           TSQLCondition::Equals("Contact_Property_Ref", property->Contact_Property_Ref)
                                               .And(TSQLCondition::Equals("Property_Data", reference)));
            if (!named) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            if (*named) {
                Trace({tag, "ContactItems.Error(ICDEC_RESOURCEINUSE)", "MA:" + Address(connection),
                       "MN:" + (connection ? connection->HostName.str() : std::string()),
                       "Contact_Property_Ref:" + property->Contact_Property_Ref, "Property_Data:" + reference});
                return Fail(connection, invokeId, common::ICDEC_RESOURCEINUSE);
            }
        }
        auto statement = std::make_unique<TDirectoryDepartmentUpdates>();
        statement->UpdateType = dbDelete;
        statement->Dir_Dept_Ref = reference;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        if (department->Branch != nullptr) department->Branch->Departments.DeleteObject(reference);
        department->Branch = nullptr;
        departments.DeleteObject(reference);  // frees it
        Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), "IPA:" + Address(connection),
               "IPP:" + Port(connection), "DUR:" + reference});
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), DepartmentElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

// --- queues of a branch ---------------------------------------------------------

void TConfigAdministration::AmendDirBranchQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendDirBranchQueue";
    RunHandler("AmendDirBranQueue", "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string branchRef = Text(local, 8, 10);
        const std::string queueRef = Text(local, 18, 10);
        const std::string tn = "TN:" + std::to_string(invokeId);
        TraceRequest(tag, connection, {"BUR:" + branchRef, "QUR:" + queueRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        if (branchRef.empty()) {
            Trace({tag, "NULL.Error(ICDEC_INVALIDREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (queueRef.empty()) {
            Trace({tag, "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        auto& branches = *configuration_.DirectoryBranchList;
        TDirectoryBranch* branch = branches.FindObject(branchRef);
        if (branch == nullptr) {
            Trace({tag, "Lookup.Error(ICDEC_INVALIDREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        TICDQueueDetails* queue = configuration_.QueueList->FindQueue(queueRef);
        if (queue == nullptr) {
            Trace({tag, "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        if (!CanWrite(connection, "QUE", queueRef) || !CanWrite(connection, "DBR", branchRef))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (branch->Queues.IndexOfKey(queueRef) >= 0) {
            Trace({tag, "SUCCESS(Queue_Unique_Ref.Match)", tn, "BUR:" + branchRef, "QUR:" + queueRef});
            return Online(connection, invokeId, branchRef);
        }
        for (int i = 0; i < branches.Count(); ++i) {
            const TDirectoryBranch* other = branches.GetObjectAt(i);
            if (other != nullptr && other != branch && other->Queues.IndexOfKey(queueRef) >= 0) {
                Trace({tag, "AlreadyAssigned.Error(ICDEC_ALREADYASSIGNED)", tn, "DBR:" + branchRef, "QUR:" + queueRef,
                       "AADBR:" + other->Dir_Branch_Ref.str()});
                return Fail(connection, invokeId, common::ICDEC_ALREADYASSIGNED);
            }
        }
        auto statement = std::make_unique<TDirectoryBrachQueueUpdates>();
        statement->UpdateType = dbInsert;
        statement->Dir_Branch_Ref = branchRef;
        statement->Queue_Unique_Ref = queueRef;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        branch->Queues.AddOrReplaceObject(queueRef, queue);
        Online(connection, invokeId, branchRef);
        BroadcastRecordChange(branchRef, queueRef, BranchQueueElement, ICDIT_SYSTEM, ICDDS_ADD);
    });
}

void TConfigAdministration::DeleteDirBranQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteDirBranQueue";
    RunHandler(tag, "1103", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string branchRef = Text(local, 8, 10);
        const std::string queueRef = Text(local, 18, 10);
        const std::string tn = "TN:" + std::to_string(invokeId);
        Trace({tag, "Information", tn, "IPA:" + Address(connection), "IPP:" + Port(connection), "BUR:" + branchRef,
               "QUR:" + queueRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        if (branchRef.empty()) {
            Trace({tag, "NULL.Error(ICDEC_INVALIDREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (queueRef.empty()) {
            Trace({tag, "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        TDirectoryBranch* branch = configuration_.DirectoryBranchList->FindObject(branchRef);
        if (branch == nullptr) {
            Trace({tag, "Lookup.Error(ICDEC_INVALIDREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (branch->Queues.IndexOfKey(queueRef) < 0) {
            Trace({tag, "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", tn, "DBR:" + branchRef, "QUR:" + queueRef});
            return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        if (!CanWrite(connection, "QUE", queueRef) || !CanWrite(connection, "DBR", branchRef))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TDirectoryBrachQueueUpdates>();
        statement->UpdateType = dbDelete;
        statement->Dir_Branch_Ref = branchRef;
        statement->Queue_Unique_Ref = queueRef;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        branch->Queues.DeleteObject(queueRef);  // the queue record stays
        Trace({tag, "Record.Delete", tn, "IPA:" + Address(connection), "IPP:" + Port(connection), "BUR:" + branchRef,
               "QUR:" + queueRef});
        Online(connection, invokeId, branchRef);
        BroadcastRecordChange(branchRef, queueRef, BranchQueueElement, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

}  // namespace server
