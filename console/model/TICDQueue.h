// TICDQueue: a queue as the server describes it in its queue events. The
// queue location list keys them by reference and by location (the number
// that reaches the queue); the service queue list holds the operator's
// service queues. Main thread only.
#pragma once

#include "console/model/TCallObject.h"
#include "console/model/TCustomSearchList.h"

#include <cstdint>
#include <string>

namespace console {

class TICDQueue {
public:
    std::string Reference;
    int32_t StatusCode = 0;
    std::string Location;
    int32_t StatusCode2 = 0;
    std::string Name;
    int32_t State = -1;  // item type of the ICD queue event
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
