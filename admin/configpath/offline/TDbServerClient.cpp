/*
 * Checks offline logins against the static database, tries out connection settings, and repairs
 * the static and dynamic databases. ExecuteRequest answers logins and connection tests on the
 * caller's thread and passes other requests to the base class, whose worker comes back through
 * ProcessAsyncRequest. A repair moves over the worker's passes by repairState_: 0 idle, 1 entering
 * single-user mode, 2 ready for the repair statements, 3 leaving single-user mode, then 0 again.
 * While it is not 0, ExecuteRequest refuses new requests. The client's lock guards its flags and
 * current requests; statements run under the lock of their connection instead.
 */
#include "admin/configpath/offline/TDbServerClient.h"

#include "admin/configpath/offline/TSharedLoginFailures.h"
#include "admin/framework/RegistryKeys.h"
#include "admin/framework/TRequestBase.h"
#include "admin/items/AgentItems.h"
#include "common/SQLText.h"
#include "common/TLogonThrottle.h"
#include "common/protocol/Security.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace admin {

namespace {

// The offline login's throttle of this process: the attempts through one
// executor (its session). The failures of each name are counted where
// every process sees them (TSharedLoginFailures), so that a new process
// starts with them.
common::TLogonThrottle& LoginThrottle()
{
    // A function-local static is made on first use and shared by all clients of the process; each
    // of them is told apart by its throttleSession_.
    static common::TLogonThrottle throttle;
    return throttle;
}

std::string Text(int64_t v) { return std::to_string(v); }
std::string Flag(bool v) { return v ? "1" : "0"; }

// Gives null both for a null request and for one whose class does not derive from TRequestBase, so
// callers need a single check.
TRequestBase* AsRequest(IRequest* itf) { return itf ? dynamic_cast<TRequestBase*>(itf) : nullptr; }

std::string Lower(std::string_view s)
{
    std::string out(s);
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Compares two texts in a time that depends on their lengths only, so that
// the answer does not tell how much of a password was right.
bool SameSecret(std::string_view a, std::string_view b)
{
    // The length difference has to be noted here, because the shorter text is padded with zeros
    // below: "a" against "a" followed by a zero byte would otherwise compare equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences pile up and are never cleared: c against d gives 0x63 xor 0x64 = 0x07, and
        // diff stays non-zero whatever follows. Leaving the loop early would bring back the
        // dependence on content.
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

// A quoted identifier of the SQL standard: the name between double quotes,
// a double quote inside it doubled.
std::string QuotedIdentifier(std::string_view name)
{
    // For example a"b becomes "a""b", so a quote in a database name cannot end the identifier
    // early.
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// A connection test pairs the first path with the static database and the second with the dynamic
// one, and expects its keys in that order.
constexpr const char* kConfigurationKey = "SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database";
constexpr const char* kLoggingKey = "SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database";

// The offline login's select; the login name is bound to its marker.
constexpr const char* kLoginSQL =
    "Select Agent_Unique_Ref,Login_Type,Login_Name,Password,Full_Name FROM Agent_Details Where Login_Name = ?";

}  // namespace

// ------------------------------------------------------------ lifecycle

void TDbServerClient::Initialize()
{
    try {
        TAsyncClient::Initialize();
        // Set after the base class has run, so that this value stands. The worker then waits for
        // an explicit Resume, which leaves time to wire the client.
        AutoStart = false;
        databases_.reset();
        {
            std::lock_guard lock(eventLock_);
            onDBServerConfigEvent_ = nullptr;
        }
        ResetRepairData();
    } catch (...) {
        RecordException(kErrInitialize, 101, "TDbServerClient.Initialize");
    }
}

// The HRESULT is S_OK in every case; the outcome goes to RetVal, which may be null.
// EXCEPTION_ERROR there means that step tells how far the start came.
HRESULT TDbServerClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        databases_ = std::make_unique<TICDDatabasesEx>();
        step = 110;
        // The callback holds this client's address, so the databases must not outlive it;
        // FinalizeObject frees them.
        databases_->OnLog = [this](const std::string& text) { APIDebugEvent(LogLevels::CriticalLog, nullptr, text); };
        step = 120;
        TAsyncClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TDbServerClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TDbServerClient::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // The worker goes first: it is the only other user of the databases.
        if (auto worker = std::move(WorkerThread)) {
            // The qualified name calls the thread class's own Terminate, whatever a derived class
            // overrides.
            worker->TThreadBase::Terminate();
            worker.Reset();
        }
        Log(LogLevels::NormalLog, step, "TDbServerClient.FinalizeObject", "Closing DB Connections");
        if (databases_) databases_->DisconnectDatabases();
        step = 110;
        // From here databases_ is null, which the repair methods test together with APIInitialized
        // before they touch a connection.
        databases_.reset();
        step = 120;
        TAsyncClient::FinalizeObject(&rc);
    } catch (...) {
        RecordException(kErrFinalizeObject, step, "TDbServerClient.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

void TDbServerClient::SetOnDBServerConfigEvent(TDBServerConfigEvent handler)
{
    std::lock_guard lock(eventLock_);
    onDBServerConfigEvent_ = std::move(handler);
}

// Returns a copy, so the handler can be called after the lock is released; RaiseRepairEvent relies
// on that.
TDbServerClient::TDBServerConfigEvent TDbServerClient::GetOnDBServerConfigEvent()
{
    std::lock_guard lock(eventLock_);
    return onDBServerConfigEvent_;
}

// ------------------------------------------------------------ start-up

void TDbServerClient::LoadDatabaseSettings(common::TSQLDatabaseItem& item, const std::string& prefix, int32_t& step)
{
    // Reads one setting under the given prefix, for example CC_CNF_DB_Server. The return code is
    // dropped, so a setting that cannot be read counts as whatever value was left. The step grows
    // with each read, so an exception's step points at the setting that was being loaded.
    auto setting = [&](const char* name) {
        BSTR value;
        ReturnCodes rc = FAILURE;
        GetStringEnvSetting(prefix + name, &value, &rc);
        step += 10;
        return value;
    };
    setting("Status");  // read, not evaluated: the item is opened
    item.Disabled = false;
    step += 10;
    item.DriverName = setting("Driver");
    item.ServerName = setting("Server");
    item.DatabaseName = setting("Database");
    item.UserName = setting("Login");
    // The stored setting is encoded, unlike the password in a connection test, which is used as it
    // comes.
    item.Password = common::DecodeText(setting("Password"), common::kPasswordScrambleKey);
    item.DataSourceName = setting("ODBC Data Source Name");
    // The server makes and owns its databases; a relative embedded database
    // is found in the program folder (BRENVO_HOME), and one missing there
    // is an error to report, not a new empty database to log in against.
    item.CreatesEmbeddedFile = false;
}

// Made for the log, so the password is left out. Status prints the Disabled flag: 0 stands for a
// database in use.
std::string TDbServerClient::ConnectionText(const common::TSQLDatabaseItem& item) const
{
    return "ServerName: " + item.ServerName + ", Status: " + Flag(item.Disabled) + ", DriverName: " + item.DriverName +
           ", DatabaseName: " + item.DatabaseName + ", UserName: " + item.UserName +
           ", ODBCDataSourceName: " + item.DataSourceName;
}

// Connects the static database, then the dynamic one, and raises the flags only when both are up.
// A failed connect does not change the return value, which is the base class's; the flags and the
// log tell whether the client can serve.
ReturnCodes TDbServerClient::InitializeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    int32_t errorCode = -1;
    try {
        result = TAsyncClient::InitializeAPI();
        if (result != SUCCESS) {
            // Whoever waits for the start must be released on a failure too, so the signal is
            // given on this early return as well as at the end.
            SignalAPIInitWait();
            return result;
        }
        LoadDatabaseSettings(databases_->StaticDatabase(), "CC_CNF_DB_", step);
        // The first load takes step from 101 to 181 in tens, so setting it to 240 keeps the second
        // database's steps, up to 320, apart from the first's.
        step = 240;
        LoadDatabaseSettings(databases_->DynamicDatabase(), "CC_LOG_DB_", step);
        step = 370;
        errorCode = databases_->ConnectStaticDatabase();
        Log(LogLevels::NormalLog, step, "TDbServerClient.InitializeAPI",
            "Initialized. StaticDatabase Connection: " + ConnectionText(databases_->StaticDatabase()) +
                ", ErrorCode: " + Text(errorCode) + ", Reason: " + databases_->StaticConnection().LastConnectError() +
                ", Connected: " + Flag(Connected) +
                ", APIInitialized: " + Flag(APIInitialized));
        bool up = false;
        // Without the static database the dynamic one is not tried, and errorCode keeps the static
        // failure for the last log line.
        if (errorCode == 0) {
            step = 380;
            errorCode = databases_->ConnectDynamicDatabase();
            if (errorCode == 0) {
                step = 390;
                up = true;
            }
        }
        if (up) {
            // Both flags change under one lock, so a request cannot see one without the other.
            TLockGuard lock(*this);
            APIInitialized = true;
            Connected = true;
        }
    } catch (...) {
        RecordException(10290, step, "TDbServerClient.InitializeAPI");
        result = EXCEPTION_ERROR;
    }
    SignalAPIInitWait();
    // The error code printed here is that of the last connect tried. After a failed static connect
    // it is therefore the static database's, though the line describes the dynamic one.
    if (databases_)
        Log(LogLevels::NormalLog, step, "TDbServerClient.InitializeAPI",
            "Initialized. DynamicDatabase Connection: " + ConnectionText(databases_->DynamicDatabase()) +
                ", ErrorCode: " + Text(errorCode) + ", Connected: " + Flag(Connected) +
                ", APIInitialized: " + Flag(APIInitialized));
    return result;
}

// ------------------------------------------------------------ requests

ReturnCodes TDbServerClient::ExecuteRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TRequestBase* r = AsRequest(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        step = 110;
        // Clears what an earlier use left on the request, Processed above all: a leftover true
        // would end the call below before the base class saw the request.
        r->ResetObject(&result);
        bool allow = false, initialized = false;
        {
            TLockGuard lock(*this);
            allow = AllowRequest;
            initialized = APIInitialized;
        }
        const std::string head = "RequestType: " + Text(static_cast<int32_t>(r->RequestType)) +
                                 ", RequestSubType: " + Text(static_cast<int32_t>(r->RequestSubType)) +
                                 ", AllowRequest: " + Flag(allow) + ", APIInitialized: " + Flag(initialized);
        step = 120;
        Log(LogLevels::ExtraLog, step, "TDbServerClient.ExecuteRequest",
            head + ", RepairState : " + Text(RepairState()) + ", Exchange : , ExchangeRet : ");
        int32_t busy = 0;
        // A repair claims the state in one atomic step, so of two callers only one gets it. From
        // state 0 the exchange stores 1 and leaves busy at 0; from state 2 it changes nothing and
        // puts 2 into busy, and the request is refused.
        if (r->RequestSubType == RequestSubTypes::RepairRequest) {
            step = 130;
            repairState_.compare_exchange_strong(busy, 1);  // busy: the state found
        } else {
            step = 140;
            // Other requests only look at the state; any value but 0 turns them away below,
            // because the databases may be in single-user mode.
            busy = RepairState();
        }
        const std::string line =
            head + ", RepairState : " + Text(RepairState()) + ", Exchange : 1, ExchangeRet : " + Text(busy);
        Log(LogLevels::GeneralLog, step, "TDbServerClient.ExecuteRequest", line);
        step = 150;
        if (busy != 0) {
            step = 160;
            AssignErrorString(request, REPAIR_IN_PROGRESS, "");
            Log(LogLevels::CriticalLog, step, "TDbServerClient.ExecuteRequest",
                line + ", LastError: " + Text(r->LastError) + ", Result: " + Text(result));
            return result;
        }
        step = 170;
        result = ProcessSynchronousRequest(request);
        // The login and the connection test mark the request as processed, whatever their outcome.
        // An unmarked request, such as a repair, goes on to the base class for the worker.
        if (r->Processed) return result;
        step = 180;
        result = TAsyncClient::ExecuteRequest(request);
    } catch (...) {
        RecordException(kErrExecuteRequest, step, "TDbServerClient.ExecuteRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TDbServerClient::ProcessSynchronousRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TDbServerClient.ProcessSynchronousRequest";
    TRequestBase* r = AsRequest(request);
    // Reads the request anew at each call, so the line logged at the end shows what the handler
    // changed. It copes with a null request, for which the rest of the method is skipped.
    auto view = [&] {
        return "RequestObj.Processed: " + Flag(r && r->Processed) + ", RequestType: " +
               Text(r ? static_cast<int32_t>(r->RequestType) : 0) + ", RequestSubType: " +
               Text(r ? static_cast<int32_t>(r->RequestSubType) : 0);
    };
    try {
        Log(LogLevels::DebugLog, step, routine, view());
        // One synchronous request at a time; the client's own lock is taken
        // only around its state, never across the statements.
        std::lock_guard serve(syncRequests_);
        step = 110;
        if (r) {
            // The destructor clears the current request and the client's errors also when a
            // handler throws. It runs before syncRequests_ is released, so the next request starts
            // without traces of this one.
            struct TLeave {
                TDbServerClient& Client;
                ~TLeave()
                {
                    TLockGuard lock(Client);
                    Client.CurrentSyncRequest.Reset();
                    Client.AssignOwnErrors(SUCCESS, -1, "");
                }
            } leave{*this};
            {
                step = 120;
                TLockGuard lock(*this);
                CurrentSyncRequest = com::ComPtr<IUnknown>(static_cast<IUnknown*>(request));
                AssignOwnErrors(SUCCESS, -1, "");
            }
            step = 130;
            switch (r->RequestSubType) {
            case RequestSubTypes::AgentLoginRequest: result = ProcessAgentLoginRequest(request); break;
            case RequestSubTypes::ConnectionTestRequest: result = ProcessConnectionTestRequest(request); break;
            default:
                // Not the end for such a request: Processed stays false, so ExecuteRequest hands
                // it on to the base class.
                AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::FailuresLog, step, routine,
                    "Request subtype not supported. RequestType: " + Text(static_cast<int32_t>(r->RequestType)) +
                        ", RequestSubType: " + Text(static_cast<int32_t>(r->RequestSubType)) +
                        ", RequestObj.LastError: " + Text(r->LastError));
                break;
            }
            step = 140;
        }
    } catch (...) {
        RecordException(10220, step, routine);
        result = EXCEPTION_ERROR;
    }
    Log(LogLevels::NormalLog, step, routine, view() + ", Result: " + Text(result));
    return result;
}

std::string TDbServerClient::NewThrottleSession()
{
    // The counter belongs to the process and is atomic, so clients made on several threads get
    // different names: session 1, session 2 and so on.
    static std::atomic<uint64_t> sessions{0};
    return "session " + std::to_string(++sessions);
}

// Holds the caller for the throttle's delay, looks up the login name and compares name, password
// and type of each row found. The request carries the outcome in LastError and ErrorCode; on
// success its agent item also gets the reference and the full name.
ReturnCodes TDbServerClient::ProcessAgentLoginRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TDbServerClient.ProcessAgentLoginRequest";
    TRequestBase* r = AsRequest(request);
    common::TSQLDatabaseConnectionItem* connection = nullptr;
    bool locked = false;
    // In spite of its name this only sets the two codes on the request, and the success branch
    // uses it too.
    auto fail = [&](int32_t lastError, int32_t errorCode) { AssignErrorCode(request, lastError, errorCode); };
    auto errors = [&] {
        return "ErrorCode: " + Text(r->ErrorCode) + ", LastError: " + Text(r->LastError) + ", Result: " + Text(result);
    };
    try {
        // Set first, so that an exception from here on leaves the request as a refused login.
        r->LastError = OFFLINE_LOGIN_FAILURE;
        step = 110;
        com::ComPtr<IDataItem> current;
        r->Get_InfoItem(current.Put());
        auto agent = current ? current.As<IAgentDetails>() : com::ComPtr<IAgentDetails>();
        // Leaves for the handler at the end: the request is still marked as processed, and nothing
        // is counted in the throttles.
        if (!agent) throw std::runtime_error("The request has no agent details item");
        BSTR loginName, password;
        ICDClientType loginType = ICDClientType::Unknown;
        agent->Get_LoginName(&loginName);
        agent->Get_Password(&password);
        agent->Get_LoginType(&loginType);
        // Held before anything is looked at, whatever the outcome: a quick
        // answer would tell a right password from a wrong one.
        const TSharedLoginFailures shared;
        std::chrono::milliseconds sharedDelay{0};
        if (!shared.Delay(loginName, sharedDelay))
            Log(LogLevels::CriticalLog, step, routine,
                "The failed logins of every process cannot be counted: " + shared.File() +
                    " cannot be opened; this process counts its own");
        // The longer hold wins and the two are not added: 500 ms from this process and 2000 ms
        // from the shared count give 2000 ms.
        const auto delay = std::max(LoginThrottle().Delay(loginName, throttleSession_), sharedDelay);
        if (delay.count() > 0) {
            Log(LogLevels::NormalLog, step, routine,
                "Login held. LoginName(Req): " + std::string(loginName) + ", Delay: " + Text(delay.count()));
            // Sleeps before the connection is locked, so a held login does not keep the worker's
            // repair statements waiting.
            std::this_thread::sleep_for(delay);
        }
        step = 120;
        const std::string sql = kLoginSQL;
        step = 130;
        connection = &databases_->StaticConnection();
        connection->Lock();
        // Noted only once Lock has returned, so the clean-up at the end never unlocks a connection
        // that was not locked here.
        locked = true;
        step = 140;
        if (!connection->IsConnected()) {
            // A LastError other than OFFLINE_LOGIN_FAILURE also keeps this outcome out of the
            // failure counts below.
            fail(CONNECTION_ERROR, -1);
            Log(LogLevels::CriticalLog, step, routine, "No DB connection. " + errors());
        } else {
            step = 150;
            int32_t errorCode = 0;
            // The name is bound as a parameter, so its quotes need no escaping. The query object
            // is shared by all users of the connection, hence the clearing after the fetch.
            connection->Query.Params = {loginName};
            connection->FetchSQL(sql, errorCode, 3, "Agent_Details");
            connection->Query.Params.clear();
            common::TSQLQuery& query = connection->Query;
            if (errorCode != 0) {
                fail(OFFLINE_LOGIN_FAILURE, errorCode);
                Log(LogLevels::CriticalLog, step, routine, "OpenSQL failed. Query: " + sql + ", " + errors());
            } else {
                step = 160;
                Log(LogLevels::GeneralLog, step, routine,
                    "Query: " + sql + ", RowsEffected:  " + Text(query.RowsAffected()));
                step = 170;
                // No row gives ErrorCode 3, the same as a row whose name differs. A wrong password
                // gives 4 and a wrong type 7.
                if (query.Eof()) {
                    fail(OFFLINE_LOGIN_FAILURE, 3);
                    Log(LogLevels::CriticalLog, step, routine,
                        "No matching records. EOF: 1, Query: " + sql + ", " + errors());
                }
                // More than one row can match, and the first that passes all three checks ends the
                // loop. Otherwise each row overwrites the codes of the one before, and the last
                // row's reason is what the request keeps.
                while (!query.Eof()) {
                    step = 180;
                    const std::string storedName = query.FieldByName("Login_Name").AsString();
                    const std::string storedType = query.FieldByName("Login_Type").AsString();
                    // Decoded for each row, because the column holds the encoded form while the
                    // request's password is compared as it came.
                    const std::string storedPassword = common::DecodeText(
                        query.FieldByName("Password").AsString(), common::kPasswordScrambleKey);
                    Log(LogLevels::NormalLog, step, routine,
                        "LoginName(DB): " + storedName + ", LoginType(DB): " + storedType + ", LoginName(Req): " +
                            loginName + ", LoginType(Req): " + Text(static_cast<int32_t>(loginType)));
                    // The database may match names without regard to case, depending on its
                    // collation, so the exact spelling is checked again here. The checks set step
                    // inside their conditions, so that an exception in a comparison is recorded
                    // under that check: a wrong password passes 190 and is logged at 230.
                    if (storedName != loginName) {
                        step = 240;
                        fail(OFFLINE_LOGIN_FAILURE, 3);
                        Log(LogLevels::CriticalLog, step, routine, "LoginName mismatch. " + errors());
                    } else if (step = 190; !SameSecret(storedPassword, password)) {
                        step = 230;
                        fail(OFFLINE_LOGIN_FAILURE, 4);
                        Log(LogLevels::CriticalLog, step, routine, "Password mismatch. " + errors());
                    } else if (step = 200; storedType != "SUP") {
                        step = 220;
                        fail(OFFLINE_LOGIN_FAILURE, 7);
                        Log(LogLevels::CriticalLog, step, routine, "LoginType mismatch. " + errors());
                    } else {
                        step = 210;
                        const std::string ref = query.FieldByName("Agent_Unique_Ref").AsString();
                        const std::string fullName = query.FieldByName("Full_Name").AsString();
                        agent->Set_AgentUniqueRef(ref);
                        agent->Set_FullName(fullName);
                        // ErrorCode -1 stands for no database error; LastError is what tells the
                        // caller that the login succeeded.
                        fail(OFFLINE_LOGIN_SUCCESS, -1);
                        result = SUCCESS;
                        Log(LogLevels::NormalLog, step, routine,
                            "Login success. AgentUniqueRef: " + ref + ", FullName: " + fullName + ", " + errors());
                        break;
                    }
                    step = 250;
                    query.Next();
                }
            }
            step = 260;
            query.Close();
        }
        // A refused login counts against its name and this client's
        // session; a login the databases could not check does not.
        if (result == SUCCESS) {
            // The process's own throttle and the shared one are always told together, so the two
            // counts keep in step.
            LoginThrottle().NoteSuccess(loginName, throttleSession_);
            shared.NoteSuccess(loginName);
        } else if (r->LastError == OFFLINE_LOGIN_FAILURE) {
            LoginThrottle().NoteFailure(loginName, throttleSession_);
            shared.NoteFailure(loginName);
        }
    } catch (...) {
        RecordException(10300, step, routine);
        result = EXCEPTION_ERROR;
    }
    // Also reached after an exception, which may have left the bound name in the query. The
    // parameters are cleared before the unlock, since another thread may use the query right after
    // it.
    if (connection) {
        connection->Query.Params.clear();
        if (locked) connection->Unlock();
    }
    // Set on every path, also after an exception, because ExecuteRequest would otherwise pass the
    // login on to the base class.
    if (r) r->Processed = true;
    return result;
}

// Tries the settings sent by the caller on a separate set of databases, so the connections in use
// stay as they are. The request must hold two registry keys, first for the static and then for the
// dynamic database, whose string values are the settings.
ReturnCodes TDbServerClient::ProcessConnectionTestRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TDbServerClient.ProcessConnectionTestRequest";
    TRequestBase* r = AsRequest(request);
    // Ties each key to the item its values fill, the method that connects that item, and the
    // LastError that tells which of the two failed.
    struct TConnectionTestData {
        std::string KeyPath;
        common::TSQLDatabaseItem* DatabaseItem;
        int32_t (TICDDatabasesEx::*ConnectOperation)();
        int32_t FailureCode;
    };
    // Declared outside the try block, so that the connections can be closed at the end whichever
    // way it is left.
    std::unique_ptr<TICDDatabasesEx> test;
    try {
        step = 110;
        test = std::make_unique<TICDDatabasesEx>();
        step = 120;
        test->OnLog = [this](const std::string& text) { APIDebugEvent(LogLevels::CriticalLog, nullptr, text); };
        step = 130;
        // The entries point into the object held by test, so it must not be replaced while they
        // are in use.
        const std::vector<TConnectionTestData> tests = {
            {kConfigurationKey, &test->StaticDatabase(), &TICDDatabasesEx::ConnectStaticDatabase, STATIC_DB_CONN_ERROR},
            {kLoggingKey, &test->DynamicDatabase(), &TICDDatabasesEx::ConnectDynamicDatabase, LOG_DB_CONN_ERROR}};
        step = 150;
        int32_t count = 0;
        r->Get_Count(&count);
        if (count != 2) {
            step = 160;
            AssignErrorString(request, INVALID_REQUEST, "");
            Log(LogLevels::CriticalLog, step, routine,
                "Invalid request, Count: " + Text(count) + ", LastError: " + Text(r->LastError) +
                    ", Result: " + Text(result));
            // Jumps to the catch of int, which adds nothing: the codes set just above stay on the
            // request.
            throw 0;  // to the end
        }
        // Moves on before it reads, so each round must begin with Reset, which puts the position
        // ahead of the first item. An item that is missing or is no registry key gives an empty
        // pointer.
        auto keyAt = [&](ReturnCodes& rc) {
            r->Next(&rc);
            com::ComPtr<IDataItem> item;
            r->Get_InfoItem(item.Put());
            return item ? item.As<IRegistryKey>() : com::ComPtr<IRegistryKey>();
        };
        step = 170;
        r->Reset(&result);
        // Both keys are looked at before any connection is tried, so a request whose second key is
        // missing does not reach the first database.
        for (const TConnectionTestData& data : tests) {
            step = 180;
            auto key = keyAt(result);
            BSTR name;
            RegistryRootKeys root = RegistryRootKeys::HKEYClassesRoot;
            if (key) {
                key->Get_Name(&name);
                key->Get_RootKey(&root);
            }
            if (!key || (Lower(name) != Lower(data.KeyPath) && root != RegistryRootKeys::HKEYLocalMachine)) {
                step = 190;
                AssignErrorCode(request, INVALID_REQUEST, -1);
                Log(LogLevels::CriticalLog, step, routine,
                    "Invalid request, Name(Req): " + name + ", Name(Local): " + data.KeyPath + ", RootKey(Req): " +
                        Text(static_cast<int32_t>(root)) + ", LastError: " + Text(r->LastError) +
                        ", Result: " + Text(result));
                throw 0;
            }
        }
        step = 200;
        // The first round has used up the position, so the second starts again from the first key.
        r->Reset(&result);
        for (const TConnectionTestData& data : tests) {
            step = 210;
            auto key = keyAt(result);
            if (!key) break;
            step = 230;
            com::ComPtr<ICollection> values;
            key->Get_Values(values.Put());
            int32_t valueCount = 0;
            if (values) values->Get_Count(&valueCount);
            common::TSQLDatabaseItem& item = *data.DatabaseItem;
            for (int32_t i = 0; i < valueCount; ++i) {
                step = 280;
                com::ComPtr<IUnknown> value;
                ReturnCodes got = FAILURE;
                values->GetItem(i, value.Put(), &got);
                step = 290;
                auto property = value ? value.As<IProperty>() : com::ComPtr<IProperty>();
                // A value that is no property is passed over without a log line; one of another
                // data type is logged and then passed over.
                if (!property) continue;
                step = 300;
                DataTypes type = DataTypes::UnknownDataType;
                BSTR propertyName;
                property->Get_PropertyType(&type);
                property->Get_PropertyName(&propertyName);
                auto text = value.As<IStringProperty>();
                if (type != DataTypes::StringDataType || !text) {
                    step = 350;
                    Log(LogLevels::CriticalLog, step, routine,
                        "UNEXPECTED PROPERTY DATA TYPE: " + Text(static_cast<int32_t>(type)) +
                            ", PropertyName: " + propertyName);
                    continue;
                }
                step = 330;
                // Reached only for a string property, and before its name is known, so even an
                // unknown name enables the item.
                item.Disabled = false;
                step = 340;
                BSTR v;
                text->Get_PropertyValue(&v);
                // Names are compared in lower case, so ODBC Data Source Name arrives as odbc data
                // source name. A name not listed below is ignored.
                const std::string n = Lower(propertyName);
                if (n == "database")
                    item.DatabaseName = v;
                else if (n == "driver")
                    item.DriverName = v;
                else if (n == "login")
                    item.UserName = v;
                else if (n == "odbc data source name")
                    item.DataSourceName = v;
                else if (n == "password")
                    item.Password = v;  // the front end sends it plain
                else if (n == "server")
                    item.ServerName = v;
            }
            step = 360;
            // Calls the connect method through its member pointer. It works on the same object
            // that item belongs to, so the settings just filled in are the ones it uses.
            const int32_t errorCode = ((*test).*data.ConnectOperation)();
            Log(LogLevels::NormalLog, step, routine,
                "DB Connection: " + ConnectionText(item) + ", ErrorCode: " + Text(errorCode));
            if (errorCode != 0) {
                step = 370;
                AssignErrorCode(request, data.FailureCode, errorCode);
                Log(LogLevels::CriticalLog, step, routine,
                    "Connection failed, ErrorCode: " + Text(errorCode) + ", LastError: " + Text(r->LastError) +
                        ", Result: " + Text(result));
                // The dynamic database is not tried after a failed static one, so the request
                // keeps the code of the first failure.
                break;
            }
        }
        step = 380;
    } catch (int) {
        // An early exit: the request carries its errors already.
    } catch (...) {
        RecordException(10330, step, routine);
        result = EXCEPTION_ERROR;
    }
    if (r) r->Processed = true;
    try {
        // Has its own try block, because closing can throw as well and the method must still
        // return a code.
        if (test) test->DisconnectDatabases();
        test.reset();
    } catch (...) {
        RecordException(10330, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

// ------------------------------------------------------------ the worker

HRESULT TDbServerClient::Execute()
{
    // One pass of the worker. Repair work comes before the base class's pass: state 2 set by a
    // repair request in one pass is taken up at the start of a later one, moves to 3, and is back
    // at 0 before further requests are served.
    int32_t step = 101;
    try {
        ExecuteRepair();
        step = 110;
        ProcessRepairState();
        step = 120;
        TAsyncClient::Execute();
    } catch (...) {
        RecordException(10230, step, "TDbServerClient.Execute");
    }
    return com::S_OK;
}

// Lets the base class handle the current request first and steps in only when that request is
// still not processed.
ReturnCodes TDbServerClient::ProcessAsyncRequest()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        result = TAsyncClient::ProcessAsyncRequest();
        step = 120;
        com::ComPtr<IUnknown> held;
        TRequestBase* r = nullptr;
        bool repair = false;
        {
            TLockGuard lock(*this);
            r = CurrentRequest();
            step = 130;
            if (!r || r->Processed) return result;
            // Holds a reference while the lock is released below. The plain pointer r stays valid
            // only because of it, even if the caller gives the request up meanwhile.
            held = CurrentAsyncRequest;
            repair = r->RequestSubType == RequestSubTypes::RepairRequest;
        }
        step = 140;
        // The repair's statements run without the client's lock.
        if (repair && r) result = ProcessRepairRequest(*r);
        step = 150;
        TLockGuard lock(*this);
        // A request that its caller gave up on meanwhile has gone already.
        if (CurrentAsyncRequest.Get() == held.Get()) result = PostProcessAsyncRequest(repair, false);
    } catch (...) {
        RecordException(10210, step, "TDbServerClient.ProcessAsyncRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// ------------------------------------------------------------ the repair

std::string TDbServerClient::SingleUserSQL(common::TSQLDialectKind kind, const std::string& database, bool on)
{
    // Only SQL Server has a single-user mode to ask for.
    if (kind != common::TSQLDialectKind::SQLServer) return {};
    // The callers run this once with TRUE before the repair and once with FALSE after it. The
    // empty text for the other dialects is skipped by RunRepairStatement and counts as success.
    return "sp_dboption " + common::SQLQuoted(database) + "," + "'single user'" + (on ? ", TRUE" : ", FALSE");
}

// Gives the statement that fits each dialect. For PostgreSQL and a database named Conf it is
// REINDEX DATABASE "Conf"; SQLite works on the file it has open and needs no name.
std::string TDbServerClient::RepairSQL(common::TSQLDialectKind kind, const std::string& database)
{
    switch (kind) {
    // CHECKDB accepts a repair option only in single-user mode, which is why InitializeRepair must
    // have succeeded first.
    case common::TSQLDialectKind::SQLServer:
        return "DBCC CHECKDB (" + common::SQLQuoted(database) + "," + "'REPAIR_REBUILD')";
    case common::TSQLDialectKind::PostgreSQL: return "REINDEX DATABASE " + QuotedIdentifier(database);
    case common::TSQLDialectKind::SQLite: return "REINDEX";
    }
    return {};
}

std::string TDbServerClient::RepairLine(const std::string& prefix, const std::string& sql, common::TDBErrorGroup group,
                                        int32_t errorCode, int32_t result) const
{
    // RepairState is read when the line is built, so the line shows the state at that moment and
    // not the one the method began with.
    return prefix + "\"" + sql + "\", DBErrorType: " + Text(static_cast<int32_t>(group)) +
           ", ErrorCode: " + Text(errorCode) + ", RepairState: " + Text(RepairState()) + ", Result: " + Text(result);
}

// Runs one statement and returns its error code, 0 for success; group receives the error group of
// the last statement run. The repair flag is false for the single-user statements, so these never
// start the integrity check.
int32_t TDbServerClient::RunRepairStatement(common::TSQLDatabaseConnectionItem& connection, const std::string& sql,
                                            bool repair, common::TDBErrorGroup& group)
{
    // Held over the statement and the integrity check together, so no login can use the static
    // connection's query between them.
    std::lock_guard lock(connection);
    group = common::dbegNoError;
    int32_t errorCode = 0;
    if (!sql.empty()) group = connection.ExecSQL(sql, errorCode, 3, "Repair");
    if (errorCode != 0 || !repair || connection.Database.Dialect().Kind() != common::TSQLDialectKind::SQLite)
        return errorCode;
    // SQLite's REINDEX checks nothing: the integrity check must answer "ok".
    group = connection.FetchSQL("PRAGMA integrity_check", errorCode, 3, "Repair");
    // No row counts as an empty answer, so it fails like a report of damage. The statement itself
    // succeeded in that case, so group does not show the failure and only the -1 does.
    if (errorCode == 0) {
        const std::string answer = connection.Query.Eof() ? "" : connection.Query.Fields(0).AsString();
        if (answer != "ok") {
            connection.Owner().DoLog("\"Repair\",\"Integrity check\",\"" + answer + "\"");
            errorCode = -1;
        }
    }
    connection.Query.Close();
    return errorCode;
}

void TDbServerClient::RaiseRepairEvent(int32_t step, const char* routine)
{
    // Works on a copy, so eventLock_ is free during the call and the handler may itself set or
    // read the event.
    TDBServerConfigEvent handler = GetOnDBServerConfigEvent();
    if (!handler) return;
    int32_t answer = FAILURE;
    try {
        // An exception from the receiver is recorded and goes no further, since the repair must go
        // on to leave single-user mode. The answer is only logged.
        answer = handler(1);
    } catch (...) {
        RecordException(10000, step, routine);
    }
    Log(LogLevels::NormalLog, step, routine,
        "Repair state event. RepairState: " + Text(RepairState()) + ", Result: " + Text(answer));
}

namespace {
common::TSQLDialectKind KindOf(const common::TSQLDatabaseConnectionItem& c)
{
    // A connection that is down has no live dialect to ask, so the driver name of its settings
    // decides.
    return c.Database.Connected() ? c.Database.Dialect().Kind()
                                  : common::TSQLDialect::ForDriverName(c.DatabaseItem().DriverName).Kind();
}
}  // namespace

// Only prepares the repair: a success leaves state 2 for ExecuteRepair in a later pass of the
// worker. A failure is undone here at once, since no later step would run for state 1.
ReturnCodes TDbServerClient::ProcessRepairRequest(TRequestBase& request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 110;
    try {
        step = 120;
        const ReturnCodes r = InitializeRepair();
        if (r != SUCCESS) {
            step = 130;
            {
                TLockGuard lock(*this);
                // ErrorCode is the client's own field, set by InitializeRepair from its last
                // statement, so it is read under the client's lock.
                AssignErrorCode(static_cast<IRequest*>(&request), r, ErrorCode);
            }
            step = 140;
            // Gives both databases their multi-user mode back and returns the state to 0;
            // otherwise every later request would be answered with REPAIR_IN_PROGRESS.
            FinalizeRepair();
        }
        step = 150;
        TLockGuard lock(*this);
        result = PostProcessAsyncRequest(-1,
                                         "ErrorCode: " + Text(request.ErrorCode) + ", LastError: " +
                                             Text(request.LastError) + ", Result: " + Text(r) +
                                             ", RepairState: " + Text(RepairState()),
                                         false);
    } catch (...) {
        RecordException(10340, step, "TDbServerClient.ProcessRepairRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Tells the receiver, then puts both databases into single-user mode. Any result but SUCCESS needs
// a FinalizeRepair, which ProcessRepairRequest calls. If the client is not up, nothing is started
// and INITIALIZATION_ERROR is returned.
ReturnCodes TDbServerClient::InitializeRepair()
{
    ReturnCodes result = INITIALIZATION_ERROR;
    int32_t step = 101;
    const char* routine = "TDbServerClient.InitializeRepair";
    std::string sql;
    common::TDBErrorGroup group = common::dbegNoError;
    int32_t errorCode = 0;
    try {
        bool ready = false;
        {
            TLockGuard lock(*this);
            ready = databases_ && APIInitialized;
        }
        if (ready) {
            step = 110;
            // ExecuteRequest has claimed 1 already, but a worker pass that found the client not up
            // sets it back to 0, so it is stored again. Requests are refused from before the event
            // is raised.
            repairState_.store(1);
            // Before single-user mode: the receiver stops what uses the databases.
            repairEventRaised_ = true;
            RaiseRepairEvent(step, routine);
            const struct {
                common::TSQLDatabaseConnectionItem* Connection;
                const char* Prefix;
            } steps[] = {{&databases_->StaticConnection(), "Static DB, SingleUserSQL: "},
                         {&databases_->DynamicConnection(), "Dynamic DB, SingleUserSQL: "}};
            for (const auto& s : steps) {
                step += 20;
                sql = SingleUserSQL(KindOf(*s.Connection), s.Connection->DatabaseItem().DatabaseName, true);
                // The connection's lock is released when this returns, before the client's lock is
                // taken for ErrorCode, so the two are not held together here.
                errorCode = RunRepairStatement(*s.Connection, sql, false, group);
                {
                    TLockGuard lock(*this);
                    ErrorCode = errorCode;
                }
                Log(LogLevels::NormalLog, step, routine, RepairLine(s.Prefix, sql, group, errorCode, result));
                // A failing static database leaves the dynamic one untouched and the state at 1,
                // so the repair statements never run.
                if (errorCode != 0) break;
            }
            if (errorCode == 0) {
                step = 170;
                // Reached only when both statements gave 0; this value is what lets ExecuteRepair
                // begin.
                repairState_.store(2);
                result = SUCCESS;
            }
        }
        Log(LogLevels::NormalLog, step, routine, RepairLine("SingleUserSQL: ", sql, group, errorCode, result));
    } catch (...) {
        RecordException(10240, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Repairs both databases when the state is 2 and otherwise returns at once, which is the usual
// case, since the worker calls it on every pass. SUCCESS means that both statements were tried,
// not that they worked.
ReturnCodes TDbServerClient::ExecuteRepair()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TDbServerClient.ExecuteRepair";
    std::string sql;
    common::TDBErrorGroup group = common::dbegNoError;
    int32_t errorCode = 0;
    bool ran = false;
    try {
        bool ready = false;
        {
            TLockGuard lock(*this);
            ready = databases_ && APIInitialized;
        }
        if (!ready) {
            step = 160;
            // Repair cannot go on without the databases, and a state left at 1 or 2 would keep
            // requests out even after the client came up.
            repairState_.store(0);
            return result;
        }
        step = 110;
        if (RepairState() != 2) return result;
        // Separates a real repair from the early returns: only after this point may the state move
        // to 3.
        ran = true;
        const struct {
            common::TSQLDatabaseConnectionItem* Connection;
            const char* Initiating;
            const char* Executed;
        } steps[] = {{&databases_->StaticConnection(), "Static DB, Initiating repair, RepairSQL: ",
                      "Static DB, Repair script executed, RepairSQL: "},
                     {&databases_->DynamicConnection(), "Dynamic DB, Initiating repair, RepairSQL: ",
                      "Dynamic DB, Repair script executed, RepairSQL: "}};
        step = 120;
        for (const auto& s : steps) {
            sql = RepairSQL(KindOf(*s.Connection), s.Connection->DatabaseItem().DatabaseName);
            // Logged before the statement runs, so the codes are still those of the one before: if
            // the static repair gave -1, the line that announces the dynamic repair also shows -1.
            Log(LogLevels::ExtraLog, step, routine, RepairLine(s.Initiating, sql, group, errorCode, result));
            step += 10;
            // Run whatever the one before gave: a failing statement is only logged.
            errorCode = RunRepairStatement(*s.Connection, sql, true, group);
            Log(LogLevels::NormalLog, step, routine, RepairLine(s.Executed, sql, group, errorCode, result));
            step += 10;
        }
        result = SUCCESS;
    } catch (...) {
        RecordException(10270, step, routine);
        result = EXCEPTION_ERROR;
    }
    if (ran) {
        // Also after an exception: multi-user mode follows in this cycle.
        repairState_.store(3);
        Log(LogLevels::NormalLog, step, routine, RepairLine("RepairSQL: ", sql, group, errorCode, result));
    }
    return result;
}

// Finishes a repair that ExecuteRepair has brought to state 3. Execute calls it directly
// afterwards, so single-user mode does not last beyond that pass.
ReturnCodes TDbServerClient::ProcessRepairState()
{
    ReturnCodes result = FAILURE;
    try {
        if (RepairState() == 3) {
            Log(LogLevels::NormalLog, 101, "TDbServerClient.ProcessRepairState", "Finalize repair. RepairState: 3");
            result = FinalizeRepair();
        }
    } catch (...) {
        RecordException(10280, 101, "TDbServerClient.ProcessRepairState");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Ends a repair, whether it ran or failed at its start: leaves single-user mode, raises the
// closing event if an opening one was raised, and sets the state to 0.
ReturnCodes TDbServerClient::FinalizeRepair()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TDbServerClient.FinalizeRepair";
    std::string sql;
    common::TDBErrorGroup group = common::dbegNoError;
    int32_t errorCode = 0;
    try {
        bool ready = false;
        {
            TLockGuard lock(*this);
            ready = databases_ && APIInitialized;
        }
        if (ready) {
            const struct {
                common::TSQLDatabaseConnectionItem* Connection;
                const char* Prefix;
            } steps[] = {{&databases_->StaticConnection(), "Static DB, SingleUserSQL: "},
                         {&databases_->DynamicConnection(), "Dynamic DB, SingleUserSQL: "}};
            step = 110;
            // Both databases are switched back even if the first fails or InitializeRepair never
            // reached the second. ErrorCode keeps the outcome of the last statement only.
            for (const auto& s : steps) {
                sql = SingleUserSQL(KindOf(*s.Connection), s.Connection->DatabaseItem().DatabaseName, false);
                errorCode = RunRepairStatement(*s.Connection, sql, false, group);
                {
                    TLockGuard lock(*this);
                    ErrorCode = errorCode;
                }
                step += 10;
                Log(LogLevels::NormalLog, step, routine, RepairLine(s.Prefix, sql, group, errorCode, result));
                step += 10;
            }
        }
        step = 150;
        // Still not 0 while the event is raised, so requests the receiver sends from inside its
        // handler are refused. After a failed start this is also where the state leaves 1.
        repairState_.store(3);
        // Multi-user mode is back: the receiver restores what it stopped.
        if (std::exchange(repairEventRaised_, false)) RaiseRepairEvent(step, routine);
        step = 160;
        // Comes after the event, and from here ExecuteRequest takes requests again.
        ResetRepairData();
        Log(LogLevels::NormalLog, step, routine, RepairLine("SingleUserSQL: ", sql, group, errorCode, result));
    } catch (...) {
        RecordException(10250, step, routine);
        // The state must return to 0 after an exception too, or the client would go on refusing
        // requests.
        ResetRepairData();
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Clears the state alone. Whether an event is still owed is kept in repairEventRaised_, which
// FinalizeRepair clears as it raises the closing one.
ReturnCodes TDbServerClient::ResetRepairData()
{
    try {
        repairState_.store(0);
        return SUCCESS;
    } catch (...) {
        RecordException(10260, 101, "TDbServerClient.ResetRepairData");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
