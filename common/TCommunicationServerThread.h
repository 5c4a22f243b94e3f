// The two threads of the raw-socket server (TGenericIPServer).
//
// TCommunicationServerThread, the accept thread: sets up listening, starts
// the read thread, then handles every socket event of the listener and of
// the connections (accepting, receiving and cutting messages, resuming
// sends, closing, deferred frees) until it is terminated; then stops the
// read thread and closes listening with every connection.
//
// TCommunicationServerReadThread, the read thread: takes each complete
// incoming message posted to its window and raises the owner's OnReadEvent
// on itself, so that requests are served away from the thread that reads the
// sockets.
//
// Both start running when they are created. Terminate asks a thread to stop;
// WaitFor waits until it has; the destructor does both.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace common {

class TGenericIPServer;
class TConnectionNode;

enum TCommunicationThreadStatus : int32_t {
    ctsNone = 0,
    ctsInitialize = 1,
    ctsActive = 2,
    ctsShutdown = 3,
    ctsStopped = 4,
};

const char* ThreadStatusName(TCommunicationThreadStatus Status);

// Common part of the two threads: the status, the terminate flag and the
// waiting for a status change.
class TCommunicationThreadBase {
public:
    TCommunicationThreadBase() = default;
    TCommunicationThreadBase(const TCommunicationThreadBase&) = delete;
    TCommunicationThreadBase& operator=(const TCommunicationThreadBase&) = delete;
    virtual ~TCommunicationThreadBase() = default;

    TCommunicationThreadStatus Status() const { return status_.load(); }
    bool Terminated() const { return terminated_.load(); }
    // Sets the terminate flag and wakes the thread.
    void Terminate();
    // Waits until the thread has ended (at once when it has).
    void WaitFor();
    // Waits while the thread is starting (ctsNone, ctsInitialize) and not
    // terminated. The caller's message loop, when it has one, is pumped
    // meanwhile, so that work the starting thread hands to it gets done.
    void WaitWhileStarting();

protected:
    void SetStatus(TCommunicationThreadStatus Status);
    void Start();
    virtual void Execute() = 0;
    virtual void Wake() = 0;

private:
    std::atomic<TCommunicationThreadStatus> status_{ctsNone};
    std::atomic<bool> terminated_{false};
    std::mutex statusLock_;
    std::condition_variable statusChanged_;
    std::thread thread_;
};

// The read thread's window: the queue of API_READMESSAGE, one per complete
// message, each naming its node.
class TReadThreadWindow {
public:
    // Posts API_READMESSAGE for Node; any thread.
    void PostRead(TConnectionNode* Node);
    // Waits for posted messages and hands each, in posting order, to the
    // server until Quit.
    void Run(TGenericIPServer& Server);
    // Hands the messages posted so far to the server without waiting, on
    // the calling thread; true when there were any.
    bool RunPending(TGenericIPServer& Server);
    void Quit();
    // The messages posted and not yet handed over.
    size_t Pending();

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<TConnectionNode*> queue_;
    bool quit_ = false;
};

class TCommunicationServerReadThread : public TCommunicationThreadBase {
public:
    explicit TCommunicationServerReadThread(TGenericIPServer& Server);
    ~TCommunicationServerReadThread() override;

    TGenericIPServer& Server;
    // The window that receives API_READMESSAGE; null until the thread runs
    // and after it has stopped.
    TReadThreadWindow* Handle() const { return handle_.load(); }

protected:
    void Execute() override;
    void Wake() override;

private:
    std::mutex handleLock_;
    std::atomic<TReadThreadWindow*> handle_{nullptr};
};

class TCommunicationServerThread : public TCommunicationThreadBase {
public:
    TCommunicationServerThread(TGenericIPServer& Server, uint16_t Port);
    ~TCommunicationServerThread() override;

    TGenericIPServer& Server;
    const uint16_t Port;

protected:
    void Execute() override;
    void Wake() override;

private:
    // Sets up listening; the result shows in the server's Active.
    bool Connect();
    // Closes listening and every connection.
    void Disconnect();
    void StopReadThread();

    TCommunicationServerReadThread* readThread_ = nullptr;  // this thread only
};

}  // namespace common
