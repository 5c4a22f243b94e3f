/*
 * Tests the calendar client against a simulated daemon: registration, download, live changes,
 * keep-alives, reconnects and shutdown. The client is built without its own thread, so Pass stands
 * in for both threads: it pumps the message loop for network traffic, then runs the trigger,
 * time-out and delivery passes that act on it. Callbacks record status, download and change events
 * in separate vectors, and the client's lists are compared with the daemon's own state. Timers
 * follow a fake clock that tests advance by hand, while the pump helpers wait in real time for the
 * sockets.
 */
#include "Server/Source/calendar/TVexaClientEX.h"

#include "common/platform/TMessageLoop.h"
#include "common/tests/LoopbackPeer.h"
#include "tools/calsim/TCalSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace server::calendar {
namespace {

// Two profiles, two meetings and three links give the seven events expected from each full
// download.
const char* const kData =
    "profile ref=P001 name=Ann email=ann@example.com\n"
    "profile ref=P002 name=Carl email=Carl.Dunn@Example.com busy=1\n"
    "meeting ref=M001 subject=Plan start=46035.375 end=46035.5\n"
    "meeting ref=M002 subject=Budget\n"
    "link meeting=M001 profile=P001 required=Y\n"
    "link meeting=M002 profile=P001 required=N\n"
    "link meeting=M001 profile=P002 required=Y forwardinfo=2001\n";

std::string WriteData()
{
    // mkstemp gives each fixture a file of its own. Its descriptor is closed at once because only
    // the name is needed, and the temporary stream below is flushed and closed before the name is
    // returned to the daemon.
    char name[] = "/tmp/calsim-data.XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    std::ofstream(name) << kData;
    return name;
}

// A loopback port nothing listens on.
uint16_t ClosedPort() { return common::testsupport::FreeLoopbackPort(); }

std::string RefOf(TVexaConfigType type, const std::shared_ptr<void>& data)
{
    // Events carry untyped data, so the config type alone decides the cast, and a type that did
    // not match the object would read the wrong structure. Links print as profile/meeting, for
    // example P001/M001.
    if (!data) return "-";
    if (type == cfgVexaProfile) return static_cast<TVexaProfileInfoEx*>(data.get())->ProfileRef;
    if (type == cfgVexaMeeting) return static_cast<TVexaMeetingInfoEx*>(data.get())->MeetingRef;
    const auto* l = static_cast<TVexaProfileMeetingEx*>(data.get());
    return l->ProfileRef + "/" + l->MeetingRef;
}

class VexaClientEXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        common::SetClock(&clock);
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
        settings.ServerName = "127.0.0.1";
        // The port is read after the daemon has started.
        settings.ServerPort = daemon.Port();
        settings.KeepAliveRetries = 3;
        settings.KeepAliveInterval = 30000;
        settings.ConnectionInterval = 5000;
        // The client gets a function instead of a copy of the settings, so tests can change the
        // port or retry limits later and have the running client see them.
        ex = std::make_unique<TVexaClientEX>(loop, [this] { return settings; }, false);
        ex->OnCalendarStatusEvent = [this](TVexaServiceStatus s) { statuses.push_back(s); };
        // Download events and later changes are kept apart, so a test can show that a download is
        // not reported as a change.
        ex->OnCalendarConfigEvent = [this](TVexaConfigType t, TVexaConfigSubType s, const std::shared_ptr<void>& d) {
            configs.push_back(std::string(ConfigTypeName(t)) + ":" + ConfigSubTypeName(s) + ":" + RefOf(t, d));
        };
        ex->OnCalendarChangeEvent = [this](TVexaConfigType t, TVexaConfigSubType s, const std::shared_ptr<void>& d) {
            changes.push_back(std::string(ConfigTypeName(t)) + ":" + ConfigSubTypeName(s) + ":" + RefOf(t, d));
            // A weak pointer is kept because a shared one would hold the object alive and hide
            // whether the client had freed it.
            if (s == cfgSubDelete) deleted.push_back(d);
        };
    }
    void TearDown() override
    {
        // The client is destroyed while the clock, the loop and the vectors its callbacks write to
        // still exist.
        ex.reset();
        common::SetClock(nullptr);
        ::unlink(dataPath.c_str());
    }

    void Pass()
    {
        loop.ProcessPending(5);
        // There is no events thread before a start or after a stop, and the pass then only pumps
        // the loop.
        if (auto* t = ex->EventsThread()) {
            t->TriggerPass();
            t->TimeoutPass();
            t->DeliveryPass();
        }
    }
    bool PumpUntil(const std::function<bool()>& done, int ms = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            Pass();
        }
        return true;
    }
    // The condition is never true, so this pumps for the whole time. It gives an unwanted event
    // the chance to appear.
    void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }
    void StartAndRun()
    {
        ex->StartVexaClient();
        // Also waits for the queue to drain, so the callbacks of the download have run by the time
        // a test looks at them.
        ASSERT_TRUE(PumpUntil([&] { return ex->VexaServerStatus() == VexaRunning && ex->OfflineEventQueue().Empty(); }));
    }
    int32_t Requests(int type)
    {
        // The daemon's counts build up over its lifetime, so a test with several sessions has to
        // subtract an earlier reading. A type that was never requested has no line and counts as
        // 0.
        for (const auto& l : daemon.StateLines("request"))
            if (l.Text("type") == std::to_string(type)) return std::stoi(l.Text("count"));
        return 0;
    }
    // The client's lists equal the simulator's data.
    void ExpectListsEqualServer()
    {
        // The daemon is queried before the data lock is taken, so the lock covers only the walk
        // through the client's lists.
        std::set<std::string> simProfiles, simMeetings, simLinks, ours;
        for (const auto& l : daemon.StateLines("profile")) simProfiles.insert(l.Text("ref"));
        for (const auto& l : daemon.StateLines("meeting")) simMeetings.insert(l.Text("ref"));
        for (const auto& l : daemon.StateLines("link")) simLinks.insert(l.Text("profile") + "/" + l.Text("meeting"));
        std::shared_lock data(ex->DataLock());
        std::set<std::string> profiles, meetings, links, attendees;
        for (const auto& [ref, p] : ex->Profiles()) {
            profiles.insert(ref);
            // Each link must point back to the very profile and meeting objects in the lists, not
            // to stale ones with the same reference.
            for (const auto& [m, link] : p->Links) {
                links.insert(ref + "/" + m);
                EXPECT_EQ(link->Profile.lock(), p);
                EXPECT_EQ(link->Meeting.lock(), ex->Meetings().at(m));
            }
        }
        for (const auto& [ref, m] : ex->Meetings()) {
            meetings.insert(ref);
            // Links are gathered a second time from the meeting side. A link removed from the
            // profile but left in the meeting would show only here.
            for (const auto& [p, weak] : m->Profiles) attendees.insert(p + "/" + ref);
        }
        EXPECT_EQ(profiles, simProfiles);
        EXPECT_EQ(meetings, simMeetings);
        EXPECT_EQ(links, simLinks);
        EXPECT_EQ(attendees, simLinks);
    }

    common::TFakeClock clock;
    common::TMessageLoop loop;
    // Must stay above the daemon, whose initialiser takes this path.
    std::string dataPath = WriteData();
    calsim::TCalSimDaemon daemon{CALSIMD_PATH, dataPath};
    TVexaSettings settings;
    std::unique_ptr<TVexaClientEX> ex;
    std::vector<TVexaServiceStatus> statuses;
    std::vector<std::string> configs, changes;
    std::vector<std::weak_ptr<void>> deleted;
};

TEST_F(VexaClientEXTest, AFullRunRegistersDownloadsAndDeliversInOrder)
{
    StartAndRun();
    EXPECT_EQ(statuses, (std::vector<TVexaServiceStatus>{VexaInitialized, VexaRegistered, VexaRunning}));
    // Links come last because they refer to profiles and meetings that must already be in the
    // lists.
    EXPECT_EQ(configs, (std::vector<std::string>{
                           "cfgVexaProfile:cfgSubNew:P001", "cfgVexaProfile:cfgSubNew:P002",
                           "cfgVexaMeeting:cfgSubNew:M001", "cfgVexaMeeting:cfgSubNew:M002",
                           "cfgVexaProfileMeeting:cfgSubNew:P001/M001", "cfgVexaProfileMeeting:cfgSubNew:P001/M002",
                           "cfgVexaProfileMeeting:cfgSubNew:P002/M001"}));
    EXPECT_TRUE(changes.empty());
    ExpectListsEqualServer();
    // Addresses are kept lower-cased; the keep-alive went first, and one was sent.
    EXPECT_EQ(ex->FindProfileByMailbox(" CARL.dunn@example.com ")->ProfileRef, "P002");
    EXPECT_EQ(Requests(VEXA_KEEP_ALIVE), 1);
    // One request for each kind of record: profiles, meetings and links.
    EXPECT_EQ(Requests(VEXA_CONFIG_REQUEST), 3);
    const auto session = daemon.StateLines("session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].Text("name"), "Quarn Connect CT Ser");
}

struct TChangeCase {
    std::vector<std::string> Command;
    const char* Delivered;  // "" when nothing is delivered
};

TEST_F(VexaClientEXTest, ChangesKeepTheListsEqualToTheServer)
{
    StartAndRun();
    // The rows share one session and build on each other: P009 and M009 are added early, linked,
    // updated, and P009 is deleted near the end. Deleting M001 removes its links to P001 and P002
    // as well, yet only the meeting's own event is delivered.
    const std::vector<TChangeCase> cases = {
        {{"change", "type=801", "ref=P001", "name=Ann2"}, ""},  // existing: only updated
        {{"change", "type=801", "ref=P009", "email=New@Example.com"}, "cfgVexaProfile:cfgSubNew:P009"},
        {{"change", "type=802", "ref=P009", "busy=1"}, "cfgVexaProfile:cfgSubUpdate:P009"},
        {{"change", "type=802", "ref=NOPE"}, ""},
        {{"change", "type=804", "ref=M009", "subject=New"}, "cfgVexaMeeting:cfgSubNew:M009"},
        {{"change", "type=805", "ref=M009", "subject=Newer"}, "cfgVexaMeeting:cfgSubUpdate:M009"},
        {{"change", "type=807", "profile=P009", "meeting=M009"}, "cfgVexaProfileMeeting:cfgSubNew:P009/M009"},
        {{"change", "type=807", "profile=P009", "meeting=M009"}, ""},  // already linked
        {{"change", "type=807", "profile=NOPE", "meeting=M009"}, ""},
        {{"change", "type=808", "profile=P009", "meeting=M009", "forwardinfo=42"},
         "cfgVexaProfileMeeting:cfgSubUpdate:P009/M009"},
        {{"change", "type=808", "profile=P002", "meeting=M002"}, ""},  // no such link
        {{"change", "type=809", "profile=P001", "meeting=M002"}, "cfgVexaProfileMeeting:cfgSubDelete:P001/M002"},
        {{"change", "type=806", "ref=M001"}, "cfgVexaMeeting:cfgSubDelete:M001"},  // takes two links with it
        {{"change", "type=803", "ref=P009"}, "cfgVexaProfile:cfgSubDelete:P009"},
        {{"change", "type=803", "ref=P009"}, ""},
        {{"change", "type=806", "ref=M404"}, ""},
    };
    for (const TChangeCase& c : cases) {
        const std::string what = c.Command[1] + " " + c.Command[2];
        changes.clear();
        ASSERT_EQ(daemon.Command(c.Command).Rc, 0) << what;
        if (*c.Delivered) {
            ASSERT_TRUE(PumpUntil([&] { return !changes.empty(); })) << what;
        } else {
            // With no event to wait for, this gives the change time to reach the lists and a stray
            // event time to arrive.
            PumpFor(150);
        }
        EXPECT_EQ(changes, *c.Delivered ? std::vector<std::string>{c.Delivered} : std::vector<std::string>{}) << what;
        ExpectListsEqualServer();
    }
    {
        std::shared_lock data(ex->DataLock());
        // The first row delivered nothing, but its new name must still have been stored.
        EXPECT_EQ(ex->Profiles().at("P001")->ProfileName, "Ann2");
    }
    // Each deleted object was freed once its delete event had been delivered.
    ASSERT_EQ(deleted.size(), 3u);
    // The three are the link P001/M002, the meeting M001 and the profile P009. An object still
    // held by a list, a link or the queue would not have expired.
    for (const auto& d : deleted) EXPECT_TRUE(d.expired());
}

struct TKeepAliveCase {
    int32_t Limit;
    int32_t SentBeforeDisconnect;  // -1: never disconnects
};

// A keep-alive counts when it is sent and again at its unanswered time-out:
// a limit of 1 disconnects after one keep-alive, a limit of 3 after two.
TEST_F(VexaClientEXTest, UnansweredKeepAlivesCountWhenSentAndAtTheirTimeOut)
{
    // The daemon still receives and counts keep-alives but does not answer them, so each one runs
    // into its time-out.
    ASSERT_EQ(daemon.Command({"fault", "kind=silent", "of=keepalive"}).Rc, 0);
    // With a limit of 3 the count is 1 at the first send, 2 at its time-out and 3 at the second
    // send, so no third keep-alive goes out. A limit of 0 turns keep-alives off.
    for (const TKeepAliveCase& c : std::vector<TKeepAliveCase>{{0, -1}, {1, 1}, {3, 2}}) {
        settings.KeepAliveRetries = c.Limit;
        statuses.clear();
        // Read before the start, because starting already sends a keep-alive that belongs to this
        // case.
        const int32_t before = Requests(VEXA_KEEP_ALIVE);
        StartAndRun();
        bool lost = false;
        // Each step advances the fake clock by one full time-out, then pumps in real time so that
        // the daemon sees what was sent. The 40 steps limit the case that never disconnects.
        for (int i = 0; i < 40 && !lost; ++i) {
            clock.AdvanceMs(VexaTransactionTimeoutMs);
            PumpFor(60);
            lost = ex->VexaServerStatus() != VexaRunning;
        }
        const int32_t sent = Requests(VEXA_KEEP_ALIVE) - before;
        if (c.SentBeforeDisconnect < 0) {
            EXPECT_FALSE(lost) << c.Limit;
            EXPECT_EQ(sent, 0) << c.Limit;
        } else {
            EXPECT_TRUE(lost) << c.Limit;
            EXPECT_EQ(sent, c.SentBeforeDisconnect) << c.Limit;
            EXPECT_EQ(statuses.back(), VexaStopped) << c.Limit;
        }
        // Ends the session even when it was not lost, so the next limit begins with a new
        // connection.
        ex->StopVexaClient();
    }
}

TEST_F(VexaClientEXTest, ConnectionRetriesGiveUpUntilASystemTrigger)
{
    // Nothing listens on this port, so each attempt fails.
    settings.ServerPort = ClosedPort();
    settings.ConnectionRetries = 2;
    ex->StartVexaClient();
    // Six intervals are more than the limit needs. The count must stop at 3, the first value above
    // the limit of 2, and not rise with every interval.
    for (int i = 0; i < 6; ++i) {
        clock.AdvanceMs(5000);
        PumpFor(60);
    }
    EXPECT_EQ(ex->ConnectionRetries(), 3);
    EXPECT_TRUE(ex->RuntimeEventsList().Empty());  // given up
    EXPECT_EQ(ex->VexaServerStatus(), VexaInitializing);
    // A changed setting brings it back, now to the live server.
    settings.ServerPort = daemon.Port();
    // The new port is set before the trigger, and the trigger is what revives a client that has
    // given up.
    ex->AddSystemRuntimeEvent();
    PumpFor(30);
    // The trigger resets the count and queues a reconnect, but the attempt waits until the clock
    // has moved on by the connection interval.
    EXPECT_TRUE(ex->RuntimeEventsList().Exists(rteVexaReConnect));
    EXPECT_EQ(ex->ConnectionRetries(), 0);
    clock.AdvanceMs(5000);
    ASSERT_TRUE(PumpUntil([&] { return ex->VexaServerStatus() == VexaRunning; }));
}

TEST_F(VexaClientEXTest, ALostConnectionFailsOverAndTheNextDownloadRestoresTheLists)
{
    StartAndRun();
    // Cleared so that the seven events counted later can come only from the second download.
    configs.clear();
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}).Rc, 0);
    ASSERT_TRUE(PumpUntil([&] { return ex->VexaServerStatus() == VexaConnectionLost && ex->OfflineEventQueue().Empty(); }));
    // Only profiles are announced as unavailable. The meetings and links leave the lists without
    // events of their own.
    EXPECT_EQ(changes, (std::vector<std::string>{"cfgVexaProfile:cfgProfileUnavailable:P001",
                                                 "cfgVexaProfile:cfgProfileUnavailable:P002"}));
    EXPECT_EQ(statuses.back(), VexaConnectionLost);
    {
        std::shared_lock data(ex->DataLock());
        EXPECT_TRUE(ex->Profiles().empty());
        EXPECT_TRUE(ex->Meetings().empty());
    }
    // The fault is lifted before the reconnect falls due.
    ASSERT_EQ(daemon.Command({"fault", "kind=none"}).Rc, 0);
    clock.AdvanceMs(5000);
    ASSERT_TRUE(PumpUntil([&] { return ex->VexaServerStatus() == VexaRunning && ex->OfflineEventQueue().Empty(); }));
    EXPECT_EQ(configs.size(), 7u);
    ExpectListsEqualServer();
}

TEST_F(VexaClientEXTest, ASystemTriggerWhileRunningReconnectsToTheNewServer)
{
    StartAndRun();
    // The settings are unchanged here, so it is the trigger alone that makes a running client drop
    // its connection and connect again.
    ex->AddSystemRuntimeEvent();
    ASSERT_TRUE(PumpUntil([&] { return !statuses.empty() && statuses.back() == VexaStopped; }));
    EXPECT_EQ(ex->LastState(), VexaStopped);
    clock.AdvanceMs(5000);
    ASSERT_TRUE(PumpUntil([&] { return ex->VexaServerStatus() == VexaRunning && ex->OfflineEventQueue().Empty(); }));
    ExpectListsEqualServer();
}

TEST_F(VexaClientEXTest, StopWithQueuedEventsEndsAtOnceAndFreesEverything)
{
    StartAndRun();
    // Held weakly, so the check after the stop shows whether the client released a profile that
    // was never deleted.
    std::weak_ptr<TVexaProfileInfoEx> p = ex->FindProfileByMailbox("ann@example.com");
    ASSERT_EQ(daemon.Command({"change", "type=803", "ref=P002"}).Rc, 0);
    // Only the application thread runs: the delete event stays queued.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         ex->OfflineEventQueue().Empty() && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(10);
    ASSERT_FALSE(ex->OfflineEventQueue().Empty());
    const auto before = std::chrono::steady_clock::now();
    ex->StopVexaClient();
    // The stop must discard the queued event, since no pass is running that could deliver it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(ex->VexaServerStatus(), VexaStopped);
    EXPECT_TRUE(ex->OfflineEventQueue().Empty());
    EXPECT_TRUE(p.expired());
    EXPECT_EQ(ex->Client(), nullptr);
    EXPECT_EQ(ex->EventsThread(), nullptr);
    // A start after the stop runs again.
    StartAndRun();
    ExpectListsEqualServer();
}

}  // namespace
}  // namespace server::calendar
