// TContactNoSearchList: the console-wide index from phone numbers to
// directory display objects. Its own pairs are keyed by the number
// reference; DigitsIndex (owned) keys the same objects by the number reduced
// to digits, "#" and "*". Neither list owns the display objects. Guarded by
// the contact list's lock, like the contact list itself.
#pragma once

#include "console/model/TCustomSearchList.h"
#include "console/model/TPhoneDisplayObject.h"

#include <string_view>

namespace console {

class TContactNoSearchList : public TCustomSearchList<TPhoneDisplayObject> {
public:
    // Adds the object under its number reference and under its digits;
    // gives the position of the first insertion (-1 = appended).
    int Add(TPhoneDisplayObject* display);
    // Removes the pair at `index` and that object's pair in DigitsIndex.
    void Delete(int index) override;
    // The display object whose digits equal `number` (already digits), or none.
    TPhoneDisplayObject* FindByNumber(std::string_view number) const;

    TCustomSearchList<TPhoneDisplayObject>& DigitsIndex() { return digitsIndex_; }
    const TCustomSearchList<TPhoneDisplayObject>& DigitsIndex() const { return digitsIndex_; }

private:
    TCustomSearchList<TPhoneDisplayObject> digitsIndex_;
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
