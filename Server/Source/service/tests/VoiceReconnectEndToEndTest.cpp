// The built server's voice client against the simulated voice server
// (voicesimd) when the voice server goes away: it closes the link, it is
// stopped and started again on its port, and it goes silent (its link stays
// up, nothing is answered) while a queued call waits for a voice port. Each
// time the client stops, says so in the trace and the voice error file,
// and connects and registers again by itself, without an administrator's
// restart request.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/voicesim/TVoiceSimDaemon.h"

namespace server::testing {
namespace {

constexpr const char* kVoiceDevices =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=4001 kind=voiceport name=Voice%20port\n";

class VoiceReconnectEndToEndTest : public TServiceProcessFixture {
protected:
    std::string Trace() const { return RunLogText(folder_.Path()); }
    // Waits (the deadline only bounds a hang) until `done` holds.
    static bool Until(const std::function<bool()>& done)
    {
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(20ms))
            if (done()) return true;
        return false;
    }
    // The voice server's session: registered, with that session number.
    bool WaitForSession(int session)
    {
        return Until([&] {
            const auto lines = voice_.StateLines("session");
            return !lines.empty() && lines[0].Text("registered") == "1" &&
                   lines[0].Text("session") == std::to_string(session);
        });
    }
    bool WaitForTrace(const std::string& text, int times)
    {
        return Until([&] { return Occurrences(Trace(), text) >= times; });
    }

    voicesim::TVoiceSimDaemon voice_{VOICESIMD_PATH, {"4001"}};
};

TEST_F(VoiceReconnectEndToEndTest, ALostClosedOrSilentVoiceServerIsReconnectedByItself)
{
    std::string error;
    ASSERT_TRUE(voice_.Start(error)) << error;
    ASSERT_NE(PrepareDemo(kVoiceDevices), 0);
    // The demo queue plays a message to its waiting calls, so that a call
    // asks the voice server for a port.
    WriteConfigurationRows(folder_.Path(),
                           {"update Queue_Details set Voice_Call_Type = 'B' where Queue_Unique_Ref = 'QUE000101'",
                            "insert into Queue_Messages (Queue_Unique_Ref, Message_Unique_Ref, Message_Type, "
                            "Play_Interval) values ('QUE000101', 'MSG000101', 'MSTND', 0)"});
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Voice Server Name\"=\"127.0.0.1\"\n\"Voice Server Port No.\"=dword:" + Hex(voice_.Port()) + "\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + (folder_.Path() / "run.log").string() + "\"\n\"Main Process\"=\"YES\"\n");
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    ASSERT_TRUE(WaitForSession(1)) << Trace();

    // Closed by the voice server: a new session after the retry delay.
    ASSERT_EQ(voice_.Command({"fault", "kind=close"}).Rc, 0);
    ASSERT_TRUE(WaitForSession(2)) << Trace();
    ASSERT_TRUE(WaitForTrace("\"VSR\",\"Reconnect\",\"Success\"", 1)) << Trace();
    std::string trace = Trace();
    EXPECT_NE(trace.find("\"VSR\",\"Connection Event\",\"VP_EVENT_CONNECTION\",\"VPCS_CONNECTIONLOST\""),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\"VSR\",\"Reconnect\",\"Scheduled\",\"ET:5000\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"VSR\",\"Reconnect\",\"Attempt:1\""), std::string::npos) << trace;

    // Stopped and started again on its port: its sessions count from 1 again.
    ASSERT_EQ(voice_.Stop(), 0);
    ASSERT_TRUE(voice_.Start(error)) << error;
    ASSERT_TRUE(WaitForSession(1)) << Trace();
    ASSERT_TRUE(WaitForTrace("\"VSR\",\"Reconnect\",\"Success\"", 2)) << Trace();

    // Silent while a queued call waits for a voice port: the unanswered
    // allocation takes the link down, the new sessions go unanswered too,
    // and once the voice server answers again the client registers.
    std::string pbxError;
    ctisim::TCtiSimClient pbx;
    ASSERT_TRUE(pbx.Connect(pbx_->SocketPath(), pbxError)) << pbxError;
    ASSERT_EQ(voice_.Command({"fault", "kind=silent"}).Rc, 0);
    ASSERT_EQ(pbx.Command({"ring", "trunk=9000", "to=2000", "cli=01632960021"}).Rc, 0);
    ASSERT_TRUE(Until([&] {
        for (const ctisim::TCtiSimLine& line : voice_.StateLines("request")) {
            int32_t type = 0;
            if (line.Int("type", type) && type == 3) return true;  // a port allocation came
        }
        return false;
    })) << voice_.Command({"state"}).Line.Text("text");
    const int lostBefore = Occurrences(Trace(), "\"VPCS_CONNECTIONLOST\"");
    ASSERT_TRUE(WaitForTrace("\"VPCS_CONNECTIONLOST\",\"Unanswered:5000\"", 1)) << Trace();
    // Connected again, its registration unanswered as well.
    ASSERT_TRUE(WaitForTrace("\"VPCS_CONNECTIONLOST\",\"Unanswered:5000\"", 2)) << Trace();
    EXPECT_GT(Occurrences(Trace(), "\"VPCS_CONNECTIONLOST\""), lostBefore);
    ASSERT_EQ(voice_.Command({"fault", "kind=none"}).Rc, 0);
    ASSERT_TRUE(WaitForTrace("\"VSR\",\"Reconnect\",\"Success\"", 3)) << Trace();
    const auto session = voice_.StateLines("session");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(session[0].Text("registered"), "1");

    // The voice error file has each loss.
    const std::string errors = ReadText(folder_.Path() / "icdvoice.log");
    EXPECT_GE(Occurrences(errors, "\"Error Code:V1003\""), 3) << errors;
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
}  // namespace server::testing
