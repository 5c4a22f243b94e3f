/*
 * Runs the calendar hooks end to end against a simulated calendar daemon on loopback and checks
 * mailbox links, broadcasts and the byte streams that fetches return. Settings and contacts go in
 * through seams and broadcasts come back through them, while the daemon's records travel over the
 * connection into the lists that ConfigurationRequest answers from. In the base fixture the test
 * thread pumps the message loop and runs the engine's passes by hand on a fake clock, so a test
 * must pump before it can see an effect. The derived fixture leaves the passes to the real events
 * thread, and broadcastsLock guards the list both threads may append to.
 */
#include "Server/Source/calendar/TVexaCalendarHooks.h"

#include "common/platform/TMessageLoop.h"
#include "tools/calsim/TCalSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <mutex>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace server::calendar {
namespace {

// The records are uneven on purpose: P003 and P004 have no meetings, M001 has two attendees,
// P004's address has no mailbox in the fixture, and P002's address is in mixed case, so a lookup
// that compares case exactly would miss it.
const char* const kData =
    "profile ref=P001 name=Ann email=ann@example.com\n"
    "profile ref=P002 name=Carl email=Carl.Dunn@Example.com busy=1\n"
    "profile ref=P003 name=Eve email=eve@example.com\n"
    "profile ref=P004 name=Zed email=zed@example.com\n"
    "meeting ref=M001 subject=Plan\n"
    "meeting ref=M002 subject=Budget\n"
    "link meeting=M001 profile=P001 required=Y\n"
    "link meeting=M002 profile=P001 required=N\n"
    "link meeting=M001 profile=P002 required=Y forwardinfo=2001\n";

// The stream as its records: "61", "<set>:<count>", "62".
std::vector<std::string> Shape(const std::string& s)
{
    std::vector<std::string> out;
    size_t at = 0;
    // Both readers assemble little-endian values. Each byte goes through uint8_t first, because a
    // plain char above 0x7F may be negative and its sign bits would spoil the result: C9 00 must
    // read as 201.
    const auto u16 = [&](size_t o) { return static_cast<uint8_t>(s[o]) | (static_cast<uint8_t>(s[o + 1]) << 8); };
    const auto i32 = [&](size_t o) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[o + i])) << (8 * i);
        return static_cast<int32_t>(v);
    };
    // Start and end marks are 8 bytes long. Other blocks hold a record count at offset 8 and, at
    // offset 12, a length that includes their own 16-byte header, so adding it lands on the next
    // block.
    while (at + 8 <= s.size()) {
        const int type = u16(at);
        if (type == 61 || type == 62) {
            out.push_back(std::to_string(type));
            at += 8;
        } else {
            out.push_back(std::to_string(type) + ":" + std::to_string(i32(at + 8)));
            at += static_cast<size_t>(i32(at + 12));
        }
    }
    // Fails when the last block's length overshoots the stream or when fewer than 8 stray bytes
    // are left at the end.
    EXPECT_EQ(at, s.size());
    return out;
}

using V = std::vector<std::string>;

class VexaCalendarHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake clock goes in before the hooks exist, so due times made by the client are
        // counted on it from the start.
        common::SetClock(&clock);
        std::ofstream(dataPath) << kData;
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
        settings.ServerName = "127.0.0.1";
        settings.ServerPort = daemon.Port();
        settings.KeepAliveRetries = 3;
        for (const char* a : {"ann@example.com", "carl.dunn@example.com", "eve@example.com"}) {
            auto m = std::make_unique<TMailboxAddressObject>();
            m->MailboxAddress = a;
            mailboxes.AddOrReplaceObject(a, std::move(m));
        }
        TVexaCalendarHooks::TSeams seams;
        seams.Settings = [this] { return settings; };
        seams.BroadcastServiceStatus = [this](const std::string& s, int32_t st) {
            std::scoped_lock guard(broadcastsLock);
            broadcasts.push_back(s + ":" + std::to_string(st));
        };
        seams.BroadcastRecordChange = [this](const std::string& a, const std::string& b, int32_t kind, int32_t element) {
            std::scoped_lock guard(broadcastsLock);
            broadcasts.push_back(std::to_string(element) + ":" + a + "/" + b + ":" + std::to_string(kind));
        };
        // An empty reference returns every contact, and any other must match exactly. An unknown
        // one gives an empty list but still returns true, so "not found" differs from a failed
        // lookup.
        seams.ContactMailboxes = [this](const std::string& ref, std::vector<std::pair<std::string, std::string>>& out) {
            for (const auto& p : contacts)
                if (ref.empty() || ref == p.first) out.push_back(p);
            return true;
        };
        hooks = std::make_unique<TVexaCalendarHooks>(loop, &mailboxes, seams, threaded);
    }
    void TearDown() override
    {
        // The hooks go first, while the fake clock, the loop, the mailboxes and the vectors
        // captured by the seams are all still there.
        hooks.reset();
        common::SetClock(nullptr);
        ::unlink(dataPath.c_str());
    }
    void Pass()
    {
        loop.ProcessPending(5);
        // The passes run outside the hooks' lock, as on the events thread:
        // the events they deliver take it.
        TVexaOfflineEventsThread* t = nullptr;
        // The thread pointer stays null while the client has no events thread, and the passes are
        // then skipped.
        hooks->WithClient([&](TVexaClientEX& c) { t = c.EventsThread(); });
        if (t) {
            t->TriggerPass();
            t->TimeoutPass();
            t->DeliveryPass();
        }
    }
    bool PumpUntil(const std::function<bool()>& done, int ms = 60000)
    {
        // The deadline is on the real clock, because the fake one stands still unless a test
        // advances it. The condition is tested before the first pass, so one that already holds
        // returns without pumping.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            Pass();
        }
        return true;
    }
    void StartAndRun()
    {
        // Running status alone is not enough: events from the download can still be queued, and
        // the mailbox links are checked right after this. A failed assertion here leaves only this
        // helper, and the test itself goes on.
        hooks->StartVexaCalendarClient();
        ASSERT_TRUE(PumpUntil([&] {
            bool idle = false;
            hooks->WithClient([&](TVexaClientEX& c) { idle = c.OfflineEventQueue().Empty(); });
            return hooks->CalendarClientStatus() == ccsRunning && idle;
        }));
    }
    std::string LinkOf(const std::string& address)
    {
        const TMailboxAddressObject* m = mailboxes.FindObject(address);
        // Tells a missing mailbox object ("absent") from one that has no profile ("none"), since
        // deleting a contact and deleting a profile end differently.
        return !m ? "absent" : m->Profile ? m->Profile->ProfileRef : "none";
    }
    int32_t Fetch(int32_t type, int32_t records, const std::string& ref, std::string& stream)
    {
        // Clears what an earlier fetch left, so a refused request must leave the stream empty to
        // pass. The 77 comes back as 4D in the headers of the golden stream.
        stream.clear();
        return hooks->ConfigurationRequest({77, type, records, ref}, stream);
    }

    // SetUp reads this when it builds the hooks, so a derived fixture has to set it in its
    // constructor.
    bool threaded = false;
    common::TFakeClock clock;
    common::TMessageLoop loop;
    // The process id keeps test processes running side by side from sharing a file. The path is
    // declared before the daemon because the daemon's initialiser uses it.
    std::string dataPath = "/tmp/calsim-hooks-" + std::to_string(::getpid()) + ".txt";
    calsim::TCalSimDaemon daemon{CALSIMD_PATH, dataPath};
    TVexaSettings settings;
    TMailboxList mailboxes{true};
    std::vector<std::pair<std::string, std::string>> contacts;
    // Filled by the main thread and by the offline events thread.
    std::vector<std::string> broadcasts;
    std::mutex broadcastsLock;
    // Returns a copy made under the lock, so the caller can compare it while the events thread
    // goes on appending.
    std::vector<std::string> Broadcasts()
    {
        std::scoped_lock guard(broadcastsLock);
        return broadcasts;
    }
    std::unique_ptr<TVexaCalendarHooks> hooks;
};

TEST_F(VexaCalendarHooksTest, WithoutAServerNameTheClientWaitsAndFetchesAreRefused)
{
    // A name of blanks only counts as no name.
    settings.ServerName = "  ";
    hooks->StartVexaCalendarClient();
    EXPECT_EQ(hooks->CalendarClientStatus(), ccsInitialising);
    // Starts as true so that the check below passes only if the callback really ran and found no
    // client.
    bool connected = true;
    hooks->WithClient([&](TVexaClientEX& c) { connected = c.Client() != nullptr; });
    EXPECT_FALSE(connected);
    std::string stream;
    for (int type = 51; type <= 54; ++type) EXPECT_EQ(Fetch(type, 5, "", stream), 112) << type;
    EXPECT_TRUE(stream.empty());
}

TEST_F(VexaCalendarHooksTest, TheDownloadLinksMailboxesAndTheServiceBecomesActive)
{
    std::string stream;
    EXPECT_EQ(Fetch(52, 5, "", stream), 112);  // not running yet
    StartAndRun();
    // The comparison is with the whole list, so it also shows that downloaded records are not
    // broadcast one by one.
    EXPECT_EQ(Broadcasts(), V{"EXCHANGE:1"});
    EXPECT_EQ(LinkOf("ann@example.com"), "P001");
    EXPECT_EQ(LinkOf("carl.dunn@example.com"), "P002");  // the profile's address came in capitals
    EXPECT_EQ(LinkOf("eve@example.com"), "P003");
}

struct TFetchCase {
    int32_t Type, Records;
    const char* Reference;
    int32_t Result;
    V Shape;
};

TEST_F(VexaCalendarHooksTest, FetchesAnswerFromTheLists)
{
    // The leading blank and capitals of C1 must not prevent a match. C3 has no profile, and C4 has
    // one without meetings.
    contacts = {{"C1", " ANN@example.com"}, {"C2", "carl.dunn@example.com"}, {"C3", "nobody@example.com"},
                {"C4", "eve@example.com"}};
    StartAndRun();
    // With a count of 1 the reference names one record, and a missing one gives 14. With a larger
    // count it is where the list begins: 54 with 2 from P002 returns P002 and P003, while 52 with
    // 5 from Z is past the last meeting and returns an empty list with result 0.
    const std::vector<TFetchCase> cases = {
        {52, 1, "M001", 0, {"61", "200:1", "62"}},
        {52, 5, "", 0, {"61", "200:2", "62"}},
        {52, 5, "Z", 0, {"61", "62"}},
        {52, 1, "M404", 14, {}},
        {52, 1, "", 14, {}},
        {52, 0, "", 10, {}},
        {53, 1, "P003", 14, {}},  // no meetings
        {53, 1, "P004", 14, {}},  // no known mailbox
        {53, 5, "", 0, {"61", "201:3", "62"}},
        {53, 1, "P002", 0, {"61", "201:1", "62"}},
        {54, 0, "", 10, {}},
        {54, 5, "", 0, {"61", "202:3", "62"}},  // P004's mailbox is unknown
        {54, 2, "P002", 0, {"61", "202:2", "62"}},
        {54, 1, "P004", 14, {}},
        {51, 1, "C2", 0, {"61", "199:1", "201:1", "200:1", "62"}},
        // One start per contact; the first without a profile ends the reply.
        {51, 1, "", 0, {"61", "199:1", "201:2", "200:2", "61", "199:1", "201:1", "200:1", "61", "62"}},
        {51, 1, "C9", 14, {}},
        {51, 0, "C1", 10, {}},
        {50, 1, "", 0, {}},
    };
    for (const TFetchCase& c : cases) {
        std::string stream;
        const std::string what = std::to_string(c.Type) + "/" + std::to_string(c.Records) + "/" + c.Reference;
        EXPECT_EQ(Fetch(c.Type, c.Records, c.Reference, stream), c.Result) << what;
        EXPECT_EQ(Shape(stream), c.Shape) << what;
    }
    // One golden stream: the link of P002.
    std::string stream;
    ASSERT_EQ(Fetch(53, 1, "P002", stream), 0);
    // Lengths are passed explicitly because the bytes contain zeros. The block length 2F is 47: 16
    // bytes of header, 22 of fixed part and 9 of forward info. The literal is split before 2001
    // because a hex escape would otherwise swallow those digits.
    const std::string golden = std::string("\x3D\x00\x02\x00\x4D\x00\x00\x00", 8) +
                               std::string("\xC9\x00\x02\x00\x4D\x00\x00\x00\x01\x00\x00\x00\x2F\x00\x00\x00", 16) +
                               std::string("\x04\x00\x00\x00M001\x04\x00\x00\x00P002Y\x00\x00\x00\x00\x00", 22) +
                               std::string("\x04\x00\x00\x00" "2001\x00", 9) + std::string("\x3E\x00\x02\x00\x4D\x00\x00\x00", 8);
    EXPECT_EQ(stream, golden);
}

TEST_F(VexaCalendarHooksTest, ChangesAreBroadcastAndKeepMailboxLinks)
{
    StartAndRun();
    { std::scoped_lock guard(broadcastsLock); broadcasts.clear(); }
    // Waits for a total, not for a new broadcast. A change that should stay silent repeats the
    // previous total and returns at once; a stray broadcast from it would show up in the full
    // comparison below.
    const auto change = [&](std::vector<std::string> words, size_t expect) {
        ASSERT_EQ(daemon.Command(words).Rc, 0);
        ASSERT_TRUE(PumpUntil([&] { return Broadcasts().size() >= expect; })) << words[1];
    };
    change({"change", "type=802", "ref=P002", "busy=0"}, 1);
    change({"change", "type=805", "ref=M002", "subject=Moved"}, 2);
    change({"change", "type=809", "profile=P001", "meeting=M002"}, 3);
    change({"change", "type=801", "ref=P005", "email=Bob@Example.com"}, 3);  // no mailbox: not broadcast
    change({"change", "type=802", "ref=P003", "email=eve.new@example.com"}, 3);  // address left its mailbox
    change({"change", "type=803", "ref=P001"}, 4);
    // The first number is the element: 51 profile, 52 meeting, 53 link. The last is the kind: 2
    // for an update, 3 for a delete.
    EXPECT_EQ(Broadcasts(), (V{"51:P002/:2", "52:M002/:2", "53:P001/M002:3", "51:P001/:3"}));
    EXPECT_EQ(LinkOf("ann@example.com"), "none");
    EXPECT_EQ(LinkOf("eve@example.com"), "none");
    // A contact amended to the profile's new address links it; amending to
    // an address that already has a mailbox object leaves its link alone.
    hooks->VexaAmmendContactWithProfile("C7", "Eve.New@example.com ");
    // There was no mailbox for this address, so the amend call had to create one, and it ignored
    // the capitals and the trailing blank.
    EXPECT_EQ(LinkOf("eve.new@example.com"), "P003");
    hooks->VexaAmmendContactWithProfile("C8", "carl.dunn@example.com");
    EXPECT_EQ(LinkOf("carl.dunn@example.com"), "P002");
    hooks->VexaDeleteContactWithProfile("carl.dunn@example.com");
    EXPECT_EQ(LinkOf("carl.dunn@example.com"), "absent");
    std::string stream;
    EXPECT_EQ(Fetch(54, 1, "P002", stream), 14);  // its mailbox is gone
}

TEST_F(VexaCalendarHooksTest, ALostConnectionUnlinksEveryMailboxUntilTheNextDownload)
{
    StartAndRun();
    ASSERT_EQ(daemon.Command({"fault", "kind=close"}).Rc, 0);
    // Waits for the status and the link together, as one may change a pass before the other.
    ASSERT_TRUE(PumpUntil([&] { return hooks->CalendarClientStatus() == ccsStopped && LinkOf("ann@example.com") == "none"; }));
    EXPECT_EQ(LinkOf("carl.dunn@example.com"), "none");
    EXPECT_EQ(Broadcasts(), (V{"EXCHANGE:1", "EXCHANGE:0"}));
    std::string stream;
    EXPECT_EQ(Fetch(52, 5, "", stream), 112);
    // The reconnect falls due on the fake clock, so advancing it replaces a real wait of five
    // seconds.
    clock.AdvanceMs(5000);
    ASSERT_TRUE(PumpUntil([&] { return hooks->CalendarClientStatus() == ccsRunning && LinkOf("ann@example.com") == "P001"; }));
    EXPECT_EQ(Broadcasts().back(), "EXCHANGE:1");
    hooks->StopVexaCalendarClient();
    // Nothing is pumped between the stop and these checks, so stopping must set the status and
    // unlink the mailboxes before it returns.
    EXPECT_EQ(hooks->CalendarClientStatus(), ccsStopped);
    EXPECT_EQ(LinkOf("ann@example.com"), "none");
}

class VexaCalendarHooksThreadTest : public VexaCalendarHooksTest {
protected:
    // Runs before SetUp, which then builds the hooks with a live events thread.
    VexaCalendarHooksThreadTest() { threaded = true; }
};

TEST_F(VexaCalendarHooksThreadTest, FetchesRunWhileProfilesAndMailboxesComeAndGo)
{
    common::SetClock(nullptr);  // the events thread runs on the real clock
    contacts = {{"C1", "ann@example.com"}, {"C2", "carl.dunn@example.com"}};
    hooks->StartVexaCalendarClient();
    // Only the message loop is pumped here. Calling Pass would run the engine's passes on this
    // thread as well as on the events thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hooks->CalendarClientStatus() != ccsRunning && std::chrono::steady_clock::now() < until)
        loop.ProcessPending(10);
    // Comes before any thread is started: leaving the test with a joinable std::thread would
    // terminate the process.
    ASSERT_EQ(hooks->CalendarClientStatus(), ccsRunning);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> fetchers;
    for (int t = 0; t < 2; ++t)
        fetchers.emplace_back([&, t] {
            while (!stop) {
                std::string stream;
                for (int type = 51; type <= 54; ++type)
                    if (hooks->ConfigurationRequest({t, type, 10, ""}, stream) == 0) ++answered;
            }
        });
    // Removes and recreates the mailbox of P001 while the main thread deletes and restores that
    // profile, so links are made and dropped from both sides.
    std::thread admin([&] {
        for (int i = 0; i < 50 && !stop; ++i) {
            hooks->VexaDeleteContactWithProfile("ann@example.com");
            hooks->VexaAmmendContactWithProfile("C1", "ann@example.com");
        }
    });
    // Each round puts back what it removed, so the next has something to delete again. Deleting
    // P001 takes its link to M001 along, hence the 807 after the 801. Results are not checked, as
    // only the interleaving matters.
    for (int i = 0; i < 15; ++i) {
        daemon.Command({"change", "type=803", "ref=P001"});
        daemon.Command({"change", "type=801", "ref=P001", "email=ann@example.com"});
        daemon.Command({"change", "type=807", "profile=P001", "meeting=M001"});
        daemon.Command({"change", "type=806", "ref=M002"});
        daemon.Command({"change", "type=804", "ref=M002", "subject=Again"});
        loop.ProcessPending(20);
    }
    // Joined before stop is set, so all 50 rounds of mailbox changes run while the fetchers are
    // still busy.
    admin.join();
    stop = true;
    for (auto& f : fetchers) f.join();
    // Without one successful answer the fetchers would have met only refusals and exercised no
    // list.
    EXPECT_GT(answered.load(), 0);
    hooks->StopVexaCalendarClient();
}

}  // namespace
}  // namespace server::calendar
