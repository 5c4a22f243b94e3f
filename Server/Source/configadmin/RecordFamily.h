// What the change frame knows of one configuration record family; the
// family's statement of one change; and the copy of a written change into the
// family's in-memory record through the record's binding (the same column
// list the statement and the load use), for an amend or a new record.
#pragma once

#include <cstdint>
#include <memory>

#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TRecordBinding.h"

namespace server {

// One record family as its amend and delete handlers share it: the rights
// element its changes are checked against, the kind of unique reference an
// add draws (0: the request names the key), the element and audience
// (instigator) of its change notices, and the rights element of the parent
// record whose write right its changes also need (nullptr: none).
struct TRecordFamily {
    const char* Name;
    const char* Rights;
    uint8_t KeyKind;
    uint16_t Element;
    uint16_t Audience;
    const char* ParentRights = nullptr;
};

// Hands a written change to the in-memory record: the record's own values
// (its keys and every column the change leaves alone) go into a statement of
// the family, `fill` sets the changed columns there as it did for the write,
// and the binding copies the statement back into the record.
template <class S, class R, class Fill>
void KeepChange(R& record, const Fill& fill)
{
    const auto& binding = S::Binding();
    S kept;
    for (const auto& column : binding.Columns())
        if (column.Record && column.Statement.Field)
            CopyFieldValue(column.Record(record), column.Statement.Field(kept));
    fill(kept);
    binding.ToRecord(kept, record);
}

// The statement of one change of the family: its kind (insert, update or
// delete), then the columns `fill` sets.
template <class S, class Fill>
std::unique_ptr<S> ChangeStatement(TDBUpdateType kind, const Fill& fill)
{
    auto statement = std::make_unique<S>();
    statement->UpdateType = kind;
    fill(*statement);
    return statement;
}

// The in-memory side of a written add or amend: the stored record, or a new
// one when there is none, takes the columns `fill` set for the write (keys
// included) through KeepChange; a new record is then handed to `file`, which
// lists and links it. Returns the record.
template <class S, class R, class Fill, class File>
R& KeepAmend(R* stored, const Fill& fill, const File& file)
{
    std::unique_ptr<R> added;
    if (stored == nullptr) {
        added = std::make_unique<R>();
        stored = added.get();
    }
    KeepChange<S>(*stored, fill);
    if (added) file(std::move(added));
    return *stored;
}

}  // namespace server
