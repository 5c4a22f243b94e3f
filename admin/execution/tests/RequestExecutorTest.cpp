// The request executor on a fake controller and a fake online client: the
// login state machine and its setting, the login gate, the online client's
// events, and calls served one at a time.
#include "admin/configpath/tests/RegisteredLibrary.h"
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TRequestExecutor.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TSystemInitializer.h"
#include "common/platform/TRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;
using S = RequestSubTypes;
using T = RequestTypes;

// Tests write these fields directly and the executor reads them back through the TOnlineClientView
// calls. The defaults describe a connected client whose last re-login went well, so a test changes
// just the one field its case is about.
struct TFakeClient : TOnlineClientView {
    bool connected = true;
    ReturnCodes reLoginLastError = SUCCESS;
    bool hasRecord = true;
    // Agent and name differ from agentRef and fullName in letter case alone ("agent-7" against
    // "AGENT-7"). The row "re-login confirmed, case aside" rests on this, so keep the two
    // spellings different.
    TLogonRecord record{"TICDSessionInformation", true, 3, "agent-7", "Ada Lind"};
    std::string agentRef = "AGENT-7";
    std::string fullName = "ada lind";
    bool reLoginPending = false;
    int32_t internalEvent = 0;
    int resets = 0;

    bool Connected() override { return connected; }
    ReturnCodes ReLoginLastError() override { return reLoginLastError; }
    bool ReLoginAgent(std::string* ref, std::string* name) override
    {
        *ref = agentRef;
        *name = fullName;
        return true;
    }
    // With hasRecord false, out keeps whatever the caller put in it, and the false result is the
    // sole sign that there is no record.
    bool EventLogonRecord(TLogonRecord* out) override
    {
        if (hasRecord) *out = record;
        return hasRecord;
    }
    void SetReLoginPending(bool value) override { reLoginPending = value; }
    // Counted rather than flagged, so that a test can compare the count before and after one step.
    void ResetReLoginObject() override { ++resets; }
    void SetInternalEventUnlocked(int32_t value) override { internalEvent = value; }
};

// Records each request that gets past the executor and answers it with a LastError the test has
// chosen. The login state machine is driven through that answer, since ExecuteRequest itself
// returns SUCCESS whatever the outcome.
struct TFakeController : TExecutionController {
    ReturnCodes answer = SUCCESS;  // the LastError the served request gets
    bool databaseUp = true;
    bool withClient = true;
    TFakeClient client;
    TSystemEvent onEvent;
    uint32_t owner = 0;  // the native object of the owner set
    std::vector<std::pair<T, S>> served;
    std::atomic<int> inside{0};
    // Highest number of callers seen inside ExecuteRequest at once. It stays at 1 as long as the
    // executor lets calls in singly.
    std::atomic<int> mostInside{0};
    std::chrono::milliseconds hold{0};

    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        // The entry is counted before the hold, so calls that overlap meet here: a second caller
        // arriving during the first one's sleep would get now == 2 and raise mostInside.
        const int now = ++inside;
        if (now > mostInside) mostInside = now;
        if (hold.count()) std::this_thread::sleep_for(hold);
        T type{};
        S subType{};
        request->Get_RequestType(&type);
        request->Get_RequestSubType(&subType);
        // served has no lock of its own. It relies on the executor not letting two calls in
        // together, also when they come from different threads.
        served.emplace_back(type, subType);
        // The answer travels on the request, not in the return value: this is how a login reports,
        // for example, OFFLINE_LOGIN_SUCCESS to the executor.
        ComPtr<IUnknown>(request).As<IBaseAutoObject>()->Set_LastError(answer);
        --inside;
        return SUCCESS;
    }
    void SetOwner(IUnknown* o) override
    {
        // An object without IBaseAutoObject leaves owner as it was, which is 0 at the start, so a
        // nonzero owner shows that a usable owner was set.
        if (auto base = ComPtr<IUnknown>(o).As<IBaseAutoObject>()) base->Get_NativeObject(&owner);
    }
    // Kept so that a test can raise events by hand, in place of a real client.
    void SetOnSystemEvent(TSystemEvent handler) override { onEvent = std::move(handler); }
    TOnlineClientView* OnlineClient() override { return withClient ? &client : nullptr; }
    bool DatabaseClientUp() override { return databaseUp; }
};

// Gives each test its own home folder, an initialized system and a creator that hands fake
// controllers to the executor. Helpers then run requests and read the state back through the
// executor's public interfaces.
class RequestExecutorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer. Afterwards tmpl
        // holds the real folder name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-exec-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        // Set before the system initializer is created, so that library code looking up
        // BRENVO_HOME from here on finds this test's folder.
        setenv("BRENVO_HOME", home_.c_str(), 1);
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        // The executor takes ownership of the controller and fake_ is just a borrowed pointer to
        // the latest one made. Creating another executor redirects fake_, and releasing the
        // executor ends the life of what it points to.
        previous_ = SetExecutionControllerCreator([this] {
            auto controller = std::make_unique<TFakeController>();
            fake_ = controller.get();
            return controller;
        });
    }
    void TearDown() override
    {
        // The executor goes first, and its fake controller with it, while the initialized system
        // is still there. The settings manager is likewise released before FinalizeObject.
        executor_.Reset();
        SetExecutionControllerCreator(previous_);
        ReturnCodes rc = FAILURE;
        settings_.Reset();
        si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        si_.Reset();
        unsetenv("BRENVO_HOME");
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        std::error_code ec;
        // The error_code overload doesn't throw, so a folder that can't be removed won't fail the
        // test.
        std::filesystem::remove_all(home_, ec);
    }

    // Created on first use, so executor_.Reset() followed by any helper gives a new executor with
    // a new fake controller. The cast holds because CoRequestExecutor makes a TRequestExecutor.
    TRequestExecutor* Executor()
    {
        if (!executor_) executor_ = CoRequestExecutor::Create();
        return static_cast<TRequestExecutor*>(executor_.Get());
    }
    // A server property request serves as the carrier for every case; its type and sub-type are
    // simply overwritten.
    static ComPtr<IRequest> Request(T type, S subType)
    {
        auto request = CoServerPropertyRequest::Create().As<IRequest>();
        request->Set_RequestType(type);
        request->Set_RequestSubType(subType);
        return request;
    }
    // Returns the executor's own result code, while the COM result must be S_OK even for a refused
    // request. rc starts as SUCCESS, so an expected FAILURE proves that the executor wrote it.
    // Pass lastError to read what was left on the request.
    ReturnCodes Execute(T type, S subType, ReturnCodes* lastError = nullptr)
    {
        auto request = Request(type, subType);
        ReturnCodes rc = SUCCESS;
        EXPECT_EQ(Executor()->ExecuteRequest(request.Get(), &rc), com::S_OK);
        if (lastError) request.As<IBaseAutoObject>()->Get_LastError(lastError);
        return rc;
    }
    ReturnCodes Login(ReturnCodes answer)
    {
        // Makes sure the executor exists, since creating it is what sets fake_ for the next line.
        Executor();
        // The answer stays in force after the login: later requests get the same LastError until a
        // test sets another.
        fake_->answer = answer;
        return Execute(T::DBConfigRequest, S::AgentLoginRequest);
    }
    std::pair<bool, bool> State()
    {
        // Both flags start at 1, which is neither VARIANT_BOOL value (0 or -1), so a getter that
        // writes nothing is caught by the checks below.
        VARIANT_BOOL in = 1;
        VARIANT_BOOL online = 1;
        Executor()->Get_IsLoggedIn(&in);
        Executor()->Get_OnlineLogin(&online);
        EXPECT_TRUE(in == 0 || in == -1);
        EXPECT_TRUE(online == 0 || online == -1);
        return {in != 0, online != 0};
    }
    uint32_t Setting()
    {
        // 99 is neither of the values the tests expect, 0 and 1, so a setting that was not read
        // can't pass for one of them.
        uint32_t value = 99;
        ReturnCodes rc = FAILURE;
        settings_->GetUnsignedIntEnvSetting("WEB_ADM_REQ_EXCTR_OnlineLogin", &value, &rc);
        EXPECT_EQ(rc, SUCCESS);
        return value;
    }
    // Brings the executor to (loggedIn, online) through logins.
    void Reach(bool loggedIn, bool online)
    {
        // A logged-out state is reached by a failed login, which clears both flags, so
        // Reach(false, true) would fail its own check. A failing ASSERT_EQ here leaves this helper
        // only, and the calling test runs on.
        Login(loggedIn ? (online ? ONLINE_LOGIN_SUCCESS : OFFLINE_LOGIN_SUCCESS) : ONLINE_LOGIN_FAILURE);
        ASSERT_EQ(State(), std::make_pair(loggedIn, online));
    }
    // Calls the handler the executor registered with its controller, so an executor must already
    // exist.
    int32_t Event(uint8_t kind, int32_t code) { return fake_->onEvent("TMSIClient", kind, code); }

    std::string home_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    ComPtr<IRequestExecutor> executor_;
    TFakeController* fake_ = nullptr;
    TExecutionControllerCreator previous_;
};

// Each row starts from a new executor, brings it to the "from" state and sends one login or
// logout. A logout goes to the controller just for an online login. Otherwise it returns FAILURE,
// yet still ends logged out and forgets the stored agent: for the offline row, reached is 0 and
// resets is 1.
TEST_F(RequestExecutorTest, LoginAndLogoutFollowTheStateTable)
{
    struct Case {
        const char* name;
        bool fromIn, fromOnline;
        bool logout;
        ReturnCodes answer;
        ReturnCodes rc;
        bool toIn, toOnline;
        size_t reached;  // requests the controller saw for this step
        int resets;      // stored re-login agents forgotten
    };
    const Case cases[] = {
        {"online login", false, false, false, ONLINE_LOGIN_SUCCESS, SUCCESS, true, true, 1, 0},
        {"offline login", false, false, false, OFFLINE_LOGIN_SUCCESS, SUCCESS, true, false, 1, 0},
        {"second login while online", true, true, false, OFFLINE_LOGIN_SUCCESS, SUCCESS, true, false, 1, 0},
        {"failed online login ends a login", true, true, false, ONLINE_LOGIN_FAILURE, SUCCESS, false, false, 1, 0},
        {"failed offline login ends a login", true, false, false, OFFLINE_LOGIN_FAILURE, SUCCESS, false, false, 1, 0},
        {"logout of an online login", true, true, true, ONLINE_LOGOUT_SUCCESS, SUCCESS, false, false, 1, 0},
        {"logout of an online login that fails", true, true, true, ONLINE_LOGOUT_FAILURE, SUCCESS, false, false, 1, 0},
        {"logout of an offline login reaches nothing", true, false, true, SUCCESS, FAILURE, false, false, 0, 1},
        {"logout while logged out", false, false, true, SUCCESS, FAILURE, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        executor_.Reset();
        Reach(c.fromIn, c.fromOnline);
        // Set after Reach, whose login leaves its own answer behind.
        fake_->answer = c.answer;
        // Reach's login has been recorded too, so served already holds one entry; the checks below
        // compare differences.
        const size_t before = fake_->served.size();
        const int resetsBefore = fake_->client.resets;
        // The executor looks at the sub-type only: any request type will do.
        EXPECT_EQ(Execute(T::SyncRequest, c.logout ? S::AgentLogoutRequest : S::AgentLoginRequest), c.rc);
        EXPECT_EQ(fake_->served.size() - before, c.reached);
        EXPECT_EQ(fake_->client.resets - resetsBefore, c.resets);
        EXPECT_EQ(State(), std::make_pair(c.toIn, c.toOnline));
        // The stored setting follows the online flag, not the logged-in flag: an offline login
        // leaves it at 0.
        EXPECT_EQ(Setting(), c.toOnline ? 1u : 0u);
    }
}

// Logged out, a request passes when four things hold together: its type is DBServerConfigRequest,
// its sub-type is one of the three set-up ones, the database client is down and no database key
// holds a value. The refused rows break one or more of these.
TEST_F(RequestExecutorTest, WithoutALoginOnlySetUpRequestsPassUntilTheDatabaseSettingsWereSaved)
{
    struct Case {
        T type;
        S subType;
        bool databaseUp;
        bool saved;  // a database key holds a value
        bool passes;
    };
    const Case cases[] = {
        {T::DBServerConfigRequest, S::LoadRegistryKeysRequest, false, false, true},
        {T::DBServerConfigRequest, S::SaveRegistryKeysRequest, false, false, true},
        {T::DBServerConfigRequest, S::ConnectionTestRequest, false, false, true},
        // Saved once, the databases down (an outage): a login is needed.
        {T::DBServerConfigRequest, S::LoadRegistryKeysRequest, false, true, false},
        {T::DBServerConfigRequest, S::SaveRegistryKeysRequest, false, true, false},
        {T::DBServerConfigRequest, S::ConnectionTestRequest, false, true, false},
        {T::DBServerConfigRequest, S::LoadRegistryKeysRequest, true, false, false},
        {T::DBServerConfigRequest, S::AmendEnvPropRequest, false, false, false},
        {T::DBConfigRequest, S::LoadRegistryKeysRequest, false, false, false},
        {T::ServerRequest, S::UnknownRequestSubType, false, false, false},
        {T::DBConfigRequest, S::AmendEnvPropRequest, true, false, false},
    };
    const std::string key = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database";
    // Both database keys are deleted first, so no row inherits a value from the one before. A
    // value under the logging key alone is enough to count as saved.
    auto save = [&](bool saved) {
        common::TRegistry registry;
        registry.DeleteKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database");
        registry.DeleteKey(key);
        if (saved) ASSERT_TRUE(registry.OpenKey(key, true) && registry.WriteString("Status", "Open"));
    };
    // Creates fake_ before the loop uses it. The one executor serves all rows, as none of them
    // logs in.
    Executor();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.type) << "/" << static_cast<int>(c.subType) << " up "
                                        << c.databaseUp << " saved " << c.saved);
        fake_->databaseUp = c.databaseUp;
        save(c.saved);
        fake_->answer = SUCCESS;
        const size_t before = fake_->served.size();
        // Built here instead of through Execute, because the error code and the processed mark are
        // read from the request afterwards.
        auto request = Request(c.type, c.subType);
        ReturnCodes rc = SUCCESS;
        Executor()->ExecuteRequest(request.Get(), &rc);
        ReturnCodes last = SUCCESS;
        int32_t errorCode = 0;
        VARIANT_BOOL processed = 0;
        request.As<IBaseAutoObject>()->Get_LastError(&last);
        request.As<IAPIError>()->Get_ErrorCode(&errorCode);
        request->Get_Processed(&processed);
        EXPECT_EQ(fake_->served.size() - before, c.passes ? 1u : 0u);
        // A refusal has to show everywhere a caller might look: in the result code, in LastError
        // and in the error code. The request is also marked processed, although the controller
        // never saw it.
        if (!c.passes) {
            EXPECT_EQ(rc, FAILURE);
            EXPECT_EQ(last, REQUESTS_NOT_ALLOWED);
            EXPECT_EQ(errorCode, -1);
            EXPECT_NE(processed, 0);
        }
    }
    save(false);
    // Logged in, offline or online, everything passes.
    for (ReturnCodes login : {OFFLINE_LOGIN_SUCCESS, ONLINE_LOGIN_SUCCESS}) {
        Login(login);
        const size_t before = fake_->served.size();
        // AmendEnvPropRequest was refused in the rows above, so it is the login that lets it
        // through here.
        EXPECT_EQ(Execute(T::DBConfigRequest, S::AmendEnvPropRequest), SUCCESS);
        EXPECT_EQ(fake_->served.size() - before, 1u);
    }
    // A logout closes the gate again.
    Execute(T::DBConfigRequest, S::AgentLogoutRequest);
    ReturnCodes last = SUCCESS;
    EXPECT_EQ(Execute(T::DBConfigRequest, S::AmendEnvPropRequest, &last), FAILURE);
    EXPECT_EQ(last, REQUESTS_NOT_ALLOWED);
}

// Event code 1 turns on whether the client is connected, code 3 on the last re-login error and
// code 4 on the logon record. Losing the server moves an online login to offline instead of ending
// it; a refused re-login ends it.
TEST_F(RequestExecutorTest, OnlineClientEventsMoveTheLogin)
{
    struct Case {
        const char* name;
        bool fromIn, fromOnline;
        int32_t code;
        // Run after Reach and before the event, so it changes what the event finds and not how the
        // login went.
        std::function<void(TFakeClient&)> arrange;
        int32_t result;
        bool toIn, toOnline;
        bool pending;
        int32_t internalEvent;
    };
    // Leaves the fake at its defaults. For code 4 from an offline login that means logged on,
    // status 3 and the same agent apart from case, so the login turns online and internalEvent
    // becomes 1.
    const auto none = [](TFakeClient&) {};
    const Case cases[] = {
        {"link lost while online", true, true, 1, [](TFakeClient& c) { c.connected = false; }, SUCCESS, true, false,
         false, 0},
        {"link event while still connected", true, true, 1, none, SUCCESS, true, true, false, 0},
        {"failure: server gone", true, true, 3, [](TFakeClient& c) { c.reLoginLastError = ONLINE_LOGOUT_SUCCESS; },
         SUCCESS, true, false, false, 0},
        {"failure: re-login refused", true, false, 3, [](TFakeClient& c) { c.reLoginLastError = FAILURE; }, SUCCESS,
         false, false, false, 0},
        {"failure while logged out", false, false, 3, [](TFakeClient& c) { c.reLoginLastError = FAILURE; },
         FAILURE, false, false, false, 0},
        {"failure with a clean re-login", true, true, 3, none, FAILURE, true, true, false, 0},
        {"logoff record while online", true, true, 4, [](TFakeClient& c) { c.record.LoggedOn = false; }, SUCCESS,
         true, false, false, 0},
        {"server back: re-login pending", true, false, 4, [](TFakeClient& c) { c.record.Status = 2; }, SUCCESS,
         true, false, true, 0},
        {"status 2 while online changes nothing", true, true, 4, [](TFakeClient& c) { c.record.Status = 2; },
         SUCCESS, true, true, false, 0},
        {"re-login confirmed, case aside", true, false, 4, none, SUCCESS, true, true, false, 1},
        {"logon of another agent", true, false, 4, [](TFakeClient& c) { c.record.AgentUniqueRef = "agent-8"; },
         SUCCESS, true, false, false, 0},
        {"logon of another name", true, false, 4, [](TFakeClient& c) { c.record.FullName = "Ada Lindh"; }, SUCCESS,
         true, false, false, 0},
        {"unknown event code", true, true, 2, none, FAILURE, true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new executor also brings a new fake client, so one row's arrangement doesn't reach the
        // next.
        executor_.Reset();
        Reach(c.fromIn, c.fromOnline);
        const uint32_t settingBefore = Setting();
        c.arrange(fake_->client);
        EXPECT_EQ(Event(1, c.code), c.result);
        EXPECT_EQ(State(), std::make_pair(c.toIn, c.toOnline));
        // The setting is expected to be written when the online flag moves; otherwise it must keep
        // the value read before the event.
        if (c.toOnline != c.fromOnline) EXPECT_EQ(Setting(), c.toOnline ? 1u : 0u);
        else EXPECT_EQ(Setting(), settingBefore);
        EXPECT_EQ(fake_->client.reLoginPending, c.pending);
        EXPECT_EQ(fake_->client.internalEvent, c.internalEvent);
    }
}

// The first event carries another kind while the client is present, so the kind alone causes the
// refusal. The three known codes then fail for want of a client, and the login stays as it was.
TEST_F(RequestExecutorTest, EventsWithoutAnOnlineClientOrOfAnotherKindAreRefused)
{
    Reach(true, true);
    EXPECT_EQ(Event(2, 1), FAILURE);
    fake_->withClient = false;
    for (int32_t code : {1, 3, 4}) EXPECT_EQ(Event(1, code), FAILURE) << code;
    EXPECT_EQ(State(), std::make_pair(true, true));
}

TEST_F(RequestExecutorTest, WithoutAControllerRequestsFailAsExceptions)
{
    // Done before the first use of the executor, so that it is created without a controller.
    // TearDown puts the earlier creator back.
    SetExecutionControllerCreator(nullptr);
    fake_ = nullptr;
    EXPECT_EQ(Execute(T::DBConfigRequest, S::AgentLoginRequest), EXCEPTION_ERROR);
    EXPECT_EQ(Execute(T::DBServerConfigRequest, S::ConnectionTestRequest), EXCEPTION_ERROR);
    // A logout while logged out needs no controller, hence FAILURE and not EXCEPTION_ERROR.
    EXPECT_EQ(Execute(T::DBConfigRequest, S::AgentLogoutRequest), FAILURE);
    EXPECT_EQ(State(), std::make_pair(false, false));
    // An object that is no request of the library's ends the same way.
    ReturnCodes rc = SUCCESS;
    EXPECT_EQ(Executor()->ExecuteRequest(nullptr, &rc), com::S_OK);
    EXPECT_EQ(rc, EXCEPTION_ERROR);
}

TEST_F(RequestExecutorTest, ConcurrentCallsAreServedOneAtATime)
{
    Login(OFFLINE_LOGIN_SUCCESS);
    // Set after the login, so just the four concurrent calls are slowed. The 20 ms keep each call
    // inside long enough for an overlap to show.
    fake_->hold = std::chrono::milliseconds(20);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([this] { Execute(T::DBConfigRequest, S::AmendEnvPropRequest); });
    for (auto& caller : callers) caller.join();
    // One login plus four calls. Reading the vector here is in order because all callers have been
    // joined.
    EXPECT_EQ(fake_->served.size(), 5u);
    EXPECT_EQ(fake_->mostInside.load(), 1);
}

TEST_F(RequestExecutorTest, CreatedByProgIdAnswersItsInterfaces)
{
    com::CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("Izzarde.RequestExecutor", clsid), com::S_OK);
    EXPECT_EQ(clsid, CLSID_RequestExecutor);
    // A local executor, apart from executor_; creating it runs the same creator and so sets fake_.
    auto executor = CoRequestExecutor::Create();
    EXPECT_TRUE(executor.As<ILoginStatus>() && executor.As<IBaseAutoObject>() && executor.As<IClientEventLogger>());
    // The executor owns the controller it made.
    uint32_t self = 0;
    executor.As<IBaseAutoObject>()->Get_NativeObject(&self);
    ASSERT_TRUE(fake_);
    EXPECT_NE(self, 0u);
    // The owner passed to the controller resolves to the same native object as the executor
    // itself.
    EXPECT_EQ(fake_->owner, self);
    ReturnCodes rc = FAILURE;
    executor.As<IBaseAutoObject>()->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
}

// The library the front end loads: the executor by its name, logged out,
// refusing what is not allowed before a login.
class LibraryRequestExecutorTest : public RegisteredLibrary {};

TEST_F(LibraryRequestExecutorTest, CreatedByNameItStartsLoggedOutAndGuardsItsRequests)
{
    ComPtr<IDispatch> executor;
    ASSERT_EQ(Front().CreateByProgID("Izzarde.RequestExecutor", executor), com::S_OK);
    auto status = executor.As<ILoginStatus>();
    ASSERT_TRUE(status);
    // Both flags start as true, so reading 0 shows that the getters wrote them.
    VARIANT_BOOL in = -1;
    VARIANT_BOOL online = -1;
    status->Get_IsLoggedIn(&in);
    status->Get_OnlineLogin(&online);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(online, 0);
    ComPtr<IDispatch> request;
    ASSERT_EQ(Front().CreateByProgID("Izzarde.ServerPropertyRequest", request), com::S_OK);
    ReturnCodes rc = SUCCESS;
    // The request keeps the type and sub-type it was created with. The refusal comes back in rc
    // and LastError, while the call itself still returns S_OK.
    ASSERT_EQ(executor.As<IRequestExecutor>()->ExecuteRequest(request.As<IRequest>().Get(), &rc), com::S_OK);
    EXPECT_EQ(rc, FAILURE);
    ReturnCodes last = SUCCESS;
    request.As<IBaseAutoObject>()->Get_LastError(&last);
    EXPECT_EQ(last, REQUESTS_NOT_ALLOWED);
}

}  // namespace
}  // namespace admin::tests
