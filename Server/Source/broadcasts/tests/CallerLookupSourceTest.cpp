// The caller look-up follows the configuration's contact source: the outside
// person database when the start-up chose it, else the configuration's own
// contact summary.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/TempProgramFolder.h"

namespace server::testing {
namespace {

TEST(CallerLookup, ThePersonSourceLooksInTheOutsideDatabase)
{
    TBroadcastFixture f;
    common::testsupport::TTempProgramFolder folder;
    TICDDatabases& databases = *f.Main.Thread.Databases;
    common::testing::FillSQLite(*databases.ContactDatabase, (folder.Path() / "person.db").string());
    databases.ContactDatabase->Disabled = false;
    ASSERT_EQ(databases.ConnectContactDatabase(), 0);
    {
        common::TSQLDatabaseConnectionItem& c = *databases.ContactConnection.load();
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.ExecSQL("CREATE TABLE Person (PERSONKEY TEXT, FIRSTNAME TEXT, LASTNAME TEXT, COMPANY TEXT, EXTENSION TEXT, "
                  "MOBILE TEXT, DDI_NUMBER TEXT)",
                  code, 0, "test");
        c.ExecSQL("INSERT INTO Person VALUES ('P7', 'Eve', 'Fox', 'Gulls', '2002', '', '')", code, 0, "test");
        ASSERT_EQ(code, 0);
    }
    auto lookUp = [&f] {
        TICDCallInformation info;
        info.CallCLI = "2002";
        info.CallDDI = "2001";
        info.CallType = true;
        info.CallOrigin = true;
        common::FireEvent(f.Routing.Env->OnCallTagsEvent, &info);
        TICDCallDataPacketItem* p = info.DataPackets ? info.DataPackets->FindPacket(0, PacketLabelContactID) : nullptr;
        return p != nullptr ? p->Data : std::string("(none)");
    };
    TICDCfgDetails& cfg = *f.Main.Thread.StaticDetails->CfgDetails;
    cfg.ContactDBType = cdbtPerson;
    EXPECT_EQ(lookUp(), "P7");
    cfg.ContactDBType = cdbtNative;  // the configuration's contacts hold no such number
    EXPECT_EQ(lookUp(), "(none)");
    EXPECT_TRUE(f.Errors.empty());
}

}  // namespace
}  // namespace server::testing
