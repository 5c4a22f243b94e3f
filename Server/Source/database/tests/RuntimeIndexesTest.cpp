// The history counters across a clean stop and across a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/TRegistry.h"

namespace server {
namespace {

using testing::TDatabasesFixture;
using testing::ReadFile;
using testing::WriteFile;

class RuntimeIndexesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_ = (f.Folder.Path() / "registry.reg").string();
        setenv("BRENVO_REGISTRY", registry_.c_str(), 1);
        Start();
        ASSERT_EQ(CreateEmptyDatabase(*f.Db->DynamicConnection.load(), TSchemaDatabase::Logging), 0);
    }
    void TearDown() override
    {
        f.Db.reset();
        unsetenv("BRENVO_REGISTRY");
    }

    // A start of the server: a new databases object and configuration, the
    // journal prepared, the recovery flag as the registry says.
    void Start()
    {
        config = std::make_unique<TICDStaticDetails>();
        // "YES", or a value that cannot be read, means the last run did not
        // stop cleanly.
        common::TRegistry registry;
        std::string text;
        config->CfgDetails->RecoveryControlFlag =
            !(registry.OpenKey(RuntimeIndexesKey, false) && registry.ReadString("Recovery Control Flag", text)) ||
            text == "YES";
        f.Make();
        f.Db->StaticDetails = config.get();
        f.StartJournal();
    }

    // A clean stop as the main service thread does it.
    void CleanStop()
    {
        if (f.Db->DisconnectDatabases(true)) common::SetRegistryBoolean(RuntimeIndexesKey, "Recovery Control Flag", false);
        f.Db.reset();
    }

    static std::string Insert(int agentRow)
    {
        return "insert into Agent_Details_001 (RecordNo, Agent_Unique_Ref) values(" + std::to_string(agentRow) + ",'A')";
    }

    TDatabasesFixture f;
    std::unique_ptr<TICDStaticDetails> config;
    std::string registry_;
};

TEST_F(RuntimeIndexesTest, AfterACleanStopTheCountersComeFromTheRegistry)
{
    f.Db->FetchRunTimeProperties();  // first start: flag missing, counts as a crash
    EXPECT_TRUE(f.Db->RuntimeIndexes.Established());
    TDBUpdateTransactionIndexes& indexes = *config->TransactionIndexes;
    for (int i = 0; i < 41; ++i) indexes.NextAgentDetails001Index();
    for (int i = 0; i < 7; ++i) indexes.NextCallDetails002Index();
    CleanStop();  // stores 41 and 7

    Start();
    EXPECT_FALSE(config->CfgDetails->RecoveryControlFlag);
    f.Db->FetchRunTimeProperties();
    EXPECT_EQ(config->TransactionIndexes->NextAgentDetails001Index(), 42);
    EXPECT_EQ(config->TransactionIndexes->NextCallDetails002Index(), 8);
    bool flag = false;
    ASSERT_TRUE(common::GetRegistryBoolean(RuntimeIndexesKey, "Recovery Control Flag", flag));
    EXPECT_TRUE(flag);
}

// The start keeps the recovery flag and the first limits in one durable
// replacement of the registry file (counted as renames onto it), and both
// are there after it.
TEST_F(RuntimeIndexesTest, TheStartKeepsTheFlagAndTheFirstLimitsInOneWrite)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The temporary files' moves too: the kernel folds an event into the
    // one before it when the two are alike.
    ASSERT_GE(::inotify_add_watch(watch, f.Folder.Path().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    f.Db->RuntimeIndexes.FetchRunTimePropertiesAndReserve();
    int replaced = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "registry.reg")
                ++replaced;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(watch);
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(f.Db->RuntimeIndexes.Established());
    bool flag = false;
    ASSERT_TRUE(common::GetRegistryBoolean(RuntimeIndexesKey, "Recovery Control Flag", flag));
    EXPECT_TRUE(flag);
    common::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(RuntimeIndexesKey, false));
    int32_t limit = -1;
    ASSERT_TRUE(registry.ReadInteger("Agent Details 001 Reserved", limit));
    EXPECT_EQ(limit, TRuntimeIndexes::ReserveStep);
}

// The record number limits go to the registry as one change: every limit
// is there, one step above the counter it bounds.
TEST_F(RuntimeIndexesTest, TheReservedLimitsAreKeptTogether)
{
    f.Db->FetchRunTimeProperties();
    config->TransactionIndexes->SetCallDetails003Index(5);
    f.Db->RuntimeIndexes.ReserveRecordNumbers();
    common::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(RuntimeIndexesKey, false));
    int32_t limit = -1;
    ASSERT_TRUE(registry.ReadInteger("Agent Details 001 Reserved", limit));
    EXPECT_EQ(limit, TRuntimeIndexes::ReserveStep);
    for (const char* name : {"Call Details 001 Reserved", "Call Details 002 Reserved", "Call Details 004 Reserved"}) {
        ASSERT_TRUE(registry.ReadInteger(name, limit)) << name;
        EXPECT_EQ(limit, TRuntimeIndexes::ReserveStep) << name;
    }
    ASSERT_TRUE(registry.ReadInteger("Call Details 003 Reserved", limit));
    EXPECT_EQ(limit, 5 + TRuntimeIndexes::ReserveStep);
    std::string text;
    EXPECT_TRUE(registry.ReadString("Quarn Call Identifier Reserved", text));
    EXPECT_TRUE(registry.ReadString("Quarn Client Session Reserved", text));
}

TEST_F(RuntimeIndexesTest, AMissingValueLeavesItsCounterAtZeroAndTheOthersAreRead)
{
    f.Db->FetchRunTimeProperties();
    config->TransactionIndexes->SetCallDetails001Index(9);
    config->TransactionIndexes->SetCallDetails003Index(5);
    CleanStop();
    {
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(RuntimeIndexesKey, false));
        ASSERT_TRUE(registry.DeleteValue("Call Details 003 Index"));
    }
    Start();
    f.Db->FetchRunTimeProperties();
    EXPECT_EQ(config->TransactionIndexes->NextCallDetails003Index(), 1);
    EXPECT_EQ(config->TransactionIndexes->NextCallDetails001Index(), 10);
}

TEST_F(RuntimeIndexesTest, AfterACrashTheJournalIsReplayedBeforeTheNumbersAreTaken)
{
    // The crashed run wrote rows 1 to 3 into the database and 4 and 5 only
    // into the journal.
    for (int r = 1; r <= 3; ++r) ASSERT_EQ(f.Exec(Insert(r)), 0);
    WriteFile(f.Updates() / "U0000000.db", "#S\r\n" + Insert(4) + "#E\r\n#C\r\n#S\r\n" + Insert(5) + "#E\r\n#C\r\n");
    f.Db.reset();
    Start();  // the writer now writes U0000001.db
    ASSERT_TRUE(config->CfgDetails->RecoveryControlFlag);
    f.Db->FetchRunTimeProperties();
    EXPECT_EQ(config->TransactionIndexes->NextAgentDetails001Index(), 6);
    EXPECT_EQ(f.JournalFiles(), std::vector<std::string>{"U0000001.db"});
}

TEST_F(RuntimeIndexesTest, AfterACrashWhileTheDatabaseIsDownTheNumbersWaitForIt)
{
    WriteFile(f.Updates() / "U0000000.db", "#S\r\n" + Insert(10) + "#E\r\n#C\r\n");
    f.Db.reset();
    Start();
    // The logging database goes away before the configuration load.
    const std::string file = f.Db->DynamicDatabase->DatabaseName;
    f.Db->DynamicConnection.load()->Disconnect();
    f.Db->DynamicDatabase->DatabaseName = "missing/folder/logging.db";
    // It comes back while the start waits.
    int waits = 0;
    f.Db->FetchRunTimeProperties([&] {
        if (++waits == 3) f.Db->DynamicDatabase->DatabaseName = file;
        return false;
    });
    EXPECT_GE(waits, 3);
    EXPECT_TRUE(f.Db->RuntimeIndexes.Established());
    EXPECT_EQ(config->TransactionIndexes->NextAgentDetails001Index(), 11);
}

TEST_F(RuntimeIndexesTest, AStopWhileWaitingNeverStoresNumbersTooLow)
{
    // A clean stop stored 100; then a run crashed after drawing up to 120,
    // with rows 101 to 120 still in the journal.
    common::SetRegistryInteger(RuntimeIndexesKey, "Agent Details 001 Index", 100);
    common::SetRegistryBoolean(RuntimeIndexesKey, "Recovery Control Flag", true);
    WriteFile(f.Updates() / "U0000000.db", "#S\r\n" + Insert(120) + "#E\r\n#C\r\n");
    f.Db.reset();
    Start();
    f.Db->DynamicConnection.load()->Disconnect();
    f.Db->DynamicDatabase->DatabaseName = "missing/folder/logging.db";
    f.Db->FetchRunTimeProperties([] { return true; });
    EXPECT_FALSE(f.Db->RuntimeIndexes.Established());
    CleanStop();  // refuses to save: the flag stays "YES", the stored 100 stays

    bool flag = false;
    ASSERT_TRUE(common::GetRegistryBoolean(RuntimeIndexesKey, "Recovery Control Flag", flag));
    EXPECT_TRUE(flag);
    int32_t stored = 0;
    ASSERT_TRUE(common::GetRegistryInteger(RuntimeIndexesKey, "Agent Details 001 Index", stored));
    EXPECT_EQ(stored, 100);
}

// The moments a kill can strike while the next range of record numbers is
// being written ahead.
enum class TKillMoment { BeforeTheAheadWriteLands, WhileADrawWaitsAtTheRangesEnd, AfterTheAheadWriteLands };

class RuntimeIndexesKillTest : public RuntimeIndexesTest, public ::testing::WithParamInterface<TKillMoment> {
protected:
    int32_t Reserved(const char* name)
    {
        common::TRegistry registry;
        int32_t n = -1;
        return registry.OpenKey(RuntimeIndexesKey, false) && registry.ReadInteger(name, n) ? n : -1;
    }
};

// A kill at any moment leaves limits in the registry above every number
// handed out, so a start after it without the logging database hands none
// out twice. The registry's own lock, held by the test, stands for a disk
// that does not answer: the ahead write cannot land, yet the whole range
// already kept is handed out; only the draw past it waits, and it returns
// only once the next limit is in the file.
TEST_P(RuntimeIndexesKillTest, AKillNeverHandsANumberOutTwiceAcrossTheRestart)
{
    const TKillMoment moment = GetParam();
    f.Db->RuntimeIndexes.FetchRunTimePropertiesAndReserve();
    ASSERT_TRUE(f.Db->RuntimeIndexes.Established());
    TDBUpdateTransactionIndexes& indexes = *config->TransactionIndexes;
    constexpr int32_t Step = TRuntimeIndexes::ReserveStep;
    ASSERT_EQ(Reserved("Call Details 002 Reserved"), Step);
    // The first identifier of this minute has the next minute kept ahead.
    std::string lastIdentifier = indexes.NextCallIdentifier(common::Now());

    const int lock = ::open((registry_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int32_t lastNumber = 0;
    for (int32_t i = 0; i < Step; ++i) lastNumber = indexes.NextCallDetails002Index();
    for (int i = 0; i < 100; ++i) lastIdentifier = indexes.NextCallIdentifier(common::Now());
    EXPECT_EQ(lastNumber, Step);
    EXPECT_EQ(Reserved("Call Details 002 Reserved"), Step);  // the ahead write is held

    std::atomic<bool> returned{false};
    std::atomic<int32_t> pastNumber{0}, keptWhenReturned{0};
    std::thread past;
    std::string left;  // what the kill leaves of the registry
    if (moment == TKillMoment::WhileADrawWaitsAtTheRangesEnd) {
        past = std::thread([&] {
            pastNumber = indexes.NextCallDetails002Index();
            keptWhenReturned = Reserved("Call Details 002 Reserved");
            returned = true;
        });
        // Given a moment, the draw past the kept range has not returned.
        for (int i = 0; i < 50 && !returned; ++i) std::this_thread::yield();
        EXPECT_FALSE(returned.load());
    }
    if (moment != TKillMoment::AfterTheAheadWriteLands) left = ReadFile(registry_);
    ASSERT_EQ(::flock(lock, LOCK_UN), 0);
    ::close(lock);
    if (past.joinable()) {
        past.join();
        EXPECT_EQ(pastNumber.load(), Step + 1);
        EXPECT_GE(keptWhenReturned.load(), Step + 1);
    }
    if (moment == TKillMoment::AfterTheAheadWriteLands) {
        ASSERT_TRUE(testing::WaitFor([&] { return Reserved("Call Details 002 Reserved") >= 2 * Step; }));
        for (int32_t i = 0; i < Step / 4; ++i) lastNumber = indexes.NextCallDetails002Index();
        lastIdentifier = indexes.NextCallIdentifier(common::Now());
        left = ReadFile(registry_);
    }

    // The kill: the process goes without a stop and leaves the registry as
    // it stood; the start after it finds the logging database away.
    Start();
    WriteFile(registry_, left);
    ASSERT_TRUE(config->CfgDetails->RecoveryControlFlag);
    f.Db->DynamicConnection.load()->Disconnect();
    f.Db->LogDBConnected = false;
    f.Db->DynamicDatabase->DatabaseName = "missing/folder/logging.db";
    f.Db->FetchRunTimeProperties([] { return true; });
    ASSERT_TRUE(f.Db->RuntimeIndexes.Established());
    EXPECT_GT(config->TransactionIndexes->NextCallDetails002Index(), lastNumber);
    EXPECT_GT(config->TransactionIndexes->NextCallIdentifier(common::Now()), lastIdentifier);
}

INSTANTIATE_TEST_SUITE_P(Moments, RuntimeIndexesKillTest,
                         ::testing::Values(TKillMoment::BeforeTheAheadWriteLands,
                                           TKillMoment::WhileADrawWaitsAtTheRangesEnd,
                                           TKillMoment::AfterTheAheadWriteLands));

}  // namespace
}  // namespace server
