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
//   LastError: <n>
//   ErrorCode: <n>
//   ErrorString: <text>
//   Items: <count>
//   [<i>] NAME=<value> ...        one line per item, the --show properties
//
// The items are the response's when the request has one, else the request's
// own. Options:
//   --login NAME,REFERENCE,PASSWORD   a supervisor's login first (and its
//                                     logout at the end); its LastError is
//                                     printed as "Login: <n>"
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
        return {};
    }
}

int Fail(const std::string& what, com::HRESULT hr, const std::string& detail = {})
{
    std::fprintf(stderr, "%s failed: %08X%s%s\n", what.c_str(), unsigned(hr), detail.empty() ? "" : " ",
                 detail.c_str());
    if (const std::string advice = Advice(hr); !advice.empty())
        std::fprintf(stderr, "izzarde-frontend: %s\n", advice.c_str());
    return 1;
}

Variant Parse(const std::string& text)
{
    if (text == "true") return Variant::Bool(true);
    if (text == "false") return Variant::Bool(false);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX) return Variant(int32_t(n));
    return Variant(text);
}

std::string Show(const Variant& v)
{
    switch (v.Type()) {
    case com::VT_BOOL:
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

bool SplitPair(const std::string& text, std::string& name, std::string& value)
{
    const size_t at = text.find('=');
    if (at == std::string::npos || at == 0) return false;
    name = text.substr(0, at);
    value = text.substr(at + 1);
    return true;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(part);
    return out;
}

struct TExecuteArgs {
    std::vector<std::pair<std::string, std::string>> TextSettings, NumberSettings, RequestProps, ItemProps;
    std::vector<std::string> Login;  // name, reference, password
    std::vector<std::string> Show;
    int WaitSeconds = 0;
    std::string ProgId;
    int32_t Type = 0;
    int32_t SubType = 0;
};

bool ParseExecute(int argc, char** argv, int first, TExecuteArgs& a)
{
    int i = first;
    const auto pair = [&](std::vector<std::pair<std::string, std::string>>& into) {
        std::string name, value;
        if (i + 1 >= argc || !SplitPair(argv[i + 1], name, value)) return false;
        into.emplace_back(name, value);
        i += 2;
        return true;
    };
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
            if (a.Login.size() != 3) return false;
            i += 2;
        } else if (option == "--show" && i + 1 < argc) {
            a.Show = SplitList(argv[i + 1]);
            i += 2;
        } else if (option == "--wait" && i + 1 < argc) {
            a.WaitSeconds = std::atoi(argv[i + 1]);
            i += 2;
        } else {
            return false;
        }
    }
    if (argc - i < 3) return false;
    a.ProgId = argv[i];
    a.Type = std::atoi(argv[i + 1]);
    a.SubType = std::atoi(argv[i + 2]);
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
    ~TSession()
    {
        admin::ReturnCodes rc = admin::FAILURE;
        if (executor_) executor_.As<admin::IBaseAutoObject>()->FinalizeObject(&rc);
        executor_.Reset();
        settings_.Reset();
        if (si_) si_.As<admin::IBaseAutoObject>()->FinalizeObject(&rc);
        si_.Reset();
    }

    int Start(const TExecuteArgs& a)
    {
        com::ComPtr<admin::IDispatch> si;
        com::HRESULT hr = front_.CreateByProgID("Izzarde.SystemInitializer", si);
        if (hr != com::S_OK) return Fail("create Izzarde.SystemInitializer", hr);
        si_ = si.As<admin::ISystemInitializer>();
        admin::ReturnCodes rc = admin::FAILURE;
        si_.As<admin::IBaseAutoObject>()->InitializeObject(&rc);
        if (rc != admin::SUCCESS) return Fail("initialize the system initializer", com::E_FAIL, std::to_string(rc));
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        if (!settings_) return Fail("get the settings manager", com::E_FAIL);
        for (const auto& [name, value] : a.TextSettings) {
            settings_->AddEnvironmentSetting(name, admin::DataTypes::StringDataType, &rc);
            settings_->SetStringEnvSetting(name, value, &rc);
            if (rc != admin::SUCCESS) return Fail("setting " + name, com::E_FAIL, std::to_string(rc));
        }
        for (const auto& [name, value] : a.NumberSettings) {
            settings_->AddEnvironmentSetting(name, admin::DataTypes::UnsignedIntDataType, &rc);
            settings_->SetUnsignedIntEnvSetting(name, static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)),
                                                &rc);
            if (rc != admin::SUCCESS) return Fail("setting " + name, com::E_FAIL, std::to_string(rc));
        }
        com::ComPtr<admin::IDispatch> executor;
        hr = front_.CreateByProgID("Izzarde.RequestExecutor", executor);
        if (hr != com::S_OK) return Fail("create Izzarde.RequestExecutor", hr);
        executor_ = executor.As<admin::IRequestExecutor>();
        return executor_ ? 0 : Fail("get the request executor", com::E_NOINTERFACE);
    }

    // A new request by name with its type and sub-type.
    int Make(const std::string& progId, int32_t type, int32_t subType, com::ComPtr<admin::IRequest>& request)
    {
        com::ComPtr<admin::IDispatch> object;
        const com::HRESULT hr = front_.CreateByProgID(progId, object);
        if (hr != com::S_OK) return Fail("create " + progId, hr);
        request = object.As<admin::IRequest>();
        if (!request) return Fail(progId + " is no request", com::E_NOINTERFACE);
        request->Set_RequestType(static_cast<admin::RequestTypes>(type));
        request->Set_RequestSubType(static_cast<admin::RequestSubTypes>(subType));
        return 0;
    }

    static com::ComPtr<admin::IDispatch> Item(admin::IRequest* request)
    {
        com::ComPtr<admin::IDataItem> item;
        if (auto info = com::ComPtr<admin::IRequest>(request).As<admin::IInfoObject>()) info->Get_InfoItem(item.Put());
        return item ? item.As<admin::IDispatch>() : com::ComPtr<admin::IDispatch>();
    }

    static int PutAll(admin::IDispatch* object, const std::vector<std::pair<std::string, std::string>>& props,
                      const char* owner)
    {
        for (const auto& [name, value] : props) {
            if (!object) return Fail(std::string("put ") + name, com::E_POINTER, std::string("no ") + owner);
            // A server request's server type is on its own interface, not on
            // the request's late binding.
            if (auto server = name == "ServerType" ? com::ComPtr<admin::IDispatch>(object).As<admin::IServerRequest>()
                                                   : com::ComPtr<admin::IServerRequest>()) {
                server->Set_ServerType(static_cast<admin::ServerTypes>(std::atoi(value.c_str())));
                continue;
            }
            auto put = TFrontEnd::Put(object, name, Parse(value));
            if (!put.Ok()) return Fail(std::string("put ") + name, put.hr, put.Info.Description);
        }
        return 0;
    }

    // Executes the request, again while it is refused with `retryOn` and
    // the wait lasts; its LastError.
    admin::ReturnCodes Execute(admin::IRequest* request, admin::ReturnCodes retryOn, int waitSeconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        for (;;) {
            admin::ReturnCodes rc = admin::FAILURE;
            executor_->ExecuteRequest(request, &rc);
            admin::ReturnCodes last = admin::FAILURE;
            com::ComPtr<admin::IRequest>(request).As<admin::IBaseAutoObject>()->Get_LastError(&last);
            if (last != retryOn || std::chrono::steady_clock::now() >= until) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

private:
    TFrontEnd& front_;
    com::ComPtr<admin::ISystemInitializer> si_;
    com::ComPtr<admin::IEnvironmentSettingsMgr> settings_;
    com::ComPtr<admin::IRequestExecutor> executor_;
};

// One line per item: the named properties as text.
void PrintItem(int index, admin::IUnknown* item, const std::vector<std::string>& show)
{
    std::string line = "[" + std::to_string(index) + "]";
    auto dispatch = item ? com::ComPtr<admin::IUnknown>(item).As<admin::IDispatch>() : com::ComPtr<admin::IDispatch>();
    auto data = item ? com::ComPtr<admin::IUnknown>(item).As<admin::IDataItem>() : com::ComPtr<admin::IDataItem>();
    for (const std::string& name : show) {
        // The item's property by name, else its text as the item gives it.
        std::string value = "(none)";
        admin::testing::TCallResult got;
        got.hr = com::E_POINTER;
        if (dispatch) got = TFrontEnd::Get(dispatch.Get(), name);
        if (got.Ok()) {
            value = Show(got.Value);
        } else if (data) {
            std::string text;
            admin::ReturnCodes rc = admin::FAILURE;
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
    std::vector<com::ComPtr<admin::IUnknown>> items;
    com::ComPtr<admin::IResponse> response;
    request->Get_Response(response.Put());
    if (auto cursor = response ? response.As<admin::IEnumerator>() : com::ComPtr<admin::IEnumerator>()) {
        admin::ReturnCodes moved = admin::FAILURE;
        cursor->Reset(&moved);
        for (cursor->Next(&moved); moved == admin::SUCCESS; cursor->Next(&moved)) {
            com::ComPtr<admin::ICollectionItem> current;
            cursor->Get_CurrentItem(current.Put());
            com::ComPtr<admin::IUnknown> row;
            if (current) current->Get_Item(row.Put());
            items.push_back(row);
        }
    } else if (auto own = com::ComPtr<admin::IRequest>(request).As<admin::ICollection>()) {
        int32_t count = 0;
        own->Get_Count(&count);
        for (int32_t i = 0; i < count; ++i) {
            com::ComPtr<admin::IUnknown> row;
            admin::ReturnCodes rc = admin::FAILURE;
            own->GetItem(i, row.Put(), &rc);
            items.push_back(row);
        }
    }
    std::printf("Items: %zu\n", items.size());
    for (size_t i = 0; i < items.size(); ++i) PrintItem(static_cast<int>(i), items[i].Get(), show);
}

int Execute(TFrontEnd& front, const TExecuteArgs& a)
{
    TSession session(front);
    if (int failed = session.Start(a)) return failed;
    if (!a.Login.empty()) {
        com::ComPtr<admin::IRequest> login;
        if (int failed = session.Make("Izzarde.AgentDetailsRequest", int32_t(admin::RequestTypes::DBConfigRequest),
                                      int32_t(admin::RequestSubTypes::AgentLoginRequest), login))
            return failed;
        if (int failed = TSession::PutAll(TSession::Item(login.Get()).Get(),
                                          {{"LoginName", a.Login[0]},
                                           {"AgentUniqueRef", a.Login[1]},
                                           {"Password", a.Login[2]},
                                           {"LoginType", "1"}},
                                          "login item"))
            return failed;
        const admin::ReturnCodes last = session.Execute(login.Get(), admin::API_NOT_INITIALIZED, a.WaitSeconds);
        std::printf("Login: %d\n", int(last));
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
    if (int failed = TSession::PutAll(request.As<admin::IDispatch>().Get(), a.RequestProps, "request")) return failed;
    if (int failed = TSession::PutAll(TSession::Item(request.Get()).Get(), a.ItemProps, "request item")) return failed;
    const admin::ReturnCodes last = session.Execute(request.Get(), admin::API_NOT_INITIALIZED, a.WaitSeconds);
    int32_t errorCode = 0;
    std::string errorString;
    if (auto error = request.As<admin::IAPIError>()) {
        error->Get_ErrorCode(&errorCode);
        error->Get_ErrorString(&errorString);
    }
    std::printf("LastError: %d\nErrorCode: %d\nErrorString: %s\n", int(last), int(errorCode), errorString.c_str());
    PrintItems(request.Get(), a.Show);
    if (!a.Login.empty()) {
        com::ComPtr<admin::IRequest> logout;
        if (session.Make("Izzarde.AgentDetailsRequest", int32_t(admin::RequestTypes::DBConfigRequest),
                         int32_t(admin::RequestSubTypes::AgentLogoutRequest), logout) == 0) {
            TSession::PutAll(TSession::Item(logout.Get()).Get(),
                             {{"LoginName", a.Login[0]}, {"AgentUniqueRef", a.Login[1]}}, "logout item");
            session.Execute(logout.Get(), admin::SUCCESS, 0);
        }
    }
    std::fflush(stdout);
    return 0;
}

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

int main(int argc, char** argv)
{
    if (argc < 3) return Usage(argv[0]);
    // The library keeps its registrations and settings in the registry file.
    if (!common::RegistryReadableAtStart("izzarde-frontend")) return common::kRegistryUnreadableExit;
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
    if (command == "call" && (argc == 5 || argc == 6)) {
        com::ComPtr<admin::IDispatch> object;
        com::HRESULT hr = front.CreateByProgID(argv[3], object);
        if (hr != com::S_OK) return Fail(std::string("create ") + argv[3], hr);
        if (argc == 6) {
            auto put = TFrontEnd::Put(object.Get(), argv[4], Parse(argv[5]));
            if (!put.Ok()) return Fail(std::string("put ") + argv[4], put.hr, put.Info.Description);
        }
        auto got = TFrontEnd::Get(object.Get(), argv[4]);
        if (!got.Ok()) return Fail(std::string("get ") + argv[4], got.hr, got.Info.Description);
        std::printf("%s\n", Show(got.Value).c_str());
        return 0;
    }
    if (command == "execute") {
        TExecuteArgs args;
        if (!ParseExecute(argc, argv, 3, args)) return Usage(argv[0]);
        return Execute(front, args);
    }
    return Usage(argv[0]);
}
