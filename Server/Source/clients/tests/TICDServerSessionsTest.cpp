// TICDServer's session operations over real loopback sockets: server
// information with and without the CT password, agent location, client
// module version against INI set-ups in a temporary folder, permission
// information and its six sets, and the takeover of a new TCP connection.
#include "Server/Source/clients/tests/PermissionModel.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/ServerRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace server {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// One connection is put through four pairs of login state and agent by direct assignment, and each
// reply is decoded from the bytes the client receives. Three rows keep the agent with its group
// and vary only the state; the second row keeps the state and drops the agent.
TEST(TICDServerSessions, ServerInformationCarriesThePasswordOnlyAfterLogonWithAGroup)
{
    // Outlives the fixture, whose server is given a pointer to Config.
    TPermissionModel model;
    TServerFixture fixture;
    fixture.Server.Configuration = &model.Config;
    TServerSettings settings;
    settings.Version = "5.2.100000000";  // cut to 10
    settings.CTUserName = "ctuser";
    settings.CTUserPassword = "scrambled-form";
    fixture.Server.SetSettings(settings);
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);
    TICDAgentDetails agent;
    agent.Permission_Unique = "PGU000002";
    struct TCase {
        const char* Name;
        TICDClientLoginState State;
        TICDAgentDetails* Agent;
        const char* Password;
    };
    const TCase cases[] = {
        {"before logon", clfLoggedOut, &agent, ""},
        {"logged in without a group", clfLoggedIn, nullptr, ""},
        {"logged in with a group", clfLoggedIn, &agent, "scrambled-form"},
        {"tidying up after logout", clfLoggedOutTidyUp, &agent, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // State and agent are both set again for each row, so no row depends on what the one
        // before it left behind.
        TServerFixture::SetState(connection, c.State);
        connection->Agent = c.Agent;
        // The last two arguments are the low and high halves of the database size: 0x1 shifted up
        // by 32 bits plus 0x10 gives the 0x100000010 checked below.
        fixture.Server.SendServerInformation(connection, 41, 0x10, 0x1);
        const auto message = client.NextMessage();
        ASSERT_TRUE(message.has_value());
        common::TICDServerInformation info;
        common::TRecordHeader header;
        size_t used = 0;
        ASSERT_TRUE(common::DecodeServerInformationRecord(*message, header, info, used));
        EXPECT_EQ(header.InvokeId, 41u);
        // The first ten characters of the thirteen that were set.
        EXPECT_EQ(info.ServerVersion, "5.2.100000");
        EXPECT_EQ(info.CTUserName, "ctuser");
        EXPECT_EQ(info.CTUserPassword, c.Password);
        EXPECT_EQ(info.LoggingDatabaseSize, 0x100000010LL);
    }
    EXPECT_TRUE(fixture.Server.ServerInformation.CTUserPassword.empty());  // not kept
    // The agent is declared after the fixture and so is destroyed first; the connection lives on
    // in the fixture and must not keep a pointer to it.
    connection->Agent = nullptr;

    TServerFixture::SetState(connection, clfLoggedIn, 106);
    // The answer is an agent location record that returns the invoke id 42 and the number "2001".
    // Afterwards the connection must have no request pending, which the last check reads.
    fixture.Server.SendSystemStatus(connection, 42, 2, "2001");
    const auto location = client.NextMessage();
    ASSERT_TRUE(location.has_value());
    common::TAgentLocationRecord r;
    ASSERT_TRUE(common::DecodeAgentLocationRecord(*location, r));
    EXPECT_EQ(r.Header.InvokeId, 42u);
    EXPECT_EQ(r.DestinationNumber, "2001");
    EXPECT_EQ(TServerFixture::Pending(connection), 0);
}

// An installation folder with module set-ups:
//   Console    Version 2.1, SetupFile setup.exe (present)
//   NoVersion  SetupFile only; NoSetup  Version only; Missing  the file is absent
//   Escape     SetupFile ../Console/setup.exe; Rooted  SetupFile /etc/hostname
// and, beside the installation folder, Outside/setup.ini.
class TInstallation {
public:
    // Module has to come before File for the same folder, because Module creates the folder and
    // opening a stream does not.
    TInstallation()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/modver-XXXXXX";
        Root = ::mkdtemp(pattern);
        // The closing slash is needed because Module and File append names directly. The extra
        // level "inst" keeps "../Outside" inside Root, where the destructor removes it as well.
        Path = Root + "/inst/";
        Module("Console", "Version=2.1\nSetupFile=setup.exe\n");
        File("Console/setup.exe", "installer");
        Module("NoVersion", "SetupFile=setup.exe\n");
        File("NoVersion/setup.exe", "installer");
        Module("NoSetup", "Version=1.0\n");
        Module("Missing", "Version=1.0\nSetupFile=absent.exe\n");
        // Names an installer that does exist, so the failure expected for this module comes from
        // the path leaving its folder and not from an absent file.
        Module("Escape", "Version=1.0\nSetupFile=../Console/setup.exe\n");
        Module("Rooted", "Version=1.0\nSetupFile=/etc/hostname\n");
        fs::create_directories(Root + "/Outside");
        // A complete set-up: the section is spelled as the module name will be sent, and SetupFile
        // names a file that exists. The failure expected for "../Outside" therefore has to come
        // from the name itself.
        std::ofstream(Root + "/Outside/setup.ini") << "[../Outside]\nVersion=9\nSetupFile=setup.ini\n";
    }
    ~TInstallation()
    {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code error;
        fs::remove_all(Root, error);
    }
    // The section name repeats the folder name. The first two lines end in CR LF and the body's
    // lines in LF alone, after a leading comment line, so the server's reader has to cope with all
    // three.
    void Module(const std::string& name, const std::string& body)
    {
        fs::create_directories(Path + name);
        std::ofstream(Path + name + "/setup.ini") << "; set-up\r\n[" << name << "]\r\n" << body;
    }
    // The temporary stream closes at the end of the statement, so the content is written before a
    // request can look for it. The folder must already exist.
    void File(const std::string& name, const std::string& body) { std::ofstream(Path + name) << body; }

    std::string Root;
    std::string Path;
};

// Encodes a request as a client would send it. Reserved has two different bytes, so a reply that
// swapped or dropped them would fail the comparison with 0x0102.
std::string ModuleRequest(int32_t invoke, const std::string& module, const std::string& version)
{
    common::TModuleVersionRecord r;
    r.Header = {common::srtModuleVersion, common::rscRequest, static_cast<uint32_t>(invoke)};
    r.Reserved = 0x0102;
    r.Name = module;
    r.Version = version;
    std::string out;
    common::AppendModuleVersionRecord(out, r);
    return out;
}

// The requests go through the real socket one at a time, and each must bring an answer with its
// own invoke id, so a missing or surplus answer shows up in the row where it happens or in the
// next one.
TEST(TICDServerSessions, ClientModuleVersionAnswersFromTheSetupFile)
{
    // Declared before the fixture, so the folder is still there while the server runs.
    TInstallation installation;
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);
    TServerSettings settings;
    settings.ClientInstallationPath = installation.Path;
    fixture.Server.SetSettings(settings);
    struct TCase {
        const char* Name;
        std::string Module;
        uint16_t Failure;  // 0: the reply
    };
    // The zero byte row passes the length 9 explicitly: seven letters, the zero and the x. Without
    // it the string would end at "Console" and become the success case. A missing Version and a
    // missing SetupFile have different codes, so the two rows also tell which key the server found
    // absent.
    const TCase cases[] = {
        {"no such module folder", "Nothing", common::ICDEC_INVALIDCLIENTTYPE},
        {"empty module name", "", common::ICDEC_INVALIDCLIENTTYPE},
        {"parent folder in the name", "../Outside", common::ICDEC_INVALIDCLIENTTYPE},
        {"dots inside the name", "Console/../Console", common::ICDEC_INVALIDCLIENTTYPE},
        {"backslash in the name", "Con\\sole", common::ICDEC_INVALIDCLIENTTYPE},
        {"zero byte in the name", std::string("Console\0x", 9), common::ICDEC_INVALIDCLIENTTYPE},
        {"no Version", "NoVersion", common::ICDEC_INVALIDREFERENCE},
        {"no SetupFile", "NoSetup", common::ICDEC_INVALIDPROPERTYREFERENCE},
        {"installer missing", "Missing", common::ICDEC_INVALIDPROPERTYREFERENCE},
        {"setup file outside its folder", "Escape", common::ICDEC_INVALIDPROPERTYREFERENCE},
        {"setup file from the root", "Rooted", common::ICDEC_INVALIDPROPERTYREFERENCE},
        {"success", "Console", 0},
    };
    // Raised before use, so the twelve rows send 101 to 112, clear of the 200 and 201 used further
    // down.
    int32_t invoke = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ++invoke;
        ASSERT_TRUE(client.Send(ModuleRequest(invoke, c.Module, "1.0")));
        const auto message = client.NextMessage();
        ASSERT_TRUE(message.has_value());
        // A refusal comes back as a failure record and not as a module version record, so it needs
        // its own decoder and skips the reply checks.
        if (c.Failure != 0) {
            common::TAnswerRecord answer;
            size_t used = 0;
            ASSERT_TRUE(common::DecodeAnswerRecord(*message, answer, used));
            EXPECT_EQ(answer.Header.RecordType, common::crtFailure);
            EXPECT_EQ(answer.Code, c.Failure);
            EXPECT_EQ(answer.Header.InvokeId, static_cast<uint32_t>(invoke));
            continue;
        }
        common::TModuleVersionRecord reply;
        ASSERT_TRUE(common::DecodeModuleVersionRecord(*message, reply));
        EXPECT_EQ(reply.Header.SubCode, common::rscReply);
        EXPECT_EQ(reply.Header.InvokeId, static_cast<uint32_t>(invoke));
        EXPECT_EQ(reply.Reserved, 0x0102);
        // Module and file are joined with a backslash even though the installation path is written
        // with slashes.
        EXPECT_EQ(reply.Name, installation.Path + "Console\\setup.exe");
        EXPECT_EQ(reply.Version, "2.1");
        // The length field at byte 8 counts both texts and four fixed bytes; the 3 is the length
        // of "2.1".
        EXPECT_EQ(common::GetUInt16(*message, 8), 4 + reply.Name.size() + 3);
        // The connection keeps what the client reported, its own version "1.0", and not the "2.1"
        // read from the set-up file.
        EXPECT_EQ(connection->ModuleName, "Console");
        EXPECT_EQ(connection->ModuleVersion, "1.0");
    }

    // "\" separates folders in the installation path; the reply keeps the text.
    std::string windowsForm = installation.Path;
    for (char& ch : windowsForm)
        if (ch == '/') ch = '\\';
    // The new path reaches the connection that is already open; the next request must find the
    // same files through it.
    settings.ClientInstallationPath = windowsForm;
    fixture.Server.SetSettings(settings);
    ASSERT_TRUE(client.Send(ModuleRequest(200, "Console", "2.0")));
    const auto message = client.NextMessage();
    ASSERT_TRUE(message.has_value());
    common::TModuleVersionRecord reply;
    ASSERT_TRUE(common::DecodeModuleVersionRecord(*message, reply));
    EXPECT_EQ(reply.Name, windowsForm + "Console\\setup.exe");

    // A reply sub-code is stepped over without an answer.
    std::string notRequest = ModuleRequest(201, "Console", "2.0");
    // Overwrites the sub-code at byte 2 of the finished record, so nothing else differs from a
    // valid request.
    common::PutUInt16(notRequest, 2, common::rscReply);
    ASSERT_TRUE(client.Send(notRequest));
    // Drain ends on the echo of a keep-alive, so an empty list shows both that no answer was sent
    // and that the connection still works after the skipped record.
    const auto drained = client.Drain();
    ASSERT_TRUE(drained.has_value());
    EXPECT_TRUE(drained->empty());
}

// The sets of one message list: type, invoke, length and rows.
struct TSetSeen {
    uint16_t Type;
    uint32_t Invoke;
    // Taken from the raw message at byte 8 and not from the decoded set, so that the length
    // actually sent can be checked.
    uint32_t Length;
    size_t Rows;
};
// Starts at index from, which lets a caller pass over records that precede the sets. The checks
// are EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one.
std::vector<TSetSeen> Sets(const std::deque<std::string>& messages, size_t from)
{
    std::vector<TSetSeen> out;
    for (size_t i = from; i < messages.size(); ++i) {
        common::TRecordSet set;
        size_t used = 0;
        EXPECT_TRUE(common::DecodeRecordSet(messages[i], set, used));
        EXPECT_EQ(used, messages[i].size());  // each set alone in its message
        out.push_back({set.Header.RecordType, set.Header.InvokeId, common::GetUInt32(messages[i], 8), set.Rows.size()});
    }
    return out;
}

TEST(TICDServerSessions, PermissionInformationAndItsSixSets)
{
    TPermissionModel model;
    TServerFixture fixture;
    fixture.Server.Configuration = &model.Config;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    // PostClientPermissions takes no invoke id, so the 55 expected in the sets has to come from
    // this field. It is written under the connection's lock because the server's threads may use
    // the connection too.
    connection->Lock();
    connection->InvokeID = 55;  // the logon request being served
    connection->Unlock();

    // The two flags arrive separately: the third argument comes back as Link and the fourth as
    // Take, here 0 and 1.
    fixture.Server.ICDSSendPermissionInfo("AGT000001", "PGU000002", false, true, connection);
    EXPECT_TRUE(fixture.Server.PostClientPermissions("PGU000002", connection));
    auto messages = client.Drain();
    ASSERT_TRUE(messages.has_value());
    // One information record followed by the six sets.
    ASSERT_EQ(messages->size(), 7u);
    common::TPermissionInformationRecord info;
    ASSERT_TRUE(common::DecodePermissionInformationRecord(messages->front(), info));
    EXPECT_EQ(info.CommunityReference, "CDU000002");
    EXPECT_EQ(info.PermissionReference, "PGU000002");
    EXPECT_EQ(info.AgentReference, "AGT000001");
    EXPECT_EQ(info.Take, 1);
    EXPECT_EQ(info.Link, 0);
    std::vector<TSetSeen> sets = Sets(*messages, 1);
    // Type and row count in the order of sending, with the rows PGU000002 has in the model. There
    // is no set 216 between 215 and 217.
    const std::vector<std::pair<uint16_t, size_t>> expected = {{213, 1}, {214, 1}, {215, 4},
                                                               {217, 1}, {218, 2}, {219, 1}};
    ASSERT_EQ(sets.size(), expected.size());
    for (size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].Type, expected[i].first);
        EXPECT_EQ(sets[i].Rows, expected[i].second);
        EXPECT_EQ(sets[i].Invoke, 55u);
    }

    // A group without items: its 218 and 219 are the head alone.
    EXPECT_TRUE(fixture.Server.PostClientPermissions("PGFULL001", connection));
    messages = client.Drain();
    ASSERT_TRUE(messages.has_value());
    // No information record was sent this time, so the sets start at index 0.
    sets = Sets(*messages, 0);
    ASSERT_EQ(sets.size(), 6u);
    EXPECT_EQ(sets[4].Type, 218);
    EXPECT_EQ(sets[4].Length, 16u);
    EXPECT_EQ(sets[4].Rows, 0u);
    EXPECT_EQ(sets[5].Length, 16u);

    // A group whose community is missing: record 250, no sets. An empty
    // group: nothing. A logoff: 250 with the drop flag.
    fixture.Server.ICDSSendPermissionInfo("AGT000001", "PGNOCOM01", true, true, connection);
    // False tells the caller that no sets went out. The information call before it still sends its
    // record, naming the community CDU999999 that the group refers to.
    EXPECT_FALSE(fixture.Server.PostClientPermissions("PGNOCOM01", connection));
    fixture.Server.ICDSSendPermissionInfo("AGT000001", "", false, true, connection);
    EXPECT_FALSE(fixture.Server.PostClientPermissions("", connection));
    EXPECT_FALSE(fixture.Server.PostClientPermissions("PGMISSING", connection));
    fixture.Server.ICDSSendPermissionInfo("AGT000001", "PGU000002", false, false, connection);
    messages = client.Drain();
    ASSERT_TRUE(messages.has_value());
    // Six calls, two messages: only the information calls for PGNOCOM01 and for the logoff send
    // anything.
    ASSERT_EQ(messages->size(), 2u);
    ASSERT_TRUE(common::DecodePermissionInformationRecord((*messages)[0], info));
    EXPECT_EQ(info.CommunityReference, "CDU999999");
    EXPECT_EQ(info.Link, 1);
    ASSERT_TRUE(common::DecodePermissionInformationRecord((*messages)[1], info));
    EXPECT_EQ(info.Take, 0);
}

// Two clients connect, and the session of the first takes over the socket of the second. The
// fields are checked first, then the traffic in both directions.
TEST(TICDServerSessions, MoveConnectionHandsTheNewSocketToTheSession)
{
    TServerFixture fixture;
    testing::TTestClient oldSocket, newSocket;
    TICDClientConn* session = fixture.StartWithClient(oldSocket, clfLoggedIn);
    TICDClientConn* fresh = fixture.StartWithClient(newSocket);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(fresh, nullptr);
    // Remembered now because the move clears fresh->Node.
    common::TConnectionNode* node = fresh->Node;
    fresh->Lock();
    // The id has to move along with the socket, so that the session can answer the request that
    // arrived on the new one.
    fresh->InvokeID = 77;
    fresh->Unlock();

    fixture.Server.MoveConnection(session, fresh);
    EXPECT_EQ(session->Node, node);
    // The node ends up with one owner: fresh gives it up and is marked as not connected, while the
    // session stays connected.
    EXPECT_EQ(fresh->Node, nullptr);
    EXPECT_FALSE(fresh->Connected);
    EXPECT_TRUE(session->Connected);
    EXPECT_EQ(session->InvokeID, 77);
    EXPECT_EQ(session->Port, fresh->Port);
    std::string status;
    fixture.Server.ConnectionStatusText(fresh, status);
    EXPECT_EQ(status, "No Comms Parent");
    fixture.Server.ConnectionStatusText(session, status);
    EXPECT_NE(status, "No Comms Parent");
    EXPECT_FALSE(status.empty());
    // Without a connection: the listener's own status line.
    fixture.Server.ConnectionStatusText(nullptr, status);
    EXPECT_EQ(status, fixture.Server.Listener().SummaryText());
    EXPECT_EQ(status.rfind("SRV - IP:", 0), 0u) << status;

    // The new socket's requests reach the session; the session's records
    // reach the new socket; the old socket has no client object any more.
    const std::string ready = Record(12, 0, 5, 20);
    ASSERT_TRUE(newSocket.Send(ready));
    // Draining before TakeRaised makes sure the server has handled the record sent just before it,
    // since one socket's data is processed in order.
    ASSERT_TRUE(newSocket.Drain().has_value());
    ASSERT_TRUE(oldSocket.Send(Record(12, 0, 6, 20)));
    ASSERT_TRUE(oldSocket.Drain().has_value());  // its keep-alive is still echoed
    const auto raised = fixture.TakeRaised();
    // Two records were sent, and only the one from the new socket may be raised, now under the
    // session.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].Request, 12);
    EXPECT_EQ(raised[0].Connection, session);
    const std::string record = Record(1, 1, 9, 12);
    EXPECT_TRUE(fixture.Server.SendToClient(session, record.data(), 12));
    EXPECT_FALSE(fixture.Server.SendToClient(fresh, record.data(), 12));
    const auto got = newSocket.Drain();
    ASSERT_TRUE(got.has_value());
    // Exactly one message: the session's record arrived, and the refused send to fresh wrote
    // nothing to the socket it used to own.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front(), record);
}

}  // namespace
}  // namespace server
