// TSQLiteInsertFolding: on the replay's own SQLite session, the updates of a
// row that the same run of statements inserted are folded into that row's
// insert, which then lands once with its final values.
//
// Why: the history journals each event row's insert and, with the next
// event, an update of its duration by its key, and a call's header as an
// insert and updates by the call's identifier; an update costs the engine a
// look-up, a decoding and a rewriting of the row, about as much as the
// insert itself.
//
// Exactness: an insert into a table that qualifies is held back (kept with
// its values) instead of run. An update that sets columns to literal values
// only, and whose only condition is a column equal to a literal, changes the
// held rows it would change when it is known to change no other row: by the
// table's integer key (its rowid), the held row of that key (the key is
// unique); by a text column first in an index, the held rows whose texts
// are the same bytes, after a look-up in that index finds no row of the
// table with it (no collation may be declared on the table, and an insert
// leaving the column out must leave it NULL). Every other statement on that
// table first runs the table's held inserts, in their order. A table qualifies when nothing in the database can see the order in
// which its rows are written or make a folded row fail where the unfolded
// statements would not: the database has no trigger, the table is an
// ordinary rowid table whose key is an INTEGER PRIMARY KEY, with no CHECK,
// no foreign key and no generated column; a folded column is neither the
// key, nor NOT NULL, nor in a unique index. Tables are kept apart (nothing
// ties them without triggers or foreign keys), so held rows wait across
// statements on other tables. What the statements do not fit (any other
// form, names in quotes, a value other than a literal, a statement whose
// table is unknown) runs as it stands after every held insert. Held inserts
// all run by Flush, before the run's replay position is written, inside the
// same database transaction: a crash at any point leaves all of it or none.
// A run that fails is rolled back and replayed a statement at a time, where
// nothing is held.
//
// What is known of a table is read afresh whenever the schema's version
// changes (another session may add a column).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sql/TBoundStatement.h"

namespace server {

class TSQLiteReplaySession;

class TSQLiteInsertFolding {
public:
    explicit TSQLiteInsertFolding(TSQLiteReplaySession& session);
    ~TSQLiteInsertFolding();
    TSQLiteInsertFolding(const TSQLiteInsertFolding&) = delete;
    TSQLiteInsertFolding& operator=(const TSQLiteInsertFolding&) = delete;

    // Starts a run inside the open transaction: nothing held, what is known
    // of the tables checked against the schema's version.
    void Begin();
    // Runs, holds or folds the statement split into its shape and values;
    // the statement's text must live until Flush or Discard. Throws as the
    // session does; a retry after a busy failure may call it again.
    void Exec(const common::TBoundStatement& bound);
    // A statement that is not split: runs after every held insert.
    void ExecText(std::string_view sql);
    // Runs every held insert in its order (each let go once it ran).
    void Flush();
    // Forgets the held inserts (the transaction is rolled back).
    void Discard();

    // Statements folded into held inserts since this was made.
    int64_t Folded() const { return folded_; }

private:
    struct TShape;
    struct TTable;
    struct THeld;

    // Forgets what is known of the tables when the schema changed.
    void CheckSchema();
    TShape& ShapeOf(const std::string& shape);
    TTable* TableOf(const std::string& name);
    void ReadTable(TTable& table);
    void FlushTable(TTable& table);
    bool Fold(TShape& shape, const common::TBoundStatement& bound, TTable& table);

    TSQLiteReplaySession& session_;
    std::unordered_map<std::string, std::unique_ptr<TShape>> shapes_;
    std::unordered_map<std::string, std::unique_ptr<TTable>> tables_;
    std::vector<TTable*> holding_;  // tables with held rows
    std::string schemaVersion_;
    bool anyTrigger_ = true;
    std::string shapeText_;
    std::vector<size_t> matched_;
    uint64_t generation_ = 0;  // of tables_, counted at each clearing
    int64_t folded_ = 0;
};

}  // namespace server
