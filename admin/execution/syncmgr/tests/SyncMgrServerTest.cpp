// The sync manager end to end: the built server on the demo rows (SQLite, or
// PostgreSQL on the server scripts/test-services.sh starts), linked to the
// simulated PBX (ctisimd), with a PBX directory source that points at
// soapsimd, the configuration reached online through the configuration
// manager and the online client, and the PBX client with its worker. The manager loads the connection data
// from the source's properties, routes the requests, and on completion
// saves the new device's PBX identifier and re-activates the source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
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
#include "admin/framework/ComServer.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TSystemInitializer.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/items/tests/ItemTestEnvironment.h"
#include "common/HexText.h"
#include "common/SQLText.h"
#include "common/protocol/Security.h"
#include "common/platform/TRegistry.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/TiedChild.h"
#include "common/tests/ProcessFixture.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

namespace admin {
namespace {

using com::ComPtr;
using namespace common::testsupport;

constexpr const char* kAgentPassword = "Demo-Pass-7";
constexpr const char* kSoapUser = "tspuser";
constexpr const char* kSoapPassword = "Pbx-S3cret";
constexpr const char* kCtiPassword = "DemoLink";
// The demo's devices on the simulated PBX the server links to: the server
// amends only devices its router has linked.
constexpr const char* kCtiDevices =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=2001 kind=phone name=Demo%20agent%20one\n"
    "device number=2002 kind=phone name=Demo%20agent%20two\n"
    "device number=2003 kind=phone name=Operator\n";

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
        // This process's registry, which the library reads: the folder's
        // service client password (it registers with it) and, below, how its
        // PBX client reaches soapsimd.
        setenv("BRENVO_REGISTRY", WriteLibraryRegistry().c_str(), 1);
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

        // The simulated PBX the server logs on to through its CTI driver.
        cti_ = std::make_unique<ctisim::TCtiSimDaemon>(
            CTISIMD_PATH, std::string("user name=DEMOCTS password=") + kCtiPassword + "\n" + kCtiDevices);
        ASSERT_TRUE(cti_->Start(error)) << error;
        std::filesystem::copy_file(KTTAPI2X_PATH, folder_.Path() / "libkttapi2x.so");
        extraEnv_.push_back("CTISIM_SOCKET=" + cti_->SocketPath());

        clientPort_ = FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n"
                                "\"CT Driver Name\"=\"QUARN CTI; TAPI 2.x Driver Interface\"\n"
                                "\"CT User Name\"=\"DEMOCTS\"\n"
                                "\"CT User Password\"=\"" +
                                common::EncodeText(kCtiPassword, common::kPasswordScrambleKey) + "\"\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration]\n"
                                "\"Full CT Logging Mode\"=\"YES\"\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n"
                                "\"PBX SOAP CA File\"=\"" + soap_->CaFile() + "\"\n");
        // The demo rows are a copy of one run of the demo setup with the same
        // inputs (on PostgreSQL, databases made from its templates).
        common::testsupport::TSetupInputs demo{"",
                                               {"BRENVO_DEMO_AGENT_PASSWORD_FILE=$FOLDER$/agents.txt"},
                                               {{"agents.txt", std::string(kAgentPassword) + "\n"}},
                                               {},
                                               {}};
        if (OnPostgreSQL()) {
            // Both databases fresh ones on the test server; the demo setup
            // and the server find them in the registry.
            pgConfiguration_ = std::make_unique<common::testing::TPgTestDatabase>();
            pgLogging_ = std::make_unique<common::testing::TPgTestDatabase>();
            ASSERT_TRUE(pgConfiguration_->Valid() && pgLogging_->Valid())
                << "no PostgreSQL test database: " << pgConfiguration_->Error() << pgLogging_->Error();
            auto entry = [](const common::testing::TPgTestDatabase& db, const std::string& name) {
                return "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) +
                       "\"\n\"Server\"=\"" + db.Server().ServerName() + "\"\n\"Database\"=\"" + name +
                       "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n\"ODBC Data Source Name\"=\"\"\n";
            };
            const auto sections = [&](const std::string& configuration, const std::string& logging) {
                return "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n" +
                       entry(*pgConfiguration_, configuration) +
                       "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n" +
                       entry(*pgLogging_, logging);
            };
            WriteText(registry, ReadText(registry) + sections(pgConfiguration_->Name(), pgLogging_->Name()));
            demo.Registry = sections("$DATABASE1$", "$DATABASE2$");
            demo.PgDatabases = {pgConfiguration_->Name(), pgLogging_->Name()};
            demo.PgAdmin = [this](const std::string& sql) { return pgConfiguration_->Admin(sql); };
        }
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "agents.txt").string());
        ASSERT_TRUE(common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, demo, folder_.Path(), error)) << error;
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
        unsetenv("BRENVO_REGISTRY");
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        TProcessFixture::TearDown();
        soap_.reset();
        cti_.reset();
    }

    // The PBX directory source, inactive, with its connection properties
    // (the password stored scrambled); the demo's gateway 2000 has no PBX
    // device yet. The server's start-up check completes a source of the PBX
    // type rather than adding one beside it, so this is the only one. Its
    // data access is one character, as PostgreSQL's column holds.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows = {
            "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, "
            "Source_Type, Source_Active) values ('SRC000901', 'PBX SOAP interface', 'R', 'DVN', 'N')"};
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
        // A supervisor for the logins through the loaded library.
        rows.push_back("insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Password, Full_Name, "
                       "Permission_Unique, Device_Options) select 'AGT000901', 'SUP', 'SUPER1', Password, "
                       "'Demo Supervisor', Permission_Unique, Device_Options from Agent_Details "
                       "where Agent_Unique_Ref = 'AGT000101'");
        return rows;
    }
    virtual std::string PageSize() const { return ""; }
    virtual bool OnPostgreSQL() const { return false; }
    bool ExecConfiguration(const std::string& sql)
    {
        common::TKTSQLDatabase list;
        common::TSQLDatabaseItem* database = list.Databases.AddDatabase("configuration");
        if (pgConfiguration_)
            common::testing::FillPostgreSQL(*database, pgConfiguration_->Server(), pgConfiguration_->Name());
        else
            common::testing::FillSQLite(*database, (folder_.Path() / "config.db").string());
        database->Disabled = false;
        common::TSQLDatabaseConnectionItem* connection = database->Connections.AddConnection();
        if (connection->Connect() != 0) {
            ADD_FAILURE() << connection->LastConnectError();
            return false;
        }
        int32_t code = 0;
        connection->ExecSQL(sql, code, 0, "Test");
        if (code != 0) ADD_FAILURE() << "error " << code;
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
    std::string StoredSyncId(const std::string& ref)
    {
        ComPtr<IHuntDeviceDetails> device = HuntDevice(ref);
        if (!device) return "<none>";
        BSTR id;
        device->Get_SyncID(&id);
        return id;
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

    // Two synchronisations of the demo gateway through the manager: the
    // second asks for the source to be re-activated.
    void SynchroniseThenReactivate()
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
        // configuration and stored by the server.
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
        EXPECT_TRUE(WaitFor([&] { return StoredSyncId("DEV000101") == syncId; }, 60))
            << StoredSyncId("DEV000101") << " " << syncId << Stderr();
        EXPECT_EQ(SourceActive(), "N");

        // Asked for: the source is active again afterwards.
        run(true);
        EXPECT_EQ(SourceActive(), "Y");
        zelk_->LockWrite();
        EXPECT_EQ(zelk_->LastError, SUCCESS);
        zelk_->UnlockWrite();
    }

    std::unique_ptr<common::testing::TPgTestDatabase> pgConfiguration_, pgLogging_;
    std::unique_ptr<soapsim::TSoapSimDaemon> soap_;
    std::unique_ptr<ctisim::TCtiSimDaemon> cti_;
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
    SynchroniseThenReactivate();
}

// The same on PostgreSQL databases.
class TSyncMgrServerPgTest : public TSyncMgrServerTest {
protected:
    bool OnPostgreSQL() const override { return true; }
};

TEST_F(TSyncMgrServerPgTest, SynchronisationThroughTheManagerThenSourceReactivation)
{
    SynchroniseThenReactivate();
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
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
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

// Through the front-end stand-in on the library the front end loads: the
// system initializer and the request executor made by name, a supervisor
// logged in online, a synchronisation of the demo gateway asked for, its
// status asked until done, then the report and the hunt device read back
// from the server.
class TFrontEndSyncTest : public TSyncMgrServerTest {
protected:
    ComPtr<IRequest> Make(const char* progId, RequestTypes type, RequestSubTypes subType)
    {
        ComPtr<IDispatch> object;
        EXPECT_EQ(front_.CreateByProgID(progId, object), com::S_OK) << progId;
        auto request = object ? object.As<IRequest>() : ComPtr<IRequest>();
        if (!request) return request;
        request->Set_RequestType(type);
        request->Set_RequestSubType(subType);
        return request;
    }
    // The request's LastError after the executor ran it.
    ReturnCodes Execute(IRequest* request)
    {
        ReturnCodes rc = FAILURE;
        EXPECT_EQ(executor_->ExecuteRequest(request, &rc), com::S_OK);
        ReturnCodes last = FAILURE;
        ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&last);
        return last;
    }
    // The status request's item: whether a run is in progress, and its report.
    ComPtr<IZelkSyncReport> Report(RequestSubTypes subType, ReturnCodes* last = nullptr)
    {
        auto request = Make("Izzarde.ZelkSyncReportRequest", RequestTypes::SyncRequest, subType);
        const ReturnCodes rc = Execute(request.Get());
        if (last) *last = rc;
        ComPtr<IZelkSyncReport> item;
        if (auto typed = request.As<IZelkSyncReportRequest>()) typed->Get_RequestItem(item.Put());
        lastReport_ = request;
        return item;
    }
    // The hunt devices at the server by reference, through the executor.
    std::map<std::string, ComPtr<IHuntDeviceDetails>> HuntDevices()
    {
        std::map<std::string, ComPtr<IHuntDeviceDetails>> devices;
        auto fetch = Make("Izzarde.ConfigurationRequest", RequestTypes::DBConfigRequest,
                          RequestSubTypes::ConfigurationFetchRequest);
        ComPtr<IDataItem> item;
        fetch.As<IInfoObject>()->Get_InfoItem(item.Put());
        auto dispatch = item.As<IDispatch>();
        EXPECT_TRUE(testing::TFrontEnd::Put(dispatch.Get(), "CfgType",
                                            int32_t(ICDConfigurationType::HuntDeviceConfiguration)).Ok());
        EXPECT_TRUE(testing::TFrontEnd::Put(dispatch.Get(), "MaxRecords", 100).Ok());
        EXPECT_EQ(Execute(fetch.Get()), SUCCESS);
        lastFetch_ = fetch;
        ComPtr<IResponse> response;
        fetch->Get_Response(response.Put());
        auto cursor = response ? response.As<IEnumerator>() : ComPtr<IEnumerator>();
        if (!cursor) return devices;
        ReturnCodes moved = FAILURE;
        cursor->Reset(&moved);
        for (cursor->Next(&moved); moved == SUCCESS; cursor->Next(&moved)) {
            ComPtr<ICollectionItem> current;
            cursor->Get_CurrentItem(current.Put());
            ComPtr<IUnknown> row;
            if (current) current->Get_Item(row.Put());
            if (auto device = row ? row.As<IHuntDeviceDetails>() : ComPtr<IHuntDeviceDetails>()) {
                BSTR unique;
                device->Get_DeviceUniqueRef(&unique);
                devices[unique] = device;
            }
        }
        return devices;
    }
    void TearDown() override
    {
        ReturnCodes rc = FAILURE;
        lastFetch_.Reset();
        lastReport_.Reset();
        if (executor_) executor_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        executor_.Reset();
        frontSettings_.Reset();
        if (frontSi_) frontSi_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        frontSi_.Reset();
        // The classes back to this program's own registration.
        tests::RestoreProgramRegistration();
        TSyncMgrServerTest::TearDown();
    }

    testing::TFrontEnd front_{IZZARDE_LIBRARY};
    ComPtr<ISystemInitializer> frontSi_;
    ComPtr<IEnvironmentSettingsMgr> frontSettings_;
    ComPtr<IRequestExecutor> executor_;
    ComPtr<IRequest> lastFetch_, lastReport_;
};

TEST_F(TFrontEndSyncTest, LoginSynchroniseStatusReportAndDevicesThroughTheLoadedLibrary)
{
    ASSERT_TRUE(front_.Loaded()) << front_.LoadError();
    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    const auto home = folder_.Path() / "front";
    std::filesystem::create_directories(home);
    setenv("BRENVO_HOME", home.c_str(), 1);
    ComPtr<IDispatch> si;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.SystemInitializer", si), com::S_OK);
    frontSi_ = si.As<ISystemInitializer>();
    ReturnCodes rc = FAILURE;
    frontSi_.As<IBaseAutoObject>()->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    frontSi_->Get_EnvironmentSettingsMgr(frontSettings_.Put());
    ASSERT_TRUE(frontSettings_);
    frontSettings_->AddEnvironmentSetting("CC_DEFS_Server Name", DataTypes::StringDataType, &rc);
    frontSettings_->SetStringEnvSetting("CC_DEFS_Server Name", "127.0.0.1", &rc);
    frontSettings_->AddEnvironmentSetting("CC_DEFS_Server Port No.", DataTypes::UnsignedIntDataType, &rc);
    frontSettings_->SetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", clientPort_, &rc);
    frontSettings_->SetUnsignedIntEnvSetting(TMSIClient::kServerStatusSetting, TMSIClient::kServerStatusActive, &rc);
    ASSERT_EQ(rc, SUCCESS);
    const std::string logFile = (home / "logs" / "izzarde.log").string();
    frontSettings_->AddEnvironmentSetting(TSyncReportDoc::kLogSetting, DataTypes::StringDataType, &rc);
    frontSettings_->SetStringEnvSetting(TSyncReportDoc::kLogSetting, logFile, &rc);
    ASSERT_EQ(rc, SUCCESS);
    // The library's clients log up to their general level into the event log.
    frontSettings_->SetUnsignedIntEnvSetting("CC_WEB_ADM_RT_LOG_API Clients Level", 5, &rc);
    ASSERT_EQ(rc, SUCCESS);
    ComPtr<IDispatch> executor;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.RequestExecutor", executor), com::S_OK);
    executor_ = executor.As<IRequestExecutor>();
    ASSERT_TRUE(executor_);

    // Without a login the executor refuses sync requests.
    ReturnCodes last = SUCCESS;
    Report(RequestSubTypes::GetSyncStatusRequest, &last);
    EXPECT_EQ(last, REQUESTS_NOT_ALLOWED);

    auto login = Make("Izzarde.AgentDetailsRequest", RequestTypes::DBConfigRequest, RequestSubTypes::AgentLoginRequest);
    ComPtr<IDataItem> who;
    login.As<IInfoObject>()->Get_InfoItem(who.Put());
    auto whoDispatch = who.As<IDispatch>();
    testing::TFrontEnd::Put(whoDispatch.Get(), "LoginName", "SUPER1");
    testing::TFrontEnd::Put(whoDispatch.Get(), "AgentUniqueRef", "AGT000901");
    testing::TFrontEnd::Put(whoDispatch.Get(), "Password", kAgentPassword);
    testing::TFrontEnd::Put(whoDispatch.Get(), "LoginType", 1);
    // The online client may still be on its way to the server (the server
    // is starting too): the login is refused with 30 until it is up.
    ReturnCodes loggedIn = FAILURE;
    ASSERT_TRUE(WaitFor([&] { return (loggedIn = Execute(login.Get())) != API_NOT_INITIALIZED; })) << Stderr();
    ASSERT_EQ(loggedIn, ONLINE_LOGIN_SUCCESS) << Stderr();

    // No run yet: not in progress, no report.
    VARIANT_BOOL running = -1;
    auto status = Report(RequestSubTypes::GetSyncStatusRequest, &last);
    EXPECT_EQ(last, SUCCESS);
    if (status) status->Get_SyncInProgress(&running);
    EXPECT_EQ(running, 0);
    Report(RequestSubTypes::GetSyncReportRequest, &last);
    EXPECT_EQ(last, NO_RECORDS_FOUND);

    auto devices = HuntDevices();
    ASSERT_TRUE(devices.count("DEV000101")) << devices.size();
    BSTR before;
    devices["DEV000101"]->Get_SyncID(&before);
    EXPECT_EQ(std::string(before), "");
    auto sync = Make("Izzarde.ZelkDeviceSyncRequest", RequestTypes::SyncRequest, RequestSubTypes::SynchronizeDevicesRequest);
    ComPtr<IZelkDeviceSyncData> data;
    sync.As<IZelkDeviceSyncRequest>()->Get_RequestItem(data.Put());
    ASSERT_TRUE(data);
    data->Set_ReActivateSource(-1);
    uint32_t handle = 0;
    devices["DEV000101"].As<IBaseAutoObject>()->Get_NativeObject(&handle);
    sync.As<IInfoObject>()->ProcessNewInfo(handle, DataSourceTypes::HuntDeviceDetailsNativeDataItem, &rc);
    ASSERT_EQ(rc, SUCCESS);
    // The PBX client takes it once the online login and the source's
    // connection data have opened it; a refused request leaves nothing behind.
    ASSERT_TRUE(WaitFor([&] { return Execute(sync.Get()) == SUCCESS; })) << Stderr();

    ASSERT_TRUE(WaitFor([&] {
        VARIANT_BOOL running = -1;
        if (auto status = Report(RequestSubTypes::GetSyncStatusRequest)) status->Get_SyncInProgress(&running);
        return running == 0;
    }));
    auto report = Report(RequestSubTypes::GetSyncReportRequest, &last);
    ASSERT_EQ(last, SUCCESS);
    ASSERT_TRUE(report);
    BSTR xml;
    report->Get_SyncReportXML(&xml);
    const std::string text = xml;
    EXPECT_EQ(text.find(kSoapPassword), std::string::npos);
    // The same report in the file beside the library's log: the run and the
    // gateway's entry completed.
    for (const std::string& source : {text, ReadText(home / "logs" / TSyncReportDoc::kFileName)}) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(source.c_str())) << source;
        const pugi::xml_node root = document.document_element();
        EXPECT_STREQ(root.child("SyncStatus").attribute("Status").value(), "Completed") << source;
        const pugi::xml_node gateway = root.find_child_by_attribute("DeviceSync", "Status", "Completed");
        EXPECT_STREQ(gateway.child_value("DN"), "2000") << source;
    }

    // The PBX's new key stored at the server (the device had none), the CTI
    // port on the PBX, the source active again.
    std::string stored;
    ASSERT_TRUE(WaitFor([&] {
        devices = HuntDevices();
        BSTR id;
        if (devices.count("DEV000101")) devices["DEV000101"]->Get_SyncID(&id);
        stored = devices.count("DEV000101") ? std::string(id) : "";
        return stored.size() == 36;
    })) << stored << Stderr();
    const std::string pbx = soap_->State().Text("devices");
    EXPECT_NE(pbx.find("QGW000000002000"), std::string::npos) << pbx;
    EXPECT_EQ(SourceActive(), "Y");

    // The event log names each device the client sorted into its lists, by
    // its native object first.
    std::string events;
    for (const auto& entry : std::filesystem::directory_iterator(home / "Log"))
        if (entry.path().filename().string().starts_with("izzardelog_")) events += ReadText(entry.path());
    const std::regex sorted("\"TZelkClient\\.CopyDevices\"\"SourceDev native obj address: [0-9]+, ValidDevice: 1, "
                            "DeviceType: 1, DeviceIdentifier: 2000, SyncID: , PartitionID: [^\"]*\"");
    EXPECT_TRUE(std::regex_search(events, sorted)) << events.substr(0, 4000);
}

// The shipped front-end program executes one request of each family
// through the loaded library against the running server and soapsimd: a
// configuration fetch, a server status, a sync status and the database
// settings, each after a supervisor's login.
class TFrontEndProgramTest : public TSyncMgrServerTest {
protected:
    static size_t Occurrences(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }
    // The program's standard output and exit status.
    std::pair<std::string, int> Run(const std::vector<std::string>& arguments, std::filesystem::path home = {})
    {
        if (home.empty()) home = folder_.Path();
        const auto out = folder_.Path() / "frontend.out";
        std::vector<std::string> args = {IZZARDE_FRONTEND, IZZARDE_LIBRARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("BRENVO_", 0) != 0) env.emplace_back(*e);
        // The server's program folder: the service control follows the
        // server's status files there.
        env.push_back("BRENVO_HOME=" + home.string());
        env.push_back("BRENVO_REGISTRY=" + (folder_.Path() / "registry.reg").string());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        common::testsupport::TChildFiles files;
        files.Open(1, out.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
            .Open(2, stderrFile_, O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = -1;
        const int spawned = common::testsupport::SpawnTiedChild(pid, args[0].c_str(), argv.data(), envp.data(), files);
        if (spawned != 0) return {"", -1};
        int status = -1;
        ::waitpid(pid, &status, 0);
        return {ReadText(out), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    // The options every run shares: the client port, the server running,
    // the report's folder, the supervisor's login, and a wait while the
    // library's clients come up.
    std::vector<std::string> Common()
    {
        return {"--setting", "CC_DEFS_Server Name=127.0.0.1",
                "--number", "CC_DEFS_Server Port No.=" + std::to_string(clientPort_),
                "--number", "CC_DEFS_Service Port No.=" + std::to_string(port_),
                "--number", std::string(TMSIClient::kServerStatusSetting) + "=" +
                                std::to_string(TMSIClient::kServerStatusActive),
                "--setting", std::string(TSyncReportDoc::kLogSetting) + "=" +
                                 (folder_.Path() / "front" / "logs" / "izzarde.log").string(),
                "--login", std::string("SUPER1,AGT000901,") + kAgentPassword,
                "--wait", "60"};
    }
    std::pair<std::string, int> Execute(std::vector<std::string> request)
    {
        std::vector<std::string> arguments = {"execute"};
        for (auto& a : Common()) arguments.push_back(a);
        for (auto& a : request) arguments.push_back(a);
        return Run(arguments);
    }
};

TEST_F(TFrontEndProgramTest, OneRequestOfEachFamilyThroughTheProgram)
{
    std::filesystem::create_directories(folder_.Path() / "front");
    // The library controls the server directly, by its program.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults]\n"
                  "\"Service Control\"=\"direct\"\n\"Server Program\"=\"" +
                  std::filesystem::canonical(OBRANTIS_EXECUTABLE).string() + "\"\n"
                  // Where the PBX's SOAP interface answers.
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"ZelkHeader\"=\"/zelk\"\n\"DVNPlatform\"=\"LINUX\"\n");
    ASSERT_EQ(Run({"register"}).second, 0) << Stderr();
    // Each code shown with the library's name for it and its meaning.
    const std::string login = "Login: " + std::to_string(ONLINE_LOGIN_SUCCESS) + " (ONLINE_LOGIN_SUCCESS: ";
    const std::string done = "LastError: 0 (SUCCESS: done)\nErrorCode: ";
    struct TCase {
        const char* Family;
        std::vector<std::string> Request;
        std::vector<std::string> Expected;  // lines the output holds
    };
    const TCase cases[] = {
        {"configuration",
         {"--show", "AgentUniqueRef,FullName", "Izzarde.ConfigurationRequest", "1", "2", "CfgType=1", "MaxRecords=100"},
         {"] AgentUniqueRef=AGT000901 FullName=Demo Supervisor\n"}},
        {"server",
         {"--request", "ServerType=1", "--show", "ServiceStatus", "Izzarde.ServerControlRequest", "2", "12",
          "ServerControlAction=6"},
         // The fixture started the server itself, not through the service
         // control, which therefore finds no process of its own: stopped.
         {"Items: 1\n", "[0] ServiceStatus=1\n"}},
        {"sync",
         {"--show", "SyncInProgress", "Izzarde.ZelkSyncReportRequest", "3", "48"},
         {"Items: 1\n", "[0] SyncInProgress=false\n"}},
        // The PBX's version read over its SOAP interface, whose simulator
        // takes the request only in the envelope form the PBX wants.
        {"sync connection test",
         {"--show", "DVNVersion,MajorDVNVersion", "Izzarde.ZelkConnectionDataRequest", "3", "33",
          "ZelkServer=127.0.0.1", "ZelkPort=" + std::to_string(soap_->Port()), std::string("ZelkUserName=") + kSoapUser,
          std::string("ZelkPassword=") + kSoapPassword, "ZelkTimeout=5000", "ZelkSearchCount=10"},
         {"Items: 1\n", "[0] DVNVersion=6.1 MajorDVNVersion=6\n"}},
        {"database-server configuration",
         {"--show", "Name", "Izzarde.RegistryKeyRequest", "4", "21"},
         {"Items: 2\n", "Name=SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database\n"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Family);
        const auto [out, status] = Execute(c.Request);
        EXPECT_EQ(status, 0) << Stderr();
        EXPECT_NE(out.find(login), std::string::npos) << out;
        EXPECT_NE(out.find(done), std::string::npos) << out;
        for (const std::string& line : c.Expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // A request the library refuses still prints its error, and why.
    const auto [refused, status] = Run({"execute", "Izzarde.ZelkSyncReportRequest", "3", "48"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(refused.find("LastError: " + std::to_string(REQUESTS_NOT_ALLOWED) +
                           " (REQUESTS_NOT_ALLOWED: not served before a supervisor's login (--login))\n"),
              std::string::npos)
        << refused;
    ASSERT_EQ(Run({"unregister"}).second, 0);
    // Each execution said once which service control the library uses, the
    // direct one the registry names, with the server's program.
    const std::string said = "izzarde-frontend: service control: direct (\"Service Control\" is \"direct\"): the server " +
                             std::filesystem::canonical(OBRANTIS_EXECUTABLE).string() +
                             ", the directory service not installed (no full path in \"LDAP Plug-in Program\")";
    EXPECT_EQ(Occurrences(Stderr(), said), std::size(cases) + 1) << Stderr();
    EXPECT_EQ(Occurrences(Stderr(), "izzarde-frontend: service control:"), std::size(cases) + 1) << Stderr();
}

// The library's log as the program leaves it: the database-server
// configuration manager's line for a sub-type it does not serve, and the
// lines of the PBX version setting that the online login starts, each
// naming the client that wrote the setting.
TEST_F(TFrontEndProgramTest, TheLibrarysLogLinesReadAsWritten)
{
    std::filesystem::create_directories(folder_.Path() / "front");
    std::error_code ec;
    std::filesystem::remove_all(folder_.Path() / "Log", ec);
    ASSERT_EQ(Run({"register"}).second, 0) << Stderr();
    const auto [out, status] = Execute({"Izzarde.RegistryKeyRequest", "4", "37"});
    EXPECT_EQ(status, 0) << Stderr();
    EXPECT_NE(out.find("LastError: " + std::to_string(REQUEST_SUBTYPE_NOT_SUPPORTED) + " (REQUEST_SUBTYPE_NOT_SUPPORTED"),
              std::string::npos)
        << out;
    ASSERT_EQ(Run({"unregister"}).second, 0);
    // The library's log, in the program folder's "Log" (the registry names no other).
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "Log"))
        if (entry.path().filename().string().rfind("izzardelog", 0) == 0) log += ReadText(entry.path());
    EXPECT_EQ(Occurrences(log, "\"TDbServerConfigMgr.ExecuteRequest\"\"Request subtype not supported. RequestType: 4, "
                               "RequestSubType: 37, RequestObj.LastError: 14\"\r\n"),
              1u)
        << log;
    const std::string version = "\"TMSIClient.ProcessSetTavikVerEnvSettingEvent\"\"";
    size_t lines = 0;
    for (size_t at = log.find(version); at != std::string::npos; at = log.find(version, at + 1), ++lines) {
        const std::string line = log.substr(at, log.find("\r\n", at) - at);
        EXPECT_TRUE(line.ends_with(", Sender: TMSIClient\"")) << line;
    }
    EXPECT_GT(lines, 0u) << log;
}

// With the server taken as not running, the library logs a supervisor in on
// the configuration database itself: the demo's supervisor, whose password
// the demo set-up stored scrambled as the server keeps it, logs in and a
// wrong password is refused. A program folder that does not hold the
// server's embedded database is a failed connection whose advice names that
// folder, and no empty database is made there.
TEST_F(TFrontEndProgramTest, TheDemoSupervisorLogsInOfflineOnTheServersDatabase)
{
    ASSERT_EQ(Run({"register"}).second, 0) << Stderr();
    auto login = [&](const std::string& password, const std::filesystem::path& home, const char* wait) {
        return Run({"execute", "--number", std::string(TMSIClient::kServerStatusSetting) + "=1", "--login",
                    "SUP1,AGT000301," + password, "--wait", wait, "Izzarde.ConfigurationRequest", "1", "2",
                    "CfgType=1", "MaxRecords=10"},
                   home)
            .first;
    };
    const std::string in = login(kAgentPassword, folder_.Path(), "60");
    EXPECT_NE(in.find("Login: " + std::to_string(OFFLINE_LOGIN_SUCCESS) + " (OFFLINE_LOGIN_SUCCESS: "),
              std::string::npos)
        << in << Stderr();
    // The fetch is not served while the server is taken as not running, and
    // the program says why.
    EXPECT_NE(in.find("LastError: " + std::to_string(REQUEST_SUBTYPE_NOT_SUPPORTED) +
                      " (REQUEST_SUBTYPE_NOT_SUPPORTED: no client of the library serves this request now: while the "
                      "library takes the server as not running, only logins, database connection tests and repairs "
                      "are served)\n"),
              std::string::npos)
        << in;
    const std::string refused = login("Wrong-Pass-7", folder_.Path(), "60");
    EXPECT_NE(refused.find("Login: " + std::to_string(OFFLINE_LOGIN_FAILURE) + " (OFFLINE_LOGIN_FAILURE: "),
              std::string::npos)
        << refused;
    // No "Service Control" here: systemd where the host runs it, else the
    // programs directly (none named), said once per execution; systemctl is
    // never asked where it cannot answer.
    const bool systemd = std::filesystem::is_directory("/run/systemd/system");
    EXPECT_EQ(Occurrences(Stderr(), systemd ? "izzarde-frontend: service control: systemd (the units "
                                            : "izzarde-frontend: service control: direct (this host does not run "
                                              "systemd, and \"Service Control\" does not name systemd): the server "
                                              "not installed"),
              2u)
        << Stderr();
    if (!systemd) EXPECT_EQ(Stderr().find("System has not been booted with systemd"), std::string::npos) << Stderr();
    if (!OnPostgreSQL()) {
        const std::filesystem::path elsewhere = folder_.Path() / "elsewhere";
        std::filesystem::create_directories(elsewhere);
        const std::string out = login(kAgentPassword, elsewhere, "3");
        EXPECT_EQ(out.find("Login: " + std::to_string(OFFLINE_LOGIN_SUCCESS) + " "), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "config.db"));
        EXPECT_NE(Stderr().find("program folder, here " + elsewhere.string() + "/"), std::string::npos) << Stderr();
    }
    ASSERT_EQ(Run({"unregister"}).second, 0);
}

// Each front-end process starts with the failed offline logins of the ones
// before it: five processes, each refused once, leave five failures of the
// name in the file beside the registry, where the sixth process's login
// finds them (and waits before its password is looked at); that login
// succeeds and forgets them.
TEST_F(TFrontEndProgramTest, FailedOfflineLoginsCountAcrossProcesses)
{
    ASSERT_EQ(Run({"register"}).second, 0) << Stderr();
    auto login = [&](const std::string& password) {
        return Run({"execute", "--number", std::string(TMSIClient::kServerStatusSetting) + "=1", "--login",
                    "SUP1,AGT000301," + password, "--wait", "60", "Izzarde.ConfigurationRequest", "1", "2",
                    "CfgType=1", "MaxRecords=10"})
            .first;
    };
    const std::filesystem::path counts = folder_.Path() / "registry.reg.logins";
    const std::string name = "N" + common::StrToHex("SUP1") + " ";
    for (int i = 0; i < 5; ++i) {
        const std::string out = login("Wrong-Pass-" + std::to_string(i));
        EXPECT_NE(out.find("Login: " + std::to_string(OFFLINE_LOGIN_FAILURE) + " (OFFLINE_LOGIN_FAILURE: "),
                  std::string::npos)
            << out;
    }
    const std::string held = ReadText(counts);
    const size_t line = held.find(name);
    ASSERT_NE(line, std::string::npos) << held;
    const std::string times = held.substr(line + name.size(), held.find('\n', line) - line - name.size());
    EXPECT_EQ(std::count(times.begin(), times.end(), ' '), 4) << held;
    const std::string in = login(kAgentPassword);
    EXPECT_NE(in.find("Login: " + std::to_string(OFFLINE_LOGIN_SUCCESS) + " (OFFLINE_LOGIN_SUCCESS: "), std::string::npos)
        << in << Stderr();
    EXPECT_EQ(ReadText(counts).find(name), std::string::npos) << ReadText(counts);
    ASSERT_EQ(Run({"unregister"}).second, 0);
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
