// IMessageLoop: what a component needs of the message loop of the thread it
// lives on. Every object with sockets or timers belongs to one loop; its
// methods run on that loop's thread (the owner), other threads reach it by
// posting a task. TMessageLoop implements this on poll(); a GUI program can
// supply its own implementation driven by its toolkit's event loop.
//
// Thread rules:
//  - Post and Send may be called from any thread.
//  - Timers and fd watches are set, changed and removed on the owner thread
//    only (checked in debug builds); their callbacks run there.
//  - Callbacks and tasks must not throw; whatever they throw is caught by the
//    loop and dropped.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace common {

using TTask = std::function<void()>;

using TTimerId = uint64_t;  // 0 is never a valid timer
using TWatchId = uint64_t;  // 0 is never a valid watch

// Interest and readiness bits of a watched fd.
enum TIoEvent : unsigned {
    ioNone = 0,
    ioRead = 1,     // readable (or the peer closed: a read returns 0)
    ioWrite = 2,    // writable (or a non-blocking connect finished)
    ioError = 4,    // reported only: an error is pending on the fd (check SO_ERROR)
    ioHangup = 8,   // reported only: the connection is closed both ways
};

// fd, readiness bits (ioRead/ioWrite limited to the interest, ioError/ioHangup always).
using TIoHandler = std::function<void(int fd, unsigned events)>;

// The program's handler of what a loop's task or callback throws: the loop
// calls it with the exception, then drops the exception and goes on. An empty
// handler (the default) removes it. Any thread; the handler runs on the loop's
// thread and must not throw (what it throws is dropped).
using TLoopExceptionHandler = std::function<void(std::exception_ptr)>;
void SetLoopExceptionHandler(TLoopExceptionHandler handler);
// Hands an exception caught by a loop to the handler; never throws.
void HandleLoopException(std::exception_ptr failure) noexcept;

class IMessageLoop {
public:
    virtual ~IMessageLoop() = default;

    // Queues a task to run on the owner thread after every task posted before
    // it. Returns false (the task is dropped) once the loop has stopped.
    virtual bool Post(TTask task) = 0;

    // Runs a task on the owner thread and waits until it has run. On the owner
    // thread the task runs at once. Returns false without running the task
    // when the loop has stopped, also when it stops while the caller waits.
    virtual bool Send(TTask task) = 0;

    // Starts a timer that fires after intervalMs (monotonic clock), once or
    // every intervalMs until killed. Owner thread only.
    virtual TTimerId SetTimer(uint32_t intervalMs, bool periodic, TTask onTimer) = 0;
    // Stops a timer; unknown or already finished ids are ignored. A killed
    // timer never fires again, also when it was due in the same pass.
    virtual void KillTimer(TTimerId id) = 0;

    // Watches an fd for the interest bits (ioRead, ioWrite). Owner thread only.
    // Several watches of one fd are allowed but unusual.
    virtual TWatchId WatchFd(int fd, unsigned interest, TIoHandler onReady) = 0;
    // Changes the interest of a watch; false for an unknown id. ioNone
    // pauses the watch without removing it.
    virtual bool SetFdInterest(TWatchId id, unsigned interest) = 0;
    // Removes a watch, also from inside its own handler; no event of it is
    // delivered afterwards. Unknown ids are ignored. The fd is not closed.
    virtual void UnwatchFd(TWatchId id) = 0;

    // True on the thread that owns the loop.
    virtual bool IsOwnerThread() const = 0;

    // The loop of the calling thread, or nullptr.
    static IMessageLoop* Current();

    // Aborts in debug builds when called off the owner thread; `what` names
    // the operation in the message.
    void AssertOwnerThread(const char* what) const;

protected:
    // An implementation registers itself as the loop of its owner thread in
    // its constructor and withdraws in its destructor. Registering a second
    // loop on a thread throws std::logic_error.
    static void RegisterCurrent(IMessageLoop* loop);
    static void UnregisterCurrent(IMessageLoop* loop);
};

}  // namespace common
