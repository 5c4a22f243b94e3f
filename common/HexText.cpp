/*
 * Renders bytes as text for logs; the string form hands its data and length to the buffer form,
 * which sizes the result up front and fills in each pair of digits.
 */
#include "common/HexText.h"

#include <cstdint>

namespace common {

std::string BufToHex(const void* Buffer, std::size_t Count)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    try {
        std::string text(Count * 2, '0');
        const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
        for (std::size_t i = 0; i < Count; ++i) {
            // High nibble first: byte 0x3A gives '3', then 'A'.
            text[2 * i] = Digits[bytes[i] >> 4];
            text[2 * i + 1] = Digits[bytes[i] & 0x0F];
        }
        return text;
    } catch (...) {
        return "??";
    }
}

std::string StrToHex(std::string_view Text)
{
    return BufToHex(Text.data(), Text.size());
}

}  // namespace common
