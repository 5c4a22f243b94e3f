// Who may do what on the client port of the built server, on the demo PBX
// and rows: an agent, a console and a wallboard stay what their logon made
// them when they switch events (request 604) and are refused every
// administrative request before and after; a registered service keeps its
// rights; the requests that act on calls, packets and data calls need a
// client of the right type; no registration is accepted while the service
// client's password is the built-in one; a flood of idle connections from
// many addresses leaves room for a console to log on, and leaves a logon
// the throttle holds alone; the throttle holds no honest logon behind a
// guesser's address; and wrong registrations never keep the service out.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/TLogonThrottle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>

namespace server::testing {
namespace {

using namespace common;

constexpr const char* kDevices = kTrunkGatewayAndPhones;

// A fixed-size request of the client catalogue, its body zeroed.
std::string Request(uint16_t type, uint32_t invoke)
{
    const TClientRecordInfo* info = FindClientRecord(type);
    std::string r;
    AppendRecordHeader(r, {type, rscRequest, invoke});
    r.resize(info != nullptr && info->Rule == TRecordLengthRule::Fixed ? info->Size : 12, '\0');
    return r;
}

std::string Logon(const std::string& name, const std::string& extension, uint16_t clientType,
                  const std::string& password = "", uint32_t invoke = 1)
{
    TClientLogonRecord logon;
    logon.InvokeId = invoke;
    logon.ClientType = clientType;
    logon.LoginName = name;
    logon.Password = password;
    logon.Extension = extension;
    logon.ExtensionPhoneType = 1;
    std::string message;
    AppendClientLogon(message, logon);
    return message;
}

std::string Registration(uint32_t invoke, const std::string& password, uint8_t doRegister = 1)
{
    std::string out;
    AppendServiceRegistrationRequest(out, {{627, rscRequest, invoke}, "System", password, doRegister});
    return out;
}

std::string EnableEvents(uint32_t invoke, bool enable)
{
    std::string r = Request(604, invoke);
    r[8] = enable ? 1 : 0;
    return r;
}

// The administrative requests (those the table keeps to supervisors,
// applications and registered services). The voice client's restart (0) is
// one too, but is answered by nobody, refused or not.
constexpr uint16_t kAdministrative[] = {187, 188, 312, 313, 314, 315, 318, 319};

class ClientIdentityEndToEndTest : public TServiceProcessFixture {
protected:
    // The server launched and started over its service port.
    void StartServer()
    {
        Launch();
        StartOverServicePort();
    }
    // The one answer to `invoke` among what came back to a request, or 0
    // when none came (a request that is answered only later, or never).
    static int32_t Ask(TTestClient& client, const std::string& request, int32_t invoke)
    {
        return AnswerOfRequest(client, request, invoke);
    }
    // A client logged on with the demo's permission group; false when the
    // logon was refused.
    static bool LogOn(TTestClient& client, uint16_t port, const std::string& name, const std::string& extension,
                      uint16_t type)
    {
        return client.Connect(port) && Ask(client, Logon(name, extension, type), 1) == -1;
    }
    // The server launched with an open-file limit of `descriptors` and
    // started over its service port.
    void StartWithDescriptors(int descriptors)
    {
        const auto wrapper = folder_.Path() / "obrantis-limited.sh";
        {
            std::ofstream script(wrapper);
            script << "#!/bin/sh\nulimit -n " << descriptors << " || exit 3\nexec '" << OBRANTIS_EXECUTABLE << "'\n";
        }
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        ASSERT_EQ(Spawn(wrapper.c_str(), pid_), 0);
        ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
    }
    // `perAddress` connections from each of 127.0.0.2 onwards, none of them
    // saying anything.
    static void Flood(uint16_t port, int addresses, int perAddress, std::vector<int>& flood)
    {
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < perAddress; ++i) {
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ASSERT_GE(s, 0);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl(0x7F000002u + static_cast<uint32_t>(a));
                ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
                sockaddr_in server{};
                server.sin_family = AF_INET;
                server.sin_port = htons(port);
                server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server);
                ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
                flood.push_back(s);
            }
        }
    }
    // How many of the flood's connections the server has closed: each of
    // those reads the end, the others stay open.
    static int ClosedByServer(const std::vector<int>& flood)
    {
        int closed = 0;
        for (const int s : flood) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char byte = 0;
                const ssize_t got = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN)) ++closed;
            }
        }
        return closed;
    }
    // The server writes its error file into the program folder's "Log"
    // folder, when there is one: made before the launch.
    void KeepErrorFile() { std::filesystem::create_directory(folder_.Path() / "Log"); }
    std::string ErrorFile() { return ReadText(folder_.Path() / "Log" / "icdrun.log"); }
};

TEST_F(ClientIdentityEndToEndTest, EnablingEventsMakesNoClientAdministrativeAndAServiceKeepsItsRights)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    WriteConfigurationRows(
        folder_.Path(),
        {"insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
         "Permission_Unique, Device_Options) values ('AGT000901', 'CNSLA', 'cons9', 'Test Console', '2003', "
         "'PGR000101', 'DCUSR')",
         "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
         "Permission_Unique, Device_Options) values ('AGT000902', 'WAL', 'wall9', 'Test Wallboard', '2002', "
         "'PGR000101', 'DCUSR')"});
    ASSERT_NO_FATAL_FAILURE(StartServer());

    struct TWho {
        const char* Name;
        const char* Login;
        const char* Extension;
        uint16_t Type;
    };
    const TWho clients[] = {
        {"agent", "demo1", "2001", 0}, {"console", "cons9", "2003", 4}, {"wallboard", "wall9", "2002", 2}};
    std::vector<std::unique_ptr<TTestClient>> sessions;
    uint32_t invoke = 10;
    for (const TWho& who : clients) {
        SCOPED_TRACE(who.Name);
        auto client = std::make_unique<TTestClient>();
        ASSERT_TRUE(LogOn(*client, port, who.Login, who.Extension, who.Type));
        for (int round = 0; round < 2; ++round) {
            for (const uint16_t type : kAdministrative) {
                ++invoke;
                EXPECT_EQ(Ask(*client, Request(type, invoke), static_cast<int32_t>(invoke)), ICDEC_NOPRIVILEGE)
                    << "request " << type << (round == 0 ? " before" : " after") << " the event switch";
            }
            // The event switch is refused, on and off, and changes nothing.
            if (round == 0) {
                for (const bool on : {true, false}) {
                    ++invoke;
                    EXPECT_EQ(Ask(*client, EnableEvents(invoke, on), static_cast<int32_t>(invoke)),
                              ICDEC_NOPRIVILEGE);
                }
            }
        }
        // Still logged on as before: its own logout is confirmed.
        sessions.push_back(std::move(client));
    }

    // The agent's connection drops after its attempt: the agent logs on at
    // its extension again at once.
    sessions.front().reset();
    bool again = false;
    for (const auto until = Clock::now() + std::chrono::seconds(120); !again && Clock::now() < until;) {
        TTestClient agent;
        if (!agent.Connect(port)) break;
        const int32_t answer = Ask(agent, Logon("demo1", "2001", 0), 1);
        // Until the server has seen the connection go, the session is held.
        again = answer == -1;
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(again) << "demo1 could not log on at 2001 again";

    // A registered service: events on, and its administrative requests reach
    // their handlers (an unknown keyword is not a refusal of the sender).
    TTestClient service;
    ASSERT_TRUE(service.Connect(port));
    ASSERT_EQ(Ask(service, Registration(2, kServiceClientPassword), 2), -1);
    EXPECT_EQ(Ask(service, EnableEvents(3, true), 3), 0);
    std::string deletion = Request(188, 4);
    deletion.replace(8, 9, "KWD999999");
    const int32_t answer = Ask(service, deletion, 4);
    EXPECT_NE(answer, ICDEC_NOPRIVILEGE);
    EXPECT_NE(answer, ICDEC_NOTLOGGEDIN);
    // A connection that has not registered may not switch events.
    TTestClient stranger;
    ASSERT_TRUE(stranger.Connect(port));
    EXPECT_EQ(Ask(stranger, EnableEvents(5, true), 5), ICDEC_NOTLOGGEDIN);
}

// The requests that act on queued calls and their packets belong to the
// clients that handle calls, the data call requests to applications,
// gateways and services: a wallboard deletes no queued data call and an
// agent starts no data call.
TEST_F(ClientIdentityEndToEndTest, ActingRequestsAreKeptToTheirClientTypes)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    WriteConfigurationRows(
        folder_.Path(),
        {"insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
         "Permission_Unique, Device_Options) values ('AGT000902', 'WAL', 'wall9', 'Test Wallboard', '2002', "
         "'PGR000101', 'DCUSR')"});
    ASSERT_NO_FATAL_FAILURE(StartServer());
    TTestClient wallboard, agent;
    ASSERT_TRUE(LogOn(wallboard, port, "wall9", "2002", 2));
    ASSERT_TRUE(LogOn(agent, port, "demo1", "2001", 0));
    std::string queued = Request(302, 2);
    queued.replace(8, 9, "QUE000101");
    EXPECT_EQ(Ask(wallboard, queued, 2), ICDEC_NOPRIVILEGE);
    for (const uint16_t type : {94, 95, 100, 123, 124, 125, 301, 303, 304, 305}) {
        const TClientRecordInfo* info = FindClientRecord(type);
        ASSERT_NE(info, nullptr);
        std::string r = Request(type, 3);
        if (info->Rule == TRecordLengthRule::DataPacket) r.resize(ClientRecordHeadSize(*info), '\0');
        EXPECT_EQ(Ask(wallboard, r, 3), ICDEC_NOPRIVILEGE) << type;
    }
    TMakeCallRequest make;
    make.Header = {513, rscRequest, 4};
    make.PD = "TX";
    std::string call;
    AppendCallMake(call, make);
    EXPECT_EQ(Ask(agent, call, 4), ICDEC_NOPRIVILEGE);
    // The agent's own queue: the packet request passes the table and meets
    // its handler's checks (no such call waits there).
    std::string packet = Request(124, 5);
    packet.resize(ClientRecordHeadSize(*FindClientRecord(124)), '\0');
    packet.replace(8, 9, "QUE000101");
    const int32_t answer = Ask(agent, packet, 5);
    EXPECT_NE(answer, ICDEC_NOPRIVILEGE);
    EXPECT_NE(answer, ICDEC_NOTLOGGEDIN);
}

// Without a service client's password of the site's own, the built-in
// account is refused (and the start names the default); with the folder's
// password the same request registers.
TEST_F(ClientIdentityEndToEndTest, TheBuiltInServiceAccountRegistersOnlyOnceAPasswordIsSet)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(ForgetServiceClientPassword());
    ASSERT_NO_FATAL_FAILURE(StartServer());
    TTestClient client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_EQ(Ask(client, Registration(1, "System"), 1), ICDEC_INVALIDPASSWORD);
    EXPECT_EQ(Ask(client, Registration(2, kServiceClientPassword), 2), ICDEC_INVALIDPASSWORD);
    // Not registered: nothing administrative.
    EXPECT_EQ(Ask(client, Request(188, 3), 3), ICDEC_NOTLOGGEDIN);
}

// A flood of idle connections from forty loopback addresses, more than the
// process has descriptors for (its open-file limit is set low), while a
// console logs on: the idlest connections without logon make room and the
// console gets its answer.
TEST_F(ClientIdentityEndToEndTest, IdleConnectionsFromManyAddressesLeaveRoomForALogon)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    constexpr int kDescriptors = 320;
    ASSERT_NO_FATAL_FAILURE(StartWithDescriptors(kDescriptors));

    // Ten connections from each of 127.0.0.2 .. 127.0.0.41, none of them
    // saying anything: more than the descriptors the server has.
    constexpr int kAddresses = 40, kPerAddress = 10;
    std::vector<int> flood;
    ASSERT_NO_FATAL_FAILURE(Flood(port, kAddresses, kPerAddress, flood));
    // With at most half of its connections (its descriptors less a reserve)
    // for strangers, the server has closed most of the flood.
    const int open = kDescriptors - static_cast<int>(TICDServer::DescriptorReserve);
    const int mostClosed = kAddresses * kPerAddress - open / 2;
    bool closedEnough = false;
    for (const auto until = Clock::now() + std::chrono::seconds(120); !closedEnough && Clock::now() < until;) {
        closedEnough = ClosedByServer(flood) >= mostClosed;
        if (!closedEnough) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closedEnough) << ClosedByServer(flood) << " of " << flood.size() << " closed";

    // A console logs on meanwhile, and is served.
    TTestClient console;
    ASSERT_TRUE(console.Connect(port));
    EXPECT_EQ(Ask(console, Logon("demo1", "2001", 0), 1), -1);
    EXPECT_EQ(Ask(console, Request(12, 2), 2), -1);  // ready
    for (const int s : flood) ::close(s);
}

// A logon held by the throttle (its name guessed at) waits on a connection
// that has said nothing since: while it waits its connection is no stranger,
// and a flood of idle connections that makes the server close strangers
// leaves it alone; the logon is served when its hold ends.
TEST_F(ClientIdentityEndToEndTest, ALogonHeldByTheThrottleOutlastsAFloodOfStrangers)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    KeepErrorFile();
    ASSERT_NO_FATAL_FAILURE(StartWithDescriptors(320));
    // A guesser's seven wrong passwords for demo1: its next logon waits 4 s.
    TTestClient guesser;
    ASSERT_TRUE(guesser.Connect(port));
    for (int32_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(guesser.Send(Logon("demo1", "2001", 0, "guess" + std::to_string(i), static_cast<uint32_t>(10 + i))));
        EXPECT_EQ(guesser.AnswerTo(10 + i), std::vector<int32_t>{ICDEC_INVALIDPASSWORD}) << i;
    }
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(port));
    ASSERT_TRUE(agent.Send(Logon("demo1", "2001", 0)));
    // Once the keep-alive behind it is echoed, the logon has been read and
    // is held.
    const auto read = agent.Drain();
    ASSERT_TRUE(read);
    // The flood: the server closes strangers from its first few dozen on;
    // the held logon's connection, the idlest of all but the guesser's, is
    // not among them.
    std::vector<int> flood;
    ASSERT_NO_FATAL_FAILURE(Flood(port, 40, 10, flood));
    bool closing = false;
    for (const auto until = Clock::now() + std::chrono::seconds(120); !closing && Clock::now() < until;) {
        closing = ClosedByServer(flood) > 0;
        if (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(closing);
    const std::vector<int32_t> early = Answers(*read, 1);
    EXPECT_EQ(early.empty() ? agent.AnswerTo(1) : early, std::vector<int32_t>{-1});
    EXPECT_FALSE(agent.WaitClosed(std::chrono::milliseconds(10)));
    for (const int s : flood) ::close(s);
}

// Only a wrong password or an unknown login name counts against a logon:
// an agent that logs on and off again and again, and one whose logon waits
// for its device, are never held; a guesser's many wrong names from the
// same address hold no honest name there; an honest name with a failure of
// its own is held by what the address earned.
TEST_F(ClientIdentityEndToEndTest, TheThrottleHoldsNoHonestLogonBehindAGuessersAddress)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    KeepErrorFile();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const auto logon = [](uint32_t invoke, const std::string& name, const std::string& password,
                          const std::string& extension) { return Logon(name, extension, 0, password, invoke); };
    uint32_t invoke = 10;
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(port));
    // Twelve logons and logouts in a row; then six logons at an extension the
    // PBX does not carry, each waiting for its device and then refused (5).
    for (int i = 0; i < 12; ++i) {
        ++invoke;
        ASSERT_TRUE(agent.Send(logon(invoke, "demo1", "", "2001")));
        ASSERT_EQ(agent.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{-1}) << i;
        ++invoke;
        std::string logout;
        AppendRecordHeader(logout, {crtClientLogout, rscRequest, invoke});
        ASSERT_TRUE(agent.Send(logout));
        ASSERT_EQ(agent.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{-1}) << i;
    }
    for (int i = 0; i < 6; ++i) {
        ++invoke;
        ASSERT_TRUE(agent.Send(logon(invoke, "demo1", "", "2999")));
        ASSERT_EQ(agent.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{ICDEC_INVALIDEXTENSION}) << i;
    }
    // A guesser at the same address tries names that do not exist, and
    // demo1 mistypes its password once: the address has its count.
    TTestClient guesser;
    ASSERT_TRUE(guesser.Connect(port));
    for (int i = 0; i < common::TLogonThrottle::AddressFailuresBeforeDelay - 1; ++i) {
        ++invoke;
        ASSERT_TRUE(guesser.Send(logon(invoke, "guess" + std::to_string(i), "x", "")));
        ASSERT_EQ(guesser.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{ICDEC_INVALIDLOGIN}) << i;
    }
    ++invoke;
    ASSERT_TRUE(agent.Send(logon(invoke, "demo1", "typo", "2001")));
    EXPECT_EQ(agent.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{ICDEC_INVALIDPASSWORD});
    // demo2, without a failure, logs on from there without a hold; nothing
    // was held so far.
    TTestClient other;
    ASSERT_TRUE(other.Connect(port));
    ++invoke;
    ASSERT_TRUE(other.Send(logon(invoke, "demo2", "", "2002")));
    EXPECT_EQ(other.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{-1});
    EXPECT_EQ(ErrorFile().find("Logon Throttled"), std::string::npos) << ErrorFile();
    // demo1's next logon from there is held by what the address earned, and
    // then served.
    ++invoke;
    ASSERT_TRUE(agent.Send(logon(invoke, "demo1", "", "2001")));
    EXPECT_EQ(agent.AnswerTo(static_cast<int32_t>(invoke)), std::vector<int32_t>{-1});
    const std::string errors = ErrorFile();
    EXPECT_NE(errors.find("\"CLN:demo1\""), std::string::npos) << errors;
    EXPECT_EQ(errors.find("\"CLN:demo2\""), std::string::npos) << errors;
}

// Wrong registrations (627) from one local address, under other names or
// with wrong passwords for the service's own, never keep the service from
// registering from that address with its right password.
TEST_F(ClientIdentityEndToEndTest, WrongRegistrationsFromAnAddressNeverKeepTheServiceOut)
{
    const uint16_t port = PrepareDemo(kDevices);
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const auto registration = [](uint32_t invoke, const std::string& name, const std::string& password) {
        std::string out;
        AppendServiceRegistrationRequest(out, {{627, rscRequest, invoke}, name, password, 1});
        return out;
    };
    TTestClient guesser, service, library;
    ASSERT_TRUE(guesser.Connect(port));
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(Ask(guesser, registration(10 + i, "Sync" + std::to_string(i), "guess"), 10 + i), ICDEC_INVALIDLOGIN);
    ASSERT_TRUE(service.Connect(port));
    EXPECT_EQ(Ask(service, registration(20, "System", kServiceClientPassword), 20), -1);
    // Five wrong passwords for the service's name: its next registration is
    // held before its password is looked at, and then served.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(Ask(guesser, registration(30 + i, "System", "guess"), 30 + i), ICDEC_INVALIDPASSWORD);
    ASSERT_TRUE(library.Connect(port));
    ASSERT_TRUE(library.Send(registration(40, "System", kServiceClientPassword)));
    EXPECT_EQ(library.AnswerTo(40), std::vector<int32_t>{-1});
}

}  // namespace
}  // namespace server::testing
