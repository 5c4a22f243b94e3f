/*
 * Turns exceptions into readable text for messages and log lines. The functions without an
 * exception argument rethrow the one being handled to learn its type, so they are meant to be
 * called from inside a catch block.
 */
#include "common/ExceptionText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace common {

namespace {

std::string Demangle(const char* Mangled)
{
    if (!Mangled) return "unknown";
    int status = 0;
    // __cxa_demangle allocates the result with malloc, hence std::free as deleter. A name it
    // cannot decode is returned as it came.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(Mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(Mangled);
}

// The exception being handled, described by class name and message.
struct TCurrentException {
    std::string ClassName;
    std::string Message;
    bool IsStdException = false;
};

TCurrentException DescribeCurrent()
{
    // A bare `throw` with no exception in flight would end the program through std::terminate.
    if (!std::current_exception()) return {"unknown", std::string(), false};
    try {
        throw;
    } catch (const std::exception& e) {
        return {ExceptionClassName(e), e.what(), true};
    } catch (...) {
        // The type can be null for an exception raised outside C++; Demangle then yields
        // "unknown".
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {Demangle(type ? type->name() : nullptr), std::string(), false};
    }
}

}  // namespace

std::string ExceptionClassName(const std::exception& E)
{
    // typeid on the reference names the class actually thrown, not std::exception.
    return Demangle(typeid(E).name());
}

std::string ExceptionText(const std::exception& E)
{
    return ExceptionClassName(E) + " - " + E.what();
}

std::string CurrentExceptionText()
{
    TCurrentException current = DescribeCurrent();
    if (!current.IsStdException) return current.ClassName;
    return current.ClassName + " - " + current.Message;
}

std::string CurrentExceptionMessage() { return DescribeCurrent().Message; }

std::string CurrentExceptionMessage(std::string_view NotStandard)
{
    TCurrentException current = DescribeCurrent();
    return current.IsStdException ? current.Message : std::string(NotStandard);
}

std::string ExceptionLogLine(std::string_view Operation)
{
    TCurrentException current = DescribeCurrent();
    std::string line(Operation);
    line += ", Exception, ErrorType:";
    line += current.ClassName;
    line += ", ErrorDesc:";
    line += current.Message;
    return line;
}

}  // namespace common
