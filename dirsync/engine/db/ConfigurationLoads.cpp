// The configuration loads of the directory service's databases: every table
// read whole on the configuration database's connection under its lock.
// The statements are fixed texts: no value reaches them.
#include <thread>

#include "common/model/FormatHelpers.h"
#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

namespace {

// Hands the column over as stored, blanks included. References are read this way both when a key
// is built and when it is looked up, so trimming one side alone would break the match.
std::string Text(const common::TSQLQuery& q, const char* column) { return q.FieldByName(column).AsString(); }
std::string Trimmed(const common::TSQLQuery& q, const char* column) { return std::string(common::TrimBlanks(Text(q, column))); }
// Trims before raising to upper case, so " Mail " becomes "MAIL". Names that are later compared or
// used in keys go through here, which makes blanks and ASCII case irrelevant.
std::string Upper(const common::TSQLQuery& q, const char* column) { return common::UpperCaseAscii(Trimmed(q, column)); }
int32_t Int(const common::TSQLQuery& q, const char* column) { return q.FieldByName(column).AsInteger(); }

// Builds one trace line by quoting each field and joining them with commas: {"A", "B:1"} gives
// "A","B:1" with the quotes in the text.
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const auto& f : fields) {
        // Even an empty field leaves its two quotes in the line, so an empty line reliably means
        // that no field has been written yet.
        if (!line.empty()) line += ',';
        line += '"' + f + '"';
    }
    return line;
}

// Secrets never reach a trace.
bool IsSecretProperty(const std::string& upperName)
{
    // The comparison is exact, so the caller must pass a name that is already trimmed and
    // upper-cased, as LoadSourceProperties does through Upper.
    return upperName == "PASSWORD" || upperName == "PASSTHROUGH_PASSWORD";
}

// Gives a borrowed pointer into the configuration's own list, or null for an unknown reference.
// The loads of dependent rows use the null to drop a row whose source was not loaded.
TSourceHeader* HeaderOf(TSourceConfiguration& d, const std::string& ref) { return d.SourceHeaders.FindObject(ref); }

}  // namespace

// Shared frame of the table loads: runs the statement and passes the query to the callback once
// per row, with the connection locked throughout. Returns 0 when the table was read to its end,
// which includes an empty table, and 1 otherwise. Nothing is rolled back: if row 5 fails, what
// rows 1 to 4 put into the configuration stays there.
int TICDDatabases::RunLoad(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details, const std::string& sql,
                           const std::string& table, const std::function<void(const common::TSQLQuery&)>& row)
{
    // Checked before the lock and the statement, so the row callbacks can use the pointer without
    // testing it again.
    if (details == nullptr) return 1;
    std::scoped_lock lock(c);
    if (!c.IsConnected()) return 1;
    try {
        int32_t code = 0;
        c.FetchSQL(sql, code, 3, table);
        // FetchSQL reports a failed statement through the code, while exceptions take the other
        // path below; both end as 1 for the caller.
        if (code != 0) return 1;
        for (; !c.Query.Eof(); c.Query.Next()) row(c.Query);
        c.Query.Close();
        return 0;
    } catch (const std::exception& e) {
        // Filled in by HandleSQLException but not used further here, as this load reports no more
        // than success or failure. An exception thrown by the row callback arrives here too, not
        // just one from the database.
        common::TDBErrorGroup group = common::dbegNoError;
        c.HandleSQLException(e, table, group);
        // Closing after a failure may itself throw. That second exception is swallowed so that the
        // caller still gets the 1 for the first.
        try {
            c.Query.Close();
        } catch (...) {
        }
        return 1;
    }
}

// Fills the list of sources that the property, mapping and rule loads search, so it has to run
// before them.
int TICDDatabases::LoadSourceHeaders(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from EXT_SOURCE_HEADER", "EXT_SOURCE_HEADER", [&](const common::TSQLQuery& q) {
        // The gate governs tracing alone; the row is stored whether or not it is logged.
        if (RowGate())
            Log(Fields({"EXT_SOURCE_HEADER", "Record", "SUR:" + Text(q, "Source_Unique_Ref"),
                        "SDescription:" + Text(q, "Source_Description"), "SDataAccess:" + Text(q, "Source_Data_Access"),
                        "SActive:" + Text(q, "Source_Active")}));
        auto h = std::make_unique<TSourceHeader>();
        h->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
        h->Source_Description = Text(q, "Source_Description");
        h->Source_Data_Access = Text(q, "Source_Data_Access");
        h->Source_Active = Text(q, "Source_Active");
        // The trimmed copy serves just to detect a blank type. A column of blanks becomes "LDAP",
        // while a filled one is stored untrimmed, so "X " stays "X ".
        const std::string type = Trimmed(q, "Source_Type");
        h->Source_Type = type.empty() ? std::string("LDAP") : Text(q, "Source_Type");
        // The key is copied before the pointer is moved. Reading it inside the call below could
        // happen after the move, since the order in which arguments are evaluated is not fixed.
        const std::string key = h->Source_Unique_Ref.str();
        details->SourceHeaders.AddOrReplaceObject(key, std::move(h));
    });
}

// Attaches each property to its source. It relies on LoadSourceHeaders having run: a row whose
// source is unknown is traced, then skipped, and the load still counts as successful.
int TICDDatabases::LoadSourceProperties(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from EXT_SOURCE_PROPERTIES", "EXT_SOURCE_PROPERTIES", [&](const common::TSQLQuery& q) {
        // Upper-cased ahead of the trace because the check for secret names needs that form; the
        // same value is stored further down.
        const std::string name = Upper(q, "Property_Name");
        if (RowGate())
            Log(Fields({"EXT_SOURCE_PROPERTIES", "Record", "SUR:" + Text(q, "Source_Unique_Ref"),
                        "Property:" + Trimmed(q, "Property_Name") + ":" +
                            (IsSecretProperty(name) ? std::string("****") : Trimmed(q, "Property_Data"))}));
        TSourceHeader* header = HeaderOf(*details, Text(q, "Source_Unique_Ref"));
        if (header == nullptr) return;
        auto p = std::make_unique<TSourceProperty>();
        p->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
        p->Property_Name = name;
        p->Property_Data = Trimmed(q, "Property_Data");
        // The reference is padded to nine characters so that the name starts at a fixed place:
        // "S1" and "HOST" give "S1", seven blanks, then "HOST". As the name is upper-cased, rows
        // named "Host" and "HOST" under one source share a key.
        const std::string key = common::PadRight(p->Source_Unique_Ref.str(), 9, ' ') +
                                std::string(common::TrimBlanks(p->Property_Name.str()));
        header->Properties.AddOrReplaceObject(key, std::move(p));
    });
}

// Stores the mappings under their source, dropping rows without one. Table and property names are
// upper-cased for later matching, whereas the default value and direction keep their case and lose
// only outer blanks.
int TICDDatabases::LoadSourceMappings(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from EXT_SOURCE_MAPPING", "EXT_SOURCE_MAPPING", [&](const common::TSQLQuery& q) {
        if (RowGate())
            Log(Fields({"EXT_SOURCE_MAPPING", "Record", "SUR:" + Text(q, "Source_Unique_Ref"),
                        "SMUR:" + Text(q, "Source_Mapping_Unique_Ref"), "SP:" + Trimmed(q, "Source_Property"),
                        "DP:" + Trimmed(q, "Destination_Property"), "DT:" + Trimmed(q, "Destination_Table"),
                        "DV:" + Trimmed(q, "Default_Value"), "DirT:" + Trimmed(q, "Direction_Type")}));
        TSourceHeader* header = HeaderOf(*details, Text(q, "Source_Unique_Ref"));
        if (header == nullptr) return;
        auto m = std::make_unique<TSourceMapping>();
        m->Source_Mapping_Unique_Ref = Text(q, "Source_Mapping_Unique_Ref");
        m->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
        m->Source_Mapping_Description = Trimmed(q, "Source_Mapping_Description");
        m->Source_Table = Upper(q, "Source_Table");
        m->Source_Property = Upper(q, "Source_Property");
        m->Destination_Table = Upper(q, "Destination_Table");
        m->Destination_Property = Upper(q, "Destination_Property");
        m->Default_Value = Trimmed(q, "Default_Value");
        m->Direction_Type = Trimmed(q, "Direction_Type");
        // The mapping's own reference is enough as a key, because the list belongs to one source.
        const std::string key = m->Source_Mapping_Unique_Ref.str();
        header->Mappings.AddOrReplaceObject(key, std::move(m));
    });
}

// Adds the rules to their sources. Items and groups find their rule by the reference used as key
// here, so this load must come after the sources and before those two.
int TICDDatabases::LoadSourceRuleHeaders(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from EXT_SOURCE_RULE_HEADER", "EXT_SOURCE_RULE_HEADER", [&](const common::TSQLQuery& q) {
        if (RowGate())
            Log(Fields({"EXT_SOURCE_RULE_HEADER", "Record", "SUR:" + Text(q, "Source_Unique_Ref"),
                        "SRUR:" + Text(q, "Source_Rule_Unique_Ref"), "RName:" + Trimmed(q, "Rule_Name"),
                        "CType:" + Text(q, "Contact_Type"), "BLF:" + Text(q, "BLF_Ind")}));
        TSourceHeader* header = HeaderOf(*details, Text(q, "Source_Unique_Ref"));
        if (header == nullptr) return;
        auto r = std::make_unique<TSourceRuleHeader>();
        r->Source_Rule_Unique_Ref = Text(q, "Source_Rule_Unique_Ref");
        r->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
        r->Rule_Name = Trimmed(q, "Rule_Name");
        r->Contact_Type = Text(q, "Contact_Type");
        r->BLF_Ind = Text(q, "BLF_Ind");
        const std::string key = r->Source_Rule_Unique_Ref.str();
        header->RuleHeaders.AddOrReplaceObject(key, std::move(r));
    });
}

// Resolves two levels, source and then rule within that source. A rule reference that exists under
// a different source does not match, and the item is dropped.
int TICDDatabases::LoadSourceRuleItems(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from EXT_SOURCE_RULE_ITEMS", "EXT_SOURCE_RULE_ITEMS", [&](const common::TSQLQuery& q) {
        if (RowGate())
            Log(Fields({"EXT_SOURCE_RULE_ITEMS", "Record", "SUR:" + Text(q, "Source_Unique_Ref"),
                        "SRUR:" + Text(q, "Source_Rule_Unique_Ref"), "RuleSeq:" + std::to_string(Int(q, "Rule_Seq")),
                        "PropertyName:" + Text(q, "Property_Name"), "PropertyValue:" + Text(q, "Property_Value"),
                        "RuleOperator:" + Text(q, "Rule_Operator")}));
        TSourceHeader* header = HeaderOf(*details, Text(q, "Source_Unique_Ref"));
        if (header == nullptr) return;
        TSourceRuleHeader* rule = header->RuleHeaders.FindObject(Text(q, "Source_Rule_Unique_Ref"));
        if (rule == nullptr) return;
        auto i = std::make_unique<TSourceRuleItem>();
        i->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
        i->Source_Rule_Unique_Ref = Text(q, "Source_Rule_Unique_Ref");
        i->Rule_Seq = Int(q, "Rule_Seq");
        i->Property_Name = Trimmed(q, "Property_Name");
        i->Property_Value = Trimmed(q, "Property_Value");
        i->Rule_Operator = Trimmed(q, "Rule_Operator");
        // Two padded references and the sequence number: source "S1", rule "R2" and sequence 10
        // give "S1" and "R2", each filled to nine characters, then "10". The number is not padded,
        // so as text 10 comes before 2; use Rule_Seq when numeric order matters.
        const std::string key = common::PadRight(i->Source_Unique_Ref.str(), 9, ' ') +
                                common::PadRight(i->Source_Rule_Unique_Ref.str(), 9, ' ') + std::to_string(i->Rule_Seq);
        rule->RuleItems.AddOrReplaceObject(key, std::move(i));
    });
}

// Links a rule to directory groups, with a record limit per link. Like the items, a row needs both
// its source and its rule to be loaded already.
int TICDDatabases::LoadSourceRuleGroups(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from EXT_SOURCE_RULE_GROUP", "EXT_SOURCE_RULE_GROUP", [&](const common::TSQLQuery& q) {
        if (RowGate())
            Log(Fields({"EXT_SOURCE_RULE_GROUP", "Record", "SUR:" + Text(q, "Source_Unique_Ref"),
                        "SRUR:" + Text(q, "Source_Rule_Unique_Ref"), "DGUR:" + Text(q, "Directory_Group_Unique_Ref")}) +
                ",\"Max Records:" + std::to_string(Int(q, "Max_Records")));
        TSourceHeader* header = HeaderOf(*details, Text(q, "Source_Unique_Ref"));
        if (header == nullptr) return;
        TSourceRuleHeader* rule = header->RuleHeaders.FindObject(Text(q, "Source_Rule_Unique_Ref"));
        if (rule == nullptr) return;
        auto g = std::make_unique<TSourceRuleGroup>();
        g->Source_Unique_Ref = Text(q, "Source_Unique_Ref");
        g->Source_Rule_Unique_Ref = Text(q, "Source_Rule_Unique_Ref");
        g->Directory_Group_Unique_Ref = Text(q, "Directory_Group_Unique_Ref");
        g->Max_Records = Int(q, "Max_Records");
        // The group reference is part of the key, so one rule can hold several groups, while a
        // repeated source, rule and group combination leads to the same key.
        const std::string key = common::PadRight(g->Source_Unique_Ref.str(), 9, ' ') +
                                common::PadRight(g->Source_Rule_Unique_Ref.str(), 9, ' ') +
                                common::PadRight(g->Directory_Group_Unique_Ref.str(), 9, ' ');
        rule->RuleGroups.AddOrReplaceObject(key, std::move(g));
    });
}

// These rows belong to no source, so they go straight into the configuration and do not depend on
// the other loads.
int TICDDatabases::LoadContactProperties(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from CONTACT_PROPERTIES", "CONTACT_PROPERTIES", [&](const common::TSQLQuery& q) {
        if (RowGate())
            Log(Fields({"CONTACT_PROPERTIES", "Record", "CPR:" + Text(q, "Contact_Property_Ref"),
                        "PN:" + Text(q, "Property_Name"), "PS:" + std::to_string(Int(q, "Property_Size"))}));
        auto p = std::make_unique<TContactProperty>();
        p->Contact_Property_Ref = Text(q, "Contact_Property_Ref");
        p->Property_Name = Upper(q, "Property_Name");
        p->Property_Size = Int(q, "Property_Size");
        p->Keyword_Search_Ind = Text(q, "Keyword_Search_Ind");
        p->Permanent_Ind = Text(q, "Permanent_Ind");
        const std::string key = p->Contact_Property_Ref.str();
        details->ContactProperties.AddOrReplaceObject(key, std::move(p));
    });
}

// Unlike the other loads, this one fixes the row order in its statement, so groups reach AddGroup
// by ascending reference. It also trims the reference itself, which the other tables keep as
// stored.
int TICDDatabases::LoadDirectoryGroups(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from DIRECTORY_GROUPS order by Directory_Group_Unique_Ref", "DIRECTORY_GROUPS",
                   [&](const common::TSQLQuery& q) {
                       if (RowGate())
                           Log(Fields({"DIRECTORY_GROUPS", "Record", "DGUR:" + Text(q, "Directory_Group_Unique_Ref"),
                                       "DGN:" + Text(q, "Directory_Group_Name")}));
                       auto g = std::make_unique<TDirectoryGroupDetails>();
                       g->Directory_Group_Unique_Ref = Trimmed(q, "Directory_Group_Unique_Ref");
                       g->Directory_Group_Name = Trimmed(q, "Directory_Group_Name");
                       g->Directory_Group_Description = Trimmed(q, "Directory_Group_Description");
                       details->DirectoryGroups.AddGroup(std::move(g));
                   });
}

// Copies the two sizes into the configuration itself. With several rows the last one read wins;
// with no row the earlier values stay and the load still returns 0.
int TICDDatabases::LoadDefaultDetails(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details)
{
    return RunLoad(c, details, "select * from DEFAULT_DETAILS", "DEFAULT_DETAILS", [&](const common::TSQLQuery& q) {
        if (RowGate())
            Log(Fields({"DEFAULT_DETAILS", "Record", "MinIntDigitSize:" + std::to_string(Int(q, "Min_Int_Device_Digit_Size")),
                        "MaxIntDigitSize:" + std::to_string(Int(q, "Max_Int_Device_Digit_Size"))}));
        details->MinIntDigitSize = Int(q, "Min_Int_Device_Digit_Size");
        details->MaxIntDigitSize = Int(q, "Max_Int_Device_Digit_Size");
    });
}

// Runs the loads one after another on one connection. Returns -11 when there is no connection or
// it is not connected, else 0, even if tables failed: those are reported through
// OnDatabaseTableError alone. With a null configuration each load fails, so each table is reported
// and the result is still 0.
int32_t TICDDatabases::FetchConfiguration(TSourceConfiguration* details)
{
    // Read once, so the loads below share one connection even if the member is changed meanwhile.
    common::TSQLDatabaseConnectionItem* c = staticConnection_.load();
    if (c == nullptr) return -11;
    {
        // The lock covers just this check and is released with the block, since RunLoad takes it
        // again and tests the connection anew for each table.
        std::scoped_lock lock(*c);
        if (!c->IsConnected()) return -11;
    }
    using TLoad = int (TICDDatabases::*)(common::TSQLDatabaseConnectionItem&, TSourceConfiguration*);
    // The order matters: sources first, then what hangs on them, with rule headers ahead of rule
    // items and rule groups. Moving a dependent table forward would silently drop its rows. The
    // name beside each load is what the error handler receives.
    const std::pair<TLoad, const char*> loads[] = {
        {&TICDDatabases::LoadSourceHeaders, "EXT_SOURCE_HEADER"},
        {&TICDDatabases::LoadSourceProperties, "EXT_SOURCE_PROPERTIES"},
        {&TICDDatabases::LoadSourceMappings, "EXT_SOURCE_MAPPING"},
        {&TICDDatabases::LoadSourceRuleHeaders, "EXT_SOURCE_RULE_HEADER"},
        {&TICDDatabases::LoadSourceRuleItems, "EXT_SOURCE_RULE_ITEMS"},
        {&TICDDatabases::LoadSourceRuleGroups, "EXT_SOURCE_RULE_GROUP"},
        {&TICDDatabases::LoadContactProperties, "CONTACT_PROPERTIES"},
        {&TICDDatabases::LoadDirectoryGroups, "DIRECTORY_GROUPS"},
        {&TICDDatabases::LoadDefaultDetails, "DEFAULT_DETAILS"},
    };
    for (const auto& [load, table] : loads) {
        // A failed table does not stop the others. If the sources fail on an empty configuration,
        // the dependent loads still run and may succeed while storing nothing.
        if ((this->*load)(*c, details) != 0 && OnDatabaseTableError) {
            // An exception from the handler is swallowed so that it cannot end the remaining
            // loads.
            try {
                OnDatabaseTableError(icddtStatic, table, 0);
            } catch (...) {
            }
        }
        // No lock is held here, so another thread waiting for the connection can get in between
        // two tables. The tables are therefore not read as one consistent unit.
        std::this_thread::yield();
    }
    return 0;
}

}  // namespace dirsync
