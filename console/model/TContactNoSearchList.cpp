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
    if (heldRefs_.empty()) lock_->SettleBeforeRead(this);
    heldRefs_.push_back({display->NumberRef, display});
    heldDigits_.push_back({std::move(digits), display});
    held_.store(true, std::memory_order_release);
    // This thread is the writer: a share is filed as it fills.
    if (heldRefs_.size() >= HeldShare) SettleHeld();
}

void TContactNoSearchList::SettleHeld() const
{
    // Alone: a reader of the lock may be settling the list as well.
    TDirectoryWriteLock lock(*lock_);
    if (!held_.load(std::memory_order_relaxed)) return;
    // A download's numbers come in runs: references rising, and numbers
    // of a kind in ranges.
    refs_.AddObjects(heldRefs_, true);
    digitsIndex_.AddObjects(heldDigits_, true);
    if (heldRefs_.capacity() > HeldShare) {
        std::vector<TList::TCustomSearchValue>().swap(heldRefs_);
        std::vector<TList::TCustomSearchValue>().swap(heldDigits_);
    }
    held_.store(false, std::memory_order_release);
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
