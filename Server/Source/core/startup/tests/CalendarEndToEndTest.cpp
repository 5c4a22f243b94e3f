// The calendar end to end: the started demo system against calsimd. A
// logged-on client hears that the calendar service ("EXCHANGE") is active;
// the contact handlers' mailbox seams reach the calendar client, which links
// the mailbox to its profile; the client fetches that profile's links and
// hears of calendar changes as record changes (233).
#include "BrenvoTestPaths.h"
#include "Server/Source/core/startup/tests/FirstCallScenario.h"

#include "Server/Source/calendar/TVexaCalendarHooks.h"
#include "Server/Source/clients/tests/ConfigFetchSupport.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/calsim/TCalSimDaemon.h"

#include <fstream>

namespace server::firstcall {
namespace {

// A contact header record (54) as the contact handlers give it: the
// reference at 8.
std::string ContactRecord(const std::string& reference)
{
    std::string record(316, '\0');
    record.replace(8, reference.size(), reference);
    return record;
}

struct TCalendarSystem {
    TCalendarSystem()
    {
        std::ofstream(data) << "profile ref=P001 name=Ann email=Ann@Example.com\n"
                               "profile ref=P002 name=Bob email=bob@example.com\n"
                               "meeting ref=M001 subject=Plan\n"
                               "link meeting=M001 profile=P001 required=Y\n";
        std::string error;
        if (!calendar.Start(error)) throw std::runtime_error(error);
        system = std::make_unique<TDemoSystem>(
            [](TICDDatabases& d, const std::string& folder) {
                common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
                common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
            },
            std::vector<std::string>{}, &loop);
        TICDCfgDetails& cfg = *system->thread->StaticDetails->CfgDetails;
        cfg.CalendarServerName = "127.0.0.1";
        cfg.CalendarServerPortNo = calendar.Port();
        // The demo thread was made before the start-up filled its hooks; the
        // running server's thread has these from its start.
        system->thread->Hooks.AmendCalendarMailbox = system->hooks.AmendCalendarMailbox;
        system->thread->Hooks.DeleteCalendarMailbox = system->hooks.DeleteCalendarMailbox;
    }
    ~TCalendarSystem()
    {
        // The calendar client goes first, as in the server's stop.
        if (system) system->hooks.StopCalendarClient(*system->thread);
        system.reset();
        ::unlink(data.c_str());
    }
    calendar::TVexaCalendarHooks* Hooks() { return system->startup->Calendar()->Hooks(); }
    // The client's next message that `match` accepts, pumping the
    // application loop (where the calendar client's socket lives) meanwhile.
    std::optional<std::string> Await(TTestClient& client, const std::function<bool(const std::string&)>& match)
    {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < until) {
            loop.ProcessPending(5);
            if (auto m = client.NextMessage(5ms); m && match(*m)) return m;
        }
        return std::nullopt;
    }
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            loop.ProcessPending(5);
        }
        return true;
    }
    // The profile the mailbox object of the address refers to: "absent"
    // without an object, "none" without a profile. Under the calendar data
    // lock, as the fetches read it.
    std::string LinkOf(const std::string& address)
    {
        std::string link = "absent";
        Hooks()->WithClient([&](calendar::TVexaClientEX& c) {
            std::shared_lock data(c.DataLock());
            if (const TMailboxAddressObject* m = system->thread->StaticDetails->MailboxAddressList->FindObject(address))
                link = m->Profile ? m->Profile->ProfileRef : "none";
        });
        return link;
    }

    std::string data = "/tmp/calsim-e2e-" + std::to_string(::getpid()) + ".txt";
    calsim::TCalSimDaemon calendar{CALSIMD_PATH, data};
    common::TMessageLoop loop;
    std::unique_ptr<TDemoSystem> system;
};

bool IsServiceStatus(const std::string& m, const std::string& service, int64_t status)
{
    common::TItemRecord r;
    return common::ReadItemRecord(m, r) && r.Header.RecordType == common::sirServiceStatus && r.Fields.size() >= 2 &&
           std::get<std::string>(r.Fields[0]) == service && std::get<int64_t>(r.Fields[1]) == status;
}

std::string ChangeText(const std::string& m)
{
    const auto c = DecodeRecordChange(m);
    if (!c) return {};
    return std::to_string(c->EventType) + ":" + c->EventUniqueRef + "/" + c->EventSecondaryUniqueRef + ":" +
           std::to_string(c->EventDataState) + ":" + std::to_string(c->EventInstigator);
}

TEST(CalendarEndToEnd, AClientSeesTheCalendarServiceFetchesItsLinksAndHearsOfChanges)
{
    TCalendarSystem c;
    TDemoSystem& s = *c.system;
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(agent.Send(Demo1Logon()));
    auto logon = agent.Drain();
    ASSERT_TRUE(logon);
    ASSERT_EQ(Answers(*logon, 1), std::vector<int32_t>{-1});

    // Before the calendar client runs, a calendar fetch fails with 112.
    ASSERT_TRUE(agent.Send(testsupport::FetchRecord(20, 53, 10)));
    auto refused = agent.Drain(20);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Answers(*refused, 20), std::vector<int32_t>{112});

    // What a logon is told of the calendar follows the client's state.
    const auto loggedOnFacts = [&] { return s.startup->Sessions()->Sessions().Seams.ServiceStatus(); };
    EXPECT_FALSE(loggedOnFacts().Calendar);

    // The start step on the application thread: the download, then
    // "EXCHANGE" active to the logged-on client.
    s.hooks.StartCalendarClient(*s.thread);
    ASSERT_TRUE(c.Await(agent, [](const std::string& m) { return IsServiceStatus(m, "EXCHANGE", 1); }));
    ASSERT_EQ(c.Hooks()->CalendarClientStatus(), calendar::ccsRunning);
    EXPECT_TRUE(loggedOnFacts().Calendar);
    EXPECT_FALSE(loggedOnFacts().Presence);

    // The contact handlers' seams: a contact's address (lower-cased by the
    // handler) links to the profile whose address has capitals; the same
    // address amended again keeps its object.
    TConfigAdministration* admin = s.startup->ConfigAdministration();
    ASSERT_NE(admin, nullptr);
    admin->Seams.AddContactMailbox(ContactRecord("CON000001"), "ann@example.com");
    EXPECT_EQ(c.LinkOf("ann@example.com"), "P001");
    const TMailboxAddressObject* ann = s.thread->StaticDetails->MailboxAddressList->FindObject("ann@example.com");
    admin->Seams.AddContactMailbox(ContactRecord("CON000002"), "ann@example.com");
    EXPECT_EQ(s.thread->StaticDetails->MailboxAddressList->FindObject("ann@example.com"), ann);
    EXPECT_EQ(c.LinkOf("ann@example.com"), "P001");

    // Fetch 53 of every link of the profiles with a contact's mailbox:
    // confirmed, then 61, the set of links, 62.
    ASSERT_TRUE(agent.Send(testsupport::FetchRecord(21, 53, 10)));
    auto fetched = agent.Drain(21);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(Answers(*fetched, 21), std::vector<int32_t>{-1});
    const auto stream = std::find_if(fetched->begin(), fetched->end(), [](const std::string& m) {
        return m.size() > 16 && common::GetUInt16(m, 0) == 61 && common::GetUInt16(m, 8) == 201;
    });
    ASSERT_NE(stream, fetched->end()) << [&] {
        std::string shapes;
        for (const std::string& m : *fetched)
            shapes += std::to_string(common::GetUInt16(m, 0)) + "/" + std::to_string(m.size()) + " ";
        return shapes;
    }();
    EXPECT_EQ(common::GetUInt16(*stream, stream->size() - 8), 62);
    EXPECT_NE(stream->find("M001"), std::string::npos);
    EXPECT_NE(stream->find("P001"), std::string::npos);

    // calsim's changes reach the client as record changes (element, keys,
    // kind, instigator 1): a meeting amended; a link deleted; the profile
    // with a mailbox deleted, which leaves its mailbox without a profile.
    ASSERT_EQ(c.calendar.Command({"change", "type=805", "ref=M001", "subject=Moved"}).Rc, 0);
    EXPECT_TRUE(c.Await(agent, [](const std::string& m) { return ChangeText(m) == "52:M001/:2:1"; }));
    ASSERT_EQ(c.calendar.Command({"change", "type=809", "profile=P001", "meeting=M001"}).Rc, 0);
    EXPECT_TRUE(c.Await(agent, [](const std::string& m) { return ChangeText(m) == "53:P001/M001:3:1"; }));
    ASSERT_EQ(c.calendar.Command({"change", "type=803", "ref=P001"}).Rc, 0);
    EXPECT_TRUE(c.Await(agent, [](const std::string& m) { return ChangeText(m) == "51:P001/:3:1"; }));
    EXPECT_EQ(c.LinkOf("ann@example.com"), "none");

    // A profile coming back with the address links the mailbox again.
    ASSERT_EQ(c.calendar.Command({"change", "type=801", "ref=P001", "email=ANN@example.com"}).Rc, 0);
    EXPECT_TRUE(c.Await(agent, [](const std::string& m) { return ChangeText(m) == "51:P001/:1:1"; }));
    EXPECT_EQ(c.LinkOf("ann@example.com"), "P001");
    // The address leaving the contacts leaves the list.
    admin->Seams.DeleteContactMailbox("ann@example.com");
    EXPECT_EQ(c.LinkOf("ann@example.com"), "absent");

    // The calendar server going away: told down, and so at the next logon.
    c.calendar.Stop();
    EXPECT_TRUE(c.Await(agent, [](const std::string& m) { return IsServiceStatus(m, "EXCHANGE", 0); }));
    EXPECT_FALSE(loggedOnFacts().Calendar);
}

}  // namespace
}  // namespace server::firstcall
