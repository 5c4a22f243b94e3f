// The small questions other parts of the server ask about contacts and
// directory groups: who is calling, which extensions need busy-lamp
// monitoring, whether a row exists and what it holds, which contacts and
// extensions a directory group has, the mailbox addresses of contacts and
// whether a user's community may change a contact. All read; none writes.
//
// Values reach the statements as escaped literals. Table and column names
// come from the server's own code only; the generic row look-ups accept them
// only when the schema knows them, so nothing a client sends can become part
// of the statement's structure.
#include <array>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "common/protocol/ConfigFetchRecords.h"
#include "Server/Source/database/TDatabaseLookups.h"

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/TSQLCondition.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/DatabaseSchema.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TRecordParamList.h"
#include "common/SQLText.h"

namespace server {

using namespace common;  // the client protocol record codecs

using common::QuotedFields;
using common::SQLQuoted;
using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;
using common::TSQLQuery;

namespace {

// True when the schema has the table and (when given) that column in it.
bool KnownTableColumn(std::string_view table, std::string_view column)
{
    const common::TSQLTableDef* t = FindSchemaTable(table);
    if (!t) return false;
    // An empty column asks about the table alone; RecordExistsAsked uses this, as its condition is
    // not one column and one value.
    if (column.empty()) return true;
    for (const auto& c : t->Columns)
        if (c.Name == column) return true;
    return false;
}

std::string ColumnText(const TSQLQuery& query, std::string_view column) { return query.FieldByName(column).AsString(); }

// Adds one row object keyed by its row number with the given leading slots.
void AddRow(TGenericObjectList<TGenericObject, TOwnership::Owns>& list, int rowNumber,
            std::initializer_list<std::string> slots)
{
    auto object = std::make_unique<TGenericObject>();
    // The slots fill from index 0 in the order the caller lists them, so that order is what
    // readers of the row depend on. No bound is checked here; a caller must not list more values
    // than Slots holds.
    size_t i = 0;
    for (const auto& s : slots) object->Slots[i++] = s;
    // The key is the row number as text. Callers count from 0 with ++rows, so their first row gets
    // key "1", and each call starts at "1" again.
    list.AddOrReplaceObject(std::to_string(rowNumber), std::move(object));
}

// The text starts with a blank and ends without one, so a select list can stand directly before it
// and whatever follows must bring its own blank. The joins multiply: a contact in two groups with
// three numbers gives six rows before any WHERE.
const char* const kBLFJoin =
    " FROM         Directory_Group_Numbers INNER JOIN Contact_Header ON Directory_Group_Numbers.Contact_Unique_Ref = "
    "Contact_Header.Contact_Unique_Ref INNER JOIN Contact_Numbers ON Contact_Header.Contact_Unique_Ref = "
    "Contact_Numbers.Contact_Unique_Ref";

}  // namespace

// Runs one statement under the connection's lock and hands each row to onRow. True means the
// statement ran to its end, even with no rows, so a caller that must know whether a row came keeps
// its own flag or counter in onRow. False covers a missing connection, an error code and an
// exception alike.
bool TDatabaseLookups::RunLookup(int32_t type, const std::string& sql, int retries, const std::string& label,
                              const std::function<void(const TSQLQuery&)>& onRow, bool logExceptions)
{
    TSQLDatabaseConnectionItem* connection = Databases.ConnectionOf(type);
    // Checked before locking so that a connection known to be down costs no wait for the lock. It
    // is checked again once the lock is held, because the connection may have dropped while this
    // thread waited.
    if (!connection || !connection->IsConnected()) return false;
    std::scoped_lock lock(*connection);
    try {
        if (!connection->IsConnected()) return false;
        int32_t code = 0;
        // The rows are read from connection->Query, which belongs to the connection and not to
        // this call, so the lock must stay held until the query is closed.
        const TDBErrorGroup group = connection->FetchSQL(sql, code, retries, label);
        if (code != 0) {
            // A failure on the static connection is also passed on as a possible loss of that
            // connection; for other types the caller just gets false.
            if (type == icddtStatic) Databases.DBConnectionLostDP(icddtStatic, group, false);
            return false;
        }
        // The loop has no early exit: a callback that wants one row must ignore the later ones
        // itself. onRow runs with the connection locked, so it should stay short.
        for (; !connection->Query.Eof(); connection->Query.Next()) onRow(connection->Query);
        connection->Query.Close();
        return true;
    } catch (const std::exception& e) {
        // This is reached when onRow throws as well as when the database does. Rows handed over
        // before the exception stay with the caller, which is why several callers collect into
        // locals first.
        connection->Query.Close();
        if (logExceptions) {
            TDBErrorGroup group = common::dbegNoError;
            connection->HandleSQLException(e, label, group);
        }
        return false;
    }
}

// Works as RunLookup does, but the values travel as parameters for the statement's question marks,
// and the rows come from the query that FetchPrepared returns instead of connection->Query.
// Exceptions are logged in every case here.
bool TDatabaseLookups::RunPreparedLookup(int32_t type, const std::string& sql, std::vector<std::string> params,
                                         int retries, const std::string& label,
                                         const std::function<void(const TSQLQuery&)>& onRow)
{
    TSQLDatabaseConnectionItem* connection = Databases.ConnectionOf(type);
    if (!connection || !connection->IsConnected()) return false;
    std::scoped_lock lock(*connection);
    // Declared outside the try so that the handler can close it; it is still null when the
    // exception came before FetchPrepared returned.
    TSQLQuery* query = nullptr;
    try {
        if (!connection->IsConnected()) return false;
        int32_t code = 0;
        TDBErrorGroup group = common::dbegNoError;
        query = connection->FetchPrepared(sql, std::move(params), code, retries, label, group);
        // A null query counts as a failure even with code 0, since the loop below dereferences it.
        if (code != 0 || query == nullptr) {
            if (type == icddtStatic) Databases.DBConnectionLostDP(icddtStatic, group, false);
            return false;
        }
        for (; !query->Eof(); query->Next()) onRow(*query);
        query->Close();
        return true;
    } catch (const std::exception& e) {
        if (query) query->Close();
        TDBErrorGroup group = common::dbegNoError;
        connection->HandleSQLException(e, label, group);
        return false;
    }
}

// Reads four columns of the first row, columns[i] going to *outs[i], so both arrays must be in the
// same order and no pointer may be null. The three outcomes keep "no such row" apart from "could
// not ask".
TLookupOutcome TDatabaseLookups::FirstRowLookup(int32_t type, const std::string& sql, std::vector<std::string> params,
                                                const std::string& label, const std::array<const char*, 4>& columns,
                                                std::array<std::string*, 4> outs)
{
    bool found = false;
    // The row is gathered here and copied out only after the whole look-up succeeded, so on Failed
    // or None the caller's strings keep what they held.
    std::array<std::string, 4> values;
    const bool ran = RunPreparedLookup(type, sql, std::move(params), 3, label, [&](const TSQLQuery& q) {
        if (found) return;  // the first row the database returns
        for (size_t i = 0; i < columns.size(); ++i) values[i] = ColumnText(q, columns[i]);
        found = true;
    });
    // Tested before found: if a first row was read but a later step threw, the outcome is Failed
    // and the row is dropped.
    if (!ran) return TLookupOutcome::Failed;
    if (!found) return TLookupOutcome::None;
    for (size_t i = 0; i < outs.size(); ++i) *outs[i] = values[i];
    return TLookupOutcome::Found;
}

// Looks a caller up in Person by extension, or by mobile or DDI number. There is no ORDER BY, so
// when several persons share a number the database decides which one comes first.
TLookupOutcome TDatabaseLookups::PersonLookup(const std::string& number, bool byExtension, std::string& personKey,
                                              std::string& firstName, std::string& lastName, std::string& company)
{
    // The parameters must match the question marks in number: one for the extension form, two for
    // the other, where the same number is given twice.
    return FirstRowLookup(icddtContact,
                          std::string("SELECT PERSONKEY, FIRSTNAME, LASTNAME, COMPANY FROM Person WHERE ") +
                              (byExtension ? "EXTENSION = ?" : "MOBILE = ? OR DDI_NUMBER = ?"),
                          byExtension ? std::vector<std::string>{number} : std::vector<std::string>{number, number},
                          "PERSON", {"PERSONKEY", "FIRSTNAME", "LASTNAME", "COMPANY"},
                          {&personKey, &firstName, &lastName, &company});
}

// The summary rows' answer columns, with each number pointing at the first
// row (in the order the table gives them) that the look-up's statement
// would find: "EXTENSION = n" by extension, "Mobile = n OR Business_1 = n"
// otherwise. NULL matches no number; texts compare exactly, as the
// database compares its VARCHAR columns.
struct TDatabaseLookups::TSummaryCopy {
    struct TRow {
        std::string Key, FirstName, LastName, Company;
    };
    std::vector<TRow> Rows;
    // Each index maps a number to a position in Rows, not to a pointer, so the entries stay right
    // while Rows grows and moves its elements.
    std::unordered_map<std::string, size_t> ByExtension, ByOutside;
    // The value of summaryGeneration_ taken before the table was read; the copy is out of date as
    // soon as the counter differs.
    uint64_t Generation = 0;
    std::chrono::steady_clock::time_point Read;
};

// Only moves the counter on, without taking summaryLock_, so the caller never waits for a read in
// progress. The table is read again at the next look-up, not here.
void TDatabaseLookups::ContactSummariesChanged() { summaryGeneration_.fetch_add(1); }

// Returns the copy in memory while it is current, else reads the whole table into a new one. A
// finished copy is never altered, only replaced, so callers may go on using theirs after
// summaryLock_ is released. Null means the table could not be read.
std::shared_ptr<const TDatabaseLookups::TSummaryCopy> TDatabaseLookups::CurrentSummaryCopy()
{
    // Held during the database read too, so that threads arriving together wait for one new copy
    // instead of each reading the table. RunLookup takes the connection's lock inside this one;
    // code that already holds the connection's lock must not call here, or the two orders could
    // deadlock.
    std::scoped_lock hold(summaryLock_);
    const auto now = std::chrono::steady_clock::now();
    // Must be taken before the SELECT. If the counter is 7 here and a change makes it 8 during the
    // read, the copy is marked 7 and the next call reads again; taken afterwards, the copy could
    // be marked 8 without holding that change.
    const uint64_t generation = summaryGeneration_.load();
    // The age limit bounds how long a change that did not move the counter can go unseen. Age
    // counts from before the read, so a slow read shortens the copy's life rather than stretching
    // it.
    if (summaryCopy_ && summaryCopy_->Generation == generation && now - summaryCopy_->Read < kSummaryCopyAge)
        return summaryCopy_;
    auto copy = std::make_shared<TSummaryCopy>();
    copy->Generation = generation;
    copy->Read = now;
    // Rows.size() is the position the current row is about to get, so note must run before that
    // row's push_back. try_emplace leaves an existing entry alone, which is what makes the first
    // row win.
    const auto note = [&](std::unordered_map<std::string, size_t>& index, const common::TSQLField& number) {
        if (!number.IsNull()) index.try_emplace(number.AsString(), copy->Rows.size());
    };
    const bool ran = RunLookup(icddtStatic,
                               "SELECT Contact_Unique_Ref, First_Name, Last_Name, Company_Name, Extension, Mobile, "
                               "Business_1 FROM Contact_Summary_Details",
                               3, "CONTACT_SUMMARY_DETAILS_TABLE", [&](const TSQLQuery& q) {
                                   note(copy->ByExtension, q.FieldByName("Extension"));
                                   // Mobile and Business_1 share one index. If row 0 has 555 as
                                   // Business_1 and row 1 has 555 as Mobile, ByOutside keeps 555
                                   // at 0, as the OR of the statement would meet row 0 first. The
                                   // same number in both columns of one row is simply entered
                                   // once.
                                   note(copy->ByOutside, q.FieldByName("Mobile"));
                                   note(copy->ByOutside, q.FieldByName("Business_1"));
                                   copy->Rows.push_back({ColumnText(q, "Contact_Unique_Ref"),
                                                         ColumnText(q, "First_Name"), ColumnText(q, "Last_Name"),
                                                         ColumnText(q, "Company_Name")});
                               });
    // The half-filled copy is dropped and the member keeps the previous one. That one is not
    // handed out, as it was already found out of date, so the next call tries the read again.
    if (!ran) return nullptr;
    summaryCopy_ = std::move(copy);
    return summaryCopy_;
}

// Answers from the copy in memory and sends a statement only when CurrentSummaryCopy has to renew
// it. The four output strings are written only when the outcome is Found.
TLookupOutcome TDatabaseLookups::ContactSummaryLookup(const std::string& number, bool byExtension,
                                                      std::string& contact, std::string& firstName,
                                                      std::string& lastName, std::string& company)
{
    // Without its connection the look-up cannot run, copy or not.
    TSQLDatabaseConnectionItem* connection = Databases.ConnectionOf(icddtStatic);
    if (!connection || !connection->IsConnected()) return TLookupOutcome::Failed;
    // This shared pointer keeps the rows alive until the strings are copied out, even if another
    // thread replaces the member's copy meanwhile.
    const std::shared_ptr<const TSummaryCopy> copy = CurrentSummaryCopy();
    if (!copy) return TLookupOutcome::Failed;
    const auto& index = byExtension ? copy->ByExtension : copy->ByOutside;
    const auto row = index.find(number);
    if (row == index.end()) return TLookupOutcome::None;
    const TSummaryCopy::TRow& r = copy->Rows[row->second];
    contact = r.Key;
    firstName = r.FirstName;
    lastName = r.LastName;
    company = r.Company;
    return TLookupOutcome::Found;
}

// True means the statement ran, also when no device was found. Without DISTINCT, a number whose
// contact is flagged in two groups is passed to AddDeviceRef twice.
bool TDatabaseLookups::LoadBLFDevices(TDeviceBroadcastList* list)
{
    if (!list) return false;
    const std::string sql = std::string("SELECT     Contact_Numbers.Device_Number") + kBLFJoin +
                            " WHERE     (Contact_Header.Contact_Type = 'INTNL') AND (Directory_Group_Numbers.BLF = "
                            "'Y') AND (Contact_Numbers.Device_Type = 'INTNL')";
    return RunLookup(icddtStatic, sql, 3, "Directory_Group_Numbers",
                     [&](const TSQLQuery& q) { list->AddDeviceRef(ColumnText(q, "Device_Number")); });
}

// Shared by the three fetches below: reads the row with the given key and lets fill write its
// columns into the record. The table and column names go into the statement unchecked, so callers
// must pass fixed names; only the reference is escaped.
bool TDatabaseLookups::FetchSingleRowInto(const std::string& table, const std::string& keyColumn,
                                       const std::string& reference, std::string& record,
                                       const std::function<void(const TSQLQuery&, std::string&)>& fill)
{
    bool found = false;
    // Starts as a copy of the caller's record, so fields that fill does not set keep their values.
    // Working on the copy leaves the record untouched when no row is found or fill throws halfway.
    std::string filled = record;
    // The closing false turns off exception logging: an exception here shows only as a false
    // result.
    const bool ran = RunLookup(
        icddtStatic, "select * from " + table + " where " + keyColumn + " = " + SQLQuoted(reference), 1, table,
        [&](const TSQLQuery& q) {
            if (found) return;
            fill(q, filled);
            found = true;
        },
        false);
    if (!ran || !found) return false;
    record = filled;
    return true;
}

bool TDatabaseLookups::FetchContactHeader(const std::string& reference, std::string& record)
{
    return FetchSingleRowInto("Contact_Header", "Contact_Unique_Ref", reference, record,
                              [](const TSQLQuery& q, std::string& r) {
                                  SetFixedField(r, "Contact_Unique_Ref", ColumnText(q, "Contact_Unique_Ref"));
                                  // The stored code is translated to the protocol's contact type;
                                  // the other columns are taken over as their text.
                                  SetFixedField(r, "Contact_Type", CodeToContactType(ColumnText(q, "Contact_Type")));
                                  SetFixedField(r, "User_Unique_Ref", ColumnText(q, "User_Unique_Ref"));
                                  SetFixedField(r, "Source_Unique_Ref", ColumnText(q, "Source_Unique_Ref"));
                                  SetFixedField(r, "Source_Unique_ID", ColumnText(q, "Source_Unique_ID"));
                                  SetFixedField(r, "Contact_Category", ColumnText(q, "Contact_Category"));
                              });
}

bool TDatabaseLookups::FetchContactNumber(const std::string& reference, std::string& record)
{
    return FetchSingleRowInto("Contact_Numbers", "Number_Unique_Ref", reference, record,
                              [](const TSQLQuery& q, std::string& r) {
                                  SetFixedField(r, "Number_Unique_Ref", ColumnText(q, "Number_Unique_Ref"));
                                  SetFixedField(r, "Contact_Unique_Ref", ColumnText(q, "Contact_Unique_Ref"));
                                  // As with the contact type, the device type is stored as a code
                                  // and must be translated before it goes into the record.
                                  SetFixedField(r, "Device_Type",
                                                CodeToContactNumberType(ColumnText(q, "Device_Type")));
                                  SetFixedField(r, "Device_Number", ColumnText(q, "Device_Number"));
                                  SetFixedField(r, "DataSourceType", ColumnText(q, "DataSourceType"));
                              });
}

bool TDatabaseLookups::FetchContactInfo(const std::string& reference, std::string& record)
{
    return FetchSingleRowInto("Contact_Info", "Info_Unique_Ref", reference, record,
                              [](const TSQLQuery& q, std::string& r) {
                                  SetFixedField(r, "Info_Unique_Ref", ColumnText(q, "Info_Unique_Ref"));
                                  SetFixedField(r, "Contact_Unique_Ref", ColumnText(q, "Contact_Unique_Ref"));
                                  SetFixedField(r, "Absent_Message", ColumnText(q, "Absent_Message"));
                                  SetFixedField(r, "Information", ColumnText(q, "Information"));
                              });
}

// False stands for "no such row", "unknown name" and "the look-up failed" alike. A caller that
// must tell them apart needs RecordExistsAsked.
bool TDatabaseLookups::RecordExists(const std::string& table, const std::string& column, const std::string& value)
{
    const std::string label = table + "." + column;
    // Names cannot be escaped like values, and they are joined into the statement as they stand,
    // so they must pass this test first.
    if (!KnownTableColumn(table, column)) {
        Databases.DoLog(QuotedFields({label, "RecordExists", "Unknown table or column"}));
        return false;
    }
    bool found = false;
    const bool ran = RunLookup(icddtStatic, "select * from " + table + " where " + column + " = " + SQLQuoted(value),
                               1, label, [&](const TSQLQuery&) { found = true; });
    return ran && found;
}

bool TDatabaseLookups::RecordExistsWhere(const std::string& table, const TSQLCondition& condition)
{
    return RecordExistsAsked(table, condition).value_or(false);
}

// Three answers: true or false when the database replied, nullopt when the table is unknown or the
// statement did not run. RecordExistsWhere folds nullopt into false.
std::optional<bool> TDatabaseLookups::RecordExistsAsked(const std::string& table, const TSQLCondition& condition)
{
    // The label can end up in the log, so it carries the condition as SQLForLog renders it; the
    // statement below uses the condition's own text.
    const std::string label = table + "(Criteria:" + common::SQLForLog(condition.Text()) + ")";
    if (!KnownTableColumn(table, "")) {
        Databases.DoLog(QuotedFields({label, "RecordExistsWhere", "Unknown table"}));
        return std::nullopt;
    }
    bool found = false;
    const bool ran = RunLookup(icddtStatic, "select * from " + table + " where (" + condition.Text() + ")", 1, label,
                               [&](const TSQLQuery&) { found = true; });
    if (!ran) return std::nullopt;
    return found;
}

// The names in params say which columns to read, and their values are filled in from the first
// matching row. On any false result params is unchanged.
bool TDatabaseLookups::FetchRecordFields(const std::string& table, const std::string& column, const std::string& value,
                                      TRecordParamList& params)
{
    if (!KnownTableColumn(table, column)) {
        Databases.DoLog(QuotedFields({table, "FetchRecordFields", "Unknown table or column"}));
        return false;
    }
    bool found = false;
    // Filled in the order of params, so values[i] belongs to Items(i). Collecting first avoids a
    // mix of old and new values if a column cannot be read.
    std::vector<std::string> values;
    const bool ran = RunLookup(icddtStatic, "select * from " + table + " where " + column + " = " + SQLQuoted(value),
                               1, table, [&](const TSQLQuery& q) {
                                   // Without this a second row would append another set of values
                                   // behind the first.
                                   if (found) return;
                                   for (int i = 0; i < params.Count(); ++i)
                                       values.push_back(ColumnText(q, params.Items(i)->Name));
                                   found = true;
                               });
    if (!ran || !found) return false;
    for (int i = 0; i < params.Count(); ++i) params.Items(i)->Value = values[static_cast<size_t>(i)];
    return true;
}

// An empty reference asks for the addresses of every contact. Each row holds the contact in slot 0
// and the address in slot 1. Unlike most list fetches here, it returns false when nothing was
// found.
bool TDatabaseLookups::FetchContactMailboxAddresses(const std::string& reference, TRowObjectList* list)
{
    if (!list) return false;
    std::string sql = "select Contact_Unique_Ref, Property_Data from Contact_Items where ( Contact_Property_Ref = "
                      "'CPN000008' )";
    if (!reference.empty())
        sql = "select Contact_Unique_Ref, Property_Data from Contact_Items where ( Contact_Property_Ref = "
              "'CPN000008' ) and ( Contact_Unique_Ref = " + SQLQuoted(reference) + ")";
    int rows = 0;
    const bool ran = RunLookup(icddtStatic, sql, 1, "Contact_Items", [&](const TSQLQuery& q) {
        AddRow(*list, ++rows, {ColumnText(q, "Contact_Unique_Ref"), ColumnText(q, "Property_Data")});
    });
    return ran && rows > 0;
}

// Gives one row per pairing of flagged group and number: two groups and three 'INTNL' numbers make
// six rows. A contact with none still returns true with nothing added, so callers must look at the
// list.
bool TDatabaseLookups::FetchContactBLFNumbers(const std::string& reference, TRowObjectList* list)
{
    if (!list) return false;
    const std::string sql =
        std::string("SELECT    Directory_Group_Numbers.BLF, Contact_Numbers.Device_Type, Contact_Header.Contact_Type, "
                    "Contact_Numbers.Device_Number, Directory_Group_Numbers.Directory_Group_Unique_Ref, "
                    "Directory_Groups.Directory_Group_Type") +
        kBLFJoin +
        " INNER JOIN Directory_Groups ON Directory_Group_Numbers.Directory_Group_Unique_Ref = "
        "Directory_Groups.Directory_Group_Unique_Ref WHERE     (Directory_Group_Numbers.BLF = 'Y') AND "
        "(Contact_Numbers.Device_Type = 'INTNL') AND (Contact_Header.Contact_Type = 'INTNL') AND "
        "(Contact_Header.Contact_Unique_Ref = " +
        SQLQuoted(reference) + ")";
    int rows = 0;
    return RunLookup(icddtStatic, sql, 3, "Directory_Group_Numbers", [&](const TSQLQuery& q) {
        AddRow(*list, ++rows,
               {ColumnText(q, "BLF"), ColumnText(q, "Device_Type"), ColumnText(q, "Contact_Type"),
                ColumnText(q, "Device_Number"), ColumnText(q, "Directory_Group_Unique_Ref"),
                ColumnText(q, "Directory_Group_Type")});
    });
}

// Tells whether the contact has a number of this device type, leaving out the row named by number.
// That argument is a Number_Unique_Ref, not a telephone number. If N1 is the contact's one row of
// the type, passing N1 gives false and passing an empty string gives true.
bool TDatabaseLookups::ContactNumberKindExists(const std::string& contact, const std::string& number,
                                            int32_t deviceType)
{
    if (contact.empty()) return false;
    TSQLCondition condition = TSQLCondition::Equals("Device_Type", ContactNumberTypeToCode(deviceType))
                                  .And(TSQLCondition::Equals("Contact_Unique_Ref", contact));
    if (!number.empty()) condition = condition.And(TSQLCondition::NotEquals("Number_Unique_Ref", number));
    bool found = false;
    const bool ran = RunLookup(icddtStatic,
                               "SELECT     Number_Unique_Ref FROM         Contact_Numbers  WHERE     " +
                                   condition.Text(),
                               3, "Contact_Numbers", [&](const TSQLQuery&) { found = true; });
    // A failed look-up also gives false, so false does not prove that the kind is free.
    return ran && found;
}

bool TDatabaseLookups::FetchDirectoryGroupContacts(const std::string& group, TRowObjectList* list)
{
    if (!list) return false;
    int rows = 0;
    RunLookup(icddtStatic,
              "SELECT     Contact_Unique_Ref FROM         Directory_Group_Numbers WHERE     "
              "(Directory_Group_Unique_Ref = " +
                  SQLQuoted(group) + ")",
              3, "Directory_Group_Numbers",
              [&](const TSQLQuery& q) { AddRow(*list, ++rows, {ColumnText(q, "Contact_Unique_Ref")}); });
    return list->Count() > 0;
}

bool TDatabaseLookups::FetchPagingDirectoryGroups(TRowObjectList* list)
{
    if (!list) return false;
    int rows = 0;
    return RunLookup(icddtStatic,
                     "SELECT     * FROM         Directory_Groups WHERE     (Directory_Group_Type = 'Page')", 3,
                     "Directory_Groups", [&](const TSQLQuery& q) {
                         AddRow(*list, ++rows,
                                {ColumnText(q, "Directory_Group_Unique_Ref"), ColumnText(q, "Directory_Group_Name"),
                                 ColumnText(q, "Directory_Group_Location"), ColumnText(q, "Directory_Group_Type")});
                     });
}

// The slots do not follow the order of the select list: they hold device number, contact, number
// reference, BLF and device type. An empty group still returns true.
bool TDatabaseLookups::FetchDirectoryGroupExtensions(const std::string& group, TRowObjectList* list)
{
    if (!list) return false;
    const std::string sql =
        " SELECT     Contact_Numbers.Device_Number, Contact_Numbers.Device_Type, Contact_Numbers.Contact_Unique_Ref, "
        "Contact_Numbers.Number_Unique_Ref, Directory_Group_Numbers.BLF FROM         Directory_Group_Numbers INNER "
        "JOIN Contact_Numbers ON Directory_Group_Numbers.Contact_Unique_Ref = Contact_Numbers.Contact_Unique_Ref "
        "INNER JOIN Contact_Header ON Contact_Numbers.Contact_Unique_Ref = Contact_Header.Contact_Unique_Ref WHERE     "
        "(Directory_Group_Numbers.Directory_Group_Unique_Ref = " +
        SQLQuoted(group) +
        ") AND (Contact_Numbers.Device_Type = 'INTNL') AND (Contact_Header.Contact_Type = 'INTNL')";
    int rows = 0;
    return RunLookup(icddtStatic, sql, 3, "Directory_Group_Numbers", [&](const TSQLQuery& q) {
        AddRow(*list, ++rows,
               {ColumnText(q, "Device_Number"), ColumnText(q, "Contact_Unique_Ref"), ColumnText(q, "Number_Unique_Ref"),
                ColumnText(q, "BLF"), ColumnText(q, "Device_Type")});
    });
}

// Does two jobs in one pass: decides whether the permission group may change the contact, and
// collects in communities each community that can read it. Write access comes either from full
// access of the group's community or from a row giving that community write permission.
bool TDatabaseLookups::CheckContactWriteAccess(const std::string& permissionGroup, const std::string& contact,
                                            TRowObjectList* communities)
{
    TSQLDatabaseConnectionItem* connection = Databases.StaticConnection;
    if (!connection || !connection->IsConnected() || !communities) return false;
    bool result = false;
    std::string community;
    // Any of these lists may be absent; then community stays empty and result false, and the list
    // of readers is still collected.
    if (Databases.StaticDetails && Databases.StaticDetails->PermissionGroupList &&
        Databases.StaticDetails->CommunityDetailList) {
        const TPermissionGroup* group = Databases.StaticDetails->PermissionGroupList->FindGroup(permissionGroup);
        if (group && !group->Community_Unique.empty()) {
            if (const TCommunityDetail* detail =
                    Databases.StaticDetails->CommunityDetailList->FindCommunity(group->Community_Unique)) {
                community = detail->Community_Unique;
                result = detail->Full_Access == 'Y';
            }
        }
    }
    // DISTINCT works on the pair of community and write permission, so a community that reaches
    // the contact through two groups, one with 'Y' and one without, comes back as two rows.
    const std::string sql =
        " SELECT   DISTINCT   Community_Items.Community_Unique, Community_Items.Permission_Write FROM   "
        "Directory_Group_Numbers INNER JOIN Community_Items ON Directory_Group_Numbers.Directory_Group_Unique_Ref = "
        "Community_Items.Instance_Unique WHERE     (Community_Items.Element_Type = 'DGP') AND "
        "(Community_Items.Permission_Read = 'Y') AND (Directory_Group_Numbers.Contact_Unique_Ref = " +
        SQLQuoted(contact) + ")";
    const bool ran = RunLookup(icddtStatic, sql, 3, "Community_Items", [&](const TSQLQuery& q) {
        const std::string reader = ColumnText(q, "Community_Unique");
        // One row with 'Y' is enough, and a later row without it takes nothing back. The test for
        // an empty community keeps a user without one from matching a row whose community is
        // blank.
        if (!community.empty() && reader == community && ColumnText(q, "Permission_Write") == "Y") result = true;
        // Keeps one entry per community when it comes back once for each write permission; here
        // the key is the community itself, not a row number.
        if (communities->IndexOfKey(reader) < 0) {
            auto object = std::make_unique<TGenericObject>();
            object->Slots[0] = reader;
            communities->AddOrReplaceObject(reader, std::move(object));
        }
    });
    // Full access found in memory does not count by itself: when the statement fails the answer is
    // false.
    return ran && result;
}

}  // namespace server
