/*
 * Pads and trims the text used in names and list keys, measuring width in UTF-8 characters rather
 * than bytes.
 */
#include "Server/Source/model/FormatHelpers.h"

namespace server {

std::string PadRight(std::string_view text, std::size_t width, char fill)
{
    std::size_t chars = 0;
    for (char c : text) {
        // Continuation bytes (10xxxxxx) add nothing, so a two-byte "é" padded to 3 gets two fills.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;  // UTF-8 lead or single byte
    }
    std::string result(text);
    if (chars < width) result.append(width - chars, fill);
    return result;
}

std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace server
