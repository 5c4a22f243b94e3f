/*
 * Makes text fit for a log line and opens the files that such lines go to.
 */
#include "common/LogText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace common {

namespace {

bool IsControl(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast keeps UTF-8 text unescaped.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

}  // namespace

std::string EscapeLogText(std::string_view text)
{
    if (std::none_of(text.begin(), text.end(), IsControl)) return std::string(text);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (!IsControl(c)) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            const auto b = static_cast<unsigned char>(c);
            // Byte 0x1B becomes \x1B: the shift gives 1, the mask gives 11, which is digit 'B'.
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::FILE* OpenLogFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "ab");
    // fdopen takes over the descriptor only when it succeeds.
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace common
