/*
 * Runs one pass of the routing loop, in the variant chosen by a mode letter. One variant walks the
 * queue list in order, one serves a leading priority group ahead of the turns of the remaining
 * queues, and two serve the standard queues and then position the waiting calls of the
 * distribution queues one by one. All but the first use lists cached by RebuildIfChanged, which
 * must run under the routing lock before they are used. Exceptions are caught per queue or call
 * where possible, so that the pass can go on.
 */
#include "Server/Source/routing/TRoutingExecution.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/ExceptionText.h"

namespace server {

TRoutingExecution::TRoutingExecution(TICDEnvironment& environment, TICDRouteThread& thread)
    : env_(environment), thread_(thread)
{
}

char TRoutingExecution::Mode()
{
    // The letter is read once and kept. RebuildIfChanged fills different lists for 'H', so it must
    // not change between passes.
    if (!modeFixed_) {
        mode_ = env_.Queues().RoutingModeText();
        modeFixed_ = true;
    }
    return mode_;
}

std::string TRoutingExecution::LoopName()
{
    switch (Mode()) {
        case 'Y': return "PriorityRoutingExecution";
        case 'H': return "HighestPriorityRoutingExecution";
        case 'F': return "FilterPriorityRoutingExecution";
        default: return "CallPriorityRoutingExecution";
    }
}

void TRoutingExecution::Pass()
{
    try {
        switch (Mode()) {
            case 'Y': PriorityPass(); break;
            case 'H': HighestPriorityPass(); break;
            case 'F': CallPriorityPass(true); break;
            default: CallPriorityPass(false); break;
        }
    } catch (...) {
        // Whatever escaped the handlers per queue or call ends the pass here; the loop name shows
        // which variant was running.
        const std::string name = LoopName();
        env_.ReportException("7111", name + ", DebugCode=" + std::to_string(env_.DebugStep.load()));
        if (env_.RouterTraceOn())
            env_.TraceRouter(TraceFields({name + ".Main.Exception", common::CurrentExceptionText()}));
    }
}

void TRoutingExecution::Dispatch() { thread_.ProcessEvents(); }

// A queue that throws loses only its own turn, and the caller's walk goes on.
void TRoutingExecution::Turn(TBaseQueue* queue, const char* failureTrace)
{
    try {
        queue->ProcessQueue();
    } catch (...) {
        env_.ReportException("7110", "DebugCode=" + std::to_string(env_.DebugStep.load()));
        if (env_.RouterTraceOn()) env_.TraceRouter(TraceFields({failureTrace, common::CurrentExceptionText()}));
    }
}

void TRoutingExecution::RebuildIfChanged()
{
    TQueueList& list = env_.QueueList();
    if (list.Version() == builtVersion_) return;
    builtVersion_ = list.Version();
    const bool trace = env_.RouterTraceOn();
    // Cached pointers may name queues freed since the last build, so they are dropped before the
    // new walk. With cursor_ null, the next highest-priority pass begins at restStart_ again.
    standardQueues_.clear();
    distributionQueues_.clear();
    priorityGroup_.clear();
    cursor_ = nullptr;
    restStart_ = nullptr;
    if (Mode() == 'H') {
        TBaseQueue* q = list.FirstQueue();
        // Stopping at the first larger value relies on the list's ascending order. With priorities
        // 0, 1, 1, 2, 5 the group gets the first three queues and restStart_ is the one with 2.
        for (; q && q->QueuePrty <= 1; q = q->NextQueue()) {
            priorityGroup_.push_back(q);
            if (trace)
                env_.TraceRouter(TraceFields({"TRoutingThread.HPRE", "QN:" + q->QueueRef, "QD:" + q->QueueName,
                                              "QT:" + std::to_string(q->QueueType)}));
        }
        restStart_ = q;
        return;
    }
    for (TBaseQueue* q = list.FirstQueue(); q; q = q->NextQueue()) {
        const bool distribution = q->QueueType == qtICD;
        (distribution ? distributionQueues_ : standardQueues_).push_back(q);
        if (trace)
            env_.TraceRouter(TraceFields({distribution ? "TRoutingThread.distributionQueues.Add"
                                                       : "TRoutingThread.standardQueues.Add",
                                          "QN:" + q->QueueRef, "QD:" + q->QueueName, "QT:" + QueueTypeName(q->QueueType)}));
    }
}

// Reads the live list, not the cached ones. The lock is released after each queue so that other
// threads can get in between turns.
void TRoutingExecution::PriorityPass()
{
    TRoutingMutex& lock = thread_.RoutingLock();
    TBaseQueue* q;
    {
        std::scoped_lock guard(lock);
        q = env_.QueueList().FirstQueue();
    }
    while (q && !thread_.Terminated()) {
        {
            std::scoped_lock guard(lock);
            if (q->HoldsCalls()) Turn(q, "PriorityRoutingExecution.Queues.Exception");
            q = q->NextQueue();
        }
        std::this_thread::yield();
        // What the CT link delivered during the turn is taken in before the
        // next queue's turn.
        thread_.PumpCTMessages();
    }
}

void TRoutingExecution::HighestPriorityQueueListProcesisng(const std::vector<TBaseQueue*>& queues)
{
    try {
        for (TBaseQueue* q : queues) {
            if (thread_.Terminated()) break;
            // This thread may already hold the lock, as HighestPriorityPass calls in with it
            // taken, so the lock must allow recursion.
            std::scoped_lock guard(thread_.RoutingLock());
            if (!q->HoldsCalls()) continue;
            try {
                // Both calls share one try block: a queue that throws also skips its Dispatch, but
                // the next queue still gets its turn.
                q->ProcessQueue();
                Dispatch();
            } catch (...) {
                env_.ReportException("7110", "DebugCode=" + std::to_string(env_.DebugStep.load()));
                if (env_.RouterTraceOn())
                    env_.TraceRouter(TraceFields({"HighestPriorityQueueListProcesisng.Priority.Queues.Exception",
                                                  common::CurrentExceptionText()}));
            }
        }
    } catch (...) {
        env_.ReportException("7111", "HighestPriorityQueueListProcesisng, DebugCode=" +
                                         std::to_string(env_.DebugStep.load()));
        if (env_.RouterTraceOn())
            env_.TraceRouter(TraceFields({"HighestPriorityQueueListProcesisng.Main.Exception",
                                          common::CurrentExceptionText()}));
    }
}

void TRoutingExecution::HighestPriorityPass()
{
    TRoutingMutex& lock = thread_.RoutingLock();
    bool turned = false;
    {
        std::scoped_lock guard(lock);
        RebuildIfChanged();
        // Each pass starts one queue further on. With remaining queues A, B and C, the first pass
        // walks A, B, C, the second B, C, A and the third C, A, B. With none, cursor_ stays null
        // and the walk is skipped.
        cursor_ = (cursor_ && cursor_->NextQueue()) ? cursor_->NextQueue() : restStart_;
    }
    TBaseQueue* q = cursor_;
    while (q && !thread_.Terminated()) {
        {
            std::scoped_lock guard(lock);
            if (q->HoldsCalls()) {
                turned = true;
                // The group goes ahead of each such turn: if two remaining queues hold calls, it
                // is served twice in this pass.
                HighestPriorityQueueListProcesisng(priorityGroup_);
                Turn(q, "HighestPriorityRoutingExecution.Queues.Exception");
                Dispatch();
            }
            q = q->NextQueue() ? q->NextQueue() : restStart_;
        }
        std::this_thread::yield();
        thread_.PumpCTMessages();
        // Back where the pass began, so the round is complete.
        if (q == cursor_) break;
    }
    // The group is served also when no other queue took a turn.
    if (!turned && !thread_.Terminated()) HighestPriorityQueueListProcesisng(priorityGroup_);
}

// Brings order_ up to date without sorting it anew: calls with an unchanged key stay, stale
// entries are removed, and new or changed calls are inserted. Needs the routing lock and current
// distributionQueues_.
void TRoutingExecution::KeepCallOrder(bool byPriority)
{
    const uint64_t pass = ++orderPass_;
    orderKept_.clear();
    orderInserts_.clear();
    for (TBaseQueue* q : distributionQueues_) {
        std::scoped_lock queueGuard(q->Mutex());
        for (TICDCallItem* call : q->Calls) {
            if (!TICDQueue::IsWaiting(call)) continue;
            TICDCallItem::TOrderNote& note = call->OrderNote;
            const bool ours = note.Order == this && note.Pass != 0;
            // A call listed by two queues is ordered once.
            if (ours && note.Pass == pass) continue;
            // Stays 0 when ordering by queue time, so a changed CallPriority does not move a call
            // then.
            const int32_t priority = byPriority && call->InboundInfo ? call->InboundInfo->CallPriority : 0;
            // The order holds exactly the calls the previous pass noted; a
            // call noted then with the same key keeps its place.
            if (ours && note.Pass + 1 == pass && note.Priority == priority && note.QueuedTime == call->QueuedTime)
                orderKept_.push_back(call);
            else
                orderInserts_.push_back(call);
            // The next pass tests this note. A call noted in pass 7 with priority 3 is kept in
            // pass 8 if it still has 3; if it now has 5 it is inserted again, and its old entry
            // goes because orderKept_ lacks it.
            note.Order = this;
            note.Pass = pass;
            note.Priority = priority;
            note.QueuedTime = call->QueuedTime;
        }
    }
    // Calls that left, stopped waiting or changed key go; the rest keep
    // their places. The entries are compared by address only: a call freed
    // since the previous pass is never read.
    if (orderKept_.size() != static_cast<size_t>(order_.Count())) {
        // Sorted for the binary search below; std::less gives unrelated pointers a consistent
        // order.
        std::sort(orderKept_.begin(), orderKept_.end(), std::less<>());
        order_.RemoveIf([this](TICDCallItem* call) {
            return !std::binary_search(orderKept_.begin(), orderKept_.end(), call, std::less<>());
        });
    }
    // Inserting must follow the removal, which would otherwise drop these calls too, as they are
    // not in orderKept_.
    for (TICDCallItem* call : orderInserts_) {
        if (byPriority)
            order_.AddByPriority(call);
        else
            order_.AddByQueueTime(call);
    }
}

void TRoutingExecution::CallPriorityPass(bool byPriority)
{
    TRoutingMutex& lock = thread_.RoutingLock();
    // Exception reports print the last step stored, which places a failure within the pass.
    env_.DebugStep.store(1210);
    {
        std::scoped_lock guard(lock);
        RebuildIfChanged();
    }
    env_.DebugStep.store(1240);
    // Called without the routing lock, which is taken and released for each queue inside.
    HighestPriorityQueueListProcesisng(standardQueues_);
    env_.DebugStep.store(1250);
    thread_.PumpCTMessages();
    {
        std::scoped_lock guard(lock);
        Dispatch();
    }
    if (thread_.Terminated()) return;
    env_.DebugStep.store(1260);
    std::scoped_lock guard(lock);
    // The lock was free in between, so the list may have changed since the first check;
    // distributionQueues_ must be current before its queues are read.
    RebuildIfChanged();
    env_.DebugStep.store(1300);
    KeepCallOrder(byPriority);
    env_.DebugStep.store(1360);
    if (order_.Count() == 0) return;
    env_.DebugStep.store(1400);
    // The walk runs under the routing lock: agents change only by what it
    // does itself, so a queue that has no agent for one waiting call need not
    // test every agent again for the next.
    TICDEnvironment::TSelectionWalk walk(env_);
    for (int32_t i = 0; i < order_.Count(); ++i) {
        TICDCallItem* call = order_.Item(i);
        // Caught per call, so that one failing call does not keep those behind it from being
        // positioned.
        try {
            // The type test guards the cast; a call without a queue, or now in a queue of another
            // type, is passed over.
            if (call->Queue && call->Queue->QueueType == qtICD) {
                auto* queue = static_cast<TICDQueue*>(call->Queue);
                if (!queue->NothingToPosition(call)) queue->CallPositioning(call);
            }
        } catch (...) {
            env_.ReportException("7110", "DC=" + std::to_string(env_.DebugStep.load()));
            if (env_.RouterTraceOn())
                env_.TraceRouter(TraceFields({LoopName() + ".Calls.Exception", common::CurrentExceptionText(),
                                              "DC:" + std::to_string(env_.DebugStep.load()),
                                              "Index:" + std::to_string(i)}));
        }
    }
    env_.DebugStep.store(1500);
}

}  // namespace server
