/*
 * Drives a scripted synchronous API client through request acceptance, re-initialisation, the loop
 * over a request's items, the owner's wait for the API, locking and the debug texts of outside
 * components. Small helpers build a client and a request with a chosen subtype and item count. The
 * client's overrides count calls, return preset codes and record what the handler saw. Log lines
 * are checked through one shared recorder, so tests empty it with Take() just before the step they
 * measure. Settings that a client reads while it is created must be in place before Client() is
 * called.
 */
#include "admin/framework/TAPIClientBase.h"
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

namespace admin::tests {
namespace {

using com::ComPtr;

class TPlainItem : public TDataItemBase {
public:
    const char* ClassName() const override { return "TPlainItem"; }
};

class TTestRequest : public TRequestBase {
public:
    // Detach gives up the temporary's reference without releasing it, so the caller receives the
    // item's only reference and must release it. The cast through IDataItem picks one definite
    // IUnknown of the item.
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TPlainItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
};

// A synchronous client whose API and handler are scripted by the test.
class TTestClient : public TProbe<TSyncClient> {
public:
    // Runs while the client is being created, before a test has a pointer to it. Synchronized is
    // set after the base call so that the base cannot overwrite the choice.
    void Initialize() override
    {
        TSyncClient::Initialize();
        Synchronized = WithLock;
    }
    // Resets the request, then returns the base loop's result unchanged. IBaseAutoObject is
    // reached by query through IUnknown, because the parameter is only known as an IRequest.
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        ReturnCodes rc = FAILURE;
        ComPtr<IUnknown>(static_cast<IUnknown*>(request)).As<IBaseAutoObject>()->ResetObject(&rc);
        return ProcessSynchronousRequest(request);
    }
    ReturnCodes InitializeAPI() override
    {
        ++Initializations;
        APIInitialized = InitializeResult == SUCCESS;
        // Signals after a failed start as well, so an owner waiting for the API is released
        // whatever the result.
        SignalAPIInitWait();
        return InitializeResult;
    }
    // The API counts as down afterwards even when the scripted result is a failure.
    ReturnCodes FinalizeAPI() override
    {
        ++Finalizations;
        APIInitialized = false;
        return FinalizeResult;
    }
    // Serves a single subtype itself and leaves the others to the base class, which is how the "no
    // handler" case arises. The handler is a function together with a data pointer; this goes in
    // as the data and comes back to Handle.
    ReturnCodes GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                             int16_t* processOnce) override
    {
        RequestSubTypes s = RequestSubTypes::UnknownRequestSubType;
        request->Get_RequestSubType(&s);
        if (s != RequestSubTypes::AmendQueueDetailsRequest)
            return TSyncClient::GetSynchronousRequestHandler(request, handler, processOnce);
        *handler = {&Handle, this};
        *processOnce = Once ? 1 : 0;  // any non-zero value is true
        return SUCCESS;
    }
    // Static because the handler carries a plain function pointer; the client arrives through
    // data. The index and the Processed flag are recorded before the flag is set, so the next call
    // shows whether the loop cleared it in between.
    static ReturnCodes Handle(void* data, IRequest* request)
    {
        auto* self = static_cast<TTestClient*>(data);
        VARIANT_BOOL processed = -1;
        request->Get_Processed(&processed);
        // Starts at -2 because -1 is a real answer here: it is the index seen for a request
        // without items.
        int32_t index = -2;
        ComPtr<IUnknown>(static_cast<IUnknown*>(request)).As<IEnumerator>()->Get_CurrentIndex(&index);
        self->Calls.push_back({index, processed != 0});
        request->Set_Processed(com::ToVariantBool(true));
        return self->HandlerResult;
    }

    // Shared by all clients and read during creation. A test sets it before Client() and puts it
    // back straight afterwards, or later clients would get a lock too.
    static inline bool WithLock = false;
    int Initializations = 0, Finalizations = 0;
    ReturnCodes InitializeResult = SUCCESS, FinalizeResult = SUCCESS, HandlerResult = SUCCESS;
    bool Once = false;
    struct Call {
        int32_t Index;
        bool ProcessedBefore;
    };
    std::vector<Call> Calls;
};

ComPtr<TTestRequest> Request(RequestSubTypes subType, int32_t items)
{
    auto request = NewAuto<TTestRequest>();
    request->RequestType = RequestTypes::DBConfigRequest;
    request->RequestSubType = subType;
    ReturnCodes rc = FAILURE;
    // Comes before the items are added, so the request holds just those asked for. With a count of
    // 0, AddInfoItems is not called at all.
    request->Clear(&rc);
    if (items > 0) request->AddInfoItems(items, &rc);
    return request;
}

ComPtr<TTestClient> Client()
{
    auto client = TBaseInterfacedObject::Create<TTestClient>();
    return client;
}

class TAPIClientBaseTest : public RegisteredClasses {};

// Acceptance: an API that is not up takes only the request that brings it
// up; a ready API takes whatever passes the request check.
TEST_F(TAPIClientBaseTest, AcceptRequestTable)
{
    // Lines is the number of "APIInitialized: " log lines expected: one for an accepted request,
    // none for one refused because the API is not up.
    struct Case {
        bool Ready;
        RequestSubTypes SubType;
        ReturnCodes Result;
        size_t Lines;
    };
    const Case cases[] = {
        {false, RequestSubTypes::InitializeAPIRequest, SUCCESS, 1},
        {false, RequestSubTypes::AmendQueueDetailsRequest, API_NOT_INITIALIZED, 0},
        {true, RequestSubTypes::AmendQueueDetailsRequest, SUCCESS, 1},
    };
    for (const auto& c : cases) {
        auto client = Client();
        client->APIInitialized = c.Ready;
        auto request = Request(c.SubType, 1);
        TLogRecorder::Instance().Take();
        EXPECT_EQ(client->AcceptRequest(request.Get()), c.Result);
        EXPECT_EQ(TLogRecorder::Instance().Starting("APIInitialized: ").size(), c.Lines);
    }
    auto client = Client();
    EXPECT_EQ(client->ModuleID, "A");
    EXPECT_EQ(client->ProcessSettingName, "API Clients Process");
    EXPECT_TRUE(client->AllowRequest);
    // The same through the client's own interface, as its owner asks it.
    auto api = ComPtr<IUnknown>(static_cast<ILockable*>(client.Get())).As<IAPIClient>();
    ASSERT_TRUE(api);
    EXPECT_TRUE(api->Get_AllowRequest());
    EXPECT_FALSE(api->Get_APIInitialized());
    EXPECT_FALSE(api->Get_AutoReInitAPI());
    auto request = Request(RequestSubTypes::AmendQueueDetailsRequest, 1);
    EXPECT_EQ(api->AcceptRequest(request.Get()), API_NOT_INITIALIZED);
    // Runs while no wait event is set, and must succeed all the same. The event created below is
    // therefore signalled for the first time by the explicit call.
    EXPECT_EQ(api->InitializeAPI(), SUCCESS);
    EXPECT_TRUE(api->Get_APIInitialized());
    EXPECT_EQ(api->AcceptRequest(request.Get()), SUCCESS);
    auto event = TBaseInterfacedObject::Create<TWaitEvent>();
    api->Set_APIInitWait(event.Get());
    // The getter returns a raw pointer that already carries a reference. Attach takes that
    // reference over; an ordinary ComPtr constructor would add another and leak the first.
    ComPtr<TWaitEvent> held = ComPtr<TWaitEvent>::Attach(api->Get_APIInitWait());
    EXPECT_EQ(held.Get(), event.Get());
    EXPECT_EQ(api->SignalAPIInitWait(), SUCCESS);
    // A timeout of 0 only polls the event's state, so the test cannot block here.
    EXPECT_EQ(event->Wait(0), TWaitEvent::kWaitObject0);
}

// When the API is finalised and initialised again.
TEST_F(TAPIClientBaseTest, ReInitializeAPITable)
{
    // Auto says whether re-initialising is allowed at all, Ready whether the API is already up,
    // and Force whether it is restarted even then. The last two numbers are the expected calls to
    // FinalizeAPI and InitializeAPI.
    struct Case {
        const char* Name;
        bool Auto, Ready, Force;
        ReturnCodes FinalizeResult, InitializeResult;
        ReturnCodes Result;
        int Finalizations, Initializations;
    };
    // Without permission, even a forced call fails and touches nothing. A ready API that is not
    // forced succeeds with 0 and 0 calls. A failing finalise stops the sequence, giving 1 and 0,
    // while a failing initialise is reached, giving 1 and 1, and its code is returned.
    const Case cases[] = {
        {"not allowed", false, false, true, SUCCESS, SUCCESS, FAILURE, 0, 0},
        {"ready", true, true, false, SUCCESS, SUCCESS, SUCCESS, 0, 0},
        {"not ready", true, false, false, SUCCESS, SUCCESS, SUCCESS, 1, 1},
        {"forced", true, true, true, SUCCESS, SUCCESS, SUCCESS, 1, 1},
        {"forced, failing", true, true, true, SUCCESS, CONNECTION_ERROR, CONNECTION_ERROR, 1, 1},
        {"finalise fails", true, false, false, FAILURE, SUCCESS, FAILURE, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Client();
        client->AutoReInitAPI = c.Auto;
        client->APIInitialized = c.Ready;
        client->Set_ForceAPIReInit(true, c.Force);
        client->FinalizeResult = c.FinalizeResult;
        client->InitializeResult = c.InitializeResult;
        TLogRecorder::Instance().Take();
        EXPECT_EQ(client->ReInitializeAPI(), c.Result);
        EXPECT_EQ(client->Finalizations, c.Finalizations);
        EXPECT_EQ(client->Initializations, c.Initializations);
        // The force flag is down after each permitted call, even when initialising failed, so one
        // request to force leads to one attempt. The refused case is left out of this check.
        if (c.Auto) {
            EXPECT_FALSE(client->Get_ForceAPIReInit(true));
        }
        // Success alone is not enough: the "ready" case succeeds without restarting anything.
        // "Forced, failing" does restart but does not succeed, so neither of them writes the line.
        const bool reinitialised = c.Initializations > 0 && c.Result == SUCCESS;
        EXPECT_EQ(TLogRecorder::Instance().Starting("ReInitialized. APIInitialized: 1, ").size(),
                  reinitialised ? 1u : 0u);
    }
}

// The synchronous loop over the request's items, as a table.
TEST_F(TAPIClientBaseTest, ProcessSynchronousRequestTable)
{
    // Indexes lists the current item index seen at each handler call, in order. An empty list
    // means that the handler never ran.
    struct Case {
        const char* Name;
        RequestSubTypes SubType;
        int32_t Items;
        bool Once;
        ReturnCodes Result;
        std::vector<int32_t> Indexes;
    };
    const auto served = RequestSubTypes::AmendQueueDetailsRequest;
    // The handler fails for each item, yet all three are visited and the failure is returned at
    // the end. With Once set, the loop stops after index 0. A request without items still reaches
    // the handler once, with index -1.
    const std::vector<Case> cases = {
        {"three items", served, 3, false, VALIDATION_FAILURE, {0, 1, 2}},
        {"three items, once", served, 3, true, VALIDATION_FAILURE, {0}},
        {"no items", served, 0, false, VALIDATION_FAILURE, {-1}},
        {"no handler", RequestSubTypes::AmendCallFilterRequest, 2, false, FAILURE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Client();
        client->Once = c.Once;
        client->HandlerResult = VALIDATION_FAILURE;
        auto request = Request(c.SubType, c.Items);
        // Set beforehand on purpose: the handler must still see the flag as false, also for the
        // first item.
        request->Processed = true;
        TLogRecorder::Instance().Take();
        EXPECT_EQ(client->ExecuteRequest(static_cast<IRequest*>(request.Get())), c.Result);
        std::vector<int32_t> indexes;
        for (const auto& call : client->Calls) {
            indexes.push_back(call.Index);
            EXPECT_FALSE(call.ProcessedBefore);
        }
        EXPECT_EQ(indexes, c.Indexes);
        // ProcessOnce as a 16-bit Boolean: -1 for true.
        const std::string once = std::string(", ProcessOnce: ") + (c.Once ? "-1" : "0");
        const auto items = TLogRecorder::Instance().Starting("RequestObj.Processed: 0, Processing request item: ");
        // One line is expected per item visited. The request without items makes one handler call
        // but has no item to report, so the size of Indexes cannot be used alone.
        EXPECT_EQ(items.size(), c.Items > 0 && !c.Indexes.empty() ? c.Indexes.size() : 0u);
        for (const auto& line : items) EXPECT_NE(line.Text.find(once), std::string::npos) << line.Text;
        if (!c.Indexes.empty()) {
            // However many items were handled, the closing line appears once per request, with
            // Processed now 1.
            const auto end = TLogRecorder::Instance().Starting("RequestObj.Processed: 1" + once + ", RequestType: ");
            EXPECT_EQ(end.size(), 1u);
        }
        EXPECT_FALSE(client->CurrentSyncRequest);
        // The client's own LastError stays at SUCCESS even though the call returned a failure. For
        // an unsupported subtype the error is recorded on the request instead.
        EXPECT_EQ(client->LastError, SUCCESS);
        const auto unsupported = TLogRecorder::Instance().Starting("Request subtype not supported. ");
        if (c.Indexes.empty()) {
            EXPECT_EQ(request->LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
            ASSERT_EQ(unsupported.size(), 1u);
            EXPECT_EQ(unsupported[0].Level, LogLevels::FailuresLog);
        } else {
            EXPECT_TRUE(unsupported.empty());
        }
    }
    auto client = Client();
    // A null request is answered with a code and not dereferenced. The asynchronous entry point
    // has no implementation in this client.
    EXPECT_EQ(client->ProcessSynchronousRequest(nullptr), OBJECT_NOT_ASSIGNED);
    EXPECT_EQ(client->ProcessAsyncRequest(), NOT_IMPLEMENTED);
}

// The owner's wait ends once; a second signal does nothing.
TEST_F(TAPIClientBaseTest, SignalAPIInitWaitOnce)
{
    auto client = Client();
    auto event = TBaseInterfacedObject::Create<TWaitEvent>();
    client->APIInitWait = event;
    EXPECT_EQ(event->Wait(0), TWaitEvent::kWaitTimeout);
    TLogRecorder::Instance().Take();
    EXPECT_EQ(client->InitializeAPI(), SUCCESS);
    EXPECT_EQ(event->Wait(0), TWaitEvent::kWaitObject0);
    // Signalling also drops the client's reference to the event, and this is what turns later
    // signals into no-ops.
    EXPECT_FALSE(client->APIInitWait);
    // Lowers the event by hand. If the second signal still reached it, the following wait would
    // succeed instead of timing out.
    event->UnSignal();
    EXPECT_EQ(client->SignalAPIInitWait(), SUCCESS);
    EXPECT_EQ(event->Wait(0), TWaitEvent::kWaitTimeout);
    // Covers both signals: InitializeAPI wrote the one line, and the repeated call wrote none.
    EXPECT_EQ(TLogRecorder::Instance().Starting("APIInitWait signalled").size(), 1u);
}

// Without a lock every lock member answers 0; a synchronised client owns a
// reader-writer lock and its accessors take it.
TEST_F(TAPIClientBaseTest, LockMembersWithAndWithoutALock)
{
    auto plain = Client();
    EXPECT_FALSE(plain->Synchronizer);
    EXPECT_EQ(plain->LockWrite(), 0);
    EXPECT_EQ(plain->LockRead(), 0);
    EXPECT_EQ(plain->UnlockWrite(), 0);
    EXPECT_EQ(plain->Get_WriterThreadID(), 0u);
    EXPECT_EQ(plain->IsWriterThread(), 0);
    EXPECT_FALSE(plain->Get_AllowRecursiveWrite());

    TTestClient::WithLock = true;
    auto locked = Client();
    TTestClient::WithLock = false;
    ASSERT_TRUE(locked->Synchronizer);
    EXPECT_EQ(locked->LockWrite(), SUCCESS);
    // The answer is a return code and not a Boolean: SUCCESS means that the calling thread holds
    // the write lock.
    EXPECT_EQ(locked->IsWriterThread(), SUCCESS);
    EXPECT_NE(locked->Get_WriterThreadID(), 0u);
    EXPECT_EQ(locked->UnlockWrite(), SUCCESS);
    EXPECT_NE(locked->IsWriterThread(), SUCCESS);
    locked->Set_InternalEvent(true, 12);
    EXPECT_EQ(locked->Get_InternalEvent(true), 12);
    // A writer ID of 0 after both accessors shows that neither of them left the write lock held.
    EXPECT_EQ(locked->Get_WriterThreadID(), 0u);
    locked->APIInitialized = true;
    auto request = Request(RequestSubTypes::AmendQueueDetailsRequest, 2);
    // The item loop runs on a client with a lock and must still finish, with the handler called
    // for both items.
    EXPECT_EQ(locked->ExecuteRequest(static_cast<IRequest*>(request.Get())), SUCCESS);
    EXPECT_EQ(locked->Calls.size(), 2u);
}

// Settings that switch the external APIs' logging on at level 5, and a
// process initializer that hands them out with a recording event logger.
class TExternalSettings : public TBaseAutoObject {
public:
    // Answers YES for the external APIs' switch alone. Other names get NO with SUCCESS, so the
    // client's remaining text settings are found but not switched on.
    HRESULT GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override
    {
        *Value = Name == "CC_WEB_ADM_RT_LOG_External APIs Process" ? "YES" : "NO";
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal) override
    {
        *Value = Name == "CC_WEB_ADM_RT_LOG_External APIs Level" ? 5 : 0;
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TExternalSettings"; }
};

class TInitializer : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializer> {
public:
    // QueryInterface hands the caller a reference of its own, so releasing the result leaves the
    // one held in the Logger member intact.
    HRESULT Get_EventLogger(IClientEventLogger** Value) override
    {
        return Logger->QueryInterface(IClientEventLogger::IID_, reinterpret_cast<void**>(Value));
    }
    HRESULT Get_EnvironmentSettingsMgr(IEnvironmentSettingsMgr** Value) override
    {
        return Settings->QueryInterface(IEnvironmentSettingsMgr::IID_, reinterpret_cast<void**>(Value));
    }
    HRESULT Get_SystemVersion(BSTR* Value) override
    {
        *Value = "1";
        return com::S_OK;
    }
    const char* ClassName() const override { return "TInitializer"; }
    ComPtr<TAutoProbe> Logger = TAutoProbe::New();
    ComPtr<TExternalSettings> Settings = NewAuto<TExternalSettings>();
};

// The debug texts of outside components: loaded external settings decide
// what reaches the process's logger; "Log All to Run File" sends every text
// to the run file instead.
TEST_F(TAPIClientBaseTest, APIDebugEventFollowsTheExternalSettings)
{
    auto init = NewAuto<TInitializer>();
    // Must come before Client(): the client has the external settings right after creation, and
    // takes them from the initializer published at that moment.
    g_SystemInitializer.store(init.Get());
    auto client = Client();
    EXPECT_TRUE(client->ExternalLogSettings.ProcessLogging);
    EXPECT_EQ(client->ExternalLogSettings.LoggingLevel, 5u);
    EXPECT_EQ(client->ExternalLogSettings.ModuleID, "E");

    TLogRecorder::Instance().Take();
    client->APIDebugEvent(LogLevels::NormalLog, nullptr, "three");
    // The external level is 5. NormalLog text passes it and ExtraLog text does not, so "six" is
    // missing from the expected list.
    client->APIDebugEvent(LogLevels::ExtraLog, nullptr, "six");
    // The sender's class name is put in front of the text, giving "Sender: TExternalSettings, from
    // a sender".
    client->APIDebugSenderText(static_cast<IBaseAutoObject*>(init->Settings.Get()), "from a sender");
    client->ExternalLogSettings.ProcessLogging = false;
    client->APIDebugEvent(LogLevels::NormalLog, nullptr, "dropped");
    // This switch works on its own: "trace" gets through although ProcessLogging has just been
    // turned off and "dropped" was not logged.
    client->ExternalLogSettings.ZelkActivityLogging = true;
    client->APIDebugEvent(LogLevels::ZelkActivityLog, nullptr, "trace");
    std::vector<std::string> texts;
    for (const auto& l : TLogRecorder::Instance().Take()) {
        texts.push_back(l.Text);
        // The sender variant reports this same function name, because its text also passes through
        // APIDebugEvent.
        EXPECT_EQ(l.Function, "TAPIClientBase.APIDebugEvent");
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"three", "Sender: TExternalSettings, from a sender", "trace"}));

    // The run file in a library folder of the test's own.
    std::string home = (std::filesystem::temp_directory_path() / "brenvo-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    setenv("BRENVO_HOME", home.c_str(), 1);
    ClearRunFileSettings();
    // ProcessLogging is still off as well, so with both switches down the text can reach the run
    // file only because of LogAllToRunFile.
    client->ExternalLogSettings.ZelkActivityLogging = false;
    client->LogAllToRunFile = true;
    client->APIDebugText("to the run file");
    // The recorder stays empty: the run file replaces the process's logger here and does not
    // merely receive a copy.
    EXPECT_TRUE(TLogRecorder::Instance().Take().empty());
    std::ifstream in(home + "/Log/izzarderun.log", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading E is the module letter of the external settings. The client's own letter is A,
    // so this shows which settings the text was logged under.
    EXPECT_NE(file.find("\"SubCode:E-TProbe-TAPIClientBase.APIDebugEvent. to the run file-110\""),
              std::string::npos)
        << file;
    // The variable is process-wide, so it is removed and the run file settings are cleared before
    // later tests run. The folder itself is deleted only after that.
    unsetenv("BRENVO_HOME");
    ClearRunFileSettings();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    // Withdraws the pointer before init goes out of scope. Otherwise the global would outlive this
    // test's hold on the object and later clients would read their settings through it.
    g_SystemInitializer.store(nullptr);
}

}  // namespace
}  // namespace admin::tests
