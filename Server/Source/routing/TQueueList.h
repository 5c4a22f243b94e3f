// TQueueList: every queue of the running system, in ascending QueuePrty and,
// on equal priority, ascending creation time: the order in which the
// routing loops serve them. Creates the queue of the class a queue type
// names; the classes of the other queue kinds register their makers here.
//
// Owned by the environment; owns its queues. Changed by the configuration's
// activation under the routing lock; walked by the routing thread under the
// routing lock. Version() changes with every addition, removal or move, so
// that a routing loop knows to rebuild what it derived from the order.
// Fires no events.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"
#include "common/TDLList.h"

namespace server {

class TICDEnvironment;

class TQueueList : public common::TDLList {
public:
    using TQueueMaker = std::function<std::unique_ptr<TBaseQueue>(TQueueList& list, std::string_view reference)>;

    explicit TQueueList(TICDEnvironment& environment);
    ~TQueueList();
    TQueueList(const TQueueList&) = delete;
    TQueueList& operator=(const TQueueList&) = delete;

    TICDEnvironment& Environment;

    // The maker of a queue type's class (ICD is built in).
    void SetQueueMaker(TQueueType type, TQueueMaker maker);

    // The queue of the reference (whatever its type), else a new queue of
    // the type's class linked at the tail; nullptr for an empty reference or
    // a type without a class.
    TBaseQueue* GetQueue(std::string_view reference, int32_t type);
    TBaseQueue* FindQueue(std::string_view reference) const;
    TBaseQueue* FirstQueue() const { return static_cast<TBaseQueue*>(Head()); }
    TBaseQueue* LastQueue() const { return static_cast<TBaseQueue*>(Tail()); }
    // Unlinks and frees the queues from the head on.
    void ClearQueues();

    uint64_t Version() const { return version_.load(); }
    void Changed() { version_.fetch_add(1); }

private:
    template <class TQueue>
    void MakeAs(TQueueType type)
    {
        makers_[type] = [](TQueueList& list, std::string_view reference) {
            return std::unique_ptr<TBaseQueue>(new TQueue(&list, reference));
        };
    }

    std::array<TQueueMaker, kQueueTypeCount> makers_;
    std::atomic<uint64_t> version_{0};
};

}  // namespace server
