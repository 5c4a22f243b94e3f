// Formatting helpers that the whole server uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// The text followed by as many copies of `fill` as bring it to `width`
// characters (UTF-8 characters, not bytes); unchanged when it already has that many or more (never cut).
// Composite list keys are built with it.
std::string PadRight(std::string_view text, std::size_t width, char fill = ' ');

// The text without the blanks (every character up to and including the
// space, control characters among them) at its start and its end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace server
