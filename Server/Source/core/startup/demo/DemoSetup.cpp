// obrantis_demo_setup: prepares the databases of a demo folder before the
// server's first start. Creates the tables the two databases lack and, once,
// a demo queue, two demo agents and the gateway whose extensions match the
// demo PBX's device file. Reads the database settings from the registry like the
// server; writes only fixed rows (no outside input reaches the SQL).
#include <cstdio>
#include <string>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"

namespace {

// Each row is written only when its key is not there yet.
constexpr const char* kDemoRows[] = {
    "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
    "Distribution_Type, Priority_Routing) select 'QUE000101', 'Demo Sales', 'ACDQ', 1, 'Y', 'L', 'N' "
    "where not exists (select 1 from Queue_Details where Queue_Unique_Ref = 'QUE000101')",
    "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location) "
    "select 'AGT000101', 'AGT', 'demo1', 'Demo Agent One', '2001' "
    "where not exists (select 1 from Agent_Details where Agent_Unique_Ref = 'AGT000101')",
    "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location) "
    "select 'AGT000102', 'AGT', 'demo2', 'Demo Agent Two', '2002' "
    "where not exists (select 1 from Agent_Details where Agent_Unique_Ref = 'AGT000102')",
    // The demo PBX's gateway 2000 in the default resource group.
    "insert into Resource_Groups (Resource_Group_Unique, Resource_Group_Description, Access_Group_Unique) "
    "select 'RES000000', 'Default Resource Group', '' "
    "where not exists (select 1 from Resource_Groups where Resource_Group_Unique = 'RES000000')",
    "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
    "Access_Group_Unique, Sync_ID, Partition_ID) select 'DEV000101', '2000', 'GWY', 'RES000000', '', '', '' "
    "where not exists (select 1 from Main_Device_Group_List where Device_Unique_Ref = 'DEV000101')",
};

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
    for (const char* sql : kDemoRows) {
        std::scoped_lock lock(c);
        c.ExecSQL(sql, code, 3, "demo");
        if (code != 0) return Fail(std::string("a demo row cannot be written: ") + sql, code);
    }
    databases.DisconnectDatabases(false);
    std::printf("Demo databases ready: queue \"Demo Sales\", agents demo1 (2001) and demo2 (2002), gateway 2000\n");
    return 0;
}
