// An LDAP source and a PBX source in ONLINE mode write their entries through
// the built server into the two SQLite demo databases.
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

class UlmetraOnlineImport : public testing::TOnlineImportCase {};

TEST_F(UlmetraOnlineImport, AnLDAPSourceWritesItsEntriesThroughTheServer)
{
    const std::string databaseKeys = OpenSQLiteDemo();
    ASSERT_FALSE(HasFailure());
    Run(*sqliteDemo_, databaseKeys);
}

TEST_F(UlmetraOnlineImport, APBXSourceWritesItsUsersThroughTheServer)
{
    const std::string databaseKeys = OpenSQLiteDemo();
    ASSERT_FALSE(HasFailure());
    RunPBX(*sqliteDemo_, databaseKeys);
}

}  // namespace
}  // namespace dirsync
