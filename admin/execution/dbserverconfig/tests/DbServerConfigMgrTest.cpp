// The database-server configuration manager on the test program's registry
// file: loads give exactly the two database keys and show only whether a
// password is set, saves write only those keys with scrambled passwords,
// keep a stored password that the save does not replace and refuse anything
// else whole; sub-types it does not serve; the services stopped around a repair
// and only those started again that ran before.
#include "admin/configpath/offline/TDbServerClient.h"
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/dbserverconfig/TDbServerConfigMgr.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/Security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace admin::tests {
namespace {

using com::ComPtr;

// The names carry no leading separator, so PutKey, ReadValue and SetUp put one in front before
// they open or delete a key. kPlain is searched for literally in the registry file and in the log
// lines, so it must stay a text that occurs nowhere else in them.
const std::string kConfig = TDbServerConfigMgr::kConfigurationKey;
const std::string kLogging = TDbServerConfigMgr::kLoggingKey;
const std::string kPlain = "s3cret pa$$";

// Reads the registry file whole and in binary mode, so that two snapshots can be compared byte for
// byte. BRENVO_REGISTRY must be set in the environment, as a null name is not allowed for the
// stream; a file that cannot be opened gives an empty text.
std::string RegistryText()
{
    std::ifstream in(std::getenv("BRENVO_REGISTRY"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds values to a key, creating it if needed; values already there under other names stay. A
// failed assertion leaves only this helper, not the test that called it.
void PutKey(const std::string& key, const std::map<std::string, std::string>& values)
{
    common::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("\\" + key, true));
    for (const auto& [name, text] : values) ASSERT_TRUE(registry.WriteString(name, text));
}

// Gives an empty text for a missing key as well as for an empty value, so a caller cannot tell the
// two apart by the result.
std::string ReadValue(const std::string& key, const std::string& name)
{
    common::TRegistry registry;
    std::string text;
    if (registry.OpenKey("\\" + key, false)) registry.ReadString(name, text);
    return text;
}

// The return code is not passed on, so callers keep the index below the collection's count.
ComPtr<IUnknown> ItemAt(ICollection* c, int32_t i)
{
    ComPtr<IUnknown> unk;
    ReturnCodes rc = FAILURE;
    c->GetItem(i, unk.Put(), &rc);
    return unk;
}

// Text holds the digits when Integer is set; KeysRequest converts them with std::stoul, which
// throws on a text that is no number.
struct TValue {
    std::string Name;
    std::string Text;
    bool Integer = false;
};
// Values and Root have defaults, so {"x"} alone is a key without values on the local machine root.
// Root stands last because only one case needs another one.
struct TKey {
    std::string Name;
    std::vector<TValue> Values = {};
    RegistryRootKeys Root = RegistryRootKeys::HKEYLocalMachine;
};

// Builds a request in two stages: the empty key items are added in one go, then each is fetched by
// its index and filled. No validation happens here, so the tests can also build requests that the
// manager must refuse.
ComPtr<IRequest> KeysRequest(RequestSubTypes subType, const std::vector<TKey>& keys)
{
    auto request = CoRegistryKeyRequest::Create();
    ReturnCodes rc = FAILURE;
    // An empty list adds no item at all, which gives the request without keys that the "no key"
    // case and the sub-type tests use.
    if (!keys.empty()) request.As<IInfoObject>()->AddInfoItems(static_cast<int32_t>(keys.size()), &rc);
    auto items = request.As<ICollection>();
    for (size_t i = 0; i < keys.size(); ++i) {
        auto key = ItemAt(items.Get(), static_cast<int32_t>(i)).As<IRegistryKey>();
        key->Set_Name(keys[i].Name);
        key->Set_RootKey(keys[i].Root);
        ComPtr<ICollection> values;
        key->Get_Values(values.Put());
        for (const auto& v : keys[i].Values) {
            // The data type is fixed when the value is added, and it decides which property
            // interface the item answers below; adding a text and then asking for the unsigned one
            // would not work.
            key->AddValues(1, v.Integer ? DataTypes::UnsignedIntDataType : DataTypes::StringDataType, &rc);
            int32_t n = 0;
            // The count is read again after each addition, so n - 1 is the value just added: for a
            // key's second value the count is 2 and the index 1.
            values->Get_Count(&n);
            auto value = ItemAt(values.Get(), n - 1);
            value.As<IProperty>()->Set_PropertyName(v.Name);
            if (v.Integer) value.As<IUnsignedIntProperty>()->Set_PropertyValue(static_cast<uint32_t>(std::stoul(v.Text)));
            else value.As<IStringProperty>()->Set_PropertyValue(v.Text);
        }
    }
    auto base = request.As<IRequest>();
    base->Set_RequestType(RequestTypes::DBServerConfigRequest);
    base->Set_RequestSubType(subType);
    return base;
}

// Reads the error left in the request itself, which is separate from the code that ExecuteRequest
// returns. A refused save is checked for both: FAILURE as the result and INVALID_REQUEST here.
ReturnCodes LastErrorOf(IRequest* request)
{
    ReturnCodes e = SUCCESS;
    ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&e);
    return e;
}

// Each key's name, then its values as name -> text ("u:" numbers).
std::map<std::string, std::map<std::string, std::string>> KeysOf(IRequest* request, std::vector<std::string>& order)
{
    // The map sorts by name and merges keys of the same name, so it cannot show the sequence or a
    // repeated key; `order` records those. A key without values appears in `order` only.
    std::map<std::string, std::map<std::string, std::string>> out;
    auto items = ComPtr<IRequest>(request).As<ICollection>();
    int32_t n = 0;
    items->Get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
        auto key = ItemAt(items.Get(), i).As<IRegistryKey>();
        std::string name;
        key->Get_Name(&name);
        order.push_back(name);
        // Starts at a value that fails the check below, as does the root key, so a getter that
        // writes nothing is noticed. Every test that calls KeysOf thereby also checks both
        // properties of each key.
        VARIANT_BOOL canCreate = -1;
        key->Get_CanCreate(&canCreate);
        RegistryRootKeys root = RegistryRootKeys::UnknownRootKey;
        key->Get_RootKey(&root);
        EXPECT_EQ(canCreate, 0) << name;
        EXPECT_EQ(root, RegistryRootKeys::HKEYLocalMachine) << name;
        ComPtr<ICollection> values;
        key->Get_Values(values.Put());
        int32_t m = 0;
        values->Get_Count(&m);
        for (int32_t j = 0; j < m; ++j) {
            auto value = ItemAt(values.Get(), j);
            std::string valueName, text;
            value.As<IProperty>()->Get_PropertyName(&valueName);
            // A value that is not a text has no IStringProperty and is entered with an empty text.
            if (auto s = value.As<IStringProperty>()) s->Get_PropertyValue(&text);
            out[name][valueName] = text;
        }
    }
    return out;
}

class DbServerConfigMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry file outlives a single test, so the keys that tests write or try to write
        // are removed first. The result is ignored because a key may well be absent.
        for (const auto& key : {kConfig, kLogging, std::string("SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults")}) {
            common::TRegistry registry;
            registry.DeleteKey("\\" + key);
        }
        // A new manager for each test, with neither ServerMgr nor DbServerClient set. Tests of the
        // service handling set ServerMgr themselves.
        mgr_ = TBaseInterfacedObject::Create<TDbServerConfigMgr>();
        ReturnCodes rc = FAILURE;
        mgr_->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    ReturnCodes Execute(IRequest* request) { return mgr_->ExecuteRequest(request); }

    ComPtr<TDbServerConfigMgr> mgr_;
};

TEST_F(DbServerConfigMgrTest, LoadGivesTheTwoDatabaseKeysAndOnlyWhetherAPasswordIsSet)
{
    const std::string stored = common::EncodeText(kPlain, common::kPasswordScrambleKey);
    // If scrambling left the text as it was, the checks against the encoded form would prove
    // nothing.
    ASSERT_NE(stored, kPlain);
    PutKey(kConfig, {{"Status", "Open"}, {"Driver", "SQLite3"}, {"Password", stored}});
    // An empty password under a name in capitals must come back empty, not as kPasswordShown, and
    // with its name spelled as stored.
    PutKey(kLogging, {{"Status", "Open"}, {"PASSWORD", ""}});
    // Whatever the request carried is replaced.
    auto request = KeysRequest(RequestSubTypes::LoadRegistryKeysRequest,
                               {{"SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults"}, {"x"}, {"y"}});
    EXPECT_EQ(Execute(request.Get()), SUCCESS);
    std::vector<std::string> order;
    auto keys = KeysOf(request.Get(), order);
    // Three unrelated keys went in and exactly two come out, the configuration key first.
    EXPECT_EQ(order, (std::vector<std::string>{kConfig, kLogging}));
    EXPECT_EQ(keys[kConfig]["Password"], TDbServerConfigMgr::kPasswordShown);
    EXPECT_EQ(keys[kConfig]["Driver"], "SQLite3");
    EXPECT_EQ(keys[kLogging]["PASSWORD"], "");
    EXPECT_EQ(keys[kLogging]["Status"], "Open");
}

TEST_F(DbServerConfigMgrTest, SaveWritesOnlyTheDatabaseKeysWithScrambledPasswords)
{
    PutKey(kConfig, {{"Status", "Open"}});
    PutKey(kLogging, {{"Status", "Closed"}});
    // Swapped, in other letter cases, with a leading separator.
    auto request = KeysRequest(RequestSubTypes::SaveRegistryKeysRequest,
                               {{"\\software\\quarn solutions\\brenvo\\LOGGING DATABASE",
                                 {{"Password", "log pw"}, {"Status", "Open"}}},
                                {kConfig, {{"password", kPlain}, {"Login", "admin"}}}});
    EXPECT_EQ(Execute(request.Get()), SUCCESS);
    EXPECT_EQ(LastErrorOf(request.Get()), SUCCESS);
    // The expected text is made with the same scramble key for both databases. The value was sent
    // as "password" in small letters, so this also shows that the value name is matched in any
    // letter case.
    EXPECT_EQ(ReadValue(kConfig, "password"), common::EncodeText(kPlain, common::kPasswordScrambleKey));
    EXPECT_EQ(ReadValue(kConfig, "Login"), "admin");
    EXPECT_EQ(ReadValue(kLogging, "Password"), common::EncodeText("log pw", common::kPasswordScrambleKey));
    // Searches the whole file, so the plain password would be found under any key or value name,
    // not just the expected one.
    EXPECT_EQ(RegistryText().find(kPlain), std::string::npos);
    {
        // The request keeps no stored form of them.
        std::vector<std::string> order;
        auto saved = KeysOf(request.Get(), order);
        EXPECT_EQ(saved[kConfig]["password"], TDbServerConfigMgr::kPasswordShown);
    }

    // A save that shows the password as a load does, or leaves it out,
    // keeps the stored one; an empty one clears it.
    const std::string kept = ReadValue(kConfig, "password");
    // The vector type is spelled out for both elements because the loop cannot deduce it from
    // nested braces. The first round sends the shown password under "Password" although it was
    // stored as "password"; the second sends none.
    for (const std::vector<TValue>& values : {std::vector<TValue>{{"Password", TDbServerConfigMgr::kPasswordShown},
                                                                  {"Login", "second"}},
                                              std::vector<TValue>{{"Login", "third"}}}) {
        auto again = KeysRequest(RequestSubTypes::SaveRegistryKeysRequest, {{kConfig, values}});
        EXPECT_EQ(Execute(again.Get()), SUCCESS);
        EXPECT_EQ(ReadValue(kConfig, "password"), kept);
    }
    // Shows that the saves above really wrote: the login moved from "admin" to "third" while the
    // password stayed the same.
    EXPECT_EQ(ReadValue(kConfig, "Login"), "third");
    // The logging key still holds the scrambled "log pw" from the first save, so an empty result
    // here is a change and not the starting state.
    auto cleared = KeysRequest(RequestSubTypes::SaveRegistryKeysRequest, {{kLogging, {{"Password", ""}}}});
    EXPECT_EQ(Execute(cleared.Get()), SUCCESS);
    EXPECT_EQ(ReadValue(kLogging, "Password"), "");
}

TEST_F(DbServerConfigMgrTest, ASaveWithAnythingElseIsRefusedWhole)
{
    PutKey(kConfig, {{"Login", "before"}});
    // A snapshot of the whole file, so that a refused save which had already written one of its
    // keys would show up, whichever key that was.
    const std::string before = RegistryText();
    // Valid on its own and placed first in the cases that combine it with something else. A
    // manager that wrote each key as it checked it would change the login from "before" to "after"
    // ahead of the refusal.
    const TKey config{kConfig, {{"Login", "after"}, {"Password", kPlain}}};
    struct TCase {
        const char* name;
        std::vector<TKey> keys;
    };
    // Each case breaks one rule. In the fifth, the third field of the password value makes it an
    // unsigned integer 7, which cannot be scrambled as a text; its login is valid and still must
    // not be written.
    const std::vector<TCase> cases = {
        {"a third key", {config, {kLogging, {{"Password", "x"}}}, {"SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults"}}},
        {"another key", {config, {"SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults", {{"Server Name", "evil"}}}}},
        {"the same key twice", {config, config}},
        {"another root", {{kConfig, {{"Login", "after"}}, RegistryRootKeys::HKEYCurrentUser}}},
        {"a password that is no text", {{kConfig, {{"Login", "after"}, {"Password", "7", true}}}}},
        {"no key", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = KeysRequest(RequestSubTypes::SaveRegistryKeysRequest, c.keys);
        EXPECT_EQ(Execute(request.Get()), FAILURE);
        EXPECT_EQ(LastErrorOf(request.Get()), INVALID_REQUEST);
        EXPECT_EQ(RegistryText(), before);
    }
}

TEST_F(DbServerConfigMgrTest, OtherSubTypesAreNotServed)
{
    // Without an offline database client a connection test is refused too.
    for (RequestSubTypes subType : {RequestSubTypes::ConnectionTestRequest, RequestSubTypes::RepairRequest,
                                    RequestSubTypes::GetAgentConfigurationRequest}) {
        auto request = KeysRequest(subType, {});
        // The returned code is not checked here, only the error left in the request.
        Execute(request.Get());
        EXPECT_EQ(LastErrorOf(request.Get()), REQUEST_SUBTYPE_NOT_SUPPORTED) << static_cast<int>(subType);
    }
    // A registry client that is down refuses every request.
    ReturnCodes rc = FAILURE;
    // The manager's own registry client is shut down underneath it, so this comes last in the
    // test. A load normally succeeds even without stored passwords, so the error below comes from
    // the client's state.
    mgr_->RegistryClient->FinalizeObject(&rc);
    auto request = KeysRequest(RequestSubTypes::LoadRegistryKeysRequest, {});
    EXPECT_EQ(Execute(request.Get()), FAILURE);
    EXPECT_EQ(LastErrorOf(request.Get()), API_NOT_INITIALIZED);
}

// The lines the manager writes while it loads the keys and refuses a
// sub-type it does not serve, each whole.
TEST_F(DbServerConfigMgrTest, ItsLogLinesReadAsTheyShould)
{
    // The probe runs the requests here instead of mgr_, and its lines are read from TLogRecorder.
    // It is a separate object and needs its own initialization.
    auto probe = TBaseInterfacedObject::Create<TProbe<TDbServerConfigMgr>>();
    ReturnCodes rc = FAILURE;
    probe->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    PutKey(kConfig, {{"Password", common::EncodeText(kPlain, common::kPasswordScrambleKey)}, {"Server", "db1"}});
    PutKey(kLogging, {{"Server", "db2"}});
    // Drops the lines recorded so far, since the counts below are exact and should cover only the
    // two requests that follow.
    TLogRecorder::Instance().Take();
    auto load = KeysRequest(RequestSubTypes::LoadRegistryKeysRequest, {});
    EXPECT_EQ(probe->ExecuteRequest(load.Get()), SUCCESS);
    auto other = KeysRequest(RequestSubTypes::GetAgentConfigurationRequest, {});
    probe->ExecuteRequest(other.Get());
    std::vector<std::string> lines;
    // Function and text are joined by one space, which is why the expected lines begin with the
    // function name and a space.
    for (const TLogLine& l : TLogRecorder::Instance().Take()) lines.push_back(l.Function + " " + l.Text);
    const std::string passwords = "TDbServerConfigMgr.ProcessPasswords ";
    // Used both as a whole line and as the start of a longer one. The count compares entire
    // strings, so the line that ends in "Values: 2" is not counted for the shorter one as well.
    const std::string configKey = "Processing key, Name(Req): " + kConfig + ", Name(List): " + kConfig +
                                  ", ProcessType: 0, Result: 0";
    // The numbers are enum values as logged, so renumbering the request types, sub-types or return
    // codes changes this text.
    const std::string unsupported = "TDbServerConfigMgr.ExecuteRequest Request subtype not supported. RequestType: 4, "
                                    "RequestSubType: 37, RequestObj.LastError: 14";
    const std::pair<std::string, size_t> expected[] = {
        {passwords + configKey, 1},
        {passwords + configKey + ", Values: 2", 1},
        {passwords + "Processing..., Name: Password, Type: 2, ProcessType: 0, Key name(Req): " + kConfig +
             ", Key name(List): " + kConfig,
         1},
        {passwords + "Processing key, Name(Req): " + kLogging + ", Name(List): " + kLogging +
             ", ProcessType: 0, Result: 0, Values: 1",
         1},
        // Once as refused by the registry, once by the database path.
        {unsupported, 2},
    };
    // std::count gives a signed number and `times` is unsigned, hence the cast. The comparison is
    // exact: a line written once too often fails like a missing one.
    for (const auto& [line, times] : expected)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), static_cast<std::ptrdiff_t>(times)) << line;
    // The key holds only the scrambled password, so kPlain could appear in a line only if the
    // manager had decoded and logged it.
    for (const std::string& line : lines) EXPECT_EQ(line.find(kPlain), std::string::npos) << line;
}

// A stand-in for the server manager: service states by server type, the
// controls it was asked for, and a failure on demand.
struct TServices {
    // Server type 1 is the server and 2 the directory service; state 4 means running and 1
    // stopped. Both run at first.
    std::map<int32_t, int32_t> State{{1, 4}, {2, 4}};
    // One entry per request as "action:type", where 4 starts, 5 stops and 6 queries: "5:2" is a
    // stop of the directory service.
    std::vector<std::string> Calls;
    int32_t FailType = 0;  // this server type's requests fail
    // 0 lets every action of FailType fail; another value limits the failure to that action.
    int32_t FailAction = 0;
    int32_t Missing = 0;  // this server type's service is not installed

    // Answers a control request as the manager's ServerMgr does: it notes the call, then refuses
    // it, fails it or applies it and puts the resulting state into the request's item.
    ReturnCodes Execute(IRequest* request)
    {
        ServerTypes type = ServerTypes::UnknownServerType;
        ComPtr<IRequest>(request).As<IServerRequest>()->Get_ServerType(&type);
        ComPtr<IServerControlData> item;
        ComPtr<IRequest>(request).As<IServerControlRequest>()->Get_RequestItem(item.Put());
        ServerControlActionType action = ServerControlActionType::UnknownServerControlAction;
        item->Get_ServerControlAction(&action);
        const int32_t t = static_cast<int32_t>(type), a = static_cast<int32_t>(action);
        // Noted before any refusal or failure, so Calls also shows the attempts that did not
        // succeed.
        Calls.push_back(std::to_string(a) + ":" + std::to_string(t));
        // A missing service is reported through the request's error while the call itself returns
        // SUCCESS. The manager therefore has to look at the request's error and not only at the
        // returned code.
        if (t == Missing) {
            // The client refuses every request while its service is missing.
            ComPtr<IRequest>(request).As<IBaseAutoObject>()->Set_LastError(API_NOT_INITIALIZED);
            return SUCCESS;
        }
        // With FailType 1 and FailAction 5, "6:1" still answers the state, "5:1" fails, and
        // requests for type 2 go through.
        if (t == FailType && (FailAction == 0 || FailAction == a)) {
            ComPtr<IRequest>(request).As<IBaseAutoObject>()->Set_LastError(FAILURE);
            // An arbitrary mark for the tests: the same number must turn up as the manager's own
            // ErrorCode.
            ComPtr<IRequest>(request).As<IAPIError>()->Set_ErrorCode(1053);
            return FAILURE;
        }
        // Start and stop take effect at once; a query changes nothing and just reports the state
        // set on the item below.
        if (a == 4) State[t] = 4;
        if (a == 5) State[t] = 1;
        item->Set_ServiceStatus(static_cast<ServiceStateType>(State[t]));
        return SUCCESS;
    }
};

TEST_F(DbServerConfigMgrTest, ARepairStopsTheRunningServicesAndRestoresOnlyThose)
{
    TServices services;
    // The function refers to the local `services` and stays in mgr_ after the test body ends, so
    // nothing may call it from then on.
    mgr_->ServerMgr = [&](IRequest* r) { return services.Execute(r); };

    // Both run: both stopped, in order, after a status query of each.
    EXPECT_EQ(mgr_->StopServers(), SUCCESS);
    EXPECT_EQ(services.Calls, (std::vector<std::string>{"6:1", "6:2", "5:1", "5:2"}));
    // The recorded status is the one from before the stop: services.State[1] is already 1 here,
    // while the manager must remember 4 to know what to start again.
    EXPECT_EQ(mgr_->ServerStatus, 4);
    // Someone starts the directory service in between: it is left alone.
    services.State[2] = 4;
    services.Calls.clear();
    EXPECT_EQ(mgr_->RestoreServerStatuses(), SUCCESS);
    // Both were recorded as running. The first two queries find the server stopped and the
    // directory service running, so only "4:1" follows, and then both are queried once more.
    EXPECT_EQ(services.Calls, (std::vector<std::string>{"6:1", "6:2", "4:1", "6:1", "6:2"}));
    // The record is cleared after a restore although the server runs again, so it cannot carry
    // over into a later repair.
    EXPECT_EQ(mgr_->ServerStatus, 0);

    // Only the directory service ran: only it is stopped and started.
    services.State = {{1, 1}, {2, 4}};
    services.Calls.clear();
    EXPECT_EQ(mgr_->StopServers(), SUCCESS);
    EXPECT_EQ(mgr_->RestoreServerStatuses(), SUCCESS);
    // The server was in state 1 at the first query, so it gets neither "5:1" nor "4:1"; it is
    // still queried each time.
    EXPECT_EQ(services.Calls, (std::vector<std::string>{"6:1", "6:2", "5:2", "6:1", "6:2", "4:2", "6:1", "6:2"}));
    EXPECT_EQ(services.State[1], 1);
}

TEST_F(DbServerConfigMgrTest, AFailedServiceRequestStopsTheHandling)
{
    TServices services;
    mgr_->ServerMgr = [&](IRequest* r) { return services.Execute(r); };

    // A failed stop of the server leaves the directory service running.
    services.FailType = 1;
    services.FailAction = 5;
    EXPECT_EQ(mgr_->StopServers(), FAILURE);
    // Both states are queried before the first stop. The failure at "5:1" ends the handling, so
    // "5:2" is never sent.
    EXPECT_EQ(services.Calls, (std::vector<std::string>{"6:1", "6:2", "5:1"}));
    EXPECT_EQ(mgr_->LastError, FAILURE);
    EXPECT_EQ(mgr_->ErrorCode, 1053);

    // A failed status query clears what was recorded: a restore starts nothing.
    services.FailAction = 6;
    services.Calls.clear();
    // Resets the manager's errors to their neutral values, so that the checks after the next step
    // do not see the previous failure.
    mgr_->AssignOwnErrors(0, -1, "");
    EXPECT_EQ(mgr_->UpdateServerStatuses(), FAILURE);
    // The earlier StopServers had recorded both services as running. The query of type 1 now
    // fails, and the record of type 2 is cleared along with it.
    EXPECT_EQ(mgr_->ServerStatus, 0);
    EXPECT_EQ(mgr_->DirectoryServiceStatus, 0);
    services.FailType = 0;
    mgr_->AssignOwnErrors(0, -1, "");
    services.Calls.clear();
    EXPECT_EQ(mgr_->RestoreServerStatuses(), SUCCESS);
    // With nothing recorded, a restore consists of the two rounds of queries and no start.
    EXPECT_EQ(services.Calls, (std::vector<std::string>{"6:1", "6:2", "6:1", "6:2"}));

    // The repair-state event without an offline client does nothing.
    services.Calls.clear();
    // ServerMgr is set here, so the empty call list shows that the event stops before any service
    // request when DbServerClient is null.
    EXPECT_EQ(mgr_->DBServerConfigEvent(1), FAILURE);
    EXPECT_EQ(mgr_->DBServerConfigEvent(2), FAILURE);
    EXPECT_TRUE(services.Calls.empty());
}

// A service that is not installed counts as not running: the other one is
// still stopped and started again around a repair.
TEST_F(DbServerConfigMgrTest, AServiceNotInstalledCountsAsNotRunning)
{
    for (const int32_t missing : {2, 1}) {
        SCOPED_TRACE("not installed: server type " + std::to_string(missing));
        // The two server types add up to 3: with 2 missing the other is 1, with 1 missing it is 2.
        const int32_t other = 3 - missing;
        TServices services;
        services.Missing = missing;
        mgr_->ServerMgr = [&](IRequest* r) { return services.Execute(r); };
        // Both rounds use the same manager, so its errors are reset before the second one.
        mgr_->AssignOwnErrors(0, -1, "");

        EXPECT_EQ(mgr_->StopServers(), SUCCESS);
        // The refusal of the missing service must not remain as the manager's own error, or the
        // repair would look failed.
        EXPECT_EQ(mgr_->LastError, SUCCESS);
        EXPECT_EQ(services.State[other], 1);
        EXPECT_EQ(mgr_->RestoreServerStatuses(), SUCCESS);
        EXPECT_EQ(mgr_->LastError, SUCCESS);
        EXPECT_EQ(services.State[other], 4);
        const std::string stop = "5:" + std::to_string(other), start = "4:" + std::to_string(other);
        // The missing service is queried in every round but never stopped or started. For missing
        // type 2 the two controls are "5:1" and "4:1".
        EXPECT_EQ(services.Calls,
                  (std::vector<std::string>{"6:1", "6:2", stop, "6:1", "6:2", start, "6:1", "6:2"}));
    }
}

// The controller fills the manager's slot and routes type-4 requests to it.
TEST_F(DbServerConfigMgrTest, TheControllerRoutesDatabaseServerRequestsToIt)
{
    PutKey(kConfig, {{"Status", "Open"}});
    // The holder keeps the controller alive; the reference below is valid only as long as it is.
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    ASSERT_NE(controller.Part(TControllerSlot::DbServerConfigMgr), nullptr);
    // A key that the manager does not accept serves as the trace: INVALID_REQUEST below comes from
    // its check of a save, which shows that the request was routed to it.
    auto request = KeysRequest(RequestSubTypes::SaveRegistryKeysRequest, {{"SOFTWARE\\Other"}});
    controller.ExecuteRequest(request.Get());
    EXPECT_EQ(LastErrorOf(request.Get()), INVALID_REQUEST);
    // It receives the offline client's repair-state events; outside a
    // repair (state 0) an event changes nothing.
    TControlledPart* offline = controller.Part(TControllerSlot::DbServerClient);
    ASSERT_NE(offline, nullptr);
    // The slot gives its client by the base type, and the event handler and repair state are
    // reached only through TDbServerClient.
    auto* client = dynamic_cast<TDbServerClient*>(offline->APIClient());
    ASSERT_NE(client, nullptr);
    auto handler = client->GetOnDBServerConfigEvent();
    ASSERT_TRUE(handler);
    EXPECT_EQ(client->RepairState(), 0);
    // The handler is called directly with event code 1. The client's repair state is 0, so the
    // manager answers FAILURE, just as it does without a client.
    EXPECT_EQ(handler(1), FAILURE);
}

}  // namespace
}  // namespace admin::tests
