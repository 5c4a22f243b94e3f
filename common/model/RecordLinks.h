// Helpers that keep the links between records sound: a record listed by
// reference in another record's list is taken out of it before it is freed,
// and a record being freed clears the back links of the records it lists.
// They work on any list with Lock/Unlock, FindObject/DeleteObject and a walk
// over entries with Key and Object() (TGenericObjectList, TGenericPointerList).
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/TOwnership.h"

namespace common {

// Takes `record` out of `list` (a list that refers to records) when the
// entry under `key` is that very record; another record under the same key
// stays.
template <class TList, class T>
void DetachIfListed(TList& list, std::string_view key, const T* record)
{
    if (key.empty()) return;
    list.Lock();
    if (list.FindObject(key) == record) list.DeleteObject(key);
    list.Unlock();
}

// Adds to `to` every entry of `from` whose key `to` does not hold yet (both
// lists refer to records owned elsewhere): a record that takes another's
// place under the same key takes over the links that were made to it.
template <class TList>
void HandOverEntries(const TList& from, TList& to)
{
    from.Lock();
    for (const auto& entry : from) {
        if (to.IndexOfKey(entry.Key) < 0) to.AddOrReplaceObject(entry.Key, entry.Object());
    }
    from.Unlock();
}

// Clears the back link (`link`, a pointer member of the listed records) of
// every record in `list` that still points at `owner`: used by a record that
// is being freed, so that the records it lists keep no pointer to it.
template <class TList, class TOwner, class TRecord, class TTarget>
void ClearBackLinks(const TList& list, const TOwner* owner, TTarget* TRecord::*link)
{
    list.Lock();
    for (const auto& entry : list) {
        TRecord* record = entry.Object();
        if (record->*link == owner) record->*link = nullptr;
    }
    list.Unlock();
}

// The same for a plain list of references or of owned records.
template <class THeld, class TOwner, class TRecord, class TTarget>
void ClearBackLinks(const std::vector<THeld>& list, const TOwner* owner, TTarget* TRecord::*link)
{
    for (const auto& held : list) {
        TRecord* record = common::HeldObject(held);
        if (record->*link == owner) record->*link = nullptr;
    }
}

// The records a list holds, in its order, copied under its lock, so that a
// caller that then takes other locks for each record (another list's, a
// pool's) does not hold this list's lock while it does. The records must
// outlive the walk by some other means (a lock their frees also take).
template <class TList>
auto RecordsOf(const TList& list)
{
    std::vector<decltype(list.GetObjectAt(0))> records;
    struct THold {
        const TList& List;
        explicit THold(const TList& held) : List(held) { List.Lock(); }
        ~THold() { List.Unlock(); }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
    } hold(list);
    for (const auto& entry : list) records.push_back(entry.Object());
    return records;
}

// Takes every reference to `record` out of a plain list of references.
template <class T>
void RemoveReference(std::vector<T*>& list, const T* record)
{
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
}

}  // namespace common
