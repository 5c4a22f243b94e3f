// Record bytes from a readable picture: hex pairs, blanks ignored, so that a
// test states a layout field by field ("0c000000 0700 0300 ...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline std::vector<uint8_t> Hex(std::string_view text)
{
    std::vector<uint8_t> out;
    std::string pair;
    for (char c : text) {
        if (c == ' ') continue;
        pair += c;
        if (pair.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return out;
}

}  // namespace common
