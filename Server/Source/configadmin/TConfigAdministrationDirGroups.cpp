// The directory group requests (TDirGroupAdministration): groups, their
// numbers (contacts, each maybe a busy-lamp entry) and their allocations to
// agents and queue filter items. The rows are read from the configuration
// database, never from memory; the permission element is "DGP" and a number
// or an allocation is judged by its group, the old one included when a
// change moves it to another group. The contacts whose rows change keep
// their busy-lamp references paired around the write.
#include <algorithm>
#include <optional>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationDirGroups.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TGenericObject.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/ExceptionText.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The families: all judged by the group's "DGP" rights and announced to every
// client as the system's; each add draws a key of its family's kind.
const TRecordFamily DirGroupFamily{"Directory_Groups", "DGP", 12, 18, ICDIT_SYSTEM};
const TRecordFamily DirGroupNumberFamily{"Directory_Group_Numbers", "DGP", 13, 19, ICDIT_SYSTEM};
const TRecordFamily DirGroupAllocationFamily{"Directory_Group_Allocations", "DGP", 14, 20, ICDIT_SYSTEM};
constexpr uint8_t PageGroup = 2;
// The guards of the six request handlers all get this code; ICDDeleteDirGroup, which has its own
// catch, reports under another one.
constexpr const char* ErrorCode = "1???";

// Like Address, this takes a null connection and then gives the bare prefix, so a trace line keeps
// its columns without touching the pointer.
std::string Machine(TICDClientConn* connection) { return "MN:" + (connection ? connection->HostName.str() : ""); }
std::string Address(TICDClientConn* connection) { return "MA:" + (connection ? connection->IPAddress.str() : ""); }

}  // namespace

// Adds a group when the request's reference is empty, otherwise amends the stored one. The stored
// row is checked first, then the name, then the rights; the key of a new group is drawn last, so a
// request refused by those checks uses up no key.
void TDirGroupAdministration::AmendDirGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendDirGroupDetails", connection, invokeId, DirGroupFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // The fields lie end to end: reference at 8 to 17, name at 18 to 48, description at 49 to
        // 99, type at 100 to 105 and location at 106 to 115. That makes 116 bytes; a changed width
        // moves each offset after it and this total.
        const std::string local = FixedRecord(record, 116);
        std::string reference = Text(local, 8, 10);
        const std::string name = Text(local, 18, 31);
        const std::string type = Text(local, 100, 6);
        TraceRequest(tag, connection, {"GUR:" + reference});
        // Taken before DrawWholeKey fills the reference. Testing the reference again further down
        // would make an add look like an amend.
        const bool created = reference.empty();
        if (!created) {
            std::vector<std::string> stored;
            if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", reference, {"Directory_Group_Type"},
                         stored))
                return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "DirGroup.Error(ICDEC_INVALIDREFERENCE)",
                                    {Address(connection), Machine(connection), "DGU:" + reference});
            // A group keeps the type it was created with. An amend has to send the stored type
            // back unchanged, and a different one is refused even if the rest of the request is
            // valid.
            if (stored[0] != type) {
                Trace({"AmendDirGroupDetails.Error(ICDEC_INVALIDTYPE)", "TN:" + std::to_string(invokeId),
                       "IP=" + (connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : ""),
                       "GUR:" + reference, "GT:" + stored[0] + "<>" + type});
                return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
            }
        }
        if (name.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (!MayAmend(call, created, reference)) return;
        // The short circuit keeps an amend from drawing a key. For an add, the drawn key lands in
        // reference, which the statement, the answer and the broadcast below all use.
        if (created && !DrawWholeKey(call, reference, false)) return;
        // Captures by reference and runs when the statement is built, so it sees the key drawn
        // just above. The same filler serves insert and update, which means an amend writes all
        // five fields, including those the client left blank.
        const auto fill = [&](TICDDirectoryGroupUpdates& s) {
            s.Directory_Group_Unique_Ref = reference;
            s.Directory_Group_Name = name;
            s.Directory_Group_Description = Text(local, 49, 51);
            s.Directory_Group_Type = type;
            s.Directory_Group_Location = Text(local, 106, 10);
        };
        const TDBUpdateType kind = created ? dbInsert : dbUpdate;
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDDirectoryGroupUpdates>(kind, fill))) return;
        // From here on the row is stored. The client gets the reference, which for an add is how
        // it learns the new key, before the page group and the broadcast go out.
        Online(connection, invokeId, reference);
        if (type == "PAGE") PostPageGroup(PageGroup, true, reference, std::string());
        BroadcastChange(call.Family, reference, std::string(), created ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Deletes a group with its numbers and allocations. The order matters: all checks, then the
// release of the contacts' busy-lamp references, then the write, then the add-back, and only after
// that the answer. A refusal placed after the release would have to add the contacts back itself.
void TDirGroupAdministration::DeleteDirGroupDetails(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    const TChangeCall call{"DeleteDirGroupDetails", connection, invokeId, DirGroupFamily};
    const char* const tag = call.Tag;
    RunHandler("DeleteDirGroupDetailsDetails", ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, 20);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"GUR:" + reference});
        // The type is read now because the page group notice after the write still needs it, and
        // by then the row is gone.
        std::vector<std::string> stored;
        if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", reference, {"Directory_Group_Type"}, stored))
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "DirGroup.Error(ICDEC_INVALIDREFERENCE)",
                                {Address(connection), Machine(connection), "DGU:" + reference});
        if (!MayDelete(call, reference)) return;
        // A group that an external source header still uses can't be deleted. The test stands
        // before the release, so this refusal has nothing to undo. Without a header list the test
        // is skipped.
        if (configuration_.ExtSourceHeaderList && configuration_.ExtSourceHeaderList->IsDirectoryGroupUsed(reference)) {
            Trace({"ICDSupervisedDeleteDirGroupDetails: Access to Delete Dir Group Detail is invalid "});
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        }
        // Each contact of the group once: its references go while its rows
        // stand and come back for the rows it keeps in other groups.
        const TBusyLampHold hold = ICDDeleteDirGroup(reference);

        // The group's numbers and allocations go with it.
        const auto byParent = [&](auto& s) {
            // Makes the statement select by the group's reference instead of the row's own key, so
            // one statement covers all the rows of the group. The lambda is generic because the
            // number and allocation updates share these two field names.
            s.DeleteByParent = true;
            s.Directory_Group_Unique_Ref = reference;
        };
        // The three deletes go to one WriteConfiguration call, so a single result decides for all
        // of them whether the contacts come back as after a delete and what the client is told.
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TICDDirectoryGroupUpdates>(
            dbDelete, [&](TICDDirectoryGroupUpdates& s) { s.Directory_Group_Unique_Ref = reference; }));
        list.AddUpdate(ChangeStatement<TICDDirectoryGroupNumberUpdates>(dbDelete, byParent));
        list.AddUpdate(ChangeStatement<TICDDirectoryGroupAllocationUpdates>(dbDelete, byParent));
        const bool written = WriteConfiguration(tag, list, false);
        // Runs before the result is tested, because the references were released whether or not
        // the write succeeds. The flag tells it which case it is in, and the empty string says
        // that no contact gains a row.
        AddBackContacts(hold, written, std::string());
        if (!written) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        if (stored[0] == "PAGE") PostPageGroup(PageGroup, false, reference, std::string());
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
    });
}

// Common guard of the two number handlers. Their bodies move the step forward with SetStep as they
// go, and the guard reads it back if one of them throws.
void TDirGroupAdministration::RunNumberHandler(const char* tag, TICDClientConn* connection, int32_t invokeId,
                                             const std::function<void()>& body)
{
    // The exception line joins the step reached to the message; the step is
    // the error record's sub-code.
    SetStep(10000);
    // The step is passed as lambdas, not as text, so it is read when the exception is handled. If
    // reading the stored number throws after SetStep(10300), the message ends in "-10300" and the
    // sub-code is "10300"; a string built here would always say 10000.
    RunGuarded(
        tag, ErrorCode, "0", connection, invokeId, body,
        [this]() -> std::optional<std::string> { return "-" + std::to_string(Step()); }, nullptr,
        [this] { return std::to_string(Step()); }, true);
}

// Adds a contact to a group, or amends the stored number row when the request names one. The
// checks run from cheap to specific: stored row, group, rights, contact, busy-lamp flag, contact's
// source. Nothing is released or written until all have passed.
void TDirGroupAdministration::AmendDirGroupNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendDirGroupNumber", connection, invokeId, DirGroupNumberFamily};
    const char* const tag = call.Tag;
    RunNumberHandler(tag, connection, invokeId, [&] {
        // Each step is set before the work it stands for, since an exception is reported with the
        // last value set. New work put between two steps needs its own value, or its failures are
        // reported under the step before it.
        SetStep(10100);
        common::TDirGroupNumberRequest q;
        if (!common::DecodeDirGroupNumberRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // Not const: an add arrives with it empty and gets its key just before the write.
        std::string number = q.Directory_Group_Number_Ref;
        const std::string group = q.Directory_Group_Unique_Ref;
        const char blf = q.BLF;
        const std::string contact = q.Contact_Unique_Ref;
        // From the source checks on, the lines name the contact's source too.
        std::optional<std::string> source;
        // Captures by reference, so each line shows the values of its moment. For an add, the
        // "Request" line has an empty DGNR and the "SUCCESS" line has the new key; SUR appears
        // once source is set.
        const auto outcome = [&](std::string_view state) {
            const std::string address = "IPA:" + (connection ? connection->IPAddress.str() : std::string());
            const std::string port = "IPP:" + std::to_string(connection ? connection->Port : 0);
            if (source)
                Trace({tag, state, address, port, "DCUR:" + contact, "DGNR:" + number, "DGR:" + group,
                       "SUR:" + *source});
            else
                Trace({tag, state, address, port, "DCUR:" + contact, "DGNR:" + number, "DGR:" + group});
        };
        SetStep(10200);
        outcome("Request");
        const bool created = number.empty();
        // Stays empty for an add, so each use of stored[0] or stored[1] below has to be guarded by
        // created.
        std::vector<std::string> stored;  // contact, group
        SetStep(10300);
        if (!created &&
            !ReadRow("Directory_Group_Numbers", "Directory_Group_Number_Ref", number,
                     {"Contact_Unique_Ref", "Directory_Group_Unique_Ref"}, stored)) {
            outcome("Fail(DB->ICDEC_INVALIDREFERENCE(DGNR))");
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        SetStep(10400);
        // Read to prove that the target group exists; the type in it isn't used. An amend that
        // leaves the number in its group goes through this too.
        std::vector<std::string> groupRow;
        if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", group, {"Directory_Group_Type"}, groupRow)) {
            outcome("Fail(DB->ICDEC_INVALIDREFERENCE(DGR))");
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        SetStep(10500);
        // A number moved out of another group needs the right on that one too.
        if (!CanWrite(connection, "DGP", group) ||
            (!created && stored[1] != group && !CanWrite(connection, "DGP", stored[1]))) {
            outcome("Fail(Community->ICDEC_NOPERMISSION)");
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        }
        SetStep(10600);
        std::string header;
        // Besides proving that the contact exists, this fills header, from which the source is cut
        // below and which SourceRefusal judges.
        if (!FetchContact(contact, header)) {
            outcome("Fail(DB->ICDEC_INVALIDCONTACTREF)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDCONTACTREF);
        }
        SetStep(10700);
        // The flag has to be exactly 'Y' or 'N'. Lower case and a blank are refused, so the row
        // never gets a third value.
        if (blf != 'Y' && blf != 'N') {
            outcome("Fail(ICDEC_INVALIDPARAM)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        }
        SetStep(10800);
        // Set before SourceRefusal is called, because that gets outcome and any line it writes
        // through it then names the source.
        source = std::string(TrimBlanks(Text(header, 34, 10)));
        // Zero means the source allows the change. Any other value is itself the error code to
        // answer with.
        if (const uint16_t refusal = SourceRefusal(connection, header, tag, outcome))
            return Fail(connection, invokeId, refusal);
        SetStep(10900);
        outcome("Pass-Validations");

        SetStep(11000);
        // Both contacts an amend can touch: the one the row has now and the one it will have. They
        // are the same reference when only the flag or the group changes; for an add the first is
        // empty.
        const std::vector<std::string> contacts{created ? std::string() : stored[0], contact};
        const TBusyLampHold hold = ReleaseContacts(contacts);
        SetStep(11100);
        // Stays false when no key can be drawn, so that case takes the same path as a failed
        // write.
        bool written = false;
        // An amend skips the draw; an add stores the key in number as part of the test. An empty
        // key doesn't return here, because the contacts are already released: control has to fall
        // through to AddBackContacts, and the client then gets the database error.
        if (!created || !(number = NewKey(call.Family.KeyKind)).empty()) {
            SetStep(11200);
            written = WriteConfiguration(
                tag, ChangeStatement<TICDDirectoryGroupNumberUpdates>(
                         created ? dbInsert : dbUpdate, [&](TICDDirectoryGroupNumberUpdates& s) {
                             s.Directory_Group_Number_Ref = number;
                             s.Directory_Group_Unique_Ref = group;
                             s.Contact_Unique_Ref = contact;
                             s.BLF = std::string(1, blf);
                         }));
        }
        SetStep(12200);
        // Needed after a failed write as well, to undo the release above. The contact of the new
        // row is passed along, and the device that comes back may be null.
        TDeviceQueueItem* monitored = AddBackContacts(hold, written, contact);
        SetStep(12220);
        if (!written) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        // Sent after a successful write and before the client's answer, and skipped when there is
        // no monitored device or the hook isn't set.
        if (monitored != nullptr && Seams.PostDeviceFeatureInformation)
            Seams.PostDeviceFeatureInformation(connection, monitored);
        SetStep(12300);
        outcome("SUCCESS");
        Online(connection, invokeId, number);
        SetStep(12400);
        NotifyChange(call, number, group, contact, created ? ICDDS_ADD : ICDDS_AMEND);
        SetStep(12500);
    });
}

// Deletes one number row under the same rights and source rules as an amend. The request carries
// just the row's key, so the group and the contact come from the stored row.
void TDirGroupAdministration::SupervisedDeleteDirGroupNumber(TICDClientConn* connection, int32_t invokeId,
                                                           std::string_view record)
{
    const TChangeCall call{"SupervisedDeleteDirGroupNumber", connection, invokeId, DirGroupNumberFamily};
    const char* const tag = call.Tag;
    RunNumberHandler("DeleteDirGroupNumber", connection, invokeId, [&] {
        SetStep(10100);
        // The layout of a contact reference request is reused here, but its Reference is the key
        // of the number row, not that of a contact.
        common::TContactReferenceRequest q;
        if (!common::DecodeContactReferenceRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string number = q.Reference;
        const auto outcome = [&](std::string_view state) {
            Trace({tag, state, Address(connection), Machine(connection), number});
        };
        SetStep(10200);
        Trace({tag, "Information", "Communications Request.", Address(connection), Machine(connection), number});
        // An empty key is refused here, whereas in AmendDirGroupNumber it asks for an add.
        if (number.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        SetStep(10300);
        std::vector<std::string> stored;  // contact, group
        if (!ReadRow("Directory_Group_Numbers", "Directory_Group_Number_Ref", number,
                     {"Contact_Unique_Ref", "Directory_Group_Unique_Ref"}, stored)) {
            outcome("Fail(DB->ICDEC_INVALIDREFERENCE-DGNR)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        SetStep(10400);
        if (!CanWrite(connection, "DGP", stored[1])) {
            outcome("Fail(Community->ICDEC_NOPERMISSION)");
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        }
        SetStep(10500);
        std::string header;
        // The contact has to be readable even though its row is about to go, because the source
        // rule is judged from its header. A number whose contact can't be fetched is refused.
        if (!FetchContact(stored[0], header)) {
            outcome("Fail(Community->ICDEC_INVALIDCONTACTREF)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDCONTACTREF);
        }
        SetStep(10600);
        if (const uint16_t refusal = SourceRefusal(connection, header, tag, outcome))
            return Fail(connection, invokeId, refusal);
        SetStep(10700);
        outcome("Pass-Validations");
        SetStep(10800);
        const std::vector<std::string> contacts{stored[0]};
        // Comes after the last check: from here to AddBackContacts there must be no early return,
        // or the contact's references stay released.
        const TBusyLampHold hold = ReleaseContacts(contacts);
        SetStep(11000);
        const bool written = WriteConfiguration(
            tag, ChangeStatement<TICDDirectoryGroupNumberUpdates>(
                     dbDelete, [&](TICDDirectoryGroupNumberUpdates& s) { s.Directory_Group_Number_Ref = number; }));
        SetStep(11100);
        // The empty string says that no contact gains a row. The returned device is not used, so
        // unlike an amend, a delete posts no device feature information.
        AddBackContacts(hold, written, std::string());
        SetStep(11200);
        if (!written) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        SetStep(11700);
        outcome("SUCCESS");
        Online(connection, invokeId, number);
        SetStep(11800);
        // Group and contact are the values read before the write, as the row can no longer be
        // asked for them.
        NotifyChange(call, number, stored[1], stored[0], ICDDS_DELETE);
        SetStep(11900);
    });
}

// Adds an allocation when the reference is empty, otherwise rewrites the stored one. Allocations
// touch no contact rows, so there is no release and add-back here and a failed write can simply
// return.
void TDirGroupAdministration::AmendDirGroupAllocation(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    const TChangeCall call{"AmendDirGroupAllocation", connection, invokeId, DirGroupAllocationFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // Reference at 8 to 17, group at 18 to 27, type at 28 to 33 and allocated reference at 34
        // to 43 fill the 44 bytes.
        const std::string local = FixedRecord(record, 44);
        std::string reference = Text(local, 8, 10);
        const std::string group = Text(local, 18, 10);
        const std::string type = Text(local, 28, 6);
        const std::string allocated = Text(local, 34, 10);
        TraceRequest(tag, connection, {"DAUR:" + reference});
        const bool created = reference.empty();
        std::vector<std::string> stored;
        if (!created && !ReadRow("Directory_Group_Allocations", "Allocation_Unique_Ref", reference,
                                 {"Directory_Group_Unique_Ref"}, stored))
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "DGAllocation.Error(ICDEC_INVALIDREFERENCE)",
                                {Address(connection), Machine(connection), "DGARef:" + reference});
        std::vector<std::string> groupRow;
        if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", group, {"Directory_Group_Type"}, groupRow))
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "DirGroup.Error(ICDEC_INVALIDREFERENCE)",
                                {Address(connection), Machine(connection), "DGURef:" + group});
        // An allocation moved out of another group needs the right on that one too.
        if (!CanWrite(connection, "DGP", group) ||
            (!created && stored[0] != group && !CanWrite(connection, "DGP", stored[0])))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // The type decides where the allocated reference is looked up: "CNSLA" in the agent list,
        // any other type in the filter items, provided CodeToFilterType knows it. A list that
        // isn't there counts as not found, so the request is refused.
        if (type == "CNSLA") {
            if (!configuration_.AgentList || configuration_.AgentList->FindAgent(allocated) == nullptr)
                return Fail(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
        } else {
            if (CodeToFilterType(type) == 0) return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
            if (!configuration_.FilterItemList || configuration_.FilterItemList->FindFilterItem(allocated) == nullptr)
                return Fail(connection, invokeId, common::ICDEC_INVALIDFILTERREFERENCE);
        }
        // Drawn after the last check, so a refused add uses up no key, and before the filler runs,
        // which copies the key into the row.
        if (created && !DrawWholeKey(call, reference, false)) return;
        const auto fill = [&](TICDDirectoryGroupAllocationUpdates& s) {
            s.Allocation_Unique_Ref = reference;
            s.Directory_Group_Unique_Ref = group;
            s.Group_Allocation_Type = type;
            s.Allocation_Ref = allocated;
        };
        if (!WriteConfigurationOrFail(
                call, ChangeStatement<TICDDirectoryGroupAllocationUpdates>(created ? dbInsert : dbUpdate, fill)))
            return;
        AnswerChange(call, reference, reference, group, created ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TDirGroupAdministration::DeleteDirGroupAllocation(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    const TChangeCall call{"DeleteDirGroupAllocation", connection, invokeId, DirGroupAllocationFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, 20);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"DAUR:" + reference});
        if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        std::vector<std::string> stored;
        if (!ReadRow("Directory_Group_Allocations", "Allocation_Unique_Ref", reference, {"Directory_Group_Unique_Ref"},
                     stored))
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "DGAllocation.Error(ICDEC_INVALIDREFERENCE)",
                                {Address(connection), Machine(connection), "DGARef:" + reference});
        // The request names no group, so the rights are judged by the group in the stored row.
        // That is why the row is read first.
        if (!MayWrite(call, stored[0])) return;
        const auto key = [&](TICDDirectoryGroupAllocationUpdates& s) { s.Allocation_Unique_Ref = reference; };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDDirectoryGroupAllocationUpdates>(dbDelete, key)))
            return;
        AnswerChange(call, reference, reference, stored[0], ICDDS_DELETE);
    });
}

// Deletes no rows itself: it releases the busy-lamp references of the group's contacts and returns
// what it released. The caller has to run it while the number rows still exist, since the contacts
// are found through them, and must hand the result to AddBackContacts after the write.
TDirGroupAdministration::TBusyLampHold TDirGroupAdministration::ICDDeleteDirGroup(const std::string& group)
{
    // Declared outside the try, so that after an exception midway the caller still gets the
    // contacts released up to then and can add them back.
    TBusyLampHold released;
    // A local step, apart from the SetStep counter of the number handlers; the catch below puts it
    // in the trace and the error record.
    int32_t step = 10000;
    try {
        Trace({"ICDDeleteDirGroup", "DGU:" + group});
        step = 10100;
        TRowObjectList contacts;
        step = 10200;
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        // Without a database or when the fetch fails, the hold is empty and the caller's delete
        // goes on without contacts to add back.
        if (databases == nullptr || !databases->Lookups.FetchDirectoryGroupContacts(group, &contacts)) return released;
        step = 10300;
        // Rows are keyed by their number: walk them in the order fetched.
        for (int row = 1; row <= contacts.Count(); ++row) {
            const TGenericObject* found = contacts.FindObject(std::to_string(row));
            if (found == nullptr) continue;
            const std::string contact = found->Slots[0];
            step = 10400;
            Trace({"ICDDeleteDirGroup", "DGU:" + group, "CUR:" + contact});
            step = 10500;
            // When the hook is set it takes over the release: nothing enters the hold, so the
            // caller has nothing to add back. It is called per row, before the duplicate test, so
            // a contact with two rows in the group is passed to it twice.
            if (Seams.ICDDeleteContactNumber) {
                Seams.ICDDeleteContactNumber(contact);
                continue;
            }
            // A contact's references are counted: a second row of the same
            // contact releases nothing more.
            if (std::any_of(released.begin(), released.end(), [&](const auto& r) { return r.first == contact; }))
                continue;
            // The entries carry the contact in first, which the test above looks for. With rows
            // for contacts A, B and A, the third row finds A's entry in the hold and is skipped.
            for (auto& entry : ReleaseContacts({contact})) released.push_back(std::move(entry));
        }
    } catch (...) {
        // Tracing and the error record may throw too. That is swallowed, so the function still
        // returns the hold and the caller reaches its add-back.
        try {
            const std::string message = common::CurrentExceptionText();
            Trace({"ICDDeleteDirGroup", "Exception", message + "-" + std::to_string(step)});
            RunError("2092", std::to_string(step), message, std::to_string(step));
        } catch (...) {
        }
    }
    return released;
}

void TDirGroupAdministration::Install(TRequestDispatcher& dispatcher)
{
    // Requests 109 to 114 come in pairs, the amend first and the delete after it, for groups,
    // numbers and allocations. The rows are bound to this object, so it has to live as long as the
    // dispatcher may call them.
    Bind(dispatcher, 109, this, &TDirGroupAdministration::AmendDirGroupDetails);
    Bind(dispatcher, 110, this, &TDirGroupAdministration::DeleteDirGroupDetails);
    Bind(dispatcher, 111, this, &TDirGroupAdministration::AmendDirGroupNumber);
    Bind(dispatcher, 112, this, &TDirGroupAdministration::SupervisedDeleteDirGroupNumber);
    Bind(dispatcher, 113, this, &TDirGroupAdministration::AmendDirGroupAllocation);
    Bind(dispatcher, 114, this, &TDirGroupAdministration::DeleteDirGroupAllocation);
}

}  // namespace server
