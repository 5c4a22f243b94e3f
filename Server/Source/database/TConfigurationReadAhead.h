// TConfigurationReadAhead: reads of the configuration load that need
// nothing the steps before them build, read ahead while those steps run: on
// a second connection to the configuration database, on a thread of its own,
// one after the other in the order given (the order of their steps). The load
// runs two: the queue filters and their items, then, on another, the
// extension directory's select (by far the largest read of the load) and the
// mailbox addresses. What each read builds and every log line it writes are
// held until the load reaches that read's step, which then gives the lines
// out in their order and places what was read, exactly as if the step had
// read it itself at that moment; a failure is reported by that step, with the
// same lines, as before.
//
// Reading earlier cannot change what loads. A read builds from its own rows
// alone, and its placing, which links it to what the steps before it built,
// stays at its step. The tables read ahead are read by no step before their
// read's own (Queue_Filters, Queue_Filter_Items; Contact_Header,
// Contact_Numbers, Contact_Items), and the reads that depend on one another
// keep their order on one connection: the items after their filters, the
// mailbox addresses (Contact_Items again) after the directory, and the steps
// that link to the directory's entries (the contact statuses) after the
// directory's step, which waits for its read. Each select is one statement
// and sees one state of the database on every server; the load as a whole
// was never one snapshot (each step reads in a transaction of its own).
//
// When a second connection cannot be made (the server refuses it, or the
// database is an in-memory one that only the load's connection sees), each
// step reads on the load's connection as before; the failed attempt leaves
// no log line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // One read: runs on `reader` (which has the load's conventions) over the
    // connection given, keeps what it builds in storage of the caller's,
    // which outlives this object, and sets the failure flag as a loader does.
    using TRead = std::function<void(TICDConfigurationLoad& reader, common::TSQLDatabaseConnectionItem* c,
                                     uint8_t& failed)>;

    // Starts the reads on `model`'s database for `load`, whose log events
    // receive the reads' lines when Finish gives them out.
    TConfigurationReadAhead(const TICDConfigurationLoad& load, common::TSQLDatabaseConnectionItem& model,
                            std::vector<TRead> reads);
    // Waits for the thread.
    ~TConfigurationReadAhead();
    TConfigurationReadAhead(const TConfigurationReadAhead&) = delete;
    TConfigurationReadAhead& operator=(const TConfigurationReadAhead&) = delete;

    // Waits for read `index` (reads after it may still run). True when it
    // ran: its storage filled, `failed` its failure flag, and its log lines
    // given out (to the model's owner and to the load's OnDebugEvent, in the
    // order written); the caller then places what it built. False when it
    // did not (no second connection, or the model's connection has been
    // closed since): nothing given out, and the caller reads as before.
    // Answers once for each read.
    bool Finish(size_t index, uint8_t& failed);

private:
    struct TLine {
        bool Connection;  // the connection's log (else the load's OnDebugEvent)
        std::string Text;
    };
    // One read's outcome; written by the thread alone until it is marked done.
    struct TOutcome {
        TRead Read;
        std::vector<TLine> Lines;
        bool Ran = false;
        uint8_t Failed = 1;
        bool Done = false;
        bool Answered = false;
    };

    void Run();
    void Hold(bool connection, const std::string& text);
    void MarkDone(TOutcome& outcome);

    const TICDConfigurationLoad& load_;
    common::TSQLDatabaseConnectionItem& model_;
    // The second connection's own list, whose log lines are held.
    common::TKTSQLDatabase database_;
    common::TSQLDatabaseConnectionItem* connection_ = nullptr;
    // Reads with the load's conventions; its lines are held.
    TICDConfigurationLoad reader_;
    // The read whose lines are being held (the thread's own).
    TOutcome* holding_ = nullptr;
    std::vector<TOutcome> outcomes_;
    std::mutex mutex_;  // never held while another is taken
    std::condition_variable done_;
    std::thread thread_;
};

}  // namespace server
