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

void TOfflineEventQueueList::AddEvent(std::unique_ptr<TTimerEventQueueItem> event)
{
    if (!event) return;
    bool mismatch = event->Next != nullptr;
    TTimerEventType kind = event->EventType;
    {
        std::scoped_lock guard(lock_);
        TTimerEventQueueItem* raw = event.release();
        raw->Next = nullptr;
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
        head_ = raw;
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
    if (tail_ == taken) tail_ = nullptr;
    count_.fetch_sub(1, std::memory_order_relaxed);
    taken->Next = nullptr;
    return std::unique_ptr<TTimerEventQueueItem>(taken);
}

void TOfflineEventQueueList::Clear()
{
    TTimerEventQueueItem* chain = nullptr;
    {
        std::scoped_lock guard(lock_);
        chain = head_;
        head_ = tail_ = nullptr;
        count_.store(0, std::memory_order_relaxed);
    }
    while (chain) {
        TTimerEventQueueItem* next = chain->Next;
        chain->Next = nullptr;
        delete chain;
        chain = next;
    }
}

}  // namespace server
