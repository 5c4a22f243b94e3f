// TQtMessageLoop: the message loop of the console's GUI thread, driven by
// Qt's event loop, so that code written against IMessageLoop (the server
// link's TCP client, the timer actions) runs on the thread of the windows.
//  - Posted tasks are queued here and run from one posted Qt event per batch:
//    a pass runs the tasks queued when it began; tasks they post wait for the
//    next pass. Send waits on a completion as TMessageLoop's does.
//  - Timers are QTimers (precise), fd watches QSocketNotifiers; on a
//    notifier's activation the fd is polled once, so the handler gets the
//    same readiness bits (ioError, ioHangup included) as on TMessageLoop.
//
// The program drives it with QApplication::exec(); tests pump it with
// ProcessPending() or Run()/Quit(), as they pump TMessageLoop. Stopping
// (Quit or the destructor) drops queued tasks, releases waiting senders with
// false and silences timers and watches. Create and destroy it on the thread
// that owns it, after the QCoreApplication exists.
#pragma once

#include "common/platform/IMessageLoop.h"
#include "common/platform/TCompletion.h"

#include <QObject>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QEvent;
class QEventLoop;
class QSocketNotifier;
class QTimer;

namespace console {

class TQtMessageLoop final : public QObject, public common::IMessageLoop {
public:
    TQtMessageLoop();
    ~TQtMessageLoop() override;
    TQtMessageLoop(const TQtMessageLoop&) = delete;
    TQtMessageLoop& operator=(const TQtMessageLoop&) = delete;

    bool Post(common::TTask task) override;
    bool Send(common::TTask task) override;
    common::TTimerId SetTimer(uint32_t intervalMs, bool periodic, common::TTask onTimer) override;
    void KillTimer(common::TTimerId id) override;
    common::TWatchId WatchFd(int fd, unsigned interest, common::TIoHandler onReady) override;
    bool SetFdInterest(common::TWatchId id, unsigned interest) override;
    void UnwatchFd(common::TWatchId id) override;
    bool IsOwnerThread() const override;

    // Runs Qt's event loop until Quit(). Owner thread only.
    void Run();
    // Stops the loop for good. Any thread; a second call does nothing.
    void Quit();
    bool Stopped() const;
    size_t PendingTasks() const;
    // One round of Qt's event processing, waiting up to timeoutMs (negative:
    // without limit, 0: not at all) for something to do. True when a task,
    // timer or watch of this loop ran. Owner thread only.
    bool ProcessPending(int timeoutMs);

protected:
    bool event(QEvent* e) override;

private:
    struct TQueued {
        common::TTask Task;
        std::shared_ptr<common::TCompletion> Sender;
    };
    struct TTimer {
        QTimer* Timer;
        std::shared_ptr<common::TTask> OnTimer;
    };
    struct TWatch {
        int Fd;
        unsigned Interest;
        QSocketNotifier* Read;
        QSocketNotifier* Write;
        std::shared_ptr<common::TIoHandler> OnReady;
    };

    bool Enqueue(TQueued item);
    void RunPosted();
    void FireTimer(common::TTimerId id);
    void FireWatch(common::TWatchId id);
    void ApplyInterest(TWatch& watch);
    void Stop();
    template <class F>
    void Guarded(F&& call);

    const std::thread::id owner_;
    // Guards queue_, stopped_, wakePending_, nextWake_, quitEvent_; never
    // held while another lock of the console is taken (only Qt's own event
    // queue is posted to).
    mutable std::mutex mutex_;
    QEventLoop* runLoop_;

    std::deque<TQueued> queue_;
    bool stopped_ = false;
    bool wakePending_ = false;
    // The events other threads post to this loop are made on the owner
    // thread, which alone reads them: a worker hands Qt only the pointer.
    // Qt's queue is not instrumented, so an event a worker made and the
    // main thread read (in any application event filter, before event()
    // runs) would show as a race to the thread checker. The wake-up to post
    // next (null while one is pending) and the one quit event (null once
    // posted). Qt owns and deletes each once posted.
    std::unique_ptr<QEvent> nextWake_;
    std::unique_ptr<QEvent> quitEvent_;

    // Owner thread only.
    uint64_t nextId_ = 1;
    uint64_t ran_ = 0;  // tasks and callbacks run so far
    std::map<common::TTimerId, TTimer> timers_;
    std::map<common::TWatchId, TWatch> watches_;
};

}  // namespace console
