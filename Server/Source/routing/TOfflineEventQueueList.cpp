/*
 * Links posted events into one chain and hands them back, with their ownership, from the head.
 * Beside the chain it keeps a tally per call of the names that waiting agent call events carry;
 * insertions and removals update it under the same lock, so the two agree whenever the lock is
 * free. Tracing, waking the routing thread and the freeing done by Clear happen after the lock is
 * released.
 */
#include "Server/Source/routing/TOfflineEventQueueList.h"

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

void TOfflineEventQueueList::TraceMismatch(const char* operation, TTimerEventType kind) const
{
    if (owner_ && owner_->RouterTraceOn())
        owner_->TraceRouter(TraceFields({std::string(operation), "Possible.Exception",
                                         "Evt:" + TimerEventTypeName(kind)}));
}

void TOfflineEventQueueList::CountNames(const TTimerEventQueueItem& event, int32_t step)
{
    if (event.EventType != teAgentCallEvent) return;
    for (const TICDCallItem* named : {event.Call, event.EnquiryCall}) {
        if (!named) continue;
        auto found = agentCallNames_.find(named);
        if (step > 0) {
            // An event naming one call in both fields brings its entry to 2; Pop takes both off
            // and the entry goes at 0, so the map holds only calls still named.
            if (found == agentCallNames_.end()) agentCallNames_.emplace(named, step);
            else found->second += step;
        } else if (found != agentCallNames_.end() && (found->second += step) <= 0) {
            agentCallNames_.erase(found);
        }
    }
}

void TOfflineEventQueueList::ForgetCallInAgentCallEvents(const TICDCallItem* call)
{
    if (!call) return;
    std::scoped_lock guard(lock_);
    auto found = agentCallNames_.find(call);
    if (found == agentCallNames_.end()) return;
    for (TTimerEventQueueItem* e = head_; e != nullptr; e = e->Next) {
        if (e->EventType != teAgentCallEvent) continue;
        if (e->Call == call) e->Call = nullptr;
        if (e->EnquiryCall == call) {
            e->EnquiryCall = nullptr;
            e->Agent = nullptr;
        }
    }
    // The names are now null, so a later Pop of these events uncounts nothing for this call;
    // dropping the whole entry keeps tally and chain in step.
    agentCallNames_.erase(found);
}

int32_t TOfflineEventQueueList::AgentCallEventsNaming(const TICDCallItem* call)
{
    std::scoped_lock guard(lock_);
    auto found = agentCallNames_.find(call);
    return found == agentCallNames_.end() ? 0 : found->second;
}

void TOfflineEventQueueList::AddEvent(std::unique_ptr<TTimerEventQueueItem> event)
{
    if (!event) return;
    // Both values are read before the event is linked: once the lock is released, the routing
    // thread may pop and free it.
    bool mismatch = event->Next != nullptr;
    TTimerEventType kind = event->EventType;
    {
        std::scoped_lock guard(lock_);
        TTimerEventQueueItem* raw = event.release();
        raw->Next = nullptr;
        CountNames(*raw, 1);
        if (tail_) tail_->Next = raw;
        else head_ = raw;
        tail_ = raw;
        count_.fetch_add(1, std::memory_order_relaxed);
    }
    if (mismatch) TraceMismatch("OfflineEventQueueList.AddEvent.Warning(Missmatch)", kind);
    if (owner_) owner_->WakeRouting();
}

void TOfflineEventQueueList::AddFirstEvent(std::unique_ptr<TTimerEventQueueItem> event)
{
    if (!event) return;
    bool mismatch = event->Next != nullptr;
    TTimerEventType kind = event->EventType;
    {
        std::scoped_lock guard(lock_);
        TTimerEventQueueItem* raw = event.release();
        raw->Next = head_;
        CountNames(*raw, 1);
        head_ = raw;
        // In an empty list the event is also the tail; otherwise the next AddEvent would overwrite
        // head_ and lose it.
        if (!tail_) tail_ = raw;
        count_.fetch_add(1, std::memory_order_relaxed);
    }
    if (mismatch) TraceMismatch("OfflineEventQueueList.AddFirstEvent.Warning(Missmatch)", kind);
    if (owner_) owner_->WakeRouting();
}

std::unique_ptr<TTimerEventQueueItem> TOfflineEventQueueList::Pop()
{
    std::scoped_lock guard(lock_);
    TTimerEventQueueItem* taken = head_;
    if (!taken) return nullptr;
    head_ = taken->Next;
    // Left as it was, tail_ would point at an event the caller now owns, and the next AddEvent
    // would link to it.
    if (tail_ == taken) tail_ = nullptr;
    // Uncounted before the caller gets the event, while it still carries the names counted for it.
    CountNames(*taken, -1);
    count_.fetch_sub(1, std::memory_order_relaxed);
    taken->Next = nullptr;
    return std::unique_ptr<TTimerEventQueueItem>(taken);
}

void TOfflineEventQueueList::Clear()
{
    TTimerEventQueueItem* chain = nullptr;
    {
        std::scoped_lock guard(lock_);
        // The chain is detached under the lock and freed after it, so event destructors run
        // without the lock and an event posted meanwhile starts a new chain.
        chain = head_;
        head_ = tail_ = nullptr;
        count_.store(0, std::memory_order_relaxed);
        agentCallNames_.clear();
    }
    while (chain) {
        TTimerEventQueueItem* next = chain->Next;
        chain->Next = nullptr;
        delete chain;
        chain = next;
    }
}

}  // namespace server
