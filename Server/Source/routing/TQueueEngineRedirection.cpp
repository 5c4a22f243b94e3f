// The queue engine's call redirection: one step per run of a call's
// redirection to its stored destination (deflection, one-step and
// consultation transfers, park, monitored camp-on, IVR digits for a park
// pickup), chosen by the redirection reason, the system settings and the
// call's present device state. The run is repeated whenever the call's
// state changes.
#include <string>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/ExceptionText.h"

namespace server {

namespace {

// Device states as held in EventType. DEVT_FAIL matters for camp-on alone, where the enquiry call
// has to have failed at the target before the camp-on is requested.
constexpr int32_t DEVT_RINGINGIN = 3;
constexpr int32_t DEVT_RINGINGOUT = 4;
constexpr int32_t DEVT_CONNECTED = 5;
constexpr int32_t DEVT_ONHOLD = 10;
constexpr int32_t DEVT_FAIL = 11;
constexpr int32_t DM_DTMF = 2;
constexpr int32_t TT_BEEP = 8;

bool Ringing(int32_t e) { return e == DEVT_RINGINGIN || e == DEVT_RINGINGOUT; }

// The settings this routine reads, by their values.
enum : uint8_t { cbtmOneStep = 2, ostpmStrict = 1, ostpmFlexible = 2, ctmStrict = 1, ctmComposite = 3 };
// How a park is set up (one composite request or a plain hold), how it is picked up (with or
// without swapping the calls first), and whether camp-on watches the target device.
enum : uint8_t { cpsmComposite = 2, cpcmAlternate = 2, cosmMonitor = 1 };

// A copy of the redirection settings for one run. The initial values apply when no configuration
// is loaded: deflect ringing calls, no one-step transfer, hold before dialling, park by hold, and
// monitored camp-on.
struct TRedirectionSettings {
    uint8_t Redirection = crmDeflect;
    uint8_t BlindTransfer = 1;
    uint8_t OneStep = ostpmStrict;
    uint8_t Transfer = ctmStrict;
    uint8_t ParkSetup = 1;
    uint8_t ParkCompletion = 1;
    uint8_t CamponSetup = cosmMonitor;
};

TRedirectionSettings SettingsOf(const TICDStaticDetails* details)
{
    TRedirectionSettings s;
    const TICDCfgDetails* cfg = details ? details->CfgDetails.get() : nullptr;
    if (!cfg) return s;
    s.Redirection = cfg->CallRedirectionMode;
    s.BlindTransfer = cfg->CallBlindTransferMode;
    s.OneStep = cfg->OneStepTransferProcessingMode;
    s.Transfer = cfg->CallTransferMode;
    s.ParkSetup = cfg->CallParkSetupMode;
    s.ParkCompletion = cfg->CallParkCompletionMode;
    s.CamponSetup = cfg->CamponSetupMode;
    return s;
}

// The options are a bit set, so several can be on at once; this tests a single one.
bool Has(const TICDCallItem* call, TRedirectionOption option)
{
    return (call->RedirectionOptions & RedirectionOptionBit(option)) != 0;
}

std::string StatusField(const TICDCallItem* call) { return "RS:" + std::to_string(call->RedirectionStatus); }

// The authorisation codes a failed request asked for, by its client code.
struct TAuthorisation {
    bool Fac = false;
    bool Cmc = false;
    const char* Qualifier = "";
};

// Maps the error of the last failed request to the codes the next attempt must carry. For 123 just
// Fac is set, for 124 just Cmc, for 125 both; other errors ask for none and lead to the plain
// request.
TAuthorisation AuthorisationFor(int32_t errorCode)
{
    switch (errorCode) {
        case 125: return {true, true, "{ICDEC_FACANDCMCREQUIRED}"};
        case 123: return {true, false, "{ICDEC_FACREQUIRED}"};
        case 124: return {false, true, "{ICDEC_CMCREQUIRED}"};
        default: return {};
    }
}

}  // namespace

// ---- dialable destination

void TQueueEngine::AppendHashToDialableDestination(std::string& destination) noexcept
{
    try {
        const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
        const int32_t maxSize = staticDetails_ ? staticDetails_->Max_Int_Device_Digit_Size : 0;
        if (!cfg || !cfg->SuffixHashForExternalOut) return;
        // A number longer than the largest internal size counts as external. With a size of 5,
        // "90207" stays and "902079" becomes "902079#". At 63 characters there is no room left, so
        // the number stays as it is.
        if (static_cast<int32_t>(destination.size()) <= maxSize || destination.size() >= 63) return;
        destination += '#';
    } catch (...) {
        // The destination is used without the suffix when something fails here; the redirection
        // itself goes on.
        if (RouterTraceOn())
            TraceRouter(TraceFields({"AppendHashToDialableDestination", "Exception", common::CurrentExceptionText(),
                                     "DestNumber:" + destination}));
    }
}

// ---- the steps of a redirection

namespace {

// What a run of the redirection needs besides the environment: the call,
// its settings and the traces. Kept in one place so each step reads as the
// rule it carries out.
class TRedirectionRun {
public:
    // Tracing is looked up once, so the lines of one run are either all written or all left out.
    // The object lives for a single run and owns neither the environment nor the call.
    TRedirectionRun(TICDEnvironment& env, TICDCallItem* call, const TRedirectionSettings& settings)
        : env_(env), call_(call), s_(settings), trace_(env.RouterTraceOn())
    {
    }

    void Trace(std::initializer_list<std::string> fields) const
    {
        if (trace_) env_.TraceRouter(TraceFields(fields));
    }

    // The destination formatted for dialling into the environment's number
    // buffer, "#" appended for an external number when the setting asks.
    std::string FormatDestination(const char* kind)
    {
        const TICDStaticDetails* d = env_.StaticDetails();
        const std::string number = call_->RedirectionDestination.str();
        const std::string area = d ? d->External_Area_Code.str() : std::string();
        const std::string international = d ? d->External_International_Prefix.str() : std::string();
        const int32_t minSize = d ? d->Min_Int_Device_Digit_Size : 0;
        const int32_t maxSize = d ? d->Max_Int_Device_Digit_Size : 0;
        // The destination name supplies the standard prefix here. In a park pickup by IVR the same
        // field collects the caller's digits, and that path sends its destination without this
        // formatting.
        const std::string prefix = call_->RedirectionDestinationName.str();
        const std::string word = std::string("FTDN-") + kind;
        Trace({"TIEnv", "CR", word, "Request", "Number_Before:" + number, "AreaCode:" + area,
               "Standard_Prefix:" + prefix, "Inter_Prefix:" + international, "Min_Ext_Size:" + std::to_string(minSize),
               "Max_Ext_Size:" + std::to_string(maxSize)});
        std::string result;
        TQueueEngine::FormatToDialableNumber(number, area, result, maxSize, minSize, international, prefix);
        // Cut first, then suffixed: a number cut to 63 characters is full and gets no "#". The
        // buffer is filled last, so it holds exactly what is dialled.
        if (result.size() > 63) result.resize(63);
        env_.Queues().AppendHashToDialableDestination(result);
        env_.DeviceNumberBuffer = result;
        Trace({"TIEnv", "CR", word, "Response", "Number_After:" + env_.DeviceNumberBuffer.str()});
        return env_.DeviceNumberBuffer.str();
    }

    // A request through the driver, handed to the recovery with `call` and
    // `second`.
    void Send(TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other, TDeviceQueueItem* device,
              const std::string& destination, TICDCallItem* call, TICDCallItem* second);
    // The duplicate guard on `subject` for the kind, then the request;
    // false (nothing sent) when the same kind is still in progress.
    bool Guarded(TICDCTEvent kind, TICDCallItem* subject, const std::string& destination = std::string())
    {
        if (env_.CallStateAssignment(subject, kind)) return false;
        // The request goes out at the redirected call's own device, even when the subject is the
        // linked call. True means that the request was sent, not that it succeeded; a failure is
        // left to the recovery.
        Send(kind, subject, nullptr, call_->Device, destination, subject, nullptr);
        return true;
    }

    // Deflection or one-step transfer to `number`, in the authorisation
    // code form when the last failure asked for codes.
    void Deflect(const std::string& number);
    void BlindTransfer(const std::string& number);

    void Run();

private:
    void Park();
    // false: carry on with the plain transfer handling.
    bool Campon();
    void IVR();
    void Transfer();
    // True means that the wrap-up has taken over and the step must send nothing.
    bool WrapupGuard() { return env_.Queues().GenerateCallWrapup(2, call_, nullptr); }
    // For steps that join two calls: the redirected call is checked first, then the linked one.
    bool LinkedWrapupGuard(TICDCallItem* redirection)
    {
        return env_.Queues().GenerateCallWrapup(2, call_, nullptr) ||
               env_.Queues().GenerateLinkedCallWrapup(2, redirection, call_, nullptr);
    }
    void AuthorisedRequest(TICDCTEvent kind, const std::string& number, const TAuthorisation& codes);

    TICDEnvironment& env_;
    TICDCallItem* call_;
    // Held by value, so a nested run started from IVR() reads its own copy.
    TRedirectionSettings s_;
    bool trace_;
};

void TRedirectionRun::Send(TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other, TDeviceQueueItem* device,
                           const std::string& destination, TICDCallItem* call, TICDCallItem* second)
{
    env_.Queues().RedirectionRequest(kind, subject, other, device, destination, call, second);
}

// Sends a deflection or blind transfer that carries authorisation codes. It talks to the driver
// directly, because RedirectionRequest has no place for codes, and therefore does its own tracing
// and hands the result to the recovery itself.
void TRedirectionRun::AuthorisedRequest(TICDCTEvent kind, const std::string& number, const TAuthorisation& codes)
{
    const TICDStaticDetails* d = env_.StaticDetails();
    // The codes as configured; the driver wrapper appends "#" to each.
    auto code = [](const TFixedText<17>& text) {
        std::string value = text.str();
        return value == "\t" ? std::string() : value;
    };
    // A code that was not asked for stays empty, as does one that cannot be read because no
    // details are loaded.
    const std::string fac = (codes.Fac && d) ? code(d->FAC_Code) : std::string();
    const std::string cmc = (codes.Cmc && d) ? code(d->CMC_Code) : std::string();
    const bool deflect = kind == cteTDeflectCall;
    const std::string name = deflect ? "TDeflectCallFACCMC" : "TBlindTransferFACCMC";
    TDeviceQueueItem* device = call_->Device;
    const std::string deviceNumber = device ? device->Number() : std::string();
    // The codes are secrets of the site: never written to a trace.
    if (trace_)
        env_.TraceRouter(CTTraceFields({"CR", name + "(Request)" + codes.Qualifier, CallField(call_),
                                        CallIndexField(call_), deviceNumber, number, "FAC:****", "CMC:****"}));
    ITTSAPI* api = env_.TTSAPI();
    int32_t result = -1;
    // Without a driver the result stays -1 and is passed to the recovery like any failed request.
    if (api)
        result = deflect ? api->DeflectCallFACCMC(call_->CallID, number, fac, cmc)
                         : api->BlindTransferFACCMC(call_->CallID, deviceNumber, number, fac, cmc);
    if (trace_) env_.TraceRouter(CTTraceFields({"CR", name + "(Response)", name + "() = " + std::to_string(result)}));
    env_.CTRecoveryDP(result, kind, 0, number, device, nullptr, call_);
}

// The first attempt goes out plain. When the stored error says that codes are required, the next
// attempt takes the other form: error 124, for instance, fills the second code and leaves the
// first empty.
void TRedirectionRun::Deflect(const std::string& number)
{
    const TAuthorisation codes = AuthorisationFor(call_->RedirectionErrorCode);
    if (codes.Fac || codes.Cmc)
        AuthorisedRequest(cteTDeflectCall, number, codes);
    else
        Send(cteTDeflectCall, call_, nullptr, call_->Device, number, call_, nullptr);
}

// Follows the same choice as Deflect, for a call that is already answered.
void TRedirectionRun::BlindTransfer(const std::string& number)
{
    const TAuthorisation codes = AuthorisationFor(call_->RedirectionErrorCode);
    if (codes.Fac || codes.Cmc)
        AuthorisedRequest(cteTBlindTransfer, number, codes);
    else
        Send(cteTBlindTransfer, call_, nullptr, call_->Device, number, call_, nullptr);
}

// Checks that the call is in redirection, deflects it if it can, and otherwise hands over to the
// steps for its reason. Each run sends at most a small step; what has been reached is kept in the
// call's RedirectionStatus, from which the next run carries on.
void TRedirectionRun::Run()
{
    TICDCallItem* call = call_;
    if (call->Purge || (call->RouteProcess != rpRedirectionAllocation && call->RouteProcess != rpRedirectionCompletion)) {
        Trace({"TIEnv", "CR", "Invalid Status", CallField(call), CallIndexField(call)});
        return;
    }
    env_.DebugStep.store(500);
    // A ringing call is deflected before its reason is looked at, unless the roeTransfer option
    // demands a transfer. The guards leave the status untouched, so a later run can try again.
    if (s_.Redirection == crmDeflect && !Has(call, roeTransfer) && Ringing(call->EventType)) {
        if (WrapupGuard() || env_.CallStateAssignment(call, cteTDeflectCall)) return;
        call->RedirectionStatus = rseDeflection;
        Deflect(FormatDestination("crmDeflect"));
    }
    // Also reached directly after a deflection was sent: while the status is still rseDeflection
    // the run must end here, or the steps below would send a second request for the same call.
    if (call->RedirectionStatus == rseDeflection) {
        Trace({"TIEnv", "CR", "rseDeflection.InvalidState", CallField(call), CallIndexField(call)});
        return;
    }
    switch (call->RedirectionReason) {
        case rsrPark: Park(); return;
        case rsrIVR: IVR(); return;
        case rsrCampon:
            // Camp-on is monitored only with the setting on and a known target device. If Campon()
            // has nothing to hold back, the call is transferred like any other.
            if (s_.CamponSetup == cosmMonitor && call->RedirectionTargetDevice && Campon()) return;
            break;
        default: break;
    }
    Transfer();
}

// Serves both halves of a park. Up to rseEnquiryDial the call is being put into its park position;
// from rseEnquiryAlerting on it has been linked with the picking-up call and the two are joined.
// The comparison relies on the order of the status values.
void TRedirectionRun::Park()
{
    env_.DebugStep.store(510);
    TICDCallItem* call = call_;
    TICDCallItem* other = call->RedirectionCall;
    const int32_t e = call->EventType;
    if (call->RedirectionStatus >= rseEnquiryAlerting) {
        // The parked call is being retrieved.
        if (call->RedirectionAssignment == raeCall && other && other->Purge) {
            Trace({"TIEnv", "CR", "rsrPark(Out)", "Redirection Call Failure", StatusField(call)});
            return;
        }
        // Without a linked call there is nothing to join, and at rseEnquiryPendingTransfer the
        // transfer is already under way.
        if (call->RedirectionAssignment != raeCall || !other || call->RedirectionStatus == rseEnquiryPendingTransfer)
            return;
        if (Ringing(other->EventType)) {
            Guarded(cteTAnswerCall, other);
        } else if (s_.ParkCompletion == cpcmAlternate) {
            if (e == DEVT_ONHOLD && other->EventType == DEVT_CONNECTED) {
                // First of two steps: the held parked call is named first and becomes active,
                // while the picking-up call goes on hold. The next run finds the states swapped
                // and takes the branch below.
                Send(cteTAlternateCall, call, other, call->Device, std::string(), other, call);
            } else if (e == DEVT_CONNECTED && other->EventType == DEVT_ONHOLD) {
                if (LinkedWrapupGuard(other)) return;
                // Set before the request, so that a run triggered by it stops at the check above.
                // The held call is named first in the transfer, which after the swap is the
                // picking-up call.
                call->RedirectionStatus = rseEnquiryPendingTransfer;
                Send(cteTDirectTransfer, other, call, call->Device, std::string(), other, call);
            }
        } else if (e == DEVT_ONHOLD && other->EventType == DEVT_CONNECTED) {
            if (LinkedWrapupGuard(other)) return;
            call->RedirectionStatus = rseEnquiryPendingTransfer;
            Send(cteTDirectTransfer, call, other, call->Device, std::string(), call, other);
        }
        return;
    }
    // The call is being parked.
    if (Ringing(e)) {
        if (Guarded(cteTAnswerCall, call)) call->RedirectionStatus = rsePrepare;
        return;
    }
    if (e == DEVT_CONNECTED) {
        // The composite request parks in one go; otherwise the call is put on hold and the next
        // run completes the park. The status moves just when something was sent.
        if (Guarded(s_.ParkSetup == cpsmComposite ? cteTConsultationTransfer : cteTHoldCall, call))
            call->RedirectionStatus = rsePrepare;
        return;
    }
    // The composite request needs no completion here; the part below belongs to parking by hold.
    if (s_.ParkSetup == cpsmComposite) return;
    // Parked: the call waits in its queue for its pickup.
    call->RedirectionStatus = rseEnquiryDial;
    // Takes the call out of redirection: Run() turns it away until something such as
    // SetupDetectedRedirection sets the route process back.
    call->RouteProcess = rpAwaitingAllocation;
    if (call->RequestClient) env_.ProcessClientCallResponse(call, -1, env_.Now());
    Trace({"TIEnv", "CR", "rsrPark(In-Completed)", CallField(call), CallIndexField(call)});
    // An empty destination means that nobody is to be rung back, and the park is complete.
    if (call->RedirectionDestination.empty()) return;
    TDeviceQueueItem* target = call->RedirectionTargetDevice;
    if (!target) {
        Trace({"TIEnv", "CR", "rsrPark(Out).Error(InvalidDevice)", StatusField(call),
               "Target:" + call->RedirectionDestination.str()});
        return;
    }
    // The parking party is rung back from the park position; the results are
    // only traced (the parked call stays in its queue for its pickup).
    ITTSAPI* api = env_.TTSAPI();
    if (!api) return;
    // An active call at the target is put on hold before the new one is made. With no connected
    // entry that step is skipped; an entry without a call is sent with the id -1.
    if (TICDConnectionItem* active = target->Connections->FindByState(DEVT_CONNECTED)) {
        const std::string device = active->Device ? active->Device->Number() : target->Number();
        const int32_t held = api->HoldCall(active->Call ? active->Call->CallID : -1, device);
        Trace({"CT>", "CR", "dctParkAuto.rsrPark(In)", "THoldCall() = " + std::to_string(held)});
    }
    const int32_t made =
        api->MakeCall(call->RedirectionDestination.str(), call->Device ? call->Device->Number() : std::string());
    Trace({"CT>", "CR", "dctParkAuto.rsrPark(In)", "TMakeCall() = " + std::to_string(made)});
}

// Keeps the call waiting until its target device can take it. True means that this run is
// finished; false lets Transfer() dial. The waiting is tracked twice: RedirectionStatus on the
// call, and a step in the trigger's Data.Number.
bool TRedirectionRun::Campon()
{
    env_.DebugStep.store(520);
    TICDCallItem* call = call_;
    TDeviceQueueItem* target = call->RedirectionTargetDevice;
    const int32_t e = call->EventType;
    // Starts or restarts the watch. A target that is not available, with no trigger yet, skips
    // this and ends below with false, so the plain transfer is tried.
    if (call->RedirectionStatus == rseInitial && (target->Available || call->TriggerEvent)) {
        Trace({"TIEnv", "CR", "rsrCampon.cosmMonitor", "Create(teTriggerEvent)", StatusField(call), CallField(call),
               CallIndexField(call), target->Number()});
        call->RedirectionStatus = rsePrepare;
        if (call->TriggerEvent) {
            // A trigger from an earlier attempt is used again, so the call has no more than one.
            env_.Queues().ResetTriggerDP(call);
        } else {
            // The trigger is owned by the call (freed by StopTriggerDP) and
            // listed at its target device until then.
            std::unique_ptr<TTimerEventQueueItem> trigger = env_.NewEvent(teTriggerEvent);
            trigger->Call = call;
            trigger->Device = target;
            // The trigger carries the reason and its own progress, which starts at rseInitial and
            // is compared with rsePrepare further down.
            trigger->Value.Number = rsrCampon;
            trigger->Data.Number = rseInitial;
            call->TriggerEvent = trigger.release();
            // The device's list is created when its first trigger arrives.
            if (!target->InlineEvents) target->InlineEvents = std::make_unique<TInlineEventQueueList>(target);
            SafeListAdd(target->InlineEvents.get(), call->TriggerEvent);
            if (env_.XMLMessages.SendXMLQueuedMessage) env_.XMLMessages.SendXMLQueuedMessage(call->TriggerEvent);
        }
        // Has the target's triggers looked at right away, as the device may be free already.
        env_.Queues().DeviceTriggerDP(target);
        return true;
    }
    TTimerEventQueueItem* trigger = call->TriggerEvent;
    if (!trigger) return false;
    const int64_t step = trigger->Data.Number;
    // The trigger has moved past the waiting stage, so the transfer may go on, with one exception:
    // if the target has no free connection again before the enquiry got beyond dialling, the
    // trigger falls back to rseInitial and the call is held and waits once more.
    if (step > rsePrepare) {
        if (step == rseEnquiryDial && call->RedirectionStatus <= rseEnquiryDial && !target->HasFreeConnections()) {
            Trace({"CT>", "CR", "rsrCampOn.cosmMonitor.InvalidDeviceState", std::to_string(step), "->rseInitial"});
            trigger->Data.Number = rseInitial;
            if (e == DEVT_CONNECTED) Guarded(cteTHoldCall, call);
            return true;
        }
        return false;
    }
    // Still waiting: the call is brought from ringing over connected to hold, one request per run,
    // ready for the transfer.
    if (Ringing(e))
        Guarded(cteTAnswerCall, call);
    else if (e == DEVT_CONNECTED)
        Guarded(cteTHoldCall, call);
    return true;
}

// Collects the digits of a park pickup from the caller. The status walks from rseInitial (answer,
// start listening) over rsePrepare (clear and beep) to rseEnquiryDial (compare digits);
// rseEnquiryAlerting sends the call on, and rseEnquiryFailed tries a last exact match before
// asking again.
void TRedirectionRun::IVR()
{
    env_.DebugStep.store(530);
    TICDCallItem* call = call_;
    const int32_t e = call->EventType;
    ITTSAPI* api = env_.TTSAPI();
    const std::string device = call->Device ? call->Device->Number() : std::string();
    switch (call->RedirectionStatus) {
        case rseInitial:
            if (Ringing(e)) {
                // The status stays rseInitial, so the run after the answer comes back here and
                // finds the call connected.
                Guarded(cteTAnswerCall, call);
            } else if (e == DEVT_CONNECTED) {
                // Moved on before the nested run at the end of this branch, which would otherwise
                // enter this case again without end.
                call->RedirectionStatus = rsePrepare;
                // A missing driver gives -1 and is treated like a refused request.
                const int32_t result = api ? api->LineMonitorDigits(call->CallID, device, DM_DTMF) : -1;
                Trace({"CT>", "CR", "rsrIVR(rseInitial)", "TMediaMonitorDigits() = " + std::to_string(result)});
                if (result < 0) {
                    // No digits can be collected: the pickup is given up and the
                    // call waits in its service queue like any other call.
                    Trace({"TIEnv", "CR", "rsrIVR", "Error(MonitorDigits)", CallField(call), CallIndexField(call)});
                    call->RedirectionStatus = rseInitial;
                    call->RedirectionReason = rsrOther;
                    call->RouteProcess = rpAwaitingAllocation;
                    env_.CallAnswer(call);
                    return;
                }
                env_.Queues().ProcessCallRedirection(call);
            }
            return;
        case rsePrepare:
            call->RedirectionStatus = rseEnquiryDial;
            // Drops the digits of an earlier attempt, so that each beep starts a new entry.
            call->RedirectionDestinationName = "";
            if (e == DEVT_CONNECTED) {
                const int32_t result = api ? api->LineGenerateTone(call->CallID, device, TT_BEEP, nullptr) : -1;
                Trace({"CT>", "CR", "rsrIVR(rsePrepare)", "TMediaGenerateTone() = " + std::to_string(result)});
            }
            return;
        case rseEnquiryDial:
            Trace({"CT>", "CR", "rsrIVR(rseEnquiryDial)", "Digits:" + call->RedirectionDestinationName.str()});
            if (call->RedirectionDestinationName.empty()) return;
            // True ends the run here and leaves the digits as they are; false means that they lead
            // nowhere, and the caller is asked again.
            if (env_.Queues().ParkPickupPrefixMatch(call)) return;
            if (call->HasPendingEvents()) env_.Queues().ActionAutomaticStop(call);
            // Going back to rsePrepare and running again clears the digits and repeats the beep.
            // The nested run ends at rseEnquiryDial, so this does not go round in circles.
            call->RedirectionStatus = rsePrepare;
            env_.Queues().ProcessCallRedirection(call);
            return;
        case rseEnquiryAlerting:
            // Pending timers of the digit entry are stopped first, as the destination is now
            // known.
            if (call->HasPendingEvents()) env_.Queues().ActionAutomaticStop(call);
            if (Ringing(e)) {
                // A ringing call can be deflected; a connected one needs a blind transfer. The
                // pending status is set just when the request was sent, so a refused duplicate can
                // be tried again on the next run.
                if (Guarded(cteTDeflectCall, call, call->RedirectionDestination.str()))
                    call->RedirectionStatus = rseEnquiryPendingTransfer;
            } else if (e == DEVT_CONNECTED) {
                if (Guarded(cteTBlindTransfer, call, call->RedirectionDestination.str()))
                    call->RedirectionStatus = rseEnquiryPendingTransfer;
            }
            return;
        case rseEnquiryFailed:
            Trace({"CT>", "CR", "rsrIVR(rseEnquiryFailed)", "Digits:" + call->RedirectionDestinationName.str()});
            // With no digits the exact match is not attempted. Either way of failing starts the
            // entry afresh.
            if (call->RedirectionDestinationName.empty() || !env_.Queues().ParkPickupExactMatch(call)) {
                call->RedirectionStatus = rsePrepare;
                env_.Queues().ProcessCallRedirection(call);
            }
            return;
        default: return;
    }
}

// The plain way to the destination. Below rseEnquiryDial the call is prepared and the enquiry
// dialled, as the settings ask; from rseEnquiryAlerting on the enquiry call exists and the two are
// brought to "held and connected" and joined.
void TRedirectionRun::Transfer()
{
    env_.DebugStep.store(540);
    TICDCallItem* call = call_;
    const int32_t e = call->EventType;
    const TRedirectionStatus status = call->RedirectionStatus;
    TDeviceQueueItem* device = call->Device;
    // A preparing request: the status becomes rsePrepare if it was sent and stays as it was if the
    // same kind is still in progress.
    auto simple = [&](TICDCTEvent kind) {
        if (Guarded(kind, call)) call->RedirectionStatus = rsePrepare;
    };
    bool enquiry = false;
    // One-step blind transfer.
    if (!Has(call, roeConsult) && s_.BlindTransfer == cbtmOneStep && s_.Redirection == crmDeflect &&
        status < rseEnquiryDial) {
        // Strict one-step mode transfers from a connected call, so a held call is retrieved first;
        // flexible mode transfers it from hold. A ringing call matches neither test and goes on to
        // the transfer mode below.
        if (e == DEVT_ONHOLD && s_.OneStep == ostpmStrict) {
            simple(cteTRetrieveCall);
            return;
        }
        if (e == DEVT_CONNECTED || (e == DEVT_ONHOLD && s_.OneStep == ostpmFlexible)) {
            if (WrapupGuard() || env_.CallStateAssignment(call, cteTBlindTransfer)) return;
            call->RedirectionStatus = rseDeflection;
            BlindTransfer(FormatDestination("cbtmOneStep"));
            return;
        }
    }
    // Strict mode answers, then holds, then dials, one step per run. What is left after the two
    // returns, normally a held call, may dial the enquiry.
    if (s_.Transfer == ctmStrict) {
        if (Ringing(e)) return simple(cteTAnswerCall);
        if (e == DEVT_CONNECTED) return simple(cteTHoldCall);
        // Marks that a separate call has to be made. Composite mode leaves it false, because its
        // consultation transfer request starts the enquiry itself.
        enquiry = true;
    } else if (s_.Transfer == ctmComposite) {
        if (Ringing(e)) return simple(cteTAnswerCall);
        if (e == DEVT_ONHOLD && status < rseEnquiryDial) return simple(cteTRetrieveCall);
        if (e == DEVT_CONNECTED && status < rseEnquiryDial) {
            if (WrapupGuard() || env_.CallStateAssignment(call, cteTConsultationTransfer)) return;
            // The status is moved before the request, so that a repeated run does not start a
            // second enquiry.
            call->RedirectionStatus = rseEnquiryDial;
            const std::string number = FormatDestination("cteTConsultationTransfer");
            Send(cteTConsultationTransfer, call, nullptr, device, number, call, nullptr);
            return;
        }
    } else {
        enquiry = true;
    }
    // A ringing call gets this far only when the mode is neither strict nor composite, as both of
    // those answer it first.
    if (enquiry && (Ringing(e) || e == DEVT_ONHOLD) && status < rseEnquiryDial) {
        call->RedirectionStatus = rseEnquiryDial;
        const std::string number = FormatDestination("cteTMakeCall");
        // The call names the trace line only; the request carries no call.
        Send(cteTMakeCall, call, nullptr, device, number, nullptr, nullptr);
        return;
    }
    if (call->RedirectionStatus >= rseEnquiryAlerting) {
        TICDCallItem* other = call->RedirectionCall;
        // Only a call linked through raeCall can be swapped or joined. Without such a link the
        // steps below can still answer or hold.
        const bool linked = call->RedirectionAssignment == raeCall && other;
        if (call->RedirectionAssignment == raeCall && (!other || other->Purge)) {
            Trace({"TIEnv", "CR", "Redirection Call Failure", StatusField(call), CallField(call), CallIndexField(call)});
            return;
        }
        if (Ringing(e)) {
            Guarded(cteTAnswerCall, call);
        } else if (e == DEVT_CONNECTED && linked && other->EventType == DEVT_ONHOLD) {
            Trace({"TIEnv", "CR", "(Primary->Enquiry)", CallField(call), CallIndexField(call)});
            // The held enquiry call is named first and becomes active, which puts this call on
            // hold for the transfer. The test stands before the plain hold, which would match the
            // same connected call.
            Send(cteTAlternateCall, other, call, device, std::string(), call, other);
        } else if (e == DEVT_CONNECTED) {
            Guarded(cteTHoldCall, call);
        } else if (e == DEVT_ONHOLD && call->RedirectionStatus != rseEnquiryPendingTransfer && linked &&
                   (other->EventType == DEVT_CONNECTED || (Ringing(other->EventType) && !Has(call, roeConsult)))) {
            if (LinkedWrapupGuard(other)) return;
            call->RedirectionStatus = rseEnquiryPendingTransfer;
            Send(cteTDirectTransfer, call, other, device, std::string(), call, other);
        } else if (call->RedirectionReason == rsrCampon && call->RedirectionStatus == rseEnquiryFailed &&
                   e == DEVT_ONHOLD && linked && other->EventType == DEVT_FAIL) {
            if (LinkedWrapupGuard(other)) return;
            // Back to dialling: the camp-on request has been placed on the failed enquiry call,
            // and the next change of its state decides how the redirection goes on.
            call->RedirectionStatus = rseEnquiryDial;
            // Camp-on at the busy target (the completion kind FT_CAMP_ON is 0).
            Send(cteTCompleteCall, other, nullptr, device, std::string(), call, other);
        }
        return;
    }
    Trace({"TIEnv", "CR", "Invalid State - rseEnquiryAlerting", StatusField(call), CallField(call), CallIndexField(call)});
}

}  // namespace

// Does one step with a fresh run object and freshly read settings. Nothing carries over between
// runs except what is stored on the call, so it may be called again at any change and also from
// within a run.
void TQueueEngine::ProcessCallRedirection(TICDCallItem* call)
{
    if (!call) return;
    TRedirectionRun(env_, call, SettingsOf(staticDetails_)).Run();
}

// Keeps the calls of the request apart from those handed to the recovery. The subject and the
// other call supply the ids, -1 where there is none; call and second go to the recovery and may be
// null, as when a new call is made.
int32_t TQueueEngine::RedirectionRequest(TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other,
                                            TDeviceQueueItem* device, const std::string& destination,
                                            TICDCallItem* call, TICDCallItem* second)
{
    return DeliveryRequest({"CR", kind, subject, subject ? subject->CallID : -1, other ? other->CallID : -1, device,
                            destination, call, second});
}

// Takes over a redirection that was found already under way, with its enquiry call in place. The
// fields are set as if the engine had dialled it itself, and then a first step is run.
void TQueueEngine::SetupDetectedRedirection(TICDCallItem* call, TICDCallItem* redirectionCall,
                                               TDeviceQueueItem* device)
{
    if (!call) return;
    call->RedirectionAssignment = raeCall;
    call->RedirectionCall = redirectionCall;
    call->RouteProcess = rpRedirectionAllocation;
    // Starts at the linked stage, so that Transfer() does not dial again. Together with the reason
    // rsrOther this bypasses the park, IVR and camp-on steps.
    call->RedirectionStatus = rseEnquiryAlerting;
    call->RedirectionDestinationType = rdtDevice;
    call->RedirectionDestination = device ? device->Number() : std::string();
    call->RedirectionDestinationName = "";
    call->RedirectionParameter = "";
    call->RedirectionReason = rsrOther;
    call->RedirectionPrimaryDevice = call->Device;
    call->RedirectionTargetDevice = device;
    // The link must hold in both directions. A null redirection call is still recorded, and
    // Transfer() reports it as a call failure when it reaches the linked steps.
    if (redirectionCall) {
        redirectionCall->RedirectionAssignment = raeCall;
        redirectionCall->RedirectionCall = call;
    }
    ProcessCallRedirection(call);
}

}  // namespace server
