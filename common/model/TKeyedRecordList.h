// The common shape of the configuration lists whose records carry their own
// key: a TGenericObjectList (exact, case-sensitive key order, one entry per
// key) with add, find, delete and replace by the record's key.
//
//   add      stores the record under KeyOf(record) through add-or-replace: an
//            entry with that key gets the new record (an owning list frees the
//            record it replaces); nil is ignored;
//   find     the record under a key; nil for an empty key, without searching;
//   delete   takes the entry out and hands the record back, never freeing it
//            (an owning list gives up its ownership to the caller); nothing
//            for an empty key;
//   replace  (owning lists) as add, but first lets the caller take the record
//            it replaces out of every other list that refers to it, so that no
//            list keeps a pointer to the freed record.
//
// Ownership is the list's type (TOwnership): the configuration's lists own
// their records, the lists inside records only refer to them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/model/RecordLinks.h"
#include "common/model/TGenericObjectList.h"

namespace common {

template <class T, TOwnership O, auto KeyOf>
class TKeyedRecordList : public TGenericObjectList<T, O> {
    using Base = TGenericObjectList<T, O>;

public:
    using typename Base::THeld;
    using Base::Base;

protected:
    void AddRecord(THeld record)
    {
        if (!record) return;
        const std::string key = KeyOf(*record);
        this->AddOrReplaceObject(key, std::move(record));
    }

    THeld DeleteRecord(std::string_view key)
    {
        if (key.empty()) return THeld{};
        return this->ExtractObject(key);
    }

    T* FindRecord(std::string_view key) const { return key.empty() ? nullptr : this->FindObject(key); }

    // `detach(old, record)` runs only when the list holds another record under
    // the new record's key, before that old record is freed.
    template <class Detach>
    void ReplaceRecord(THeld record, Detach&& detach)
        requires(O == TOwnership::Owns)
    {
        if (!record) return;
        const std::string key = KeyOf(*record);
        T* old = this->FindObject(key);
        if (old != nullptr && old != record.get()) detach(*old, *record);
        this->AddOrReplaceObject(key, std::move(record));
    }
};

}  // namespace common
