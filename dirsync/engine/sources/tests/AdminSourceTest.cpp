// The administration source on SQLite databases that the demo setup made.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/sources/tests/AdminCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

class AdminSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP);
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        // The runs write a few hundred rows one statement at a time: no
        // waiting for the disk after each.
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        testing::Exec(db_, {"PRAGMA synchronous = OFF"});
    }

    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
};

TEST_F(AdminSourceTest, CleaningRuns) { testing::RunAdminCases(db_); }

TEST_F(AdminSourceTest, ARemovedSourceStartsARunOnlyWhileIdle) { testing::RunAdminRemovalCases(db_); }

TEST(AdminSourceSession, InitializeAndLoginNeedNoHeaderAndNoDetails)
{
    testing::TTestContext context;
    TSourceConfiguration config;
    common::TFakeClock clock;
    TExternalServer server(&config, context, clock, [](ISourceOwner& o) { return std::make_unique<TAdminSource>(&o); },
                           nullptr, false);
    std::vector<std::string> traces;
    server.OnTrace = [&](const std::string& t) { traces.push_back(t); };
    context.StaticLink = false;  // no run: the schedule is refused
    server.InitExternalServer();
    server.ExecuteREvent();
    server.ExecuteREvent();
    auto* admin = static_cast<TAdminSource*>(server.FindSource("ADMSOURCE"));
    EXPECT_EQ(admin->SS, ssConnected);
    EXPECT_EQ(admin->ExtConfigDetails, nullptr);
    EXPECT_EQ(server.ConnectedSources(), 1);
    // A line of this source: an empty field, then "AdminSource:" and the states.
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
        return t.find(",\"\",\"AdminSource:\",\"SS:ssConnected\",\"ESSt:essNormal\",\"ESP:espIdle\",\"SUR:ADMSOURCE\",\"DC:0\"") !=
               std::string::npos;
    }));
}

}  // namespace
}  // namespace dirsync
