/*
 * Provides the waitable event and the read/write lock, with retries, logging and error recording
 * around them. LockRead and LockWrite of the lockable base go through RetryLock, which calls the
 * subclass's Basic method; TReaderWriterLock hands that on to the lock object it made in
 * InitializeObject. Lock failures leave as ELockException, while other exceptions are recorded and
 * mostly become a result code. Initialize only resets members, so InitializeObject has to run
 * before an event or lock can be used. The writer's thread id is kept beside the lock, under a
 * mutex of its own, to refuse recursive writes and unlocks by a thread that does not own the lock.
 */
#include "admin/framework/Synchronizers.h"

#include "common/platform/TDateTime.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace admin {

namespace {
// Call it only from a catch block: std::current_exception() answers an empty pointer anywhere
// else, and the cause would be lost.
void RecordIzzarde(int32_t errorNumber, int32_t step, const char* routine, const TBaseObject& sender)
{
    GlobalLogObjectException(errorNumber, step, "IZZARDE", std::current_exception(), routine, sender.ClassName());
}

std::string SafeToStr(TBaseObject* obj)
{
    return obj ? obj->ToStr() : std::string();
}

// The frame of a synchronizer's InitializeObject and FinalizeObject: its
// own part at step 101, the parent's at 110; an exception is recorded at
// the step reached and answered EXCEPTION_ERROR.
HRESULT LifecycleStep(ReturnCodes* RetVal, const std::function<void()>& own,
                      const std::function<void(ReturnCodes*)>& parent, const std::function<void(int32_t step)>& record)
{
    // Stays FAILURE unless the parent's part writes its own answer. The HRESULT is S_OK in every
    // case, so a caller learns of a failure only through RetVal, which may be null.
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Runs before the parent's part in finalising as well as initialising; if it throws, the
        // parent's part is skipped.
        own();
        step = 110;
        parent(&rc);
    } catch (...) {
        // Has to run inside the handler, because the recorders look at the exception in flight.
        record(step);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}
}  // namespace

uint32_t CurrentThreadId()
{
    // The system call is made once per thread and its answer kept. Linux thread ids are not 0,
    // which leaves 0 free to mean "no writer" in the locks below.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

// ---------------------------------------------------------------- exceptions

namespace {
// Runs while an exception is being built, so a ToStr that throws must not replace the error being
// reported; the plain text is used then. A null synchronizer gives an empty name.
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

// The message is completed here, prefix first and synchronizer last. Raw{} avoids the base
// constructor above, which would append the synchronizer a second time.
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
    // The cast to the interface must come before the conversion to void*, since with several bases
    // the interface's address can differ from the object's.
    if (iid == IWaitableObject::IID_) return static_cast<IWaitableObject*>(this);
    return TSynchronizerBase::GetInterface(iid);
}

void TLockableSynchronizer::Initialize()
{
    // Leaves the object without a critical section. Until InitializeObject makes one,
    // Get_WriterThreadID answers 0 and Set_WriterThreadID answers FAILURE, each with a recorded
    // exception.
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
    return LifecycleStep(
        RetVal, [&] { section_ = std::make_unique<std::mutex>(); },
        [&](ReturnCodes* rc) { TSynchronizerBase::InitializeObject(rc); },
        [&](int32_t step) { RecordException(kErrInitializeObject, step, "TLockableSynchronizer.InitializeObject"); });
}

HRESULT TLockableSynchronizer::FinalizeObject(ReturnCodes* RetVal)
{
    return LifecycleStep(
        RetVal,
        [] {
            // The critical section stays until the object goes: a thread may
            // still be leaving an unlock when its owner finalises it.
        },
        [&](ReturnCodes* rc) { TSynchronizerBase::FinalizeObject(rc); },
        [&](int32_t step) { RecordException(kErrFinalizeObject, step, "TLockableSynchronizer.FinalizeObject"); });
}

namespace {
// The result comes first and without a label, because callers put "Result: " before it. For r 1, n
// 3, w 50, c 0 the text is "1, Retries: 3, WaitTime: 50, RetryCount: 0".
std::string RetryTail(int32_t r, int32_t n, uint32_t w, int32_t c)
{
    return std::to_string(r) + ", Retries: " + std::to_string(n) + ", WaitTime: " + std::to_string(w) +
           ", RetryCount: " + std::to_string(c);
}
}  // namespace

// Calls the Basic method until it answers SUCCESS, and otherwise leaves by ELockException; it
// returns no other value. The step is a reference so that the caller's handler can record how far
// it got: with firstStep 110 a final failure is recorded at 170, with 150 at 210.
int32_t TLockableSynchronizer::RetryLock(const char* name, int32_t Retries, uint32_t WaitTime,
                                         const std::string& tailSuffix, int32_t (TLockableSynchronizer::*basic)(),
                                         int32_t firstStep, int32_t& step)
{
    const std::string routine = std::string("TLockableSynchronizer.") + name;
    // Counts the retries after the first try, so a negative value still gives one try. With
    // Retries 2 the method is called for c = 0, 1 and 2, with two sleeps between, and the
    // exception reports RetryCount 2.
    const int32_t attempts = Retries < 0 ? 0 : Retries;
    for (int32_t c = 0;; ++c) {
        step = firstStep;
        const int32_t r = (this->*basic)();
        step = firstStep + 10;
        if (r == SUCCESS) {
            step = firstStep + 20;
            return SUCCESS;
        }
        const std::string tail = RetryTail(r, Retries, WaitTime, c) + tailSuffix;
        // Waiting cannot change this answer, so it ends the loop at the first try whatever Retries
        // says. Any other failure, EXCEPTION_ERROR included, is retried.
        if (r == NOT_IMPLEMENTED) {
            step = firstStep + 30;
            Log(LogLevels::CriticalLog, step, routine, "Not implemented. Result: " + tail);
            throw ELockException(std::string(name) + ": Not implemented. Result: " + tail, this);
        }
        step = firstStep + 40;
        // Tested before the sleep, so no time is spent waiting after the last try.
        if (c == attempts) {
            step = firstStep + 50;
            Log(LogLevels::CriticalLog, step, routine, "Lock failure. Result: " + tail);
            step = firstStep + 60;
            throw ELockException(std::string(name) + ": Failed. Result: " + tail, this);
        }
        step = firstStep + 70;
        Log(LogLevels::FailuresLog, step, routine, "Waiting before retry. Result: " + tail);
        common::Clock().SleepMs(WaitTime);
    }
}

int32_t TLockableSynchronizer::LockRead(int32_t Retries, uint32_t WaitTime)
{
    int32_t step = 101;
    try {
        // A lock that could not be had arrives as ELockException and is passed on after recording;
        // anything else thrown becomes EXCEPTION_ERROR. Callers therefore have to handle both the
        // exception and the code.
        return RetryLock("LockRead", Retries, WaitTime, "", &TLockableSynchronizer::LockReadBasic, 110, step);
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
        // Only this answer is turned into an exception. Other failures, such as the
        // EXCEPTION_ERROR of TReaderWriterLock::UnlockReadBasic, go back to the caller as they
        // are, without a retry.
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
        const std::string writer = ", ThreadID: " + std::to_string(t) + ", AllowRecursiveWrite: " + a;
        if (!recursive) {
            step = 120;
            // Checked before the lock is touched, because TMultiReadLock itself would let its
            // writer nest. Only the calling thread could have stored its own id, so the answer
            // cannot change between this test and the lock.
            if (IsWriterThread(t) == SUCCESS) {
                Log(LogLevels::CriticalLog, step, "TLockableSynchronizer.LockWrite",
                    "Thread is writer. ThreadID: " + std::to_string(t) + ", AllowRecursiveWrite: " + a);
                step = 130;
                // No try has been made yet, so result and retry count are both given as 0.
                throw ELockException(
                    "LockWrite: Recursive lock not allowed. Result: " + RetryTail(0, Retries, WaitTime, 0) + writer,
                    this);
            }
        }
        step = 140;
        // The answer needs no check: RetryLock returns only on SUCCESS and throws otherwise.
        RetryLock("LockWrite", Retries, WaitTime, writer, &TLockableSynchronizer::LockWriteBasic, 150, step);
        // Stored only once the lock is held, so a thread still waiting does not overwrite the id
        // of the current writer.
        Set_WriterThreadID(t);
        return SUCCESS;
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
            // FAILURE and EXCEPTION_ERROR are both refused here, before the owner or the lock has
            // been changed.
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
        // The id must be cleared while the lock is still held. Cleared after the release, it could
        // wipe the id that the next writer had just stored, and that writer's own UnlockWrite
        // would then be refused.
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

// Answers a result code, not a truth value; compare it with SUCCESS.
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
        // An id that cannot be read looks the same as "no writer". Without recursive writes,
        // UnlockWrite then refuses the caller.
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

void TWaitEvent::Initialize()
{
    try {
        TWaitableSynchronizer::Initialize();
        event_.reset();  // made by InitializeObject
    } catch (...) {
        RecordIzzarde(kErrInitialize, 101, "TWaitEvent.Initialize", *this);
    }
}

HRESULT TWaitEvent::InitializeObject(ReturnCodes* RetVal)
{
    return LifecycleStep(
        RetVal,
        [&] {
            event_ = std::make_shared<Event>();
            SetWaiting(1);
        },
        [&](ReturnCodes* rc) { TWaitableSynchronizer::InitializeObject(rc); },
        [&](int32_t step) { RecordIzzarde(kErrInitializeObject, step, "TWaitEvent.InitializeObject", *this); });
}

HRESULT TWaitEvent::FinalizeObject(ReturnCodes* RetVal)
{
    return LifecycleStep(
        RetVal,
        [] {
            // Threads still waiting keep the event alive through their own
            // reference; it is closed when the last of them has left.
        },
        [&](ReturnCodes* rc) { TWaitableSynchronizer::FinalizeObject(rc); },
        [&](int32_t step) { RecordIzzarde(kErrFinalizeObject, step, "TWaitEvent.FinalizeObject", *this); });
}

// Waiting does not reset the event: once signalled, it lets every waiter through until UnSignal. A
// missing event is recorded and answered with kWaitFailed.
uint32_t TWaitEvent::Wait(uint32_t Milliseconds)
{
    uint32_t result = kWaitFailed;
    try {
        // This thread's own reference keeps the event alive for the whole wait, even if event_ is
        // replaced meanwhile.
        const std::shared_ptr<Event> ev = event_;
        if (!ev) throw std::logic_error("No event");
        std::unique_lock lock(ev->mutex);
        if (Milliseconds == kInfinite) {
            // The predicate covers both a signal given before the wait began and a wake-up without
            // a signal.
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
                // Looked at before the time limit, so a signal that arrives just as the time runs
                // out still counts. With Milliseconds 0 the event is checked once and, if not
                // signalled, the wait times out at once.
                if (ev->signalled) {
                    result = kWaitObject0;
                    break;
                }
                const uint64_t now = clock.TickCountMs();
                if (now >= deadline) break;
                // Releases the mutex while it sleeps, so Signal can get in. The test above ensures
                // now < deadline, so the subtraction cannot wrap. On a real clock a limit of 25 ms
                // gives slices of about 10, 10 and 5.
                ev->cv.wait_for(lock, std::chrono::milliseconds(std::min(deadline - now, kSliceMs)));
            }
        }
        // Released before logging, so a slow log does not hold up threads that signal or wait.
        lock.unlock();
        if (result == kWaitTimeout) LogWaitTimeout(Milliseconds);
    } catch (...) {
        RecordIzzarde(10200, 101, "TWaitEvent.Wait", *this);
    }
    return result;
}

void TWaitEvent::LogWaitTimeout(uint32_t Milliseconds)
{
    Log(LogLevels::CriticalLog, 101, "TWaitEvent.Wait", "WAIT_TIMEOUT. Milliseconds: " + std::to_string(Milliseconds));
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
        // Wakes all waiters, as each of them may pass. The flag was set under the mutex, so a
        // waiter cannot miss it between its check and its sleep.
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
        // Waits until no other thread reads or writes. The write lock is not given back, since the
        // object ends here.
        BeginWrite();
    } catch (...) {
        // Nothing to do: the lock goes all the same.
    }
}

// The caller must hold mutex_. A thread's own reads are left out so that a reader can go on to
// write without waiting for itself.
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
        // Nesting must not wait: a waiting writer needs this thread's reads to end, so both would
        // stand still. The count has to be matched by as many EndRead calls.
        ++readers_[self];
        return;
    }
    // Waiting writers hold back new readers too; otherwise a steady flow of readers could keep a
    // writer out for good.
    cv_.wait(lock, [&] { return writer_ == 0 && waitingWriters_ == 0; });
    ++readers_[self];
}

void TMultiReadLock::EndRead()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    auto it = readers_.find(self);
    if (it == readers_.end() || it->second <= 0) throw std::logic_error("EndRead: the thread holds no read lock");
    // Only the outermost EndRead can let a writer in, so inner ones wake nobody. The entry is
    // erased to keep the map down to threads that are reading now.
    if (--it->second == 0) {
        readers_.erase(it);
        lock.unlock();
        cv_.notify_all();
    }
}

// Answers true if another thread became writer between the request and the grant, which tells a
// caller that read beforehand that its data may be out of date.
bool TMultiReadLock::BeginWrite()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    if (writer_ == self) {
        ++writerDepth_;
        // A nested write answers false, since no other thread can have written while this one
        // holds the lock.
        return false;
    }
    const uint64_t requested = revision_;
    // Counted before the wait begins, so that new readers are held back from this moment.
    ++waitingWriters_;
    cv_.wait(lock, [&] { return writer_ == 0 && !OthersRead(self); });
    --waitingWriters_;
    // Each outermost write raises revision_ by one. If it was 5 at the request and another writer
    // came first, it is now 6 and the answer is true; still 5 means false.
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
    // Only the outermost EndWrite frees the lock. Reads this thread holds stay counted, so it goes
    // on as a reader and other writers keep waiting for it.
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

void TReaderWriterLock::Initialize()
{
    try {
        TLockableSynchronizer::Initialize();
        std::scoped_lock guard(lockPtrMutex_);
        lock_.reset();  // made by InitializeObject
    } catch (...) {
        RecordIzzarde(kErrInitialize, 101, "TReaderWriterLock.Initialize", *this);
    }
}

// Hands out a shared reference, so the lock object outlives a call that blocks in it even if
// FinalizeObject drops lock_ meanwhile. lockPtrMutex_ is released on return, before the caller
// starts to wait on the lock itself.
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
    // Without a lock the answer is 0 rather than an exception, unlike Lock().
    return held ? held->Shared().WaitingWriters() : 0;
}

HRESULT TReaderWriterLock::InitializeObject(ReturnCodes* RetVal)
{
    return LifecycleStep(
        RetVal,
        [&] {
            std::scoped_lock guard(lockPtrMutex_);
            lock_ = std::make_shared<TObjectLock>();
        },
        [&](ReturnCodes* rc) { TLockableSynchronizer::InitializeObject(rc); },
        [&](int32_t step) { RecordIzzarde(kErrInitializeObject, step, "TReaderWriterLock.InitializeObject", *this); });
}

HRESULT TReaderWriterLock::FinalizeObject(ReturnCodes* RetVal)
{
    return LifecycleStep(
        RetVal,
        [&] {
            std::shared_ptr<TObjectLock> held;
            {
                std::scoped_lock guard(lockPtrMutex_);
                held = lock_;
            }
            // Waits for every other holder before the lock goes (they still
            // unlock through it). A caller that finalises while it holds the
            // lock itself only waits for the others.
            if (held) {
                // Waits without holding lockPtrMutex_: the holders need that mutex in Lock() to
                // reach their unlock, and would otherwise be blocked for good.
                held->lock();
                {
                    std::scoped_lock guard(lockPtrMutex_);
                    lock_.reset();
                }
                // Works through the local reference, as lock_ is already empty; the lock object
                // goes when its last user lets go of it.
                held->unlock();
            }
        },
        [&](ReturnCodes* rc) { TLockableSynchronizer::FinalizeObject(rc); },
        [&](int32_t step) { RecordIzzarde(kErrFinalizeObject, step, "TReaderWriterLock.FinalizeObject", *this); });
}

// Turns an exception into EXCEPTION_ERROR, which RetryLock treats as a failed try. LockRead with
// Retries 2 before InitializeObject therefore records "No lock" three times and then throws
// ELockException.
int32_t TReaderWriterLock::Basic(int32_t errorNumber, const char* routine, const std::function<void()>& call)
{
    try {
        call();
        return SUCCESS;
    } catch (...) {
        RecordException(errorNumber, 101, routine);
        return EXCEPTION_ERROR;
    }
}

int32_t TReaderWriterLock::LockReadBasic()
{
    return Basic(10200, "TReaderWriterLock.LockReadBasic", [this] { Lock()->lock_shared(); });
}

int32_t TReaderWriterLock::UnlockReadBasic()
{
    return Basic(10210, "TReaderWriterLock.UnlockReadBasic", [this] { Lock()->unlock_shared(); });
}

int32_t TReaderWriterLock::LockWriteBasic()
{
    int32_t step = 101;
    try {
        // Called directly rather than through Basic, which would discard the answer. That answer
        // only decides whether a line is logged; the lock is held either way.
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
    return Basic(10230, "TReaderWriterLock.UnlockWriteBasic", [this] { Lock()->unlock(); });
}

}  // namespace admin
