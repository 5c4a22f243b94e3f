/*
 * Appends framed transactions to the current journal file and moves from file to file.
 * WriteUpdates formats statements and passes them to WriteLines, which writes under lock_ and
 * rolls over by InitialiseWriter when a file is full. SwitchFile makes the same move from outside.
 * The descriptor, size, count and buffer change together under lock_, while the name has a lock of
 * its own; where both are needed, lock_ comes first.
 */
#include "Server/Source/database/TICDUpdateWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/SQLText.h"
#include "common/platform/WriteAll.h"

namespace server {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

TICDUpdateWriter::TICDUpdateWriter(TICDDatabases& databases) : databases_(databases) {}

TICDUpdateWriter::~TICDUpdateWriter() { CloseFile(); }

std::string TICDUpdateWriter::FileName() const
{
    std::scoped_lock lock(nameLock_);
    return fileName_;
}

void TICDUpdateWriter::Log(const std::string& operation, const std::string& message)
{
    databases_.DoLog(common::QuotedFields({operation, "Exception", message}));
}

void TICDUpdateWriter::CloseFile()
{
    // Resetting to -1 makes a second close harmless, and WriteLines refuses to write while it
    // stands.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TICDUpdateWriter::InitialiseWriter(bool advance)
{
    if (advance) {
        CloseFile();
        databases_.NextUpdateFileNo();
    }
    transactionCount_ = 0;
    const std::string name = UpdateFileName(databases_.UpdateFileNo.load());
    {
        std::scoped_lock lock(nameLock_);
        fileName_ = name;
    }
    CloseFile();
    const std::string path = databases_.UpdatesFolder + name;
    // O_APPEND matters after a cut: the next write lands at the shortened end, not at the old
    // offset beyond it, which would leave a gap of zero bytes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
    fileSize_ = 0;
    if (fd_ < 0) Log("InitialiseWriter", path + ": " + ErrnoText());
}

std::string TICDUpdateWriter::SwitchFile()
{
    // The number the switch will take, unless a writer's own switch (after
    // a file's last transaction) takes it first: then this file is that
    // writer's current one, and only this descriptor of it is closed.
    const int64_t next = databases_.UpdateFileNo.load() + 1;
    databases_.RuntimeIndexes.FileNumberUsed(next);
    const std::string nextName = UpdateFileName(next);
    const int made = ::open((databases_.UpdatesFolder + nextName).c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
    // Unless the swap below succeeds, the descriptor left over is the new one, not the old.
    int closing = made;
    std::string closed;
    {
        std::scoped_lock lock(lock_);
        closed = FileName();
        // With number 7, next is 8. If a writer has rolled over to 8 meanwhile, 8 + 1 no longer
        // matches and the other branch advances to 9.
        if (made >= 0 && databases_.UpdateFileNo.load() + 1 == next) {
            closing = fd_;
            fd_ = made;
            fileSize_ = 0;
            transactionCount_ = 0;
            databases_.NextUpdateFileNo();  // `next`, already reserved
            std::scoped_lock nameHold(nameLock_);
            fileName_ = nextName;
        } else {
            InitialiseWriter(true);
        }
    }
    if (closing >= 0) ::close(closing);
    return closed;
}

bool TICDUpdateWriter::WriteUpdates(const std::vector<std::string>& statements)
{
    std::string lines;
    // Formatted before lock_ is taken, so other writers don't wait for it.
    for (const std::string& sql : statements) AppendStatementLine(lines, sql);
    return WriteLines(lines);
}

bool TICDUpdateWriter::WriteLines(std::string_view lines)
{
    std::scoped_lock lock(lock_);
    if (fd_ < 0) {
        Log("WriteUpdates", "no journal file is open");
        return false;
    }
    buffer_.clear();
    buffer_.append(JournalStartToken).append(JournalLineEnd);
    buffer_.append(lines);
    buffer_.append(JournalCommitToken).append(JournalLineEnd);

    if (!common::WriteAll(fd_, buffer_)) {
        // Logged before ftruncate, which may overwrite errno.
        Log("WriteUpdates", FileName() + ": " + ErrnoText());
        // Cut off what this transaction left, so that the next transaction
        // starts on a line of its own; failing that, go on in a new file.
        if (::ftruncate(fd_, fileSize_) != 0) {
            Log("WriteUpdates", FileName() + ": " + ErrnoText());
            InitialiseWriter(true);
        }
        return false;
    }
    // Grows only after a whole write, so it marks the cut point: at 300 bytes, a write that fails
    // after 40 is cut back to 300.
    fileSize_ += static_cast<int64_t>(buffer_.size());
    // clear() would keep the room of one huge transaction; the swap frees it above 1 MiB.
    if (buffer_.capacity() > (1u << 20)) std::string().swap(buffer_);
    if (++transactionCount_ > MaxTransactionsPerFile) InitialiseWriter(true);
    return true;
}

void TICDUpdateWriter::UninitialiseWriter()
{
    std::scoped_lock lock(lock_);
    const std::string name = FileName();
    if (name.empty()) return;
    CloseFile();
    const std::string path = databases_.UpdatesFolder + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size == 0 && ::unlink(path.c_str()) != 0)
        Log("UninitialiseWriter", path + ": " + ErrnoText());
}

}  // namespace server
