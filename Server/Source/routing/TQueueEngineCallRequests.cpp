// The queue engine's teCallRequest handler: a client acts on a call that
// waits in a queue (data packets, route elsewhere, an operator's or agent's
// accept, a call completion, the deletion of a queued data call). Every
// request that has a client is answered exactly once: at once, or through
// the call's pending client response when the outcome comes later.
#include <mutex>

#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Answer codes sent to the client; -1 is success and the positive values are errors.
constexpr int32_t kSuccess = -1;
constexpr int32_t kInvalidState = 11;     // ICDEC_INVALIDSTATE
constexpr int32_t kNoPackets = 49;        // the request carried no data packets
constexpr int32_t kInvalidCallId = 50;    // ICDEC_INVALIDCALLID
constexpr int32_t kNotRouted = 51;        // ICDEC_NOTROUTED
constexpr int32_t kNoResource = 59;       // ICDEC_NORESOURCE
constexpr int32_t kAccessDenied = 91;     // ICDEC_RESOURCEACCESSDENIED

const char* RequestKindName(int kind)
{
    // Indexed by the request kind, so the order has to follow the crt values, with crtDQDC last. A
    // kind outside that range yields "crtUnknown".
    static const char* const names[] = {"crtAttachDataPkt", "crtDetachDataPkt", "crtRouteCall",
                                        "crtAcceptCall",    "crtCallCompletion", "crtDQDC"};
    return kind >= 0 && kind <= crtDQDC ? names[kind] : "crtUnknown";
}

// Not purged, and waiting in its queue (or offered by an application queue).
bool MayActOn(const TICDCallItem* call)
{
    if (call->Purge) return false;
    // In an application queue rpSystemAllocation still leaves the call open to requests. In the
    // other queues it goes with a delivery to an agent, which a client request must not disturb.
    return call->RouteProcess == rpAwaitingAllocation ||
           (call->Queue && call->Queue->QueueType == qtApplication && call->RouteProcess == rpSystemAllocation);
}

}  // namespace

// Sends the answer and then drops the client, so a second answer for the same request does
// nothing. A request without a client is processed without a response.
void TQueueEngine::AnswerCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, int32_t code)
{
    if (request.Client) env_.PostClientResponse(request.Client, code, request.TransactionNumber, event.Created);
    request.Client = nullptr;
}

// The answer comes when the call's delivery, redirection or completion ends.
void TQueueEngine::KeepCallRequestPending(TCallEventRequest& request, TICDCallItem* call)
{
    // The duty to answer moves from the request to the call, whose later ProcessClientCallResponse
    // uses these two fields. Clearing request.Client keeps AnswerCallRequest from answering the
    // same request as well.
    call->RequestClient = request.Client;
    call->RequestTransaction = request.TransactionNumber;
    request.Client = nullptr;
}

// Sends a waiting call to the destination the client chose. The outcome of RouteDestinationCall
// decides whether the client is answered now or when the started delivery ends.
void TQueueEngine::RouteCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call, bool trace)
{
    auto answer = [&](int32_t code) { AnswerCallRequest(event, request, code); };
    auto keepPending = [&](TICDCallItem* pending) { KeepCallRequestPending(request, pending); };
    TBaseQueue* queue = event.Queue;
    if (!MayActOn(call)) {
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Error(ICDEC_INVALIDSTATE)", CallField(call), CallIndexField(call)}));
        return answer(kInvalidState);
    }
    if (!request.Destination) return answer(kNotRouted);
    // The call's agent instance is pointed at the requesting device before the routing starts.
    if (call->AgentDevice) call->AgentDevice->Device = request.Device;
    // The starting value has no case of its own in the switch, so an outcome left unchanged ends
    // as "not routed".
    TRouteOutcome outcome = rdoOfflinePending;
    queue->RouteDestinationCall(*request.Destination, call, outcome, rsrOflowExternal);
    const std::string ro = "RO:" + std::to_string(outcome);
    switch (outcome) {
    case rdoMoved:
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Rerouted", CallField(call), CallIndexField(call)}));
        // The call has already moved, so the request is complete and can be answered without
        // waiting.
        answer(kSuccess);
        // An application queue's connection is also told that the call has left. The static_cast
        // relies on the queue type just tested.
        if (queue->QueueType == qtApplication)
            common::FireEvent(env_.OnCallInfoEvent, static_cast<TApplicationQueue*>(queue)->ApplicationConnection, queue,
                              call->InboundInfo.get(), 1, 1,
                              call->CallInfoCode, event.Created);
        return;
    // The routing has begun but its result is still open, so the answer stays with the call.
    case rdoDeviceStarted:
    case rdoStoredOffline:
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Offline", ro, CallField(call), CallIndexField(call)}));
        return keepPending(call);
    case rdoAccessDenied:
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Error(ICDEC_RESOURCEACCESSDENIED)", CallField(call)}));
        return answer(kAccessDenied);
    default:
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Error(ICDEC_NOTROUTED)", ro, CallField(call)}));
        return answer(kNotRouted);
    }
}

// Gives a waiting call to the device that accepts it. Each queue type looks the device up in its
// own way, but the order is the same: membership, then state, then the request is parked on the
// call, then the assignment.
void TQueueEngine::AcceptCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call, bool trace)
{
    auto answer = [&](int32_t code) { AnswerCallRequest(event, request, code); };
    auto keepPending = [&](TICDCallItem* pending) { KeepCallRequestPending(request, pending); };
    TBaseQueue* queue = event.Queue;
    TDeviceQueueItem* device = request.AcceptDevice;
    event.Device = device;
    if (!device) {
        if (trace) TraceRouter(TraceFields({"teDeviceRequest", "crtAcceptCall", "Error(ICDEC_NORESOURCE)"}));
        return answer(kNoResource);
    }
    // Access is checked before any queue is searched, so a refused device gets 91 whether or not
    // it belongs to the queue.
    if (!ResourceAccessPrivilegeForDevice(call, call->Device, device)) {
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Error(ICDEC_RESOURCEACCESSDENIED)", CallField(call)}));
        return answer(kAccessDenied);
    }
    // This is narrower than MayActOn: a call that an application queue is offering does not count
    // as waiting here.
    const bool waiting = call->RouteProcess == rpAwaitingAllocation && !call->Purge;
    if (queue->QueueType == qtICD) {
        auto* icd = static_cast<TICDQueue*>(queue);
        // The lock covers the search and the checks on the node. The early returns release it
        // through the destructor.
        std::unique_lock list(icd->Agents.Mutex());
        TQueueAgentDeviceNode* node = icd->Agents.FindAgent(device->Number());
        // A device that is not in the queue's list gets 51. A member that is inactive or busy, or
        // a call that is no longer waiting, gets 11.
        if (!node) return answer(kNotRouted);
        if (!waiting || !node->Active || !device->IsAvailable(Now(), env_.DeviceIdleWrapup())) return answer(kInvalidState);
        // The assignment raises the agent's state, whose handlers take
        // the realtime lock: the list goes first (the routing lock held
        // here keeps the node).
        list.unlock();
        // Parking comes before the assignment, because the delivery it starts answers through
        // call->RequestClient. Parked afterwards, an answer raised during the assignment would
        // find no client.
        keepPending(call);
        DebugStep.store(141);
        icd->AssignAgentCall(call, node);
        DebugStep.store(142);
        return;
    }
    if (queue->QueueType == qtConsole) {
        auto* console = static_cast<TConsoleQueue*>(queue);
        std::unique_lock list(console->Operators.Mutex());
        TQueueAgentDeviceNode* node = console->Operators.FindDevice(device->Number());
        if (!node) return answer(kNotRouted);
        // Operators are tested with IsConnectionAvailable, where agents of an ICD queue are tested
        // with IsAvailable.
        if (!waiting || !node->Active || !device->IsConnectionAvailable(Now(), env_.DeviceIdleWrapup()))
            return answer(kInvalidState);
        list.unlock();  // as above: not held while the state is raised
        keepPending(call);
        DebugStep.store(145);
        console->AssignAgentCall(call, node);
        DebugStep.store(146);
        return;
    }
    if (queue->QueueType == qtService) {
        auto* service = static_cast<TServiceQueue*>(queue);
        std::unique_lock list(service->Operators.Mutex());
        // A service queue has its own operator list but follows the same steps as the console
        // queue.
        TQueueAgentDeviceNode* node = service->Operators.FindDevice(device->Number());
        if (!node) return answer(kNotRouted);
        if (!waiting || !node->Active || !device->IsConnectionAvailable(Now(), env_.DeviceIdleWrapup()))
            return answer(kInvalidState);
        list.unlock();  // as above: not held while the state is raised
        keepPending(call);
        DebugStep.store(147);
        service->AssignAgentCall(call, node);
        DebugStep.store(148);
        return;
    }
    if (queue->QueueType == qtAgent) {
        auto* agent = static_cast<TAgentQueue*>(queue);
        // An agent queue has one device and no list, so there is nothing to search or lock; any
        // other device gets 51.
        if (agent->AgentDevice != device) return answer(kNotRouted);
        if (!waiting || !device->IsAvailableForAgentCall(Now(), env_.DeviceIdleWrapup())) return answer(kInvalidState);
        keepPending(call);
        agent->AssignAgentDDICall(call);
        return;
    }
    // The remaining queue types, application queues among them, do not support an accept.
    return answer(kNotRouted);
}

// Completes or redirects a call in the way the completion type says. AssignRedirectionCompletion
// does the work, and the type and resulting state then decide whether the client is answered now
// or later.
void TQueueEngine::CompleteCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call, bool trace)
{
    auto answer = [&](int32_t code) { AnswerCallRequest(event, request, code); };
    auto keepPending = [&](TICDCallItem* pending) { KeepCallRequestPending(request, pending); };
    if (trace)
        TraceRouter(TraceFields({"teCallRequest", "crtCallCompletion", "TN:" + std::to_string(request.TransactionNumber),
                                 "ST:" + std::to_string(request.CompletionType)}));
    const uint8_t type = request.CompletionType;
    // Valid types are 0 to 5; a 6 is refused before the call is looked at.
    if (type >= 6) {
        if (trace) TraceRouter(TraceFields({"teCallRequest", "Invalid Subtype"}));
        return answer(kInvalidState);
    }
    // Besides the calls MayActOn allows, a call that is already in its redirection completion may
    // be acted on, as long as it is not purged.
    if (!MayActOn(call) && !(!call->Purge && call->RouteProcess == rpRedirectionCompletion)) return answer(kInvalidState);
    if (!AssignRedirectionCompletion(call, type, request.CompletionText))
        return answer(kInvalidState);
    // An external park whose enquiry is being dialed while the call still awaits allocation is
    // answered at once. This test has to precede the next one, which would leave the same request
    // pending.
    if (type == dctExtPark && call->RedirectionStatus == rseEnquiryDial && call->RouteProcess == rpAwaitingAllocation)
        return answer(kSuccess);
    // Other external parks and automatic parks end later, so their answer waits on the call.
    if (type == dctExtPark || type == dctParkAuto) return keepPending(call);
    return answer(kSuccess);
}

void TQueueEngine::DeleteDataCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call,
                                         bool trace)
{
    auto answer = [&](int32_t code) { AnswerCallRequest(event, request, code); };
    if (trace) TraceRouter(TraceFields({"teCallRequest.crtDQDC", CallField(call), CallIndexField(call)}));
    // Only a call that lives in the router alone (a data or state call)
    // is deleted here. A telephone call lives on the PBX, and the CT
    // link's connections name it until its parties hang up; a purged
    // call has its deletion posted already.
    if (call->Purge || call->CallMedia == mptTelephony) {
        if (trace)
            TraceRouter(TraceFields({"teCallRequest.crtDQDC", "Error(ICDEC_INVALIDSTATE)", CallField(call),
                                     CallIndexField(call)}));
        return answer(kInvalidState);
    }
    // The queue's deletion processing runs while the call is not yet marked as purged.
    env_.DeleteQueuedCallProcessing(call, event.Created);
    if (trace) TraceRouter(TraceFields({"teCallRequest.crtDQDC", "Generate(teDeleteCall)", CallField(call)}));
    // Set before the event is posted: a second delete request for the same call then fails the
    // check above, so the deletion is not posted twice. The call object itself is left for the
    // teDeleteCall event.
    call->Purge = true;
    {
        auto deletion = env_.NewEvent(teDeleteCall);
        deletion->Created = event.Created;
        // The event carries the call's ID as well as its pointer.
        deletion->Data.Number = call->CallID;
        deletion->Call = call;
        env_.PostEvent(std::move(deletion));
    }
    return answer(kSuccess);
}

// Entry point for client requests on queued calls. It finds the call by its index within the
// event's queue and hands the request to the handler for its kind; each path ends in an answer or
// a parked request.
void TQueueEngine::HandleCallRequest(TTimerEventQueueItem& event)
{
    // Take moves the request out of the event, and this function owns it until it returns. The
    // handlers get a reference and must not keep it.
    std::unique_ptr<TCallEventRequest> request = event.Value.Take<TCallEventRequest>();
    if (!request) return;
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"teCallRequest", "EventNotify", "CI:" + std::to_string(request->CallIndex)}));
    auto answer = [&](int32_t code) { AnswerCallRequest(event, *request, code); };
    TBaseQueue* queue = event.Queue;
    // The search covers the event's queue alone. A call that has since moved to another queue,
    // like an event without a queue, is answered with 50.
    TICDCallItem* call = queue ? queue->FindCallByIndex(request->CallIndex) : nullptr;
    event.Call = call;
    const int kind = request->RequestKind;
    if (!call) {
        if (trace) TraceRouter(TraceFields({"teDeviceRequest", "E:" + std::to_string(kind), "Error(ICDEC_INVALIDCALLID)"}));
        answer(kInvalidCallId);
        return;
    }
    if (trace)
        TraceRouter(TraceFields({"teCallRequest", "EventNotify", RequestKindName(kind), "QN:" + queue->QueueRef,
                                 "QD:" + queue->QueueName, CallField(call), CallIndexField(call)}));
    switch (kind) {
    case crtAttachDataPkt:
        // Packets can be attached only while the call may be acted on. A request without a packet
        // list gets 49, after the state check and its 11.
        if (!MayActOn(call)) return answer(kInvalidState);
        if (!request->Packets) return answer(kNoPackets);
        request->Packets->MovePackets(call->InboundInfo->Packets());
        return answer(kSuccess);
    case crtDetachDataPkt:
        if (!MayActOn(call)) return answer(kInvalidState);
        // Having nothing to remove, on either side, still counts as success.
        if (request->Packets && call->InboundInfo->DataPackets) request->Packets->RemovePackets(*call->InboundInfo->DataPackets);
        return answer(kSuccess);
    case crtRouteCall: return RouteCallRequest(event, *request, call, trace);
    case crtAcceptCall: return AcceptCallRequest(event, *request, call, trace);
    case crtCallCompletion: return CompleteCallRequest(event, *request, call, trace);
    case crtDQDC: return DeleteDataCallRequest(event, *request, call, trace);
    default:
        return answer(kInvalidState);
    }
}

}  // namespace server
