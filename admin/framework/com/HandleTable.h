// THandleTable: the process-wide table that gives each live native object of
// the library a 32-bit handle. The type library's UI4 arguments and
// properties that carry a native object (Source, Destination, Item, Owner,
// Instance, NativeObject, APIObject, InfoItemNativeObject) carry these
// handles, not addresses, so they stay 32 bits wide on a 64-bit platform.
//
// A handle is never 0 (0 stands for "no object"); it is made of a slot
// number (low 20 bits) and the slot's generation (high 12 bits), and a freed
// slot goes to the back of a queue that is only drawn from once it is long,
// so a stale handle does not name a new object soon. Resolving checks the
// class (a stale handle, or one of an object of another class than asked,
// resolves to nothing) and takes a counted reference under the table's lock,
// so an object whose last reference is going away is never revived.
//
// Thread-safe: one mutex guards the table; nothing is called out under it
// but the target's TryAddRef.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace admin::com {

// What the table holds: an object with a reference count.
class THandleTarget {
public:
    virtual ~THandleTarget() = default;
    // Takes a reference unless the count already reached 0.
    virtual bool TryAddRef() noexcept = 0;
    virtual void ReleaseRef() noexcept = 0;
};

// A counted reference to a resolved object.
template <class T>
class THandleRef {
public:
    THandleRef() = default;
    explicit THandleRef(T* p) : p_(p) {}
    THandleRef(THandleRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    THandleRef& operator=(THandleRef&& o) noexcept
    {
        if (this != &o) {
            Reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    THandleRef(const THandleRef&) = delete;
    THandleRef& operator=(const THandleRef&) = delete;
    ~THandleRef() { Reset(); }
    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr)) static_cast<THandleTarget*>(p)->ReleaseRef();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class THandleTable {
public:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kGenerationMask = 0xFFFu;
    // Freed slots wait in the queue until it holds this many.
    static constexpr size_t kReuseAfter = 4096;

    static THandleTable& Instance();

    // A new handle for a live object; throws std::length_error when every
    // slot is taken.
    uint32_t Add(THandleTarget* target);
    // Drops the handle of an object being freed (unknown handles: nothing).
    void Remove(uint32_t handle) noexcept;

    // The object of a live handle when it is a T, with a counted reference;
    // empty for 0, a stale handle or an object of another class.
    template <class T>
    THandleRef<T> Resolve(uint32_t handle)
    {
        std::scoped_lock lock(mutex_);
        THandleTarget* target = FindLocked(handle);
        T* typed = target ? dynamic_cast<T*>(target) : nullptr;
        if (!typed || !target->TryAddRef()) return {};
        return THandleRef<T>(typed);
    }

    size_t LiveCount() const;

private:
    THandleTarget* FindLocked(uint32_t handle) const;

    struct Slot {
        THandleTarget* target = nullptr;
        uint32_t generation = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Slot> slots_ = std::vector<Slot>(1);  // slot 0 is never used
    std::deque<uint32_t> free_;
    size_t live_ = 0;
};

}  // namespace admin::com
