/*
 * Runs connection tests for an LDAP directory and puts the outcome on the request.
 * ValidateRequestObject checks the request's class, ExecuteRequest resets the request, and
 * GetSynchronousRequestHandler hands out the function that leads to ProcessConnectionTestRequest.
 * That method runs its steps in a fixed order on the session's own thread, where the one LDAP
 * session is made, used and freed, and the steps share a small state struct holding the result,
 * the LDAP code and the last step reached. InitializeAPI must have made the session before a test
 * can run, and FinalizeObject frees it before stopping the thread. A static initialiser registers
 * the part that puts the client into the controller's slot.
 */
#include "admin/execution/ldap/TQuarnLDAPDriverClient.h"

#include "admin/items/SourceItems.h"
#include "common/ldap/TQuarnLDAP.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TRegistry.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

namespace admin {

namespace {

// Each routine passes its own code to RecordException together with its current step, so the pair
// tells where an exception arose.
constexpr int32_t kLdapErrInitialize = 10050;
constexpr int32_t kLdapErrInitializeObject = 10060;
constexpr int32_t kLdapErrFinalizeObject = 10070;
constexpr int32_t kLdapErrExecuteRequest = 10080;
constexpr int32_t kLdapErrInitializeAPI = 10200;
constexpr int32_t kLdapErrFinalizeAPI = 10250;
constexpr int32_t kLdapErrValidate = 10300;
constexpr int32_t kLdapErrHandler = 10350;
constexpr int32_t kLdapErrConnectionTest = 10600;

constexpr const char* kClassReq = "TExtSourcePropRequest";
constexpr const char* kIndexKey = "PropertyName";
constexpr const char* kConnectionTestRoutine = "TQuarnLDAPDriverClient.ProcessConnectionTestRequest";
constexpr const char* kServerDefaultsKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Server\\Defaults";

std::string Str(int64_t value)
{
    return std::to_string(value);
}

RequestSubTypes SubTypeOf(IRequest* request)
{
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    request->Get_RequestSubType(&subType);
    return subType;
}

RequestTypes TypeOf(IRequest* request)
{
    RequestTypes type = RequestTypes::UnknownRequestType;
    request->Get_RequestType(&type);
    return type;
}

// Serves the log text only: a request without IBaseAutoObject reads as SUCCESS here, so the value
// must not decide anything.
ReturnCodes LastErrorOf(IRequest* request)
{
    ReturnCodes last = SUCCESS;
    if (auto base = com::ComPtr<IRequest>(request).As<IBaseAutoObject>()) base->Get_LastError(&last);
    return last;
}

const char* DirectoryTypeName(common::TDirectoryType type)
{
    switch (type) {
    case common::DT_AD: return "DT_AD";
    case common::DT_IP: return "DT_IP";
    case common::DT_DCD: return "DT_DCD";
    default: return "DT_Unknown";
    }
}

// The length limit comes before the conversion: five digits give at most 99999, so std::stoi
// cannot overflow or throw. "389" passes, "0", "65536" and "389x" do not, and leading zeros are
// accepted, so "00389" is port 389. ProbeConnection converts the same text again and relies on
// this check.
bool IsPort(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int value = std::stoi(text);
    return value > 0 && value <= 65535;
}

// Read anew for each probe, so a changed registry value applies to the next test without a restart
// of the client. The text stays empty when the key cannot be opened.
std::string LdapCaFile()
{
    common::TRegistry registry;
    std::string caFile;
    if (registry.OpenKey(kServerDefaultsKey, false)) registry.ReadString("LDAP CA File", caFile);
    return caFile;
}

// Adapts the method to the plain function pointer of a request handler. The void pointer must have
// been stored from a TQuarnLDAPDriverClient pointer, as GetSynchronousRequestHandler does; one
// stored from a base class pointer could have another address under multiple inheritance.
ReturnCodes RunConnectionTest(void* data, IRequest* request)
{
    return static_cast<TQuarnLDAPDriverClient*>(data)->ProcessConnectionTestRequest(request);
}

// The one slot this unit fills.
const bool kSlotRegistered = [] {
    // The constant exists so that this call runs during static initialisation. Only the creator is
    // stored then; the client is made when the creator is called, with a new part for each call.
    SetControllerSlotCreator(TControllerSlot::QuarnLDAPDriverClient,
                             [] { return std::make_unique<TQuarnLDAPDriverPart>(); });
    return true;
}();

}  // namespace

// Escaping keeps the class a single value: "a)(cn=*" becomes "(ObjectClass=a\29\28cn=\2a)" and not
// two filter terms.
std::string TQuarnLDAPDriverClient::ObjectClassFilter(const std::string& objectClass)
{
    return "(ObjectClass=" + common::TQuarnLDAP::EscapeFilterValue(objectClass) + ")";
}

// The flag is set after the base's own start, so that nothing the base assigns there can replace
// it.
void TQuarnLDAPDriverClient::Initialize()
{
    try {
        TSyncClient::Initialize();
        Synchronized = true;
    } catch (...) {
        RecordException(kLdapErrInitialize, 101, "TQuarnLDAPDriverClient.Initialize");
    }
}

// Failure travels in RetVal, which may be null; the HRESULT is S_OK either way. In the record of
// an exception, step 101 points to the base's start and step 110 to the API's.
HRESULT TQuarnLDAPDriverClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        TSyncClient::InitializeObject(&rc);
        step = 110;
        rc = InitializeAPI();
    } catch (...) {
        RecordException(kLdapErrInitializeObject, step, "TQuarnLDAPDriverClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// The order matters: the session is bound to its thread's message loop, so it has to be destroyed
// there while the loop still runs, and the base is finalised last. The check of sessionLoop_ keeps
// a second call from starting a new thread just to reset an empty pointer.
HRESULT TQuarnLDAPDriverClient::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        APIInitialized = false;
        // The session goes on its own thread, then the thread.
        if (sessionLoop_) OnSessionThread([this] { LDAPSession.reset(); });
        StopSessionThread();
    } catch (...) {
        RecordException(kLdapErrFinalizeObject, 101, "TQuarnLDAPDriverClient.FinalizeObject");
    }
    return TSyncClient::FinalizeObject(RetVal);
}

// Covers a client that is destroyed without FinalizeObject: destroying a std::thread that is still
// joinable would end the process through std::terminate. After FinalizeObject it finds nothing
// left to do.
TQuarnLDAPDriverClient::~TQuarnLDAPDriverClient() { StopSessionThread(); }

void TQuarnLDAPDriverClient::OnSessionThread(const std::function<void()>& task)
{
    // The loop is constructed on the new thread, because it belongs to the thread that runs it,
    // and its address comes back through the promise. The caller blocks in get() until the loop
    // exists, so sessionLoop_ is never set to a loop that is still being built.
    if (!sessionLoop_) {
        std::promise<common::TMessageLoop*> made;
        std::future<common::TMessageLoop*> loop = made.get_future();
        sessionThread_ = std::thread([&made] {
            common::TMessageLoop own;
            // The loop lives on this thread's stack, so sessionLoop_ is valid only until Run
            // returns.
            made.set_value(&own);
            own.Run();
        });
        sessionLoop_ = loop.get();
    }
    std::exception_ptr failure;
    // Send returns once the task has run, which is why the task and the failure can be captured by
    // reference.
    const bool ran = sessionLoop_->Send([&] {
        try {
            task();
        } catch (...) {
            // An exception must not leave the task into the message loop, where it would end the
            // thread's function and with it the process. It is kept and thrown again on the
            // calling thread, where the caller's own catch records it.
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    // Reached when the loop did not run the task; without this the caller would take skipped work
    // for finished work.
    if (!ran) throw std::runtime_error("The LDAP session thread has stopped");
}

// Quit has to come before join, or join would wait for a loop that never ends. The pointer is
// cleared because the loop has gone with its thread, and a later OnSessionThread then starts a
// fresh one. With no thread running the call does nothing.
void TQuarnLDAPDriverClient::StopSessionThread()
{
    if (sessionLoop_) sessionLoop_->Quit();
    if (sessionThread_.joinable()) sessionThread_.join();
    sessionLoop_ = nullptr;
}

// The pointer is good until the next InitializeAPI replaces the session or FinalizeObject frees
// it, so callers should not keep it across either.
common::TQuarnLDAP* TQuarnLDAPDriverClient::GetLDAPSession() { return LDAPSession.get(); }

// The cast selects the IQuarnLDAPDriverClient base, whose address differs from that of the other
// bases; other interface ids go to the base class.
void* TQuarnLDAPDriverClient::GetInterface(const com::IID& iid)
{
    if (iid == IQuarnLDAPDriverClient::IID_) return static_cast<IQuarnLDAPDriverClient*>(this);
    return TSyncClient::GetInterface(iid);
}

// Builds the session under the write lock and raises APIInitialized only after that has worked. It
// can be called again, and each call replaces the session. The lambda writes step from the session
// thread, but the caller is waiting meanwhile, so the two never touch it at once.
ReturnCodes TQuarnLDAPDriverClient::InitializeAPI()
{
    int32_t step = 101;
    try {
        LockWrite();
        try {
            step = 120;
            OnSessionThread([this, &step] {
                // The old session is freed before the new one is made. If the construction throws,
                // no session is left, and a connection test then ends with an exception result.
                LDAPSession.reset();
                step = 150;
                LDAPSession = std::make_unique<common::TQuarnLDAP>();
                step = 180;
                // Every text the session reports is logged as the client's
                // external interface's.
                LDAPSession->OnLDAPErrorEvent = [this](const std::string& text) {
                    APIDebugEvent(LogLevels::CriticalLog, nullptr, text);
                };
                // The debug event gets a copy of the error handler, so debug texts are logged at
                // CriticalLog too.
                LDAPSession->OnLDAPDebugEvent = LDAPSession->OnLDAPErrorEvent;
            });
            APIInitialized = true;
        } catch (...) {
            // The lock is released on this path before the exception goes on to the outer catch,
            // which records it; otherwise the client would stay locked after a failed start.
            UnlockWrite();
            throw;
        }
        step = 210;
        UnlockWrite();
        step = 240;
        // Signalled only after the flag is set and the write lock is released.
        SignalAPIInitWait();
        Log(LogLevels::NormalLog, step, "TQuarnLDAPDriverClient.InitializeAPI",
            "Initialized. APIInitialized: " + Str(APIInitialized ? 1 : 0));
        return SUCCESS;
    } catch (...) {
        RecordException(kLdapErrInitializeAPI, step, "TQuarnLDAPDriverClient.InitializeAPI");
        return EXCEPTION_ERROR;
    }
}

// Lowers the flag only. The session and its thread stay, so GetLDAPSession still returns the same
// pointer until InitializeAPI or FinalizeObject is called.
ReturnCodes TQuarnLDAPDriverClient::FinalizeAPI()
{
    try {
        LockWrite();
        APIInitialized = false;
        UnlockWrite();
        return SUCCESS;
    } catch (...) {
        RecordException(kLdapErrFinalizeAPI, 101, "TQuarnLDAPDriverClient.FinalizeAPI");
        return EXCEPTION_ERROR;
    }
}

// The request is reset before it is processed, so that running the same request again does not
// start from the outcome of the run before. A null request skips the reset and is left to
// ProcessSynchronousRequest.
ReturnCodes TQuarnLDAPDriverClient::ExecuteRequest(IRequest* request)
{
    int32_t step = 120;
    try {
        if (request) {
            if (auto base = com::ComPtr<IRequest>(request).As<IBaseAutoObject>()) {
                ReturnCodes ignored = FAILURE;
                base->ResetObject(&ignored);
            }
        }
        step = 150;
        return ProcessSynchronousRequest(request);
    } catch (...) {
        RecordException(kLdapErrExecuteRequest, step, "TQuarnLDAPDriverClient.ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

// Restricts connection tests only: a null request and every other sub-type pass here and are
// answered later. The class is compared by its exact name, so a request that is no TBaseObject has
// an empty name and is refused.
ReturnCodes TQuarnLDAPDriverClient::ValidateRequestObject(IRequest* request)
{
    int32_t step = 101;
    try {
        if (!request) return SUCCESS;
        step = 120;
        auto control = com::ComPtr<IRequest>(request).As<IBaseObjectControl>();
        auto* native = control ? dynamic_cast<TBaseObject*>(control.Get()) : nullptr;
        step = 150;
        if (SubTypeOf(request) != RequestSubTypes::ConnectionTestRequest) return SUCCESS;
        step = 180;
        const std::string className = native ? native->ClassName() : "";
        if (className == kClassReq) return SUCCESS;
        step = 210;
        Log(LogLevels::FailuresLog, step, "TQuarnLDAPDriverClient.ValidateRequestObject",
            "Invalid object type for request. Obj class: " + className + ", ClassReq: " + kClassReq +
                ", RequestSubType: " + Str(static_cast<int32_t>(RequestSubTypes::ConnectionTestRequest)) +
                ", Result: " + Str(INVALID_OBJECT_TYPE));
        return INVALID_OBJECT_TYPE;
    } catch (...) {
        RecordException(kLdapErrValidate, step, "TQuarnLDAPDriverClient.ValidateRequestObject");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnLDAPDriverClient::GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                                                 int16_t* processOnce)
{
    int32_t step = 101;
    try {
        // The outputs are cleared ahead of the null check, so a caller that gets FAILURE does not
        // find an earlier handler still in them.
        if (handler) handler->Clear();
        if (processOnce) *processOnce = 0;
        if (!request || !handler || !processOnce) return FAILURE;
        step = 120;
        auto items = com::ComPtr<IRequest>(request).As<IEnumerator>();
        step = 150;
        const RequestSubTypes subType = SubTypeOf(request);
        if (subType != RequestSubTypes::ConnectionTestRequest) {
            step = 540;
            return TSyncClient::GetSynchronousRequestHandler(request, handler, processOnce);
        }
        step = 180;
        // Stays 0 when the request cannot be enumerated, so such a request is refused just like
        // one without items.
        int32_t count = 0;
        if (items) items->Get_Count(&count);
        if (count > 0) {
            step = 210;
            // The handler is to run once for the whole request, not per item, because the test
            // reads all its properties through an index.
            handler->Code = &RunConnectionTest;
            handler->Data = this;
            *processOnce = 1;
            return SUCCESS;
        }
        step = 570;
        // The code -1 stands where an LDAP code would, since no LDAP call was made.
        AssignErrorCode(request, NO_REQUEST_ITEMS, -1);
        Log(LogLevels::CriticalLog, step, "TQuarnLDAPDriverClient.GetSynchronousRequestHandler",
            "No request items. Count: " + Str(count) + ", RequestType: " + Str(static_cast<int32_t>(TypeOf(request))) +
                ", RequestSubType: " + Str(static_cast<int32_t>(subType)) +
                ", RequestObj.LastError: " + Str(LastErrorOf(request)) + ", Result: " + Str(NO_REQUEST_ITEMS));
        return NO_REQUEST_ITEMS;
    } catch (...) {
        RecordException(kLdapErrHandler, step, "TQuarnLDAPDriverClient.GetSynchronousRequestHandler");
        return EXCEPTION_ERROR;
    }
}

// The state of one connection test: where it got to and what it found.
struct TQuarnLDAPDriverClient::TConnectionTest {
    // Filled on the session thread and read by the caller after the steps have returned. The step
    // functions bind references to these fields, so when one of them throws, the record still
    // shows the last step reached.
    IRequest* request = nullptr;
    common::TQuarnLDAP* session = nullptr;
    ReturnCodes result = SUCCESS;
    // Stays -1 unless an LDAP call fails. A login refused with 49 leaves 49 here, while a bad port
    // leaves -1.
    int32_t ldapCode = -1;
    int32_t step = 101;
    com::ComPtr<IMultiIndexInfoObject> indexed;
};

// The connection data a test reads from the request's properties.
struct TQuarnLDAPDriverClient::TConnectionData {
    std::string platform, hostName, hostPort, protocolVer, sslInd, userDN, password, baseDN, objectClass;
    // The LDAP scopes are 0 for the base entry, 1 for one level and 2 for the whole subtree.
    int32_t searchScope = 2;
    common::TDirectoryType dirType = common::DT_Unknown;
};

// Logs out whatever an earlier use left open. ERROR_LDAP_NOT_INITIALIZED is accepted because a
// session that was never initialised has nothing to end; any other failure stops the test before
// the properties are read.
bool TQuarnLDAPDriverClient::EndOldSession(TConnectionTest& t)
{
    const char* routine = kConnectionTestRoutine;
    int32_t& step = t.step;
    ReturnCodes& result = t.result;
    int32_t& ldapCode = t.ldapCode;
    step = 120;
    int32_t rc = t.session->Logout();
    step = 150;
    if (rc != 0 && rc != common::ERROR_LDAP_NOT_INITIALIZED) {
        step = 180;
        result = ONLINE_LOGOUT_FAILURE;
        ldapCode = rc;
        Log(LogLevels::CriticalLog, step, routine,
            "Failed to end old session. RetCode: " + Str(rc) + ", Result: " + Str(result));
        return false;
    }
    return true;
}

bool TQuarnLDAPDriverClient::PrepareIndex(TConnectionTest& t)
{
    const char* routine = kConnectionTestRoutine;
    int32_t& step = t.step;
    ReturnCodes& result = t.result;
    step = 210;
    t.indexed = com::ComPtr<IRequest>(t.request).As<IMultiIndexInfoObject>();
    IMultiIndexInfoObject* indexed = t.indexed.Get();
    if (!indexed) throw std::runtime_error("Request has no indexes");
    ReturnCodes r = FAILURE;
    // A request that is tested a second time already has the index, so it is added only when
    // missing.
    indexed->HasIndex(kIndexKey, &r);
    if (r != SUCCESS) {
        step = 240;
        indexed->AddIndex(kIndexKey, &r);
        if (r != SUCCESS) {
            step = 270;
            result = r;
            VARIANT_BOOL multi = 0;
            indexed->Get_MultiIndexed(&multi);
            Log(LogLevels::CriticalLog, step, routine,
                "Failed to add index. IndexKey: PropertyName, MultiIndexed: " + Str(multi) + ", Result: " +
                    Str(r));
            return false;
        }
    }
    step = 300;
    // The index may be older than the items, so it is refreshed before ReadConnectionData looks
    // anything up in it.
    indexed->RefreshIndex(kIndexKey, &r);
    return true;
}

void TQuarnLDAPDriverClient::ReadConnectionData(TConnectionTest& t, TConnectionData& d)
{
    const char* routine = kConnectionTestRoutine;
    int32_t& step = t.step;
    // The connection data, by property name; an absent property is empty.
    bool scopeFound = false;
    // Looks a property up through the index, so the order of the items does not matter. Since an
    // absent and an empty property both give empty text, the found flag tells them apart where
    // that matters, which is for the scope.
    auto value = [&](const char* name, bool* found = nullptr) {
        com::ComPtr<IDataItem> item;
        ReturnCodes got = FAILURE;
        t.indexed->GetItemFromIndex(kIndexKey, name, item.Put(), &got);
        auto prop = item ? item.As<IExtSourceProp>() : com::ComPtr<IExtSourceProp>();
        if (found) *found = static_cast<bool>(prop);
        BSTR data;
        if (prop) prop->Get_PropertyData(&data);
        return std::string(data);
    };
    step = 330;
    d.platform = value("PLATFORM");
    step = 360;
    d.hostName = value("PASSTHROUGH_HOST_NAME");
    step = 390;
    d.hostPort = value("PASSTHROUGH_HOST_PORT");
    step = 420;
    d.protocolVer = value("PROTOCOL_VERSION");
    step = 450;
    d.sslInd = value("PASSTHROUGH_SSL");
    step = 480;
    d.userDN = value("PASSTHROUGH_USER_DN");
    step = 510;
    d.password = value("PASSTHROUGH_PASSWORD");
    step = 540;
    d.baseDN = value("BASE_DN");
    step = 570;
    d.objectClass = value("OBJECT_CLASS");
    step = 600;
    const std::string scope = value("SEARCH_SCOPE", &scopeFound);
    // Only these exact texts count: "1" gives '1' - '0' = 1, while "7", "02" or an empty value
    // keep the default 2. A bad scope is logged but does not fail the test.
    if (scope == "0" || scope == "1" || scope == "2") {
        d.searchScope = scope[0] - '0';
    } else if (scopeFound) {
        Log(LogLevels::CriticalLog, step, routine,
            "Search scope property value invalid. Using default search scope: 2, SEARCH_SCOPE: " + scope);
    } else {
        Log(LogLevels::CriticalLog, step, routine,
            "Search scope property not found. Using default search scope: 2");
    }
}

bool TQuarnLDAPDriverClient::CheckConnectionData(TConnectionTest& t, TConnectionData& d)
{
    const char* routine = kConnectionTestRoutine;
    int32_t& step = t.step;
    ReturnCodes& result = t.result;
    step = 650;
    // A platform that is not recognised, such as "ip" in lower case, leaves the type at
    // DT_Unknown, which the check below refuses.
    TExtSourceProp::PlatformToDirectoryType(d.platform, d.dirType);
    // This text goes into the log on success and on failure alike, so anything added to it is
    // logged; the password has to stay out.
    const std::string fields = "PlatformVal: " + d.platform + ", DirType: " + DirectoryTypeName(d.dirType) +
                               ", HostName: " + d.hostName + ", HostPort: " + d.hostPort +
                               ", ProtocolVer: " + d.protocolVer + ", SSLInd: " + d.sslInd + ", UserDN: " + d.userDN +
                               ", BaseDN: " + d.baseDN + ", ObjectClass: " + d.objectClass +
                               ", SearchScope: " + Str(d.searchScope);
    Log(LogLevels::NormalLog, step, routine, "Connection data. " + fields);

    step = 700;
    // ProbeConnection depends on these checks: it converts the port without a guard and reads the
    // first character of the version. The password must not be empty because an LDAP simple bind
    // with a name and no password is an unauthenticated bind, which a server may accept without
    // proving the account.
    const bool valid = !d.platform.empty() && d.dirType != common::DT_Unknown && !d.hostName.empty() &&
                       IsPort(d.hostPort) && (d.protocolVer == "1" || d.protocolVer == "2" || d.protocolVer == "3") &&
                       (d.sslInd == "YES" || d.sslInd == "NO") && !d.userDN.empty() && !d.password.empty() &&
                       !d.baseDN.empty() && !d.objectClass.empty();
    if (!valid) {
        step = 750;
        result = INVALID_CONNECTION_DATA;
        Log(LogLevels::CriticalLog, step, routine,
            "Invalid connection data. " + fields + ", Result: " + Str(result));
        return false;
    }
    return true;
}

// Each stage has its own result: INITIALIZATION_ERROR for Init, ONLINE_LOGIN_FAILURE for Login and
// CONFIGURATION_ERROR for the filter. The first failure ends the probe and leaves the library's
// code in ldapCode; the logout is left to the caller.
bool TQuarnLDAPDriverClient::ProbeConnection(TConnectionTest& t, const TConnectionData& d)
{
    const char* routine = kConnectionTestRoutine;
    int32_t& step = t.step;
    ReturnCodes& result = t.result;
    int32_t& ldapCode = t.ldapCode;
    step = 800;
    // Success here does not prove that a server answers: with a port on which nobody listens, the
    // failure shows up at the login.
    int32_t rc = t.session->Init(d.hostName, std::stoi(d.hostPort), d.dirType, d.sslInd == "YES", LdapCaFile());
    if (rc != 0) {
        step = 850;
        result = INITIALIZATION_ERROR;
        ldapCode = rc;
        Log(LogLevels::CriticalLog, step, routine,
            "Failed to initialize. RetCode: " + Str(rc) + ", Result: " + Str(result));
        return false;
    }
    Log(LogLevels::GeneralLog, step, routine,
        "Init test success. RetCode: 0, PlatformVal: " + d.platform + ", DirType: " + DirectoryTypeName(d.dirType) +
            ", HostName: " + d.hostName + ", HostPort: " + d.hostPort);

    step = 900;
    // The version was checked to be "1", "2" or "3", so its one character converts directly: "3"
    // gives 3.
    rc = t.session->Login(d.userDN, d.password, d.protocolVer[0] - '0');
    if (rc != 0) {
        step = 950;
        result = ONLINE_LOGIN_FAILURE;
        ldapCode = rc;
        Log(LogLevels::CriticalLog, step, routine,
            "Failed to initialize. RetCode: " + Str(rc) + ", Result: " + Str(result));
        return false;
    }
    Log(LogLevels::GeneralLog, step, routine,
        "Login test success. RetCode: 0, ProtocolVer: " + d.protocolVer + ", UserDN: " + d.userDN);

    step = 1000;
    // The check asks whether the search can be run, not whether it finds something: a class that
    // no entry has still passes, while a missing base DN fails.
    rc = t.session->CheckFilter(ObjectClassFilter(d.objectClass), d.baseDN, d.searchScope);
    if (rc != 0) {
        step = 1050;
        result = CONFIGURATION_ERROR;
        ldapCode = rc;
        Log(LogLevels::CriticalLog, step, routine,
            "Filter check failed. RetCode: " + Str(rc) + ", Result: " + Str(result));
        return false;
    }
    Log(LogLevels::GeneralLog, step, routine,
        "Filter test success. RetCode: 0, BaseDN: " + d.baseDN + ", ObjectClass: " + d.objectClass +
            ", SearchScope: " + Str(d.searchScope));
    return true;
}

// Runs the steps on the session thread, then closes the connection and marks the request. The
// state can live on this stack because OnSessionThread returns only after the steps are over.
ReturnCodes TQuarnLDAPDriverClient::ProcessConnectionTestRequest(IRequest* request)
{
    const char* routine = kConnectionTestRoutine;
    TConnectionTest t;
    t.request = request;
    ReturnCodes& result = t.result;
    const int32_t& ldapCode = t.ldapCode;
    const int32_t& step = t.step;
    // The steps, on the session's thread; a failure logs itself and
    // returns to the last step.
    auto run = [&] {
        // Thrown inside the task, so both cases reach the catch below through OnSessionThread and
        // become EXCEPTION_ERROR.
        if (!request) throw std::invalid_argument("Request not assigned");
        if (!LDAPSession) throw std::logic_error("No LDAP session");
        t.session = LDAPSession.get();
        if (!EndOldSession(t) || !PrepareIndex(t)) return;
        TConnectionData d;
        ReadConnectionData(t, d);
        if (!CheckConnectionData(t, d) || !ProbeConnection(t, d)) return;
        result = SUCCESS;
    };
    try {
        OnSessionThread(run);
    } catch (...) {
        RecordException(kLdapErrConnectionTest, step, routine);
        result = EXCEPTION_ERROR;
    }
    // The last step, whatever happened.
    try {
        // Runs after success, refusal and exception alike, so the next test does not meet an open
        // connection. The logout's own return code does not change the result.
        if (LDAPSession) OnSessionThread([this] { LDAPSession->Logout(); });
        if (request) {
            // A refused test counts as processed too; the error code is assigned only on failure.
            if (result != SUCCESS) AssignErrorCode(request, result, ldapCode);
            request->Set_Processed(com::ToVariantBool(true));
        }
    } catch (...) {
        RecordException(kLdapErrConnectionTest, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

TQuarnLDAPDriverPart::TQuarnLDAPDriverPart() : client_(TBaseInterfacedObject::Create<TQuarnLDAPDriverClient>()) {}

// Finalising explicitly stops the session thread here, even if someone else still holds a
// reference to the client.
TQuarnLDAPDriverPart::~TQuarnLDAPDriverPart()
{
    if (!client_) return;
    ReturnCodes ignored = FAILURE;
    client_->FinalizeObject(&ignored);
}

ReturnCodes TQuarnLDAPDriverPart::ExecuteRequest(IRequest* request)
{
    return client_ ? client_->ExecuteRequest(request) : EXCEPTION_ERROR;
}

}  // namespace admin
