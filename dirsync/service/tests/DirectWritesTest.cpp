// The manager's road for records written straight into the databases: which
// modes take it, how a result is counted and answered, and the databases'
// link changes on their way to the external server.
#include "dirsync/service/DirectWrites.h"

#include "common/sql/tests/SQLTestSupport.h"
#include "dirsync/engine/source/tests/SourceTestSupport.h"
#include "dirsync/engine/sources/TAdminSource.h"
#include "dirsync/service/DatabasesComponent.h"
#include "dirsync/service/ExternalServerComponent.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>

namespace dirsync {
namespace {

// Points both databases at SQLite files in `folder`, enabled.
void UseSQLiteFiles(IICDDatabases& databases, const std::filesystem::path& folder)
{
    TDatabaseEntry entry;
    entry.Disabled = false;
    entry.Driver = "SQLite3";
    entry.Database = (folder / "static.db").string();
    TDatabaseEntry dynamic = entry;
    dynamic.Database = (folder / "dynamic.db").string();
    databases.SetDatabaseEntries(entry, dynamic);
}

TEST(DirectWrites, TheModesThatWriteDirectly)
{
    struct Case {
        TSynchronizationMode Mode;
        bool Registered, Direct;
    };
    for (const Case& c : {Case{smOnline, false, false}, Case{smOnline, true, false}, Case{smOffline, false, true},
                          Case{smOffline, true, true}, Case{smBoth, false, true}, Case{smBoth, true, false}})
        EXPECT_EQ(WritesDirectly(c.Mode, c.Registered), c.Direct) << c.Mode << " " << c.Registered;
}

// Failures count when the link was lost or a statement rejected, and a plain
// failure or time-out only after more than two retries; a success counts by
// the record's mode and its notification. Every result is answered as not
// coming from the server link, with its link type.
TEST(DirectWrites, ResultsAreCountedAndAnswered)
{
    testing::TTestOwner owner;
    TAdminSource source(&owner);
    TRealtimeDetails realtime;
    TRealtimeSourceStats* stats = realtime.SourceStats.CreateSourceStats("SRC000001", &source);
    ASSERT_NE(stats, nullptr);
    std::vector<std::unique_ptr<TSynchRecordResponse>> answers;
    TDirectWrites writes(nullptr, &realtime, [&](std::unique_ptr<TSynchRecordResponse> r) { answers.push_back(std::move(r)); },
                         {});
    struct Case {
        int32_t Response;
        int32_t Retries;
        TSynchRecordMode Mode;
        bool Notified;
        std::vector<int32_t> Counters;  // failures, successes, added, updated, deleted, notified
    };
    const Case cases[] = {
        {2, 0, srmNew, false, {1, 0, 0, 0, 0, 0}},    {10, 0, srmNew, false, {1, 0, 0, 0, 0, 0}},
        {1, 2, srmNew, false, {0, 0, 0, 0, 0, 0}},    {1, 3, srmNew, false, {1, 0, 0, 0, 0, 0}},
        {5, 3, srmNew, false, {1, 0, 0, 0, 0, 0}},    {0, 0, srmNew, false, {0, 1, 1, 0, 0, 0}},
        {0, 0, srmUpdate, true, {0, 1, 0, 1, 0, 1}},  {0, 0, srmDelete, false, {0, 1, 0, 0, 1, 0}},
    };
    int32_t ctNo = 100;
    for (const Case& c : cases) {
        const std::vector<int32_t> before = stats->Counters();
        TSynchRecord record(&source, srtSourceToDest);
        record.SynchMode = c.Mode;
        record.SynchRetries = c.Retries;
        record.SourceRecord = std::make_unique<TSourceRecord>();
        record.SourceRecord->NotifyInd = c.Notified;
        writes.DBSynchResEvent(&source, &record, c.Response, ++ctNo, sltDBDynamicLink, common::Now());
        const std::vector<int32_t> after = stats->Counters();
        // The nine counters: started, link failures, database failures, link
        // successes, database successes, added, updated, deleted, notified.
        const std::vector<int32_t> moved = {after[2] - before[2], after[4] - before[4], after[5] - before[5],
                                            after[6] - before[6], after[7] - before[7], after[8] - before[8]};
        EXPECT_EQ(moved, c.Counters) << c.Response << " " << c.Retries << " " << c.Mode;
        EXPECT_EQ(after[1], 0);
        EXPECT_EQ(after[3], 0);
        ASSERT_FALSE(answers.empty());
        const TSynchRecordResponse& a = *answers.back();
        EXPECT_EQ(a.Source, &source);
        EXPECT_EQ(a.SynchRecord, &record);
        EXPECT_EQ(a.Reason, c.Response);
        EXPECT_EQ(a.IID, ctNo);
        EXPECT_FALSE(a.OnlineResInd);
        EXPECT_EQ(a.SLinkType, sltDBDynamicLink);
    }
    EXPECT_EQ(answers.size(), std::size(cases));
    realtime.SourceStats.FindObject("SRC000001")->Source = nullptr;
}

// The handlers of a record's end and of a source's state write their trace
// lines, and a handler that fails writes the manager's "4000" line with its
// own sub-code, the failure's message and the step marker, instead of
// letting the failure into the thread that raised the event.
TEST(DirectWrites, TheHandlersTraceAndReportTheirOwnFailures)
{
    testing::TTestOwner owner;
    TAdminSource source(&owner);
    TStaticConfigDetails config;
    TConfigurationValues v = config.Configuration.Snapshot();
    // Management level 1 with ProcessInd, MSIResponseInd and DBResponseInd.
    v.PackedLevels[plManagement] = 1u | (1u << 17) | (1u << 18) | (1u << 19);
    config.Configuration.Replace(v);
    config.Configuration.ApplyLogLevels();
    TRealtimeDetails realtime;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> errors;
    bool failing = false;
    TComponentEvents manager;
    manager.OnTrace = [&](const std::string& text) {
        lines.push_back(text);
        if (failing) throw std::runtime_error("the trace is full");
    };
    manager.OnError = [&](const std::string& code, const std::string& sub, const std::string& description,
                          const std::string& information) { errors.push_back({code, sub, description, information}); };
    manager.StepMarker = [] { return std::string("100"); };
    int answered = 0;
    TDirectWrites writes(&config, &realtime, [&](std::unique_ptr<TSynchRecordResponse>) { ++answered; }, manager);
    TSynchRecord record(&source, srtSourceToDest);
    const auto now = common::Now();

    writes.MSISynchResEvent(&source, &record, 0, 7, now);
    writes.DBSynchResEvent(&source, &record, 10, 8, sltDBDynamicLink, now);
    source.ESSt = essSynchState;
    writes.ExtSynchStateEvent(&source);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("\"MSISynchResEvent\",\"TransNo:7\",\"CRR:0\",\"DT:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("\"DBSynchResEvent\",\"TransNo:8\",\"CRR:10\",\"SLinkType:sltDBDynamicLink\",\"DT:", 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("\"ExtSynchStateEvent\",\"State:essSynchState\"", 0), 0u) << lines[2];
    EXPECT_EQ(answered, 2);
    EXPECT_TRUE(errors.empty());

    failing = true;
    writes.MSISynchResEvent(&source, &record, 0, 9, now);
    writes.DBSynchResEvent(&source, &record, 0, 10, sltDBDynamicLink, now);
    writes.ExtSynchStateEvent(&source);
    const std::vector<std::vector<std::string>> expected = {{"4000", "150", "the trace is full", "100"},
                                                            {"4000", "160", "the trace is full", "100"},
                                                            {"4000", "250", "the trace is full", "100"}};
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(answered, 2);
}

// A database link that comes up or goes down is traced by the databases and,
// while the external server runs, handed to it; after its shut-down nothing
// more reaches it.
TEST(DirectWrites, DatabaseLinkChangesReachTheExternalServer)
{
    common::testing::TTempProgramFolder folder;
    TStaticConfigDetails config;
    TConfigurationValues v = config.Configuration.Snapshot();
    v.PackedLevels[plQuarnSource] = 2u | (1u << 20);     // database activity
    v.PackedLevels[plExternalSource] = 1u | (1u << 21);  // the server's own steps
    config.Configuration.Replace(v);
    config.Configuration.ApplyLogLevels();
    TRealtimeDetails realtime;

    std::mutex mutex;
    std::vector<std::string> lines;
    auto collect = [&](const char* tag) {
        return [&, tag](const std::string& text) {
            std::scoped_lock lock(mutex);
            lines.push_back(std::string(tag) + text);
        };
    };
    auto count = [&](const std::string& text) {
        std::scoped_lock lock(mutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    auto databases = MakeDatabasesComponent();
    databases->Events.OnTrace = collect("DB|");
    UseSQLiteFiles(*databases, folder.Path());
    databases->SetStaticConfig(&config);

    auto server = MakeExternalServerComponent();
    server->Events.OnTrace = collect("ES|");
    server->SetContext(&config, &realtime, databases.get(), nullptr);
    server->Start();
    ASSERT_EQ(databases->ConnectDynamicDatabase(), 0);
    // The external server traces the same line when the change reaches it
    // and when its event thread hands it to the sources.
    const std::string link = "ES|\"ProcessSessionLinkEvent\",\"SessionLinkType:sltDBDynamicLink\"";
    const std::string up = link + ",\"Status:YES\"", down = link + ",\"Status:NO\"";
    auto waitForCount = [&](const std::string& text, long n) {
        for (int i = 0; i < 1000 && count(text) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count(text);
    };
    EXPECT_EQ(count("DB|\"DatabaseStatusEvent\",\"DatabaseType\",\"icddtDynamic\",\"DBStatus\",\"1\""), 1);
    EXPECT_EQ(waitForCount(up, 2), 2);
    {
        TICDDatabases& db = *databases->Engine();
        common::TSQLDatabaseConnectionItem& c = *db.ConnectionOf(icddtDynamic);
        std::scoped_lock lock(c);
        db.DBConnectionLostDP(icddtDynamic, common::dbegConnlost);
    }
    EXPECT_EQ(count("DB|\"DatabaseStatusEvent\",\"DatabaseType\",\"icddtDynamic\",\"DBStatus\",\"0\""), 1);
    // (The databases' reconnect, queued at once, may bring the link back
    // meanwhile.)
    EXPECT_EQ(waitForCount(down, 2), 2);

    server->ShutDown();
    const long before = count("ProcessSessionLinkEvent");
    ASSERT_EQ(databases->ConnectStaticDatabase(), 0);
    EXPECT_EQ(count("DB|\"DatabaseStatusEvent\",\"DatabaseType\",\"icddtStatic\",\"DBStatus\",\"1\""), 1);
    EXPECT_EQ(count("ProcessSessionLinkEvent"), before);
    databases->ShutDown();
}

// The receiver runs in the external server, which takes its holder's lock:
// it is called with no lock of the databases held (a lock ranked after the
// holder's, held across the call, would abort here), and once taken away it
// is not called again.
TEST(DirectWrites, TheLinkStatusReceiverIsCalledWithNoLockOfTheDatabasesHeld)
{
    common::testing::TTempProgramFolder folder;
    auto databases = MakeDatabasesComponent();
    UseSQLiteFiles(*databases, folder.Path());

    std::vector<std::pair<uint8_t, bool>> seen;
    size_t heldInCall = 99;
    TRankedMutex<TLockRank::ExternalServerHolder> holder;
    databases->SetLinkStatusReceiver([&](uint8_t type, bool connected) {
        std::scoped_lock lock(holder);
        if constexpr (common::lockorder::kChecked)
            heldInCall = common::lockorder::HeldByThisThread<TLockRank>().size();
        else
            heldInCall = 1;
        seen.emplace_back(type, connected);
    });
    ASSERT_EQ(databases->ConnectDynamicDatabase(), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(uint8_t(icddtDynamic), true));
    EXPECT_EQ(heldInCall, 1u);  // the holder's lock alone

    databases->SetLinkStatusReceiver(nullptr);
    ASSERT_EQ(databases->ConnectStaticDatabase(), 0);
    EXPECT_EQ(seen.size(), 1u);
    databases->ShutDown();
}

}  // namespace
}  // namespace dirsync
