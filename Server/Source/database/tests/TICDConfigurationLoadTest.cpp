// The configuration load on the embedded SQLite database.
#include "Server/Source/database/tests/ConfigLoadCases.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server {

namespace {

class TSQLiteTestDatabase : public TTestDatabase {
public:
    std::string Error() const override { return ""; }
    void Configure(common::TSQLDatabaseItem& item) override { common::testing::FillSQLite(item, "config.db"); }

private:
    // Held as a member so that the temporary program folder lasts as long as this object;
    // Configure passes just the bare file name config.db, with no folder in it.
    common::testing::TTempProgramFolder folder_;
};

}  // namespace

std::unique_ptr<TTestDatabase> MakeTestDatabase() { return std::make_unique<TSQLiteTestDatabase>(); }

}  // namespace server
