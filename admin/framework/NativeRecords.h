// Native records handed between the library's clients and its data items by
// handle. TNativeRecord<V> is one native record of the process (a value of
// one of the client-protocol codecs' record types, or a client's decoded
// reply) with a counted reference and a 32-bit handle in the library's handle
// table, so that a Source, Destination, Item or APIObject argument names it.
// A record item owns one; whoever makes one for a copy owns that one. The
// handle resolves only while the record lives and only as a record of the
// same value type.
//
// IServerStatisticsSource is what the statistics item reads of the server's
// service-port client after a statistics or version reply.
#pragma once

#include "admin/framework/com/HandleTable.h"

#include <atomic>
#include <cstdint>
#include <string>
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

// Owns one reference to a record (an item's own record).
template <class R>
class TNativeRecordPtr {
public:
    void Create() { ref_ = TNativeRecord<R>::New(); }
    void Reset() { ref_.Reset(); }
    TNativeRecord<R>* Get() const { return ref_.Get(); }
    explicit operator bool() const { return static_cast<bool>(ref_); }
    R& operator*() const { return ref_->Value; }
    R* operator->() const { return &ref_->Value; }

private:
    typename TNativeRecord<R>::Ref ref_;
};

struct IServerStatisticsSource {
    virtual ~IServerStatisticsSource() = default;
    virtual bool CTIDriverActive() const = 0;
    virtual bool StaticDBActive() const = 0;
    virtual bool DynamicDBActive() const = 0;
    virtual bool CommsActive() const = 0;
    virtual int32_t ActiveCalls() const = 0;
    virtual int32_t ActiveConsoleUsers() const = 0;
    // The text of the last version reply.
    virtual std::string EventDataStr() const = 0;
};

}  // namespace admin
