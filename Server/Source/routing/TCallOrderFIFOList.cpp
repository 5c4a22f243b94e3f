/*
 * Keeps the list sorted at every insertion, so readers take calls from index 0 upwards without
 * sorting. Both insertions halve the range to find a place; the priority one first narrows to the
 * run of equal priorities, then lets TimePlace order the call within it.
 */
#include "Server/Source/routing/TCallOrderFIFOList.h"

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

namespace {

// A call without inbound details counts as priority 0, ahead of positive priorities.
int32_t Priority(const TICDCallItem* call) { return call->InboundInfo ? call->InboundInfo->CallPriority : 0; }

}  // namespace

// Needs a non-empty, valid range already sorted by time, since the last probe is read even after
// the loop ends.
int32_t TCallOrderFIFOList::TimePlace(TICDCallItem* call, int32_t low, int32_t high) const
{
    const common::TDateTime time = call->QueuedTime;
    int32_t middle = low;
    while (low <= high) {
        middle = (low + high) / 2;
        const common::TDateTime t = calls_[static_cast<size_t>(middle)]->QueuedTime;
        if (t < time)
            low = middle + 1;
        else if (t > time)
            high = middle - 1;
        else
            break;
    }
    // With times 10, 20, 30 and a new 25, the last probe is index 2; 30 is not earlier, so the
    // place is 2.
    return calls_[static_cast<size_t>(middle)]->QueuedTime >= time ? middle : middle + 1;
}

void TCallOrderFIFOList::AddByQueueTime(TICDCallItem* call)
{
    if (calls_.empty()) {
        calls_.push_back(call);
        return;
    }
    const int32_t place = TimePlace(call, 0, Count() - 1);
    calls_.insert(calls_.begin() + place, call);
}

void TCallOrderFIFOList::AddByPriority(TICDCallItem* call)
{
    if (calls_.empty()) {
        calls_.push_back(call);
        return;
    }
    const int32_t priority = Priority(call);
    int32_t low = 0;
    int32_t high = Count() - 1;
    int32_t middle = 0;
    bool equal = false;
    while (low <= high) {
        middle = (low + high) / 2;
        const int32_t p = Priority(calls_[static_cast<size_t>(middle)]);
        if (p < priority) {
            low = middle + 1;
        } else if (p > priority) {
            high = middle - 1;
        } else {
            equal = true;
            break;
        }
    }
    int32_t place;
    if (!equal) {
        place = Priority(calls_[static_cast<size_t>(middle)]) >= priority ? middle : middle + 1;
    } else {
        // Priorities 1, 2, 2, 3 and a new 2 give the run 1 to 2.
        int32_t first = middle;
        int32_t last = middle;
        while (first > 0 && Priority(calls_[static_cast<size_t>(first - 1)]) == priority) --first;
        while (last + 1 < Count() && Priority(calls_[static_cast<size_t>(last + 1)]) == priority) ++last;
        place = TimePlace(call, first, last);
    }
    calls_.insert(calls_.begin() + place, call);
}

}  // namespace server
