// The database tests on a real PostgreSQL server: a fresh database per test on
// the server that scripts/test-services.sh starts.
#define DATABASE_TEST_SUITE TPostgresDatabaseTest
#include "Server/Source/database/tests/DatabaseRoundTrip.h"

namespace server::testing {

namespace {

struct TPostgresDatabase : TBackendDatabase {
    common::testing::TPgTestDatabase Pg;
    ~TPostgresDatabase() override { Db.Databases.Clear(); }
};

}  // namespace

std::unique_ptr<TBackendDatabase> MakeBackendDatabase()
{
    auto d = std::make_unique<TPostgresDatabase>();
    if (!d->Pg.Valid()) {
        d->Error = d->Pg.Error();
        return d;
    }
    d->Db.OnLog = [p = d.get()](const std::string& line) { p->Log.push_back(line); };
    d->Item = d->Db.Databases.AddDatabase("Dynamic Configuration");
    common::testing::FillPostgreSQL(*d->Item, d->Pg.Server(), d->Pg.Name());
    d->Conn = d->Item->Connections.AddConnection();
    if (d->Conn->Connect() != 0) d->Error = "cannot connect to PostgreSQL database " + d->Pg.Name();
    return d;
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, TStatementRoundTrip, ::testing::ValuesIn(StatementFamilies()), FamilyName);

}  // namespace server::testing
