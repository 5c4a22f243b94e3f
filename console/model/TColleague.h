// The operator's colleagues as the server reports them, by agent reference.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace console {

struct TColleague {
    std::string Reference;
    std::string Extension;
    std::string Name;
    int32_t Status = 0;
};

using TColleagueList = std::map<std::string, TColleague>;

}  // namespace console
