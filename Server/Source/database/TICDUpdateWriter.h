// TICDUpdateWriter: writes the update journal, one transaction per call of
// WriteUpdates, into the current journal file of the owner's UpdatesFolder
// (format: UpdateJournalFormat.h). Owned by TICDDatabases.
//
// Each transaction is written with one write to the file: "#S", its
// statement lines, "#C". So a transaction is on disk whole or, after a crash
// in the middle of the write, without its "#C" (the replay never applies
// it). When a write fails, what it wrote is cut off again, so a later
// transaction never joins a broken line; if even that fails the writer moves
// on to the next file. The write goes straight to the operating system (no
// buffer in the process): a killed process loses no complete transaction.
//
// Threads: any thread journals through WriteUpdates; Lock serialises every
// write and every change of file. The update thread holds Lock only while it
// switches files (ProcessOutStandingDatabaseUpdates), not while it replays. Lock order: a
// connection's lock before this lock, never the reverse. Logs through the
// owner's DoLog (never with Lock's data inconsistent).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDDatabases;

class TICDUpdateWriter {
public:
    explicit TICDUpdateWriter(TICDDatabases& databases);
    ~TICDUpdateWriter();
    TICDUpdateWriter(const TICDUpdateWriter&) = delete;
    TICDUpdateWriter& operator=(const TICDUpdateWriter&) = delete;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Opens a new current file: with advance the current one is closed and
    // the owner's UpdateFileNo incremented first. The file is created empty.
    // Call with Lock held, or before other threads write.
    void InitialiseWriter(bool advance);
    // One journal transaction of the statements, in order. True when the
    // whole transaction, "#C" included, was written. Switches to the next
    // file after the 10,001st transaction of a file.
    bool WriteUpdates(const std::vector<std::string>& statements);
    // The same for statement lines already in the journal's form
    // (AppendStatementLine), CR LF included.
    bool WriteLines(std::string_view lines);
    // The update thread's switch to the next file; the name of the file it
    // closed (empty when none was open). As InitialiseWriter(true) under
    // Lock, but the next file is created (and its number reserved) before
    // the lock is taken and the closed one closed after it is let go: the
    // threads that journal (the routing thread among them) wait only for the
    // swap, not for the file system. Call without Lock, on the one thread
    // that lists and replays the closed files (the next file exists before
    // it is current).
    std::string SwitchFile();
    // Closes the current file; deletes it when it holds no byte.
    void UninitialiseWriter();

    // Name (without folder) of the current file; empty before the first
    // InitialiseWriter.
    std::string FileName() const;
    // Transactions written to the current file.
    int32_t TransactionCount() const { return transactionCount_.load(); }

private:
    void CloseFile();
    void Log(const std::string& operation, const std::string& message);

    TICDDatabases& databases_;
    TRankedMutex<TLockRank::UpdateWriter> lock_;
    mutable std::mutex nameLock_;  // never held while another is taken: guards fileName_ for readers without Lock
    std::string fileName_;
    int fd_ = -1;
    int64_t fileSize_ = 0;
    std::atomic<int32_t> transactionCount_{0};
    std::string buffer_;
};

}  // namespace server
