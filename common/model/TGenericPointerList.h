// TGenericPointerList: object references kept in ascending order of their
// addresses, each at most once. O chooses ownership as for TGenericObjectList
// (an owning list frees an object when it is removed or cleared); ThreadSafe
// makes each "locked" operation take the list's re-entrant lock.
//
// The order is that of the full address; it only serves the binary search,
// nothing depends on which reference comes first.
#pragma once

#include <utility>

#include "common/model/TListLock.h"
#include "common/TCustomSearchList.h"

namespace common {

template <class T, TOwnership O = TOwnership::Refers>
class TGenericPointerList : public TListLock,
                            protected common::TSortedSearchList<common::TAddressKey, T, O> {
    using Base = common::TSortedSearchList<common::TAddressKey, T, O>;

public:
    using THeld = typename Base::THeld;
    using Base::OwnsObjects;

    explicit TGenericPointerList(bool threadSafe = false) : TListLock(threadSafe) {}
    ~TGenericPointerList() { ClearPointers(); }

    // Locked.
    int Count() const
    {
        auto g = Guard();
        return Base::Count();
    }

    // No lock: the index of this reference, else of the first greater one;
    // -1 when the list is empty or every entry is smaller.
    int FindInsertPos(const T* object) const { return Base::FindNearest(object); }

    // Locked: inserts the reference in order; nothing when it is already
    // there. Always true.
    bool AddPointer(THeld object)
    {
        auto g = Guard();
        const T* raw = common::HeldObject(object);
        const int index = Base::FindNearest(raw);
        if (index >= 0 && Base::Items(index) == raw) {
            common::ForgetDuplicate(object);  // already held: never hold it twice
            return true;
        }
        Base::InsertAt(index, common::TAddressKey::Make(raw), std::move(object));
        return true;
    }

    // Locked: the index of the reference or -1.
    int IndexOfPointer(const T* object) const
    {
        auto g = Guard();
        return Base::IndexOf(object);
    }

    // Locked: the entry at an index (nullptr when out of range).
    T* GetPointerAt(int index) const
    {
        auto g = Guard();
        return Base::Items(index);
    }

    // Locked: removes the reference (freeing the object when owned); false
    // when absent.
    bool RemovePointer(const T* object)
    {
        auto g = Guard();
        const int index = Base::IndexOf(object);
        if (index < 0) return false;
        Base::Delete(index);
        return true;
    }

    // Locked: frees every object when owned, then empties the list.
    void ClearPointers() noexcept
    {
        auto g = Guard();
        Base::Clear();
    }

    // Walk in address order (under Lock() when other threads use the list);
    // each entry has `Object()`.
    using Base::begin;
    using Base::end;
};

}  // namespace common
