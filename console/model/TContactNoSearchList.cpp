#include "console/model/TContactNoSearchList.h"

#include "console/model/base/ConsoleText.h"

namespace console {

int TContactNoSearchList::Add(TPhoneDisplayObject* display)
{
    const int pos = AddObject(display->NumberRef, display);
    digitsIndex_.AddObject(KeepNumericChars(display->Number, {}), display);
    return pos;
}

void TContactNoSearchList::Delete(int index)
{
    TPhoneDisplayObject* display = GetObject(index);
    const int digits = digitsIndex_.IndexOfKeyedObject(KeepNumericChars(display->Number, {}), display);
    if (digits >= 0) digitsIndex_.Delete(digits);
    TCustomSearchList<TPhoneDisplayObject>::Delete(index);
}

TPhoneDisplayObject* TContactNoSearchList::FindByNumber(std::string_view number) const
{
    const int index = digitsIndex_.IndexOf(number);
    return index < 0 ? nullptr : digitsIndex_.GetObject(index);
}

}  // namespace console
