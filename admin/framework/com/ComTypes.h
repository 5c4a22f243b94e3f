// The COM-like runtime of the administration library: interface
// identifiers, result codes, the reference-counted root interface, the
// late-binding interface, the class factory and the error information that
// an interface method leaves behind. Nothing here knows a class of the
// library; the type library and the base objects build on it.
//
// Threading: objects are free-threaded ("Both", no apartments); reference
// counts are atomic; the error information is per thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace admin::com {

using HRESULT = int32_t;
using DISPID = int32_t;
using BSTR = std::string;        // UTF-8 text
using VARIANT_BOOL = int16_t;    // -1 true, 0 false
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    constexpr bool operator==(const GUID& o) const
    {
        if (Data1 != o.Data1 || Data2 != o.Data2 || Data3 != o.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (Data4[i] != o.Data4[i]) return false;
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;

namespace detail {
constexpr uint32_t HexDigit(char c)
{
    return c >= '0' && c <= '9'   ? uint32_t(c - '0')
           : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                  : throw std::invalid_argument("not a hex digit");
}
constexpr uint32_t Hex(const char* s, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v * 16 + HexDigit(s[i]);
    return v;
}
}  // namespace detail

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
constexpr GUID MakeGuid(const char (&s)[39])
{
    GUID g;
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw std::invalid_argument("malformed GUID");
    g.Data1 = detail::Hex(s + 1, 8);
    g.Data2 = uint16_t(detail::Hex(s + 10, 4));
    g.Data3 = uint16_t(detail::Hex(s + 15, 4));
    g.Data4[0] = uint8_t(detail::Hex(s + 20, 2));
    g.Data4[1] = uint8_t(detail::Hex(s + 22, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(detail::Hex(s + 25 + 2 * i, 2));
    return g;
}
// Text form with braces and upper-case digits.
std::string GuidToString(const GUID& g);
// Parses the text form (braces required, either case); false when malformed.
bool StringToGuid(const std::string& text, GUID& g);

struct GuidHash {
    size_t operator()(const GUID& g) const noexcept;
};

// The root of every interface: identity, interface query, reference count.
// No virtual destructor: an object is freed by its own Release.
struct IUnknown {
    static constexpr IID IID_ = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class Variant;

// What a late-bound call that failed inside the member reports.
struct ExcepInfo {
    HRESULT scode = S_OK;
    std::string Source;
    std::string Description;
};

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// Late binding over an object's default interface. Arguments come in their
// declared order (not reversed); an out argument's slot receives its value;
// a member's return value (RetCode, a property's value) goes to `result`.
// A member that fails answers DISP_E_EXCEPTION with its code and message in
// `info`; argErr names the position of an argument of the wrong kind.
struct IDispatch : IUnknown {
    static constexpr IID IID_ = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetIDsOfNames(const std::string& name, DISPID* dispId) = 0;
    virtual HRESULT Invoke(DISPID dispId, uint16_t flags, Variant* args, uint32_t argCount, Variant* result,
                           ExcepInfo* info, uint32_t* argErr) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID IID_ = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// An exception that carries its own result code (an OLE error).
class EOleException : public std::runtime_error {
public:
    EOleException(HRESULT code, const std::string& message) : std::runtime_error(message), code_(code) {}
    HRESULT ErrorCode() const { return code_; }

private:
    HRESULT code_;
};

// An object that does not answer the interface that was asked of it.
class EIntfCastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The thread's error information: set by a failing interface method,
// read by the caller right after the call.
void SetErrorInfo(const std::string& source, const std::string& description);
void ClearErrorInfo();
std::string GetErrorDescription();
std::string GetErrorSource();

// The answer of an interface method whose body let `e` escape: the OLE code
// it carries, else E_UNEXPECTED; its message becomes the error information.
HRESULT HandleEscapedException(std::exception_ptr e, const char* source) noexcept;

// Runs an interface method's body so that no exception crosses the
// interface: S_OK when it returns, else as HandleEscapedException.
template <class F>
HRESULT SafeCall(const char* source, F&& body) noexcept
{
    try {
        body();
        return S_OK;
    } catch (...) {
        return HandleEscapedException(std::current_exception(), source);
    }
}

}  // namespace admin::com
