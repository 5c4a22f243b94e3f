/*
 * Runs a worker that calls a start hook once, an execute hook in cycles and a stop hook at the
 * end, pumping its message loop in each cycle. StartPlatformThread launches ThreadMain, which
 * waits out an initial suspension and enters RunBody; Execute runs the same body on the calling
 * thread. The hooks and the suspended, running, parked and finished flags are guarded by mutex_,
 * and changed_ announces changes of those flags. Termination and the thread id are atomics, read
 * without the lock. JoinPlatformThread ends the worker when the object goes.
 */
#include "admin/framework/TThreadBase.h"

#include "common/platform/TDateTime.h"
#include "common/platform/TMessageLoop.h"

#include <memory>
#include <optional>

#include <unistd.h>

namespace admin {

namespace {
constexpr int32_t kErrExecute = 10200;
// Even with hooks that return at once, this pause keeps the body to about 200 cycles a second
// (1000 / 5).
constexpr uint32_t kCycleSleepMs = 5;

HRESULT Guarded(const char* routine, const std::function<void()>& body) noexcept
{
    return com::SafeCall(routine, body);
}
}  // namespace

TThreadBase::~TThreadBase()
{
    // Normally ended by Destroying; this covers an object deleted after a
    // failed creation.
    JoinPlatformThread();
}

void* TThreadBase::GetInterface(const com::IID& iid)
{
    if (iid == IThreadControl::IID_) return static_cast<IThreadControl*>(this);
    return TEnvAwareObject::GetInterface(iid);
}

// ------------------------------------------------------------ object contract

void TThreadBase::Initialize()
{
    try {
        TEnvAwareObject::Initialize();
        // These assignments must follow the base call, which sets AutoInitialize to false and
        // ObjectKind to 2.
        AutoInitialize = true;
        ObjectKind = 3;
        UsesGlobalEventLogger = true;
        UsesGlobalEnvSettings = true;
        ModuleID = "A";
        ProcessSettingName = "API Clients Process";
        LevelSettingName = "API Clients Level";
        {
            std::scoped_lock lock(mutex_);
            // A hook without code is skipped by RunBody, so a thread can run with none set.
            onExecute_ = onStart_ = onStop_ = TThreadHook{};
        }
        threadId_.store(0, std::memory_order_release);
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), "TThreadBase.Initialize",
                                 ClassName());
    }
}

HRESULT TThreadBase::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        auto si = g_SystemInitializer.Acquire();
        if ((UsesGlobalEventLogger || UsesGlobalEnvSettings) && si) {
            step = 110;
            com::ComPtr<IClientEventLogger> logger;
            com::ComPtr<IEnvironmentSettingsMgr> mgr;
            si->Get_EventLogger(logger.Put());
            si->Get_EnvironmentSettingsMgr(mgr.Put());
            Log(LogLevels::ObjectLifetimeLog, step, "TThreadBase.InitializeObject",
                "Global sys Init: g_SystemInitializer: " + std::to_string(HandleOfObject(si.Get())) +
                    ", Global event logger: g_SystemInitializer.EventLogger: " +
                    std::to_string(HandleOfObject(logger.Get())) +
                    ", Global env settings mgr: g_SystemInitializer.EnvironmentSettingsMgr: " +
                    std::to_string(HandleOfObject(mgr.Get())));
            step = 120;
            if (UsesGlobalEventLogger && UsesGlobalEnvSettings)
                LoadLogEnvSettings(mgr.Get(), "TThreadBase.LoadLogEnvSettings", "IZZARDE");
        }
        step = 130;
        // TEnvAwareObject::InitializeObject is not called from here: this routine repeats its
        // service steps under its own log names, so it must also set Initialized and the SUCCESS
        // result itself.
        Initialized = true;
        rc = SUCCESS;
        Log(LogLevels::ObjectLifetimeLog, step, "TThreadBase.InitializeObject", "Initialized. " + ToStr());
    } catch (...) {
        GlobalLogObjectException(kErrInitializeObject, step, "IZZARDE", std::current_exception(),
                                 "TThreadBase.InitializeObject", ClassName());
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TThreadBase::InitializeLogger(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

HRESULT TThreadBase::FinalizeLogger(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

std::string TThreadBase::ToStr()
{
    try {
        return TBaseObject::ToStr() + ", ThreadID: " + std::to_string(ThreadID());
    } catch (...) {
        RecordException(kErrToStr, 101, "TThreadBase.ToStr");
        return {};
    }
}

// ------------------------------------------------------------ platform thread

void TThreadBase::StartPlatformThread(bool suspended)
{
    {
        std::scoped_lock lock(mutex_);
        // Must be set before the thread is created, because ThreadMain tests it at once.
        suspended_ = suspended;
    }
    // The worker holds a plain this and no counted reference, which is why the object's end has to
    // go through JoinPlatformThread.
    thread_ = std::thread([this] { ThreadMain(); });
}

void TThreadBase::ThreadMain() noexcept
{
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !suspended_; });
    }
    RunBody();
    std::scoped_lock lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void TThreadBase::Destroying() noexcept { JoinPlatformThread(); }

void TThreadBase::JoinPlatformThread() noexcept
{
    if (!thread_.joinable()) return;
    // Set before the suspension is lifted, so a thread that never got past its initial wait runs
    // the start and stop hooks but no cycle. A body parked inside the loop finishes one more cycle
    // before it sees the flag.
    terminated_.store(true, std::memory_order_release);
    {
        std::scoped_lock lock(mutex_);
        suspended_ = false;
        changed_.notify_all();
    }
    // The last reference may go on the worker itself (a hook releasing
    // its thread): it cannot wait for itself, so it lets the body end alone.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

// ------------------------------------------------------------ the body

void TThreadBase::RunBody() noexcept
{
    int32_t step = 101;
    {
        std::scoped_lock lock(mutex_);
        running_ = true;
    }
    // However the body ends, a Suspend() waiting for it to stand still returns.
    struct TEndOfBody {
        TThreadBase& Thread;
        // The change is made under the lock, so a waiter cannot miss it between testing its
        // condition and going to sleep.
        ~TEndOfBody()
        {
            std::scoped_lock lock(Thread.mutex_);
            Thread.running_ = false;
            Thread.changed_.notify_all();
        }
    } endOfBody{*this};
    try {
        // Stored before the first log line so that ToStr shows the real id rather than 0. Suspend
        // compares against it to recognise a call from the body itself.
        threadId_.store(uint32_t(::gettid()), std::memory_order_release);
        Log(LogLevels::NormalLog, step, "TThreadBase.Execute", "Started. Thread string: " + ToStr());
        // The thread's own message loop, unless the calling thread (Execute
        // run by hand) has one already.
        std::optional<common::TMessageLoop> ownLoop;
        if (!common::IMessageLoop::Current()) ownLoop.emplace();
        auto hook = [this](TThreadHook TThreadBase::* which) {
            TThreadHook h;
            {
                std::scoped_lock lock(mutex_);
                // Copied under the lock but called outside it, so a hook may itself call
                // SetOnExecute, Suspend or Resume, which take the same mutex. A replaced hook
                // takes effect at the next call.
                h = this->*which;
            }
            if (h.Code) h.Code(h.Data);
        };
        try {
            step = 110;
            hook(&TThreadBase::onStart_);
            step = 120;
            // Tested once per cycle: a Terminate during the execute hook still lets the sleep and
            // the message pass finish.
            while (!Terminated()) {
                {
                    std::unique_lock lock(mutex_);
                    if (suspended_) {
                        // Tells a waiting Suspend that the cycle has ended; the wait then gives up
                        // the lock so that Resume can take it. Terminate alone does not end this
                        // wait: the body reaches the loop test again only after suspended_ is
                        // cleared.
                        parked_ = true;
                        changed_.notify_all();
                        changed_.wait(lock, [this] { return !suspended_; });
                        parked_ = false;
                    }
                }
                step = 130;
                hook(&TThreadBase::onExecute_);
                step = 140;
                common::Clock().SleepMs(kCycleSleepMs);
                step = 150;
                ProcessMessages();
            }
            step = 160;
            // Reached only when the loop ends normally; an exception from the start or execute
            // hook skips it.
            hook(&TThreadBase::onStop_);
        } catch (...) {
            // The completion line is written on this path too, with the step that failed (130 for
            // the execute hook), before the outer handler logs the exception.
            Log(LogLevels::NormalLog, step, "TThreadBase.Execute", "Completed. Thread string: " + ToStr());
            throw;
        }
        Log(LogLevels::NormalLog, step, "TThreadBase.Execute", "Completed. Thread string: " + ToStr());
    } catch (...) {
        GlobalLogObjectException(kErrExecute, step, "IZZARDE", std::current_exception(), "TThreadBase.Execute",
                                 ClassName());
    }
}

// ------------------------------------------------------------ IThreadControl

HRESULT TThreadBase::Execute()
{
    // Returns only when the body has ended. finished_ is set by ThreadMain alone, so a run by hand
    // does not release WaitFor.
    RunBody();
    return com::S_OK;
}

HRESULT TThreadBase::Get_Terminated(bool* value)
{
    return Guarded("TThreadBase.Get_Terminated", [&] { *value = Terminated(); });
}

HRESULT TThreadBase::SetOnExecute(void (*code)(void*), void* data)
{
    std::scoped_lock lock(mutex_);
    // Code and data change together under the lock, so the worker cannot pair new code with old
    // data. The data must stay valid for as long as the hook may run.
    onExecute_ = {code, data};
    return com::S_OK;
}

HRESULT TThreadBase::SetOnStart(void (*code)(void*), void* data)
{
    std::scoped_lock lock(mutex_);
    onStart_ = {code, data};
    return com::S_OK;
}

HRESULT TThreadBase::SetOnStop(void (*code)(void*), void* data)
{
    std::scoped_lock lock(mutex_);
    onStop_ = {code, data};
    return com::S_OK;
}

HRESULT TThreadBase::Get_ThreadID(uint32_t* value)
{
    return Guarded("TThreadBase.Get_ThreadID", [&] { *value = ThreadID(); });
}

HRESULT TThreadBase::Suspend()
{
    std::unique_lock lock(mutex_);
    // The body sees this at the top of its next cycle, so the wait below can last as long as the
    // hook in hand. Before the body has started there is nothing to wait for, and ThreadMain holds
    // the thread back.
    suspended_ = true;
    // Like a suspended thread, the body stands still once this returns: the
    // cycle in hand ends first. The body itself cannot wait for itself.
    if (running_ && threadId_.load(std::memory_order_acquire) != uint32_t(::gettid()))
        changed_.wait(lock, [this] { return parked_ || !running_ || !suspended_; });
    return com::S_OK;
}

HRESULT TThreadBase::Resume()
{
    std::scoped_lock lock(mutex_);
    suspended_ = false;
    // All waiters are woken because ThreadMain, a parked body, Suspend and WaitFor share this one
    // condition variable, each with its own test.
    changed_.notify_all();
    return com::S_OK;
}

HRESULT TThreadBase::Terminate()
{
    terminated_.store(true, std::memory_order_release);
    return com::S_OK;
}

HRESULT TThreadBase::WaitFor(uint32_t* exitValue)
{
    return Guarded("TThreadBase.WaitFor", [&] {
        std::unique_lock lock(mutex_);
        // Needs a thread started by StartPlatformThread and a caller other than that thread, since
        // only the end of ThreadMain satisfies it. It does not ask the body to stop; Terminate
        // does that.
        changed_.wait(lock, [this] { return finished_; });
        if (exitValue) *exitValue = 0;
    });
}

HRESULT TThreadBase::ProcessMessages()
{
    // Works on the message loop of the calling thread, which is the worker's only when called from
    // the body. With no loop there, it does nothing.
    return Guarded("TThreadBase.ProcessMessages", [] {
        // One pass over everything that is ready: tasks that the pass posts
        // wait for the next cycle, so a task that keeps reposting itself
        // cannot hold the cycle.
        if (auto* loop = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current())) loop->ProcessPending(0);
    });
}

}  // namespace admin
