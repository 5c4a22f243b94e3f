// The server's client against the built server: the demo rows on a
// temporary program folder and registry (SQLite), the server's service
// started and stopped by the direct service control that "Web Admin\
// Defaults" chooses, its service port on loopback; every request goes
// through the environment controller and its server manager, as the front
// end sends it.
#include "BrenvoTestPaths.h"
#include "admin/configpath/offline/TDbServerClient.h"
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/serverclient/TQuarnServerClient.h"
#include "admin/execution/service/TServiceControlManager.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TSystemInitializer.h"
#include "common/platform/TRegistry.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/ProcessFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace admin::tests {
namespace {

namespace fs = std::filesystem;
using com::ComPtr;
using S = RequestSubTypes;
using namespace common::testsupport;

constexpr const char* kServer = "Tavik Omniral Vodevorir Server";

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
    request.template As<IServerRequest>()->Set_ServerType(ServerTypes::QuarnServer);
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

class QuarnServerClientProcess : public TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        const auto registry = folder_.Path() / "registry.reg";
        std::string path = fs::canonical(OBRANTIS_EXECUTABLE).string();
        std::string escaped;
        for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        WriteText(registry, ReadText(registry) +
                                "\"CT User Password\"=\"kept-secret\"\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"NO\"\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults]\n"
                                "\"Service Control\"=\"direct\"\n"
                                "\"Server Program\"=\"" + escaped + "\"\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        // The demo rows in the embedded databases: a copy of one run of the
        // demo setup.
        std::string error;
        ASSERT_TRUE(common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, {}, folder_.Path(), error)) << error;

        // This process reads the same registry and program folder: the
        // service control follows the server's pid and status files there,
        // and the server it starts inherits both.
        for (const char* name : {"BRENVO_HOME", "BRENVO_REGISTRY"}) {
            const char* v = std::getenv(name);
            saved_.push_back({name, v ? v : "", v != nullptr});
        }
        ::setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
        ::setenv("BRENVO_REGISTRY", registry.c_str(), 1);

        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        settings_->AddEnvironmentSetting("CC_DEFS_Server Name", DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting("CC_DEFS_Server Name", "127.0.0.1", &rc);
        ASSERT_EQ(rc, SUCCESS);
        settings_->AddEnvironmentSetting("CC_DEFS_Service Port No.", DataTypes::UnsignedIntDataType, &rc);
        settings_->SetUnsignedIntEnvSetting("CC_DEFS_Service Port No.", port_, &rc);
        ASSERT_EQ(rc, SUCCESS);
        settings_->SetUnsignedIntEnvSetting(TQuarnServerClient::kServerStatusSetting, 0, &rc);
    }
    void TearDown() override
    {
        controller_.Reset();
        // A server a failed test left running.
        TDirectServiceControl direct({fs::canonical(OBRANTIS_EXECUTABLE).string(), ""});
        StopAndWait(direct, kServer);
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
        TProcessFixture::TearDown();
    }

    TQuarnServerClient* Client()
    {
        auto* part = dynamic_cast<TQuarnServerClientPart*>(controller_->Part(TControllerSlot::QuarnServerClient));
        return part ? part->Client() : nullptr;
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

    uint32_t PublishedStatus()
    {
        uint32_t status = 99;
        ReturnCodes rc = FAILURE;
        settings_->GetUnsignedIntEnvSetting(TQuarnServerClient::kServerStatusSetting, &status, &rc);
        return status;
    }

    bool Up()
    {
        TQuarnServerClient* client = Client();
        if (!client) return false;
        client->LockWrite();
        const bool up = client->CheckAPIInitialized() == SUCCESS && client->APIInitialized;
        client->UnlockWrite();
        return up;
    }

    std::string RegistryLine(const std::string& name)
    {
        const std::string text = ReadText(folder_.Path() / "registry.reg");
        const size_t at = text.find("\"" + name + "\"=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    }

    struct TSaved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<TSaved> saved_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    com::ComPtr<TEnvironmentController> controller_;
};

TEST_F(QuarnServerClientProcess, ServesTheServerThroughItsServiceAndServicePort)
{
    controller_ = TEnvironmentController::Make();
    ASSERT_NE(Client(), nullptr) << "the controller's slot is not filled";
    // The service exists and is stopped: its service path works, the
    // service port does not.
    ASSERT_TRUE(WaitFor([&] {
        Client()->LockWrite();
        const bool found = Client()->ServiceAPIInitialized;
        Client()->UnlockWrite();
        return found;
    }));

    {
        SCOPED_TRACE("requests refused while the server is down");
        EXPECT_EQ(Execute(Control(1).Get()).LastError, API_NOT_INITIALIZED);
        auto version = NewRequest<CoQuarnServerStatisticsRequest>(S::GetServerVersionRequest);
        EXPECT_EQ(Execute(version.Get()).LastError, API_NOT_INITIALIZED);
    }
    {
        SCOPED_TRACE("start of the service, served at once");
        auto start = Control(4);
        const TOutcome o = Execute(start.Get());
        EXPECT_EQ(o.Result, SUCCESS);
        EXPECT_TRUE(o.Processed);
        auto item = ItemOf<IServerControlRequest, IServerControlData>(start.Get());
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        item->Get_ServiceStatus(&state);
        EXPECT_EQ(static_cast<int32_t>(state), 4);
        std::string name;
        item->Get_ServiceName(&name);
        EXPECT_EQ(name, kServer);
    }
    // The worker connects to the service port; the server reports its
    // status (inactive: it does not start by itself) to the new client.
    ASSERT_TRUE(WaitFor([&] { return Up() && PublishedStatus() == 4; })) << Stderr();
    {
        SCOPED_TRACE("a sub-type the server's client does not serve");
        auto property = NewRequest<CoServerPropertyRequest>(S::GetServerPropertyRequest);
        EXPECT_EQ(Execute(property.Get()).LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
    }
    {
        SCOPED_TRACE("status from memory");
        auto status = Control(3);
        EXPECT_TRUE(Execute(status.Get()).Processed);
        int32_t reported = -1;
        ItemOf<IServerControlRequest, IServerControlData>(status.Get())->Get_ServerStatus(&reported);
        EXPECT_EQ(reported, 4);
    }
    {
        SCOPED_TRACE("version and statistics");
        auto version = NewRequest<CoQuarnServerStatisticsRequest>(S::GetServerVersionRequest);
        const TOutcome o = Execute(version.Get());
        EXPECT_EQ(o.LastError, SUCCESS);
        std::string text;
        ItemOf<IQuarnServerStatisticsRequest, IQuarnServerStatistics>(version.Get())->Get_VersionInfo(&text);
        EXPECT_FALSE(text.empty());
        // The server's main part is not running: the server refuses with 5.
        auto statistics = NewRequest<CoQuarnServerStatisticsRequest>(S::GetServerStatisticsRequest);
        const TOutcome s = Execute(statistics.Get());
        EXPECT_EQ(s.LastError, FAILURE);
        EXPECT_EQ(s.ErrorCode, 5);
    }
    {
        SCOPED_TRACE("registry settings: a logging switch changed, the rest kept");
        // A write before any read would send defaults for every other value.
        auto early = NewRequest<CoQuarnServerRegSettingsRequest>(S::SetServerRegSettingsRequest);
        EXPECT_EQ(Execute(early.Get()).LastError, INVALID_REQUEST);
        const std::string password = RegistryLine("CT User Password");
        ASSERT_FALSE(password.empty());

        auto read = NewRequest<CoQuarnServerRegSettingsRequest>(S::GetServerRegSettingsRequest);
        EXPECT_EQ(Execute(read.Get()).LastError, SUCCESS);
        auto settings = ItemOf<IQuarnServerRegSettingsRequest, IQuarnServerRegistrySettings>(read.Get());
        VARIANT_BOOL main = 0;
        ASSERT_EQ(settings->Get_RuntimeLoggingMainProcess(&main), com::S_OK);
        const std::string servicePort = RegistryLine("Service Port No.");
        ASSERT_FALSE(servicePort.empty());

        auto write = NewRequest<CoQuarnServerRegSettingsRequest>(S::SetServerRegSettingsRequest);
        auto changed = ItemOf<IQuarnServerRegSettingsRequest, IQuarnServerRegistrySettings>(write.Get());
        ReturnCodes rc = FAILURE;
        uint32_t handle = 0;
        settings.As<IBaseAutoObject>()->Get_NativeObject(&handle);
        changed.As<IDataItem>()->CopyFrom(handle, DataSourceTypes::NativeDataItem, &rc);
        changed->Set_RuntimeLoggingMainProcess(com::ToVariantBool(main == 0));
        EXPECT_EQ(Execute(write.Get()).LastError, SUCCESS);
        EXPECT_EQ(RegistryLine("Main Process"), main == 0 ? "\"Main Process\"=\"YES\"" : "\"Main Process\"=\"NO\"");
        EXPECT_EQ(RegistryLine("CT User Password"), password);
        EXPECT_EQ(RegistryLine("Service Port No."), servicePort);
    }
    {
        SCOPED_TRACE("start of the server, released by its active report");
        auto start = Control(1);
        const TOutcome o = Execute(start.Get());
        EXPECT_EQ(o.LastError, SUCCESS);
        EXPECT_TRUE(o.Processed);
        int32_t reported = -1;
        ItemOf<IServerControlRequest, IServerControlData>(start.Get())->Get_ServerStatus(&reported);
        EXPECT_EQ(reported, 2) << Stderr();
        EXPECT_EQ(PublishedStatus(), 2u);

        auto statistics = NewRequest<CoQuarnServerStatisticsRequest>(S::GetServerStatisticsRequest);
        EXPECT_EQ(Execute(statistics.Get()).LastError, SUCCESS);
        VARIANT_BOOL configuration = 0;
        ItemOf<IQuarnServerStatisticsRequest, IQuarnServerStatistics>(statistics.Get())
            ->Get_StaticDBActive(&configuration);
        EXPECT_NE(configuration, 0);

        auto stop = Control(2);
        EXPECT_EQ(Execute(stop.Get()).LastError, SUCCESS);
        ItemOf<IServerControlRequest, IServerControlData>(stop.Get())->Get_ServerStatus(&reported);
        EXPECT_EQ(reported, 4);
    }
    {
        SCOPED_TRACE("stop of the service");
        auto stop = Control(5);
        const TOutcome o = Execute(stop.Get());
        EXPECT_EQ(o.Result, SUCCESS);
        auto status = Control(6);
        EXPECT_EQ(Execute(status.Get()).Result, SUCCESS);
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        ItemOf<IServerControlRequest, IServerControlData>(status.Get())->Get_ServiceStatus(&state);
        EXPECT_EQ(static_cast<int32_t>(state), 1);
    }
    // The lost connection takes the API down again.
    EXPECT_TRUE(WaitFor([&] { return !Up(); }));
}

// A repair through the database settings manager in its slot: the offline
// database client's repair-state events stop the running service through the
// server manager and the real clients, and start it again once the repair is
// over; a service that was not running stays stopped.
class RepairThroughTheSlots : public QuarnServerClientProcess {
protected:
    // The status of a service, through the controller.
    int32_t Status(ServerTypes type)
    {
        auto request = Control(6);
        request.As<IServerRequest>()->Set_ServerType(type);
        Execute(request.Get());
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        ItemOf<IServerControlRequest, IServerControlData>(request.Get())->Get_ServiceStatus(&state);
        return static_cast<int32_t>(state);
    }
    // Starts `running`, repairs, and checks that it runs again as a new
    // process while `stopped` (when given) was left stopped.
    void RepairAround(ServerTypes running, const char* program, ServerTypes stopped)
    {
        controller_ = TEnvironmentController::Make();
        TControlledPart* offlinePart = controller_->Part(TControllerSlot::DbServerClient);
        ASSERT_NE(offlinePart, nullptr);
        auto* offline = dynamic_cast<TDbServerClient*>(offlinePart->APIClient());
        ASSERT_NE(offline, nullptr);
        ASSERT_NE(controller_->Part(TControllerSlot::DbServerConfigMgr), nullptr);
        // The service path of the client is found on the worker's start-up.
        ASSERT_TRUE(WaitFor([&] { return Status(running) == 1; })) << Stderr();

        auto start = Control(4);
        start.As<IServerRequest>()->Set_ServerType(running);
        ASSERT_EQ(Execute(start.Get()).Result, SUCCESS);
        ASSERT_EQ(Status(running), 4) << Stderr();
        const auto pidFile = folder_.Path() / (std::string(program) + ".pid");
        const std::string before = ReadText(pidFile);
        ASSERT_FALSE(before.empty());

        // Any request class will do: the offline client resets the request itself.
        auto repair = CoServerControlRequest::Create().As<IRequest>();
        repair->Set_RequestType(RequestTypes::DBServerConfigRequest);
        repair->Set_RequestSubType(S::RepairRequest);
        EXPECT_EQ(Execute(repair.Get()).LastError, SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return offline->RepairState() == 0; }));
        // Running again, as a new process: it was stopped for the repair.
        EXPECT_EQ(Status(running), 4) << Stderr();
        const std::string after = ReadText(pidFile);
        EXPECT_FALSE(after.empty());
        EXPECT_NE(after, before);
        if (stopped != ServerTypes::UnknownServerType) EXPECT_EQ(Status(stopped), 1);
    }
};

// The directory service is not installed here and counts as not running, so
// its refused status query does not keep the server running.
TEST_F(RepairThroughTheSlots, StopsTheRunningServerAndStartsItAgain)
{
    RepairAround(ServerTypes::QuarnServer, "obrantis", ServerTypes::UnknownServerType);
    // Its client ended the controller's start-up wait all the same, so the
    // offline client after it was waited for too.
    ASSERT_TRUE(controller_);
    const auto& waits = controller_->StartWaits();
    EXPECT_EQ(waits, (std::vector<std::pair<TControllerSlot, uint32_t>>{
                         {TControllerSlot::QuarnServerClient, 0},
                         {TControllerSlot::QuarnUlmetraClient, 0},
                         {TControllerSlot::DbServerClient, 0}}));
}

// Both installed, only the directory service running.
TEST_F(RepairThroughTheSlots, StopsTheRunningDirectoryServiceAndStartsItAgain)
{
    {
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", true));
        ASSERT_TRUE(registry.WriteString("LDAP Plug-in Program", fs::canonical(ULMETRA_EXECUTABLE).string()));
        ASSERT_TRUE(
            registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults", true));
        ASSERT_TRUE(registry.WriteInteger("Server Port No.", FreeLoopbackPort()));
    }
    RepairAround(ServerTypes::QuarnUlmetra, "ulmetra", ServerTypes::QuarnServer);
    TDirectServiceControl direct({"", fs::canonical(ULMETRA_EXECUTABLE).string()});
    StopAndWait(direct, "ulmetra");
}

}  // namespace
}  // namespace admin::tests
