// TPendingWrites: the marker of the direct writes whose contacts are in the
// configuration database but not yet (or not wholly) in the logging
// database, and the one owner of that file for its whole life.
//
// A direct write is two commits: the configuration database, then the
// logging database. Write runs one of them from start to end under the
// marker's lock: it first repairs what an earlier write left marked, adds
// the write's contacts to the marker and flushes the file and its folder to
// the disk (a kill or power loss after the first commit still finds them),
// runs the two commits, and takes the contacts off again once both
// committed. When the logging database refuses the second commit, or is
// gone, the contacts stay marked: Repair copies each marked contact whole
// from the configuration database into the logging one (its rows there
// deleted first, so a copy made twice is the same copy) and then takes it
// off. Repair runs only on the writing thread: before each write, when a
// database connects (queued to that thread), and on the thread's idle passes
// while something is marked, at most once per RetryMs after a copy that
// failed.
//
// The file holds one contact reference a line. Without a file name (a test
// of the databases alone) nothing is marked and nothing repaired.
//
// Threads: the databases' offline thread; the lock keeps any other caller
// (a test) in step with it. Inside the lock the two databases' connection
// locks are taken, one at a time, and the databases' log is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

class TICDDatabases;

class TPendingWrites {
public:
    static constexpr uint64_t RetryMs = 10000;

    explicit TPendingWrites(TICDDatabases& db) : db_(db) {}
    TPendingWrites(const TPendingWrites&) = delete;
    TPendingWrites& operator=(const TPendingWrites&) = delete;

    // The marker file; set before the first write.
    void SetFile(const std::string& path);
    std::string File() const;
    // The contacts marked now, read from the file.
    std::set<std::string> Contacts() const;
    // Whether the file names a contact; without the lock, for any thread.
    bool Marked() const { return marked_.load(); }

    enum TOutcome {
        pwWritten,        // both commits: nothing of it is marked
        pwPending,        // the configuration commit; the logging database went away, the contacts stay marked
        pwRefused,        // the configuration commit; the logging database refused, the contacts stay marked
        pwFirstFailed,    // the configuration commit failed: nothing written, nothing marked
        pwNotMarked,      // the marker could not be written: nothing written
        pwRepairLinkLost  // an earlier write is still marked and a database is gone: nothing written
    };
    // One direct write of `contacts`. `first` and `second` run the two
    // commits (true: committed); `secondConnected` tells, after a failed
    // second commit, whether the logging database is still there.
    TOutcome Write(const std::vector<std::string>& contacts, const std::function<bool()>& first,
                   const std::function<bool()>& second, const std::function<bool()>& secondConnected);
    // 0 when nothing is marked afterwards; 2 when a database is not
    // connected; else the code of the statement the logging database refused
    // (the contacts stay marked and the refusal is reported once).
    int32_t Repair();
    // Repair on an idle pass: only with something marked, both databases
    // connected and RetryMs passed since a copy that failed.
    void RepairWhenDue();

private:
    int32_t RepairLocked();
    // The marker naming `contacts`, durably; the file removed for none.
    bool Store(const std::set<std::string>& contacts);
    std::set<std::string> Load() const;

    TICDDatabases& db_;
    mutable TRankedMutex<TLockRank::PendingWrites> mutex_;
    std::string file_;
    std::atomic<bool> marked_{false};  // written under mutex_: the file names a contact
    uint64_t nextRetryMs_ = 0;      // under mutex_: no repair on an idle pass before it
    std::string reportedRefusal_;   // under mutex_: the contacts whose refusal was reported
};

}  // namespace dirsync
