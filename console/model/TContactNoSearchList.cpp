#include "console/model/TContactNoSearchList.h"

#include "console/model/TDirectoryModel.h"
#include "console/model/base/ConsoleText.h"

namespace console {

TContactNoSearchList::~TContactNoSearchList()
{
    if (lock_) lock_->ForgetList(this);
}

void TContactNoSearchList::Add(TPhoneDisplayObject* display)
{
    std::string digits = KeepNumericChars(display->Number, {});
    if (!lock_ || !lock_->HeldByThisThread()) {
        Settle();
        refs_.AddObject(display->NumberRef, display);
        digitsIndex_.AddObject(digits, display);
        return;
    }
    if (heldRefs_.empty()) lock_->SettleOnRelease(this);
    heldRefs_.push_back({display->NumberRef, display});
    heldDigits_.push_back({std::move(digits), display});
}

void TContactNoSearchList::SettleHeld() const
{
    // A download's numbers come in runs: references rising, and numbers
    // of a kind in ranges.
    refs_.AddObjects(heldRefs_, true);
    digitsIndex_.AddObjects(heldDigits_, true);
}

void TContactNoSearchList::Delete(int index)
{
    Settle();
    TPhoneDisplayObject* display = refs_.GetObject(index);
    const int digits = digitsIndex_.IndexOfKeyedObject(KeepNumericChars(display->Number, {}), display);
    if (digits >= 0) digitsIndex_.Delete(digits);
    refs_.Delete(index);
}

TPhoneDisplayObject* TContactNoSearchList::FindByNumber(std::string_view number) const
{
    Settle();
    const int index = digitsIndex_.IndexOf(number);
    return index < 0 ? nullptr : digitsIndex_.GetObject(index);
}

}  // namespace console
