/*
 * Turns the telephony driver's line and media events into changes to the routing engine's devices
 * and calls. The constructor hooks the handlers into the engine, and each line event is then sent
 * by its process type to the feature handler, the information handler or the normal path. The
 * normal path finds device and call, maintains the call, tells the tappers, runs the queue rules
 * and leaves deletion to the end. Members such as Record, Device and Call describe the event in
 * progress and are overwritten by later ones, so events must be handled one at a time.
 */
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"

#include <cctype>
#include <cstring>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/telephony/ctlink/CTRecordText.h"
#include "common/ExceptionText.h"

namespace server {

namespace {

// Bits of an information change's Event field; one record can carry several. An Event of 12 is 8 +
// 4 and reports both a CLI and a DDI.
constexpr int32_t kInfoCaller = 1, kInfoCallee = 2, kInfoDDI = 4, kInfoCLI = 8, kInfoPCID = 256, kInfoSCID = 512;
// All six bits above together: 1 + 2 + 4 + 8 + 256 + 512 = 783. A record with none of them set is
// refused.
constexpr int32_t kInfoMask = 783;
constexpr int32_t kPartyTrunk = 4;
// The one feature state read as off; every other value counts as on.
constexpr uint32_t kFeatureOff = 4;
constexpr int32_t kCauseConference = 17;
constexpr int32_t kDevtChangeInfo = 32;
constexpr int32_t kIVRCompletionTimeoutMs = 5000;
// With 19 digits held, the next key ends the entry and is not stored.
constexpr size_t kIVRMaxDigits = 19;

}  // namespace

// Unpacks a configured number: bit 0 lets every cause pass, bits 1 to 10 each admit one cause
// through the table, and bits 20 to 23 are kept in place as options. A value of 6 has bits 1 and 2
// set and so admits causes 28 and 9.
TRedirectionFilter TRedirectionFilter::FromValue(int32_t value)
{
    // Indexed by bit number. Entry 0 is a filler that the loop skips, and the entries must stay
    // below 40, the limit that Passes tests.
    static constexpr int kCauseOfBit[11] = {-1, 28, 9, 6, 8, 7, 27, 11, 25, 32, 22};
    TRedirectionFilter f;
    const auto bits = static_cast<uint32_t>(value);
    f.AllCauses = bits & 1u;
    for (int bit = 1; bit <= 10; ++bit)
        if (bits & (1u << bit)) f.Causes.set(static_cast<size_t>(kCauseOfBit[bit]));
    f.Options = bits & 0x00F00000u;
    return f;
}

bool TRedirectionFilter::Passes(int32_t cause) const
{
    if (AllCauses) return true;
    // A cause outside 0 to 39 has no bit and is refused; the range test comes first so that the
    // set is not asked for a position it lacks.
    return cause >= 0 && cause < 40 && Causes.test(static_cast<size_t>(cause));
}

TICDCTCallTracker::TICDCTCallTracker(TICDEnvironment& environment) : env_(environment)
{
    // Keeps the routing side out while the handlers are put in. They capture this object, so the
    // destructor has to take them out under the same lock.
    std::scoped_lock guard(env_.RouteThread()->RoutingLock());
    env_.Seams.ProcessLineEvent = [this](const TTAPILineEvent& e) { CTDeviceEvent(e); };
    env_.Seams.ProcessMediaEvent = [this](const TTAPIMediaEvent& e) { CTMediaEvent(e); };
    env_.Seams.DropConnection = [this](TICDConnectionItem* c, const std::string& tag) { DropConnection(c, tag); };
    env_.RouteThread()->SetTimerHandler(
        teTransferDetect, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleTransferDetectExpiry(*e); });
    // Without a configuration the filters keep their initial values until LoadFilters is called.
    if (const TICDCfgDetails* cfg = Cfg()) LoadFilters(*cfg);
}

TICDCTCallTracker::~TICDCTCallTracker()
{
    std::scoped_lock guard(env_.RouteThread()->RoutingLock());
    env_.Seams.ProcessLineEvent = nullptr;
    env_.Seams.ProcessMediaEvent = nullptr;
    env_.Seams.DropConnection = nullptr;
    env_.RouteThread()->SetTimerHandler(teTransferDetect, nullptr);
    // Held-back on-hooks are not replayed any more: their timers go, and a
    // purged call that only they held goes with them.
    TDeviceQueueList& devices = env_.DeviceList();
    for (int32_t i = 0; i < devices.Count(); ++i) {
        TDeviceQueueItem* d = devices.Item(i);
        TTimerEventQueueItem* raw = d->TransferEvent;
        if (!raw) continue;
        // The device lets go of the timer first, because the timer is freed at the end of this
        // pass.
        d->TransferEvent = nullptr;
        d->TransferEventType = 0;
        // Ownership comes back from the timer queue here, which keeps the raw pointer valid for
        // the removal from the call's own list below.
        std::unique_ptr<TTimerEventQueueItem> timer = env_.TimerEvents().Remove(raw);
        if (!timer || !timer->Call) continue;
        TICDCallItem* call = timer->Call;
        call->DetectEvents->Remove(raw);
        // The call goes only when it is purged, has no owner and no other held-back event refers
        // to it. With two such events it survives the first pass and is deleted with the second,
        // so no remaining timer points to a freed call.
        if (call->Purge && !call->Owner && call->DetectEvents->IsEmpty()) delete call;
    }
}

void TICDCTCallTracker::LoadFilters(const TICDCfgDetails& cfg)
{
    AlertingFilter = TRedirectionFilter::FromValue(cfg.AlertingRedirectionFilter);
    ConnectedFilter = TRedirectionFilter::FromValue(cfg.ConnectedRedirectionFilter);
    HeldFilter = TRedirectionFilter::FromValue(cfg.HeldRedirectionFilter);
}

// Null while there are no static details or they hold no configuration, so callers must test the
// result.
const TICDCfgDetails* TICDCTCallTracker::Cfg() const
{
    return env_.StaticDetails() ? env_.StaticDetails()->CfgDetails.get() : nullptr;
}

bool TICDCTCallTracker::Tracing() const { return env_.RouterTraceOn(); }

void TICDCTCallTracker::Trace(const std::string& line) { env_.TraceRouter(line); }

// Queues an event for the engine instead of acting at once. The fill function runs before the
// event is posted, since ownership leaves with PostEvent and the event must not be touched after
// that.
void TICDCTCallTracker::Post(TTimerEventType kind, TICDCallItem* call, TDeviceQueueItem* device, int32_t subtype,
                             const std::function<void(TTimerEventQueueItem&)>& fill)
{
    auto event = env_.NewEvent(kind);
    event->Call = call;
    event->Device = device;
    event->Data.Number = subtype;
    if (fill) fill(*event);
    env_.PostEvent(std::move(event));
}

// Looks among the device's own connections first and falls back to the list of all calls. A call
// found by the fallback comes with a null connection, so callers cannot infer one from the other.
// An id of -1 skips the connection search.
TICDCallItem* TICDCTCallTracker::FindCall(TDeviceQueueItem* device, int32_t callId, TICDConnectionItem** connection)
{
    TICDConnectionItem* found = callId == -1 ? nullptr : device->Connections->FindByCallId(callId);
    if (connection) *connection = found;
    if (found) return found->Call;
    return env_.CallList().FindCall(callId);
}

// The lower limit applies only on request. With configured sizes of 3 and 5 the limits are 3 to 5
// when it is asked for, and 0 to 5 when not; without static details they are 0 and 4.
bool TICDCTCallTracker::IsInternal(const std::string& number, bool lowerBound) const
{
    const TICDStaticDetails* details = env_.StaticDetails();
    const int minimum = lowerBound && details ? details->Min_Int_Device_Digit_Size : 0;
    const int maximum = details ? details->Max_Int_Device_Digit_Size : 4;
    return IsInternalNumber(number, minimum, maximum);
}

// ---- the line-event handler

void TICDCTCallTracker::CTDeviceEvent(const TTAPILineEvent& record)
{
    // A progress mark, moved on before the stages that follow, so that the report of an exception
    // shows how far the event had come.
    DebugCode = 150;
    env_.NoteAgentStateChange();
    try {
        switch (record.ProcessType) {
            case PEVT_FEATURE_STATE:
                // Works on the passed record alone; Record and the other members keep the values
                // of the event before.
                CTFeatureStateEvent(record);
                return;
            case PEVT_NORMAL_STATE: {
                // Kept as a member because later steps read it, among them the queue rules, whose
                // context holds a pointer to it.
                Record = record;
                // Reset before the lookup, so that an event for an unknown device leaves no call
                // of an earlier event behind.
                Device = nullptr;
                Call = nullptr;
                Connection = nullptr;
                Info = nullptr;
                DebugCode = 151;
                if (Tracing())
                    Trace(CTTraceFields({"CTDE", "PEVT_N", "E:" + std::to_string(record.Event),
                                         "C:" + std::to_string(record.CallID), RecordText(record.Device),
                                         "Caller:" + RecordText(record.Caller), "Callee:" + RecordText(record.Callee),
                                         "CLI:" + RecordText(record.CLI, 64), "DDI:" + RecordText(record.DDI, 64),
                                         "Instigation:" + RecordText(record.IDevice, 64),
                                         "Cause:" + std::to_string(record.Cause), "PCID:" + std::to_string(record.PCID),
                                         "SCID:" + std::to_string(record.SCID)}));
                DebugCode = 153;
                Device = env_.DeviceList().FindDevice(RecordText(record.Device).c_str());
                if (!Device) return;
                Device->EventType = record.Event;
                DebugCode = 154;
                Call = FindCall(Device, record.CallID, &Connection);
                DebugCode = 156;
                // Comes before the tappers and the queue rules, which then work with what it
                // leaves in Call and Info. Info is still null at this point.
                MaintainCall();
                DebugCode = 157;
                if (IsTapped(Device) && CTCallNE) CTCallNE(Device, Record, Call, Info, PEVT_NORMAL_STATE);
                // The rules run only for a call whose type is still unknown, at a gateway or
                // queuing device that is not a park, and for just these three events. A
                // DEVT_DIALING at a gateway, for example, does not start them.
                if (Call && Call->CallType == rctUnknownCall &&
                    (Device->DeviceClass == dcGateway || Device->DeviceClass == dcQueuing) &&
                    !(Device->DeviceKinds & dtPark) &&
                    (Record.Event == DEVT_RINGINGIN || Record.Event == DEVT_CONNECTED || Record.Event == DEVT_ONHOLD) &&
                    PQRules)
                    PQRules(Call, Device);
                DebugCode = 159;
                // Has to be last, as the tappers and the rules above still use the call.
                MaintainCallDeletion();
                return;
            }
            case PEVT_INFORMATION_CHANGE:
                Record = record;
                DebugCode = 170;
                CTInfoChangeEvent();
                return;
            default:
                Record = record;
                if (Tracing())
                    Trace(CTTraceFields({"CT-DE", "PEVT_(" + std::to_string(record.ProcessType) + ")",
                                         "C:" + std::to_string(record.CallID), "Terminated"}));
                return;
        }
    } catch (const std::exception& e) {
        // Putting the text together can itself throw, so a fixed text stands ready and the report
        // goes out in either case.
        std::string information;
        try {
            information = "P=" + std::to_string(record.ProcessType) + ", E=" + std::to_string(record.Event) +
                          ", C=" + std::to_string(record.CallID) + ", D=" + RecordText(record.Device) +
                          ", DebugCode=" + std::to_string(DebugCode);
        } catch (...) {
            information = "No Info";
        }
        env_.ReportException("8300", information);
        const std::string dots(52, '.');
        // These lines are passed on without testing Tracing(), unlike the ordinary traces.
        Trace(CTTraceFields({dots}));
        Trace(CTTraceFields({"CTDE", "Exception", e.what()}));
        Trace(CTTraceFields({"CTDE", "Exception", "P:" + std::to_string(record.ProcessType),
                             "E:" + std::to_string(record.Event), "C:" + std::to_string(record.CallID),
                             RecordText(record.Device), "EC:" + std::to_string(record.Cause)}));
        Trace(CTTraceFields({"CTDE", "Exception", "Code:" + std::to_string(DebugCode)}));
        Trace(CTTraceFields({dots}));
    }
}

// Amends the numbers and identifiers of a call that the device already has a connection to; it
// creates nothing. Each failed precondition is traced under its own name and ends the event
// without a change.
void TICDCTCallTracker::CTInfoChangeEvent()
{
    const TTAPILineEvent& r = Record;
    const std::string device = RecordText(r.Device);
    auto error = [&](const char* what) {
        if (Tracing())
            Trace(CTTraceFields({"CTDE", what, "C:" + std::to_string(r.CallID), device, "E:" + std::to_string(r.Event)}));
    };
    try {
        DebugCode = 171;
        if (!(r.Event & kInfoMask)) return error("PEVT_IC.Error(Set)");
        if (Tracing())
            Trace(CTTraceFields({"CTDE", "PEVT_IC", "C:" + std::to_string(r.CallID), device,
                                 "E:" + std::to_string(r.Event), "Caller:" + RecordText(r.Caller),
                                 "Callee:" + RecordText(r.Callee), "CLI:" + RecordText(r.CLI, 64), "DDI:" + RecordText(r.DDI, 64),
                                 "Instigation:" + RecordText(r.IDevice, 64), "Cause:" + std::to_string(r.Cause),
                                 "SCID:" + std::to_string(r.SCID)}));
        TDeviceQueueItem* dev = env_.DeviceList().FindDevice(device.c_str());
        if (!dev) return error("PEVT_IC.Error(Device)");
        TICDConnectionItem* connection = r.CallID == -1 ? nullptr : dev->Connections->FindByCallId(r.CallID);
        if (!connection) return error("PEVT_IC.Error(Connection)");
        TICDCallItem* call = connection->Call;
        TICDCallInformation* in = call->InboundInfo.get();
        // Before the call has its first number details there is nothing to amend.
        if (!in->NumberDetailsSet) return error("PEVT_IC.Error(Info)");
        DebugCode = 172;
        // Decides which number tells internal from external: the DDI if this device placed the
        // call, otherwise the CLI. It also selects the side whose information is updated and shown
        // to tappers.
        const bool originating = call->OutboundDevice == dev;
        bool cliChanged = false, ddiChanged = false, numbersChanged = false;
        const std::string cli = RecordText(r.CLI, 64), ddi = RecordText(r.DDI, 64);
        if (r.Event & kInfoCLI) {
            // An empty or unchanged CLI is no change, so it causes no notice further down.
            if (!cli.empty() && cli != in->CallCLI) {
                in->CallCLI = cli;
                if (!originating) in->CallOrigin = IsInternal(cli, true);
                cliChanged = true;
            }
        }
        if (r.Event & kInfoDDI) {
            // A known DDI is replaced only if it merely repeats the trunk, or if a new one arrives
            // while the call rings out or is connected. A DDI of 5001 therefore stays in other
            // states, unless the trunk is 5001 too.
            if (in->CallDDI.empty() ||
                (!ddi.empty() && (call->EventType == DEVT_RINGINGOUT || call->EventType == DEVT_CONNECTED)) ||
                in->CallDDI == in->CallTrunk) {
                in->CallDDI = ddi;
                if (originating) in->CallOrigin = IsInternal(ddi, false);
                ddiChanged = true;
            }
        }
        // The trunk is filled only while it is empty. A caller that supplies it wins over the
        // callee tested next. A trunk party makes the call external.
        if ((r.Event & kInfoCaller) && in->CallTrunk.empty() && r.CallerKind == kPartyTrunk) {
            in->CallTrunk = RecordText(r.Caller);
            in->CallOrigin = false;
            numbersChanged = true;
        }
        if ((r.Event & kInfoCallee) && in->CallTrunk.empty() && r.CalleeKind == kPartyTrunk) {
            in->CallTrunk = RecordText(r.Callee);
            in->CallOrigin = false;
            numbersChanged = true;
        }
        if (r.Event & kInfoSCID) {
            call->IFCID = r.SCID;
            (originating ? call->OutboundInfo : call->InboundInfo)->LinkedCallIdentifier = r.SCID;
        }
        // The primary identifier is the record's PCID field (the SCID holds
        // the PBX's own identifier of this call).
        if (r.Event & kInfoPCID) call->CallReference = r.PCID;
        // Only a new CLI or DDI is announced; a trunk number is taken over without this notice.
        if ((cliChanged || ddiChanged) && CINE) CINE(in, env_.Now());
        // The changes above went to the inbound details, and this brings the outbound ones into
        // line.
        if (cliChanged || ddiChanged || numbersChanged) call->OutboundInfo->CopyNumberDetails(*in);
        if (cliChanged || ddiChanged) {
            if (connection->PendingInformation) {
                if (Tracing())
                    Trace(TraceFields({"CTDE", "PEVT_IC", "Generate(teAgentCallInfoEvent)", "DEVT_CHANGEINFO",
                                       CallField(call), CallIndexField(call), device}));
                TICDCallInformation* link = connection->PendingInformation;
                const int32_t cause = r.Cause;
                // The lambda captures by reference, which works because Post runs it before
                // returning.
                Post(teAgentCallInfoEvent, call, dev, kDevtChangeInfo, [&](TTimerEventQueueItem& e) {
                    e.Value.Set(std::make_unique<TCTLineEventValues>(TCTLineEventValues{0, cause, link}));
                });
            }
            connection->ReportedInformation = nullptr;
        }
        // Stands after the number tests so that a conference counts as internal whatever they
        // decided.
        if (r.Cause == kCauseConference) in->CallOrigin = true;
        // Told once all changes are in place, and also when only an identifier changed.
        if (IsTapped(dev) && CTCallNE)
            CTCallNE(dev, r, call, originating ? call->OutboundInfo.get() : in, PEVT_INFORMATION_CHANGE);
    } catch (const std::exception& e) {
        env_.ReportException("8320", "DebugCode=" + std::to_string(DebugCode));
        if (Tracing()) Trace(CTTraceFields({"CTDE", "PEVT_IC", "Exception", e.what(), std::to_string(DebugCode)}));
    }
}

void TICDCTCallTracker::CTFeatureStateEvent(const TTAPILineEvent& r)
{
    try {
        DebugCode = 160;
        const std::string number = RecordText(r.Device);
        const std::string state = "State:" + std::to_string(r.State);
        TDeviceQueueItem* dev = env_.DeviceList().FindDevice(number.c_str());
        if (!dev) {
            if (Tracing())
                Trace(CTTraceFields({"CTDE", "PEVT_FS", "Exception", number, "E:" + std::to_string(r.Event), state,
                                     "Cause:" + std::to_string(r.Cause), "Dest:" + RecordText(r.IDevice, 64)}));
            return;
        }
        // The destination is null unless a forwarding was set; it points to a local text, so it is
        // valid only during the call.
        auto notifyTappers = [&](const std::string* destination) {
            if (IsTapped(dev) && CTEnvironmentNE) CTEnvironmentNE(dev, destination, r);
        };
        auto featureChanged = [&] {
            if (DeviceFeatureNE) DeviceFeatureNE(dev, env_.Now());
        };
        switch (r.Event) {
            case DEVT_MSGWAITINGIND:
                dev->MessageWaitingInd = r.State != kFeatureOff;
                if (Tracing())
                    Trace(CTTraceFields({"CTDE", "PEVT_FS", "DEVT_MSGWAITINGIND", number, state,
                                         "Type:" + std::to_string(r.Cause)}));
                notifyTappers(nullptr);
                featureChanged();
                return;
            case DEVT_DONOTDISTURB:
                // With another cause the event goes to the tappers only, and the device's own flag
                // stays as it is.
                if (r.Cause != EC_DO_NOT_DISTURB) return notifyTappers(nullptr);
                dev->DND = r.State != kFeatureOff;
                dev->UpdateAvailable();
                if (Tracing())
                    Trace(CTTraceFields({"CTDE", "PEVT_FS", "DEVT_DONOTDISTURB", number, state,
                                         "Type:" + std::to_string(r.Cause)}));
                notifyTappers(nullptr);
                featureChanged();
                return;
            case DEVT_FORWARDING: {
                // The cause picks which of the three forwarding numbers is meant; any other cause
                // ends the event without a notice.
                TFixedText<63>* destination = r.Cause == EC_CALL_FORWARD_ALWAYS      ? &dev->FwdImmediate
                                              : r.Cause == EC_CALL_FORWARD_BUSY      ? &dev->FwdOnBusy
                                              : r.Cause == EC_CALL_FORWARD_NO_ANSWER ? &dev->FwdNoAnswer
                                                                                     : nullptr;
                if (!destination) return;
                const bool immediate = r.Cause == EC_CALL_FORWARD_ALWAYS;
                if (r.State == kFeatureOff) {
                    *destination = "";
                    // Only unconditional forwarding bears on availability. The busy and no-answer
                    // kinds just change the stored number.
                    if (immediate) {
                        dev->UpdateAvailable();
                        // When a forwarding set by the user ends, the device's automatic
                        // redirection is requested again with its stored values. The flag is
                        // lowered first, so a repeated off event does not request it twice.
                        if (dev->UserForwardingInd) {
                            dev->UserForwardingInd = false;
                            if (RuntimeAutoRedirect)
                                RuntimeAutoRedirect(dev, dev->AutoCallRedirect, dev->AutoCallRedirectDest);
                        }
                    }
                    if (Tracing())
                        Trace(CTTraceFields({"CTDE", "PEVT_FS", "DEVT_FORWARDING(IS_DELETE)", number,
                                             "Type:" + std::to_string(r.Cause)}));
                    notifyTappers(nullptr);
                } else {
                    // Cut to 63 characters, the size of the field that stores it.
                    const std::string to = RecordText(r.IDevice, 63);
                    *destination = to;
                    if (immediate) {
                        dev->Available = false;
                        // Without the callback no forwarding counts as the user's own.
                        dev->UserForwardingInd = IsUserDefinedForwarding ? IsUserDefinedForwarding(dev, to) : false;
                    }
                    if (Tracing())
                        Trace(CTTraceFields({"CTDE", "PEVT_FS", "DEVT_FORWARDING(IS_ADD)", number, state,
                                             "Type:" + std::to_string(r.Cause), "Dest:" + to}));
                    notifyTappers(&to);
                }
                featureChanged();
                return;
            }
            default:
                if (Tracing())
                    Trace(CTTraceFields({"CTDE", "PEVT_FS", number, "E:" + std::to_string(r.Event), state,
                                         "Cause:" + std::to_string(r.Cause), "Dest:" + RecordText(r.IDevice, 64)}));
                return;
        }
    } catch (const std::exception& e) {
        env_.ReportException("8310", "DebugCode=" + std::to_string(DebugCode));
        if (Tracing()) Trace(CTTraceFields({"CTFE", "PEVT_FS", "Exception", e.what(), std::to_string(DebugCode)}));
    }
}

void TICDCTCallTracker::CTMediaEvent(const TTAPIMediaEvent& r)
{
    env_.NoteAgentStateChange();
    try {
        const std::string number = RecordText(r.Device);
        const std::string digit(1, r.Digit);
        if (Tracing())
            Trace(CTTraceFields({"CTME", "E:" + std::to_string(r.MediaEvent), "D:" + std::to_string(r.Value),
                                 "C:" + std::to_string(r.CallID), number, "Digit:" + digit}));
        TDeviceQueueItem* dev = env_.DeviceList().FindDevice(number.c_str());
        if (!dev) return;
        TICDCallItem* call = FindCall(dev, r.CallID, nullptr);
        if (!call) return;
        // Comes before the tests on purging and device class, so tappers also hear of events that
        // are not processed further.
        if (IsTapped(dev) && CTMediaNE) CTMediaNE(dev, r);
        if (call->Purge) {
            if (Tracing()) Trace(CTTraceFields({"CTME", "Error(Call.Purged)", CallField(call), CallIndexField(call), number}));
            return;
        }
        if (dev->DeviceClass != dcGateway) {
            if (Tracing())
                Trace(CTTraceFields({"CTME", "Error(InvalidDeviceClass)", CallField(call), CallIndexField(call), number}));
            return;
        }
        switch (r.MediaEvent) {
            case MEVT_DIGIT_MON: {
                // Digits count only while an IVR redirection is in its dialling stage; at other
                // times they are dropped.
                if (call->RouteProcess != rpRedirectionCompletion || call->RedirectionReason != rsrIVR ||
                    call->RedirectionStatus != rseEnquiryDial)
                    return;
                // The digits are held in the redirection destination name (the
                // routing engine's digit buffer, 20 characters).
                std::string digits = call->RedirectionDestinationName.str().substr(0, 20);
                if (Tracing())
                    Trace(CTTraceFields({"CTME", "MEVT_DIGIT_MON", "rsrIVR", CallField(call), CallIndexField(call),
                                         number, "Digit:" + digit, "Digits:" + digits}));
                // Keys 4, 2 and # run as follows: 4 starts a 5000 ms completion timer and is
                // stored, 2 resets the timer and makes "42", and # takes the other branch, which
                // ends the entry.
                if (r.Digit != '#' && digits.size() != kIVRMaxDigits) {
                    if (!digits.empty())
                        env_.Queues().ActionAutomaticReset(call, kIVRCompletionTimeoutMs);
                    else
                        env_.Queues().GenerateDeviceCompletionTimer(dctIVR, call, env_.Now(), kIVRCompletionTimeoutMs,
                                                           call->Queue, nullptr);
                    if (digits.size() < 20) digits += r.Digit;
                    call->RedirectionDestinationName = digits;
                } else {
                    // A # before the first digit is ignored, and the call goes on waiting.
                    if (digits.empty()) return;
                    if (call->HasPendingEvents() || call->TriggerEvent) env_.Queues().ActionAutomaticStop(call);
                    // Set for an ordinary end of entry too; it takes the call out of the dialling
                    // stage, so the test above turns away further digits.
                    call->RedirectionStatus = rseEnquiryFailed;
                }
                // Reached after every stored digit as well as at the end of the entry.
                if (env_.Seams.ProcessCallRedirection) env_.Seams.ProcessCallRedirection(call);
                return;
            }
            case MEVT_DIGIT_GEN: {
                if (!call->Related || !call->RelatedCall) {
                    if (Tracing())
                        Trace(CTTraceFields({"CTME", "CallItem", "RelatedCallInd", "Invalid Type",
                                             std::to_string(static_cast<int>(call->Related))}));
                    return;
                }
                TICDCallItem* related = call->RelatedCall;
                if (related->Purge) {
                    if (Tracing())
                        Trace(CTTraceFields({"CTME", "RelatedCall", "PurgeInd", "Invalid Status",
                                             std::to_string(static_cast<int>(related->Purge))}));
                    return;
                }
                // The digit matters only to a related call in the connected enquiry stage; in
                // other stages it is dropped without a trace.
                if (related->RouteStatus == rsEnquiryConnected) {
                    if (Tracing())
                        Trace(CTTraceFields({"CTME", "MEVT_DIGIT_GEN", "Generate(teMediaEvent)", number,
                                             CallField(related), CallIndexField(related), CallField(call),
                                             CallIndexField(call)}));
                    // The event is raised for the related call, while the call that produced the
                    // digit goes along as EnquiryCall.
                    Post(teMediaEvent, related, nullptr, r.MediaEvent, [&](TTimerEventQueueItem& e) { e.EnquiryCall = call; });
                }
                return;
            }
            // Tones are known but need no action; listing them keeps them from being traced as
            // invalid.
            case MEVT_TONE_MON:
            case MEVT_TONE_GEN:
                return;
            default:
                if (Tracing())
                    Trace(CTTraceFields({"CTME", "EventType", "Invalid Type", std::to_string(r.MediaEvent)}));
                return;
        }
    } catch (const std::exception& e) {
        env_.ReportException("7123", "CTME");
        if (Tracing()) Trace(CTTraceFields({"CTME", "Exception", e.what()}));
    }
}

}  // namespace server
