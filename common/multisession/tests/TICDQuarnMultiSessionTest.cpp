// The multi-session client's link, logon and request records over a real
// loopback connection: the test plays the server with a plain socket and
// reads every request with the decoder the server reads it with.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/multisession/tests/SessionProbe.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CTEventRecords.h"
#include "common/tests/TempProgramFolder.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/ChangeRequestFields.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ExtSourceRequests.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/Security.h"

namespace common {
namespace {

using namespace testsupport;

// Every test starts connected but not logged on, with one link state event already in Raised. The
// test thread plays both sides: it writes as the server through Peer and pumps the loop so that
// the session can read. Counts given to Deliver therefore include that first event.
class TICDQuarnMultiSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Probe.ConnectTo(Listener, Peer)); }

    // The next request the session sent.
    std::string Next()
    {
        // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
        // value. On failure the caller gets the frame as it stands, and its own checks fail on it.
        std::string frame;
        EXPECT_TRUE(Peer.RecvDwordFrame(frame));
        return frame;
    }
    // Sends a message as the server does and pumps until `events` have been
    // raised in all.
    void Deliver(const std::string& message, size_t events)
    {
        Peer.SendAll(DwordFrame(message));
        // The number is a total since the last clear, not an increase. After connecting it is 1,
        // so a message that raises one event needs 2. A total already reached would end the wait
        // before the message is read.
        ASSERT_TRUE(Probe.PumpUntil([&] { return Probe.Raised.size() >= events; }));
    }
    void LogOn()
    {
        // Works from any point in a test, since the one event of the logon reply is added to
        // whatever has been raised so far.
        const size_t before = Probe.Raised.size();
        // The server's reply alone makes the session logged on. No ICDLogon is called, so no
        // registration goes out and no identifier is used: the first request a test sends is the
        // first one Next returns, numbered 0x70000001.
        Deliver(LogonReply(3, 2, "AGT000001", "Ann Admin"), before + 1);
        ASSERT_TRUE(Probe.Session.Props().LoggedIn);
    }

    // Members are destroyed in reverse order, so the session in Probe goes first, while the peer
    // and the listener still exist.
    TLoopbackListener Listener;
    TLoopbackPeer Peer;
    TSessionProbe Probe;
};

TEST_F(TICDQuarnMultiSessionTest, ConnectReportsTheLinkAndRefusesASecondConnect)
{
    const TICDSessionProperties& p = Probe.Session.Props();
    EXPECT_TRUE(p.Connected);
    EXPECT_EQ(p.ReasonCode, 0);
    EXPECT_EQ(p.ServerPort, Listener.Port());
    EXPECT_FALSE(p.ServerName.empty());
    EXPECT_EQ(Probe.Events(), (std::vector<int32_t>{iceLinkState}));
    // The second attempt is turned down with 1 by the call itself, and the existing link stays up.
    EXPECT_EQ(Probe.Session.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", Listener.Port()), 1);
    EXPECT_TRUE(Probe.Session.Props().Connected);
}

// A ping reply is traced only when it names this session's own server; a CT
// link event traces its values by tag.
TEST_F(TICDQuarnMultiSessionTest, PingReplyAndCTLinkEventsAreTraced)
{
    // Only the first reply has both the address and the port of the connected server. The second
    // differs in the address, the third in the port by one, so each part of the comparison is
    // tested alone.
    std::string pings;
    AppendServerPing(pings, rscData, 1, "127.0.0.1", Listener.Port());
    AppendServerPing(pings, rscData, 2, "127.0.0.2", Listener.Port());
    AppendServerPing(pings, rscData, 3, "127.0.0.1", static_cast<uint16_t>(Listener.Port() + 1));
    AppendCTEventRecord(pings, 4, TCTMediaRecord{5, "2001", 77, 1, 2, 9});
    // One more event is enough: the pings raise none, and the CT record stands last in the
    // message, so once its event is there the pings before it have been handled.
    Deliver(pings, Probe.Raised.size() + 1);
    std::vector<std::string> traced;
    // Keeps only the two kinds of line under test, since the session writes other debug lines as
    // well. A prefix match is rfind with position 0.
    for (const std::string& line : Probe.Debug)
        if (line.rfind("Reply from", 0) == 0 || line.rfind("\"CTLET", 0) == 0) traced.push_back(line);
    // The whole list is compared, so a line for either of the foreign pings would make it too long
    // and fail the test.
    EXPECT_EQ(traced, (std::vector<std::string>{
                          "Reply from 127.0.0.1: Port: " + std::to_string(Listener.Port()) + " bytes=44",
                          R"("CTLET_MEDIA","Ent:5","Dev:2001","CID:77","Data:1","Status:2","Dgt:9")"}));
    EXPECT_EQ(Probe.Raised.back().Event, iceCTLinkEvent);
    EXPECT_EQ(Probe.Raised.back().EventType, ctsMedia);
}

TEST(TICDQuarnMultiSession, ConnectsByNameAndReportsAFailedAttempt)
{
    TLoopbackListener listener;
    TSessionProbe probe;
    // Address type 1 takes a name where AddressTypeDotted takes an address. The result 0 only says
    // that the attempt has begun; Connected turns true while the loop is pumped.
    ASSERT_EQ(probe.Session.ICDConnect(1, "localhost", listener.Port()), 0);
    TLoopbackPeer peer;
    const int accepted = listener.AcceptFd();
    ASSERT_GE(accepted, 0);
    peer.Adopt(accepted);
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Session.Props().Connected; }));
    ASSERT_EQ(probe.Session.ICDDisconnect(), 0);

    // Removes the link state events of the first connection, so that the count of 1 below can only
    // be the failed attempt's.
    probe.Raised.clear();
    // An attempt on a port where nobody listens still returns 0. The failure arrives later as a
    // link state event with reason 1.
    ASSERT_EQ(probe.Session.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", UnusedPort()), 0);
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(iceLinkState) == 1; }));
    EXPECT_EQ(probe.Session.Props().ReasonCode, 1);
    EXPECT_FALSE(probe.Session.Props().Connected);
    // The port of the failed attempt is not kept; it reads 0 without a connection.
    EXPECT_EQ(probe.Session.Props().ServerPort, 0);
}

TEST_F(TICDQuarnMultiSessionTest, LinkLossWhileLoggedOnResetsTheSession)
{
    LogOn();
    // Hands the record to the session directly, without socket or pumping, so its effect can be
    // checked on the next line.
    Probe.Session.ClientReceiveEvent(PermissionRecord("COM000001", "PRM000001", "AGT000001", true, true));
    ASSERT_NE(Probe.Session.Permissions(), nullptr);
    // An agent's details: the reference stays through the reset, the name
    // and location go.
    TAgentDetailsRecord details;
    details.AgentReference = "AGT000005";
    details.FullName = "Cy Cole";
    details.AgentLocation = "HQ";
    std::string record;
    AppendAgentDetailsRecord(record, details);
    Probe.Session.ClientReceiveEvent(record);
    // Makes sure the name was really set, as otherwise the empty name after the reset would prove
    // nothing.
    ASSERT_EQ(Probe.Session.Props().EventName, "Cy Cole");
    const size_t before = Probe.Count(iceLinkState);
    Peer.Close();
    ASSERT_TRUE(Probe.PumpUntil([&] { return Probe.Count(iceLinkState) > before; }));
    // The loss is reported exactly once, although it also ends the logon.
    EXPECT_EQ(Probe.Count(iceLinkState), before + 1);
    const TICDSessionProperties& p = Probe.Session.Props();
    EXPECT_EQ(p.ReasonCode, 2);
    EXPECT_FALSE(p.Connected);
    EXPECT_FALSE(p.LoggedIn);
    EXPECT_EQ(p.FullName, "");
    EXPECT_EQ(Probe.Session.Permissions(), nullptr);
    EXPECT_EQ(Probe.Session.OwnAgentReference(), "");
    EXPECT_EQ(p.EventName, "");
    EXPECT_EQ(p.EventLocation, "");
    // The numbers of the last event are cleared along with the texts, so a handler for the link
    // loss does not see an old type or identifier.
    EXPECT_EQ(p.EventType, 0);
    EXPECT_EQ(p.InvokeIdentifier, 0);
    EXPECT_EQ(p.EventClientReference, "AGT000005");
}

TEST_F(TICDQuarnMultiSessionTest, CloseOnRequestGivesReasonThree)
{
    EXPECT_EQ(Probe.Session.ICDDisconnect(), 0);
    // The reason is there as soon as the call returns; a close on request needs no pumping.
    EXPECT_EQ(Probe.Session.Props().ReasonCode, 3);
    EXPECT_FALSE(Probe.Session.Props().Connected);
    // With no link left there is nothing to close, and the call says so with 1.
    EXPECT_EQ(Probe.Session.ICDDisconnect(), 1);
}

TEST_F(TICDQuarnMultiSessionTest, KeepAliveIsAnsweredAtOnceWithoutAnEvent)
{
    // Both records travel in one frame, and the confirmation serves as a marker. When its event is
    // raised, the keep-alive ahead of it has been handled, so the count of 0 below is final and
    // not just early.
    Peer.SendAll(DwordFrame(KeepAlive(rscRequest, 5) + Confirmation(6)));
    ASSERT_TRUE(Probe.PumpUntil([&] { return Probe.Count(iceConfirmation) == 1; }));
    // The answer repeats the identifier 5 of the request, which is how the server can match it.
    EXPECT_EQ(Next(), KeepAlive(rscReply, 5));
    EXPECT_EQ(Probe.Count(iceKeepAliveReply), 0u);
}

TEST_F(TICDQuarnMultiSessionTest, LogonRegistersThenEnablesEvents)
{
    Probe.Session.ServiceClientName = "Sync";
    Probe.Session.ServiceClientPassword = "n3w pass";
    int32_t invoke = -1;
    ASSERT_EQ(Probe.Session.ICDLogon(invoke), 0);
    // Identifiers count up from 0x70000001, and the registration takes the first one.
    EXPECT_EQ(invoke, 0x70000001);
    TServiceRegistrationRequest registration;
    ASSERT_TRUE(DecodeServiceRegistrationRequest(Next(), registration));
    EXPECT_EQ(registration.Header.RecordType, 627);
    EXPECT_EQ(registration.Header.InvokeId, 0x70000001u);
    EXPECT_EQ(registration.AccountName, "Sync");
    EXPECT_EQ(registration.Password, "n3w pass");
    EXPECT_EQ(registration.Register, 1);
    // No line names the password, plain or scrambled.
    for (const std::string& line : Probe.Debug) {
        EXPECT_EQ(line.find("n3w pass"), std::string::npos) << line;
        // The scrambled form is looked for as well, since it can be turned back into the password
        // with the same key.
        EXPECT_EQ(line.find(EncodeText("n3w pass", kPasswordScrambleKey)), std::string::npos) << line;
    }

    // The total of 3 is the link state, the logon reply and the confirmation. Only after these
    // does the request to enable events go out, which the next read picks up.
    Deliver(LogonReply(3, 2, "AGT000001", "Sync Service") + Confirmation(invoke), 3);
    const std::string enable = Next();
    // An 8-byte header and a 4-byte body. The type is at 0, the identifier at 4 and the flag that
    // switches events on at 8.
    ASSERT_EQ(enable.size(), 12u);
    EXPECT_EQ(GetUInt16(enable, 0), 604);
    // The next number after the registration: the session takes it by itself within the logon,
    // without a second call from the user.
    EXPECT_EQ(GetUInt32(enable, 4), 0x70000002u);
    EXPECT_EQ(enable[8], '\x01');
    EXPECT_TRUE(Probe.Session.Props().LoggedIn);
    EXPECT_EQ(Probe.Session.Props().FullName, "Sync Service");
}

TEST_F(TICDQuarnMultiSessionTest, RefusedRegistrationEndsTheLogonWithTheServersCode)
{
    int32_t invoke = 0;
    ASSERT_EQ(Probe.Session.ICDLogon(invoke), 0);
    // Reads the registration off the socket, so that a later Next returns what was sent after it.
    Next();
    // The total of 2 is the link state and the failure.
    Deliver(Failure(invoke, 4), 2);
    EXPECT_EQ(Probe.Raised.back().Event, iceFailure);
    EXPECT_EQ(Probe.Raised.back().ReasonCode, 4);
    EXPECT_EQ(Probe.Raised.back().InvokeIdentifier, invoke);
    // A logon reply that comes later enables nothing: the next request
    // the peer reads is the one sent after it.
    Deliver(LogonReply(3, 2, "AGT000001"), 3);
    int32_t fetch = 0;
    ASSERT_EQ(Probe.Session.ICDGetConfigurationInfo(fetch, 10, "", 5), 0);
    // Type 60 is the fetch. Had the late reply enabled events, a record of type 604 would have
    // been read here first.
    EXPECT_EQ(GetUInt16(Next(), 0), 60);
}

// ---- request records ----

struct TSenderCase {
    // Shown through SCOPED_TRACE, so that a failed check inside Check can be traced to its row.
    const char* Name;
    TICDRequest Request;
    // Values go by field name, and a field that is not named is sent as zero or empty. A row
    // therefore lists only what it tests.
    TRequestValues Values;
    // Checks the record with the server's decoder.
    std::function<void(const std::string& record)> Check;
};

std::string Long(size_t n) { return std::string(n, 'x'); }

TEST_F(TICDQuarnMultiSessionTest, EachSenderWritesTheRecordTheServerReads)
{
    LogOn();
    const std::vector<TSenderCase> cases = {
        {"remote logon: widths, phone type, scrambled password", TICDRequest::ClientRemoteLogon,
         {{"LoginType", int64_t{3}}, {"AgentUniqueRef", std::string("AGT0000012345")}, {"DeviceOptions", int64_t{2}},
          {"LoginName", Long(60)}, {"Password", std::string("pw1")}},
         [](const std::string& r) {
             // The size comes first because the checks after it read at fixed offsets and must not
             // run past the end.
             ASSERT_EQ(r.size(), 128u);
             TRequestFieldReader f(r);
             EXPECT_EQ(GetUInt16(r, 8), 3);
             EXPECT_EQ(f.Reference(10), "AGT000001");  // cut to 9 and still terminated
             // The reference fills offsets 10 to 18, so its terminator is at 19.
             EXPECT_EQ(r[19], '\0');
             EXPECT_EQ(f.Text(20, 41, 40), "");       // the extension is always empty
             EXPECT_EQ(GetUInt16(r, 62), 2);
             EXPECT_EQ(f.Text(64, 41, 40), Long(40));
             // The name of 60 characters is cut to 40, at offsets 64 to 103, which leaves 104 for
             // the terminator.
             EXPECT_EQ(r[104], '\0');
             EXPECT_EQ(DecodeText(f.Text(105, 21, 20), kPasswordScrambleKey), "pw1");
             // The plain password must not be on the wire; the line above shows that the scrambled
             // one decodes to it.
             EXPECT_NE(f.Text(105, 21, 20), "pw1");
         }},
        {"remote logon: phone type 0 is 1", TICDRequest::ClientRemoteLogon, {{"DeviceOptions", int64_t{0}}},
         [](const std::string& r) { EXPECT_EQ(GetUInt16(r, 62), 1); }},
        {"remote logon: phone type 4 is 1", TICDRequest::ClientRemoteLogon, {{"DeviceOptions", int64_t{4}}},
         [](const std::string& r) { EXPECT_EQ(GetUInt16(r, 62), 1); }},
        {"remote logon: phone type -1 is 1", TICDRequest::ClientRemoteLogon, {{"DeviceOptions", int64_t{-1}}},
         [](const std::string& r) { EXPECT_EQ(GetUInt16(r, 62), 1); }},
        {"remote logout: client type 10", TICDRequest::ClientRemoteLogout,
         {{"AgentUniqueRef", std::string("AGT000002")}, {"LoginName", std::string("bea")}},
         [](const std::string& r) {
             ASSERT_EQ(r.size(), 64u);
             EXPECT_EQ(GetUInt16(r, 8), 10);
             EXPECT_EQ(TRequestFieldReader(r).Text(20, 41, 40), "bea");
         }},
        {"agent details: password scrambled, the rest zero", TICDRequest::AmendAgentDetails,
         {{"AgentUniqueRef", std::string("AGT000002")}, {"Password", std::string("Secret!")},
          {"ForwardNoAnswerDelay", int64_t{15}}, {"DeviceOptions", int64_t{3}}},
         [](const std::string& r) {
             ASSERT_EQ(r.size(), 496u);
             TRequestFieldReader f(r);
             EXPECT_EQ(f.Reference(8), "AGT000002");
             EXPECT_EQ(f.Text(76, 21, 20), EncodeText("Secret!", kPasswordScrambleKey));
             EXPECT_EQ(f.Int32(232), 15);
             EXPECT_EQ(f.Int32(492), 3);
             // Blanks each range that was set: the header, the reference, the password and the two
             // numbers. What is left must be zero, so a value written at a wrong offset shows up
             // even where no check looks for it.
             std::string rest = r;
             for (size_t i = 0; i < 8; ++i) rest[i] = 0;
             for (size_t i = 8; i < 18; ++i) rest[i] = 0;
             for (size_t i = 76; i < 97; ++i) rest[i] = 0;
             for (size_t i = 232; i < 236; ++i) rest[i] = 0;
             for (size_t i = 492; i < 496; ++i) rest[i] = 0;
             EXPECT_EQ(rest, std::string(496, '\0'));
         }},
        {"business hours: date and time parts", TICDRequest::AmendBusinessHours,
         {{"BHUniqueRef", std::string("BH1")}, {"BreakDate", 45000.75}, {"FromTime", 45000.25}, {"ToTime", 2.5}},
         [](const std::string& r) {
             ASSERT_EQ(r.size(), 136u);
             TRequestFieldReader f(r);
             // The date field keeps the whole days of 45000.75 and drops the time. The two time
             // fields do the opposite: 45000.25 becomes 0.25 and 2.5 becomes 0.5.
             EXPECT_EQ(f.Float64(64), 45000.0);
             EXPECT_EQ(f.Float64(72), 0.25);
             EXPECT_EQ(f.Float64(80), 0.5);
         }},
        {"queue details: 16-bit and byte fields", TICDRequest::AmendQueueDetails,
         {{"DistributionType", int64_t{2}}, {"PriorityRouting", int64_t{1}}, {"CompletionRequired3", int64_t{1}},
          {"CompletionGroup3", std::string("CGP000003")}},
         [](const std::string& r) {
             ASSERT_EQ(r.size(), 132u);
             // The field is 16 bits wide and ends right before the single byte at 52. Written as a
             // 32-bit number it would run over that byte.
             EXPECT_EQ(GetUInt16(r, 50), 2);
             EXPECT_EQ(r[52], '\x01');
             EXPECT_EQ(r[118], '\x01');
             EXPECT_EQ(TRequestFieldReader(r).Reference(119), "CGP000003");
         }},
        {"environment property", TICDRequest::AmendEnvironmentProperty,
         {{"PropertyName", std::string("JOB")}, {"PropertyData", Long(300)}, {"PropertyValue", int64_t{4}},
          {"PropertyType", std::string("JOB")}},
         [](const std::string& r) {
             TEnvironmentPropertyRequest q;
             ASSERT_TRUE(DecodeEnvironmentPropertyRequest(r, q));
             EXPECT_EQ(GetUInt16(r, 0), 168);
             EXPECT_EQ(q.Property_Name, "JOB");
             // The 300 characters are cut to 255, the most the record carries.
             EXPECT_EQ(q.Property_Data, Long(255));
             EXPECT_EQ(q.Property_Value, 4);
         }},
        {"external source property", TICDRequest::AmendExtSourceProperty,
         {{"SourceUniqueRef", std::string("SRC000001")}, {"PropertyName", std::string("Password")},
          {"PropertyData", EncodeText("ldap", kPasswordScrambleKey)}},
         [](const std::string& r) {
             TExtSourcePropertyRequest q;
             ASSERT_TRUE(DecodeExtSourcePropertyRequest(r, q));
             EXPECT_EQ(q.Source_Unique_Ref, "SRC000001");
             // Unlike the agent's password, this text is not scrambled by the session, even under
             // the property name Password. Scrambling it again would give a different text from
             // the caller's.
             EXPECT_EQ(q.Property_Data, EncodeText("ldap", kPasswordScrambleKey));  // as the caller gave it
         }},
        {"external source rule item", TICDRequest::AmendExtSourceRuleItem,
         {{"SourceUniqueRef", std::string("SRC000001")}, {"RuleSeq", int64_t{3}}, {"RuleOperator", std::string("=")}},
         [](const std::string& r) {
             TExtSourceRuleItemRequest q;
             ASSERT_TRUE(DecodeExtSourceRuleItemRequest(r, q));
             EXPECT_EQ(q.Rule_Seq, 3);
             EXPECT_EQ(q.Rule_Operator, "=");
         }},
        {"delete external source mapping", TICDRequest::DeleteExtSourceMapping,
         {{"SourceMappingUniqueRef", std::string("MAP000001")}},
         [](const std::string& r) {
             TReferenceRequest q;
             ASSERT_TRUE(DecodeReferenceRequest(r, q));
             EXPECT_EQ(q.First, "MAP000001");
         }},
    };
    // One below the first identifier. It holds because LogOn in this fixture sends no request of
    // its own.
    int32_t last = 0x70000000;
    for (const TSenderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t invoke = -1;
        ASSERT_EQ(Probe.Session.SendRequest(c.Request, invoke, c.Values), 0);
        EXPECT_EQ(invoke, last + 1);  // consecutive, the first 0x70000001
        last = invoke;
        const std::string record = Next();
        // The three header reads need 8 bytes, so a shorter record ends the test here.
        ASSERT_GE(record.size(), 8u);
        EXPECT_EQ(GetUInt16(record, 0), RequestRecordType(c.Request));
        EXPECT_EQ(GetUInt16(record, 2), 0);
        EXPECT_EQ(static_cast<int32_t>(GetUInt32(record, 4)), invoke);
        c.Check(record);
    }
}

TEST_F(TICDQuarnMultiSessionTest, ConfigurationFetchCarriesThreeLengthPrefixedTexts)
{
    LogOn();
    int32_t invoke = 0;
    // The Ex form takes three keys where the plain fetch takes one.
    ASSERT_EQ(Probe.Session.ICDGetConfigurationInfoEx(invoke, 71, "PGI000001", "Everyone", "", 1), 0);
    TConfigFetchRequest request;
    ASSERT_TRUE(DecodeConfigFetchRequest(Next(), request));
    EXPECT_EQ(request.Header.InvokeId, static_cast<uint32_t>(invoke));
    EXPECT_EQ(request.ConfigurationType, 71);
    EXPECT_EQ(request.MaxRecords, 1);
    EXPECT_EQ(request.Keys[0], "PGI000001");
    EXPECT_EQ(request.Keys[1], "Everyone");
    // An empty key is still part of the record and decodes as empty, so the other two keep their
    // places.
    EXPECT_EQ(request.Keys[2], "");
}

// An amended community or permission record that a set depends on is
// fetched again, one record, by the keys the change names: once for each
// set it concerns.
TEST_F(TICDQuarnMultiSessionTest, RecordChangeFetchesTheAmendedRecordAgain)
{
    LogOn();
    // The two records differ in the last argument: the first belongs to the agent's own
    // permissions, the second does not. That gives the session two sets, and a change of one
    // record concerns both.
    Probe.Session.ClientReceiveEvent(PermissionRecord("COM000001", "PRM000001", "AGT000001", true, true) +
                                     PermissionRecord("COM000001", "PRM000001", "AGT000002", true, false));
    struct TCase {
        // The record type that changed, which is also the configuration type the session has to
        // ask for.
        uint16_t Kind;
        std::string Keys[3];
    };
    const TCase cases[] = {
        {64, {"COM000001", "", ""}},
        {65, {"COM000001", "USR", ""}},
        {66, {"CIT000001", "COM000001", ""}},
        {69, {"PRM000001", "", ""}},
        {70, {"PGI000001", "PRM000001", ""}},
        {71, {"PGI000001", "Element", "PRM000001"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        TRecordChange change = RecordChangeOf(c.Keys[0], c.Keys[1], c.Keys[2], c.Kind, 2, 2);
        Probe.Session.ClientReceiveEvent(EncodeRecordChange(change));
        // One fetch is expected for each of the two sets, and both carry the same keys.
        for (int set = 0; set < 2; ++set) {
            TConfigFetchRequest fetch;
            ASSERT_TRUE(DecodeConfigFetchRequest(Next(), fetch));
            EXPECT_EQ(fetch.ConfigurationType, c.Kind);
            EXPECT_EQ(fetch.MaxRecords, 1);
            EXPECT_EQ(fetch.Keys[0], c.Keys[0]);
            // The single-key fetches send the key alone.
            const bool ex = c.Kind == 65 || c.Kind == 71;
            EXPECT_EQ(fetch.Keys[1], ex ? c.Keys[1] : "");
            EXPECT_EQ(fetch.Keys[2], c.Kind == 71 ? c.Keys[2] : "");
        }
    }
}

// Every request record has the size the server's catalogue steps it by.
TEST_F(TICDQuarnMultiSessionTest, EveryRequestHasTheSizeTheServerSteps)
{
    LogOn();
    // Runs over the numbers of the enumeration, so this must stay its last entry and the numbers
    // must have no gaps. A request added behind it would not be tested.
    for (int r = 0; r <= static_cast<int>(TICDRequest::AmendExtSourceRuleItem); ++r) {
        const auto request = static_cast<TICDRequest>(r);
        SCOPED_TRACE(RequestRecordType(request));
        int32_t invoke = 0;
        // Without values each request still has its full size, as fields left out are sent as zero
        // or empty.
        ASSERT_EQ(Probe.Session.SendRequest(request, invoke, {}), 0);
        const std::string record = Next();
        const TClientRecordInfo* info = FindClientRecord(RequestRecordType(request));
        ASSERT_NE(info, nullptr);
        size_t step = 0;
        ASSERT_EQ(MeasureClientRecord(record, *info, step), TRecordDecode::Ok);
        // The server finds the next record in a message by this step. If the two sizes differed,
        // it would read whatever follows from the wrong offset.
        EXPECT_EQ(step, record.size());
    }
}

// The registration's account comes from the server's Defaults key, where
// the password is kept scrambled; an empty or missing value keeps what
// the session has (the default).
TEST(TICDQuarnMultiSession, ReadsTheServiceAccountFromTheRegistry)
{
    TTempProgramFolder folder;
    const std::string file = (folder.Path() / "registry.reg").string();
    // Opening the stream for writing empties the file, so each call replaces the values of the
    // call before and writes the key line anew.
    const auto write = [&](const std::string& values) {
        std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                            << values;
    };
    TSessionProbe probe;
    write("\"Service Client Name\"=\"Sync\"\n\"Service Client Password\"=\"" +
          EncodeText("s3cret", kPasswordScrambleKey) + "\"\n");
    // The same object serves both loads. The second one shows the values written in between, or
    // the lack of them.
    TRegistry registry(file);
    ASSERT_TRUE(probe.Session.LoadServiceClientAccount(registry));
    EXPECT_EQ(probe.Session.ServiceClientName, "Sync");
    EXPECT_EQ(probe.Session.ServiceClientPassword, "s3cret");

    // The first load has changed both, so they are set to known values again before the second.
    probe.Session.ServiceClientName = "System";
    probe.Session.ServiceClientPassword = "System";
    // Covers both cases at once: the name is there but empty, and the password is missing
    // altogether.
    write("\"Service Client Name\"=\"\"\n");
    // Finding nothing to take over is not an error; the load still returns true.
    ASSERT_TRUE(probe.Session.LoadServiceClientAccount(registry));
    EXPECT_EQ(probe.Session.ServiceClientName, "System");
    EXPECT_EQ(probe.Session.ServiceClientPassword, "System");
}

TEST_F(TICDQuarnMultiSessionTest, SendersRefuseBeforeLogonAndSendNothing)
{
    // An arbitrary number that shows whether a refused call touches the variable; it must still be
    // there after all three.
    int32_t invoke = 1234;
    EXPECT_EQ(Probe.Session.SendRequest(TICDRequest::AmendAgentDetails, invoke, {}), 1);
    EXPECT_EQ(Probe.Session.ICDGetConfigurationInfo(invoke, 10, "", 1), 1);
    EXPECT_EQ(Probe.Session.ICDDisableEvent(invoke, 0), 1);
    EXPECT_EQ(invoke, 1234);
    // Connected is enough for the directory group and for enabling events.
    EXPECT_EQ(Probe.Session.SendRequest(TICDRequest::AmendDirGroupDetails, invoke, {}), 0);
    EXPECT_EQ(invoke, 0x70000001);  // the refusals took no identifier
    // This is the first record the peer reads, so the three refused calls have sent nothing.
    EXPECT_EQ(GetUInt16(Next(), 0), 109);
    EXPECT_EQ(Probe.Session.ICDEnableEvent(invoke, 1), 0);
    // The call that enables events writes 0 for the caller, as the request takes no number the
    // caller could wait for.
    EXPECT_EQ(invoke, 0);
    EXPECT_EQ(GetUInt16(Next(), 0), 604);

    ASSERT_EQ(Probe.Session.ICDDisconnect(), 0);
    invoke = 77;
    // Without a link the result is 2, where a missing logon gives 1. This refusal also sets the
    // identifier to 0, while the refusals before the logon leave it alone.
    EXPECT_EQ(Probe.Session.SendRequest(TICDRequest::AmendDirGroupDetails, invoke, {}), 2);
    EXPECT_EQ(invoke, 0);
}

}  // namespace
}  // namespace common

namespace common {
namespace {

#ifndef NDEBUG
// Everything of the session runs on its loop's thread: a sender called on
// another thread stops a debug build at once.
TEST(TICDQuarnMultiSessionDeathTest, SenderOffTheLoopThreadIsCaught)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, which has to die with this message on its error
    // output. The threadsafe style starts the program afresh for it instead of going on from a
    // fork.
    EXPECT_DEATH(
        {
            TSessionProbe probe;
            std::thread([&] {
                // The probe, and with it the loop, was made on the thread outside, so this call
                // comes from a thread that does not own it. The thread check must stop it before
                // the sender can return 1 for the missing logon.
                int32_t invoke = 0;
                probe.Session.SendRequest(TICDRequest::AmendAgentDetails, invoke, {});
            }).join();
        },
        "called off the loop's owner thread");
}
#endif

}  // namespace
}  // namespace common
