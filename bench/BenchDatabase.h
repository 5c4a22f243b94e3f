// The database a benchmark runs on: a SQLite file in a temporary program
// folder, or a fresh database on the PostgreSQL server named by
// BRENVO_TEST_PG_HOST and BRENVO_TEST_PG_PORT (user postgres, no password),
// e.g. source scripts/test-services.sh; brenvo_start_services /tmp/pg. The
// configuration schema is created in it.
#pragma once

#include <memory>
#include <string>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace bench {

struct TBenchDatabase {
    common::TKTSQLDatabase Db;
    common::TSQLDatabaseConnectionItem* Conn = nullptr;
    std::unique_ptr<common::testing::TTempProgramFolder> Folder;
    std::unique_ptr<common::testing::TPgTestDatabase> Pg;
    std::string Error;  // empty when the database is ready
    ~TBenchDatabase() { Db.Databases.Clear(); }
};

inline std::unique_ptr<TBenchDatabase> OpenBenchDatabase(bool postgres)
{
    auto d = std::make_unique<TBenchDatabase>();
    common::TSQLDatabaseItem* item = d->Db.Databases.AddDatabase("Static Configuration");
    if (postgres) {
        d->Pg = std::make_unique<common::testing::TPgTestDatabase>();
        if (!d->Pg->Valid()) {
            d->Error = d->Pg->Error();
            return d;
        }
        common::testing::FillPostgreSQL(*item, d->Pg->Server(), d->Pg->Name());
    } else {
        d->Folder = std::make_unique<common::testing::TTempProgramFolder>();
        common::testing::FillSQLite(*item, "config.db");
    }
    d->Conn = item->Connections.AddConnection();
    if (d->Conn->Connect() != 0) d->Error = "cannot connect";
    else if (server::CreateEmptyDatabase(*d->Conn, server::TSchemaDatabase::Configuration) != 0)
        d->Error = "cannot create the schema";
    return d;
}

}  // namespace bench
