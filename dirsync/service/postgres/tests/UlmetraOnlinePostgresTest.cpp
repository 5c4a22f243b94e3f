// An LDAP source and a PBX source in ONLINE mode write their entries through
// the built server into two PostgreSQL databases that the server's demo setup
// made; the server and the service both run on them.
#include "common/sql/tests/SQLTestSupport.h"
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

class UlmetraOnlinePostgres : public testing::TOnlineImportCase {
protected:
    // The demo databases made on the test server, and the registry keys
    // that name them.
    void MakeDemo()
    {
        const common::testing::TPgServer pg = common::testing::PgServerFromEnvironment();
        ASSERT_FALSE(pg.Host.empty()) << "BRENVO_TEST_PG_HOST / BRENVO_TEST_PG_PORT are not set";
        ASSERT_TRUE(configuration_.Valid()) << configuration_.Error();
        ASSERT_TRUE(logging_.Valid()) << logging_.Error();
        const std::filesystem::path demoFolder = folder_.Path() / "demo";
        std::filesystem::create_directories(demoFolder);
        demo_ = std::make_unique<testing::TDemoDatabases>(demoFolder, OBRANTIS_DEMO_SETUP, pg, configuration_.Name(),
                                                          logging_.Name());
        ASSERT_TRUE(demo_->Made());
        const auto entry = [&](const common::testing::TPgTestDatabase& database) {
            return "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) +
                   "\"\n\"Server\"=\"" + database.Server().ServerName() + "\"\n\"Database\"=\"" + database.Name() +
                   "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n";
        };
        databaseKeys_ = "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n" +
                        entry(configuration_) +
                        "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n" + entry(logging_);
    }

    common::testing::TPgTestDatabase configuration_, logging_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    std::string databaseKeys_;
};

TEST_F(UlmetraOnlinePostgres, AnLDAPSourceWritesItsEntriesThroughTheServer)
{
    MakeDemo();
    ASSERT_FALSE(HasFailure());
    Run(*demo_, databaseKeys_);
}

TEST_F(UlmetraOnlinePostgres, APBXSourceWritesItsUsersThroughTheServer)
{
    MakeDemo();
    ASSERT_FALSE(HasFailure());
    RunPBX(*demo_, databaseKeys_);
}

}  // namespace
}  // namespace dirsync
