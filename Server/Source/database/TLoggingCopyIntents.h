// TLoggingCopyIntents: the configuration changes whose copy in the logging
// database is not known to be there. A change names the rows it writes (each
// statement's table and the WHERE clause that selects its rows) in the file
// "Copies.db" of the journal folder before it commits in the configuration
// database, and is marked done once its copy is written into the logging
// database or taken by the journal. A change that a kill leaves open, or
// whose copy could be neither written nor journalled, is due: its rows are
// copied again from the configuration database into the logging database,
// as they stand there then (TICDDatabases::RepairLoggingCopies), once
// everything journalled before has been replayed. So the two databases
// agree again whatever moment of a change the process died at.
//
// The file, lines ended by CR LF:
//   "#B <n>"                 a change begins
//   "#R <table> <where>"     one statement's rows (the journal's line encoding)
//   "#C <n>"                 its rows are all written (without it the change
//                            never reached its commit: nothing to repair)
//   "#D <n>"                 its copy is in
// It is emptied whenever no change is open or due.
//
// Threads: the change handlers (any thread) and the update thread (repairs).
// Lock: its own, never held while a database is used; it may be taken while
// a connection's lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace server {

class TLoggingCopyIntents {
public:
    struct TRows {
        std::string Table;
        std::string Where;  // empty: every row of the table
        bool operator==(const TRows&) const = default;
    };
    struct TChange {
        int64_t Id = 0;
        std::vector<TRows> Rows;
    };

    TLoggingCopyIntents() = default;
    ~TLoggingCopyIntents();
    TLoggingCopyIntents(const TLoggingCopyIntents&) = delete;
    TLoggingCopyIntents& operator=(const TLoggingCopyIntents&) = delete;

    // Opens "Copies.db" in the folder (ending with "/"); the changes the last
    // run left open are due. False when the file cannot be opened.
    bool Open(const std::string& folder);
    void Close();
    bool IsOpen() const;

    // Writes a change's rows before its commit: its identifier (above 0);
    // 0 when nothing needs writing (no rows, or the file is not open: there
    // is no journal); -1 when the file refused it (the change must not go
    // ahead).
    int64_t Begin(const std::vector<TRows>& rows);
    // The change's copy is written or journalled, or the change did not
    // commit: nothing to repair.
    void Done(int64_t id);
    // The change committed and its copy could be neither written nor
    // journalled: due for repair in this run.
    void Keep(int64_t id);

    // The changes due for repair, oldest first.
    std::vector<TChange> Due() const;
    bool RepairDue() const;
    // A due change whose rows have been copied again.
    void Repaired(int64_t id);

    static constexpr const char* FileName = "Copies.db";

private:
    void Append(const std::string& text);
    void Mark(char kind, int64_t id);
    void TruncateWhenIdle();

    mutable std::mutex lock_;  // never held while another is taken
    int fd_ = -1;
    int64_t next_ = 1;
    std::set<int64_t> open_;
    std::map<int64_t, std::vector<TRows>> rows_;  // of the open changes
    std::map<int64_t, std::vector<TRows>> due_;
};

}  // namespace server
