// The contact status rows the presence provider's status changes write,
// on SQLite (tests/) and PostgreSQL (postgres/tests/).
#pragma once

#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/presence/tests/PresenceRig.h"

namespace server::presencetest {

// The parameter picks the database; the tests run only where a source file includes this header
// and instantiates the suite.
class TPresenceRowsTest : public ::testing::TestWithParam<server::testing::TDbKind> {};

// Add, modify, replace and clear a contact's status: the table holds what
// memory holds after each step.
TEST_P(TPresenceRowsTest, StatusChangesWriteTheirRows)
{
    server::testing::TServerDatabases db(GetParam());
    ASSERT_TRUE(db.Ready);
    TPresenceRig rig;
    // Replaces the rig's recorder, so rows reach the real table and rig.rows stays empty; the
    // update's own result decides whether the write succeeded.
    rig.manager->WriteContactStatus = [&db](std::unique_ptr<TContactStatusUpdates> row) {
        return db.Db->OnlineStaticUpdate(*row);
    };
    rig.manager->NextContactStatusReference = [&db] {
        std::string key;
        db.Db->NextUniqueReference(32, key);
        return key;
    };
    rig.Definition("PS1", "Y");
    rig.Definition("PS2", "N");
    TExtensionDirectoryNode* entry = rig.Entry("C1", "2001");
    const auto rows = [&db] {
        return db.StaticRows(
            "select Contact_Status_Ref, Contact_Unique_Ref, Presence_Status_Ref, Status_Information, Default_Contact_No "
            "from Contact_Status order by Contact_Status_Ref");
    };

    // The apostrophe and angle brackets must come back from the table unchanged.
    TSetContactStatusEvent e{"C1", 46000.4, "PS1", "it's <out>", 0, "2500"};
    ASSERT_EQ(rig.manager->OnSetContactStatus(e), 0);
    // The database makes the key, so it is read from memory, and copied because a later step
    // replaces the status object.
    const std::string first = entry->ContactStatus->Contact_Status_Ref.str();
    EXPECT_EQ(rows(), (std::vector<std::string>{first + "|C1|PS1|it's <out>|2500"}));

    // Same definition, new number: the row is modified in place and keeps its reference.
    e.DefaultContactNo = "2600";
    ASSERT_EQ(rig.manager->OnSetContactStatus(e), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{first + "|C1|PS1|it's <out>|2600"}));

    // Another definition means a new reference; a single row proves the old one was deleted.
    e.StatusRef = "PS2";
    ASSERT_EQ(rig.manager->OnSetContactStatus(e), 0);
    const std::string second = entry->ContactStatus->Contact_Status_Ref.str();
    EXPECT_NE(second, first);
    EXPECT_EQ(rows(), (std::vector<std::string>{second + "|C1|PS2|it's <out>|2600"}));

    // An empty status reference clears the status from both table and memory.
    e.StatusRef = "";
    ASSERT_EQ(rig.manager->OnSetContactStatus(e), 0);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(rig.f.Details.ContactStatusList->Count(), 0);
}

}  // namespace server::presencetest
