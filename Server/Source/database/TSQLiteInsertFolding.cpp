#include "Server/Source/database/TSQLiteInsertFolding.h"

#include <algorithm>
#include <string_view>

#include "Server/Source/database/TSQLiteReplaySession.h"

namespace server {

namespace {

// Shapes and tables known at the most; past it they are read again.
constexpr size_t MaxKnown = 512;
// Held inserts of a table that an update by another column than the key is
// compared with at the most; past it the update runs after them.
constexpr size_t MaxCompared = 256;

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool Contains(const std::string& lowered, std::string_view word) { return lowered.find(word) != std::string::npos; }

// The shape's words: bare names (lowered) and the signs ( ) , = ?; false for
// anything else (a quoted name, a number or keyword literal left in the
// shape, an operator), which is not folded.
bool Words(std::string_view shape, std::vector<std::string>& words)
{
    words.clear();
    size_t i = 0;
    while (i < shape.size()) {
        const char c = shape[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (IsNameStart(c)) {
            size_t end = i + 1;
            while (end < shape.size() && IsNameChar(shape[end])) ++end;
            words.push_back(Lower(shape.substr(i, end - i)));
            i = end;
        } else if (c == '(' || c == ')' || c == ',' || c == '=' || c == '?') {
            words.emplace_back(1, c);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool IsName(const std::string& word) { return !word.empty() && IsNameStart(word[0]); }

// A column's name as the database gives it, quoted for a statement.
void AppendQuotedName(std::string& out, const std::string& name)
{
    out += '"';
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

struct TSQLiteInsertFolding::TShape {
    enum TKind { Other, Insert, Update } Kind = Other;
    const std::string* Text = nullptr;  // the shape itself (the key it is kept under)
    std::string Table;                  // lowered
    // Insert: the columns listed (none: every column, by position).
    // Update: the columns set, in their order, then the key compared.
    std::vector<std::string> Columns;
    std::string Where;
    // The places of Columns (a named one) and Where in the table last
    // looked at (of that generation of what is known of the tables).
    const TTable* Of = nullptr;
    uint64_t Generation = 0;
    std::vector<size_t> Places;
    size_t WherePlace = 0;
};

struct TSQLiteInsertFolding::THeld {
    const TShape* Shape = nullptr;
    std::vector<size_t> Columns;  // the table's column of each value
    std::vector<common::TSQLValueView> Values;
    bool Changed = false;  // columns added: run as a shape of its own
};

struct TSQLiteInsertFolding::TTable {
    bool Foldable = false;
    std::string Name;                  // as the statements write it
    std::vector<std::string> Names;    // the columns, as the database gives them
    std::vector<std::string> Lowered;  // the same, lowered
    std::vector<bool> Settable;        // an update of it may be folded
    // An update by it may be folded: a text column, compared as its bytes,
    // first in an index (so that the rows already there are found cheaply),
    // NULL where an insert leaves it out; with its look-up, made on first use.
    std::vector<bool> Compared;
    std::vector<std::string> LookUp;
    size_t Key = 0;                    // the INTEGER PRIMARY KEY column
    // Held inserts: [Next, Count) still to run, in their order.
    std::vector<THeld> Held;
    size_t Next = 0;
    size_t Count = 0;
    std::unordered_map<int64_t, size_t> ByKey;

    size_t Column(const std::string& lowered) const
    {
        return static_cast<size_t>(std::find(Lowered.begin(), Lowered.end(), lowered) - Lowered.begin());
    }
};

TSQLiteInsertFolding::TSQLiteInsertFolding(TSQLiteReplaySession& session) : session_(session) {}

TSQLiteInsertFolding::~TSQLiteInsertFolding() = default;

void TSQLiteInsertFolding::Begin()
{
    Discard();
    CheckSchema();
    if (shapes_.size() > MaxKnown) shapes_.clear();
}

void TSQLiteInsertFolding::CheckSchema()
{
    std::string version;
    int32_t unused = 0;
    if (!session_.FetchTextAndInteger("PRAGMA schema_version", version, unused)) version.clear();
    if (version != schemaVersion_ || version.empty() || tables_.size() > MaxKnown) {
        tables_.clear();
        ++generation_;
        schemaVersion_ = version;
        // A trigger anywhere may see the order in which rows are written, or
        // write rows of its own: then nothing is folded.
        anyTrigger_ = version.empty() ||
                      !session_.Select("select 1 from sqlite_master where type = 'trigger'").empty();
    }
}

TSQLiteInsertFolding::TShape& TSQLiteInsertFolding::ShapeOf(const std::string& text)
{
    auto found = shapes_.find(text);
    if (found != shapes_.end()) return *found->second;
    auto shape = std::make_unique<TShape>();
    std::vector<std::string> w;
    if (Words(text, w)) {
        size_t i = 0;
        const auto at = [&](std::string_view word) { return i < w.size() && w[i] == word; };
        if (w.size() >= 3 && w[0] == "insert" && w[1] == "into" && IsName(w[2]) && w[2] != "values") {
            shape->Table = w[2];
            i = 3;
            bool ok = true;
            if (at("(")) {
                ++i;
                for (;;) {
                    if (i >= w.size() || !IsName(w[i])) { ok = false; break; }
                    shape->Columns.push_back(w[i++]);
                    if (at(",")) { ++i; continue; }
                    if (at(")")) { ++i; break; }
                    ok = false;
                    break;
                }
            }
            size_t markers = 0;
            if (ok && at("values")) {
                ++i;
                ok = at("(");
                ++i;
                while (ok) {
                    if (!at("?")) { ok = false; break; }
                    ++i;
                    ++markers;
                    if (at(",")) { ++i; continue; }
                    ok = at(")") && i + 1 == w.size();
                    break;
                }
            } else {
                ok = false;
            }
            if (ok && (shape->Columns.empty() || shape->Columns.size() == markers)) shape->Kind = TShape::Insert;
            if (ok && shape->Columns.empty()) shape->Columns.assign(markers, std::string());
        } else if (w.size() >= 3 && w[0] == "update" && IsName(w[1]) && w[2] == "set") {
            shape->Table = w[1];
            i = 3;
            bool ok = true;
            for (;;) {
                if (i + 2 >= w.size() || !IsName(w[i]) || w[i + 1] != "=" || w[i + 2] != "?") { ok = false; break; }
                shape->Columns.push_back(w[i]);
                i += 3;
                if (at(",")) { ++i; continue; }
                break;
            }
            ok = ok && at("where") && i + 4 == w.size() && IsName(w[i + 1]) && w[i + 2] == "=" && w[i + 3] == "?";
            if (ok) {
                shape->Where = w[i + 1];
                shape->Kind = TShape::Update;
            }
        }
    }
    if (shape->Kind == TShape::Other) {
        shape->Table.clear();
        shape->Columns.clear();
    }
    auto placed = shapes_.emplace(text, std::move(shape)).first;
    placed->second->Text = &placed->first;
    return *placed->second;
}

void TSQLiteInsertFolding::ReadTable(TTable& table)
{
    table.Foldable = false;
    const auto rows = session_.Select("select type, sql from sqlite_master where name = ?1 collate nocase", table.Name);
    if (rows.size() != 1 || rows[0].size() != 2 || rows[0][0] != "table") return;
    std::string sql = Lower(rows[0][1]);
    sql.erase(0, sql.find_first_not_of(" \t\r\n"));
    // An ordinary table, whose rows no constraint but NOT NULL and UNIQUE
    // (both kept out of the folded columns) and no strict type check can
    // refuse.
    if (sql.rfind("create table", 0) != 0) return;
    for (const std::string_view word : {"check", "references", "without", "strict", "generated"})
        if (Contains(sql, word)) return;
    const auto columns = session_.Select(
        "select name, type, \"notnull\", pk, hidden, dflt_value is null from pragma_table_xinfo(?1)", table.Name);
    // A collation anywhere on the table (its columns or indexes) may make
    // texts equal that differ: then no update by a text column is folded.
    bool collation = false;
    for (const auto& row :
         session_.Select("select sql from sqlite_master where tbl_name = ?1 collate nocase and sql is not null", table.Name))
        collation = collation || Contains(Lower(row.at(0)), "collate");
    size_t keys = 0;
    for (const auto& c : columns) {
        if (c.size() != 6 || c[4] != "0") return;
        const bool key = c[3] != "0";
        if (key) {
            ++keys;
            table.Key = table.Names.size();
            if (Lower(c[1]) != "integer") return;
        }
        table.Names.push_back(c[0]);
        table.Lowered.push_back(Lower(c[0]));
        table.Settable.push_back(!key && c[2] == "0");
        // SQLite's affinity of the declared type: text, never integer.
        const std::string type = Lower(c[1]);
        const bool text = !Contains(type, "int") &&
                          (Contains(type, "char") || Contains(type, "clob") || Contains(type, "text"));
        table.Compared.push_back(!key && !collation && text && c[5] == "1");
    }
    std::vector<bool> leading(table.Names.size(), false);
    if (keys != 1) return;
    // The rowid's own key has no index: one made for the primary key means
    // the key is not the rowid.
    for (const auto& index :
         session_.Select("select name, \"unique\", origin, partial from pragma_index_list(?1)", table.Name)) {
        if (index.size() != 4 || index[2] == "pk") return;
        const auto indexed = session_.Select("select name from pragma_index_info(?1) order by seqno", index[0]);
        for (size_t i = 0; i < indexed.size(); ++i) {
            const size_t at = indexed[i].empty() ? table.Names.size() : table.Column(Lower(indexed[i][0]));
            if (at >= table.Names.size()) {
                if (index[1] == "0") break;
                return;  // a unique expression, or the rowid itself
            }
            if (index[1] != "0") table.Settable[at] = false;
            if (i == 0 && index[3] == "0") leading[at] = true;
        }
    }
    for (size_t i = 0; i < leading.size(); ++i) table.Compared[i] = table.Compared[i] && leading[i];
    table.LookUp.assign(table.Names.size(), std::string());
    table.Foldable = true;
}

TSQLiteInsertFolding::TTable* TSQLiteInsertFolding::TableOf(const std::string& name)
{
    auto found = tables_.find(name);
    if (found == tables_.end()) {
        auto table = std::make_unique<TTable>();
        table->Name = name;
        ReadTable(*table);
        found = tables_.emplace(name, std::move(table)).first;
    }
    return found->second.get();
}

void TSQLiteInsertFolding::FlushTable(TTable& table)
{
    while (table.Next < table.Count) {
        const THeld& held = table.Held[table.Next];
        if (!held.Changed) {
            session_.Exec(*held.Shape->Text, held.Values);
        } else {
            shapeText_ = "insert into " + table.Name + " (";
            for (size_t i = 0; i < held.Columns.size(); ++i) {
                if (i > 0) shapeText_ += ',';
                AppendQuotedName(shapeText_, table.Names[held.Columns[i]]);
            }
            shapeText_ += ") values(";
            for (size_t i = 0; i < held.Columns.size(); ++i) shapeText_ += i > 0 ? ",?" : "?";
            shapeText_ += ')';
            session_.Exec(shapeText_, held.Values);
        }
        // Let go once it ran: a retry after a busy failure runs the rest.
        ++table.Next;
    }
    table.Next = table.Count = 0;
    table.ByKey.clear();
}

void TSQLiteInsertFolding::Flush()
{
    while (!holding_.empty()) {
        FlushTable(*holding_.front());
        holding_.erase(holding_.begin());
    }
}

void TSQLiteInsertFolding::Discard()
{
    for (TTable* table : holding_) {
        table->Next = table->Count = 0;
        table->ByKey.clear();
    }
    holding_.clear();
}

bool TSQLiteInsertFolding::Fold(TShape& shape, const common::TBoundStatement& bound, TTable& table)
{
    const size_t values = bound.Views.size();
    if (shape.Of != &table || shape.Generation != generation_) {
        shape.Places.clear();
        for (const std::string& column : shape.Columns)
            shape.Places.push_back(column.empty() ? table.Names.size() : table.Column(column));
        shape.WherePlace = shape.Where.empty() ? table.Names.size() : table.Column(shape.Where);
        shape.Of = &table;
        shape.Generation = generation_;
    }
    if (shape.Kind == TShape::Insert) {
        if (values == 0 || values != shape.Columns.size()) return false;
        const bool byPosition = shape.Columns.front().empty();
        if (byPosition && values != table.Names.size()) return false;
        if (table.Count == table.Held.size()) table.Held.emplace_back();
        THeld& held = table.Held[table.Count];
        held.Columns.clear();
        for (size_t i = 0; i < values; ++i) {
            const size_t column = byPosition ? i : shape.Places[i];
            if (column >= table.Names.size() ||
                std::find(held.Columns.begin(), held.Columns.end(), column) != held.Columns.end())
                return false;
            held.Columns.push_back(column);
        }
        const auto key = std::find(held.Columns.begin(), held.Columns.end(), table.Key);
        if (key == held.Columns.end()) return false;
        const common::TSQLValueView& keyValue = bound.Views[static_cast<size_t>(key - held.Columns.begin())];
        if (keyValue.Kind != common::TSQLParamKind::Integer) return false;
        held.Shape = &shape;
        held.Values = bound.Views;
        held.Changed = false;
        if (table.Count == 0) holding_.push_back(&table);
        table.ByKey[keyValue.Integer] = table.Count++;
        return true;
    }
    // An update to literal values of the rows whose key, or text column, has
    // the value given.
    const size_t where = shape.WherePlace;
    if (values != shape.Columns.size() + 1 || where >= table.Names.size()) return false;
    const common::TSQLValueView& value = bound.Views.back();
    for (size_t i = 0; i + 1 < values; ++i) {
        const size_t column = shape.Places[i];
        if (column >= table.Names.size() || column == table.Key || column == where) return false;
    }
    const auto settable = [&] {
        for (size_t i = 0; i + 1 < values; ++i)
            if (!table.Settable[shape.Places[i]]) return false;
        return true;
    };
    matched_.clear();
    if (where == table.Key) {
        if (value.Kind != common::TSQLParamKind::Integer) return false;
        const auto found = table.ByKey.find(value.Integer);
        if (found == table.ByKey.end()) {
            // A row no held insert gives: the held ones have other keys.
            session_.Exec(bound);
            return true;
        }
        if (!settable()) return false;
        matched_.push_back(found->second);
    } else {
        // Every held row is known to be one of them or not, and no row of
        // the table is one: else the update runs after the held rows.
        if (!table.Compared[where] || value.Kind != common::TSQLParamKind::Text || value.Doubled ||
            table.Count - table.Next > MaxCompared || !settable())
            return false;
        for (size_t i = table.Next; i < table.Count; ++i) {
            const THeld& held = table.Held[i];
            const auto at = std::find(held.Columns.begin(), held.Columns.end(), where);
            if (at == held.Columns.end()) continue;  // NULL
            const common::TSQLValueView& v = held.Values[static_cast<size_t>(at - held.Columns.begin())];
            if (v.Kind == common::TSQLParamKind::Null) continue;
            if (v.Kind != common::TSQLParamKind::Text || v.Doubled) return false;
            if (v.Text == value.Text) matched_.push_back(i);
        }
        std::string& lookUp = table.LookUp[where];
        if (lookUp.empty()) {
            lookUp = "select 1 from " + table.Name + " where ";
            AppendQuotedName(lookUp, table.Names[where]);
            lookUp += " = ? limit 1";
        }
        if (session_.Exists(lookUp, value)) return false;
    }
    // Set in each row matched (none: the update changes no row).
    for (const size_t row : matched_) {
        THeld& held = table.Held[row];
        for (size_t i = 0; i + 1 < values; ++i) {
            const size_t column = shape.Places[i];
            const auto at = std::find(held.Columns.begin(), held.Columns.end(), column);
            if (at != held.Columns.end()) {
                held.Values[static_cast<size_t>(at - held.Columns.begin())] = bound.Views[i];
            } else {
                held.Columns.push_back(column);
                held.Values.push_back(bound.Views[i]);
                held.Changed = true;
            }
        }
    }
    ++folded_;
    return true;
}

void TSQLiteInsertFolding::Exec(const common::TBoundStatement& bound)
{
    TShape& shape = ShapeOf(bound.Shape);
    TTable* table = shape.Kind == TShape::Other || anyTrigger_ ? nullptr : TableOf(shape.Table);
    if (!table || !table->Foldable) {
        Flush();
        session_.Exec(bound);
        return;
    }
    if (Fold(shape, bound, *table)) return;
    FlushTable(*table);
    holding_.erase(std::remove(holding_.begin(), holding_.end(), table), holding_.end());
    session_.Exec(bound);
}

void TSQLiteInsertFolding::ExecText(std::string_view sql)
{
    Flush();
    session_.Exec(sql);
    // It may have made, dropped or altered a table (a split statement never does).
    CheckSchema();
}

}  // namespace server
