// Small UTF-8 helpers of the component image codec.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// True when every byte is below 128.
bool IsAscii(std::string_view text);
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The longest prefix of at most maxBytes bytes that does not end inside a
// multi-byte character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

}  // namespace common
