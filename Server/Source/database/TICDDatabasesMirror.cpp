// The start-up copy of the configuration tables into the logging database,
// so that history rows can be joined with what they refer to. For each table
// the keys the logging database already holds are read once; every
// configuration row is then written as an update when its key is there and
// its values differ from the logging row's, and as an insert when it is not
// (child rows only as inserts, and only when absent). One transaction per
// table; nothing is ever deleted.
//
// The rows are those of the in-memory configuration that the load has just
// filled (its lists, in their order), so that the copy holds what the server
// runs with: the rows the load took, with the values it settled. The tables
// the load keeps no list of (CLI and DDI numbers, reason code types,
// regions, branches and departments) are read from the configuration
// database.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/DatabaseSchema.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "common/SQLText.h"
#include "common/sql/TSQLError.h"

namespace server {

using common::QuotedFields;
using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;
using common::TSQLQuery;

namespace {

// One part of a composite key: the column, padded on the right with blanks
// to Pad characters (0: as it is).
struct TKeyPart {
    const char* Column;
    size_t Pad = 0;
};

// The text of a named column of the row at hand.
using TColumnText = std::function<std::string(const char* column)>;

struct TMirrorTable {
    const char* Table;        // the table, as reported and as selected
    const char* KeyQuery;     // keys already in the logging database
    std::vector<TKeyPart> Key;
    std::function<std::unique_ptr<TShapedUpdate>()> Make;
    std::vector<std::string> Skip{};  // columns not carried
    bool Logged = false;            // a failed key query is logged
    // The columns of a row that hold a password or PIN: written empty, so
    // that the configuration database stays the only home of a secret.
    std::function<std::vector<std::string>(const TColumnText&)> Secrets{};
};

struct TMirrorStep {
    const char* Reported;
    TMirrorTable Rows;
    std::vector<TMirrorTable> Children{};  // inserted when absent, in the same transaction
    bool SingleRow = false;              // Default_details: one row, by presence of any row
    bool OverflowIndex = false;          // Queue_Code_Idx is the key itself
};

template <class C>
std::function<std::unique_ptr<TShapedUpdate>()> Make()
{
    return [] { return std::make_unique<C>(); };
}

std::string KeyOf(const TSQLQuery& query, const std::vector<TKeyPart>& parts)
{
    std::string key;
    for (const TKeyPart& p : parts) {
        const std::string& v = query.FieldByName(p.Column).AsString();
        key += p.Pad ? PadRight(v, p.Pad, ' ') : v;
    }
    return key;
}

TColumnText QueryColumns(const TSQLQuery& query)
{
    return [&query](const char* column) { return query.FieldByName(column).AsString(); };
}

// Copies the row's columns into the statement's fields by name; the secret
// ones are written empty.
void FillStatement(TShapedUpdate& statement, const TSQLQuery& query, const std::vector<std::string>& skip,
                   const std::vector<std::string>& secrets)
{
    for (const TStatementColumn& c : statement.Shape().Columns) {
        if (!c.Field) continue;
        const std::string name = c.SchemaName();
        bool skipped = false;
        for (const auto& s : skip) skipped = skipped || s == name;
        if (skipped) continue;
        const common::TSQLField* f = query.FindField(name);
        if (!f) continue;
        const TFieldRef ref = c.Field(statement);
        bool secret = false;
        for (const auto& s : secrets) secret = secret || s == name;
        if (secret && ref.Type == TFieldRef::Text) {
            ref.SetStr(std::string());
            continue;
        }
        switch (ref.Type) {
        case TFieldRef::Text: ref.SetStr(f->AsString()); break;
        case TFieldRef::Integer: ref.Int() = f->AsInteger(); break;
        case TFieldRef::DateTime: ref.Date() = f->AsDateTime(); break;
        case TFieldRef::Boolean: ref.Bool() = f->AsString() == "Y"; break;
        case TFieldRef::YesNo: ref.Chr() = f->AsString() == "Y" ? 'Y' : 'N'; break;
        }
    }
}

std::vector<std::string> AgentSecrets(const TColumnText&) { return {"Password", "Mailbox_PIN"}; }

// A source property whose name says it holds a password (as the
// configuration fetch decides it: blanks around and case do not count).
std::vector<std::string> SourcePropertySecrets(const TColumnText& column)
{
    std::string name = column("Property_Name");
    const size_t first = name.find_first_not_of(" \t\r\n");
    const size_t last = name.find_last_not_of(" \t\r\n");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "PASSWORD" || name == "PASSTHROUGH_PASSWORD") return {"Property_Data"};
    return {};
}

const std::vector<TMirrorStep>& MirrorSteps()
{
    using P = TKeyPart;
    static const std::vector<TMirrorStep> steps = {
        {"Resource_Groups",
         {"Resource_Groups", "select Resource_Group_Unique from Resource_Groups", {P{"Resource_Group_Unique"}},
          Make<TResourceGroupUpdates>(), {}, true},
         {{"Resource_Group_Allocations", "select Resource_Group_Unique,Device_Unique_Ref from Resource_Group_Allocations",
           {P{"Resource_Group_Unique", 9}, P{"Device_Unique_Ref"}}, Make<TResourceGroupAllocationUpdates>(), {}, true}}},
        {"Resource_Access_Groups",
         {"Resource_Access_Groups", "select Access_Group_Unique from Resource_Access_Groups",
          {P{"Access_Group_Unique"}}, Make<TResourceAccessGroupUpdates>(), {}, true},
         {{"Resource_Access_Internal", "select Access_Group_Unique,Link_Unique_Ref from Resource_Access_Internal",
           {P{"Access_Group_Unique", 9}, P{"Link_Unique_Ref"}}, Make<TResourceAccessInternalUpdates>(), {}, true}}},
        {"Environment_Properties",
         {"Environment_Properties",
          "select Property_Unique,Property_Name,Property_Type from Environment_Properties",
          {P{"Property_Unique", 9}, P{"Property_Name"}, P{"Property_Type", 5}}, Make<TEnvironmentPropertyUpdates>(), {},
          true}},
        {"Agent_Details",
         {"Agent_Details", "select Agent_Unique_Ref from Agent_Details", {P{"Agent_Unique_Ref"}},
          Make<TICDAgentDetailsUpdates>(), {"Permission_Unique"}, false, AgentSecrets}},
        {"Ext_Source_Header",
         {"Ext_Source_Header", "select Source_Unique_Ref from Ext_Source_Header", {P{"Source_Unique_Ref"}},
          Make<TExtSourceHeaderUpdates>()}},
        {"Ext_Source_Mapping",
         {"Ext_Source_Mapping", "select Source_Unique_Ref, Source_Mapping_Unique_Ref from Ext_Source_Mapping",
          {P{"Source_Mapping_Unique_Ref"}}, Make<TExtSourceMappingUpdates>()}},
        {"Ext_Source_Properties",
         {"Ext_Source_Properties", "select Source_Unique_Ref, Property_Name from Ext_Source_Properties",
          {P{"Source_Unique_Ref", 9}, P{"Property_Name"}}, Make<TExtSourcePropertyUpdates>(), {}, false,
          SourcePropertySecrets}},
        {"Ext_Source_Rule_Header",
         {"Ext_Source_Rule_Header", "select Source_Rule_Unique_Ref from Ext_Source_Rule_Header",
          {P{"Source_Rule_Unique_Ref"}}, Make<TExtSourceRuleHeaderUpdates>(), {"Rule_Name"}}},
        {"Ext_Source_Rule_Group",
         {"Ext_Source_Rule_Group", "select * from Ext_Source_Rule_Group",
          {P{"Source_Unique_Ref", 9}, P{"Source_Rule_Unique_Ref", 9}, P{"Directory_Group_Unique_Ref", 9}},
          Make<TExtSourceRuleGroupUpdates>()}},
        {"Ext_Source_Rule_Items",
         {"Ext_Source_Rule_Items", "select * from Ext_Source_Rule_Items",
          {P{"Source_Unique_Ref", 9}, P{"Source_Rule_Unique_Ref", 9}, P{"Rule_Seq"}}, Make<TExtSourceRuleItemUpdates>()}},
        {"Agent_Forwarding",
         {"Agent_Forwarding", "select Forward_Unique_Ref from Agent_Forwarding", {P{"Forward_Unique_Ref"}},
          Make<TICDAgentForwardingUpdates>()}},
        {"Agent_Options",
         {"Agent_Options", "select Agent_Unique_Ref from Agent_Options", {P{"Agent_Unique_Ref"}},
          Make<TICDAgentOptionsUpdates>()}},
        {"Agent_Skills",
         {"Agent_Skills", "select Agent_Unique_Ref, Skill_Unique_Ref from Agent_Skills",
          {P{"Agent_Unique_Ref", 9}, P{"Skill_Unique_Ref"}}, Make<TICDAgentSkillsUpdates>()}},
        {"CLI_Numbers",
         {"CLI_Numbers", "select Unique_Ref_No from CLI_Numbers", {P{"Unique_Ref_No"}}, Make<TICDCLINumbersUpdates>()}},
        {"DDI_Numbers",
         {"DDI_Numbers", "select Unique_Ref_No from DDI_Numbers", {P{"Unique_Ref_No"}}, Make<TICDDDINumbersUpdates>()}},
        {"Default_details",
         {"Default_details", "select Security_Level from Default_details", {}, Make<TICDDefaultDetailsUpdates>()},
         {},
         true},
        {"Main_Device_Group_List",
         {"Main_Device_Group_List", "select Device_Unique_Ref from Main_Device_Group_List", {P{"Device_Unique_Ref"}},
          Make<TICDMainDevicesUpdates>()}},
        {"Queue_Details",
         {"Queue_Details", "select Queue_Unique_Ref from Queue_Details", {P{"Queue_Unique_Ref"}},
          Make<TICDQueueDetailsUpdates>()}},
        {"Queue_Filter_Items",
         {"Queue_Filter_Items", "select Filter_Item_Unique_Ref from Queue_Filter_Items",
          {P{"Filter_Item_Unique_Ref"}}, Make<TICDQueueFilterItemsUpdates>()}},
        {"Queue_Filters",
         {"Queue_Filters", "select Filter_Unique_Ref from Queue_Filters", {P{"Filter_Unique_Ref"}},
          Make<TICDQueueFiltersUpdates>()}},
        {"Queue_Skills",
         {"Queue_Skills", "select Queue_Unique_Ref, Skill_Unique_Ref from Queue_Skills",
          {P{"Queue_Unique_Ref", 9}, P{"Skill_Unique_Ref"}}, Make<TICDQueueSkillsUpdates>()}},
        {"Completion_Codes",
         {"Completion_Groups", "select Completion_Unique_Ref from Completion_Groups", {P{"Completion_Unique_Ref"}},
          Make<TICDCompletionGroupUpdates>()},
         {{"Completion_Codes", "select Completion_Unique_Ref, Reason_Unique_Ref from Completion_Codes",
           {P{"Completion_Unique_Ref", 9}, P{"Reason_Unique_Ref"}}, Make<TICDCompletionGroupCodeUpdates>()}}},
        {"Queue_Overflow_Details",
         {"Queue_Overflow_Details", "select Queue_Code_Idx from Queue_Overflow_Details",
          {P{"Queue_Unique_Ref", 9}, P{"Overflow_Type"}}, Make<TICDQueueOverflowUpdates>()},
         {},
         false,
         true},
        {"Reason_Code_Type",
         {"Reason_Code_Type", "select Type from Reason_Code_Type", {P{"Type"}}, Make<TICDReasonCodeTypeUpdates>()}},
        {"Reason_Codes",
         {"Reason_Codes", "select Reason_Unique_Ref from Reason_Codes", {P{"Reason_Unique_Ref"}},
          Make<TICDReasonCodesUpdates>()}},
        {"Skill_Details",
         {"Skill_Details", "select Skill_Unique_Ref from Skill_Details", {P{"Skill_Unique_Ref"}},
          Make<TICDSkillDetailsUpdates>()}},
        {"Directory_Regions",
         {"Directory_Regions", "select Dir_Region_Ref from Directory_Regions", {P{"Dir_Region_Ref"}},
          Make<TDirectoryRegionUpdates>()}},
        {"Directory_Branches",
         {"Directory_Branches", "select Dir_Branch_Ref from Directory_Branches", {P{"Dir_Branch_Ref"}},
          Make<TDirectoryBranchUpdates>()}},
        {"Directory_Branch_Queues",
         {"Directory_Branch_Queues", "select * from Directory_Branch_Queues",
          {P{"Dir_Branch_Ref", 9}, P{"Queue_Unique_Ref"}}, Make<TDirectoryBrachQueueUpdates>()}},
        {"Directory_Depts",
         {"Directory_Depts", "select Dir_Dept_Ref from Directory_Depts", {P{"Dir_Dept_Ref"}},
          Make<TDirectoryDepartmentUpdates>()}},
        {"Notes_Keyword",
         {"Notes_Keyword", "select Notes_Unique_Ref from Notes_Keyword", {P{"Notes_Unique_Ref"}},
          Make<TICDNotesKeywordUpdates>()}},
        {"Speed_Dials",
         {"Speed_Dials", "select Speed_Dials_Unique_Ref from Speed_Dials", {P{"Speed_Dials_Unique_Ref"}},
          Make<TICDSpeedDialsUpdates>()}},
        {"Skill_Templates",
         {"Skill_Templates", "select Skill_Template_Ref from Skill_Templates", {P{"Skill_Template_Ref"}},
          Make<TICDSkillTemplateUpdates>()}},
        {"Skill_Templates_Items",
         {"Skill_Templates_Items", "select Skill_Template_Ref, Skill_Unique_Ref from Skill_Templates_Items",
          {P{"Skill_Template_Ref", 9}, P{"Skill_Unique_Ref", 9}}, Make<TICDSkillTemplateItemUpdates>()}},
        {"Community_Details",
         {"Community_Details", "select Community_Unique from Community_Details", {P{"Community_Unique"}},
          Make<TCommunityDetailUpdate>()}},
        {"Community_Elements",
         {"Community_Elements", "select Community_Unique,Element_Type from Community_Elements",
          {P{"Community_Unique", 9}, P{"Element_Type", 5}}, Make<TCommunityElementUpdate>()}},
        {"Community_Items",
         {"Community_Items", "select Community_Item_Unique from Community_Items", {P{"Community_Item_Unique"}},
          Make<TCommunityItemUpdate>()}},
        {"Permission_Properties",
         {"Permission_Properties", "Select Feature_Type From Permission_Properties", {P{"Feature_Type"}},
          Make<TPermissionPropertyUpdate>()}},
        {"Permission_Groups",
         {"Permission_Groups", "Select Permission_Unique From Permission_Groups", {P{"Permission_Unique"}},
          Make<TPermissionGroupUpdate>()}},
        {"Permission_Group_Items",
         {"Permission_Group_Items", "Select Permission_Item_Unique From Permission_Group_Items",
          {P{"Permission_Item_Unique"}}, Make<TPermissionGroupItemUpdate>()}},
        {"Permission_Group_Instances",
         {"Permission_Group_Instances", "Select Permission_Item_Unique From Permission_Group_Instances",
          {P{"Permission_Item_Unique"}}, Make<TPermissionGroupInstanceUpdate>()}},
    };
    return steps;
}

// Reads the keys that the logging database holds for the table; false when
// the query failed.
bool MirrorKeys(TICDDatabases& db, const TMirrorTable& t, bool singleRow, bool overflowIndex,
                std::set<std::string>& keys, int& rows)
{
    TSQLDatabaseConnectionItem* connection = db.DynamicConnection;
    std::scoped_lock lock(*connection);
    int32_t code = 0;
    const TDBErrorGroup group = connection->FetchSQL(t.KeyQuery, code, 3, t.Table);
    if (code != 0) {
        if (t.Logged)
            db.DoLog(QuotedFields({std::string("Map.Fetch.") + t.Table, "OpenSQL.Failed",
                                   "Error:" + std::to_string(code), std::string("SQL:") + t.KeyQuery}));
        db.DBConnectionLostDP(icddtDynamic, group, false);
        return false;
    }
    rows = 0;
    for (; !connection->Query.Eof(); connection->Query.Next(), ++rows) {
        if (singleRow) continue;
        // The overflow rows are found by their index, which is the composite
        // key itself.
        keys.insert(overflowIndex ? connection->Query.FieldByName("Queue_Code_Idx").AsString()
                                  : KeyOf(connection->Query, t.Key));
    }
    connection->Query.Close();
    return true;
}

// An overflow row's index is its composite key itself.
void SetOverflowIndex(TShapedUpdate& statement, const std::string& key)
{
    for (const TStatementColumn& c : statement.Shape().Columns)
        if (c.Field && c.SchemaName() == "Queue_Code_Idx") c.Field(statement).SetStr(key);
}

// The update text that would write the logging database's row as it stands,
// by key, for each row of the table (a row with a NULL in a column the
// update writes, or whose key two rows hold with different values, maps to
// a text no statement builds): a configuration row whose update text is the
// same writes nothing new, so its update is left out. A failed read only
// leaves every update in.
constexpr char kUnknownRow[] = "\x01";

void MirrorValues(TICDDatabases& db, const TMirrorTable& t, bool singleRow, bool overflowIndex,
                  std::map<std::string, std::string>& texts)
{
    TSQLDatabaseConnectionItem* connection = db.DynamicConnection;
    std::scoped_lock lock(*connection);
    int32_t code = 0;
    connection->FetchSQL(std::string("select * from ") + t.Table, code, 3, t.Table);
    if (code != 0) {
        texts.clear();
        return;
    }
    for (; !connection->Query.Eof(); connection->Query.Next()) {
        const std::string key = singleRow        ? std::string()
                                : overflowIndex ? connection->Query.FieldByName("Queue_Code_Idx").AsString()
                                                : KeyOf(connection->Query, t.Key);
        std::string text = kUnknownRow;
        try {
            std::unique_ptr<TShapedUpdate> row = t.Make();
            bool nulls = false;
            for (const TStatementColumn& c : row->Shape().Columns) {
                if (!c.Field) continue;
                const std::string name = c.SchemaName();
                if (std::find(t.Skip.begin(), t.Skip.end(), name) != t.Skip.end()) continue;
                const common::TSQLField* f = connection->Query.FindField(name);
                nulls = nulls || (f && f->IsNull());
            }
            if (!nulls) {
                // A secret is read as it stands: a copy an older start left
                // in a row is cleared by the update.
                FillStatement(*row, connection->Query, t.Skip, {});
                if (overflowIndex) SetOverflowIndex(*row, key);
                row->UpdateType = dbUpdate;
                row->BuildSQL(text);
            }
        } catch (const std::exception&) {
            text = kUnknownRow;  // a value the statement cannot hold: written again
        }
        const auto [at, added] = texts.emplace(key, text);
        if (!added && at->second != text) at->second = kUnknownRow;
        if (singleRow) break;
    }
    connection->Query.Close();
}

// True when the update of a present row would write what its row holds.
bool UpdateWritesNothingNew(TShapedUpdate& statement, const std::map<std::string, std::string>& texts,
                            const std::string& key)
{
    const auto at = texts.find(key);
    if (at == texts.end() || at->second == kUnknownRow) return false;
    statement.UpdateType = dbUpdate;
    std::string text;
    statement.BuildSQL(text);
    return text == at->second;
}

// --- the rows of the in-memory configuration ---

using TEmit = std::function<void(std::unique_ptr<TShapedUpdate>)>;

template <class TList>
auto* RecordAt(const TList& list, int index)
{
    if constexpr (requires { list.GetObjectAt(index); })
        return list.GetObjectAt(index);
    else
        return list.Items(index);
}

template <class TList, class TVisit>
void EachRecord(const TList& list, TVisit&& visit)
{
    for (int i = 0; i < list.Count(); ++i)
        if (auto* record = RecordAt(list, i)) visit(*record);
}

// A statement of class S carrying the record's columns.
template <class S, class R>
void EmitRecord(R& record, const TEmit& emit)
{
    auto statement = std::make_unique<S>();
    S::Binding().FromRecord(record, *statement);
    emit(std::move(statement));
}

// The text of a statement's column, as a key part or a secret test reads it.
std::string StatementColumnText(TShapedUpdate& statement, std::string_view column)
{
    for (const TStatementColumn& c : statement.Shape().Columns) {
        if (!c.Field || c.SchemaName() != column) continue;
        const TFieldRef f = c.Field(statement);
        switch (f.Type) {
        case TFieldRef::Text: return f.Str();
        case TFieldRef::Integer: return std::to_string(f.Int());
        case TFieldRef::Boolean: return f.Bool() ? "Y" : "N";
        case TFieldRef::YesNo: return std::string(1, f.Chr());
        case TFieldRef::DateTime: return std::string();
        }
    }
    return std::string();
}

std::string StatementKeyOf(TShapedUpdate& statement, const std::vector<TKeyPart>& parts)
{
    std::string key;
    for (const TKeyPart& p : parts) {
        const std::string v = StatementColumnText(statement, p.Column);
        key += p.Pad ? PadRight(v, p.Pad, ' ') : v;
    }
    return key;
}

// Emits a statement per record of the table in the in-memory configuration,
// in the order of its lists; false for a table the configuration keeps no
// list of, or without a configuration to read (the rows are then read from
// the configuration database).
bool InMemoryRows(std::string_view table, TICDStaticDetails* cfg, const TEmit& emit)
{
    static const std::set<std::string_view> fromDatabase{"CLI_Numbers",       "DDI_Numbers",        "Reason_Code_Type",
                                                         "Directory_Regions", "Directory_Branches", "Directory_Depts"};
    if (cfg == nullptr || fromDatabase.count(table)) return false;
    TICDStaticDetails& c = *cfg;
    const auto eachSource = [&](auto&& visit) { EachRecord(*c.ExtSourceHeaderList, visit); };
    const auto eachRule = [&](auto&& visit) {
        eachSource([&](TExtSourceHeader& source) { EachRecord(source.RuleHeaders, visit); });
    };
    const auto eachAgent = [&](auto&& visit) { EachRecord(*c.AgentList, visit); };
    const auto eachQueue = [&](auto&& visit) { EachRecord(*c.QueueList, visit); };
    if (table == "Resource_Groups") {
        EachRecord(*c.ResourceGroupList, [&](TResourceGroup& g) { EmitRecord<TResourceGroupUpdates>(g, emit); });
    } else if (table == "Resource_Group_Allocations") {
        EachRecord(*c.ResourceGroupList, [&](TResourceGroup& g) {
            EachRecord(g.Allocations,
                       [&](TResourceGroupAllocation& a) { EmitRecord<TResourceGroupAllocationUpdates>(a, emit); });
        });
    } else if (table == "Resource_Access_Groups") {
        EachRecord(*c.ResourceAccessGroupList,
                   [&](TResourceAccessGroup& g) { EmitRecord<TResourceAccessGroupUpdates>(g, emit); });
    } else if (table == "Resource_Access_Internal") {
        EachRecord(*c.ResourceAccessGroupList, [&](TResourceAccessGroup& g) {
            EachRecord(g.Links, [&](TResourceAccessInternal& l) { EmitRecord<TResourceAccessInternalUpdates>(l, emit); });
        });
    } else if (table == "Environment_Properties") {
        EachRecord(*c.EnvironmentPropertyList,
                   [&](TEnvironmentProperty& e) { EmitRecord<TEnvironmentPropertyUpdates>(e, emit); });
    } else if (table == "Agent_Details") {
        eachAgent([&](TICDAgentDetails& a) { EmitRecord<TICDAgentDetailsUpdates>(a, emit); });
    } else if (table == "Ext_Source_Header") {
        eachSource([&](TExtSourceHeader& h) { EmitRecord<TExtSourceHeaderUpdates>(h, emit); });
    } else if (table == "Ext_Source_Mapping") {
        eachSource([&](TExtSourceHeader& h) {
            EachRecord(h.Mappings, [&](TExtSourceMapping& m) { EmitRecord<TExtSourceMappingUpdates>(m, emit); });
        });
    } else if (table == "Ext_Source_Properties") {
        eachSource([&](TExtSourceHeader& h) {
            EachRecord(h.Properties, [&](TExtSourceProperty& p) { EmitRecord<TExtSourcePropertyUpdates>(p, emit); });
        });
    } else if (table == "Ext_Source_Rule_Header") {
        eachRule([&](TExtSourceRuleHeader& r) { EmitRecord<TExtSourceRuleHeaderUpdates>(r, emit); });
    } else if (table == "Ext_Source_Rule_Group") {
        eachRule([&](TExtSourceRuleHeader& r) {
            EachRecord(r.RuleGroups, [&](TExtSourceRuleGroup& g) { EmitRecord<TExtSourceRuleGroupUpdates>(g, emit); });
        });
    } else if (table == "Ext_Source_Rule_Items") {
        eachRule([&](TExtSourceRuleHeader& r) {
            EachRecord(r.RuleItems, [&](TExtSourceRuleItem& i) { EmitRecord<TExtSourceRuleItemUpdates>(i, emit); });
        });
    } else if (table == "Agent_Forwarding") {
        eachAgent([&](TICDAgentDetails& a) {
            for (TICDAgentForwarding* f : a.Forwardings)
                if (f) EmitRecord<TICDAgentForwardingUpdates>(*f, emit);
        });
    } else if (table == "Agent_Options") {
        // The options keep no key of their own: it is their agent's.
        eachAgent([&](TICDAgentDetails& a) {
            auto statement = std::make_unique<TICDAgentOptionsUpdates>();
            TICDAgentOptionsUpdates::Binding().FromRecord(a.Options, *statement);
            statement->Agent_Unique_Ref = a.Agent_Unique_Ref.str();
            emit(std::move(statement));
        });
    } else if (table == "Agent_Skills") {
        eachAgent([&](TICDAgentDetails& a) {
            for (const auto& link : a.Skills)
                if (link) EmitRecord<TICDAgentSkillsUpdates>(*link, emit);
        });
    } else if (table == "Default_details") {
        EmitRecord<TICDDefaultDetailsUpdates>(c, emit);
    } else if (table == "Main_Device_Group_List") {
        EachRecord(*c.DeviceList, [&](TICDDeviceDetails& d) { EmitRecord<TICDMainDevicesUpdates>(d, emit); });
    } else if (table == "Queue_Details") {
        eachQueue([&](TICDQueueDetails& q) { EmitRecord<TICDQueueDetailsUpdates>(q, emit); });
    } else if (table == "Queue_Filter_Items") {
        EachRecord(*c.FilterItemList, [&](TICDQueueFilterItem& i) { EmitRecord<TICDQueueFilterItemsUpdates>(i, emit); });
    } else if (table == "Queue_Filters") {
        EachRecord(*c.FilterList, [&](TICDQueueFilter& f) { EmitRecord<TICDQueueFiltersUpdates>(f, emit); });
    } else if (table == "Queue_Skills") {
        eachQueue([&](TICDQueueDetails& q) {
            for (const auto& link : q.Skills)
                if (link) EmitRecord<TICDQueueSkillsUpdates>(*link, emit);
        });
    } else if (table == "Completion_Groups") {
        EachRecord(*c.CompletionGroupList,
                   [&](TICDCompletionGroup& g) { EmitRecord<TICDCompletionGroupUpdates>(g, emit); });
    } else if (table == "Completion_Codes") {
        EachRecord(*c.CompletionGroupList, [&](TICDCompletionGroup& g) {
            EachRecord(g.Codes, [&](TICDCompletionGroupCode& code) {
                auto statement = std::make_unique<TICDCompletionGroupCodeUpdates>();
                statement->Completion_Unique_Ref = code.Completion_Unique_Ref.str();
                statement->Reason_Unique_Ref = code.Reason_Unique_Ref.str();
                emit(std::move(statement));
            });
        });
    } else if (table == "Queue_Overflow_Details") {
        eachQueue([&](TICDQueueDetails& q) {
            for (const auto& o : q.Overflows)
                if (o) EmitRecord<TICDQueueOverflowUpdates>(*o, emit);
        });
    } else if (table == "Reason_Codes") {
        EachRecord(*c.ReasonCodeList, [&](TICDReasonCodeDetails& r) { EmitRecord<TICDReasonCodesUpdates>(r, emit); });
    } else if (table == "Skill_Details") {
        EachRecord(*c.SkillList, [&](TICDSkillDetails& k) { EmitRecord<TICDSkillDetailsUpdates>(k, emit); });
    } else if (table == "Directory_Branch_Queues") {
        EachRecord(*c.DirectoryBranchList, [&](TDirectoryBranch& b) {
            EachRecord(b.Queues, [&](TICDQueueDetails& q) {
                auto statement = std::make_unique<TDirectoryBrachQueueUpdates>();
                statement->Dir_Branch_Ref = b.Dir_Branch_Ref.str();
                statement->Queue_Unique_Ref = q.Queue_Unique_Ref.str();
                emit(std::move(statement));
            });
        });
    } else if (table == "Notes_Keyword") {
        EachRecord(*c.NotesKeywordList, [&](TICDNotesKeyword& n) { EmitRecord<TICDNotesKeywordUpdates>(n, emit); });
    } else if (table == "Speed_Dials") {
        EachRecord(*c.SpeedDialList, [&](TICDSpeedDials& d) { EmitRecord<TICDSpeedDialsUpdates>(d, emit); });
    } else if (table == "Skill_Templates") {
        EachRecord(*c.SkillTemplateList, [&](TICDSkillTemplate& t) { EmitRecord<TICDSkillTemplateUpdates>(t, emit); });
    } else if (table == "Skill_Templates_Items") {
        EachRecord(*c.SkillTemplateItemList,
                   [&](TICDSkillTemplateItem& i) { EmitRecord<TICDSkillTemplateItemUpdates>(i, emit); });
    } else if (table == "Community_Details") {
        EachRecord(*c.CommunityDetailList, [&](TCommunityDetail& d) { EmitRecord<TCommunityDetailUpdate>(d, emit); });
    } else if (table == "Community_Elements") {
        EachRecord(*c.CommunityElementList,
                   [&](TCommunityElement& e) { EmitRecord<TCommunityElementUpdate>(e, emit); });
    } else if (table == "Community_Items") {
        EachRecord(*c.CommunityItemList, [&](TCommunityItem& i) { EmitRecord<TCommunityItemUpdate>(i, emit); });
    } else if (table == "Permission_Properties") {
        EachRecord(*c.PermissionPropertyList,
                   [&](TPermissionProperty& p) { EmitRecord<TPermissionPropertyUpdate>(p, emit); });
    } else if (table == "Permission_Groups") {
        EachRecord(*c.PermissionGroupList, [&](TPermissionGroup& g) { EmitRecord<TPermissionGroupUpdate>(g, emit); });
    } else if (table == "Permission_Group_Items") {
        EachRecord(*c.PermissionGroupItemList,
                   [&](TPermissionGroupItem& i) { EmitRecord<TPermissionGroupItemUpdate>(i, emit); });
    } else if (table == "Permission_Group_Instances") {
        EachRecord(*c.PermissionGroupInstanceList,
                   [&](TPermissionGroupInstance& i) { EmitRecord<TPermissionGroupInstanceUpdate>(i, emit); });
    } else {
        return false;
    }
    return true;
}

// Gives a statement of a present row or a new one its action, the columns an
// update leaves alone and its secrets written empty, and adds it to the list.
void AddMirrorStatement(const TMirrorTable& t, std::unique_ptr<TShapedUpdate> statement, bool exists,
                        const std::string& key, bool overflowIndex, const std::map<std::string, std::string>& mirrored,
                        TICDDatabaseUpdateList& list)
{
    const std::vector<std::string> secrets =
        t.Secrets ? t.Secrets([&](const char* column) { return StatementColumnText(*statement, column); })
                  : std::vector<std::string>{};
    std::unique_ptr<TShapedUpdate> blank = exists && !t.Skip.empty() ? t.Make() : nullptr;
    for (const TStatementColumn& c : statement->Shape().Columns) {
        if (!c.Field) continue;
        const std::string name = c.SchemaName();
        const TFieldRef ref = c.Field(*statement);
        if (blank && std::find(t.Skip.begin(), t.Skip.end(), name) != t.Skip.end())
            CopyFieldValue(c.Field(*blank), ref);  // not supplied: the update leaves it out
        else if (ref.Type == TFieldRef::Text && std::find(secrets.begin(), secrets.end(), name) != secrets.end())
            ref.SetStr(std::string());
        if (overflowIndex && name == "Queue_Code_Idx") ref.SetStr(key);
    }
    if (exists && UpdateWritesNothingNew(*statement, mirrored, key)) return;
    statement->UpdateType = exists ? dbUpdate : dbInsert;
    list.AddUpdate(std::move(statement));
}

// Adds a statement per configuration row of the table to the list: an update
// when its key is in the logging database, else an insert (child rows: only
// the inserts). False when a query failed.
bool MirrorRows(TICDDatabases& db, const TMirrorTable& t, bool child, bool singleRow, bool overflowIndex,
                TICDStaticDetails* configuration, TICDDatabaseUpdateList& list)
{
    std::set<std::string> present;
    int rows = 0;
    if (!MirrorKeys(db, t, singleRow, overflowIndex, present, rows)) return false;
    // A restart finds most rows as the last start left them: their values
    // are read once so that only the changed ones are written again.
    std::map<std::string, std::string> mirrored;
    if (!child && rows > 0) MirrorValues(db, t, singleRow, overflowIndex, mirrored);
    const bool inMemory = InMemoryRows(t.Table, configuration, [&](std::unique_ptr<TShapedUpdate> statement) {
        const std::string key = singleRow ? std::string() : StatementKeyOf(*statement, t.Key);
        const bool exists = singleRow ? rows > 0 : present.count(key) > 0;
        if (child && exists) return;
        AddMirrorStatement(t, std::move(statement), exists, key, overflowIndex, mirrored, list);
    });
    if (inMemory) return true;
    TSQLDatabaseConnectionItem* source = db.StaticConnection;
    std::scoped_lock lock(*source);
    int32_t code = 0;
    const TDBErrorGroup group = source->FetchSQL(std::string("select * from ") + t.Table, code, 3, t.Table);
    if (code != 0) {
        db.DBConnectionLostDP(icddtStatic, group, false);
        return false;
    }
    for (; !source->Query.Eof(); source->Query.Next()) {
        const std::string key = singleRow ? std::string() : KeyOf(source->Query, t.Key);
        const bool exists = singleRow ? rows > 0 : present.count(key) > 0;
        if (child && exists) continue;
        std::unique_ptr<TShapedUpdate> statement = t.Make();
        // The columns that the server keeps apart in the logging database
        // are left alone by an update; an insert carries them.
        FillStatement(*statement, source->Query, exists ? t.Skip : std::vector<std::string>{},
                      t.Secrets ? t.Secrets(QueryColumns(source->Query)) : std::vector<std::string>{});
        if (overflowIndex) SetOverflowIndex(*statement, key);
        if (!exists || !UpdateWritesNothingNew(*statement, mirrored, key)) {
            statement->UpdateType = exists ? dbUpdate : dbInsert;
            list.AddUpdate(std::move(statement));
        }
        if (singleRow) break;
    }
    source->Query.Close();
    return true;
}

// --- the repair of a change's lost copy ---

// The start-up mirror's rule of a table (the columns an update leaves
// alone, the secret ones), or nullptr for a table it does not copy.
const TMirrorTable* MirrorRuleOf(std::string_view table)
{
    for (const TMirrorStep& step : MirrorSteps()) {
        if (table == step.Rows.Table) return &step.Rows;
        for (const TMirrorTable& child : step.Children)
            if (table == child.Table) return &child;
    }
    return nullptr;
}

// A field as an SQL literal: NULL, a number as the column holds it, any
// other value quoted with its apostrophes doubled.
std::string Literal(const common::TSQLColumnDef& column, const common::TSQLField& field)
{
    if (field.IsNull()) return "NULL";
    if (column.Type == common::TSQLColumnType::Integer) {
        const std::string& v = field.AsString();
        const bool number = !v.empty() && std::all_of(v.begin() + (v[0] == '-' ? 1 : 0), v.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; }) &&
                            v != "-";
        return number ? v : std::to_string(field.AsLargeInt());
    }
    return common::SQLQuoted(field.AsString());
}

// Column names as the databases compare them: without case.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (SameName(n, name)) return true;
    return false;
}

// The key literals of the current row of the query, in the key's order.
std::vector<std::string> KeyLiterals(const common::TSQLTableDef& table, const TSQLQuery& query)
{
    std::vector<std::string> key;
    for (const std::string& name : table.PrimaryKey)
        for (const common::TSQLColumnDef& c : table.Columns)
            if (SameName(c.Name, name)) {
                const common::TSQLField* f = query.FindField(c.Name);
                key.push_back(f ? Literal(c, *f) : "NULL");
            }
    return key;
}

std::string KeyWhere(const common::TSQLTableDef& table, const std::vector<std::string>& key)
{
    std::string where;
    for (size_t i = 0; i < table.PrimaryKey.size() && i < key.size(); ++i)
        where += (i ? " and [" : " where [") + table.PrimaryKey[i] + "] = " + key[i];
    return where;
}

// The statements that make the logging database's rows of `rows` what the
// configuration database holds now: each configuration row updated where
// its key is in the logging database and inserted where not, each logging
// row whose key the configuration no longer has deleted (a table without a
// key: its rows deleted and inserted again). The caller holds the logging
// connection's lock. False when a query failed.
bool RepairStatements(TICDDatabases& db, TSQLDatabaseConnectionItem& logging, const TLoggingCopyIntents::TRows& rows,
                      std::vector<std::string>& statements)
{
    const common::TSQLTableDef* table = FindSchemaTable(rows.Table);
    if (table == nullptr) {
        db.DoLog(QuotedFields({"RepairLoggingCopy", "Unknown table", rows.Table}));
        return true;
    }
    const TMirrorTable* rule = MirrorRuleOf(rows.Table);
    int32_t code = 0;
    std::set<std::vector<std::string>> present;
    if (!table->PrimaryKey.empty()) {
        std::string keys;
        for (const std::string& k : table->PrimaryKey) keys += (keys.empty() ? "[" : ", [") + k + "]";
        const TDBErrorGroup group =
            logging.FetchSQL("select " + keys + " from " + table->Name + rows.Where, code, 3, "RepairLoggingCopy");
        if (code != 0) {
            db.DBConnectionLostDP(icddtDynamic, group, false);
            return false;
        }
        for (; !logging.Query.Eof(); logging.Query.Next()) present.insert(KeyLiterals(*table, logging.Query));
        logging.Query.Close();
    } else {
        statements.push_back("delete from " + table->Name + rows.Where);
    }
    TSQLDatabaseConnectionItem* source = db.StaticConnection;
    if (source == nullptr) return false;
    std::scoped_lock lock(*source);
    const TDBErrorGroup group = source->FetchSQL("select * from " + table->Name + rows.Where, code, 3, "RepairLoggingCopy");
    if (code != 0) {
        db.DBConnectionLostDP(icddtStatic, group, false);
        return false;
    }
    std::set<std::vector<std::string>> seen;
    for (; !source->Query.Eof(); source->Query.Next()) {
        const std::vector<std::string> secrets =
            rule && rule->Secrets ? rule->Secrets(QueryColumns(source->Query)) : std::vector<std::string>{};
        const std::vector<std::string> key = KeyLiterals(*table, source->Query);
        const bool update = !table->PrimaryKey.empty() && present.count(key) > 0;
        std::string columns, values, sets;
        for (const common::TSQLColumnDef& c : table->Columns) {
            const common::TSQLField* f = source->Query.FindField(c.Name);
            if (!f) continue;
            const std::string value = Contains(secrets, c.Name) ? std::string("''") : Literal(c, *f);
            columns += (columns.empty() ? "[" : ", [") + c.Name + "]";
            values += (values.empty() ? "" : ", ") + value;
            if (Contains(table->PrimaryKey, c.Name) || (rule && Contains(rule->Skip, c.Name))) continue;
            sets += (sets.empty() ? "[" : ", [") + c.Name + "] = " + value;
        }
        if (update) {
            if (!sets.empty()) statements.push_back("update " + table->Name + " set " + sets + KeyWhere(*table, key));
        } else if (!columns.empty()) {
            statements.push_back("insert into " + table->Name + " (" + columns + ") values (" + values + ")");
        }
        seen.insert(key);
    }
    source->Query.Close();
    for (const std::vector<std::string>& key : present)
        if (!seen.count(key)) statements.push_back("delete from " + table->Name + KeyWhere(*table, key));
    return true;
}

}  // namespace

bool TICDDatabases::RepairLoggingCopies(const std::vector<TLoggingCopyIntents::TChange>& due)
{
    TSQLDatabaseConnectionItem* logging = DynamicConnection.load();
    if (!logging || !logging->IsConnected()) return false;
    for (const TLoggingCopyIntents::TChange& change : due) {
        const std::string id = "Change:" + std::to_string(change.Id);
        std::vector<std::string> statements;
        TDBErrorGroup group = common::dbegNoError;
        try {
            for (const TLoggingCopyIntents::TRows& rows : change.Rows)
                if (!RepairStatements(*this, *logging, rows, statements)) return false;  // tried again later
            logging->Database.StartTransaction();
        } catch (const std::exception& e) {
            logging->HandleSQLException(e, "RepairLoggingCopy", group);
            DBConnectionLostDP(icddtDynamic, group, false);
            return false;
        }
        bool commit = true;
        for (const std::string& sql : statements) {
            int32_t code = 0;
            group = logging->ExecSQL(sql, code, 2, "RepairLoggingCopy");
            if (code != 0) {
                DoLog(QuotedFields({"RepairLoggingCopy", "Update(Failed)", id, common::SQLForLog(sql)}));
                commit = false;
                break;
            }
        }
        if (logging->EndTransaction(commit) != 1) {
            // A lost or busy connection tries again later; a statement the
            // database refuses for a reason of its own would be refused
            // again: the change is left, and the log says so.
            if (group == common::dbegConnlost || group == common::dbegRetry) {
                DBConnectionLostDP(icddtDynamic, group, false);
                return false;
            }
            DoLog(QuotedFields({"RepairLoggingCopy", "Failed", id}));
            CopyIntents.Repaired(change.Id);
            continue;
        }
        CopyIntents.Repaired(change.Id);
        DoLog(QuotedFields({"RepairLoggingCopy", "Repaired", id, "Statements:" + std::to_string(statements.size())}));
    }
    return true;
}

void TICDDatabases::UpdateSiteDetails(TSQLDatabaseConnectionItem* connection, const TICDStaticDetails* configuration,
                                      uint8_t& failed)
{
    // The write goes to the database whose rows decided between insert and
    // update; writing the logging database on the configuration database's
    // answer could give it a second row.
    TICDConfigurationLoad writer;
    writer.CompanyName = CompanyName;
    writer.UserName = UserName;
    writer.ProductName = ProductName;
    const bool fixed = connection != nullptr && connection == StaticConnection.load();
    writer.OnlineSiteUpdates = [this, fixed](TICDDatabaseUpdateList& list) {
        return fixed ? OnlineStaticUpdates(list) : OnlineDynamicUpdates(list);
    };
    writer.UpdateSiteDetails(connection, configuration, failed);
}

int32_t TICDDatabases::ProcessStaticToDynamicMap(const TICDStaticDetails* configuration)
{
    return MapStaticToDynamic(configuration, true);
}

int32_t TICDDatabases::RefreshStaticToDynamicMap(const TICDStaticDetails* configuration)
{
    return MapStaticToDynamic(configuration, false);
}

int32_t TICDDatabases::MapStaticToDynamic(const TICDStaticDetails* configuration, bool fromLoadedConfiguration)
{
    TSQLDatabaseConnectionItem* fixed = StaticConnection;
    TSQLDatabaseConnectionItem* logging = DynamicConnection;
    if (!fixed || !fixed->IsConnected() || !logging || !logging->IsConnected()) return dbrNoConnection;
    // Only read: the statements copy the records' fields.
    TICDStaticDetails* source = fromLoadedConfiguration ? const_cast<TICDStaticDetails*>(configuration) : nullptr;
    try {
        const std::pair<TSQLDatabaseConnectionItem*, int32_t> sites[] = {{fixed, icddtStatic},
                                                                         {logging, icddtDynamic}};
        for (const auto& [connection, type] : sites) {
            uint8_t failed = 1;
            UpdateSiteDetails(connection, configuration, failed);
            if (failed) OnDatabaseTableErrorEvent.Fire(type, std::string("Site_Details"), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(0));
        }
        for (const TMirrorStep& step : MirrorSteps()) {
            bool ok = false;
            try {
                TICDDatabaseUpdateList list;
                ok = MirrorRows(*this, step.Rows, false, step.SingleRow, step.OverflowIndex, source, list);
                for (const TMirrorTable& child : step.Children)
                    ok = ok && MirrorRows(*this, child, true, false, false, source, list);
                if (ok && list.Count() > 0) ok = OnlineDynamicUpdates(list);
            } catch (const common::ESQLDatabaseError& e) {
                // A database error costs only this table; anything else
                // escapes and ends the whole copy below.
                TDBErrorGroup group = common::dbegNoError;
                logging->HandleSQLException(e, step.Reported, group);
                ok = false;
            }
            if (!ok) OnDatabaseTableErrorEvent.Fire(icddtDynamic, std::string(step.Reported), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(0));
        }
    } catch (const std::exception& e) {
        TDBErrorGroup group = common::dbegNoError;
        return fixed->HandleSQLException(e, "ProcessStaticToDynamicMap", group);
    }
    return 0;
}

}  // namespace server
