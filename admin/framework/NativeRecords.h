// Native records handed between the library's clients and its data items by
// handle. A record of a client (a decoded reply of a service port, a record
// to send) lives in a TNativeRecord, which the handle table knows, so a
// copy's Source or Destination names it by its 32-bit handle like any other
// native object; a stale handle or one of another record type resolves to
// nothing.
//
// IServerStatisticsSource is what the statistics item reads of the server's
// service-port client after a statistics or version reply.
#pragma once

#include "admin/framework/com/HandleTable.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace admin {

template <class R>
class TNativeRecord final : public com::THandleTarget {
public:
    // A new record with one reference, which the caller owns.
    static TNativeRecord* New()
    {
        auto* r = new TNativeRecord();
        r->handle_ = com::THandleTable::Instance().Add(r);
        return r;
    }
    bool TryAddRef() noexcept override
    {
        int32_t n = count_.load(std::memory_order_relaxed);
        while (n > 0)
            if (count_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    void ReleaseRef() noexcept override
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        com::THandleTable::Instance().Remove(handle_);
        delete this;
    }
    uint32_t Handle() const { return handle_; }

    R Record{};

private:
    TNativeRecord() = default;
    ~TNativeRecord() override = default;

    std::atomic<int32_t> count_{1};
    uint32_t handle_ = 0;
};

// Owns one reference to a record.
template <class R>
class TNativeRecordPtr {
public:
    TNativeRecordPtr() = default;
    TNativeRecordPtr(const TNativeRecordPtr&) = delete;
    TNativeRecordPtr& operator=(const TNativeRecordPtr&) = delete;
    ~TNativeRecordPtr() { Reset(); }
    void Create()
    {
        Reset();
        p_ = TNativeRecord<R>::New();
    }
    void Reset()
    {
        if (auto* p = std::exchange(p_, nullptr)) p->ReleaseRef();
    }
    TNativeRecord<R>* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    R& operator*() const { return p_->Record; }
    R* operator->() const { return &p_->Record; }

private:
    TNativeRecord<R>* p_ = nullptr;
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
