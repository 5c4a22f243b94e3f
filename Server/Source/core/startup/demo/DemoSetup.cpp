// obrantis_demo_setup: prepares the databases of a demo folder before the
// server's first start. Creates the tables the two databases lack and, once,
// the demo rows (DemoRows.h): a demo queue for the gateway's calls, two demo
// agents with a skill on it and the gateway, matching the demo PBX's device
// file. Reads the database settings from the registry like the
// server; writes fixed rows, and the demo agents' password from the run
// script, quoted (no other outside input reaches the SQL).
#include <cstdlib>
#include <cstdio>
#include <string>

#include "common/SQLText.h"
#include "Server/Source/core/startup/demo/DemoRows.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"

namespace {

int Fail(const std::string& what, int32_t code)
{
    std::fprintf(stderr, "demo setup: %s (%d)\n", what.c_str(), code);
    return 1;
}

}  // namespace

int main()
{
    using namespace server;
    WriteRegistryDefaults([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    TICDDatabases databases;
    ReadDatabaseSettings(databases);
    int32_t code = databases.ConnectStaticDatabase();
    if (code != 0) return Fail("the configuration database cannot be connected", code);
    code = databases.ConnectDynamicDatabase();
    if (code != 0) return Fail("the logging database cannot be connected", code);
    if ((code = CreateEmptyDatabase(*databases.ConnectionOf(icddtStatic), TSchemaDatabase::Configuration)) != 0)
        return Fail("the configuration tables cannot be created", code);
    if ((code = CreateEmptyDatabase(*databases.ConnectionOf(icddtDynamic), TSchemaDatabase::Logging)) != 0)
        return Fail("the logging tables cannot be created", code);
    if ((code = SeedUniqueNumbers(databases)) != 0) return Fail("the key counters cannot be set up", code);
    common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
    for (const char* sql : demo::kDemoRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    // The demo agents' password: run.sh draws one per program folder and
    // hands its scrambled form (as clients send it) over the environment;
    // an agent that has a password already keeps it.
    if (const char* scrambled = std::getenv("BRENVO_DEMO_AGENT_PASSWORD"); scrambled != nullptr && *scrambled) {
        const std::string sql = "update Agent_Details set Password = " + common::SQLQuoted(scrambled) +
                                " where Agent_Unique_Ref in ('AGT000101', 'AGT000102') and "
                                "(Password is null or Password = '')";
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail("the demo agents' password cannot be written", code);
    }
    databases.DisconnectDatabases(false);
    std::printf("Demo databases ready: queue \"Demo Sales\", agents demo1 (2001) and demo2 (2002), gateway 2000\n");
    return 0;
}
