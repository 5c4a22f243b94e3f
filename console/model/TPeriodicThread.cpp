/*
 * Runs a callback on a worker thread with a pause between runs. lock_ guards only the stop flag,
 * and wake_ cuts the pause short when Terminate sets it.
 */
#include "console/model/TPeriodicThread.h"

namespace console {

TPeriodicThread::TPeriodicThread(std::chrono::milliseconds interval, std::function<void()> pass)
    : interval_(interval), pass_(std::move(pass))
{
}

TPeriodicThread::~TPeriodicThread() { Terminate(); }

void TPeriodicThread::Start()
{
    if (thread_.joinable()) return;
    {
        std::scoped_lock guard(lock_);
        terminated_ = false;
    }
    thread_ = std::thread([this] { Execute(); });
}

void TPeriodicThread::Terminate()
{
    {
        std::scoped_lock guard(lock_);
        terminated_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TPeriodicThread::Execute()
{
    std::unique_lock guard(lock_);
    while (!terminated_) {
        guard.unlock();
        try {
            pass_();
        } catch (...) {
            return;
        }
        guard.lock();
        // The predicate filters out spurious wakeups and notices a stop requested while the pass
        // was running, so that request is not slept through.
        wake_.wait_for(guard, interval_, [this] { return terminated_; });
    }
}

}  // namespace console
