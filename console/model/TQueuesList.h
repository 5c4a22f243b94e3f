// TQueuesList: the queues the operator serves, keyed by reference and drawn
// in the main window's queues list box, with the all-queues object (owned)
// whose call list refers to every queued call. A queue owns its calls.
//
// Locks: QueueLock guards the list of queues, CallLock the queued calls.
// Lock order (LockOrder.h): QueueLock, then CallLock, then the call lists'
// locks, which a queue line's removal or redraw takes through the window
// (the queued call list is refilled). They are recursive because the list
// box draws from this list while a line is added or redrawn under them.
// Any thread may add and remove calls.
#pragma once

#include "console/model/LockOrder.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TCustomSearchList.h"
#include "console/model/TQueueObject.h"

#include <memory>
#include <mutex>
#include <string>

namespace console {

// Statistics of one queue as the wallboard event gives them.
struct TQueueStatistics {
    std::string QueueRef;
    int32_t CallsAbandoned = 0;
    int32_t LoggedInOperators = 0;
    int32_t AvailableOperators = 0;
};

class TQueuesList : public TCustomSearchList<TQueueObject> {
public:
    // Uses the context's window, settings, queue locations, time thread and
    // application timer when present.
    explicit TQueuesList(TConsoleContext& context);
    ~TQueuesList() override;

    // Adds a queue (trimmed name; an empty name adds nothing and gives none).
    TQueueObject* AddQueue(const std::string& reference, const std::string& name, const std::string& loginStateText,
                           int32_t queueType);
    bool RemoveQueue(const std::string& reference);
    int IndexOfQueue(const std::string& reference) const;
    void UpdateQueueStatistics(const TQueueStatistics& statistics);
    bool ClearAll();
    void ClearQueueCalls(TQueueObject* queue);
    TCallObject* FindQueuedCall(int32_t ipCallId);
    // Takes the call into its delivery queue; false (call not taken) when
    // there is no such queue.
    bool AddCallToQueue(const std::string& deliveryQueueRef, TCallObject* call);
    void RemoveCallFromQueue(const std::string& queueRef, TQueueObject* queue, int32_t ipCallId);
    static int GetQueueImageIndex(const TQueueObject& queue);

    TQueueObject& AllQueues() { return *allQueues_; }
    using TQueueLock = TRankedRecursiveMutex<TLockRank::QueueList>;
    using TCallLock = TRankedRecursiveMutex<TLockRank::QueuedCalls>;
    TQueueLock& QueueLock() { return queueLock_; }
    TCallLock& CallLock() { return callLock_; }

private:
    void RedrawLines(TQueueObject* queue);
    void FreeQueue(int index);

    TConsoleContext& ctx_;
    TQueueLock queueLock_;
    TCallLock callLock_;
    std::unique_ptr<TQueueObject> allQueues_;
};

}  // namespace console
