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
#include <vector>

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

    // A new record handed out by its handle alone: its one reference goes
    // with the handle, and the receiver takes it over with AdoptRecord.
    static uint32_t NewHandedOut(V value = V{}) { return (new TNativeRecord(std::move(value)))->handle_; }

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
    // The record's handle, 0 while there is none.
    uint32_t Handle() const { return ref_ ? ref_->Handle() : 0; }
    explicit operator bool() const { return static_cast<bool>(ref_); }
    R& operator*() const { return ref_->Value; }
    R* operator->() const { return &ref_->Value; }

private:
    typename TNativeRecord<R>::Ref ref_;
};

// One entry of a record list: a counted reference to a live record of any
// value type, with its handle (0 and no reference for an empty entry).
struct TNativeRecordEntry {
    uint32_t Handle = 0;
    com::THandleRef<com::THandleTarget> Record;
};

// The native list that info objects copy from and into (kind
// ListCollectionData): records of any value type, in order; the list holds
// a reference to each.
using TNativeRecordList = TNativeRecord<std::vector<TNativeRecordEntry>>;

// An entry referring to the live record of a handle (empty for 0 or a
// stale handle).
inline TNativeRecordEntry RecordEntryOf(uint32_t handle)
{
    auto ref = com::THandleTable::Instance().Resolve<com::THandleTarget>(handle);
    const uint32_t live = ref ? handle : 0;
    return {live, std::move(ref)};
}

// Takes over the reference that NewHandedOut gave away with the handle.
inline TNativeRecordEntry AdoptRecord(uint32_t handle)
{
    TNativeRecordEntry entry = RecordEntryOf(handle);
    if (entry.Record) entry.Record->ReleaseRef();
    return entry;
}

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
