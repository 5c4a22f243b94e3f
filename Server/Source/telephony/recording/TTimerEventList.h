// TTimerEventList: the recording thread's timers, sorted by due time,
// earliest first: the interface check, and for each record command a token
// carrying its sequence number (the command itself stays in the pending
// list, its one owner).
#pragma once

#include "Server/Source/telephony/recording/TEventItemList.h"

namespace server::recording {

class TTimerEventList : public TEventItemList {
public:
    // Inserts by binary search: before the first item due at the same time or
    // later, at the end when every item is due earlier.
    void Insert(std::unique_ptr<TEventItem> item);
    // The first item when it is due at or before `now`, taken out; else nullptr.
    std::unique_ptr<TEventItem> TakeDue(common::TDateTime now);
    // Takes out the first item of that type and sequence number, if any.
    std::unique_ptr<TEventItem> TakeSequence(uint8_t type, uint32_t sequence);
};

}  // namespace server::recording
