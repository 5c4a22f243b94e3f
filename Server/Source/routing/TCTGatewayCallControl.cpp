// Call control, the CT gateway's: the clients' call-control requests at
// their own devices (teCallControlRequest), checked here and sent to the CT
// link with the client registered for the CT link's answer; and the engine's
// own deferred call-control actions (teCallControl) through the routing
// thread's single call-control entry, ICallControl (the thread's, defined
// here with the requests it sends). The environment registers the handlers;
// its entry points of the same names forward here.
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TCTGateway.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/platform/cti/ttapi.h"

namespace server {

// ---- the routing thread's call-control entry

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Works in two passes over the kind: the first switch picks the names and the step number, the
// second sends the request to the driver and traces it on both sides. The result tells the cases
// apart: 0 for a kind the first switch does not know, -1 when there is no driver wrapper,
// otherwise what the driver returned. Nothing here files a pending request or hands the result to
// the CT recovery.
int32_t TICDRouteThread::ICallControl(TICDCTEvent kind, TICDCallItem* call, const std::string* text,
                                      TDeviceQueueItem* device, TICDCallItem* secondCall)
{
    // The debug code moves from 8500 on entry to the kind's step and to 8599 on leaving. The early
    // return for an unknown kind sets 8599 as well, so a new exit has to do the same or the code
    // stays at a step that is over.
    SetDebugCode(8500);
    // The operation's name in the first fields, its name in the request's
    // call text and in the response's, and the step number.
    const char* op = nullptr;
    const char* callText = nullptr;
    const char* responseText = nullptr;
    int32_t step = 0;
    switch (kind) {
        case cteTAnswerCall: op = callText = responseText = "TAnswerCall"; step = 8510; break;
        case cteTClearCall: op = callText = responseText = "TClearCall"; step = 8515; break;
        case cteTHoldCall: op = callText = responseText = "THoldCall"; step = 8520; break;
        case cteTRetrieveCall: op = callText = responseText = "TRetrieveCall"; step = 8525; break;
        case cteTDeflectCall: op = callText = responseText = "TDeflectCall"; step = 8530; break;
        case cteTMakeCall: op = callText = responseText = "TMakeCall"; step = 8535; break;
        case cteTDirectTransfer: op = callText = responseText = "TDirectTransfer"; step = 8540; break;
        case cteTConsultationTransfer: op = callText = responseText = "TConsultationTransfer"; step = 8550; break;
        case cteTDialCall: op = callText = responseText = "TDialCall"; step = 8560; break;
        case cteTAlternateCall: op = callText = responseText = "TAlternateCall"; step = 8570; break;
        case cteTBlindTransfer: op = callText = responseText = "TBlindTransfer"; step = 8580; break;
        // The one kind whose texts differ: the request and response titles and the call text keep
        // the cte prefix, while the result is traced as "TConferenceTransfer() = 0".
        case cteTConferenceTransfer:
            op = callText = "cteTConferenceTransfer";
            responseText = "TConferenceTransfer";
            step = 8580;
            break;
        default: break;  // no request of this kind here
    }
    // op is still null only when the switch matched no kind. This return comes before any trace or
    // driver call, so such an action leaves no line in the router trace.
    if (!op) {
        SetDebugCode(8599);
        return 0;
    }
    SetDebugCode(step);
    ITTSAPI* api = env_.TTSAPI();
    // A missing call becomes -1, both in the trace and in the id handed to the driver. A make-call
    // needs neither id.
    const int32_t callId = call ? call->CallID : -1;
    const int32_t secondId = secondCall ? secondCall->CallID : -1;
    const std::string c = std::to_string(callId);
    const std::string s = std::to_string(secondId);
    const std::string number = device ? device->Number() : std::string();
    const std::string destination = text ? *text : std::string();
    const std::string cf = CallField(call);
    const std::string cif = CallIndexField(call);
    const std::string name = CTEventName(kind);
    const std::string request = std::string(op) + "(Request)";
    const std::string response = std::string(op) + "(Response)";
    // Read once, so that the request and the response line of one action appear together or not at
    // all, even if tracing is switched while the driver call runs.
    const bool trace = env_.RouterTraceOn();
    // Appends each field in quotes behind a comma, so 4711 becomes ,"4711". The quotes are put on
    // here, which is why a caller that joins two values in one field has to supply the comma and
    // quote between them itself.
    auto line = [&](const std::string& which, std::initializer_list<std::string> fields) {
        std::string out = CTTraceFields({"ICallControl", name, which});
        for (const std::string& f : fields) out += ",\"" + f + "\"";
        env_.TraceRouter(out);
    };
    // Stays -1 when there is no driver wrapper; the response line is then still traced and shows
    // -1.
    int32_t result = -1;
    const std::string done = std::string(responseText) + "() = ";
    switch (kind) {
        case cteTAnswerCall:
        case cteTClearCall:
        case cteTHoldCall:
        case cteTRetrieveCall:
            if (trace) line(request, {cf, cif, number, std::string(callText) + "(" + c + "," + Quoted(number) + ")"});
            // The four requests share a shape, call id and device number, and differ only in the
            // driver method. The last else stands for retrieve, so a kind added to these case
            // labels needs its own test before it.
            if (api) {
                if (kind == cteTAnswerCall) result = api->AnswerCall(callId, number);
                else if (kind == cteTClearCall) result = api->ClearCall(callId, number);
                else if (kind == cteTHoldCall) result = api->HoldCall(callId, number);
                else result = api->RetrieveCall(callId, number);
            }
            if (trace) line(response, {cf, cif, number, done + std::to_string(result)});
            break;
        case cteTDeflectCall:
            if (trace) line(request, {cf, cif, number, destination, "TDeflectCall(" + c + "," + Quoted(destination) + ")"});
            if (api) result = api->DeflectCall(callId, destination);
            if (trace) line(response, {cf, cif, number, destination, done + std::to_string(result)});
            break;
        case cteTMakeCall:
            if (trace) line(request, {number, destination, "TMakeCall(" + Quoted(number) + "," + Quoted(destination) + ")"});
            // The only request here that names no call: the driver gets just the device's number
            // and the destination, and the trace leaves out the call fields.
            if (api) result = api->MakeCall(number, destination);
            if (trace) line(response, {number, destination, done + std::to_string(result)});
            break;
        case cteTDirectTransfer:
        case cteTAlternateCall:
            // The two values share one field, joined by comma and quote.
            if (trace)
                line(request, {cf, cif, s + ",\"" + number, std::string(callText) + "(" + c + "," + s + "," + Quoted(number) + ")"});
            // With call 10 and second call 20, a direct transfer reaches the driver as (10, 20,
            // number) and an alternate as (20, 10, number).
            if (api) {
                // The alternate names the second call first to the driver.
                if (kind == cteTDirectTransfer) result = api->DirectTransfer(callId, secondId, number);
                else result = api->AlternateCall(secondId, callId, number);
            }
            if (trace) line(response, {cf, cif, CallField(secondCall), CallIndexField(secondCall), number, done + std::to_string(result)});
            break;
        default:  // consultation, dial, blind and conference transfer
            if (trace)
                line(request, {cf, cif, number + ",\"" + destination,
                               std::string(callText) + "(" + c + "," + Quoted(number) + "," + Quoted(destination) + ")"});
            if (api) {
                // Only the four kinds named at the default label get this far, because unknown
                // kinds have returned above. The final else takes whatever is left: a kind added
                // to the first switch without a case in this one would be sent as a conference
                // transfer.
                if (kind == cteTConsultationTransfer) result = api->ConsultationTransfer(callId, number, destination);
                else if (kind == cteTDialCall) result = api->DialCall(callId, number, destination);
                else if (kind == cteTBlindTransfer) result = api->BlindTransfer(callId, number, destination);
                else result = api->ConferenceTransfer(callId, number, destination);
            }
            if (trace) line(response, {cf, cif, number, destination, done + std::to_string(result)});
            break;
    }
    SetDebugCode(8599);
    return result;
}

// Unpacks a deferred action and runs it through ICallControl. No client is involved and the result
// is not used here, so the response trace line is where the outcome shows.
void TCTGateway::HandleCallControl(TTimerEventQueueItem& event)
{
    // Only the low byte holds the kind: a Number of 0x0105 gives kind 5. Higher bits are ignored.
    const auto kind = static_cast<TICDCTEvent>(event.Data.Number & 0xFF);
    if (env_.RouterTraceOn()) env_.TraceRouter(TraceFields({"teCallControl", "EventNotify", "ET:" + std::to_string(kind)}));
    // Take moves the text out of the event, and this pointer keeps it alive until ICallControl
    // returns. An action without text gives null, which ICallControl turns into an empty
    // destination.
    std::unique_ptr<std::string> text = event.Value.Take<std::string>();
    env_.RouteThread()->ICallControl(kind, event.Call, text.get(), event.Device, event.EnquiryCall);
}

// ---- the clients' call-control requests

namespace {

// The answer code for success is -1, not 0. It is sent directly only where no CT request is
// needed, in ClearWithoutConnection.
constexpr int32_t kSuccess = -1;

// The table is indexed by the request type, so its order must match the enumeration: index 5 gives
// "ccrTMakeCall". The bound is crrTDialCMC, the last entry; a type added after it needs both a new
// name and a new bound, and until then is traced as "ccrTUnknown", as is a negative value.
const char* RequestTypeName(int32_t kind)
{
    static const char* const names[] = {
        "ccrTAnswerCall",     "ccrTClearCall",      "ccrTHoldCall",           "ccrTRetrieveCall",
        "ccrTDeflectCall",    "ccrTMakeCall",       "ccrTDialCall",           "ccrTDirectTransfer",
        "ccrTConsultationTransfer", "ccrTBlindTransfer", "ccrTConferenceCall", "ccrTAlternateCall",
        "ccrTReconnectCall",  "crrTHostSpecific",   "ccrTMonitorDevice",      "ccrTRecord",
        "crrTIntrude",        "ccrTConferenceTransfer", "ccrTCompleteCall",   "ccrTMonitorDigits",
        "ccrTGenerateDigits", "crrTMonitorTones",   "crrTGenerateTones",      "crrTDND",
        "crrTFWD",            "crrTMWI",            "crrTDialFAC",            "crrTDialCMC"};
    return kind >= 0 && kind <= crrTDialCMC ? names[kind] : "ccrTUnknown";
}

// One request in the handler: the lookups, the checks, the CT request.
class TCallControlRun {
public:
    // Keeps references to the event and the request, so both must outlive the object. It is built
    // for a single request, and the trace switch is read once for the whole run.
    TCallControlRun(TICDEnvironment& env, TTimerEventQueueItem& event, TCallControlDeviceRequest& request)
        : env_(env), event_(event), r_(request), device_(request.Device), trace_(env.RouterTraceOn())
    {
    }

    // Checks the device, then branches on the request type. Each request ends in one outcome: a
    // refusal or direct answer through Answer, or a Send, after which the CT recovery owns the
    // client. The checks answer the client themselves when they fail, so a caller only has to
    // return.
    void Run();

private:
    // Run's steps: the requests on one call, the transfers and conferences,
    // and the digits and tones.
    void RunCallRequest(int32_t kind, const std::string& dn, const std::string& dest);
    void RunTransferRequest(int32_t kind, const std::string& dn, const std::string& dest);
    void RunDigitsRequest(int32_t kind, const std::string& dn, const std::string& dest, int32_t data);

    // Answers the client once (nothing without one).
    void Answer(int32_t code)
    {
        // Clearing the client afterwards makes a second Answer do nothing. If the post throws, the
        // client is still set, and the dispatcher can answer it.
        if (r_.Client) env_.PostClientResponse(r_.Client, code, r_.TransactionNumber, event_.Created);
        r_.Client = nullptr;
    }
    // The live connection of the index at the device, or nullptr.
    TICDConnectionItem* Find(int32_t callIndex) const
    {
        // A connection whose call is marked Purge counts as missing, so no request is sent for a
        // call that is being removed.
        if (!device_) return nullptr;
        TICDConnectionItem* c = device_->Connections->FindConnectionByIndex(callIndex);
        return (c && c->Call && !c->Call->Purge) ? c : nullptr;
    }
    // The active connection; answers 50 when there is none.
    bool Active()
    {
        active_ = Find(r_.CallIndex);
        if (!active_) Answer(common::ICDEC_INVALIDCALLID);
        return active_ != nullptr;
    }
    // The active and the held connection; answers 50 when either is missing.
    bool Both()
    {
        // Both lookups are done before the test, so the client gets one answer even when both
        // connections are missing.
        active_ = Find(r_.CallIndex);
        held_ = Find(r_.SecondCallIndex);
        if (!active_ || !held_) Answer(common::ICDEC_INVALIDCALLID);
        return active_ && held_;
    }
    // Answers 11 unless the test holds.
    bool State(bool ok)
    {
        if (!ok) Answer(common::ICDEC_INVALIDSTATE);
        return ok;
    }
    // The connection must not be null; callers run Active or Both first.
    bool In(TICDConnectionItem* c, std::initializer_list<int32_t> states) const
    {
        for (int32_t s : states)
            if (c->State == s) return true;
        return false;
    }
    // The client's right to reach the destination, when one is given;
    // answers 91 when refused.
    bool Reachable(TICDCallItem* call);
    // Sends the CT request, traced, and hands its result with the client
    // to the CT recovery; the client is answered from there on.
    void Send(const std::string& op, const std::string& arguments, TICDCTEvent kind, TICDCallItem* call,
              TICDCallItem* second, bool withDestination, const std::function<int32_t(ITTSAPI&)>& request);
    void ClearWithoutConnection();
    // A request without a destination yields an empty string. Code that must tell "none" from
    // "empty" has to look at HasDestination instead.
    std::string Destination() const { return r_.HasDestination ? r_.Destination : std::string(); }

    TICDEnvironment& env_;
    TTimerEventQueueItem& event_;
    TCallControlDeviceRequest& r_;
    // May be null until Run has refused such a request. Reachable, once a destination is given,
    // and Send use it unchecked and rely on Run having done so.
    TDeviceQueueItem* device_;
    const bool trace_;
    // Both connections are borrowed from the device and stay null until Active, Both or the clear
    // request has looked them up.
    TICDConnectionItem* active_ = nullptr;
    TICDConnectionItem* held_ = nullptr;
};

// Without a destination there is nothing to check and the answer is yes. The call may be null, as
// for a make-call or a forward, where only the device and the destination are judged.
bool TCallControlRun::Reachable(TICDCallItem* call)
{
    if (!r_.HasDestination) return true;
    if (env_.Queues().ResourceAccessPrivilegeForDestination(call, device_, r_.Destination)) return true;
    if (trace_)
        env_.TraceRouter(TraceFields({"teCallControlRequest", RequestTypeName(r_.RequestKind),
                                      "Error(ICDEC_RESOURCEACCESSDENIED)", "TN:" + std::to_string(r_.TransactionNumber),
                                      CallField(call), CallIndexField(call), device_->Number(),
                                      "Target:" + r_.Destination}));
    Answer(common::ICDEC_RESOURCEACCESSDENIED);
    return false;
}

// The common end of each request that passes its checks. The request function runs inside this
// method, before it returns, which is why the callers' lambdas may capture their locals by
// reference; storing it for later would leave those references dangling.
void TCallControlRun::Send(const std::string& op, const std::string& arguments, TICDCTEvent kind, TICDCallItem* call,
                           TICDCallItem* second, bool withDestination, const std::function<int32_t(ITTSAPI&)>& request)
{
    // The event is made to carry the calls the request really acts on, replacing what it held
    // before. Both are null for requests at the device alone, such as a plain make-call.
    event_.Call = call;
    event_.EnquiryCall = second;
    const std::string number = device_->Number();
    if (trace_)
        env_.TraceRouter(CTTraceFields({"teCallControlRequest", op + "(Request)", CallField(call), CallIndexField(call),
                                        number, op + "(" + arguments + ")"}));
    ITTSAPI* api = env_.TTSAPI();
    // Without a driver wrapper the request function is not run at all and the result is -1, which
    // goes to the recovery like any other result.
    const int32_t result = api ? request(*api) : -1;
    TICDClientConn* client = r_.Client;
    // The order matters: the client stays set while the driver call runs, so an exception there
    // still gets it answered by the dispatcher, and it is cleared before the hand-over, so that it
    // cannot be answered twice.
    r_.Client = nullptr;  // the CT recovery answers from here on
    // The second call comes before the call in this parameter list, the reverse of Send's own.
    // Both have the same type, so a swap would compile unnoticed.
    env_.CTInlineRecoveryDP(client, r_.TransactionNumber, withDestination ? Destination() : std::string(), device_,
                            second, call, kind, result);
    if (trace_)
        env_.TraceRouter(CTTraceFields({"teCallControlRequest", op + "(Response)", CallField(call), CallIndexField(call),
                                        number, op + "() = " + std::to_string(result)}));
}

// Reached when a clear request finds no live connection. If the client clears index 7 while a
// transfer detection is pending on a call whose inbound identifier is 7, it is answered with
// success and nothing is sent to the CT link. Any other index is answered 50.
void TCallControlRun::ClearWithoutConnection()
{
    // A call just transferred away: the device waits for the transfer to be
    // detected, and the call is already on its way out.
    TTimerEventQueueItem* pending = device_ ? device_->TransferEvent : nullptr;
    TICDCallItem* call = pending ? pending->Call : nullptr;
    // The call is tested for null before its identifiers are read. The outbound identifier counts
    // only when this device is the call's outbound device; the inbound one is compared without
    // such a condition.
    if (device_ && device_->TransferEventType == teTransferDetect && call &&
        (call->InboundInfo->CallIdentifier == r_.CallIndex ||
         (call->OutboundDevice == device_ && call->OutboundInfo->CallIdentifier == r_.CallIndex))) {
        if (trace_) env_.TraceRouter(TraceFields({"ClearCall.teTransferDetect", CallField(call), CallIndexField(call)}));
        Answer(kSuccess);
        return;
    }
    if (trace_) env_.TraceRouter(TraceFields({"ClearCall.Error(ICDEC_INVALIDCALLID)", "CI:" + std::to_string(r_.CallIndex)}));
    Answer(common::ICDEC_INVALIDCALLID);
}

std::string CallIdText(const TICDCallItem* c) { return std::to_string(c ? c->CallID : -1); }
std::string Quote(const std::string& t) { return "'" + t + "'"; }

// Each case looks up the connection, then tests the state where one is required, then the right to
// the destination. The order decides which code a client sees when several checks would fail.
void TCallControlRun::RunCallRequest(int32_t kind, const std::string& dn, const std::string& dest)
{
    switch (kind) {
    case ccrTAnswerCall:
    case ccrTHoldCall:
    case ccrTRetrieveCall: {
        if (!Active()) return;
        // Answer needs a ringing call, hold a connected one, retrieve a held one. A hold request
        // for a call that is still ringing is therefore answered 11 and not sent.
        const int32_t need = kind == ccrTAnswerCall ? DEVT_RINGINGIN : kind == ccrTHoldCall ? DEVT_CONNECTED : DEVT_ONHOLD;
        if (!State(active_->State == need)) return;
        TICDCallItem* call = active_->Call;
        const std::string op = kind == ccrTAnswerCall ? "TAnswerCall" : kind == ccrTHoldCall ? "THoldCall" : "TRetrieveCall";
        const TICDCTEvent ct = kind == ccrTAnswerCall ? cteTAnswerCall : kind == ccrTHoldCall ? cteTHoldCall : cteTRetrieveCall;
        return Send(op, CallIdText(call) + "," + Quote(dn), ct, call, nullptr, false, [&](ITTSAPI& api) {
            if (kind == ccrTAnswerCall) return api.AnswerCall(call->CallID, dn);
            if (kind == ccrTHoldCall) return api.HoldCall(call->CallID, dn);
            return api.RetrieveCall(call->CallID, dn);
        });
    }
    case ccrTClearCall: {
        // Uses Find instead of Active, because Active would answer 50 at once and the transfer
        // case in ClearWithoutConnection would never be tried. No state is required: a call can be
        // cleared in whatever state it is.
        active_ = Find(r_.CallIndex);
        if (!active_) return ClearWithoutConnection();
        TICDCallItem* call = active_->Call;
        return Send("TClearCall", CallIdText(call) + "," + Quote(dn), cteTClearCall, call, nullptr, false,
                    [&](ITTSAPI& api) { return api.ClearCall(call->CallID, dn); });
    }
    case ccrTDeflectCall: {
        // The short circuit keeps it to one answer: when Active has already refused, the state is
        // neither tested nor read from the null connection.
        if (!Active() || !State(active_->State == DEVT_RINGINGIN)) return;
        TICDCallItem* call = active_->Call;
        if (!Reachable(call)) return;
        return Send("TDeflectCall", CallIdText(call) + "," + Quote(dest), cteTDeflectCall, call, nullptr, true,
                    [&](ITTSAPI& api) { return api.DeflectCall(call->CallID, dest); });
    }
    case ccrTMakeCall:
        // There is no call yet, so the right is checked for the device alone. A request without a
        // destination passes and goes to the driver with an empty one.
        if (!Reachable(nullptr)) return;
        return Send("TMakeCall", Quote(dn) + "," + Quote(dest), cteTMakeCall, nullptr, nullptr, true,
                    [&](ITTSAPI& api) { return api.MakeCall(dn, dest); });
    case ccrTDialCall: {
        if (!Active()) return;
        TICDCallItem* call = active_->Call;
        if (!Reachable(call)) return;
        return Send("TDialCall", CallIdText(call) + "," + Quote(dn) + "," + Quote(dest), cteTDialCall, call, nullptr, true,
                    [&](ITTSAPI& api) { return api.DialCall(call->CallID, dn, dest); });
    }
    case crrTDialFAC:
    case crrTDialCMC: {
        if (!Active()) return;
        TICDCallItem* call = active_->Call;
        // The code is an authorisation or client matter code: never traced.
        const bool fac = kind == crrTDialFAC;
        // The destination field holds the code here, not a number to reach, so Reachable is not
        // asked. The trace shows '****', while the driver and the recovery get the real value.
        return Send(fac ? "TDialFAC" : "TDialCMC", CallIdText(call) + "," + Quote(dn) + "," + Quote("****"),
                    fac ? cteTDialFAC : cteTDialCMC, call, nullptr, true, [&](ITTSAPI& api) {
                        return fac ? api.DialFAC(call->CallID, dn, dest) : api.DialCMC(call->CallID, dn, dest);
                    });
    }
    // Returns without answering. Run passes only the types handled above, so a type added to Run's
    // list needs a case here too, or its client gets no answer from this run.
    default:
        return;
    }
}

void TCallControlRun::RunTransferRequest(int32_t kind, const std::string& dn, const std::string& dest)
{
    switch (kind) {
    case ccrTDirectTransfer: {
        // Needs two connections: CallIndex names the active one and SecondCallIndex the held one.
        if (!Both()) return;
        if (!State(held_->State == DEVT_ONHOLD && In(active_, {DEVT_RINGINGOUT, DEVT_CONNECTED}))) return;
        TICDCallItem* call = active_->Call;
        TICDCallItem* heldCall = held_->Call;
        // The driver gets the held call first: with active call 10 and held call 20 it is
        // DirectTransfer(20, 10, dn). The recovery is given the active call as the call and the
        // held one as the second.
        return Send("TDirectTransfer", CallIdText(heldCall) + "," + CallIdText(call) + "," + Quote(dn), cteTDirectTransfer, call,
                    heldCall, false, [&](ITTSAPI& api) { return api.DirectTransfer(heldCall->CallID, call->CallID, dn); });
    }
    case ccrTConsultationTransfer:
    case ccrTConferenceTransfer:
    case ccrTBlindTransfer: {
        // Connected and held calls are both accepted, but they part ways below: a held call cannot
        // go on to the consultation or conference request itself.
        if (!Active() || !State(In(active_, {DEVT_CONNECTED, DEVT_ONHOLD}))) return;
        TICDCallItem* call = active_->Call;
        if (!Reachable(call)) return;
        // Tested before the held state, so a blind transfer goes out as such for a held call too.
        // For the other two types a held call becomes MakeCall(dn, dest), filed as a make-call but
        // with the held call attached, where a client's plain make-call carries none.
        if (kind == ccrTBlindTransfer)
            return Send("TBlindTransfer", CallIdText(call) + "," + Quote(dn) + "," + Quote(dest), cteTDefaultRequest, call, nullptr,
                        true, [&](ITTSAPI& api) { return api.BlindTransfer(call->CallID, dn, dest); });
        // A held call: the consultation starts with a new call from the device.
        if (active_->State == DEVT_ONHOLD)
            return Send("TMakeCall", Quote(dn) + "," + Quote(dest), cteTMakeCall, call, nullptr, true,
                        [&](ITTSAPI& api) { return api.MakeCall(dn, dest); });
        // Only a connected call gets here, since the held one has returned above.
        const bool consult = kind == ccrTConsultationTransfer;
        return Send(consult ? "TConsultationTransfer" : "TConferenceTransfer",
                    CallIdText(call) + "," + Quote(dn) + "," + Quote(dest), consult ? cteTConsultationTransfer : cteTConferenceTransfer,
                    call, nullptr, true, [&](ITTSAPI& api) {
                        return consult ? api.ConsultationTransfer(call->CallID, dn, dest)
                                       : api.ConferenceTransfer(call->CallID, dn, dest);
                    });
    }
    case ccrTConferenceCall:
    case ccrTAlternateCall:
    case ccrTReconnectCall: {
        if (!Both()) return;
        // Reconnect takes the active call in any state, for instance while it is still ringing
        // out. Conference and alternate need it connected. All three need the second call on hold.
        const bool activeOk = kind == ccrTReconnectCall || active_->State == DEVT_CONNECTED;
        if (!State(held_->State == DEVT_ONHOLD && activeOk)) return;
        TICDCallItem* call = active_->Call;
        TICDCallItem* heldCall = held_->Call;
        const std::string op = kind == ccrTConferenceCall ? "TConferenceCall"
                               : kind == ccrTAlternateCall ? "TAlternateCall"
                                                           : "TReconnectCall";
        // Of these three only the alternate is filed under its own request kind; the other two go
        // to the recovery as cteTDefaultRequest. The driver gets the held call first in each case.
        return Send(op, CallIdText(heldCall) + "," + CallIdText(call) + "," + Quote(dn),
                    kind == ccrTAlternateCall ? cteTAlternateCall : cteTDefaultRequest, call, heldCall, false,
                    [&](ITTSAPI& api) {
                        if (kind == ccrTConferenceCall) return api.ConferenceCall(heldCall->CallID, call->CallID, dn);
                        if (kind == ccrTAlternateCall) return api.AlternateCall(heldCall->CallID, call->CallID, dn);
                        return api.ReconnectCall(heldCall->CallID, call->CallID, dn);
                    });
    }
    default:
        return;
    }
}

void TCallControlRun::RunDigitsRequest(int32_t kind, const std::string& dn, const std::string& dest, int32_t data)
{
    switch (kind) {
    case ccrTMonitorDigits:
    case ccrTGenerateDigits:
    case crrTMonitorTones:
    case crrTGenerateTones: {
        // One check serves all four types: the call must be connected or on hold, otherwise the
        // answer is 11.
        if (!Active() || !State(In(active_, {DEVT_CONNECTED, DEVT_ONHOLD}))) return;
        TICDCallItem* call = active_->Call;
        const int32_t id = call->CallID;
        if (kind == ccrTMonitorDigits)
            return Send("TLineMonitorDigits", CallIdText(call) + "," + Quote(dn) + "," + std::to_string(data), cteTDefaultRequest,
                        call, nullptr, false, [&](ITTSAPI& api) { return api.LineMonitorDigits(id, dn, data); });
        if (kind == ccrTGenerateDigits) {
            // Only the first character is sent: "123" generates the digit 1. An empty or missing
            // destination gives the null character.
            const char digit = dest.empty() ? '\0' : dest[0];
            return Send("TLineGenerateDigit", CallIdText(call) + "," + Quote(dn) + "," + std::to_string(data),
                        cteTDefaultRequest, call, nullptr, false,
                        [&](ITTSAPI& api) { return api.LineGenerateDigit(id, dn, digit, data); });
        }
        // SecondCallIndex is not a call index for this type. It is passed to the driver as a plain
        // argument ahead of the request data, and no second connection is looked up.
        if (kind == crrTMonitorTones)
            return Send("TLineMonitorTone", CallIdText(call) + "," + Quote(dn) + "," + std::to_string(r_.SecondCallIndex),
                        cteTDefaultRequest, call, nullptr, false,
                        [&](ITTSAPI& api) { return api.LineMonitorTone(id, dn, r_.SecondCallIndex, data); });
        return Send("TLineGenerateTone", CallIdText(call) + "," + Quote(dn) + "," + std::to_string(data), cteTDefaultRequest,
                    call, nullptr, false, [&](ITTSAPI& api) {
                        // Passes null rather than an empty string when no destination came with
                        // the request. The pointer refers to the request's own string, which lives
                        // beyond the driver call.
                        return api.LineGenerateTone(id, dn, data, r_.HasDestination ? r_.Destination.c_str() : nullptr);
                    });
    }
    default:
        return;
    }
}

void TCallControlRun::Run()
{
    const int32_t kind = r_.RequestKind;
    if (trace_)
        env_.TraceRouter(TraceFields({"teCallControlRequest", "Request", "CI:" + std::to_string(r_.CallIndex),
                                      device_ ? device_->Number() : std::string("Nil"),
                                      std::string("ET:") + RequestTypeName(kind)}));
    // Every request acts at a device: without one it is refused.
    if (!device_) return Answer(common::ICDEC_INVALIDSTATE);
    const std::string dn = device_->Number();
    const std::string dest = Destination();
    const int32_t data = r_.RequestData;
    switch (kind) {
    case ccrTAnswerCall:
    case ccrTHoldCall:
    case ccrTRetrieveCall:
    case ccrTClearCall:
    case ccrTDeflectCall:
    case ccrTMakeCall:
    case ccrTDialCall:
    case crrTDialFAC:
    case crrTDialCMC:
        return RunCallRequest(kind, dn, dest);
    case ccrTDirectTransfer:
    case ccrTConsultationTransfer:
    case ccrTConferenceTransfer:
    case ccrTBlindTransfer:
    case ccrTConferenceCall:
    case ccrTAlternateCall:
    case ccrTReconnectCall:
        return RunTransferRequest(kind, dn, dest);
    case crrTHostSpecific: {
        // Looks the connection up directly instead of through Find, because two cases must stay
        // apart: no connection at the index makes it a request for the device, while a connection
        // whose call is missing or being purged is refused with 50. Find would return null for
        // both and send the second as a device request.
        TICDConnectionItem* c = device_->Connections->FindConnectionByIndex(r_.CallIndex);
        const int32_t length = static_cast<int32_t>(dest.size());
        if (!c)
            return Send("THostRequestDevice", Quote(dn) + "," + Quote(dest) + "," + std::to_string(length), cteTDefaultRequest,
                        nullptr, nullptr, true, [&](ITTSAPI& api) { return api.HostRequestDevice(dn, dest, length); });
        if (!c->Call || c->Call->Purge) return Answer(common::ICDEC_INVALIDCALLID);
        TICDCallItem* call = c->Call;
        // Unlike the device form above, the recovery gets an empty destination here; the host text
        // goes to the driver only.
        return Send("THostRequestCall", CallIdText(call) + "," + Quote(dn) + "," + Quote(dest) + "," + std::to_string(length),
                    cteTDefaultRequest, call, nullptr, false,
                    [&](ITTSAPI& api) { return api.HostRequestCall(call->CallID, dn, dest, length); });
    }
    case ccrTMonitorDevice: {
        // A device that is already monitored is refused with 11, so monitoring is not started a
        // second time.
        if (!State(!device_->MonitorInd)) return;
        // The device's monitor type as the privilege the start takes.
        const uint8_t privilege = device_->MonitorType == MT_CONTROL ? 1 : 0;
        // Goes through the environment's seam and not the driver wrapper, and gives -1 when no
        // seam is set. Send still runs it only if a driver wrapper exists.
        return Send("MonitorStartDevice", Quote(dn) + "," + std::to_string(privilege), cteTDefaultRequest, nullptr, nullptr,
                    false, [&](ITTSAPI&) {
                        return env_.Seams.MonitorStartDevice ? env_.Seams.MonitorStartDevice(device_, privilege) : -1;
                    });
    }
    case ccrTCompleteCall: {
        if (!Active()) return;
        // These are states of a call that has not been connected; a connected or held one is
        // answered 11.
        if (!State(In(active_, {DEVT_RINGINGOUT, DEVT_FAIL, DEVT_DIALING, DEVT_PROCEEDING}))) return;
        TICDCallItem* call = active_->Call;
        return Send("TCallCompletion", CallIdText(call) + "," + Quote(dn) + "," + std::to_string(data), cteTDefaultRequest, call,
                    nullptr, false, [&](ITTSAPI& api) { return api.CallCompletion(call->CallID, dn, data); });
    }
    case ccrTMonitorDigits:
    case ccrTGenerateDigits:
    case crrTMonitorTones:
    case crrTGenerateTones:
        return RunDigitsRequest(kind, dn, dest, data);
    case crrTDND:
        // Do-not-disturb concerns the device alone, so no connection is looked up and both calls
        // stay null.
        return Send("TSetDoNotDisturb", Quote(dn) + "," + std::to_string(data), cteTDefaultRequest, nullptr, nullptr, false,
                    [&](ITTSAPI& api) { return api.SetDoNotDisturb(dn, data); });
    case crrTFWD:
        // The forwarding destination is checked as every other destination.
        if (!Reachable(nullptr)) return;
        // CallIndex is handed to the driver as an argument of the forward here and names no
        // connection, so it is not looked up.
        return Send("TSetForward", Quote(dn) + "," + std::to_string(r_.CallIndex) + "," + Quote(dest) + "," + std::to_string(data),
                    cteTDefaultRequest, nullptr, nullptr, true,
                    [&](ITTSAPI& api) { return api.SetForward(dn, r_.CallIndex, dest, data); });
    case crrTMWI:
        return Send("TSetMWI", Quote(dn) + "," + std::to_string(data), cteTDefaultRequest, nullptr, nullptr, false,
                    [&](ITTSAPI& api) { return api.SetMWI(dn, data); });
    default:  // recording, intrusion and unknown types are not served here
        // Traces the type as a number, so a value outside the name table can still be identified.
        if (trace_) env_.TraceRouter(TraceFields({"teCallControlRequest", "Error(ICDEC_INVALIDSTATE)", "ET:" + std::to_string(kind)}));
        return Answer(common::ICDEC_INVALIDSTATE);
    }
}

}  // namespace

void TCTGateway::HandleCallControlRequest(TTimerEventQueueItem& event)
{
    // Get leaves the request in the event, unlike Take in HandleCallControl, so the dispatcher can
    // still find the client there after an exception. An event without a request is dropped, as
    // there is no client to answer.
    TCallControlDeviceRequest* request = event.Value.Get<TCallControlDeviceRequest>();
    if (!request) return;
    // An exception leaves the client still set: the dispatcher answers it
    // ICDEC_NOTROUTED and frees the request with the event.
    TCallControlRun(env_, event, *request).Run();
}

}  // namespace server
