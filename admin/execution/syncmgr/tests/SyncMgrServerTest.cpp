// The sync manager end to end: the built server on the demo rows (SQLite)
// with a PBX directory source that points at soapsimd, the configuration
// reached online through the configuration manager and the online client,
// and the PBX client with its worker. The manager loads the connection data
// from the source's properties, routes the requests, and on completion
// saves the new device's PBX identifier and re-activates the source.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BrenvoTestPaths.h"
#include "admin/configpath/manager/TDbConfigMgr.h"
#include "admin/configpath/online/TMSIClient.h"
#include "admin/devicesync/SyncRequests.h"
#include "admin/execution/ldap/TQuarnLDAPDriverClient.h"
#include "admin/execution/syncmgr/TSyncMgr.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/TSystemInitializer.h"
#include "common/SQLText.h"
#include "common/protocol/Security.h"
#include "common/platform/TRegistry.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/tests/ProcessFixture.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

namespace admin {
namespace {

using com::ComPtr;
using namespace common::testsupport;

constexpr const char* kAgentPassword = "Demo-Pass-7";
constexpr const char* kSoapUser = "tspuser";
constexpr const char* kSoapPassword = "Pbx-S3cret";

const char* const kPbxModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO enduser (pkid, userid, firstname, lastname) VALUES ('u-1', 'tspuser', 'Tess', 'Pike');
)SQL";

template <class Pred>
bool WaitFor(Pred pred, int seconds = 120)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// The configuration manager in the place the controller gives it.
class TConfigPart : public TControlledPart {
public:
    explicit TConfigPart(TDbConfigMgr* mgr) : mgr_(mgr) {}
    ReturnCodes ExecuteRequest(IRequest* request) override { return mgr_->ExecuteRequest(request); }

private:
    TDbConfigMgr* mgr_;
};

class TSyncMgrServerTest : public TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        soap_ = std::make_unique<soapsim::TSoapSimDaemon>(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        soap_->SetModel(kPbxModel);
        std::string error;
        ASSERT_TRUE(soap_->Start(error, "", kSoapUser, kSoapPassword)) << error;
        // This process's registry: how the PBX client reaches soapsimd.
        {
            common::TRegistry registry;
            ASSERT_TRUE(registry.OpenKey(zelk::kDefaultsKey, true));
            ASSERT_TRUE(registry.WriteString("ZelkHeader", "/zelk"));
            ASSERT_TRUE(registry.WriteString("DVNPlatform", "LINUX"));
            common::TRegistry server;
            ASSERT_TRUE(server.OpenKey(zelk::kServerDefaultsKey, true));
            ASSERT_TRUE(server.WriteString("PBX SOAP CA File", soap_->CaFile()));
        }

        clientPort_ = FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n"
                                "\"PBX SOAP CA File\"=\"" + soap_->CaFile() + "\"\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        WriteText(folder_.Path() / "agents.txt", std::string(kAgentPassword) + "\n");
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "agents.txt").string());
        pid_t setup = -1;
        ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(setup, &status, 0), setup);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
        for (const std::string& sql : Rows()) ASSERT_TRUE(ExecConfiguration(sql)) << sql;
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();

        home_ = folder_.Path() / "admin";
        std::filesystem::create_directories(home_);
        setenv("BRENVO_HOME", home_.c_str(), 1);
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        Text("CC_DEFS_Server Name", "127.0.0.1");
        Number("CC_DEFS_Server Port No.", clientPort_);
        Number(TMSIClient::kServerStatusSetting, TMSIClient::kServerStatusActive);
        Number(TZelkClient::kOnlineLoginSetting, 1);
        Text(TZelkClient::kTavikVersionSetting, "6.1.2");
        Text(TSyncReportDoc::kLogSetting, (home_ / "logs" / "izzarde.log").string());

        // The online path: the online client and the configuration manager.
        online_ = TBaseInterfacedObject::Create<TMSIClient>();
        online_->Resume();
        ASSERT_TRUE(WaitFor([&] { return Up(*online_.Get()); })) << Stderr();
        config_ = TBaseInterfacedObject::Create<TDbConfigMgr>();
        config_->MSIClient = online_.Get();
        configPart_ = std::make_unique<TConfigPart>(config_.Get());
    }
    void TearDown() override
    {
        ReturnCodes rc = FAILURE;
        if (zelk_) zelk_->FinalizeObject(&rc);
        zelk_.Reset();
        mgr_.Reset();
        lastFetch_.Reset();
        if (ldap_) ldap_->FinalizeObject(&rc);
        ldap_.Reset();
        if (online_) online_->FinalizeObject(&rc);
        online_.Reset();
        config_.Reset();
        settings_.Reset();
        if (si_) si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        si_.Reset();
        unsetenv("BRENVO_HOME");
        TProcessFixture::TearDown();
        soap_.reset();
    }

    // The PBX directory source, inactive, with its connection properties
    // (the password stored scrambled); the demo's gateway 2000 has no PBX
    // device yet. The server's start-up check completes a source of the PBX
    // type rather than adding one beside it, so this is the only one.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows = {
            "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, "
            "Source_Type, Source_Active) values ('SRC000901', 'PBX SOAP interface', 'SOAP', 'DVN', 'N')"};
        const std::pair<const char*, std::string> properties[] = {
            {"HOST_NAME", "127.0.0.1"},
            {"host_port", std::to_string(soap_->Port())},
            {"USER_DN", kSoapUser},
            {"PASSWORD", common::EncodeText(kSoapPassword, common::kPasswordScrambleKey)},
            {"SEARCH_TIMEOUT", "5000"},
            {"PAGE_SIZE", PageSize()}};
        for (const auto& [name, data] : properties)
            rows.push_back("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) "
                           "values ('SRC000901', " + common::SQLQuoted(name) + ", " + common::SQLQuoted(data) + ")");
        return rows;
    }
    virtual std::string PageSize() const { return ""; }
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
        connection->ExecSQL(sql, code, 0, "Test");
        return code == 0;
    }
    void Text(const std::string& name, const std::string& value)
    {
        ReturnCodes rc = FAILURE;
        settings_->AddEnvironmentSetting(name, DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting(name, value, &rc);
        ASSERT_EQ(rc, SUCCESS) << name;
    }
    void Number(const std::string& name, uint32_t value)
    {
        ReturnCodes rc = FAILURE;
        settings_->AddEnvironmentSetting(name, DataTypes::UnsignedIntDataType, &rc);
        settings_->SetUnsignedIntEnvSetting(name, value, &rc);
        ASSERT_EQ(rc, SUCCESS) << name;
    }
    static bool Up(TAsyncClient& client)
    {
        client.LockWrite();
        const bool up = client.CheckAPIInitialized() == SUCCESS;
        client.UnlockWrite();
        return up;
    }

    // The manager wired as the controller wires it, then the PBX client started.
    void StartSync(bool waitOpen = true)
    {
        zelk_ = TBaseInterfacedObject::Create<TZelkClient>();
        mgr_ = TBaseInterfacedObject::Create<TSyncMgr>();
        mgr_->ZelkClient = zelk_.Get();
        mgr_->DbConfigMgr = configPart_.get();
        ldap_ = TBaseInterfacedObject::Create<TQuarnLDAPDriverClient>();
        mgr_->LDAPDriverClient = ldap_.Get();
        ReturnCodes rc = FAILURE;
        mgr_->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        zelk_->Resume();
        if (waitOpen) ASSERT_TRUE(WaitFor([&] { return Up(*zelk_.Get()); }));
    }

    // A fetch through the configuration manager: the response's items.
    template <class Itf>
    std::vector<ComPtr<Itf>> Fetch(ICDConfigurationType type, const std::string& reference)
    {
        auto request = CoConfigurationRequest::Create();
        request.As<IRequest>()->Set_RequestType(RequestTypes::DBConfigRequest);
        request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
        ReturnCodes rc = FAILURE;
        int32_t count = 0;
        request.As<ICollection>()->Get_Count(&count);
        if (count == 0) request.As<IInfoObject>()->AddInfoItems(1, &rc);
        request.As<IEnumerator>()->First(&rc);
        ComPtr<IConfiguration> item;
        request->Get_RequestItem(item.Put());
        item->Set_CfgType(type);
        item->Set_CfgPReference(reference);
        item->Set_MaxRecords(100);
        config_->ExecuteRequest(request.As<IRequest>().Get());
        // The items read their records while the request lives.
        lastFetch_ = request.As<IRequest>();
        std::vector<ComPtr<Itf>> items;
        ComPtr<IResponse> response;
        request.As<IRequest>()->Get_Response(response.Put());
        if (!response) return items;
        auto cursor = response.As<IEnumerator>();
        cursor->Reset(&rc);
        for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
            ComPtr<ICollectionItem> current;
            cursor->Get_CurrentItem(current.Put());
            ComPtr<IUnknown> row;
            if (current) current->Get_Item(row.Put());
            if (auto typed = row ? row.As<Itf>() : ComPtr<Itf>()) items.push_back(typed);
        }
        return items;
    }
    ComPtr<IHuntDeviceDetails> HuntDevice(const std::string& ref)
    {
        for (auto& device : Fetch<IHuntDeviceDetails>(ICDConfigurationType::HuntDeviceConfiguration, "")) {
            BSTR unique;
            device->Get_DeviceUniqueRef(&unique);
            if (std::string(unique) == ref) return device;
        }
        return {};
    }
    std::string SourceActive()
    {
        for (auto& source : Fetch<IExtSourceDetails>(ICDConfigurationType::ExtSourceDetailsConfiguration, "")) {
            BSTR unique, active;
            source->Get_SourceUniqueRef(&unique);
            source->Get_SourceActive(&active);
            if (std::string(unique) == "SRC000901") return active;
        }
        return "<none>";
    }
    bool InProgress()
    {
        auto request = CoZelkSyncReportRequest::Create();
        request.As<IRequest>()->Set_RequestType(RequestTypes::SyncRequest);
        request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::GetSyncStatusRequest);
        mgr_->ExecuteRequest(request.As<IRequest>().Get());
        com::ComPtr<IZelkSyncReport> item;
        request->Get_RequestItem(item.Put());
        VARIANT_BOOL flag = 0;
        if (item) item->Get_SyncInProgress(&flag);
        return flag != 0;
    }

    std::unique_ptr<soapsim::TSoapSimDaemon> soap_;
    uint16_t clientPort_ = 0;
    std::filesystem::path home_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    ComPtr<TMSIClient> online_;
    ComPtr<TDbConfigMgr> config_;
    std::unique_ptr<TConfigPart> configPart_;
    ComPtr<TZelkClient> zelk_;
    ComPtr<TSyncMgr> mgr_;
    ComPtr<TQuarnLDAPDriverClient> ldap_;
    ComPtr<IRequest> lastFetch_;
};

TEST_F(TSyncMgrServerTest, SynchronisationThroughTheManagerThenSourceReactivation)
{
    StartSync();
    // The connection data came from the source's properties: names in any
    // letter case, the password restored, an empty page size the default.
    zelk_->LockWrite();
    EXPECT_EQ(zelk_->ZelkServer, "127.0.0.1");
    EXPECT_EQ(zelk_->ZelkPort, soap_->Port());
    EXPECT_EQ(zelk_->ZelkUserName, kSoapUser);
    EXPECT_EQ(zelk_->ZelkPassword, kSoapPassword);
    EXPECT_EQ(zelk_->ZelkTimeOut, 5000);
    EXPECT_EQ(zelk_->ZelkSearchCount, 5000);
    zelk_->UnlockWrite();

    // The front end's request: the configured gateway as a new device.
    auto syncRequest = [&](bool reActivate) {
        ComPtr<IHuntDeviceDetails> device = HuntDevice("DEV000101");
        EXPECT_TRUE(device);
        auto request = CoZelkDeviceSyncRequest::Create();
        request.As<IRequest>()->Set_RequestType(RequestTypes::SyncRequest);
        request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::SynchronizeDevicesRequest);
        ComPtr<IZelkDeviceSyncData> item;
        request->Get_RequestItem(item.Put());
        item->Set_ReActivateSource(reActivate ? -1 : 0);
        uint32_t handle = 0;
        if (device) device.As<IBaseAutoObject>()->Get_NativeObject(&handle);
        ReturnCodes rc = FAILURE;
        request.As<IInfoObject>()->ProcessNewInfo(handle, DataSourceTypes::HuntDeviceDetailsNativeDataItem, &rc);
        EXPECT_EQ(rc, SUCCESS);
        return request;
    };
    auto run = [&](bool reActivate) {
        auto request = syncRequest(reActivate);
        EXPECT_EQ(mgr_->ExecuteRequest(request.As<IRequest>().Get()), SUCCESS);
        EXPECT_TRUE(WaitFor([&] { return !InProgress(); }));
    };

    run(false);
    // The CTI port on the PBX, and its new key in the device handed to the
    // configuration. (This server amends only devices its router has linked,
    // and no CTI link runs here, so the stored row is not read back.)
    const std::string devices = soap_->State().Text("devices");
    EXPECT_NE(devices.find("QGW000000002000"), std::string::npos) << devices;
    zelk_->LockWrite();
    std::string syncId;
    {
        auto cursor = zelk_->m_NewDevices.As<IEnumerator>();
        auto info = zelk_->m_NewDevices.As<IInfoObject>();
        ReturnCodes moved = FAILURE;
        cursor->Reset(&moved);
        cursor->Next(&moved);
        ComPtr<IDataItem> saved;
        info->Get_InfoItem(saved.Put());
        BSTR id;
        if (saved) saved.As<IHuntDeviceDetails>()->Get_SyncID(&id);
        syncId = id;
    }
    zelk_->UnlockWrite();
    EXPECT_EQ(syncId.size(), 36u) << syncId;
    EXPECT_EQ(SourceActive(), "N");

    // Asked for: the source is active again afterwards.
    run(true);
    EXPECT_EQ(SourceActive(), "Y");
    zelk_->LockWrite();
    EXPECT_EQ(zelk_->LastError, SUCCESS);
    zelk_->UnlockWrite();
}

TEST_F(TSyncMgrServerTest, RequestBothClientsRefuseCarriesTheLdapReason)
{
    StartSync();
    // A connection test in neither client's request class is refused by
    // both; the request carries the LDAP driver client's reason.
    auto request = CoZelkSyncReportRequest::Create();
    request.As<IRequest>()->Set_RequestType(RequestTypes::SyncRequest);
    request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConnectionTestRequest);
    EXPECT_EQ(mgr_->ExecuteRequest(request.As<IRequest>().Get()), FAILURE);
    ReturnCodes last = SUCCESS;
    request.As<IBaseAutoObject>()->Get_LastError(&last);
    EXPECT_EQ(last, INVALID_OBJECT_TYPE);
}

// The slots through the controller's own start-up: the PBX client opened with
// the server's connection data, a synchronisation routed by request type.
// It fails when the online client's slot hands the configuration manager no
// client: every fetch of the manager is refused and the PBX client never
// opens (LastError 11).
TEST_F(TSyncMgrServerTest, ControllerStartUpWiresTheSlots)
{
    TEnvironmentController controller;
    TControlledPart* zelkPart = controller.Part(TControllerSlot::ZelkClient);
    ASSERT_NE(zelkPart, nullptr);
    ASSERT_NE(controller.Part(TControllerSlot::SyncMgr), nullptr);
    auto* zelk = dynamic_cast<TZelkClient*>(zelkPart->APIClient());
    ASSERT_NE(zelk, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Up(*zelk); }, 30)) << [&] {
        zelk->LockWrite();
        const std::string why = "LastError: " + std::to_string(zelk->LastError);
        zelk->UnlockWrite();
        return why;
    }();
    zelk->LockWrite();
    EXPECT_EQ(zelk->ZelkPort, soap_->Port());
    zelk->UnlockWrite();

    auto request = CoZelkDeviceSyncRequest::Create();
    request.As<IRequest>()->Set_RequestType(RequestTypes::SyncRequest);
    request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::SynchronizeDevicesRequest);
    ComPtr<IZelkDeviceSyncData> item;
    request->Get_RequestItem(item.Put());
    item->Set_ReActivateSource(-1);
    EXPECT_EQ(controller.ExecuteRequest(request.As<IRequest>().Get()), SUCCESS);
    auto inProgress = [&] {
        auto status = CoZelkSyncReportRequest::Create();
        status.As<IRequest>()->Set_RequestType(RequestTypes::SyncRequest);
        status.As<IRequest>()->Set_RequestSubType(RequestSubTypes::GetSyncStatusRequest);
        controller.ExecuteRequest(status.As<IRequest>().Get());
        ComPtr<IZelkSyncReport> report;
        status->Get_RequestItem(report.Put());
        VARIANT_BOOL flag = 0;
        if (report) report->Get_SyncInProgress(&flag);
        return flag != 0;
    };
    ASSERT_TRUE(WaitFor([&] { return !inProgress(); }));
    EXPECT_EQ(SourceActive(), "Y");
}

class TSyncMgrBadPropertyTest : public TSyncMgrServerTest {
protected:
    std::string PageSize() const override { return "abc"; }
};

// A page size that is no number ends the connection-data event by an
// exception: what was loaded before it stays, but the API does not open.
TEST_F(TSyncMgrBadPropertyTest, ConnectionDataThatIsNoNumberKeepsTheApiClosed)
{
    StartSync(false);
    ASSERT_TRUE(WaitFor([&] {
        zelk_->LockWrite();
        const bool loaded = zelk_->ZelkServer == "127.0.0.1";
        zelk_->UnlockWrite();
        return loaded;
    }));
    // Several more openings are tried meanwhile; none succeeds.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(Up(*zelk_.Get()));
}

}  // namespace
}  // namespace admin
