// TPeriodicThread: a worker thread that runs one pass, then sleeps its
// interval, until it is terminated; an exception out of a pass ends the loop.
// Terminate wakes the sleep at once and waits for the thread. The owner's
// pass is also callable directly, so tests run passes without the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace console {

class TPeriodicThread {
public:
    TPeriodicThread(std::chrono::milliseconds interval, std::function<void()> pass);
    ~TPeriodicThread();
    TPeriodicThread(const TPeriodicThread&) = delete;
    TPeriodicThread& operator=(const TPeriodicThread&) = delete;

    // Starts the thread unless it runs already.
    void Start();
    // Stops the thread and waits for it; safe to call more than once.
    void Terminate();

private:
    void Execute();

    const std::chrono::milliseconds interval_;
    const std::function<void()> pass_;
    std::mutex lock_;  // never held while another lock is taken (the pass runs outside it)
    std::condition_variable wake_;
    bool terminated_ = false;
    std::thread thread_;
};

}  // namespace console
