// TRecordBinding: the one list of a table's columns for a configuration
// record family: for each column its name, its statement kinds, its width
// and the member that holds it in the in-memory record (R) and in the
// statement class (S). Everything that walks a table's columns takes them
// from here:
//   - the statement class's shape (insert, update and delete texts, the
//     schema's table, the start-up mirror's filling from a row), through
//     TShapeBuilder::Bind;
//   - the configuration load, which reads a row into a record (Load);
//   - the copy of a written statement into a new in-memory record (ToRecord)
//     and of a record into a statement (FromRecord).
// A column added here reaches all of them; a field whose type cannot hold the
// column is refused at compile time.
//
// Define a family's binding once, static and immutable after first use:
//
//   using B = TRecordBinding<TICDSkillDetails, TICDSkillDetailsUpdates>;
//   static const B binding = B()
//       .Col<&R::Skill_Unique_Ref, &S::Skill_Unique_Ref>("Skill_Unique_Ref", "R").Key()
//       .Col<&R::Skill_Name, &S::Skill_Name>("Skill_Name", "T")
//       ...;
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TStatementShape.h"

namespace server {

// The members of a statement class whose columns come from its record
// family's binding: the shape's, and the binding.
#define ICD_BOUND_STATEMENT(Class, Record) \
    ICD_SHAPED_STATEMENT(Class)            \
    static const TRecordBinding<Record, Class>& Binding();

// In a binding's definition, with R the record and S the statement class: a
// column that both hold under the column's own name, and one that only the
// statement holds.
#define ICD_BIND(Column, Kinds) Col<&R::Column, &S::Column>(#Column, Kinds)
#define ICD_BIND_STATEMENT(Column, Kinds) StatementCol<&S::Column>(#Column, Kinds)

// Copies a field's value into a field of another type where that keeps its
// meaning: equal types as they are, a "Y"/"N" text or char to and from a
// flag, a text to and from a char flag ("Y" is 'Y', any other text 'N').
void CopyFieldValue(const TFieldRef& from, const TFieldRef& to);

template <class R, class S>
class TRecordBinding : public TColumnModifiers<TRecordBinding<R, S>> {
public:
    struct TColumn {
        TStatementColumn Statement;         // name, kinds, width, role, marker, the statement's field
        std::string Column;                 // the name as the schema has it (no brackets)
        TFieldRef (*Record)(R&) = nullptr;  // the record's field; nullptr when the record keeps none
        bool Loaded = true;                 // whether the load reads it into the record
        bool Trimmed = false;               // the load drops its leading and trailing blanks
    };

    // A column held by both the record and the statement.
    template <auto RecordMember, auto StatementMember>
    TRecordBinding& Col(std::string name, std::string_view kinds)
    {
        AddStatementColumn<StatementMember>(std::move(name), kinds);
        columns_.back().Record = [](R& r) { return FieldRefOf(r.*RecordMember); };
        return *this;
    }
    // A column that only the statement holds (the record keeps no copy).
    template <auto StatementMember>
    TRecordBinding& StatementCol(std::string name, std::string_view kinds)
    {
        AddStatementColumn<StatementMember>(std::move(name), kinds);
        return *this;
    }
    // An insert-only column without a field that the insert writes as `literal`.
    TRecordBinding& Fixed(std::string name, std::string literal, common::TSQLColumnType type, int width = 0)
    {
        TColumn c;
        c.Statement = FixedColumn(std::move(name), std::move(literal), type, width);
        c.Column = c.Statement.SchemaName();
        columns_.push_back(std::move(c));
        return *this;
    }
    TStatementColumn& LastColumn() { return columns_.back().Statement; }

    // The record's field of the last column where no member names it (a
    // field inside a member, or a column the statement writes as a fixed
    // value).
    TRecordBinding& RecordField(TFieldRef (*field)(R&))
    {
        columns_.back().Record = field;
        return *this;
    }
    // The load keeps the text without its leading and trailing blanks.
    TRecordBinding& TrimmedOnLoad()
    {
        columns_.back().Trimmed = true;
        return *this;
    }
    // The load leaves the record's field alone (the record sets it itself).
    TRecordBinding& NotLoaded()
    {
        columns_.back().Loaded = false;
        return *this;
    }

    const std::vector<TColumn>& Columns() const { return columns_; }

    // Reads the row's columns into the record's fields. Row has Text, Int,
    // Date and Flag by column name (TConfigRow).
    template <class Row>
    void Load(const Row& row, R& record) const
    {
        for (const TColumn& c : columns_) {
            if (!c.Record || !c.Loaded) continue;
            const TFieldRef to = c.Record(record);
            switch (to.Type) {
            case TFieldRef::Text:
                to.SetStr(c.Trimmed ? TrimBlanks(row.Text(c.Column)) : std::string_view(row.Text(c.Column)));
                break;
            case TFieldRef::Integer: to.Int() = row.Int(c.Column); break;
            case TFieldRef::DateTime: to.Date() = row.Date(c.Column); break;
            case TFieldRef::Boolean: to.Bool() = row.Flag(c.Column); break;
            case TFieldRef::YesNo: to.Chr() = row.Flag(c.Column) ? 'Y' : 'N'; break;
            }
        }
    }
    // Copies the statement's fields into the record's.
    void ToRecord(S& statement, R& record) const
    {
        for (const TColumn& c : columns_)
            if (c.Record && c.Statement.Field) CopyFieldValue(c.Statement.Field(statement), c.Record(record));
    }
    // Copies the record's fields into the statement's.
    void FromRecord(R& record, S& statement) const
    {
        for (const TColumn& c : columns_)
            if (c.Record && c.Statement.Field) CopyFieldValue(c.Record(record), c.Statement.Field(statement));
    }

private:
    template <auto StatementMember>
    void AddStatementColumn(std::string name, std::string_view kinds)
    {
        TColumn c;
        c.Statement = MemberColumn(StatementMember, std::move(name), kinds);
        c.Column = c.Statement.SchemaName();
        columns_.push_back(std::move(c));
    }

    std::vector<TColumn> columns_;
};

}  // namespace server
