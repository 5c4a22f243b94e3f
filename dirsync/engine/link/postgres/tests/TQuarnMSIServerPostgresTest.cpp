// The server link against the built server whose configuration and logging
// databases are two PostgreSQL databases that its demo setup made: the
// contact writes, the configuration fetches and record changes, and the synch
// records through the server.
#include "common/sql/tests/SQLTestSupport.h"
#include "dirsync/engine/link/tests/ServerLinkCases.h"

namespace dirsync {
namespace {

using namespace linktest;

class TQuarnMSIServerPostgresTest : public TServerLinkFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configuration_.Valid()) << configuration_.Error();
        ASSERT_TRUE(logging_.Valid()) << logging_.Error();
        TServerLinkFixture::SetUp();
    }
    std::string DatabaseKeys() const override
    {
        const auto entry = [](const common::testing::TPgTestDatabase& database) {
            return "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) +
                   "\"\n\"Server\"=\"" + database.Server().ServerName() + "\"\n\"Database\"=\"" + database.Name() +
                   "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n";
        };
        return "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n" +
               entry(configuration_) + "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n" +
               entry(logging_);
    }

    common::testing::TPgTestDatabase configuration_, logging_;
};

TEST_F(TQuarnMSIServerPostgresTest, ContactWritesReachTheServer)
{
    ContactWritesReachTheServer();
}

TEST_F(TQuarnMSIServerPostgresTest, FetchesAndRecordChangesKeepTheCaches)
{
    FetchesAndRecordChangesKeepTheCaches();
}

TEST_F(TQuarnMSIServerPostgresTest, SynchRecordsEndOnceWithTheirCode)
{
    SynchRecordsEndOnceWithTheirCode();
}

}  // namespace
}  // namespace dirsync
