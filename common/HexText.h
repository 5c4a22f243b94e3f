// Hexadecimal dumps for the logs of the messaging layer: two upper-case digits
// per byte, no separators ("0042" gives "30303432").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Every character of Text as two hexadecimal digits; "??" if the text cannot be built.
std::string StrToHex(std::string_view Text);

// Count bytes of Buffer as two hexadecimal digits each; "??" if the text cannot be built.
std::string BufToHex(const void* Buffer, std::size_t Count);

}  // namespace common
