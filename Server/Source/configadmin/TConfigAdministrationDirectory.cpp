// The directory structure requests (TDirectoryAdministration): regions,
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
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationDirectory.h"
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
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The sizes follow from the field offsets the handlers read. A region takes 8 bytes before the
// first field, a 10-byte reference and two 41-byte texts: 8 + 10 + 41 + 41 = 100. A change of a
// size has to go together with the offsets.
constexpr size_t RegionSize = 100;
// The fields end at 8 + 10 + 10 + 41 + 5 = 74; the last two bytes are read by no handler.
constexpr size_t BranchSize = 76;
// The notes end at 79 + 256 = 335 and the four-byte priority starts at 336, so one byte lies
// unused between them: 336 + 4 = 340.
constexpr size_t DepartmentSize = 340;
// Room for two 10-byte references after the first 8 bytes. The deletes of a region, branch or
// department read the first one only; the two queue requests read both.
constexpr size_t ReferenceOnlySize = 28;
// The families, announced to every client as the system's: regions ("DRG"),
// their branches ("DBR") and the branches' departments ("DDP") draw their
// keys (24, 25, 26) and need their parent's write right too; a branch's
// queue needs the queue's ("QUE") and the branch's write rights.
const TRecordFamily RegionFamily{"Dir_Regions", "DRG", 24, 36, ICDIT_SYSTEM};
const TRecordFamily BranchFamily{"Dir_Branches", "DBR", 25, 37, ICDIT_SYSTEM, "DRG"};
const TRecordFamily DepartmentFamily{"Dir_Departments", "DDP", 26, 38, ICDIT_SYSTEM, "DBR"};
// No key is drawn for this family: a row is told by its branch and queue references together, both
// of which the client sends.
const TRecordFamily BranchQueueFamily{"Dir_Branch_Queues", "QUE", 0, 39, ICDIT_SYSTEM, "DBR"};
// The refusal code for a department whose branch reference is empty or not stored.
constexpr uint16_t UnknownBranch = 102;
// The contact property that holds an extension entry's region.
constexpr const char* RegionProperty = "CPN000043";

// One extension of a region, as collected under the directory's lock, with
// its contact status's presence status's redirect flag (empty without one).
struct TRegionExtension {
    // Copies, not pointers into the directory, so that the entries stay usable once its lock is
    // released.
    std::string Extension, ContactStatus, PresenceStatus, Contact, AutoRedirect;
    // Tells an extension without a device from one whose device has an empty destination;
    // Destination has a meaning only when this is true.
    bool DeviceFound = false;
    std::string Destination;
};

// Takes a null connection too and gives an empty text for it, so trace lines can be built without
// a test.
std::string Address(TICDClientConn* connection) { return connection ? connection->IPAddress.str() : std::string(); }

// The statement of one queue row of a branch.
std::unique_ptr<TDirectoryBrachQueueUpdates> BranchQueueRow(TDBUpdateType kind, const std::string& branch,
                                                            const std::string& queue)
{
    // An empty queue reference is passed when the whole branch goes; the caller then also sets
    // DeleteByParent on the statement.
    return ChangeStatement<TDirectoryBrachQueueUpdates>(kind, [&](TDirectoryBrachQueueUpdates& s) {
        s.Dir_Branch_Ref = branch;
        s.Queue_Unique_Ref = queue;
    });
}

}  // namespace

// Works in two ways. With deleted set, every collected extension has its redirect processed twice,
// first with true and then with false, and both destinations are ignored. Otherwise only
// extensions whose device still points at oldDestination are processed, once. Callers run this
// after the database write, and a region being deleted is still in its list at that time.
void TDirectoryAdministration::RedirectRegionExtensions(const char* tag, const std::string& region,
                                                     const std::string& oldDestination,
                                                     const std::string& newDestination, bool deleted)
{
    // Without an extension directory there is nothing to collect, and the change of the region
    // itself still stands.
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    if (directory == nullptr) return;
    std::vector<TRegionExtension> extensions;
    directory->Lock();
    try {
        const auto visit = [&](const TExtensionDirectoryNode& entry) {
            const TContactItemPair* pair = entry.PropertyPair(RegionProperty);
            // An entry counts only if it has a contact status and its region property equals this
            // region's reference; an entry without the property belongs to no region here.
            if (entry.ContactStatus == nullptr || pair == nullptr || pair->Property_Data != region) return;
            // May be null although the status carries a presence status reference; the redirect
            // flag then stays empty and serves the trace only.
            const TPresenceStatus* presence = entry.ContactStatus->PresenceStatus;
            extensions.push_back({entry.Extension, entry.ContactStatus->Contact_Status_Ref.str(),
                                  entry.ContactStatus->Presence_Status_Ref.str(), entry.Contact_Unique_Ref,
                                  presence != nullptr ? presence->Auto_Redirect.str() : std::string(), false,
                                  std::string()});
        };
        // An item is the head of a chain: the entries in Further are separate ones, with their own
        // contact and region, so each is tested for itself. Looking at the heads only would miss
        // contacts of this region.
        for (int i = 0; i < directory->Count(); ++i) {
            const TExtensionDirectoryNode* head = directory->Items(i);
            if (head == nullptr) continue;
            visit(*head);
            for (const auto& further : head->Further)
                if (further) visit(*further);
        }
    } catch (...) {
        // The lock is released by hand, so a throw while collecting, such as a failed allocation
        // in push_back, has to unlock before it travels on. Any early exit added inside the try
        // block needs the same care.
        directory->Unlock();
        throw;
    }
    directory->Unlock();

    // The delete path needs neither the router nor the devices' destinations, so it runs before
    // the test for a router and returns by itself.
    if (deleted) {
        for (const TRegionExtension& e : extensions) {
            const std::string event = std::string("PMS>") + tag + "->ProcessPresenceAutoRedirect";
            Trace({event + "(DELETE=TRUE)", "Info", "Contact_Status_Ref:" + e.ContactStatus,
                   "Presence_Status_Ref:" + e.PresenceStatus, "Contact_Unique_Ref:" + e.Contact,
                   "Auto_Redirect:" + e.AutoRedirect});
            // The seam may be unset; the trace line is then still written and nothing is
            // processed. The call with true has to come before the one with false for the same
            // contact status.
            if (Seams.ProcessPresenceAutoRedirect) Seams.ProcessPresenceAutoRedirect(e.ContactStatus, true);
            Trace({event + "(DELETE=FALSE)", "Info", "Contact_Status_Ref:" + e.ContactStatus,
                   "Presence_Status_Ref:" + e.PresenceStatus, "Contact_Unique_Ref:" + e.Contact,
                   "Auto_Redirect:" + e.AutoRedirect});
            if (Seams.ProcessPresenceAutoRedirect) Seams.ProcessPresenceAutoRedirect(e.ContactStatus, false);
        }
        return;
    }
    // Only the amend path gets here. Without a router no device's destination can be read, so no
    // redirect is worked out.
    if (Router == nullptr || extensions.empty()) return;
    {
        // The inner braces end this hold before the loop that calls the seam; widening them would
        // run the redirect processing inside the routing change.
        TRoutingChange hold(Router);
        for (TRegionExtension& e : extensions) {
            // An extension without a device keeps DeviceFound false and is passed over below.
            if (TDeviceQueueItem* device = Router->DeviceList().FindDevice(e.Extension.c_str())) {
                e.DeviceFound = true;
                e.Destination = device->AutoCallRedirectDest;
            }
        }
    }
    for (const TRegionExtension& e : extensions) {
        // Leaves alone a device that has been sent somewhere else. If the region went from 8000 to
        // 8100, a device at 8000 is processed and one at 9000 is not. An empty old destination
        // gives nothing to compare, so every device found is processed, whatever it points at.
        if (!e.DeviceFound || (!oldDestination.empty() && e.Destination != oldDestination)) continue;
        Trace({std::string("PMS>") + tag + "->ProcessPresenceAutoRedirect", "Info",
               "Contact_Status_Ref:" + e.ContactStatus, "Presence_Status_Ref:" + e.PresenceStatus,
               "Contact_Unique_Ref:" + e.Contact, "Auto_Redirect:" + e.AutoRedirect,
               "AutoCallRedirectionDest:" + e.Destination + "->" + newDestination});
        // The new destination is not handed over here, only the contact status; newDestination
        // itself serves the trace line. The region object must therefore hold its new value before
        // this method is called.
        if (Seams.ProcessPresenceAutoRedirect) Seams.ProcessPresenceAutoRedirect(e.ContactStatus, false);
    }
}

// --- regions --------------------------------------------------------------------

void TDirectoryAdministration::AmendDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Bundles what the shared helpers need to trace, check rights, write and answer, so the same
    // call object goes to all of them.
    const TChangeCall call{"AmendDirRegion", connection, invokeId, RegionFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "1", connection, invokeId, [&] {
        // The fields are read from this copy, which is brought to the fixed size, while the test
        // for an empty request looks at the record as received.
        const std::string local = FixedRecord(record, RegionSize);
        // Not const: for a new region it arrives empty and DirectoryAmendChecks fills in the drawn
        // key.
        std::string reference = Text(local, 8, 10);
        // A 41-byte field yields at most 40 characters: a text that fills all 41 loses its last
        // one.
        const std::string name = Text(local, 18, 41).substr(0, 40);
        const std::string voicemail = Text(local, 59, 41).substr(0, 40);
        TraceRequest(tag, connection, {"RUR:" + reference});
        // Comes after the trace, so that an empty request leaves a line as well.
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& regions = *configuration_.DirectoryRegionList;
        // Null has two meanings here: no reference was sent, which asks for a new region, or the
        // reference is unknown, which DirectoryAmendChecks refuses.
        TDirectoryRegion* region = reference.empty() ? nullptr : regions.FindObject(reference);
        // A region has no parent, hence the empty parent reference and the parent failure of 0. An
        // empty name makes the record invalid; an empty voicemail destination is accepted.
        if (!DirectoryAmendChecks(call, reference, region != nullptr, std::string(), 0, !name.empty())) return;
        // Captures by reference and runs only after the checks, so a new row is written with the
        // drawn key and not with the empty text that was sent.
        const auto row = [&](TDirectoryRegionUpdates& s) {
            s.Dir_Region_Ref = reference;
            s.Region_Name = name;
            s.Voicemail_Dest = voicemail;
        };
        // The database comes first: if the write fails, the helper has answered and the objects in
        // memory stay as they were.
        if (!WriteConfigurationOrFail(call, ChangeStatement<TDirectoryRegionUpdates>(AmendKind(region), row))) return;

        const bool added = region == nullptr;
        if (added) {
            auto created = std::make_unique<TDirectoryRegion>();
            created->Dir_Region_Ref = reference;
            created->Region_Name = name;
            created->Voicemail_Dest = voicemail;
            // The list takes over the new region. No redirects are worked out on this path, as
            // there is no earlier destination to move away from.
            regions.AddOrReplaceObject(reference, std::move(created));
        } else {
            // Copied before the overwrite, because the redirects are compared with the old
            // destination. The region gets its new values first and the extensions follow; a
            // change of the name alone touches no extension.
            const std::string old = region->Voicemail_Dest.str();
            region->Region_Name = name;
            region->Voicemail_Dest = voicemail;
            if (old != voicemail) RedirectRegionExtensions("SupervisedAmendDirectoryRegion", reference, old, voicemail, false);
        }
        AnswerChange(call, reference, reference, std::string(), added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TDirectoryAdministration::DeleteDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteDirRegion", connection, invokeId, RegionFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "2", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string reference = Text(local, 8, 10);
        TraceClientLine(call, "Information", {"CIR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& regions = *configuration_.DirectoryRegionList;
        // An empty reference is not looked up and ends in the same refusal as an unknown one.
        TDirectoryRegion* region = reference.empty() ? nullptr : regions.FindObject(reference);
        if (region == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayDelete(call, reference)) return;
        // A branch keeps a pointer to its region, so a region with branches must not be freed. The
        // client has to delete or move the branches first.
        if (region->Branches.Count() > 0) return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        const auto key = [&](TDirectoryRegionUpdates& s) { s.Dir_Region_Ref = reference; };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TDirectoryRegionUpdates>(dbDelete, key))) return;
        // Runs after the row is gone but before the region leaves the list. The destinations are
        // left empty because the delete path does not read them.
        RedirectRegionExtensions("SupervisedDeleteDirectoryRegion", reference, std::string(), std::string(), true);
        // The region pointer must not be used from here on; the trace and the answer work with the
        // copied reference.
        regions.DeleteObject(reference);
        TraceClientLine(call, "Record.Delete", {"DRUR:" + reference});
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
    });
}

// --- branches -------------------------------------------------------------------

void TDirectoryAdministration::AmendDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendDirBranch", connection, invokeId, BranchFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "3", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, BranchSize);
        std::string reference = Text(local, 8, 10);
        const std::string regionRef = Text(local, 18, 10);
        const std::string name = Text(local, 28, 41).substr(0, 40);
        // Five bytes in the record, at most four characters kept: ABCDE would be stored as ABCD.
        const std::string code = Text(local, 69, 5).substr(0, 4);
        TraceRequest(tag, connection, {"BUR:" + reference, "RUR:" + regionRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& branches = *configuration_.DirectoryBranchList;
        TDirectoryBranch* branch = reference.empty() ? nullptr : branches.FindObject(reference);
        TDirectoryRegion* region = regionRef.empty() ? nullptr : configuration_.DirectoryRegionList->FindObject(regionRef);
        // The missing region is passed in as a code and not refused at once, so that an unknown
        // branch reference is still reported first. Both the name and the code must be filled.
        if (!DirectoryAmendChecks(call, reference, branch != nullptr, regionRef,
                                  region == nullptr ? common::ICDEC_INVALIDREGIONREF : 0, !name.empty() && !code.empty()))
            return;
        const auto row = [&](TDirectoryBranchUpdates& s) {
            s.Dir_Branch_Ref = reference;
            s.Dir_Region_Ref = regionRef;
            s.Branch_Name = name;
            s.Branch_Code = code;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TDirectoryBranchUpdates>(AmendKind(branch), row))) return;

        // Has to be taken before the next statement, after which the pointer is set for a new
        // branch too.
        const bool added = branch == nullptr;
        // For a new branch this returns the owning pointer and sets branch to the same object; for
        // a stored one it returns an empty pointer. The assignments below can then serve both
        // cases.
        std::unique_ptr<TDirectoryBranch> created = NewUnlessStored(branch, &TDirectoryBranch::Dir_Branch_Ref, reference);
        branch->Dir_Region_Ref = regionRef;
        branch->Branch_Name = name;
        branch->Branch_Code = code;
        // An amend may name another region. The branch is then taken out of the old region's
        // Branches and filed under the new one, so the pointer and the lists stay in step with the
        // reference.
        RefileUnder(*branch, &TDirectoryBranch::Region, region, &TDirectoryRegion::Branches, reference);
        // A new branch joins the list only when it is complete. Until this move it is owned by
        // created, and a throw before it frees the object.
        if (created) branches.AddOrReplaceObject(reference, std::move(created));
        AnswerChange(call, reference, reference, regionRef, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TDirectoryAdministration::DeleteDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteDirBranch", connection, invokeId, BranchFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "4", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string reference = Text(local, 8, 10);
        TraceClientLine(call, "Information", {"BUR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& branches = *configuration_.DirectoryBranchList;
        TDirectoryBranch* branch = reference.empty() ? nullptr : branches.FindObject(reference);
        if (branch == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The right is checked against the region the branch is stored under; the delete record's
        // second reference is not read.
        if (!MayDeleteUnder(call, reference, branch->Dir_Region_Ref.str())) return;
        // Departments block the delete, since they point back at the branch. Queues do not: their
        // rows are removed along with it below.
        if (branch->Departments.Count() > 0) return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        // The branch row and its queue rows go into one list and are handed over in one write,
        // with a single result for both.
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TDirectoryBranchUpdates>(
            dbDelete, [&](TDirectoryBranchUpdates& s) { s.Dir_Branch_Ref = reference; }));
        auto queues = BranchQueueRow(dbDelete, reference, std::string());
        // The queue reference of this statement is empty; with this flag it stands for all queue
        // rows of the branch and not for one.
        queues->DeleteByParent = true;
        list.AddUpdate(std::move(queues));
        if (!WriteConfigurationOrFail(call, list)) return;

        // This handler answers by itself instead of using AnswerChange, because several
        // announcements follow: a branch with two queues sends two queue deletes and then its own.
        Online(connection, invokeId, reference);
        std::vector<std::string> queueRefs;
        // The keys are copied while the branch still exists; the announcements then run over the
        // copy.
        for (int i = 0; i < branch->Queues.Count(); ++i) queueRefs.push_back(branch->Queues.KeyAt(i));
        for (const std::string& queue : queueRefs)
            BroadcastChange(BranchQueueFamily, reference, queue, ICDDS_DELETE);
        // Must come before DeleteObject: otherwise the region's Branches would keep a pointer to a
        // freed branch and go on counting it as a dependency.
        RefileUnder(*branch, &TDirectoryBranch::Region, nullptr, &TDirectoryRegion::Branches, reference);
        branches.DeleteObject(reference);  // frees it; the queue records stay
        TraceClientLine(call, "Record.Delete", {"BUR:" + reference});
        BroadcastChange(BranchFamily, reference, std::string(), ICDDS_DELETE);
    });
}

// --- departments ----------------------------------------------------------------

void TDirectoryAdministration::AmendDirDepartment(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendDirDepartment", connection, invokeId, DepartmentFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "5", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, DepartmentSize);
        std::string reference = Text(local, 8, 10);
        const std::string branchRef = Text(local, 18, 10);
        const std::string name = Text(local, 28, 41).substr(0, 40);
        const std::string url = Text(local, 69, 10).substr(0, 9);
        const std::string notes = Text(local, 79, 256).substr(0, 255);
        // Read at 336, not at 335 where the notes end. No range is checked; the value is stored as
        // sent.
        const int32_t priority = Int32(local, 336);
        TraceRequest(tag, connection, {"DUR:" + reference, "BUR:" + branchRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& departments = *configuration_.DirectoryDepartmentList;
        TDirectoryDepartment* department = reference.empty() ? nullptr : departments.FindObject(reference);
        TDirectoryBranch* branch = branchRef.empty() ? nullptr : configuration_.DirectoryBranchList->FindObject(branchRef);
        // Only the name is required. The URL, the notes and the priority may be empty or zero.
        if (!DirectoryAmendChecks(call, reference, department != nullptr, branchRef, branch == nullptr ? UnknownBranch : 0,
                                  !name.empty()))
            return;
        const auto row = [&](TDirectoryDepartmentUpdates& s) {
            s.Dir_Dept_Ref = reference;
            s.Dir_Branch_Ref = branchRef;
            s.Dept_Name = name;
            s.Dept_URL_Ref = url;
            s.Dept_Notes = notes;
            s.Dept_Priority = priority;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TDirectoryDepartmentUpdates>(AmendKind(department), row)))
            return;

        const bool added = department == nullptr;
        // As with branches, department points at a usable object after this line, whether it was
        // stored or has just been made.
        std::unique_ptr<TDirectoryDepartment> created =
            NewUnlessStored(department, &TDirectoryDepartment::Dir_Dept_Ref, reference);
        department->Dir_Branch_Ref = branchRef;
        department->Dept_Name = name;
        department->Dept_URL_Ref = url;
        department->Dept_Notes = notes;
        department->Dept_Priority = priority;
        // Keeps the Departments list of each branch true when a department changes its branch;
        // DeleteDirBranch relies on that count.
        RefileUnder(*department, &TDirectoryDepartment::Branch, branch, &TDirectoryBranch::Departments, reference);
        if (created) departments.AddOrReplaceObject(reference, std::move(created));
        AnswerChange(call, reference, reference, branchRef, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TDirectoryAdministration::DeleteDirDept(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteDirDept", connection, invokeId, DepartmentFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "6", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string reference = Text(local, 8, 10);
        TraceClientLine(call, "Information", {"DUR:" + reference});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& departments = *configuration_.DirectoryDepartmentList;
        TDirectoryDepartment* department = reference.empty() ? nullptr : departments.FindObject(reference);
        if (department == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Uses the branch of the stored department, so the client cannot pick the parent whose
        // rights are checked.
        if (!MayDeleteUnder(call, reference, department->Dir_Branch_Ref.str())) return;
        // A contact that still names the department keeps it; a look-up that
        // cannot run keeps it too.
        const TContactProperty* property = configuration_.ContactPropertyList
                                               ? configuration_.ContactPropertyList->FindPropertyByName("Dept_Ref")
                                               : nullptr;
        // If no contact property has this name, the look-up is skipped and the delete goes on.
        if (property != nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            // Three outcomes: true means a contact item holds this department, false that none
            // does, and empty that there was no database or no answer. Only false lets the delete
            // go on.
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
        const auto key = [&](TDirectoryDepartmentUpdates& s) { s.Dir_Dept_Ref = reference; };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TDirectoryDepartmentUpdates>(dbDelete, key))) return;
        // Takes the department out of its branch's list before it is freed, so that the branch
        // holds no dangling pointer.
        RefileUnder(*department, &TDirectoryDepartment::Branch, nullptr, &TDirectoryBranch::Departments, reference);
        departments.DeleteObject(reference);  // frees it
        TraceClientLine(call, "Record.Delete", {"DUR:" + reference});
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
    });
}

// --- queues of a branch ---------------------------------------------------------

void TDirectoryAdministration::AmendDirBranchQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendDirBranchQueue", connection, invokeId, BranchQueueFamily};
    const char* const tag = call.Tag;
    RunGuarded("AmendDirBranQueue", "1103", "7", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string branchRef = Text(local, 8, 10);
        const std::string queueRef = Text(local, 18, 10);
        const std::string tn = "TN:" + std::to_string(invokeId);
        TraceRequest(tag, connection, {"BUR:" + branchRef, "QUR:" + queueRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        auto& branches = *configuration_.DirectoryBranchList;
        // When this is null the client has already been answered, so the handler just returns; a
        // second answer here would be one too many.
        TDirectoryBranch* branch = NamedBranch(call, branchRef, queueRef);
        if (branch == nullptr) return;
        TICDQueueDetails* queue = configuration_.QueueList->FindQueue(queueRef);
        if (queue == nullptr)
            return RefuseBranchQueue(call, common::ICDEC_INVALIDQUEUEREFERENCE,
                                     "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", branchRef, queueRef);
        if (!MayWriteUnder(call, queueRef, branchRef)) return;
        // Repeating a request is no error: if the branch already has the queue, the client gets a
        // success and nothing is written or announced.
        if (branch->Queues.IndexOfKey(queueRef) >= 0) {
            Trace({tag, "SUCCESS(Queue_Unique_Ref.Match)", tn, "BUR:" + branchRef, "QUR:" + queueRef});
            return Online(connection, invokeId, branchRef);
        }
        // A queue belongs to at most one branch. If branch A holds it, a request for branch B is
        // refused until it has been taken out of A. There is no index from queue to branch, so all
        // branches are searched.
        for (int i = 0; i < branches.Count(); ++i) {
            const TDirectoryBranch* other = branches.GetObjectAt(i);
            if (other != nullptr && other != branch && other->Queues.IndexOfKey(queueRef) >= 0) {
                Trace({tag, "AlreadyAssigned.Error(ICDEC_ALREADYASSIGNED)", tn, "DBR:" + branchRef, "QUR:" + queueRef,
                       "AADBR:" + other->Dir_Branch_Ref.str()});
                return Fail(connection, invokeId, common::ICDEC_ALREADYASSIGNED);
            }
        }
        if (!WriteConfigurationOrFail(call, BranchQueueRow(dbInsert, branchRef, queueRef))) return;
        // The branch only refers to the queue, which stays in QueueList; it is added after the row
        // has been written.
        branch->Queues.AddOrReplaceObject(queueRef, queue);
        AnswerChange(call, branchRef, branchRef, queueRef, ICDDS_ADD);
    });
}

void TDirectoryAdministration::DeleteDirBranQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteDirBranQueue", connection, invokeId, BranchQueueFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1103", "8", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, ReferenceOnlySize);
        const std::string branchRef = Text(local, 8, 10);
        const std::string queueRef = Text(local, 18, 10);
        TraceClientLine(call, "Information", {"BUR:" + branchRef, "QUR:" + queueRef});
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        TDirectoryBranch* branch = NamedBranch(call, branchRef, queueRef);
        if (branch == nullptr) return;
        // Looks in the branch's own list and not in QueueList, so an existing queue that is not
        // assigned to this branch is refused as well.
        if (branch->Queues.IndexOfKey(queueRef) < 0)
            return RefuseBranchQueue(call, common::ICDEC_INVALIDQUEUEREFERENCE,
                                     "Lookup.Error(ICDEC_INVALIDQUEUEREFERENCE)", branchRef, queueRef);
        if (!MayWriteUnder(call, queueRef, branchRef)) return;
        if (!WriteConfigurationOrFail(call, BranchQueueRow(dbDelete, branchRef, queueRef))) return;
        branch->Queues.DeleteObject(queueRef);  // the queue record stays
        TraceClientLine(call, "Record.Delete", {"BUR:" + branchRef, "QUR:" + queueRef});
        AnswerChange(call, branchRef, branchRef, queueRef, ICDDS_DELETE);
    });
}

// The checks shared by the three amend handlers. They return without a word on false, so each
// refusal has to be answered before this method does so. The order decides which error a client
// sees: unknown reference, parent, rights, then content. With both an unknown department and an
// unknown branch, the reference is what is reported.
bool TDirectoryAdministration::DirectoryAmendChecks(const TChangeCall& call, std::string& reference, bool stored,
                                                 const std::string& parent, uint16_t parentFailure, bool valid)
{
    // A client cannot choose its own key: a reference that is sent must already be stored, and new
    // records come with an empty one.
    if (!reference.empty() && !stored) {
        Fail(call.Connection, call.InvokeId, common::ICDEC_INVALIDREFERENCE);
        return false;
    }
    if (parentFailure != 0) {
        Fail(call.Connection, call.InvokeId, parentFailure);
        return false;
    }
    // Regions have no parent rights and take the plain check; branches and departments also need
    // the right on their parent. The negated flag tells the check that this is an add.
    const bool allowed = call.Family.ParentRights != nullptr ? MayAmendUnder(call, parent, !stored, reference)
                                                              : MayAmend(call, !stored, reference);
    if (!allowed) return false;
    if (!valid) {
        Fail(call.Connection, call.InvokeId, common::ICDEC_INVALIDPARAM);
        return false;
    }
    // A key is drawn last, so refused requests use none up. On success reference holds the new
    // key, which the caller then writes, files and announces.
    return stored || DrawWholeKey(call, reference, false);
}

// Gives the refusals of both queue requests the same trace fields, whichever check failed.
void TDirectoryAdministration::RefuseBranchQueue(const TChangeCall& call, uint16_t code, const char* stage,
                                              const std::string& branchRef, const std::string& queueRef)
{
    RefuseTraced(call, code, stage,
                 {"TN:" + std::to_string(call.InvokeId), "DBR:" + branchRef, "QUR:" + queueRef});
}

// Returns the branch, or null after refusing the request itself. It tests the branch reference for
// being empty, then the queue reference, and only then looks the branch up; whether the queue
// exists is left to the caller.
TDirectoryBranch* TDirectoryAdministration::NamedBranch(const TChangeCall& call, const std::string& branchRef,
                                                     const std::string& queueRef)
{
    TDirectoryBranch* branch = nullptr;
    if (branchRef.empty())
        RefuseBranchQueue(call, common::ICDEC_INVALIDREFERENCE, "NULL.Error(ICDEC_INVALIDREFERENCE)", branchRef, queueRef);
    else if (queueRef.empty())
        RefuseBranchQueue(call, common::ICDEC_INVALIDQUEUEREFERENCE, "NULL.Error(ICDEC_INVALIDQUEUEREFERENCE)",
                          branchRef, queueRef);
    else if ((branch = configuration_.DirectoryBranchList->FindObject(branchRef)) == nullptr)
        RefuseBranchQueue(call, common::ICDEC_INVALIDREFERENCE, "Lookup.Error(ICDEC_INVALIDREFERENCE)", branchRef,
                          queueRef);
    return branch;
}

// Ties the request numbers to the handlers. The numbers are not continuous: 184 is not bound here.
// The handlers are bound to this object, so it has to outlive the dispatcher's use of them.
void TDirectoryAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 178, this, &TDirectoryAdministration::AmendDirRegion);
    Bind(dispatcher, 179, this, &TDirectoryAdministration::DeleteDirRegion);
    Bind(dispatcher, 180, this, &TDirectoryAdministration::AmendDirBranch);
    Bind(dispatcher, 181, this, &TDirectoryAdministration::DeleteDirBranch);
    Bind(dispatcher, 182, this, &TDirectoryAdministration::AmendDirDepartment);
    Bind(dispatcher, 183, this, &TDirectoryAdministration::DeleteDirDept);
    Bind(dispatcher, 185, this, &TDirectoryAdministration::AmendDirBranchQueue);
    Bind(dispatcher, 186, this, &TDirectoryAdministration::DeleteDirBranQueue);
}

}  // namespace server
