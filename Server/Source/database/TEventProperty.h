// TEventProperty: an event property that other threads may fire while its
// owner sets or clears it. Assign a std::function (or nullptr) to set it;
// Fire copies the handler under a small lock and calls it outside the lock,
// skips an empty handler, and catches whatever the handler throws (answering
// false then), so an event never unwinds into the component that raised it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace server {

template <class Sig>
class TEventProperty;

template <class... Args>
class TEventProperty<void(Args...)> {
public:
    using THandler = std::function<void(Args...)>;

    TEventProperty() = default;
    TEventProperty(const TEventProperty&) = delete;
    TEventProperty& operator=(const TEventProperty&) = delete;

    TEventProperty& operator=(THandler handler)
    {
        auto next = handler ? std::make_shared<const THandler>(std::move(handler)) : nullptr;
        std::scoped_lock lock(mutex_);
        handler_ = std::move(next);
        return *this;
    }

    explicit operator bool() const
    {
        std::scoped_lock lock(mutex_);
        return handler_ != nullptr;
    }

    bool Fire(Args... args) const noexcept
    {
        std::shared_ptr<const THandler> handler;
        {
            std::scoped_lock lock(mutex_);
            handler = handler_;
        }
        if (!handler) return true;
        try {
            (*handler)(args...);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    mutable std::mutex mutex_;  // never held while another is taken
    std::shared_ptr<const THandler> handler_;
};

}  // namespace server
