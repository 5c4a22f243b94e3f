// What the change frame knows of one configuration record family, and the
// copy of a written change into the family's in-memory record through the
// record's binding (the same column list the statement and the load use).
#pragma once

#include <cstdint>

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

}  // namespace server
