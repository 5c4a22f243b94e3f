// TThreadBase: the library's worker thread, a thread that is also a base
// object of the framework (kind 3, logging under the API clients' module
// and settings). Its body runs a start hook once, then a cycle hook, a 5 ms
// sleep on the process clock and one pass of the thread's message loop
// until it is told to terminate, then a stop hook. The thread owns a
// common::TMessageLoop for the length of its body, so sockets and timers
// that the hooks create on it are served by the body's pump.
//
// Created with Create<T>(suspended): a suspended thread waits until its
// owner resumes it. Freed by its last Release: finalised, then terminated,
// let run when still suspended and waited for, then deleted. A thread
// destroyed without ever being resumed therefore runs its body once with
// the terminate flag already set (start hook, no cycle, stop hook).
#pragma once

#include "admin/framework/TSimpleObject.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace admin {

// A hook: Code called with Data. Unassigned while Code is null.
struct TThreadHook {
    void (*Code)(void* data) = nullptr;
    void* Data = nullptr;
};

struct IThreadControl : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{5E2B8D41-7C93-4A06-B1F8-2D6E9A3C7B15}");
    // Runs the thread body on the calling thread.
    virtual HRESULT Execute() = 0;
    virtual HRESULT Get_Terminated(bool* value) = 0;
    virtual HRESULT SetOnExecute(void (*code)(void*), void* data) = 0;
    virtual HRESULT SetOnStart(void (*code)(void*), void* data) = 0;
    virtual HRESULT SetOnStop(void (*code)(void*), void* data) = 0;
    virtual HRESULT Get_ThreadID(uint32_t* value) = 0;
    // Cooperative: a running body stops before its next cycle; called from
    // another thread, it returns once the body stands there (so it must not
    // hold what the cycle in hand needs).
    virtual HRESULT Suspend() = 0;
    virtual HRESULT Resume() = 0;
    virtual HRESULT Terminate() = 0;
    // Waits until the body has ended; the exit value is always 0.
    virtual HRESULT WaitFor(uint32_t* exitValue) = 0;
    // Runs everything that waits in the calling thread's message loop.
    virtual HRESULT ProcessMessages() = 0;

protected:
    ~IThreadControl() = default;
};

class TThreadBase : public TEnvAwareObject, public IThreadControl {
public:
    // A new thread with one reference, which the caller owns; it starts
    // running after construction unless `suspended`.
    template <class T = TThreadBase>
    static com::ComPtr<T> Create(bool suspended)
    {
        T* obj = new T();
        try {
            obj->RunCreate(kErrCreate, "TThreadBase.Create", 110, 120, "IZZARDE");
            obj->StartPlatformThread(suspended);
        } catch (...) {
            delete obj;
            throw;
        }
        return com::ComPtr<T>::Attach(obj);
    }

    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }

    // IThreadControl
    HRESULT Execute() override;
    HRESULT Get_Terminated(bool* value) override;
    HRESULT SetOnExecute(void (*code)(void*), void* data) override;
    HRESULT SetOnStart(void (*code)(void*), void* data) override;
    HRESULT SetOnStop(void (*code)(void*), void* data) override;
    HRESULT Get_ThreadID(uint32_t* value) override;
    HRESULT Suspend() override;
    HRESULT Resume() override;
    HRESULT Terminate() override;
    HRESULT WaitFor(uint32_t* exitValue) override;
    HRESULT ProcessMessages() override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    // Neither is supported by the thread: FAILURE.
    HRESULT InitializeLogger(ReturnCodes* RetVal) override;
    HRESULT FinalizeLogger(ReturnCodes* RetVal) override;
    using TBaseObject::ToStr;
    std::string ToStr() override;
    const char* ClassName() const override { return "TThreadBase"; }

    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    uint32_t ThreadID() const { return threadId_.load(std::memory_order_acquire); }

    ~TThreadBase() override;

protected:
    TThreadBase() = default;
    void* GetInterface(const com::IID& iid) override;
    const char* LogPrefix() const override { return "TThreadBase"; }
    const char* ErrorPrefix() const override { return "TThreadBase"; }
    std::string LifecycleRecordModule() const override { return "IZZARDE"; }
    void Destroying() noexcept override;

private:
    void StartPlatformThread(bool suspended);
    void ThreadMain() noexcept;
    void RunBody() noexcept;
    void JoinPlatformThread() noexcept;

    std::atomic<bool> terminated_{false};
    std::atomic<uint32_t> threadId_{0};

    // Guarded by mutex_: the hooks, the suspended and finished states,
    // whether the body runs and whether it stands still at a suspension.
    std::mutex mutex_;
    std::condition_variable changed_;
    TThreadHook onExecute_, onStart_, onStop_;
    bool suspended_ = false;
    bool running_ = false;
    bool parked_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace admin
