// TICDQueue: a queue as the server describes it in its queue events. The
// queue location list keys them by reference and by location (the number
// that reaches the queue); the service queue list holds the operator's
// service queues. Main thread only.
#pragma once

#include "console/model/TCallObject.h"
#include "console/model/TCustomSearchList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace console {

// Overflow types and redirection types of a queue's overflow entries.
inline constexpr int32_t EmergencyOverflow = 4;
inline constexpr int32_t NoRedirection = 1;

// One overflow entry of a queue: where its calls go when the entry applies.
struct TQueueOverflow {
    std::string Key;  // the entry's code text; one entry per key
    int32_t OverflowType = 0;
    int32_t RedirectionType = 0;
    std::string Destination;
};

class TICDQueue {
public:
    // Adds the entry, or replaces the one with its key.
    void PutOverflow(TQueueOverflow overflow);
    // The first entry of that overflow type, or -1.
    int IndexOfOverflowType(int32_t overflowType) const;

    std::string Reference;
    int32_t StatusCode = 0;
    std::string Location;
    int32_t StatusCode2 = 0;
    std::string Name;
    int32_t State = -1;  // item type of the ICD queue event
    // The overflow entries of the configuration download, in arrival order.
    std::vector<TQueueOverflow> Overflows;
};

// By reference, with a second list by location. The queues are the list's:
// whatever it still holds when it goes is freed with it.
class TQueueLocationSearchList : public TCustomSearchList<TICDQueue> {
public:
    ~TQueueLocationSearchList() override;
    void AddQueue(TICDQueue* queue);
    // Index in the main list of the queue with this location, -1 if none.
    int IndexOfLocation(std::string_view location) const;
    // Removes the queue at that index from both lists (not freed).
    void DeleteQueue(int index);
    TICDQueue* FindQueue(std::string_view reference) const;
    const TCustomSearchList<TICDQueue>& LocationList() const { return locations_; }

private:
    TCustomSearchList<TICDQueue> locations_;
};

// The service queues by reference and the calls on the service queue, both
// the list's: freed with it.
class TServiceQueueList : public TCustomSearchList<TICDQueue> {
public:
    ~TServiceQueueList() override;
    TCallPriorityList Calls;
};

}  // namespace console
