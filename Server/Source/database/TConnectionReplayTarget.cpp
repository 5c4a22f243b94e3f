/*
 * Applies groups of replayed SQL statements to a database and moves a stored position in the same
 * transaction, so that data and position commit or roll back together. ReadPosition comes first;
 * each group then takes StartTransaction, Run and Commit, or Rollback after a failure.
 * StartTransaction picks the route: a separate SQLite session, where inserts may be folded, or the
 * shared connection, where PostgreSQL can take many statements joined in one text. The position
 * last read or committed is remembered and made a condition of the next update, which is how a
 * second writer is noticed.
 */
#include "Server/Source/database/TConnectionReplayTarget.h"

#include <chrono>
#include <thread>

#include "Server/Source/database/TSQLiteInsertFolding.h"
#include "Server/Source/database/TSQLiteReplaySession.h"
#include "common/SQLText.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/TSQLDialect.h"

namespace server {

using common::dbegNoError;
using common::TDBErrorGroup;

namespace {

// Joined texts stay below this size.
constexpr size_t MaxJoinedText = 256 * 1024;

// ASCII alone: asked for characters of every statement, and names are ASCII.
bool IsIdentifierChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

// Holds one row for each journal owner. The column names are spelled out again in PositionSQL,
// EnsurePositionTable and ReadPosition and must stay the same in all of them.
const common::TSQLTableDef& TConnectionReplayTarget::PositionTable()
{
    static const common::TSQLTableDef table{
        "Journal_Replay_Position",
        {{"Journal_Owner", common::TSQLColumnType::Text, 255},
         {"Journal_File", common::TSQLColumnType::Text, 40},
         {"Transaction_No", common::TSQLColumnType::Integer, 0}},
        {"Journal_Owner"},
        {},
    };
    return table;
}

// With `Over` the update is a compare-and-set: going from transaction 41 to 45 of a file, it
// matches just while the row still says 41, and changes no row if someone else has moved it.
// Without `Over` it overwrites whatever is there.
std::string TConnectionReplayTarget::PositionSQL(const TReplayPosition& position, const TReplayPosition* Over) const
{
    std::string sql = "update Journal_Replay_Position set Journal_File = " + common::SQLQuoted(position.FileName) +
                      ", Transaction_No = " + std::to_string(position.Transaction) +
                      " where Journal_Owner = " + common::SQLQuoted(owner_);
    if (Over)
        sql += " and Journal_File = " + common::SQLQuoted(Over->FileName) +
               " and Transaction_No = " + std::to_string(Over->Transaction);
    return sql;
}

// Tells whether a statement can share one text with others, separated by semicolons, and keep its
// meaning. A semicolon inside quotes, as in 'a;b', is accepted; one outside is not. False is no
// error: the statement is then run by itself.
bool TConnectionReplayTarget::IsSelfContained(std::string_view sql)
{
    enum { Plain, InText, InName } state = Plain;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        // Refused even inside quotes: a NUL can end the text early, and whether a backslash
        // escapes the next character depends on a server setting.
        if (c == '\0' || c == '\\') return false;
        switch (state) {
        case Plain:
            // A semicolon would begin a second statement, and a dollar sign may open a
            // dollar-quoted text that this scan does not follow.
            if (c == ';' || c == '$') return false;
            // An open comment would swallow the separator and run into the next statement.
            if ((c == '-' && next == '-') || (c == '/' && next == '*')) return false;
            // An escape string literal (E'...') reads backslashes: not joined.
            if ((c == 'E' || c == 'e') && next == '\'' && (i == 0 || !IsIdentifierChar(sql[i - 1]))) return false;
            if (c == '\'') state = InText;
            else if (c == '"') state = InName;
            break;
        case InText:
            if (c == '\'') {
                // A doubled quote stands for one quote in the text: in 'it''s' the scan steps over
                // the pair and stays inside.
                if (next == '\'') ++i;
                else state = Plain;
            }
            break;
        case InName:
            if (c == '"') {
                if (next == '"') ++i;
                else state = Plain;
            }
            break;
        }
    }
    // Ending inside a quote means that it was not closed and would reach into the next statement.
    return state == Plain;
}

// Opens and reads nothing; the session and the position table wait for the first ReadPosition or
// StartTransaction.
TConnectionReplayTarget::TConnectionReplayTarget(common::TSQLDatabaseConnectionItem& connection,
                                                 std::string journalOwner)
    : connection_(connection), owner_(std::move(journalOwner))
{
}

TConnectionReplayTarget::~TConnectionReplayTarget() = default;

std::string TConnectionReplayTarget::DatabaseName() const { return connection_.DatabaseItem().Name; }

bool TConnectionReplayTarget::Connected() const { return connection_.IsConnected(); }

// Turns an exception into a result with the connection's own classification. A code of 0 becomes
// -1, because 0 would read as success.
TReplayResult TConnectionReplayTarget::Failed(const std::exception& e, const char* context)
{
    TReplayResult r;
    r.ErrorCode = connection_.HandleSQLException(e, context, r.Group);
    if (r.ErrorCode == 0) r.ErrorCode = -1;
    return r;
}

TReplayResult TConnectionReplayTarget::Exec(const std::string& sql)
{
    TReplayResult r;
    r.Group = connection_.ExecSQL(sql, r.ErrorCode, Retries, "");
    // After a failure the table may be gone, rolled back or in another database, so the next
    // ReadPosition makes sure of it again.
    if (r.ErrorCode != 0) positionTableReady_ = false;
    return r;
}

// False means that nothing was run and `result` is untouched, so the caller sends the text; true
// means that it ran, well or not, as `result` says. The values are moved out of bound_, which must
// be split again before its next use.
bool TConnectionReplayTarget::ExecBound(const std::string& sql, TReplayResult& result)
{
    if (!PrepareStatements || asText_ || !common::SplitStatementValues(sql, bound_)) return false;
    result = TReplayResult();
    connection_.ExecPrepared(bound_.Shape, std::move(bound_.Values), std::move(bound_.Kinds), result.ErrorCode,
                             Retries, "", result.Group);
    if (result.ErrorCode != 0) positionTableReady_ = false;
    return true;
}

// Decides for the coming work between the SQLite session and the connection. Opening is tried once
// for each connection: after a failure sessionTried_ stays set, so the work stays on the
// connection, without another attempt or log line, until a reconnection.
void TConnectionReplayTarget::ChooseSession()
{
    onSession_ = false;
    if (!connection_.IsConnected()) {
        // Opened afresh after a reconnection: the file may be another by then.
        folding_.reset();
        // Follows folding_, which was built on a reference to this session and must go first.
        session_.reset();
        sessionTried_ = false;
        return;
    }
    if (!OwnSQLiteSession || connection_.Database.Dialect().Kind() != common::TSQLDialectKind::SQLite) return;
    if (!sessionTried_) {
        sessionTried_ = true;
        const common::TSQLConnectionValues values = connection_.Database.ConnectionValues();
        // A data source names its file in the driver's settings, and a
        // private database is the connection's alone: both stay on it.
        if (!values.DataSourceName.empty() || connection_.Database.IsPrivateDatabase()) return;
        std::string error;
        const common::TSQLDialect& dialect = connection_.Database.Dialect();
        // The function passed in refers to the connection's dialect, which must therefore live as
        // long as the session may call it.
        session_ = TSQLiteReplaySession::Open(
            common::EmbeddedDatabaseFile(values.DatabaseName), BusyTimeoutMs,
            [&dialect](std::string_view sql) { return dialect.Translate(sql); }, error);
        if (!session_)
            connection_.Owner().DoLog(common::QuotedFields({"Update Thread", "SQLite session", "Not used", error}));
        else
            folding_ = std::make_unique<TSQLiteInsertFolding>(*session_);
    }
    onSession_ = session_ != nullptr;
}

// Runs one step and turns its exception into a result. A step can be run again from its beginning,
// so it must bear repeating: with Retries at 2, a database that stays busy sees it three times.
template <class Step>
TReplayResult TConnectionReplayTarget::OnSession(Step&& step)
{
    // As the connection runs a statement: a busy database is asked again
    // after a pause, Retries more times at the most.
    for (int attempt = 0;; ++attempt) {
        TReplayResult r;
        try {
            step();
            return r;
        } catch (const std::exception& e) {
            r = Failed(e, "");
        }
        if (r.Group != common::dbegRetry || attempt >= Retries) {
            positionTableReady_ = false;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(common::TSQLDatabaseConnectionItem::RetryPauseMs));
    }
}

// The session has its own handle on the file, yet the connection's state still governs: once that
// is closed, the replay reports a lost connection and does not write on.
TReplayResult TConnectionReplayTarget::ExecOnSession(const std::string& sql)
{
    if (!connection_.IsConnected()) return {-1, common::dbegConnlost};
    // The session binds the values where they stand in the statement.
    if (PrepareStatements && !asText_ && common::SplitStatementShape(sql, bound_))
        return OnSession([this] { session_->Exec(bound_); });
    return OnSession([this, &sql] { session_->Exec(sql); });
}

// Finds out whether statements prepared earlier still exist, by asking PostgreSQL for the process
// that serves this connection. False means that this transaction sends its statements as text.
bool TConnectionReplayTarget::CheckServerSession()
{
    if (!PrepareOnServer || !JoinStatements || !connection_.IsConnected() ||
        connection_.Database.Dialect().Kind() != common::TSQLDialectKind::PostgreSQL)
        return false;
    int32_t error = 0;
    int64_t process = -1;
    connection_.FetchSQL("select pg_backend_pid()", error, Retries, "");
    if (error == 0) {
        try {
            if (!connection_.Query.Eof()) process = connection_.Query.Fields(0).AsInteger();
        } catch (const std::exception&) {
            process = -1;
        }
        connection_.Query.Close();
    }
    // A failed query gives -1, which also differs from a known process and empties the list.
    // nextServerShape_ is not reset, so if the same process answers later, new names cannot
    // collide with those it still holds.
    if (process != serverProcess_) {
        // Prepared statements live and die with the server process.
        serverShapes_.clear();
        serverProcess_ = process;
    }
    return process >= 0;
}

// Three outcomes: true leaves an EXECUTE in execText_; false with a good result means that the
// statement should go as its own text; false with a failed result means that flushing or preparing
// failed and the group must stop.
bool TConnectionReplayTarget::AsServerExecute(const std::string& sql, TReplayResult& result)
{
    result = TReplayResult();
    if (!common::SplitStatementValues(sql, bound_) || bound_.Values.empty()) return false;
    shapeKey_.clear();
    // The kinds are part of the key because they set the parameter types. Values (5,'x') give
    // "it:" before the shape; a NULL counts as 't', since both are declared unknown.
    for (const common::TSQLParamKind kind : bound_.Kinds)
        shapeKey_ += kind == common::TSQLParamKind::Integer ? 'i' : 't';
    shapeKey_ += ':';
    shapeKey_ += bound_.Shape;
    auto found = serverShapes_.find(shapeKey_);
    if (found == serverShapes_.end()) {
        // When the list is full new shapes run as text, while those already prepared go on being
        // used.
        if (serverShapes_.size() >= MaxServerShapes) return false;
        // Whole numbers are bigint (an integer literal that does not fit
        // int4 is one, and one that fits compares and assigns as it would);
        // the rest are typed by where they stand, as a quoted literal or NULL.
        // Prepared alone, after the statements before it have run, so that
        // it is taken as existing only once it does.
        result = FlushChunk();
        if (!result.Ok()) return false;
        const int id = nextServerShape_++;
        // For a shape "insert into T values (?,?)" with an integer and a text, id 7 gives "PREPARE
        // replay_shape_7(bigint,unknown) AS insert into T values ($1,$2)".
        std::string prepare = "PREPARE replay_shape_" + std::to_string(id) + "(";
        for (size_t i = 0; i < bound_.Kinds.size(); ++i) {
            if (i > 0) prepare += ',';
            prepare += bound_.Kinds[i] == common::TSQLParamKind::Integer ? "bigint" : "unknown";
        }
        prepare += ") AS ";
        // The shape holds no text literal: a "?" outside a quoted name is a marker.
        size_t marker = 0;
        bool inName = false;
        for (const char c : bound_.Shape) {
            if (c == '"') inName = !inName;
            if (c == '?' && !inName) prepare += "$" + std::to_string(++marker);
            else prepare += c;
        }
        result = Exec(prepare);
        if (!result.Ok()) {
            // A shape the server will not prepare runs as text from now on,
            // once this group has been rolled back and is applied again.
            if (result.Group != common::dbegConnlost && result.Group != common::dbegRetry)
                serverShapes_.emplace(shapeKey_, -1);
            return false;
        }
        found = serverShapes_.emplace(shapeKey_, id).first;
    }
    // A negative id marks a shape that the server refused before; the result is still good, so the
    // caller joins the plain text.
    if (found->second < 0) return false;
    execText_ = "EXECUTE replay_shape_" + std::to_string(found->second) + "(";
    for (size_t i = 0; i < bound_.Values.size(); ++i) {
        if (i > 0) execText_ += ',';
        switch (bound_.Kinds[i]) {
        case common::TSQLParamKind::Integer: execText_ += bound_.Values[i]; break;
        case common::TSQLParamKind::Null: execText_ += "NULL"; break;
        case common::TSQLParamKind::Text: execText_ += common::SQLQuoted(bound_.Values[i]); break;
        }
    }
    execText_ += ')';
    return true;
}

TReplayResult TConnectionReplayTarget::StartTransaction()
{
    // Drops a position left from a group that was not committed, so that this group's Commit
    // cannot adopt it.
    pendingValid_ = false;
    serverPrepareNow_ = false;
    ChooseSession();
    try {
        if (OnOwnSession()) {
            session_->Begin();
            return {};
        }
        // Asked before the transaction begins, since in PostgreSQL a failed select would abort the
        // transaction around it.
        serverPrepareNow_ = CheckServerSession();
        connection_.Database.StartTransaction();
        return {};
    } catch (const std::exception& e) {
        return Failed(e);
    }
}

TReplayResult TConnectionReplayTarget::FlushChunk()
{
    if (chunk_.empty()) return {};
    TReplayResult r = Exec(chunk_);
    // Cleared after a failure too, so that a failed text is not sent again by the next flush.
    chunk_.clear();
    return r;
}

// Keeps the statements in their order whichever way each one runs: whatever has been joined is
// sent before a statement that must go alone. Joining is for PostgreSQL; elsewhere each statement
// is bound or sent as text.
TReplayResult TConnectionReplayTarget::RunOnConnection(const std::vector<const std::string*>& statements)
{
    const bool join = JoinStatements && connection_.IsConnected() &&
                      connection_.Database.Dialect().Kind() == common::TSQLDialectKind::PostgreSQL;
    chunk_.clear();
    auto flush = [this] { return FlushChunk(); };
    auto add = [&](const std::string& sql) -> TReplayResult {
        if (!join || !IsSelfContained(sql)) {
            TReplayResult r = flush();
            if (!r.Ok()) return r;
            if (ExecBound(sql, r)) return r;
            return Exec(sql);
        }
        const std::string* text = &sql;
        if (serverPrepareNow_ && !asText_) {
            TReplayResult r;
            // May itself flush the chunk to prepare a new shape. execText_ is overwritten by the
            // next call, so it is copied into the chunk below before then.
            if (AsServerExecute(sql, r)) text = &execText_;
            else if (!r.Ok()) return r;
        }
        // With 250,000 bytes joined, a statement of 20,000 would pass the limit of 262,144, so the
        // chunk is sent first. A single statement above the limit still goes, alone in its chunk.
        if (!chunk_.empty() && chunk_.size() + text->size() > MaxJoinedText) {
            TReplayResult r = flush();
            if (!r.Ok()) return r;
        }
        if (!chunk_.empty()) chunk_.append(";\n");
        chunk_.append(*text);
        return {};
    };
    for (const std::string* sql : statements) {
        TReplayResult r = add(*sql);
        if (!r.Ok()) return r;
    }
    TReplayResult r = flush();
    // clear keeps the memory, so after an unusually large statement (capacity above 1 MiB) the
    // buffer is swapped for an empty one.
    if (chunk_.capacity() > 4 * MaxJoinedText) std::string().swap(chunk_);
    return r;
}

// The count belongs to the current folding object and starts again at 0 when a lost connection
// discards it.
int64_t TConnectionReplayTarget::FoldedStatements() const { return folding_ ? folding_->Folded() : 0; }

TReplayResult TConnectionReplayTarget::RunFolded(const std::vector<const std::string*>& statements)
{
    TReplayResult r = OnSession([this] { folding_->Begin(); });
    for (const std::string* sql : statements) {
        if (!r.Ok()) break;
        if (!connection_.IsConnected()) r = {-1, common::dbegConnlost};
        else if (common::SplitStatementShape(*sql, bound_)) r = OnSession([this] { folding_->Exec(bound_); });
        else r = OnSession([this, sql] { folding_->ExecText(*sql); });
    }
    // Inserts may still be held back at this point, so the group counts as run once Flush
    // succeeds. It must come before the position update, whose row count is read straight
    // afterwards.
    if (r.Ok()) r = OnSession([this] { folding_->Flush(); });
    if (!r.Ok()) folding_->Discard();
    return r;
}

// Runs one group inside the open transaction, then moves the position if one is given. Any failure
// leaves the transaction open for the caller to roll back.
TReplayResult TConnectionReplayTarget::Run(const std::vector<const std::string*>& statements,
                                           const TReplayPosition* position)
{
    TReplayResult r;
    // A lone statement has nothing to fold into; one that failed once is
    // tried as its text.
    if (OnOwnSession() && FoldInserts && PrepareStatements && !asText_ && statements.size() > 1) {
        r = RunFolded(statements);
    } else if (OnOwnSession()) {
        for (const std::string* sql : statements) {
            r = ExecOnSession(*sql);
            if (!r.Ok()) return r;
        }
    } else {
        r = RunOnConnection(statements);
    }
    if (!r.Ok() || !position) return r;
    // On its own, so that its row count is its own: none means another
    // session moved the position since this target read or wrote it.
    const std::string positionSQL = PositionSQL(*position, knownValid_ ? &known_ : nullptr);
    r = OnOwnSession() ? ExecOnSession(positionSQL) : Exec(positionSQL);
    if (!r.Ok()) return r;
    const int64_t rows = OnOwnSession() ? session_->Changes() : connection_.Query.RowsAffected();
    // The conditional update matches the owner's one row or none; none is reported as
    // PositionMoved, so the caller can tell it from a database error. With no known position the
    // count is not judged.
    if (knownValid_ && rows != 1) {
        r.ErrorCode = -1;
        r.PositionMoved = true;
        return r;
    }
    // Not yet the known position: a rollback would put the old one back in the table.
    pending_ = *position;
    pendingValid_ = true;
    return r;
}

TReplayResult TConnectionReplayTarget::Commit()
{
    try {
        if (OnOwnSession())
            session_->Commit();
        else
            connection_.Database.Commit();
        // A group run without a position leaves the known one as it was.
        if (pendingValid_) {
            known_ = pending_;
            knownValid_ = true;
        }
        pendingValid_ = false;
        return {};
    } catch (const std::exception& e) {
        // Whether the commit landed is read back with the position.
        positionTableReady_ = false;
        pendingValid_ = false;
        knownValid_ = false;
        return Failed(e);
    }
}

// known_ is kept, because the rollback returns the row to that value. Held inserts are discarded
// first, so that they cannot be written in a later transaction.
void TConnectionReplayTarget::Rollback()
{
    pendingValid_ = false;
    if (folding_) folding_->Discard();
    if (OnOwnSession()) {
        session_->Rollback();
        return;
    }
    // Nothing to undo, for example when StartTransaction itself failed.
    if (!connection_.Database.InTransaction()) return;
    try {
        connection_.Database.Rollback();
    } catch (const std::exception&) {
        // The transaction is gone with the connection or will be when it closes.
    }
}

// Creates the table and this owner's row, starting at an empty file name and transaction 0.
// PositionSQL is an update and needs that row to exist. This runs again after a failed statement,
// so both steps must accept what is already there.
TReplayResult TConnectionReplayTarget::EnsurePositionTable()
{
    if (positionTableReady_) return {};
    const auto exec = [this](const std::string& sql) { return OnOwnSession() ? ExecOnSession(sql) : Exec(sql); };
    for (const std::string& ddl : connection_.Database.Dialect().CreateTableSQL(PositionTable())) {
        TReplayResult r = exec(ddl);
        if (!r.Ok()) return r;
    }
    const std::string owner = common::SQLQuoted(owner_);
    TReplayResult r = exec("insert into Journal_Replay_Position (Journal_Owner,Journal_File,Transaction_No) select " +
                           owner + ",'',0 where not exists (select * from Journal_Replay_Position where Journal_Owner = " +
                           owner + ")");
    if (r.Ok()) positionTableReady_ = true;
    return r;
}

// Reads where the replay stands and remembers it as the condition of the next position update. An
// owner without a row gets the default position.
TReplayResult TConnectionReplayTarget::ReadPosition(TReplayPosition& position)
{
    position = TReplayPosition();
    ChooseSession();
    if (!connection_.IsConnected()) return {-1, common::dbegConnlost};
    TReplayResult r = EnsurePositionTable();
    if (!r.Ok()) return r;
    const std::string select = "select Journal_File, Transaction_No from Journal_Replay_Position where Journal_Owner = " +
                               common::SQLQuoted(owner_);
    if (OnOwnSession()) {
        bool found = false;
        r = OnSession([&] { found = session_->FetchTextAndInteger(select, position.FileName, position.Transaction); });
        if (!r.Ok()) return r;
        // Clears anything that the fetch, or an earlier attempt of it, may have written.
        if (!found) position = TReplayPosition();
        known_ = position;
        knownValid_ = true;
        return r;
    }
    r.Group = connection_.FetchSQL(select, r.ErrorCode, Retries, "Journal_Replay_Position");
    if (!r.Ok()) {
        // FetchSQL does not pass through Exec, so the flag is cleared here.
        positionTableReady_ = false;
        return r;
    }
    try {
        if (!connection_.Query.Eof()) {
            position.FileName = connection_.Query.FieldByName("Journal_File").AsString();
            position.Transaction = connection_.Query.FieldByName("Transaction_No").AsInteger();
        }
        connection_.Query.Close();
    } catch (const std::exception& e) {
        connection_.Query.Close();
        return Failed(e);
    }
    // Reached after a clean read; a failed one has returned above and left the earlier known
    // position in place.
    known_ = position;
    knownValid_ = true;
    return r;
}

}  // namespace server
