/*
 * Runs a node's recording work on one thread, handing requests from the offline list and due timer
 * items to the node one at a time and pumping messages around each round. Terminate only raises an
 * atomic flag, which the pass loop and the offline drain test between items, so a step in progress
 * is finished first. The interface check stays alive because the timer pass puts the same item
 * back after handling it. Begin must come before the passes, since it makes the client and plants
 * that first check.
 */
#include "Server/Source/telephony/recording/TRecordThread.h"

#include "Server/Source/telephony/recording/TEyretelNode.h"
#include "common/platform/TMessageLoop.h"

#include <unistd.h>

namespace server::recording {

TRecordThread::TRecordThread(TEyretelNode& node) : node_(node) {}

TRecordThread::~TRecordThread()
{
    // The flag goes up first: Join alone could wait on a loop that nobody has told to end.
    Terminate();
    Join();
}

void TRecordThread::Start()
{
    std::scoped_lock guard(threadLock_);
    // A thread that has finished but was not joined is still joinable, so Start does nothing until
    // Join has collected it.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        kernelThreadId_ = static_cast<uint32_t>(::gettid());
        Execute();
        kernelThreadId_ = 0;
        nativeHandle_ = 0;
    });
    nativeHandle_ = static_cast<uint64_t>(thread_.native_handle());
}

void TRecordThread::Join()
{
    std::thread thread;
    {
        std::scoped_lock guard(threadLock_);
        // Moved out under the lock and joined outside it, so the lock is not held for the thread's
        // whole life. A second Join finds an empty thread and returns.
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

void TRecordThread::Execute()
{
    try {
        Begin();
        while (!Terminated()) Pass();
    } catch (...) {
        // Nothing leaves the thread; End still releases what Begin made.
    }
    // End has a try of its own: an exception leaving the thread function would end the process.
    try {
        End();
    } catch (...) {
    }
}

void TRecordThread::Begin()
{
    running_ = true;
    // The loop must exist before CreateClient. A thread that already has one keeps it, and loop_
    // stays null.
    if (!common::IMessageLoop::Current()) loop_ = std::make_unique<common::TMessageLoop>();
    node_.CreateClient();
    node_.Configuration();
    const uint32_t delay = node_.ConnectionRetryDelay();
    node_.Debug({"Eyretel.Execute()", "Generate(eitCheckInterface)", "ET:" + std::to_string(delay)});
    auto check = std::make_unique<TEventItem>(eitCheckInterface);
    check->DueTime = common::IncMilliSeconds(common::Now(), delay);
    node_.TimerList().Insert(std::move(check));
}

void TRecordThread::PumpMessages(int timeoutMs)
{
    auto* loop = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current());
    if (loop) loop->ProcessPending(timeoutMs);
}

void TRecordThread::Pass()
{
    PumpMessages(10);
    try {
        std::scoped_lock guard(lock_);
        OfflinePass();
        TimerPass(common::Now());
    } catch (...) {
        // A failed pass is dropped; the next one runs as usual.
    }
    PumpMessages(10);
}

void TRecordThread::End()
{
    node_.ReleaseClient();
    loop_.reset();
    running_ = false;
}

void TRecordThread::OfflinePass()
{
    // Tested before each take, so items queued behind a shutdown stay in the list.
    while (!Terminated()) {
        auto item = node_.OfflineList().TakeFirst();
        if (!item) return;
        switch (item->Type) {
        case eitInitialise:
            node_.Debug({"CallRecord.Thread", "Event", "eitInitialise"});
            node_.Init();
            break;
        case eitCallRecord:
            // Ownership passes on only when StartRecording returns true; otherwise the item is
            // destroyed at the end of this turn.
            if (node_.StartRecording(*item)) node_.ArmSentItem(std::move(item));
            break;
        case eitStopRecord:
            node_.StopRecording(*item);
            break;
        case eitShutdown:
            node_.FailAll();
            Terminate();
            break;
        default:
            break;
        }
    }
}

void TRecordThread::TimerPass(common::TDateTime now)
{
    while (auto item = node_.TimerList().TakeDue(now)) {
        if (item->Type == eitCheckInterface) {
            if (!node_.IsConnected()) {
                node_.FailAll();
                node_.Debug({"CallRecord.Thread", "Event", "eitCheckInterface"});
                node_.Poll();
            }
            // Counted from the old due time, so lateness does not add up: due at 30 s and handled
            // at 30.2 s, the next is due at 60 s.
            item->DueTime = common::IncMilliSeconds(item->DueTime, node_.ConnectionRetryDelay());
            // After a clock jump the next check is one delay from now, not a burst.
            if (item->DueTime <= now) item->DueTime = common::IncMilliSeconds(now, node_.ConnectionRetryDelay());
            node_.TimerList().Insert(std::move(item));
        } else if (item->Type == eitCallRecord) {
            node_.Debug({"CallRecord.Thread", "Event", "eitCallRecord", "II:" + std::to_string(item->InvokeId)});
            node_.ProcessResponseExpiry(*item);
        }
    }
}

}  // namespace server::recording
