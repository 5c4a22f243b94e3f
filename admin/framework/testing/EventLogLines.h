// The library's event log as a test reads it back: every line of the files
// the system initializer's event logger wrote so far, oldest file first, and
// a count of the lines of one module and level that hold a text.
#pragma once

#include "admin/framework/TEventLogger.h"
#include "admin/framework/TypeLib.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace admin::testing {

inline std::vector<std::string> EventLogLines(ISystemInitializer* si)
{
    std::vector<std::string> lines;
    if (!si) return lines;
    com::ComPtr<IClientEventLogger> logger;
    si->Get_EventLogger(logger.Put());
    auto* native = dynamic_cast<TEventLogger*>(logger.Get());
    if (!native || native->m_FilePath.empty()) return lines;
    const std::filesystem::path name(native->m_FileName);
    const std::string stem = name.stem().string() + "_";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(native->m_FilePath, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(stem, 0) == 0 && entry.path().extension() == name.extension()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    return lines;
}

// How many of the lines from `from` on are of `module` at `level` and hold `text`.
inline size_t CountEventLogLines(const std::vector<std::string>& lines, size_t from, const char* module, int level,
                                 const std::string& text)
{
    char tag[32];
    std::snprintf(tag, sizeof tag, "|%s|\"%03d\"", module, level);
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(tag) != std::string::npos && lines[i].find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace admin::testing
