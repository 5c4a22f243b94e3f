// The voice client's events: link and session changes, confirmations,
// failures and the voice server's events (application thread).
#include "Server/Source/core/TVoiceServerHandlers.h"

#include "Server/Source/model/CommonModel.h"
#include "common/ExceptionText.h"

namespace server {

using voicerouter::TDeviceClass;
using voicerouter::TVoiceEventItem;

// Stamps the time anything was last heard, then hands the event to one handler. The handlers catch
// their own exceptions, so the catch here is left with what their catch blocks throw, for instance
// while tracing.
void TVoiceServerHandlers::ClientEvent(int32_t event)
{
    // Stamped before the dispatch, so an event the switch ignores, or one whose handler fails,
    // still counts as a sign of life from the voice server.
    lastHeard_ = std::chrono::steady_clock::now();
    try {
        switch (event) {
        case vceLink: return VoiceServerConnectionEvent();
        case vceConfirmation: return ConfirmationEvent();
        case vceFailure: return FailureEvent();
        case vceSessionEnded: return VoiceServerRegisterEvent();
        case vceMessagePlayed:
        case vceMessageStopped:
        case vceScriptStarted:
        case vceScriptStopped:
        case vceScriptError:
        case vcePortService: return VoiceServerEvent(event);
        default: return;
        }
    } catch (...) {
        Trace({"Voice Server Response", "Exception", common::CurrentExceptionText(), std::to_string(event)});
        RunError("1021", std::to_string(event));
    }
}

// Translates the link's reason code into the next step of the session: a connect moves it forward
// through VoiceServerInitialize, while a refused, lost or closed link goes to VoiceServerShutdown.
void TVoiceServerHandlers::VoiceServerConnectionEvent()
{
    try {
        static const char* const kNames[] = {"VPCS_CONNECTED", "VPCS_CONNECTIONFAIL", "VPCS_CONNECTIONLOST",
                                             "VPCS_DISCONNECTED", "VPCS_DISCONNECTIONFAIL"};
        const int32_t reason = client_->ReasonCode();
        // The reason indexes kNames directly, so the bound must match the table: a further reason
        // needs a name there and a higher limit here, or it is dropped without a trace.
        if (reason < 0 || reason > 4) return;
        Trace({"VSR", "Connection Event", "VP_EVENT_CONNECTION", kNames[reason]});
        switch (reason) {
        case vlrConnected:
            // The registration reply answers the pending registration.
            pending_.Take(client_->InvokeIdentifier());
            // After the connect this registers; after the registration
            // reply it enters the running state.
            return VoiceServerInitialize();
        case vlrConnectionFailed:
            WriteVoiceError("V1001", "", "", "", "", "");
            return VoiceServerShutdown();
        case vlrConnectionLost:
            WriteVoiceError("V1003", "", "", "", "", "");
            return VoiceServerShutdown();
        // An orderly disconnect takes the same way down as a lost link but leaves no record in the
        // voice error file.
        case vlrDisconnected:
            return VoiceServerShutdown();
        // A failed disconnect is recorded only; neither VoiceServerInitialize nor
        // VoiceServerShutdown is called, so this handler does not move the state.
        default:
            WriteVoiceError("V1002", "", "", "", "", "");
            return;
        }
    } catch (...) {
        Trace({"VoiceServerConnectionEvent", "Exception", common::CurrentExceptionText()});
        RunError("5023");
    }
}

// One event serves both directions of the session, so the client's Registered() flag, not the
// event, decides whether the start or the stop goes on.
void TVoiceServerHandlers::VoiceServerRegisterEvent()
{
    try {
        // The session reply answers the pending registration or unregistration.
        pending_.Take(client_->InvokeIdentifier());
        if (client_->Registered()) {
            Trace({"VSR", "Registration Event", "VP_EVENT_REGISTER", "Registerred"});
            VoiceServerInitialize();
        } else {
            Trace({"VSR", "Registration Event", "VP_EVENT_REGISTER", "Unregisterred"});
            VoiceServerShutdown();
        }
    } catch (...) {
        Trace({"VoiceServerRegisterEvent", "Exception", common::CurrentExceptionText()});
        RunError("5021");
    }
}

// Matches a positive reply to its request by invoke identifier. Taking the item removes it from
// the pending list, so a repeated reply finds nothing and cannot notify the router twice; the item
// itself lives until this method returns.
void TVoiceServerHandlers::ConfirmationEvent()
{
    try {
        const int32_t invoke = client_->InvokeIdentifier();
        const std::string invokeText = "Invoke:" + std::to_string(invoke);
        const std::unique_ptr<TVoiceEventItem> item = pending_.Take(invoke);
        // A reply without a pending item is traced and otherwise ignored. The reply to a port that
        // ConfirmGetPort gives back ends up here, as that request is never added to the list.
        if (!item) return Trace({"VSR", "CE", "voiceResponse", invokeText});
        const std::string kind = voicerouter::VoiceEventTypeName(item->Kind);
        switch (item->Kind) {
        case voicerouter::vetGetPort:
            return ConfirmGetPort(*item);
        // The item is gone once this returns, so the later event cannot be matched by invoke
        // identifier; VoiceServerEvent finds the device by its port instead.
        case voicerouter::vetPlayMsg:
        case voicerouter::vetStopMsg:
        case voicerouter::vetPlayScript:
        case voicerouter::vetStopScript:
            // The router waits for the voice server's event.
            return Trace({"VSR", "CE", "voiceResponse", kind, DeviceNumber(item->Device), client_->MessageIdentifier(),
                          invokeText},
                         item->CallText);
        // Freeing a port has no later event of its own, so the confirmation itself completes the
        // request for the router.
        case voicerouter::vetFreePort:
            Trace({"VSR", "CE", "voiceResponse", kind, DeviceNumber(item->Device), invokeText}, item->CallText);
            return Notify(TStatus::vstFreePort, nullptr, item->Device);
        // Success of these three is only traced. Of their failures, the router hears just that of
        // vetPortAnswer, in FailureEvent.
        case voicerouter::vetPortAnswer:
        case voicerouter::vetAssignPort:
        case voicerouter::vetUnassignPort:
            return Trace({"VSR", "CE", "voiceResponse", kind, DeviceNumber(item->Device), invokeText}, item->CallText);
        default:  // register, unregister: the session replies drive the state
            return;
        }
    } catch (...) {
        Trace({"VSR", "CE", "Exception", common::CurrentExceptionText()});
        RunError("5011");
    }
}

// Accepts the allocated port only if the router knows it, it is or can be monitored, and its class
// is voice. A port of unknown class is made a voice port and accepted; one of class dcGateway,
// say, is refused with V3009 and given back.
void TVoiceServerHandlers::ConfirmGetPort(TVoiceEventItem& item)
{
    const std::string port = client_->PortIdentifier();
    Trace({"VSR", "CE", "voiceResponse", "vetGetPort", port, "Invoke:" + std::to_string(item.InvokeIdentifier)},
          item.CallText);
    if (!router_) return;
    TDevice* portDevice = router_->GetDevice(port);
    // Evaluated left to right: an unknown port stops at the null pointer, and a monitor is started
    // only for a device that has none yet, with 0 taken as success.
    const bool monitored =
        portDevice && (router_->DeviceMonitored(portDevice) || router_->RuntimeMonitorDevice(portDevice, 3) == 0);
    // Stands for a port that is unknown or cannot be monitored; it is replaced below when the port
    // is monitored but has the wrong class.
    const char* refusal = "V3002";
    if (monitored) {
        TDeviceClass cls = router_->DeviceClass(portDevice);
        if (cls == TDeviceClass::dcUnknown) {
            router_->SetDeviceClass(portDevice, TDeviceClass::dcVoice);
            cls = TDeviceClass::dcVoice;
        }
        if (cls == TDeviceClass::dcVoice) {
            // The flag tells the outcome: false for a port that is accepted, true for a refused
            // one here and for a failed request in FailureEvent.
            if (item.Queue) router_->CountVoiceAllocation(item.Queue, false);
            return Notify(TStatus::vstAllocPort, item.Call, item.Device, portDevice);
        }
        refusal = "V3009";
    }
    // The port cannot serve: freed at the voice server at once, no answer awaited.
    if (item.Queue) router_->CountVoiceAllocation(item.Queue, true);
    int32_t ignored = 0;
    client_->VPSPortFree(port, ignored);
    // The router gets the same status as for a request the voice server itself turned down, so it
    // need not tell the two cases apart.
    Notify(TStatus::vstFailure, item.Call, item.Device);
    WriteVoiceError(refusal, "", item.VoiceMessageData, port, QueueDescription(item.Queue),
                    item.HistoryCallIdentifier);
}

// Counterpart of ConfirmationEvent for a refused request: takes the item, then ends the request
// for the router where it waits for an answer, and writes the voice error record that belongs to
// the kind.
void TVoiceServerHandlers::FailureEvent()
{
    try {
        const int32_t invoke = client_->InvokeIdentifier();
        const int32_t reason = client_->ReasonCode();
        const std::string invokeText = "Invoke:" + std::to_string(invoke);
        const std::unique_ptr<TVoiceEventItem> item = pending_.Take(invoke);
        if (!item) return Trace({"VSR", "FE", "voiceResponse", "Reason:" + std::to_string(reason), invokeText});
        const uint8_t kind = item->Kind;
        const std::string device = DeviceNumber(item->Device);
        // Only these three kinds show the device in the trace; the text is built for every kind
        // because the error records below use it too.
        const bool withDevice = kind == voicerouter::vetPortAnswer || kind == voicerouter::vetAssignPort ||
                                kind == voicerouter::vetUnassignPort;
        if (withDevice)
            Trace({"VSR", "FE", "voiceResponse", voicerouter::VoiceEventTypeName(kind), std::to_string(reason), device,
                   invokeText},
                  item->CallText);
        else
            Trace({"VSR", "FE", "voiceResponse", voicerouter::VoiceEventTypeName(kind), std::to_string(reason),
                   invokeText},
                  item->CallText);
        const std::string queue = QueueDescription(item->Queue);
        switch (kind) {
        // A refused registration and a refused unregistration both lead to VoiceServerShutdown;
        // only the error code differs.
        case voicerouter::vetRegister:
            WriteVoiceError("V2001", "", "", "", "", "");
            return VoiceServerShutdown();
        case voicerouter::vetUnregister:
            WriteVoiceError("V2003", "", "", "", "", "");
            return VoiceServerShutdown();
        // No voice error record is written for a refused allocation; it shows in the queue's count
        // and the router's failure status.
        case voicerouter::vetGetPort:
            if (router_ && item->Queue) router_->CountVoiceAllocation(item->Queue, true);
            return Notify(TStatus::vstFailure, item->Call, item->Device);
        case voicerouter::vetPlayMsg:
        case voicerouter::vetStopMsg:
        case voicerouter::vetPlayScript:
        case voicerouter::vetStopScript: {
            // Indexed by the distance from vetPlayMsg, so the four kinds must stay consecutive and
            // in this order: vetPlayMsg gives 0 and V3004, vetStopScript gives 3 and V3007.
            static const char* const kCodes[] = {"V3004", "V3005", "V3006", "V3007"};
            // The port's device goes in the valueDevice place and the device place stays null,
            // unlike the failed allocation above, which passes its device as the device.
            Notify(TStatus::vstFailure, item->Call, nullptr, item->Device);
            return WriteVoiceError(kCodes[kind - voicerouter::vetPlayMsg], "", item->VoiceMessageData, device, queue,
                                   item->HistoryCallIdentifier);
        }
        // The router hears vstFreePort just as after a confirmation, so its request ends either
        // way; only the V3003 record shows the refusal.
        case voicerouter::vetFreePort:
            Notify(TStatus::vstFreePort, nullptr, item->Device);
            return WriteVoiceError("V3003", "", "", device, "", "");
        case voicerouter::vetPortAnswer:
            // The voice server's reason travels to the router as the notification's value.
            Notify(TStatus::vstPortAnswer, item->Call, item->Device, nullptr, reason);
            return WriteVoiceError("V3010", std::to_string(reason), "", device, "", item->HistoryCallIdentifier);
        case voicerouter::vetAssignPort:
            return WriteVoiceError("V3011", std::to_string(reason), "", device, "", "");
        case voicerouter::vetUnassignPort:
            return WriteVoiceError("V3012", std::to_string(reason), "", device, "", "");
        default:
            return;
        }
    } catch (...) {
        Trace({"VSR", "FE", "Exception", common::CurrentExceptionText()});
        RunError("5012");
    }
}

// Handles events that carry no pending request: the port named by the client leads to the device,
// and the device to the router's notification. An event for a port the router does not find is
// traced but not notified.
void TVoiceServerHandlers::VoiceServerEvent(int32_t event)
{
    // Code is the run error written when handling that event throws. Two rows share the tag PSE,
    // so the name is what tells them apart in a trace.
    struct TRow {
        int32_t Event;
        const char* Tag;
        const char* Name;
        const char* Code;
    };
    static const TRow kRows[] = {
        {vceMessagePlayed, "PME", "VP_EVENT_MESSAGE_PLAY", "5025"},
        {vceMessageStopped, "SME", "VP_EVENT_MESSAGE_STOP", "5024"},
        {vceScriptStarted, "PSE", "VP_EVENT_PLAY_SCRIPT", "5026"},
        {vceScriptStopped, "SSE", "VP_EVENT_STOP_SCRIPT", "5027"},
        {vceScriptError, "SEE", "VP_EVENT_SCRIPT_ERROR", "5029"},
        {vcePortService, "PSE", "VP_EVENT_PORT_SERVICE", "5031"},
    };
    // Looked up outside the try because the catch block needs the row. An event added to
    // ClientEvent's switch needs a row here too, or it is dropped silently.
    const TRow* row = nullptr;
    for (const TRow& r : kRows)
        if (r.Event == event) row = &r;
    if (!row) return;
    try {
        // A port service event names its port in PortDevice, the message and script events in
        // PortIdentifier.
        const std::string port = event == vcePortService ? client_->PortDevice() : client_->PortIdentifier();
        Trace({"VSR", row->Tag, "voiceResponse", row->Name, port, client_->MessageIdentifier()});
        if (event == vcePortService) return PortServiceEvent();
        TDevice* device = router_ ? router_->FindDevice(client_->PortIdentifier()) : nullptr;
        switch (event) {
        case vceMessagePlayed:
            if (device) Notify(TStatus::vstPlayMsg, nullptr, device);
            return;
        case vceMessageStopped:
            if (device) Notify(TStatus::vstStopMsg, nullptr, device);
            return;
        case vceScriptStarted:
            if (device) Notify(TStatus::vstPlayScript, nullptr, device);
            return;
        case vceScriptStopped: {
            // Built even when no device was found, since building it also traces the result and
            // writes the error records for a bad destination.
            std::unique_ptr<voicerouter::TVoiceEventOutcome> outcome = StopScriptOutcome();
            if (device) Notify(TStatus::vstStopScript, nullptr, device, nullptr, 0, std::move(outcome));
            return;
        }
        // For the router a script error ends the script like a stop, but without an outcome, so
        // the receiver of vstStopScript must accept a null one.
        default:  // script error
            WriteVoiceError("V3008", "", client_->MessageIdentifier(), client_->PortIdentifier(), "", "");
            if (device) Notify(TStatus::vstStopScript, nullptr, device);
            return;
        }
    } catch (...) {
        Trace({"VSR", row->Tag, "Exception", common::CurrentExceptionText()});
        RunError(row->Code);
    }
}

// Turns the client's script result into flags, an optional route and optional call data. The two
// parts have separate try blocks, so a failure while working out the route still lets the data
// packets through, and the caller gets whatever was filled in.
std::unique_ptr<voicerouter::TVoiceEventOutcome> TVoiceServerHandlers::StopScriptOutcome()
{
    auto outcome = std::make_unique<voicerouter::TVoiceEventOutcome>();
    const int32_t code = client_->OutCome();
    const std::string port = client_->PortIdentifier();
    const std::string destination = client_->Destination();
    const std::string message = client_->MessageIdentifier();
    try {
        // The transfer codes 1 to 3 leave all three flags false; their result is the route
        // destination, which stays null when the destination is rejected.
        outcome->Terminate = code == 4;
        outcome->Stopped = code == 5;
        outcome->Failed = code == 6;
        static const char* const kNames[] = {"SOC_TRANSFER_EXTENSION", "SOC_TRANSFER_AGENT", "SOC_TRANSFER_QUEUE",
                                             "SOC_TERMINATE_CALL",     "SOC_STOPPED",        "SOC_FAILED"};
        const std::string name = code >= 1 && code <= 6 ? kNames[code - 1] : "SOC_??" "?(" + std::to_string(code) + ")";
        Trace({"VSR", "SSE", "voiceResponse", "VP_EVENT_STOP_SCRIPT", name, "Port:" + port,
               "Destination:" + destination});
        // Shared by the agent and queue transfers; Kind 1 marks a route to a queue, while the
        // extension transfer sets Kind 2 with digits and no queue.
        const auto toQueue = [&](voicerouter::TQueue* queue) {
            outcome->RouteDestination = std::make_unique<voicerouter::TRouteDestination>();
            outcome->RouteDestination->Kind = 1;
            outcome->RouteDestination->Destination = destination;
            outcome->RouteDestination->Queue = queue;
        };
        voicerouter::TQueue* queue = nullptr;
        switch (code) {
        case 1: {
            // Only what ExtractDialDigits returns is routed; if nothing is left, V4002 is written
            // with the destination as received and no route is set.
            const std::string digits = ExtractDialDigits(destination);
            if (digits.empty()) {
                WriteVoiceError("V4002", destination, message, port, "", "");
                break;
            }
            outcome->RouteDestination = std::make_unique<voicerouter::TRouteDestination>();
            outcome->RouteDestination->Kind = 2;
            outcome->RouteDestination->Destination = digits;
            break;
        }
        case 2:
            queue = router_ ? router_->FindQueue(destination) : nullptr;
            // A queue that was found implies a router, so router_ needs no second check here or in
            // the next case.
            if (queue && router_->QueueType(queue) == voicerouter::qtAgent)
                toQueue(queue);
            else
                WriteVoiceError("V4004", destination, message, port, "", "");
            break;
        case 3:
            queue = router_ ? router_->FindQueue(destination) : nullptr;
            // A plain queue transfer needs the queue's first flag and refuses holding queues;
            // anything else is recorded as V4003 and leaves the route null.
            if (queue && router_->QueueFirstFlag(queue) && router_->QueueType(queue) != voicerouter::qtHolding)
                toQueue(queue);
            else
                WriteVoiceError("V4003", destination, message, port, "", "");
            break;
        case 4:
        case 5:
        case 6:
            break;
        default:
            WriteVoiceError("V4001", "", message, port, "", "");
            break;
        }
    } catch (...) {
        Trace({"VSR", "SSEOR", "Exception", common::CurrentExceptionText()});
        RunError("5028");
    }
    try {
        const int32_t packets = client_->NoPackets();
        // Without packets the list stays null rather than empty, so a reader of the outcome has to
        // test it.
        if (packets > 0) {
            outcome->CallDataPackets = std::make_unique<TICDCallDataPacketList>();
            std::string label, data;
            // Stops at the announced count or at the first call that does not return VPSDone,
            // keeping what was read: with 3 announced and the second call failing, the list holds
            // one packet.
            for (int32_t i = 0; i < packets && client_->VPSNextScriptData(label, data) == VPSDone; ++i) {
                Trace({"VSR", "SSE", "voiceResponse", "VP_EVENT_STOP_SCRIPT", "Port:" + port, "Label:" + label,
                       "Data:" + data});
                outcome->CallDataPackets->Add(std::make_unique<TICDCallDataPacketItem>(1, label, data));
            }
        }
    } catch (...) {
        Trace({"VSR", "SSEDP", "Exception", common::CurrentExceptionText()});
        RunError("5030");
    }
    return outcome;
}

// Puts a port in or out of voice service as the voice server reports it; for this event
// MessageIdentifier carries the Y or N flag. Any other flag changes nothing.
void TVoiceServerHandlers::PortServiceEvent()
{
    const std::string number = client_->PortDevice();
    const std::string flag = client_->MessageIdentifier();
    TDevice* device = router_ ? router_->FindDevice(number) : nullptr;
    // Also covers a missing router, which leaves the device null, so the code below can use
    // router_ unchecked.
    if (!device)
        return Trace({"VSR", "PSE", "voiceResponse", "VP_EVENT_PORT_SERVICE", number, "Invalid Device"});
    if (flag == "Y") {
        // Only a gateway device is added as a voice port here, while the voice port mark is set
        // for every class; N undoes both without looking at the class.
        if (router_->DeviceClass(device) == TDeviceClass::dcGateway) router_->AddVoicePort(device);
        router_->SetVoicePort(device, true);
    } else if (flag == "N") {
        router_->RemoveVoicePort(device);
        router_->SetVoicePort(device, false);
    }
}

}  // namespace server
