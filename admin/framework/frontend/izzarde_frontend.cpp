// izzarde-frontend: the front-end stand-in as a program of its own, so that
// a process other than the caller's registers the administration library
// or calls its objects by name:
//
//   izzarde-frontend LIBRARY register | unregister
//   izzarde-frontend LIBRARY call PROGID MEMBER [VALUE]
//
// `call` creates the object by programmatic identifier, puts VALUE into the
// property MEMBER when given ("true"/"false", a decimal number, or text),
// then gets MEMBER and prints it. Exit status 0 on success; otherwise the
// failure's code and text go to standard error and the status is 1.
#include "admin/framework/testing/TFrontEnd.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using admin::com::Variant;
namespace com = admin::com;

int Fail(const std::string& what, com::HRESULT hr, const std::string& detail = {})
{
    std::fprintf(stderr, "%s failed: %08X%s%s\n", what.c_str(), unsigned(hr), detail.empty() ? "" : " ",
                 detail.c_str());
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY register|unregister|call PROGID MEMBER [VALUE]\n", argv[0]);
        return 2;
    }
    admin::testing::TFrontEnd front(argv[1]);
    if (!front.Loaded()) return Fail("load", com::E_FAIL, front.LoadError());
    const std::string command = argv[2];
    if (command == "register") {
        const com::HRESULT hr = front.RegisterServer();
        return hr == com::S_OK ? 0 : Fail("DllRegisterServer", hr);
    }
    if (command == "unregister") {
        const com::HRESULT hr = front.UnregisterServer();
        return hr == com::S_OK ? 0 : Fail("DllUnregisterServer", hr);
    }
    if (command == "call" && (argc == 5 || argc == 6)) {
        com::ComPtr<admin::IDispatch> object;
        com::HRESULT hr = front.CreateByProgID(argv[3], object);
        if (hr != com::S_OK) return Fail(std::string("create ") + argv[3], hr);
        if (argc == 6) {
            auto put = admin::testing::TFrontEnd::Put(object.Get(), argv[4], Parse(argv[5]));
            if (!put.Ok()) return Fail(std::string("put ") + argv[4], put.hr, put.Info.Description);
        }
        auto got = admin::testing::TFrontEnd::Get(object.Get(), argv[4]);
        if (!got.Ok()) return Fail(std::string("get ") + argv[4], got.hr, got.Info.Description);
        std::printf("%s\n", Show(got.Value).c_str());
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}
