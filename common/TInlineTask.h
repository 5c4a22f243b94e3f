// TInlineTask: a move-only `void()` callable that keeps a callable of up to
// `Capacity` bytes inside itself, so that handing work from one thread to
// another costs no allocation on the one and no free on the other. The
// driver's thread posts a copy of every CT event (the line event alone is
// 596 bytes) to the routing thread at some thousands a second: as a heap
// block each, the routing thread's frees met the driver's thread's
// allocations on the same allocator arena's lock. A larger callable is
// kept on the heap, as std::function would.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace common {

template <size_t Capacity>
class TInlineTask {
public:
    TInlineTask() = default;

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TInlineTask>>>
    TInlineTask(F&& f)  // NOLINT(google-explicit-constructor): takes a lambda as std::function does
    {
        using Held = std::decay_t<F>;
        if constexpr (sizeof(Held) <= Capacity && alignof(Held) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<Held>) {
            ::new (static_cast<void*>(storage_)) Held(std::forward<F>(f));
            ops_ = &InlineOps<Held>;
        } else {
            ::new (static_cast<void*>(storage_)) Held*(new Held(std::forward<F>(f)));
            ops_ = &HeapOps<Held>;
        }
    }

    TInlineTask(TInlineTask&& other) noexcept { TakeFrom(other); }
    TInlineTask& operator=(TInlineTask&& other) noexcept
    {
        if (this != &other) {
            Reset();
            TakeFrom(other);
        }
        return *this;
    }
    TInlineTask(const TInlineTask&) = delete;
    TInlineTask& operator=(const TInlineTask&) = delete;
    ~TInlineTask() { Reset(); }

    explicit operator bool() const { return ops_ != nullptr; }
    void operator()() { ops_->Call(storage_); }

private:
    struct TOps {
        void (*Call)(void* at);
        // Move-constructs the callable at `to` from `from`, and ends `from`'s.
        void (*MoveAndEnd)(void* from, void* to) noexcept;
        void (*End)(void* at) noexcept;
    };

    template <typename Held>
    static constexpr TOps InlineOps = {
        [](void* at) { (*static_cast<Held*>(at))(); },
        [](void* from, void* to) noexcept {
            ::new (to) Held(std::move(*static_cast<Held*>(from)));
            static_cast<Held*>(from)->~Held();
        },
        [](void* at) noexcept { static_cast<Held*>(at)->~Held(); },
    };

    template <typename Held>
    static constexpr TOps HeapOps = {
        [](void* at) { (**static_cast<Held**>(at))(); },
        [](void* from, void* to) noexcept { ::new (to) Held*(*static_cast<Held**>(from)); },
        [](void* at) noexcept { delete *static_cast<Held**>(at); },
    };

    void TakeFrom(TInlineTask& other) noexcept
    {
        if (other.ops_ == nullptr) return;
        other.ops_->MoveAndEnd(other.storage_, storage_);
        ops_ = other.ops_;
        other.ops_ = nullptr;
    }
    void Reset() noexcept
    {
        if (ops_ != nullptr) ops_->End(storage_);
        ops_ = nullptr;
    }

    const TOps* ops_ = nullptr;
    alignas(std::max_align_t) unsigned char storage_[Capacity < sizeof(void*) ? sizeof(void*) : Capacity];
};

}  // namespace common
