#include "common/platform/Synchronize.h"

#include "common/platform/TCompletion.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace common {

namespace {

struct TRequest {
    std::function<void()> Task;
    std::shared_ptr<TCompletion> Done;
};

// Lock order: g_hookMutex before g_mutex. The hook is called under
// g_hookMutex so that removing it (at program end) waits for a wake-up in
// flight; the hook itself may cancel, which takes g_mutex.
std::mutex g_hookMutex;
std::function<bool()> g_wake;

std::mutex g_mutex;
std::condition_variable g_queued;
std::deque<TRequest> g_requests;

std::deque<TRequest> TakeAll()
{
    std::deque<TRequest> all;
    all.swap(g_requests);
    return all;
}

}  // namespace

bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void SetWakeMainThread(std::function<bool()> hook)
{
    std::scoped_lock lock(g_hookMutex);
    g_wake = std::move(hook);
}

bool Synchronize(std::function<void()> task)
{
    if (IsMainThread()) {
        try {
            if (task) task();
        } catch (...) {
        }
        return true;
    }
    auto done = std::make_shared<TCompletion>();
    {
        std::scoped_lock hookLock(g_hookMutex);
        if (!g_wake) return false;
        {
            std::scoped_lock lock(g_mutex);
            g_requests.push_back(TRequest{std::move(task), done});
        }
        g_queued.notify_all();
        // A main thread that cannot be woken will never run what is queued.
        if (!g_wake()) CancelSynchronize();
    }
    return done->Wait();
}

bool CheckSynchronize(int timeoutMs)
{
    if (!IsMainThread()) return false;
    std::deque<TRequest> batch;
    {
        std::unique_lock lock(g_mutex);
        if (g_requests.empty() && timeoutMs > 0)
            g_queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_requests.empty(); });
        batch = TakeAll();
    }
    for (auto& r : batch) {
        try {
            if (r.Task) r.Task();
        } catch (...) {
        }
        r.Done->Finish(true);
    }
    return !batch.empty();
}

void CancelSynchronize()
{
    std::deque<TRequest> all;
    {
        std::scoped_lock lock(g_mutex);
        all = TakeAll();
    }
    for (auto& r : all) r.Done->Finish(false);
}

}  // namespace common
