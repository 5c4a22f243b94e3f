#include "Server/Source/database/TConnectionReplayTarget.h"

#include <cctype>

#include "common/SQLText.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

using common::dbegNoError;
using common::TDBErrorGroup;

namespace {

// Joined texts stay below this size.
constexpr size_t MaxJoinedText = 256 * 1024;

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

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

bool TConnectionReplayTarget::IsSelfContained(std::string_view sql)
{
    enum { Plain, InText, InName } state = Plain;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        if (c == '\0' || c == '\\') return false;
        switch (state) {
        case Plain:
            if (c == ';' || c == '$') return false;
            if ((c == '-' && next == '-') || (c == '/' && next == '*')) return false;
            // An escape string literal (E'...') reads backslashes: not joined.
            if ((c == 'E' || c == 'e') && next == '\'' && (i == 0 || !IsIdentifierChar(sql[i - 1]))) return false;
            if (c == '\'') state = InText;
            else if (c == '"') state = InName;
            break;
        case InText:
            if (c == '\'') {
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
    return state == Plain;
}

std::string TConnectionReplayTarget::DatabaseName() const { return connection_.DatabaseItem().Name; }

bool TConnectionReplayTarget::Connected() const { return connection_.IsConnected(); }

TReplayResult TConnectionReplayTarget::Failed(const std::exception& e)
{
    TReplayResult r;
    r.ErrorCode = connection_.HandleSQLException(e, "Update Thread", r.Group);
    if (r.ErrorCode == 0) r.ErrorCode = -1;
    return r;
}

TReplayResult TConnectionReplayTarget::Exec(const std::string& sql)
{
    TReplayResult r;
    r.Group = connection_.ExecSQL(sql, r.ErrorCode, Retries, "");
    if (r.ErrorCode != 0) positionTableReady_ = false;
    return r;
}

bool TConnectionReplayTarget::ExecBound(const std::string& sql, TReplayResult& result)
{
    if (!PrepareStatements || !common::SplitStatementValues(sql, bound_)) return false;
    result = TReplayResult();
    connection_.ExecPrepared(bound_.Shape, std::move(bound_.Values), std::move(bound_.Kinds), result.ErrorCode,
                             Retries, "", result.Group);
    if (result.ErrorCode != 0) positionTableReady_ = false;
    return true;
}

TReplayResult TConnectionReplayTarget::StartTransaction()
{
    pendingValid_ = false;
    try {
        connection_.Database.StartTransaction();
        return {};
    } catch (const std::exception& e) {
        return Failed(e);
    }
}

TReplayResult TConnectionReplayTarget::Run(const std::vector<const std::string*>& statements,
                                           const TReplayPosition* position)
{
    const bool join = JoinStatements && connection_.IsConnected() &&
                      connection_.Database.Dialect().Kind() == common::TSQLDialectKind::PostgreSQL;
    chunk_.clear();
    auto flush = [this]() -> TReplayResult {
        if (chunk_.empty()) return {};
        TReplayResult r = Exec(chunk_);
        chunk_.clear();
        return r;
    };
    auto add = [&](const std::string& sql) -> TReplayResult {
        if (!join || !IsSelfContained(sql)) {
            TReplayResult r = flush();
            if (!r.Ok()) return r;
            if (ExecBound(sql, r)) return r;
            return Exec(sql);
        }
        if (!chunk_.empty() && chunk_.size() + sql.size() > MaxJoinedText) {
            TReplayResult r = flush();
            if (!r.Ok()) return r;
        }
        if (!chunk_.empty()) chunk_.append(";\n");
        chunk_.append(sql);
        return {};
    };
    for (const std::string* sql : statements) {
        TReplayResult r = add(*sql);
        if (!r.Ok()) return r;
    }
    TReplayResult r = flush();
    if (chunk_.capacity() > 4 * MaxJoinedText) std::string().swap(chunk_);
    if (!r.Ok() || !position) return r;
    // On its own, so that its row count is its own: none means another
    // session moved the position since this target read or wrote it.
    r = Exec(PositionSQL(*position, knownValid_ ? &known_ : nullptr));
    if (!r.Ok()) return r;
    if (knownValid_ && connection_.Query.RowsAffected() != 1) {
        r.ErrorCode = -1;
        r.PositionMoved = true;
        return r;
    }
    pending_ = *position;
    pendingValid_ = true;
    return r;
}

TReplayResult TConnectionReplayTarget::Commit()
{
    try {
        connection_.Database.Commit();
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

void TConnectionReplayTarget::Rollback()
{
    pendingValid_ = false;
    if (!connection_.Database.InTransaction()) return;
    try {
        connection_.Database.Rollback();
    } catch (const std::exception&) {
        // The transaction is gone with the connection or will be when it closes.
    }
}

TReplayResult TConnectionReplayTarget::EnsurePositionTable()
{
    if (positionTableReady_) return {};
    for (const std::string& ddl : connection_.Database.Dialect().CreateTableSQL(PositionTable())) {
        TReplayResult r = Exec(ddl);
        if (!r.Ok()) return r;
    }
    const std::string owner = common::SQLQuoted(owner_);
    TReplayResult r = Exec("insert into Journal_Replay_Position (Journal_Owner,Journal_File,Transaction_No) select " +
                           owner + ",'',0 where not exists (select * from Journal_Replay_Position where Journal_Owner = " +
                           owner + ")");
    if (r.Ok()) positionTableReady_ = true;
    return r;
}

TReplayResult TConnectionReplayTarget::ReadPosition(TReplayPosition& position)
{
    position = TReplayPosition();
    if (!connection_.IsConnected()) return {-1, common::dbegConnlost};
    TReplayResult r = EnsurePositionTable();
    if (!r.Ok()) return r;
    r.Group = connection_.FetchSQL(
        "select Journal_File, Transaction_No from Journal_Replay_Position where Journal_Owner = " +
            common::SQLQuoted(owner_),
        r.ErrorCode, Retries, "Journal_Replay_Position");
    if (!r.Ok()) {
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
    known_ = position;
    knownValid_ = true;
    return r;
}

}  // namespace server
