// The built service writes its contacts directly into the two SQLite demo
// databases, one commit each. Killed between the two commits of its first
// contact (the test hook ULMETRA_TEST_KILL_BETWEEN_COMMITS), it leaves the
// contact in the configuration database only, with the marker naming it;
// started again, it copies the contact into the logging database before
// anything else, and the two databases hold the same contacts. A logging
// database that refuses the second commit leaves the contacts marked, and
// they reach it once it takes them again.
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

class UlmetraKillBetweenCommits : public testing::TOnlineImportCase {
protected:
    // The source's contacts in one database, whole rows of the header.
    TRows Headers(uint8_t dbType)
    {
        return testing::SelectRows(db_,
                          "select Contact_Unique_Ref as CUR, Source_Unique_ID as SUID, Contact_Type as CT from "
                          "Contact_Header where Source_Unique_Ref = 'SRC000904' order by Contact_Unique_Ref",
                          {"CUR", "SUID", "CT"}, dbType);
    }
    // Every contact row of the source in one database, table by table.
    TRows Rows(uint8_t dbType)
    {
        return testing::SelectRows(db_,
                          "select 'I' as T, i.Contact_Item_Ref as R, i.Property_Data as D from Contact_Items i join "
                          "Contact_Header h on h.Contact_Unique_Ref = i.Contact_Unique_Ref where h.Source_Unique_Ref "
                          "= 'SRC000904' union all select 'N', n.Number_Unique_Ref, n.Device_Number from "
                          "Contact_Numbers n join Contact_Header h on h.Contact_Unique_Ref = n.Contact_Unique_Ref "
                          "where h.Source_Unique_Ref = 'SRC000904' union all select 'G', g.Directory_Group_Number_Ref, "
                          "g.Directory_Group_Unique_Ref from Directory_Group_Numbers g join Contact_Header h on "
                          "h.Contact_Unique_Ref = g.Contact_Unique_Ref where h.Source_Unique_Ref = 'SRC000904' "
                          "order by 1, 2",
                          {"T", "R", "D"}, dbType);
    }
};

TEST_F(UlmetraKillBetweenCommits, TheRestartCopiesTheContactIntoTheLoggingDatabaseFirst)
{
    const std::string databaseKeys = SQLiteTwoStaffSource();
    ASSERT_FALSE(HasFailure());
    // No server: every contact goes straight into the databases.
    const uint16_t nobody = common::testsupport::FreeLoopbackPort();
    WriteRegistry(nobody, nobody, "OFFLINE", databaseKeys);
    const std::filesystem::path marker = folder_.Path() / "Log" / "PendingContactWrites";

    extraEnv_ = {"ULMETRA_TEST_KILL_BETWEEN_COMMITS=1"};
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    EXPECT_EQ(WaitForExit(), -1) << "the service should have been killed";
    extraEnv_.clear();
    const TRows killed = Headers(icddtStatic);
    ASSERT_EQ(killed.size(), 1u) << Trace();
    EXPECT_TRUE(Headers(icddtDynamic).empty());
    ASSERT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(ReadText(marker), killed[0][0] + "\n");

    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    bool equal = false;
    for (const auto until = Clock::now() + std::chrono::seconds(60); !equal && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        equal = Headers(icddtStatic).size() == 2 && Headers(icddtDynamic) == Headers(icddtStatic) &&
                Rows(icddtDynamic) == Rows(icddtStatic);
    EXPECT_TRUE(equal) << ::testing::PrintToString(Headers(icddtStatic)) << "\n"
                       << ::testing::PrintToString(Headers(icddtDynamic)) << "\n"
                       << Trace();
    // The first contact is the one the killed run made, copied over (the
    // second run finds it unchanged in the configuration database and
    // writes nothing for it): not imported a second time.
    EXPECT_EQ(Headers(icddtStatic)[0], killed[0]);
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
}

// The logging database refuses every new contact header (a trigger of the
// test) while the service imports: each contact is committed in the
// configuration database, answered as refused, and stays marked; once the
// logging database takes contacts again, the offline thread's next try
// copies them over whole, and the marker goes.
TEST_F(UlmetraKillBetweenCommits, AContactTheLoggingDatabaseRefusedReachesItOnTheRetry)
{
    const std::string databaseKeys = SQLiteTwoStaffSource();
    ASSERT_FALSE(HasFailure());
    const uint16_t nobody = common::testsupport::FreeLoopbackPort();
    WriteRegistry(nobody, nobody, "OFFLINE", databaseKeys);
    // A refused record is tried again after a second, not fifteen.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\CT "
                  "Connection]\n\"Response Timeout Delay\"=dword:000003e8\n");
    const std::filesystem::path marker = folder_.Path() / "Log" / "PendingContactWrites";
    {
        common::TSQLDatabaseConnectionItem* c = db_.ConnectionOf(icddtDynamic);
        std::scoped_lock lock(*c);
        int32_t code = 0;
        c->ExecSQL("create trigger test_refuses_contacts before insert on Contact_Header begin "
                   "select raise(abort, 'refused by the test'); end",
                   code, 0, "test");
        ASSERT_EQ(code, 0);
    }
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    bool refused = false;
    for (const auto until = Clock::now() + std::chrono::seconds(60); !refused && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    {
        const std::string marked = ReadText(marker);
        refused = Headers(icddtStatic).size() == 2 && std::count(marked.begin(), marked.end(), '\n') == 2;
    }
    ASSERT_TRUE(refused) << ReadText(marker) << Trace();
    EXPECT_TRUE(Headers(icddtDynamic).empty());
    EXPECT_NE(Trace().find("\"Logging Database Refused, Copy Pending\""), std::string::npos) << Trace();
    {
        common::TSQLDatabaseConnectionItem* c = db_.ConnectionOf(icddtDynamic);
        std::scoped_lock lock(*c);
        int32_t code = 0;
        c->ExecSQL("drop trigger test_refuses_contacts", code, 0, "test");
        ASSERT_EQ(code, 0);
    }
    bool equal = false;
    for (const auto until = Clock::now() + std::chrono::seconds(60); !equal && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        equal = Headers(icddtDynamic) == Headers(icddtStatic) && Rows(icddtDynamic) == Rows(icddtStatic) &&
                !std::filesystem::exists(marker);
    EXPECT_TRUE(equal) << ::testing::PrintToString(Headers(icddtStatic)) << "\n"
                       << ::testing::PrintToString(Headers(icddtDynamic)) << "\n"
                       << Trace();
    // Each contact once, in both.
    EXPECT_EQ(Headers(icddtStatic).size(), 2u);
    EXPECT_NE(Trace().find("\"Copied Into The Logging Database\""), std::string::npos);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
}

}  // namespace
}  // namespace dirsync
