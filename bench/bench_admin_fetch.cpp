// The administration library's online configuration client fetching every
// agent of a large site: the built server on the demo rows plus 10,000
// agents (SQLite), its "Max Record Request Threshold" raised so that one
// request may ask for all of them, reached over loopback; one fetch of
// agents with MaxRecords 10,000 from the request to the filled response
// (target: within 2 s). The library's classes are registered on a registry
// file of the benchmark's own. Under scripts/bench.sh --smoke the site has
// 100 agents: a sanitized build fetches 10,000 slower than the client's
// 30 s wait for an answer, after which the request ends with what came.
#include "bench/BenchIterations.h"
#include "BrenvoTestPaths.h"
#include "admin/configpath/online/TMSIClient.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/ComServer.h"
#include "admin/framework/TSystemInitializer.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/tests/ProcessFixture.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using admin::com::ComPtr;
namespace com = admin::com;
using S = admin::RequestSubTypes;

// The one figure behind the server's threshold, the number of rows inserted, the MaxRecords asked
// for and the count a fetch must reach, so these four cannot drift apart.
int Agents() { return bench::SmokeSize(10000, 100); }

// Sets a property by its name through IDispatch: the name is first turned into an id, then the
// value goes as the single argument of a property put. Any failure ends the program, as a request
// with a field left unset would measure something else.
void Put(admin::IUnknown* object, const std::string& name, com::Variant value)
{
    auto dispatch = ComPtr<admin::IUnknown>(object).As<admin::IDispatch>();
    com::DISPID id = 0;
    com::Variant result;
    com::ExcepInfo info;
    uint32_t argErr = 0;
    if (!dispatch || dispatch->GetIDsOfNames(name, &id) != com::S_OK ||
        dispatch->Invoke(id, com::DISPATCH_PROPERTYPUT, &value, 1, &result, &info, &argErr) != com::S_OK) {
        std::fprintf(stderr, "cannot set %s\n", name.c_str());
        std::abort();
    }
}

// The server with the large site and a client up at it.
class TSite : public common::testsupport::TProcessFixture {
public:
    // The fixture is a GoogleTest class, whose TestBody is pure virtual; the empty override lets
    // the benchmark create one itself, with no test runner.
    void TestBody() override {}
    using TProcessFixture::WriteLibraryRegistry;

    // Brings everything up in the order of dependence: registry, demo rows, extra agents, server,
    // client settings, client. On false, `why` holds the reason, and the caller still has to call
    // Stop for what was already started.
    bool Start(std::string& why)
    {
        // No runner calls SetUp here. A fatal assertion in it only returns and leaves a record,
        // hence the check that follows.
        SetUp();
        if (::testing::Test::HasFatalFailure()) return (why = "the process fixture failed"), false;
        const uint16_t clientPort = common::testsupport::FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        // Added behind the text already in the registry file, which is kept. The port written here
        // is the one given to the client's settings below.
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n"
                                "\"Max Record Request Threshold\"=dword:" + Hex(Agents()) + "\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        WriteText(folder_.Path() / "agents.txt", "Bench-Pass-7\n");
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "agents.txt").string());
        pid_t setup = -1;
        int status = -1;
        // The setup must have ended before its database is used, and only a normal exit with code
        // 0 counts; death by a signal fails WIFEXITED.
        if (Spawn(OBRANTIS_DEMO_SETUP, setup) != 0 || ::waitpid(setup, &status, 0) != setup ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return (why = "the demo setup failed: " + Stderr()), false;
        // Copies of a demo agent, with references and login names of their own.
        const std::string sql =
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(Agents()) +
            ") insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Password, Full_Name, "
            "Permission_Unique, Device_Options) select printf('AGB%06d', i), a.Login_Type, 'bench' || i, "
            "a.Password, 'Bench Agent ' || i, a.Permission_Unique, a.Device_Options from n, Agent_Details a "
            "where a.Agent_Unique_Ref = 'AGT000101'";
        // For 10,000 agents the recursion counts i from 1 to 10000, giving AGB000001 to AGB010000,
        // each joined with the one demo row. If that row were absent the statement would insert
        // nothing and still succeed, which would show only as a short fetch.
        if (!ExecConfiguration(sql)) return (why = "cannot add the agents"), false;
        // Started only now, so that the added agents are in the database before the server first
        // opens it.
        if (Spawn(OBRANTIS_EXECUTABLE, pid_) != 0 || !WaitForStderr("the server starts now"))
            return (why = "the server did not start: " + Stderr()), false;

        // A home folder for the client inside the fixture's folder, set in the environment before
        // the initializer is created; Stop unsets it.
        const auto home = folder_.Path() / "admin";
        std::filesystem::create_directories(home);
        setenv("BRENVO_HOME", home.c_str(), 1);
        si_ = admin::CoSystemInitializer::Create();
        admin::ReturnCodes rc = admin::FAILURE;
        si_.As<admin::IBaseAutoObject>()->InitializeObject(&rc);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        // `rc` is still the result of InitializeObject, since fetching the manager does not touch
        // it; both steps are checked here.
        if (rc != admin::SUCCESS || !settings_) return (why = "no settings manager"), false;
        // Each of these settings is added with its type first and given its value second.
        settings_->AddEnvironmentSetting("CC_DEFS_Server Name", admin::DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting("CC_DEFS_Server Name", "127.0.0.1", &rc);
        settings_->AddEnvironmentSetting("CC_DEFS_Server Port No.", admin::DataTypes::UnsignedIntDataType, &rc);
        settings_->SetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", clientPort, &rc);
        settings_->SetUnsignedIntEnvSetting(admin::TMSIClient::kServerStatusSetting,
                                            admin::TMSIClient::kServerStatusActive, &rc);
        client_ = admin::TBaseInterfacedObject::Create<admin::TMSIClient>();
        client_->Resume();
        // The client comes up in its own time after Resume, so its state is polled every 20 ms,
        // for 60 s at most.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Up()) {
            if (std::chrono::steady_clock::now() > until) return (why = "the client is not up"), false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Takes down in the reverse order: the client before the settings and the initializer, the
    // fixture last. The null checks are for a Start that failed before the client or the
    // initializer was made.
    void Stop()
    {
        admin::ReturnCodes rc = admin::FAILURE;
        if (client_) client_->FinalizeObject(&rc);
        client_.Reset();
        settings_.Reset();
        if (si_) si_.As<admin::IBaseAutoObject>()->FinalizeObject(&rc);
        si_.Reset();
        unsetenv("BRENVO_HOME");
        TearDown();
    }

    // One fetch of every agent; the number of items in the response, or -1
    // when the request failed.
    int FetchAgents()
    {
        auto request = admin::CoConfigurationRequest::Create().As<admin::IRequest>();
        request->Set_RequestType(admin::RequestTypes::DBConfigRequest);
        request->Set_RequestSubType(S::ConfigurationFetchRequest);
        ComPtr<admin::IDataItem> item;
        request.As<admin::IInfoObject>()->Get_InfoItem(item.Put());
        Put(item.Get(), "CfgType", int32_t(admin::ICDConfigurationType::AgentConfiguration));
        Put(item.Get(), "CfgPReference", std::string());
        Put(item.Get(), "MaxRecords", int32_t(Agents()));
        // Two results count: that of the call, and the last error kept in the request.
        if (client_->ExecuteRequest(request.Get()) != admin::SUCCESS) return -1;
        admin::ReturnCodes last = admin::FAILURE;
        request.As<admin::IBaseAutoObject>()->Get_LastError(&last);
        if (last != admin::SUCCESS) return -1;
        ComPtr<admin::IResponse> response;
        request->Get_Response(response.Put());
        auto items = response.As<admin::IEnumerator>();
        if (!items) return -1;
        int count = 0;
        admin::ReturnCodes moved = admin::FAILURE;
        // Next is called once more than there are items: with three, the fourth call does not
        // return SUCCESS and the count stays 3.
        items->Reset(&moved);
        for (items->Next(&moved); moved == admin::SUCCESS; items->Next(&moved)) ++count;
        return count;
    }

private:
    // The client's state is asked for while holding its write lock, which is released before the
    // next wait.
    bool Up()
    {
        client_->LockWrite();
        const bool up = client_->CheckAPIInitialized() == admin::SUCCESS;
        client_->UnlockWrite();
        return up;
    }
    // Runs one statement on the SQLite file directly, over a connection of its own that lasts for
    // this call, without the server.
    bool ExecConfiguration(const std::string& sql)
    {
        common::TKTSQLDatabase list;
        common::TSQLDatabaseItem* database = list.Databases.AddDatabase("configuration");
        database->DriverName = "SQLite3";
        database->DatabaseName = (folder_.Path() / "config.db").string();
        database->Disabled = false;
        common::TSQLDatabaseConnectionItem* connection = database->Connections.AddConnection();
        if (connection->Connect() != 0) return false;
        int32_t code = 0;
        connection->ExecSQL(sql, code, 0, "Bench");
        return code == 0;
    }

    ComPtr<admin::ISystemInitializer> si_;
    ComPtr<admin::IEnvironmentSettingsMgr> settings_;
    ComPtr<admin::TMSIClient> client_;
};

// Start and Stop lie outside the timed loop, so the figure covers the fetches alone.
void BM_FetchTenThousandAgents(benchmark::State& state)
{
    // mkdtemp replaces the XXXXXX in place, so `dir` holds the real folder name afterwards.
    std::string dir = (std::filesystem::temp_directory_path() / "brenvo-bench-reg-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    // The service client password first: without it the server refuses
    // the client's registration and the client never comes up.
    TSite::WriteLibraryRegistry(std::filesystem::path(dir) / "registry.reg");
    // Must be set before RegisterServer, so that the entries go to this file.
    setenv("BRENVO_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    if (admin::RegisterServer() != com::S_OK) {
        state.SkipWithError("cannot register the classes");
        return;
    }
    auto site = std::make_unique<TSite>();
    std::string why;
    if (!site->Start(why)) {
        state.SkipWithError(why.c_str());
        site->Stop();
        return;
    }
    int fetched = 0;
    for (auto _ : state) {
        fetched = site->FetchAgents();
        // Catches both a failed request (-1) and an answer cut short, which would otherwise pass
        // for a fast fetch.
        if (fetched < Agents()) {
            state.SkipWithError(
                ("fetched " + std::to_string(fetched) + " of " + std::to_string(Agents()) + " agents").c_str());
            break;
        }
    }
    state.counters["agents"] = fetched;
    // Five fetches of 10,000 in 2.5 s give 50,000 / 2.5 = 20,000 agents a second.
    state.counters["agents_per_s"] = benchmark::Counter(double(fetched) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    // The client's objects are released before their classes are unregistered, and the registry
    // file is still named and present while that happens; the folder goes last.
    site->Stop();
    admin::UnregisterServer();
    unsetenv("BRENVO_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
// Real time, because the work is largely done in the server's process, whose CPU time this
// thread's clock does not see. The fixed count keeps the library from calling the function again
// to find one, which would build the whole site anew.
BENCHMARK(BM_FetchTenThousandAgents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(5));

}  // namespace

BENCHMARK_MAIN();
