// obrantis_demo_setup: prepares the databases of a demo folder before the
// server's first start. Creates the tables the two databases lack and, once,
// the demo rows (DemoRows.h): a demo queue for the gateway's calls with two
// demo agents that have its skill, the gateway, and a console operator with
// its console queue and service queue, matching the demo PBX's device file.
// Reads the database settings from the registry like the server; writes
// fixed rows, and the demo logins' password from the run script, quoted (no
// other outside input reaches the SQL).
//
//   obrantis_demo_setup [--existing]
//
// --existing: the folder was set up before (the run script says so for a
// folder it did not make now), so an embedded database that the registry
// names and that is missing is a slip in its path, or a file lost: the setup
// refuses it with one line and the exit status of bad settings, and makes no
// new database with the demo rows beside the real one.
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/SQLText.h"
#include "common/platform/TRegistryFile.h"
#include "common/protocol/Security.h"
#include "common/sql/ContactSummaries.h"
#include "Server/Source/core/startup/demo/DemoRows.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace {

// A demo password as the server stores it (scrambled, as a client sends it):
// either given scrambled in `scrambledVariable`, or read in the clear from the
// file that `fileVariable` names (its first line) and scrambled here, so that
// the scripts never handle the scrambled form themselves. Empty when neither
// is set; a named file that cannot be read is an error.
bool DemoPassword(const char* scrambledVariable, const char* fileVariable, std::string& password, std::string& error)
{
    password.clear();
    if (const char* scrambled = std::getenv(scrambledVariable); scrambled != nullptr && *scrambled) {
        password = scrambled;
        return true;
    }
    const char* path = std::getenv(fileVariable);
    if (path == nullptr || !*path) return true;
    std::ifstream file(path);
    std::string plain;
    if (!file || !std::getline(file, plain)) {
        error = std::string("the password file ") + path + " (" + fileVariable + ") cannot be read";
        return false;
    }
    if (!plain.empty() && plain.back() == '\r') plain.pop_back();
    if (plain.empty()) {
        error = std::string("the password file ") + path + " (" + fileVariable + ") is empty";
        return false;
    }
    password = common::EncodeText(plain, common::kPasswordScrambleKey);
    return true;
}

int Fail(const std::string& what, int32_t code)
{
    std::fprintf(stderr, "demo setup: %s (%d)\n", what.c_str(), code);
    return 1;
}

// The one row of Default_details with the values of a configuration that
// loaded none (the record's own defaults), when the table holds no row: the
// server then reads what it assumed before. 0, or the failed statement's code.
int32_t WriteDefaultDetails(common::TSQLDatabaseConnectionItem& c)
{
    int32_t code = 0;
    std::scoped_lock lock(c);
    c.FetchSQL("select count(*) from Default_details", code, 3, "demo");
    if (code != 0) return code;
    const bool present = !c.Query.Eof() && c.Query.Fields(0).AsInteger() > 0;
    c.Query.Close();
    if (present) return 0;
    server::TICDStaticDetails defaults;
    server::TICDDefaultDetailsUpdates row;
    row.UpdateType = common::dbInsert;
    server::TICDDefaultDetailsUpdates::Binding().FromRecord(defaults, row);
    std::string sql;
    row.BuildSQL(sql);
    c.ExecSQL(sql, code, 3, "demo");
    return code;
}

// The embedded databases of the registry's keys that do not exist, as the
// one line that refuses them; "" when every one exists.
std::string MissingDatabases()
{
    using namespace server;
    const std::pair<const char*, const char*> keys[] = {{"configuration", kConfigurationDatabaseKey},
                                                        {"logging", kLoggingDatabaseKey}};
    std::string missing;
    for (const auto& [name, key] : keys) {
        const std::string file = MissingEmbeddedDatabaseFile(key);
        if (file.empty()) continue;
        missing += std::string(missing.empty() ? "" : "; ") + "the " + name + " database \"" + file +
                   "\" does not exist (\"Database\" of the key '" + key + "')";
    }
    if (missing.empty()) return {};
    return "demo setup: cannot start: " + missing +
           ": mend the path (brenvo-registry set KEY Database FILE) or restore the file; to make a missing one new (with the "
           "demo rows), run BRENVO_DEMO_NEW_DATABASES=1 scripts/run.sh";
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace server;
    bool existing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--existing") {
            existing = true;
        } else {
            std::fprintf(stderr, "usage: %s [--existing]\n", argv[0]);
            return 2;
        }
    }
    std::string agentPassword, soapPassword, error;
    if (!DemoPassword("BRENVO_DEMO_AGENT_PASSWORD", "BRENVO_DEMO_AGENT_PASSWORD_FILE", agentPassword, error) ||
        !DemoPassword("BRENVO_DEMO_SOAP_PASSWORD", "BRENVO_DEMO_SOAP_PASSWORD_FILE", soapPassword, error))
        return Fail(error, 2);
    WriteRegistryDefaults([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    if (existing) {
        if (const std::string refused = MissingDatabases(); !refused.empty()) {
            std::fprintf(stderr, "%s\n", refused.c_str());
            return common::kRegistryUnreadableExit;  // EX_CONFIG: the settings name what is not there
        }
    }
    TICDDatabases databases;
    ReadDatabaseSettings(databases);
    // A failed connect names the driver's reason (the database, the role,
    // the host), so that the settings to mend are plain.
    auto why = [&databases](int32_t type) {
        const common::TSQLDatabaseConnectionItem* c = databases.ConnectionOf(type);
        return c != nullptr && !c->LastConnectError().empty() ? ": " + c->LastConnectError() : std::string();
    };
    int32_t code = databases.ConnectStaticDatabase();
    if (code != 0) return Fail("the configuration database cannot be connected" + why(icddtStatic), code);
    // The server starts without its logging database (the history waits in
    // its update journal) and sets that database up itself once it connects:
    // the demo goes on, saying why the history waits.
    code = databases.ConnectDynamicDatabase();
    const bool logging = code == 0;
    if (!logging)
        std::fprintf(stderr,
                     "demo setup: the logging database cannot be connected%s (%d): the server starts without it and "
                     "keeps the call history in its update journal (Updates/ in the program folder) until it "
                     "connects; mend the settings of the key \"%s\"\n",
                     why(icddtDynamic).c_str(), int(code), kLoggingDatabaseKey);
    if ((code = CreateEmptyDatabase(*databases.ConnectionOf(icddtStatic), TSchemaDatabase::Configuration)) != 0)
        return Fail("the configuration tables cannot be created", code);
    if (logging) {
        if ((code = CreateEmptyDatabase(*databases.ConnectionOf(icddtDynamic), TSchemaDatabase::Logging)) != 0)
            return Fail("the logging tables cannot be created", code);
        if ((code = SeedUniqueNumbers(databases)) != 0) return Fail("the key counters cannot be set up", code);
    }
    common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
    for (const char* sql : demo::kDemoRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The console operator: a login of the type the console logs on with.
    for (const char* sql : demo::kDemoOperatorRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The supervisor of the administration library's front ends.
    for (const char* sql : demo::kDemoSupervisorRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The demo agents' and operator's password: run.sh draws one per program
    // folder; a login that has a password already keeps it.
    if (!agentPassword.empty()) {
        const std::string sql = "update Agent_Details set Password = " + common::SQLQuoted(agentPassword) +
                                " where Agent_Unique_Ref in ('AGT000101', 'AGT000102', 'AGT000201', 'AGT000301') and "
                                "(Password is null or Password = '')";
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail("the demo agents' password cannot be written", code);
    }
    // The PBX SOAP interface of the demo (soapsimd): its port and the
    // password from run.sh; rows already there are kept. The source
    // has the type the start-up's check looks for ("DVN"), or that check would
    // add a second, empty one whose properties the SOAP client could read. Its
    // data access is one character ("R", as the start-up's own DVN source):
    // PostgreSQL refuses a longer value where SQLite kept it. It is not
    // active, as the start-up's own is not: the server's SOAP client reads
    // its properties all the same, and the directory service runs active
    // sources only (this one has no field mappings for an import of the
    // PBX's users, which the demo PBX would refuse every few seconds). A
    // folder made when it was active gets it inactive.
    const char* soapPort = std::getenv("BRENVO_DEMO_SOAP_PORT");
    if (soapPort != nullptr && *soapPort && !soapPassword.empty()) {
        std::vector<std::string> rows = {
            "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
            "Source_Active) select 'SRC000901', 'Demo PBX SOAP interface', 'R', 'DVN', 'N' "
            "where not exists (select 1 from Ext_Source_Header where Source_Unique_Ref = 'SRC000901')",
            "update Ext_Source_Header set Source_Active = 'N' where Source_Unique_Ref = 'SRC000901' and "
            "Source_Description = 'Demo PBX SOAP interface' and Source_Active = 'Y'"};
        const std::pair<const char*, std::string> properties[] = {
            {"HOST_NAME", "127.0.0.1"}, {"HOST_PORT", soapPort},       {"USER_DN", "demo"},
            {"PASSWORD", soapPassword}, {"SEARCH_TIMEOUT", "5000"}, {"PAGE_SIZE", "100"}};
        for (const auto& [name, data] : properties)
            rows.push_back("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) "
                           "select 'SRC000901', " + common::SQLQuoted(name) + ", " + common::SQLQuoted(data) +
                           " where not exists (select 1 from Ext_Source_Properties where Property_Name = " +
                           common::SQLQuoted(name) + ")");
        for (const std::string& sql : rows) {
            std::scoped_lock lock(c);
            c.ExecSQL(sql, code, 3, "demo");
            if (code != 0) return Fail("the demo PBX SOAP settings cannot be written", code);
        }
    }
    // Presence: the demo phones' users in the directory and a status that
    // forwards a phone (presencesim sets it).
    for (const char* sql : demo::kDemoPresenceRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The directory: the demo phones' contacts in a group given to the agents.
    for (const char* sql : demo::kDemoDirectoryRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The default details as the server assumes them when the table is
    // empty, written when it is: the directory service reads the internal
    // numbers' digit sizes from this row and, without one, takes no internal
    // number from a directory.
    if ((code = WriteDefaultDetails(c)) != 0) return Fail("the demo default details cannot be written", code);
    // Paging: the messages the operator pages with and the phones' replies.
    for (const char* sql : demo::kDemoPagingRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The contact summaries that the caller look-up and the console's
    // database search read: made from the demo contacts, as every contact
    // write of the server and the directory service makes them.
    {
        std::string summaryError;
        if (common::CheckContactSummaries(c, summaryError) < 0)
            return Fail("the demo contact summaries cannot be written: " + summaryError, -1);
    }
    databases.DisconnectDatabases(false);
    std::printf("Demo databases ready: queue \"Demo Sales\", agents demo1 (2001) and demo2 (2002), operator op1 "
                "(2003), gateway 2000\n");
    return 0;
}
