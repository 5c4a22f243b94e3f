/*
 * Runs the two threads of the socket server and the queue between them. The accept thread opens
 * the listener, starts the read thread, gives that thread's window to the server, then pumps
 * socket events and timed upkeep until it is terminated. Nodes posted to the window reach
 * ApiReadMessage on the read thread in posting order. On the way out the window is withdrawn from
 * the server, the read thread is joined, and only then is the listener closed. Status changes and
 * termination are signalled through one condition variable, on which WaitWhileStarting sleeps.
 */
#include "common/TCommunicationServerThread.h"

#include "common/ExceptionText.h"
#include "common/TGenericIPServer.h"
#include "common/TServerSocketWindow.h"
#include "common/platform/TMessageLoop.h"

#include <chrono>
#include <cstdio>

namespace common {

namespace {

// How long the accept thread waits for notifications in one pass; it also
// bounds how late a connection closed from this side is closed when its
// peer never answers.
constexpr int AcceptPassMs = 250;

std::string HandleText(const void* Handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Handle)));
    return text;
}

}  // namespace

const char* ThreadStatusName(TCommunicationThreadStatus Status)
{
    switch (Status) {
    case ctsNone: return "ctsNone";
    case ctsInitialize: return "ctsInitialize";
    case ctsActive: return "ctsActive";
    case ctsShutdown: return "ctsShutdown";
    case ctsStopped: return "ctsStopped";
    }
    return "?";
}

// --- TCommunicationThreadBase -------------------------------------------------

void TCommunicationThreadBase::Start()
{
    thread_ = std::thread([this] {
        // An exception that left a std::thread function would end the whole process. Swallowing it
        // here also lets the ctsStopped below be set, so nobody waits for a status that never
        // comes.
        try {
            Execute();
        } catch (...) {
        }
        SetStatus(ctsStopped);
    });
}

void TCommunicationThreadBase::SetStatus(TCommunicationThreadStatus Status)
{
    {
        // The flag is atomic, yet it is stored under the lock: otherwise a waiter that has just
        // tested the status and is about to sleep could miss the notification.
        std::scoped_lock lock(statusLock_);
        status_ = Status;
    }
    statusChanged_.notify_all();
}

void TCommunicationThreadBase::Terminate()
{
    {
        std::scoped_lock lock(statusLock_);
        terminated_ = true;
    }
    statusChanged_.notify_all();
    // Comes after the flag is set, so the woken thread finds Terminated() true and leaves its
    // loop.
    Wake();
}

void TCommunicationThreadBase::WaitFor()
{
    // A thread cannot join itself, and after a first join the thread is no longer joinable, so a
    // destructor that follows an explicit WaitFor returns at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TCommunicationThreadBase::WaitWhileStarting()
{
    auto starting = [this] {
        const TCommunicationThreadStatus status = status_.load();
        return (status == ctsNone || status == ctsInitialize) && !terminated_.load();
    };
    // A caller with a message loop keeps it running while it waits.
    auto* loop = dynamic_cast<TMessageLoop*>(IMessageLoop::Current());
    while (starting()) {
        if (loop != nullptr) {
            loop->ProcessPending(0);
        }
        std::unique_lock lock(statusLock_);
        // With a message loop the sleep is cut to 10 ms, so that work handed to this thread is
        // pumped soon; without one, only the status matters.
        statusChanged_.wait_for(lock, std::chrono::milliseconds(loop != nullptr ? 10 : 100),
                                [&] { return !starting(); });
    }
}

// --- TReadThreadWindow --------------------------------------------------------

void TReadThreadWindow::PostRead(TConnectionNode* Node)
{
    bool wake;
    {
        std::scoped_lock lock(lock_);
        // Only the post that finds the queue empty has to wake the reader. Run takes the whole
        // queue at once, so later posts join a batch the reader is already due to fetch.
        wake = queue_.empty();
        queue_.push_back(Node);
    }
    if (wake) posted_.notify_one();
}

void TReadThreadWindow::Run(TGenericIPServer& Server)
{
    std::deque<TConnectionNode*> batch;
    for (;;) {
        {
            std::unique_lock lock(lock_);
            posted_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // Quit wins over messages still queued, which are then not handed over. A batch
            // already swapped out is worked through before the flag is looked at again.
            if (quit_) return;
            batch.swap(queue_);
        }
        for (TConnectionNode* node : batch) Server.ApiReadMessage(node);
        batch.clear();
    }
}

bool TReadThreadWindow::RunPending(TGenericIPServer& Server)
{
    std::deque<TConnectionNode*> batch;
    {
        std::scoped_lock lock(lock_);
        batch.swap(queue_);
    }
    // Handled outside the lock, so other threads can post while the server works on the batch.
    for (TConnectionNode* node : batch) Server.ApiReadMessage(node);
    return !batch.empty();
}

size_t TReadThreadWindow::Pending()
{
    std::scoped_lock lock(lock_);
    return queue_.size();
}

void TReadThreadWindow::Quit()
{
    {
        std::scoped_lock lock(lock_);
        quit_ = true;
    }
    posted_.notify_all();
}

// --- TCommunicationServerReadThread ------------------------------------------

TCommunicationServerReadThread::TCommunicationServerReadThread(TGenericIPServer& Server) : Server(Server)
{
    Start();
}

TCommunicationServerReadThread::~TCommunicationServerReadThread()
{
    // Must happen in the derived destructor: Terminate calls the virtual Wake, and the running
    // Execute uses members that are gone once this destructor has ended.
    Terminate();
    WaitFor();
}

void TCommunicationServerReadThread::Wake()
{
    // Execute clears handle_ under this lock before it destroys the window, so the window stays
    // alive for the length of the Quit call.
    std::scoped_lock lock(handleLock_);
    if (TReadThreadWindow* window = handle_.load()) window->Quit();
}

void TCommunicationServerReadThread::Execute()
{
    SetStatus(ctsInitialize);
    const TThreadIdentityCell::TScope identity(Server.ReadThreadCell);
    Server.LogL(50, [] { return std::string("GenIPS.Read.Thread.Started"); });
    auto window = std::make_unique<TReadThreadWindow>();
    {
        std::scoped_lock lock(handleLock_);
        handle_ = window.get();
        // A Terminate that came before the handle was set found nothing to wake. Without this
        // check Run would wait for a Quit that had already been missed.
        if (Terminated()) window->Quit();
    }
    SetStatus(ctsActive);
    Server.LogL(50, [&] { return "GenIPS.Read.Thread.Running, Read.Handle=0x" + HandleText(window.get()); });
    while (!Terminated()) {
        try {
            window->Run(Server);
        } catch (...) {
            const std::string text = CurrentExceptionText();
            TIPServerFaultReport report{TIPServerFault::ReadLoop, 8002, text, ""};
            report.QueuedMessages = window->Pending();
            Server.RaiseFault(report);
            Server.LogL(1, [&] { return "GenIPS.TRead, Exception(8002), Error:" + text; });
        }
    }
    Server.LogL(50, [] { return std::string("GenIPS.Read.Thread.Stopping"); });
    SetStatus(ctsShutdown);
    {
        std::scoped_lock lock(handleLock_);
        handle_ = nullptr;
    }
    window.reset();
    Server.LogL(50, [] { return std::string("GenIPS.Read.Thread.Stopped"); });
    SetStatus(ctsStopped);
}

// --- TCommunicationServerThread ----------------------------------------------

TCommunicationServerThread::TCommunicationServerThread(TGenericIPServer& Server, uint16_t Port)
    : Server(Server), Port(Port)
{
    Start();
}

TCommunicationServerThread::~TCommunicationServerThread()
{
    Terminate();
    WaitFor();
}

void TCommunicationServerThread::Wake()
{
    Server.WakeAcceptThread();
}

void TCommunicationServerThread::Execute()
{
    SetStatus(ctsInitialize);
    const TThreadIdentityCell::TScope identity(Server.AcceptThreadCell);
    Server.LogL(50, [] { return std::string("GenIPS.Thread.Started"); });
    Connect();

    Server.LogL(50, [] { return std::string("GenIPS.Thread.Launch.ReadThread"); });
    readThread_ = new TCommunicationServerReadThread(Server);
    // Returns on termination as well as on ctsActive, which is why status, handle and flag are all
    // checked again below.
    readThread_->WaitWhileStarting();
    TReadThreadWindow* readWindow = readThread_->Handle();
    Server.LogL(50, [&] { return "GenIPS.Thread.Running.ReadThread, Read.Handle=0x" + HandleText(readWindow); });
    Server.SetReadHandle(readWindow);
    if (readThread_->Status() != ctsActive || readWindow == nullptr || readThread_->Terminated()) {
        Server.LogL(50, [] { return std::string("GenIPS.Thread.Abort.ReadThread"); });
        Server.SetReadHandle(nullptr);
        readThread_->Terminate();
        readThread_->WaitFor();
        Server.LogL(50, [&] { return std::string("GenIPS.Thread.Abort.ReadThread, State:") + ThreadStatusName(readThread_->Status()); });
        delete readThread_;
        readThread_ = nullptr;
        // Ends this thread too: the loop below is skipped and the shutdown steps run, where
        // StopReadThread finds no read thread left.
        Terminate();
    }

    SetStatus(ctsActive);
    Server.LogL(50, [] { return std::string("GenIPS.Thread.Running"); });
    while (!Terminated()) {
        try {
            if (TServerSocketWindow* window = Server.Handle()) {
                window->Pump(Server, AcceptPassMs);
                Server.CloseOverdueConnections();
                Server.ResumeAccept();
                Server.CloseLateLogons();
                Server.CloseIdleConnections();
                Server.ReleaseIdleSpares();
            } else {
                // Not listening: nothing to wait for but the terminate.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } catch (...) {
            const std::string text = CurrentExceptionText();
            Server.RaiseFault({TIPServerFault::AcceptLoop, 8019, text, "GenIPS.Thread.Execute"});
            Server.LogL(1, [&] { return "GenIPS.Thread.Execute, Exception(8019), Error:" + text; });
        }
    }

    SetStatus(ctsShutdown);
    Server.LogL(50, [] { return std::string("GenIPS.Thread.Stopping"); });
    // The read thread is joined before Disconnect closes every connection, so it is no longer
    // working on a node by then.
    StopReadThread();
    Disconnect();
    Server.LogL(50, [] { return std::string("GenIPS.Thread.Stopped"); });
    SetStatus(ctsStopped);
}

void TCommunicationServerThread::StopReadThread()
{
    if (readThread_ == nullptr) return;
    Server.LogL(75, [] { return std::string("GenIPS.Thread.Terminate.ReadThread"); });
    Server.SetReadHandle(nullptr);
    readThread_->Terminate();
    readThread_->WaitFor();
    delete readThread_;
    readThread_ = nullptr;
}

bool TCommunicationServerThread::Connect()
{
    return Server.OpenListener(*this, Port);
}

void TCommunicationServerThread::Disconnect()
{
    Server.CloseListener(*this);
}

}  // namespace common
