/*
 * Fills a configuration database with known rows for tests. The schema has to be created first;
 * after that a test takes either the small fixed set, which mixes matching references with
 * dangling ones, or a generated set of a chosen size whose references follow simple formulas. Both
 * ways turn column names and text values into insert statements, checking them against the
 * program's own schema definition before the server sees them. A failed statement rolls back the
 * transaction it ran in and reaches the test as an exception.
 */
#include "Server/Source/database/testing/TConfigFixture.h"

#include <algorithm>
#include <stdexcept>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/model/DatabaseSchema.h"
#include "common/SQLText.h"

namespace server::testing {

using common::TSQLColumnType;
using common::TSQLDatabaseConnectionItem;

namespace {

// The name must match the schema's spelling exactly, case included. The result refers into the
// table definition, so it lives only as long as that does.
const common::TSQLColumnDef& ColumnOf(const common::TSQLTableDef& table, const std::string& column)
{
    for (const auto& c : table.Columns)
        if (c.Name == column) return c;
    // A mistyped column stops here under its own name, before any SQL is built.
    throw std::runtime_error("fixture: no column " + column + " in " + table.Name);
}

// FindSchemaTable answers null for an unknown table; turning that into an exception lets the
// callers use the result without a check.
const common::TSQLTableDef& TableOf(const std::string& table)
{
    const common::TSQLTableDef* t = FindSchemaTable(table);
    if (t == nullptr) throw std::runtime_error("fixture: no table " + table);
    return *t;
}

// Only nullopt becomes NULL. Integer columns get the bare digits, and every other type gets quoted
// text, so the same string can come out differently depending on the column.
std::string Literal(const common::TSQLColumnDef& column, const std::optional<std::string>& value)
{
    if (!value) return "NULL";
    if (column.Type == TSQLColumnType::Integer) {
        // stoll stops at the first character it cannot use, so the count is needed to refuse a
        // value like "12a": it reads 12 with used = 2, but the size is 3. With no leading number
        // at all, as in "abc" or an empty string, stoll throws by itself.
        size_t used = 0;
        (void)std::stoll(*value, &used);
        if (used != value->size()) throw std::runtime_error("fixture: not an integer: " + *value);
        return *value;
    }
    // Every server must take the row: a text no longer than its column.
    size_t characters = 0;
    // Counts UTF-8 characters, not bytes: continuation bytes have the form 10xxxxxx and are
    // skipped. An e with an acute accent is the bytes C3 A9 and counts once.
    for (unsigned char ch : *value)
        if ((ch & 0xC0) != 0x80) ++characters;
    // The limit applies to Text columns with a positive width. Dates, times and other types go on
    // to the quoting unmeasured.
    if (column.Type == TSQLColumnType::Text && column.Width > 0 && characters > static_cast<size_t>(column.Width))
        throw std::runtime_error("fixture: value longer than column " + column.Name + ": " + *value);
    return common::SQLQuoted(*value);
}

}  // namespace

// Turns a non-zero code into an exception that carries the whole statement, so that a failing test
// shows which row the server refused. It opens no transaction; that is up to the caller.
void Execute(TSQLDatabaseConnectionItem& connection, const std::string& sql)
{
    int32_t code = 0;
    connection.ExecSQL(sql, code, 1, "Fixture");
    if (code != 0) throw std::runtime_error("fixture statement failed (" + std::to_string(code) + "): " + sql);
}

// Has to run before the functions that insert rows, since they expect their tables to exist.
void CreateConfigurationSchema(TSQLDatabaseConnectionItem& connection)
{
    const int32_t code = CreateEmptyDatabase(connection, TSchemaDatabase::Configuration);
    if (code != 0) throw std::runtime_error("fixture: the schema was not created (" + std::to_string(code) + ")");
}

// Writes one row in one statement. A column left out of the row is left out of the statement too,
// so the table's own default applies, whereas a column given as nullopt is set to NULL explicitly.
void InsertRow(TSQLDatabaseConnectionItem& connection, const std::string& table, const TRowValues& row)
{
    const common::TSQLTableDef& def = TableOf(table);
    std::string names;
    std::string values;
    for (const TColumnValue& v : row) {
        // Both lists grow together, so the test on names serves for values too, and the nth name
        // keeps its nth value.
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += v.Column;
        values += Literal(ColumnOf(def, v.Column), v.Value);
    }
    Execute(connection, "insert into " + table + " (" + names + ") values (" + values + ")");
}

// Writes many rows of one table in a transaction of its own, so they go in together or not at all.
// The values are plain strings, so this way cannot write NULL; a column that needs it has to go
// through InsertRow. With no rows, the transaction commits without a statement.
void InsertRows(TSQLDatabaseConnectionItem& connection, const std::string& table,
                const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows)
{
    const common::TSQLTableDef& def = TableOf(table);
    std::vector<const common::TSQLColumnDef*> defs;
    std::string names;
    for (const auto& c : columns) {
        // The columns are looked up once here, not again for each row. The pointers lead into the
        // schema's definition, and their order is the order in which each row's values are read.
        defs.push_back(&ColumnOf(def, c));
        names += (names.empty() ? "" : ", ") + c;
    }
    // Keeps each statement to a bounded length while saving a round trip per row: 450 rows go out
    // as three statements of 200, 200 and 50.
    constexpr size_t kRowsPerStatement = 200;
    connection.Database.StartTransaction();
    try {
        for (size_t start = 0; start < rows.size(); start += kRowsPerStatement) {
            std::string sql = "insert into " + table + " (" + names + ") values ";
            // The first bound ends the last batch early when fewer than 200 rows are left.
            for (size_t i = start; i < rows.size() && i < start + kRowsPerStatement; ++i) {
                // The loop below indexes the row by column number, so a short row would be read
                // past its end and the extra values of a long one would be dropped without a word.
                if (rows[i].size() != columns.size()) throw std::runtime_error("fixture: row width in " + table);
                sql += i == start ? "(" : ", (";
                for (size_t k = 0; k < columns.size(); ++k) {
                    if (k > 0) sql += ", ";
                    sql += Literal(*defs[k], rows[i][k]);
                }
                sql += ")";
            }
            Execute(connection, sql);
        }
    } catch (...) {
        // Takes back the batches already sent and closes the transaction, so the connection can be
        // used again; the caller then gets the original exception.
        connection.EndTransaction(false);
        throw;
    }
    // A result of 1 is what counts as committed. The check stands outside the try block, so a
    // failed commit is not followed by a second EndTransaction.
    if (connection.EndTransaction(true) != 1) throw std::runtime_error("fixture: commit failed in " + table);
}

namespace {

using V = std::optional<std::string>;
// Has the type of a row's value, so it can stand among string literals in the braced rows below.
// Use it where NULL itself must be stored; leave the column out where the default will do.
const V kNull = std::nullopt;

void Row(TSQLDatabaseConnectionItem& c, const std::string& table, const TRowValues& row) { InsertRow(c, table, row); }

// The defaults, resources and devices.
void FillResources(TSQLDatabaseConnectionItem& c)
{
    // Names a resource group and an access group that are inserted further down. The fixture
    // relies on such references not being enforced by the schema, here and for the dangling ones
    // below.
    Row(c, "Default_details",
        {{"Security_Level", "3"}, {"IQP_Threshold", "500"}, {"EAT_Max_Threshold", kNull},
         {"Main_Device_Group", "MAIN"}, {"Resource_Group_Unique", "RES000001"}, {"Access_Group_Unique", "ACC000001"},
         {"Min_Int_Device_Digit_Size", "3"}, {"Max_Int_Device_Digit_Size", "5"}, {"FAC_Code", "1234"}});
    // This group and the next differ in flow type only by the case of one letter, L against l, so
    // code that folds case would treat them alike. The third has NULL there and no description.
    Row(c, "Resource_Access_Groups",
        {{"Access_Group_Unique", "ACC000001"}, {"Access_Group_Description", "Local"}, {"Access_Group_Flow_Type", "L"}});
    Row(c, "Resource_Access_Groups",
        {{"Access_Group_Unique", "ACC000002"}, {"Access_Group_Description", "Lower"}, {"Access_Group_Flow_Type", "l"}});
    Row(c, "Resource_Access_Groups", {{"Access_Group_Unique", "ACC000003"}, {"Access_Group_Flow_Type", kNull}});
    Row(c, "Resource_Groups",
        {{"Resource_Group_Unique", "RES000001"}, {"Resource_Group_Description", "Reception"},
         {"Access_Group_Unique", "ACC000001"}});
    // Keys ending in 999999 are not stored by any row of the fixed set. They stand for references
    // whose target is gone, and adding a row with such a key would change what these cases mean.
    Row(c, "Resource_Groups",
        {{"Resource_Group_Unique", "RES000002"}, {"Resource_Group_Description", "Orphan"},
         {"Access_Group_Unique", "ACC999999"}});
    // DEV000002 goes in before DEV000001, so insertion order and key order differ. Its resource
    // group does not exist, while its access group does.
    Row(c, "Main_Device_Group_List",
        {{"Device_Unique_Ref", "DEV000002"}, {"Device_Name", "2002"}, {"Device_Type", "EXTN"},
         {"Resource_Group_Unique", "RES999999"}, {"Access_Group_Unique", "ACC000001"}});
    Row(c, "Main_Device_Group_List",
        {{"Device_Unique_Ref", "DEV000001"}, {"Device_Name", "2001"}, {"Device_Type", "EXTN"},
         {"Resource_Group_Unique", "RES000001"}, {"Access_Group_Unique", "ACC000001"}, {"Sync_ID", "sync-1"}});
    // Three cases of a link: both ends exist, the group is missing, the device is missing.
    Row(c, "Resource_Group_Allocations", {{"Device_Unique_Ref", "DEV000001"}, {"Resource_Group_Unique", "RES000001"}});
    Row(c, "Resource_Group_Allocations", {{"Device_Unique_Ref", "DEV000001"}, {"Resource_Group_Unique", "RES999999"}});
    Row(c, "Resource_Group_Allocations", {{"Device_Unique_Ref", "DEV999999"}, {"Resource_Group_Unique", "RES000001"}});
    // One link for each of the types RES, DEV and QUE, with targets that exist once the whole set
    // is in; the queue is added by FillRouting. The fourth row hangs on an access group that is
    // not there.
    Row(c, "Resource_Access_Internal",
        {{"Access_Group_Unique", "ACC000001"}, {"Link_Type", "RES"}, {"Link_Unique_Ref", "RES000001"}});
    Row(c, "Resource_Access_Internal",
        {{"Access_Group_Unique", "ACC000001"}, {"Link_Type", "DEV"}, {"Link_Unique_Ref", "DEV000001"}});
    Row(c, "Resource_Access_Internal",
        {{"Access_Group_Unique", "ACC000001"}, {"Link_Type", "QUE"}, {"Link_Unique_Ref", "QUE000001"}});
    Row(c, "Resource_Access_Internal",
        {{"Access_Group_Unique", "ACC999999"}, {"Link_Type", "RES"}, {"Link_Unique_Ref", "RES000001"}});
    // Property_Type is given as an empty string, which is not the same as the kNull used
    // elsewhere.
    Row(c, "Environment_Properties",
        {{"Property_Name", "VERSION"}, {"Property_Unique", "ENV"}, {"Property_Data", "7.1"}, {"Property_Value", "7"},
         {"Property_Type", ""}});
}

// Queues, skills, agents and what hangs on them.
void FillRouting(TSQLDatabaseConnectionItem& c)
{
    // The flags use Y, N, y and T, so a reader shows how it treats case and other letters.
    // Queue_Unique_Link starts with the key of the second queue but has more text after it, so
    // comparing the whole value would not find that queue.
    Row(c, "Queue_Details",
        {{"Queue_Unique_Ref", "QUE000001"},
         {"Queue_Name", "Reception"},
         {"Queue_Unique_Link", "QUE000002 and more"},
         {"Queue_Type", "ACDQ"},
         {"Queue_Priority", "2"},
         {"Queue_Location", kNull},
         {"In_Service", "Y"},
         {"Wrapup_Time", "15"},
         {"Completion_Group_1", "CMP000001"},
         {"Calls_Waiting_Limit_Threshold", "10"},
         {"Calls_Waiting_Limit_Flashing", "Y"},
         {"Calls_Waiting_Limit_Warning", "N"},
         {"Ring_Average_Wait_Flashing", "y"},
         {"Ring_Longest_Wait_Flashing", "T"},
         {"Active_Long_Ring_Warning", "Y"},
         {"GOS1_AGR_Percent_Calls", "80"},
         {"GOS2_AGR_Percent_Calls", "90"}});
    // Leaves the priority, the service flag and the thresholds out, so this queue shows what the
    // column defaults give.
    Row(c, "Queue_Details",
        {{"Queue_Unique_Ref", "QUE000002"}, {"Queue_Name", "Night"}, {"Queue_Type", "XXXXX"},
         {"Queue_Location", "Floor 2"}});
    Row(c, "Skill_Details",
        {{"Skill_Unique_Ref", "SKL000001"}, {"Skill_Name", "French"}, {"Skill_Priority", "1"}, {"System_Skill", "N"}});
    Row(c, "Skill_Details", {{"Skill_Unique_Ref", "SKL000002"}, {"Skill_Name", "German"}});
    // The agents also go in with the higher key first. AGT000002 gets no Agent_Options row below,
    // so it stands for an agent without options.
    Row(c, "Agent_Details",
        {{"Agent_Unique_Ref", "AGT000002"}, {"Login_Type", "SUP"}, {"Login_Name", "bob"}, {"Full_Name", "Bob"}});
    Row(c, "Agent_Details",
        {{"Agent_Unique_Ref", "AGT000001"}, {"Login_Type", "CNSLA"}, {"Login_Name", "ann"}, {"Password", "secret"},
         {"Full_Name", "Ann"}, {"Security_Level", "4"}, {"Agent_Location", "2001"}, {"Device_Options", "DCHED"}});
    // WEB_Ind is NULL beside two flags that are set. The row after it belongs to an agent that
    // does not exist.
    Row(c, "Agent_Options", {{"Agent_Unique_Ref", "AGT000001"}, {"ICD_Ind", "Y"}, {"Console_Ind", "Y"}, {"WEB_Ind", kNull}});
    Row(c, "Agent_Options", {{"Agent_Unique_Ref", "AGT999999"}, {"ICD_Ind", "Y"}});
    Row(c, "Agent_Forwarding",
        {{"Forward_Unique_Ref", "FWD000001"}, {"Agent_Unique_Ref", "AGT000001"}, {"Forward_Redirection_Type", "FWDNA"},
         {"Forward_Destination", "2099"}});
    Row(c, "Agent_Forwarding", {{"Forward_Unique_Ref", "FWD000002"}, {"Agent_Unique_Ref", "AGT999999"}});
    // The first agent has two real skills. The second has just one row, and its skill does not
    // exist, so no usable skill is left for it.
    Row(c, "Agent_Skills", {{"Agent_Unique_Ref", "AGT000001"}, {"Skill_Unique_Ref", "SKL000001"}, {"Skill_Level", "5"}});
    Row(c, "Agent_Skills", {{"Agent_Unique_Ref", "AGT000001"}, {"Skill_Unique_Ref", "SKL000002"}, {"Skill_Level", "3"}});
    Row(c, "Agent_Skills", {{"Agent_Unique_Ref", "AGT000002"}, {"Skill_Unique_Ref", "SKL999999"}, {"Skill_Level", "1"}});
    Row(c, "Queue_Skills", {{"Queue_Unique_Ref", "QUE000001"}, {"Skill_Unique_Ref", "SKL000001"}, {"Skill_Level", "7"}});
    Row(c, "Queue_Skills", {{"Queue_Unique_Ref", "QUE999999"}, {"Skill_Unique_Ref", "SKL000001"}, {"Skill_Level", "7"}});
    // The template has no items, and the item below names a template that does not exist, so
    // neither finds its counterpart.
    Row(c, "Skill_Templates",
        {{"Skill_Template_Ref", "SKT000001"}, {"Skill_Template_Desc", "Languages"}, {"Skill_Template_Type", "STD"},
         {"Skill_Default_Template", "Y"}, {"Date_Time", "2026-01-05 08:30:00"}});
    Row(c, "Skill_Templates_Items",
        {{"Skill_Template_Ref", "SKT999999"}, {"Skill_Unique_Ref", "SKL000001"}, {"Skill_Level", "4"}});

    // Reason codes: ANR, OOT and two completion codes.
    Row(c, "Reason_Codes",
        {{"Reason_Unique_Ref", "RSN000001"}, {"Reason_Type", "ANR"}, {"Reason_Code", "LUNCH"}, {"Reason_Value", "1"}});
    Row(c, "Reason_Codes",
        {{"Reason_Unique_Ref", "RSN000002"}, {"Reason_Type", "OOT"}, {"Reason_Code", "CLOSD"},
         {"Reason_Description", "Closed"}});
    Row(c, "Reason_Codes", {{"Reason_Unique_Ref", "RSN000003"}, {"Reason_Type", "CCT"}, {"Reason_Code", "SALE"}});
    Row(c, "Reason_Codes", {{"Reason_Unique_Ref", "RSN000004"}, {"Reason_Type", "CCT"}, {"Reason_Code", "INFO"}});
    Row(c, "Completion_Groups", {{"Completion_Unique_Ref", "CMP000001"}, {"Completion_Name", "Outcomes"}});
    // The group holds a CCT reason and also RSN000001, which is of type ANR. RSN000004 is a CCT
    // reason that belongs to no group.
    Row(c, "Completion_Codes", {{"Completion_Unique_Ref", "CMP000001"}, {"Reason_Unique_Ref", "RSN000003"}});
    Row(c, "Completion_Codes", {{"Completion_Unique_Ref", "CMP000001"}, {"Reason_Unique_Ref", "RSN000001"}});

    // Filters: two of the queue, a QUEM, a second QUEM; three of an agent.
    const auto filter = [&](const char* ref, const char* owner, const char* type, const char* seq) {
        // The owner goes into Queue_Unique_Ref even when it is an agent's key, as for the
        // AGT000001 filters below, so the prefix of the key tells the two kinds apart.
        Row(c, "Queue_Filters",
            {{"Filter_Unique_Ref", ref}, {"Queue_Unique_Ref", owner}, {"Filter_Type", type}, {"Filter_Seq", seq}});
    };
    filter("FLT000001", "QUE000001", "CLIM", "1");
    filter("FLT000002", "QUE000001", "QUEM", "2");
    filter("FLT000003", "QUE000001", "QUEM", "3");
    // Has the highest filter key but goes in ahead of the agent's filters, and it gets no items.
    // Filter_Seq follows the order within an owner, not the key.
    filter("FLT000007", "QUE000001", "DDIM", "4");
    filter("FLT000004", "AGT000001", "AGTM", "1");
    filter("FLT000005", "AGT000001", "AGTL", "2");
    // A QUEM filter owned by an agent, where the other two QUEM filters belong to a queue. It has
    // no items either.
    filter("FLT000006", "AGT000001", "QUEM", "3");
    // The group is an optional so that a call can pass kNull; a const char* parameter could not
    // take it.
    const auto item = [&](const char* ref, const char* filterRef, const V& group, const char* content) {
        Row(c, "Queue_Filter_Items",
            {{"Filter_Item_Unique_Ref", ref}, {"Filter_Unique_Ref", filterRef}, {"Item_Seq", "1"},
             {"Filter_Data", "0123"}, {"Resource_Group_Unique", group}, {"Data_Content", content}});
    };
    // The first filter gets two items, one with a real resource group and one with a dangling
    // group. The other items have no group and name their filters in descending order, 5, 4, 3, 2,
    // so items do not arrive in the order of their filters.
    item("FLI000001", "FLT000001", "RES000001", "TEL");
    item("FLI000002", "FLT000001", "RES999999", "TEL");
    item("FLI000003", "FLT000005", kNull, "TEL");
    item("FLI000004", "FLT000004", kNull, "INT");
    item("FLI000005", "FLT000003", kNull, "TEL");
    item("FLI000006", "FLT000002", kNull, "TEL");

    Row(c, "Queue_Messages",
        {{"Queue_Unique_Ref", "QUE000001"}, {"Message_Unique_Ref", "QMS000001"}, {"Message_Type", "MSTND"},
         {"Play_Interval", "30"}});
    Row(c, "Queue_Messages", {{"Queue_Unique_Ref", "QUE999999"}, {"Message_Unique_Ref", "QMS000002"}});
    Row(c, "Out_Of_Hours",
        {{"BH_Unique_Ref", "BHH000001"}, {"Queue_Unique_Ref", "QUE000001"}, {"Type", "DAY"}, {"Day_Type", "2"},
         {"Day_Desc", "Monday and then some more"}, {"Date_Time", "2026-01-05 00:00:00"}});
    // A DATE entry with neither a day nor a date, beside the fully filled DAY entry above. The
    // next row hangs on a missing queue.
    Row(c, "Out_Of_Hours", {{"BH_Unique_Ref", "BHH000002"}, {"Queue_Unique_Ref", "QUE000002"}, {"Type", "DATE"}});
    Row(c, "Out_Of_Hours", {{"BH_Unique_Ref", "BHH000003"}, {"Queue_Unique_Ref", "QUE999999"}, {"Type", "DAY"}});
    const auto bhItem = [&](const char* ref, const char* from) {
        Row(c, "Out_Of_Hours_Details",
            {{"BHI_Unique_Ref", ref}, {"BH_Unique_Ref", "BHH000001"}, {"Reason_Unique_Ref", "RSN000002"},
             {"From_Time", from}, {"To_Time", "17:30:00"}, {"Destination_Type", "EXTN"}, {"Destination", "2099"}});
    };
    // The later start goes in first and also has the higher key, so reading in insertion order
    // gives the afternoon before the morning. Both ranges end at 17:30:00 and therefore overlap
    // from 12:00:00 on.
    bhItem("BHI000002", "12:00:00");
    bhItem("BHI000001", "08:00:00");
    const auto overflow = [&](const char* queue, const char* idx, const char* data) {
        Row(c, "Queue_Overflow_Details",
            {{"Queue_Unique_Ref", queue}, {"Overflow_Type", "TIME"}, {"Queue_Code_Idx", idx},
             {"Overflow_Destination_Type", "QUEUE"}, {"Overflow_Destination", "QUE000002"}, {"Overflow_Data", data}});
    };
    // The index repeats the queue's key with a running number. Two steps of one queue, 60 and 120,
    // are followed by one whose queue is missing.
    overflow("QUE000001", "QUE000001-01", "60");
    overflow("QUE000001", "QUE000001-02", "120");
    overflow("QUE999999", "QUE999999-01", "5");
}

// The directory, contacts, presence and contact properties.
void FillDirectory(TSQLDatabaseConnectionItem& c)
{
    // The blanks around the name are stored as given, since Literal does not trim. A lookup by the
    // plain name works only if the reader trims it.
    Row(c, "Contact_Properties",
        {{"Contact_Property_Ref", "CPN000003"}, {"Property_Name", "  First Name  "}, {"Property_Size", "50"},
         {"Keyword_Search_Ind", "Y"}, {"Permanent_Ind", "Y"}});
    Row(c, "Contact_Properties", {{"Contact_Property_Ref", "CPN000008"}, {"Property_Name", "Email"}});
    Row(c, "Directory_Regions", {{"Dir_Region_Ref", "REG000001"}, {"Region_Name", "North"}});
    Row(c, "Directory_Branches",
        {{"Dir_Branch_Ref", "BRN000001"}, {"Dir_Region_Ref", "REG000001"}, {"Branch_Name", "Leeds"},
         {"Branch_Code", "LDS"}});
    // The region is missing, and the department DPT000002 below hangs on this branch. Its own
    // parent exists, so the gap is one level further up.
    Row(c, "Directory_Branches", {{"Dir_Branch_Ref", "BRN000002"}, {"Dir_Region_Ref", "REG999999"}});
    Row(c, "Directory_Branch_Queues", {{"Dir_Branch_Ref", "BRN000001"}, {"Queue_Unique_Ref", "QUE000001"}});
    Row(c, "Directory_Branch_Queues", {{"Dir_Branch_Ref", "BRN000001"}, {"Queue_Unique_Ref", "QUE999999"}});
    Row(c, "Directory_Depts",
        {{"Dir_Dept_Ref", "DPT000001"}, {"Dir_Branch_Ref", "BRN000001"}, {"Dept_Name", "Sales"}, {"Dept_Priority", "2"}});
    Row(c, "Directory_Depts", {{"Dir_Dept_Ref", "DPT000002"}, {"Dir_Branch_Ref", "BRN000002"}});

    // Two internal contacts with extensions, one external contact.
    const auto contact = [&](const char* ref, const char* type) {
        Row(c, "Contact_Header", {{"Contact_Unique_Ref", ref}, {"Contact_Type", type}});
    };
    const auto number = [&](const char* ref, const char* contactRef, const char* type, const char* digits) {
        Row(c, "Contact_Numbers",
            {{"Number_Unique_Ref", ref}, {"Contact_Unique_Ref", contactRef}, {"Device_Type", type},
             {"Device_Number", digits}});
    };
    const auto contactItem = [&](const char* ref, const char* contactRef, const char* property, const char* data) {
        Row(c, "Contact_Items",
            {{"Contact_Item_Ref", ref}, {"Contact_Unique_Ref", contactRef}, {"Contact_Property_Ref", property},
             {"Property_Data", data}});
    };
    // CON000003 is the external contact, although its number below is of type INTNL, so the
    // contact's type and the number's type can disagree.
    contact("CON000001", "INTNL");
    contact("CON000002", "INTNL");
    contact("CON000003", "EXTNL");
    contact("CON000004", "INTNL");
    // 2001 and 2002 are also the names of the two devices in FillResources. No device is named
    // 2003 or 2004, so those numbers match none.
    number("NUM000001", "CON000001", "INTNL", "2001");
    number("NUM000002", "CON000002", "INTNL", "2002");
    number("NUM000003", "CON000003", "INTNL", "2003");
    number("NUM000004", "CON000004", "INTNL", "2004");
    contactItem("CIT000001", "CON000001", "CPN000003", "Ann");
    // CPN000005 has no row in Contact_Properties, so this item refers to a property that is not
    // defined here.
    contactItem("CIT000002", "CON000001", "CPN000005", "Smith");
    contactItem("CIT000003", "CON000002", "CPN000003", "Bob");
    // Once trimmed and put in lower case, this is the same address as the one of CON000003 below,
    // so two contacts share it. Compared as stored, they differ.
    contactItem("CIT000004", "CON000002", "CPN000008", "  Ann.Smith@Example.COM ");
    contactItem("CIT000005", "CON000003", "CPN000003", "Carl");
    contactItem("CIT000006", "CON000003", "CPN000008", "ann.smith@example.com");
    contactItem("CIT000007", "CON000004", "CPN000008", "dora@example.com");

    Row(c, "Presence_Status",
        {{"Presence_Status_Ref", "PRS000001"}, {"Presence_Status_Type", "USER"}, {"Display_Name", "In a meeting"},
         {"DND", "Y"}});
    Row(c, "Presence_Status", {{"Presence_Status_Ref", "PRS000002"}, {"Presence_Status_Type", "SYS"}});
    // The three rows cover an internal contact with an event time, an external contact, and an
    // internal contact without an event time.
    Row(c, "Contact_Status",
        {{"Contact_Status_Ref", "CST000001"}, {"Contact_Unique_Ref", "CON000001"}, {"Presence_Status_Ref", "PRS000001"},
         {"Presence_Status_Type", "USER"}, {"Event_TDS", "2026-01-05 09:15:00"}});
    Row(c, "Contact_Status",
        {{"Contact_Status_Ref", "CST000002"}, {"Contact_Unique_Ref", "CON000003"}, {"Presence_Status_Ref", "PRS000002"},
         {"Presence_Status_Type", "SYS"}});
    Row(c, "Contact_Status",
        {{"Contact_Status_Ref", "CST000003"}, {"Contact_Unique_Ref", "CON000004"}, {"Presence_Status_Ref", "PRS000001"},
         {"Presence_Status_Type", "USER"}});
}

void FillExtSources(TSQLDatabaseConnectionItem& c)
{
    // The source types are an empty string, blanks only, and a real value, so a reader has to
    // decide whether the first two count as the same.
    Row(c, "Ext_Source_Header", {{"Source_Unique_Ref", "SRC000001"}, {"Source_Description", "AD"}, {"Source_Type", ""}});
    Row(c, "Ext_Source_Header", {{"Source_Unique_Ref", "SRC000002"}, {"Source_Type", "   "}});
    Row(c, "Ext_Source_Header", {{"Source_Unique_Ref", "SRC000003"}, {"Source_Type", "PBX"}});
    // Destination_Property holds the name of a contact property, Email, and not its CPN key. The
    // padded description is there to show whether blanks survive.
    Row(c, "Ext_Source_Mapping",
        {{"Source_Mapping_Unique_Ref", "MAP000001"}, {"Source_Unique_Ref", "SRC000001"},
         {"Source_Mapping_Description", "  padded  "}, {"Destination_Property", "Email"}, {"Direction_Type", "I"}});
    Row(c, "Ext_Source_Mapping", {{"Source_Mapping_Unique_Ref", "MAP000002"}, {"Source_Unique_Ref", "SRC999999"}});
    Row(c, "Ext_Source_Properties",
        {{"Source_Unique_Ref", "SRC000001"}, {"Property_Name", "Host "}, {"Property_Data", " ldap.example "}});
    Row(c, "Ext_Source_Rule_Header",
        {{"Source_Rule_Unique_Ref", "RUL000001"}, {"Source_Unique_Ref", "SRC000001"}, {"Rule_Name", "All"}});
    Row(c, "Ext_Source_Rule_Header", {{"Source_Rule_Unique_Ref", "RUL000002"}, {"Source_Unique_Ref", "SRC000002"}});
    const auto ruleItem = [&](const char* source, const char* rule, const char* seq) {
        Row(c, "Ext_Source_Rule_Items",
            {{"Source_Unique_Ref", source}, {"Source_Rule_Unique_Ref", rule}, {"Rule_Seq", seq},
             {"Property_Name", "ou"}, {"Rule_Operator", "EQ"}});
    };
    // Sequence 2 goes in before 10. Sorted as numbers they keep this order, but as text "10" comes
    // before "2".
    ruleItem("SRC000001", "RUL000001", "2");
    ruleItem("SRC000001", "RUL000001", "10");
    ruleItem("SRC000002", "RUL000001", "1");  // a rule of another source
    ruleItem("SRC999999", "RUL000001", "3");
    Row(c, "Directory_Groups", {{"Directory_Group_Unique_Ref", "DGP000001"}, {"Directory_Group_Name", "Staff"}});
    const auto ruleGroup = [&](const char* group) {
        Row(c, "Ext_Source_Rule_Group",
            {{"Source_Unique_Ref", "SRC000001"}, {"Source_Rule_Unique_Ref", "RUL000001"},
             {"Directory_Group_Unique_Ref", group}, {"Max_Records", "100"}});
    };
    ruleGroup("DGP000001");
    ruleGroup("DGP000009");  // its directory group is gone
}

void FillCommunities(TSQLDatabaseConnectionItem& c)
{
    // Full_Access is y here, Y in the next community and left out in the third, so the case of the
    // letter matters to whoever reads it.
    Row(c, "Community_Details",
        {{"Community_Unique", "CDU000001"}, {"Community_Name", "Front desk"}, {"Full_Access", "y"},
         {"Resource_Group_Unique", "RES000001"}});
    Row(c, "Community_Details", {{"Community_Unique", "CDU000002"}, {"Community_Name", "All"}, {"Full_Access", "Y"}});
    Row(c, "Community_Details", {{"Community_Unique", "CDU000000"}, {"Community_Name", "Stored default"}});
    Row(c, "Community_Elements",
        {{"Community_Unique", "CDU000001"}, {"Element_Type", "QUE"}, {"Permission_Create", "Y"},
         {"Permission_Delete", "y"}});
    Row(c, "Community_Elements", {{"Community_Unique", "CDU999999"}, {"Element_Type", "USR"}});
    // Points at a single queue through Instance_Unique, while the Community_Elements row above
    // speaks of the QUE type as a whole.
    Row(c, "Community_Items",
        {{"Community_Item_Unique", "CMI000001"}, {"Community_Unique", "CDU000001"}, {"Element_Type", "QUE"},
         {"Permission_Read", "Y"}, {"Instance_Unique", "QUE000001"}});
    Row(c, "Community_Items", {{"Community_Item_Unique", "CMI000002"}, {"Community_Unique", "CDU999999"}});
    Row(c, "Permission_Properties",
        {{"Feature_Type", "QUEUES"}, {"Login_Type", "CNSLA"}, {"Permanent", "Y"}, {"Boolean_Feature", kNull}});
    Row(c, "Permission_Groups",
        {{"Permission_Unique", "PGR000001"}, {"Permission_Group_Name", "Operators"}, {"Community_Unique", "CDU000001"}});
    Row(c, "Permission_Groups",
        {{"Permission_Unique", "TYO761337"}, {"Permission_Group_Name", "Stored"}, {"Community_Unique", "CDU000002"}});
    Row(c, "Permission_Groups", {{"Permission_Unique", "PGR000003"}, {"Community_Unique", "CDU999999"}});
    // Feature_Type repeats the QUEUES of the Permission_Properties row. The item is in turn the
    // parent of the instance row below, which names one queue.
    Row(c, "Permission_Group_Items",
        {{"Permission_Item_Unique", "PGI000001"}, {"Permission_Unique", "PGR000001"}, {"Feature_Type", "QUEUES"},
         {"Permission_Read", "Y"}, {"Permission_Write", "N"}});
    Row(c, "Permission_Group_Items", {{"Permission_Item_Unique", "PGI000002"}, {"Permission_Unique", "TYO761337"}});
    Row(c, "Permission_Group_Instances", {{"Permission_Item_Unique", "PGI000001"}, {"Element", "QUE000001"}});
}

void FillSmallTables(TSQLDatabaseConnectionItem& c)
{
    Row(c, "Message_Groups",
        {{"Message_Group_Unique", "MSG000001"}, {"Message_Description", "Callbacks"}, {"Display_Seq", "1"},
         {"Message_Timeout", kNull}});
    Row(c, "Message_Group_Items",
        {{"Message_Item_Unique", "MSI000001"}, {"Message_Group_Unique", "MSG000001"}, {"Display_Name", "Call back"}});
    Row(c, "Message_Group_Items", {{"Message_Item_Unique", "MSI000002"}, {"Message_Group_Unique", "MSG999999"}});
    // Inserted as 3, 1, 2, so neither insertion order nor its reverse looks like sorted output.
    Row(c, "Page_Group", {{"Group_No", "3"}, {"Group_Description", "Third"}});
    Row(c, "Page_Group", {{"Group_No", "1"}, {"Group_Description", "First"}});
    Row(c, "Page_Group", {{"Group_No", "2"}, {"Group_Description", "Second"}});
    Row(c, "Notes_Keyword",
        {{"Notes_Unique_Ref", "NOT000001"}, {"Notes_Keyword", "urgent"}, {"Notes_Description", "Call back today"}});
    Row(c, "Speed_Dials",
        {{"Speed_Dials_Unique_Ref", "SPD000001"}, {"Agent_Unique_Ref", "AGT999999"}, {"Number", "0800 123"},
         {"Name", "Help desk"}});
    // The stripped number still holds a plus sign, brackets and blanks, and the next entry has a
    // word in place of a number. Code that expects digits only meets both cases.
    Row(c, "CLI_Numbers",
        {{"Unique_Ref_No", "CLI000001"}, {"CLI_Number", "+44 (0)20 7946 0000"}, {"CLI_Tag", "Head office"},
         {"CLI_Stripped_No", "+44 (20) 7946 0000"}});
    Row(c, "CLI_Numbers",
        {{"Unique_Ref_No", "CLI000002"}, {"CLI_Number", "Withheld"}, {"CLI_Tag", "Anonymous"},
         {"CLI_Stripped_No", "Withheld"}});
    Row(c, "DDI_Numbers",
        {{"Unique_Ref_No", "DDI000001"}, {"DDI_Number", "01132 496000"}, {"DDI_Tag", "Sales line"},
         {"DDI_Stripped_No", "01132 496000"}});
}

}  // namespace

// Writes the whole fixed set in one transaction, so a test never starts on half of it. The keys
// are fixed, so a second call on the same database would repeat them.
void FillConfiguration(TSQLDatabaseConnectionItem& connection)
{
    connection.Database.StartTransaction();
    try {
        FillResources(connection);
        FillRouting(connection);
        FillDirectory(connection);
        FillExtSources(connection);
        FillCommunities(connection);
        FillSmallTables(connection);
    } catch (...) {
        // Undoes the groups already written before the original exception goes on.
        connection.EndTransaction(false);
        throw;
    }
    if (connection.EndTransaction(true) != 1) throw std::runtime_error("fixture: commit failed");
}

namespace {

// Pads the number to six digits: DEV and 42 give DEV000042. The size test keeps the unsigned
// subtraction from wrapping; a number of seven digits is kept whole and makes a longer key.
std::string Ref(const char* prefix, int n)
{
    std::string digits = std::to_string(n);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return prefix + digits;
}

}  // namespace

// Builds rows table by table. Each table commits on its own, so a failure leaves the earlier
// tables filled. With FirstNumber 5001, the first device is DEV005001; names, extensions and login
// names still count from 1.
void GenerateConfiguration(TSQLDatabaseConnectionItem& c, const TGeneratedSize& size)
{
    // Every key numbered from size.FirstNumber on.
    const auto Key = [&size](const char* prefix, int n) { return Ref(prefix, size.FirstNumber - 1 + n); };
    // One group per 100 devices, but at least one, because the rows below compute a remainder by
    // this number: 50 devices would give 0 and a division by zero.
    const int groups = std::max(1, size.Devices / 100);
    std::vector<std::vector<std::string>> rows;
    // All tables share one buffer. It is emptied after each write, or the next table would begin
    // with these rows. The columns must be listed in the order in which the values were pushed.
    const auto flush = [&](const std::string& table, const std::vector<std::string>& columns) {
        InsertRows(c, table, columns, rows);
        rows.clear();
    };
    // This key is written out and not numbered through Key; the groups and devices below name it
    // by the same text, so the three places change together.
    rows.push_back({"ACC000001", "All", "U"});
    flush("Resource_Access_Groups", {"Access_Group_Unique", "Access_Group_Description", "Access_Group_Flow_Type"});
    for (int g = 1; g <= groups; ++g) rows.push_back({Key("RES", g), "Group " + std::to_string(g), "ACC000001"});
    flush("Resource_Groups", {"Resource_Group_Unique", "Resource_Group_Description", "Access_Group_Unique"});
    // The remainder spreads devices evenly and stays within 1 to groups. With 250 devices there
    // are 2 groups: device 1 goes to group 2, device 2 to group 1.
    for (int d = 1; d <= size.Devices; ++d)
        rows.push_back({Key("DEV", d), std::to_string(10000 + d), "EXTN", Key("RES", 1 + d % groups), "ACC000001"});
    flush("Main_Device_Group_List",
          {"Device_Unique_Ref", "Device_Name", "Device_Type", "Resource_Group_Unique", "Access_Group_Unique"});
    // Uses the same formula as the device rows, so each allocation agrees with the group stored on
    // its device.
    for (int d = 1; d <= size.Devices; ++d) rows.push_back({Key("DEV", d), Key("RES", 1 + d % groups)});
    flush("Resource_Group_Allocations", {"Device_Unique_Ref", "Resource_Group_Unique"});

    // The number of skills does not follow the requested sizes. The remainders below rely on it to
    // stay on existing skills.
    const int skills = 50;
    for (int s = 1; s <= skills; ++s) rows.push_back({Key("SKL", s), "Skill " + std::to_string(s), "1"});
    flush("Skill_Details", {"Skill_Unique_Ref", "Skill_Name", "Skill_Priority"});
    for (int q = 1; q <= size.Queues; ++q)
        rows.push_back({Key("QUE", q), "Queue " + std::to_string(q), "ACDQ", "1", "Y", "10", "Y", "80"});
    flush("Queue_Details", {"Queue_Unique_Ref", "Queue_Name", "Queue_Type", "Queue_Priority", "In_Service",
                            "Calls_Waiting_Limit_Threshold", "Calls_Waiting_Limit_Flashing", "GOS1_AGR_Percent_Calls"});
    // Two neighbouring skills per queue, wrapping at the end: queue 1 gets 2 and 3, queue 49 gets
    // 50 and 1.
    for (int q = 1; q <= size.Queues; ++q) {
        rows.push_back({Key("QUE", q), Key("SKL", 1 + q % skills), "5"});
        rows.push_back({Key("QUE", q), Key("SKL", 1 + (q + 1) % skills), "3"});
    }
    flush("Queue_Skills", {"Queue_Unique_Ref", "Skill_Unique_Ref", "Skill_Level"});
    // Queues and agents share one run of filter keys. The agents' filters start after the last
    // queue's, so with 10 queues agent 1 gets number 11 and no key is used twice.
    for (int q = 1; q <= size.Queues; ++q) rows.push_back({Key("QUE", q), Key("FLT", q), "1", "CLIM"});
    for (int a = 1; a <= size.Agents; ++a)
        rows.push_back({Key("AGT", a), Key("FLT", size.Queues + a), "1", "AGTM"});
    flush("Queue_Filters", {"Queue_Unique_Ref", "Filter_Unique_Ref", "Filter_Seq", "Filter_Type"});
    // Runs over the combined range, giving each filter of a queue or an agent exactly one item.
    for (int f = 1; f <= size.Queues + size.Agents; ++f)
        rows.push_back({Key("FLT", f), Key("FLI", f), "1", "0113", Key("RES", 1 + f % groups)});
    flush("Queue_Filter_Items",
          {"Filter_Unique_Ref", "Filter_Item_Unique_Ref", "Item_Seq", "Filter_Data", "Resource_Group_Unique"});
    for (int q = 1; q <= size.Queues; ++q) rows.push_back({Key("QUE", q), Key("QMS", q), "MSTND", "30"});
    flush("Queue_Messages", {"Queue_Unique_Ref", "Message_Unique_Ref", "Message_Type", "Play_Interval"});
    for (int q = 1; q <= size.Queues; ++q) rows.push_back({Key("BHH", q), Key("QUE", q), "DAY", "2"});
    flush("Out_Of_Hours", {"BH_Unique_Ref", "Queue_Unique_Ref", "Type", "Day_Type"});
    // Each range hangs on the opening-hours row with the same number as its queue, written just
    // before.
    for (int q = 1; q <= size.Queues; ++q) rows.push_back({Key("BHI", q), Key("BHH", q), "08:00:00", "17:00:00"});
    flush("Out_Of_Hours_Details", {"BHI_Unique_Ref", "BH_Unique_Ref", "From_Time", "To_Time"});
    for (int q = 1; q <= size.Queues; ++q) rows.push_back({Key("QUE", q), Key("QUE", q) + "-1", "TIME", "60"});
    flush("Queue_Overflow_Details", {"Queue_Unique_Ref", "Queue_Code_Idx", "Overflow_Type", "Overflow_Data"});

    for (int a = 1; a <= size.Agents; ++a)
        rows.push_back({Key("AGT", a), "CNSLA", "user" + std::to_string(a), "Agent " + std::to_string(a),
                        std::to_string(20000 + a), "DCHED"});
    flush("Agent_Details",
          {"Agent_Unique_Ref", "Login_Type", "Login_Name", "Full_Name", "Agent_Location", "Device_Options"});
    for (int a = 1; a <= size.Agents; ++a) rows.push_back({Key("AGT", a), "Y", "N", "Y"});
    flush("Agent_Options", {"Agent_Unique_Ref", "ICD_Ind", "WEB_Ind", "Console_Ind"});
    // The second skill lies 7 further on, wrapping at 50, so an agent's two skills always differ:
    // agent 1 gets 2 and 9, agent 43 gets 44 and 1.
    for (int a = 1; a <= size.Agents; ++a) {
        rows.push_back({Key("AGT", a), Key("SKL", 1 + a % skills), "5"});
        rows.push_back({Key("AGT", a), Key("SKL", 1 + (a + 7) % skills), "2"});
    }
    flush("Agent_Skills", {"Agent_Unique_Ref", "Skill_Unique_Ref", "Skill_Level"});

    // Internal contacts: one number and five items each.
    const int contacts = size.ContactRows / 5;
    // ContactRows counts items, not contacts, and the division drops the remainder: 12 asked for
    // gives 2 contacts with 10 items, and fewer than 5 gives none.
    for (int k = 1; k <= contacts; ++k) rows.push_back({Key("CON", k), "INTNL"});
    flush("Contact_Header", {"Contact_Unique_Ref", "Contact_Type"});
    // Numbers start at 30001, agents' locations at 20001 and device names at 10001, so the ranges
    // stay apart up to 10000 devices and 10000 agents.
    for (int k = 1; k <= contacts; ++k) rows.push_back({Key("NUM", k), Key("CON", k), "INTNL", std::to_string(30000 + k)});
    flush("Contact_Numbers", {"Number_Unique_Ref", "Contact_Unique_Ref", "Device_Type", "Device_Number"});
    // The length of this list must stay equal to the 5 that ContactRows is divided by, or the
    // number of items no longer fits the request. The property definitions themselves are not
    // generated here.
    static const char* const properties[] = {"CPN000003", "CPN000005", "CPN000043", "CPN000053", "CPN000008"};
    // Counts on across contacts so that item keys do not repeat: contact 1 holds items 1 to 5,
    // contact 2 holds 6 to 10.
    int item = 0;
    for (int k = 1; k <= contacts; ++k) {
        for (const char* p : properties) {
            ++item;
            rows.push_back({Key("CIT", item), Key("CON", k), p, "value " + std::to_string(item)});
        }
    }
    flush("Contact_Items", {"Contact_Item_Ref", "Contact_Unique_Ref", "Contact_Property_Ref", "Property_Data"});
}

}  // namespace server::testing
