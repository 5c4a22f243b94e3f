// TExtensionDirectoryPrefetch: the extension directory's select, by far the
// largest read of the configuration load, read ahead while the load's other
// steps run: on a second connection to the configuration database, on a
// thread of its own. The entries it builds and every log line the read writes
// are held until the load reaches the directory's step, which then gives the
// lines out in their order and places the entries, exactly as if the step had
// read them itself at that moment; a failure is reported by that step, with
// the same lines, as before.
//
// Reading earlier cannot change what loads. The select reads Contact_Header,
// Contact_Numbers and Contact_Items, which no step before the directory's
// reads, and builds its entries from its own rows alone. The steps that link
// to the entries (the contact statuses) and the other read of Contact_Items
// (the mailbox addresses) come after the directory's step, which waits for
// the read: they still read after it, as before. Each select is one statement
// and sees one state of the database on every server; the load as a whole
// was never one snapshot (each step reads in a transaction of its own).
//
// When a second connection cannot be made (the server refuses it, or the
// database is an in-memory one that only the load's connection sees), the
// directory's step reads on the load's connection as before; the failed
// attempt leaves no log line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

class TExtensionDirectoryPrefetch {
public:
    // Starts the read on `model`'s database for `load`, whose log events
    // receive the read's lines when Finish gives them out.
    TExtensionDirectoryPrefetch(const TICDConfigurationLoad& load, common::TSQLDatabaseConnectionItem& model);
    // Waits for the thread.
    ~TExtensionDirectoryPrefetch();
    TExtensionDirectoryPrefetch(const TExtensionDirectoryPrefetch&) = delete;
    TExtensionDirectoryPrefetch& operator=(const TExtensionDirectoryPrefetch&) = delete;

    // Waits for the read. True when it ran: the entries read, the failure
    // flag of the read, and its log lines given out (to the model's owner
    // and to the load's OnDebugEvent, in the order written). False when it
    // did not (no second connection, or the model's connection has been
    // closed since): nothing given out, and the caller reads as before.
    // Answers once.
    bool Finish(std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries, uint8_t& failed);

private:
    struct TLine {
        bool Connection;  // the connection's log (else the load's OnDebugEvent)
        std::string Text;
    };

    void Run();

    const TICDConfigurationLoad& load_;
    common::TSQLDatabaseConnectionItem& model_;
    // The second connection's own list, whose log lines are held.
    common::TKTSQLDatabase database_;
    common::TSQLDatabaseConnectionItem* connection_ = nullptr;
    // Reads the directory with the load's conventions; its lines are held.
    TICDConfigurationLoad reader_;
    // Written by the thread alone until it has been joined.
    std::vector<TLine> lines_;
    bool holdLines_ = false;
    bool connected_ = false;
    uint8_t failed_ = 1;
    std::vector<std::unique_ptr<TExtensionDirectoryNode>> entries_;
    std::thread thread_;
    bool finished_ = false;
};

}  // namespace server
