#include "console/mainwindow/qtloop/TQtMessageLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>

#include <memory>
#include <utility>

namespace console {

using common::TTask;

namespace {
// Posted from any thread, made on the owner thread; Qt owns the posted event
// and deletes it on the owner thread.
const QEvent::Type kWakeEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kQuitEvent = QEvent::Type(QEvent::registerEventType());
}  // namespace

bool TQtMessageLoop::event(QEvent* e)
{
    if (e->type() == kWakeEvent) {
        RunPosted();
        return true;
    }
    if (e->type() == kQuitEvent) {
        runLoop_->quit();
        return true;
    }
    return QObject::event(e);
}

TQtMessageLoop::TQtMessageLoop()
    : owner_(std::this_thread::get_id()), runLoop_(new QEventLoop(this)),
      nextWake_(std::make_unique<QEvent>(kWakeEvent)), quitEvent_(std::make_unique<QEvent>(kQuitEvent))
{
    RegisterCurrent(this);
}

TQtMessageLoop::~TQtMessageLoop()
{
    Stop();
    // Stopped, nothing posts any more: an event not posted goes with its
    // holder, those still in Qt's queue with this object.
    // Timers and notifiers are children of this object and go with it.
    UnregisterCurrent(this);
}

template <class F>
void TQtMessageLoop::Guarded(F&& call)
{
    ++ran_;
    try {
        call();
    } catch (...) {
        common::HandleLoopException(std::current_exception());
    }
}

bool TQtMessageLoop::Enqueue(TQueued item)
{
    // The wake-up is posted under the lock: once the lock is released the
    // owner may stop and free this loop, so a post after it could reach a
    // destroyed object.
    std::scoped_lock lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(item));
    if (!wakePending_) {
        wakePending_ = true;
        QCoreApplication::postEvent(this, nextWake_.release());
    }
    return true;
}

bool TQtMessageLoop::Post(TTask task)
{
    return Enqueue(TQueued{std::move(task), nullptr});
}

bool TQtMessageLoop::Send(TTask task)
{
    if (IsOwnerThread()) {
        if (Stopped()) return false;
        Guarded(task);
        return true;
    }
    auto done = std::make_shared<common::TCompletion>();
    if (!Enqueue(TQueued{std::move(task), done})) return false;
    return done->Wait();
}

void TQtMessageLoop::RunPosted()
{
    std::deque<TQueued> batch;
    // The next wake-up is made here, on the owner thread (see nextWake_).
    auto next = std::make_unique<QEvent>(kWakeEvent);
    {
        std::scoped_lock lock(mutex_);
        wakePending_ = false;
        nextWake_ = std::move(next);
        batch.swap(queue_);
    }
    while (!batch.empty()) {
        TQueued item = std::move(batch.front());
        batch.pop_front();
        if (Stopped()) {
            if (item.Sender) item.Sender->Finish(false);
            continue;
        }
        Guarded(item.Task);
        if (item.Sender) item.Sender->Finish(true);
    }
}

common::TTimerId TQtMessageLoop::SetTimer(uint32_t intervalMs, bool periodic, TTask onTimer)
{
    AssertOwnerThread("SetTimer");
    const common::TTimerId id = nextId_++;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!periodic);
    timer->setInterval(int(intervalMs));
    QObject::connect(timer, &QTimer::timeout, this, [this, id] { FireTimer(id); });
    timers_.emplace(id, TTimer{timer, std::make_shared<TTask>(std::move(onTimer))});
    timer->start();
    return id;
}

void TQtMessageLoop::FireTimer(common::TTimerId id)
{
    const auto it = timers_.find(id);
    if (it == timers_.end() || Stopped()) return;
    const std::shared_ptr<TTask> onTimer = it->second.OnTimer;  // survives a kill inside the call
    if (it->second.Timer->isSingleShot()) KillTimer(id);
    Guarded(*onTimer);
}

void TQtMessageLoop::KillTimer(common::TTimerId id)
{
    AssertOwnerThread("KillTimer");
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.Timer->stop();
    it->second.Timer->disconnect();
    it->second.Timer->deleteLater();
    timers_.erase(it);
}

common::TWatchId TQtMessageLoop::WatchFd(int fd, unsigned interest, common::TIoHandler onReady)
{
    AssertOwnerThread("WatchFd");
    const common::TWatchId id = nextId_++;
    TWatch watch{fd, interest, new QSocketNotifier(fd, QSocketNotifier::Read, this),
                 new QSocketNotifier(fd, QSocketNotifier::Write, this),
                 std::make_shared<common::TIoHandler>(std::move(onReady))};
    for (QSocketNotifier* n : {watch.Read, watch.Write})
        QObject::connect(n, &QSocketNotifier::activated, this, [this, id] { FireWatch(id); });
    ApplyInterest(watch);
    watches_.emplace(id, watch);
    return id;
}

void TQtMessageLoop::ApplyInterest(TWatch& watch)
{
    const bool live = !Stopped();
    watch.Read->setEnabled(live && (watch.Interest & common::ioRead));
    watch.Write->setEnabled(live && (watch.Interest & common::ioWrite));
}

bool TQtMessageLoop::SetFdInterest(common::TWatchId id, unsigned interest)
{
    AssertOwnerThread("SetFdInterest");
    const auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    it->second.Interest = interest & (common::ioRead | common::ioWrite);
    ApplyInterest(it->second);
    return true;
}

void TQtMessageLoop::UnwatchFd(common::TWatchId id)
{
    AssertOwnerThread("UnwatchFd");
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;
    for (QSocketNotifier* n : {it->second.Read, it->second.Write}) {
        n->setEnabled(false);
        n->disconnect();
        n->deleteLater();  // may be inside its own activation
    }
    watches_.erase(it);
}

void TQtMessageLoop::FireWatch(common::TWatchId id)
{
    const auto it = watches_.find(id);
    if (it == watches_.end() || Stopped()) return;
    const TWatch watch = it->second;
    // Ask the fd itself, so the bits match those of the poll()-based loop.
    pollfd p{watch.Fd, short(((watch.Interest & common::ioRead) ? POLLIN : 0) |
                             ((watch.Interest & common::ioWrite) ? POLLOUT : 0)),
             0};
    if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;
    unsigned events = 0;
    if (p.revents & POLLIN) events |= common::ioRead;
    if (p.revents & POLLOUT) events |= common::ioWrite;
    if (p.revents & (POLLERR | POLLNVAL)) events |= common::ioError;
    if (p.revents & POLLHUP) events |= common::ioHangup;
    events &= watch.Interest | common::ioError | common::ioHangup;
    if (events == 0) return;
    const std::shared_ptr<common::TIoHandler> onReady = watch.OnReady;  // survives an unwatch inside the call
    Guarded([&] { (*onReady)(watch.Fd, events); });
}

bool TQtMessageLoop::IsOwnerThread() const
{
    return std::this_thread::get_id() == owner_;
}

void TQtMessageLoop::Run()
{
    AssertOwnerThread("Run");
    if (Stopped()) return;
    runLoop_->exec();
}

void TQtMessageLoop::Quit()
{
    std::deque<TQueued> dropped;
    {
        std::scoped_lock lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        dropped.swap(queue_);
        // Under the lock for the same reason as Enqueue's wake-up.
        QCoreApplication::postEvent(this, quitEvent_.release());
    }
    for (auto& item : dropped)
        if (item.Sender) item.Sender->Finish(false);
}

void TQtMessageLoop::Stop()
{
    Quit();
    if (!IsOwnerThread()) return;
    for (auto& [id, timer] : timers_) timer.Timer->stop();
    for (auto& [id, watch] : watches_) ApplyInterest(watch);
}

bool TQtMessageLoop::Stopped() const
{
    std::scoped_lock lock(mutex_);
    return stopped_;
}

size_t TQtMessageLoop::PendingTasks() const
{
    std::scoped_lock lock(mutex_);
    return queue_.size();
}

bool TQtMessageLoop::ProcessPending(int timeoutMs)
{
    AssertOwnerThread("ProcessPending");
    if (Stopped()) return false;
    const uint64_t before = ran_;
    if (timeoutMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return ran_ != before;
    }
    // Stop waiting at the limit even when nothing else arrives.
    QTimer limit;
    if (timeoutMs > 0) {
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        limit.start(timeoutMs);
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ran_ != before;
}

}  // namespace console
