// TOfflineEventQueueList: the environment's FIFO of routing events, handled
// on the routing thread's next pass in arrival order whatever their expiry.
// Intrusive (linked through the events' Next) and owning while they are in it.
//
// Any thread posts: the list's own lock is a leaf lock taken only inside its
// operations, so posting never needs the routing lock. Count may be read
// without the lock (a stale value is fine: Pop gives nullptr when empty).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Server/Source/routing/TTimerEventQueueItem.h"

namespace server {

class TICDEnvironment;

class TOfflineEventQueueList {
public:
    explicit TOfflineEventQueueList(TICDEnvironment* owner) : owner_(owner) {}
    TOfflineEventQueueList(const TOfflineEventQueueList&) = delete;
    TOfflineEventQueueList& operator=(const TOfflineEventQueueList&) = delete;
    ~TOfflineEventQueueList() { Clear(); }

    // Appends at the tail and wakes the routing thread. An event that still looks linked is traced as a
    // warning and linked anew. A nil event is ignored.
    void AddEvent(std::unique_ptr<TTimerEventQueueItem> event);
    // Puts the event in front of every waiting one.
    void AddFirstEvent(std::unique_ptr<TTimerEventQueueItem> event);
    // The head event, or nullptr when the list is empty.
    std::unique_ptr<TTimerEventQueueItem> Pop();
    int32_t Count() const { return count_.load(std::memory_order_relaxed); }
    // Frees every waiting event, head first.
    void Clear();

    // Calls visit(event) for each event from the head to the tail, under the
    // list's lock; visit reads only and takes no lock.
    template <class TVisit>
    void ForEachEvent(TVisit visit)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const TTimerEventQueueItem* e = head_; e != nullptr; e = e->Next) visit(*e);
    }

    // The call is being freed: each waiting agent call event stops naming
    // it (its Call cleared; where it is the enquiry call, the enquiry call
    // and the agent instance it carries). Costs a walk only when some
    // waiting agent call event names the call: a call is freed at the end
    // of every call, while the list may hold thousands of events.
    void ForgetCallInAgentCallEvents(const TICDCallItem* call);
    // How many waiting agent call events name the call (as call or enquiry
    // call, counted once each).
    int32_t AgentCallEventsNaming(const TICDCallItem* call);

private:
    void TraceMismatch(const char* operation, TTimerEventType kind) const;
    // Counts (step +1) or uncounts (-1) the calls an agent call event names
    // (list lock held).
    void CountNames(const TTimerEventQueueItem& event, int32_t step);

    TICDEnvironment* const owner_;
    std::mutex lock_;  // never held while another is taken
    TTimerEventQueueItem* head_ = nullptr;
    TTimerEventQueueItem* tail_ = nullptr;
    std::atomic<int32_t> count_{0};
    // For each call that waiting agent call events name, how many names
    // (an event naming it as call and enquiry call counts twice).
    std::unordered_map<const TICDCallItem*, int32_t> agentCallNames_;
};

}  // namespace server
