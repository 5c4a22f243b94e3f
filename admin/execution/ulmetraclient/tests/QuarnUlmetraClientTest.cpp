// The directory service's client against the built directory service: a
// temporary program folder and registry, the service started and stopped by
// the direct service control that "Web Admin\Defaults" chooses, its
// administration port on loopback; every request goes through the
// environment controller and its server manager, as the front end sends it.
#include "BrenvoTestPaths.h"
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/service/TServiceControlManager.h"
#include "admin/execution/ulmetraclient/TQuarnUlmetraClient.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/TSystemInitializer.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TRegistry.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/StoppedProcess.h"
#include "common/tests/TiedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace admin::tests {
namespace {

namespace fs = std::filesystem;
using com::ComPtr;
using S = RequestSubTypes;

constexpr const char* kDirectory = "Tavik Omniral Vodevorir LDAP Plug-in";

// Stops a daemon the direct service control started and waits until it is
// gone: until then it writes its logs into the test's folder, which would
// come back after the test removed it.
void StopAndWait(TDirectServiceControl& direct, const char* service)
{
    if (direct.ServiceStatus("", service) == 1) return;
    direct.StopService("", service);
    EXPECT_TRUE(common::testsupport::WaitUntil([&] { return direct.ServiceStatus("", service) == 1; }))
        << service << " did not stop";
}

// The system clock, except that its tick counter can be held: while it is
// held no timed wait of the process runs out, so a request that comes back
// then was released by the client and not by its caller's time limit.
class THeldTicks : public common::IClock {
public:
    // Made while the system clock is installed.
    THeldTicks() : system_(common::Clock()) {}
    common::TDateTime Now() override { return system_.Now(); }
    uint64_t TickCountMs() override
    {
        const uint64_t held = held_.load();
        return held ? held : system_.TickCountMs();
    }
    void SleepMs(uint32_t ms) override { system_.SleepMs(ms); }
    void Hold() { held_.store(system_.TickCountMs() + 1); }
    void Let() { held_.store(0); }

private:
    common::IClock& system_;
    std::atomic<uint64_t> held_{0};
};

// The system clock moved on by the jumps the test makes, so that a test
// passes a 30 s limit at once.
class TJumpedTicks : public common::IClock {
public:
    // Made while the system clock is installed.
    TJumpedTicks() : system_(common::Clock()) {}
    common::TDateTime Now() override
    {
        return common::IncMilliSeconds(system_.Now(), static_cast<int64_t>(jump_.load()));
    }
    uint64_t TickCountMs() override { return system_.TickCountMs() + jump_.load(); }
    void SleepMs(uint32_t ms) override { system_.SleepMs(ms); }
    void Jump(uint64_t ms) { jump_ += ms; }

private:
    common::IClock& system_;
    std::atomic<uint64_t> jump_{0};
};

template <class Pred>
bool WaitFor(Pred pred)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

template <class Co>
ComPtr<IRequest> NewRequest(S subType)
{
    auto request = Co::Create();
    auto base = request.template As<IRequest>();
    base->Set_RequestType(RequestTypes::ServerRequest);
    base->Set_RequestSubType(subType);
    request.template As<IServerRequest>()->Set_ServerType(ServerTypes::QuarnUlmetra);
    return base;
}

ComPtr<IRequest> Control(int32_t action)
{
    auto request = NewRequest<CoServerControlRequest>(S::ControlServerRequest);
    ComPtr<IServerControlData> item;
    request.As<IServerControlRequest>()->Get_RequestItem(item.Put());
    item->Set_ServerControlAction(static_cast<ServerControlActionType>(action));
    return request;
}

ComPtr<IRequest> Property(S subType, int32_t name, const std::string& value = "")
{
    auto request = NewRequest<CoServerPropertyRequest>(subType);
    ComPtr<IServerProperty> item;
    request.As<IServerPropertyRequest>()->Get_RequestItem(item.Put());
    item->Set_PropertyType(static_cast<ServerPropertyType>(3));  // "Runtime Logging"
    item->Set_PropertyName(static_cast<ServerPropertyName>(name));
    item->Set_PropertyValue(value);
    return request;
}

template <class Request, class Item>
ComPtr<Item> ItemOf(IRequest* request)
{
    ReturnCodes rc = FAILURE;
    ComPtr<IRequest>(request).As<IEnumerator>()->First(&rc);
    ComPtr<Item> item;
    ComPtr<IRequest>(request).As<Request>()->Get_RequestItem(item.Put());
    return item;
}

struct TOutcome {
    ReturnCodes Result = FAILURE;
    ReturnCodes LastError = SUCCESS;
    int32_t ErrorCode = 0;
    bool Processed = false;
};

class QuarnUlmetraClientProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "brenvo-ulmetra-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder_ = name;
        for (const char* variable : {"BRENVO_HOME", "BRENVO_REGISTRY"}) {
            const char* v = std::getenv(variable);
            saved_.push_back({variable, v ? v : "", v != nullptr});
        }
        // This process and the service it starts share the program folder
        // and the registry.
        ::setenv("BRENVO_HOME", folder_.c_str(), 1);
        ::setenv("BRENVO_REGISTRY", (folder_ / "registry.reg").c_str(), 1);
        // The service it starts is killed if this process ends first.
        common::testsupport::KillDaemonsOfFolderWithThisProcess(folder_.string());
        port_ = common::testsupport::FreeLoopbackPort();
        {
            common::TRegistry registry;
            ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Configuration Database", true));
            ASSERT_TRUE(registry.WriteString("Status", "Open"));
            ASSERT_TRUE(
                registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults", true));
            ASSERT_TRUE(registry.WriteInteger("Server Port No.", port_));
            ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", true));
            ASSERT_TRUE(registry.WriteString("Service Control", "direct"));
            ASSERT_TRUE(registry.WriteString("LDAP Plug-in Program", fs::canonical(ULMETRA_EXECUTABLE).string()));
        }
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        settings_->AddEnvironmentSetting("CC_LDAP_DEFS_Server Name", DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting("CC_LDAP_DEFS_Server Name", "127.0.0.1", &rc);
        ASSERT_EQ(rc, SUCCESS);
        // Loaded from the registry as an unsigned value when the library's
        // settings load; added as an integer otherwise.
        settings_->SetUnsignedIntEnvSetting("CC_LDAP_DEFS_Server Port No.", port_, &rc);
        if (rc != SUCCESS) {
            settings_->AddEnvironmentSetting("CC_LDAP_DEFS_Server Port No.", DataTypes::IntegerDataType, &rc);
            settings_->SetIntegerEnvSetting("CC_LDAP_DEFS_Server Port No.", port_, &rc);
        }
        ASSERT_EQ(rc, SUCCESS);
    }
    void TearDown() override
    {
        controller_.Reset();
        TDirectServiceControl direct({"", fs::canonical(ULMETRA_EXECUTABLE).string()});
        StopAndWait(direct, kDirectory);
        settings_.Reset();
        if (si_) {
            ReturnCodes rc = FAILURE;
            si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
            si_.Reset();
        }
        for (const auto& s : saved_) {
            if (s.set) ::setenv(s.name, s.value.c_str(), 1);
            else ::unsetenv(s.name);
        }
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    TQuarnUlmetraClient* Client()
    {
        auto* part = dynamic_cast<TQuarnUlmetraClientPart*>(controller_->Part(TControllerSlot::QuarnUlmetraClient));
        return part ? part->Client() : nullptr;
    }

    bool Up()
    {
        TQuarnUlmetraClient* client = Client();
        if (!client) return false;
        client->LockWrite();
        const bool up = client->APIInitialized && client->CheckAPIInitialized() == SUCCESS;
        client->UnlockWrite();
        return up;
    }

    TOutcome Execute(IRequest* request)
    {
        TOutcome o;
        o.Result = controller_->ExecuteRequest(request);
        ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&o.LastError);
        ComPtr<IRequest>(request).As<IAPIError>()->Get_ErrorCode(&o.ErrorCode);
        VARIANT_BOOL processed = 0;
        request->Get_Processed(&processed);
        o.Processed = processed != 0;
        return o;
    }

    // The running directory service's pid, from the pid file it keeps in
    // the program folder; 0 when there is none.
    long ServicePid() const
    {
        std::ifstream in(folder_ / "ulmetra.pid");
        long pid = 0;
        in >> pid;
        return pid;
    }

    // Makes the controller and waits until its client has found the
    // service's control.
    void MakeController()
    {
        controller_ = TEnvironmentController::Make();
        ASSERT_NE(Client(), nullptr) << "the controller's slot is not filled";
        ASSERT_TRUE(WaitFor([&] {
            Client()->LockWrite();
            const bool found = Client()->ServiceAPIInitialized;
            Client()->UnlockWrite();
            return found;
        }));
    }

    // Starts the service through the controller and waits until the client
    // has connected and registered.
    void StartAndConnect()
    {
        ASSERT_NO_FATAL_FAILURE(MakeController());
        auto start = Control(1);
        ASSERT_EQ(Execute(start.Get()).Result, SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return Up(); }));
    }

    int32_t ServiceStatusOf(IRequest* request)
    {
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        ItemOf<IServerControlRequest, IServerControlData>(request)->Get_ServiceStatus(&state);
        return static_cast<int32_t>(state);
    }

    struct TSaved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<TSaved> saved_;
    fs::path folder_;
    uint16_t port_ = 0;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    com::ComPtr<TEnvironmentController> controller_;
};

TEST_F(QuarnUlmetraClientProcess, ServesTheServiceThroughItsControlAndAdministrationPort)
{
    ASSERT_NO_FATAL_FAILURE(MakeController());
    {
        SCOPED_TRACE("the administration port is not used while the service is stopped");
        const TOutcome o = Execute(Property(S::GetServerPropertyRequest, 8).Get());
        EXPECT_EQ(o.LastError, API_NOT_INITIALIZED);
        EXPECT_FALSE(Up());
    }
    {
        SCOPED_TRACE("a start of the program is the service's start, and its item says so");
        auto start = Control(1);
        const TOutcome o = Execute(start.Get());
        EXPECT_EQ(o.Result, SUCCESS);
        EXPECT_TRUE(o.Processed);
        EXPECT_EQ(ServiceStatusOf(start.Get()), 4);
        ServerControlActionType action{};
        ItemOf<IServerControlRequest, IServerControlData>(start.Get())->Get_ServerControlAction(&action);
        EXPECT_EQ(action, ServerControlActionType::StartServiceAction);
    }
    // The worker connects and registers on its next cycles.
    ASSERT_TRUE(WaitFor([&] { return Up(); }));
    {
        SCOPED_TRACE("a sub-type the directory service's client does not serve");
        auto version = NewRequest<CoQuarnServerStatisticsRequest>(S::GetServerVersionRequest);
        EXPECT_EQ(Execute(version.Get()).LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
    }
    {
        SCOPED_TRACE("property write, then read");
        auto write = Property(S::SetServerPropertyRequest, 8, "4321");
        TOutcome o = Execute(write.Get());
        EXPECT_EQ(o.LastError, SUCCESS) << o.ErrorCode;
        auto read = Property(S::GetServerPropertyRequest, 8);
        o = Execute(read.Get());
        EXPECT_EQ(o.LastError, SUCCESS) << o.ErrorCode;
        std::string value;
        ItemOf<IServerPropertyRequest, IServerProperty>(read.Get())->Get_PropertyValue(&value);
        EXPECT_EQ(value, "4321");
        // A property the service has no value for: its failure code.
        auto missing = Property(S::GetServerPropertyRequest, 0);
        o = Execute(missing.Get());
        EXPECT_EQ(o.LastError, FAILURE);
        EXPECT_NE(o.ErrorCode, 0);
    }
    {
        SCOPED_TRACE("global statistics, released by the statistics record");
        auto statistics = NewRequest<CoQuarnUlmetraStatisticsRequest>(S::GetServerStatisticsRequest);
        const TOutcome o = Execute(statistics.Get());
        EXPECT_EQ(o.LastError, SUCCESS);
        EXPECT_TRUE(o.Processed);
        uint32_t sources = 99;
        auto item = ItemOf<IQuarnUlmetraStatisticsRequest, IQuarnUlmetraStatistics>(statistics.Get());
        ASSERT_TRUE(item);
        ASSERT_EQ(item->Get_ActiveSources(&sources), com::S_OK);
        EXPECT_EQ(sources, 0u);
        // The service reports its link to the server as not running (3):
        // the record's values, not the confirmation before it, released it.
        CTStateType link{};
        item->Get_PrimaryMSIState(&link);
        EXPECT_EQ(static_cast<int32_t>(link), 3);
    }
    {
        SCOPED_TRACE("a reinitialisation is released at the end of its cycle, and a connection that is up stays");
        auto before = Property(S::GetServerPropertyRequest, 8);
        ASSERT_EQ(Execute(before.Get()).LastError, SUCCESS);
        auto init = NewRequest<CoServerPropertyRequest>(S::InitializeAPIRequest);
        // Outlives the test: a thread may still be inside it after it is taken out.
        static THeldTicks clock;
        clock.Hold();
        common::SetClock(&clock);
        auto done = std::async(std::launch::async, [&] { return Execute(init.Get()); });
        const bool released =
            WaitFor([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
        // Let the caller's limit run out if the client never released it.
        clock.Let();
        common::SetClock(nullptr);
        EXPECT_TRUE(released) << "the reinitialisation was not released by the client";
        EXPECT_EQ(done.get().LastError, SUCCESS);
        EXPECT_TRUE(WaitFor([&] { return Up(); }));
        // The next request goes out on the same connection, whose invoke
        // identifiers count on; a new connection would count from its start
        // again (its registration, then this request).
        auto after = Property(S::GetServerPropertyRequest, 8);
        EXPECT_EQ(Execute(after.Get()).LastError, SUCCESS);
        int32_t sentBefore = 0, sentAfter = 0;
        before.As<IAsync>()->Get_AsyncID(&sentBefore);
        after.As<IAsync>()->Get_AsyncID(&sentAfter);
        EXPECT_GT(sentBefore, TLDAPClient::kFirstInvokeBase + 2);
        EXPECT_GT(sentAfter, sentBefore) << "the connection was made anew";
    }
    {
        SCOPED_TRACE("a stop of the program is the service's stop");
        auto stop = Control(2);
        EXPECT_EQ(Execute(stop.Get()).Result, SUCCESS);
        auto status = Control(3);
        EXPECT_EQ(Execute(status.Get()).Result, SUCCESS);
        EXPECT_EQ(ServiceStatusOf(status.Get()), 1);
    }
    // The lost connection takes the API down again.
    EXPECT_TRUE(WaitFor([&] { return !Up(); }));
}

// The library's property request naming a trace file that would destroy a
// file of the program folder (the database beside the program, the
// registry, the service's pid file): the service refuses it (failure 4), the
// request comes back failed and nothing is touched; a fresh name is taken.
TEST_F(QuarnUlmetraClientProcess, ATraceNameThatWouldDestroyAFileIsRefused)
{
    const std::string database = std::string("SQLite format 3") + std::string(4081, '\x03');
    {
        std::ofstream out(folder_ / "config.db", std::ios::binary);
        out << database;
    }
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    const auto content = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string registry = content(folder_ / "registry.reg");
    for (const std::string name : {"config.db", "registry.reg", "ulmetra.pid"}) {
        SCOPED_TRACE(name);
        auto write = Property(S::SetServerPropertyRequest, 6, name);  // "Logging File Name"
        const TOutcome o = Execute(write.Get());
        EXPECT_EQ(o.LastError, FAILURE);
        EXPECT_EQ(o.ErrorCode, 4);
    }
    EXPECT_EQ(content(folder_ / "config.db"), database);
    EXPECT_EQ(content(folder_ / "registry.reg"), registry);
    EXPECT_FALSE(fs::exists(folder_ / "config_0001.db"));
    auto fresh = Property(S::SetServerPropertyRequest, 6, "Trace/izz.log");
    EXPECT_EQ(Execute(fresh.Get()).LastError, SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_ / "Trace" / "izz_0001.log"); }));
}

// A service that stops answering (held with SIGSTOP, its connection left
// open): the caller's wait runs out and the request comes back failed rather
// than as served with whatever it held; once the service answers again the
// next request is served as before.
TEST_F(QuarnUlmetraClientProcess, ARequestTheServiceNeverAnswersComesBackFailed)
{
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    {
        auto write = Property(S::SetServerPropertyRequest, 8, "4321");
        ASSERT_EQ(Execute(write.Get()).LastError, SUCCESS);
    }
    const long pid = ServicePid();
    ASSERT_GT(pid, 1);
    struct TContinue {
        long pid;
        ~TContinue() { ::kill(static_cast<pid_t>(pid), SIGCONT); }
    } resume{pid};
    ASSERT_TRUE(common::testsupport::StopProcess(static_cast<pid_t>(pid))) << "the service did not stop";

    // Outlives the test: a thread may still be inside it after it is taken out.
    static TJumpedTicks clock;
    common::SetClock(&clock);
    auto read = Property(S::GetServerPropertyRequest, 8);
    auto* sent = dynamic_cast<TRequestBase*>(read.Get());
    ASSERT_NE(sent, nullptr);
    auto done = std::async(std::launch::async, [&] { return Execute(read.Get()); });
    // Sent to the held service: only the caller's time limit can end it now.
    const bool wasSent = WaitFor([&] {
        Client()->LockWrite();
        const bool out = Client()->CurrentRequest() == sent && sent->Processed;
        Client()->UnlockWrite();
        return out;
    });
    clock.Jump(TAsyncClient::kCallerWaitMs);
    const TOutcome timedOut = done.get();
    ASSERT_TRUE(wasSent) << "the request never reached the service";
    EXPECT_EQ(timedOut.Result, ASYNC_CALL_FAILURE);
    EXPECT_EQ(timedOut.LastError, ASYNC_CALL_FAILURE);
    std::string value = "untouched";
    ItemOf<IServerPropertyRequest, IServerProperty>(read.Get())->Get_PropertyValue(&value);
    EXPECT_NE(value, "4321") << "the held service cannot have answered";

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0);
    auto again = Property(S::GetServerPropertyRequest, 8);
    const TOutcome served = Execute(again.Get());
    EXPECT_EQ(served.Result, SUCCESS);
    EXPECT_EQ(served.LastError, SUCCESS) << served.ErrorCode;
    ItemOf<IServerPropertyRequest, IServerProperty>(again.Get())->Get_PropertyValue(&value);
    EXPECT_EQ(value, "4321");
    common::SetClock(nullptr);
}

}  // namespace
}  // namespace admin::tests
