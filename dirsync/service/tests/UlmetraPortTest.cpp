// The administration port on a manager with fake databases, link and
// external server, talked to over loopback with the port's codec: admission
// of one client, log-on, reply order per request kind, keep-alive, the
// receive walk's bad records, registry properties read and written, the
// realtime records and the configuration transfer.
#include "dirsync/service/AdminReports.h"
#include "dirsync/service/TQuarnUlmetra.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/UlmetraComponent.h"

#include "common/platform/VersionInfo.h"
#include "common/platform/tests/TempRegistry.h"
#include "common/protocol/DirSyncPortRecords.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/tests/FakeComponents.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dirsync {
namespace {

using namespace common;
using common::testsupport::TLoopbackPeer;
using testing::FakeFactories;
using testing::TFakeScript;
using testing::TJournal;

// The manager asks its owner whether the program is ending and lets it handle messages. This owner
// does not end and does nothing, so only the test decides when the manager stops.
class TOwner final : public IManagerOwner {
public:
    bool Terminated() const override { return false; }
    void ProcessMessages(int) override {}
};

// One record as received: its header and bytes.
struct TReply {
    TAdminEventHeader Header;
    TDirSyncBytes Bytes;
};

// Each test gets a manager whose parts are fakes, except the administration port, which is the
// real one and listens on loopback. SetUp only loads the configuration; a test first adjusts
// script_, then starts the manager, connects a peer and compares the frames it receives in order.
// The helpers consume frames, so a reply that nobody read shows up as a wrong answer at the next
// read.
class UlmetraPort : public TempRegistry {
protected:
    void SetUp() override
    {
        TempRegistry::SetUp();
        // The port is picked anew for each test and reaches the service through the registry text
        // below, so that the peers and the listener agree on it.
        port_ = testsupport::FreeLoopbackPort();
        char port[16];
        // A dword in a registry file is written as eight hexadecimal digits: port 1859 becomes
        // 00000743.
        std::snprintf(port, sizeof port, "%08x", port_);
        WriteFile("Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults]\n"
                  "\"Synchronization Mode\"=\"ONLINE\"\n\"Server Port No.\"=dword:" + std::string(port) + "\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging]\n"
                  "\"Logging File Name\"=\"" + traceFile_ + "\"\n\"Management Level\"=dword:" + managementLevel_ + "\n"
                  "\"Network Level\"=dword:" + networkLevel_ + "\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\CT Connection\\Primary]\n"
                  "\"Server Name\"=\"pbx\"\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                  "\"Status\"=\"Open\"\n");
        // The factories hand out fakes that follow script_, which tests still change after SetUp.
        // The next line puts the real port component in place of the fake one.
        auto factories = FakeFactories(journal_, script_);
        factories.Ulmetra = MakeUlmetraComponent;
        manager_ = std::make_unique<TQUARNSynchManager>(owner_, factories);
        // The registry text has to be written before this call, since the port number, the trace
        // settings and the server name are taken from it.
        manager_->LoadConfiguration();
    }
    void TearDown() override
    {
        // The manager is stopped and destroyed while the temporary registry still exists. Tests
        // that stop the manager themselves make this a second call, so ShutDownManager must bear
        // being called twice.
        manager_->ShutDownManager();
        manager_.reset();
        TempRegistry::TearDown();
    }
    // Starting is left to the test, because script_ has to be filled in first and some tests start
    // the port alone.
    void Start() { manager_->InitializeManager(); }
    // The cast holds only because SetUp installed MakeUlmetraComponent; with the fake component in
    // that place it would be wrong. The component must have been created, so call this after a
    // start.
    TQuarnUlmetra& Server() { return static_cast<TUlmetraComponent*>(manager_->Ulmetra())->Server(); }

    // All records go out in one frame behind a single length. Tests use this to see what happens
    // to the records before and after a bad one.
    static void Send(const TLoopbackPeer& peer, std::initializer_list<TDirSyncBytes> records)
    {
        std::string payload;
        for (const auto& r : records) payload.append(r.begin(), r.end());
        peer.SendAll(testsupport::DwordFrame(payload));
    }
    // The records of the next frame.
    static std::vector<TReply> Frame(const TLoopbackPeer& peer)
    {
        std::string payload;
        std::vector<TReply> out;
        // No frame gives an empty list, which Next reports as "frames:0" and ReportLines as no
        // lines.
        if (!peer.RecvDwordFrame(payload)) return out;
        const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
        const bool whole = WalkAdminReplyFrame(p, payload.size(), [&](const TAdminEventHeader& h, const uint8_t* r, size_t n) {
            // The bytes are copied because the record pointer leads into payload, which ends with
            // this function.
            out.push_back({h, TDirSyncBytes(r, r + n)});
        });
        EXPECT_TRUE(whole) << "a record's length does not match its content";
        return out;
    }
    // Type, sub-type and number of the next frame's single record.
    static std::string Next(const TLoopbackPeer& peer)
    {
        const auto records = Frame(peer);
        // A frame without exactly one record gives its record count in place of a header, so that
        // a comparison fails readably. The table of requests also uses it on purpose: "frames:2"
        // is a transfer of two records.
        if (records.size() != 1) return "frames:" + std::to_string(records.size());
        const auto& h = records[0].Header;
        // The number usually repeats that of the request: "1/0/11" confirms request 11 and "2/8/4"
        // refuses request 4 with code 8.
        return std::to_string(h.EventType) + "/" + std::to_string(h.EventSubType) + "/" + std::to_string(h.EventNumber);
    }
    // The lines of the next frame's report-lines record, or none.
    static std::vector<std::string> ReportLines(const TLoopbackPeer& peer)
    {
        const auto records = Frame(peer);
        std::vector<std::string> lines;
        // A wrong record count returns no lines and raises no failure here; the caller's
        // comparison of the lines has to catch it.
        if (records.size() != 1) return lines;
        EXPECT_TRUE(DecodeReportLines(records[0].Bytes.data(), records[0].Bytes.size(), lines));
        return lines;
    }
    // A log-on is answered by two frames, the confirmation and then the log-on info. Both are read
    // here, so the caller's next read gets the answer to its own request. The ASSERTs leave only
    // this helper; the test itself goes on after a failure.
    void LogOn(const TLoopbackPeer& peer)
    {
        Send(peer, {EncodeRegisterRequest(REGISTER_LOGON, 1, AdminApplicationName)});
        ASSERT_EQ(Next(peer), "1/0/1");
        const auto info = Frame(peer);
        ASSERT_EQ(info.size(), 1u);
        TAdminLogonInfo decoded;
        ASSERT_TRUE(DecodeAdminLogonInfo(info[0].Bytes.data(), info[0].Bytes.size(), decoded));
        EXPECT_TRUE(decoded.LoggedOn);
        EXPECT_EQ(decoded.ClientType, 1);
    }

    uint16_t port_ = 0;
    // This and the two levels below go into the registry text in SetUp, so a derived fixture has
    // to change them before it calls this class's SetUp.
    std::string traceFile_;                  // none: no trace
    std::string networkLevel_ = "00050005";  // level 5, CommsDebugInd, TCPIPRequestInd
    // Level 1 with no switch set: the low half of the value holds the level, the high half the
    // switches.
    std::string managementLevel_ = "00000001";
    TJournal journal_;
    TFakeScript script_;
    TOwner owner_;
    // Declared last, so that it is destroyed before the owner, script and journal it was built
    // with, should TearDown not have released it.
    std::unique_ptr<TQUARNSynchManager> manager_;
};

// The block below ends the life of the first two peers, and closing their sockets is what frees
// the place for the third.
TEST_F(UlmetraPort, AdmitsOneClientAtATimeAndFreesThePlaceOfEveryClientThatGoes)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    {
        TLoopbackPeer first(port_);
        LogOn(first);
        // A second client is closed at once; the first is not disturbed.
        TLoopbackPeer second(port_);
        EXPECT_TRUE(second.WaitClosed());
        Send(first, {EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 5)});
        EXPECT_EQ(Next(first), "3/2/5");
        // One record, not two: the refused client must leave nothing in the list of client
        // connections.
        EXPECT_EQ(manager_->Realtime().ClientConnections.Count(), 1);
    }
    // The first has gone: its record is released and a new client admitted.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().ConnectionCount() == 0; }));
    // The socket and the client's record are two separate lists, and the record may go a moment
    // later, so each is waited for.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return manager_->Realtime().ClientConnections.Count() == 0; }));
    TLoopbackPeer third(port_);
    // The log-on info counter runs on across clients.
    Send(third, {EncodeRegisterRequest(REGISTER_LOGON, 7, "ybzbgo ozmn wxnivp ")});
    // The name is accepted although it comes in small letters and with a trailing blank.
    EXPECT_EQ(Next(third), "1/0/7");
    // The info record carries its own counter and not the request's number 7: the first client's
    // log-on took 1, so this one is 2.
    EXPECT_EQ(Next(third), "4/2/2");
}

// Replies carry no mark for a request that was ignored. Such a request is therefore followed by a
// keep-alive with a new number: if the next reply is the keep-alive's, nothing was sent for the
// request before it.
TEST_F(UlmetraPort, AnswersEachRequestKindInItsOrder)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    // Before log-on: keep-alive answered, other requests refused with 8,
    // log-off refused with 9, a wrong name with 7, a 12-byte log-on ignored.
    Send(peer, {EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 3),
                EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SUMMARY, 4)});
    EXPECT_EQ(Next(peer), "3/2/3");
    EXPECT_EQ(Next(peer), "2/8/4");
    Send(peer, {EncodeRegisterRequest(REGISTER_LOGOFF, 5, "")});
    EXPECT_EQ(Next(peer), "2/9/5");
    Send(peer, {EncodeRegisterRequest(REGISTER_LOGON, 6, "SOMEONE ELSE")});
    EXPECT_EQ(Next(peer), "2/7/6");
    // Only the header, without the length and text of a name. Keep-alive 9 in the same frame is
    // answered next, which shows that the short log-on neither got a reply nor ended the walk.
    TDirSyncBytes bare = EncodeAdminHeaderOnly(TCPIP_REGISTRATION, REGISTER_LOGON, 8);
    Send(peer, {bare, EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 9)});
    EXPECT_EQ(Next(peer), "3/2/9");
    LogOn(peer);
    // A client that is already logged on is refused with 9, the same code as a log-off without a
    // log-on.
    Send(peer, {EncodeRegisterRequest(REGISTER_LOGON, 10, AdminApplicationName)});
    EXPECT_EQ(Next(peer), "2/9/10");

    // The order of replies differs by kind. A property read sends the value first and the
    // confirmation after it; realtime, report and configuration requests are confirmed first.
    // Realtime records repeat the request's number, while property values and report lines carry
    // 0. A refused request gets the refusal alone.
    struct Case {
        const char* What;
        TDirSyncBytes Request;
        std::vector<std::string> Replies;
    } cases[] = {
        {"version", EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_VERSIONINFO, 11), {"1/0/11", "7/3/11"}},
        {"summary", EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SUMMARY, 12), {"1/0/12", "7/1/12"}},
        {"no sources: confirmation only", EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SOURCESTATS, 13), {"1/0/13"}},
        {"unknown realtime kind", EncodeAdminHeaderOnly(TCPIP_REALTIME, 9, 14), {"2/4/14"}},
        {"property read", EncodePropertyRequest(PROPERTY_READ, 15, "CT Connection", "Primary", "Server Name", ""),
         {"6/0/0", "1/0/15"}},
        {"unknown property name", EncodePropertyRequest(PROPERTY_READ, 16, "Defaults", "", "No Such Value", ""),
         {"2/6/16"}},
        {"property sub-type 3", EncodePropertyRequest(3, 17, "Defaults", "", "Server Port No.", ""), {"2/4/17"}},
        {"server status report", EncodeDebugInfoRequest(0, 18, 0, ""), {"1/0/18", "5/0/0"}},
        {"registry report", EncodeDebugInfoRequest(2, 23, 0, ""), {"1/0/23", "5/0/0"}},
        {"database report", EncodeDebugInfoRequest(4, 24, 0, ""), {"1/0/24", "5/0/0"}},
        {"report 5", EncodeDebugInfoRequest(5, 25, 0, ""), {"2/4/25"}},
        {"external server report", EncodeDebugInfoRequest(1, 27, 0, ""), {"1/0/27", "5/0/0"}},
        {"server link report", EncodeDebugInfoRequest(3, 26, 0, ""), {"1/0/26", "5/0/0"}},
        {"configuration without sources", EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_SOURCEHEADER, 19),
         {"1/0/19", "frames:2"}},
    };
    for (const auto& c : cases) {
        // The next request is sent only after all replies to the last one were read, so a surplus
        // frame would be taken for the next case's answer and fail there.
        Send(peer, {c.Request});
        for (const auto& expected : c.Replies) EXPECT_EQ(Next(peer), expected) << c.What;
    }
    // Request type 9 and a log-on of sub-type 3 get no answer; the walk goes on.
    Send(peer, {EncodeRegisterRequest(3, 20, AdminApplicationName), EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 21)});
    EXPECT_EQ(Next(peer), "3/2/21");
    Send(peer, {EncodeRegisterRequest(REGISTER_LOGOFF, 22, "")});
    EXPECT_EQ(Next(peer), "1/0/22");
    // Log-off sends an info record as well. The counter stood at 1 after the log-on, hence 2.
    EXPECT_EQ(Next(peer), "4/2/2");
}

TEST_F(UlmetraPort, BadRecordsEndTheirFrameAndTheNextFrameIsRead)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    // Overwrites EventSize, the first four bytes of a record, lowest byte first: 4096 gives 00 10
    // 00 00. The content stays as it was, so only the stated size is wrong.
    auto sized = [](TDirSyncBytes b, int32_t size) {
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
        return b;
    };
    const auto keepAlive = [](int32_t n) { return EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, n); };
    // EventSize 0 of a property request, an unknown type, a size past the frame.
    for (const auto& bad : {sized(EncodePropertyRequest(PROPERTY_READ, 2, "a", "", "b", ""), 0),
                            EncodeAdminHeaderOnly(77, 0, 2), sized(EncodeDebugInfoRequest(0, 2, 0, ""), 4096)}) {
        // The bad record stands between two good ones. Number 1 is answered; number 3 is lost with
        // the rest of the frame.
        Send(peer, {keepAlive(1), bad, keepAlive(3)});
        EXPECT_EQ(Next(peer), "3/2/1");
        Send(peer, {keepAlive(4)});
        // A reply "3/2/3" here would mean that the walk had gone on behind the bad record. Getting
        // 4 also shows that the connection survived, which the next round of the loop relies on.
        EXPECT_EQ(Next(peer), "3/2/4");
    }
    // A text running past its record ends that record: failure 1.
    auto property = EncodePropertyRequest(PROPERTY_READ, 5, "Defaults", "", "Server Port No.", "");
    // Byte 12 is the first behind the 12-byte header and starts the length of the first text. It
    // now claims at least 127 bytes, more than the record holds.
    property[12] = 0x7f;
    Send(peer, {property});
    // The record's size fits its frame, so the header can still be read and the refusal names
    // request 5. The bad sizes above get no reply.
    EXPECT_EQ(Next(peer), "2/1/5");
}

TEST_F(UlmetraPort, PropertiesAreReadAndWrittenWithTheirChecks)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    // Reads the value's frame and then the confirmation, so nothing is left over for the next
    // call. If no single record came, the value stays empty and the caller's comparison fails as
    // well.
    auto read = [&](const std::string& type, const std::string& sub, const std::string& name) {
        Send(peer, {EncodePropertyRequest(PROPERTY_READ, 30, type, sub, name, "")});
        const auto records = Frame(peer);
        TServerPropertyEvent value;
        EXPECT_EQ(records.size(), 1u);
        if (records.size() == 1) EXPECT_TRUE(DecodePropertyValue(records[0].Bytes.data(), records[0].Bytes.size(), value));
        EXPECT_EQ(Next(peer), "1/0/30");
        return value.Value;
    };
    // Only sends. The reply is left to the caller, because a value for the server link is answered
    // later than the others.
    auto write = [&](const std::string& type, const std::string& sub, const std::string& name, const std::string& v) {
        Send(peer, {EncodePropertyRequest(PROPERTY_WRITE, 31, type, sub, name, v)});
    };
    EXPECT_EQ(read("CT Connection", "Primary", "Server Name"), "pbx");
    // Values the registry does not hold: the defaults the service runs with.
    EXPECT_EQ(read("Runtime Logging", "", "Lines Per File"), "10000");
    EXPECT_EQ(read("CT Connection", "", "Response Timeout Delay"), "15000");
    EXPECT_EQ(read("CT Connection", "Primary", "Connection Retries"), "3");
    EXPECT_EQ(read("Defaults", "", "Delete Obsolete Contact Properties"), "NO");
    {
        // A name that is no configuration value still fails.
        Send(peer, {EncodePropertyRequest(PROPERTY_READ, 32, "Defaults", "", "No Such Value", "")});
        EXPECT_EQ(Next(peer), "2/6/32");
    }

    // Two refusal codes are told apart: 6 for a name that is not known or a value that is not a
    // number, 4 for a trace file outside its folder. "Trace/../../x.log" goes down one folder and
    // up two, so it ends above the starting point.
    struct Case {
        const char* What;
        std::string Type, Sub, Name, Value, Reply;
    } cases[] = {
        {"integer", "Runtime Logging", "", "No. of Logging Files", "7", "1/0/31"},
        {"non-number", "Runtime Logging", "", "Lines Per File", "many", "2/6/31"},
        {"absolute trace file", "Runtime Logging", "", "Logging File Name", "/tmp/elsewhere.log", "2/4/31"},
        {"trace file climbing out", "Runtime Logging", "", "Logging File Name", "Trace/../../x.log", "2/4/31"},
        {"trace file in a drive", "Runtime Logging", "", "Logging File Name", "C:\\x.log", "2/4/31"},
        {"unknown name", "Defaults", "", "No Such Value", "1", "2/6/31"},
    };
    for (const auto& c : cases) {
        write(c.Type, c.Sub, c.Name, c.Value);
        EXPECT_EQ(Next(peer), c.Reply) << c.What;
    }
    EXPECT_EQ(read("Runtime Logging", "", "No. of Logging Files"), "7");
    // The stored value alone would not show that the running manager took it over, so the held
    // configuration is checked too.
    EXPECT_EQ(manager_->Configuration().Snapshot().NoOfLoggingFiles, 7);

    // A "Primary" value goes to the link, which answers later; an answer for
    // a connection that has gone is dropped.
    write("CT Connection", "Primary", "Server Name", "pbx2");
    // The fake link gives no answer by itself, so silence is right until the test answers in its
    // place.
    EXPECT_TRUE(peer.Quiet(std::chrono::milliseconds(100)));
    // The client's record is the key under which the link returns its answer. With one client
    // logged on, the front of the list is this peer's.
    auto* records = manager_->Realtime().ClientConnections.Records().front();
    manager_->Ulmetra()->AnswerLinkRequest(records, 31, 0);
    EXPECT_EQ(Next(peer), "1/0/31");
    write("CT Connection", "Primary", "Server Port No.", "1900");
    // The last argument is the link's result: 0 confirms the request, and any failure seen here,
    // such as 2, comes back as the refusal's code.
    manager_->Ulmetra()->AnswerLinkRequest(records, 31, 2);
    EXPECT_EQ(Next(peer), "2/2/31");
    peer.Close();
    // The record has to be out of the list before the late answer is given, otherwise the answer
    // would still find its client. From here on the pointer may only be compared with the list,
    // not followed.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager_->Realtime().ClientConnections.Count() == 0; }));
    manager_->Ulmetra()->AnswerLinkRequest(records, 31, 0);  // dropped, no crash
}

// The run log of the service under test in its own program folder.
class UlmetraPortFaults : public UlmetraPort {
protected:
    // The file is read anew at each call. If it does not exist the text is empty, and the searches
    // for expected entries fail.
    std::string RunLog() const
    {
        std::ifstream in(home_.Path() / "Log" / "LDAPRun.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A member, so the folder exists before SetUp builds the manager and outlasts TearDown. The
    // service's run log is written below it.
    testsupport::TTempProgramFolder home_;
};

// The order of steps matters here: the value is stored, then handed to the link, and the reply
// would come last. A failure in the middle leaves the stored value in place and the client without
// an answer.
TEST_F(UlmetraPortFaults, AFailingStepOfAWrittenValueIsLoggedUnderItsOwnCodeAndGetsNoAnswer)
{
    // The link fails to take the change over: the last step of a "Primary"
    // value.
    script_.Throws = "link.ct:41";
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodePropertyRequest(PROPERTY_WRITE, 41, "CT Connection", "Primary", "Connection Retries", "5")});
    // The next request is answered, the failed one never.
    Send(peer, {EncodePropertyRequest(PROPERTY_READ, 42, "CT Connection", "Primary", "Connection Retries", "")});
    // The first frame to arrive is already the value for request 42, so nothing was sent for 41 in
    // between.
    const auto value = Frame(peer);
    ASSERT_EQ(value.size(), 1u);
    TServerPropertyEvent read;
    ASSERT_TRUE(DecodePropertyValue(value[0].Bytes.data(), value[0].Bytes.size(), read));
    EXPECT_EQ(read.Value, "5");  // stored before the change was applied
    EXPECT_EQ(Next(peer), "1/0/42");
    // The short wait catches an answer to 41 that would come late.
    EXPECT_TRUE(peer.Quiet(std::chrono::milliseconds(100)));
    const std::string run = RunLog();
    // The entry has the sub-code of the failing step and the text of the exception. The next check
    // wants the client's state in the same log, so that the entry can be traced to a connection.
    EXPECT_NE(run.find("\"ErrorCode:4000\",\"SubCode:320\",\"Description:link.ct:41 failed\""), std::string::npos)
        << run;
    EXPECT_NE(run.find("\"CT:1\",\"CCS:YES\",\"CLS:YES\",\"MName:"), std::string::npos) << run;
    // Sub-code 290 must be absent: the failure is logged where it happened and not under that code
    // as well.
    EXPECT_EQ(run.find("SubCode:290"), std::string::npos) << run;
}

TEST_F(UlmetraPortFaults, AReportWhoseBuildingFailsSendsTheLinesBuiltBeforeAfterTheSuccessReply)
{
    // The link's state cannot be read: the server link report fails after
    // its first lines.
    script_.Throws = "link.report";
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeDebugInfoRequest(3, 51, 0, "")});
    // The confirmation goes out before the report is built, so a later failure cannot turn it into
    // a refusal. The client sees only that the report is shorter.
    EXPECT_EQ(Next(peer), "1/0/51");
    // Six lines were ready when the link's state was asked for. They end inside the open brace,
    // without the closing lines.
    EXPECT_EQ(ReportLines(peer), (std::vector<std::string>{" ", "MSI Server Status Information ..................", " ",
                                                           "....MSI Link Status....", "{", " "}));
    // The next report is whole.
    Send(peer, {EncodeDebugInfoRequest(2, 52, 0, "")});
    EXPECT_EQ(Next(peer), "1/0/52");
    const auto registry = ReportLines(peer);
    ASSERT_FALSE(registry.empty());
    // The full registry report ends with a blank line, so this last line shows that it was not cut
    // short and that the failure before left nothing behind.
    EXPECT_EQ(registry.back(), " ");
    const std::string run = RunLog();
    EXPECT_NE(run.find("\"ErrorCode:4000\",\"SubCode:480\",\"Description:link.report failed\""), std::string::npos)
        << run;
}

// Pins the whole text, line by line, including the blank lines and odd spellings that a client may
// show as they are. A new configuration value needs its line added here.
TEST_F(UlmetraPort, RegistryReportShowsTheHeldValues)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeDebugInfoRequest(2, 3, 0, "")});
    EXPECT_EQ(Next(peer), "1/0/3");
    const auto records = Frame(peer);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> lines;
    ASSERT_TRUE(DecodeReportLines(records[0].Bytes.data(), records[0].Bytes.size(), lines));
    std::string text;
    // Each line gets a closing bar, so one comparison covers the content, the order and the line
    // breaks together.
    for (const auto& line : lines) text += line + "|";
    // Values come from the registry text or, where it has none, from the defaults. The port was
    // written in hexadecimal and appears in decimal. Network Level 00050005 is split up: the low
    // half gives level 5, the bits 1 and 4 of the high half give YES for the first and third
    // switch.
    EXPECT_EQ(text,
              std::string(" |Registery Information ..................| |CT Connection Key -|{| |Response Timeout Delay: 15000| |"
              "Primary Key  -|{| |Automatic Server Start Delay: 60000|Connection Interval: 10000|"
              "Connection Retries: 3|Keep Alive Interval: 30000|Keep Alive Retries: 3|Server Name: pbx|"
              "Server Port No.: 1859| |}| |}| |Defaults Key -|{| |Server Name: |Server Port No.: ") +
                        std::to_string(port_) +
                        "|Delete Obsolete Contact Properties: NO|Synchronization Mode: smOnline| |}| |"
              "Runtime Logging Key -|{| |Management Level: 1|RequestInd: NO|ProcessInd: NO|MSIResponseInd: NO|"
              "DBResponseInd: NO| |MSI Server Level: 0|MSIDebugInd: NO|MSIErrorInd: NO|TriggersInd: NO|"
              "KeepAliveRetriesInd: NO|ConnectionRetriesInd: NO|MSIServerActivityInd: NO| |Network Level: 5|"
              "CommsDebugInd: YES|CommsErrorInd: NO|TCPIPRequestInd: YES|TCPIPEventInd: NO| |Quarn Source Level: 0|"
              "DBErrorsInd: NO|DBDebugInd: NO|DBTriggersInd: NO|DBConnRetriesInd: NO|DBActivityInd: NO|"
              "DBDriverInd: NO| |External Source Level: 0|ErrorsInd: NO|DebugInd: NO|TriggersInd: NO|"
              "ActivityInd: NO|ConnRetriesInd: NO|ServerActivityInd: NO| |Logging File Name: |"
              "No. of Logging Files: 10|Lines Per File: 10000| |}| |") << text;
}

// The same with a trace file: the port's lines go there by their switches.
class UlmetraPortTrace : public UlmetraPort {
protected:
    void SetUp() override
    {
        // These three have to be set before the base class's SetUp, which writes them into the
        // registry text. Tracing can start only after it, once the manager exists and has loaded
        // them.
        traceFile_ = (home_.Path() / "trace.log").string();
        // The high half 000c is 4 + 8, the third and fourth network switch; compare 0005, which is
        // 1 + 4, in the base class.
        networkLevel_ = "000c0004";     // level 4, TCPIPRequestInd, TCPIPEventInd
        managementLevel_ = "00030002";  // level 2, RequestInd, ProcessInd
        UlmetraPort::SetUp();
        manager_->StartTraceLogging();
    }
    // The configured name is trace.log; the first file written gets the number 0001 before the
    // extension.
    std::string Trace() const { return testsupport::ReadFile(home_.Path() / "trace_0001.log"); }
    testsupport::TTempProgramFolder home_;
};

// One request of each traced kind is sent and its replies are read to the end, so every line
// looked for below has had its cause. The block closes the peer, since the disconnect is traced as
// well.
TEST_F(UlmetraPortTrace, RequestsAndRepliesAreTracedByTheirSwitches)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    {
        TLoopbackPeer peer(port_);
        LogOn(peer);
        Send(peer, {EncodePropertyRequest(PROPERTY_WRITE, 2, "Runtime Logging", "", "Lines Per File", "500")});
        EXPECT_EQ(Next(peer), "1/0/2");
        Send(peer, {EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 3)});
        EXPECT_EQ(Next(peer), "3/2/3");
        Send(peer, {EncodePropertyRequest(PROPERTY_READ, 4, "Runtime Logging", "", "Lines Per File", "")});
        EXPECT_EQ(Next(peer), "6/0/0");
        EXPECT_EQ(Next(peer), "1/0/4");
        Send(peer, {EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_VERSIONINFO, 5)});
        EXPECT_EQ(Next(peer), "1/0/5");
        EXPECT_EQ(Next(peer), "7/3/5");
        Send(peer, {EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_SOURCEHEADER, 6)});
        EXPECT_EQ(Next(peer), "1/0/6");
        EXPECT_EQ(Frame(peer).size(), 2u);  // transfer start and end
    }
    // The service has to notice the closed peer before it is shut down, so that the "Info:1" line
    // comes from the client's own leaving. Tracing is stopped before the file is read, so that the
    // text is complete.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().ConnectionCount() == 0; }));
    manager_->ShutDownManager();
    manager_->StopTraceLogging();
    const std::string trace = Trace();
    // Each piece is searched for by itself, so the order of the lines is not checked. The size 34
    // of the log-on is 12 bytes of header, 4 of length and the 18 letters and blanks of the name.
    // A piece ending in a carriage return pins the end of its line: a closing quote there would
    // fail it.
    for (const char* line : {"|SR|\"SSInfoEvent\",\"Listening\"", "|SR|\"SSCInfoEvent\",\"Info:0\",\"CN:\",\"CA:127.0.0.1\"",
                             "|SR|\"PRegReq\",\"ET:4\",\"EST:1\",\"ETN:1\",\"ETS:34\",\"IPA:127.0.0.1\"",
                             "|SR|\"PRegReq\",\"AppN:YBZBGO OZMN WXNIVP\",\"ET:4\"",
                             "|SR|\"SRVPSPropReq\",\"PT:Runtime Logging\",\"PST:\",\"PN:Lines Per File\",\"PV:500\"",
                             "|SR|\"SRVSLInfo\",\"ET:4\",\"EST:2\",\"ETN:1\",\"ETS:12\",\"Login:1\",\"CType:1\"",
                             "|SR|\"SRVSTCnfrm\",\"ET:1\",\"EST:0\",\"ETN:2\",\"ETS:0\"",
                             "|SR|\"SSCInfoEvent\",\"Info:1\"",
                             // The manager's handlers: the request's two names side by side, the
                             // connection's fields after each handler's own, the streams' lines
                             // without their closing quote.
                             "|MN|\"SRVCReqNEvt\"\"CRNEvt\",\"RT:4\",\"TN:1\",\"MN:\",\"MA:127.0.0.1\",\"MP:",
                             "|MN|\"SRVRUEvt\",\"ES:34\",\"ET:4\",\"EST:1\",\"ETNo:1\",\"AppName:YBZBGO OZMN WXNIVP\","
                             "\"CT:0\",\"CCS:YES\",\"CLS:NO\",\"MName:\",\"MAddr:127.0.0.1\",\"MPort:",
                             "|MN|\"SRVSPEvt\",\"ES:", "\"PN:Lines Per File\",\"PV:500\",\"CT:1\",\"CCS:YES\",\"CLS:YES\"",
                             "|MN|\"BRegStream\",\"ET:TCPIP_PROPERTY\",\"EST:0\",\"PT:Runtime Logging\",\"PST:\","
                             "\"PN:Lines Per File\",\"PV:\"\r",
                             "|MN|\"BRTVerStream\",\"ET:TCPIP_REALTIME\",\"EST:REALTIME_VERSIONINFO\",\"Version:",
                             "|MN|\"SRVCFGIEvt\",\"ES:12\",\"ET:8\",\"EST:3\",\"ETNo:6\",\"CT:1\"",
                             "|MN|\"BCFGSourceHeaderStream\",\"ET:TCPIP_CONFIGURATION\",\"EST:CFG_SOURCEHEADER\r"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    // Keep-alive lines need level 5.
    EXPECT_EQ(trace.find("KA(Req)"), std::string::npos) << trace;
}

TEST_F(UlmetraPort, StopClosesALoggedOnClientAndReleasesItsRecord)
{
    Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    EXPECT_EQ(manager_->Realtime().ClientConnections.Count(), 1);
    // The client is still logged on and its socket open, so closing it is left to the service.
    manager_->ShutDownManager();
    EXPECT_TRUE(peer.WaitClosed());
    // Checked without waiting: the record must be gone by the time ShutDownManager returns.
    EXPECT_EQ(manager_->Realtime().ClientConnections.Count(), 0);
}

TEST_F(UlmetraPort, ReportsDuringStartUpShowDatabasesAndLinkNotThere)
{
    // Starts the port alone, in place of Start. This is the state a client meets while the service
    // is still coming up, with neither the databases nor the link created.
    manager_->StartQuarnUlmetra();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeDebugInfoRequest(4, 3, 0, "")});
    EXPECT_EQ(Next(peer), "1/0/3");
    const auto records = Frame(peer);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> lines;
    ASSERT_TRUE(DecodeReportLines(records[0].Bytes.data(), records[0].Bytes.size(), lines));
    std::string text;
    for (const auto& line : lines) text += line + "|";
    // The report keeps its full frame with NO and zeros, so a client gets the same layout before
    // and after start-up. The list of sources between the braces is empty.
    EXPECT_EQ(text, " |Quarn Source Information ..................| |  Static Database Connection: NO|"
                    "  Dynamic Database Connection: NO|  Triggers: 0|  Connection Retries: 0|"
                    "Source Runtime Triggers Information .....|{|}| | |}| |");
    // No server link yet: a value for it is stored and answered with failure 2.
    Send(peer, {EncodePropertyRequest(PROPERTY_WRITE, 5, "CT Connection", "Primary", "Connection Retries", "6")});
    EXPECT_EQ(Next(peer), "2/2/5");
    Send(peer, {EncodeDebugInfoRequest(3, 4, 0, "")});
    EXPECT_EQ(Next(peer), "1/0/4");
    const auto link = Frame(peer);
    ASSERT_EQ(link.size(), 1u);
    // The same vector is used again, so the decoder has to replace its content; lines of the
    // database report left in it would break the comparison.
    ASSERT_TRUE(DecodeReportLines(link[0].Bytes.data(), link[0].Bytes.size(), lines));
    text.clear();
    for (const auto& line : lines) text += line + "|";
    // Without a link both pending lists count 0 and the primary connection is "Not Found". This
    // report ends with a closing brace and no blank line behind it.
    EXPECT_EQ(text, " |MSI Server Status Information ..................| |....MSI Link Status....|{| |"
                    "MSI Link: Not Active|Primary MSI Connection Status-|{| |Not Found| |}| |"
                    "....MSI Pending Transactions....|{| |Pending Transactions: 0| |}|"
                    "....MSI Pending Triggers....|{| |Pending Triggers: 0| |}| |}|");
}

TEST_F(UlmetraPort, SummaryOfTheRunningServiceSumsTheSourcesButTheAdministrationSource)
{
    // The four numbers come back in the summary below: 2 active sources, 1 of them synchronizing,
    // and 5 and 6 as the last two list counts.
    script_.ExternalFigures = {true, 2, 1, 5, 6};
    Start();
    ASSERT_EQ(manager_->State(), issRunning);
    auto& stats = manager_->Realtime().SourceStats;
    // The counters are set directly in the running manager's list, so the sums do not depend on
    // any import. The 100 of the administration source is large enough to show at once if it were
    // added in.
    stats.CreateSourceStats("ADMSOURCE", nullptr)->RecordsAdded = 100;
    stats.CreateSourceStats("SRC1", nullptr)->RecordsAdded = 3;
    stats.CreateSourceStats("SRC2", nullptr)->NotifiedRecords = 4;
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SUMMARY, 2)});
    EXPECT_EQ(Next(peer), "1/0/2");
    auto records = Frame(peer);
    ASSERT_EQ(records.size(), 1u);
    TRealtimeGlobalStatisEvent summary;
    ASSERT_TRUE(DecodeRealtimeSummary(records[0].Bytes.data(), records[0].Bytes.size(), summary));
    TRealtimeGlobalStatisEvent expected;
    expected.PrimaryMSIState = 3;
    // Position 5 holds the added records and position 8 the notified ones. The sums are 3 and 4;
    // with the administration source the first would be 103.
    expected.ActivityCounters = {0, 0, 0, 0, 0, 3, 0, 0, 4};
    expected.ActiveSources = 2;
    expected.ActiveSynchSources = 1;
    expected.ListCounts = {0, 0, 0, 5, 6};
    EXPECT_EQ(summary, expected);
    // Per source, every source in list order, the administration source too.
    Send(peer, {EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SOURCESTATS, 3)});
    EXPECT_EQ(Next(peer), "1/0/3");
    records = Frame(peer);
    ASSERT_EQ(records.size(), 1u);
    std::vector<TAdminSourceStats> sources;
    ASSERT_TRUE(DecodeSourceStats(records[0].Bytes.data(), records[0].Bytes.size(), sources));
    // Three entries and not two: only the summary leaves the administration source out.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].Name, "ADMSOURCE");
    EXPECT_EQ(sources[0].Counters[5], 100);
    EXPECT_EQ(sources[2].Name, "SRC2");
    EXPECT_EQ(sources[2].Counters[8], 4);
}

TEST_F(UlmetraPort, SummaryDuringStartUpShowsTheLinkNotRunningAndZeros)
{
    // Listening before the databases connect: the summary then shows the
    // link not running and zeros.
    script_.StaticFailures = -1;
    // Only the port is started, so the summary has to be built without a database, a link or an
    // external server to ask.
    manager_->StartQuarnUlmetra();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().Listening(); }));
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SUMMARY, 2)});
    EXPECT_EQ(Next(peer), "1/0/2");
    auto records = Frame(peer);
    ASSERT_EQ(records.size(), 1u);
    // The record has its full fixed size even when there is nothing to count.
    ASSERT_EQ(records[0].Bytes.size(), AdminSummarySize);
    TRealtimeGlobalStatisEvent summary;
    ASSERT_TRUE(DecodeRealtimeSummary(records[0].Bytes.data(), records[0].Bytes.size(), summary));
    TRealtimeGlobalStatisEvent expected;
    // State 3 is the one value that is not zero here, so a client does not take the zeros for a
    // link that is up.
    expected.PrimaryMSIState = 3;
    EXPECT_EQ(summary, expected);
}

// The lines of one thread block: from "  Thread - <name>" to its "  }".
std::vector<std::string> ThreadBlock(const std::vector<std::string>& lines, const std::string& name)
{
    // Both the heading and the closing line are included. The inner lines are indented further, so
    // the first "  }" is the end of the block. An unknown name gives an empty list, which the
    // callers' size checks catch.
    std::vector<std::string> block;
    bool in = false;
    for (const auto& line : lines) {
        if (line == "  Thread - " + name) in = true;
        if (!in) continue;
        block.push_back(line);
        if (line == "  }") break;
    }
    return block;
}

TEST_F(UlmetraPort, ServerStatusReportShowsStateClientsLinkAndTheFiveThreads)
{
    // The link is registered and names this test's thread as its own; the
    // fake databases and external server have no thread; the TCP server's
    // two threads are real.
    script_.LinkReport = TLinkReport{};
    script_.LinkReport->Registered = true;
    // Using the test's own thread gives known numbers to compare with, and a thread that surely
    // runs while the report is built.
    script_.LinkThread = CurrentThreadIdentity();
    Start();
    ASSERT_EQ(manager_->State(), issRunning);
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeDebugInfoRequest(0, 2, 0, "")});
    EXPECT_EQ(Next(peer), "1/0/2");
    const auto lines = ReportLines(peer);
    // The list must be this long before the first 19 lines are copied; a shorter one would be read
    // past its end.
    ASSERT_GE(lines.size(), 19u);
    // The fixed part ends with the heading of the first thread block. The blocks behind it hold
    // ids and times that change from run to run, so they are checked piece by piece.
    const std::vector<std::string> head(lines.begin(), lines.begin() + 19);
    EXPECT_EQ(head, (std::vector<std::string>{" ", "Server Status Information ..................", " ",
                                              "Version Information -", "{",
                                              "  Server Name: Tavik Omniral Vodevorir LDAP Plug-in",
                                              "  Version: " + GetProductVersionText(), "}", " ", "Server Status -", "{",
                                              "  System Status: issRunning", "  Server Network Clients: 1",
                                              "  Server MSI Connection: Active", "}", " ",
                                              "Thread/Process Information -", "{", "  Thread - Quarn Source Offline"}));
    EXPECT_EQ(lines.back(), " ");
    EXPECT_EQ(lines[lines.size() - 2], "}");
    // A part without a thread still gets its block, with one line in place of the figures.
    for (const char* absent : {"Quarn Source Offline", "External Server Offline"})
        EXPECT_EQ(ThreadBlock(lines, absent),
                  (std::vector<std::string>{std::string("  Thread - ") + absent, "  {", "    Not Assigned.", "  }"}));
    const auto link = ThreadBlock(lines, "MSI Server Offline");
    // The 19 lines are the heading, the brace, four lines from Handle to Suspended, four times of
    // three lines each and the closing brace: 2 + 4 + 12 + 1. The fixed positions below rest on
    // this.
    ASSERT_EQ(link.size(), 19u);
    EXPECT_EQ(link[2], "    Handle: " + std::to_string(CurrentThreadIdentity().Handle));
    EXPECT_EQ(link[3], "    ThreadID: " + std::to_string(::gettid()));
    // The id shown is the kernel's thread id, the one gettid returns, and not the handle of the
    // line above.
    EXPECT_EQ(link[4], "    Priority: 3");
    EXPECT_EQ(link[5], "    Suspended: No");
    EXPECT_EQ(link[6], "    Creation Time:-");
    EXPECT_TRUE(link[7].rfind("      HDT: ", 0) == 0 && link[7].find(" [0x") != std::string::npos) << link[7];
    EXPECT_EQ(link[9], "    Exit Time:-");
    // A running thread has no exit time yet, so its value is zero, while the creation time above
    // must be filled in.
    EXPECT_EQ(link[10], "      HDT: 0 [0x00000000]");
    EXPECT_EQ(link[12], "    Kernel Time:-");
    EXPECT_EQ(link[15], "    User Time:-");
    const auto receive = ThreadBlock(lines, "Comms Receive");
    const auto send = ThreadBlock(lines, "Comms Send");
    ASSERT_EQ(receive.size(), 19u);
    ASSERT_EQ(send.size(), 19u);
    // The two blocks must differ in their ids; naming one thread under both headings would
    // otherwise go unnoticed.
    EXPECT_NE(receive[3], send[3]) << "two threads";
    EXPECT_NE(receive[3], "    ThreadID: 0");
}

TEST_F(UlmetraPort, SummaryOfARunningLinkShowsItsPrimaryStateAndPendingLists)
{
    TLinkReport link;
    link.Registered = true;
    link.PrimaryFound = true;
    link.ServerName = "pbx";
    link.ConnState = ccsConnected;
    link.RegisterState = crsRegistered;
    // Only the number of entries matters to the summary, so empty ones will do: two triggers
    // become list count 0, one transaction list count 1.
    link.Triggers.resize(2);
    link.Transactions.resize(1);
    // The report has to be complete here, before the manager starts and the service asks the fake
    // link for it.
    script_.LinkReport = link;
    Start();
    ASSERT_EQ(manager_->State(), issRunning);
    TLoopbackPeer peer(port_);
    LogOn(peer);
    Send(peer, {EncodeAdminHeaderOnly(TCPIP_REALTIME, REALTIME_SUMMARY, 2)});
    EXPECT_EQ(Next(peer), "1/0/2");
    const auto records = Frame(peer);
    ASSERT_EQ(records.size(), 1u);
    TRealtimeGlobalStatisEvent summary;
    ASSERT_TRUE(DecodeRealtimeSummary(records[0].Bytes.data(), records[0].Bytes.size(), summary));
    // Connected and registered together give state 1; the table of the next test shows what the
    // other combinations give.
    EXPECT_EQ(summary.PrimaryMSIState, 1);
    EXPECT_EQ(summary.ListCounts[0], 2);
    EXPECT_EQ(summary.ListCounts[1], 1);
}

TEST(AdminReports, PrimaryLinkStateFollowsThePrimarySession)
{
    // The conditions are tested in a fixed order. A missing primary or a blank server name gives 2
    // even where the session says connected and registered. Then a session that is not connected
    // gives 3, a connected one not yet registered 4, and only a registered one 1.
    struct Case {
        const char* What;
        bool Found;
        const char* Server;
        TCTConnectionState Conn;
        TCTRegisterState Register;
        uint32_t State;
    } cases[] = {
        {"no primary", false, "pbx", ccsConnected, crsRegistered, 2},
        {"blank server name", true, "  ", ccsConnected, crsRegistered, 2},
        {"not connected", true, "pbx", ccsConnecting, crsUnknown, 3},
        {"disconnected", true, "pbx", ccsDisconnected, crsUnregistered, 3},
        {"connected, registering", true, "pbx", ccsConnected, crsRegistering, 4},
        {"registered", true, "pbx", ccsConnected, crsRegistered, 1},
    };
    for (const Case& c : cases) {
        TLinkReport link;
        link.PrimaryFound = c.Found;
        link.ServerName = c.Server;
        link.ConnState = c.Conn;
        link.RegisterState = c.Register;
        EXPECT_EQ(PrimaryLinkState(link), c.State) << c.What;
    }
}

TEST(AdminReports, AThreadThatCannotBeReadEndsItsBlockWithAnError)
{
    // A thread id the kernel does not know (the thread ended meanwhile).
    const TProcThreadInformation reader("/nonexistent-task-folder");
    std::vector<std::string> lines;
    std::string errors;
    // The handle and id are known to the caller and are written before the first lookup. When that
    // fails the block stops there, without its closing brace, and the error goes to the callback
    // and not into the lines.
    AddThreadInfo(lines, {"Comms Send", {7, 12345}}, reader,
                  [&](const char* subCode, const std::string& message) { errors += std::string(subCode) + ":" + message; });
    EXPECT_EQ(lines, (std::vector<std::string>{"  Thread - Comms Send", "  {", "    Handle: 7", "    ThreadID: 12345"}));
    EXPECT_EQ(errors, "400:The thread's priority cannot be read");
}

TEST(AdminPortFaults, TheTCPServersFailuresCarryTheServicesCodesAndDetails)
{
    TGenericIPServer server;
    // The node needs no socket for this, only the address and port that the details quote.
    TConnectionNode node(server, -1);
    node.SetRemote(::inet_addr("10.1.2.3"), 40001);
    const std::string peer = "IPA:10.1.2.3, IPP:40001";
    // Each row gives one step of the TCP server and what the service makes of it. The report's own
    // code 7030 and "own details" are replaced for every step but Other. Steps tied to a peer
    // quote its address, those about listening or connecting quote the service's host or port, and
    // some add the report's last number as DC.
    struct Case {
        TIPServerFault Where;
        int32_t Code;
        const char* Description;
        std::string Details;
    } cases[] = {
        {TIPServerFault::Free, 7001, "boom", peer},
        {TIPServerFault::Accept, 7002, "boom", peer + ", DC=1300"},
        {TIPServerFault::Close, 7003, "boom", peer + ", DC=1300"},
        {TIPServerFault::Read, 7004, "boom", peer},
        {TIPServerFault::Listen, 7005, "boom", "host,127.0.0.1,1862"},
        {TIPServerFault::Connect, 7006, "boom", "1862"},
        {TIPServerFault::Disconnect, 7007, "boom", "ServerMachine=host, ServerAddress=127.0.0.1, ServerPort=1862, DC=1300"},
        {TIPServerFault::Send, 7008, "boom", ""},
        {TIPServerFault::SendD, 7008, "boom", ""},
        {TIPServerFault::Write, 7010, "boom", peer},
        {TIPServerFault::ConnectionError, 6004, "boom", peer + ", DC=1300"},
        {TIPServerFault::ReadMessage, 8001, "boom", peer},
        {TIPServerFault::ReadLoop, 8002, "boom", "Count=3"},
        {TIPServerFault::SendFailure, 8012, "Windows Socket (Send) Error.",
         "WSAGetLastError=" + std::to_string(ECONNRESET) + ", SysErrorMessage=" + std::strerror(ECONNRESET) +
             ", IPA=10.1.2.3, IPP=40001"},
        {TIPServerFault::AcceptLoop, 8019, "boom", ""},
        // A step of the shared server without a code of this service keeps its own.
        {TIPServerFault::Other, 7030, "boom", "own details"},
    };
    for (const Case& c : cases) {
        // The same report is used for all rows and only the step differs, so each field a row
        // shows was chosen by the step. The three values set below are used by single steps: the
        // queue length appears as "Count=3", the system error in the text of a failed send.
        TIPServerFaultReport report{c.Where, 7030, "boom", "own details", &node, 1300};
        report.ErrorEvent = eeDisconnect;
        report.SystemError = ECONNRESET;
        report.QueuedMessages = 3;
        // Host, address and port are passed in, so the translation needs no listening server.
        const TQuarnUlmetra::TServerFault f = TQuarnUlmetra::ServiceFault(report, "host", "127.0.0.1", 1862);
        EXPECT_EQ(f.Code, c.Code) << static_cast<int>(c.Where);
        EXPECT_EQ(f.Description, c.Description) << c.Code;
        EXPECT_EQ(f.Details, c.Details) << c.Code;
    }
    // Without a connection (a failed accept) the peer fields stay empty.
    const TQuarnUlmetra::TServerFault none =
        TQuarnUlmetra::ServiceFault({TIPServerFault::Accept, 7006, "boom", "", nullptr, 1100}, "host", "127.0.0.1", 1862);
    // The missing node must not be followed: the address becomes empty and the port 0, while the
    // number 1100 is still reported.
    EXPECT_EQ(none.Details, "IPA:, IPP:0, DC=1100");
}

}  // namespace
}  // namespace dirsync
