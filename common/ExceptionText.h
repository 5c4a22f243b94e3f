// Texts that the messaging layer puts into its exception log lines.
//
// An exception is described by its dynamic class name (demangled) and its
// message. A crash of the process (the "access violation" of other platforms)
// is a signal here, never an exception, so every exception that reaches these
// helpers carries a class name and, for a std::exception, a message.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace common {

// The demangled dynamic class name of an exception ("std::runtime_error").
std::string ExceptionClassName(const std::exception& E);

// "<class> - <message>".
std::string ExceptionText(const std::exception& E);

// Inside a catch block: ExceptionText of the exception being handled; for an
// exception that is no std::exception, its type name alone.
std::string CurrentExceptionText();
// Inside a catch block: the message of the exception being handled (empty
// for an exception that is no std::exception).
std::string CurrentExceptionMessage();
// The same, with `NotStandard` for an exception that is no std::exception.
std::string CurrentExceptionMessage(std::string_view NotStandard);

// Inside a catch block: "<Operation>, Exception, ErrorType:<class>, ErrorDesc:<message>"
// for the exception being handled (the message is empty for an exception that
// is no std::exception).
std::string ExceptionLogLine(std::string_view Operation);

}  // namespace common
