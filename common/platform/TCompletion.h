// TCompletion: a one-shot signal that one thread waits on and another
// finishes, carrying whether the awaited work ran. A thread that hands work
// to another thread and must wait for it (a blocking send to a message loop,
// a synchronise request) holds one through a shared_ptr, so that it outlives
// the queue it was put in.
#pragma once

#include <condition_variable>
#include <mutex>

namespace common {

class TCompletion {
public:
    // The first call counts; later calls are ignored.
    void Finish(bool ran)
    {
        {
            std::scoped_lock lock(mutex_);
            if (finished_) return;
            finished_ = true;
            ran_ = ran;
        }
        done_.notify_all();
    }

    // Blocks until Finish; returns its argument.
    bool Wait()
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
        return ran_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool ran_ = false;
};

}  // namespace common
