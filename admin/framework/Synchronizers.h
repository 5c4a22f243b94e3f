// The synchronizers that guard the library's shared objects.
//
// TSynchronizerBase: a TSimpleObject logging under the internal-objects
// settings. TWaitableSynchronizer (IWaitableObject: Wait, Signal, UnSignal
// and the Waiting flag) is made concrete by TWaitEvent, a manual-reset
// event. TLockableSynchronizer (ILockable) adds to a reader/writer primitive
// a bounded number of retries with a wait between them (on the process's
// clock, common::Clock()), the record of the writer thread, the refusal of a
// recursive write lock and of an unlock by a thread that is not the writer,
// and a log line plus an ELockException for every failure. TReaderWriterLock
// supplies the primitive: many readers or one writer, writers first,
// per-thread nesting, read-to-write, no time limit.
#pragma once

#include "admin/framework/LockOrder.h"
#include "admin/framework/TSimpleObject.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace admin {

class TBaseObject;

class ESynchronizerException : public std::runtime_error {
public:
    // The text followed by ", Synchronizer: " and the synchronizer's ToStr
    // text (the text alone when that cannot be had).
    ESynchronizerException(const std::string& text, TBaseObject* synchronizer);

protected:
    struct Raw {};
    ESynchronizerException(Raw, const std::string& message) : std::runtime_error(message) {}
};

class ELockException : public ESynchronizerException {
public:
    // "Lock exception. " in front of the text, then as ESynchronizerException.
    ELockException(const std::string& text, TBaseObject* synchronizer);
};

// The calling thread's identifier (never 0).
uint32_t CurrentThreadId();

struct IWaitableObject : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{6075DB3D-9D15-444C-991D-FEAFAD0BC5F9}");
    virtual uint32_t Wait(uint32_t Milliseconds) = 0;
    virtual bool Signal() = 0;
    virtual bool UnSignal() = 0;
    virtual int32_t Waiting() = 0;

protected:
    ~IWaitableObject() = default;
};

// The lock operations. Results are ReturnCodes values; a lock failure leaves
// them as an ELockException.
struct ILockable : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{8D51F0C3-2A96-4B7E-B34D-06E9A1C5F270}");
    static constexpr uint32_t kDefaultWaitTime = 10000;
    virtual int32_t LockRead(int32_t Retries, uint32_t WaitTime) = 0;
    virtual int32_t UnlockRead() = 0;
    virtual int32_t LockWrite(int32_t Retries, uint32_t WaitTime) = 0;
    virtual int32_t UnlockWrite() = 0;
    virtual int32_t LockReadBasic() = 0;
    virtual int32_t UnlockReadBasic() = 0;
    virtual int32_t LockWriteBasic() = 0;
    virtual int32_t UnlockWriteBasic() = 0;
    virtual int32_t IsWriterThread(uint32_t ThreadID) = 0;
    virtual uint32_t Get_WriterThreadID() = 0;
    virtual bool Get_AllowRecursiveWrite() = 0;
    virtual void Set_AllowRecursiveWrite(bool Value) = 0;

    // The shorter forms: no retry, the default wait time.
    int32_t LockRead() { return LockRead(0, kDefaultWaitTime); }
    int32_t LockReadWaitTime(uint32_t WaitTime) { return LockRead(0, WaitTime); }
    int32_t LockWrite() { return LockWrite(0, kDefaultWaitTime); }
    int32_t LockWriteWaitTime(uint32_t WaitTime) { return LockWrite(0, WaitTime); }
    int32_t IsWriterThread() { return IsWriterThread(CurrentThreadId()); }

protected:
    ~ILockable() = default;
};

class TSynchronizerBase : public TSimpleObject {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TSynchronizerBase"; }

protected:
    TSynchronizerBase() = default;
};

class TWaitableSynchronizer : public TSynchronizerBase, public IWaitableObject {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }

    void Initialize() override;
    int32_t Waiting() override { return waiting_.load(); }
    const char* ClassName() const override { return "TWaitableSynchronizer"; }

protected:
    TWaitableSynchronizer() = default;
    void* GetInterface(const com::IID& iid) override;
    void SetWaiting(int32_t value) { waiting_.exchange(value); }

private:
    std::atomic<int32_t> waiting_{0};
};

class TLockableSynchronizer : public TSynchronizerBase, public ILockable {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;

    // ILockable
    using ILockable::IsWriterThread;
    using ILockable::LockRead;
    using ILockable::LockWrite;
    int32_t LockRead(int32_t Retries, uint32_t WaitTime) override;
    int32_t UnlockRead() override;
    int32_t LockWrite(int32_t Retries, uint32_t WaitTime) override;
    int32_t UnlockWrite() override;
    // The primitives: NOT_IMPLEMENTED in this base.
    int32_t LockReadBasic() override { return NOT_IMPLEMENTED; }
    int32_t UnlockReadBasic() override { return NOT_IMPLEMENTED; }
    int32_t LockWriteBasic() override { return NOT_IMPLEMENTED; }
    int32_t UnlockWriteBasic() override { return NOT_IMPLEMENTED; }
    int32_t IsWriterThread(uint32_t ThreadID) override;
    uint32_t Get_WriterThreadID() override;
    bool Get_AllowRecursiveWrite() override { return allowRecursiveWrite_.load(); }
    void Set_AllowRecursiveWrite(bool Value) override { allowRecursiveWrite_.store(Value); }

    int32_t Set_WriterThreadID(uint32_t ThreadID);
    const char* ClassName() const override { return "TLockableSynchronizer"; }

protected:
    TLockableSynchronizer() = default;
    void* GetInterface(const com::IID& iid) override;

private:
    // The retry loop of both locks: `basic` is tried, and again after
    // WaitTime for each of the Retries. A primitive that is not implemented,
    // or the last try failing, is logged and thrown as an ELockException
    // named after `name`, with `tailSuffix` after the retry figures. `step`
    // runs from `firstStep` in steps of 10 (firstStep + 20 on success).
    int32_t RetryLock(const char* name, int32_t Retries, uint32_t WaitTime, const std::string& tailSuffix,
                      int32_t (TLockableSynchronizer::*basic)(), int32_t firstStep, int32_t& step);

    uint32_t writerThreadId_ = 0;
    std::unique_ptr<std::mutex> section_;  // guards writerThreadId_; made by InitializeObject
    std::atomic<bool> allowRecursiveWrite_{false};
};

class TWaitEvent : public TWaitableSynchronizer {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr uint32_t kWaitObject0 = 0;
    static constexpr uint32_t kWaitTimeout = 258;
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    uint32_t Wait(uint32_t Milliseconds) override;
    bool Signal() override;
    bool UnSignal() override;
    // Whether the event is signalled now, without waiting or logging.
    bool IsSignalled() const;
    // The line Wait writes when its time is up, for a caller that waited by
    // polling IsSignalled.
    void LogWaitTimeout(uint32_t Milliseconds);
    const char* ClassName() const override { return "TWaitEvent"; }

private:
    struct Event {
        std::mutex mutex;
        std::condition_variable cv;
        bool signalled = false;
    };
    std::shared_ptr<Event> event_;
};

// The multi-reader lock itself, usable on its own: see the file comment.
class TMultiReadLock {
public:
    TMultiReadLock() = default;
    TMultiReadLock(const TMultiReadLock&) = delete;
    TMultiReadLock& operator=(const TMultiReadLock&) = delete;
    // Waits until every holder has left.
    ~TMultiReadLock();

    void BeginRead();
    // Throws std::logic_error when the thread holds no read.
    void EndRead();
    // True when another writer was granted the lock between this request
    // and its grant.
    bool BeginWrite();
    // Throws std::logic_error when the thread is not the writer.
    void EndWrite();
    // Writers waiting for their grant (what tests wait on).
    int32_t WaitingWriters();

    // The standard names, by which the ranked form takes it.
    bool lock() { return BeginWrite(); }
    void unlock() { EndWrite(); }
    void lock_shared() { BeginRead(); }
    void unlock_shared() { EndRead(); }

private:
    bool OthersRead(uint32_t self) const;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint32_t, int32_t> readers_;  // thread -> nesting
    uint32_t writer_ = 0;
    int32_t writerDepth_ = 0;
    int32_t waitingWriters_ = 0;
    uint64_t revision_ = 0;
};

// The multi-reader lock in the library's lock order: a reader books the
// object locks' rank as a writer does.
using TObjectLock = common::TRankedSharedLock<TMultiReadLock, TLockRank::ObjectLock, true>;

class TReaderWriterLock : public TLockableSynchronizer {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    int32_t LockReadBasic() override;
    int32_t UnlockReadBasic() override;
    int32_t LockWriteBasic() override;
    int32_t UnlockWriteBasic() override;
    const char* ClassName() const override { return "TReaderWriterLock"; }
    // Writers waiting for their grant, 0 without a lock (what tests wait on).
    int32_t WaitingWriters();

private:
    // A primitive: `call`, SUCCESS; an exception is recorded under
    // errorNumber and routine and answered EXCEPTION_ERROR.
    int32_t Basic(int32_t errorNumber, const char* routine, const std::function<void()>& call);

    std::shared_ptr<TObjectLock> Lock();

    std::mutex lockPtrMutex_;
    std::shared_ptr<TObjectLock> lock_;  // made by InitializeObject
};

}  // namespace admin

namespace admin::com {
template <>
struct IsInterface<::admin::IWaitableObject> : std::true_type {};
template <>
struct IsInterface<::admin::ILockable> : std::true_type {};
}  // namespace admin::com
