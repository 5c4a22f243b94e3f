// The diagnostic reports over the routing engine, end to end: the built
// server on the demo PBX (ctisimd) and the demo rows, a state built through
// real requests (two agents logged on over the client protocol, a call
// answered, a call queued, a call deflected, taps on the CT link, a device,
// an agent and a queue), and every report type 23 to 31 asked over the
// service port with each sub-code it knows. Each whole answer (its lines,
// its confirmation and failure where they come) is compared with a golden
// file once identifiers, ports and times are masked. BRENVO_WRITE_GOLDEN=1
// writes the golden files instead (read them line by line before keeping
// them).
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/database/TICDDatabases.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace server::testing {
namespace {

using namespace common;

// The demo PBX of the run script without its voice ports (no voice server
// runs here).
constexpr const char* kDemoDevices =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=2001 kind=phone name=Demo%20agent%20one\n"
    "device number=2002 kind=phone name=Demo%20agent%20two\n"
    "device number=2003 kind=phone name=Operator\n";

// What changes from run to run, masked: ports and socket handles, the
// clients' session identifiers, the application and history identifiers of
// calls (they hold the time), dates and times, and the realtime figures
// that measure elapsed time.
std::string Masked(std::string line)
{
    static const std::pair<std::regex, const char*> table[] = {
        {std::regex(R"((IPP:|127\.0\.0\.1:)\d+)"), "$1<port>"},
        {std::regex(R"(Socket:0x[0-9A-F]+)"), "Socket:<handle>"},
        {std::regex(R"(SID: [^,]*)"), "SID: <session>"},
        {std::regex(R"(AppID: "\d+")"), "AppID: \"<application>\""},
        {std::regex(R"(Call_ID: [^,]+,)"), "Call_ID: <history>,"},
        {std::regex(R"(Current_Call_ID: ".*")"), "Current_Call_ID: \"<history>\""},
        {std::regex(R"(\d{1,2}/\d{1,2}/\d{4})"), "<date>"},
        {std::regex(R"(\d{1,2}:\d{2}:\d{2}(\.\d{3})?)"), "<time>"},
        {std::regex(R"(^(     (\w+_Time|\w+_Total|Longest_\w+): )-?\d+$)"), "$1<elapsed>"},
        // Whether the answered call met its service level depends on how
        // soon the loaded machine answered it, not on the scenario.
        {std::regex(R"(^(     (Calls_Breached_SLA|\w+_GOS\d_Percent): )\d+$)"), "$1<service level>"},
        // The answered call's outbound CLI is the gateway's number or the
        // caller's depending on when the server reads the PBX's events of
        // the gateway and of the agent's phone: timing, not the scenario.
        {std::regex(R"((OutboundInfo - CallID: 100001, .*CLI: ")(2000|01632960001),)"), "$1<gateway or caller>,"},
    };
    for (const auto& [pattern, replacement] : table) line = std::regex_replace(line, pattern, replacement);
    return line;
}

// The server keeps its client connections in ascending address order, so
// which of two connections a list shows first depends on where the heap put
// them: each run of connection blocks (a "[n] - IP:" or "IPA:" line and the
// "> " lines under it) is compared in a fixed order, renumbered after it.
void SortConnectionBlocks(std::vector<std::string>& lines)
{
    static const std::regex start(R"(^(\[\d+\] - IP:|IPA:).*)");
    static const std::regex number(R"(^\[\d+\])");
    for (size_t i = 0; i < lines.size();) {
        if (!std::regex_match(lines[i], start)) {
            ++i;
            continue;
        }
        std::vector<std::vector<std::string>> blocks;
        size_t end = i;
        while (end < lines.size() && std::regex_match(lines[end], start)) {
            std::vector<std::string> block{std::regex_replace(lines[end], number, "[n]")};
            for (++end; end < lines.size() && lines[end].rfind("> ", 0) == 0; ++end) block.push_back(lines[end]);
            blocks.push_back(std::move(block));
        }
        std::sort(blocks.begin(), blocks.end());
        size_t at = i;
        for (size_t b = 0; b < blocks.size(); ++b) {
            for (std::string& line : blocks[b]) {
                if (line.rfind("[n]", 0) == 0) line = "[" + std::to_string(b) + "]" + line.substr(3);
                lines[at++] = std::move(line);
            }
        }
        i = end;
    }
}

// Besides the demo's queue, one queue of every other configured type, and
// a third agent who hot-desks (so has a personal queue); written into the
// demo's configuration database before the server's start.
void AddQueuesOfEveryType(const std::filesystem::path& folder)
{
    static const std::pair<const char*, const char*> queues[] = {
        {"CALLQ", "Demo Calls"},       {"AUTO", "Demo Script"},        {"IVRQ", "Demo Voice"},
        {"APPQ", "Demo Application"},  {"CNSLQ", "Demo Console"},      {"SRVQ", "Demo Service"},
        {"INTRQ", "Demo Internal"},    {"OUTBQ", "Demo Outbound"},     {"EMAIL", "Demo Mail"},
        {"CONDQ", "Demo Conditional"}, {"PICKQ", "Demo Pickup"}};
    std::vector<std::string> rows;
    int number = 201;
    for (const auto& [type, name] : queues)
        rows.push_back("insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, "
                       "In_Service, Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
                       "values ('QUE000" + std::to_string(number++) + "', '" + name + "', '" + type +
                       "', 1, 'Y', 'L', 'N', 'TEL', 20000)");
    // The call queue routes through the system queue that shares a skill
    // with it: the demo queue.
    rows.push_back("insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('QUE000201', "
                   "'SKL000101', 5)");
    rows.push_back("insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
                   "Permission_Unique, Device_Options) values ('AGT000103', 'AGT', 'demo3', 'Demo Agent Three', '', "
                   "'PGR000101', 'DCUSR')");
    rows.push_back("insert into Agent_Options (Agent_Unique_Ref, ICD_Ind, Hotdesking_Ind, Hotdesking_Active_Ind, "
                   "WEB_Ind, Console_Ind, Campaign_Ind, Mail_Ind, Voice_Ind, Script_Ind, Bespoke_App_Ind) values "
                   "('AGT000103', 'Y', 'Y', 'Y', 'N', 'N', 'N', 'N', 'N', 'N', 'N')");
    WriteConfigurationRows(folder, rows);
}

// A client's request record: the 8-byte head, the body zeroed up to `size`.
std::string Request(uint16_t type, uint32_t invoke, size_t size)
{
    std::string r;
    AppendRecordHeader(r, {type, rscRequest, invoke});
    r.resize(size, '\0');
    return r;
}

std::string Logon(const std::string& name, const std::string& extension)
{
    TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.LoginName = name;
    logon.Extension = extension;
    logon.ExtensionPhoneType = 1;
    std::string message;
    AppendClientLogon(message, logon);
    return message;
}

// A tap (request 602) of an agent (1), a queue (2) or a device (3).
std::string Tap(uint32_t invoke, const std::string& reference, uint32_t kind)
{
    std::string r = Request(602, invoke, 272);
    r.replace(8, reference.size(), reference);
    PutUInt32(r, 264, kind);
    r[268] = 1;  // interest
    return r;
}

class ReportsEndToEndTest : public TServiceProcessFixture {
protected:
    // The whole answer to one request: its lines, "<confirmation>" and
    // "<failure N>" where those came. The service event thread takes the
    // requests in order, so the answer to a request sent after it (a call
    // filter report of no section) marks its end.
    std::vector<std::string> Ask(uint16_t type, uint16_t sub)
    {
        const uint32_t asked = ++invoke_, marker = ++invoke_;
        std::vector<std::string> answer;
        if (!service_->Send(EncodeHeaderOnly(type, sub, asked)) || !service_->Send(EncodeHeaderOnly(25, 44, marker))) {
            ADD_FAILURE() << "the service port closed";
            return answer;
        }
        TServicePortBytes r;
        while (service_->Read(r)) {
            TServicePortHeader h;
            if (!DecodeServicePortHeader(r.data(), r.size(), h)) continue;
            if (h.InvokeId == marker) return answer;
            if (h.InvokeId != asked) continue;
            std::string text;
            uint16_t code = 0;
            if (h.EventType == etInformationText && DecodeTextRecord(r.data(), r.size(), text))
                answer.push_back(text);
            else if (h.EventType == etConfirmation)
                answer.push_back("<confirmation>");
            else if (h.EventType == etFailure && DecodeFailure(r.data(), r.size(), code))
                answer.push_back("<failure " + std::to_string(code) + ">");
            else
                answer.push_back("<record " + std::to_string(h.EventType) + ">");
        }
        ADD_FAILURE() << "no end of the answer to " << type << "/" << sub;
        return answer;
    }
    // Asks until the answer has `count` lines that `line` matches.
    bool WaitForLine(uint16_t type, uint16_t sub, const std::string& line, size_t count = 1)
    {
        const std::regex pattern(line);
        // The deadline only bounds a hang (a loaded machine is slow).
        for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
            const auto answer = Ask(type, sub);
            if (static_cast<size_t>(std::count_if(answer.begin(), answer.end(), [&](const std::string& l) {
                    return std::regex_match(l, pattern);
                })) == count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "not " << count << " lines " << line << " in " << type << "/" << sub << ":\n"
                      << ::testing::PrintToString(Ask(type, sub));
        return false;
    }
    // The PBX's call whose parties include each "device:state" given, -1
    // when none comes.
    int32_t CallWith(std::initializer_list<std::string> parties) { return PbxCallWith(control_, parties); }
    bool Do(const std::vector<std::string>& words, int32_t* call = nullptr) { return PbxDo(control_, words, call); }

    // Compares each sub-code's masked answer with the golden file
    // "e2e_<name>.txt" (each answer under a line "=== sub-code N").
    void ExpectGolden(const std::string& name, uint16_t type, std::initializer_list<uint16_t> subs)
    {
        std::string produced;
        for (uint16_t sub : subs) {
            produced += "=== sub-code " + std::to_string(sub) + "\n";
            std::vector<std::string> answer = Ask(type, sub);
            for (std::string& line : answer) line = Masked(line);
            SortConnectionBlocks(answer);
            // The runtime timer events are listed in the list's order, which
            // follows when each timer was last set again; with their times
            // masked they are compared as a set.
            const auto timer = [](const std::string& l) { return l.rfind("  TDS:", 0) == 0; };
            const auto first = std::find_if(answer.begin(), answer.end(), timer);
            std::sort(first, std::find_if_not(first, answer.end(), timer));
            for (const std::string& line : answer) produced += line + "\n";
        }
        const std::string path = std::string(BRENVO_TEST_DATA) + "/reports/e2e_" + name + ".txt";
        if (std::getenv("BRENVO_WRITE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << produced;
            return;
        }
        EXPECT_EQ(produced, ReadText(path)) << "golden file " << path;
    }

    // The PBX's control connection, the server process launched and its
    // service port connected, the server not started yet.
    void LaunchStopped()
    {
        std::string error;
        ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;
        Launch();
        ASSERT_TRUE(WaitForNotification("READY=1"));
        service_ = std::make_unique<TPortClient>(ConnectTo("127.0.0.1", port_));
        ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    }

    std::unique_ptr<TPortClient> service_;
    ctisim::TCtiSimClient control_;
    uint32_t invoke_ = 100;
};

TEST_F(ReportsEndToEndTest, EveryReportOfTheRunningServerOverADemoState)
{
    const uint16_t clientPort = PrepareDemo(kDemoDevices);
    ASSERT_NE(clientPort, 0);
    // The realtime figures of queues and agents are recounted with each full
    // statistics broadcast: here every half second, so that the reports read
    // them recounted.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                  "\"Full Statistics Broadcast Refresh\"=dword:000001f4\n");
    AddQueuesOfEveryType(folder_.Path());
    ASSERT_NO_FATAL_FAILURE(LaunchStopped());

    // Not running: each report type answers failure 5 and nothing else.
    for (uint16_t type = 23; type <= 31; ++type) {
        const uint16_t sub = type == 24 ? 26 : type == 25 ? 45 : type == 26 ? 47 : type == 27 ? 41 : 26;
        EXPECT_EQ(Ask(type, sub), std::vector<std::string>{"<failure 5>"}) << type;
    }

    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(service_->WaitForStatus(ssRunning));
    // Every device of the PBX monitored.
    ASSERT_TRUE(WaitForLine(27, 41, "   MonitorInd: True", 5));

    // A console that connects and never says a word: the connection report
    // lists it as every other connection.
    TTestClient idle;
    ASSERT_TRUE(idle.Connect(clientPort));
    // demo1 logs on at 2001 and makes itself ready; demo2 logs on at 2002
    // and stays not ready.
    TTestClient one, two;
    ASSERT_TRUE(one.Connect(clientPort));
    ASSERT_TRUE(one.Send(Logon("demo1", "2001")));
    ASSERT_EQ(Answers(*one.Drain(), 1), std::vector<int32_t>{-1});
    ASSERT_TRUE(one.Send(Request(12, 2, 20)));
    ASSERT_EQ(Answers(*one.Drain(), 2), std::vector<int32_t>{-1});
    ASSERT_TRUE(two.Connect(clientPort));
    ASSERT_TRUE(two.Send(Logon("demo2", "2002")));
    ASSERT_EQ(Answers(*two.Drain(), 1), std::vector<int32_t>{-1});
    ASSERT_TRUE(WaitForLine(23, 13, "    Device: 2001, ICD State: 2, .*"));

    // A caller rings the gateway: queued on the demo queue, offered to 2001,
    // answered there.
    int32_t first = -1;
    ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2000", "cli=01632960001"}, &first));
    const int32_t offered = CallWith({"2001:ringingin"});
    ASSERT_NE(offered, -1);
    ASSERT_TRUE(Do({"answer", "call=" + std::to_string(offered), "dev=2001"}));
    ASSERT_NE(CallWith({"9000:connected", "2001:connected"}), -1);
    ASSERT_TRUE(WaitForLine(23, 13, "  Calls \\(0\\):"));
    ASSERT_TRUE(WaitForLine(26, 47, "    Device: 2001, State:5, Cause:32"));
    // A second caller waits: demo1 is busy, demo2 not ready.
    int32_t second = -1;
    ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2000", "cli=01632960002"}, &second));
    ASSERT_TRUE(WaitForLine(23, 13, "  Calls \\(1\\):"));
    // A third rings the operator's phone and is deflected to 2002.
    int32_t third = -1;
    ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2003", "cli=01632960003"}, &third));
    ASSERT_NE(CallWith({"2003:ringingin"}), -1);
    ASSERT_TRUE(Do({"deflect", "call=" + std::to_string(third), "to=2002"}));
    ASSERT_NE(CallWith({"2002:ringingin"}), -1);
    ASSERT_TRUE(WaitForLine(26, 47, "    Device: 2002, State:3, Cause:28"));

    // demo1 taps the CT link; demo2 taps the operator's phone, the demo queue
    // and demo1, and joins the four broadcast audiences.
    ASSERT_TRUE(one.Send(Tap(3, "CTLINK", 3)));
    ASSERT_EQ(Answers(*one.Drain(), 3), std::vector<int32_t>{-1});
    ASSERT_TRUE(two.Send(Tap(2, "2003", 3)));
    ASSERT_TRUE(two.Send(Tap(3, "QUE000101", 2)));
    ASSERT_TRUE(two.Send(Tap(4, "AGT000101", 1)));
    std::string flags = Request(600, 5, 12);
    PutUInt32(flags, 8, 0x02 | 0x08 | 0x10 | 0x20);
    ASSERT_TRUE(two.Send(flags));
    const auto taps = two.Drain();
    ASSERT_TRUE(taps);
    for (int32_t invoke = 2; invoke <= 5; ++invoke) EXPECT_EQ(Answers(*taps, invoke), std::vector<int32_t>{-1});
    ASSERT_TRUE(WaitForLine(24, 29, "     Agents_LoggedIn: 2"));

    // Sub-code 110: the holding queue that the start-up creates.
    ExpectGolden("queue_list", 23, {10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 110});
    ExpectGolden("realtime_statistics", 24, {26, 27, 28, 29, 30, 31, 32, 33, 34, 35});
    ExpectGolden("filters", 25, {45, 46});
    ExpectGolden("call_list", 26, {47, 48, 49, 50});
    ExpectGolden("devices", 27, {34, 35, 36, 37, 38, 39, 40, 41, 42});
    ExpectGolden("connections", 28, {0});
    ExpectGolden("out_of_hours", 29, {0});
    ExpectGolden("offline", 30, {0});
    ExpectGolden("tapping", 31, {11, 12, 14, 18, 26});

    // Sub-codes out of range: failure 2 and no line; the tapping report
    // confirms first.
    const struct {
        uint16_t Type, Sub;
        std::vector<std::string> Answer;
    } outOfRange[] = {
        {24, 25, {"<failure 2>"}}, {24, 36, {"<failure 2>"}}, {25, 44, {"<failure 2>"}},
        {25, 47, {"<failure 2>"}}, {26, 46, {"<failure 2>"}}, {26, 51, {"<failure 2>"}},
        {27, 33, {"<failure 2>"}}, {27, 43, {"<failure 2>"}}, {31, 13, {"<confirmation>", "<failure 2>"}},
    };
    for (const auto& c : outOfRange) EXPECT_EQ(Ask(c.Type, c.Sub), c.Answer) << c.Type << "/" << c.Sub;

    one.Disconnect();
    two.Disconnect();
    idle.Disconnect();
    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The static configuration report of the running server lists, under each
// access group's "ObjectLinks", the devices that use it beside its resource
// groups, as the configuration load filed them.
TEST_F(ReportsEndToEndTest, AnAccessGroupsObjectLinksListItsDevicesAndResourceGroups)
{
    ASSERT_NE(PrepareDemo(kDemoDevices), 0);
    WriteConfigurationRows(
        folder_.Path(),
        {"insert into Resource_Access_Groups (Access_Group_Unique, Access_Group_Description, Access_Group_Flow_Type) "
         "values ('RAG000201', 'Side door', 'U')",
         "insert into Resource_Groups (Resource_Group_Unique, Resource_Group_Description, Access_Group_Unique) values "
         "('RES000201', 'Side desk', 'RAG000201')",
         "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
         "Access_Group_Unique) values ('DEV000201', '2009', 'USER', '', 'RAG000201')"});
    ASSERT_NO_FATAL_FAILURE(LaunchStopped());
    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(service_->WaitForStatus(ssRunning));

    const std::vector<std::string> answer = Ask(22, 29);
    const auto group = std::find(answer.begin(), answer.end(),
                                 " Unique:\"RAG000201\", Description:\"Side door\", Flow_Type:\"U\"");
    ASSERT_NE(group, answer.end()) << ::testing::PrintToString(answer);
    EXPECT_EQ(std::vector<std::string>(group + 1, std::min(group + 4, answer.end())),
              (std::vector<std::string>{" > Internal:0", " > ObjectLinks:2", "   > DEV000201, RES000201"}));

    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// Without full CT logging only the devices the configuration gives a class
// are monitored; the gateway gets its class after the monitoring pass that
// follows the CT logon, and is monitored then: a call rung there is queued.
TEST_F(ReportsEndToEndTest, WithoutFullCTLoggingTheConfiguredGatewayIsMonitoredAndQueuesItsCalls)
{
    // A spare phone beside the demo's: in no directory group, of no class.
    const uint16_t clientPort =
        PrepareDemo(std::string(kDemoDevices) + "device number=2009 kind=phone name=Spare\n", false);
    ASSERT_NE(clientPort, 0);
    ASSERT_NO_FATAL_FAILURE(LaunchStopped());
    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(service_->WaitForStatus(ssRunning));

    // The PBX sees the gateway monitored.
    bool gatewayMonitored = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !gatewayMonitored && std::chrono::steady_clock::now() < until;) {
        gatewayMonitored = control_.State().find("monitor=2000:") != std::string::npos;
        if (!gatewayMonitored) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(gatewayMonitored) << control_.State();
    int32_t call = -1;
    ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2000", "cli=01632960001"}, &call));
    EXPECT_TRUE(WaitForLine(23, 13, "  Calls \\(1\\):"));
    // A phone of no class in the configuration and without a busy lamp in
    // the directory (the demo's lamps watch 2001 to 2003) stays
    // unmonitored.
    const std::string pbx = control_.State();
    EXPECT_EQ(pbx.find("monitor=2009:"), std::string::npos) << pbx;

    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The full statistics (type 9) of the running server over the demo state:
// the links, the logged-on agent and operator and their devices, and one
// entry for each
// ICD, console and script queue with the summary counted from them; then a
// call offered to the agent shows in the engine's call list and the call
// history, and the agent's device is no longer available.
TEST_F(ReportsEndToEndTest, TheStatisticsReplyReadsTheRunningServer)
{
    const uint16_t clientPort = PrepareDemo(kDemoDevices);
    ASSERT_NE(clientPort, 0);
    AddQueuesOfEveryType(folder_.Path());
    // An operator of the console queue, at 2003, under a login name of its
    // own (the demo's operator "op1" serves other queues).
    WriteConfigurationRows(
        folder_.Path(),
        {"insert into Skill_Details (Skill_Unique_Ref, Skill_Name, Skill_Priority) values ('SKL000205', 'Desk', 1)",
         "insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('QUE000205', "
         "'SKL000205', 5)",
         "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
         "Permission_Unique, Device_Options) values ('AGT000105', 'CNSLA', 'desk1', 'Desk Operator', '2003', "
         "'PGR000101', 'DCUSR')",
         "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('AGT000105', "
         "'SKL000205', 5)"});
    ASSERT_NO_FATAL_FAILURE(LaunchStopped());
    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(service_->WaitForStatus(ssRunning));
    ASSERT_TRUE(WaitForLine(27, 41, "   MonitorInd: True", 5));
    // demo1 and the operator log on and make themselves ready.
    TTestClient one, op;
    ASSERT_TRUE(one.Connect(clientPort));
    ASSERT_TRUE(one.Send(Logon("demo1", "2001")));
    ASSERT_EQ(Answers(*one.Drain(), 1), std::vector<int32_t>{-1});
    ASSERT_TRUE(one.Send(Request(12, 2, 20)));
    ASSERT_EQ(Answers(*one.Drain(), 2), std::vector<int32_t>{-1});
    ASSERT_TRUE(WaitForLine(23, 13, "    Device: 2001, ICD State: 2, .*"));
    ASSERT_TRUE(op.Connect(clientPort));
    TClientLogonRecord operatorLogon;
    operatorLogon.InvokeId = 1;
    operatorLogon.ClientType = 4;
    operatorLogon.LoginName = "desk1";
    operatorLogon.Extension = "2003";
    operatorLogon.ExtensionPhoneType = 1;
    std::string logon;
    AppendClientLogon(logon, operatorLogon);
    ASSERT_TRUE(op.Send(logon));
    ASSERT_EQ(Answers(*op.Drain(), 1), std::vector<int32_t>{-1});
    ASSERT_TRUE(op.Send(Request(12, 2, 20)));
    ASSERT_EQ(Answers(*op.Drain(), 2), std::vector<int32_t>{-1});
    ASSERT_TRUE(WaitForLine(23, 19, "    Device: 2003, Operator State: 2"));

    struct TReply {
        TStatisticsRecord Figures;
        std::map<std::string, TStatisticsQueueEntry> Queues;
        TStatisticsSummary Summary;
    };
    const auto statistics = [&]() {
        TReply reply;
        const uint32_t invoke = ++invoke_;
        EXPECT_TRUE(service_->Send(EncodeHeaderOnly(etStatistics, 0, invoke)));
        TServicePortBytes r;
        TServicePortHeader h;
        while (service_->Read(r))
            if (DecodeServicePortHeader(r.data(), r.size(), h) && h.InvokeId == invoke) break;
        EXPECT_EQ(h.EventType, etStatistics);
        std::vector<TStatisticsQueueEntry> entries;
        EXPECT_TRUE(DecodeStatistics(r.data(), r.size(), entries, reply.Summary, &reply.Figures));
        for (const TStatisticsQueueEntry& e : entries) reply.Queues[e.Reference] = e;
        return reply;
    };

    const TReply ready = statistics();
    EXPECT_TRUE(ready.Figures.CTLinkActive);
    EXPECT_TRUE(ready.Figures.ConfigDatabaseActive);
    EXPECT_TRUE(ready.Figures.LoggingDatabaseActive);
    EXPECT_TRUE(ready.Figures.ClientServerActive);
    EXPECT_FALSE(ready.Figures.VoiceClientConnected);  // no voice server here
    EXPECT_EQ(ready.Figures.ClientConnections, 2);
    EXPECT_EQ(ready.Figures.LoggedOnICDAgents, 2);
    EXPECT_EQ(ready.Figures.LoggedOnOtherAgents, 0);
    EXPECT_EQ(ready.Figures.AvailableAgentDevices, 2);  // any logged-on agent's, the operator's too
    EXPECT_EQ(ready.Figures.AvailableOperatorDevices, 1);
    EXPECT_EQ(ready.Figures.TelephonyCalls, 0);
    EXPECT_GT(ready.Figures.RuntimeEvents, 0);  // the broadcasts and the end of day at least
    // Kind 1: ICD queues and the pickup queue; 5: the conditional ICD queue
    // and the console queues (the demo's "Reception" among them); 3: script
    // queues. Application, service, outbound, call and personal queues are
    // not reported.
    const std::map<std::string, int32_t> kinds = {
        {"QUE000101", 1}, {"QUE000103", 5}, {"QUE000202", 3}, {"QUE000203", 3}, {"QUE000205", 5},
        {"QUE000207", 1}, {"QUE000209", 1}, {"QUE000210", 5}, {"QUE000211", 1}};
    std::map<std::string, int32_t> reported;
    for (const auto& [reference, entry] : ready.Queues) reported[reference] = entry.Kind;
    EXPECT_EQ(reported, kinds);
    ASSERT_EQ(ready.Queues.count("QUE000101"), 1u);
    const TStatisticsQueueEntry& sales = ready.Queues.at("QUE000101");
    EXPECT_EQ(sales.ValueA, 0);
    EXPECT_EQ(sales.ValueB, 1);  // demo1 is ready in it
    EXPECT_EQ(sales.ValueC, 1);
    EXPECT_EQ(sales.Flag, 0);
    ASSERT_EQ(ready.Queues.count("QUE000205"), 1u);
    EXPECT_EQ(ready.Queues.at("QUE000205").ValueB, 1);  // the operator, ready in it
    EXPECT_EQ(ready.Queues.at("QUE000205").ValueC, 1);
    EXPECT_EQ(ready.Summary.Kind1Queues, 4);
    EXPECT_EQ(ready.Summary.Kind5Queues, 3);
    EXPECT_EQ(ready.Summary.ScriptQueues, 2);
    EXPECT_EQ(ready.Summary.FlaggedQueues, 0);

    int32_t call = -1;
    ASSERT_TRUE(Do({"ring", "trunk=9000", "to=2000", "cli=01632960001"}, &call));
    ASSERT_NE(CallWith({"2001:ringingin"}), -1);
    const TReply offered = statistics();
    EXPECT_GE(offered.Figures.TelephonyCalls, 1);
    EXPECT_GE(offered.Figures.OpenCallHistory, 1);
    EXPECT_EQ(offered.Figures.AvailableAgentDevices, 1);  // the operator's
    EXPECT_EQ(offered.Figures.AvailableOperatorDevices, 1);

    ASSERT_TRUE(service_->Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
}  // namespace server::testing
