// The queue engine's delivery of queued calls to the chosen agent
// (deflection, one-step blind transfer, enquiry delivery), the CT requests it
// sends for them, and the dialable number formatting it uses. Each runs on
// its caller's thread under its caller's locks, as it did as the
// environment's own.
#include <algorithm>
#include <string>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Digits, #, * and + survive; spaces, brackets, dashes and letters fall away. The + is kept so
// that an international number can still go out in its + form when no international prefix is
// configured.
bool IsDialCharacter(char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+'; }

// Strips spaces and tabs at both ends. Blank text has no first character to start from and comes
// back empty, which is how a prefix made of blanks counts as not configured.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Device states as they arrive in a call's EventType. The steps below are chosen by comparing
// against these, and a state that matches none of them sends no request in ProcessSystemCall.
constexpr int32_t DEVT_RINGINGIN = 3;
constexpr int32_t DEVT_RINGINGOUT = 4;
constexpr int32_t DEVT_CONNECTED = 5;
constexpr int32_t DEVT_ONHOLD = 10;
constexpr int32_t TT_BEEP = 8;

bool Ringing(int32_t e) { return e == DEVT_RINGINGIN || e == DEVT_RINGINGOUT; }

// The settings of the delivery, by their values.
enum : uint8_t { cbtmOneStep = 2, ostpmFlexible = 2, ctmStrict = 1, ctmVariable = 2, ctmComposite = 3 };
// The cdm values say which side dials the enquiry call: the agent's device towards the call's
// port, or the port towards the agent.
enum : uint8_t { cdmAgentToPort = 1, cdmPortToAgent = 2, rdmDevice = 2 };
// The abm values pick what the agent hears before the transfer, a digit or a tone; abpAll extends
// it to agents whose device is not marked ddtCallNoProgress.
enum : uint8_t { abmNone = 0, abmDigit = 1, abmTone = 2, abpAll = 1 };

}  // namespace

// ---- dialable numbers

void TQueueEngine::DialCharacters(const std::string& text, std::string& result)
{
    // The result is emptied before the text is read, so the two must be different strings.
    result.clear();
    for (char c : text)
        if (IsDialCharacter(c)) result += c;
}

// Drops bracketed parts together with their content, then filters as DialCharacters does: "44
// (0)20" gives "4420". It appends to the result without emptying it, so the caller clears it
// first.
void TQueueEngine::DialCharactersWithoutBrackets(const std::string& text, std::string& result)
{
    std::string work = text;
    // Each pass removes at least one character, so the loop ends. A closing bracket that stands
    // before the first opening one goes alone; a bracket left without a partner ends the loop and
    // is dropped by the filter below.
    for (;;) {
        const auto open = work.find('(');
        const auto close = work.find(')');
        if (open == std::string::npos || close == std::string::npos) break;
        if (close < open)
            work.erase(close, 1);
        else
            work.erase(open, close - open + 1);
    }
    for (char c : work)
        if (IsDialCharacter(c)) result += c;
}

// Turns a stored number into what the switch can dial. A number whose dial characters fit the
// internal length range is taken as an extension and gets no prefix; the rest is treated as
// external, by whether it has a + and whose country code follows it. The number and the result
// must be different strings, since the result is overwritten while the number is still being read.
void TQueueEngine::FormatToDialableNumber(const std::string& number, const std::string& areaCode,
                                             std::string& result, int32_t maxLength, int32_t minLength,
                                             const std::string& internationalPrefix,
                                             const std::string& standardPrefix) noexcept
{
    try {
        DialCharacters(number, result);
        const auto length = static_cast<int32_t>(result.size());
        // With a range of 3 to 5, "4711" is returned as it is. With the range 0 to 0, used when no
        // details are loaded, just an empty number passes here.
        if (length >= minLength && length <= maxLength) return;
        const auto plus = number.find('+');
        if (plus == std::string::npos) {
            // An external number without + is taken as national: "0207946000" with the prefix "9"
            // becomes "90207946000". The prefix goes through the same filter, so blanks in it do
            // no harm.
            DialCharacters(standardPrefix + number, result);
            return;
        }
        // The country code is the unbroken run of dial characters after the +. "+44 (0)20 7946"
        // yields "44"; without a separator the whole run would be compared with the area code.
        size_t end = plus + 1;
        while (end < number.size() && IsDialCharacter(number[end]) && number[end] != '+') ++end;
        const std::string country = number.substr(plus + 1, end - plus - 1);
        if (country == Trimmed(areaCode)) {
            // The number belongs to the own country, so + and country code give way to the
            // standard prefix. With area code "44" and prefix "9", "+44 (0)20 7946" becomes
            // "90207946": the bracketed zero is kept here because a national call needs it.
            DialCharacters(standardPrefix + number.substr(0, plus) + number.substr(end), result);
            return;
        }
        std::string withoutPlus = number;
        withoutPlus.erase(plus, 1);
        // Needed because DialCharactersWithoutBrackets appends, and the result still holds the
        // filtered number from the length check.
        result.clear();
        const std::string international = Trimmed(internationalPrefix);
        // Abroad the bracketed trunk zero must go. With the prefix "900", "+44 (0)20 7946" becomes
        // "90044207946"; with a blank prefix the + stays and gives "+44207946".
        if (!international.empty())
            DialCharactersWithoutBrackets(internationalPrefix + withoutPlus, result);
        else
            DialCharactersWithoutBrackets(number, result);
    } catch (...) {
        // what was built so far stands
    }
}

// Formats the number of the agent device assigned to the call. The area code, international prefix
// and length range come from the static details, the standard prefix from the agent logged on at
// the client. Without an agent device the number and the prefix are empty and so is the result.
std::string TQueueEngine::FormatAgentNumber(TICDCallItem* call, const char* tag, const char* kind)
{
    const TQueueAgentDeviceInstance* agent = call->AgentDevice.get();
    const std::string number = agent ? agent->GetDeviceNumber() : std::string();
    const TICDStaticDetails* d = staticDetails_;
    const std::string area = d ? d->External_Area_Code.str() : std::string();
    const std::string international = d ? d->External_International_Prefix.str() : std::string();
    const int32_t minSize = d ? d->Min_Int_Device_Digit_Size : 0;
    const int32_t maxSize = d ? d->Max_Int_Device_Digit_Size : 0;
    std::string prefix;
    if (agent && agent->Client && agent->Client->Agent) prefix = agent->Client->Agent->External_Prefix.str();
    const bool trace = RouterTraceOn();
    const std::string word = std::string("FTDN-") + kind;
    if (trace)
        TraceRouter(TraceFields({"TIEnv", tag, word, "Request", "Number_Before:" + number, "AreaCode:" + area,
                                 "Standard_Prefix:" + prefix, "Inter_Prefix:" + international,
                                 "Min_Ext_Size:" + std::to_string(minSize), "Max_Ext_Size:" + std::to_string(maxSize)}));
    std::string result;
    FormatToDialableNumber(number, area, result, maxSize, minSize, international, prefix);
    // The result is stored in the environment's shared buffer and read back from there, so the
    // traced number and the returned one are the same text. The next formatting overwrites the
    // buffer, hence the return by value.
    env_.DeviceNumberBuffer = result;
    if (trace) TraceRouter(TraceFields({"TIEnv", tag, word, "Response", "Number_After:" + env_.DeviceNumberBuffer.str()}));
    return env_.DeviceNumberBuffer.str();
}

// ---- requests

int32_t TQueueEngine::DeliveryRequest(const TDeliveryRequest& r)
{
    // Cuts the leading "cte" off the event name, so that the trace shows the request's own name.
    const std::string name = CTEventName(r.Kind).substr(3);  // "TDeflectCall" ...
    const std::string number = r.Device ? r.Device->Number() : std::string();
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(CTTraceFields({r.Tag, name + "(Request)", CallField(r.TraceCall), CallIndexField(r.TraceCall), number, r.Destination}));
    const int32_t result = TICDRouteThread::SendRequest(env_.TTSAPI(), r.Kind, r.CallId, r.OtherId, number, r.Destination);
    if (trace) TraceRouter(CTTraceFields({r.Tag, name + "(Response)", name + "() = " + std::to_string(result)}));
    // The recovery is told about each result, good or bad, along with the calls and the device
    // involved. Callers therefore set the call's new status before they send, so that the recovery
    // finds it in place.
    env_.CTRecoveryDP(result, r.Kind, 0, r.Destination, r.Device, r.SecondCall, r.Call);
    return result;
}

int32_t TQueueEngine::CallRequest(const char* tag, TICDCTEvent kind, TICDCallItem* call, TDeviceQueueItem* device,
                                     const std::string& destination)
{
    // The common case: one call, no second call id (-1), and the same call for the trace, the
    // request and the recovery.
    return DeliveryRequest({tag, kind, call, call->CallID, -1, device, destination, call, nullptr});
}

// Reserves the call's present device within the gateway device list of its resource group and
// queue. It acts just when reallocation works by device and the agent reallocation lock is on; a
// call without inbound details is looked up with an empty group.
void TQueueEngine::BindQueueDevice(TICDCallItem* call)
{
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    if (!cfg || cfg->ReallocationDeliveryMode != rdmDevice || !cfg->AgentReallocationLock) return;
    const std::string group = call->InboundInfo ? call->InboundInfo->CallResourceGroup : std::string();
    ReserveDeviceDistribution(GetGatewayDeviceList(group, call->Queue), call, call->Device);
}

// ---- delivery steps

void TQueueEngine::ProcessSystemCall(TICDCallItem* call)
{
    if (!call) return;
    DebugStep.store(173);
    const bool trace = RouterTraceOn();
    if (call->Purge) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "PSC", "Invalid Call Status", CallField(call), CallIndexField(call)}));
        return;
    }
    if (trace)
        TraceRouter(TraceFields({"TIEnv", "PSC", CallField(call), CallIndexField(call), "ARS:" + std::to_string(call->RouteStatus),
                                 "E:" + std::to_string(call->EventType)}));
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    // Read before anything is handed over. It may be null, which the steps below allow for.
    TDeviceQueueItem* agent = call->AgentDevice ? call->AgentDevice->Device : nullptr;
    const int32_t event = call->EventType;

    // The agent no longer holds the call as an assignment once it is sent on.
    auto handOver = [&](TAgentRouteStatus status) {
        // The port is bound first, then the agent is released. The call keeps its AgentDevice
        // here, because FormatAgentNumber reads the agent's number from it right afterwards.
        BindQueueDevice(call);
        if (agent) {
            agent->AgentCallAssigned = false;
            agent->AgentCall = nullptr;
        }
        call->RouteStatus = status;
        call->AgentReadyReason = 0;
    };

    if (call->RouteStatus == rsInitial) {
        DebugStep.store(174);
        // Calls of other media have no line to answer or deflect, so they leave the telephony
        // steps here.
        if (call->CallMedia != mptTelephony) {
            ProcessSystemDataCall(call);
            return;
        }
        const TCallRedirectionMode mode = call->Queue ? call->Queue->GetRedirectionMode() : crmDeflect;
        // Deflection works on a ringing call alone. One that is already answered, or whose queue
        // asks for another mode, goes on to the transfer steps below. A call without a queue
        // counts as deflecting.
        if (mode != crmDeflect || !Ringing(event)) {
            call->RouteStatus = rsPrepare;
        } else {
            DebugStep.store(175);
            // Either guard ends the step with the status still rsInitial, so a later run can try
            // again. The wrap-up comes first; if it takes over, CallStateAssignment is not asked.
            if (GenerateCallWrapup(5, call, nullptr) || env_.CallStateAssignment(call, cteTDeflectCall)) return;
            handOver(rsDeflected);
            const std::string number = FormatAgentNumber(call, "PSC", "crmDeflect");
            CallRequest("PSC", cteTDeflectCall, call, call->Device, number);
            return;
        }
    }
    if (call->RouteStatus != rsPrepare) {
        if (trace) TraceRouter(TraceFields({"TIEnv", "PSC", "Invalid Routing Status", CallField(call), CallIndexField(call)}));
        return;
    }
    DebugStep.store(176);
    // The small steps leave RouteStatus at rsPrepare. CallStateAssignment returns true while a
    // request of the same kind is in progress, which keeps repeated runs from sending it twice.
    auto answer = [&] {
        if (!env_.CallStateAssignment(call, cteTAnswerCall)) CallRequest("PSC", cteTAnswerCall, call, call->Device);
    };
    auto retrieve = [&] {
        if (!env_.CallStateAssignment(call, cteTRetrieveCall)) CallRequest("PSC", cteTRetrieveCall, call, call->Device);
    };
    auto blindTransfer = [&](const char* kind) {
        if (GenerateCallWrapup(5, call, nullptr) || env_.CallStateAssignment(call, cteTBlindTransfer)) return;
        handOver(rsDeflected);
        const std::string number = FormatAgentNumber(call, "PSC", kind);
        CallRequest("PSC", cteTBlindTransfer, call, call->Device, number);
    };
    auto enquiryDialTrace = [&] {
        if (trace)
            TraceRouter(TraceFields({"TIEnv", "PSC", "rsEnquiryDial", CallField(call), CallIndexField(call),
                                     "QN:" + (call->Queue ? call->Queue->QueueRef : std::string()),
                                     "QD:" + (call->Queue ? call->Queue->QueueName : std::string()),
                                     agent ? agent->Number() : std::string()}));
    };
    // Without a configuration the call takes the strict route from the port: a ringing call is
    // answered, a connected one held, and a held one makes the port dial the agent.
    const uint8_t blindMode = cfg ? cfg->CallBlindTransferMode : 1;
    const uint8_t transferMode = cfg ? cfg->CallTransferMode : static_cast<uint8_t>(ctmStrict);
    const uint8_t deliveryMode = cfg ? cfg->CallDeliveryMode : static_cast<uint8_t>(cdmPortToAgent);

    // One request transfers the call, so no enquiry call is built. A ringing call is answered
    // first; a held call is transferred directly in flexible mode and retrieved first otherwise.
    // In any other state the run waits for the next change.
    if (blindMode == cbtmOneStep) {
        DebugStep.store(177);
        if (Ringing(event)) {
            answer();
        } else if (event == DEVT_ONHOLD) {
            if (cfg && cfg->OneStepTransferProcessingMode == ostpmFlexible)
                blindTransfer("cteTBlindTransfer(1)");
            else
                retrieve();
        } else if (event == DEVT_CONNECTED) {
            blindTransfer("cteTBlindTransfer(2)");
        }
        return;
    }
    // The consultation transfer request starts the enquiry from a connected call, so the call is
    // brought to connected from ringing or hold and is not put on hold separately.
    if (transferMode == ctmComposite) {
        DebugStep.store(178);
        if (Ringing(event)) {
            answer();
        } else if (event == DEVT_ONHOLD) {
            retrieve();
        } else if (event == DEVT_CONNECTED) {
            if (GenerateCallWrapup(5, call, nullptr) || env_.CallStateAssignment(call, cteTConsultationTransfer)) return;
            enquiryDialTrace();
            call->RouteStatus = rsEnquiryDial;
            call->AgentReadyReason = 0;
            const std::string number = FormatAgentNumber(call, "PSC", "cteTConsultationTransfer");
            CallRequest("PSC", cteTConsultationTransfer, call, call->Device, number);
        }
        return;
    }
    // Strict mode wants the call on hold before the enquiry is dialled. A call still ringing while
    // the agent dials the port is let through; CompleteSystemCall answers it later.
    if (transferMode == ctmStrict) {
        DebugStep.store(179);
        if (deliveryMode == cdmPortToAgent && Ringing(event)) {
            answer();
            return;
        }
        if (event == DEVT_CONNECTED) {
            if (!env_.CallStateAssignment(call, cteTHoldCall)) CallRequest("PSC", cteTHoldCall, call, call->Device);
            return;
        }
    }
    DebugStep.store(180);
    if (!Ringing(event) && event != DEVT_CONNECTED && event != DEVT_ONHOLD) return;
    enquiryDialTrace();
    call->RouteStatus = rsEnquiryDial;
    call->AgentReadyReason = 0;
    const std::string port = call->Device ? call->Device->Number() : std::string();
    if (deliveryMode == cdmAgentToPort) {
        DebugStep.store(181);
        // A new call has no id yet, so both ids are -1. The call is named for the trace alone and
        // the recovery receives no call.
        DeliveryRequest({"PSC", cteTMakeCall, call, -1, -1, agent, port, nullptr, nullptr});
    } else if (deliveryMode == cdmPortToAgent) {
        DebugStep.store(182);
        const std::string number = FormatAgentNumber(call, "PSC", "cdmPortToAgent");
        DeliveryRequest({"PSC", cteTMakeCall, call, -1, -1, call->Device, number, nullptr, nullptr});
    }
    DebugStep.store(184);
}

// Delivers a call of other media by events instead of line requests. The agent's client is told,
// the waiting client gets its response, and a delivery expiry timer is started.
void TQueueEngine::ProcessSystemDataCall(TICDCallItem* call)
{
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "PSDC", CallField(call), CallIndexField(call), "CM:" + std::to_string(call->CallMedia),
                                 "E:" + std::to_string(call->EventType)}));
    if (call->AgentDevice && call->AgentDevice->Device) call->AgentDevice->Device->AgentCallAssigned = false;
    call->RouteStatus = rsEnquiryDialing;
    common::TDateTime expiry;
    int32_t acceptTime = 0;
    // The accept time is asked for just when someone listens to the event. If either is missing,
    // no event is fired and the timer is queued with its expiry as constructed.
    if (env_.OnAgentCallStateEvent && call->Queue && call->Queue->GetDeliveryAcceptTime(acceptTime)) {
        common::FireEvent(env_.OnAgentCallStateEvent, &env_, call->AgentDevice.get(), static_cast<int32_t>(call->CallMedia),
                          call->InboundInfo.get(), static_cast<int32_t>(aceCallDelivered), acceptTime, -1, Now());
        // Dates count in days, so the accept time in milliseconds is turned into a fraction of a
        // day.
        expiry = common::TDateTime(Now().Value + acceptTime / common::MSecsPerDay);
    }
    if (call->RequestClient) env_.ProcessClientCallResponse(call, -1, Now());
    if (RouterTraceOn()) TraceRouter(TraceFields({"TIEnv", "PSDC", "Generate(teDeliveryExpiry)", CallField(call), CallIndexField(call)}));
    auto event = env_.NewEvent(teDeliveryExpiry);
    event->Expiry = expiry;
    event->Queue = call->Queue;
    event->Call = call;
    // There is no separate enquiry call for these media, so the call stands in both places.
    event->EnquiryCall = call;
    event->Agent = call->AgentDevice.get();
    call->TimerEventType = teDeliveryExpiry;
    // The call keeps a plain pointer while the timer list takes ownership. It has to be taken
    // before the move, after which the local pointer is null.
    call->TimerEvent = event.get();
    TimerEvents().AddEvent(std::move(event));
}

// Joins the held primary call with the connected enquiry call. Status and pending flag are changed
// before the request, so that a run repeated meanwhile finds neither condition for a second
// transfer.
void TQueueEngine::DeliveryTransfer(TICDCallItem* primary, TICDCallItem* enquiry, TDeviceQueueItem* device)
{
    primary->RouteStatus = rsEnquiryConnected;
    primary->DeliveryTransferPending = false;
    DeliveryRequest({"CSC", cteTDirectTransfer, primary, primary->CallID, enquiry->CallID, device, std::string(), primary,
                     enquiry});
}

// Brings the pair of calls to the point where they can be joined, one step per run. The pair must
// belong together, neither may be purged, and the primary must be rsEnquiryAlerting or
// rsEnquiryConnected. The goal is the same in both delivery modes: primary on hold, enquiry
// connected, then the transfer.
void TQueueEngine::CompleteSystemCall(TICDCallItem* primary, TICDCallItem* enquiry, bool notificationPlayed)
{
    if (!primary || !enquiry) return;
    const bool trace = RouterTraceOn();
    if (enquiry->RelatedCall != primary || primary->Purge || enquiry->Purge ||
        (primary->RouteStatus != rsEnquiryAlerting && primary->RouteStatus != rsEnquiryConnected)) {
        if (trace)
            TraceRouter(TraceFields({"TIEnv", "CSC", "Invalid Status", CallField(primary), CallIndexField(primary),
                                     "EC:" + std::to_string(enquiry->CallID), "ECI:" + std::to_string(enquiry->CallIndex())}));
        return;
    }
    if (trace)
        TraceRouter(TraceFields({"TIEnv", "CSC", CallField(primary), CallIndexField(primary), "EC:" + std::to_string(enquiry->CallID),
                                 "ECI:" + std::to_string(enquiry->CallIndex())}));
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    const uint8_t deliveryMode = cfg ? cfg->CallDeliveryMode : static_cast<uint8_t>(cdmPortToAgent);
    const uint8_t transferMode = cfg ? cfg->CallTransferMode : static_cast<uint8_t>(ctmStrict);
    const int32_t p = primary->EventType;
    const int32_t e = enquiry->EventType;
    auto answerPrimary = [&] {
        if (!env_.CallStateAssignment(primary, cteTAnswerCall)) CallRequest("CSC(Primary)", cteTAnswerCall, primary, primary->Device);
    };
    auto holdPrimary = [&] {
        if (!env_.CallStateAssignment(primary, cteTHoldCall)) CallRequest("CSC(Primary)", cteTHoldCall, primary, primary->Device);
    };
    // Both calls are checked for wrap-up before they are joined; a true from the first leaves the
    // second unasked.
    auto guarded = [&] {
        return GenerateCallWrapup(6, primary, enquiry) || GenerateLinkedCallWrapup(6, enquiry, primary, enquiry);
    };
    // The agent has dialled the port, so the port must answer the enquiry as well. A strict run
    // goes: answer the primary (state 3), hold it (5), answer the ringing enquiry once the primary
    // is on hold (10), then transfer when the enquiry reaches 5.
    if (deliveryMode == cdmAgentToPort) {
        if (Ringing(p)) {
            answerPrimary();
        } else if (p == DEVT_CONNECTED && transferMode == ctmStrict) {
            holdPrimary();
        } else if (Ringing(e)) {
            if (!env_.CallStateAssignment(enquiry, cteTAnswerCall)) CallRequest("CSC(Enquiry)", cteTAnswerCall, enquiry, enquiry->Device);
        } else if (p == DEVT_CONNECTED && transferMode == ctmVariable && e == DEVT_ONHOLD) {
            // Swaps the two: the held enquiry is named first and becomes the active call, the
            // primary goes on hold. The next run then finds the states the transfer needs.
            DeliveryRequest({"CSC(Primary->Enquiry),", cteTAlternateCall, primary, enquiry->CallID, primary->CallID,
                             enquiry->Device, std::string(), primary, enquiry});
        } else if (primary->RouteStatus != rsEnquiryConnected && p == DEVT_ONHOLD && e == DEVT_CONNECTED) {
            if (!guarded()) DeliveryTransfer(primary, enquiry, enquiry->Device);
        } else if (trace) {
            TraceRouter(TraceFields({"TIEnv", "CSC(cdmAgentToPort),", "Unable To Process Next Stage", CallField(primary), CallIndexField(primary)}));
        }
        return;
    }
    if (deliveryMode != cdmPortToAgent) return;
    if (Ringing(p)) {
        answerPrimary();
    } else if (p == DEVT_CONNECTED && e == DEVT_ONHOLD) {
        // This test must come before the plain hold below, which would also match a connected
        // primary but leave both calls on hold.
        DeliveryRequest({"CSC", cteTAlternateCall, primary, enquiry->CallID, primary->CallID, primary->Device,
                         std::string(), primary, enquiry});
    } else if (p == DEVT_CONNECTED) {
        holdPrimary();
    } else if (p == DEVT_ONHOLD && e == DEVT_CONNECTED && primary->DeliveryTransferPending && notificationPlayed) {
        // The agent has heard the notification: the transfer follows, once.
        // Any other step meanwhile leaves the pair as it is, so the transfer
        // never cuts the notification short.
        DeliveryTransfer(primary, enquiry, primary->Device);
    } else if (p == DEVT_ONHOLD && e == DEVT_CONNECTED && primary->RouteStatus != rsEnquiryConnected) {
        // The transfer goes out at once unless a notification was started. In that case the status
        // is already rsEnquiryConnected, which keeps later runs out of this branch until the
        // notification has been played.
        if (!guarded() && !PreDeliveryNotificationProcessing(primary, enquiry)) DeliveryTransfer(primary, enquiry, primary->Device);
    } else if (trace) {
        TraceRouter(TraceFields({"TIEnv", "CSC(cdmPortToAgent),", "Unable To Process Next Stage", CallField(primary), CallIndexField(primary)}));
    }
}

// Returns true when a notification was started and the transfer has to wait for its end; false
// means the caller transfers now. A missing driver or a failed request also gives false, so the
// call is delivered without the notification.
bool TQueueEngine::PreDeliveryNotificationProcessing(TICDCallItem* primary, TICDCallItem* enquiry)
{
    const TICDCfgDetails* cfg = staticDetails_ ? staticDetails_->CfgDetails.get() : nullptr;
    const uint8_t mode = cfg ? cfg->PreDeliveryNotificationMode : static_cast<uint8_t>(abmNone);
    // Also covers a missing configuration, which is why the settings can be read without a check
    // further down.
    if (mode == abmNone) return false;
    const bool trace = RouterTraceOn();
    if (trace)
        TraceRouter(TraceFields({"TIEnv", "PDNP", CallField(primary), CallIndexField(primary), "EC:" + std::to_string(enquiry->CallID),
                                 "ECI:" + std::to_string(enquiry->CallIndex())}));
    if (primary->RouteStatus != rsEnquiryAlerting) return false;
    primary->RouteStatus = rsEnquiryConnected;
    const TDeviceQueueItem* agent = enquiry->AgentDevice ? enquiry->AgentDevice->Device : nullptr;
    // The enquiry's own agent device decides; the primary's is the substitute when the enquiry has
    // none.
    if (!agent && primary->AgentDevice) agent = primary->AgentDevice->Device;
    const bool notify = cfg->PreDeliveryNotificationType == abpAll || (agent && agent->DeliveryType == ddtCallNoProgress);
    if (!notify) return false;
    const std::string port = primary->Device ? primary->Device->Number() : std::string();
    int32_t result = -1;
    const char* name = mode == abmDigit ? "TMediaGenerateDigit" : "TMediaGenerateTone";
    if (trace)
        TraceRouter(CTTraceFields({"PreDeliveryNotificationProcessing", std::string(name) + "(Request)", CallField(enquiry),
                                   CallIndexField(enquiry), port, mode == abmDigit ? "#" : std::to_string(TT_BEEP),
                                   mode == abmDigit ? "2" : "nil"}));
    if (ITTSAPI* api = env_.TTSAPI()) {
        if (mode == abmDigit)
            result = api->LineGenerateDigit(enquiry->CallID, port, '#', 2);
        else if (mode == abmTone)
            result = api->LineGenerateTone(enquiry->CallID, port, TT_BEEP, nullptr);
    }
    if (trace)
        TraceRouter(CTTraceFields({"PreDeliveryNotificationProcessing", std::string(name) + "(Response)",
                                   std::string(name) + "() = " + std::to_string(result)}));
    if (result != 0) return false;
    // Read by CompleteSystemCall, which transfers once it is called with notificationPlayed set.
    primary->DeliveryTransferPending = true;
    return true;
}

}  // namespace server
