// What the change frame knows of one configuration record family; the
// family's statement of one change; and the copy of a written change into the
// family's in-memory record through the record's binding (the same column
// list the statement and the load use), for an amend or a new record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TRecordBinding.h"

namespace server {

class TICDStaticDetails;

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

// A family whose add and amend request has a codec of its own (Q, decoded by
// `Decode`) and whose records the configuration keeps in one list of their
// own (L, the configuration's member `List`), keyed by text. A family whose
// list files a new record with more than its key (links to a parent, a time
// of its own) still finds and drops its records here, and files them itself.
template <class Q, class L>
struct TListedRecordFamily : TRecordFamily {
    bool (*Decode)(std::string_view record, Q& request) = nullptr;
    std::unique_ptr<L> TICDStaticDetails::*List = nullptr;

    // The family's list in the configuration.
    L& In(TICDStaticDetails& configuration) const { return *(configuration.*List); }
    // The stored record of `key`; none for an empty key (an add names none).
    auto* Find(TICDStaticDetails& configuration, const std::string& key) const
    {
        return key.empty() ? nullptr : In(configuration).FindObject(key);
    }
    // The stored record of `key` leaves the list, freed.
    void Drop(TICDStaticDetails& configuration, const std::string& key) const { In(configuration).DeleteObject(key); }
    // KeepAmend's filing step: a new record joins the family's list under
    // `key` (read when the record is filed).
    auto FileIn(TICDStaticDetails& configuration, const std::string& key) const
    {
        return [this, &configuration, &key](auto added) {
            In(configuration).AddOrReplaceObject(key, std::move(added));
        };
    }
};

// The description of a listed family: the frame's, the request's decoder
// and the configuration's list.
template <class Q, class L>
constexpr TListedRecordFamily<Q, L> ListedFamily(const TRecordFamily& family, bool (*decode)(std::string_view, Q&),
                                                 std::unique_ptr<L> TICDStaticDetails::*list)
{
    return {family, decode, list};
}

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

// The statement kind of an add or amend: an update of a stored record, else
// an insert.
template <class R>
TDBUpdateType AmendKind(const R* stored)
{
    return stored != nullptr ? dbUpdate : dbInsert;
}

// The new record of an add, its key member set to `key` (`stored` then
// points at it), for the caller to fill and file; none when a record is
// stored.
template <class R, class K>
std::unique_ptr<R> NewUnlessStored(R*& stored, K R::*keyMember, const std::string& key)
{
    if (stored != nullptr) return nullptr;
    auto created = std::make_unique<R>();
    created.get()->*keyMember = key;
    stored = created.get();
    return created;
}

// A record filed in its parent's list of children under `key` follows a
// change of parent: it leaves the former parent's list, joins that of
// `parent` (none: it only leaves) and points at it.
template <class C, class P, class Children>
void RefileUnder(C& child, P* C::*link, std::type_identity_t<P>* parent, Children P::*children, const std::string& key)
{
    if (child.*link == parent) return;
    if (child.*link != nullptr) ((child.*link)->*children).DeleteObject(key);
    if (parent != nullptr) (parent->*children).AddOrReplaceObject(key, &child);
    child.*link = parent;
}

}  // namespace server
