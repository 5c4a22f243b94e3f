// The fixture of the offline client's tests: a program folder and the
// process's settings of its own, the demo databases of the test's kind, and
// a client started the way the controller starts it (its worker resumed,
// its start-up awaited). Requests are made by their coclasses, as the front
// end makes them.
#pragma once

#include "admin/configpath/offline/TDbServerClient.h"
#include "admin/configpath/offline/tests/OfflineDatabases.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/RegistryKeys.h"
#include "admin/framework/tests/TestProbes.h"
#include "admin/items/RecordRequests.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TempProgramFolder.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>

namespace admin::tests {

using com::ComPtr;
using TClient = TProbe<TDbServerClient>;

struct TOutcome {
    int32_t LastError = 0;
    int32_t ErrorCode = 0;
    bool Processed = false;
};

inline TOutcome Outcome(IUnknown* request)
{
    TOutcome o;
    ReturnCodes last = FAILURE;
    ComPtr<IUnknown>(request).As<IBaseAutoObject>()->Get_LastError(&last);
    o.LastError = last;
    ComPtr<IUnknown>(request).As<IAPIError>()->Get_ErrorCode(&o.ErrorCode);
    VARIANT_BOOL processed = 0;
    ComPtr<IUnknown>(request).As<IRequest>()->Get_Processed(&processed);
    o.Processed = processed != 0;
    return o;
}

inline ComPtr<IAgentDetailsRequest> LoginRequest(const std::string& name, const std::string& password,
                                                 ICDClientType type = ICDClientType::Supervisor)
{
    auto request = CoAgentDetailsRequest::Create();
    request.As<IRequest>()->Set_RequestType(RequestTypes::DBConfigRequest);
    request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::AgentLoginRequest);
    ReturnCodes rc = FAILURE;
    request.As<IInfoObject>()->AddInfoItems(1, &rc);
    ComPtr<IAgentDetails> agent;
    request->Get_RequestItem(agent.Put());
    agent->Set_LoginName(name);
    agent->Set_Password(password);
    agent->Set_LoginType(type);
    return request;
}

// A request of the given sub-type with no items worth reading.
inline ComPtr<IRequest> PlainRequest(RequestTypes type, RequestSubTypes subType)
{
    auto request = CoRegistryKeyRequest::Create().As<IRequest>();
    request->Set_RequestType(type);
    request->Set_RequestSubType(subType);
    return request;
}

// The demo databases are made once per kind for the whole program (the demo
// setup takes seconds on PostgreSQL); the tests add rows of their own only.
class TSharedDatabases : public ::testing::Environment {
public:
    static TOfflineDatabases& Of(TDatabaseKind kind)
    {
        static TSharedDatabases* shared = [] {
            auto* s = new TSharedDatabases;
            ::testing::AddGlobalTestEnvironment(s);
            return s;
        }();
        auto& slot = shared->made_[static_cast<size_t>(kind)];
        if (!slot) {
            std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-offline-XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            shared->folders_.push_back(tmpl);
            slot = std::make_unique<TOfflineDatabases>(kind, tmpl, OBRANTIS_DEMO_SETUP);
        }
        return *slot;
    }
    void TearDown() override
    {
        for (auto& m : made_) m.reset();
        std::error_code ec;
        for (const auto& f : folders_) std::filesystem::remove_all(f, ec);
    }

private:
    std::unique_ptr<TOfflineDatabases> made_[2];
    std::vector<std::filesystem::path> folders_;
};

class TOfflineClientTest : public ::testing::TestWithParam<TDatabaseKind> {
protected:
    void SetUp() override
    {
        // Run-file records go to the folder loaded at the first record and
        // kept: each test loads it from its own program folder, never from
        // an earlier test's removed one.
        ClearRunFileSettings();
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        databases_ = &TSharedDatabases::Of(GetParam());
        ASSERT_TRUE(databases_->Made());
        TLogRecorder::Instance().Take();
    }
    void TearDown() override
    {
        clients_.clear();
        settings_.Reset();
        if (si_) {
            ReturnCodes rc = FAILURE;
            si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        }
        si_.Reset();
        TLogRecorder::Instance().Take();
        ClearRunFileSettings();
    }

    // A client on the given settings, its start-up done.
    TClient& StartClient(const TDatabaseSettings& configuration, const TDatabaseSettings& logging)
    {
        TOfflineDatabases::Apply(settings_.Get(), configuration, logging);
        auto client = TBaseInterfacedObject::Create<TClient>();
        auto wait = TBaseInterfacedObject::Create<TWaitEvent>();
        client->APIInitWait = wait;
        EXPECT_EQ(client->Resume(), com::S_OK);
        EXPECT_TRUE(common::testsupport::WaitUntil([&] { return wait->IsSignalled(); }, std::chrono::seconds(60)));
        clients_.push_back(client);
        return *clients_.back().Get();
    }
    TClient& StartClient() { return StartClient(databases_->Configuration, databases_->Logging); }

    static std::vector<TLogLine> Lines(const std::string& prefix)
    {
        return TLogRecorder::Instance().Starting(prefix);
    }

    common::testsupport::TTempProgramFolder folder_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    TOfflineDatabases* databases_ = nullptr;
    std::vector<ComPtr<TClient>> clients_;
};

}  // namespace admin::tests
