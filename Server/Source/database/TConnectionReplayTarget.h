// TConnectionReplayTarget: the replay target on a real connection (the
// logging connection), with the replay position kept in the table
// Journal_Replay_Position of that database, created on first use: one row per
// journal (Journal_Owner: the machine and the journal folder, so that servers
// sharing a logging database keep their positions apart), with Journal_File
// and Transaction_No.
//
// On PostgreSQL the statements of a group are sent several at a time, joined
// into one text, which saves a round trip per statement; only statements
// that are lexically whole (no statement separator, comment, backslash,
// dollar quote or NUL outside or inside their literals, every literal and
// quoted name closed) are joined, so joining can never change what a
// statement means. Every other statement, and every statement on the other
// servers, is run on its own.
//
// Used by the update thread while it holds the connection's lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/database/IReplayTarget.h"
#include "common/sql/TBoundStatement.h"
#include "common/sql/TSQLTableDef.h"

namespace common {
class TSQLDatabaseConnectionItem;
}

namespace server {

class TConnectionReplayTarget : public IReplayTarget {
public:
    TConnectionReplayTarget(common::TSQLDatabaseConnectionItem& connection, std::string journalOwner)
        : connection_(connection), owner_(std::move(journalOwner))
    {
    }

    std::string DatabaseName() const override;
    bool Connected() const override;
    TReplayResult StartTransaction() override;
    TReplayResult Run(const std::vector<const std::string*>& statements, const TReplayPosition* position) override;
    TReplayResult Commit() override;
    void Rollback() override;
    TReplayResult ReadPosition(TReplayPosition& position) override;

    // Joining statements into one text (PostgreSQL only); on by default.
    bool JoinStatements = true;
    // Running each plain statement as its shape, prepared once on the
    // connection, with its literal values bound (TBoundStatement); on by
    // default. A statement that is not split is joined or run as its text.
    bool PrepareStatements = true;
    // Retries of a statement that the server found busy.
    int Retries = 3;

    // The table that keeps the replay position.
    static const common::TSQLTableDef& PositionTable();
    // The statement that writes a position of this journal; with Over, only
    // where the row still holds that position.
    std::string PositionSQL(const TReplayPosition& position, const TReplayPosition* Over = nullptr) const;
    // True when the statement may be joined with others into one text.
    static bool IsSelfContained(std::string_view sql);

private:
    TReplayResult Exec(const std::string& sql);
    // The statement's shape prepared with its values bound; false (nothing
    // run) when it is not split.
    bool ExecBound(const std::string& sql, TReplayResult& result);
    TReplayResult Failed(const std::exception& e);
    TReplayResult EnsurePositionTable();

    common::TSQLDatabaseConnectionItem& connection_;
    const std::string owner_;
    bool positionTableReady_ = false;
    std::string chunk_;
    common::TBoundStatement bound_;
    // The position the database held when last read or committed through
    // this target, and the one written in the open transaction.
    TReplayPosition known_;
    bool knownValid_ = false;
    TReplayPosition pending_;
    bool pendingValid_ = false;
};

}  // namespace server
