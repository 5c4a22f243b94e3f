/*
 * Scrambles text by adding or subtracting a power of two on each byte; both public names run the
 * same routine, and the password check builds on it.
 */
#include "common/protocol/Security.h"

namespace common {

namespace {

// With key 0, 'A' (65, bit 0 set) becomes 66, and 66 (bit 0 clear) returns to 65.
std::string Scramble(std::string_view text, int key)
{
    unsigned step = 1;
    for (int i = 0; i < key && i < 8; ++i) step <<= 1;
    const int bit = key > 0 ? key : 0;
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned b = static_cast<unsigned char>(ch);
        const bool set = bit < 8 && ((b >> bit) & 1u) != 0;
        out.push_back(static_cast<char>(static_cast<unsigned char>(set ? b + step : b - step)));
    }
    return out;
}

}  // namespace

std::string EncodeText(std::string_view text, int key) { return Scramble(text, key); }

std::string DecodeText(std::string_view text, int key) { return Scramble(text, key); }

bool ConsoleCanTypePassword(std::string_view scrambled)
{
    for (char c : DecodeText(scrambled, kPasswordScrambleKey))
        if (c >= 'a' && c <= 'z') return false;
    return true;
}

}  // namespace common
