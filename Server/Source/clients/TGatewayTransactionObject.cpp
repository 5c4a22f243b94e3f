/*
 * Carries completed gateway transactions over a restart in a small text file, one line each, and
 * forgets outcomes sent once the gateway is gone. Loading consumes the file, while saving gathers
 * the lines under the lock and then replaces the file by a rename. File errors end quietly in both
 * directions.
 */
#include "Server/Source/clients/TGatewayTransactionObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Server/Source/clients/TGatewayTransactionList.h"

namespace server {

namespace {

std::string PathIn(const std::string& folder, const std::string& name)
{
    return (std::filesystem::path(folder) / name).string();
}

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop resumes at done; an interrupted
        // call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void TGatewayTransactionObject::LoadFromFile(const std::string& folder)
{
    const std::string path = PathIn(folder, FileName);
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return;
        {
            // The inner block closes the stream before the file is removed.
            std::ifstream in(path, std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // The shortest usable line has 40 characters of identifier, a separator and one
                // digit, which makes 42 once the line end is gone.
                if (line.size() < 42) continue;
                auto item = std::make_unique<TGatewayTransactionItem>();
                item->TransactionId = line.substr(0, 40);
                item->Status = gtsCompleted;
                const std::string_view number = Trim(std::string_view(line).substr(40));
                int32_t outcome = 0;
                const auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), outcome);
                // The whole text must be a number of 1 or 2. For "2x" or "3" the item is still
                // added, with its default outcome of 1.
                if (err == std::errc() && end == number.data() + number.size() && (outcome == 1 || outcome == 2))
                    item->Outcome = outcome;
                std::scoped_lock guard(lock_);
                Transactions.Add(std::move(item));
            }
        }
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

void TGatewayTransactionObject::SaveToFile(const std::string& folder)
{
    const std::string path = PathIn(folder, FileName);
    const std::string temporary = path + ".tmp";
    int fd = -1;
    try {
        std::string content;
        {
            std::scoped_lock guard(lock_);
            for (size_t i = 0; i < Transactions.Count(); ++i) {
                const TGatewayTransactionItem* item = Transactions.Items(i);
                if (item->Status != gtsCompleted) continue;
                content += item->TransactionId + " " + std::to_string(item->Outcome) + "\r\n";
            }
        }
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // The data is forced to disk before the rename, so the final name never points at content
        // not yet written.
        const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        // Marks the descriptor as closed, so the handler below cannot close it twice.
        fd = -1;
        if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return;
    } catch (...) {
        if (fd >= 0) ::close(fd);
    }
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
}

void TGatewayTransactionObject::ResetInvokes()
{
    for (size_t i = 0; i < Transactions.Count(); ++i) {
        TGatewayTransactionItem* item = Transactions.Items(i);
        // Clears the identifiers along with the invoke list, so no completed item refers to an
        // entry that is gone.
        if (item->Status == gtsCompleted) item->InvokeId = 0;
    }
    Invokes.Clear();
}

}  // namespace server
