// Presence end to end on the demo system with the demo's presence rows: the
// simulated presence status manager library is loaded from the program folder and handed the
// directory; a status it sets for a contact is checked, stored in the
// configuration database and switches the phone's forwarding at the
// simulated PBX; a refused one changes nothing.
#include <future>

#include "BrenvoTestPaths.h"
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/presence/TPresenceManager.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

// The contact status rows of the configuration database, "contact/status/number".
std::string StatusRows(TDemoSystem& s)
{
    TICDDatabases reader;
    s.FillDatabases(reader);
    if (reader.ConnectStaticDatabase() != 0) return "(no connection)";
    std::string out;
    {
        common::TSQLDatabaseConnectionItem& c = *reader.ConnectionOf(icddtStatic);
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.FetchSQL("select Contact_Unique_Ref, Presence_Status_Ref, Default_Contact_No from Contact_Status", code, 1,
                   "Test");
        while (code == 0 && !c.Query.Eof()) {
            out += c.Query.Fields(0).AsString() + "/" + c.Query.Fields(1).AsString() + "/" +
                   c.Query.Fields(2).AsString() + ";";
            c.Query.Next();
        }
        c.Query.Close();
    }
    reader.DisconnectDatabases(false);
    return out;
}

TEST(PresenceEndToEnd, AStatusSetByTheManagerIsStoredAndForwardsThePhone)
{
    char pattern[] = "/tmp/presencesim-XXXXXX";
    const std::string socketFolder = ::mkdtemp(pattern);
    const std::string socket = socketFolder + "/presencesim.sock";
    ::setenv("PRESENCESIM_SOCKET", socket.c_str(), 1);
    TDemoSystem s(
        [](TICDDatabases& d, const std::string& folder) {
            common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
            common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
        },
        std::vector<std::string>(std::begin(demo::kDemoPresenceRows), std::end(demo::kDemoPresenceRows)));
    ASSERT_TRUE(s.AllMonitored());
    fs::copy_file(PSCMPROVIDER_PATH, s.folder + "libPSCMProvider.so");
    // What a logon is told of presence follows the manager's state.
    const auto loggedOnFacts = [&] { return s.startup->Sessions()->Sessions().Seams.ServiceStatus(); };
    EXPECT_FALSE(loggedOnFacts().Presence);
    s.hooks.StartPresenceManager(*s.thread);
    EXPECT_TRUE(loggedOnFacts().Presence) << s.Trace();
    EXPECT_FALSE(loggedOnFacts().Calendar);

    ctisim::TCtiSimClient presence;
    std::string error;
    ASSERT_TRUE(presence.Connect(socket, error)) << error;
    const auto contacts = presence.StateLines("contact");
    ASSERT_EQ(contacts.size(), 3u);  // the demo's three phone users
    EXPECT_EQ(contacts[1].Text("ref") + " " + contacts[1].Text("dn") + " " + contacts[1].Text("first"),
              "CON000902 2002 Agent Two");
    ASSERT_EQ(presence.StateLines("reason").size(), 1u);

    // The manager's events are raised only when the main service thread
    // dispatches: this thread plays it while the command waits.
    auto set = [&](std::vector<std::string> words) {
        auto answer = std::async(std::launch::async, [&] { return presence.Command(words); });
        while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            s.hooks.DispatchPresenceEvents();
        return answer.get();
    };
    // The status needs a default contact number: refused, nothing stored.
    auto refused = set({"set", "contact=CON000902", "status=PST000901", "info=Holiday"});
    ASSERT_EQ(refused.Rc, 0) << refused.Error;
    EXPECT_EQ(refused.Line.Text("returncode"), "-48");
    EXPECT_EQ(StatusRows(s), "");

    auto stored = set({"set", "contact=CON000902", "status=PST000901", "info=Holiday", "dcn=2003"});
    ASSERT_EQ(stored.Rc, 0) << stored.Error;
    EXPECT_EQ(stored.Line.Text("returncode"), "0");
    EXPECT_EQ(StatusRows(s), "CON000902/PST000901/2003;");
    std::string forward;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         forward != "2003" && std::chrono::steady_clock::now() < until;) {
        for (const auto& d : s.control.StateLines("device"))
            if (d.Text("number") == "2002") forward = d.Text("forward_immediate");
        ::usleep(10000);
    }
    EXPECT_EQ(forward, "2003") << s.Trace();

    // What the manager asks back is what the server now holds.
    auto got = set({"get", "contact=CON000902"});
    EXPECT_EQ(got.Line.Text("status") + " " + got.Line.Text("dcn") + " " + got.Line.Text("info"),
              "PST000901 2003 Holiday");

    s.hooks.ShutdownPresenceManager(*s.thread);
    EXPECT_FALSE(loggedOnFacts().Presence);
    presence.Disconnect();
    fs::remove_all(socketFolder);
}

}  // namespace
}  // namespace server::firstcall
