// The demo rows' console operator for the end-to-end tests.
#pragma once

#include "Server/Source/database/TICDDatabases.h"
#include "common/sql/tests/SQLTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace server::testing {

// An operator of the console (login type CNSLA) at the demo's phone 2002,
// with the demo agents' permission group.
inline void AddOperator(const std::filesystem::path& folder)
{
    const std::string rows[] = {
        "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
        "Permission_Unique, Device_Options) values ('AGT000201', 'CNSLA', 'op1', 'Demo Operator', '2002', "
        "'PGR000101', 'DCUSR')",
        "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('AGT000201', "
        "'SKL000101', 5)",
    };
    TICDDatabases databases;
    common::testing::FillSQLite(*databases.StaticDatabase, (folder / "config.db").string());
    databases.StaticDatabase->Disabled = false;
    ASSERT_EQ(databases.ConnectStaticDatabase(), 0);
    common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
    for (const std::string& sql : rows) {
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.ExecSQL(sql, code, 3, "test");
        EXPECT_EQ(code, 0) << sql;
    }
}

}  // namespace server::testing
