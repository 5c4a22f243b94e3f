// TStatementShape: what one statement class knows of its table: the columns in
// table (insert) order with the kind in which each renders its field, which
// columns select the row, when a field counts as not supplied, and the texts
// in which a class departs from the common statement forms. From it come the
// three statement forms (insert, update of the supplied columns, delete), the
// defaults a new statement object starts with, and the table's definition in
// the schema.
//
// Safe form: every text value is written with its apostrophes doubled, also
// the kind that keeps its value otherwise unchanged (R) and the key values of
// WHERE clauses, so no value can end its literal early.
//
// TShapedUpdate is the base of the statement classes built on a shape; each
// class defines its shape once (static, immutable after first use) with
// TShapeBuilder:
//
//   TShapeBuilder<TICDPageGroupUpdates>("Page_Group")
//       .Col(&T::Group_No, "Group_No", "N/I").KeyPlus()
//       .Col(&T::Group_Description, "Group_Description", "T")
//       ...
//
// A class whose record family has a TRecordBinding takes its columns from
// the binding instead (TShapeBuilder::Bind), so the load and the copy into
// memory walk the same list.
//
// Kinds are written as in the tables of the statement classes: "T", "T+",
// "R", "N", "N'", "I", "F", "B", "D", "D1", "H", "L"; "T/R" is the insert kind
// and the update kind (for a key: the kind of its WHERE clause).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/TFixedText.h"
#include "common/sql/TICDDatabaseUpdateItem.h"
#include "common/platform/TDateTime.h"
#include "common/sql/TSQLTableDef.h"

namespace common {

enum class TValueKind : uint8_t { T, TPlus, R, N, NQuoted, I, F, B, D, D1, H, L };

// When a field counts as not supplied.
enum class TMarker : uint8_t {
    Standard,  // text: exactly one TAB; integer: -1; date-time: 0
    Zero,      // an integer column marked 0-unset
    MinusTwo,  // an integer whose -1 is an ordinary value
    One,       // a date-time whose 0 is an ordinary value (1.0 is the marker)
    Never,     // always written
};

enum class TColumnRole : uint8_t {
    Plain,       // written by the insert and, when supplied, by the update
    Key,         // selects the row; never written by the update
    KeyPlus,     // selects the row and is written by the update when supplied
    InsertOnly,  // written by the insert only
    UpdateOnly,  // written by the update only
};

// A typed reference to one field of a statement object.
struct TFieldRef {
    // YesNo: a char flag, 'Y' or 'N' (records keep some flags so).
    enum TType : uint8_t { Text, Integer, DateTime, Boolean, YesNo };
    TType Type = Text;
    void* Field = nullptr;
    const std::string& (*GetText)(const void*) = nullptr;
    void (*SetText)(void*, std::string_view) = nullptr;

    const std::string& Str() const { return GetText(Field); }
    void SetStr(std::string_view v) const { SetText(Field, v); }
    int32_t& Int() const { return *static_cast<int32_t*>(Field); }
    TDateTime& Date() const { return *static_cast<TDateTime*>(Field); }
    bool& Bool() const { return *static_cast<bool*>(Field); }
    char& Chr() const { return *static_cast<char*>(Field); }
};

TFieldRef FieldRefOf(std::string& field);
TFieldRef FieldRefOf(int32_t& field);
TFieldRef FieldRefOf(TDateTime& field);
TFieldRef FieldRefOf(bool& field);
TFieldRef FieldRefOf(char& field);
template <std::size_t N>
TFieldRef FieldRefOf(TFixedText<N>& field)
{
    TFieldRef r;
    r.Type = TFieldRef::Text;
    r.Field = &field;
    r.GetText = [](const void* p) -> const std::string& { return static_cast<const TFixedText<N>*>(p)->str(); };
    r.SetText = [](void* p, std::string_view v) { *static_cast<TFixedText<N>*>(p) = v; };
    return r;
}

template <class F>
constexpr int FieldWidth()
{
    if constexpr (requires { F::Capacity; }) return static_cast<int>(F::Capacity);
    else return 0;
}

struct TStatementColumn {
    std::string Name;         // as the statements write it ("[Name]" included)
    TValueKind InsertKind = TValueKind::T;
    TValueKind UpdateKind = TValueKind::T;  // for a key, the kind of its WHERE clause
    TColumnRole Role = TColumnRole::Plain;
    TMarker Marker = TMarker::Standard;
    int Width = 0;            // characters of a text field; 0 unbounded
    std::string SetItemText;  // ", Name = " unless a class writes it differently
    std::string FixedValue;   // the literal an insert-only column without a field writes
    common::TSQLColumnType FixedType = common::TSQLColumnType::Text;
    std::function<TFieldRef(TICDDatabaseUpdateItem&)> Field;  // empty for fixed columns

    // The column name without brackets, as the schema names it.
    std::string SchemaName() const;
    common::TSQLColumnDef SchemaColumn() const;
};

class TStatementShape {
public:
    std::string Table;
    std::vector<TStatementColumn> Columns;  // table (insert) order
    std::vector<std::string> UpdateOrder;   // names in update order; empty: table order
    std::vector<std::string> WhereKeys;     // the row's key columns (update and delete)
    std::vector<std::string> DeleteKeys;    // when the delete selects by more; empty: WhereKeys
    std::vector<std::string> ParentKeys;    // the alternative key of a delete by parent
    std::string InsertHead;                 // the text before the first value; empty: common form
    bool InsertWithoutColumns = false;      // "insert into T values(" (values by position)
    std::string UpdateHead;                 // empty: "update T set "
    std::string DeleteHead;                 // empty: "delete from T"
    bool SingleRow = false;                 // the table holds one row: no WHERE clause

    // The statement text for the action; empty for dbNone and any other value.
    std::string Build(TICDDatabaseUpdateItem& item, TDBUpdateType action, bool deleteByParent = false) const;
    std::string BuildInsert(TICDDatabaseUpdateItem& item) const;
    std::string BuildUpdate(TICDDatabaseUpdateItem& item) const;
    std::string BuildDelete(TICDDatabaseUpdateItem& item, bool deleteByParent) const;
    // The key columns of the delete (by parent when asked and the shape has
    // a parent key).
    const std::vector<std::string>& DeleteWhereKeys(bool deleteByParent) const;
    // " where K = 'v' and K2 = 'w'" over the named key columns.
    std::string Where(TICDDatabaseUpdateItem& item, const std::vector<std::string>& keys) const;
    // The WHERE clause that selects the rows the action writes: the delete's
    // (by parent when asked), else the row's own key (an insert's new row,
    // an update's row); empty for a table of one row.
    std::string RowsWhere(TICDDatabaseUpdateItem& item, TDBUpdateType action, bool deleteByParent = false) const;

    // Sets every non-key field to its not-supplied marker (always-written
    // fields to 0 / false); with keysToo the key texts get the marker too.
    void SetMarkers(TICDDatabaseUpdateItem& item, bool keysToo = false) const;
    bool Supplied(const TStatementColumn& column, TICDDatabaseUpdateItem& item) const;

    const TStatementColumn& Column(std::string_view name) const;
    // The table of this shape in the schema: the columns with a field or a
    // fixed value, the key columns as its primary key, the parent key as an
    // index.
    common::TSQLTableDef TableDef() const;
};

// Renders a field in a kind (with its apostrophes where the kind has them).
std::string RenderValue(TValueKind kind, const TFieldRef& field);

TValueKind ParseValueKind(std::string_view text);
// "T", "R/T", "N'/N" ...: the insert kind and the update kind (the same when
// only one is given).
void ParseValueKinds(std::string_view kinds, TValueKind& insert, TValueKind& update);

// A column of statement class C held by `member`, with its kinds ("T",
// "R/T", "N'" ...); the width of a text column is that of its field.
template <class C, class F>
TStatementColumn MemberColumn(F C::*member, std::string name, std::string_view kinds)
{
    TStatementColumn c;
    c.Name = std::move(name);
    ParseValueKinds(kinds, c.InsertKind, c.UpdateKind);
    c.Width = FieldWidth<F>();
    c.Field = [member](TICDDatabaseUpdateItem& item) { return FieldRefOf(static_cast<C&>(item).*member); };
    return c;
}
// An insert-only column without a field that the insert writes as `literal`.
TStatementColumn FixedColumn(std::string name, std::string literal, common::TSQLColumnType type, int width);

// The modifiers of the last column a builder added (shapes and bindings
// alike); Derived gives it as LastColumn().
template <class Derived>
class TColumnModifiers {
public:
    Derived& Key() { return Role(TColumnRole::Key); }
    Derived& KeyPlus() { return Role(TColumnRole::KeyPlus); }
    Derived& InsertOnly() { return Role(TColumnRole::InsertOnly); }
    Derived& UpdateOnly() { return Role(TColumnRole::UpdateOnly); }
    Derived& ZeroUnset() { return Marker(TMarker::Zero); }
    Derived& Always() { return Marker(TMarker::Never); }
    Derived& Marker(TMarker m)
    {
        Self().LastColumn().Marker = m;
        return Self();
    }
    // The text an update writes before the value (", Name = " by default).
    Derived& SetAs(std::string text)
    {
        Self().LastColumn().SetItemText = std::move(text);
        return Self();
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
    Derived& Role(TColumnRole r)
    {
        Self().LastColumn().Role = r;
        return Self();
    }
};

template <class C>
class TShapeBuilder : public TColumnModifiers<TShapeBuilder<C>> {
public:
    explicit TShapeBuilder(std::string table) { shape_.Table = std::move(table); }

    // A column with a field and its kinds (MemberColumn).
    template <class F>
    TShapeBuilder& Col(F C::*member, std::string name, std::string_view kinds)
    {
        shape_.Columns.push_back(MemberColumn(member, std::move(name), kinds));
        return *this;
    }
    // Every column of a record family's binding (a TRecordBinding of the
    // server's model, whose columns carry their statement column), in its
    // order.
    template <class Binding>
    TShapeBuilder& Bind(const Binding& binding)
    {
        for (const auto& c : binding.Columns()) shape_.Columns.push_back(c.Statement);
        return *this;
    }
    // An insert-only column without a field that the insert writes as `literal`.
    TShapeBuilder& Fixed(std::string name, std::string literal, common::TSQLColumnType type, int width = 0)
    {
        shape_.Columns.push_back(FixedColumn(std::move(name), std::move(literal), type, width));
        return *this;
    }
    TStatementColumn& LastColumn() { return shape_.Columns.back(); }

    TShapeBuilder& UpdateOrder(std::vector<std::string> names)
    {
        shape_.UpdateOrder = std::move(names);
        return *this;
    }
    TShapeBuilder& DeleteKeys(std::vector<std::string> names)
    {
        shape_.DeleteKeys = std::move(names);
        return *this;
    }
    TShapeBuilder& ParentKey(std::vector<std::string> names)
    {
        shape_.ParentKeys = std::move(names);
        return *this;
    }
    // Overrides the key order of the WHERE clause (table order of the key
    // columns by default).
    TShapeBuilder& WhereKeys(std::vector<std::string> names)
    {
        shape_.WhereKeys = std::move(names);
        return *this;
    }
    TShapeBuilder& InsertHead(std::string text)
    {
        shape_.InsertHead = std::move(text);
        return *this;
    }
    TShapeBuilder& InsertWithoutColumns()
    {
        shape_.InsertWithoutColumns = true;
        return *this;
    }
    TShapeBuilder& UpdateHead(std::string text)
    {
        shape_.UpdateHead = std::move(text);
        return *this;
    }
    TShapeBuilder& DeleteHead(std::string text)
    {
        shape_.DeleteHead = std::move(text);
        return *this;
    }
    TShapeBuilder& SingleRow()
    {
        shape_.SingleRow = true;
        return *this;
    }

    TStatementShape Build()
    {
        if (shape_.WhereKeys.empty()) {
            for (const auto& c : shape_.Columns)
                if (c.Role == TColumnRole::Key || c.Role == TColumnRole::KeyPlus) shape_.WhereKeys.push_back(c.Name);
        }
        return std::move(shape_);
    }

private:
    TStatementShape shape_;
};

// The base of the statement classes built on a shape. UpdateType is the
// action; BuildSQL yields the shape's statement for it.
class TShapedUpdate : public TICDDatabaseUpdateItem {
public:
    TDBUpdateType UpdateType = dbNone;

    void BuildSQL(std::string& text) override { text = Shape().Build(*this, UpdateType, ByParent()); }
    bool RowsWritten(std::string& table, std::string& where) override
    {
        if (UpdateType != dbInsert && UpdateType != dbUpdate && UpdateType != dbDelete) return false;
        table = Shape().Table;
        where = Shape().RowsWhere(*this, UpdateType, ByParent());
        return true;
    }
    virtual const TStatementShape& Shape() const = 0;

protected:
    virtual bool ByParent() const { return false; }
};

// The members every class built on a shape declares.
#define ICD_SHAPED_STATEMENT(Class)             \
    Class();                                    \
    static const TStatementShape& TableShape(); \
    const TStatementShape& Shape() const override { return TableShape(); }

// The base of the classes whose delete can select every row of a parent.
class TShapedParentUpdate : public TShapedUpdate {
public:
    bool DeleteByParent = false;

protected:
    bool ByParent() const override { return DeleteByParent; }
};

}  // namespace common
