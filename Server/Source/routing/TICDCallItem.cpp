/*
 * Carries a call from creation to deletion: its two information records, its place in a queue, its
 * distribution device and its tie to a related call. Deletion is asked for by marking the call
 * purged and posting an event, which is held back while detection events remain. Beside the
 * visible RelatedCall pointers, each call records which call it names and which calls name it, so
 * that the destructor can clear pointers to itself held by others.
 */
#include "Server/Source/routing/TICDCallItem.h"

#include <algorithm>

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

namespace {
std::string AddressText(const void* p) { return "CPtr:" + std::to_string(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

TICDCallItem::TICDCallItem(TICDEnvironment& environment)
    : Environment(environment),
      OutboundInfo(std::make_unique<TICDCallInformation>()),
      InboundInfo(std::make_unique<TICDCallInformation>()),
      DetectEvents(std::make_unique<TInlineEventQueueList>(this)),
      CompletionEvents(std::make_unique<TInlineEventQueueList>(this))
{
    Created = Environment.Now();
    InboundInfo->CallType = true;
    OutboundInfo->CallType = false;
    if (Environment.RouterTraceOn()) Environment.TraceRouter(TraceFields({"TICDCallItem.Create", AddressText(this)}));
}

TICDCallItem::~TICDCallItem()
{
    if (Environment.RouterTraceOn())
        Environment.TraceRouter(TraceFields({"TICDCallItem.Destroy", "C:" + std::to_string(CallID),
                                             "CI:" + std::to_string(CallIndex()), AddressText(this)}));
    // A camp-on trigger belongs to its call; the deletion of a call stops it
    // first, so one is left here only when the engine itself goes.
    delete TriggerEvent;
    // No call keeps naming a freed one as its related call.
    Unname();
    // The other calls' fields are cleared directly; calling their Unname would erase from the very
    // list being walked.
    for (TICDCallItem* by : namedBy_) {
        by->namedCall_ = nullptr;
        // The naming calls may have been unlinked or related to another call since, so only a tie
        // that still points here is undone.
        if (by->RelatedCall == this) {
            by->Related = false;
            by->RelatedCall = nullptr;
        }
    }
    // Freed while still linked: the node unlinks itself, and its list's index
    // lets it go first.
    if (Owner) Owner->Unindex(this);
}

void TICDCallItem::DeleteCallOffline()
{
    // A repeated request does nothing, unless the earlier one was left waiting for the link; then
    // it runs again and clears that mark.
    if (Purge && !DeletionAwaitsLink) return;
    Purge = true;
    DeletionAwaitsLink = false;
    if (!DetectEvents->IsEmpty()) return;  // the last detection event posts the deletion
    auto event = Environment.NewEvent(teDeleteCall);
    event->Call = this;
    event->Data.Number = CallID;
    if (Environment.RouterTraceOn())
        Environment.TraceRouter(TraceFields({"TICDCallItem.DeleteCallOffline", "Generate(teDeleteCall)",
                                             "C:" + std::to_string(CallID), "CI:" + std::to_string(CallIndex())}));
    // Comes last, because the event asks for this call's deletion and the call should not be
    // touched after posting.
    Environment.PostEvent(std::move(event));
}

// Takes the call out of its queue's list but leaves Queue, RouteAssigned and RouteProcess to the
// caller. A negative position means nothing was removed, and only the first trace line is written.
void TICDCallItem::UnassignFromQueue(const char* tag)
{
    if (Environment.RouterTraceOn())
        Environment.TraceRouter(TraceFields({tag, "RouteAssigned", "C:" + std::to_string(CallID),
                                             "CI:" + std::to_string(CallIndex())}));
    if (!Queue) return;
    int32_t position = Queue->RemoveCall(this);
    if (position >= 0 && Environment.RouterTraceOn())
        Environment.TraceRouter(TraceFields({tag, "Queue(" + std::to_string(position) + ")",
                                             "C:" + std::to_string(CallID), "CI:" + std::to_string(CallIndex()),
                                             "QN:" + Queue->QueueRef, "QD:" + Queue->QueueName}));
}

void TICDCallItem::RouteUnassign()
{
    if (!RouteAssigned) return;
    // Must run before Queue is cleared, since the removal goes through that pointer.
    UnassignFromQueue("TICDCallItem.RouteUnassign");
    RouteProcess = rpNone;
    Queue = nullptr;
    RouteAssigned = false;
}

// An earlier partner is not unlinked, but its naming survives. After Relate(A, B) and Relate(A,
// C), A names C while both B and C name A, so freeing A clears the pointers of both.
void TICDCallItem::Relate(TICDCallItem* enquiry, TICDCallItem* call)
{
    if (!enquiry || !call) return;
    enquiry->Related = call->Related = true;
    enquiry->RelatedCall = call;
    call->RelatedCall = enquiry;
    enquiry->Name(call);
    call->Name(enquiry);
}

void TICDCallItem::Name(TICDCallItem* call)
{
    // Returning early keeps a call from being listed twice in namedBy_.
    if (namedCall_ == call) return;
    Unname();
    namedCall_ = call;
    call->namedBy_.push_back(this);
}

void TICDCallItem::Unname()
{
    if (!namedCall_) return;
    std::vector<TICDCallItem*>& by = namedCall_->namedBy_;
    by.erase(std::remove(by.begin(), by.end(), this), by.end());
    namedCall_ = nullptr;
}

// Clears the visible tie on both sides and leaves the naming lists alone; the destructor checks
// RelatedCall before it acts on them.
void TICDCallItem::UnlinkRelated()
{
    if (!Related) return;
    if (RelatedCall) {
        RelatedCall->Related = false;
        RelatedCall->RelatedCall = nullptr;
    }
    Related = false;
    RelatedCall = nullptr;
}

// Unlike RouteUnassign, this keeps Queue, RouteAssigned and RouteProcess, so the call still counts
// as assigned.
void TICDCallItem::RouteQueueCallUnassign()
{
    if (!RouteAssigned) return;
    UnassignFromQueue("TICDCallItem.RouteQueueCallUnassign");
}

void TICDCallItem::DistributionUnassign()
{
    if (!DistributionRouteDevice) return;
    if (Environment.RouterTraceOn())
        Environment.TraceRouter(TraceFields({"TICDCallItem.DistributionUnassign", "C:" + std::to_string(CallID),
                                             "CI:" + std::to_string(CallIndex()), DistributionRouteDevice->Number()}));
    // Both halves of the tie go together, so the device does not keep naming a call that has let
    // go of it.
    DistributionRouteDevice->DistributionCall = nullptr;
    DistributionRouteDevice = nullptr;
}

std::string RouteProcessName(int32_t process)
{
    static constexpr const char* kNames[] = {"rpNone",          "rpAwaitingAllocation",    "rpSystemAllocation",
                                             "rpRedirectionAllocation", "rpRedirectionCompletion", "rpCallRouteOffline"};
    // The table is indexed by the value, so its order and the bound of 6 must change together with
    // the process values. A value of 2 gives "rpSystemAllocation", and 7 gives "rp[7]".
    if (process >= 0 && process < 6) return kNames[process];
    return "rp[" + std::to_string(process) + "]";
}

bool TICDCallItem::IsRecoveryExhausted(int32_t callExpiryIterations, common::TDateTime now) const
{
    // A limit of zero or less switches the check off. With a limit of 3 the call needs a
    // RetryCount of at least 4 and must also be more than a minute old: 60000 ms is turned into a
    // fraction of a day, the unit of Value.
    return callExpiryIterations > 0 && callExpiryIterations < RetryCount &&
           now.Value > Created.Value + 60000.0 / common::MSecsPerDay;
}

}  // namespace server
