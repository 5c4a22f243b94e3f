/*
 * Folds and orders the text keys that the sorted lists' binary search relies on.
 */
#include "common/TCustomSearchList.h"

#include <cstring>

namespace common {

std::string UpperCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}

int CompareOrdinal(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    // An empty view may carry a null pointer, which memcmp must not receive.
    if (n > 0) {
        if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // The shared bytes match, so "AB" sorts before "ABC".
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace common
