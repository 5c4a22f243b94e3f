// Text helpers of the PBX client's sources: trimming, lower case and the
// message of an exception in flight.
#pragma once

#include <cctype>
#include <exception>
#include <string>
#include <string_view>

namespace admin::zelk::text {

// The text without the blanks and control characters at either end.
inline std::string Trim(std::string_view text)
{
    size_t from = 0;
    size_t to = text.size();
    while (from < to && static_cast<unsigned char>(text[from]) <= ' ') ++from;
    while (to > from && static_cast<unsigned char>(text[to - 1]) <= ' ') --to;
    return std::string(text.substr(from, to - from));
}

inline std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What an exception says, or "unknown exception".
inline std::string Message(const std::exception_ptr& error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

}  // namespace admin::zelk::text
