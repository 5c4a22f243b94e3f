// No secret that a lookup's condition carries reaches the databases' log.
#include "Server/Source/database/TSQLCondition.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"

namespace server::testing {
namespace {

TEST(SecretLogging, ALookupConditionNamingASecretColumnIsMaskedInTheLog)
{
    TServerDatabases D(TDbKind::SQLite);
    ASSERT_TRUE(D.Ready);
    D.ClearLog();
    // Refused before it runs: the condition stands in the log line.
    EXPECT_FALSE(D.Db->Lookups.RecordExistsWhere("No_Such_Table", TSQLCondition::Equals("Mailbox_PIN", "4711")));
    EXPECT_TRUE(D.HasLog("RecordExistsWhere"));
    // Run, and failed: the lookup reports its label.
    EXPECT_FALSE(D.Db->Lookups.RecordExistsWhere("Contact_Header", TSQLCondition::Equals("Password", "hunter2")));
    EXPECT_TRUE(D.HasLog("Contact_Header(Criteria:Password = '****')"));
    EXPECT_FALSE(D.HasLog("4711"));
    EXPECT_FALSE(D.HasLog("hunter2"));
}

}  // namespace
}  // namespace server::testing
