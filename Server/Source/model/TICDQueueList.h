// The configuration's queues by Queue_Unique_Ref (owning), with an index by
// Queue_Location that refers to the same queues (a queue with a blank
// location is not in it).
//
// No lock of its own: changed under the routing lock.
#pragma once

#include <memory>
#include <string_view>

#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

namespace detail {
inline std::string_view QueueKeyOf(const TICDQueueDetails& q) { return q.Queue_Unique_Ref; }
}  // namespace detail

class TICDQueueList
    : public TRecordSearchList<TBinarySearchList<TICDQueueDetails, TOwnership::Owns>, detail::QueueKeyOf> {
public:
    TICDQueueList() = default;
    ~TICDQueueList() { ClearQueues(); }

    // nil is ignored.
    void AddQueue(std::unique_ptr<TICDQueueDetails> queue);
    TICDQueueDetails* FindQueue(std::string_view reference) const { return FindRecord(reference); }
    TICDQueueDetails* FindQueueByLocation(std::string_view location) const;
    // Empties the location index, frees every queue, empties the list.
    void ClearQueues();

    TBinarySearchList<TICDQueueDetails> LocationIndex;  // refers only
};

}  // namespace server
