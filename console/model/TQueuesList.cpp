/*
 * Keeps the operator's queues and their calls in step with the all-queues list and the list box. A
 * queued call sits in two lists: its queue's, which owns it, and that of allQueues_, which merely
 * refers to it, so a removal takes it out of allQueues_ before the owner deletes it. Methods that
 * need both locks take queueLock_ first; those that touch only calls take callLock_ alone. The
 * window, settings, timer and time thread may be absent and are checked before use.
 */
#include "console/model/TQueuesList.h"

#include "console/model/TAppTimer.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TTimeThread.h"
#include "console/model/base/ConsoleText.h"

#include <algorithm>

namespace console {

TQueuesList::TQueuesList(TConsoleContext& context) : ctx_(context)
{
    const int32_t colour = ctx_.Window ? ctx_.Window->QueuedCallListColour() : 0;
    allQueues_ = std::make_unique<TQueueObject>("", ctx_.Texts.strALL_QUEUES_TEXT, "", -1, colour, false);
}

TQueuesList::~TQueuesList()
{
    std::scoped_lock guard(queueLock_, callLock_);
    // Emptied without deleting anything, because the queues below own the calls.
    allQueues_->ClearCalls();
    for (int i = Count() - 1; i >= 0; --i) {
        TQueueObject* queue = GetObject(i);
        // Destroying a TQueueObject does not free its calls, so they are cleared before the delete
        // below.
        queue->ClearCalls();
        Delete(i);
        delete queue;
    }
}

TQueueObject* TQueuesList::AddQueue(const std::string& reference, const std::string& name,
                                    const std::string& loginStateText, int32_t queueType)
{
    std::scoped_lock guard(queueLock_);
    const std::string trimmed = Trim(name);
    if (trimmed.empty()) return nullptr;
    const int32_t colour = ctx_.Window ? ctx_.Window->QueuedCallListColour() : 0;
    auto* queue = new TQueueObject(reference, trimmed, loginStateText, queueType, colour, true);
    if (ctx_.G_Operator_Registry) {
        // A colour saved for this queue replaces the window's list colour in both fields.
        if (const TQCallColour* stored = ctx_.G_Operator_Registry->QueueCallColours.Find(reference)) {
            queue->Colour->IndicatorColour = stored->IndicatorColour;
            queue->Colour->CurrentColour = stored->IndicatorColour;
        }
    }
    if (ctx_.QueueLocations) {
        if (const TICDQueue* location = ctx_.QueueLocations->FindQueue(reference)) queue->SetState(location->State);
    }
    {
        // The list changes under callLock_ as well, because AddCallToQueue and RemoveCallFromQueue
        // look queues up while holding only that lock.
        std::scoped_lock calls(callLock_);
        AddObject(reference, queue);
    }
    const bool display = !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->GetDisplayQueues();
    if (IQueueListView* list = ctx_.QueueList(); display && list) list->AddQueueLine(queue);
    return queue;
}

// Expects queueLock_ to be held. The line leaves the list box and the calls leave allQueues_ while
// the queue and its calls still exist; only then are they deleted.
void TQueuesList::FreeQueue(int index)
{
    std::scoped_lock calls(callLock_);
    TQueueObject* queue = GetObject(index);
    if (IQueueListView* list = ctx_.QueueList()) list->RemoveQueueLine(queue);
    for (TCallObject* call : queue->Calls) {
        auto& all = allQueues_->Calls;
        all.erase(std::remove(all.begin(), all.end(), call), all.end());
    }
    queue->ClearCalls();
    Delete(index);
    delete queue;
}

bool TQueuesList::RemoveQueue(const std::string& reference)
{
    std::scoped_lock guard(queueLock_);
    const int index = IndexOf(reference);
    if (index < 0) return false;
    FreeQueue(index);
    return true;
}

int TQueuesList::IndexOfQueue(const std::string& reference) const { return IndexOf(reference); }

void TQueuesList::UpdateQueueStatistics(const TQueueStatistics& statistics)
{
    std::scoped_lock guard(queueLock_);
    const int index = IndexOf(statistics.QueueRef);
    if (index < 0) return;
    TQueueObject* queue = GetObject(index);
    // Unchanged figures end here, which spares the redraw of two lines.
    if (queue->CallsAbandoned == statistics.CallsAbandoned &&
        queue->LoggedInOperators == statistics.LoggedInOperators &&
        queue->AvailableOperators == statistics.AvailableOperators) {
        return;
    }
    queue->CallsAbandoned = statistics.CallsAbandoned;
    queue->LoggedInOperators = statistics.LoggedInOperators;
    queue->AvailableOperators = statistics.AvailableOperators;
    // The total is summed afresh instead of adjusted: with queues at 3 and 4, raising the first to
    // 5 gives 9.
    int32_t abandoned = 0;
    for (int i = 0; i < Count(); ++i) abandoned += GetObject(i)->CallsAbandoned;
    allQueues_->CallsAbandoned = abandoned;
    if (IQueueListView* list = ctx_.QueueList(); list && list->QueueListVisible()) {
        list->RedrawQueueLine(queue);
        list->RedrawQueueLine(allQueues_.get());
    }
}

bool TQueuesList::ClearAll()
{
    std::scoped_lock guard(queueLock_);
    // Going from the end keeps the remaining indexes valid while FreeQueue deletes entries.
    for (int i = Count() - 1; i >= 0; --i) FreeQueue(i);
    std::scoped_lock calls(callLock_);
    allQueues_->Calls.clear();
    allQueues_->CallsAbandoned = 0;
    return true;
}

// Deletes the calls but keeps the queue and its line, so pointers to those calls are invalid
// afterwards.
void TQueuesList::ClearQueueCalls(TQueueObject* queue)
{
    std::scoped_lock calls(callLock_);
    for (TCallObject* call : queue->Calls) {
        auto& all = allQueues_->Calls;
        all.erase(std::remove(all.begin(), all.end(), call), all.end());
    }
    queue->ClearCalls();
}

TCallObject* TQueuesList::FindQueuedCall(int32_t ipCallId)
{
    std::scoped_lock calls(callLock_);
    const int index = IndexOfIPCallID(allQueues_->Calls, ipCallId);
    return index < 0 ? nullptr : allQueues_->Calls[static_cast<size_t>(index)];
}

void TQueuesList::RedrawLines(TQueueObject* queue)
{
    IQueueListView* list = ctx_.QueueList();
    if (!list || list->QueueLineCount() == 0) return;
    list->RedrawQueueLine(queue);
    list->RedrawQueueLine(allQueues_.get());
}

bool TQueuesList::AddCallToQueue(const std::string& deliveryQueueRef, TCallObject* call)
{
    bool first = false;
    {
        std::scoped_lock calls(callLock_);
        const int index = IndexOf(deliveryQueueRef);
        if (index < 0) return false;
        TQueueObject* queue = GetObject(index);
        // Noted before the insertions, since the list is no longer empty after them.
        first = allQueues_->Calls.empty();
        call->QueueColour = queue->Colour.get();
        call->QueueLocationType = queue->QueueType;
        // A call that arrived on another queue takes that queue's colour if the queue is in the
        // list. Arriving on A and delivered to B, it shows A's colour, or B's when A is unknown.
        if (!call->ArrivalQueueRef.empty() && call->ArrivalQueueRef != call->DeliveryQueueRef) {
            const int arrival = IndexOf(call->ArrivalQueueRef);
            if (arrival >= 0) call->QueueColour = GetObject(arrival)->Colour.get();
        }
        const std::string& urgent = ctx_.Texts.strURGENT_TEXT;
        InsertCallByPriority(queue->Calls, call, urgent);
        InsertCallByPriority(allQueues_->Calls, call, urgent);
        RedrawLines(queue);
        if (ctx_.TimeThread) ctx_.TimeThread->AddTimeObject(call->IPCID, call->QueuedTime, call->DeliveryQueueRef, 1);
    }
    // The first queued call rings at once, without waiting for the delay.
    if (first && ctx_.G_AppTimer) {
        // The scope holding callLock_ has closed by now, so the window's ring handler does not run
        // under the lock taken here.
        ctx_.G_AppTimer->SetRingTimerOn(false);
        if (ctx_.Window) ctx_.Window->ExecRingTimer();
        ctx_.G_AppTimer->SetRingTimerOn(true);
    }
    return true;
}

// Deletes the call, so callers must drop their pointers to it. A given queue is used directly, and
// the reference is looked up only when queue is null.
void TQueuesList::RemoveCallFromQueue(const std::string& queueRef, TQueueObject* queue, int32_t ipCallId)
{
    if (queueRef.empty() && !queue) return;
    std::scoped_lock calls(callLock_);
    if (!queue) {
        const int index = IndexOf(queueRef);
        if (index < 0) return;
        queue = GetObject(index);
    }
    const int inAll = IndexOfIPCallID(allQueues_->Calls, ipCallId);
    if (inAll >= 0) allQueues_->Calls.erase(allQueues_->Calls.begin() + inAll);
    const int own = IndexOfIPCallID(queue->Calls, ipCallId);
    if (own < 0) return;
    TCallObject* call = queue->Calls[static_cast<size_t>(own)];
    queue->Calls.erase(queue->Calls.begin() + own);
    // The call is out of both lists before it is deleted, and the redraw comes last, so drawing
    // from them does not meet a deleted call.
    delete call;
    if (ctx_.TimeThread) ctx_.TimeThread->RemoveTimeObject(ipCallId);
    RedrawLines(queue);
}

// The queue type picks the picture only in some states: states 0 and 2 give 4 and 3 for every
// type, while type 6 gives 7 in state 3 and 2 in the default case.
int TQueuesList::GetQueueImageIndex(const TQueueObject& queue)
{
    const int column = queue.QueueType == 6 ? 0 : (queue.QueueType == 11 ? 1 : 2);
    switch (queue.State) {
    case 0: return 4;
    case 2: return 3;
    case 3: return column == 0 ? 7 : (column == 1 ? 6 : 5);
    default: return column == 0 ? 2 : (column == 1 ? 0 : 1);
    }
}

}  // namespace console
