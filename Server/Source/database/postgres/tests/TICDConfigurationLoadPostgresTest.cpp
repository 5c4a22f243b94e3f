// The configuration load on the PostgreSQL server that the test services
// start; fails when it is not there.
#include "Server/Source/database/tests/ConfigLoadCases.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server {

namespace {

class TPostgresTestDatabase : public TTestDatabase {
public:
    std::string Error() const override { return pg_.Valid() ? "" : pg_.Error() + " (no test database)"; }
    void Configure(common::TSQLDatabaseItem& item) override
    {
        common::testing::FillPostgreSQL(item, pg_.Server(), pg_.Name());
    }

private:
    common::testing::TPgTestDatabase pg_;
};

}  // namespace

std::unique_ptr<TTestDatabase> MakeTestDatabase() { return std::make_unique<TPostgresTestDatabase>(); }

}  // namespace server
