// The directory group requests of TConfigAdministration: groups, their
// numbers (contacts, each maybe a busy-lamp entry) and their allocations to
// agents and queue filter items. The rows are read from the configuration
// database, never from memory; the permission element is "DGP" and a number
// or an allocation is judged by its group, the old one included when a
// change moves it to another group. The contacts whose rows change keep
// their busy-lamp references paired around the write.
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr uint16_t ElementDirectoryGroup = 18;
constexpr uint16_t ElementDirectoryGroupNumber = 19;
constexpr uint16_t ElementDirectoryGroupAllocation = 20;
constexpr uint8_t KindDirectoryGroup = 12;
constexpr uint8_t KindDirectoryGroupNumber = 13;
constexpr uint8_t KindAllocation = 14;
constexpr uint8_t PageGroup = 2;
constexpr const char* ErrorCode = "1???";

std::string Machine(TICDClientConn* connection) { return "MN:" + (connection ? connection->HostName.str() : ""); }
std::string Address(TICDClientConn* connection) { return "MA:" + (connection ? connection->IPAddress.str() : ""); }

}  // namespace

void TConfigAdministration::AmendDirGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendDirGroupDetails";
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, 116);
        std::string reference = Text(local, 8, 10);
        const std::string name = Text(local, 18, 31);
        const std::string type = Text(local, 100, 6);
        TraceRequest(tag, connection, {"GUR:" + reference});
        const bool created = reference.empty();
        if (!created) {
            std::vector<std::string> stored;
            if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", reference, {"Directory_Group_Type"},
                         stored)) {
                Trace({tag, "DirGroup.Error(ICDEC_INVALIDREFERENCE)", Address(connection), Machine(connection),
                       "DGU:" + reference});
                return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            }
            if (stored[0] != type) {
                Trace({"AmendDirGroupDetails.Error(ICDEC_INVALIDTYPE)", "TN:" + std::to_string(invokeId),
                       "IP=" + (connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : ""),
                       "GUR:" + reference, "GT:" + stored[0] + "<>" + type});
                return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
            }
        }
        if (name.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (created ? !CanCreate(connection, "DGP") : !CanWrite(connection, "DGP", reference))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (created && (reference = NewKey(KindDirectoryGroup)).empty())
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        auto statement = std::make_unique<TICDDirectoryGroupUpdates>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Directory_Group_Unique_Ref = reference;
        statement->Directory_Group_Name = name;
        statement->Directory_Group_Description = Text(local, 49, 51);
        statement->Directory_Group_Type = type;
        statement->Directory_Group_Location = Text(local, 106, 10);
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        Online(connection, invokeId, reference);
        if (type == "PAGE") PostPageGroup(PageGroup, true, reference, std::string());
        BroadcastRecordChange(reference, std::string(), ElementDirectoryGroup, 1, created ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteDirGroupDetails(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    static constexpr const char* tag = "DeleteDirGroupDetails";
    RunHandler("DeleteDirGroupDetailsDetails", ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, 20);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"GUR:" + reference});
        std::vector<std::string> stored;
        if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", reference, {"Directory_Group_Type"}, stored)) {
            Trace({tag, "DirGroup.Error(ICDEC_INVALIDREFERENCE)", Address(connection), Machine(connection),
                   "DGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (!CanWrite(connection, "DGP", reference) || !CanDelete(connection, "DGP"))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (configuration_.ExtSourceHeaderList && configuration_.ExtSourceHeaderList->IsDirectoryGroupUsed(reference)) {
            Trace({"ICDSupervisedDeleteDirGroupDetails: Access to Delete Dir Group Detail is invalid "});
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        }
        // Each contact of the group once: its references go while its rows
        // stand and come back for the rows it keeps in other groups.
        std::vector<std::string> contacts;
        TRowObjectList members;
        if (TICDDatabases* databases = databases_ ? databases_() : nullptr)
            databases->Lookups.FetchDirectoryGroupContacts(reference, &members);
        for (int i = 0; i < members.Count(); ++i) contacts.push_back(members.GetObjectAt(i)->Slots[0]);
        const TBusyLampHold hold = ReleaseContacts(contacts);

        TICDDatabaseUpdateList list;
        auto group = std::make_unique<TICDDirectoryGroupUpdates>();
        group->UpdateType = dbDelete;
        group->Directory_Group_Unique_Ref = reference;
        list.AddUpdate(std::move(group));
        auto numbers = std::make_unique<TICDDirectoryGroupNumberUpdates>();
        numbers->UpdateType = dbDelete;
        numbers->DeleteByParent = true;
        numbers->Directory_Group_Unique_Ref = reference;
        list.AddUpdate(std::move(numbers));
        auto allocations = std::make_unique<TICDDirectoryGroupAllocationUpdates>();
        allocations->UpdateType = dbDelete;
        allocations->DeleteByParent = true;
        allocations->Directory_Group_Unique_Ref = reference;
        list.AddUpdate(std::move(allocations));
        const bool written = WriteConfiguration(tag, list, false);
        AddBackContacts(hold, written, std::string());
        if (!written) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        if (stored[0] == "PAGE") PostPageGroup(PageGroup, false, reference, std::string());
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, std::string(), ElementDirectoryGroup, 1, ICDDS_DELETE);
    });
}

void TConfigAdministration::AmendDirGroupNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendDirGroupNumber";
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        common::TDirGroupNumberRequest q;
        if (!common::DecodeDirGroupNumberRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        std::string number = q.Directory_Group_Number_Ref;
        const std::string group = q.Directory_Group_Unique_Ref;
        const char blf = q.BLF;
        const std::string contact = q.Contact_Unique_Ref;
        const auto outcome = [&](std::string_view state) {
            Trace({tag, state, "IPA:" + (connection ? connection->IPAddress.str() : std::string()),
                   "IPP:" + std::to_string(connection ? connection->Port : 0), "DCUR:" + contact, "DGNR:" + number,
                   "DGR:" + group});
        };
        outcome("Request");
        const bool created = number.empty();
        std::vector<std::string> stored;  // contact, group
        if (!created &&
            !ReadRow("Directory_Group_Numbers", "Directory_Group_Number_Ref", number,
                     {"Contact_Unique_Ref", "Directory_Group_Unique_Ref"}, stored)) {
            outcome("Fail(DB->ICDEC_INVALIDREFERENCE(DGNR))");
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        std::vector<std::string> groupRow;
        if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", group, {"Directory_Group_Type"}, groupRow)) {
            outcome("Fail(DB->ICDEC_INVALIDREFERENCE(DGR))");
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // A number moved out of another group needs the right on that one too.
        if (!CanWrite(connection, "DGP", group) ||
            (!created && stored[1] != group && !CanWrite(connection, "DGP", stored[1]))) {
            outcome("Fail(Community->ICDEC_NOPERMISSION)");
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        }
        std::string header;
        if (!FetchContact(contact, header)) {
            outcome("Fail(DB->ICDEC_INVALIDCONTACTREF)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDCONTACTREF);
        }
        if (blf != 'Y' && blf != 'N') {
            outcome("Fail(ICDEC_INVALIDPARAM)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        }
        if (const uint16_t refusal = SourceRefusal(connection, header, tag)) return Fail(connection, invokeId, refusal);
        outcome("Pass-Validations");

        const std::vector<std::string> contacts{created ? std::string() : stored[0], contact};
        const TBusyLampHold hold = ReleaseContacts(contacts);
        bool written = false;
        if (!created || !(number = NewKey(KindDirectoryGroupNumber)).empty()) {
            auto statement = std::make_unique<TICDDirectoryGroupNumberUpdates>();
            statement->UpdateType = created ? dbInsert : dbUpdate;
            statement->Directory_Group_Number_Ref = number;
            statement->Directory_Group_Unique_Ref = group;
            statement->Contact_Unique_Ref = contact;
            statement->BLF = std::string(1, blf);
            written = WriteConfiguration(tag, std::move(statement));
        }
        TDeviceQueueItem* monitored = AddBackContacts(hold, written, contact);
        if (!written) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        if (monitored != nullptr && Seams.PostDeviceFeatureInformation)
            Seams.PostDeviceFeatureInformation(connection, monitored);
        outcome("SUCCESS");
        Online(connection, invokeId, number);
        ICDEnumerateRecordChangeDetails(number, group, contact, ElementDirectoryGroupNumber, 1,
                                        created ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::SupervisedDeleteDirGroupNumber(TICDClientConn* connection, int32_t invokeId,
                                                           std::string_view record)
{
    static constexpr const char* tag = "SupervisedDeleteDirGroupNumber";
    RunHandler("DeleteDirGroupNumber", ErrorCode, connection, invokeId, [&] {
        common::TContactReferenceRequest q;
        if (!common::DecodeContactReferenceRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string number = q.Reference;
        const auto outcome = [&](std::string_view state) {
            Trace({tag, state, Address(connection), Machine(connection), number});
        };
        Trace({tag, "Information", "Communications Request."});
        if (number.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        std::vector<std::string> stored;  // contact, group
        if (!ReadRow("Directory_Group_Numbers", "Directory_Group_Number_Ref", number,
                     {"Contact_Unique_Ref", "Directory_Group_Unique_Ref"}, stored)) {
            outcome("Fail(DB->ICDEC_INVALIDREFERENCE-DGNR)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (!CanWrite(connection, "DGP", stored[1])) {
            outcome("Fail(Community->ICDEC_NOPERMISSION)");
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        }
        std::string header;
        if (!FetchContact(stored[0], header)) {
            outcome("Fail(Community->ICDEC_INVALIDCONTACTREF)");
            return Fail(connection, invokeId, common::ICDEC_INVALIDCONTACTREF);
        }
        if (const uint16_t refusal = SourceRefusal(connection, header, tag)) return Fail(connection, invokeId, refusal);
        outcome("Pass-Validations");
        const std::vector<std::string> contacts{stored[0]};
        const TBusyLampHold hold = ReleaseContacts(contacts);
        auto statement = std::make_unique<TICDDirectoryGroupNumberUpdates>();
        statement->UpdateType = dbDelete;
        statement->Directory_Group_Number_Ref = number;
        const bool written = WriteConfiguration(tag, std::move(statement));
        AddBackContacts(hold, written, std::string());
        if (!written) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        outcome("SUCCESS");
        Online(connection, invokeId, number);
        ICDEnumerateRecordChangeDetails(number, stored[1], stored[0], ElementDirectoryGroupNumber, 1, ICDDS_DELETE);
    });
}

void TConfigAdministration::AmendDirGroupAllocation(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    static constexpr const char* tag = "AmendDirGroupAllocation";
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, 44);
        std::string reference = Text(local, 8, 10);
        const std::string group = Text(local, 18, 10);
        const std::string type = Text(local, 28, 6);
        const std::string allocated = Text(local, 34, 10);
        TraceRequest(tag, connection, {"DAUR:" + reference});
        const bool created = reference.empty();
        std::vector<std::string> stored;
        if (!created && !ReadRow("Directory_Group_Allocations", "Allocation_Unique_Ref", reference,
                                 {"Directory_Group_Unique_Ref"}, stored)) {
            Trace({tag, "DGAllocation.Error(ICDEC_INVALIDREFERENCE)", Address(connection), Machine(connection),
                   "DGARef:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        std::vector<std::string> groupRow;
        if (!ReadRow("Directory_Groups", "Directory_Group_Unique_Ref", group, {"Directory_Group_Type"}, groupRow)) {
            Trace({tag, "DirGroup.Error(ICDEC_INVALIDREFERENCE)", Address(connection), Machine(connection),
                   "DGURef:" + group});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // An allocation moved out of another group needs the right on that one too.
        if (!CanWrite(connection, "DGP", group) ||
            (!created && stored[0] != group && !CanWrite(connection, "DGP", stored[0])))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (type == "CNSLA") {
            if (!configuration_.AgentList || configuration_.AgentList->FindAgent(allocated) == nullptr)
                return Fail(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
        } else {
            if (CodeToFilterType(type) == 0) return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
            if (!configuration_.FilterItemList || configuration_.FilterItemList->FindFilterItem(allocated) == nullptr)
                return Fail(connection, invokeId, common::ICDEC_INVALIDFILTERREFERENCE);
        }
        if (created && (reference = NewKey(KindAllocation)).empty())
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        auto statement = std::make_unique<TICDDirectoryGroupAllocationUpdates>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Allocation_Unique_Ref = reference;
        statement->Directory_Group_Unique_Ref = group;
        statement->Group_Allocation_Type = type;
        statement->Allocation_Ref = allocated;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, group, ElementDirectoryGroupAllocation, 1, created ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteDirGroupAllocation(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    static constexpr const char* tag = "DeleteDirGroupAllocation";
    RunHandler(tag, ErrorCode, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, 20);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"DAUR:" + reference});
        if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        std::vector<std::string> stored;
        if (!ReadRow("Directory_Group_Allocations", "Allocation_Unique_Ref", reference, {"Directory_Group_Unique_Ref"},
                     stored)) {
            Trace({tag, "DGAllocation.Error(ICDEC_INVALIDREFERENCE)", Address(connection), Machine(connection),
                   "DGARef:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (!CanWrite(connection, "DGP", stored[0])) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TICDDirectoryGroupAllocationUpdates>();
        statement->UpdateType = dbDelete;
        statement->Allocation_Unique_Ref = reference;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, stored[0], ElementDirectoryGroupAllocation, 1, ICDDS_DELETE);
    });
}

}  // namespace server
