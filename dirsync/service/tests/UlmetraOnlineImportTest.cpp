// An LDAP source in ONLINE mode writes its entries through the built server
// into the two SQLite demo databases.
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

class UlmetraOnlineImport : public testing::TOnlineImportCase {};

TEST_F(UlmetraOnlineImport, AnLDAPSourceWritesItsEntriesThroughTheServer)
{
    const std::filesystem::path demoFolder = folder_.Path() / "demo";
    std::filesystem::create_directories(demoFolder);
    testing::TDemoDatabases demo(demoFolder, OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    const auto file = [&](const char* name) { return (demoFolder / name).string(); };
    Run(demo,
        "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
        "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("config.db") + "\"\n"
        "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
        "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("logging.db") + "\"\n");
}

}  // namespace
}  // namespace dirsync
