/*
 * Converts GUIDs to and from text, hashes them, and turns escaped exceptions into result codes.
 * The error functions share one thread-local slot: HandleEscapedException fills it, and a caller
 * on the same thread reads it through the two getters. The slot keeps its text until it is
 * overwritten or cleared, so a later successful SafeCall leaves an old message in place.
 */
#include "admin/framework/com/ComTypes.h"

#include <cstdio>

namespace admin::com {

std::string GuidToString(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool StringToGuid(const std::string& text, GUID& g)
{
    if (text.size() != 38) return false;
    // Covers indexes 1 to 36; the braces at 0 and 37 are left to MakeGuid, whose throw becomes
    // false before g is assigned.
    for (size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    char buf[39];
    text.copy(buf, 38);
    buf[38] = '\0';
    try {
        g = MakeGuid(buf);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

size_t GuidHash::operator()(const GUID& g) const noexcept
{
    size_t h = g.Data1 ^ (size_t(g.Data2) << 16) ^ (size_t(g.Data3) << 32);
    for (uint8_t b : g.Data4) h = h * 131 + b;
    return h;
}

namespace {
struct ErrorInfoSlot {
    std::string source;
    std::string description;
};
thread_local ErrorInfoSlot t_errorInfo;
}  // namespace

void SetErrorInfo(const std::string& source, const std::string& description)
{
    t_errorInfo.source = source;
    t_errorInfo.description = description;
}

void ClearErrorInfo()
{
    t_errorInfo.source.clear();
    t_errorInfo.description.clear();
}

std::string GetErrorDescription() { return t_errorInfo.description; }
std::string GetErrorSource() { return t_errorInfo.source; }

HRESULT HandleEscapedException(std::exception_ptr e, const char* source) noexcept
{
    // The outer try is needed because copying the message can itself throw, and an exception
    // leaving this noexcept function would end the program.
    try {
        try {
            // EOleException has to be caught ahead of std::exception, its base, or its own code
            // would be lost.
            std::rethrow_exception(e);
        } catch (const EOleException& x) {
            SetErrorInfo(source ? source : "", x.what());
            return x.ErrorCode();
        } catch (const std::exception& x) {
            SetErrorInfo(source ? source : "", x.what());
            return E_UNEXPECTED;
        } catch (...) {
            SetErrorInfo(source ? source : "", "Unknown exception");
            return E_UNEXPECTED;
        }
    } catch (...) {
        return E_UNEXPECTED;  // recording the error itself failed (out of memory)
    }
}

}  // namespace admin::com
