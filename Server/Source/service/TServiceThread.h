// TServiceThread: the service event thread. Every 100 ms it takes its lock,
// takes the earliest due service event from the service object's list and
// has the service object handle it; at most one event per pass. It ends
// after a stop event with sub-kind 1 (the shell's stop) has been handled.
//
// Its lock is held while one event that may answer its connection is
// handled: a connection that leaves waits for it, so no event in hand refers
// to a freed connection. A start or a stop is handled without it (and
// without its connection): a stop waits for the main service thread, whose
// steps need the application thread, where the service port's events take
// this lock. Nothing the main service thread calls may take it. Lock order:
// this lock before the event list's or the client list's.
//
// ProcessPass runs one pass and may be called from a test in place of the
// thread (Start not called).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TMainServiceObject;

class TServiceThread {
public:
    explicit TServiceThread(TMainServiceObject& Owner);
    ~TServiceThread();
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;

    void Start();
    // Asks the loop to end after the current pass (any thread).
    void Terminate();
    // Waits until the thread has ended (not from the thread itself).
    void WaitFor();
    bool Terminated() const { return terminated_; }
    // Set while the thread runs; the shell waits on it.
    bool Running() const { return running_; }

    // One pass: handles the earliest event when it is due. True when an
    // event was handled.
    bool ProcessPass();
    // The thread's lock (held while an event other than a start or a stop
    // is handled).
    TRankedMutex<TLockRank::ServiceThread>& Lock() { return lock_; }

private:
    void Execute();
    // What the loop does after it ends: frees the main service thread and
    // clears the running flags.
    void Finish();

    TMainServiceObject& owner_;
    TRankedMutex<TLockRank::ServiceThread> lock_;
    std::mutex waitLock_;  // never held while another is taken: the wait for the next pass
    std::condition_variable wake_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace server
