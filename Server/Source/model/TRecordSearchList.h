// The common shape of the configuration lists built on the sorted search
// lists (TBinarySearchList, TBinaryIntSearchList): records kept in the order
// of a key taken from the record itself (text keys upper-cased, equal keys
// allowed, a new one after the existing ones).
//
// A record is removed by identity: the entry that holds this very record,
// found in the run of entries with its key, so that removing one of two
// records with the same key never takes the other's entry. Removing hands an
// owned record back to the caller instead of freeing it.
#pragma once

#include <type_traits>
#include <utility>

#include "Server/Source/model/CommonModel.h"

namespace server {

// The index of the entry that holds `record` among the entries under `key`
// (as the list stores and compares keys); -1 when none does.
template <class TList, class T>
int IndexOfEntry(const TList& list, typename TList::TArg key, const T* record)
{
    int i = list.IndexOf(key);
    if (i < 0 || record == nullptr) return -1;
    const auto stored = list.Keys(i);
    while (i > 0 && list.Keys(i - 1) == stored) --i;
    for (; i < list.Count() && list.Keys(i) == stored; ++i) {
        if (list.Items(i) == record) return i;
    }
    return -1;
}

// KeyOf(record) gives the record's key; TBase is TBinarySearchList<T, O> or
// TBinaryIntSearchList<T, O>.
template <class TBase, auto KeyOf>
class TRecordSearchList : public TBase {
public:
    using typename TBase::THeld;

protected:
    using TRecord = std::remove_pointer_t<decltype(std::declval<TBase>().Items(0))>;

    // nil is ignored.
    void AddRecord(THeld record)
    {
        if (!record) return;
        const auto key = KeyOf(*record);
        this->AddObject(key, std::move(record));
    }

    // Takes this record's entry out (not freed); empty when it is not listed.
    THeld ExtractRecord(const TRecord* record)
    {
        if (record == nullptr) return THeld{};
        return this->Extract(IndexOfEntry(*this, KeyOf(*record), record));
    }

    TRecord* FindRecord(typename TBase::TArg key) const { return this->Items(this->IndexOf(key)); }
};

}  // namespace server
