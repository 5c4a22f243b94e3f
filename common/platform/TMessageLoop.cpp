#include "common/platform/TMessageLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace common {

namespace {

// Runs a task or callback; what it throws goes to the program's handler and
// never reaches the loop.
template <class F, class... Args>
void Invoke(const F& f, Args... args) noexcept
{
    try {
        if (f) f(args...);
    } catch (...) {
        HandleLoopException(std::current_exception());
    }
}

}  // namespace

TMessageLoop::TMessageLoop() : owner_(std::this_thread::get_id())
{
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        RegisterCurrent(this);
    } catch (...) {
        close(wakeFd_);
        throw;
    }
}

TMessageLoop::~TMessageLoop()
{
    Quit();
    UnregisterCurrent(this);
    close(wakeFd_);
}

bool TMessageLoop::IsOwnerThread() const { return std::this_thread::get_id() == owner_; }

bool TMessageLoop::Stopped() const
{
    std::scoped_lock lock(mutex_);
    return stopped_;
}

size_t TMessageLoop::PendingTasks() const
{
    std::scoped_lock lock(mutex_);
    return queue_.size();
}

void TMessageLoop::Wake()
{
    const uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop is awake anyway.
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void TMessageLoop::DrainWake()
{
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
}

bool TMessageLoop::Enqueue(TQueued item)
{
    // The wake-up is written under the lock: the owner may take the item,
    // stop and free the loop as soon as the item is queued, and it sees the
    // loop stopped only under this lock, so a caller that woke the loop after
    // unlocking could write to a closed (or reused) descriptor of a freed loop.
    std::scoped_lock lock(mutex_);
    if (stopped_) return false;
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(item));
    // A non-empty queue has already woken the loop, or the loop is about to
    // take it with this item in it.
    if (wasEmpty) Wake();
    return true;
}

bool TMessageLoop::Post(TTask task)
{
    return Enqueue(TQueued{std::move(task), nullptr});
}

bool TMessageLoop::Send(TTask task)
{
    if (IsOwnerThread()) {
        if (Stopped()) return false;
        Invoke(task);
        return true;
    }
    auto state = std::make_shared<TCompletion>();
    if (!Enqueue(TQueued{std::move(task), state})) return false;
    return state->Wait();
}

void TMessageLoop::Quit()
{
    std::deque<TQueued> discarded;
    {
        // Woken under the lock for the reason Enqueue gives: a Quit from
        // another thread is done with the loop before its owner can free it.
        std::scoped_lock lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        discarded.swap(queue_);
        Wake();
    }
    for (auto& item : discarded)
        if (item.Sender) item.Sender->Finish(false);
}

TTimerId TMessageLoop::SetTimer(uint32_t intervalMs, bool periodic, TTask onTimer)
{
    AssertOwnerThread("SetTimer");
    // A periodic timer of 0 ms would keep the loop spinning; 1 ms is the floor.
    const auto interval = std::chrono::milliseconds(periodic ? std::max<uint32_t>(intervalMs, 1) : intervalMs);
    const TTimerId id = nextId_++;
    timers_.emplace(id, TTimer{TClock::now() + interval, interval, periodic,
                               std::make_shared<TTask>(std::move(onTimer))});
    return id;
}

void TMessageLoop::KillTimer(TTimerId id)
{
    AssertOwnerThread("KillTimer");
    timers_.erase(id);
}

TWatchId TMessageLoop::WatchFd(int fd, unsigned interest, TIoHandler onReady)
{
    AssertOwnerThread("WatchFd");
    const TWatchId id = nextId_++;
    watches_.emplace(id, TWatch{fd, interest & (ioRead | ioWrite),
                                std::make_shared<TIoHandler>(std::move(onReady))});
    return id;
}

bool TMessageLoop::SetFdInterest(TWatchId id, unsigned interest)
{
    AssertOwnerThread("SetFdInterest");
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    it->second.Interest = interest & (ioRead | ioWrite);
    return true;
}

void TMessageLoop::UnwatchFd(TWatchId id)
{
    AssertOwnerThread("UnwatchFd");
    watches_.erase(id);
}

void TMessageLoop::Run()
{
    AssertOwnerThread("Run");
    while (!Stopped()) ProcessPending(-1);
}

int TMessageLoop::PollTimeout(int timeoutMs) const
{
    {
        std::scoped_lock lock(mutex_);
        if (!queue_.empty() || stopped_) return 0;
    }
    int64_t wait = timeoutMs < 0 ? -1 : timeoutMs;
    if (!timers_.empty()) {
        auto due = timers_.begin()->second.Due;
        for (const auto& [id, t] : timers_) due = std::min(due, t.Due);
        const auto left = due - TClock::now();
        // Round up so that a timer never fires early.
        int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (ms < 0) ms = 0;
        if (wait < 0 || ms < wait) wait = ms;
    }
    return static_cast<int>(std::min<int64_t>(wait, 1 << 30));
}

bool TMessageLoop::ProcessPending(int timeoutMs)
{
    AssertOwnerThread("ProcessPending");
    if (Stopped()) return false;

    std::vector<pollfd> fds;
    std::vector<TWatchId> ids;
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (const auto& [id, w] : watches_) {
        if (w.Interest == ioNone) continue;
        short events = 0;
        if (w.Interest & ioRead) events |= POLLIN;
        if (w.Interest & ioWrite) events |= POLLOUT;
        fds.push_back(pollfd{w.Fd, events, 0});
        ids.push_back(id);
    }

    int n = poll(fds.data(), fds.size(), PollTimeout(timeoutMs));
    if (n < 0) n = 0;  // EINTR: treat as a pass with no fd ready
    if (fds[0].revents) DrainWake();

    bool handled = RunPosted();
    handled = RunTimers() || handled;
    if (n > 0) {
        for (size_t i = 1; i < fds.size() && !Stopped(); ++i) {
            if (!fds[i].revents) continue;
            auto it = watches_.find(ids[i - 1]);
            if (it == watches_.end()) continue;  // removed earlier in this pass
            const short re = fds[i].revents;
            unsigned events = 0;
            if (re & POLLIN) events |= ioRead;
            if (re & POLLOUT) events |= ioWrite;
            events &= it->second.Interest;  // interest may have changed in this pass
            if (re & (POLLERR | POLLNVAL)) events |= ioError;
            if (re & POLLHUP) events |= ioHangup | (it->second.Interest & ioRead);
            if (!events) continue;
            auto handler = it->second.OnReady;  // survives an unwatch inside the call
            Invoke(*handler, it->second.Fd, events);
            handled = true;
        }
    }
    return handled;
}

bool TMessageLoop::RunPosted()
{
    std::deque<TQueued> batch;
    {
        std::scoped_lock lock(mutex_);
        batch.swap(queue_);
    }
    bool handled = false;
    for (auto& item : batch) {
        if (Stopped()) {
            // Quit from an earlier task: the rest of the batch is discarded.
            if (item.Sender) item.Sender->Finish(false);
            continue;
        }
        Invoke(item.Task);
        handled = true;
        if (item.Sender) item.Sender->Finish(true);
    }
    return handled;
}

bool TMessageLoop::RunTimers()
{
    if (timers_.empty()) return false;
    const auto now = TClock::now();
    std::vector<std::pair<TClock::time_point, TTimerId>> due;
    for (const auto& [id, t] : timers_)
        if (t.Due <= now) due.emplace_back(t.Due, id);
    std::sort(due.begin(), due.end());

    bool handled = false;
    for (const auto& [when, id] : due) {
        if (Stopped()) break;
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;  // killed by an earlier callback
        std::shared_ptr<TTask> task = it->second.OnTimer;
        if (it->second.Periodic) {
            auto next = it->second.Due + it->second.Interval;
            // After a stall, skip the missed ticks rather than firing a burst.
            if (next <= now) next = now + it->second.Interval;
            it->second.Due = next;
        } else {
            timers_.erase(it);
        }
        Invoke(*task);
        handled = true;
    }
    return handled;
}

}  // namespace common
