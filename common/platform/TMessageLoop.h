// TMessageLoop: the message loop of one thread, built on poll(). It runs, on
// the thread that created it (its owner):
//  - tasks posted from any thread, in posting order; a blocking Send waits
//    until its task has run;
//  - timers, one-shot and periodic, on the monotonic clock;
//  - readiness callbacks of watched fds (sockets, pipes).
// Posting wakes the poll() through an eventfd.
//
// The owner thread drives it with Run() until Quit(), or pumps it with
// ProcessPending() while it mainly does other work (tests do the same).
//
// Stopping: Quit() (any thread) stops the loop for good. Run() returns once
// the task or callback in hand is done; tasks still queued are discarded
// (destroyed on the thread that called Quit); every Send still waiting
// returns false and later Post/Send calls are refused. Timers and watches
// stay registered but no longer fire. The destructor stops the loop the same
// way; it must run on the owner thread, and no other thread may call into
// the loop once the destructor has started. The owner may free the loop as
// soon as Run() returns: a Post, Send or Quit of another thread that queued
// the task which stopped it (or stopped it) no longer touches the loop by then.
//
// Each pass handles, in this order: posted tasks (those queued when the pass
// began; tasks they post wait for the next pass), due timers, fd readiness.
#pragma once

#include "common/platform/IMessageLoop.h"
#include "common/platform/TCompletion.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace common {

class TMessageLoop final : public IMessageLoop {
public:
    // Creates the loop of the calling thread. Throws std::system_error when
    // the wake-up eventfd cannot be created and std::logic_error when the
    // thread already has a loop.
    TMessageLoop();
    ~TMessageLoop() override;
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;

    bool Post(TTask task) override;
    bool Send(TTask task) override;
    TTimerId SetTimer(uint32_t intervalMs, bool periodic, TTask onTimer) override;
    void KillTimer(TTimerId id) override;
    TWatchId WatchFd(int fd, unsigned interest, TIoHandler onReady) override;
    bool SetFdInterest(TWatchId id, unsigned interest) override;
    void UnwatchFd(TWatchId id) override;
    bool IsOwnerThread() const override;

    // Pumps until Quit(). Owner thread only; returns at once when stopped.
    void Run();
    // Stops the loop (see above). Any thread; a second call does nothing.
    void Quit();
    bool Stopped() const;
    // Tasks queued and not yet taken by a pass (any thread; for diagnostics).
    size_t PendingTasks() const;

    // One pass: waits up to timeoutMs (negative: without limit, 0: not at
    // all) for a task, a due timer or a ready fd, then handles everything
    // that is ready. Returns true when it ran at least one task or callback.
    // Owner thread only; returns false at once when stopped.
    bool ProcessPending(int timeoutMs);

private:
    using TClock = std::chrono::steady_clock;
    struct TQueued {
        TTask Task;
        std::shared_ptr<TCompletion> Sender;  // set for Send
    };
    struct TTimer {
        TClock::time_point Due;
        std::chrono::milliseconds Interval;
        bool Periodic;
        std::shared_ptr<TTask> OnTimer;  // shared: survives a kill inside the call
    };
    struct TWatch {
        int Fd;
        unsigned Interest;
        std::shared_ptr<TIoHandler> OnReady;  // shared: survives an unwatch inside the call
    };

    void Wake();
    void DrainWake();
    bool RunPosted();
    bool RunTimers();
    int PollTimeout(int timeoutMs) const;
    bool Enqueue(TQueued item);

    const std::thread::id owner_;
    int wakeFd_ = -1;

    // Guarded by mutex_: the queue, the stopped flag.
    mutable std::mutex mutex_;
    std::deque<TQueued> queue_;
    bool stopped_ = false;

    // Owner thread only.
    uint64_t nextId_ = 1;
    std::map<TTimerId, TTimer> timers_;
    std::map<TWatchId, TWatch> watches_;
};

}  // namespace common
