// The database tests on the embedded SQLite default: one database file in a
// fresh program folder per test.
#define DATABASE_TEST_SUITE TSQLiteDatabaseTest
#include "Server/Source/database/tests/DatabaseRoundTrip.h"

namespace server::testing {

namespace {

struct TSQLiteDatabase : TBackendDatabase {
    common::testing::TTempProgramFolder Folder;
    ~TSQLiteDatabase() override { Db.Databases.Clear(); }
};

}  // namespace

std::unique_ptr<TBackendDatabase> MakeBackendDatabase()
{
    auto d = std::make_unique<TSQLiteDatabase>();
    d->Db.OnLog = [p = d.get()](const std::string& line) { p->Log.push_back(line); };
    d->Item = d->Db.Databases.AddDatabase("Dynamic Configuration");
    common::testing::FillSQLite(*d->Item, "logging.db");
    d->Conn = d->Item->Connections.AddConnection();
    if (d->Conn->Connect() != 0) d->Error = "cannot open the SQLite database";
    return d;
}

INSTANTIATE_TEST_SUITE_P(SQLite, TStatementRoundTrip, ::testing::ValuesIn(StatementFamilies()), FamilyName);

}  // namespace server::testing
