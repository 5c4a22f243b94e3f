// The small record handlers (TNumberListAdministration): the CLI and DDI number
// lists, page groups, a contact property's keyword search flag, and the
// skill detail requests that change nothing.
//
// None of these records has an element type of its own that a permission
// could name: only a requester whose community has full access may change
// them.
#include <type_traits>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationNumbers.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The fields read from a CLI record lie end to end: key at 8 (10 long), number at 18 (41), tag at
// 59 (31), reference data at 90 (51). They end at 141, within the 144.
constexpr size_t CLIRecordSize = 144;
// Same layout as a CLI record up to the tag, but without reference data: the last field ends at 59
// + 31 = 90.
constexpr size_t DDIRecordSize = 92;
// Holds just the key, at 8 to 17, for both kinds of list.
constexpr size_t DeleteNumberSize = 20;
// The group number stands at 8 and the description fills 12 to 63, so 12 + 52 gives exactly this
// size. A delete uses the same size but reads only the number.
constexpr size_t PageGroupSize = 64;
// The key at 8 to 17 is followed by the one-character flag at 18.
constexpr size_t ContactPropertySize = 20;
// The families, none with a rights element (full access is asked): the
// number lists draw their keys (CLI 7, DDI 6); a contact property's change
// is announced as the system's.
const TRecordFamily CLIFamily{"CLI_Numbers", nullptr, 7, 0, 0};
const TRecordFamily DDIFamily{"DDI_Numbers", nullptr, 6, 0, 0};
// No key to draw, because the client chooses the group number itself, and no change to announce.
const TRecordFamily PageGroupFamily{"Page_Groups", nullptr, 0, 0, 0};
const TRecordFamily ContactPropertyFamily{"Contact_Properties", nullptr, 0, 34, ICDIT_SYSTEM};

// The number fields of the two kinds of list.
template <class TRecord>
struct TNumberFields;
// Gives the CLI field names to AmendNumber, which can then be written once for both lists. The two
// Fill overloads take the same arguments, one for the record in memory and one for the database
// statement; a field added to one is needed in the other, or memory and table will differ.
template <>
struct TNumberFields<TICDCLINumber> {
    static void Fill(TICDCLINumber& r, const std::string& number, const std::string& tag, const std::string& data,
                     const std::string& stripped)
    {
        r.CLI_Number = number;
        r.CLI_Tag = tag;
        r.CLI_Ref_Data = data;
        r.CLI_Stripped_No = stripped;
    }
    static void Fill(TICDCLINumbersUpdates& s, const std::string& number, const std::string& tag,
                     const std::string& data, const std::string& stripped)
    {
        s.CLI_Number = number;
        s.CLI_Tag = tag;
        s.CLI_Ref_Data = data;
        s.CLI_Stripped_No = stripped;
    }
    // Returns a copy, so the old value stays intact while the record it came from is being
    // changed.
    static std::string Stripped(const TICDCLINumber& r) { return r.CLI_Stripped_No; }
};
// DDI numbers have no reference data. The unnamed parameter keeps the argument list equal to the
// CLI one, so the shared template can call either.
template <>
struct TNumberFields<TICDDDINumber> {
    static void Fill(TICDDDINumber& r, const std::string& number, const std::string& tag, const std::string&,
                     const std::string& stripped)
    {
        r.DDI_Number = number;
        r.DDI_Tag = tag;
        r.DDI_Stripped_No = stripped;
    }
    static void Fill(TICDDDINumbersUpdates& s, const std::string& number, const std::string& tag, const std::string&,
                     const std::string& stripped)
    {
        s.DDI_Number = number;
        s.DDI_Tag = tag;
        s.DDI_Stripped_No = stripped;
    }
    static std::string Stripped(const TICDDDINumber& r) { return r.DDI_Stripped_No; }
};

// The choice is made at compile time because the two branches return different pointer types, and
// an ordinary if would not compile. The result may be null: AmendNumber then fails the request,
// while DeleteNumber just leaves memory alone.
template <class TTable>
TTable* NumberTable(TICDStaticDetails& configuration)
{
    if constexpr (std::is_same_v<TTable, TICDCLINumbers>)
        return configuration.CLINumbers.get();
    else
        return configuration.DDINumbers.get();
}

// The record type a table holds.
template <class TTable>
using TNumberRecord = std::remove_pointer_t<decltype(std::declval<TTable&>().FindNumber(""))>;

}  // namespace

// Adds or changes a number in either list. An empty reference means an add, which draws a key; a
// filled one must be in the table. Checks come first, then the database, then memory under the
// table's lock, then the answer. The cli flag picks record size, family and trace prefix, so it
// must agree with TTable and TStatement.
template <class TTable, class TStatement>
void TNumberListAdministration::AmendNumber(const char* tag, const char* code, TICDClientConn* connection,
                                        int32_t invokeId, std::string_view record, bool cli)
{
    using TRecord = TNumberRecord<TTable>;
    using TFields = TNumberFields<TRecord>;
    const TChangeCall call{tag, connection, invokeId, cli ? CLIFamily : DDIFamily};
    RunHandler(tag, code, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, cli ? CLIRecordSize : DDIRecordSize);
        // Not const like its neighbours, because for a new number DrawWholeKey puts the drawn key
        // into it.
        std::string reference = Text(local, 8, 10);
        const std::string number = Text(local, 18, 41);
        const std::string numberTag = Text(local, 59, 31);
        // Read only for CLI: in a DDI record of 92 characters a field of 51 starting at 90 would
        // run past the end.
        const std::string data = cli ? Text(local, 90, 51) : std::string();
        TraceRequest(tag, connection, {(cli ? "CUR:" : "DUR:") + reference});
        TTable* table = NumberTable<TTable>(configuration_);
        if (table == nullptr) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // Asked before the number and the reference are checked, so a requester without full
        // access gets the same answer whether or not the reference exists.
        if (!HasFullAccess(connection)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (number.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        // A change must name a number the list holds: the update would
        // match no row and leave nothing to change in memory.
        const bool isNew = reference.empty();
        if (!isNew && table->FindNumber(reference) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The plain return leaves it to DrawWholeKey, which is given the call, to deal with a key
        // that could not be drawn. Nothing has been written at this point.
        if (isNew && !DrawWholeKey(call, reference, false)) return;
        // Worked out once and used for both the row and the index in memory, so the two hold the
        // same digits.
        const std::string stripped = ExtractDialDigits(number);
        auto statement = std::make_unique<TStatement>();
        statement->UpdateType = isNew ? dbInsert : dbUpdate;
        statement->Unique_Ref_No = reference;
        TFields::Fill(*statement, number, numberTag, data, stripped);
        // Memory is touched only after this succeeds, so a failed write leaves the table as it
        // was.
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;

        // Both indexes change in one stretch under the list's lock, which
        // the fetches of the lists take too.
        table->Lock();
        // Whatever throws in here, the lock is released before the exception travels on to
        // RunHandler. Without that, later fetches of the list would wait on a lock that nobody
        // gives back.
        try {
            if (isNew) {
                auto created = std::make_unique<TRecord>();
                // The record is filled completely before AddNumber, so it is filed with its key
                // and stripped number in place.
                created->Unique_Ref_No = reference;
                TFields::Fill(*created, number, numberTag, data, stripped);
                table->AddNumber(created);
            } else if (TRecord* stored = table->FindNumber(reference)) {
                // Must run before Fill, which overwrites the old stripped number. Changing 100 to
                // 200 passes "100" and "200"; after Fill it would pass "200" twice and the index
                // would keep its entry for 100.
                table->ChangeStrippedNumber(TFields::Stripped(*stored), stripped);
                TFields::Fill(*stored, number, numberTag, data, stripped);
            }
        } catch (...) {
            table->Unlock();
            throw;
        }
        table->Unlock();
        // Sent after the lock is released, so answering the client does not hold up others who
        // need the list. For a new number the reference is the key just drawn.
        Online(connection, invokeId, reference);
    });
}

// Deletes by key from either list. Unlike AmendNumber it does not look the number up first, so
// deleting the same reference twice is answered as a success both times, provided the database
// write works.
template <class TTable, class TStatement>
void TNumberListAdministration::DeleteNumber(const char* tag, const char* code, TICDClientConn* connection,
                                         int32_t invokeId, std::string_view record, bool cli)
{
    RunHandler(tag, code, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string reference = Text(FixedRecord(record, DeleteNumberSize), 8, 10);
        TraceRequest(tag, connection, {(cli ? "CUR:" : "DUR:") + reference});
        // An empty reference would select no number, so it is refused before anything is written.
        if (reference.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!HasFullAccess(connection)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TStatement>();
        statement->UpdateType = dbDelete;
        statement->Unique_Ref_No = reference;
        // The logging database keeps removed numbers for the history: no
        // journal entry. A reference that matches no row is no error.
        if (!WriteConfiguration(tag, std::move(statement), false))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        // The row is already deleted here, so a table that is not there is passed over instead of
        // failing the request.
        if (TTable* table = NumberTable<TTable>(configuration_)) table->DeleteNumber(reference);
        Online(connection, invokeId, reference);
    });
}

void TNumberListAdministration::AmendCLINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Table, statement and the final true belong together; the template does not check that the
    // flag fits the types.
    AmendNumber<TICDCLINumbers, TICDCLINumbersUpdates>("AmendCLINumber", "1012", connection, invokeId, record, true);
}

void TNumberListAdministration::DeleteCLINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    DeleteNumber<TICDCLINumbers, TICDCLINumbersUpdates>("DeleteCLINumber", "1011", connection, invokeId, record, true);
}

void TNumberListAdministration::AmendDDINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    AmendNumber<TICDDDINumbers, TICDDDINumbersUpdates>("AmendDDINumber", "1010", connection, invokeId, record, false);
}

void TNumberListAdministration::DeleteDDINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    DeleteNumber<TICDDDINumbers, TICDDDINumbersUpdates>("DeleteDDINumber", "1009", connection, invokeId, record,
                                                        false);
}

// --- page groups, contact properties, skill details ---

void TNumberListAdministration::AmendPageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // One request both adds and changes: the number decides, not an empty key. The first request
    // for an unlisted group 7 inserts it, the next one for 7 updates its description.
    const TChangeCall call{"AmendPageGroup", connection, invokeId, PageGroupFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1095", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, PageGroupSize);
        const int32_t number = Int32(local, 8);
        // The database column holds 40 characters: memory keeps the same.
        const std::string description = Text(local, 12, 52).substr(0, 40);
        // The connection may be null here, in which case the trace shows an empty address and port
        // 0.
        Trace({tag, "IPA:" + (connection ? connection->IPAddress.str() : ""),
               "IPP:" + std::to_string(connection ? connection->Port : 0), "PGN:" + std::to_string(number),
               "PGD:" + description});
        if (!HasFullAccess(connection)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // Zero is accepted as a group number; only negative ones are refused.
        if (number < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TICDPageGroupList& list = *configuration_.PageGroupList;
        TICDPageGroupDetails* group = list.Items(list.IndexOf(number));
        auto statement = std::make_unique<TICDPageGroupUpdates>();
        // Whether the group is in memory decides between insert and update, so the list has to
        // match the table for the right statement to be chosen.
        statement->UpdateType = group == nullptr ? dbInsert : dbUpdate;
        statement->Group_No = number;
        statement->Group_Description = description;
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;
        if (group == nullptr) {
            // Filed only after the insert has succeeded; the list takes ownership.
            auto created = std::make_unique<TICDPageGroupDetails>();
            created->Group_No = number;
            created->Group_Description = description;
            list.AddPageGroup(std::move(created));
        } else {
            group->Group_Description = description;
        }
        Confirm(connection, invokeId);
    });
}

// Needs no test for negative numbers as in AmendPageGroup: a number that is not in the list,
// whatever its sign, ends as an invalid reference.
void TNumberListAdministration::DeletePageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeletePageGroup", connection, invokeId, PageGroupFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1096", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const int32_t number = Int32(FixedRecord(record, PageGroupSize), 8);
        Trace({tag, "IPA:" + (connection ? connection->IPAddress.str() : ""),
               "IPP:" + std::to_string(connection ? connection->Port : 0), "PGN:" + std::to_string(number)});
        if (!HasFullAccess(connection)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TICDPageGroupList& list = *configuration_.PageGroupList;
        TICDPageGroupDetails* group = list.Items(list.IndexOf(number));
        if (group == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        auto statement = std::make_unique<TICDPageGroupUpdates>();
        statement->UpdateType = dbDelete;
        statement->Group_No = number;
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;
        // The group pointer is dead after this, so the answer that follows must not use it.
        list.DeletePageGroup(group);  // freed here
        Confirm(connection, invokeId);
    });
}

// Changes one flag of an existing contact property. The property must be found both in the
// database and in memory, and each miss has its own error code.
void TNumberListAdministration::AmendContactProperty(TICDClientConn* connection, int32_t invokeId,
                                                 std::string_view record)
{
    const TChangeCall call{"AmendContactProperty", connection, invokeId, ContactPropertyFamily};
    const char* const tag = call.Tag;
    RunStepped("SupervisedAmendContactProperty", "1094", "3", connection, invokeId, nullptr, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, ContactPropertySize);
        const std::string reference = Text(local, 8, 10);
        // Indexing at 18 relies on FixedRecord having brought the record to its full 20
        // characters.
        const std::string indicator(1, local[18]);
        TraceClientLine(call, "Information", {"CPR:" + reference, "KSR:" + indicator});
        if (!HasFullAccess(connection)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // The function that supplies the databases may be unset or return null; either is answered
        // like a property the table does not hold.
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        if (databases == nullptr ||
            !databases->Lookups.RecordExists("Contact_Properties", "Contact_Property_Ref", reference))
            return Fail(connection, invokeId, common::ICDEC_INVALIDCONTACTREF);
        TContactProperty* property =
            configuration_.ContactPropertyList ? configuration_.ContactPropertyList->FindObject(reference) : nullptr;
        // Reached when the table has the row but memory does not. Stopping here keeps the database
        // from getting a flag that memory could not follow.
        if (property == nullptr) {
            Trace({tag, "ContactProperty.Error(ICDEC_INVALIDPROPERTYREFERENCE)",
                   "MA:" + (connection ? connection->IPAddress.str() : ""),
                   "MN:" + (connection ? connection->HostName.str() : ""), "CPR:" + reference, "KSR:" + indicator});
            return Fail(connection, invokeId, common::ICDEC_INVALIDPROPERTYREFERENCE);
        }
        auto statement = std::make_unique<TContactPropertyUpdates>();
        statement->UpdateType = dbUpdate;
        statement->Contact_Property_Ref = reference;
        statement->Keyword_Search_Ind = indicator;
        if (!WriteConfiguration(tag, std::move(statement)))
            return RefuseClientLine(call, common::ICDEC_DATABASEUPDATEERROR, "Update.Error(ICDEC_DATABASEUPDATEERROR)",
                                    {"CRR:" + reference});
        // Set only after the write, so a refused update leaves the old flag in use.
        property->Keyword_Search_Ind = indicator;
        Online(connection, invokeId, reference);
        // The requester is answered first, then the change is announced under the family's number
        // 34.
        BroadcastChange(ContactPropertyFamily, reference, "", ICDDS_AMEND);
    });
}

// Skill details are not changed through these requests; the client is told
// so rather than left waiting with the request's kind pending.
void TNumberListAdministration::AmendSkillDetails(TICDClientConn* connection, int32_t invokeId, std::string_view)
{
    Fail(connection, invokeId, common::ICDEC_UNKNOWN);
}

void TNumberListAdministration::DeleteSkillDetails(TICDClientConn* connection, int32_t invokeId, std::string_view)
{
    Fail(connection, invokeId, common::ICDEC_UNKNOWN);
}

// The two skill detail requests are bound as well, although their handlers only refuse, because a
// client gets its answer through them.
void TNumberListAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 45, this, &TNumberListAdministration::AmendCLINumber);
    Bind(dispatcher, 46, this, &TNumberListAdministration::DeleteCLINumber);
    Bind(dispatcher, 47, this, &TNumberListAdministration::AmendDDINumber);
    Bind(dispatcher, 48, this, &TNumberListAdministration::DeleteDDINumber);
    Bind(dispatcher, 102, this, &TNumberListAdministration::AmendPageGroup);
    Bind(dispatcher, 103, this, &TNumberListAdministration::DeletePageGroup);
    Bind(dispatcher, 174, this, &TNumberListAdministration::AmendContactProperty);
    Bind(dispatcher, 133, this, &TNumberListAdministration::AmendSkillDetails);
    Bind(dispatcher, 134, this, &TNumberListAdministration::DeleteSkillDetails);
}

}  // namespace server
