// The presence status manager library bound by name (TPSCMProvider) and
// driven as the server drives it: the real simulated library
// (libPSCMProvider.so) loaded with dlopen, its events asked for on the
// control socket and raised only when the test's thread dispatches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "BrenvoTestPaths.h"
#include "Server/Source/presence/TPSCMProvider.h"
#include "Server/Source/presence/tests/PresenceRig.h"
#include "tools/ctisim/client/TCtiSimClient.h"

namespace server::presencetest {
namespace {

// A fresh control socket folder per test, and the library's answers.
class TPlugInRig : public TPresenceRig {
public:
    TPlugInRig()
    {
        char pattern[] = "/tmp/presencesim-XXXXXX";
        folder = ::mkdtemp(pattern);
        socket = folder + "/presencesim.sock";
        ::setenv("PRESENCESIM_SOCKET", socket.c_str(), 1);
        ::setenv("PRESENCESIM_WAIT_MS", "3000", 1);
        ::unsetenv("PRESENCESIM_NO_OBJECT");
        manager->CreateProvider = [this]() -> std::unique_ptr<IPresenceProvider> {
            return TPSCMProvider::Load(PSCMPROVIDER_PATH, loadError);
        };
    }
    ~TPlugInRig()
    {
        manager->ShutdownPresenceManager();
        client.Disconnect();
        std::filesystem::remove_all(folder);
    }
    ctisim::TCtiSimClient::TReply Command(const std::vector<std::string>& words)
    {
        if (!client.Connected()) {
            std::string error;
            if (!client.Connect(socket, error)) {
                ctisim::TCtiSimClient::TReply none;
                none.Error = error;
                return none;
            }
        }
        return client.Command(words);
    }
    // A command whose event the test's thread dispatches while it waits.
    ctisim::TCtiSimClient::TReply Raised(const std::vector<std::string>& words)
    {
        auto answer = std::async(std::launch::async, [&] { return Command(words); });
        while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) manager->Dispatch();
        return answer.get();
    }
    std::vector<ctisim::TCtiSimLine> State(const std::string& kind)
    {
        if (!Command({"state"}).Error.empty()) return {};
        return client.StateLines(kind);
    }

    std::string folder, socket, loadError;
    ctisim::TCtiSimClient client;
};

TEST(TPSCMProviderLoad, MissingLibraryOrEntryIsNoProvider)
{
    std::string error;
    EXPECT_EQ(TPSCMProvider::Load("/nonexistent/libPSCMProvider.so", error), nullptr);
    EXPECT_EQ(error, "Unable to load DLL /NONEXISTENT/LIBPSCMPROVIDER.SO");
    EXPECT_EQ(TPSCMProvider::Load("libm.so.6", error), nullptr);
    EXPECT_EQ(error, "Cannot find DLL function PSCMCreate");
    EXPECT_NE(TPSCMProvider::Load(PSCMPROVIDER_PATH, error), nullptr);
    EXPECT_EQ(error, "");
}

// No library, or a library that makes no object: "ObjectError", stopped.
TEST(TPSCMProviderStart, NoLibraryOrNoObjectIsObjectError)
{
    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "no object" : "no library");
        TPlugInRig rig;
        if (library)
            ::setenv("PRESENCESIM_NO_OBJECT", "1", 1);
        else
            rig.manager->CreateProvider = [&rig]() -> std::unique_ptr<IPresenceProvider> {
                return TPSCMProvider::Load("/nonexistent/libPSCMProvider.so", rig.loadError);
            };
        rig.manager->StartPresenceManager();
        ::unsetenv("PRESENCESIM_NO_OBJECT");
        EXPECT_EQ(rig.manager->State(), pssStopped);
        EXPECT_TRUE(rig.Traced("PMS>StartPresenceManager.Error(ObjectError)"));
        ASSERT_EQ(rig.errors.size(), 1u);
        EXPECT_EQ(rig.errors[0], "1108//Presence Status Manager Object Failed To Load");
        EXPECT_FALSE(std::filesystem::exists(rig.socket));
    }
}

// The start hands the library every property, definition and contact; the
// shutdown frees the object and closes its socket.
TEST(TPSCMProviderStart, TheLibraryHoldsWhatTheServerPushed)
{
    TPlugInRig rig;
    rig.Definition("PS1", "Y");
    rig.Status("CS1", rig.Entry("C1", "2001"), rig.Definition("PS2", "N"), "2500");
    rig.Entry("C2", "2002");
    rig.manager->LogLevel = [] { return 26; };
    rig.manager->StartPresenceManager();
    ASSERT_EQ(rig.manager->State(), pssRunning);

    const auto object = rig.State("object");
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object[0].Text("state"), "3");
    EXPECT_EQ(object[0].Text("events"), "SG");  // the log event only while logging is on
    std::vector<std::string> config;
    for (const auto& l : rig.State("config")) config.push_back(l.Text("property") + "=" + l.Text("value"));
    EXPECT_EQ(config, (std::vector<std::string>{"1=dd-mm-yyyy", "2=26", "6="}));
    const auto reasons = rig.State("reason");
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0].Text("ref"), "PS1");
    EXPECT_EQ(reasons[0].Text("type"), "USER");
    EXPECT_EQ(reasons[0].Text("fft"), "N");
    const auto contacts = rig.State("contact");
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].Text("ref") + "," + contacts[0].Text("dn") + "," + contacts[0].Text("first") + "," +
                  contacts[0].Text("status") + "," + contacts[0].Text("dcn"),
              "C1,2001,FirstC1,PS2,2500");
    EXPECT_EQ(contacts[1].Text("status"), "");

    // A method's result is traced, not acted on.
    ASSERT_EQ(rig.Command({"fault", "method=UpdateContactStatus", "result=-7"}).Rc, 0);
    rig.manager->CreatePresenceEvent(prtContactStatus, "C2", false);
    ASSERT_EQ(rig.posted.size(), 1u);
    rig.manager->ProcessPresenceEvent(*rig.posted[0]->PresenceRequest);
    EXPECT_TRUE(rig.Traced("Rtc=-7, [0xFFFFFFF9]"));

    // The next object is refused once: that start stops, the one after runs.
    ASSERT_EQ(rig.Command({"fault", "kind=noobject"}).Rc, 0);
    rig.manager->ShutdownPresenceManager();
    EXPECT_EQ(rig.manager->State(), pssStopped);
    EXPECT_FALSE(std::filesystem::exists(rig.socket));
    rig.client.Disconnect();
    rig.manager->StartPresenceManager();
    EXPECT_EQ(rig.manager->State(), pssStopped);
    EXPECT_EQ(rig.errors.size(), 1u);  // "1108"
    rig.manager->StartPresenceManager();
    EXPECT_EQ(rig.manager->State(), pssRunning);
    EXPECT_EQ(rig.State("contact").size(), 2u);  // handed everything again
}

// Events wait for the server's thread: raised inside Dispatch on the thread
// that calls it; their answers go back to the control command.
TEST(TPSCMProviderEvents, RaisedOnlyInsideDispatchWithTheServersAnswers)
{
    TPlugInRig rig;
    rig.Definition("PS1", "Y");
    TExtensionDirectoryNode* entry = rig.Entry("C1", "2001");
    rig.manager->StartPresenceManager();
    ASSERT_EQ(rig.manager->State(), pssRunning);
    std::vector<std::thread::id> writers;
    auto write = rig.manager->WriteContactStatus;
    rig.manager->WriteContactStatus = [&](std::unique_ptr<TContactStatusUpdates> row) {
        writers.push_back(std::this_thread::get_id());
        return write(std::move(row));
    };

    // Not dispatched: withdrawn after the wait, nothing stored.
    ::setenv("PRESENCESIM_WAIT_MS", "100", 1);
    rig.manager->ShutdownPresenceManager();
    rig.manager->StartPresenceManager();
    const auto late = rig.Command({"set", "contact=C1", "status=PS1", "dcn=2500"});
    EXPECT_EQ(late.Rc, -1);
    EXPECT_EQ(late.Line.Text("error"), "not dispatched in time; withdrawn");
    rig.manager->Dispatch();
    EXPECT_TRUE(rig.rows.empty());
    EXPECT_EQ(entry->ContactStatus, nullptr);

    struct TCase {
        std::vector<std::string> words;
        std::string returnCode;
    } cases[] = {
        {{"set", "contact=C1", "status=PS1", "dcn=2500", "info=Away"}, "0"},
        {{"set", "contact=C9", "status=PS1"}, "-41"},
        {{"set", "contact=C1", "status=PS9"}, "-21"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + c.words[2]);
        const auto reply = rig.Raised(c.words);
        ASSERT_EQ(reply.Rc, 0) << reply.Error << reply.Line.Text("error");
        EXPECT_EQ(reply.Line.Text("returncode"), c.returnCode);
    }
    ASSERT_NE(entry->ContactStatus, nullptr);
    EXPECT_EQ(writers, (std::vector<std::thread::id>{std::this_thread::get_id()}));
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,2500,0)"}));

    const auto got = rig.Raised({"get", "contact=C1"});
    ASSERT_EQ(got.Rc, 0);
    EXPECT_EQ(got.Line.Text("returncode"), "0");
    EXPECT_EQ(got.Line.Text("dn") + "," + got.Line.Text("first") + "," + got.Line.Text("status") + "," +
                  got.Line.Text("info") + "," + got.Line.Text("dcn"),
              "2001,FirstC1,PS1,Away,2500");
    EXPECT_EQ(rig.Raised({"get", "contact=C9"}).Line.Text("returncode"), "-41");
    // The log event is not attached while logging is off.
    EXPECT_EQ(rig.Raised({"log", "level=30", "text=disk"}).Line.Text("returncode"), "-1");
}

}  // namespace
}  // namespace server::presencetest
