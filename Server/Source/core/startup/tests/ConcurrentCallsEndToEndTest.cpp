// Calls that arrive together at the demo gateway on a started system: ten
// callers ring it within a moment, ten agents logged on over the client port
// pick up their phones when they ring, and every caller ends up talking to an
// agent. With "Queued Call Processing" off the gateway carries one queued call
// at a time: the calls that collide with it wait for it and are routed after
// it, in the default collision mode "None" too; with it on, all of them at
// once.
#include <sstream>

#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

constexpr int kAgents = 10;

// The demo PBX with ten agent phones 2001 to 2010.
constexpr const char* kTenPhones =
    "user name=DEMOCTS password=demo%20pw\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2001 kind=phone\ndevice number=2002 kind=phone\ndevice number=2003 kind=phone\n"
    "device number=2004 kind=phone\ndevice number=2005 kind=phone\ndevice number=2006 kind=phone\n"
    "device number=2007 kind=phone\ndevice number=2008 kind=phone\ndevice number=2009 kind=phone\n"
    "device number=2010 kind=phone\n";

void SQLiteFiles(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

std::string Extension(int agent) { return std::to_string(2000 + agent); }

// Agents demo3 to demo10 at 2003 to 2010, skilled like the demo's two.
std::vector<std::string> MoreAgents()
{
    std::vector<std::string> rows;
    for (int i = 3; i <= kAgents; ++i) {
        const std::string n = std::to_string(i);
        const std::string ref = "'AGT0001" + std::string(i < 10 ? "0" : "") + n + "'";
        rows.push_back("insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
                       "Permission_Unique, Device_Options) select " + ref + ", 'AGT', 'demo" + n + "', 'Demo Agent " + n +
                       "', '" + Extension(i) + "', 'PGR000101', 'DCUSR'");
        rows.push_back("insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) select " + ref +
                       ", 'SKL000101', 5");
    }
    return rows;
}

// The PBX's calls, one line each, as "call id=N ... party=D:S ...".
std::vector<std::string> CallLines(TDemoSystem& s)
{
    std::vector<std::string> out;
    std::istringstream lines(s.control.State());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("call id=", 0) == 0) out.push_back(line);
    return out;
}

bool IsAgentPhone(const std::string& device)
{
    return device.size() == 4 && device >= Extension(1) && device <= Extension(kAgents);
}

void TenCallsAllReachAgents(bool queuedCallProcessing)
{
    TDemoSystem s(SQLiteFiles, MoreAgents(), nullptr, kTenPhones, 2 + kAgents);
    ASSERT_TRUE(s.startup->Server()->IsListening());
    ASSERT_TRUE(s.AllMonitored());
    // Set where the routing thread reads it: under its lock.
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        r.StaticDetails()->CfgDetails->QueuedCallProcessing = queuedCallProcessing;
        return true;
    }));

    std::vector<std::unique_ptr<TTestClient>> agents;
    for (int i = 1; i <= kAgents; ++i) {
        auto agent = std::make_unique<TTestClient>();
        ASSERT_TRUE(agent->Connect(s.startup->Server()->Listener().HostPort()));
        ASSERT_TRUE(agent->Send(DemoLogon("demo" + std::to_string(i), Extension(i))));
        const auto messages = agent->Drain();
        ASSERT_TRUE(messages);
        ASSERT_EQ(Answers(*messages, 1), std::vector<int32_t>{-1}) << i << "\n" << s.Trace();
        std::string ready;
        common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
        ready.resize(20, '\0');
        ASSERT_TRUE(agent->Send(ready));
        ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
            TDeviceQueueItem* d = r.DeviceList().FindDevice(Extension(i).c_str());
            return d && d->AgentICDStatus.load() == AG_READY;
        })) << i << "\n" << s.Trace();
        agents.push_back(std::move(agent));
    }

    // Ten callers ring the gateway one right after the other.
    for (int i = 0; i < kAgents; ++i)
        ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2000", "cli=0163296000" + std::to_string(i)})) << s.lastRc;

    // Each agent picks up when its phone rings, until every caller talks
    // to an agent (or a generous deadline passes).
    int talking = 0;
    for (int round = 0; round < 3000 && talking < kAgents; ++round) {
        talking = 0;
        for (const std::string& line : CallLines(s)) {
            int callId = std::stoi(line.substr(8));
            bool caller = false;
            std::string agent;
            std::istringstream fields(line);
            for (std::string field; fields >> field;) {
                if (field.rfind("party=", 0) != 0) continue;
                const std::string party = field.substr(6);
                const std::string device = party.substr(0, party.find(':'));
                const std::string state = party.substr(party.find(':') + 1);
                if (device == "9000" && state == "connected") caller = true;
                if (IsAgentPhone(device) && state == "connected") agent = device;
                if (IsAgentPhone(device) && state == "ringingin")
                    s.Do({"answer", "call=" + std::to_string(callId), "dev=" + device});
            }
            if (caller && !agent.empty()) ++talking;
        }
        if (talking < kAgents) ::usleep(20000);
    }
    EXPECT_EQ(talking, kAgents) << s.control.State() << "\n" << s.Trace();
    // No call is left waiting for the gateway.
    EXPECT_TRUE(s.RouterSees([](TICDEnvironment& r) { return r.CollidedCallCount() == 0; }));
}

TEST(ConcurrentCallsEndToEnd, TenCallsAtOneGatewayAllReachAgents) { TenCallsAllReachAgents(false); }

// With "Queued Call Processing" on the gateway carries the ten at once: each
// call it dials to an agent (the PBX names no primary call for it) pairs with
// the queued call that dialled that agent.
TEST(ConcurrentCallsEndToEnd, TenQueuedCallsAtOnceAllReachAgents) { TenCallsAllReachAgents(true); }

}  // namespace
}  // namespace server::firstcall
