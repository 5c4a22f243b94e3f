/*
 * Builds log records and appends them to files. FormatLogFields makes the text of a record;
 * AppendLogLine adds the line end, takes the lock of that path and, while holding it, opens,
 * writes and closes the file through WriteOnce.
 */
#include "common/LogFileWriter.h"

#include "common/LogText.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace common {

namespace {

// One lock per file path; the map only grows (a program writes a handful of
// log files).
std::mutex& FileLock(const std::string& path)
{
    static std::mutex mapMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::scoped_lock lock(mapMutex);
    auto& slot = locks[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    // The reference stays good after the map lock is released, since the mutex has its own
    // allocation and no entry is erased.
    return *slot;
}

bool WriteOnce(const std::string& path, const std::string& bytes)
{
    std::FILE* f = OpenLogFile(path);
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    // fclose stands first in the condition so that the handle is closed even after a failed write.
    return std::fclose(f) == 0 && written;
}

}  // namespace

std::string FormatLogFields(std::initializer_list<TLogField> fields)
{
    std::string line;
    for (const auto& field : fields) {
        if (!line.empty()) line += ',';
        line += '"';
        line += field.Label;
        line += EscapeLogText(field.Value);
        line += '"';
    }
    return line;
}

bool AppendLogLine(const std::string& path, std::string_view line) noexcept
{
    try {
        std::string bytes(line);
        bytes += "\r\n";
        std::scoped_lock lock(FileLock(path));
        return WriteOnce(path, bytes) || WriteOnce(path, bytes);
    } catch (...) {
        return false;
    }
}

}  // namespace common
