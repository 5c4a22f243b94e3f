// THandlerSlot: a handler one component sets in another (a sink for
// results, a receiver of news), called on the owner's threads. The handler
// runs in the component that set it, which takes its own locks: the slot
// copies it under its lock and calls it after letting the lock go, so no
// lock of the owner is held across the call. A handler being replaced or
// taken away waits for the calls of it under way: once Set returns, the old
// handler is not called again. Set is not for the handler itself (it would
// wait for its own call).
#pragma once

#include "dirsync/engine/records/LockOrder.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace dirsync {

template <class... TArgs>
class THandlerSlot {
public:
    using THandler = std::function<void(TArgs...)>;

    void Set(THandler handler)
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return calls_ == 0; });
        handler_ = handler ? std::make_shared<const THandler>(std::move(handler)) : nullptr;
    }

    // Calls the handler when one is set; what it throws goes to the caller.
    void Call(TArgs... args)
    {
        std::shared_ptr<const THandler> handler;
        {
            std::scoped_lock lock(mutex_);
            if (!handler_) return;
            handler = handler_;
            ++calls_;
        }
        struct TEnd {
            THandlerSlot& Slot;
            ~TEnd()
            {
                {
                    std::scoped_lock lock(Slot.mutex_);
                    --Slot.calls_;
                }
                Slot.idle_.notify_all();
            }
        } end{*this};
        (*handler)(args...);
    }

private:
    TRankedMutex<TLockRank::HandlerSlot> mutex_;
    std::condition_variable_any idle_;
    int calls_ = 0;                               // under mutex_
    std::shared_ptr<const THandler> handler_;     // under mutex_
};

}  // namespace dirsync
