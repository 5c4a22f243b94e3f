// The first call end to end (shared by the SQLite and the PostgreSQL test): the demo PBX (ctisimd) rings its gateway, the
// started system queues the call on the demo queue and offers it to the
// agent logged on over the client protocol, the agent answers, the caller
// clears, and the call's and the agent's history reach the logging
// database through the update journal.
//
// The configuration is the demo folder's (DemoRows.h: queue "Demo Sales"
// for the gateway's calls, agents demo1 at 2001 and demo2 at 2002). The
// router trace is collected and printed when a step fails.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/core/startup/demo/DemoRows.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "common/protocol/CommunityRequests.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "common/platform/cti/ttapi.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/DemoSetupCache.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

namespace server::firstcall {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using server::testing::TTestClient;

// The demo PBX of scripts/run.sh.
inline constexpr const char* kDevices =
    "user name=DEMOCTS password=demo%20pw\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n"
    "device number=2003 kind=phone\n";
inline constexpr int kDeviceCount = 5;

// A started system on the demo folder: ctisimd, SQLite databases with the
// demo rows, the router logged on with every device monitored, the client
// protocol port open.
// The service client's password of the demo system's folder.
inline constexpr const char* kDemoServicePassword = "Demo-Service-Key";

struct TDemoSystem {
    // `fill` names the two databases (configuration, logging) of the
    // program folder given.
    using TFill = std::function<void(TICDDatabases&, const std::string& folder)>;
    // `extraRows`: configuration rows written after the demo rows.
    // `applicationLoop`: the program's main loop, for the steps that run
    // there (none: they are not run).
    // `devices`: the PBX's device file in place of the demo's, with the
    // number of devices it lists.
    explicit TDemoSystem(TFill fill, std::vector<std::string> extraRows = {},
                         common::IMessageLoop* applicationLoop = nullptr, const char* devices = kDevices,
                         int deviceCount = kDeviceCount)
        : daemon(CTISIMD_PATH, devices), fill_(std::move(fill)), extraRows_(std::move(extraRows)),
          deviceCount_(deviceCount)
    {
        std::string error;
        if (!daemon.Start(error)) throw std::runtime_error(error);
        ::setenv("CTISIM_SOCKET", daemon.SocketPath().c_str(), 1);
        folder = daemon.Folder() + "/program/";
        fs::create_directories(folder);
        fs::copy_file(KTTAPI2X_PATH, folder + "libkttapi2x.so");
        ::setenv("BRENVO_HOME", folder.c_str(), 1);
        PrepareDatabases();

        thread = std::make_unique<TICDMainServiceThread>(
            applicationLoop, true, [](TICDMainServiceThread&, uint8_t, int32_t) {}, TMainServiceHooks{}, true,
            folder + "registry.reg");
        TSystemStartupOptions options;
        options.CreateTTSAPI = [this] { return std::make_unique<TTSAPI>(folder); };
        options.WriteRecoveryFlag = [](const std::string&) { return true; };
        startup = std::make_unique<TICDSystemStartup>(std::move(options));

        // The registry's settings at their defaults (the folder has no
        // registry file yet), then the demo PBX's link.
        TICDCfgDetails& cfg = *thread->StaticDetails->CfgDetails;
        thread->LoadRegistryConfiguration(cfg);
        cfg.CTDriverName = std::string(TTSAPI::kDriver2xName);
        cfg.CTUserName = "DEMOCTS";
        cfg.CTUserPassword = common::EncodeText("demo pw", common::kPasswordScrambleKey);
        // A service client's password of the folder's own: no registration
        // is accepted with the built-in one.
        cfg.ServiceClientPassword = common::EncodeText(kDemoServicePassword, common::kPasswordScrambleKey);
        cfg.FullCTLoggingMode = true;
        cfg.CTLinkTimeoutDelay = 20000;
        cfg.LoggingDatabaseStatus = 1;
        cfg.ServerPortNo = 0;  // any free port
        // The history is written only with "Database Updates" on.
        cfg.DatabaseUpdates = true;
        thread->DatabaseUpdates = true;
        auto databases = std::make_unique<TICDDatabases>(thread.get());
        FillDatabases(*databases);
        thread->Databases = std::move(databases);

        // Through the hooks the service thread runs: they join the router's
        // notifications to the client protocol server.
        startup->Install(hooks);
        hooks.CreateRouter(*thread);
        startup->Router()->SetRouterTrace(
            [this](const std::string& line) {
                std::scoped_lock guard(traceLock);
                trace.push_back(line);
            },
            true);
        hooks.CreateClientProtocolServer(*thread);
        hooks.InitializeSystem(*thread);
        if (!control.Connect(daemon.SocketPath(), error)) throw std::runtime_error(error);
    }
    ~TDemoSystem()
    {
        if (startup->Router()) hooks.ShutdownComponents(*thread);
        thread->Databases->DisconnectDatabases(false);
        ::unsetenv("BRENVO_HOME");
    }

    void FillDatabases(TICDDatabases& databases) { FillDatabases(databases, folder); }
    void FillDatabases(TICDDatabases& databases, const std::string& where)
    {
        fill_(databases, where);
        databases.StaticDatabase->Disabled = false;
        databases.DynamicDatabase->Disabled = false;
    }
    // The names below `where` of the two databases when both are SQLite
    // files there; false otherwise (on PostgreSQL).
    bool SQLiteFilesIn(const std::string& where, std::vector<std::string>& names)
    {
        TICDDatabases databases;
        FillDatabases(databases, where);
        names.clear();
        for (const common::TSQLDatabaseItem* item : {databases.StaticDatabase, databases.DynamicDatabase}) {
            if (item->DriverName != common::testing::kSQLiteDriver || !item->DatabaseName.starts_with(where))
                return false;
            names.push_back(item->DatabaseName.substr(where.size()));
        }
        return true;
    }
    // As obrantis_demo_setup does before the first start. Files of the
    // folder are made once per test run for each set of extra rows and
    // copied (under the sanitizers the schemas and rows cost a good part of
    // a second, paid by dozens of tests): each test still starts on its own
    // untouched files. A rebuilt test program makes them anew.
    void PrepareDatabases()
    {
        std::vector<std::string> names;
        if (!SQLiteFilesIn(folder, names)) return MakeDatabases(folder);
        std::vector<std::string> parts = {"startup demo databases"};
        std::string error;
        if (!common::testsupport::AppendThisProgram(parts, error)) throw std::runtime_error(error);
        parts.insert(parts.end(), names.begin(), names.end());
        parts.push_back(std::to_string(extraRows_.size()));
        parts.insert(parts.end(), extraRows_.begin(), extraRows_.end());
        const auto make = [&](const std::string& work, const std::vector<std::string>&, std::string& failure) {
            std::vector<std::string> there;
            if (!SQLiteFilesIn(work + "/", there) || there != names) {
                failure = "the demo databases are not named alike in " + work;
                return false;
            }
            try {
                MakeDatabases(work + "/");
            } catch (const std::exception& e) {
                failure = e.what();
                return false;
            }
            return true;
        };
        if (!common::testsupport::CopyOfMade(parts, {}, folder, error, make)) throw std::runtime_error(error);
    }
    // Both schemas, the key counters and the demo rows, in the databases
    // of the program folder `where`.
    void MakeDatabases(const std::string& where)
    {
        TICDDatabases databases;
        FillDatabases(databases, where);
        if (databases.ConnectStaticDatabase() != 0 || databases.ConnectDynamicDatabase() != 0)
            throw std::runtime_error("the demo databases cannot be connected");
        if (CreateEmptyDatabase(*databases.ConnectionOf(icddtStatic), TSchemaDatabase::Configuration) != 0 ||
            CreateEmptyDatabase(*databases.ConnectionOf(icddtDynamic), TSchemaDatabase::Logging) != 0 ||
            SeedUniqueNumbers(databases) != 0)
            throw std::runtime_error("the demo tables cannot be created");
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
        std::vector<std::string> rows(std::begin(demo::kDemoRows), std::end(demo::kDemoRows));
        rows.insert(rows.end(), extraRows_.begin(), extraRows_.end());
        for (const std::string& sql : rows) {
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.ExecSQL(sql, code, 3, "demo");
            if (code != 0) throw std::runtime_error("a demo row cannot be written: " + sql);
        }
        databases.DisconnectDatabases(false);
    }

    bool AllMonitored()
    {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             startup->Router()->MonitoredDeviceCount.load() < deviceCount_ && std::chrono::steady_clock::now() < until;)
            ::usleep(10000);
        return startup->Router()->MonitoredDeviceCount.load() == deviceCount_;
    }
    bool RouterSees(const std::function<bool(TICDEnvironment&)>& done)
    {
        TICDEnvironment& router = *startup->Router();
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < until;) {
            {
                std::scoped_lock guard(router.RouteThread()->RoutingLock());
                if (done(router)) return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    // The PBX's call whose parties include each "device:state" given, -1
    // when none comes.
    int32_t CallWith(std::initializer_list<std::string> parties)
    {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < until;) {
            std::istringstream lines(control.State());
            for (std::string line; std::getline(lines, line);) {
                bool all = line.rfind("call id=", 0) == 0;
                for (const std::string& p : parties) all = all && line.find(" party=" + p) != std::string::npos;
                if (all) return std::stoi(line.substr(8));
            }
            ::usleep(10000);
        }
        return -1;
    }
    bool Do(std::vector<std::string> words, int32_t* call = nullptr)
    {
        ctisim::TCtiSimClient::TReply reply = control.Command(words);
        lastRc = reply.Rc;
        return reply.Rc == 0 && (!call || reply.Line.Int("call", *call, -1));
    }
    // The rows of a logging table, counted by a connection of its own.
    int CountRows(const std::string& sql)
    {
        TICDDatabases reader;
        FillDatabases(reader);
        if (reader.ConnectDynamicDatabase() != 0) return -1;
        int count = -1;
        {
            common::TSQLDatabaseConnectionItem& c = *reader.ConnectionOf(icddtDynamic);
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL(sql, code, 1, "Test");
            if (code == 0) count = c.Query.Eof() ? 0 : c.Query.Fields(0).AsInteger();
            c.Query.Close();
        }
        reader.DisconnectDatabases(false);
        return count;
    }
    // The rows of a logging table query, one line each, fields joined by "|".
    std::string Rows(const std::string& sql)
    {
        TICDDatabases reader;
        FillDatabases(reader);
        if (reader.ConnectDynamicDatabase() != 0) return "(no connection)";
        std::string out;
        {
            common::TSQLDatabaseConnectionItem& c = *reader.ConnectionOf(icddtDynamic);
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL(sql, code, 1, "Test");
            while (code == 0 && !c.Query.Eof()) {
                for (int i = 0; i < c.Query.FieldCount(); ++i) out += c.Query.Fields(i).AsString() + "|";
                out += "\n";
                c.Query.Next();
            }
            c.Query.Close();
        }
        reader.DisconnectDatabases(false);
        return out;
    }
    std::string Trace()
    {
        std::scoped_lock guard(traceLock);
        std::string out;
        for (const std::string& line : trace) out += line + "\n";
        return out;
    }

    ctisim::TCtiSimDaemon daemon;
    TFill fill_;
    std::vector<std::string> extraRows_;
    int deviceCount_;
    ctisim::TCtiSimClient control;
    std::string folder;
    std::unique_ptr<TICDMainServiceThread> thread;
    std::unique_ptr<TICDSystemStartup> startup;
    TMainServiceHooks hooks;
    int32_t lastRc = 0;
    std::mutex traceLock;
    std::vector<std::string> trace;
};

using server::testing::Answers;

// The logon (invoke 1) of a demo agent at its phone.
inline std::string DemoLogon(const std::string& name, const std::string& extension, int32_t phoneType = 1)
{
    common::TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.ClientType = 0;
    logon.LoginName = name;
    logon.Password = "";  // the demo agents have none
    logon.Extension = extension;
    logon.ExtensionPhoneType = phoneType;
    std::string message;
    common::AppendClientLogon(message, logon);
    return message;
}

// The logon (invoke 1) of agent demo1 at its phone 2001.
inline std::string Demo1Logon()
{
    return DemoLogon("demo1", "2001");
}

// The first call on a started demo system: logon and ready, the ring at
// the gateway, the offer to the agent, the answer, the clear and the history.
// `destinationAgent`: demo2 is logged on (not ready) at 2002, where demo1
// transfers the caller, so the destination keeps a history of its own.
inline void RunFirstCall(TDemoSystem& s, bool destinationAgent = false)
{
    for (const TICDEventLogEntry& e : s.thread->ReportEntries())
        if (e.Code.rfind("ERR", 0) == 0) ADD_FAILURE() << e.Code << " " << e.Description;
    ASSERT_TRUE(s.startup->Server()->IsListening());
    ASSERT_TRUE(s.AllMonitored());

    // demo1 logs on at 2001 and makes itself ready.
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(agent.Send(Demo1Logon()));
    auto messages = agent.Drain();
    ASSERT_TRUE(messages);
    ASSERT_EQ(Answers(*messages, 1), std::vector<int32_t>{-1}) << s.Trace();

    TTestClient destination;
    if (destinationAgent) {
        ASSERT_TRUE(destination.Connect(s.startup->Server()->Listener().HostPort()));
        ASSERT_TRUE(destination.Send(DemoLogon("demo2", "2002")));
        const auto answers = destination.Drain();
        ASSERT_TRUE(answers);
        ASSERT_EQ(Answers(*answers, 1), std::vector<int32_t>{-1}) << s.Trace();
    }

    std::string ready;
    common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
    ready.resize(20, '\0');
    ASSERT_TRUE(agent.Send(ready));
    ASSERT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2001");
        return d && d->AgentICDStatus.load() == AG_READY;
    })) << s.Trace();

    // A caller on trunk 9000 rings the gateway: the call is queued on the
    // demo queue and offered to 2001.
    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2000", "cli=01632960001"}, &call));
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        return c && c->Queue && c->Queue->QueueRef == "QUE000101";
    })) << s.Trace();
    const int32_t offered = s.CallWith({"2001:ringingin"});
    ASSERT_NE(offered, -1) << s.control.State() << "\n" << s.Trace();
    // The agent's client hears of the call offered: a call information
    // record with the offer status whose call information names the demo
    // queue and the caller's number.
    std::optional<common::TCallInformationHead> offer;
    std::string information;
    while (!offer) {
        const auto m = agent.NextMessage();
        if (!m) break;
        common::TCallInformationHead head;
        std::string_view body;
        if (common::DecodeCallInformationRecord(*m, head, body)) {
            offer = head;
            information = body;
        }
    }
    ASSERT_TRUE(offer) << s.Trace();
    EXPECT_EQ(offer->Status, 1);
    EXPECT_NE(information.find("QUE000101"), std::string::npos);
    EXPECT_NE(information.find("01632960001"), std::string::npos);

    // The agent answers; the gateway hands the caller over to the agent:
    // 2001 talks to the trunk.
    // The agent answers through its client: the call-control answer of the
    // call the offer named (by the queued call's index), at its own device.
    int32_t index = -1;
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        if (c != nullptr) index = c->CallIndex();
        return c != nullptr;
    }));
    std::string answer;
    common::AppendRecordHeader(answer, {common::crtCallControl, common::rscRequest, 3});
    answer.resize(120, '\0');
    common::PutUInt32(answer, 52, 0);  // answer
    common::PutUInt32(answer, 60, static_cast<uint32_t>(index));
    ASSERT_TRUE(agent.Send(answer));
    EXPECT_EQ(agent.AnswerTo(3), std::vector<int32_t>{-1}) << s.Trace();
    const int32_t talking = s.CallWith({"9000:connected", "2001:connected"});
    ASSERT_NE(talking, -1) << s.control.State() << "\n" << s.Trace();
    // The PBX hands the caller over on the gateway's enquiry call to the
    // agent; the caller's first call ends. The router has followed the
    // hand-over before the agent consults, a moment later, as a person would.
    EXPECT_EQ(talking, offered);
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(talking);
        return r.CallList().FindCall(call) == nullptr && c != nullptr &&
               c->Connections->FindByDevice(r.DeviceList().FindDevice("2001")) != nullptr;
    })) << s.Trace();
    ::usleep(20000);

    // The agent consults 2002 and transfers the caller there; the caller
    // clears.
    int32_t consultation = -1;
    ASSERT_TRUE(s.Do({"consult", "call=" + std::to_string(talking), "dev=2001", "to=2002"}, &consultation))
        << s.lastRc << "\n" << s.control.State();
    ASSERT_TRUE(s.Do({"answer", "call=" + std::to_string(consultation), "dev=2002"})) << s.control.State();
    ASSERT_TRUE(s.Do({"transfer", "call=" + std::to_string(talking), "other=" + std::to_string(consultation),
                      "dev=2001"}))
        << s.lastRc << "\n" << s.control.State();
    const int32_t transferred = s.CallWith({"9000:connected", "2002:connected"});
    ASSERT_NE(transferred, -1) << s.control.State() << "\n" << s.Trace();
    EXPECT_EQ(transferred, consultation);  // the enquiry call goes on
    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(transferred), "dev=9000"}))
        << s.lastRc << "\n" << s.control.State();
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        for (int32_t id : {call, offered, talking, consultation, transferred})
            if (r.CallList().FindCall(id) != nullptr) return false;
        return true;
    })) << s.Trace();
    // demo1 transferred one call out and none in; demo2, when logged on at
    // 2002, one in.
    auto counters = [&](const char* agent) {
        TICDAgentDetails* a = s.thread->StaticDetails->AgentList->FindAgent(agent);
        TRealtimeHandlingItem::TCounters c{};
        if (a == nullptr || a->HandlingItem == nullptr) {
            ADD_FAILURE() << agent << " has no statistics";
            return c;
        }
        TICDRealtimeDetails& realtime = *s.thread->RealtimeDetails;
        realtime.Lock();
        c = a->HandlingItem->Counters;
        realtime.Unlock();
        return c;
    };
    // The statistics count the transfer once the router has handled the
    // end of the calls, which a loaded machine may finish a little later.
    const auto countedBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (counters("AGT000101").Transfered_Out_Calls == 0 ||
           (destinationAgent && counters("AGT000102").Transfered_In_Calls == 0)) {
        if (std::chrono::steady_clock::now() >= countedBy) break;
        ::usleep(10000);
    }
    EXPECT_EQ(counters("AGT000101").Transfered_Out_Calls, 1);
    EXPECT_EQ(counters("AGT000101").Transfered_In_Calls, 0);
    if (destinationAgent) {
        EXPECT_EQ(counters("AGT000102").Transfered_In_Calls, 1);
    }

    // The history reaches the logging database once the journal is replayed:
    // the queued call's row with its queue and agent, its offer, acceptance,
    // connection and finish at the agent, the transfer's link row, and the
    // agent's logon and ready.
    const std::vector<std::string> checks = {
        "select count(*) from Call_Details_001 where CLI = '01632960001' and "
        "Delivery_Queue_Unique_Ref = 'QUE000101' and Agent_Unique_Ref = 'AGT000101'",
        "select count(*) from Call_Details_002 where Call_Event = 'ACOFF' and Agent_Unique_Ref = 'AGT000101'",
        "select count(*) from Call_Details_002 where Call_Event = 'ACAPT' and Agent_Unique_Ref = 'AGT000101'",
        "select count(*) from Call_Details_002 where Call_Event = 'CONN' and Agent_Unique_Ref = 'AGT000101' and "
        "Device = 'QUE000101'",
        "select count(*) from Call_Details_002 where Call_Event = 'ACFIN' and Agent_Unique_Ref = 'AGT000101'",
        "select count(*) from Agent_Details_001 where Agent_Event = 'LOGON' and Agent_Unique_Ref = 'AGT000101'",
        "select count(*) from Agent_Details_001 where Agent_Event = 'ARDY' and Agent_Unique_Ref = 'AGT000101'",
        // The agent's consultation transfer: the caller's call at the agent
        // as the call, the agent's enquiry to 2002 as the enquiry call (its
        // row marked transferred by the agent; the caller took the agent's
        // place on it, so it ends with the caller's number).
        "select count(*) from Call_Details_003 l join Call_Details_001 p on p.Call = l.Call "
        "join Call_Details_001 e on e.Call = l.Enquiry_Call where l.Link_Type = 'T' and l.Call_Type = 'S' and "
        "p.CLI = '01632960001' and p.Call_Type = 'I' and p.Agent_Unique_Ref = 'AGT000101' and "
        "e.Call_Type = 'O' and e.DDI = '2002' and e.Agent_Unique_Ref = 'AGT000101' and e.Completion_Code = 'ATFR'",
        // The destination: without an agent at 2002 it keeps no history of
        // its own; with demo2 there, its call is the link's destination.
        destinationAgent
            ? "select count(*) from Call_Details_003 l join Call_Details_001 d on d.Call = l.Destination_Call "
              "where l.Link_Type = 'T' and d.Agent_Unique_Ref = 'AGT000102'"
            : "select count(*) from Call_Details_003 where Link_Type = 'T' and coalesce(Destination_Call, '') = ''",
    };
    auto allLogged = [&] {
        for (const std::string& sql : checks)
            if (s.CountRows(sql) < 1) return false;
        return true;
    };
    bool logged = allLogged();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !logged && std::chrono::steady_clock::now() < until;) {
        ::usleep(50000);
        logged = allLogged();
    }
    if (!logged)
        for (const std::string& sql : checks) ADD_FAILURE() << s.CountRows(sql) << " rows: " << sql;
    // One link row: the gateway's hand-over of the queued call to the agent
    // is no transfer between two calls of the history. And no call row
    // outside the transfer's chain: the caller's talk with demo1 after the
    // hand-over goes on in the queued call's row.
    const std::string all = s.Rows("select * from Call_Details_001") + s.Rows("select * from Call_Details_003");
    EXPECT_EQ(s.CountRows("select count(*) from Call_Details_003"), 1) << all;
    EXPECT_EQ(s.CountRows("select count(*) from Call_Details_001 c where not exists (select 1 from "
                          "Call_Details_003 l where c.Call in (l.Call, l.Enquiry_Call, l.Destination_Call))"),
              0)
        << all;
    EXPECT_EQ(s.CountRows("select count(*) from Call_Details_001"), destinationAgent ? 3 : 2) << all;
}

// A client taps phone 2003 (request 602) and a call rung there through the
// demo PBX streams its CT events to it (records 224): ringing, connected and
// cleared, in order, with the PBX's parties and identifiers and the call's
// numbers; then a feature set at the phone. A connection without logon may
// neither enable events (request 604) nor tap.
inline void RunTappedDeviceCall(TDemoSystem& s)
{
    ASSERT_TRUE(s.startup->Server()->IsListening());
    // "Client Send Queue Limit" is not in the demo registry: its default.
    EXPECT_EQ(s.startup->Server()->Listener().SendQueueLimit(), TICDServer::DefaultSendQueueLimit);
    // Nor is "Max Connections Per Address".
    EXPECT_EQ(s.startup->Server()->Listener().MaxConnectionsPerAddress(), TICDServer::DefaultMaxConnectionsPerAddress);
    ASSERT_TRUE(s.AllMonitored());
    TTestClient watcher;
    ASSERT_TRUE(watcher.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(watcher.Send(Demo1Logon()));
    ASSERT_EQ(Answers(*watcher.Drain(), 1), std::vector<int32_t>{-1}) << s.Trace();

    auto tap = [](int32_t invoke, const std::string& device) {
        std::string r;
        common::AppendRecordHeader(r, {602, common::rscRequest, static_cast<uint32_t>(invoke)});
        r.resize(272, '\0');
        r.replace(8, device.size(), device);
        common::PutUInt32(r, 264, 3);  // a device
        r[268] = 1;                    // interest
        return r;
    };
    ASSERT_TRUE(watcher.Send(tap(2, "2003")));
    ASSERT_EQ(Answers(*watcher.Drain(), 2), std::vector<int32_t>{-1}) << s.Trace();

    // A connection without logon or registration may not enable events, so
    // stays logged out and may not tap.
    TTestClient anonymous;
    ASSERT_TRUE(anonymous.Connect(s.startup->Server()->Listener().HostPort()));
    std::string enable;
    common::AppendRecordHeader(enable, {604, common::rscRequest, 1});
    enable.resize(16, '\0');
    enable[8] = 1;  // enable
    ASSERT_TRUE(anonymous.Send(enable));
    ASSERT_TRUE(anonymous.Send(tap(2, "2003")));
    const auto refused = anonymous.Drain();
    ASSERT_TRUE(refused);
    EXPECT_EQ(Answers(*refused, 1), std::vector<int32_t>{1});
    EXPECT_EQ(Answers(*refused, 2), std::vector<int32_t>{1});
    // Registered as the service client, the same connection enables events
    // (answered with its logon record, no failure) and, acting for its
    // service companion, may tap.
    std::string registration;
    common::AppendServiceRegistrationRequest(registration,
                                             {{627, common::rscRequest, 3}, "System", kDemoServicePassword, 1});
    ASSERT_TRUE(anonymous.Send(registration));
    ASSERT_EQ(Answers(*anonymous.Drain(), 3), std::vector<int32_t>{-1}) << s.Trace();
    common::PutUInt32(enable, 4, 4);
    ASSERT_TRUE(anonymous.Send(enable));
    ASSERT_TRUE(anonymous.Send(tap(5, "2003")));
    const auto enabled = anonymous.Drain();
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(Answers(*enabled, 4).empty());
    EXPECT_EQ(Answers(*enabled, 5), std::vector<int32_t>{-1});

    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2003", "cli=01632960002"}, &call));
    ASSERT_NE(s.CallWith({"2003:ringingin"}), -1) << s.control.State();
    // The PBX's own identifier of the call.
    int32_t scid = -1;
    {
        std::istringstream lines(s.control.State());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("call id=" + std::to_string(call) + " ", 0) == 0) {
                const size_t at = line.find(" scid=");
                if (at != std::string::npos) scid = std::stoi(line.substr(at + 6));
            }
    }
    // A tap of the trunk while the call is up starts with that call (the
    // picture read under the routing thread's lock while it follows the PBX).
    ASSERT_TRUE(watcher.Send(tap(3, "9000")));
    // The tap is in place (its picture taken) before the call moves on: what
    // came before the keep-alive's echo is read first below.
    std::optional<std::deque<std::string>> early = watcher.Drain();
    ASSERT_TRUE(early);
    ASSERT_EQ(Answers(*early, 3), std::vector<int32_t>{-1}) << s.Trace();
    ASSERT_TRUE(s.Do({"answer", "call=" + std::to_string(call), "dev=2003"})) << s.lastRc;
    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(call), "dev=9000"})) << s.lastRc;
    ASSERT_TRUE(s.Do({"dnd", "dev=2003", "on=1"})) << s.lastRc;

    // The records of 2003 until the feature event: the call's events, then
    // the feature.
    std::vector<common::TCTCallRecord> calls;
    std::optional<common::TCTEnvironmentRecord> feature;
    int trunkPictures = 0;
    while (!feature) {
        std::optional<std::string> m;
        if (!early->empty()) {
            m = std::move(early->front());
            early->pop_front();
        } else {
            m = watcher.NextMessage();
        }
        if (!m) break;
        common::TCTEventRecord r;
        size_t consumed = 0;
        std::string error;
        if (!common::DecodeCTEventRecord(*m, r, consumed, error)) continue;
        EXPECT_EQ(r.BodyLength, m->size() - 12);
        if (r.SubCode == common::ctsCall && r.Call.Device == "2003") calls.push_back(r.Call);
        if (r.SubCode == common::ctsCall && r.Call.Device == "9000" && r.Call.CLI == "01632960002") ++trunkPictures;
        if (r.SubCode == common::ctsEnvironment && r.Environment.Device == "2003" && r.Environment.SystemSubType == 30)
            feature = r.Environment;
    }
    ASSERT_TRUE(feature) << s.Trace();
    EXPECT_GE(trunkPictures, 1);
    EXPECT_EQ(feature->SystemType, 4);
    EXPECT_EQ(feature->SystemEvent, 14);  // the do-not-disturb cause
    std::vector<int> events;
    for (const common::TCTCallRecord& c : calls) events.push_back(c.Event);
    ASSERT_EQ(events, (std::vector<int>{DEVT_RINGINGIN, DEVT_CONNECTED, DEVT_ONHOOK})) << s.Trace();
    for (const common::TCTCallRecord& c : calls) {
        EXPECT_EQ(c.ProcessType, PEVT_NORMAL_STATE);
        EXPECT_EQ(c.Caller, "9000");
        EXPECT_EQ(c.Callee, "2003");
        EXPECT_EQ(c.CLI, "01632960002");
        EXPECT_EQ(static_cast<int32_t>(c.SecondaryCallId), scid);
        EXPECT_EQ(c.CallMedia, 0);
    }
    EXPECT_EQ(calls[0].CallInstance, calls[2].CallInstance);
    EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) { return r.CallList().FindCall(call) == nullptr; }))
        << s.Trace();

    // The system status tells the logged-on client the free space of the
    // logging database's drive as the "LOGDRIVE" service status's reason.
    ASSERT_TRUE(s.thread->Hooks.PrepareSystemStatusBroadcast);
    s.thread->Hooks.PrepareSystemStatusBroadcast();
    std::optional<common::TItemRecord> drive;
    while (!drive) {
        const auto m = watcher.NextMessage();
        if (!m) break;
        common::TItemRecord item;
        if (m->size() >= 2 && common::GetUInt16(*m, 0) == common::sirServiceStatus &&
            common::ReadItemRecord(*m, item) && !item.Fields.empty() && item.Fields[0] == common::TSetValue("LOGDRIVE"))
            drive = item;
    }
    ASSERT_TRUE(drive) << s.Trace();
    ASSERT_EQ(drive->Fields.size(), 4u);
    EXPECT_EQ(drive->Fields[1], common::TSetValue(int64_t{1}));  // megabytes
    ASSERT_TRUE(std::holds_alternative<int64_t>(drive->Fields[2]));
    EXPECT_GT(std::get<int64_t>(drive->Fields[2]), 0);
}

}  // namespace server::firstcall
