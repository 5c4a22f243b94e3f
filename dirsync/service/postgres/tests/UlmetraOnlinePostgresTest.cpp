// An LDAP source in ONLINE mode writes its entries through the built server
// into two PostgreSQL databases that the server's demo setup made; the
// server and the service both run on them.
#include "common/sql/tests/SQLTestSupport.h"
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

class UlmetraOnlinePostgres : public testing::TOnlineImportCase {};

TEST_F(UlmetraOnlinePostgres, AnLDAPSourceWritesItsEntriesThroughTheServer)
{
    const common::testing::TPgServer pg = common::testing::PgServerFromEnvironment();
    ASSERT_FALSE(pg.Host.empty()) << "BRENVO_TEST_PG_HOST / BRENVO_TEST_PG_PORT are not set";
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    const std::filesystem::path demoFolder = folder_.Path() / "demo";
    std::filesystem::create_directories(demoFolder);
    testing::TDemoDatabases demo(demoFolder, OBRANTIS_DEMO_SETUP, pg, configuration.Name(), logging.Name());
    ASSERT_TRUE(demo.Made());
    const auto entry = [&](const common::testing::TPgTestDatabase& database) {
        return "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) +
               "\"\n\"Server\"=\"" + database.Server().ServerName() + "\"\n\"Database\"=\"" + database.Name() +
               "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n";
    };
    Run(demo, "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n" +
                  entry(configuration) + "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n" +
                  entry(logging));
}

}  // namespace
}  // namespace dirsync
