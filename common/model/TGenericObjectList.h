// TGenericObjectList: objects kept in ascending order of a text key compared
// exactly (case-sensitive, ordinal byte order), each key at most once when the
// list is filled through AddOrReplaceObject.
//
// O chooses ownership: an owning list (TOwnership::Owns) frees an object when
// its entry is replaced, deleted or cleared; a referring list never does. With
// ThreadSafe set (constructor or SetThreadSafe) every operation marked
// "locked" takes the list's re-entrant lock. A caller that walks the list
// (KeyAt, GetObjectAt, range-for) holds Lock()/Unlock() around the walk.
//
//   TGenericObjectList<TResourceGroup, TOwnership::Owns> groups(true);
//   groups.AddOrReplaceObject(ref, std::make_unique<TResourceGroup>(...));
//   TGenericObjectList<TResourceGroup> byName;   // an index that only refers
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/model/TListLock.h"
#include "common/TCustomSearchList.h"

namespace common {

template <class T, TOwnership O = TOwnership::Refers>
class TGenericObjectList : public TListLock,
                           protected common::TSortedSearchList<common::TExactTextKey, T, O> {
    using Base = common::TSortedSearchList<common::TExactTextKey, T, O>;

public:
    using THeld = typename Base::THeld;
    using Base::OwnsObjects;

    explicit TGenericObjectList(bool threadSafe = false) : TListLock(threadSafe) {}
    ~TGenericObjectList() { ClearObjects(); }

    // Locked.
    int Count() const
    {
        auto g = Guard();
        return Base::Count();
    }

    // Locked: the index of an equal key, else of the first greater key; -1
    // when the list is empty or every key is smaller.
    int FindNearestIndex(std::string_view key) const
    {
        auto g = Guard();
        return Base::FindNearest(key);
    }

    // Locked: inserts the object in key order; an equal key gets the new
    // object in place of the old one (freed when owned). Always true.
    bool AddOrReplaceObject(std::string_view key, THeld object)
    {
        auto g = Guard();
        const int index = Base::FindNearest(key);
        if (index >= 0 && Base::EntryAt(index).Key == key) {
            auto& entry = Base::EntryAt(index);
            // The same object again: keep it, never free it under the caller.
            if (common::HeldObject(entry.Item) == common::HeldObject(object)) {
                common::ForgetDuplicate(object);
            } else {
                entry.Item = std::move(object);
            }
            return true;
        }
        Base::InsertAt(index, std::string(key), std::move(object));
        return true;
    }

    // Locked: index of an equal key or -1.
    int IndexOfKey(std::string_view key) const
    {
        auto g = Guard();
        return Base::IndexOf(key);
    }

    // Locked: the object of an equal key, else nullptr.
    T* FindObject(std::string_view key) const
    {
        auto g = Guard();
        return Base::Items(Base::IndexOf(key));
    }

    // Locked: the object at an index (nullptr when out of range).
    T* GetObjectAt(int index) const
    {
        auto g = Guard();
        return Base::Items(index);
    }

    // Locked: the key at an index (empty when out of range).
    std::string KeyAt(int index) const
    {
        auto g = Guard();
        return Base::InRange(index) ? Base::Keys(index) : std::string();
    }

    // Locked: removes the entry of an equal key and hands its object back
    // without freeing it; empty when absent.
    THeld ExtractObject(std::string_view key)
    {
        auto g = Guard();
        return Base::Extract(Base::IndexOf(key));
    }

    // Locked: removes the entry of an equal key (freeing the object when
    // owned); false when absent.
    bool DeleteObject(std::string_view key)
    {
        auto g = Guard();
        const int index = Base::IndexOf(key);
        if (index < 0) return false;
        Base::Delete(index);
        return true;
    }

    // No lock (called inside a locked section): removes the entry at an index,
    // freeing the object when owned. -1, like any index out of range, is
    // ignored.
    void DeleteAt(int index) { Base::Delete(index); }

    // Locked: frees every object when owned, then empties the list.
    void ClearObjects() noexcept
    {
        auto g = Guard();
        Base::Clear();
    }

    // Walk in key order (under Lock() when other threads use the list); each
    // entry has `Key` and `Object()`.
    using Base::begin;
    using Base::end;
};

}  // namespace common
