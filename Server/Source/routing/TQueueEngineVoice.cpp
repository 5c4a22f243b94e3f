// In-queue voice: one state machine per call (ProcessCallVoice) that takes a
// waiting call to a voice port, lets the voice server play to it and brings
// it back, with its companions (stop, clear, port release, recovery), and the
// two dispatcher cases that feed it: the voice enquiry call's telephony
// events (teVoiceCallEvent) and the voice server's answers (teVoiceNotify).
// The queue engine's; the environment registers the handlers and the voice
// seams, and its entry points of the same names forward here.
//
// All of it runs on the routing thread under the routing lock. The voice
// server is never called directly: requests leave through
// OnVoiceRequestEvent and its answers are posted back as events, so a
// notification may describe a call or port that has changed since; every
// case checks the call is still where it expects it first.
#include <cmath>
#include <functional>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "Server/Source/routing/TSystemCallObjectList.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Configuration values of the modes read here.

enum : uint8_t { ctmStrict = 1, ctmVariable = 2, ctmComposite = 3 };
enum : uint8_t { cbtmOneStep = 2, ostpmFlexible = 2 };
enum : uint8_t { sdmConsultation = 1, sdmBlind = 2 };
enum : uint8_t { rtmBlind = 2, rdmDevice = 2 };

// Voice requests and notification codes.
enum : int32_t { vrtGetPort = 1, vrtPlayMsg = 2, vrtStopMsg = 3, vrtPlayScript = 4, vrtStopScript = 5, vrtFreePort = 6, vrtPortAnswer = 7 };
enum : int32_t {
    vstAllocPort = 0,
    vstPlayMsg = 1,
    vstStopMsg = 2,
    vstPlayScript = 3,
    vstStopScript = 4,
    vstFreePort = 5,
    vstFailure = 6,
    vstVoiceLost = 7,
    vstPortAnswer = 8,
};

bool Ringing(int32_t e) { return e == DEVT_RINGINGIN || e == DEVT_RINGINGOUT; }
bool Connected(int32_t e) { return e == DEVT_CONNECTED; }
bool Held(int32_t e) { return e == DEVT_ONHOLD; }

const char* ActionName(int action)
{
    static const char* const names[] = {"vatNone", "vatDisabled", "vatError",  "vatEvent",  "vatOut",  "vatOutCall",
                                        "vatVoiceInteract", "vatIn", "vatInCall", "vatTidyUp", "vatVoid"};
    return action >= 0 && action <= 10 ? names[action] : "vat?";
}

// What a teVoiceNotify carries besides its code and number: the value
// device (a granted port, a failure's second device) and a script's outcome.
struct TVoiceNotifyPayload {
    TDeviceQueueItem* ValueDevice = nullptr;
    std::unique_ptr<TVoiceEventOutcome> Outcome;
};

bool AtDevice(const TICDCallItem* call, const TDeviceQueueItem* device)
{
    return call && device && device->SystemCalls && device->SystemCalls->ContainsCall(call);
}

}  // namespace

void TQueueEngine::ProcessVoiceServerResponse(int32_t code, TICDCallItem* call, TDeviceQueueItem* device,
                                                 TDeviceQueueItem* valueDevice, int64_t value,
                                                 std::unique_ptr<TVoiceEventOutcome> outcome)
{
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "ProcessVoiceServerResponse", "Generate(" + TimerEventTypeName(teVoiceNotify) + ")"}));
    auto event = env_.NewEvent(teVoiceNotify);
    event->Device = device;
    event->Call = call;
    event->RequestType = rtInterface;
    event->Data.Number = code;
    event->Value.Number = value;
    if (valueDevice || outcome) {
        auto payload = std::make_unique<TVoiceNotifyPayload>();
        payload->ValueDevice = valueDevice;
        payload->Outcome = std::move(outcome);
        event->Value.Set(std::move(payload));
    }
    env_.PostEvent(std::move(event));
}

// ---- the state machine

namespace {

// One decision of ProcessCallVoice: the call, its state's name for the CT
// traces, and the CT request forms of the machine.
class TVoiceStep {
public:
    // The CT request: routine tag, kind, call sent, second call, device,
    // destination, call of the recovery.
    using TSender = std::function<void(const std::string&, TICDCTEvent, TICDCallItem*, TICDCallItem*, TDeviceQueueItem*,
                                       const std::string&, TICDCallItem*)>;

    TVoiceStep(TICDEnvironment& env, TICDCallItem* call, TSender send)
        : env_(env), call_(call), cfg_(env.StaticDetails() ? env.StaticDetails()->CfgDetails.get() : nullptr),
          send_(std::move(send))
    {
    }

    uint8_t Cfg(uint8_t TICDCfgDetails::*field) const { return cfg_ ? cfg_->*field : 0; }
    const TICDCfgDetails* Config() const { return cfg_; }

    void Trace(std::initializer_list<std::string> words) const
    {
        if (!env_.RouterTraceOn()) return;
        std::string line = TraceFields({"TIEnv", "CVP"});
        for (const std::string& w : words) line += ",\"" + w + "\"";
        line += ",\"" + CallField(call_) + "\",\"" + CallIndexField(call_) + "\"";
        env_.TraceRouter(line);
    }

    // The wrap-up guard: true when the work must wait (a teCallWrapup with
    // action 8 will come back).
    bool Deferred() const { return env_.Queues().GenerateCallWrapup(8, call_, nullptr); }

    // A request with the duplicate check: false when the same kind is
    // already under way for the call (the decision then ends).
    bool Request(TICDCTEvent kind, TDeviceQueueItem* device, const std::string& destination = std::string(),
                 TICDCallItem* subject = nullptr, TICDCallItem* second = nullptr)
    {
        if (env_.CallStateAssignment(call_, kind)) return false;
        Send(kind, subject ? subject : call_, second, device, destination, call_);
        return true;
    }

    // A request without the duplicate check; `subject` is the call sent,
    // `recoveryCall` and `other` those the CT recovery gets.
    void Send(TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other, TDeviceQueueItem* device,
              const std::string& destination, TICDCallItem* recoveryCall)
    {
        send_(Tag(), kind, subject, other, device, destination, recoveryCall);
    }

    // MakeCall from the call's device: no duplicate check, no call for the
    // recovery.
    void MakeCall(const std::string& destination)
    {
        send_(Tag(), cteTMakeCall, nullptr, nullptr, call_->Device, destination, nullptr);
    }

private:
    std::string Tag() const { return std::string("CVP(") + ActionName(call_->VoiceAction) + ")"; }

    TICDEnvironment& env_;
    TICDCallItem* call_;
    const TICDCfgDetails* cfg_;
    TSender send_;
};

std::string PortNumber(const TICDCallItem* call) { return call->VoicePort ? call->VoicePort->Number() : std::string(); }

}  // namespace

// One decision of ProcessCallVoice: the call, what the decision reads at its
// start (the call's state and queue, the configuration, the transfer mode),
// its CT request forms and the moves the voice states share.
struct TQueueEngine::TCallVoice {
    TCallVoice(TQueueEngine& q, TICDCallItem* c)
        : env(q.env_), call(c),
          step(q.env_, c,
               [&q, c](const std::string& tag, TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other,
                       TDeviceQueueItem* device, const std::string& destination, TICDCallItem* recoveryCall) {
                   // The recovery's second call is the one besides its own call.
                   TICDCallItem* second = subject != recoveryCall ? subject : other;
                   q.DeliveryRequest({tag.c_str(), kind, subject ? subject : c, subject ? subject->CallID : -1,
                                      other ? other->CallID : -1, device, destination, recoveryCall, second});
               }),
          cfg(step.Config()), state(c->EventType), queue(c->Queue),
          transferMode(step.Cfg(&TICDCfgDetails::CallTransferMode))
    {
    }

    // Queue event on or off: a queue that reports its calls to clients
    // hears that the call's voice interaction starts or ends.
    void QueueEvent(bool on)
    {
        if (!queue || !queue->EnumerateCalls) return;
        step.Trace({on ? "EC_VOICE_ON" : "EC_VOICE_OFF"});
        common::FireEvent(env.OnQueueCallChangeEvent, queue, call->InboundInfo.get(), on ? 50 : 51, 34, env.Now());
    }

    // Back to the queue: queue event off, then the queue's offline processing.
    void BackToQueue()
    {
        QueueEvent(false);
        if (queue) queue->QueueOfflineProcessing(call);
    }

    // A pending wrap-up timer of the call goes.
    void RemoveCallWrapup()
    {
        if (call->TimerEventType == teCallWrapup && call->TimerEvent) {
            step.Trace({"Destroy(teCallWrapup)"});
            env.TimerEvents().RemoveEvent(call->TimerEvent);
            call->TimerEvent = nullptr;
            call->TimerEventType = teNone;
        }
    }

    // A teVoiceExpiry timer for the call and its queue, due after `delay` ms.
    void ArmVoiceExpiry(int32_t delay)
    {
        env.Queues().RemoveDeliveryTimer(call);
        auto event = env.NewEvent(teVoiceExpiry);
        event->Call = call;
        event->Queue = queue;
        event->Expiry = common::IncMilliSeconds(env.Now(), delay);
        call->TimerEvent = event.get();
        call->TimerEventType = teVoiceExpiry;
        step.Trace({"Generate(teVoiceExpiry)", "ET:" + std::to_string(delay)});
        env.PostTimerEvent(std::move(event));
    }

    TVoicePortState PortState() const { return call->VoicePort ? call->VoicePort->VoiceState : vpsAvailable; }

    TICDEnvironment& env;
    TICDCallItem* call;
    TVoiceStep step;
    const TICDCfgDetails* cfg;
    const int32_t state;
    TBaseQueue* queue;
    const uint8_t transferMode;
};

void TQueueEngine::ProcessCallVoice(TICDCallItem* call)
{
    const bool trace = RouterTraceOn();
    if (!call || call->Purge || call->VoiceAction <= vatError) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "CVP", "Invalid Status", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace)
        TraceRouter(TraceFields({"TIEnv", "CVP", "Processing", std::to_string(call->VoiceAction), CallField(call), CallIndexField(call)}));
    TCallVoice v(*this, call);
    switch (call->VoiceAction) {
    case vatEvent: VoiceEventDue(v); return;
    case vatOut: VoiceToPort(v); return;
    case vatOutCall:
    case vatInCall: VoiceEnquiryCall(v); return;
    case vatVoiceInteract: VoiceAtPort(v); return;
    case vatIn: VoiceBack(v); return;
    case vatTidyUp: VoiceTidyUp(v); return;
    default: return;
    }
}

// The scheduled message is due: queue event on, then, with no move under
// way, a port for the call (the one it kept, its own voice-enabled device, or
// one asked of the voice server).
void TQueueEngine::VoiceEventDue(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    call->VoiceMessagePlayed = false;
    call->VoiceAction = vatOut;
    v.QueueEvent(true);
    if (call->VoiceProcess != 0) return;
    if (call->VoiceRecovery && call->VoicePort) {
        v.step.Trace({"VoiceRecovery"});
        call->VoicePort->VoiceState = vpsAllocated;
        call->VoiceCall = call;
        call->VoiceAction = vatVoiceInteract;
        call->VoiceRecovery = false;
        ProcessCallVoice(call);
    } else if (call->Device && call->Device->VoiceEnabled) {
        v.step.Trace({"VoiceEnabled"});
        TDeviceQueueItem* port = call->Device;
        call->VoicePort = port;
        port->VoiceState = vpsAllocated;
        port->PortAllocatedTime = Now();
        port->PortCall = call;
        call->VoiceCall = call;
        call->VoiceAction = vatVoiceInteract;
        call->VoiceProcess = 3;
        if (Ringing(v.state)) {
            if (!env_.CallStateAssignment(call, cteTAnswerCall))
                common::FireEvent(env_.OnVoiceRequestEvent, call, call->Device, int32_t{vrtPortAnswer}, int64_t{0}, Now());
        } else {
            ProcessCallVoice(call);
        }
    } else {
        call->VoiceProcess = 1;
        common::FireEvent(env_.OnVoiceRequestEvent, call, call->Device, int32_t{vrtGetPort}, int64_t{0}, Now());
    }
}

// The call goes to its port: deflected, or by the call transfer mode.
void TQueueEngine::VoiceToPort(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    TVoiceStep& step = v.step;
    const int32_t state = v.state;
    if (call->VoiceProcess == 1) {
        if (Connected(state)) step.Request(cteTHoldCall, call->Device);
        return;
    }
    if (step.Cfg(&TICDCfgDetails::VoiceRedirectionMode) == crmDeflect && Ringing(state)) {
        if (step.Deferred()) return;
        if (step.Request(cteTDeflectCall, call->Device, PortNumber(call))) call->VoiceProcess = 2;
        return;
    }
    if (v.transferMode == ctmStrict && (Ringing(state) || Connected(state))) {
        if (step.Request(Ringing(state) ? cteTAnswerCall : cteTHoldCall, call->Device)) call->VoiceProcess = 3;
        return;
    }
    if (v.transferMode == ctmComposite) {
        if (Ringing(state)) {
            if (step.Request(cteTAnswerCall, call->Device)) call->VoiceProcess = 3;
        } else if (Held(state) && call->VoiceProcess < 4) {
            if (step.Request(cteTRetrieveCall, call->Device)) call->VoiceProcess = 3;
        } else if (Connected(state) && call->VoiceProcess < 4) {
            if (step.Deferred()) return;
            if (step.Request(cteTConsultationTransfer, call->Device, PortNumber(call))) call->VoiceProcess = 4;
        }
        return;
    }
    if ((Ringing(state) || Held(state)) && call->VoiceProcess <= 3) {
        call->VoiceProcess = 4;
        step.MakeCall(PortNumber(call));
    }
}

// The voice enquiry call exists (to the port, or back to the return number):
// the blind form when its mode asks for it, else the consultation form.
void TQueueEngine::VoiceEnquiryCall(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    TVoiceStep& step = v.step;
    const int32_t state = v.state;
    TICDCallItem* enquiry = call->VoiceCall;
    const bool out = call->VoiceAction == vatOutCall;
    const int32_t enquiryState = enquiry ? enquiry->EventType : 0;
    // The blind form: answer, swap to the enquiry, hold, then join.
    auto blind = [&](bool enquiryRingingOrConnected) -> bool {
        if (Ringing(state)) {
            step.Request(cteTAnswerCall, call->Device);
            return true;
        }
        if (Connected(state) && enquiry && Held(enquiryState)) {
            if (out) step.Trace({"vatOutCall[Primary->Enquiry]"});
            step.Send(cteTAlternateCall, enquiry, call, call->Device, std::string(), call);
            return true;
        }
        if (Connected(state)) {
            step.Request(cteTHoldCall, call->Device);
            return true;
        }
        if (call->VoiceProcess != 8 && Held(state) && enquiry && enquiryRingingOrConnected) {
            if (step.Deferred()) return true;
            if (GenerateLinkedCallWrapup(8, enquiry, call, nullptr)) return true;
            call->VoiceProcess = 8;
            step.Send(cteTDirectTransfer, call, enquiry, call->Device, std::string(), call);
            return true;
        }
        return false;
    };
    const bool enquiryUp = Ringing(enquiryState) || Connected(enquiryState);
    if (out) {
        const bool script = call->VoiceMessage && call->VoiceMessage->MessageType == vmtScript;
        if (step.Cfg(&TICDCfgDetails::ScriptDeliveryMode) == sdmBlind && script && blind(enquiryUp)) return;
    } else {
        if (call->VoiceProcess == 7) step.Trace({"Invalid State - vptFailed"});
        else if (call->VoiceProcess <= 4) step.Trace({"Invalid State - vptAlerting"});
        if (step.Cfg(&TICDCfgDetails::ReallocationTransferMode) == rtmBlind && blind(enquiryUp)) return;
    }
    if (call->VoiceProcess > 5) {
        if (out && Ringing(state)) {
            step.Request(cteTAnswerCall, call->Device);
        } else if (Connected(state) && enquiry && Held(enquiryState)) {
            step.Send(cteTAlternateCall, enquiry, call, call->Device, std::string(), call);
        } else if (Connected(state)) {
            step.Request(cteTHoldCall, call->Device);
        } else if (call->VoiceProcess != 8 && Held(state) && enquiry && Connected(enquiryState)) {
            if (step.Deferred() || GenerateLinkedCallWrapup(8, enquiry, call, nullptr)) return;
            call->VoiceProcess = 8;
            step.Send(cteTDirectTransfer, call, enquiry, call->Device, std::string(), call);
        }
    } else if (out || call->VoiceProcess == 5) {
        step.Trace({"Invalid State - vptConnected"});
    }
}

// The call is at its port: by the port's state, the message is asked of the
// voice server, or the call starts back.
void TQueueEngine::VoiceAtPort(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    TVoiceStep& step = v.step;
    const int32_t state = v.state;
    TBaseQueue* queue = v.queue;
    const TVoicePortState ps = v.PortState();
    if (ps == vpsAllocated) {
        step.Trace({"vpsAllocated"});
        if (call->VoiceControl == 1) {
            step.Trace({"VC:vctNoVoice"});
            call->VoiceProcess = 0;
            call->VoiceAction = vatIn;
            step.Trace({"Recurse(vatIn)"});
            ProcessCallVoice(call);
        } else if (Held(state)) {
            step.Request(cteTRetrieveCall, call->VoicePort);
        } else if (Connected(state) && call->CallRoutingState != cteTHoldCall) {
            if (call->VoiceMessagePlayed || step.Deferred()) return;
            call->VoiceMessagePlayed = true;
            const TVoiceMessageType type = call->VoiceMessage ? call->VoiceMessage->MessageType : vmtStandard;
            int64_t data = 0;
            if (type == vmtQueuePosition && queue) {
                for (size_t i = 0; i < queue->Calls.size(); ++i)
                    if (queue->Calls[i] == call) data = static_cast<int64_t>(i) + 1;
            } else if (type == vmtEstimatedAnswer) {
                int64_t left = 0, seconds = 0;
                if (env_.QueueWaitStatistics && env_.QueueWaitStatistics(queue, left, seconds))
                    data = left == 0 ? 1 : std::llabs(std::llround(static_cast<double>(seconds) / static_cast<double>(left)));
            }
            common::FireEvent(env_.OnVoiceRequestEvent, call, call->VoicePort,
                              int32_t{type == vmtScript ? vrtPlayScript : vrtPlayMsg}, data, Now());
        } else if (Connected(state)) {
            step.Trace({"DEVT_CONNECTED", "CRS:cteTHoldCall"});
        } else {
            step.Trace({"Invalid State - Not Connected"});
        }
    } else if (ps == vpsStopped) {
        step.Trace({"vpsStopped"});
        call->VoiceProcess = 0;
        call->VoiceAction = vatIn;
        ProcessCallVoice(call);
    }
}

// Bring the call back: the return number (or a deflection to it), the
// reallocation delay, then a gateway call is answered in its queue, an
// overflow hands the call to its queue at the port, and any other call is
// moved to the return number.
void TQueueEngine::VoiceBack(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    const bool gateway = call->Device && call->Device->DeviceClass == dcGateway;
    if (!gateway && VoiceBackNumber(v)) return;
    if (call->VoiceProcess == 0 && VoiceBackWaits(v)) return;
    if (gateway) {
        v.step.Trace({"VoiceEnabled"});
        call->VoiceAction = vatNone;
        v.RemoveCallWrapup();
        v.BackToQueue();
        env_.CallAnswer(call);
        return;
    }
    if (VoiceBackOverflow(v)) return;
    VoiceBackMove(v);
}

// The return number of a call at a voice port (not a gateway), and the
// deflection to it; true when the decision ends here.
bool TQueueEngine::VoiceBackNumber(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    TVoiceStep& step = v.step;
    if (call->VoiceProcess == 0) {
        if (call->VoiceControl) {
            step.Trace({"VoiceControlledRoute"});
            call->VoiceControl = 0;
            call->VoiceRecovery = true;
            call->VoiceAction = vatNone;
            v.BackToQueue();
            return true;
        }
        if (step.Cfg(&TICDCfgDetails::ReallocationDeliveryMode) == rdmDevice) {
            if (!call->DistributionRouteDevice) {
                const std::string group = call->InboundInfo ? call->InboundInfo->CallResourceGroup : std::string();
                TDeviceDistributionList* pool = GetGatewayDeviceList(group, v.queue);
                if (!pool || !AllocateDeviceDistribution(pool, call) || !call->DistributionRouteDevice) {
                    step.Trace({"Recurse(vatTidyUp)"});
                    call->VoiceRecovery = true;
                    call->VoiceAction = vatTidyUp;
                    ProcessCallVoice(call);
                    return true;
                }
            }
            call->RedirectionDisplay = call->DistributionRouteDevice->Number();
        } else {
            call->RedirectionDisplay = env_.VoiceLocation;
        }
    }
    if (step.Cfg(&TICDCfgDetails::VoiceRedirectionMode) == crmDeflect && Ringing(v.state)) {
        if (step.Deferred()) return true;
        if (!env_.CallStateAssignment(call, cteTDeflectCall)) {
            call->VoiceProcess = 2;
            step.Send(cteTDeflectCall, call, nullptr, call->Device, call->RedirectionDisplay.str(), call);
        }
        return true;
    }
    return false;
}

// The reallocation delay of a call that starts back: a voice expiry timer
// armed (or already pending) ends the decision (true); else the move begins.
bool TQueueEngine::VoiceBackWaits(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    const int32_t delay = v.cfg ? v.cfg->VoiceReallocationDelay : 0;
    if (call->TimerEventType == teVoiceExpiry) {
        v.step.Trace({"OfflineEventType = teVoiceExpiry"});
        return true;
    }
    if (call->TimerEventType == teNone && delay > 0) {
        v.ArmVoiceExpiry(delay);
        return true;
    }
    call->VoiceProcess = 3;
    return false;
}

// A device or agent overflow: the queue takes the call to its overflow
// destination straight from the port; true when it applies.
bool TQueueEngine::VoiceBackOverflow(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    const TICDCfgDetails* cfg = v.cfg;
    const bool deviceOverflow = cfg && cfg->VoiceDeviceOverflow && call->RouteProcess == rpCallRouteOffline &&
                                call->RedirectionAssignment == raeOffline &&
                                (call->RedirectionDestinationType == rdtDevice || call->RedirectionDestinationType == rdtVoiceMail);
    TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : nullptr;
    const bool agentOverflow = cfg && cfg->VoiceAgentOverflow && call->RouteProcess == rpCallRouteOffline &&
                               call->AgentAssign == aatOffline && agent && !agent->RemoteSupport.load() &&
                               agent->IsReadyForSystemCall();
    if (!deviceOverflow && !agentOverflow) return false;
    v.step.Trace({deviceOverflow ? "VoiceDeviceOverflow" : "VoiceAgentOverflow"});
    call->VoiceRecovery = true;
    call->VoiceAction = vatNone;
    v.RemoveCallWrapup();
    v.BackToQueue();
    return true;
}

// The call moves from its port to the return number, by the reallocation
// and transfer modes.
void TQueueEngine::VoiceBackMove(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    TVoiceStep& step = v.step;
    const int32_t state = v.state;
    const std::string target = call->RedirectionDisplay.str();
    const uint8_t vp = call->VoiceProcess;
    if (step.Cfg(&TICDCfgDetails::ReallocationTransferMode) == rtmBlind &&
        step.Cfg(&TICDCfgDetails::CallBlindTransferMode) == cbtmOneStep) {
        if (Ringing(state)) {
            if (step.Request(cteTAnswerCall, call->Device)) call->VoiceProcess = 3;
        } else if (Held(state) && step.Cfg(&TICDCfgDetails::OneStepTransferProcessingMode) == ostpmFlexible &&
                   (vp <= 3 || vp == 7)) {
            if (step.Deferred()) return;
            if (step.Request(cteTBlindTransfer, call->Device, target)) call->VoiceProcess = 2;
        } else if (Held(state) && (vp < 4 || vp == 7)) {
            if (step.Request(cteTRetrieveCall, call->Device)) call->VoiceProcess = 3;
        } else if (Connected(state)) {
            if (step.Deferred()) return;
            if (step.Request(cteTBlindTransfer, call->Device, target)) call->VoiceProcess = 2;
        }
    } else if (v.transferMode == ctmComposite) {
        if (Ringing(state)) {
            if (step.Request(cteTAnswerCall, call->Device)) call->VoiceProcess = 3;
        } else if (Held(state) && (vp < 4 || vp == 7)) {
            if (step.Request(cteTRetrieveCall, call->Device)) call->VoiceProcess = 3;
        } else if (Connected(state) && (vp < 4 || vp == 7)) {
            if (step.Deferred()) return;
            if (step.Request(cteTConsultationTransfer, call->Device, target)) call->VoiceProcess = 4;
        }
    } else {
        if (Ringing(state)) {
            if (step.Request(cteTAnswerCall, call->Device)) call->VoiceProcess = 3;
        } else if (Connected(state)) {
            if (step.Request(cteTHoldCall, call->Device)) call->VoiceProcess = 3;
        } else if (Held(state) && (vp < 4 || vp == 7)) {
            call->VoiceProcess = 4;
            step.MakeCall(target);
        }
    }
}

// Tidy up: hold the call, free its port unless it keeps it for a recovery,
// then retry later (voice control) or back to the queue.
void TQueueEngine::VoiceTidyUp(TCallVoice& v)
{
    TICDCallItem* call = v.call;
    // A hold already under way ends this decision; its held event re-enters.
    if (Connected(v.state) && !v.step.Request(cteTHoldCall, call->Device)) return;
    if (!call->VoiceRecovery) {
        v.step.Trace({"FreeVoicePort"});
        FreeVoicePort(call->VoicePort);
        call->VoicePort = nullptr;
    }
    call->VoiceAction = vatNone;
    if (call->VoiceControl) {
        call->VoiceAction = vatEvent;
        v.ArmVoiceExpiry(v.cfg ? v.cfg->InQueueMessageFailRetryDelay : 0);
    } else {
        v.BackToQueue();
    }
}

// ---- companions

void TQueueEngine::VoiceCallStop(TICDCallItem* call)
{
    if (!call) return;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "VCAS", "VA:" + std::to_string(call->VoiceAction), "VP:" + std::to_string(call->VoiceProcess),
                                 CallField(call), CallIndexField(call)}));
    TDeviceQueueItem* port = call->VoicePort;
    switch (call->VoiceAction) {
    case vatOut:
        if (call->VoiceProcess == 4 && port && port->VoiceState == vpsAllocated) {
            port->VoiceState = vpsStopped;  // the consultation in flight finishes first
        } else {
            call->VoiceAction = vatTidyUp;
            ProcessCallVoice(call);
        }
        return;
    case vatOutCall:
        if (port && port->VoiceState == vpsAllocated) port->VoiceState = vpsStopped;
        return;
    case vatVoiceInteract:
        if (port && port->VoiceState == vpsStopped) return;
        if (!port || port->VoiceState != vpsActive || !call->VoiceMessage) {
            if (port) port->VoiceState = vpsStopped;
            call->VoiceProcess = 0;
            call->VoiceAction = vatIn;
            if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "VCAS", "Recurse(7)", CallField(call), CallIndexField(call)}));
            ProcessCallVoice(call);
            return;
        }
        common::FireEvent(env_.OnVoiceRequestEvent, call, port,
                          int32_t{call->VoiceMessage->MessageType == vmtScript ? vrtStopScript : vrtStopMsg}, int64_t{0}, Now());
        return;
    default: return;
    }
}

void TQueueEngine::VoiceCallClear(TICDCallItem* call)
{
    if (!call) return;
    if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "VCC", CallField(call), CallIndexField(call)}));
    // The enquiry call goes with it; a call moved to its port directly is
    // its own voice call and is already going.
    if (call->VoiceCall && call->VoiceCall != call && call->VoiceProcess <= 8 && call->VoiceProcess != 7)
        env_.ClearVoiceCall(call->VoiceCall);
    if (call->VoicePort) {
        FreeVoicePort(call->VoicePort);
        call->VoicePort = nullptr;
    }
    RemoveDeliveryTimer(call);
}

void TQueueEngine::FreeVoicePort(TDeviceQueueItem* port)
{
    if (!port || port->VoiceState < vpsAllocated || port->VoiceState > vpsStopped) return;
    const bool trace = RouterTraceOn();
    if (port->DeviceClass == dcGateway) {
        if (trace)
            TraceRouter(TraceFields({"TIEnv", "FVP", "vrtFreePort", "newVState:vpsStopped",
                                     "oldVState:" + std::to_string(port->VoiceState), port->Number()}));
        port->VoiceState = vpsStopped;
        return;
    }
    if (trace) TraceRouter(TraceFields({"TIEnv", "FVP", "vrtFreePort", port->Number()}));
    port->VoiceState = vpsDeallocate;
    if (port->PortCall) port->PortCall = nullptr;
    common::FireEvent(env_.OnVoiceRequestEvent, static_cast<TICDCallItem*>(nullptr), port, int32_t{vrtFreePort}, int64_t{0}, Now());
}

void TQueueEngine::VoiceRecoveryReset(TICDCallItem* call)
{
    if (!call) return;
    if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "VoiceRecoveryReset", CallField(call), CallIndexField(call)}));
    call->VoiceRecovery = false;
    call->VoiceAction = vatIn;
    call->VoiceProcess = 0;
    ProcessCallVoice(call);
}

// ---- teVoiceCallEvent

void TQueueEngine::HandleVoiceCallEvent(TTimerEventQueueItem& event)
{
    TICDCallItem* enquiry = event.EnquiryCall;
    TICDCallItem* call = event.Call;
    TDeviceQueueItem* device = event.Device;
    const int32_t code = static_cast<int32_t>(event.Data.Number);
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"teVoiceCallEvent", "EventNotify", "E:" + std::to_string(code), CallField(call), CallIndexField(call),
                                 "E" + CallField(enquiry)}));
    if (!enquiry) return;
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    const uint8_t scriptMode = cfg ? cfg->ScriptDeliveryMode : 0;
    const bool linked = enquiry->VoiceCall != nullptr && call != nullptr;
    auto clearEnquiry = [&] {
        if (trace) TraceRouter(TraceFields({"teVoiceCallEvent", "Clear Enquiry Call", "E" + CallField(enquiry)}));
        env_.ClearVoiceCall(enquiry);
    };
    auto armTimer = [&] {
        const int32_t delay = cfg ? cfg->VoiceRecoveryTimeoutDelay : 0;
        if (trace) TraceRouter(TraceFields({"teVoiceCallEvent", "Generate(teDeliveryExpiry)", CallField(call), CallIndexField(call)}));
        ArmDeliveryTimer(call, event.Queue ? event.Queue : call->Queue, enquiry, nullptr, Now(), delay);
    };
    auto stoppedOut = [&] {
        return call->VoiceAction == vatOutCall && call->VoicePort && call->VoicePort->VoiceState == vpsStopped;
    };
    const bool blindScript = scriptMode == sdmBlind && call && call->VoiceMessage && call->VoiceMessage->MessageType == vmtScript;
    switch (code) {
    case DEVT_RINGINGOUT:
        if (!linked || call->VoiceProcess == 7) {
            clearEnquiry();
            return;
        }
        if (stoppedOut()) {
            if (trace) TraceRouter(TraceFields({"teVoiceCallEvent", "Primary Call Stopped", CallField(call), CallIndexField(call)}));
            clearEnquiry();
        }
        if (call->Purge) return;
        call->VoiceProcess = 5;
        if (Ringing(enquiry->EventType)) {
            if (call->VoiceAction == vatInCall || scriptMode == sdmConsultation || (scriptMode == sdmBlind && !blindScript)) armTimer();
            if (call->VoiceAction == vatInCall && enquiry->EventType == DEVT_RINGINGOUT && enquiry->Connections->Count() == 2 &&
                enquiry->VoicePort) {
                if (cfg && cfg->ReallocationTransferMode == rtmBlind) {
                    RemoveDeliveryTimer(call);
                    ProcessCallVoice(call);
                } else {
                    if (trace) TraceRouter(TraceFields({"teVoiceCallEvent", "DEVT_RINGINGOUT(vatInCall)", CallField(call), CallIndexField(call)}));
                    if (!env_.CallStateAssignment(enquiry, cteTAnswerCall))
                        DeliveryRequest({"teVoiceCallEvent", cteTAnswerCall, enquiry, enquiry->CallID, -1, call->Device,
                                         std::string(), enquiry, nullptr});
                }
            }
        }
        if (blindScript) ProcessCallVoice(call);
        return;
    case DEVT_CONNECTED:
        if (!linked) {
            clearEnquiry();
            return;
        }
        RemoveDeliveryTimer(call);
        if (stoppedOut()) {
            if (trace) TraceRouter(TraceFields({"teVoiceCallEvent", "Primary Call Stopped", CallField(call), CallIndexField(call)}));
            clearEnquiry();
        } else if (!call->Purge) {
            if (call->VoiceProcess == 6) {
                ProcessCallVoice(call);
            } else {
                call->VoiceProcess = 6;
                armTimer();
            }
        }
        return;
    case DEVT_RINGINGIN:
        enquiry->VoicePort = device;
        if (enquiry->VoiceAction != vatOutCall && call && enquiry->VoiceCall == call && call->VoiceProcess == 5) {
            if (cfg && cfg->ReallocationTransferMode == rtmBlind) {
                RemoveDeliveryTimer(call);
                ProcessCallVoice(call);
            } else if (Ringing(enquiry->EventType)) {
                if (trace) TraceRouter(TraceFields({"teVoiceCallEvent", "DEVT_RINGINGIN(vatInCall)", "E" + CallField(enquiry)}));
                if (!env_.CallStateAssignment(enquiry, cteTAnswerCall))
                    DeliveryRequest({"teVoiceCallEvent", cteTAnswerCall, enquiry, enquiry->CallID, -1, device, std::string(), enquiry, nullptr});
            }
        }
        return;
    case DEVT_ONHOOK:
        if (!linked) return;
        RemoveDeliveryTimer(call);
        if (enquiry->VoiceCall != enquiry && enquiry->VoiceCall->VoiceCall == enquiry) enquiry->VoiceCall->VoiceCall = nullptr;
        enquiry->VoiceCall = nullptr;
        if (call->VoiceAction == vatOutCall) {
            call->VoiceAction = vatTidyUp;
            ProcessCallVoice(call);
        } else if (call->VoiceAction == vatInCall) {
            if (call->VoiceProcess == 7) {
                call->VoiceRecovery = true;
                call->VoiceAction = vatTidyUp;
            } else {
                call->VoiceAction = vatIn;
                call->VoiceProcess = 0;
            }
            ProcessCallVoice(call);
        }
        return;
    case DEVT_FAIL:
        if (linked) {
            RemoveDeliveryTimer(call);
            call->VoiceProcess = 7;
        }
        clearEnquiry();
        return;
    default: return;
    }
}

// ---- teVoiceNotify

// One voice server notification: its code, the port it names, what it
// carries besides and the configuration, with the trace every step writes.
struct TQueueEngine::TVoiceNotice {
    TVoiceNotice(TQueueEngine& q, TTimerEventQueueItem& e)
        : engine(q), event(e), code(static_cast<int32_t>(e.Data.Number)), trace(q.RouterTraceOn()), device(e.Device),
          payload(e.Value.Get<TVoiceNotifyPayload>()),
          cfg(q.staticDetails_ ? q.staticDetails_->CfgDetails.get() : nullptr)
    {
    }

    void Tag(std::initializer_list<std::string> words, const TICDCallItem* call) const
    {
        if (!trace) return;
        std::string line = TraceFields({"teVoiceNotify"});
        for (const std::string& w : words) line += ",\"" + w + "\"";
        engine.TraceRouter(line + ",\"" + CallField(call) + "\",\"" + CallIndexField(call) + "\"");
    }

    // A port notification concerns the port's current call, and only while
    // that call is still at the port, not purged and hearing its message.
    TICDCallItem* PortCall() const
    {
        TICDCallItem* call = device ? device->PortCall : nullptr;
        if (!call || !engine.env_.IsLiveCall(call, call->CallID) || call->Purge || !AtDevice(call, device) ||
            call->VoiceAction != vatVoiceInteract)
            return nullptr;
        return call;
    }

    TQueueEngine& engine;
    TTimerEventQueueItem& event;
    const int32_t code;
    const bool trace;
    TDeviceQueueItem* device;
    TVoiceNotifyPayload* payload;
    const TICDCfgDetails* cfg;
};

void TQueueEngine::HandleVoiceNotify(TTimerEventQueueItem& event)
{
    TVoiceNotice n(*this, event);
    if (n.trace)
        TraceRouter(TraceFields({"teVoiceNotify", "EventNotify", "VST:" + std::to_string(n.code), CallField(event.Call),
                                 CallIndexField(event.Call), n.device ? n.device->Number() : std::string()}));
    switch (n.code) {
    case vstAllocPort: NoticeAllocPort(n); return;
    case vstPlayMsg:
    case vstPlayScript: NoticePlaying(n); return;
    case vstStopMsg: NoticeStopMsg(n); return;
    case vstStopScript: NoticeStopScript(n); return;
    case vstFreePort: NoticeFreePort(n); return;
    case vstFailure: NoticeFailure(n); return;
    case vstVoiceLost: NoticeVoiceLost(n); return;
    case vstPortAnswer: NoticePortAnswer(n); return;
    default: return;
    }
}

// A port granted for the event's call: taken when the call still waits for
// it at its device and may use it, otherwise refused or freed again.
void TQueueEngine::NoticeAllocPort(TVoiceNotice& n)
{
    TDeviceQueueItem* port = n.payload ? n.payload->ValueDevice : nullptr;
    TICDCallItem* call = n.event.Call;
    if (!port) return;
    if (port->VoiceState != vpsAvailable) {
        n.Tag({"vstAllocPort", "InUse", port->Number()}, nullptr);
        return;
    }
    port->VoiceState = vpsAllocated;
    port->PortAllocatedTime = n.event.Created;
    const int32_t idleWrapup = env_.DeviceIdleWrapup();
    const bool live = call && env_.IsLiveCall(call, call->CallID) && !call->Purge;
    const bool atDevice = live && AtDevice(call, n.device);
    auto refuse = [&] {
        if (env_.CountQueueVoicePort && call->Queue) env_.CountQueueVoicePort(call->Queue, -1);
        call->VoicePort = port;
        call->VoiceAction = vatTidyUp;
        ProcessCallVoice(call);
    };
    if (atDevice && call->VoiceAction == vatOut && call->VoiceProcess == 1 && port->IsFreePoolDevice(Now(), idleWrapup)) {
        if (!ResourceAccessPrivilegeForDevice(call, n.device, port)) {
            n.Tag({"vstAllocPort.AccessDenied", port->Number()}, call);
            refuse();
            return;
        }
        if (n.cfg && n.cfg->ReallocationDeliveryMode == rdmDevice && n.cfg->VoiceReallocationLock) {
            const std::string group = call->InboundInfo ? call->InboundInfo->CallResourceGroup : std::string();
            TDeviceDistributionList* pool = GetGatewayDeviceList(group, call->Queue);
            if (!pool || !ReserveDeviceDistribution(pool, call, call->Device)) {
                refuse();
                return;
            }
        }
        port->PortCall = call;
        call->VoicePort = port;
        call->VoiceProcess = 3;
        ProcessCallVoice(call);
        return;
    }
    n.Tag({"vstAllocPort.InvalidCall", port->Number()}, live ? call : nullptr);
    if (!port->IsPastGuard(Now(), idleWrapup))
        n.Tag({"Error", "vstAllocPort", "DeviceIdleWrapup", port->Number(),
               common::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", port->IdleWrapupStart),
               common::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now())},
              nullptr);
    if (atDevice)
        refuse();
    else
        FreeVoicePort(port);
}

// A message or script started playing: an allocated port is active.
void TQueueEngine::NoticePlaying(TVoiceNotice& n)
{
    n.Tag({n.code == vstPlayMsg ? "vstPlayMsg" : "vstPlayScript"}, nullptr);
    if (n.device && n.device->VoiceState == vpsAllocated) n.device->VoiceState = vpsActive;
}

void TQueueEngine::NoticeStopMsg(TVoiceNotice& n)
{
    TDeviceQueueItem* device = n.device;
    TICDCallItem* call = n.PortCall();
    if (!call) return;
    const bool early = device->VoiceState == vpsAllocated;
    if (device->VoiceState != vpsActive && !early) return;
    n.Tag({early ? "vstStopMsg(vpsAllocated)" : "vstStopMsg(vpsActive)"}, call);
    device->VoiceState = vpsStopped;
    call->VoiceProcess = 0;
    call->VoiceAction = vatIn;
    ProcessCallVoice(call);
    if (early) {
        // Stopped before it started: the queue offers the message again.
        call->VoiceMessagePlayed = false;
        n.Tag({"Exception", "vstStopMsg"}, call);
    }
}

// A script ended: its outcome (data, a destination, how the call goes on)
// is applied and the call comes back from the port.
void TQueueEngine::NoticeStopScript(TVoiceNotice& n)
{
    std::unique_ptr<TVoiceEventOutcome> outcome = n.payload ? std::move(n.payload->Outcome) : nullptr;
    TICDCallItem* call = n.PortCall();
    if (!call || n.device->VoiceState != vpsActive) return;
    n.Tag({"vstStopScript(vpsActive)"}, call);
    n.device->VoiceState = vpsStopped;
    if (outcome) {
        if (outcome->DataPackets && call->InboundInfo) outcome->DataPackets->CopyPacketsTo(call->InboundInfo->Packets());
        TRouteDestination& destination = outcome->Destination;
        const bool ownQueue = destination.Kind == rdtQueue && destination.Queue == call->Queue;
        if (destination.IsConfigured() && !ownQueue && call->Queue) {
            TRouteOutcome result = rdoOfflinePending;
            call->Queue->RouteDestinationCall(destination, call, result, rsrOflowExternal);
        }
        if (outcome->Terminate || (outcome->Ignore && call->Queue && call->Queue->QueueType == qtScript)) {
            call->VoiceCallHandling = 1;
            env_.ClearVoiceCall(call);
        } else if (outcome->Ignore) {
            call->VoiceCallHandling = 2;
        } else {
            if (outcome->Failed) n.Tag({"FailedCall", "vstStopScript(vpsActive)"}, call);
            call->VoiceCallHandling = 0;
        }
    }
    call->VoiceProcess = 0;
    call->VoiceAction = vatIn;
    ProcessCallVoice(call);
}

// A port given back: available again, its use counted.
void TQueueEngine::NoticeFreePort(TVoiceNotice& n)
{
    TDeviceQueueItem* device = n.device;
    if (!device || device->VoiceState != vpsDeallocate) return;
    n.Tag({"vstFreePort.vpsDeallocate", device->Number()}, nullptr);
    device->VoiceState = vpsAvailable;
    if (!device->PortAllocatedTime.IsZero()) {
        ++device->PortUseCount;
        device->PortBusySeconds +=
            static_cast<int32_t>(std::llround((n.event.Created.Value - device->PortAllocatedTime.Value) * 86400.0));
        device->PortAllocatedTime = common::TDateTime();
    }
}

void TQueueEngine::NoticeFailure(TVoiceNotice& n)
{
    TICDCallItem* call = n.event.Call;
    if (!call || !env_.IsLiveCall(call, call->CallID) || call->Purge) return;
    TDeviceQueueItem* second = n.payload ? n.payload->ValueDevice : nullptr;
    if (AtDevice(call, n.device)) {
        n.Tag({"vstFailure(1)"}, call);
        VoiceCallStop(call);
    } else if (AtDevice(call, second)) {
        n.Tag({"vstFailure(2)"}, call);
        VoiceCallStop(call);
    }
}

// The voice server is gone: every call waiting for it or at a port stops.
void TQueueEngine::NoticeVoiceLost(TVoiceNotice& n)
{
    for (TICDCallItem* call : env_.callStore_->CallsInOrder()) {
        if (!env_.IsLiveCall(call, call->CallID)) continue;
        if (call->VoiceAction == vatEvent) {
            n.Tag({"vstVoiceLost"}, call);
            VoiceEventTerminate(call);
        } else if (call->IsVoiceInProgress()) {
            n.Tag({"vstVoiceLost"}, call);
            VoiceCallStop(call);
        }
    }
}

// The port answered the call while it still rang: by the reason, the call
// goes back to its queue, tries its message again later, or asks for a
// port anew.
void TQueueEngine::NoticePortAnswer(TVoiceNotice& n)
{
    TICDCallItem* call = n.PortCall();
    if (!call || !Ringing(call->EventType)) return;
    n.Tag({"Exception", "vstPortAnswer"}, call);
    n.device->VoiceState = vpsStopped;
    call->CallRoutingState = cteUnknown;
    call->VoiceMessagePlayed = false;
    call->VoiceProcess = 0;
    const int64_t reason = n.event.Value.Number;
    const bool offline = call->RouteProcess == rpCallRouteOffline;
    if (reason == 6 || reason == 9 || offline) {
        if (reason == 6 || reason == 9) n.Tag({"VA:" + std::to_string(call->VoiceAction)}, call);
        else n.Tag({"rpCallRouteOffline"}, call);
        call->VoiceAction = vatIn;
        ProcessCallVoice(call);
    } else if (reason == 16) {
        call->VoiceAction = vatEvent;
        RemoveDeliveryTimer(call);
        const int32_t delay = n.cfg ? n.cfg->InQueueMessageFailRetryDelay : 0;
        auto timer = env_.NewEvent(teVoiceExpiry);
        timer->Call = call;
        timer->Queue = call->Queue;
        timer->Expiry = common::IncMilliSeconds(n.event.Created, delay);
        call->TimerEvent = timer.get();
        call->TimerEventType = teVoiceExpiry;
        n.Tag({"Generate(teVoiceExpiry)"}, call);
        env_.PostTimerEvent(std::move(timer));
        if (call->Queue && call->Queue->EnumerateCalls) {
            n.Tag({"EC_VOICE_OFF"}, call);
            common::FireEvent(env_.OnQueueCallChangeEvent, call->Queue, call->InboundInfo.get(), 51, 34, Now());
        }
    } else {
        n.Tag({"vrtGetPort"}, call);
        call->VoiceAction = vatOut;
        call->VoiceProcess = 1;
        common::FireEvent(env_.OnVoiceRequestEvent, call, call->Device, int32_t{vrtGetPort}, int64_t{0}, Now());
    }
}

}  // namespace server
