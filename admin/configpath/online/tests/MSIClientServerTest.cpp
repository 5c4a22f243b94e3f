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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrenvoTestPaths.h"
#include "admin/configpath/online/TMSIClient.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/TSystemInitializer.h"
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

struct TOutcome {
    ReturnCodes Result = FAILURE;
    ReturnCodes LastError = SUCCESS;
    int32_t ErrorCode = 0;
    int32_t ResultCode = -1;
    int32_t AsyncID = -1;
};

class TMSIClientServerTest : public TProcessFixture {
protected:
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
        pid_t setup = -1;
        ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(setup, &status, 0), setup);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();

        // The library's process-wide settings, in a home of the test's own.
        home_ = folder_.Path() / "admin";
        std::filesystem::create_directories(home_);
        setenv("BRENVO_HOME", home_.c_str(), 1);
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
        TProcessFixture::TearDown();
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
        client_ = TBaseInterfacedObject::Create<TMSIClient>();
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

    // The environment properties of a type, fetched through the client:
    // "name=data" each.
    std::vector<std::string> FetchProperties(const std::string& type, int32_t maxRecords = 100)
    {
        auto fetch = NewRequest<CoConfigurationRequest>(S::ConfigurationFetchRequest);
        auto item = ItemOf(fetch.Get());
        Put(item.Get(), "CfgType", int32_t(ICDConfigurationType::EnvironmentPropConfiguration));
        Put(item.Get(), "CfgPReference", type);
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
            if (row) rows.push_back(GetText(row.Get(), "PropertyName") + "=" + GetText(row.Get(), "PropertyData"));
        }
        return rows;
    }

    uint16_t clientPort_ = 0;
    std::filesystem::path home_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    ComPtr<TMSIClient> client_;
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
    EXPECT_NE(std::find(rows.begin(), rows.end(), "OnlineTest=written online"), rows.end()) << rows.size();
}

}  // namespace
}  // namespace admin
