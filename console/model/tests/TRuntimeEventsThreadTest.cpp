// The runtime events scheduler on a settable clock: the order of due jobs,
// jobs in slices on the main loop, payload ownership on every path, the
// keep-alive and primary-server checks, the snapshot brackets and the
// download's status panel; and the real thread handing jobs to the loop.
#include "console/model/TRuntimeEventsThread.h"

#include "console/model/testing/FakeRuntime.h"
#include "console/model/testing/LoggingModelFixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace console::testing {
namespace {

using namespace std::chrono_literals;

// Counts how many payloads are alive.
struct TCountedPayload : TRuntimePayload {
    explicit TCountedPayload(int& alive) : alive_(alive) { ++alive_; }
    ~TCountedPayload() override { --alive_; }
    int& alive_;
};

struct TSnap : TRuntimeSnapShot {
    TSnap(std::string number, int& alive) : number_(std::move(number)), alive_(alive) { ++alive_; }
    ~TSnap() override { --alive_; }
    std::string DeviceNumber() const override { return number_; }
    std::string number_;
    int& alive_;
};

using TFakeLink = TFakeRuntimeLink;
using TFakeHost = TFakeRuntimeHost;

class TRuntimeEvents : public LoggingModelFixture {
protected:
    void SetUp() override
    {
        LoggingModelFixture::SetUp();
        events = std::make_unique<TRuntimeEventsThread>(ctx_);
        events->SetLink(&link);
        events->SetHost(&host);
    }
    void TearDown() override
    {
        events.reset();
        LoggingModelFixture::TearDown();
    }

    // Scheduling passes and main-loop tasks until nothing more is due now.
    void RunDue()
    {
        for (int i = 0; i < 10000; ++i) {
            Pump();
            const auto wait = events->Pass();
            Pump();
            if (!events->JobRunning() && (!wait || *wait > 0)) return;
        }
        FAIL() << "jobs never settle";
    }

    // Records the kind of each job it runs.
    TRuntimeEventsThread::TJobHandler Recorder(std::string name)
    {
        return [this, name](TRuntimeEventItem&) {
            ran.push_back(name);
            return false;
        };
    }

    TFakeLink link;
    TFakeHost host;
    std::vector<std::string> ran;
    std::unique_ptr<TRuntimeEventsThread> events;
};

TEST_F(TRuntimeEvents, DueOrderKeepsBurstsInPostingOrder)
{
    events->SetHandler(retContactDetails, Recorder("details"));
    events->SetHandler(retDirGroup, Recorder("group"));
    events->SetHandler(retDirGroupNo, Recorder("number"));
    events->SetHandler(retQueueDetails, Recorder("queue"));
    // Posted first but with a delay: runs after the jobs already due.
    events->AddOfflineEvent(nullptr, retQueueDetails, 50);
    events->AddOfflineEvent(nullptr, retDirGroupNo, 0);
    events->AddOfflineEvent(nullptr, retContactDetails, 0);
    events->AddOfflineEvent(nullptr, retDirGroup, 0);
    events->AddOfflineEvent(nullptr, retContactDetails, 50);
    RunDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"number", "details", "group"}));
    EXPECT_EQ(events->Pass(), std::optional<uint64_t>(50));
    clock_.AdvanceMs(50);
    RunDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"number", "details", "group", "queue", "details"}));
    EXPECT_EQ(events->Pass(), std::nullopt);
    EXPECT_NE(LogText().find("\"EventType:retDirGroupNo\""), std::string::npos);
}

TEST_F(TRuntimeEvents, AJobsSlicesEndBeforeTheNextJobStarts)
{
    int left = 3;
    events->SetHandler(retContactNumbers, [&](TRuntimeEventItem&) {
        ran.push_back("slice " + std::to_string(left));
        return --left > 0;
    });
    events->SetHandler(retContactInfo, Recorder("info"));
    events->AddOfflineEvent(nullptr, retContactNumbers, 0);
    events->AddOfflineEvent(nullptr, retContactInfo, 0);
    ASSERT_EQ(events->Pass(), std::optional<uint64_t>(0));
    EXPECT_TRUE(events->JobRunning());
    // While the job runs no pass starts another.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events->Pass(), std::optional<uint64_t>(0));
        loop_.ProcessPending(0);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"slice 3", "slice 2", "slice 1"}));
    EXPECT_FALSE(events->JobRunning());
    RunDue();
    EXPECT_EQ(ran.back(), "info");
}

TEST_F(TRuntimeEvents, PayloadsAreFreedOnceOnEveryPath)
{
    int alive = 0;
    events->SetHandler(retDirGroup, [](TRuntimeEventItem&) -> bool { throw std::runtime_error("bad group"); });
    events->SetHandler(retDirGroupNo, [&](TRuntimeEventItem& item) {
        // A handler that moves its payload into the model owns it from then.
        ran.push_back(item.EventObject ? "with payload" : "none");
        return false;
    });
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retDirGroup, 0);     // throws
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retSpeedDials, 0);   // no handler
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retDirGroupNo, 0);   // handled
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retContactInfo, 60000);  // never due
    EXPECT_EQ(alive, 4);
    RunDue();
    EXPECT_EQ(ran, std::vector<std::string>{"with payload"});
    EXPECT_EQ(alive, 1);
    EXPECT_NE(LogText().find("\"TRuntimeEventsThread.Execute\",\"bad group\""), std::string::npos);

    // A job started but not finished when the scheduler goes, and one
    // still waiting: both payloads go with it.
    events->SetHandler(retContactNumbers, [](TRuntimeEventItem&) { return true; });
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retContactNumbers, 0);
    events->Pass();
    loop_.ProcessPending(0);
    EXPECT_TRUE(events->JobRunning());
    EXPECT_EQ(alive, 2);
    events.reset();
    Pump();
    EXPECT_EQ(alive, 0);
}

// The clear-down drops every queued job of the session with its payload,
// an open snapshot bracket, and a job under way before its next slice; the
// connection checks stay, and jobs queued afterwards run as usual.
TEST_F(TRuntimeEvents, TheClearDownDropsTheSessionsJobsButNotTheChecks)
{
    int alive = 0;
    int slices = 0;
    events->SetHandler(retContactNumbers, [&](TRuntimeEventItem&) {
        ++slices;
        return true;  // would run for ever
    });
    events->SetHandler(retContactDetails, Recorder("details"));
    events->SetHandler(retCheckIPStatus, Recorder("keep-alive"));
    events->SetHandler(retCheckPrimaryConnection, Recorder("probe"));
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retContactNumbers, 0);
    events->Pass();
    loop_.ProcessPending(0);
    ASSERT_TRUE(events->JobRunning());
    events->AddOfflineEvent(std::make_unique<TCountedPayload>(alive), retContactDetails, 10);
    events->AddOfflineEvent(nullptr, retCheckIPStatus, 10);
    ctx_.G_Operator_Registry->PrimaryConnectionDelayMilliseconds = 10;
    link.connected = true;
    events->AddOfflineEvent(nullptr, retCheckPrimaryConnection, 10);
    events->AddDeviceSnapShotStartEvent();
    events->AddDeviceSnapShotEvent(std::make_unique<TSnap>("2001", alive));
    ASSERT_EQ(alive, 3);

    events->DropSessionJobs();
    // The running job's payload goes at its next slice.
    EXPECT_EQ(alive, 1);
    const int before = slices;
    RunDue();
    EXPECT_EQ(slices, before);
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(events->JobRunning());
    events->AddDeviceSnapShotEndEvent();  // the bracket went with the session
    EXPECT_EQ(events->EventList().Count(), 2u);

    events->AddOfflineEvent(nullptr, retContactDetails, 10);
    clock_.AdvanceMs(10);
    RunDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"keep-alive", "probe", "details"}));
}

TEST_F(TRuntimeEvents, KeepAliveChecks)
{
    ctx_.G_Operator_Registry->IPRetryDelayMilliseconds = 1000;
    ctx_.G_Operator_Registry->IPRetryFailCount = 3;
    auto check = [&] {
        events->AddCheckIPEvent();
        clock_.AdvanceMs(1000);
        RunDue();
        // Each check schedules the next one: drop it, the test drives them.
        events->EventList().Clear();
    };
    // Three unanswered keep-alives are tolerated, the fourth check ends
    // the connection and starts the count afresh.
    for (int i = 1; i <= 3; ++i) {
        check();
        EXPECT_EQ(events->UnansweredKeepAlives(), i);
    }
    EXPECT_TRUE(host.calls.empty());
    check();
    EXPECT_EQ(host.calls, std::vector<std::string>{"LostConnection"});
    EXPECT_EQ(events->UnansweredKeepAlives(), 0);
    EXPECT_EQ(link.keepAlives, 4);

    // A reply resets the count; a failed send ends the connection at once.
    check();
    events->ResetKeepAliveCount();
    link.keepAliveResult = 1;
    check();
    EXPECT_EQ(host.calls.size(), 2u);
    // Not connected: nothing is sent and nothing is counted.
    link.connected = false;
    check();
    EXPECT_EQ(link.keepAlives, 6);
    EXPECT_EQ(host.calls.size(), 2u);

    // The next check is always scheduled; with a delay of 0 none is.
    events->AddCheckIPEvent();
    clock_.AdvanceMs(1000);
    RunDue();
    EXPECT_EQ(events->EventList().Count(), 1u);
    events->EventList().Clear();
    ctx_.G_Operator_Registry->IPRetryDelayMilliseconds = 0;
    events->AddCheckIPEvent();
    EXPECT_EQ(events->EventList().Count(), 0u);
    const std::string log = LogText();
    EXPECT_NE(log.find("\"TRuntimeEventsThread.DoIPCheck\",\"KeepAliveRequest - ICDRC_FAILURE\",\"Invoke: 6\""),
              std::string::npos);
    EXPECT_NE(log.find("\"TRuntimeEventsThread.DoIPCheck\",\"Max retries exceeded\""), std::string::npos);
}

TEST_F(TRuntimeEvents, PrimaryServerChecks)
{
    TRegistryObject& settings = *ctx_.G_Operator_Registry;
    settings.ServerName = "10.0.0.5";
    settings.ServerPortNo = 1859;
    settings.ServerName2 = "backup";
    settings.LastConnectedServer = "backup";
    settings.ShowAlternateServer = true;

    // No delay: never scheduled, and said so.
    settings.PrimaryConnectionDelayMilliseconds = 0;
    events->AddOfflineEvent(nullptr, retCheckPrimaryConnection, 0);
    EXPECT_EQ(events->EventList().Count(), 0u);
    // Neither connected nor logged in: refused.
    settings.PrimaryConnectionDelayMilliseconds = 500;
    link.connected = link.loggedIn = false;
    events->AddOfflineEvent(nullptr, retCheckPrimaryConnection, 500);
    EXPECT_EQ(events->EventList().Count(), 0u);
    const std::string log = LogText();
    EXPECT_NE(log.find("\"TRuntimeEventsThread.AddOfflineEvent\",\"No connection delay - exiting\""),
              std::string::npos);
    EXPECT_NE(log.find("\"TRuntimeEventsThread.AddOfflineEvent\",\"Not connected - exiting\""), std::string::npos);

    // On the alternate server: a probe of the primary by address; a started
    // probe schedules nothing more, a refused one the next check.
    link.connected = link.loggedIn = true;
    link.probeResult = 1;
    events->AddOfflineEvent(nullptr, retCheckPrimaryConnection, 500);
    clock_.AdvanceMs(500);
    RunDue();
    EXPECT_EQ(link.probes, std::vector<std::string>{"2 10.0.0.5:1859"});
    EXPECT_EQ(events->EventList().Count(), 1u);
    link.probeResult = 0;
    clock_.AdvanceMs(500);
    RunDue();
    EXPECT_EQ(link.probes.size(), 2u);
    EXPECT_EQ(events->EventList().Count(), 0u);
    // Working on the primary: the check stops.
    settings.LastConnectedServer = "10.0.0.5";
    events->AddOfflineEvent(nullptr, retCheckPrimaryConnection, 500);
    clock_.AdvanceMs(500);
    RunDue();
    EXPECT_EQ(link.probes.size(), 2u);
    EXPECT_EQ(events->EventList().Count(), 0u);
}

TEST_F(TRuntimeEvents, SnapShotBrackets)
{
    int alive = 0;
    host.devices = {{"2001", 0}, {"2002", 0}};
    // Outside a bracket a snapshot is dropped.
    events->AddDeviceSnapShotEvent(std::make_unique<TSnap>("2001", alive));
    EXPECT_EQ(alive, 0);
    // A second start drops what the first gathered.
    events->AddDeviceSnapShotStartEvent();
    events->AddDeviceSnapShotEvent(std::make_unique<TSnap>("2001", alive));
    events->AddDeviceSnapShotStartEvent();
    EXPECT_EQ(alive, 0);
    events->AddDeviceSnapShotEvent(std::make_unique<TSnap>("2001", alive));
    events->AddDeviceSnapShotEvent(std::make_unique<TSnap>("9999", alive));
    events->AddDeviceSnapShotEvent(std::make_unique<TSnap>("2002", alive));
    events->AddDeviceSnapShotEndEvent();
    EXPECT_EQ(alive, 3);
    // The end without a start schedules nothing.
    events->AddDeviceSnapShotEndEvent();
    EXPECT_EQ(events->EventList().Count(), 1u);

    // One snapshot per slice, from the last; the unknown device is dropped.
    events->Pass();
    loop_.ProcessPending(0);
    EXPECT_EQ(host.calls, std::vector<std::string>{"Apply 2002"});
    EXPECT_EQ(alive, 2);
    // A device that goes between two slices is not found by the next.
    host.devices.erase("2001");
    RunDue();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Apply 2002", "Apply 9999", "Apply 2001"}));
    EXPECT_EQ(host.devices["2002"], 1);
    EXPECT_EQ(alive, 0);
}

TEST_F(TRuntimeEvents, DownloadStatusPanel)
{
    ctx_.G_Operator_Registry->IPRetryDelayMilliseconds = 0;
    events->ContactNumbersDownloaded = 120;
    window_.calls.clear();
    events->AddOfflineEvent(nullptr, retExtStatusPanel, 0);
    events->AddOfflineEvent(nullptr, retDownLoadCompleteStatusPanel, 0);
    RunDue();
    EXPECT_EQ(host.calls, std::vector<std::string>{"FiltersAvailable"});
    EXPECT_EQ(window_.progress, (std::vector<std::string>{"Progress 0 0 120 1", "Lowered", "HideBar"}));
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"Status 2 " + ctx_.Texts.strCREATING_EXT_CONTACTS,
                                                       "Status 2 " + ctx_.Texts.strCONTACTS_DOWLOADED}));
    // The status is cleared 15 seconds later.
    clock_.AdvanceMs(14999);
    RunDue();
    EXPECT_EQ(window_.calls.size(), 2u);
    clock_.AdvanceMs(1);
    RunDue();
    EXPECT_EQ(window_.calls.back(), "Status 2 ");

    // The progress bar is set up only while operator or call-filter
    // contacts are being created; a step of -1 fills it.
    window_.progress.clear();
    events->ProgressMax = 50;
    events->ProgressText = "Creating 50";
    window_.status = "something else";
    events->SetupProgressBar();
    EXPECT_TRUE(window_.progress.empty());
    window_.status = ctx_.Texts.strCREATING_OPERATOR_CONTACTS;
    events->SetupProgressBar();
    events->StepProgressBar();
    events->ProgressStep = -1;
    events->StepProgressBar();
    EXPECT_EQ(window_.progress, (std::vector<std::string>{"Progress 0 0 50 1", "Step 1", "Fill"}));
    EXPECT_EQ(window_.calls.back(), "Status 2 Creating 50");
}

TEST_F(TRuntimeEvents, TheThreadHandsDueJobsToTheMainLoop)
{
    std::vector<int> order;
    events->SetHandler(retDirGroup, [&](TRuntimeEventItem&) {
        order.push_back(static_cast<int>(order.size()));
        return false;
    });
    events->Start();
    for (int i = 0; i < 20; ++i) events->AddOfflineEvent(nullptr, retDirGroup, 0);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (order.size() < 20 && std::chrono::steady_clock::now() < end) loop_.ProcessPending(10);
    EXPECT_EQ(order.size(), 20u);
    // A job due later wakes the thread when its time comes.
    events->AddOfflineEvent(nullptr, retDirGroup, 30);
    clock_.AdvanceMs(30);
    while (order.size() < 21 && std::chrono::steady_clock::now() < end) loop_.ProcessPending(10);
    EXPECT_EQ(order.size(), 21u);
    events->Terminate();
    EXPECT_TRUE(events->Terminated());
}

}  // namespace
}  // namespace console::testing
