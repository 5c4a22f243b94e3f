// The built server on the demo PBX (ctisimd) while the PBX fails its
// requests: the gateway's answer of a call that the router is delivering to
// the only ready agent fails, then its repeat fails too. The call goes back
// to its queue and is offered again, until a request goes through and the
// agent's phone rings; five failures in a row, refused by the PBX or never
// confirmed (the response time-out), still end at the agent.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecords.h"
#include "tools/ctisim/client/TCtiSimClient.h"

namespace server::testing {
namespace {

using namespace common;

class CTRequestFailureEndToEndTest : public TServiceProcessFixture {
protected:
    void SetUp() override
    {
        TServiceProcessFixture::SetUp();
        if (HasFatalFailure()) return;
        // An unconfirmed request times out after a second; the router's
        // trace shows the recovery.
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration]\n"
                      "\"CT Response Timeout Delay\"=dword:" + Hex(1000) + "\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
                      "\"Logging File Name\"=\"" + (folder_.Path() / "run.log").string() +
                      "\"\n\"Router Process\"=\"YES\"\n");
    }
    std::string Trace() const { return RunLogText(folder_.Path()); }
    int32_t CallWith(std::initializer_list<std::string> parties)
    {
        const int32_t call = PbxCallWith(control_, parties);
        if (call == -1) ADD_FAILURE() << Trace();
        return call;
    }
    bool Do(const std::vector<std::string>& words, int32_t* call = nullptr) { return PbxDo(control_, words, call); }
    ctisim::TCtiSimClient control_;
};

TEST_F(CTRequestFailureEndToEndTest, ACallWhoseRequestsFailGoesBackToItsQueueAndIsOfferedAgain)
{
    const uint16_t clientPort = PrepareDemo(kTrunkGatewayAndAgent);
    ASSERT_NE(clientPort, 0);
    std::string error;
    ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;
    Launch();
    ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(clientPort));
    ASSERT_TRUE(agent.Send(LogonMessage("demo1", "2001")));
    ASSERT_EQ(Answers(*agent.Drain(), 1), std::vector<int32_t>{-1});
    ASSERT_TRUE(agent.Send(ZeroedRequest(12, 2, 20)));
    ASSERT_EQ(Answers(*agent.Drain(), 2), std::vector<int32_t>{-1});

    struct TCase {
        const char* Name;
        std::vector<std::string> Fault;
        const char* Cli;
    };
    const TCase cases[] = {
        {"refused by the PBX", {"fault", "kind=fail"}, "01632960011"},
        {"never confirmed", {"fault", "kind=confirm", "mode=drop"}, "01632960012"},
    };
    int givenBack = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(Do(c.Fault));
        ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2000", std::string("cli=") + c.Cli}));
        const int32_t offered = CallWith({"2001:ringingin"});
        ASSERT_NE(offered, -1);
        // Two failed answers (the request and its repeat) send the call back
        // to its queue; five failures do it twice.
        const std::string trace = Trace();
        EXPECT_EQ(Occurrences(trace, "Type=System.Answer") - givenBack, 2) << trace;
        givenBack = Occurrences(trace, "Type=System.Answer");
        EXPECT_EQ(control_.State().find("fault kind="), std::string::npos) << "faults left unused";
        ASSERT_TRUE(Do({"answer", "call=" + std::to_string(offered), "dev=2001"}));
        ASSERT_NE(CallWith({"9000:connected", "2001:connected"}), -1);
        ASSERT_TRUE(Do({"clear", "call=" + std::to_string(offered), "dev=9000"}));
        for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
            if (control_.State().find("call id=") == std::string::npos) break;
            std::this_thread::sleep_for(10ms);
        }
        // The agent is ready for the next call.
        ASSERT_TRUE(agent.Send(ZeroedRequest(12, 3, 20)));
        agent.Drain();
    }
}

}  // namespace
}  // namespace server::testing
