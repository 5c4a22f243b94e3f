// A counted reference to an interface: AddRef on copy, Release on reset.
#pragma once

#include "admin/framework/com/ComTypes.h"

#include <utility>

namespace admin::com {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit ComPtr(T* p) : p_(p)
    {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o)
    {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    // Adopts a reference the caller already counted (an out parameter's).
    static ComPtr Attach(T* p)
    {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held first.
    T** Put()
    {
        Reset();
        return &p_;
    }

    // Queries this object for interface U; empty when it does not answer it.
    template <class U>
    ComPtr<U> As() const
    {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(U::IID_, reinterpret_cast<void**>(r.Put()));
        return r;
    }

private:
    T* p_ = nullptr;
};

}  // namespace admin::com
