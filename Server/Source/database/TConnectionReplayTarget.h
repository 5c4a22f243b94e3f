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
// On an SQLite file the replay runs on a session of its own
// (TSQLiteReplaySession), where each statement shape is compiled once and a
// group's updates of the rows it inserts are folded into their inserts
// (TSQLiteInsertFolding), unless the file keeps no write-ahead log or cannot
// be opened so (then, and on every other database, it runs on the connection
// itself).
//
// Used by the update thread while it holds the connection's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Server/Source/database/IReplayTarget.h"
#include "common/sql/TBoundStatement.h"
#include "common/sql/TSQLTableDef.h"

namespace common {
class TSQLDatabaseConnectionItem;
}

namespace server {

class TSQLiteInsertFolding;
class TSQLiteReplaySession;

class TConnectionReplayTarget : public IReplayTarget {
public:
    TConnectionReplayTarget(common::TSQLDatabaseConnectionItem& connection, std::string journalOwner);
    ~TConnectionReplayTarget() override;
    TConnectionReplayTarget(const TConnectionReplayTarget&) = delete;
    TConnectionReplayTarget& operator=(const TConnectionReplayTarget&) = delete;

    std::string DatabaseName() const override;
    bool Connected() const override;
    TReplayResult StartTransaction() override;
    TReplayResult Run(const std::vector<const std::string*>& statements, const TReplayPosition* position) override;
    TReplayResult Commit() override;
    void Rollback() override;
    TReplayResult ReadPosition(TReplayPosition& position) override;
    void RunAsText(bool asText) override { asText_ = asText; }

    // Joining statements into one text (PostgreSQL only); on by default.
    bool JoinStatements = true;
    // Running each plain statement as its shape, prepared once on the
    // connection, with its literal values bound (TBoundStatement); on by
    // default. A statement that is not split is joined or run as its text.
    bool PrepareStatements = true;
    // Joined plain statements as EXECUTEs of their shapes prepared on the
    // server (PostgreSQL only); on by default.
    bool PrepareOnServer = true;
    // Shapes prepared on the server at the most; later ones run as text.
    size_t MaxServerShapes = 1000;
    // Replaying into an SQLite file on a session of the replay's own; on
    // by default.
    bool OwnSQLiteSession = true;
    // On the own SQLite session, the updates of a row inserted in the same
    // group folded into its insert (TSQLiteInsertFolding); on by default.
    bool FoldInserts = true;
    // Retries of a statement that the server found busy.
    int Retries = 3;
    // How long the own SQLite session waits for a locked database before a
    // statement fails busy (as long as the connection's driver waits);
    // taken when the session opens.
    int BusyTimeoutMs = 1000;
    // Whether the open transaction (or, outside one, the next) runs on the
    // replay's own SQLite session.
    bool OnOwnSession() const { return session_ != nullptr && onSession_; }
    // Updates folded into inserts on the own session since it opened.
    int64_t FoldedStatements() const;

    // The table that keeps the replay position.
    static const common::TSQLTableDef& PositionTable();
    // The statement that writes a position of this journal; with Over, only
    // where the row still holds that position.
    std::string PositionSQL(const TReplayPosition& position, const TReplayPosition* Over = nullptr) const;
    // True when the statement may be joined with others into one text.
    static bool IsSelfContained(std::string_view sql);

private:
    TReplayResult Exec(const std::string& sql);
    // The statements on the connection: joined where they may be, else each
    // as its shape with values bound, or as its text.
    TReplayResult RunOnConnection(const std::vector<const std::string*>& statements);
    // The statement's shape prepared with its values bound; false (nothing
    // run) when it is not split.
    bool ExecBound(const std::string& sql, TReplayResult& result);
    TReplayResult Failed(const std::exception& e, const char* context = "Update Thread");
    TReplayResult EnsurePositionTable();
    // Picks where the next transaction or read runs: the own session when it
    // serves this connection (opened here on first use), else the connection.
    void ChooseSession();
    // Runs on the own session with the retries of a busy database.
    template <class Step>
    TReplayResult OnSession(Step&& step);
    TReplayResult ExecOnSession(const std::string& sql);
    // The group's statements on the own session, the updates of its inserts folded.
    TReplayResult RunFolded(const std::vector<const std::string*>& statements);
    TReplayResult FlushChunk();
    // The server process of the connection's session; clears the shapes
    // prepared on another. False when it cannot be read.
    bool CheckServerSession();
    // The statement as an EXECUTE of its shape in execText_, the shape
    // prepared first when new (result says how that went); false when the
    // statement runs as its text. Runs the joined statements before a new
    // shape first.
    bool AsServerExecute(const std::string& sql, TReplayResult& result);


    common::TSQLDatabaseConnectionItem& connection_;
    const std::string owner_;
    bool positionTableReady_ = false;
    std::string chunk_;
    common::TBoundStatement bound_;
    std::unique_ptr<TSQLiteReplaySession> session_;
    std::unique_ptr<TSQLiteInsertFolding> folding_;  // on session_
    // Shapes (with their values' kinds) prepared on the server, by their
    // name's number; -1 for one that could not be prepared.
    std::unordered_map<std::string, int> serverShapes_;
    int nextServerShape_ = 0;
    int64_t serverProcess_ = -1;
    bool serverPrepareNow_ = false;
    bool asText_ = false;
    std::string shapeKey_;
    std::string execText_;
    bool sessionTried_ = false;
    bool onSession_ = false;
    // The position the database held when last read or committed through
    // this target, and the one written in the open transaction.
    TReplayPosition known_;
    bool knownValid_ = false;
    TReplayPosition pending_;
    bool pendingValid_ = false;
};

}  // namespace server
