// TConfigurationReadAhead: the configuration load's reads that need nothing
// the steps before them build, read ahead while those steps run: on a second
// connection to the configuration database, on a thread of its own. Two are
// read, one after the other: the extension directory's select, by far the
// largest read of the load, then the mailbox addresses. What each read builds
// and every log line it writes are held until the load reaches that read's
// step, which then gives the lines out in their order and places what was
// read, exactly as if the step had read it itself at that moment; a failure
// is reported by that step, with the same lines, as before.
//
// Reading earlier cannot change what loads. The directory's select reads
// Contact_Header, Contact_Numbers and Contact_Items, the mailbox addresses
// Contact_Items; no step before the directory's reads those tables, and each
// read builds from its own rows alone. The steps that link to the entries
// (the contact statuses) come after the directory's step, which waits for
// the directory's read; the mailbox addresses are still read after the
// directory, as before. Each select is one statement and sees one state of
// the database on every server; the load as a whole was never one snapshot
// (each step reads in a transaction of its own).
//
// When a second connection cannot be made (the server refuses it, or the
// database is an in-memory one that only the load's connection sees), each
// step reads on the load's connection as before; the failed attempt leaves
// no log line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

class TConfigurationReadAhead {
public:
    // Starts the reads on `model`'s database for `load`, whose log events
    // receive the reads' lines when the Finish calls give them out.
    TConfigurationReadAhead(const TICDConfigurationLoad& load, common::TSQLDatabaseConnectionItem& model);
    // Waits for the thread.
    ~TConfigurationReadAhead();
    TConfigurationReadAhead(const TConfigurationReadAhead&) = delete;
    TConfigurationReadAhead& operator=(const TConfigurationReadAhead&) = delete;

    // Waits for the directory's read. True when it ran: the entries read, the
    // failure flag of the read, and its log lines given out (to the model's
    // owner and to the load's OnDebugEvent, in the order written). False when
    // it did not (no second connection, or the model's connection has been
    // closed since): nothing given out, and the caller reads as before.
    // Answers once.
    bool FinishExtensionDirectory(std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries, uint8_t& failed);
    // The same for the mailbox addresses (as ReadMailboxAddresses gives them).
    bool FinishMailboxAddresses(std::vector<std::string>& addresses, uint8_t& failed);

private:
    struct TLine {
        bool Connection;  // the connection's log (else the load's OnDebugEvent)
        std::string Text;
    };
    // One read's outcome; written by the thread alone until it is marked done.
    struct TRead {
        std::vector<TLine> Lines;
        bool Ran = false;
        uint8_t Failed = 1;
        bool Done = false;
        bool Answered = false;
    };

    void Run();
    void Hold(bool connection, const std::string& text);
    void MarkDone(TRead& read);
    // Waits until `read` is done; true when it ran and the model is still
    // connected, after giving out its lines.
    bool Finish(TRead& read);

    const TICDConfigurationLoad& load_;
    common::TSQLDatabaseConnectionItem& model_;
    // The second connection's own list, whose log lines are held.
    common::TKTSQLDatabase database_;
    common::TSQLDatabaseConnectionItem* connection_ = nullptr;
    // Reads with the load's conventions; its lines are held.
    TICDConfigurationLoad reader_;
    // The read whose lines are being held (the thread's own).
    TRead* holding_ = nullptr;
    TRead directory_;
    std::vector<std::unique_ptr<TExtensionDirectoryNode>> entries_;
    TRead mailboxes_;
    std::vector<std::string> addresses_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::thread thread_;
};

}  // namespace server
