#include "Server/Source/database/TLoggingCopyIntents.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/platform/WriteAll.h"

namespace server {

namespace {

// The number after a token ("#B 12"), 0 when there is none.
int64_t IdAfter(std::string_view line)
{
    if (line.size() < 4 || line[2] != ' ') return 0;
    int64_t id = 0;
    for (const char c : line.substr(3)) {
        if (c < '0' || c > '9' || id > (INT64_MAX - 9) / 10) return 0;
        id = id * 10 + (c - '0');
    }
    return id;
}

std::string RowsLine(const TLoggingCopyIntents::TRows& rows)
{
    return "#R " + EncodeStatementLine(rows.Table + "\t" + rows.Where) + std::string(JournalLineEnd);
}

bool ParseRows(std::string_view line, TLoggingCopyIntents::TRows& rows)
{
    if (line.size() < 5 || line.substr(0, 3) != "#R " || line.substr(line.size() - 2) != JournalStatementEnd)
        return false;
    const std::string text = DecodeStatementText(line.substr(3, line.size() - 5));
    const size_t tab = text.find('\t');
    if (tab == std::string::npos || tab == 0) return false;
    rows.Table = text.substr(0, tab);
    rows.Where = text.substr(tab + 1);
    return true;
}

}  // namespace

TLoggingCopyIntents::~TLoggingCopyIntents() { Close(); }

bool TLoggingCopyIntents::Open(const std::string& folder)
{
    std::scoped_lock guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_.clear();
    rows_.clear();
    due_.clear();
    const std::string path = folder + FileName;
    std::string text;
    if (const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); in >= 0) {
        char buffer[8192];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(in);
    }
    // The changes whose rows are whole and whose copy was never marked in.
    std::map<int64_t, std::vector<TRows>> begun;
    std::set<int64_t> complete;
    int64_t current = 0;
    int64_t highest = 0;
    size_t whole = 0;  // the bytes of the whole lines
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(JournalLineEnd, at);
        if (end == std::string::npos) break;  // a line cut by a kill
        whole = end + JournalLineEnd.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + JournalLineEnd.size();
        const int64_t id = IdAfter(line);
        highest = std::max(highest, id);
        if (line.rfind("#B ", 0) == 0 && id > 0) {
            current = id;
            begun[id];
        } else if (line.rfind("#R ", 0) == 0 && current > 0) {
            TRows rows;
            if (ParseRows(line, rows)) begun[current].push_back(std::move(rows));
        } else if (line.rfind("#C ", 0) == 0 && id > 0) {
            complete.insert(id);
            current = 0;
        } else if (line.rfind("#D ", 0) == 0 && id > 0) {
            begun.erase(id);
        }
    }
    for (auto& [id, rows] : begun)
        if (complete.count(id) && !rows.empty()) due_[id] = std::move(rows);
    next_ = highest + 1;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    // A line cut by a kill goes, so that the next record starts a line.
    if (whole < text.size() && ::ftruncate(fd_, static_cast<off_t>(whole)) != 0) {
        // Its change never reached its commit; a record after it is read
        // from its own first whole line on.
    }
    TruncateWhenIdle();
    return true;
}

void TLoggingCopyIntents::Close()
{
    std::scoped_lock guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TLoggingCopyIntents::IsOpen() const
{
    std::scoped_lock guard(lock_);
    return fd_ >= 0;
}

void TLoggingCopyIntents::Append(const std::string& text)
{
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    if (common::WriteAll(fd_, text)) return;
    // Cut off what a failed write left, so that no later line joins it.
    if (before >= 0 && ::ftruncate(fd_, before) != 0) {
        // The next open reads no more than the whole lines before it.
    }
    throw std::runtime_error("the copy file refused a write");
}

void TLoggingCopyIntents::Mark(char kind, int64_t id)
{
    try {
        Append(std::string("#") + kind + " " + std::to_string(id) + std::string(JournalLineEnd));
    } catch (const std::exception&) {
        // A mark that is not written leaves the change due at the next start:
        // its rows are then copied once more, which changes nothing.
    }
}

void TLoggingCopyIntents::TruncateWhenIdle()
{
    if (fd_ < 0 || !open_.empty() || !due_.empty()) return;
    if (::ftruncate(fd_, 0) != 0) {
        // Left as it is: its changes are all marked in.
    }
}

int64_t TLoggingCopyIntents::Begin(const std::vector<TRows>& rows)
{
    std::scoped_lock guard(lock_);
    if (fd_ < 0 || rows.empty()) return 0;
    const int64_t id = next_++;
    std::string text = "#B " + std::to_string(id) + std::string(JournalLineEnd);
    for (const TRows& r : rows) text += RowsLine(r);
    text += "#C " + std::to_string(id) + std::string(JournalLineEnd);
    try {
        Append(text);
    } catch (const std::exception&) {
        return -1;
    }
    open_.insert(id);
    rows_[id] = rows;
    return id;
}

void TLoggingCopyIntents::Done(int64_t id)
{
    std::scoped_lock guard(lock_);
    if (id <= 0 || !open_.erase(id)) return;
    rows_.erase(id);
    if (open_.empty() && due_.empty())
        TruncateWhenIdle();
    else
        Mark('D', id);
}

void TLoggingCopyIntents::Keep(int64_t id)
{
    std::scoped_lock guard(lock_);
    if (id <= 0 || !open_.erase(id)) return;
    due_[id] = std::move(rows_[id]);
    rows_.erase(id);
}

std::vector<TLoggingCopyIntents::TChange> TLoggingCopyIntents::Due() const
{
    std::scoped_lock guard(lock_);
    std::vector<TChange> out;
    for (const auto& [id, rows] : due_) out.push_back({id, rows});
    return out;
}

bool TLoggingCopyIntents::RepairDue() const
{
    std::scoped_lock guard(lock_);
    return !due_.empty();
}

void TLoggingCopyIntents::Repaired(int64_t id)
{
    std::scoped_lock guard(lock_);
    if (!due_.erase(id)) return;
    if (open_.empty() && due_.empty())
        TruncateWhenIdle();
    else
        Mark('D', id);
}

}  // namespace server
