// TContactNoSearchList: the console-wide index from phone numbers to
// directory display objects. Its own pairs are keyed by the number
// reference; DigitsIndex keys the same objects by the number reduced to
// digits, "#" and "*". Neither list owns the display objects. Guarded by
// the contact list's lock, like the contact list itself.
//
// While the directory's writer holds its lock (a download slice), an added
// number waits with the others of the download, to be merged into both
// lists a share at a time (HeldShare): every use of the index files the
// waiting numbers first, as the writer, and the lock settles them before
// the next reader reads or at the download job's end. Each number ends
// where one added on its own would have stood.
#pragma once

#include "console/model/TCustomSearchList.h"
#include "console/model/THeldFilings.h"
#include "console/model/TPhoneDisplayObject.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TDirectoryLock;

class TContactNoSearchList : public THeldFilings {
public:
    using TList = TCustomSearchList<TPhoneDisplayObject>;

    // Without a lock every number is filed at once.
    explicit TContactNoSearchList(TDirectoryLock* lock = nullptr) : lock_(lock) {}
    ~TContactNoSearchList();
    TContactNoSearchList(const TContactNoSearchList&) = delete;
    TContactNoSearchList& operator=(const TContactNoSearchList&) = delete;

    // Adds the object under its number reference and under its digits (held
    // back while this thread is the directory's writer).
    void Add(TPhoneDisplayObject* display);
    // Removes the pair at `index` and that object's pair in DigitsIndex.
    void Delete(int index);
    // The display object whose digits equal `number` (already digits), or none.
    TPhoneDisplayObject* FindByNumber(std::string_view number) const;

    int Count() const { return Settled().Count(); }
    std::string_view GetKey(int index) const { return Settled().GetKey(index); }
    TPhoneDisplayObject* GetObject(int index) const { return Settled().GetObject(index); }
    int IndexOf(std::string_view numberRef) const { return Settled().IndexOf(numberRef); }
    int IndexOfObject(const TPhoneDisplayObject* display) const { return Settled().IndexOfObject(display); }
    int IndexUnderKey(std::string_view numberRef, const TPhoneDisplayObject* display) const
    {
        return Settled().IndexUnderKey(numberRef, display);
    }
    const TList& DigitsIndex() const
    {
        Settle();
        return digitsIndex_;
    }

    void Settle() const override
    {
        if (held_.load(std::memory_order_acquire)) SettleHeld();
    }
    // Whether numbers are held back now (read without filing them).
    bool Holding() const { return held_.load(std::memory_order_acquire); }

private:
    const TList& Settled() const
    {
        Settle();
        return refs_;
    }
    void SettleHeld() const;

    TDirectoryLock* lock_;
    mutable TList refs_;
    mutable TList digitsIndex_;
    // The numbers held back, in the order they were added (each list's
    // pairs), and whether any are: set by the writer, cleared once they are
    // filed, so that a thread that reads it clear finds both lists whole
    // without the lock.
    mutable std::vector<TList::TCustomSearchValue> heldRefs_;
    mutable std::vector<TList::TCustomSearchValue> heldDigits_;
    mutable std::atomic<bool> held_{false};
};

// The index from a number (digits only) to the contact repository owning it.
template <class TRepository>
class TContactStatusNumberSearchList : public TCustomSearchList<TRepository> {
public:
    TRepository* FindContact(std::string_view number) const
    {
        const int index = this->IndexOf(number);
        return index < 0 ? nullptr : this->GetObject(index);
    }
};

// Linear finders over a list of phone display objects: the first object of
// that number type, or whose number equals `number` exactly (case-sensitive).
template <class TList>
TPhoneDisplayObject* FindPhoneByType(const TList& list, int32_t type)
{
    for (int i = 0; i < list.Count(); ++i) {
        TPhoneDisplayObject* phone = list.GetObject(i);
        if (phone && phone->NumberType == type) return phone;
    }
    return nullptr;
}

template <class TList>
TPhoneDisplayObject* FindPhoneByNumber(const TList& list, std::string_view number)
{
    for (int i = 0; i < list.Count(); ++i) {
        TPhoneDisplayObject* phone = list.GetObject(i);
        if (phone && phone->Number == number) return phone;
    }
    return nullptr;
}

}  // namespace console
