// The online configuration client against the built server: the demo rows
// on a temporary program folder and registry (SQLite), the server started as
// a process and reached on its client port over loopback; the client's
// settings (server name, port, server status) through the library's
// settings manager, as the server-service client and the registry set them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BrenvoTestPaths.h"
#include "admin/configpath/offline/tests/OfflineDatabases.h"
#include "admin/configpath/online/TMSIClient.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TSystemInitializer.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/items/tests/ItemTestEnvironment.h"
#include "admin/items/SourceItems.h"
#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/platform/TRegistry.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/ProcessFixture.h"

namespace admin {
namespace {

using com::ComPtr;
using S = RequestSubTypes;
using namespace common::testsupport;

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

void Put(IUnknown* object, const std::string& name, com::Variant value)
{
    auto dispatch = ComPtr<IUnknown>(object).As<IDispatch>();
    ASSERT_TRUE(dispatch);
    com::DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(name, &id), com::S_OK) << name;
    com::Variant result;
    com::ExcepInfo info;
    uint32_t argErr = 0;
    ASSERT_EQ(dispatch->Invoke(id, com::DISPATCH_PROPERTYPUT, &value, 1, &result, &info, &argErr), com::S_OK) << name;
}

// A property of the item or, for "Sub.Name", of its sub-item Sub.
void PutPath(IUnknown* object, const std::string& path, com::Variant value)
{
    const size_t dot = path.find('.');
    if (dot == std::string::npos) return Put(object, path, std::move(value));
    auto dispatch = ComPtr<IUnknown>(object).As<IDispatch>();
    ASSERT_TRUE(dispatch);
    com::DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(path.substr(0, dot), &id), com::S_OK) << path;
    com::Variant sub;
    com::ExcepInfo info;
    uint32_t argErr = 0;
    ASSERT_EQ(dispatch->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &sub, &info, &argErr), com::S_OK);
    ASSERT_NE(sub.Unknown(), nullptr) << path;
    Put(sub.Unknown(), path.substr(dot + 1), std::move(value));
}

std::string GetText(IUnknown* object, const std::string& name)
{
    auto dispatch = ComPtr<IUnknown>(object).As<IDispatch>();
    com::DISPID id = 0;
    if (!dispatch || dispatch->GetIDsOfNames(name, &id) != com::S_OK) return "<no " + name + ">";
    com::Variant result;
    com::ExcepInfo info;
    uint32_t argErr = 0;
    dispatch->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &result, &info, &argErr);
    if (result.Type() == com::VT_BSTR) return result.Bstr();
    if (result.Type() == com::VT_I4) return std::to_string(result.I4());
    return {};
}

// A configuration request of a coclass with its sub-type set.
template <class Co>
ComPtr<IRequest> NewRequest(S subType)
{
    auto request = Co::Create().template As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(subType);
    return request;
}

ComPtr<IDataItem> ItemOf(IRequest* request)
{
    ComPtr<IDataItem> item;
    ComPtr<IRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
    return item;
}

// The client with its log lines kept for the test.
class TRecordingClient : public TMSIClient {
public:
    HRESULT LogEvent(LogLevels level, int32_t debugCode, const BSTR& module, const BSTR& cls, const BSTR& function,
                     const BSTR& text) override
    {
        {
            std::lock_guard lock(linesLock_);
            lines_.push_back(text);
        }
        return TMSIClient::LogEvent(level, debugCode, module, cls, function, text);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(linesLock_);
        return lines_;
    }
    bool Logged(const std::string& prefix)
    {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

private:
    std::mutex linesLock_;
    std::vector<std::string> lines_;
};

struct TOutcome {
    ReturnCodes Result = FAILURE;
    ReturnCodes LastError = SUCCESS;
    int32_t ErrorCode = 0;
    int32_t ResultCode = -1;
    int32_t AsyncID = -1;
};

class TMSIClientServerTest : public TProcessFixture {
protected:
    static constexpr const char* kAgentPassword = "Demo-Pass-7";

    void SetUp() override
    {
        TProcessFixture::SetUp();
        clientPort_ = FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        // The demo logins' password, which the demo setup stores. The rows
        // are a copy of one run of the demo setup with the same inputs.
        WriteText(folder_.Path() / "agents.txt", std::string(kAgentPassword) + "\n");
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "agents.txt").string());
        const common::testsupport::TSetupInputs demo{"",
                                                     {"BRENVO_DEMO_AGENT_PASSWORD_FILE=$FOLDER$/agents.txt"},
                                                     {{"agents.txt", std::string(kAgentPassword) + "\n"}},
                                                     {},
                                                     {}};
        std::string error;
        ASSERT_TRUE(common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, demo, folder_.Path(), error)) << error;
        for (const std::string& sql : ExtraRows()) ASSERT_TRUE(ExecConfiguration(sql)) << sql;
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();

        // The library's process-wide settings, in a home of the test's own.
        home_ = folder_.Path() / "admin";
        std::filesystem::create_directories(home_);
        setenv("BRENVO_HOME", home_.c_str(), 1);
        // The library's registry of its own (its settings, written by the
        // tests, and the folder's service client password), as on a host
        // apart from the server's.
        setenv("BRENVO_REGISTRY", WriteLibraryRegistry().c_str(), 1);
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        settings_->AddEnvironmentSetting("CC_DEFS_Server Name", DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting("CC_DEFS_Server Name", "127.0.0.1", &rc);
        ASSERT_EQ(rc, SUCCESS);
        settings_->AddEnvironmentSetting("CC_DEFS_Server Port No.", DataTypes::UnsignedIntDataType, &rc);
        settings_->SetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", clientPort_, &rc);
        ASSERT_EQ(rc, SUCCESS);
        SetServerStatus(TMSIClient::kServerStatusActive);
    }
    void TearDown() override
    {
        if (client_) {
            ReturnCodes rc = FAILURE;
            client_->FinalizeObject(&rc);
            client_.Reset();
        }
        settings_.Reset();
        if (si_) {
            ReturnCodes rc = FAILURE;
            si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
            si_.Reset();
        }
        unsetenv("BRENVO_HOME");
        unsetenv("BRENVO_REGISTRY");
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        TProcessFixture::TearDown();
    }

    // Rows a test adds to the demo's configuration before the server reads it.
    virtual std::vector<std::string> ExtraRows() { return {}; }
    // A statement on the demo's configuration database (the SQLite default
    // in the program folder); true when it ran.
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

    void SetServerStatus(uint32_t status)
    {
        ReturnCodes rc = FAILURE;
        settings_->SetUnsignedIntEnvSetting(TMSIClient::kServerStatusSetting, status, &rc);
        ASSERT_EQ(rc, SUCCESS);
    }

    bool Up()
    {
        client_->LockWrite();
        const bool up = client_->CheckAPIInitialized() == SUCCESS;
        client_->UnlockWrite();
        return up;
    }

    // A client whose worker runs, up at the server (the logon answered).
    void StartClient()
    {
        client_ = TBaseInterfacedObject::Create<TRecordingClient>();
        client_->OnClientEvent = [this](TMSIClient*, uint8_t kind, int32_t event) {
            std::lock_guard lock(eventsLock_);
            events_.emplace_back(kind, event);
            return 0;
        };
        client_->Resume();
        ASSERT_TRUE(WaitFor([&] { return Up(); })) << Stderr();
    }

    size_t CountEvents(uint8_t kind, int32_t event)
    {
        std::lock_guard lock(eventsLock_);
        return size_t(std::count(events_.begin(), events_.end(), std::make_pair(kind, event)));
    }

    TOutcome Execute(IRequest* request)
    {
        TOutcome o;
        o.Result = client_->ExecuteRequest(request);
        auto base = ComPtr<IRequest>(request).As<IBaseAutoObject>();
        base->Get_LastError(&o.LastError);
        ComPtr<IRequest>(request).As<IAPIError>()->Get_ErrorCode(&o.ErrorCode);
        request->Get_ResultCode(&o.ResultCode);
        if (auto async = ComPtr<IRequest>(request).As<IAsync>()) async->Get_AsyncID(&o.AsyncID);
        return o;
    }

    // A fetch through the client: one text per item, the named properties
    // joined with "=".
    std::vector<std::string> Fetch(ICDConfigurationType type, const std::string& key, int32_t maxRecords,
                                   std::vector<std::string> properties)
    {
        auto fetch = NewRequest<CoConfigurationRequest>(S::ConfigurationFetchRequest);
        auto item = ItemOf(fetch.Get());
        Put(item.Get(), "CfgType", int32_t(type));
        Put(item.Get(), "CfgPReference", key);
        Put(item.Get(), "MaxRecords", maxRecords);
        const TOutcome o = Execute(fetch.Get());
        EXPECT_EQ(o.Result, SUCCESS);
        EXPECT_EQ(o.LastError, SUCCESS);
        std::vector<std::string> rows;
        ComPtr<IResponse> response;
        fetch->Get_Response(response.Put());
        auto items = response.As<IEnumerator>();
        if (!items) return rows;
        ReturnCodes moved = FAILURE;
        items->Reset(&moved);
        for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
            ComPtr<ICollectionItem> current;
            items->Get_CurrentItem(current.Put());
            ComPtr<IUnknown> row;
            if (current) current->Get_Item(row.Put());
            if (!row) continue;
            std::string text;
            for (const auto& p : properties) text += (text.empty() ? "" : "=") + GetText(row.Get(), p);
            rows.push_back(text);
        }
        return rows;
    }
    std::vector<std::string> FetchProperties(const std::string& type, int32_t maxRecords = 100)
    {
        return Fetch(ICDConfigurationType::EnvironmentPropConfiguration, type, maxRecords,
                     {"PropertyName", "PropertyData"});
    }
    static bool Has(const std::vector<std::string>& rows, const std::string& row)
    {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    }
    TOutcome AmendProperty(const std::string& type, const std::string& name, const std::string& data)
    {
        auto amend = NewRequest<CoEnvironmentPropertyRequest>(S::AmendEnvPropRequest);
        auto item = ItemOf(amend.Get());
        Put(item.Get(), "PropertyName", name);
        Put(item.Get(), "PropertyData", data);
        Put(item.Get(), "PropertyType", type);
        return Execute(amend.Get());
    }
    std::string TavikVersion()
    {
        std::string value;
        ReturnCodes rc = FAILURE;
        settings_->GetStringEnvSetting(TMSIClient::kTavikVersionSetting, &value, &rc);
        return value;
    }
    // Internal event 3 run by the worker; the setting written, the log line
    // starting with `line` when given.
    void RunTavikVersionEvent(const std::string& line)
    {
        ReturnCodes rc = FAILURE;
        settings_->SetStringEnvSetting(TMSIClient::kTavikVersionSetting, "unset", &rc);
        client_->Set_InternalEvent(true, 3);
        ASSERT_TRUE(WaitFor([&] { return TavikVersion() != "unset"; }));
        // The line may follow the setting's write.
        if (!line.empty()) EXPECT_TRUE(WaitFor([&] { return client_->Logged(line); })) << line;
    }

    uint16_t clientPort_ = 0;
    std::filesystem::path home_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    ComPtr<TRecordingClient> client_;
    std::mutex eventsLock_;
    std::vector<std::pair<uint8_t, int32_t>> events_;
};

TEST_F(TMSIClientServerTest, AmendedPropertyIsConfirmedAndFetchedBack)
{
    StartClient();
    auto amend = NewRequest<CoEnvironmentPropertyRequest>(S::AmendEnvPropRequest);
    auto item = ItemOf(amend.Get());
    Put(item.Get(), "PropertyName", "OnlineTest");
    Put(item.Get(), "PropertyData", "written online");
    Put(item.Get(), "PropertyValue", 42);
    Put(item.Get(), "PropertyDescription", "end-to-end");
    Put(item.Get(), "PropertyType", "JOB");
    const TOutcome o = Execute(amend.Get());
    EXPECT_EQ(o.Result, SUCCESS);
    EXPECT_EQ(o.LastError, SUCCESS);
    EXPECT_EQ(o.ResultCode, 0);
    EXPECT_GT(o.AsyncID, 0);

    const auto rows = FetchProperties("JOB");
    EXPECT_TRUE(Has(rows, "OnlineTest=written online")) << rows.size();

    // Properties are fetched by element (each amended property here is an
    // element of its own): a larger number pages on from the first entry at
    // or after the reference; a number of 1 returns every property of the
    // one element named, and none when the reference names no element (as
    // "JOB", a property type, does).
    ASSERT_EQ(AmendProperty("JOB", "OnlineTest2", "second").LastError, SUCCESS);
    const std::vector<std::string> shown = {"PropertyUnique", "PropertyName", "PropertyType"};
    const auto all = Fetch(ICDConfigurationType::EnvironmentPropConfiguration, "", 100, shown);
    std::string first, second;
    for (const auto& row : all) {
        const std::string unique = row.substr(0, row.find('='));
        if (row == unique + "=OnlineTest=JOB") first = unique;
        if (row == unique + "=OnlineTest2=JOB") second = unique;
    }
    ASSERT_FALSE(first.empty()) << ::testing::PrintToString(all);
    ASSERT_FALSE(second.empty()) << ::testing::PrintToString(all);
    ASSERT_LT(first, second);
    using Rows = std::vector<std::string>;
    EXPECT_EQ(Fetch(ICDConfigurationType::EnvironmentPropConfiguration, first, 1, shown),
              Rows{first + "=OnlineTest=JOB"});
    EXPECT_EQ(Fetch(ICDConfigurationType::EnvironmentPropConfiguration, second, 1, shown),
              Rows{second + "=OnlineTest2=JOB"});
    EXPECT_TRUE(FetchProperties("JOB", 1).empty());
    EXPECT_GE(FetchProperties("JOB").size(), 2u);
    // The client neither counts nor pages: the end record completes the
    // fetch with what arrived, at most the number asked for.
    EXPECT_EQ(Fetch(ICDConfigurationType::EnvironmentPropConfiguration, first, 2, shown),
              (Rows{first + "=OnlineTest=JOB", second + "=OnlineTest2=JOB"}));
}

// One row per handler: what the item carries reaches the server as that
// sub-type's record; a confirmed amendment lands (it comes back in a
// fetch), a refusal puts the server's reason code on the request.
TEST_F(TMSIClientServerTest, HandlerRowsReachTheServer)
{
    StartClient();
    using CT = ICDConfigurationType;
    struct TFetchBack {
        CT Type;
        std::vector<std::string> Properties;
        std::string Row;
    };
    struct TRow {
        const char* What;
        ComPtr<IRequest> Request;
        std::vector<std::pair<const char*, com::Variant>> Values;
        int32_t Reason;  // 0: confirmed
        std::optional<TFetchBack> Lands;
    };
    const std::vector<TRow> rows = {
        {"amend environment property", NewRequest<CoEnvironmentPropertyRequest>(S::AmendEnvPropRequest),
         {{"PropertyName", "TableProp"}, {"PropertyData", "table"}, {"PropertyType", "JOB"}}, 0,
         TFetchBack{CT::EnvironmentPropConfiguration, {"PropertyName", "PropertyData"}, "TableProp=table"}},
        {"amend directory group", NewRequest<CoDirectoryGroupDetailsRequest>(S::AmendDirectoryGroupDetailsRequest),
         {{"GroupName", "Online group"}, {"GroupDescription", "from the table"}, {"GroupType", "0"},
          {"GroupLocation", "L"}},
         0, TFetchBack{CT::DirectoryGroupDetailsConfiguration, {"GroupName", "GroupDescription"},
                       "Online group=from the table"}},
        {"amend external source", NewRequest<CoExtSourceDetailsRequest>(S::AmendExtSourceDetailsRequest),
         {{"SourceDescription", "Online source"}, {"SourceType", "1"}, {"SourceDataAccess", "x"},
          {"SourceActive", "1"}},
         0, TFetchBack{CT::ExtSourceDetailsConfiguration, {"SourceDescription"}, "Online source"}},
        {"delete unknown property", NewRequest<CoEnvironmentPropertyRequest>(S::DeleteEnvironmentPropertyRequest),
         {{"PropertyName", "nothing"}, {"PropertyType", "JOB"}, {"PropertyUnique", "999999"}}, 14, {}},
        {"delete unknown device", NewRequest<CoHuntDeviceDetailsRequest>(S::DeleteDeviceRequest),
         {{"DeviceUniqueRef", "999999"}}, 14, {}},
        {"amend unknown agent", NewRequest<CoAgentDetailsRequest>(S::AmendAgentDetailsRequest),
         {{"LoginName", "nobody"}, {"AgentUniqueRef", "999999"}}, 14, {}},
        {"delete unknown break", NewRequest<CoBHBreakItemRequest>(S::DeleteBHBreakDetailsRequest),
         {{"BHUniqueRef", "999999"}, {"BHIUniqueRef", "999999"}}, 14, {}},
        {"delete unknown mapping", NewRequest<CoExtSourceMappingRequest>(S::DeleteExtSourceMappingRequest),
         {{"SourceMappingUniqueRef", "999999"}}, 14, {}},
        {"default details without a security level",
         NewRequest<CoDefaultDetailsRequest>(S::AmendDefaultDetailsRequest), {{"WrapupTime", 30}}, 41, {}},
        {"amend default details", NewRequest<CoDefaultDetailsRequest>(S::AmendDefaultDetailsRequest),
         {{"SecurityLevel", 1}, {"ExternalPrefix", "9"}, {"AnswerDelay", 4}, {"ConsoleAnswerDelay", 4},
          {"DataAnswerDelay", 4}, {"WrapupTime", 30}, {"DefaultFilterPriority", 1}, {"MinIntDeviceDigitSize", 3},
          {"MaxIntDeviceDigitSize", 5}},
         0, TFetchBack{CT::DefaultDetailsConfiguration, {"ExternalPrefix", "WrapupTime"}, "9=30"}},
        {"break with an invalid destination type", NewRequest<CoBHBreakDetailsRequest>(S::AmendBHBreakDetailsRequest),
         {{"BHBreakDataItem.QueueUniqueRef", "999999"}, {"BHBreakDataItem.DayType", 1},
          {"BHBreakItemDataItem.Destination", "2001"}},
         17, {}},
        {"property of an unknown source", NewRequest<CoExtSourcePropRequest>(S::AmendExtSourcePropRequest),
         {{"SourceUniqueRef", "999999"}, {"PropertyName", "HOST_NAME"}, {"PropertyData", "h"}}, 14, {}},
    };
    int32_t lastInvoke = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        auto item = ItemOf(row.Request.Get());
        for (const auto& [name, value] : row.Values) PutPath(item.Get(), name, value);
        const TOutcome o = Execute(row.Request.Get());
        EXPECT_EQ(o.Result, SUCCESS);
        EXPECT_EQ(o.ResultCode, 0);  // the record went out
        EXPECT_GT(o.AsyncID, lastInvoke);
        lastInvoke = o.AsyncID;
        if (row.Reason == 0) {
            EXPECT_EQ(o.LastError, SUCCESS) << "refused with " << o.ErrorCode;
        } else {
            EXPECT_EQ(o.LastError, FAILURE);
            EXPECT_EQ(o.ErrorCode, row.Reason);
        }
        if (row.Lands) {
            const auto fetched = Fetch(row.Lands->Type, "", 1000, row.Lands->Properties);
            EXPECT_TRUE(Has(fetched, row.Lands->Row)) << fetched.size() << " rows, first " << (fetched.empty() ? "" : fetched.front());
        }
    }
    EXPECT_EQ(client_->QueuedCount(), 0);
}

// A sub-type without a handler is answered at once, nothing sent.
TEST_F(TMSIClientServerTest, SubTypeWithoutHandlerIsNotSupported)
{
    StartClient();
    auto control = NewRequest<CoEnvironmentPropertyRequest>(static_cast<S>(12));
    const TOutcome o = Execute(control.Get());
    EXPECT_EQ(o.LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
    EXPECT_EQ(o.AsyncID, -1);
    EXPECT_TRUE(client_->Logged("Request subtype not supported. RequestType: "));
    // The client goes on serving.
    EXPECT_EQ(AmendProperty("JOB", "After", "unsupported").LastError, SUCCESS);
}

// The two password properties of a source travel scrambled and come back
// plain; their data never reaches the log. Other names travel unchanged.
TEST_F(TMSIClientServerTest, PasswordPropertiesAreScrambledAndNeverLogged)
{
    StartClient();
    auto source = NewRequest<CoExtSourceDetailsRequest>(S::AmendExtSourceDetailsRequest);
    Put(ItemOf(source.Get()).Get(), "SourceDescription", "Password source");
    Put(ItemOf(source.Get()).Get(), "SourceType", "1");
    ASSERT_EQ(Execute(source.Get()).LastError, SUCCESS);
    std::string sourceRef;
    for (const auto& row :
         Fetch(ICDConfigurationType::ExtSourceDetailsConfiguration, "", 1000, {"SourceDescription", "SourceUniqueRef"}))
        if (row.rfind("Password source=", 0) == 0) sourceRef = row.substr(16);
    ASSERT_FALSE(sourceRef.empty());

    const std::vector<std::pair<std::string, std::string>> properties = {
        {"password", "Secret-one"}, {"PassThrough_Password", "Secret-two"}, {"PASSWORD2", "visible"}};
    for (const auto& [name, data] : properties) {
        auto amend = NewRequest<CoExtSourcePropRequest>(S::AmendExtSourcePropRequest);
        auto item = ItemOf(amend.Get());
        Put(item.Get(), "SourceUniqueRef", sourceRef);
        Put(item.Get(), "PropertyName", name);
        Put(item.Get(), "PropertyData", data);
        const TOutcome o = Execute(amend.Get());
        ASSERT_EQ(o.LastError, SUCCESS) << name << " refused with " << o.ErrorCode;
    }
    const auto rows = Fetch(ICDConfigurationType::ExtSourcePropConfiguration, sourceRef, 100,
                            {"PropertyName", "PropertyData"});
    EXPECT_TRUE(Has(rows, "password=Secret-one")) << rows.size();
    EXPECT_TRUE(Has(rows, "PassThrough_Password=Secret-two"));
    EXPECT_TRUE(Has(rows, "PASSWORD2=visible"));

    const auto lines = client_->Lines();
    EXPECT_TRUE(client_->Logged("DebugString: PropertyName: password, PropertyData: ****"));
    EXPECT_TRUE(client_->Logged("DebugString: PropertyName: PASSWORD2, PropertyData: visible"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Secret-") != std::string::npos;
    }));
}

// The server status setting drives the interface: a status other than
// active takes it down once with the owner told (kind 1, event 3) and keeps
// it down; active again brings it back with a new session.
TEST_F(TMSIClientServerTest, ServerStatusTakesTheInterfaceDownAndBack)
{
    StartClient();
    EXPECT_EQ(CountEvents(1, 3), 0u);
    SetServerStatus(3);
    ASSERT_TRUE(WaitFor([&] { return !Up(); }));
    ASSERT_TRUE(WaitFor([&] { return CountEvents(1, 3) == 1; }));
    // A request is declined while down.
    auto amend = NewRequest<CoEnvironmentPropertyRequest>(S::AmendEnvPropRequest);
    EXPECT_EQ(client_->AcceptRequest(amend.Get()), API_NOT_INITIALIZED);
    // A reinitialisation is taken while down and answered at once: no
    // handler serves it, with or without a session to the server.
    auto reinit = NewRequest<CoEnvironmentPropertyRequest>(S::InitializeAPIRequest);
    EXPECT_EQ(client_->AcceptRequest(reinit.Get()), SUCCESS);
    const TOutcome o = Execute(reinit.Get());
    EXPECT_EQ(o.LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
    SetServerStatus(TMSIClient::kServerStatusActive);
    ASSERT_TRUE(WaitFor([&] { return Up(); }));
    EXPECT_EQ(CountEvents(1, 3), 1u);
    EXPECT_EQ(AmendProperty("JOB", "BackAgain", "up").LastError, SUCCESS);
}

// Login and logout reach the server as remote logon and logout records; a
// refusal carries the server's reason and keeps no agent for the re-login.
// (The demo rows hold agents only, whose logon needs an extension that
// these records do not carry: the server refuses it as in use.)
TEST_F(TMSIClientServerTest, LoginAndLogoutRefusalsCarryTheServersReason)
{
    StartClient();
    auto kept = [&] {
        client_->LockWrite();
        com::ComPtr<IDataItem> item;
        client_->ReLoginRequest.As<IInfoObject>()->Get_InfoItem(item.Put());
        client_->UnlockWrite();
        return GetText(item.Get(), "LoginName") + "/" + GetText(item.Get(), "AgentUniqueRef");
    };
    struct TRow {
        S SubType;
        const char* Password;
        int32_t Reason;
    };
    for (const TRow& row : {TRow{S::AgentLoginRequest, "wrong", 4},              // invalid password
                            TRow{S::AgentLoginRequest, kAgentPassword, 56},      // extension in use
                            TRow{S::AgentLogoutRequest, "", 1}}) {               // not logged in
        SCOPED_TRACE(static_cast<int32_t>(row.SubType));
        auto request = NewRequest<CoAgentDetailsRequest>(row.SubType);
        auto item = ItemOf(request.Get());
        Put(item.Get(), "LoginName", "demo1");
        Put(item.Get(), "AgentUniqueRef", "AGT000101");
        Put(item.Get(), "Password", row.Password);
        const TOutcome o = Execute(request.Get());
        EXPECT_EQ(o.ResultCode, 0);
        EXPECT_EQ(o.LastError, FAILURE);
        EXPECT_EQ(o.ErrorCode, row.Reason);
        EXPECT_EQ(kept(), "/");
    }
    const auto lines = client_->Lines();
    EXPECT_TRUE(client_->Logged("DebugString: ProcessAgentLoginRequest: "));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(kAgentPassword) != std::string::npos;
    }));
}

// A supervisor needs no extension: its login is the remote logon of a
// supervisor session, which the server links to this client and answers
// with its logon record, so the login succeeds and the agent is kept for
// the re-login. The re-login after the interface went down and came back
// (the server logged the linked supervisor out with the old connection)
// succeeds again; a logout then lets the agent go.
class TMSIClientSupervisorTest : public TMSIClientServerTest {
protected:
    std::vector<std::string> ExtraRows() override
    {
        return {"insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Password, Full_Name, "
                "Permission_Unique, Device_Options) select 'AGT000901', 'SUP', 'SUPER1', Password, "
                "'Demo Supervisor', Permission_Unique, Device_Options from Agent_Details "
                "where Agent_Unique_Ref = 'AGT000101'"};
    }
    // A login or logout request of the supervisor.
    static ComPtr<IRequest> SupervisorRequest(S subType, const char* password = kAgentPassword)
    {
        auto r = NewRequest<CoAgentDetailsRequest>(subType);
        auto item = ItemOf(r.Get());
        Put(item.Get(), "LoginName", "super1");
        Put(item.Get(), "AgentUniqueRef", "AGT000901");
        Put(item.Get(), "Password", password);
        Put(item.Get(), "LoginType", 1);
        return r;
    }
};

TEST_F(TMSIClientSupervisorTest, SupervisorLoginIsKeptAndRepeatedAtTheServer)
{
    StartClient();
    auto kept = [&] {
        client_->LockWrite();
        ReturnCodes first = FAILURE;
        if (auto e = client_->ReLoginRequest.As<IEnumerator>()) e->First(&first);
        com::ComPtr<IDataItem> item;
        client_->ReLoginRequest.As<IInfoObject>()->Get_InfoItem(item.Put());
        client_->UnlockWrite();
        return GetText(item.Get(), "LoginName") + "/" + GetText(item.Get(), "AgentUniqueRef");
    };
    auto request = [](S subType) { return SupervisorRequest(subType); };

    auto login = request(S::AgentLoginRequest);
    TOutcome o = Execute(login.Get());
    EXPECT_EQ(o.ResultCode, 0);
    EXPECT_EQ(o.LastError, ONLINE_LOGIN_SUCCESS) << Stderr();
    EXPECT_EQ(kept(), "super1/AGT000901");

    // Down and back: the re-login goes out on the new session and succeeds.
    SetServerStatus(3);
    ASSERT_TRUE(WaitFor([&] { return !Up(); }));
    SetServerStatus(TMSIClient::kServerStatusActive);
    ASSERT_TRUE(WaitFor([&] { return Up(); }));
    client_->SetReLoginPending(true);
    ASSERT_TRUE(WaitFor([&] { return client_->Logged("Instigator: 3, RequestSubType: 1, LastError: 1, Result: 0"); }))
        << Stderr();
    // The re-login done (its request's wait over) before the next request.
    ASSERT_TRUE(WaitFor([&] { return client_->Logged("Result: 0, LastError: 1, Processed: "); }));
    EXPECT_EQ(kept(), "super1/AGT000901");

    auto logout = request(S::AgentLogoutRequest);
    o = Execute(logout.Get());
    EXPECT_EQ(o.LastError, ONLINE_LOGOUT_SUCCESS) << o.ErrorCode << " " << o.ResultCode << Stderr();
    EXPECT_EQ(kept(), "/");
    const auto lines = client_->Lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(kAgentPassword) != std::string::npos;
    }));
}

// The owner asks for the re-login again while one is out (the server's
// registration record can come twice): the re-login's own wait runs worker
// cycles, yet no second login goes out on the session, and the repeat is
// answered by the first one's success.
TEST_F(TMSIClientSupervisorTest, AReLoginAskedForAgainWhileOneIsOutGoesOutOnce)
{
    StartClient();
    auto login = NewRequest<CoAgentDetailsRequest>(S::AgentLoginRequest);
    auto item = ItemOf(login.Get());
    Put(item.Get(), "LoginName", "super1");
    Put(item.Get(), "AgentUniqueRef", "AGT000901");
    Put(item.Get(), "Password", kAgentPassword);
    Put(item.Get(), "LoginType", 1);
    ASSERT_EQ(Execute(login.Get()).LastError, ONLINE_LOGIN_SUCCESS) << Stderr();
    SetServerStatus(3);
    ASSERT_TRUE(WaitFor([&] { return !Up(); }));
    SetServerStatus(TMSIClient::kServerStatusActive);
    ASSERT_TRUE(WaitFor([&] { return Up(); }));

    // On the re-login's logon record (its confirmation still to come), the
    // owner asks again; the handler runs under the client's lock.
    // Shared with the handler, which the client may still call after this
    // test's body has ended.
    const auto askedAgain = std::make_shared<std::atomic<bool>>(false);
    client_->LockWrite();
    client_->OnClientEvent = [this, askedAgain](TMSIClient* sender, uint8_t kind, int32_t event) {
        if (kind == 1 && event == 4 && !*askedAgain && sender->Session()) {
            const auto* info = std::get_if<const common::TICDSessionInformation*>(&sender->Session()->EventObject());
            if (info && *info && (*info)->Status == 3 && (*info)->LoggedOn) {
                sender->ReLoginPending = true;
                *askedAgain = true;
            }
        }
        std::lock_guard lock(eventsLock_);
        events_.emplace_back(kind, event);
        return 0;
    };
    client_->UnlockWrite();
    const size_t before = client_->Lines().size();
    // The server-lost notice of the status change is counted already.
    const size_t failures = CountEvents(1, 3);
    client_->SetReLoginPending(true);

    // The first re-login's outcome line is the success; no failure came.
    auto outcomes = [&] {
        std::vector<std::string> out;
        const auto lines = client_->Lines();
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].rfind("Result: ", 0) == 0 && lines[i].find(", Processed: ") != std::string::npos &&
                lines[i].find(", Cycles: ") == std::string::npos)
                out.push_back(lines[i]);
        return out;
    };
    ASSERT_TRUE(WaitFor([&] { return !outcomes().empty(); })) << Stderr();
    EXPECT_TRUE(*askedAgain);
    EXPECT_EQ(outcomes().front().rfind("Result: 0, LastError: 1, Processed: 1", 0), 0u) << outcomes().front();
    // The success answers the repeat just after its outcome line is written.
    EXPECT_TRUE(WaitFor([&] { return !client_->GetReLoginPending(); }));
    EXPECT_EQ(CountEvents(1, 3), failures);

    // Still logged on at the server: the logout succeeds.
    auto logout = NewRequest<CoAgentDetailsRequest>(S::AgentLogoutRequest);
    auto who = ItemOf(logout.Get());
    Put(who.Get(), "LoginName", "super1");
    Put(who.Get(), "AgentUniqueRef", "AGT000901");
    EXPECT_EQ(Execute(logout.Get()).LastError, ONLINE_LOGOUT_SUCCESS) << Stderr();
    EXPECT_EQ(CountEvents(1, 3), failures);
    const auto sends = client_->Lines();
    EXPECT_EQ(std::count_if(sends.begin() + static_cast<std::ptrdiff_t>(before), sends.end(),
                            [](const std::string& l) { return l.find("ProcessAgentLoginRequest: ") != std::string::npos; }),
              1);
}

// A re-login the server refuses (the kept agent's password no longer its
// own) comes back as what it is: its request keeps the refusal and the
// server's reason, where the owner reads the cause of a failure, instead of
// a success; the next login of its own starts it afresh.
TEST_F(TMSIClientSupervisorTest, ARefusedReLoginKeepsItsOutcome)
{
    StartClient();
    auto outcome = [&] {
        client_->LockWrite();
        ReturnCodes last = SUCCESS;
        int32_t reason = 0;
        client_->ReLoginRequest.As<IBaseAutoObject>()->Get_LastError(&last);
        client_->ReLoginRequest.As<IAPIError>()->Get_ErrorCode(&reason);
        client_->UnlockWrite();
        return std::make_pair(last, reason);
    };
    auto login = SupervisorRequest(S::AgentLoginRequest);
    ASSERT_EQ(Execute(login.Get()).LastError, ONLINE_LOGIN_SUCCESS) << Stderr();
    SetServerStatus(3);
    ASSERT_TRUE(WaitFor([&] { return !Up(); }));
    SetServerStatus(TMSIClient::kServerStatusActive);
    ASSERT_TRUE(WaitFor([&] { return Up(); }));

    client_->LockWrite();
    ReturnCodes first = FAILURE;
    if (auto e = client_->ReLoginRequest.As<IEnumerator>()) e->First(&first);
    com::ComPtr<IDataItem> kept;
    client_->ReLoginRequest.As<IInfoObject>()->Get_InfoItem(kept.Put());
    Put(kept.Get(), "Password", "no-longer-it");
    client_->UnlockWrite();
    client_->SetReLoginPending(true);
    // Its outcome line, then the same once the re-login has ended.
    const std::string line = "Result: 0, LastError: -1, Processed: 1";
    auto ended = [&] {
        const auto lines = client_->Lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; });
    };
    ASSERT_TRUE(WaitFor([&] { return ended() == 2; })) << Stderr();
    EXPECT_EQ(outcome(), std::make_pair(FAILURE, int32_t(common::ICDEC_INVALIDPASSWORD)));
    EXPECT_FALSE(client_->GetReLoginPending());

    // A login of its own clears it; its logout then succeeds.
    auto again = SupervisorRequest(S::AgentLoginRequest);
    ASSERT_EQ(Execute(again.Get()).LastError, ONLINE_LOGIN_SUCCESS) << Stderr();
    EXPECT_EQ(outcome().first, SUCCESS);
    auto logout = SupervisorRequest(S::AgentLogoutRequest, "");
    EXPECT_EQ(Execute(logout.Get()).LastError, ONLINE_LOGOUT_SUCCESS) << Stderr();
}

// An internal event due while a re-login is out waits until it ended: its
// own request (the PBX version fetch, which the demo refuses) must not be
// refused while the re-login's request still carries its outcome, which the
// owner reads as the cause of any failure.
TEST_F(TMSIClientSupervisorTest, AnInternalEventWaitsUntilTheReLoginEnded)
{
    StartClient();
    auto login = NewRequest<CoAgentDetailsRequest>(S::AgentLoginRequest);
    auto item = ItemOf(login.Get());
    Put(item.Get(), "LoginName", "super1");
    Put(item.Get(), "AgentUniqueRef", "AGT000901");
    Put(item.Get(), "Password", kAgentPassword);
    Put(item.Get(), "LoginType", 1);
    ASSERT_EQ(Execute(login.Get()).LastError, ONLINE_LOGIN_SUCCESS) << Stderr();
    SetServerStatus(3);
    ASSERT_TRUE(WaitFor([&] { return !Up(); }));
    SetServerStatus(TMSIClient::kServerStatusActive);
    ASSERT_TRUE(WaitFor([&] { return Up(); }));
    ReturnCodes rc = FAILURE;
    settings_->SetStringEnvSetting(TMSIClient::kTavikVersionSetting, "unset", &rc);

    // Shared with the handler, which the client may still call after this
    // test's body has ended.
    struct TFailures {
        std::atomic<int> All{0};
        std::atomic<int> WhileReLoginOut{0};
    };
    const auto counted = std::make_shared<TFailures>();
    client_->LockWrite();
    client_->OnClientEvent = [counted](TMSIClient* sender, uint8_t kind, int32_t event) {
        if (kind == 1 && event == 3) {
            ReturnCodes last = SUCCESS;
            if (auto base = sender->ReLoginRequest.As<IBaseAutoObject>()) base->Get_LastError(&last);
            if (last != SUCCESS) ++counted->WhileReLoginOut;
            ++counted->All;
        }
        return 0;
    };
    // Both due on the same cycle.
    client_->ReLoginPending = true;
    client_->Set_InternalEvent(false, 3);
    client_->UnlockWrite();

    ASSERT_TRUE(WaitFor([&] { return TavikVersion() == "6"; })) << Stderr();
    EXPECT_TRUE(client_->Logged("Result: 0, LastError: 1, Processed: 1"));
    EXPECT_GE(counted->All.load(), 1);
    EXPECT_EQ(counted->WhileReLoginOut.load(), 0);
}

// The controller's MSIClient slot is filled by this unit: the controller
// makes the client, starts it within its start-up wait, sees it up, and
// passes the server-lost notice on to the executor's receiver.
TEST_F(TMSIClientServerTest, ControllerSlotHoldsTheOnlineClient)
{
    std::mutex lock;
    std::vector<std::pair<std::string, int32_t>> passed;
    {
        auto controllerObject = TEnvironmentController::Make();
        TEnvironmentController& controller = *controllerObject.Get();
        auto* part = dynamic_cast<TMSIClientPart*>(controller.Part(TControllerSlot::MSIClient));
        ASSERT_NE(part, nullptr);
        ASSERT_FALSE(controller.StartWaits().empty());
        EXPECT_EQ(controller.StartWaits().front().first, TControllerSlot::MSIClient);
        EXPECT_EQ(controller.StartWaits().front().second, TWaitEvent::kWaitObject0);
        EXPECT_EQ(controller.OnlineClient(), static_cast<TOnlineClientView*>(part));
        ASSERT_TRUE(WaitFor([&] { return controller.DatabaseClientUp(); }));
        controller.SetOnSystemEvent([&](const char* sender, uint8_t kind, int32_t code) {
            std::lock_guard guard(lock);
            if (kind == 1) passed.emplace_back(sender ? sender : "", code);
            return 0;
        });
        SetServerStatus(4);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard guard(lock);
            return std::find(passed.begin(), passed.end(), std::make_pair(std::string("TMSIClient"), 3)) !=
                   passed.end();
        }));
        EXPECT_FALSE(controller.DatabaseClientUp());
    }
}

// The PBX version setting when the server has no TAVIK/VERSION property
// (the demo rows have none; the server refuses the fetch): the default "6",
// written on the worker, and the start-up wait released.
TEST_F(TMSIClientServerTest, PbxVersionSettingFallsBackToTheDefault)
{
    StartClient();
    auto wait = TBaseInterfacedObject::Create<TWaitEvent>();
    client_->LockWrite();
    client_->APIInitWait = wait;
    client_->UnlockWrite();
    // The line names the client that ran it.
    RunTavikVersionEvent("Failed. Setting default. Default : 6, Result: 0, LastResult: -1, Sender: TMSIClient");
    EXPECT_EQ(TavikVersion(), "6");
    EXPECT_TRUE(WaitFor([&] { return wait->IsSignalled(); }));
}

// Through the front-end stand-in on the library the front end loads: the
// system initializer and the request executor made by name, the executor's
// controller making and starting its clients, a supervisor logged in online,
// the agents fetched, one amended and fetched back, then the logout.
class TFrontEndOnlineTest : public TMSIClientSupervisorTest {
protected:
    // A source of a kind the directory-source view leaves out.
    std::vector<std::string> ExtraRows() override
    {
        auto rows = TMSIClientSupervisorTest::ExtraRows();
        rows.push_back("insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, "
                       "Source_Type, Source_Active) values ('SRC000902', 'Other source', 'LDAP', 'LDP', 'Y')");
        return rows;
    }
    static com::Variant Get(IUnknown* object, const std::string& name)
    {
        com::Variant result;
        auto dispatch = ComPtr<IUnknown>(object).As<IDispatch>();
        com::DISPID id = 0;
        com::ExcepInfo info;
        uint32_t argErr = 0;
        if (dispatch && dispatch->GetIDsOfNames(name, &id) == com::S_OK)
            dispatch->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &result, &info, &argErr);
        return result;
    }
    ComPtr<IRequest> Make(const char* progId, S subType)
    {
        ComPtr<IDispatch> object;
        EXPECT_EQ(front_.CreateByProgID(progId, object), com::S_OK) << progId;
        auto request = object.As<IRequest>();
        if (!request) return request;
        request->Set_RequestType(RequestTypes::DBConfigRequest);
        request->Set_RequestSubType(subType);
        return request;
    }
    // The agents' items in a fetch's response, by reference; they live as
    // long as the request, until the next fetch.
    std::map<std::string, ComPtr<IUnknown>> FetchAgents()
    {
        std::map<std::string, ComPtr<IUnknown>> agents;
        auto fetch = Make("Izzarde.ConfigurationRequest", S::ConfigurationFetchRequest);
        lastFetch_ = fetch;
        auto item = ItemOf(fetch.Get());
        Put(item.Get(), "CfgType", int32_t(ICDConfigurationType::AgentConfiguration));
        Put(item.Get(), "CfgPReference", "");
        Put(item.Get(), "MaxRecords", 100);
        ReturnCodes rc = FAILURE;
        EXPECT_EQ(executor_->ExecuteRequest(fetch.Get(), &rc), com::S_OK);
        EXPECT_EQ(rc, SUCCESS);
        ComPtr<IResponse> response;
        fetch->Get_Response(response.Put());
        auto items = response.As<IEnumerator>();
        if (!items) return agents;
        ReturnCodes moved = FAILURE;
        items->Reset(&moved);
        for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
            ComPtr<ICollectionItem> current;
            items->Get_CurrentItem(current.Put());
            ComPtr<IUnknown> row;
            if (current) current->Get_Item(row.Put());
            if (row) agents[GetText(row.Get(), "AgentUniqueRef")] = row;
        }
        return agents;
    }
    static int32_t Count(IUnknown* collection)
    {
        int32_t n = -1;
        if (auto c = ComPtr<IUnknown>(collection).As<ICollection>()) c->Get_Count(&n);
        return n;
    }
    template <class Itf>
    static ComPtr<Itf> At(IUnknown* collection, int32_t i)
    {
        ComPtr<IUnknown> item;
        ReturnCodes rc = FAILURE;
        ComPtr<IUnknown>(collection).As<ICollection>()->GetItem(i, item.Put(), &rc);
        return item ? item.As<Itf>() : ComPtr<Itf>();
    }
    // A team view request through the executor; its LastError.
    ReturnCodes Team(IRequest* q)
    {
        ReturnCodes rc = FAILURE;
        EXPECT_EQ(executor_->ExecuteRequest(q, &rc), com::S_OK);
        ReturnCodes last = FAILURE;
        ComPtr<IRequest>(q).As<IBaseAutoObject>()->Get_LastError(&last);
        return last;
    }
    bool LoggedIn(bool online)
    {
        VARIANT_BOOL in = 0, on = 0;
        auto status = executor_.As<ILoginStatus>();
        status->Get_IsLoggedIn(&in);
        status->Get_OnlineLogin(&on);
        return in != 0 && (on != 0) == online;
    }

    // The loaded library registered, its system initializer with the
    // client port's settings, the server status setting and, when asked,
    // the demo's two databases; then the executor.
    // `more` adds settings of the test's own before the executor is made.
    void OpenLibrary(uint32_t serverStatus, bool databases,
                     const std::function<void(IEnvironmentSettingsMgr*)>& more = nullptr)
    {
        ASSERT_TRUE(front_.Loaded()) << front_.LoadError();
        ASSERT_EQ(front_.RegisterServer(), com::S_OK);
        // The loaded library's own files, in a home of their own.
        const auto home = folder_.Path() / "front";
        std::filesystem::create_directories(home);
        setenv("BRENVO_HOME", home.c_str(), 1);
        // The loaded library reads the registry of its own that the set-up
        // named (the service client's password and the tests' settings).
        ComPtr<IDispatch> si;
        ASSERT_EQ(front_.CreateByProgID("Izzarde.SystemInitializer", si), com::S_OK);
        frontSi_ = si.As<ISystemInitializer>();
        ReturnCodes rc = FAILURE;
        frontSi_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        frontSi_->Get_EnvironmentSettingsMgr(frontSettings_.Put());
        ASSERT_TRUE(frontSettings_);
        auto text = [&](const std::string& name, const std::string& value) {
            ReturnCodes added = FAILURE;
            frontSettings_->AddEnvironmentSetting(name, DataTypes::StringDataType, &added);
            frontSettings_->SetStringEnvSetting(name, value, &added);
            EXPECT_EQ(added, SUCCESS) << name;
        };
        text("CC_DEFS_Server Name", "127.0.0.1");
        frontSettings_->AddEnvironmentSetting("CC_DEFS_Server Port No.", DataTypes::UnsignedIntDataType, &rc);
        frontSettings_->SetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", clientPort_, &rc);
        frontSettings_->SetUnsignedIntEnvSetting(TMSIClient::kServerStatusSetting, serverStatus, &rc);
        ASSERT_EQ(rc, SUCCESS);
        if (databases) {
            for (const auto& [prefix, file] : {std::pair{"CC_CNF_DB_", "config.db"}, std::pair{"CC_LOG_DB_", "logging.db"}}) {
                text(std::string(prefix) + "Status", "Open");
                text(std::string(prefix) + "Driver", "SQLite3");
                text(std::string(prefix) + "Server", "");
                text(std::string(prefix) + "Database", (folder_.Path() / file).string());
                text(std::string(prefix) + "Login", "");
                text(std::string(prefix) + "Password", "");
                text(std::string(prefix) + "ODBC Data Source Name", "");
            }
        }
        if (more) more(frontSettings_.Get());
        ComPtr<IDispatch> executor;
        ASSERT_EQ(front_.CreateByProgID("Izzarde.RequestExecutor", executor), com::S_OK);
        executor_ = executor.As<IRequestExecutor>();
        ASSERT_TRUE(executor_);
    }
    // The supervisor's login through the executor, its name as the database
    // holds it (the offline check compares it exactly). The online client
    // gives its connect and logon a tenth of a second each, then tries again
    // on every cycle of its worker: on a loaded machine the executor can be
    // ready before the client is, and the login says so; the user tries
    // again, as the test does.
    ComPtr<IRequest> Login()
    {
        ComPtr<IRequest> login;
        WaitFor([&] {
            login = Make("Izzarde.AgentDetailsRequest", S::AgentLoginRequest);
            auto who = ItemOf(login.Get());
            Put(who.Get(), "LoginName", "SUPER1");
            Put(who.Get(), "AgentUniqueRef", "AGT000901");
            Put(who.Get(), "Password", kAgentPassword);
            Put(who.Get(), "LoginType", 1);
            ReturnCodes rc = FAILURE;
            EXPECT_EQ(executor_->ExecuteRequest(login.Get(), &rc), com::S_OK);
            ReturnCodes last = FAILURE;
            login.As<IBaseAutoObject>()->Get_LastError(&last);
            return last != API_NOT_INITIALIZED;
        });
        return login;
    }
    void CloseLibrary()
    {
        ReturnCodes rc = FAILURE;
        lastFetch_.Reset();
        if (executor_) {
            executor_.As<IBaseAutoObject>()->FinalizeObject(&rc);
            EXPECT_EQ(rc, SUCCESS);
        }
        executor_.Reset();
        frontSettings_.Reset();
        if (frontSi_) frontSi_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        frontSi_.Reset();
        // The classes back to this program's own registration.
        tests::RestoreProgramRegistration();
    }
    void TearDown() override
    {
        if (executor_ || frontSi_) CloseLibrary();
        TMSIClientSupervisorTest::TearDown();
    }

    testing::TFrontEnd front_{IZZARDE_LIBRARY};
    ComPtr<ISystemInitializer> frontSi_;
    ComPtr<IEnvironmentSettingsMgr> frontSettings_;
    ComPtr<IRequestExecutor> executor_;
    ComPtr<IRequest> lastFetch_;
};

TEST_F(TFrontEndOnlineTest, LoginFetchAmendAndLogoutThroughTheLoadedLibrary)
{
    OpenLibrary(TMSIClient::kServerStatusActive, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(LoggedIn(false));
    // Creating the executor waited until its online client was up.
    auto login = Login();
    ReturnCodes last = FAILURE;
    login.As<IBaseAutoObject>()->Get_LastError(&last);
    ASSERT_EQ(last, ONLINE_LOGIN_SUCCESS) << Stderr();
    EXPECT_TRUE(LoggedIn(true));
    ReturnCodes rc = FAILURE;

    auto agents = FetchAgents();
    ASSERT_TRUE(agents.count("AGT000102")) << agents.size();
    EXPECT_TRUE(agents.count("AGT000901"));
    EXPECT_EQ(GetText(agents["AGT000102"].Get(), "LoginName"), "demo2");

    // The agent as fetched, with a new full name.
    auto amend = Make("Izzarde.AgentDetailsRequest", S::AmendAgentDetailsRequest);
    auto changed = ItemOf(amend.Get());
    for (const char* name : {"AgentUniqueRef", "LoginName", "LoginType", "FullName", "ForwardNoAnswerDelay",
                             "ExternalPrefix", "RemoteNumber", "WebDirDefaultBranch", "WebDirDefaultDept",
                             "WebDirWindowsLogin", "WebDirExtension", "DeviceOptions", "DDI", "VirtualDDI",
                             "PermissionUnique"})
        Put(changed.Get(), name, Get(agents["AGT000102"].Get(), name));
    Put(changed.Get(), "FullName", "Amended Through The Front End");
    Put(changed.Get(), "ForwardNoAnswerDelay", 15);  // an agent's is at least 1
    ASSERT_EQ(executor_->ExecuteRequest(amend.Get(), &rc), com::S_OK);
    amend.As<IBaseAutoObject>()->Get_LastError(&last);
    int32_t code = -1;
    amend.As<IAPIError>()->Get_ErrorCode(&code);
    EXPECT_EQ(last, SUCCESS) << code << Stderr();
    agents = FetchAgents();
    ASSERT_TRUE(agents.count("AGT000102"));
    EXPECT_EQ(GetText(agents["AGT000102"].Get(), "FullName"), "Amended Through The Front End");
    EXPECT_EQ(GetText(agents["AGT000102"].Get(), "LoginName"), "DEMO2");  // the server keeps login names in capitals
    EXPECT_EQ(GetText(agents["AGT000102"].Get(), "ForwardNoAnswerDelay"), "15");

    // The configuration manager's team views, assembled from fetches at the
    // server: one item per console operator (with its directory group
    // allocations), and one per directory source.
    std::map<std::string, std::string> operators;
    for (const auto& [ref, row] : agents)
        if (GetText(row.Get(), "LoginType") == std::to_string(int32_t(ICDClientType::Console)))
            operators[ref] = GetText(row.Get(), "FullName");
    EXPECT_EQ(operators, (std::map<std::string, std::string>{{"AGT000201", "Demo Operator"}}));
    for (S subType : {S::GetAgentTeamConfigRequest, S::GetAgentConfigurationRequest}) {
        SCOPED_TRACE(static_cast<int32_t>(subType));
        auto team = Make("Izzarde.AgentTeamConfigurationRequest", subType);
        ASSERT_EQ(Team(team.Get()), SUCCESS) << Stderr();
        std::map<std::string, std::string> viewed;
        for (int32_t i = 0; i < Count(team.Get()); ++i) {
            ComPtr<IAgentDetails> agent;
            At<IAgentTeamConfiguration>(team.Get(), i)->Get_AgentDetails(agent.Put());
            ASSERT_TRUE(agent);
            std::string ref, name;
            agent->Get_AgentUniqueRef(&ref);
            agent->Get_FullName(&name);
            viewed[ref] = name;
        }
        EXPECT_EQ(viewed, operators);
    }
    auto sources = Make("Izzarde.ConfigurationRequest", S::ConfigurationFetchRequest);
    Put(ItemOf(sources.Get()).Get(), "CfgType", int32_t(ICDConfigurationType::ExtSourceDetailsConfiguration));
    Put(ItemOf(sources.Get()).Get(), "MaxRecords", 100);
    ASSERT_EQ(Team(sources.Get()), SUCCESS);
    ComPtr<IResponse> sourceList;
    sources->Get_Response(sourceList.Put());
    std::vector<std::string> all, directory;
    for (int32_t i = 0; i < Count(sourceList.Get()); ++i) {
        auto source = At<IUnknown>(sourceList.Get(), i);
        ComPtr<IUnknown> row;
        if (auto item = source.As<ICollectionItem>()) item->Get_Item(row.Put());
        if (!row) row = source;
        const std::string ref = GetText(row.Get(), "SourceUniqueRef");
        all.push_back(ref);
        const std::string type = GetText(row.Get(), "SourceType");
        if (type == "DVN" || type == "DVNH") directory.push_back(ref);
    }
    EXPECT_TRUE(std::find(all.begin(), all.end(), "SRC000902") != all.end()) << ::testing::PrintToString(all);
    EXPECT_FALSE(directory.empty()) << ::testing::PrintToString(all);
    auto sourceTeams = Make("Izzarde.ExtSourceTeamConfigRequest", S::GetExtSourceTeamConfigRequest);
    EXPECT_EQ(Team(sourceTeams.Get()), SUCCESS) << Stderr();
    std::vector<std::string> viewedSources;
    for (int32_t i = 0; i < Count(sourceTeams.Get()); ++i) {
        ComPtr<IExtSourceDetails> details;
        if (auto team = At<IExtSourceTeamConfig>(sourceTeams.Get(), i)) team->Get_ExtSourceDetails(details.Put());
        ASSERT_TRUE(details);
        std::string ref;
        details->Get_SourceUniqueRef(&ref);
        viewedSources.push_back(ref);
    }
    std::sort(directory.begin(), directory.end());
    std::sort(viewedSources.begin(), viewedSources.end());
    EXPECT_EQ(viewedSources, directory);

    auto logout = Make("Izzarde.AgentDetailsRequest", S::AgentLogoutRequest);
    auto out = ItemOf(logout.Get());
    Put(out.Get(), "LoginName", "SUPER1");
    Put(out.Get(), "AgentUniqueRef", "AGT000901");
    ASSERT_EQ(executor_->ExecuteRequest(logout.Get(), &rc), com::S_OK);
    logout.As<IBaseAutoObject>()->Get_LastError(&last);
    EXPECT_EQ(last, ONLINE_LOGOUT_SUCCESS) << Stderr();
    EXPECT_FALSE(LoggedIn(false));
    EXPECT_FALSE(LoggedIn(true));
    // Logged out, a fetch is refused again.
    auto refused = Make("Izzarde.ConfigurationRequest", S::ConfigurationFetchRequest);
    ASSERT_EQ(executor_->ExecuteRequest(refused.Get(), &rc), com::S_OK);
    refused.As<IBaseAutoObject>()->Get_LastError(&last);
    EXPECT_EQ(last, REQUESTS_NOT_ALLOWED);

    CloseLibrary();
}

// An administrator logged in offline while the server could not be reached
// (its status setting not "running"; the offline client checks the login on
// the configuration database) is logged in at the server by the online
// client once the server is back, and its logout right after is the
// server's (the re-login goes out once, and the device-sync client's fetches
// that the login starts wait until it has ended).
TEST_F(TFrontEndOnlineTest, AnOfflineLoginBecomesOnlineWhenTheServerIsBack)
{
    OpenLibrary(3, true);
    ASSERT_FALSE(HasFatalFailure());
    auto login = Login();
    ReturnCodes last = FAILURE;
    login.As<IBaseAutoObject>()->Get_LastError(&last);
    ASSERT_EQ(last, OFFLINE_LOGIN_SUCCESS) << Stderr();
    EXPECT_TRUE(LoggedIn(false));

    ReturnCodes rc = FAILURE;
    frontSettings_->SetUnsignedIntEnvSetting(TMSIClient::kServerStatusSetting, TMSIClient::kServerStatusActive, &rc);
    ASSERT_EQ(rc, SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return LoggedIn(true); })) << Stderr();

    auto logout = Make("Izzarde.AgentDetailsRequest", S::AgentLogoutRequest);
    auto out = ItemOf(logout.Get());
    Put(out.Get(), "LoginName", "SUPER1");
    Put(out.Get(), "AgentUniqueRef", "AGT000901");
    ASSERT_EQ(executor_->ExecuteRequest(logout.Get(), &rc), com::S_OK);
    logout.As<IBaseAutoObject>()->Get_LastError(&last);
    EXPECT_EQ(last, ONLINE_LOGOUT_SUCCESS) << Stderr();
    EXPECT_FALSE(LoggedIn(false));
    CloseLibrary();
}

// The offline path through the front-end stand-in on the library the front
// end loads, with the server stopped, on the demo databases of each kind:
// an administrator logs in offline (checked on the configuration database),
// tests the database settings, repairs both databases (the repair-state
// event raised around it, with both services found stopped, so nothing is
// started afterwards) and logs out. Rows in both databases survive; no
// password reaches the event log.
class TFrontEndOfflineTest : public TFrontEndOnlineTest,
                             public ::testing::WithParamInterface<tests::TDatabaseKind> {
protected:
    static constexpr const char* kAdminPassword = "Offline-Pass-5";
    static constexpr const char* kTestedPassword = "Tested-Pass-8";

    void TearDown() override
    {
        if (executor_ || frontSi_) CloseLibrary();
        // The service settings of the test's own go again.
        common::TRegistry registry;
        if (registry.OpenKey(kServiceDefaultsKey, false)) {
            registry.DeleteValue("Service Control");
            registry.DeleteValue("Server Program");
        }
        TFrontEndOnlineTest::TearDown();
    }

    static constexpr const char* kServiceDefaultsKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults";

    // A statement on one of the databases through a connection of the test's own.
    static std::vector<std::string> Query(const tests::TDatabaseSettings& s, const std::string& sql, bool fetch)
    {
        common::TKTSQLDatabase list;
        common::TSQLDatabaseItem* database = list.Databases.AddDatabase("d");
        database->DriverName = s.Driver;
        database->ServerName = s.Server;
        database->DatabaseName = s.Database;
        database->UserName = s.Login;
        database->Disabled = false;
        common::TSQLDatabaseConnectionItem* connection = database->Connections.AddConnection();
        if (connection->Connect() != 0) return {"<no connection>"};
        int32_t code = 0;
        std::vector<std::string> out;
        if (!fetch) {
            connection->ExecSQL(sql, code, 0, "Test");
            return {code == 0 ? "ok" : "<failed>"};
        }
        connection->FetchSQL(sql, code, 0, "Test");
        if (code != 0) return {"<failed>"};
        for (auto& q = connection->Query; !q.Eof(); q.Next()) out.push_back(q.Fields(0).AsString());
        connection->Query.Close();
        return out;
    }

    // The server stopped for good; the folder for the test's databases.
    std::filesystem::path StopServer()
    {
        EXPECT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(::waitpid(pid_, nullptr, 0), pid_);
        pid_ = -1;
        const auto folder = folder_.Path() / "databases";
        std::filesystem::create_directories(folder);
        return folder;
    }
    // A request of the loaded library on the database-server manager.
    ComPtr<IRequest> ServerConfig(S subType)
    {
        auto request = Make("Izzarde.RegistryKeyRequest", subType);
        if (request) request->Set_RequestType(RequestTypes::DBServerConfigRequest);
        return request;
    }
    struct TRun {
        ReturnCodes Result = FAILURE;
        ReturnCodes LastError = FAILURE;
        int32_t ErrorCode = 0;
        bool Processed = false;
    };
    TRun Run(IRequest* request)
    {
        TRun o;
        EXPECT_EQ(executor_->ExecuteRequest(request, &o.Result), com::S_OK);
        ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&o.LastError);
        ComPtr<IRequest>(request).As<IAPIError>()->Get_ErrorCode(&o.ErrorCode);
        VARIANT_BOOL processed = 0;
        request->Get_Processed(&processed);
        o.Processed = processed != 0;
        return o;
    }
    // The connection test of both databases' settings, as the front end
    // sends them before it stores them.
    TRun TestConnections(const tests::TDatabaseSettings& configuration, const tests::TDatabaseSettings& logging)
    {
        return Run(DatabaseKeys(S::ConnectionTestRequest, configuration, logging, kTestedPassword).Get());
    }
    // A request with both databases' keys and settings; `password` null
    // leaves the password out.
    ComPtr<IRequest> DatabaseKeys(S subType, const tests::TDatabaseSettings& configuration,
                                  const tests::TDatabaseSettings& logging, const char* password)
    {
        auto request = ServerConfig(subType);
        ReturnCodes rc = FAILURE;
        request.As<IInfoObject>()->AddInfoItems(2, &rc);
        auto keys = request.As<ICollection>();
        const std::pair<const char*, const tests::TDatabaseSettings*> parts[] = {
            {"SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database", &configuration},
            {"SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database", &logging}};
        for (int32_t i = 0; i < 2; ++i) {
            ComPtr<IUnknown> unknown;
            keys->GetItem(i, unknown.Put(), &rc);
            auto key = unknown.As<IRegistryKey>();
            key->Set_Name(parts[i].first);
            key->Set_RootKey(RegistryRootKeys::HKEYLocalMachine);
            const tests::TDatabaseSettings& s = *parts[i].second;
            std::vector<std::pair<const char*, std::string>> values = {
                {"Status", "Open"}, {"Driver", s.Driver}, {"Server", s.Server}, {"Database", s.Database},
                {"Login", s.Login}, {"ODBC Data Source Name", ""}};
            if (password) values.emplace_back("Password", password);
            key->AddValues(int32_t(values.size()), DataTypes::StringDataType, &rc);
            ComPtr<ICollection> list;
            key->Get_Values(list.Put());
            for (int32_t v = 0; v < int32_t(values.size()); ++v) {
                ComPtr<IUnknown> value;
                list->GetItem(v, value.Put(), &rc);
                value.As<IProperty>()->Set_PropertyName(values[v].first);
                value.As<IStringProperty>()->Set_PropertyValue(values[v].second);
            }
        }
        return request;
    }
    // The values of the keys a request holds, by key name and value name.
    static std::map<std::string, std::map<std::string, std::string>> KeyValues(IRequest* request)
    {
        std::map<std::string, std::map<std::string, std::string>> out;
        auto keys = ComPtr<IRequest>(request).As<ICollection>();
        ReturnCodes rc = FAILURE;
        for (int32_t i = 0; i < Count(keys.Get()); ++i) {
            ComPtr<IUnknown> unknown;
            keys->GetItem(i, unknown.Put(), &rc);
            auto key = unknown.As<IRegistryKey>();
            std::string name;
            key->Get_Name(&name);
            ComPtr<ICollection> list;
            key->Get_Values(list.Put());
            for (int32_t v = 0; v < Count(list.Get()); ++v) {
                ComPtr<IUnknown> value;
                list->GetItem(v, value.Put(), &rc);
                std::string valueName, text;
                value.As<IProperty>()->Get_PropertyName(&valueName);
                if (auto t = value.As<IStringProperty>()) t->Get_PropertyValue(&text);
                out[name][valueName] = text;
            }
        }
        return out;
    }
    // Every line of the loaded library's event log, its files in order.
    std::vector<std::string> EventLog() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "front" / "Log"))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }
};

TEST_P(TFrontEndOfflineTest, LoginConnectionTestRepairAndLogoutWithTheServerStopped)
{
    tests::TOfflineDatabases databases(GetParam(), StopServer(), OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(databases.Made());
    ASSERT_TRUE(databases.AddAgent("AGTE2E01", "SUP", "O'Offline", kAdminPassword, "Offline Admin"));
    // A row of the test's own in each database, to be found after the repair.
    for (const auto* s : {&databases.Configuration, &databases.Logging}) {
        ASSERT_EQ(Query(*s, "create table Repair_Marker (Marker_Id integer, Note varchar(40))", false)[0], "ok");
        ASSERT_EQ(Query(*s, "insert into Repair_Marker values (7, 'kept')", false)[0], "ok");
    }
    const auto agentsBefore = databases.Column("select Agent_Unique_Ref from Agent_Details");

    // The services as a host without systemd has them: the server's program
    // known, nothing running (no pid file in the library's folder).
    {
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kServiceDefaultsKey, true));
        ASSERT_TRUE(registry.WriteString("Service Control", "direct"));
        ASSERT_TRUE(registry.WriteString("Server Program", OBRANTIS_EXECUTABLE));
    }
    OpenLibrary(3, false, [&](IEnvironmentSettingsMgr* settings) {
        tests::TOfflineDatabases::Apply(settings, databases.Configuration, databases.Logging);
        ReturnCodes rc = FAILURE;
        for (const char* part : {"API Clients", "Management", "Clients"}) {
            const std::string process = std::string("CC_WEB_ADM_RT_LOG_") + part + " Process";
            const std::string level = std::string("CC_WEB_ADM_RT_LOG_") + part + " Level";
            settings->AddEnvironmentSetting(process, DataTypes::StringDataType, &rc);
            settings->SetStringEnvSetting(process, "YES", &rc);
            settings->AddEnvironmentSetting(level, DataTypes::UnsignedIntDataType, &rc);
            settings->SetUnsignedIntEnvSetting(level, 7, &rc);
            EXPECT_EQ(rc, SUCCESS) << part;
        }
    });
    ASSERT_FALSE(HasFatalFailure());

    // Offline login, on the configuration database's row.
    auto login = Make("Izzarde.AgentDetailsRequest", S::AgentLoginRequest);
    auto who = ItemOf(login.Get());
    Put(who.Get(), "LoginName", "O'Offline");
    Put(who.Get(), "Password", kAdminPassword);
    Put(who.Get(), "LoginType", 1);
    const TRun in = Run(login.Get());
    EXPECT_EQ(in.Result, SUCCESS);
    ASSERT_EQ(in.LastError, OFFLINE_LOGIN_SUCCESS) << in.ErrorCode;
    EXPECT_EQ(GetText(who.Get(), "AgentUniqueRef"), "AGTE2E01");
    EXPECT_EQ(GetText(who.Get(), "FullName"), "Offline Admin");
    EXPECT_TRUE(LoggedIn(false));

    // The connection test of both databases.
    const TRun tested = TestConnections(databases.Configuration, databases.Logging);
    EXPECT_EQ(tested.Result, SUCCESS);
    EXPECT_EQ(tested.LastError, SUCCESS) << tested.ErrorCode;

    // The repair: the caller is back once it is under way; until it is over
    // every request is refused, then the next one is served.
    auto repair = ServerConfig(S::RepairRequest);
    const TRun repaired = Run(repair.Get());
    EXPECT_EQ(repaired.Result, SUCCESS);
    EXPECT_EQ(repaired.LastError, SUCCESS) << repaired.ErrorCode;
    EXPECT_TRUE(repaired.Processed);
    TRun after;
    ASSERT_TRUE(WaitFor([&] {
        after = TestConnections(databases.Configuration, databases.Logging);
        return after.LastError != REPAIR_IN_PROGRESS;
    }));
    EXPECT_EQ(after.LastError, SUCCESS) << after.ErrorCode;

    // The logout: the executor logged out, a repair refused again.
    auto logout = Make("Izzarde.AgentDetailsRequest", S::AgentLogoutRequest);
    auto out = ItemOf(logout.Get());
    Put(out.Get(), "LoginName", "O'Offline");
    Put(out.Get(), "AgentUniqueRef", "AGTE2E01");
    Run(logout.Get());
    EXPECT_FALSE(LoggedIn(false));
    EXPECT_FALSE(LoggedIn(true));
    auto refused = ServerConfig(S::RepairRequest);
    EXPECT_EQ(Run(refused.Get()).LastError, REQUESTS_NOT_ALLOWED);
    CloseLibrary();

    // Both databases kept their rows; the login wrote none.
    for (const auto* s : {&databases.Configuration, &databases.Logging})
        EXPECT_EQ(Query(*s, "select Note from Repair_Marker where Marker_Id = 7", true),
                  std::vector<std::string>{"kept"});
    EXPECT_EQ(databases.Column("select Agent_Unique_Ref from Agent_Details"), agentsBefore);
    // Nothing was started after the repair.
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "front" / "obrantis.pid"));

    // The event log: the login's select with its marker, both repair
    // statements run, the repair-state event at state 1 and then at 3
    // (both services found stopped, so both handled), no password.
    const auto lines = EventLog();
    auto first = [&](const std::string& text) {
        return size_t(std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
                      lines.begin());
    };
    EXPECT_LT(first("Where Login_Name = ?"), lines.size());
    for (const char* db : {"Static DB", "Dynamic DB"}) {
        const size_t at = first(std::string(db) + ", Repair script executed, RepairSQL: ");
        ASSERT_LT(at, lines.size()) << db;
        EXPECT_NE(lines[at].find(", ErrorCode: 0,"), std::string::npos) << lines[at];
    }
    const size_t started = first("Repair state event. RepairState: 1, Result: 0\"");
    const size_t ended = first("Repair state event. RepairState: 3, Result: 0\"");
    ASSERT_LT(started, lines.size());
    ASSERT_LT(ended, lines.size());
    EXPECT_LT(started, first("Static DB, Repair script executed"));
    EXPECT_LT(first("Dynamic DB, Repair script executed"), ended);
    // The manager asked for the services' states at both events and, the
    // server found stopped, neither stopped nor started it.
    const auto queried = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("ServerControlAction: 6, Result : 0\"") != std::string::npos;
    });
    EXPECT_GE(queried, 2);
    EXPECT_EQ(first("ServerControlAction: 4,"), lines.size());
    EXPECT_EQ(first("ServerControlAction: 5,"), lines.size());
    const std::string secrets[] = {kAdminPassword, common::EncodeText(kAdminPassword, common::kPasswordScrambleKey),
                                   kTestedPassword,
                                   common::EncodeText(kTestedPassword, common::kPasswordScrambleKey)};
    for (const auto& line : lines)
        for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The database settings through the loaded library: open before any login
// only until they were first saved, never giving a password out, and the
// offline login throttled after five failures of a name.
TEST_P(TFrontEndOfflineTest, DatabaseSettingsBeforeLoginStoredPasswordsAndTheLoginThrottle)
{
    tests::TOfflineDatabases databases(GetParam(), StopServer(), OBRANTIS_DEMO_SETUP);
    ASSERT_TRUE(databases.Made());
    ASSERT_TRUE(databases.AddAgent("AGTE2E02", "SUP", "Setter", kAdminPassword, "Set Up Admin"));
    const std::string configurationKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database";
    const std::string loggingKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database";
    auto stored = [&](const std::string& key, const std::string& name) {
        common::TRegistry registry;
        std::string text = "<none>";
        if (registry.OpenKey(key, false)) registry.ReadString(name, text);
        return text;
    };
    // A new site: the database keys hold no settings yet, so nothing is up.
    for (const std::string& key : {configurationKey, loggingKey}) {
        common::TRegistry registry;
        registry.DeleteKey(key);
        ASSERT_TRUE(registry.OpenKey(key, true));
    }
    OpenLibrary(3, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Run(ServerConfig(S::LoadRegistryKeysRequest).Get()).LastError, SUCCESS);
    auto save = DatabaseKeys(S::SaveRegistryKeysRequest, databases.Configuration, databases.Logging, kAdminPassword);
    ASSERT_EQ(Run(save.Get()).LastError, SUCCESS);
    const std::string scrambled = common::EncodeText(kAdminPassword, common::kPasswordScrambleKey);
    EXPECT_EQ(stored(configurationKey, "Password"), scrambled);
    EXPECT_EQ(KeyValues(save.Get())[configurationKey.substr(1)]["Password"], "****");
    // Saved once: the same requests need a login now, also with the
    // databases down.
    for (S subType : {S::LoadRegistryKeysRequest, S::SaveRegistryKeysRequest, S::ConnectionTestRequest}) {
        auto again = DatabaseKeys(subType, databases.Configuration, databases.Logging, "Other-Pass-1");
        EXPECT_EQ(Run(again.Get()).LastError, REQUESTS_NOT_ALLOWED) << static_cast<int>(subType);
    }
    EXPECT_EQ(stored(configurationKey, "Password"), scrambled);
    CloseLibrary();

    // With the databases up: five wrong passwords of a name, then the right
    // one is held before it is checked.
    OpenLibrary(3, false, [&](IEnvironmentSettingsMgr* settings) {
        tests::TOfflineDatabases::Apply(settings, databases.Configuration, databases.Logging);
    });
    ASSERT_FALSE(HasFatalFailure());
    auto login = [&](const char* password) {
        auto request = Make("Izzarde.AgentDetailsRequest", S::AgentLoginRequest);
        auto who = ItemOf(request.Get());
        Put(who.Get(), "LoginName", "Setter");
        Put(who.Get(), "Password", password);
        Put(who.Get(), "LoginType", 1);
        return Run(request.Get()).LastError;
    };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(login("wrong"), OFFLINE_LOGIN_FAILURE) << i;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(login(kAdminPassword), OFFLINE_LOGIN_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));

    // Logged in: a load shows that a password is set, never the password.
    auto load = ServerConfig(S::LoadRegistryKeysRequest);
    ASSERT_EQ(Run(load.Get()).LastError, SUCCESS);
    auto loaded = KeyValues(load.Get());
    EXPECT_EQ(loaded[configurationKey.substr(1)]["Password"], "****");
    EXPECT_EQ(loaded[configurationKey.substr(1)]["Driver"], databases.Configuration.Driver);
    // Saved back as loaded, or without a password: the stored one stays.
    for (const char* password : {"****", static_cast<const char*>(nullptr)}) {
        auto back = DatabaseKeys(S::SaveRegistryKeysRequest, databases.Configuration, databases.Logging, password);
        ASSERT_EQ(Run(back.Get()).LastError, SUCCESS);
        EXPECT_EQ(stored(configurationKey, "Password"), scrambled);
    }
    CloseLibrary();
}

INSTANTIATE_TEST_SUITE_P(Databases, TFrontEndOfflineTest,
                         ::testing::Values(tests::TDatabaseKind::SQLite, tests::TDatabaseKind::PostgreSQL),
                         tests::KindName);

}  // namespace
}  // namespace admin
