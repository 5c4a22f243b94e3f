// Transfer and redirection detection of TICDCTCallTracker, the replay of
// held-back on-hooks, and the tidy-up of a failed device's calls.
#include <cstring>

#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TSystemCallObjectList.h"
#include "Server/Source/telephony/ctlink/CTRecordText.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "common/ExceptionText.h"

namespace server {

namespace {

// Stands in when no configuration is present or the configured transfer delay is below 1 ms.
constexpr int32_t kDefaultTransferDelayMs = 500;
constexpr int32_t kCauseConference = 17;
constexpr uint8_t kPortToAgent = 2;
// Independent bits of the alerting filter's Options. ValidateRedirectionTarget applies a
// comparison for each bit that is set, so 0x300000 (CLI plus DDI) demands that both texts match.
constexpr uint32_t kOptionCLI = 1u << 20, kOptionDDI = 1u << 21, kOptionPCID = 1u << 22, kOptionSCID = 1u << 23;

// Yields null for a missing call or one without an agent instance, so comparing the result with a
// real device is simply false and callers need no null checks of their own.
TDeviceQueueItem* AgentDeviceOf(const TICDCallItem* call) { return call && call->AgentDevice ? call->AgentDevice->Device : nullptr; }

// The queue texts a call takes over from the call it continues.
void TakeQueueTexts(TICDCallItem* to, const TICDCallItem* from)
{
    to->InboundInfo->CallIdentifier = from->InboundInfo->CallIdentifier;
    to->InboundInfo->CallDestinationUnique = from->InboundInfo->CallDestinationUnique;
    to->InboundInfo->CallDestinationData = from->InboundInfo->CallDestinationData;
    to->InboundInfo->CallLastSystemQueue = from->InboundInfo->CallLastSystemQueue;
}

}  // namespace

// Chooses the filter by event type and lets it judge the cause. Other events have no filter and
// yield false. A pass also marks the connection EC_REDIRECTED, so this is more than a query.
bool TICDCTCallTracker::RedirectionFilter()
{
    const TRedirectionFilter* filter = Record.Event == DEVT_RINGINGIN   ? &AlertingFilter
                                       : Record.Event == DEVT_CONNECTED ? &ConnectedFilter
                                       : Record.Event == DEVT_ONHOLD    ? &HeldFilter
                                                                        : nullptr;
    if (!filter || !filter->Passes(Record.Cause)) return false;
    Connection->DetectionState = EC_REDIRECTED;
    return true;
}

// ---- transfer detection

bool TICDCTCallTracker::TransferKind(TTransferEvent& te, TICDCallItem* p, TICDCallItem* q, TDeviceQueueItem* d,
                                     const std::string& number)
{
    // Kind 3 is the plain transfer and stays unless a case below matches. Later cases overwrite
    // earlier ones: 2 is a pending redirected enquiry, 1 a gateway/voice transfer, 0 a
    // gateway-to-agent transfer. The return value tells TransferDetect whether to post the event.
    te.Kind = 3;
    // Both types are recorded before the cases below rewrite CallType, so the event carries what
    // the calls were before the transfer.
    te.PrimaryType = p->CallType;
    te.SecondaryType = q->CallType;
    const int32_t wrapup = Cfg() ? Cfg()->CallTransferWrapup : 0;
    // The wrap-up is stretched before the kind is settled, so it stays in force even when this
    // method ends up returning false.
    if (wrapup > 0) {
        if (Tracing())
            Trace(TraceFields({"teTransferDetect", "ACW", CallField(q), CallIndexField(q),
                               "CW:" + std::to_string(wrapup)}));
        StretchWrapup(q, wrapup);
    }
    bool post = true;
    // Matches only when the two calls point at each other: p was redirected from this device and
    // is waiting for its enquiry to be transferred, and q names p as its redirection call.
    if ((p->RedirectionAssignment == raeCall || p->RedirectionAssignment == raeVoid) &&
        p->RedirectionPrimaryDevice == d && q->RedirectionCall == p &&
        p->RedirectionStatus == rseEnquiryPendingTransfer) {
        if (Tracing())
            Trace(TraceFields({"teTransferDetect", "Type.Transfer", "Redirected", CallField(p),
                               CallIndexField(p), CallField(q), CallIndexField(q), number}));
        te.Kind = 2;
    }
    if (q->CallType == rctVoiceEnquiryCall && q->VoiceCall == p && p->VoiceProcess == 8 &&
        (p->VoiceAction == vatOutCall || p->VoiceAction == vatInCall)) {
        TICDConnectionItem* port = q->VoicePort ? q->Connections->FindByDevice(q->VoicePort) : nullptr;
        // The voice port must still have a connection on q, because that connection is what
        // becomes the system call object. Without it neither call is altered here and no transfer
        // event is posted.
        if (port) {
            if (Tracing())
                Trace(TraceFields({"teTransferDetect", "Type.Transfer",
                                   p->VoiceAction == vatOutCall ? "Gateway->Voice" : "Voice->Gateway",
                                   CallField(p), CallIndexField(p), CallField(q), CallIndexField(q), number}));
            AddSystemCallObject(port);
            // q moves to the voice port and p becomes unknown before the timer is closed. The
            // replay in ProcessTransferParty then finds no call type to act on for p, and posts
            // q's on-hook only if the port is the device that hung up.
            q->Device = q->VoicePort;
            q->Queue = p->Queue;
            q->CallType = rctQueueCall;
            p->CallType = rctUnknownCall;
            p->VoiceProcess = 9;
            te.Kind = 1;
        } else {
            if (Tracing()) {
                std::string line = TraceFields({"teTransferDetect", "Exception", "Voice Transfer Invalid Connections",
                                                CallField(q), CallIndexField(q),
                                                "Connections:" + std::to_string(q->Connections->Count()), number});
                if (q->VoicePort) line += ",\"Target:" + q->VoicePort->Number() + "\"";
                Trace(line);
            }
            post = false;
        }
    }
    if (d->DeviceClass == dcGateway || d->DeviceClass == dcVoice) {
        // A connected agent enquiry launched from p turns into the agent call itself. Completed
        // must be 1, so a transfer made while q was still ringing out does not qualify and falls
        // to the test for plain transfers.
        if (q->CallType == rctAgentEnquiryCall && te.Completed == 1 && q->RelatedCall == p &&
            p->RouteStatus == rsEnquiryConnected) {
            if (Tracing())
                Trace(TraceFields({"teTransferDetect", "Type.Transfer", "Gateway->Agent", CallField(p),
                                   CallIndexField(p), CallField(q), CallIndexField(q), number}));
            te.Kind = 0;
            p->CallType = rctUnknownCall;
            p->RouteStatus = rsEnquiryTransferred;
            q->CallType = rctAgentCall;
            if (p->AgentDevice) {
                // q gets its own copy of the agent instance instead of taking p's, so p still
                // holds a valid one for whatever handles it afterwards.
                TAgentInstanceOwner copy = TQueueAgentDeviceInstance::Create();
                copy->CopyFrom(p->AgentDevice.get());
                q->AgentDevice = std::move(copy);
            }
        } else if (te.Kind == 3) {
            // On a gateway or voice device a plain transfer (Kind 3) is not reported. Kinds 1 and
            // 2 set above pass through untouched.
            if (Tracing())
                Trace(TraceFields({"teTransferDetect", "System.Transfer", "Detection.Disabled", CallField(p),
                                   CallIndexField(p), CallField(q), CallIndexField(q), number}));
            post = false;
        }
    }
    return post;
}

// Holds the on-hook back: the timer stores what a later on-hook at the same device needs for
// pairing. If none comes, HandleTransferDetectExpiry replays this one. The device keeps a raw
// pointer to the timer, the call lists it in DetectEvents, and the event queue owns it.
bool TICDCTCallTracker::ArmTransferTimer(TICDConnectionItem* k, TDeviceQueueItem* d, TICDCallItem* x, int32_t s,
                                         const std::string& number)
{
    // Arm a timer for this on-hook.
    int32_t delay = Cfg() ? Cfg()->TransferDetectionDelay : 0;
    // A missing configuration, 0 or a negative value gives 500 ms, while a configured 1200 is used
    // as it is.
    if (delay < 1) delay = kDefaultTransferDelayMs;
    if (Tracing())
        Trace(TraceFields({"teTransferDetect", "Timer", "Generate(teTransferDetect)", CallField(x), CallIndexField(x),
                           number, "ET:" + std::to_string(delay)}));
    auto timer = env_.NewEvent(teTransferDetect);
    timer->Expiry = common::IncMilliSeconds(env_.Now(), delay);
    timer->Call = x;
    timer->Device = d;
    // The state at the moment of hanging up is frozen here; TransferDetect and RedirectionAnalysis
    // read it back as the state of the earlier party.
    timer->Data.Number = s;
    // The creation time and pending information are copied out of the connection, so pairing and
    // replay can work from the timer without going back to the connection.
    timer->Value.Set(std::make_unique<TTransferTimerData>(TTransferTimerData{k->Created, k->PendingInformation}));
    // The raw pointer has to be taken before the timer is moved into the queue. It then serves as
    // the timer's identity in the device and in the call's DetectEvents.
    TTimerEventQueueItem* raw = timer.get();
    d->TransferEvent = raw;
    d->TransferEventType = teTransferDetect;
    x->DetectEvents->Add(raw);
    env_.PostTimerEvent(std::move(timer));
    return true;
}

// Pairs two on-hooks at one device into a transfer. The first arms a timer; a second one arriving
// while it is pending takes the timer back, compares the states of both calls and posts
// teTransferDetect if they fit. True means this on-hook was paired or is now held behind a timer,
// false that neither happened.
bool TICDCTCallTracker::TransferDetect()
{
    TICDConnectionItem* k = Connection;
    TDeviceQueueItem* d = Device;
    TICDCallItem* x = Call;
    const int32_t s = k->State;
    // These states and the conference cause do not take part in transfer detection. Returning here
    // leaves a timer already pending on the device untouched.
    if (s == DEVT_OFFHOOK || s == DEVT_FAIL || Record.Cause == kCauseConference) return false;
    const std::string number = d->Number();

    if (d->TransferEventType == teTransferDetect && d->TransferEvent) {
        TTimerEventQueueItem* raw = d->TransferEvent;
        if (Tracing()) Trace(TraceFields({"teTransferDetect", "Analysis", CallField(x), CallIndexField(x), number}));
        // Taking the timer off the queue keeps it from expiring during the analysis. The result is
        // null if the queue no longer holds it; then nothing is paired and the closing merely
        // clears the device's marks.
        std::unique_ptr<TTimerEventQueueItem> t = env_.TimerEvents().Remove(raw);
        bool posted = false;
        // The closing runs even when the analysis throws.
        struct TCloser {
            TICDCTCallTracker& self;
            std::unique_ptr<TTimerEventQueueItem>& timer;
            TTimerEventQueueItem* raw;
            TDeviceQueueItem* device;
            TICDConnectionItem* connection;
            TICDCallItem* call;
            // Held by reference, so the destructor sees the value at scope exit. Setting posted
            // just before the return is enough to make the closing treat both calls as paired.
            bool& posted;
            ~TCloser()
            {
                // Exceptions must stop here: one leaving a destructor would terminate the program.
                try {
                    // After a posted transfer both on-hooks are replayed, this one with its
                    // connection's pending information. Otherwise the second call is passed as
                    // null, because its on-hook is still to be held back by a timer of its own.
                    self.CloseTransferTimer(std::move(timer), raw, device, "teTransferDetect", posted ? call : nullptr,
                                            posted ? connection->PendingInformation : nullptr);
                } catch (...) {
                }
            }
        } closer{*this, t, raw, d, k, x, posted};
        if (t && d->TransferEvent == raw) {
            TICDCallItem* y = t->Call;
            const int32_t ys = static_cast<int32_t>(t->Data.Number);
            const TTransferTimerData* data = t->Value.Get<TTransferTimerData>();
            const common::TDateTime ycreated = data ? data->ConnectionCreated : common::TDateTime();
            TICDCallItem *p, *q;
            int32_t ps, qs;
            // The older connection is the primary p, the newer one the secondary q, whichever hung
            // up first. If the timer's connection dates from 10:00:00 and this one from 10:00:20,
            // the timer's call is p; equal times also favour the timer's call.
            if (!(k->Created < ycreated)) {
                p = y, ps = ys, q = x, qs = s;
            } else {
                p = x, ps = s, q = y, qs = ys;
            }
            // One leg must have been on hold. A held primary fits a secondary that is ringing out,
            // connected or held; a connected primary fits only a held secondary. Two connected
            // legs are therefore not a transfer.
            const bool recognised = (ps == DEVT_ONHOLD && (qs == DEVT_RINGINGOUT || qs == DEVT_CONNECTED || qs == DEVT_ONHOLD)) ||
                                    (ps == DEVT_CONNECTED && qs == DEVT_ONHOLD);
            if (recognised) {
                TTransferEvent te;
                // Completed is 0 when the secondary was still ringing out as the transfer was
                // made, and 1 when it had been connected or held.
                te.Completed = qs == DEVT_RINGINGOUT ? 0 : 1;
                if (Tracing())
                    Trace(CTTraceFields({"teTransferDetect", "Detected", "PC:" + std::to_string(p->CallID),
                                         "PCI:" + std::to_string(p->CallIndex()), "PS:" + std::to_string(ps),
                                         "SC:" + std::to_string(q->CallID), "SCI:" + std::to_string(q->CallIndex()),
                                         "SS:" + std::to_string(qs), "D:" + number}));
                const bool post = TransferKind(te, p, q, d, number);
                if (post) {
                    if (Tracing())
                        Trace(TraceFields({"teTransferDetect", "Event", "Generate(teTransferDetect)", CallField(p),
                                           CallIndexField(p), CallField(q), CallIndexField(q), number}));
                    // Posted on the primary with the secondary as its enquiry call, ahead of the
                    // on-hook events that the closing posts when this scope is left.
                    Post(teTransferDetect, p, d, 0, [&](TTimerEventQueueItem& e) {
                        e.EnquiryCall = q;
                        e.Agent = q->AgentDevice.get();
                        e.Value.Set(std::make_unique<TTransferEvent>(te));
                    });
                    posted = true;
                    return true;
                }
            }
        }
        // Not paired: the closing replays the held-back call only, and this
        // on-hook arms its own timer below.
    }
    // CloseRedirectionSource locks a connection out once its call has been continued elsewhere by
    // a redirection. Its later on-hook must not wait for a transfer partner.
    if (k->DetectionState == EC_LOCKOUT) return false;
    return ArmTransferTimer(k, d, x, s, number);
}

// Null when the timer carries no transfer data. Callers have to read it before the timer's Value
// is reset or the timer is destroyed.
TICDCallInformation* TICDCTCallTracker::TimerLink(const TTimerEventQueueItem& timer)
{
    const TTransferTimerData* data = timer.Value.Get<TTransferTimerData>();
    return data ? data->Information : nullptr;
}

// Takes ownership of a timer already off the queue, replays its on-hook and, if given, that of a
// second call, then releases the timer's hold on its call. The timer is destroyed on return, so no
// raw pointer to it may remain in the device or the call.
void TICDCTCallTracker::CloseTransferTimer(std::unique_ptr<TTimerEventQueueItem> timer, TTimerEventQueueItem* raw,
                                           TDeviceQueueItem* device, const char* tag, TICDCallItem* call,
                                           TICDCallInformation* link)
{
    // Compared by identity, so a different timer registered on the device in the meantime keeps
    // its marks.
    if (device->TransferEvent == raw) {
        device->TransferEvent = nullptr;
        device->TransferEventType = 0;
    }
    if (!timer) return;
    TICDCallItem* y = timer->Call;
    ProcessTransferParty(device, y, TimerLink(*timer));
    if (call) ProcessTransferParty(device, call, link);
    y->DetectEvents->Remove(raw);
    // A call marked for purging waits until its last detection timer is gone, since the timers
    // point at it. The delete event takes over the timer's creation time.
    if (y->Purge && y->DetectEvents->IsEmpty()) {
        if (Tracing())
            Trace(TraceFields({tag, "Event", "Generate(teDeleteCall)", CallField(y), CallIndexField(y)}));
        const common::TDateTime created = timer->Created;
        Post(teDeleteCall, y, nullptr, y->CallID, [&](TTimerEventQueueItem& e) { e.Created = created; });
    }
}

// The wait ended without a second on-hook, so the call was simply hung up: the device's marks are
// cleared and the on-hook is replayed as an ordinary one. The event belongs to the caller, hence
// it is only detached here and not destroyed.
void TICDCTCallTracker::HandleTransferDetectExpiry(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    TICDCallItem* call = event.Call;
    if (Tracing())
        Trace(TraceFields({"TimerEvent", "teTransferDetect", "Expiry", CallField(call), CallIndexField(call),
                           device ? device->Number() : std::string()}));
    // Fetched now because the reset of the event's Value below discards the data that holds it.
    TICDCallInformation* link = TimerLink(event);
    if (device && device->TransferEvent == &event) {
        device->TransferEvent = nullptr;
        device->TransferEventType = 0;
    }
    if (!call) return;
    call->DetectEvents->Remove(&event);
    event.Value.Reset();
    ProcessTransferParty(device, call, link);
    // As in CloseTransferTimer, a purge that was waiting for this timer goes ahead once no other
    // detection event refers to the call.
    if (call->Purge && call->DetectEvents->IsEmpty()) {
        if (Tracing())
            Trace(TraceFields({"TimerEvent", "teTransferDetect", "Generate(teDeleteCall)", CallField(call), CallIndexField(call)}));
        Post(teDeleteCall, call, nullptr, call->CallID);
    }
}

void TICDCTCallTracker::ProcessTransferParty(TDeviceQueueItem* d, TICDCallItem* x, TICDCallInformation* link)
{
    // Marks the last stage reached, and is reported on an exception. A failure while posting the
    // agent information event, for instance, shows up as DebugCode=8101.
    int32_t step = 8000;
    try {
        if (!d || !x) return;
        const std::string number = d->Number();
        auto generated = [&](const char* what) {
            if (Tracing())
                Trace(TraceFields({"PTfrP", what, "DEVT_ONHOOK", CallField(x), CallIndexField(x), number}));
        };
        if (Tracing())
            Trace(TraceFields({"PTfrP", "Processing", CallField(x), CallIndexField(x),
                               "RCT:" + std::to_string(static_cast<int>(x->CallType)),
                               "RA:" + std::to_string(static_cast<int>(x->RedirectionAssignment)),
                               "RP:" + std::to_string(static_cast<int>(x->RouteProcess)), number}));
        step = 8001;
        const uint8_t deliveryMode = Cfg() ? Cfg()->CallDeliveryMode : 0;
        // The call type decides which on-hook event is posted, and on which call. The cases also
        // require the call to still belong to d, so a call that a transfer or redirection has
        // moved to another device produces no hang-up here.
        switch (x->CallType) {
            case rctQueueCall:
            case rctHeldCall:
                if (x->Device == d) {
                    generated("Generate(teCallEvent)");
                    Post(teCallEvent, x, x->Device, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) { e.Queue = x->Queue; });
                }
                break;
            case rctAgentEnquiryCall:
                if (deliveryMode == kPortToAgent && x->Device == d) {
                    generated("Generate(teAgentCallEvent)");
                    // Enquiries are reported on the call they were made for, with the enquiry
                    // itself passed as EnquiryCall. The voice enquiry below does the same with
                    // VoiceCall.
                    Post(teAgentCallEvent, x->RelatedCall, nullptr, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) {
                        e.EnquiryCall = x;
                        e.Queue = x->Queue;
                        e.Agent = x->AgentDevice.get();
                        e.Value.Number = -1;
                    });
                }
                break;
            case rctVoiceEnquiryCall:
                if (x->Device == d) {
                    generated("Generate(teVoiceCallEvent)");
                    Post(teVoiceCallEvent, x->VoiceCall, d, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) {
                        e.EnquiryCall = x;
                        e.Queue = x->Queue;
                        e.Agent = x->AgentDevice.get();
                    });
                }
                break;
            case rctAgentCall:
                // An agent call is tied to its device through the agent instance, not through
                // x->Device. DeviceFailureEvent relies on this: clearing the instance's device
                // suppresses this event.
                if (AgentDeviceOf(x) == d) {
                    generated("Generate(teAgentCallInfoEvent)");
                    Post(teAgentCallInfoEvent, x, nullptr, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) {
                        e.Agent = x->AgentDevice.get();
                        e.Value.Set(std::make_unique<TCTLineEventValues>(TCTLineEventValues{0, -1, nullptr}));
                    });
                }
                break;
            case rctRedirectedCall:
                if (x->Device == d) {
                    generated("Generate(teRedirectedCallEvent)");
                    Post(teRedirectedCallEvent, x, nullptr, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) {
                        e.Queue = x->Queue;
                        e.Agent = x->AgentDevice.get();
                    });
                }
                break;
            default:
                break;
        }
        step = 8101;
        // Independent of the call type: even a call turned into rctUnknownCall still passes its
        // pending information on.
        if (link) {
            generated("Generate(teAgentInfoEvent)");
            Post(teAgentInfoEvent, x, d, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) {
                e.Value.Set(std::make_unique<TCTLineEventValues>(TCTLineEventValues{0, 0, link}));
            });
        }
        step = 8102;
        // Comes in addition to the event for the call type. When x was redirected from this
        // device, the call behind the redirection learns of the on-hook too, unless x is already
        // in redirection allocation or completion.
        if ((x->RedirectionAssignment == raeCall || x->RedirectionAssignment == raeVoid) &&
            x->RedirectionPrimaryDevice == d && x->RouteProcess != rpRedirectionAllocation &&
            x->RouteProcess != rpRedirectionCompletion) {
            generated("Generate(teRedirectCallEvent)");
            Post(teRedirectCallEvent, x->RedirectionCall, nullptr, DEVT_ONHOOK, [&](TTimerEventQueueItem& e) {
                e.EnquiryCall = x;
                e.Value.Number = -1;
            });
        }
    } catch (const std::exception& e) {
        // The exception ends here, so callers still carry out their remaining clean-up, such as
        // detaching the timer or deleting the connection.
        env_.ReportException("7125", "DebugCode=" + std::to_string(step));
        if (Tracing()) Trace(TraceFields({"PTfrP", "Exception", e.what(), "Code:" + std::to_string(step)}));
    }
}

// ---- redirection detection

bool TICDCTCallTracker::ValidateRedirectionTarget(TDeviceQueueItem* instigator, TICDCallItem* y,
                                                  TICDConnectionItem*& target, TICDCallItem* x)
{
    int32_t step = 8300;
    try {
        // The alerting filter's options govern the comparison even when the connected or held
        // filter let the event through.
        const uint32_t options = AlertingFilter.Options;
        const std::string cc = "CC:" + std::to_string(x->CallID), cci = "CCI:" + std::to_string(x->CallIndex());
        // Without a source call, the instigator's connections are searched: by primary call ID if
        // that option is set, else by secondary ID. With neither option there is nothing to search
        // by and validation fails. A source call taken from a timer skips this and leaves target
        // unchanged.
        if (!y) {
            step = 8301;
            if (options & kOptionPCID) {
                target = instigator->Connections->FindByCallId(Record.PCID);
                if (!target) {
                    if (Tracing()) Trace(CTTraceFields({"CRTV", "Fail", "Conn(P)", cc, cci, std::to_string(Record.PCID)}));
                    return false;
                }
            } else if (options & kOptionSCID) {
                target = nullptr;
                for (TICDConnectionItem* c : *instigator->Connections)
                    if (c->Call && c->Call->IFCID == Record.SCID) {
                        target = c;
                        break;
                    }
                if (!target) {
                    if (Tracing()) Trace(CTTraceFields({"CRTV", "Fail", "Conn(S)", cc, cci, std::to_string(Record.SCID)}));
                    return false;
                }
            } else {
                if (Tracing()) Trace(CTTraceFields({"CRTV", "Fail", "Filter", cc, cci}));
                return false;
            }
            y = target->Call;
        }
        step = 8302;
        const std::string tc = "TC:" + std::to_string(y->CallID), tci = "TCI:" + std::to_string(y->CallIndex());
        // The checks from here on are cumulative. With CLI and DDI both set, an equal CLI but a
        // different DDI still fails; with none of the four options set, a source call taken from a
        // timer passes unchecked. After a failure here target may already be filled in, so callers
        // must go by the return value.
        if ((options & kOptionCLI) && x->InboundInfo->CallCLI != y->InboundInfo->CallCLI) {
            if (Tracing())
                Trace(CTTraceFields({"CRTV", "Fail", "CLI", tc, tci, cc, cci,
                                     x->InboundInfo->CallCLI + "<>" + y->InboundInfo->CallCLI}));
            return false;
        }
        if ((options & kOptionDDI) && x->InboundInfo->CallDDI != y->InboundInfo->CallDDI) {
            if (Tracing())
                Trace(CTTraceFields({"CRTV", "Fail", "DDI", tc, tci, cc, cci,
                                     x->InboundInfo->CallDDI + "<>" + y->InboundInfo->CallDDI}));
            return false;
        }
        if ((options & kOptionPCID) && Record.PCID != y->CallID) {
            if (Tracing())
                Trace(CTTraceFields({"CRTV", "Fail", "QUARNCID", tc, tci, cc, cci,
                                     std::to_string(Record.PCID) + "<>" + std::to_string(y->CallID)}));
            return false;
        }
        if ((options & kOptionSCID) && x->IFCID != y->IFCID) {
            if (Tracing())
                Trace(CTTraceFields({"CRTV", "Fail", "PBXCID", tc, tci, cc, cci,
                                     std::to_string(x->IFCID) + "<>" + std::to_string(y->IFCID)}));
            return false;
        }
        if (Tracing()) Trace(CTTraceFields({"CRTV", "Pass", tc, tci, cc, cci}));
        return true;
    } catch (const std::exception& e) {
        env_.ReportException("8325", "DebugCode=" + std::to_string(step));
        if (Tracing()) Trace(TraceFields({"CTDE", "CRTV", "Exception", e.what(), std::to_string(step)}));
        return false;
    }
}

// Looks for the call that Call continues and leaves the result in SourceCall, SourceState and
// either SourceTimer or TargetConnection for RedirectionDetect. The source has either just hung up
// at the instigating device and sits behind a transfer timer, or is still connected there.
bool TICDCTCallTracker::RedirectionAnalysis()
{
    // Cleared first so that a failed analysis leaves no source from an earlier event behind.
    // Instigator may be set even when the result is false, and RedirectionDetect uses it then.
    SourceCall = nullptr;
    SourceTimer = nullptr;
    TargetConnection = nullptr;
    Instigator = env_.DeviceList().FindDevice(RecordText(Record.IDevice, 64).c_str());
    if (!Instigator) return false;
    TDeviceQueueItem* i = Instigator;
    if (i->TransferEventType == teTransferDetect && i->TransferEvent) {
        TTimerEventQueueItem* raw = i->TransferEvent;
        if (Tracing()) Trace(TraceFields({"teRedirectionDetect", "Analysis", CallField(Call), CallIndexField(Call), i->Number()}));
        std::unique_ptr<TTimerEventQueueItem> t = env_.TimerEvents().Remove(raw);
        if (t) {
            TICDConnectionItem* none = nullptr;
            if (ValidateRedirectionTarget(i, t->Call, none, Call)) {
                SourceCall = t->Call;
                SourceState = static_cast<int32_t>(t->Data.Number);
                SourceTimer = raw;
                // The tracker now owns the timer, which keeps SourceTimer valid until
                // CloseRedirectionSource consumes both.
                heldTimer_ = std::move(t);
                return true;
            }
            // Not the source after all: the same timer object goes back to the queue, so the
            // device's and call's pointers to it stay correct and its on-hook can still be paired
            // or expire.
            env_.PostTimerEvent(std::move(t));
        }
        // While a transfer timer is pending on the instigator, the search through its live
        // connections is not tried.
        return false;
    }
    // With no on-hook held back, the source may still be up at the instigator. That search is made
    // only in extended mode.
    if (Cfg() && Cfg()->ExtendedRedirectionMode) {
        TICDConnectionItem* target = nullptr;
        if (ValidateRedirectionTarget(i, nullptr, target, Call)) {
            TargetConnection = target;
            SourceCall = target->Call;
            SourceState = target->State;
            return true;
        }
    }
    return false;
}

// Classifies the redirection and moves the call data from y to x. If no case matches, Kind stays
// 6, detected true and result false as RedirectionDetect set them. Setting detected to false tells
// CloseRedirectionSource that y's own on-hook must not be replayed, because x carries the call on.
void TICDCTCallTracker::RedirectionKind(TRedirectionEvent& re, TICDCallItem* x, TICDCallItem* y, TDeviceQueueItem* d,
                                        TDeviceQueueItem* i, int32_t e, int32_t sy, bool& detected, bool& result)
{
    auto type = [&](const char* name) {
        if (Tracing()) Trace(TraceFields({"teRedirectionDetect", "Type", name}));
    };
    // X continues Y at D: the connection becomes a system call object of D,
    // Y is left behind, X takes Y's queue and queue texts.
    auto takeOver = [&](TRouteCallType newType) {
        AddSystemCallObject(Connection);
        if (x != y) y->CallType = rctUnknownCall;
        x->CallType = newType;
        x->Device = d;
        x->Queue = y->Queue;
        TakeQueueTexts(x, y);
        detected = false;
        result = true;
    };
    // Tested before the instigator's device class, so a call in this voice state is handled here
    // whichever device redirected it.
    if (y->VoiceProcess == 2 && (y->VoiceAction == vatOut || y->VoiceAction == vatIn)) {
        type("Gateway to Voice Redirection");
        re.Kind = 0;
        // X and Y can be the same call object. Then nothing is left behind and detected stays
        // true, but the replay compares the call's device, set to D below, with the timer's device
        // and posts no queue on-hook when they differ.
        if (x != y) {
            y->CallType = rctUnknownCall;
            TakeQueueTexts(x, y);
            detected = false;
        }
        AddSystemCallObject(Connection);
        x->CallType = rctQueueCall;
        x->Device = d;
        x->Queue = y->Queue;
        y->VoiceProcess = 9;
        result = true;
    } else if (i->DeviceClass == dcAgent) {
        if (d->DeviceClass == dcGateway && e == DEVT_RINGINGIN && (sy == DEVT_RINGINGIN || sy == DEVT_CONNECTED) &&
            y->CallType == rctRedirectedCall && y->RouteStatus == rsEnquiryFailed) {
            type("Agent to Gateway Redirection");
            re.Kind = 3;
            takeOver(rctQueueCall);
        } else if ((y->CallType == rctRedirectedCall || y->CallType == rctAgentEnquiryCall) && sy == DEVT_RINGINGIN) {
            // The agent pickup needs an agent device as target and an x that is still unknown or
            // an agent enquiry. Anything else is a device pickup, which takes over just the call
            // identifier and leaves result false.
            if (d->DeviceClass != dcAgent || (x->CallType != rctUnknownCall && x->CallType != rctAgentEnquiryCall)) {
                type("Device Pickup Redirection");
                re.Kind = 5;
                x->InboundInfo->CallIdentifier = y->InboundInfo->CallIdentifier;
                // Only an enquiry is given up here. A redirected y keeps its type and detected
                // stays true, so its held-back on-hook is still replayed.
                if (y->CallType == rctAgentEnquiryCall) {
                    y->CallType = rctUnknownCall;
                    detected = false;
                }
            } else {
                type("Agent Pickup Redirection");
                re.Kind = 4;
                x->CallType = y->CallType;
                if (y->CallType == rctRedirectedCall) {
                    if (x != y) {
                        y->CallType = rctUnknownCall;
                        TakeQueueTexts(x, y);
                        AddSystemCallObject(Connection);
                    }
                    // If the pickup went straight to connected, x becomes a full agent call at
                    // once, with an agent instance pointing at the new device. While it is only
                    // ringing, it keeps the type taken from y.
                    if (e == DEVT_CONNECTED) {
                        x->RouteStatus = rsEnquiryTransferred;
                        x->CallType = rctAgentCall;
                        if (!x->AgentDevice) x->AgentDevice = TQueueAgentDeviceInstance::Create();
                        x->AgentDevice->Device = d;
                    }
                }
                detected = false;
                result = true;
            }
        }
    } else if (i->DeviceClass == dcGateway || i->DeviceClass == dcVoice) {
        // Accepted only if y was deflected to exactly this agent device. A call from the gateway
        // that happens to ring at another agent does not match and remains Kind 6.
        if (e == DEVT_RINGINGIN && (sy == DEVT_RINGINGIN || sy == DEVT_CONNECTED || sy == DEVT_ONHOLD) &&
            y->CallType == rctQueueCall && y->RouteStatus == rsDeflected && AgentDeviceOf(y) == d) {
            type("Gateway to Agent Redirection");
            re.Kind = 1;
            takeOver(rctRedirectedCall);
            if (y->AgentDevice && x != y) {
                TAgentInstanceOwner copy = TQueueAgentDeviceInstance::Create();
                copy->CopyFrom(y->AgentDevice.get());
                x->AgentDevice = std::move(copy);
            }
            d->AgentCallAssigned = false;
            d->AgentCall = nullptr;
        }
    } else if (i->DeviceClass == dcQueuing) {
        if (y->CallType == rctHeldCall && y->RouteProcess == rpSystemAllocation && d->DeviceClass == dcGateway) {
            type("Holding to Gateway Redirection");
            re.Kind = 2;
            takeOver(rctQueueCall);
            x->RouteAssigned = true;
            x->RouteProcess = rpNone;
            x->RouteStatus = rsInitial;
        }
    }
}

// Finishes with the source in one of two ways: a source behind a timer is settled now, while a
// source still connected is marked so that its coming on-hook is handled correctly.
void TICDCTCallTracker::CloseRedirectionSource(TICDCallItem* y, TDeviceQueueItem* i, bool detected)
{
    if (SourceTimer) {
        std::unique_ptr<TTimerEventQueueItem> t = std::move(heldTimer_);
        TICDCallItem* tc = t->Call;
        if (Tracing())
            Trace(TraceFields({"teRedirectionDetect", "Inline", "IET:" + std::to_string(i->TransferEventType), CallField(tc),
                               CallIndexField(tc), i->Number()}));
        // The timer is off the queue and can no longer expire, so this is the last chance to
        // replay its on-hook. When x has taken the call over, the replay is left out, since it
        // would report a hang-up for a call that continues.
        if (detected) ProcessTransferParty(t->Device, tc, TimerLink(*t));
        tc->DetectEvents->Remove(SourceTimer);
        if (tc->Purge && tc->DetectEvents->IsEmpty()) {
            if (Tracing())
                Trace(TraceFields({"teRedirectionDetect", "Event", "Generate(teDeleteCall)", CallField(tc), CallIndexField(tc)}));
            const common::TDateTime created = t->Created;
            Post(teDeleteCall, tc, nullptr, tc->CallID, [&](TTimerEventQueueItem& ev) { ev.Created = created; });
        }
        if (i->TransferEvent == SourceTimer) {
            i->TransferEvent = nullptr;
            i->TransferEventType = 0;
        }
        // The timer dies with the local owner at the end of this block, so the raw pointer must
        // not outlive it.
        SourceTimer = nullptr;
    } else if (TargetConnection && !detected) {
        // TransferDetect checks this mark and arms no timer for the connection's on-hook.
        TargetConnection->DetectionState = EC_LOCKOUT;
        if (Tracing())
            Trace(TraceFields({"teRedirectionDetect", "Offline", "EC_LOCKOUT", CallField(y), CallIndexField(y), i->Number()}));
    }
}

// Handles a call event that may continue another call. RedirectionAnalysis finds the source,
// RedirectionKind classifies it and rewrites both calls, then the event is posted and the source
// closed. The result is the one set by RedirectionKind, so false can also mean that a source was
// found but not taken over.
bool TICDCTCallTracker::RedirectionDetect()
{
    TICDCallItem* x = Call;
    TDeviceQueueItem* d = Device;
    const int32_t e = Record.Event;
    if (!RedirectionAnalysis()) {
        TDeviceQueueItem* i = Instigator;
        // With no source call, at least the redirecting party is noted: the agent's unique
        // reference for an agent device with a logged-on agent, the device text from the record
        // for other or unknown devices. An agent device without a logged-on agent records nothing.
        if (i && i->DeviceClass == dcAgent) {
            if (i->LogonClient && i->LogonClient->Agent)
                SetRedirectingParty(*x->InboundInfo, i->LogonClient->Agent->Agent_Unique_Ref.str());
        } else {
            SetRedirectingParty(*x->InboundInfo, RecordText(Record.IDevice, 64));
        }
        return false;
    }
    TICDCallItem* y = SourceCall;
    TDeviceQueueItem* i = Instigator;
    const int32_t sy = SourceState;
    if (Tracing())
        Trace(CTTraceFields({"teRedirectionDetect", "Detected", "C:" + std::to_string(y->CallID) + "->C:" + std::to_string(x->CallID),
                             "CI:" + std::to_string(y->CallIndex()) + "->CI:" + std::to_string(x->CallIndex())}));
    TRedirectionEvent re;
    re.Kind = 6;
    bool detected = true;
    bool result = false;
    // Saved before RedirectionKind changes the types of both calls.
    re.SourceType = y->CallType;
    re.RedirectedType = x->CallType;
    const int32_t wrapup = Cfg() ? Cfg()->CallRedirectionWrapup : 0;
    if (wrapup > 0) {
        if (Tracing())
            Trace(TraceFields({"teRedirectionDetect", "ACW", CallField(x), CallIndexField(x), "CW:" + std::to_string(wrapup)}));
        StretchWrapup(x, wrapup);
    }
    // A source that was already connected or held makes this a transfer rather than a redirection.
    // The record itself is changed, so the event's Cause below and later readers of Record see
    // EC_TRANSFER; a source that was only ringing keeps EC_REDIRECTED.
    if ((sy == DEVT_CONNECTED || sy == DEVT_ONHOLD) && Record.Cause == EC_REDIRECTED) Record.Cause = EC_TRANSFER;
    RedirectionKind(re, x, y, d, i, e, sy, detected, result);
    re.Event = e;
    re.SourceState = sy;
    re.Cause = Record.Cause;
    re.Target = d;
    if (Tracing())
        Trace(TraceFields({"teRedirectionDetect", "Event", "Generate(teRedirectionDetect)", CallField(x), CallIndexField(x),
                           CallField(y), CallIndexField(y), i->Number(), d->Number(), i->Number() + "->" + d->Number()}));
    // Posted on the new call against the instigating device, before the closing can post the
    // source's on-hook or delete events.
    Post(teRedirectionDetect, x, i, 0, [&](TTimerEventQueueItem& ev) {
        ev.EnquiryCall = y;
        ev.Agent = y->AgentDevice.get();
        ev.Value.Set(std::make_unique<TRedirectionEvent>(re));
    });
    CloseRedirectionSource(y, i, detected);
    return result;
}

// ---- device failure

void TICDCTCallTracker::DeviceFailureEvent(TDeviceQueueItem* device)
{
    if (!device) return;
    try {
        if (Tracing()) Trace(TraceFields({"DeviceFailureEvent", device->Number()}));
        // A call already scheduled for purging is left to its purge; every
        // other connection is dropped, which takes it out of the list. The
        // host request's lines are CT-link lines.
        int32_t index = 0;
        // The index moves on only past calls left to their purge, as a drop shifts the next
        // connection into the same slot. With A, B (purging) and C: A is dropped, B is skipped at
        // 0, C is dropped at 1, and the loop ends with one connection left.
        while (index < device->Connections->Count()) {
            TICDConnectionItem* c = device->Connections->Item(index);
            TICDCallItem* call = c->Call;
            if (call->Purge) {
                ++index;
                continue;
            }
            // The agent the call was given to is no longer reached through it.
            if (call->CallType == rctAgentCall && call->AgentDevice) {
                // Must happen before the drop: DropConnection replays the on-hook through
                // ProcessTransferParty, which then finds no matching agent device and posts no
                // teAgentCallInfoEvent.
                call->AgentDevice->Queue = nullptr;
                call->AgentDevice->Device = nullptr;
            }
            DropConnection(c, TraceFields({"DeviceFailureEvent"}), {}, CTTraceFields({"DeviceFailureEvent"}));
        }
    } catch (const std::exception& e) {
        // The handler sits outside the loop, so after an exception the device's remaining
        // connections are not dropped.
        env_.ReportException("8201", "Device=" + device->Number());
        if (Tracing()) Trace(TraceFields({"DeviceFailureEvents", "Exception", e.what()}));
    }
}

// Tears one connection down: asks the host to act on the call, tells the tapping listener, replays
// the on-hook, then deletes the connection and, if it was the last one, the call. The caller must
// not use c afterwards, nor the call unless it knows of another connection.
void TICDCTCallTracker::DropConnection(TICDConnectionItem* c, const std::string& tag, const std::string& tappingTag,
                                       const std::string& requestTag)
{
    TDeviceQueueItem* device = c->Device;
    TICDCallItem* call = c->Call;
    // The number and trace fields are built up front because the later trace lines are written
    // after the connection, and possibly the call, is gone.
    const std::string number = device->Number();
    const std::string fields = TraceFields({CallField(call), CallIndexField(call)});
    auto trace = [&](const std::string& line) {
        if (Tracing()) Trace(tag + "," + line);
    };
    const std::string& request = requestTag.empty() ? tag : requestTag;
    if (Tracing()) Trace(request + "," + TraceFields({"THostRequestCall(Request)"}) + "," + fields + "," + TraceFields({number}));
    // The result is merely traced, with -1 when there is no host interface. The teardown goes on
    // whatever the host answers.
    const int32_t result = env_.TTSAPI() ? env_.TTSAPI()->HostRequestCall(call->CallID, number, "CTS_CR:", 7) : -1;
    if (Tracing())
        Trace(request + "," + TraceFields({"THostRequestCall(Response)"}) + "," + fields + "," +
              TraceFields({number, "THostRequestCall() = " + std::to_string(result)}));
    if (IsTapped(device)) {
        if (Tracing())
            Trace((tappingTag.empty() ? tag : tappingTag) + "," + TraceFields({"Device.Tapping"}) + "," + fields + "," +
                  TraceFields({number}));
        if (CTCallNE) {
            TTAPILineEvent record{};
            record.ProcessType = PEVT_NORMAL_STATE;
            record.Event = 5;
            record.CallID = call->CallID;
            // The listener gets the side of the call this device is on: the outbound information
            // if the device is the call's outbound device, otherwise the inbound one.
            CTCallNE(device, record, call, call->OutboundDevice == device ? call->OutboundInfo.get() : call->InboundInfo.get(),
                     PEVT_NORMAL_STATE);
        }
    }
    RemoveSystemCallObject(c, device, call);
    // Has to run while the connection still exists, since its pending information is read from it.
    ProcessTransferParty(device, call, c->PendingInformation);
    trace(TraceFields({"Connection(TidyUp)"}) + "," + fields);
    // Both the call and the device list the connection, so it leaves both lists before it is
    // deleted.
    call->Connections->RemoveConnection(c);
    device->Connections->RemoveConnection(c);
    delete c;
    trace(TraceFields({"Connection(Deletion)"}) + "," + fields);
    // Needs the call's index, so it comes before the call itself may be deleted below.
    if (device->BroadcastItem && DeviceCCNE) DeviceCCNE(device, call->CallIndex());
    // A call lives as long as it has a connection. Once the last is gone, it leaves its owner's
    // list before being deleted.
    if (call->Connections->IsEmpty()) {
        if (call->Owner) call->Owner->RemoveCall(call);
        call->DeleteCallOffline();
        trace(TraceFields({"Call(Deletion)"}) + "," + fields);
    }
}

}  // namespace server
