// The built program in the offline synchronisation mode: its records go
// straight into both databases through the databases' offline thread. The
// administration source finds a contact whose source is not configured and
// deletes it; the contact disappears from both databases and the manager
// traces the written result. The databases trace their links coming up.
#include "common/tests/ProcessFixture.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/SynchWriteCases.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;

// Runs one whole deletion through the real executable, with the test and the program sharing the
// same SQLite files. The test first writes a contact whose source is not configured, then points
// the registry at those files and starts the program. It then watches the row counts through its
// own connection until the contact is gone. The trace is read only after the program has exited,
// and shows which path the deletion took.
class UlmetraDirectWrite : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
    }
    // The registry sets the name ulmetra.log, while the file read here carries the number 0001
    // before the extension.
    std::string Trace() const { return ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log"); }
};

TEST_F(UlmetraDirectWrite, AnObsoleteContactIsDeletedFromBothDatabases)
{
    const std::filesystem::path demoFolder = folder_.Path() / "demo";
    std::filesystem::create_directories(demoFolder);
    testing::TDemoDatabases demo(demoFolder, OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(demo.Made());
    // One entry for each row count that ContactRowCounts returns: a complete contact has one row
    // in each place, a deleted one has none.
    const std::vector<size_t> whole = {1, 1, 1, 1, 1}, gone = {0, 0, 0, 0, 0};
    {
        // This scope ends the test's writing connection and its clock before the program is
        // started on the same files.
        common::TFakeClock clock;
        TICDDatabases db(clock, false);
        demo.Fill(db);
        ASSERT_EQ(db.ConnectStaticDatabase(), 0);
        ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
        // Its source, "GONE00001", is not configured.
        testing::TNewContact contact("OBS");
        contact.Header.Source_Unique_Ref = "GONE00001";
        ASSERT_EQ(WriteSynchStatements(db, contact.List()).Response, 0);
        // Proving the rows exist first gives the later zero counts their meaning; otherwise a
        // contact that was never written would pass as deleted.
        ASSERT_EQ(testing::ContactRowCounts(db, "WCOBS", icddtStatic), whole);
        ASSERT_EQ(testing::ContactRowCounts(db, "WCOBS", icddtDynamic), whole);
    }
    const auto file = [&](const char* name) { return (demoFolder / name).string(); };
    // The existing text is read back and extended, because the fixture's own keys must stay in the
    // registry.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults]\n"
                  "\"Synchronization Mode\"=\"OFFLINE\"\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + (folder_.Path() / "Trace").string() + "\\\\ulmetra.log\"\n"
                  "\"Management Level\"=dword:00080001\n"
                  "\"Quarn Source Level\"=dword:00100002\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("config.db") + "\"\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
                  "\"Status\"=\"Open\"\n\"Driver\"=\"SQLite3\"\n\"Database\"=\"" + file("logging.db") + "\"\n");

    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    // The reading connection sees the program's commits.
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    bool deleted = false;
    // Polls every 50 ms for at most 120 s. Both databases must be empty of the contact in the same
    // pass, so a deletion seen in only one keeps the loop going.
    for (const auto until = Clock::now() + 120s; !deleted && Clock::now() < until; std::this_thread::sleep_for(50ms))
        deleted = testing::ContactRowCounts(db, "WCOBS", icddtStatic) == gone &&
                  testing::ContactRowCounts(db, "WCOBS", icddtDynamic) == gone;
    // An expectation rather than an assertion, so that a timeout still reaches the SIGTERM and
    // exit check below.
    EXPECT_TRUE(deleted) << Trace();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("|MN|\"DBSynchResEvent\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"CRR:0\",\"SLinkType:sltUnknown\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("|DB|\"DatabaseStatusEvent\",\"DatabaseType\",\"icddtDynamic\",\"DBStatus\",\"1\""),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("are not sent to the server"), std::string::npos) << trace;
}

}  // namespace
}  // namespace dirsync
