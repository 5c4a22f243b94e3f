// The caller's naming on the built server with the demo PBX and rows: the
// calls the demo queue offers to agent demo1 carry the contact of the
// caller's number in their call information. A number found in no contact
// is remembered as such, so a contact the database gains behind the server's
// back does not name the next call; a contact request a client sends over
// the client port has the next call looked up again, which then finds it.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "common/tests/LoopbackPeer.h"

#include <algorithm>
#include <filesystem>

#include <sstream>
#include <string>
#include <vector>

namespace server::testing::callernaming {
namespace {

using namespace common;

constexpr const char* kCaller = "01632960042";

class CallerNamingEndToEndTest : public TServiceProcessFixture {
protected:
    // The server started, demo1 logged on at 2001.
    void StartServer(uint16_t clientPort)
    {
        Launch();
        StartOverServicePort();
        std::string error;
        ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;
        ASSERT_TRUE(agent_.Connect(clientPort));
        ASSERT_TRUE(agent_.Send(LogonMessage("demo1", "2001")));
        ASSERT_EQ(Answers(*agent_.Drain(), 1), std::vector<int32_t>{-1});
    }
    // A call from `cli` to the gateway, queued on the demo queue: the call
    // information of its offer to demo1 (made ready first); then the caller
    // clears and the PBX holds no call.
    std::string OfferFrom(const std::string& cli)
    {
        std::string ready;
        AppendRecordHeader(ready, {12, rscRequest, static_cast<uint32_t>(++invoke_)});
        ready.resize(20, '\0');
        EXPECT_TRUE(agent_.Send(ready));
        agent_.AnswerTo(invoke_);
        int32_t call = -1;
        const ctisim::TCtiSimClient::TReply reply = control_.Command({"ring", "trunk=9000", "to=2000", "cli=" + cli});
        if (reply.Rc != 0 || !reply.Line.Int("call", call, -1)) return "<no ring>";
        std::string information = "<no offer>";
        for (bool offered = false; !offered;) {
            const auto m = agent_.NextMessage();
            if (!m) break;
            TCallInformationHead head;
            std::string_view body;
            if (DecodeCallInformationRecord(*m, head, body) && head.Status == 1) {
                information = std::string(body);
                offered = true;
            }
        }
        EXPECT_EQ(control_.Command({"clear", "call=" + std::to_string(call), "dev=9000"}).Rc, 0);
        bool idle = false;
        for (const auto until = Clock::now() + 120s; !idle && Clock::now() < until;) {
            idle = control_.State().find("call id=") == std::string::npos;
            if (!idle) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(idle) << control_.State();
        return information;
    }
    // The contact the offer's call information names, "(none)" without one.
    static std::string Contact(const std::string& information)
    {
        if (information.rfind("<", 0) == 0) return information;
        return information.find("CON000950") != std::string::npos ? "CON000950" : "(none)";
    }

    // Sends a contact request and waits for its confirmation: the key it
    // gives, empty when it is refused.
    std::string Confirmed(std::string request, uint32_t invoke)
    {
        PutUInt32(request, 4, invoke);
        if (!agent_.Send(request)) return "";
        for (int taken = 0; taken < 100; ++taken) {
            const auto m = agent_.NextMessage();
            if (!m) break;
            if (GetUInt16(*m, 0) == 2 && GetUInt32(*m, 4) == invoke) return "";
            if (GetUInt16(*m, 0) == 33 && GetUInt32(*m, 4) == invoke) return GetFixedText(*m, 8, 10);
        }
        return "";
    }

    ctisim::TCtiSimClient control_;
    TTestClient agent_;
    uint32_t invoke_ = 10;
};

TEST_F(CallerNamingEndToEndTest, AContactRequestHasTheNextCallLookedUpAgain)
{
    // The trunk is not monitored (only the configuration's devices are):
    // the call's first event is the gateway's, with the caller's number.
    const uint16_t port = PrepareDemo(kTrunkGatewayAndAgent, false);
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(StartServer(port));
    const std::string first = OfferFrom(kCaller);
    ASSERT_NE(first.find(kCaller), std::string::npos) << first;
    EXPECT_EQ(Contact(first), "(none)");

    // The database gains the caller's contact behind the server's back: the
    // answer remembered for the number stands.
    WriteConfigurationRows(folder_.Path(),
                           {"insert into Contact_Summary_Details (Contact_Unique_Ref, First_Name, Last_Name, Mobile) "
                            "values ('CON000950', 'Ivy', 'Quill', '" + std::string(kCaller) + "')"});
    EXPECT_EQ(Contact(OfferFrom(kCaller)), "(none)");

    // A client adds a contact over the client port: the answers remembered
    // are asked again at the next call.
    std::string add;
    AppendRecordHeader(add, {54, rscRequest, 40});
    add.resize(316, '\0');
    PutUInt32(add, 20, 2);  // an external contact
    ASSERT_TRUE(agent_.Send(add));
    bool confirmed = false;
    for (int taken = 0; !confirmed && taken < 100; ++taken) {
        const auto m = agent_.NextMessage();
        if (!m) break;
        ASSERT_NE(GetUInt16(*m, 0), 2) << "the contact request was refused";
        confirmed = GetUInt16(*m, 0) == 33 && GetUInt32(*m, 4) == 40;
    }
    ASSERT_TRUE(confirmed);
    const std::string named = OfferFrom(kCaller);
    EXPECT_EQ(Contact(named), "CON000950");
    EXPECT_NE(named.find("Ivy"), std::string::npos);
}

// A contact's number given, changed and taken away over the client port:
// each next call from a number is named as the contact tables now hold it.
TEST_F(CallerNamingEndToEndTest, ANumberChangedOverTheClientPortNamesTheNextCall)
{
    const uint16_t port = PrepareDemo(kTrunkGatewayAndAgent, false);
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(StartServer(port));
    constexpr const char* kOther = "01632960077";
    const auto named = [&](const std::string& cli, const std::string& contact) {
        const std::string information = OfferFrom(cli);
        if (information.rfind("<", 0) == 0) return information;
        return std::string(information.find(contact) != std::string::npos ? "named" : "not named");
    };
    // A first call: the caller's number is known to name nobody.
    ASSERT_NE(OfferFrom(kCaller).find(kCaller), std::string::npos);

    std::string contact;
    AppendRecordHeader(contact, {54, rscRequest, 0});
    contact.resize(316, '\0');
    PutUInt32(contact, 20, 2);  // an external contact
    const std::string key = Confirmed(contact, 41);
    ASSERT_FALSE(key.empty()) << "the contact request was refused";
    // Its mobile number (device type 3) is the caller's.
    const auto number = [&](const std::string& ref, const std::string& digits) {
        std::string r;
        AppendRecordHeader(r, {56, rscRequest, 0});
        r.resize(80, '\0');
        PutFixedText(r, 8, 10, ref);
        PutFixedText(r, 18, 10, key);
        PutUInt32(r, 28, 3);
        PutFixedText(r, 32, 40, digits);
        return r;
    };
    const std::string numberRef = Confirmed(number("", kCaller), 42);
    ASSERT_FALSE(numberRef.empty()) << "the number request was refused";
    EXPECT_EQ(named(kCaller, key), "named");
    EXPECT_EQ(named(kOther, key), "not named");

    // The number changed: the old one no longer names the contact.
    ASSERT_EQ(Confirmed(number(numberRef, kOther), 43), numberRef);
    EXPECT_EQ(named(kOther, key), "named");
    EXPECT_EQ(named(kCaller, key), "not named");

    // The number deleted (request 57): nothing names the contact.
    std::string remove;
    AppendRecordHeader(remove, {57, rscRequest, 0});
    remove.resize(20, '\0');
    PutFixedText(remove, 8, 10, numberRef);
    ASSERT_EQ(Confirmed(remove, 44), numberRef);
    EXPECT_EQ(named(kOther, key), "not named");
}

// The call events' trace fields are built only while the main trace is on:
// with it on, an offered call's events are all in the runtime log, the
// caller's number among their call information.
TEST_F(CallerNamingEndToEndTest, WithTheMainTraceOnAnOfferedCallsEventsAreTraced)
{
    const uint16_t port = PrepareDemo(kTrunkGatewayAndAgent, false);
    ASSERT_NE(port, 0);
    const std::filesystem::path log = folder_.Path() / "run.log";
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + log.string() + "\"\n\"Main Process\"=\"YES\"\n");
    ASSERT_NO_FATAL_FAILURE(StartServer(port));
    ASSERT_NE(OfferFrom(kCaller).find(kCaller), std::string::npos);
    const auto trace = [&] {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            if (entry.path().filename().string().rfind("run_", 0) == 0) text += ReadText(entry.path());
        return text;
    };
    const std::vector<std::string> lines{
        "|M|\"DBCallUpdate.Create\",\"CI:",
        "|M|\"CSNE\",\"RouterEvent\",\"callState\"",
        "|M|\"RQNE\",\"RouterEvent\",\"queueRouted\"",
        "|M|\"AgentCallNE\",\"RouterEvent\",\"agentCallState\"",
        "|M|\"AgentCallNE\",\"CallInfo\",\"CI:",
        std::string(", CLI:") + kCaller + ", CUnique:",
        "|M|\"DBCallUpdate.Finish\",",
    };
    EXPECT_TRUE(common::testsupport::WaitUntil([&] {
        const std::string text = trace();
        return std::all_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return text.find(line) != std::string::npos; });
    })) << trace();
    const std::string text = trace();
    for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace server::testing::callernaming
