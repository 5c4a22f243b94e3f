/*
 * Builds the list of table definitions for the configuration and logging databases once and
 * answers queries from it. Tables with a statement class contribute the definition of their shape;
 * the others are written out by the helper functions. MakeSchema() collects them in a fixed order
 * and marks each with the databases it belongs to. DatabaseSchema() keeps the result in a static,
 * SchemaTables() copies out the part for one database, and FindSchemaTable() returns a pointer
 * into the shared list.
 */
#include "Server/Source/model/DatabaseSchema.h"

#include <string>

#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "common/sql/ContactSummaries.h"

namespace server {

namespace {

using common::TSQLColumnDef;
using common::TSQLColumnType;
using common::TSQLTableDef;

// Only text columns carry a width; Int() and Date() pass 0 in its place.
TSQLColumnDef Text(const char* name, int width) { return {name, TSQLColumnType::Text, width}; }
TSQLColumnDef Int(const char* name) { return {name, TSQLColumnType::Integer, 0}; }
TSQLColumnDef Date(const char* name) { return {name, TSQLColumnType::DateTime, 0}; }

// The header row of a call: RecordNo and Call, then the columns that the
// call's history header collects. The header keeps its texts unbounded, so
// the text columns are given room beyond the record fields they come from.
TSQLTableDef CallDetails001()
{
    // Take column names from the code that uses this table and not from its neighbours: it has
    // Reason_Unique_ref where Call_Details_002 has Reason_Unique_Ref, and the two differ in any
    // case-sensitive comparison.
    TSQLTableDef t;
    t.Name = "Call_Details_001";
    t.Columns = {Int("RecordNo"),
                 Text("Call", 16),
                 Text("Call_Type", 40),
                 Text("Trunk", 40),
                 Date("Start_Date_time"),
                 Date("End_Date_time"),
                 Int("Interface_ID"),
                 Int("Call_Duration"),
                 Int("Alerting_Time"),
                 Int("Connected_Time"),
                 Int("Wrapup_Time"),
                 Int("Completion_Time"),
                 Text("DDI_Unique_Ref", 40),
                 Text("CLI_Unique_Ref", 40),
                 Text("Call_Category_Code", 40),
                 Text("Redirected_Ind", 40),
                 Text("Redirected_Type", 40),
                 Text("Redirected_Device_Type", 40),
                 Text("Redirected_Device", 40),
                 Text("CLI", 40),
                 Text("DDI", 40),
                 Text("Delivery_Queue_Unique_Ref", 40),
                 Text("Resource_Group_Unique", 40),
                 Text("Agent_Unique_Ref", 40),
                 Int("AgentSkillLevel"),
                 Text("Reason_Code", 40),
                 Text("Completion_Code", 40),
                 Text("Analysis_Code1", 40),
                 Text("Analysis_Code2", 40),
                 Text("Analysis_Code3", 40),
                 Text("Reason_Unique_ref", 40),
                 Text("Filter_Item_Unique_Ref", 40),
                 Text("Arrival_Queue_Unique_ref", 40),
                 Text("Source_Queue_Unique_Ref", 40),
                 Text("Final_Queue_Unique_Ref", 40),
                 Text("Agent_Category", 40)};
    // RecordNo identifies the row. Call gets an index of its own because it is not part of the
    // key, and a search by call would otherwise have to scan the table.
    t.PrimaryKey = {"RecordNo"};
    t.Indexes = {{"Call"}};
    return t;
}

// One row per call event, inserted by position by the journal.
TSQLTableDef CallDetails002()
{
    // An insert by position matches values to columns by their order alone, so this order is part
    // of the contract with the journal: a column moved or added in the middle would shift the
    // later values into the wrong columns. Call repeats from event to event, so it is indexed and
    // RecordNo is the key.
    return {"Call_Details_002",
            {Int("RecordNo"), Text("Call", 16), Int("Item_No"), Text("Call_Event", 5), Date("Date_Time"),
             Text("Device_Type", 5), Text("Device", 40), Text("Agent_Unique_Ref", 9), Text("DDI", 40),
             Text("CLI", 40), Text("Reason_Unique_Ref", 9), Text("Reason_Type", 5), Int("Duration")},
            {"RecordNo"},
            {{"Call"}}};
}

// One row per agent event, inserted by position by the journal.
TSQLTableDef AgentDetails001()
{
    // The order of the columns is bound to the journal's insert here as well. An agent has many
    // rows, so Agent_Unique_Ref can only be an index beside the key RecordNo.
    return {"Agent_Details_001",
            {Int("RecordNo"), Text("Agent_Unique_Ref", 9), Text("Agent_Event", 5), Date("Date_Time"),
             Text("Device", 40), Text("Extension", 40), Text("Call", 16), Text("Reason_Type", 5),
             Text("Reason_Unique_Ref", 9), Text("IP_Address", 16), Int("Duration"), Text("Session_ID", 13),
             Text("Agent_Category", 5)},
            {"RecordNo"},
            {{"Agent_Unique_Ref"}}};
}

// The statistics summaries have no column names in any statement: by
// position, the fields of their statement classes.
TSQLTableDef StatsSummary(int number)
{
    // The three variants share the last three columns and differ at the front: number 1 starts
    // with Reference, number 2 with Name in its place, and number 3 with SummaryType followed by
    // Reference. None of them gets a key or an index.
    TSQLTableDef t;
    // The two zeros are fixed text, so the name has three digits only for numbers 1 to 9; 3 gives
    // Stats_Summary_003.
    t.Name = "Stats_Summary_00" + std::to_string(number);
    // SummaryType must be added before the reference column, since the position of a column is all
    // that the statements go by.
    if (number == 3) t.Columns.push_back(Text("SummaryType", 5));
    t.Columns.push_back(number == 2 ? Text("Name", 40) : Text("Reference", 9));
    t.Columns.push_back(Date("SummaryTime"));
    t.Columns.push_back(Int("Count1"));
    t.Columns.push_back(Int("Count2"));
    return t;
}

// The one row of key counters: for each record kind a counter and its
// three-letter prefix.
TSQLTableDef UniqueNumbers()
{
    // The entries are the stems of column names, so changing one renames two columns. The 41 kinds
    // give a table of 82 columns.
    static const char* const kinds[] = {
        "Agent",        "Queue",       "Skill",         "Filter",         "Reason",
        "Filter_Item",  "DDI",         "CLI",           "Forward",        "Contact",
        "Contact_Number", "Contact_Info", "Directory_Group", "Directory_Group_Number", "Allocation",
        "OOH",          "OOHI",        "Completion",    "Contact_Item",   "MessageGroup",
        "MessageGroupItem", "Device",  "Resource",      "Access",         "Dir_Region",
        "Dir_Branch",   "Dir_Dept",    "JobTitle",      "Dir_DeptURL",    "Speed_Dial",
        "Notes_Keyword", "Presence_Status", "Contact_Status", "Ext_Source", "Ext_Mapping",
        "Ext_Rule",     "Skill_Template", "Community",  "Community_Item", "Permission",
        "Permission_Item",
    };
    // No primary key is set, as the table holds a single row.
    TSQLTableDef t;
    t.Name = "Unique_Numbers";
    for (const char* k : kinds) {
        // The stem Agent gives the integer column Agent_Unique and, right after it, the text
        // column Agent_Ref of width 3.
        t.Columns.push_back({std::string(k) + "_Unique", TSQLColumnType::Integer, 0});
        t.Columns.push_back({std::string(k) + "_Ref", TSQLColumnType::Text, 3});
    }
    return t;
}

// Collects the tables in the order in which SchemaTables() later hands them out. A new table has
// to be entered here, through the helper that fits its databases, or neither SchemaTables() nor
// FindSchemaTable() will know it.
std::vector<TSchemaTable> MakeSchema()
{
    std::vector<TSchemaTable> s;
    // The two flags stand for configuration and logging, in that order. The three helpers differ
    // only in these flags and in where the definition comes from: this one takes a shape, the
    // other two take a finished definition and move it into the list.
    const auto both = [&](const TStatementShape& shape) { s.push_back({shape.TableDef(), true, true}); };
    const auto logging = [&](TSQLTableDef t) { s.push_back({std::move(t), false, true}); };
    const auto configuration = [&](TSQLTableDef t) { s.push_back({std::move(t), true, false}); };

    // Agents, queues, skills, devices and routing.
    both(TICDCLINumbersUpdates::TableShape());
    both(TICDDDINumbersUpdates::TableShape());
    both(TICDSkillDetailsUpdates::TableShape());
    both(TICDAgentDetailsUpdates::TableShape());
    both(TICDAgentSkillsUpdates::TableShape());
    both(TICDAgentForwardingUpdates::TableShape());
    both(TICDAgentOptionsUpdates::TableShape());
    both(TICDQueueDetailsUpdates::TableShape());
    both(TICDQueueOverflowUpdates::TableShape());
    both(TICDQueueSkillsUpdates::TableShape());
    both(TICDReasonCodesUpdates::TableShape());
    both(TICDReasonCodeTypeUpdates::TableShape());
    both(TICDSiteDetailsUpdates::TableShape());
    both(TICDDefaultDetailsUpdates::TableShape());
    both(TICDMainDevicesUpdates::TableShape());
    both(TICDBHHeaderUpdates::TableShape());
    both(TICDBHItemUpdates::TableShape());
    both(TICDPageGroupUpdates::TableShape());
    both(TICDQueueFiltersUpdates::TableShape());
    both(TICDQueueFilterItemsUpdates::TableShape());
    both(TICDQueueMessagesUpdates::TableShape());
    // External sources and contacts.
    both(TExtSourceHeaderUpdates::TableShape());
    both(TExtSourcePropertyUpdates::TableShape());
    both(TExtSourceMappingUpdates::TableShape());
    both(TExtSourceRuleHeaderUpdates::TableShape());
    both(TExtSourceRuleGroupUpdates::TableShape());
    both(TExtSourceRuleItemUpdates::TableShape());
    both(TICDContactHeaderUpdates::TableShape());
    both(TICDContactNumbersUpdates::TableShape());
    both(TICDContactInfoUpdates::TableShape());
    // Directory, presence, resources, communities and permissions.
    both(TICDDirectoryGroupUpdates::TableShape());
    both(TICDDirectoryGroupNumberUpdates::TableShape());
    both(TICDDirectoryGroupAllocationUpdates::TableShape());
    both(TICDCompletionGroupUpdates::TableShape());
    both(TICDCompletionGroupCodeUpdates::TableShape());
    both(TContactPropertyUpdates::TableShape());
    both(TContactItemUpdates::TableShape());
    both(TMessageGroupUpdates::TableShape());
    both(TMessageGroupItemUpdates::TableShape());
    both(TPresenceStatusUpdates::TableShape());
    both(TContactStatusUpdates::TableShape());
    both(TDirectoryRegionUpdates::TableShape());
    both(TDirectoryBranchUpdates::TableShape());
    both(TDirectoryDepartmentUpdates::TableShape());
    both(TDirectoryBrachQueueUpdates::TableShape());
    both(TResourceGroupUpdates::TableShape());
    both(TResourceAccessGroupUpdates::TableShape());
    both(TResourceAccessInternalUpdates::TableShape());
    both(TResourceGroupAllocationUpdates::TableShape());
    both(TEnvironmentPropertyUpdates::TableShape());
    both(TICDNotesKeywordUpdates::TableShape());
    both(TICDSpeedDialsUpdates::TableShape());
    both(TICDSkillTemplateUpdates::TableShape());
    both(TICDSkillTemplateItemUpdates::TableShape());
    both(TCommunityDetailUpdate::TableShape());
    both(TCommunityElementUpdate::TableShape());
    both(TCommunityItemUpdate::TableShape());
    both(TPermissionPropertyUpdate::TableShape());
    both(TPermissionGroupUpdate::TableShape());
    both(TPermissionGroupItemUpdate::TableShape());
    both(TPermissionGroupInstanceUpdate::TableShape());
    // The contact summaries that clients search, kept beside their writer.
    for (TSQLTableDef& t : common::ContactSummaryTables()) configuration(std::move(t));
    // History, statistics and key counters.
    logging(CallDetails001());
    logging(CallDetails002());
    // The next two tables have statement shapes but belong to the logging database alone, so their
    // definitions are taken out of the shapes and passed to logging() and not to both().
    logging(TICDCallLinkDetailsUpdates::TableShape().TableDef());
    logging(TICDCallCompletionDetailsUpdates::TableShape().TableDef());
    logging(AgentDetails001());
    logging(StatsSummary(1));
    logging(StatsSummary(2));
    logging(StatsSummary(3));
    logging(UniqueNumbers());
    return s;
}

}  // namespace

const std::vector<TSchemaTable>& DatabaseSchema()
{
    // The schema is built on the first call, and concurrent first callers wait for it. It is const
    // from then on, so references and pointers into it stay valid until static destruction.
    static const std::vector<TSchemaTable> schema = MakeSchema();
    return schema;
}

// Returns copies, so a caller may change its list without touching the shared schema. A table
// marked for both databases appears in the result for either one.
std::vector<common::TSQLTableDef> SchemaTables(TSchemaDatabase database)
{
    std::vector<common::TSQLTableDef> out;
    // The conditional picks which flag to test: Configuration looks at InConfiguration, any other
    // value at InLogging. For Call_Details_001, with the flags false and true, only the logging
    // list gets the table.
    for (const auto& t : DatabaseSchema())
        if (database == TSchemaDatabase::Configuration ? t.InConfiguration : t.InLogging) out.push_back(t.Table);
    return out;
}

// Searches the tables of both databases from the front and compares names with regard to case, so
// "call_details_001" finds nothing. The pointer refers to the static schema; the caller must not
// delete it.
const common::TSQLTableDef* FindSchemaTable(std::string_view name)
{
    for (const auto& t : DatabaseSchema())
        if (t.Table.Name == name) return &t.Table;
    return nullptr;
}

}  // namespace server
