/*
 * Turns a table shape and a statement object into SQL text, and the same shape into a schema
 * definition. Column fields are reached through typed references, and a column's kind decides how
 * RenderValue writes the value. Build dispatches to the insert, update or delete form; the update
 * leaves out fields that still hold their marker, so SetMarkers and Supplied must agree on what
 * each marker is. The shape itself is only read here, while SetMarkers writes to the statement
 * object.
 */
#include "common/sql/TStatementShape.h"

#include <algorithm>
#include <stdexcept>

#include "common/SQLText.h"

namespace common {

namespace {

// Adds the enclosing apostrophes only; inner must already have its own apostrophes doubled or be
// unable to contain one.
std::string Quoted(std::string_view inner)
{
    std::string out = "'";
    out += inner;
    out += '\'';
    return out;
}

bool IsKeyRole(TColumnRole r) { return r == TColumnRole::Key || r == TColumnRole::KeyPlus; }

// The schema type follows the meaning of the value, not its spelling: NQuoted is written between
// apostrophes yet stays an Integer column. Kinds not listed, the flags F and B among them, become
// Text.
common::TSQLColumnType SchemaTypeOf(TValueKind kind)
{
    switch (kind) {
    case TValueKind::N:
    case TValueKind::NQuoted:
    case TValueKind::I: return common::TSQLColumnType::Integer;
    case TValueKind::D:
    case TValueKind::D1: return common::TSQLColumnType::DateTime;
    case TValueKind::H: return common::TSQLColumnType::Time;
    default: return common::TSQLColumnType::Text;
    }
}

}  // namespace

// The reference borrows the field, so it must not outlive the statement object. Text goes through
// two functions because a TFixedText field is a different type from std::string behind the same
// void pointer.
TFieldRef FieldRefOf(std::string& field)
{
    TFieldRef r;
    r.Type = TFieldRef::Text;
    r.Field = &field;
    r.GetText = [](const void* p) -> const std::string& { return *static_cast<const std::string*>(p); };
    r.SetText = [](void* p, std::string_view v) { static_cast<std::string*>(p)->assign(v); };
    return r;
}

// These references carry no text functions, so Str and SetStr must not be called on them; callers
// look at Type or rely on the column's kind first.
TFieldRef FieldRefOf(int32_t& field) { return TFieldRef{TFieldRef::Integer, &field, nullptr, nullptr}; }
TFieldRef FieldRefOf(TDateTime& field) { return TFieldRef{TFieldRef::DateTime, &field, nullptr, nullptr}; }
TFieldRef FieldRefOf(bool& field) { return TFieldRef{TFieldRef::Boolean, &field, nullptr, nullptr}; }
TFieldRef FieldRefOf(char& field) { return TFieldRef{TFieldRef::YesNo, &field, nullptr, nullptr}; }

TValueKind ParseValueKind(std::string_view t)
{
    if (t == "T") return TValueKind::T;
    if (t == "T+") return TValueKind::TPlus;
    if (t == "R") return TValueKind::R;
    if (t == "N") return TValueKind::N;
    if (t == "N'") return TValueKind::NQuoted;
    if (t == "I") return TValueKind::I;
    if (t == "F") return TValueKind::F;
    if (t == "B") return TValueKind::B;
    if (t == "D") return TValueKind::D;
    if (t == "D1") return TValueKind::D1;
    if (t == "H") return TValueKind::H;
    if (t == "L") return TValueKind::L;
    throw std::logic_error("unknown value kind " + std::string(t));
}

// The literal goes into the insert verbatim, so it must bring its own apostrophes. Field stays
// empty, which is how updates and SetMarkers recognise the column and pass over it.
TStatementColumn FixedColumn(std::string name, std::string literal, common::TSQLColumnType type, int width)
{
    TStatementColumn c;
    c.Name = std::move(name);
    c.Role = TColumnRole::InsertOnly;
    c.FixedValue = std::move(literal);
    c.FixedType = type;
    c.Width = width;
    return c;
}

void ParseValueKinds(std::string_view kinds, TValueKind& insert, TValueKind& update)
{
    const auto slash = kinds.find('/');
    insert = ParseValueKind(kinds.substr(0, slash));
    // "N'/N" gives NQuoted for the insert and N for the update; "T" gives T for both. A trailing
    // slash, as in "T/", leaves an empty second kind and throws.
    update = slash == std::string_view::npos ? insert : ParseValueKind(kinds.substr(slash + 1));
}

std::string RenderValue(TValueKind kind, const TFieldRef& f)
{
    switch (kind) {
    case TValueKind::T:
    case TValueKind::L: return Quoted(QuoteText(f.Str(), false));
    case TValueKind::TPlus: return Quoted(QuoteText(f.Str(), true));
    // Written as it is but for the apostrophes, which are doubled (a TAB
    // stays a TAB).
    case TValueKind::R: return common::SQLQuoted(f.Str());
    case TValueKind::F: return common::SQLQuoted(FlagToYN(f.Str()));
    case TValueKind::B: return Quoted(TICDDatabaseUpdateItem::BoolToYN(f.Bool()));
    case TValueKind::N: return IntToSQL(f.Int());
    case TValueKind::NQuoted: return Quoted(IntToSQL(f.Int()));
    case TValueKind::I: return std::to_string(f.Int());
    case TValueKind::D: return Quoted(DateTimeToSQL(f.Date()));
    case TValueKind::D1: return Quoted(StatusTimeToSQL(f.Date()));
    case TValueKind::H: return Quoted(common::FormatDateTime("hh:nn:ss", common::TimeOf(f.Date())));
    }
    return {};
}

std::string TStatementColumn::SchemaName() const
{
    // The size test comes first so that front and back are not called on an empty name.
    if (Name.size() >= 2 && Name.front() == '[' && Name.back() == ']') return Name.substr(1, Name.size() - 2);
    return Name;
}

common::TSQLColumnDef TStatementColumn::SchemaColumn() const
{
    common::TSQLColumnDef d;
    d.Name = SchemaName();
    if (!Field) {
        d.Type = FixedType;
        d.Width = Width;
        return d;
    }
    // An UpdateOnly column is never rendered with its insert kind, so its type comes from the
    // update kind.
    const TValueKind kind = Role == TColumnRole::UpdateOnly ? UpdateKind : InsertKind;
    d.Type = SchemaTypeOf(kind);
    if (d.Type == common::TSQLColumnType::Text) {
        // B writes a single Y or N, hence width 1. A plain std::string field has width 0 and
        // becomes LongText.
        if (kind == TValueKind::B) d.Width = 1;
        else if (Width > 0) d.Width = Width;
        else d.Type = common::TSQLColumnType::LongText;
    }
    return d;
}

// The match is exact, brackets included: a column named "[Name]" is not found as "Name". The
// result refers into Columns and is invalidated when that vector changes.
const TStatementColumn& TStatementShape::Column(std::string_view name) const
{
    for (const auto& c : Columns)
        if (c.Name == name) return c;
    throw std::logic_error(Table + " has no column " + std::string(name));
}

bool TStatementShape::Supplied(const TStatementColumn& c, TICDDatabaseUpdateItem& item) const
{
    if (c.Marker == TMarker::Never || !c.Field) return true;
    const TFieldRef f = c.Field(item);
    switch (f.Type) {
    case TFieldRef::Text: return f.Str() != kNotSupplied;
    case TFieldRef::Integer:
        switch (c.Marker) {
        case TMarker::Zero: return f.Int() != 0;
        case TMarker::MinusTwo: return f.Int() != -2;
        // Standard integers use -1, so 0 counts as supplied and is written; with the Zero marker
        // the same 0 is left out of the update.
        default: return f.Int() != -1;
        }
    case TFieldRef::DateTime: return f.Date().Value != (c.Marker == TMarker::One ? 1.0 : 0.0);
    case TFieldRef::Boolean:
    case TFieldRef::YesNo: return true;
    }
    return true;
}

void TStatementShape::SetMarkers(TICDDatabaseUpdateItem& item, bool keysToo) const
{
    for (const auto& c : Columns) {
        if (!c.Field) continue;
        const TFieldRef f = c.Field(item);
        // Keys normally keep their values. With keysToo only text keys are reset; integer and date
        // keys are left alone even then.
        if (IsKeyRole(c.Role) && !(keysToo && f.Type == TFieldRef::Text)) continue;
        switch (f.Type) {
        case TFieldRef::Text: f.SetStr(kNotSupplied); break;
        case TFieldRef::Integer:
            // These values mirror the tests in Supplied; changing one side alone would make
            // untouched fields appear in updates.
            f.Int() = c.Marker == TMarker::Zero || c.Marker == TMarker::Never ? 0
                      : c.Marker == TMarker::MinusTwo                       ? -2
                                                                            : -1;
            break;
        case TFieldRef::DateTime: f.Date() = TDateTime(c.Marker == TMarker::One ? 1.0 : 0.0); break;
        case TFieldRef::Boolean: f.Bool() = false; break;
        case TFieldRef::YesNo: f.Chr() = 'N'; break;
        }
    }
}

std::string TStatementShape::Build(TICDDatabaseUpdateItem& item, TDBUpdateType action, bool deleteByParent) const
{
    switch (action) {
    case dbInsert: return BuildInsert(item);
    case dbUpdate: return BuildUpdate(item);
    case dbDelete: return BuildDelete(item, deleteByParent);
    default: return {};
    }
}

// Supplied is not consulted: an insert renders every column except UpdateOnly ones, whether or not
// the field was set.
std::string TStatementShape::BuildInsert(TICDDatabaseUpdateItem& item) const
{
    std::string text;
    if (!InsertHead.empty()) {
        // A custom head must include everything up to the first value, opening parenthesis
        // included, since only the values and the closing parenthesis follow.
        text = InsertHead;
    } else if (InsertWithoutColumns) {
        text = "insert into " + Table + " values(";
    } else {
        text = "insert into " + Table + " (";
        bool first = true;
        for (const auto& c : Columns) {
            if (c.Role == TColumnRole::UpdateOnly) continue;
            if (!first) text += ',';
            first = false;
            text += c.Name;
        }
        text += ") values(";
    }
    bool first = true;
    for (const auto& c : Columns) {
        // This must skip the same roles as the name list above, or values would land under the
        // wrong columns.
        if (c.Role == TColumnRole::UpdateOnly) continue;
        if (!first) text += ',';
        first = false;
        text += c.Field ? RenderValue(c.InsertKind, c.Field(item)) : c.FixedValue;
    }
    text += ')';
    return text;
}

std::string TStatementShape::BuildUpdate(TICDDatabaseUpdateItem& item) const
{
    std::string list;
    const auto add = [&](const TStatementColumn& c) {
        if (c.Role == TColumnRole::Key || c.Role == TColumnRole::InsertOnly || !c.Field) return;
        if (!Supplied(c, item)) return;
        // Each item starts with a two-character separator, and SetItemText replaces the whole
        // prefix, so a custom text must start with one too.
        list += c.SetItemText.empty() ? ", " + c.Name + " = " : c.SetItemText;
        // A key written by the update renders as in the insert; its second
        // kind is that of the WHERE clause.
        list += RenderValue(c.Role == TColumnRole::KeyPlus ? c.InsertKind : c.UpdateKind, c.Field(item));
    };
    if (UpdateOrder.empty()) {
        for (const auto& c : Columns) add(c);
    } else {
        // With an explicit order, a column not named in it is never updated, and an unknown name
        // throws.
        for (const auto& name : UpdateOrder) add(Column(name));
    }
    // Nothing to set: no statement (an update with an empty set list is not
    // valid SQL); the callers skip an empty text.
    if (list.empty()) return {};
    // Drops the first item's separator: ", A = 1, B = 2" becomes "A = 1, B = 2".
    list.erase(0, std::min<size_t>(2, list.size()));
    std::string text = UpdateHead.empty() ? "update " + Table + " set " : UpdateHead;
    text += list;
    if (!SingleRow) text += Where(item, WhereKeys);
    return text;
}

// A delete by parent falls back to the ordinary delete keys when the shape has no parent key, and
// those fall back to WhereKeys.
const std::vector<std::string>& TStatementShape::DeleteWhereKeys(bool deleteByParent) const
{
    return deleteByParent && !ParentKeys.empty() ? ParentKeys : DeleteKeys.empty() ? WhereKeys : DeleteKeys;
}

std::string TStatementShape::BuildDelete(TICDDatabaseUpdateItem& item, bool deleteByParent) const
{
    std::string text = DeleteHead.empty() ? "delete from " + Table : DeleteHead;
    if (SingleRow) return text;
    return text + Where(item, DeleteWhereKeys(deleteByParent));
}

// Must select with the same keys as BuildUpdate and BuildDelete, so that the reported rows are
// those the statement touches.
std::string TStatementShape::RowsWhere(TICDDatabaseUpdateItem& item, TDBUpdateType action, bool deleteByParent) const
{
    if (SingleRow) return std::string();
    return Where(item, action == dbDelete ? DeleteWhereKeys(deleteByParent) : WhereKeys);
}

// Keys are joined in the order given. An empty list yields an empty text, so a statement built
// with it applies to the whole table.
std::string TStatementShape::Where(TICDDatabaseUpdateItem& item, const std::vector<std::string>& keys) const
{
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        const TStatementColumn& c = Column(keys[i]);
        text += i == 0 ? " where " : " and ";
        text += c.Name;
        text += " = ";
        // A key is rendered whether or not it was supplied, and needs a Field: a fixed column has
        // an empty function, and calling it throws.
        text += RenderValue(c.UpdateKind, c.Field(item));
    }
    return text;
}

common::TSQLTableDef TStatementShape::TableDef() const
{
    common::TSQLTableDef t;
    t.Name = Table;
    for (const auto& c : Columns) t.Columns.push_back(c.SchemaColumn());
    for (const auto& k : WhereKeys) t.PrimaryKey.push_back(Column(k).SchemaName());
    if (!ParentKeys.empty()) {
        std::vector<std::string> index;
        for (const auto& k : ParentKeys) index.push_back(Column(k).SchemaName());
        // A parent key with the same columns in the same order as the primary key adds no index;
        // the same columns in another order do.
        if (index != t.PrimaryKey) t.Indexes.push_back(index);
    }
    return t;
}

}  // namespace common
