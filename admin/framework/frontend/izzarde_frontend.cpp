// izzarde-frontend: the front-end stand-in as a program of its own, so that
// a process other than the caller's registers the administration library,
// calls its objects by name, or executes a request through it:
//
//   izzarde-frontend LIBRARY register | unregister
//   izzarde-frontend LIBRARY call PROGID MEMBER [VALUE]
//   izzarde-frontend LIBRARY execute [OPTION...] PROGID TYPE SUBTYPE [NAME=VALUE...]
//
// `call` creates the object by programmatic identifier, puts VALUE into the
// property MEMBER when given ("true"/"false", a decimal number, or text),
// then gets MEMBER and prints it.
//
// `execute` starts the library as a front end does (the system initializer,
// then the request executor), makes the request PROGID with its request type
// and sub-type (numbers), puts each NAME=VALUE into the request's item, has
// the executor execute it and prints what came back:
//
//   izzarde-frontend: service control: ...   (standard error: which service
//                                            control the library uses here)
//   LastError: <n> (<name>: <meaning>)
//   ErrorCode: <n>
//   ErrorString: <text>
//   Items: <count>
//   [<i>] NAME=<value> ...        one line per item, the --show properties
//
// The items are the response's when the request has one, else the request's
// own. Each LastError shown carries its name in the library's return codes
// and what it means. Options:
//   --login NAME,REFERENCE,PASSWORD   a supervisor's login first (and its
//                                     logout at the end); its LastError is
//                                     printed as "Login: <n> (<name>: ...)"
//   --setting NAME=TEXT               a text setting of the process, set
//   --number NAME=N                   (a number) before the executor is made
//   --request NAME=VALUE              a property of the request itself
//   --show NAME[,NAME...]             the item properties printed
//   --wait SECONDS                    how long a refused login (30: the
//                                     library's client not up yet) or request
//                                     is tried again; 0 (default) tries once
//
// Exit status 0 when the request was executed (whatever its LastError);
// otherwise the failure's code and text go to standard error and the status
// is 1 (2 for a wrong command line).
#include "admin/execution/service/choice/ServiceControlChoice.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/TRegistryFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using admin::com::Variant;
namespace com = admin::com;
using admin::testing::TFrontEnd;

// What to do about a failure, where the code says it.
std::string Advice(com::HRESULT hr)
{
    const std::string registry = common::TRegistryFile::DefaultPath();
    switch (hr) {
    case com::CO_E_CLASSSTRING:
    case com::REGDB_E_CLASSNOTREG:
        return "no class of that name is registered in the registry file " + registry +
               ": register the library first (izzarde-frontend LIBRARY register, with the same BRENVO_REGISTRY), "
               "and check the name (Izzarde.<class>)";
    case com::SELFREG_E_CLASS:
        return "the registry file " + registry + " could not be written: check that it and its folder are writable";
    default:
        // An empty text tells Fail to print no second line.
        return {};
    }
}

// Reports a failure on standard error and returns 1, the exit status of a run that failed, so a
// caller can write return Fail(...). The detail is an extra such as a return code or an
// exception's description. The advice line follows only for the codes that Advice knows.
int Fail(const std::string& what, com::HRESULT hr, const std::string& detail = {})
{
    // The cast is there because %X takes an unsigned int; E_FAIL, for instance, prints as
    // 80004005.
    std::fprintf(stderr, "%s failed: %08X%s%s\n", what.c_str(), unsigned(hr), detail.empty() ? "" : " ",
                 detail.c_str());
    if (const std::string advice = Advice(hr); !advice.empty())
        std::fprintf(stderr, "izzarde-frontend: %s\n", advice.c_str());
    return 1;
}

// A return code as the library names it, with what it means here.
std::string ReturnCodeText(int32_t code)
{
    struct TCode {
        int32_t Code;
        const char* Name;
        const char* Meaning;
    };
    // One table serves every call. The search below is linear and stops at the first match, so the
    // rows may stand in any order, but a return code without a row here is printed as unknown.
    static const TCode codes[] = {
        {admin::SUCCESS, "SUCCESS", "done"},
        {admin::FAILURE, "FAILURE", "the request failed; the library's log says why"},
        {admin::ONLINE_LOGIN_SUCCESS, "ONLINE_LOGIN_SUCCESS", "logged in at the server"},
        {admin::ONLINE_LOGIN_FAILURE, "ONLINE_LOGIN_FAILURE", "the server refused the login"},
        {admin::OFFLINE_LOGIN_SUCCESS, "OFFLINE_LOGIN_SUCCESS",
         "logged in on the configuration database, the library taking the server as not running"},
        {admin::OFFLINE_LOGIN_FAILURE, "OFFLINE_LOGIN_FAILURE",
         "the configuration database refused the login, the library taking the server as not running"},
        {admin::ONLINE_LOGOUT_SUCCESS, "ONLINE_LOGOUT_SUCCESS", "logged out at the server"},
        {admin::ONLINE_LOGOUT_FAILURE, "ONLINE_LOGOUT_FAILURE", "the server refused the logout"},
        {admin::OFFLINE_LOGOUT_SUCCESS, "OFFLINE_LOGOUT_SUCCESS", "logged out of the offline login"},
        {admin::OFFLINE_LOGOUT_FAILURE, "OFFLINE_LOGOUT_FAILURE", "the offline logout failed"},
        {admin::INVALID_CONNECTION_DATA, "INVALID_CONNECTION_DATA", "the connection data are not valid"},
        {admin::CONNECTION_ERROR, "CONNECTION_ERROR", "the connection failed"},
        {admin::NO_SYNC_SOURCE, "NO_SYNC_SOURCE", "there is no directory source to synchronise"},
        {admin::NO_CONNECTION_DATA, "NO_CONNECTION_DATA", "there are no connection data"},
        {admin::REQUEST_TYPE_NOT_SUPPORTED, "REQUEST_TYPE_NOT_SUPPORTED", "no client of the library serves this request type"},
        {admin::REQUEST_SUBTYPE_NOT_SUPPORTED, "REQUEST_SUBTYPE_NOT_SUPPORTED",
         "no client of the library serves this request now: while the library takes the server as not running, "
         "only logins, database connection tests and repairs are served"},
        {admin::NO_REQUEST_ITEMS, "NO_REQUEST_ITEMS", "the request has no items"},
        {admin::REG_KEY_OPEN_FAILURE, "REG_KEY_OPEN_FAILURE", "a registry key cannot be opened"},
        {admin::CONFIG_TYPE_NOT_SUPPORTED, "CONFIG_TYPE_NOT_SUPPORTED", "this configuration type is not served"},
        {admin::OBJECT_NOT_ASSIGNED, "OBJECT_NOT_ASSIGNED", "an object the request needs is missing"},
        {admin::NO_RECORDS_FOUND, "NO_RECORDS_FOUND", "no records were found"},
        {admin::DB_QUERY_FAILURE, "DB_QUERY_FAILURE", "a database query failed"},
        {admin::INVALID_REQUEST, "INVALID_REQUEST", "the request is not valid"},
        {admin::STATIC_DB_CONN_ERROR, "STATIC_DB_CONN_ERROR", "the configuration database cannot be connected"},
        {admin::LOG_DB_CONN_ERROR, "LOG_DB_CONN_ERROR", "the logging database cannot be connected"},
        {admin::REPAIR_IN_PROGRESS, "REPAIR_IN_PROGRESS", "a database repair is in progress"},
        {admin::INITIALIZATION_ERROR, "INITIALIZATION_ERROR", "the library could not start"},
        {admin::VALIDATION_FAILURE, "VALIDATION_FAILURE", "the request's values did not pass the checks"},
        {admin::API_NOT_INITIALIZED, "API_NOT_INITIALIZED",
         "the library's client for this request has not reached its peer (the server, the directory service or the "
         "PBX), or the service control takes that service as not running or not installed"},
        {admin::SYNC_IN_PROGRESS, "SYNC_IN_PROGRESS", "a synchronisation is in progress"},
        {admin::UNKNOWN_SERVER_TYPE, "UNKNOWN_SERVER_TYPE", "the request names no known server type"},
        {admin::SERVICE_API_NOT_INITIALIZED, "SERVICE_API_NOT_INITIALIZED",
         "the service control cannot reach that service"},
        {admin::ALREADY_ADDED, "ALREADY_ADDED", "it was added before"},
        {admin::NOT_IMPLEMENTED, "NOT_IMPLEMENTED", "the library does not implement it"},
        {admin::NOT_MULTI_INDEXED, "NOT_MULTI_INDEXED", "the collection has no such index"},
        {admin::OBJECT_CREATION_FAILED, "OBJECT_CREATION_FAILED", "an object could not be made"},
        {admin::OBJECT_INITIALIZATION_FAILED, "OBJECT_INITIALIZATION_FAILED", "an object could not be initialised"},
        {admin::NOT_SORTED, "NOT_SORTED", "the collection is not sorted"},
        {admin::CONFIGURATION_ERROR, "CONFIGURATION_ERROR", "the settings are wrong"},
        {admin::NO_ITEMS, "NO_ITEMS", "there are no items"},
        {admin::LOCK_FAILURE, "LOCK_FAILURE", "a lock could not be taken"},
        {admin::REG_SETTING_MISSING, "REG_SETTING_MISSING", "a registry value is missing"},
        {admin::REG_SETTING_INVALID, "REG_SETTING_INVALID", "a registry value is not valid"},
        {admin::ERRORS_ALREADY_HANDLED, "ERRORS_ALREADY_HANDLED", "the errors were reported already"},
        {admin::ASYNC_CALL_FAILURE, "ASYNC_CALL_FAILURE",
         "no answer from the server, the directory service or the PBX within 30 s"},
        {admin::INVALID_SOURCE_TYPE, "INVALID_SOURCE_TYPE", "the directory source's type is not valid here"},
        {admin::DUPLICATE_ERROR, "DUPLICATE_ERROR", "a record of that key exists already"},
        {admin::COMPARE_ERROR, "COMPARE_ERROR", "a comparison failed"},
        {admin::REQUESTS_NOT_ALLOWED, "REQUESTS_NOT_ALLOWED",
         "not served before a supervisor's login (--login)"},
        {admin::INVALID_PARAMS, "INVALID_PARAMS", "the values given are not valid"},
        {admin::INVALID_OBJECT_TYPE, "INVALID_OBJECT_TYPE", "the request object is not of the class this request needs"},
        {admin::ALREADY_PROCESSED, "ALREADY_PROCESSED", "the request was processed before"},
        {admin::ALL_RETRIES_FAILED, "ALL_RETRIES_FAILED", "every attempt failed"},
        {admin::INVALID_COUNT, "INVALID_COUNT", "the count is not valid"},
        {admin::SERVICE_STOP_FAILED, "SERVICE_STOP_FAILED", "the service could not be stopped"},
        {admin::SERVICE_START_FAILED, "SERVICE_START_FAILED", "the service could not be started"},
        {admin::DISABLE_SOURCE_FAILED, "DISABLE_SOURCE_FAILED", "the directory source could not be made inactive"},
        {admin::ENABLE_SOURCE_FAILED, "ENABLE_SOURCE_FAILED", "the directory source could not be made active"},
        {admin::EXCEPTION_ERROR, "EXCEPTION_ERROR", "the library caught an exception; its run file says where"},
    };
    for (const TCode& c : codes)
        if (c.Code == code) return std::to_string(code) + " (" + c.Name + ": " + c.Meaning + ")";
    // The number is still printed, so a code that the table does not list can be looked up
    // elsewhere.
    return std::to_string(code) + " (no return code of the library)";
}

// Chooses the kind in which a command-line value travels. Exactly "true" or "false" becomes a
// boolean, a text that reads to its end as a decimal number within 32 signed bits becomes an I4,
// and the rest stays text: 42 gives I4 42 and -7 gives I4 -7, while 42x and True remain text.
Variant Parse(const std::string& text)
{
    if (text == "true") return Variant::Bool(true);
    if (text == "false") return Variant::Bool(false);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // For empty text strtol reports no error and leaves end on the terminator, so emptiness has to
    // be asked separately. A terminator at end means that no characters were left over, as the x
    // of 42x would be. The range is tested before the cast, which would otherwise change a larger
    // number.
    if (!text.empty() && end && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX) return Variant(int32_t(n));
    return Variant(text);
}

// Turns a value into the text printed for it. The accessors of a Variant do not check its kind,
// and its numeric members share one union, so Type must choose the accessor. Dates and interfaces
// go to the default case.
std::string Show(const Variant& v)
{
    switch (v.Type()) {
    case com::VT_BOOL:
        // Tests for nonzero, since an automation boolean's true is -1 and not 1.
        return v.BoolVal() ? "true" : "false";
    case com::VT_I4:
        return std::to_string(v.I4());
    case com::VT_UI4:
        return std::to_string(v.UI4());
    case com::VT_BSTR:
        return v.Bstr();
    case com::VT_EMPTY:
        return "(empty)";
    default:
        return "(object)";
    }
}

// Splits at the first equals sign, so a value may contain more of them: A=b=c gives the name A and
// the value b=c. A= gives an empty value, while =x and a text without the sign are refused. The
// outputs are left untouched on refusal.
bool SplitPair(const std::string& text, std::string& name, std::string& value)
{
    const size_t at = text.find('=');
    if (at == std::string::npos || at == 0) return false;
    name = text.substr(0, at);
    value = text.substr(at + 1);
    return true;
}

// Splits at commas and drops empty parts, so "a,,b" gives a and b, and an empty text gives an
// empty list. There is no way to quote a comma within a part.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(part);
    return out;
}

// The parsed command line of execute. The pair lists keep the order of the command line and any
// repeated names, and they are applied in that order, so a name given twice is put twice, the
// later value last.
struct TExecuteArgs {
    std::vector<std::pair<std::string, std::string>> TextSettings, NumberSettings, RequestProps, ItemProps;
    std::vector<std::string> Login;  // name, reference, password
    std::vector<std::string> Show;
    // At 0, TSession::Execute makes a single attempt.
    int WaitSeconds = 0;
    std::string ProgId;
    int32_t Type = 0;
    int32_t SubType = 0;
};

// Fills the arguments from argv, beginning at index first. Options must stand before PROGID: the
// first word that does not begin with two dashes ends them, and later words must be NAME=VALUE
// pairs. False means a wrong command line; the structure may then be partly filled and should not
// be used.
bool ParseExecute(int argc, char** argv, int first, TExecuteArgs& a)
{
    int i = first;
    // Reads the NAME=VALUE word after the option at i, appends it to the given list and steps over
    // both words. When the word is missing or is no pair, i stays where it is and the whole parse
    // fails.
    const auto pair = [&](std::vector<std::pair<std::string, std::string>>& into) {
        std::string name, value;
        if (i + 1 >= argc || !SplitPair(argv[i + 1], name, value)) return false;
        into.emplace_back(name, value);
        i += 2;
        return true;
    };
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // word begins with two dashes.
    while (i < argc && std::string(argv[i]).rfind("--", 0) == 0) {
        const std::string option = argv[i];
        if (option == "--setting") {
            if (!pair(a.TextSettings)) return false;
        } else if (option == "--number") {
            if (!pair(a.NumberSettings)) return false;
        } else if (option == "--request") {
            if (!pair(a.RequestProps)) return false;
        } else if (option == "--login" && i + 1 < argc) {
            a.Login = SplitList(argv[i + 1]);
            // Exactly three non-empty parts are needed. As SplitList drops empty parts and splits
            // at each comma, a login with an empty field, or with a comma inside its password,
            // does not pass. A repeated option replaces the earlier login.
            if (a.Login.size() != 3) return false;
            i += 2;
        } else if (option == "--show" && i + 1 < argc) {
            a.Show = SplitList(argv[i + 1]);
            i += 2;
        } else if (option == "--wait" && i + 1 < argc) {
            a.WaitSeconds = std::atoi(argv[i + 1]);
            i += 2;
        } else {
            // Reached for an unknown option and also for a known one that is the last word and so
            // lacks its value.
            return false;
        }
    }
    // PROGID, TYPE and SUBTYPE must still be left; this check also keeps the three reads below
    // inside argv.
    if (argc - i < 3) return false;
    a.ProgId = argv[i];
    a.Type = std::atoi(argv[i + 1]);
    a.SubType = std::atoi(argv[i + 2]);
    // Starts after the three positional words, so an option placed here is taken as a pair and is
    // refused when it has no equals sign.
    for (i += 3; i < argc; ++i) {
        std::string name, value;
        if (!SplitPair(argv[i], name, value)) return false;
        a.ItemProps.emplace_back(name, value);
    }
    return true;
}

// The library started as a front end starts it; the objects it made are
// finalised in reverse order when it goes.
class TSession {
public:
    explicit TSession(TFrontEnd& front) : front_(front) {}
    // Undoes Start in reverse: the executor goes first, then the settings manager obtained from
    // the initializer, then the initializer itself. It also runs after a Start that returned
    // early, so the executor and the initializer are tested before they are finalised.
    ~TSession()
    {
        // FinalizeObject needs a place for its result; nothing here acts on it.
        admin::ReturnCodes rc = admin::FAILURE;
        if (executor_) executor_.As<admin::IBaseAutoObject>()->FinalizeObject(&rc);
        executor_.Reset();
        settings_.Reset();
        if (si_) si_.As<admin::IBaseAutoObject>()->FinalizeObject(&rc);
        si_.Reset();
    }

    // Creates and initialises the system initializer, takes the settings manager from it, applies
    // the settings and creates the executor last, so that the executor finds the settings in
    // place. Returns 0, or the status 1 from Fail at the first step that does not succeed. What
    // was made until then stays in the members for the destructor.
    int Start(const TExecuteArgs& a)
    {
        com::ComPtr<admin::IDispatch> si;
        com::HRESULT hr = front_.CreateByProgID("Izzarde.SystemInitializer", si);
        if (hr != com::S_OK) return Fail("create Izzarde.SystemInitializer", hr);
        si_ = si.As<admin::ISystemInitializer>();
        // Starts as a failure, so a call that writes no result is not mistaken for a success.
        admin::ReturnCodes rc = admin::FAILURE;
        si_.As<admin::IBaseAutoObject>()->InitializeObject(&rc);
        if (rc != admin::SUCCESS) return Fail("initialize the system initializer", com::E_FAIL, std::to_string(rc));
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        if (!settings_) return Fail("get the settings manager", com::E_FAIL);
        for (const auto& [name, value] : a.TextSettings) {
            // The result of this call is overwritten by that of the next, so the set alone decides
            // whether the setting failed. The text and the number loops differ in the data type
            // they declare here and in the setter that must go with it.
            settings_->AddEnvironmentSetting(name, admin::DataTypes::StringDataType, &rc);
            settings_->SetStringEnvSetting(name, value, &rc);
            if (rc != admin::SUCCESS) return Fail("setting " + name, com::E_FAIL, std::to_string(rc));
        }
        for (const auto& [name, value] : a.NumberSettings) {
            settings_->AddEnvironmentSetting(name, admin::DataTypes::UnsignedIntDataType, &rc);
            // Reads the leading decimal digits, so "8080" sets 8080; a text without a number sets
            // 0.
            settings_->SetUnsignedIntEnvSetting(name, static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)),
                                                &rc);
            if (rc != admin::SUCCESS) return Fail("setting " + name, com::E_FAIL, std::to_string(rc));
        }
        com::ComPtr<admin::IDispatch> executor;
        hr = front_.CreateByProgID("Izzarde.RequestExecutor", executor);
        if (hr != com::S_OK) return Fail("create Izzarde.RequestExecutor", hr);
        executor_ = executor.As<admin::IRequestExecutor>();
        // An object without the executor interface is reported here, so after a return of 0
        // Execute can use executor_ without testing it.
        return executor_ ? 0 : Fail("get the request executor", com::E_NOINTERFACE);
    }

    // A new request by name with its type and sub-type.
    int Make(const std::string& progId, int32_t type, int32_t subType, com::ComPtr<admin::IRequest>& request)
    {
        // Creation goes through the generic dispatch interface first, because PROGID may name a
        // class of any kind; the conversion below then finds out whether it is a request.
        com::ComPtr<admin::IDispatch> object;
        const com::HRESULT hr = front_.CreateByProgID(progId, object);
        if (hr != com::S_OK) return Fail("create " + progId, hr);
        request = object.As<admin::IRequest>();
        if (!request) return Fail(progId + " is no request", com::E_NOINTERFACE);
        // The type and sub-type are cast from plain numbers without a check here, so the library
        // itself judges a combination it does not know, and its answer shows up in LastError.
        request->Set_RequestType(static_cast<admin::RequestTypes>(type));
        request->Set_RequestSubType(static_cast<admin::RequestSubTypes>(subType));
        return 0;
    }

    // Fetches the data item that belongs to a request, ready for late-bound puts. The result is
    // empty when the request has no IInfoObject interface or hands out no item; PutAll turns that
    // into an error if there are values to put.
    static com::ComPtr<admin::IDispatch> Item(admin::IRequest* request)
    {
        com::ComPtr<admin::IDataItem> item;
        if (auto info = com::ComPtr<admin::IRequest>(request).As<admin::IInfoObject>()) info->Get_InfoItem(item.Put());
        return item ? item.As<admin::IDispatch>() : com::ComPtr<admin::IDispatch>();
    }

    // Puts the values one after another and stops at the first failure, returning 1; the values
    // put before it stay set. The owner's name serves the error text alone, as in "no request
    // item".
    static int PutAll(admin::IDispatch* object, const std::vector<std::pair<std::string, std::string>>& props,
                      const char* owner)
    {
        for (const auto& [name, value] : props) {
            // Tested inside the loop, so a missing object matters only when there is something to
            // put: a request without an item passes when no NAME=VALUE was given.
            if (!object) return Fail(std::string("put ") + name, com::E_POINTER, std::string("no ") + owner);
            // A server request's server type is on its own interface, not on
            // the request's late binding.
            if (auto server = name == "ServerType" ? com::ComPtr<admin::IDispatch>(object).As<admin::IServerRequest>()
                                                   : com::ComPtr<admin::IServerRequest>()) {
                server->Set_ServerType(static_cast<admin::ServerTypes>(std::atoi(value.c_str())));
                continue;
            }
            // Parse picks the kind, so LoginType with "1" goes out as an I4 while a name goes out
            // as text.
            auto put = TFrontEnd::Put(object, name, Parse(value));
            if (!put.Ok()) return Fail(std::string("put ") + name, put.hr, put.Info.Description);
        }
        return 0;
    }

    // Executes the request, again while it is refused with `retryOn` and
    // the wait lasts; its LastError.
    admin::ReturnCodes Execute(admin::IRequest* request, admin::ReturnCodes retryOn, int waitSeconds)
    {
        // The deadline is fixed before the first attempt, so time spent inside the library counts
        // towards the wait. With a wait of 0 it has been reached by the time it is tested, which
        // leaves one attempt.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        for (;;) {
            admin::ReturnCodes rc = admin::FAILURE;
            executor_->ExecuteRequest(request, &rc);
            // The request's own LastError is what is returned and compared; the code that
            // ExecuteRequest writes to rc is not used.
            admin::ReturnCodes last = admin::FAILURE;
            com::ComPtr<admin::IRequest>(request).As<admin::IBaseAutoObject>()->Get_LastError(&last);
            // The clock is read after the attempt, so at least one is made, and a slow one may end
            // past the deadline. With a wait of 30, a request refused at once is sent again about
            // every 200 ms, roughly 150 times, before the refusal is returned.
            if (last != retryOn || std::chrono::steady_clock::now() >= until) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

private:
    // Held by reference and used to create each object, so it must outlive the session.
    TFrontEnd& front_;
    com::ComPtr<admin::ISystemInitializer> si_;
    com::ComPtr<admin::IEnvironmentSettingsMgr> settings_;
    com::ComPtr<admin::IRequestExecutor> executor_;
};

// One line per item: the named properties as text.
void PrintItem(int index, admin::IUnknown* item, const std::vector<std::string>& show)
{
    std::string line = "[" + std::to_string(index) + "]";
    // Both views of the item are asked for once, before the loop. Either may be empty, and both
    // are for a null item, which then prints "(none)" for each name.
    auto dispatch = item ? com::ComPtr<admin::IUnknown>(item).As<admin::IDispatch>() : com::ComPtr<admin::IDispatch>();
    auto data = item ? com::ComPtr<admin::IUnknown>(item).As<admin::IDataItem>() : com::ComPtr<admin::IDataItem>();
    for (const std::string& name : show) {
        // The item's property by name, else its text as the item gives it.
        std::string value = "(none)";
        admin::testing::TCallResult got;
        // Stands for a failed get when there is no dispatch interface, so that the tests below
        // need no case of their own for it.
        got.hr = com::E_POINTER;
        if (dispatch) got = TFrontEnd::Get(dispatch.Get(), name);
        if (got.Ok()) {
            value = Show(got.Value);
        } else if (data) {
            std::string text;
            admin::ReturnCodes rc = admin::FAILURE;
            // The second way to a value, for a property that late binding did not deliver. The
            // placeholder is replaced only if this call reports success.
            data->GetItemPropStrVal(name, &text, &rc);
            if (rc == admin::SUCCESS) value = text;
        }
        line += " " + name + "=" + value;
    }
    std::printf("%s\n", line.c_str());
}

// The response's items, else the request's own.
void PrintItems(admin::IRequest* request, const std::vector<std::string>& show)
{
    // The rows are gathered first, because their count is printed ahead of them; the pointers keep
    // the rows referenced until then.
    std::vector<com::ComPtr<admin::IUnknown>> items;
    com::ComPtr<admin::IResponse> response;
    request->Get_Response(response.Put());
    if (auto cursor = response ? response.As<admin::IEnumerator>() : com::ComPtr<admin::IEnumerator>()) {
        // A response that can be enumerated decides the list even when it is empty: the request's
        // own items are then not shown, and the count is 0.
        admin::ReturnCodes moved = admin::FAILURE;
        cursor->Reset(&moved);
        // Next is called before the first row is read as well as after each one, so the cursor is
        // expected to stand ahead of the first row after Reset. The result of Reset is overwritten
        // here, and the first code other than SUCCESS ends the walk.
        for (cursor->Next(&moved); moved == admin::SUCCESS; cursor->Next(&moved)) {
            com::ComPtr<admin::ICollectionItem> current;
            cursor->Get_CurrentItem(current.Put());
            com::ComPtr<admin::IUnknown> row;
            if (current) current->Get_Item(row.Put());
            // Added even when it is null, so the printed indexes keep matching the positions in
            // the collection.
            items.push_back(row);
        }
    } else if (auto own = com::ComPtr<admin::IRequest>(request).As<admin::ICollection>()) {
        int32_t count = 0;
        own->Get_Count(&count);
        for (int32_t i = 0; i < count; ++i) {
            com::ComPtr<admin::IUnknown> row;
            admin::ReturnCodes rc = admin::FAILURE;
            // The index runs from 0 to count - 1. The result code is not consulted: a row left
            // null is still counted and prints "(none)" for its properties.
            own->GetItem(i, row.Put(), &rc);
            items.push_back(row);
        }
    }
    std::printf("Items: %zu\n", items.size());
    for (size_t i = 0; i < items.size(); ++i) PrintItem(static_cast<int>(i), items[i].Get(), show);
}

// Runs the execute command from start to logout. Setup problems, such as a class that cannot be
// created or a property that cannot be put, return 1 at once. Once the request has been executed
// the status is 0, whatever its LastError says, so a script must read the printed LastError to
// learn the outcome.
int Execute(TFrontEnd& front, const TExecuteArgs& a)
{
    // Found out once, as the library finds it out when it starts.
    std::fprintf(stderr, "izzarde-frontend: %s\n", admin::ServiceControlText(admin::ChooseServiceControl()).c_str());
    // Declared ahead of the request pointers below, which are therefore released before the
    // session's destructor finalises the executor and the initializer. Each early return takes the
    // same path.
    TSession session(front);
    if (int failed = session.Start(a)) return failed;
    if (!a.Login.empty()) {
        com::ComPtr<admin::IRequest> login;
        if (int failed = session.Make("Izzarde.AgentDetailsRequest", int32_t(admin::RequestTypes::DBConfigRequest),
                                      int32_t(admin::RequestSubTypes::AgentLoginRequest), login))
            return failed;
        // The item returned by Item is a temporary that lives until this whole initialisation
        // ends, so the raw pointer taken from it stays valid throughout PutAll.
        if (int failed = TSession::PutAll(TSession::Item(login.Get()).Get(),
                                          {{"LoginName", a.Login[0]},
                                           {"AgentUniqueRef", a.Login[1]},
                                           {"Password", a.Login[2]},
                                           {"LoginType", "1"}},
                                          "login item"))
            return failed;
        // Only API_NOT_INITIALIZED is worth another attempt, as it means that the client has not
        // reached its peer yet; a refused login comes back at once.
        const admin::ReturnCodes last = session.Execute(login.Get(), admin::API_NOT_INITIALIZED, a.WaitSeconds);
        std::printf("Login: %s\n", ReturnCodeText(last).c_str());
        // Neither hint ends the run. The request is still made after a login that failed, and its
        // own LastError then tells whether the library served it.
        if (last == admin::API_NOT_INITIALIZED)
            std::fprintf(stderr,
                         "izzarde-frontend: the login was not served: the library's client has not reached the server "
                         "yet (is it running, on the \"Server Name\" and \"Server Port No.\" of the key Defaults?); "
                         "--wait 30 tries again for 30 s. With the server not running, the library logs in on the "
                         "configuration database itself and could not connect it: a relative \"Database\" of an "
                         "embedded database is a file in the program folder, here %s (BRENVO_HOME names the "
                         "server's)\n",
                         common::ProgramFolder().c_str());
        else if (last != admin::ONLINE_LOGIN_SUCCESS && last != admin::OFFLINE_LOGIN_SUCCESS)
            std::fprintf(stderr, "izzarde-frontend: the login was refused (%d): it must be a supervisor's (login type "
                                 "SUP) with its login name as stored, its reference and its password\n", int(last));
    }
    com::ComPtr<admin::IRequest> request;
    if (int failed = session.Make(a.ProgId, a.Type, a.SubType, request)) return failed;
    // Properties of the request itself go in before those of its item, and both must be in place
    // before the request is executed below.
    if (int failed = TSession::PutAll(request.As<admin::IDispatch>().Get(), a.RequestProps, "request")) return failed;
    if (int failed = TSession::PutAll(TSession::Item(request.Get()).Get(), a.ItemProps, "request item")) return failed;
    const admin::ReturnCodes last = session.Execute(request.Get(), admin::API_NOT_INITIALIZED, a.WaitSeconds);
    // These defaults are printed when the request has no IAPIError interface: ErrorCode 0 and an
    // empty ErrorString.
    int32_t errorCode = 0;
    std::string errorString;
    if (auto error = request.As<admin::IAPIError>()) {
        error->Get_ErrorCode(&errorCode);
        error->Get_ErrorString(&errorString);
    }
    std::printf("LastError: %s\nErrorCode: %d\nErrorString: %s\n", ReturnCodeText(last).c_str(), int(errorCode),
                errorString.c_str());
    PrintItems(request.Get(), a.Show);
    // Depends on whether a login was asked for, not on whether it succeeded. The results of the
    // logout steps do not change the exit status, which belongs to the request.
    if (!a.Login.empty()) {
        com::ComPtr<admin::IRequest> logout;
        if (session.Make("Izzarde.AgentDetailsRequest", int32_t(admin::RequestTypes::DBConfigRequest),
                         int32_t(admin::RequestSubTypes::AgentLogoutRequest), logout) == 0) {
            TSession::PutAll(TSession::Item(logout.Get()).Get(),
                             {{"LoginName", a.Login[0]}, {"AgentUniqueRef", a.Login[1]}}, "logout item");
            // With a wait of 0 the retry code plays no part: the deadline has passed after the
            // first attempt, so the logout is sent once.
            session.Execute(logout.Get(), admin::SUCCESS, 0);
        }
    }
    // Writes out the results before the session's destructor calls into the library to finalise
    // its objects.
    std::fflush(stdout);
    return 0;
}

// Prints the three command forms and returns 2, so that a caller can pass the result straight on
// as the exit status for a wrong command line.
int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s LIBRARY register|unregister\n"
                 "       %s LIBRARY call PROGID MEMBER [VALUE]\n"
                 "       %s LIBRARY execute [--login NAME,REF,PASSWORD] [--setting NAME=TEXT] [--number NAME=N]\n"
                 "                          [--request NAME=VALUE] [--show NAME,...] [--wait SECONDS]\n"
                 "                          PROGID TYPE SUBTYPE [NAME=VALUE...]\n",
                 program, program, program);
    return 2;
}

}  // namespace

// Loads the library named by the first argument and hands over to one command. The checks come in
// a fixed order: the number of arguments, the registry file, the library and then the command
// word, so an unknown command with a library that does not load is reported as a load failure.
int main(int argc, char** argv)
{
    if (argc < 3) return Usage(argv[0]);
    // The library keeps its registrations and settings in the registry file.
    if (!common::RegistryReadableAtStart("izzarde-frontend")) return common::kRegistryUnreadableExit;
    // Lives until main returns, and so outlasts the objects that the commands below create from
    // the library.
    TFrontEnd front(argv[1]);
    if (!front.Loaded()) return Fail("load", com::E_FAIL, front.LoadError());
    const std::string command = argv[2];
    if (command == "register") {
        const com::HRESULT hr = front.RegisterServer();
        if (hr != com::S_OK) return Fail("DllRegisterServer", hr);
        std::printf("izzarde-frontend: the classes of %s are registered under HKEY_CLASSES_ROOT in the registry "
                    "file %s (unregister takes them out again)\n",
                    argv[1], common::TRegistryFile::DefaultPath().c_str());
        return 0;
    }
    if (command == "unregister") {
        const com::HRESULT hr = front.UnregisterServer();
        if (hr != com::S_OK) return Fail("DllUnregisterServer", hr);
        std::printf("izzarde-frontend: the classes of %s are no longer registered in the registry file %s\n", argv[1],
                    common::TRegistryFile::DefaultPath().c_str());
        return 0;
    }
    // The number of arguments is part of the match: five without VALUE, six with it. With another
    // number the command falls through to the usage text.
    if (command == "call" && (argc == 5 || argc == 6)) {
        com::ComPtr<admin::IDispatch> object;
        com::HRESULT hr = front.CreateByProgID(argv[3], object);
        if (hr != com::S_OK) return Fail(std::string("create ") + argv[3], hr);
        if (argc == 6) {
            auto put = TFrontEnd::Put(object.Get(), argv[4], Parse(argv[5]));
            if (!put.Ok()) return Fail(std::string("put ") + argv[4], put.hr, put.Info.Description);
        }
        // The property is read back from the object even after a put, so the printed text is what
        // the object now reports and may differ from VALUE.
        auto got = TFrontEnd::Get(object.Get(), argv[4]);
        if (!got.Ok()) return Fail(std::string("get ") + argv[4], got.hr, got.Info.Description);
        std::printf("%s\n", Show(got.Value).c_str());
        return 0;
    }
    if (command == "execute") {
        TExecuteArgs args;
        // Index 3 is the first word after the program, the library and the command.
        if (!ParseExecute(argc, argv, 3, args)) return Usage(argv[0]);
        return Execute(front, args);
    }
    return Usage(argv[0]);
}
