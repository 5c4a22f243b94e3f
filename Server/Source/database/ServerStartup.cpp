/*
 * Takes the server from registry values to a loaded and verified configuration, in steps that
 * build on each other. Defaults go into the registry first, the registry values then fill the
 * databases object's two items, and StartConfiguration works on that same object: connect, create
 * tables, seed the key counters, load, copy to the logging side, verify. A failed step ends the
 * start with its non-zero code, except the copy to the logging database, which only adds a report
 * line. The configuration object belongs to the caller; the databases object merely keeps a
 * pointer to it.
 */
#include "Server/Source/database/ServerStartup.h"

#include <string>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UniqueNumberKinds.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/TRegistryFile.h"
#include "common/protocol/Security.h"

namespace server {

namespace {

// The three-letter prefix of each record kind's keys in a new key counter
// row, by kind number.
constexpr const char* kKindPrefixes[UniqueNumberKindCount] = {
    "AGT", "QUE", "SKL", "FLT", "RSN", "FLI", "DDI", "CLI", "FWD", "CON", "CNN", "CIN", "DGR", "DGN",
    "ALC", "OOH", "OHI", "CMP", "CIT", "MGR", "MGI", "DEV", "RES", "ACC", "REG", "BRN", "DPT", "JOB",
    "URL", "SPD", "NTK", "PRS", "CST", "EXT", "EXM", "EXR", "STM", "CDU", "CIU", "PGU", "PGI"};

void Report(const TStartupReport& report, const std::string& line)
{
    // An empty report function is allowed: the line is dropped and the start goes on the same way.
    if (report) report(line);
}

std::string ReadText(const std::string& key, const std::string& name)
{
    std::string text;
    common::GetRegistryString(key, name, text);
    return text;
}

void WriteDatabaseDefaults(const std::string& key, const std::string& file, const TStartupReport& report)
{
    // The Driver value alone marks a key as configured, so a key that has one is left as it is
    // even when its other values are missing.
    if (!ReadText(key, "Driver").empty()) return;
    bool ok = common::SetRegistryString(key, "Status", "Open");
    // The call stands before `&& ok` so that the remaining values are still written after one has
    // failed; the other order would skip them. Once false, ok stays false.
    ok = common::SetRegistryString(key, "Driver", "SQLite3") && ok;
    ok = common::SetRegistryString(key, "Server", "") && ok;
    ok = common::SetRegistryString(key, "Database", file) && ok;
    ok = common::SetRegistryString(key, "Login", "") && ok;
    // Encoded because FillItem passes whatever is stored here through DecodeText with the same
    // key.
    ok = common::SetRegistryString(key, "Password", common::EncodeText("", common::kPasswordScrambleKey)) && ok;
    ok = common::SetRegistryString(key, "ODBC Data Source Name", "") && ok;
    Report(report, ok ? "Registry: \"" + key + "\" set to the embedded database \"" + file + "\""
                      : "Registry: cannot write \"" + key + "\"");
}

void FillItem(common::TSQLDatabaseItem& item, const std::string& key)
{
    // Only the exact text "Open" enables the database; "open" or an empty value disables it.
    item.Disabled = ReadText(key, "Status") != "Open";
    item.DriverName = ReadText(key, "Driver");
    item.ServerName = ReadText(key, "Server");
    item.DatabaseName = ReadText(key, "Database");
    item.UserName = ReadText(key, "Login");
    item.Password = common::DecodeText(ReadText(key, "Password"), common::kPasswordScrambleKey);
    item.DataSourceName = ReadText(key, "ODBC Data Source Name");
}

int CountRows(common::TSQLDatabaseConnectionItem& c, const std::string& sql, int32_t& code)
{
    // The lock covers both the fetch and the reading, since the row sits in the connection's
    // shared Query. It ends with this method, so SeedUniqueNumbers takes it again for its insert.
    std::scoped_lock lock(c);
    code = 0;
    c.FetchSQL(sql, code, 3, "Startup");
    // -1 marks a failed select, with the reason in code; 0 is a real answer, an empty table.
    if (code != 0) return -1;
    const int n = c.Query.Eof() ? 0 : c.Query.Fields(0).AsInteger();
    c.Query.Close();
    return n;
}

}  // namespace

bool WriteRegistryDefaults(const TStartupReport& report)
{
    common::TRegistryData data;
    std::string error;
    // The loaded data is not used afterwards: the load proves that the file can be read before any
    // default is written into it.
    if (!common::TRegistryFile().Load(data, error)) {
        Report(report, "Registry: " + error);
        return false;
    }
    WriteDatabaseDefaults(kConfigurationDatabaseKey, "config.db", report);
    WriteDatabaseDefaults(kLoggingDatabaseKey, "logging.db", report);
    // An empty setting counts as missing. ReadDatabaseSettings falls back to the same default, so
    // it applies even when nothing could be stored here.
    if (ReadText(kServerSettingsKey, kAdminPasswordSetting).empty()) {
        // Kept scrambled, like every password the system stores.
        if (common::SetRegistryString(kServerSettingsKey, kAdminPasswordSetting,
                                      common::EncodeText(kDefaultAdminPassword, common::kPasswordScrambleKey)))
            Report(report, std::string("Registry: \"") + kAdminPasswordSetting + "\" set to its default");
    }
    // True says that the registry file could be read; a default that could not be written does not
    // change it.
    return true;
}

void ReadDatabaseSettings(TICDDatabases& databases)
{
    // Both items must exist before this call, since they are dereferenced here.
    FillItem(*databases.StaticDatabase, kConfigurationDatabaseKey);
    FillItem(*databases.DynamicDatabase, kLoggingDatabaseKey);
    const std::string stored = ReadText(kServerSettingsKey, kAdminPasswordSetting);
    databases.Verifier.AdminDefaultPassword =
        stored.empty() ? std::string(kDefaultAdminPassword) : common::DecodeText(stored, common::kPasswordScrambleKey);
}

int SeedUniqueNumbers(TICDDatabases& databases)
{
    common::TSQLDatabaseConnectionItem* c = databases.DynamicConnection.load();
    if (c == nullptr || !c->IsConnected()) return -1;
    int32_t code = 0;
    const int rows = CountRows(*c, "select count(*) from Unique_Numbers", code);
    // A failed count must not pass for an empty table, which would lead to the insert. The -1
    // keeps the result non-zero should code be 0.
    if (rows < 0) return code != 0 ? code : -1;
    // An existing row is kept: its counters may have moved on from 100000, and a second insert
    // would add a row that starts over.
    if (rows > 0) return 0;
    std::string columns, values;
    // Both lists grow in step, so each value stands at its column's position; only k = 0 has no
    // leading comma. The first two kinds give 100000,'AGT',100000,'QUE'. Every kind number needs
    // its entry in kKindPrefixes, as a missing one would be a null pointer here.
    for (int k = 0; k < UniqueNumberKindCount; ++k) {
        const TUniqueNumberKind* kind = UniqueNumberKind(k);
        columns += std::string(k ? "," : "") + kind->Counter + "," + kind->Prefix;
        values += std::string(k ? "," : "") + "100000,'" + kKindPrefixes[k] + "'";
    }
    std::scoped_lock lock(*c);
    c->ExecSQL("insert into Unique_Numbers (" + columns + ") values (" + values + ")", code, 3, "Unique_Numbers");
    return code;
}

int StartConfiguration(TICDDatabases& databases, TICDStaticDetails& configuration, const TStartupReport& report)
{
    struct TStep {
        const char* Name;
        int32_t Type;
        TSchemaDatabase Schema;
    };
    // The order matters: a failure returns from the loop, so the logging database is not touched
    // until the configuration database is connected and has its tables.
    const TStep steps[] = {{"configuration", icddtStatic, TSchemaDatabase::Configuration},
                           {"logging", icddtDynamic, TSchemaDatabase::Logging}};
    for (const TStep& s : steps) {
        const int32_t connect =
            s.Type == icddtStatic ? databases.ConnectStaticDatabase() : databases.ConnectDynamicDatabase();
        if (connect != 0) {
            // There may be no connection object after a failed connect, so the error text is
            // optional: code 5 with the text "x" is reported as (5: x), without a text as (5).
            const common::TSQLDatabaseConnectionItem* c = databases.ConnectionOf(s.Type);
            const std::string why = c != nullptr ? c->LastConnectError() : std::string();
            Report(report, std::string("The ") + s.Name + " database cannot be connected (" +
                               std::to_string(connect) + (why.empty() ? "" : ": " + why) + ")");
            return connect;
        }
        const int32_t created = CreateEmptyDatabase(*databases.ConnectionOf(s.Type), s.Schema);
        if (created != 0) {
            Report(report, std::string("The tables of the ") + s.Name + " database cannot be created (" +
                               std::to_string(created) + ")");
            return created;
        }
        Report(report, std::string("The ") + s.Name + " database \"" + databases.DatabaseOf(s.Type)->DatabaseName +
                           "\" is connected and holds every table");
    }
    // Needs the logging connection and its Unique_Numbers table, so it can only follow the loop.
    if (const int seeded = SeedUniqueNumbers(databases); seeded != 0) {
        Report(report, "The key counters cannot be set up (" + std::to_string(seeded) + ")");
        return seeded;
    }

    TICDConfigurationLoad load;
    load.StaticConnection = databases.StaticConnection.load();
    load.OnDebugEvent = [&databases](const std::string& text) { databases.DoLog(text); };
    const int32_t loaded = load.FetchStaticConfiguration(&configuration);
    if (loaded != 0) {
        Report(report, "The configuration cannot be loaded (" + std::to_string(loaded) + ")");
        return loaded;
    }
    // The logging database's copy of the configuration, before the
    // in-memory-only system defaults are added; a failure does not stop the
    // start.
    if (databases.ProcessStaticToDynamicMap(&configuration) != 0)
        Report(report, "Configuration database mapping to logging database failure.");
    load.LoadSystemDefaults(&configuration);
    Report(report, "Configuration loaded: " + std::to_string(configuration.QueueList->Count()) + " queues, " +
                       std::to_string(configuration.AgentList->Count()) + " agents, " +
                       std::to_string(configuration.SkillList->Count()) + " skills");

    // Only the address is stored, so configuration must live as long as databases uses it. It is
    // set before VerifyConfigurationDB, which takes no argument and whose additions are counted
    // below in this object's lists.
    databases.StaticDetails = &configuration;
    // Counted after LoadSystemDefaults, so that the in-memory defaults are not reported as created
    // records.
    const int queues = configuration.QueueList->Count();
    const int agents = configuration.AgentList->Count();
    const int skills = configuration.SkillList->Count();
    const int communities = configuration.CommunityDetailList->Count();
    const int groups = configuration.PermissionGroupList->Count();
    const int sources = configuration.ExtSourceHeaderList->Count();
    databases.VerifyConfigurationDB();
    // The sum of what each list grew by: one new queue, one new agent and one new skill give 3.
    // Other lists do not enter the number.
    const int added = (configuration.QueueList->Count() - queues) + (configuration.AgentList->Count() - agents) +
                      (configuration.SkillList->Count() - skills) +
                      (configuration.CommunityDetailList->Count() - communities) +
                      (configuration.PermissionGroupList->Count() - groups) +
                      (configuration.ExtSourceHeaderList->Count() - sources);
    Report(report, added == 0 ? std::string("Configuration verified: nothing was missing")
                              : "Configuration verified: " + std::to_string(added) +
                                    " default records created (community, permission group, directory source, "
                                    "administrator, service queue and skill as missing)");
    // Asked after the verification, which may just have created the administrator. It only warns;
    // the start still returns 0.
    if (databases.Verifier.AdminHasDefaultPassword()) {
        databases.DebugLog(common::QuotedFields({"AP>CreateAdminUser.Warning (Default Password)"}));
        Report(report, "Warning: the administrator login \"ADMIN\" still has the default password; change it");
    }
    return 0;
}

}  // namespace server
