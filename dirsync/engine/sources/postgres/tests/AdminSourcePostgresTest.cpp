// The administration source on PostgreSQL databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/sources/tests/AdminCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

// Runs the shared administration cases on PostgreSQL, with a new fixture and its own pair of test
// databases for each test. SetUp checks both databases, has the demo setup make the tables and
// passes db_ to Fill; the cases then open the static connection themselves.
class AdminSourcePostgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configuration_.Valid()) << configuration_.Error();
        ASSERT_TRUE(logging_.Valid()) << logging_.Error();
        demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP, configuration_.Server(),
                                                          configuration_.Name(), logging_.Name());
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
    }

    common::testing::TPgTestDatabase configuration_, logging_;
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    // Declared last and so destroyed first, while the test databases and the program folder still
    // exist.
    TICDDatabases db_{clock_, false};
};

TEST_F(AdminSourcePostgres, CleaningRuns) { testing::RunAdminCases(db_); }

TEST_F(AdminSourcePostgres, ARemovedSourceStartsARunOnlyWhileIdle) { testing::RunAdminRemovalCases(db_); }

}  // namespace
}  // namespace dirsync
