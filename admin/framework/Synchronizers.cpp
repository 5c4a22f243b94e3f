#include "admin/framework/Synchronizers.h"

#include "common/platform/TDateTime.h"

#include <algorithm>
#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace admin {

namespace {
void RecordIzzarde(int32_t errorNumber, int32_t step, const char* routine, const TBaseObject& sender)
{
    GlobalLogObjectException(errorNumber, step, "IZZARDE", std::current_exception(), routine, sender.ClassName());
}

std::string SafeToStr(TBaseObject* obj)
{
    return obj ? obj->ToStr() : std::string();
}
}  // namespace

uint32_t CurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

// ---------------------------------------------------------------- exceptions

namespace {
std::string SynchronizerMessage(const std::string& text, TBaseObject* synchronizer)
{
    try {
        return text + ", Synchronizer: " + SafeToStr(synchronizer);
    } catch (...) {
        return text;
    }
}
}  // namespace

ESynchronizerException::ESynchronizerException(const std::string& text, TBaseObject* synchronizer)
    : std::runtime_error(SynchronizerMessage(text, synchronizer))
{
}

ELockException::ELockException(const std::string& text, TBaseObject* synchronizer)
    : ESynchronizerException(Raw{}, SynchronizerMessage("Lock exception. " + text, synchronizer))
{
}

// ---------------------------------------------------------------- bases

void TSynchronizerBase::Initialize()
{
    try {
        TSimpleObject::Initialize();
        ModuleID = "I";
        ProcessSettingName = "Internal Objects Process";
        LevelSettingName = "Internal Objects Level";
    } catch (...) {
        RecordIzzarde(kErrInitialize, 101, "TSynchronizerBase.Initialize", *this);
    }
}

void TWaitableSynchronizer::Initialize()
{
    try {
        TSynchronizerBase::Initialize();
        SetWaiting(0);
    } catch (...) {
        RecordIzzarde(kErrInitialize, 101, "TWaitableSynchronizer.Initialize", *this);
    }
}

void* TWaitableSynchronizer::GetInterface(const com::IID& iid)
{
    if (iid == IWaitableObject::IID_) return static_cast<IWaitableObject*>(this);
    return TSynchronizerBase::GetInterface(iid);
}

void TLockableSynchronizer::Initialize()
{
    try {
        TSynchronizerBase::Initialize();
        writerThreadId_ = 0;
        section_.reset();
        allowRecursiveWrite_ = false;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TLockableSynchronizer.Initialize");
    }
}

void* TLockableSynchronizer::GetInterface(const com::IID& iid)
{
    if (iid == ILockable::IID_) return static_cast<ILockable*>(this);
    return TSynchronizerBase::GetInterface(iid);
}

HRESULT TLockableSynchronizer::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        section_ = std::make_unique<std::mutex>();
        step = 110;
        TSynchronizerBase::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TLockableSynchronizer.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TLockableSynchronizer::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // The critical section stays until the object goes: a thread may
        // still be leaving an unlock when its owner finalises it.
        step = 110;
        TSynchronizerBase::FinalizeObject(&rc);
    } catch (...) {
        RecordException(kErrFinalizeObject, step, "TLockableSynchronizer.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

namespace {
std::string RetryTail(int32_t r, int32_t n, uint32_t w, int32_t c)
{
    return std::to_string(r) + ", Retries: " + std::to_string(n) + ", WaitTime: " + std::to_string(w) +
           ", RetryCount: " + std::to_string(c);
}
}  // namespace

int32_t TLockableSynchronizer::LockRead(int32_t Retries, uint32_t WaitTime)
{
    int32_t step = 101;
    try {
        const int32_t attempts = Retries < 0 ? 0 : Retries;
        int32_t c = 0;
        int32_t r = FAILURE;
        for (;;) {
            step = 110;
            r = LockReadBasic();
            step = 120;
            if (r == SUCCESS) {
                step = 130;
                return SUCCESS;
            }
            const std::string tail = RetryTail(r, Retries, WaitTime, c);
            if (r == NOT_IMPLEMENTED) {
                step = 140;
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.LockRead", "Not implemented. Result: " + tail);
                throw ELockException("LockRead: Not implemented. Result: " + tail, this);
            }
            step = 150;
            if (c == attempts) {
                step = 160;
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.LockRead", "Lock failure. Result: " + tail);
                step = 170;
                throw ELockException("LockRead: Failed. Result: " + tail, this);
            }
            step = 180;
            Log(LogLevels::FailuresLog, step, "TLockableSynchronizer.LockRead", "Waiting before retry. Result: " + tail);
            common::Clock().SleepMs(WaitTime);
            ++c;
        }
    } catch (const ELockException&) {
        RecordException(10200, step, "TLockableSynchronizer.LockRead");
        throw;
    } catch (...) {
        RecordException(10210, step, "TLockableSynchronizer.LockRead");
        return EXCEPTION_ERROR;
    }
}

int32_t TLockableSynchronizer::UnlockRead()
{
    int32_t step = 101;
    try {
        const int32_t r = UnlockReadBasic();
        if (r == NOT_IMPLEMENTED) {
            step = 110;
            Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.UnlockRead",
                "Not implemented. Result: " + std::to_string(r));
            throw ELockException("UnlockRead: Not implemented. Result: " + std::to_string(r), this);
        }
        return r;
    } catch (const ELockException&) {
        RecordException(10220, step, "TLockableSynchronizer.UnlockRead");
        throw;
    } catch (...) {
        RecordException(10230, step, "TLockableSynchronizer.UnlockRead");
        return EXCEPTION_ERROR;
    }
}

int32_t TLockableSynchronizer::LockWrite(int32_t Retries, uint32_t WaitTime)
{
    int32_t step = 101;
    try {
        const uint32_t t = CurrentThreadId();
        step = 110;
        const bool recursive = Get_AllowRecursiveWrite();
        const std::string a = recursive ? "1" : "0";
        auto tail = [&](int32_t r, int32_t c) {
            return RetryTail(r, Retries, WaitTime, c) + ", ThreadID: " + std::to_string(t) +
                   ", AllowRecursiveWrite: " + a;
        };
        if (!recursive) {
            step = 120;
            if (IsWriterThread(t) == SUCCESS) {
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.LockWrite",
                    "Thread is writer. ThreadID: " + std::to_string(t) + ", AllowRecursiveWrite: " + a);
                step = 130;
                throw ELockException("LockWrite: Recursive lock not allowed. Result: " + tail(0, 0), this);
            }
        }
        step = 140;
        const int32_t attempts = Retries < 0 ? 0 : Retries;
        int32_t c = 0;
        for (;;) {
            step = 150;
            const int32_t r = LockWriteBasic();
            step = 160;
            if (r == SUCCESS) {
                step = 170;
                Set_WriterThreadID(t);
                return SUCCESS;
            }
            if (r == NOT_IMPLEMENTED) {
                step = 180;
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.LockWrite",
                    "Not implemented. Result: " + tail(r, c));
                throw ELockException("LockWrite: Not implemented. Result: " + tail(r, c), this);
            }
            step = 190;
            if (c == attempts) {
                step = 200;
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.LockWrite", "Lock failure. Result: " + tail(r, c));
                step = 210;
                throw ELockException("LockWrite: Failed. Result: " + tail(r, c), this);
            }
            step = 220;
            Log(LogLevels::FailuresLog, step, "TLockableSynchronizer.LockWrite",
                "Waiting before retry. Result: " + tail(r, c));
            common::Clock().SleepMs(WaitTime);
            ++c;
        }
    } catch (const ELockException&) {
        RecordException(10240, step, "TLockableSynchronizer.LockWrite");
        throw;
    } catch (...) {
        RecordException(10250, step, "TLockableSynchronizer.LockWrite");
        return EXCEPTION_ERROR;
    }
}

int32_t TLockableSynchronizer::UnlockWrite()
{
    int32_t step = 101;
    try {
        const uint32_t t = CurrentThreadId();
        step = 110;
        const bool recursive = Get_AllowRecursiveWrite();
        const std::string a = recursive ? "1" : "0";
        if (!recursive) {
            step = 120;
            const int32_t r = IsWriterThread(t);
            if (r != SUCCESS) {
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.UnlockWrite",
                    "Thread not writer. ThreadID: " + std::to_string(t) + ", Result: " + std::to_string(r) +
                        ", AllowRecursiveWrite: " + a);
                step = 130;
                throw ELockException("UnlockWrite: Thread not writer. Result: " + std::to_string(r) +
                                         ", ThreadID: " + std::to_string(t) + ", AllowRecursiveWrite: " + a,
                                     this);
            }
        }
        step = 130;
        Set_WriterThreadID(0);
        step = 140;
        const int32_t r = UnlockWriteBasic();
        if (r == NOT_IMPLEMENTED) {
            step = 150;
            const std::string tail = std::to_string(r) + ", ThreadID: " + std::to_string(t) +
                                     ", AllowRecursiveWrite: " + a;
            Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.UnlockWrite", "Not implemented. Result: " + tail);
            throw ELockException("UnlockWrite: Not implemented. Result: " + tail, this);
        }
        return r;
    } catch (const ELockException&) {
        RecordException(10260, step, "TLockableSynchronizer.UnlockWrite");
        throw;
    } catch (...) {
        RecordException(10270, step, "TLockableSynchronizer.UnlockWrite");
        return EXCEPTION_ERROR;
    }
}

int32_t TLockableSynchronizer::IsWriterThread(uint32_t ThreadID)
{
    try {
        return ThreadID == Get_WriterThreadID() ? SUCCESS : FAILURE;
    } catch (...) {
        RecordException(10290, 101, "TLockableSynchronizer.IsWriterThread");
        return EXCEPTION_ERROR;
    }
}

uint32_t TLockableSynchronizer::Get_WriterThreadID()
{
    int32_t step = 101;
    try {
        if (!section_) throw std::logic_error("No critical section");
        step = 110;
        std::scoped_lock lock(*section_);
        step = 120;
        return writerThreadId_;
    } catch (...) {
        RecordException(10300, step, "TLockableSynchronizer.Get_WriterThreadID");
        return 0;
    }
}

int32_t TLockableSynchronizer::Set_WriterThreadID(uint32_t ThreadID)
{
    int32_t step = 101;
    try {
        if (!section_) throw std::logic_error("No critical section");
        step = 110;
        std::scoped_lock lock(*section_);
        step = 120;
        writerThreadId_ = ThreadID;
        return SUCCESS;
    } catch (...) {
        RecordException(10310, step, "TLockableSynchronizer.Set_WriterThreadID");
        return FAILURE;
    }
}

// ---------------------------------------------------------------- wait event

HRESULT TWaitEvent::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        event_ = std::make_shared<Event>();
        SetWaiting(1);
        step = 110;
        TWaitableSynchronizer::InitializeObject(&rc);
    } catch (...) {
        RecordIzzarde(kErrInitializeObject, step, "TWaitEvent.InitializeObject", *this);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TWaitEvent::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Threads still waiting keep the event alive through their own
        // reference; it is closed when the last of them has left.
        step = 110;
        TWaitableSynchronizer::FinalizeObject(&rc);
    } catch (...) {
        RecordIzzarde(kErrFinalizeObject, step, "TWaitEvent.FinalizeObject", *this);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

uint32_t TWaitEvent::Wait(uint32_t Milliseconds)
{
    uint32_t result = kWaitFailed;
    try {
        const std::shared_ptr<Event> ev = event_;
        if (!ev) throw std::logic_error("No event");
        std::unique_lock lock(ev->mutex);
        if (Milliseconds == kInfinite) {
            ev->cv.wait(lock, [&] { return ev->signalled; });
            result = kWaitObject0;
        } else {
            // The time limit runs on the process clock, so a test clock
            // decides when it has passed; the event is looked at again at
            // least every slice.
            constexpr uint64_t kSliceMs = 10;
            common::IClock& clock = common::Clock();
            const uint64_t deadline = clock.TickCountMs() + Milliseconds;
            result = kWaitTimeout;
            for (;;) {
                if (ev->signalled) {
                    result = kWaitObject0;
                    break;
                }
                const uint64_t now = clock.TickCountMs();
                if (now >= deadline) break;
                ev->cv.wait_for(lock, std::chrono::milliseconds(std::min(deadline - now, kSliceMs)));
            }
        }
        lock.unlock();
        if (result == kWaitTimeout)
            Log(LogLevels::CriticalLog, 101, "TWaitEvent.Wait", "WAIT_TIMEOUT. Milliseconds: " + std::to_string(Milliseconds));
    } catch (...) {
        RecordIzzarde(10200, 101, "TWaitEvent.Wait", *this);
    }
    return result;
}

bool TWaitEvent::IsSignalled() const
{
    const std::shared_ptr<Event> ev = event_;
    if (!ev) return false;
    std::lock_guard lock(ev->mutex);
    return ev->signalled;
}

bool TWaitEvent::Signal()
{
    int32_t step = 101;
    try {
        SetWaiting(0);
        step = 110;
        const std::shared_ptr<Event> ev = event_;
        if (!ev) throw std::logic_error("No event");
        {
            std::scoped_lock lock(ev->mutex);
            ev->signalled = true;
        }
        ev->cv.notify_all();
        return true;
    } catch (...) {
        RecordIzzarde(10210, step, "TWaitEvent.Signal", *this);
        return false;
    }
}

bool TWaitEvent::UnSignal()
{
    int32_t step = 101;
    try {
        SetWaiting(1);
        step = 110;
        const std::shared_ptr<Event> ev = event_;
        if (!ev) throw std::logic_error("No event");
        std::scoped_lock lock(ev->mutex);
        ev->signalled = false;
        return true;
    } catch (...) {
        RecordIzzarde(10220, step, "TWaitEvent.UnSignal", *this);
        return false;
    }
}

// ---------------------------------------------------------------- multi-reader lock

TMultiReadLock::~TMultiReadLock()
{
    try {
        BeginWrite();
    } catch (...) {
        // Nothing to do: the lock goes all the same.
    }
}

bool TMultiReadLock::OthersRead(uint32_t self) const
{
    for (const auto& [thread, depth] : readers_)
        if (thread != self && depth > 0) return true;
    return false;
}

void TMultiReadLock::BeginRead()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    auto it = readers_.find(self);
    // A thread that already reads, or that writes, nests without waiting;
    // any other waits while a writer holds or asks for the lock.
    if ((it != readers_.end() && it->second > 0) || writer_ == self) {
        ++readers_[self];
        return;
    }
    cv_.wait(lock, [&] { return writer_ == 0 && waitingWriters_ == 0; });
    ++readers_[self];
}

void TMultiReadLock::EndRead()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    auto it = readers_.find(self);
    if (it == readers_.end() || it->second <= 0) throw std::logic_error("EndRead: the thread holds no read lock");
    if (--it->second == 0) {
        readers_.erase(it);
        lock.unlock();
        cv_.notify_all();
    }
}

bool TMultiReadLock::BeginWrite()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    if (writer_ == self) {
        ++writerDepth_;
        return false;
    }
    const uint64_t requested = revision_;
    ++waitingWriters_;
    cv_.wait(lock, [&] { return writer_ == 0 && !OthersRead(self); });
    --waitingWriters_;
    const bool intervening = revision_ != requested;
    writer_ = self;
    writerDepth_ = 1;
    ++revision_;
    return intervening;
}

void TMultiReadLock::EndWrite()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    if (writer_ != self) throw std::logic_error("EndWrite: the thread is not the writer");
    if (--writerDepth_ == 0) {
        writer_ = 0;
        lock.unlock();
        cv_.notify_all();
    }
}

int32_t TMultiReadLock::WaitingWriters()
{
    std::scoped_lock lock(mutex_);
    return waitingWriters_;
}

// ---------------------------------------------------------------- reader-writer lock

std::shared_ptr<TObjectLock> TReaderWriterLock::Lock()
{
    std::scoped_lock guard(lockPtrMutex_);
    if (!lock_) throw std::logic_error("No lock");
    return lock_;
}

int32_t TReaderWriterLock::WaitingWriters()
{
    std::shared_ptr<TObjectLock> held;
    {
        std::scoped_lock guard(lockPtrMutex_);
        held = lock_;
    }
    return held ? held->Shared().WaitingWriters() : 0;
}

HRESULT TReaderWriterLock::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        {
            std::scoped_lock guard(lockPtrMutex_);
            lock_ = std::make_shared<TObjectLock>();
        }
        step = 110;
        TLockableSynchronizer::InitializeObject(&rc);
    } catch (...) {
        RecordIzzarde(kErrInitializeObject, step, "TReaderWriterLock.InitializeObject", *this);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TReaderWriterLock::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        std::shared_ptr<TObjectLock> held;
        {
            std::scoped_lock guard(lockPtrMutex_);
            held = lock_;
        }
        // Waits for every other holder before the lock goes (they still
        // unlock through it). A caller that finalises while it holds the
        // lock itself only waits for the others.
        if (held) {
            held->lock();
            {
                std::scoped_lock guard(lockPtrMutex_);
                lock_.reset();
            }
            held->unlock();
        }
        held.reset();
        step = 110;
        TLockableSynchronizer::FinalizeObject(&rc);
    } catch (...) {
        RecordIzzarde(kErrFinalizeObject, step, "TReaderWriterLock.FinalizeObject", *this);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

int32_t TReaderWriterLock::LockReadBasic()
{
    try {
        Lock()->lock_shared();
        return SUCCESS;
    } catch (...) {
        RecordException(10200, 101, "TReaderWriterLock.LockReadBasic");
        return EXCEPTION_ERROR;
    }
}

int32_t TReaderWriterLock::UnlockReadBasic()
{
    try {
        Lock()->unlock_shared();
        return SUCCESS;
    } catch (...) {
        RecordException(10210, 101, "TReaderWriterLock.UnlockReadBasic");
        return EXCEPTION_ERROR;
    }
}

int32_t TReaderWriterLock::LockWriteBasic()
{
    int32_t step = 101;
    try {
        const bool intervening = Lock()->lock();
        step = 110;
        if (intervening)
            Log(LogLevels::DebugLog, 101, "TReaderWriterLock.LockWriteBasic", "Memory modified. RetCode: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(10220, step, "TReaderWriterLock.LockWriteBasic");
        return EXCEPTION_ERROR;
    }
}

int32_t TReaderWriterLock::UnlockWriteBasic()
{
    try {
        Lock()->unlock();
        return SUCCESS;
    } catch (...) {
        RecordException(10230, 101, "TReaderWriterLock.UnlockWriteBasic");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
