// The message of the exception being handled, as the main service thread's
// error records and traces show it.
#pragma once

#include <exception>
#include <string>

#include "common/ExceptionText.h"

namespace server {

// Inside a catch block: what() of a std::exception, else the exception's type.
inline std::string CurrentExceptionMessage()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return common::CurrentExceptionText();
    }
}

}  // namespace server
