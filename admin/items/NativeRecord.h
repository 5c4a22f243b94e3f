// TNativeRecord<V>: one native record of the process (a value of one of the
// client-protocol codecs' record types) with a counted reference and a
// 32-bit handle in the library's handle table, so that a Source, Item or
// APIObject argument can name it. A record item owns one; whoever makes
// one for a copy owns that one. The handle resolves only while the record
// lives and only as a record of the same value type.
#pragma once

#include "admin/framework/com/HandleTable.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace admin {

template <class V>
class TNativeRecord final : public com::THandleTarget {
public:
    using Ref = com::THandleRef<TNativeRecord>;

    // A new record (one reference, held by the answer).
    static Ref New(V value = V{}) { return Ref(new TNativeRecord(std::move(value))); }
    // The live record of a handle, or nothing for 0, a freed record or a
    // record of another type.
    static Ref Resolve(uint32_t handle)
    {
        return com::THandleTable::Instance().template Resolve<TNativeRecord>(handle);
    }

    uint32_t Handle() const { return handle_; }

    bool TryAddRef() noexcept override
    {
        int32_t n = refs_.load();
        while (n > 0)
            if (refs_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }
    void ReleaseRef() noexcept override
    {
        if (refs_.fetch_sub(1) == 1) {
            com::THandleTable::Instance().Remove(handle_);
            delete this;
        }
    }

    V Value;

private:
    explicit TNativeRecord(V value) : Value(std::move(value)) { handle_ = com::THandleTable::Instance().Add(this); }
    ~TNativeRecord() override = default;

    std::atomic<int32_t> refs_{1};
    uint32_t handle_ = 0;
};

}  // namespace admin
