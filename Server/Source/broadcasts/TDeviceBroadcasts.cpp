// TDeviceBroadcasts: binding, the shared helpers, the CT event streaming
// (record 224) and the router's device broadcast hooks.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/CTEventRecords.h"

namespace server {

namespace {

std::string DeviceText(TDeviceQueueItem* device) { return device != nullptr ? device->Number() : std::string(); }

// Runs the body with the main thread's debug step set before and after.
class TDebugSteps {
public:
    // The object must stand outside the try block of its handler. Inside it, unwinding would run
    // the destructor and store the last step before the catch block reads the step that failed.
    TDebugSteps(std::atomic<int32_t>& step, int32_t first, int32_t last) : step_(step), last_(last)
    {
        step_.store(first);
    }
    ~TDebugSteps() { step_.store(last_); }
    TDebugSteps(const TDebugSteps&) = delete;
    TDebugSteps& operator=(const TDebugSteps&) = delete;

private:
    std::atomic<int32_t>& step_;
    int32_t last_;
};

// Holds a list's own Lock()/Unlock() for a scope.
template <class L>
class TListGuardOf {
public:
    explicit TListGuardOf(L& list) : list_(list) { list_.Lock(); }
    ~TListGuardOf() { list_.Unlock(); }
    TListGuardOf(const TListGuardOf&) = delete;
    TListGuardOf& operator=(const TListGuardOf&) = delete;

private:
    L& list_;
};
using TListGuard = TListGuardOf<TDeviceBroadcastList>;

}  // namespace

TDeviceBroadcasts::TDeviceBroadcasts(TICDMainServiceThread& thread, TICDEnvironment& router, TICDServer& server,
                                     TICDCTLink* ctLink)
    : thread_(thread), router_(router), server_(server), ctLink_(ctLink)
{
}

// Destruction does not clear the hooks, whose lambdas hold this object's address, so Unbind has to
// run first.
TDeviceBroadcasts::~TDeviceBroadcasts() = default;

// Fills the empty sends and a missing device status handler, so what was set before the call is
// kept. The router's and the link's hooks are overwritten without such a check.
void TDeviceBroadcasts::Bind()
{
    TICDServer* s = &server_;
    if (!Sends.ToClient)
        Sends.ToClient = [s](TICDClientConn* c, const std::string& r) {
            s->SendToClient(c, r.data(), static_cast<uint32_t>(r.size()));
        };
    if (!Sends.Tappers)
        Sends.Tappers = [s](TGenericPointerList<TICDClientConn>& list, const std::string& r) {
            s->SendTappingBroadcast(list, r.data(), static_cast<uint32_t>(r.size()));
        };
    if (!Sends.GeneralBroadcast)
        Sends.GeneralBroadcast = [s](const std::string& r) {
            s->SendGeneralInformationServerBroadcast(r.data(), static_cast<uint32_t>(r.size()));
        };
    if (!Sends.NextInvoke) Sends.NextInvoke = [s] { return s->NextInvokeId(); };
    // The device status request (601) comes by its own event of the server.
    if (!server_.OnDeviceStatusEvent)
        server_.OnDeviceStatusEvent = [this](TICDClientConn* c, int32_t invokeId, std::string_view record) {
            ICDDevicestatusRequest(c, invokeId, record);
        };

    TICDEnvironment& r = router_;
    // The router's CT call event carries the values of the tapping message;
    // its two event values are the DEVT code and the process type ("P:"),
    // its identifiers those of the call item (IFCID the secondary (PBX) one,
    // the call reference the primary one, as the call tracker keeps them).
    r.OnCTCallEvent = [this](TICDEnvironment*, TDeviceQueueItem* device, TICDCallInformation* info,
                             const TCTCallEventValues& v) {
        // Instigating device, state and cause go as an empty text and zeros. DDI takes the
        // callee's place and CLI the caller's; Value1 is the event and Value2 the process type.
        CTCallNE(device, std::string(), 0, 0, v.IFCID, v.CallReference, v.DDI, v.CLI, info, v.Media, v.Value1,
                 v.Value2);
    };
    r.OnCTMediaEvent = [this](TICDEnvironment*, const TTAPIMediaEvent& e, int32_t, void* device) {
        // The digit is cut to its low eight bits, so a digit of -1 would go out as 255. CTMediaNE
        // takes the second value ahead of the first.
        CTMediaNE(static_cast<TDeviceQueueItem*>(device), static_cast<uint8_t>(e.Digit), e.Value2,
                  static_cast<int32_t>(e.Value), e.CallID, e.MediaEvent);
    };
    r.OnDeviceMonitoredQuery = [this](TDeviceQueueItem* device, bool& watched) { watched = DeviceWatchedNE(device); };
    r.OnDeviceCCEvent = [this](TDeviceQueueItem* device, int32_t callIndex) { DeviceCCNE(device, callIndex); };
    r.OnDeviceMCEvent = [this](void* device, const std::string& text) {
        DeviceMCNE(static_cast<TDeviceQueueItem*>(device), text);
    };
    r.OnCallTagsEvent = [this](TICDCallInformation* info) { CINE(info); };
    r.SetLineEventPrefetch([this](const TTAPILineEvent& e) { PrefetchContacts(e); });
    // The handler wants a time and the event passes none, so the moment of the call is used.
    r.OnDeviceFeatureEvent = [this](TDeviceQueueItem* device) { DeviceFeatureNE(device, common::Now()); };
    if (ctLink_ != nullptr) {
        // The link's notice names the event's class (the system type) and
        // code (the system event); it has no sub-type.
        ctLink_->CTEnvironmentNE = [this](const TCTEnvironmentNotice& n) {
            CTEnvironmentNE(n.Global, n.Text, n.Status, n.Code, 0, n.Class, n.Device);
        };
        ctLink_->HasGlobalCTSubscribers = [this] { return CTLinkTappingClients.Count() > 0; };
    }
}

// Clears the hooks that Bind set but leaves Sends filled, so a second Bind keeps the same send
// functions. The call tracker is not touched here; it has its own pair of bind and unbind methods.
void TDeviceBroadcasts::Unbind()
{
    server_.OnDeviceStatusEvent = nullptr;
    TICDEnvironment& r = router_;
    r.OnCTCallEvent = nullptr;
    r.OnCTMediaEvent = nullptr;
    r.OnDeviceMonitoredQuery = nullptr;
    r.OnDeviceCCEvent = nullptr;
    r.OnDeviceMCEvent = nullptr;
    r.OnCallTagsEvent = nullptr;
    r.SetLineEventPrefetch(nullptr);
    r.OnDeviceFeatureEvent = nullptr;
    if (ctLink_ != nullptr) {
        ctLink_->CTEnvironmentNE = nullptr;
        ctLink_->HasGlobalCTSubscribers = nullptr;
    }
}

// --- helpers ------------------------------------------------------------------

bool TDeviceBroadcasts::Tracing() const { return static_cast<bool>(OnTrace) || thread_.MainTrace.load(); }

void TDeviceBroadcasts::Trace(std::initializer_list<std::string_view> fields)
{
    // Returns before any quoting when nobody traces. The caller has built its fields by then;
    // CTEnvironmentStreaming saves that work by asking Tracing first.
    if (!Tracing()) return;
    const std::string text = common::QuotedFields(fields);
    if (OnTrace) common::FireEvent(OnTrace, text);
    else thread_.TraceMain(text);
}

// Reports one failure in two ways: a trace line when tracing is on, and an error record in either
// case. The information text goes to the record alone, the after text to the trace alone.
void TDeviceBroadcasts::Failed(std::initializer_list<std::string_view> trace, const std::string& code,
                               const std::string& subCode, const std::string& message,
                               const std::string& information, std::string_view after)
{
    if (Tracing()) {
        std::vector<std::string_view> fields(trace);
        fields.push_back(message);
        if (!after.empty()) fields.push_back(after);
        std::string text;
        // The first field opens with a quote, later ones with a comma and a quote. A failure "bad
        // value" in CTCallStreaming at step 72100 gives "CTCallStreaming","Exception","bad
        // value","DC:72100".
        for (size_t i = 0; i < fields.size(); ++i) text += (i ? ",\"" : "\"") + std::string(fields[i]) + "\"";
        if (OnTrace) common::FireEvent(OnTrace, text);
        else thread_.TraceMain(text);
    }
    if (OnRunError) common::FireEvent(OnRunError, code, subCode, message, information);
    else WriteRunErrorLog(code, subCode, message, information);
}

int32_t TDeviceBroadcasts::NextInvoke() { return Sends.NextInvoke ? Sends.NextInvoke() : server_.NextInvokeId(); }

// A target takes precedence and the list is then ignored. Without a target, a missing or empty
// list means that the record is dropped in silence, which is the normal case for a device nobody
// taps.
void TDeviceBroadcasts::Deliver(const std::string& record, TICDClientConn* target,
                                TGenericPointerList<TICDClientConn>* list)
{
    if (target != nullptr) {
        common::FireEvent(Sends.ToClient, target, record);
    } else if (list != nullptr && list->Count() > 0) {
        common::FireEvent(Sends.Tappers, *list, record);
    }
}

// --- CT event streaming ------------------------------------------------------------

void TDeviceBroadcasts::CTEnvironmentNE(bool global, const std::string& destination, int32_t state,
                                        int32_t systemEvent, int32_t systemSubType, int32_t systemType,
                                        TDeviceQueueItem* device)
{
    // The streaming routine called below moves on to the 74000 range; when it returns, the
    // destructor of steps leaves 73999 behind. So 73999 marks a handler that has ended, after a
    // failure as well, and 74100 one that was building its record.
    TDebugSteps steps(thread_.DebugStep, 73000, 73999);
    try {
        CTEnvironmentStreaming(global, destination, state, systemEvent, systemSubType, systemType, device, nullptr);
    } catch (...) {
        // CTEnvironmentStreaming reports its own failures as CTEStream, so CTENE stands for an
        // exception that got past that handler, such as one thrown while it was reporting.
        const std::string step = std::to_string(thread_.DebugStep.load());
        Failed({"CTEnvironmentNE", "Exception"}, "CTENE", step, common::CurrentExceptionText(), "", "DC:" + step);
    }
}

void TDeviceBroadcasts::CTCallNE(TDeviceQueueItem* device, const std::string& instigatingDevice, int32_t state,
                                 int32_t cause, int32_t secondaryCallId, int32_t primaryCallId,
                                 const std::string& callee, const std::string& caller, TICDCallInformation* info,
                                 int32_t callMedia, int32_t event, int32_t processType)
{
    TDebugSteps steps(thread_.DebugStep, 71000, 71999);
    try {
        CTCallStreaming(device, instigatingDevice, state, cause, secondaryCallId, primaryCallId, callee, caller, info,
                        callMedia, event, processType, nullptr);
    } catch (...) {
        const std::string step = std::to_string(thread_.DebugStep.load());
        Failed({"CTCallNE", "Exception"}, "CTCNE", step, common::CurrentExceptionText(), "", "DC:" + step);
    }
}

void TDeviceBroadcasts::CTMediaNE(TDeviceQueueItem* device, int32_t digit, int32_t value2, int32_t value,
                                  int32_t callId, int32_t mediaEvent)
{
    TDebugSteps steps(thread_.DebugStep, 75000, 75999);
    try {
        CTMediaStreaming(device, digit, value2, value, callId, mediaEvent, nullptr);
    } catch (...) {
        const std::string step = std::to_string(thread_.DebugStep.load());
        Failed({"CTMediaNE", "Exception"}, "CTMNE", step, common::CurrentExceptionText(), "", "DC:" + step);
    }
}

void TDeviceBroadcasts::CTEnvironmentStreaming(bool global, const std::string& destination, int32_t state,
                                               int32_t systemEvent, int32_t systemSubType, int32_t systemType,
                                               TDeviceQueueItem* device, TICDClientConn* target)
{
    try {
        thread_.DebugStep.store(74000);
        if (Tracing()) {
            const std::string st = "ST:" + std::to_string(systemType), sst = "SST:" + std::to_string(systemSubType),
                              se = "SE:" + std::to_string(systemEvent), dest = "Dest:" + destination,
                              g = std::string("G:") + (global ? "Y" : "N");
            // A missing device is traced as Device.None, while the record below carries an empty
            // text for it.
            if (device != nullptr) Trace({"CTEnvNE", device->Number(), st, sst, se, dest, g});
            else Trace({"CTEnvNE", "Device.None", st, sst, se, dest, g});
        }
        thread_.DebugStep.store(74100);
        std::string record;
        // An invoke identifier is drawn here even when Deliver then finds no taker. The state and
        // the three system numbers are cut to 16 bits, so 65537 would go out as 1.
        common::AppendCTEventRecord(
            record, static_cast<uint32_t>(NextInvoke()),
            common::TCTEnvironmentRecord{static_cast<uint16_t>(systemType), static_cast<uint16_t>(systemSubType),
                                         static_cast<uint16_t>(systemEvent), DeviceText(device),
                                         static_cast<uint16_t>(state), destination});
        thread_.DebugStep.store(74200);
        // A target gets the record whatever the other values are. Without one, a global event goes
        // to the clients tapping the link even if it names a device, an event with no device goes
        // there too, and a device's own event goes to that device's tappers. One record never goes
        // to both lists.
        if (target == nullptr && (device == nullptr || global)) Deliver(record, nullptr, &CTLinkTappingClients);
        else Deliver(record, target, device != nullptr ? &device->TappingClients : nullptr);
        thread_.DebugStep.store(74999);
    } catch (...) {
        const std::string step = std::to_string(thread_.DebugStep.load());
        Failed({"CTEnvironmentStreaming", "Exception"}, "CTEStream", step, common::CurrentExceptionText(), "", "DC:" + step);
    }
}

// Joins the values passed in with those of the call object. Caller and callee come from the
// parameters while CLI and DDI come from info, so the two pairs may differ within one record.
void TDeviceBroadcasts::CTCallStreaming(TDeviceQueueItem* device, const std::string& instigatingDevice,
                                        int32_t state, int32_t cause, int32_t secondaryCallId, int32_t primaryCallId,
                                        const std::string& callee, const std::string& caller,
                                        TICDCallInformation* info, int32_t callMedia, int32_t event,
                                        int32_t processType, TICDClientConn* target)
{
    try {
        thread_.DebugStep.store(72000);
        const int32_t instance = info != nullptr ? info->CallIdentifier : 0;
        Trace({"CTCallNE", DeviceText(device), "P:" + std::to_string(processType), "E:" + std::to_string(event),
               "CI:" + std::to_string(instance)});
        thread_.DebugStep.store(72100);
        common::TCTCallRecord r;
        // Process type and media are cut to one byte and the event to two, so a process type of
        // 256 would become 0.
        r.ProcessType = static_cast<uint8_t>(processType);
        r.Event = static_cast<uint16_t>(event);
        r.Device = DeviceText(device);
        r.CallInstance = static_cast<uint32_t>(instance);
        r.CallMedia = static_cast<uint8_t>(callMedia);
        r.Cause = static_cast<uint32_t>(cause);
        r.PrimaryCallId = static_cast<uint32_t>(primaryCallId);
        r.SecondaryCallId = static_cast<uint32_t>(secondaryCallId);
        r.Caller = caller;
        r.Callee = callee;
        r.InstigatingDevice = instigatingDevice;
        r.State = static_cast<uint32_t>(state);
        // Without a call object these fields keep the defaults of the record type, and the call
        // instance is 0.
        if (info != nullptr) {
            r.CLI = info->CallCLI;
            r.DDI = info->CallDDI;
            r.Trunk = info->CallTrunk;
            r.LastQueue = info->CallLastSystemQueue;
            r.CLIUniqueRef = info->CLIUniqueRef;
            r.DDIUniqueRef = info->DDIUniqueRef;
        }
        std::string record;
        common::AppendCTEventRecord(record, static_cast<uint32_t>(NextInvoke()), r);
        thread_.DebugStep.store(72200);
        // A call event with neither target nor device reaches nobody: there is no fallback to the
        // clients tapping the link, as the environment and media streams have.
        Deliver(record, target, device != nullptr ? &device->TappingClients : nullptr);
        thread_.DebugStep.store(72999);
    } catch (...) {
        const std::string step = std::to_string(thread_.DebugStep.load());
        Failed({"CTCallStreaming", "Exception"}, "CTCStream", step, common::CurrentExceptionText(), "", "DC:" + step);
    }
}

void TDeviceBroadcasts::CTMediaStreaming(TDeviceQueueItem* device, int32_t digit, int32_t value2, int32_t value,
                                         int32_t callId, int32_t mediaEvent, TICDClientConn* target)
{
    try {
        // Building the record has no step of its own: a failure there is reported as 76000, and
        // one in the sending as 76200.
        thread_.DebugStep.store(76000);
        Trace({"CTMediaNE", DeviceText(device), "E:" + std::to_string(mediaEvent), "CI:" + std::to_string(callId),
               "Digit:" + std::to_string(digit)});
        std::string record;
        // The record takes its values by position: value, then value2, then the digit, the reverse
        // of the parameter order.
        common::AppendCTEventRecord(
            record, static_cast<uint32_t>(NextInvoke()),
            common::TCTMediaRecord{static_cast<uint32_t>(mediaEvent), DeviceText(device), static_cast<uint32_t>(callId),
                                   static_cast<uint32_t>(value), static_cast<uint32_t>(value2),
                                   static_cast<uint32_t>(digit)});
        thread_.DebugStep.store(76200);
        // Media events have no global flag. Without a target, one that names a device goes to that
        // device's tappers, and one that names none goes to the link's.
        if (target == nullptr && device == nullptr) Deliver(record, nullptr, &CTLinkTappingClients);
        else Deliver(record, target, device != nullptr ? &device->TappingClients : nullptr);
        thread_.DebugStep.store(76999);
    } catch (...) {
        const std::string step = std::to_string(thread_.DebugStep.load());
        Failed({"CTMediaStreaming", "Exception"}, "CTMStream", step, common::CurrentExceptionText(), "", "DC:" + step);
    }
}

// --- the router's device broadcast hooks ---------------------------------------------

bool TDeviceBroadcasts::DeviceWatchedNE(TDeviceQueueItem* device)
{
    // A null device and any failure both answer false. Unlike DeviceCCNE and DeviceMCNE, this hook
    // neither traces nor records the failure.
    try {
        if (device == nullptr) return false;
        TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
        TListGuard guard(list);
        // The pointer and the count are read in one hold of the list's lock. An entry with a count
        // of 0 does not make the device watched.
        return device->BroadcastItem != nullptr && device->BroadcastItem->RefCount > 0;
    } catch (...) {
        return false;
    }
}

void TDeviceBroadcasts::DeviceCCNE(TDeviceQueueItem* device, int32_t callInstance)
{
    try {
        if (device == nullptr) return;
        TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
        // The guard lies inside the try block, so the list is unlocked before the catch block
        // reports. Reporting under the lock would make other users of the list wait for the trace
        // and the error record.
        TListGuard guard(list);
        // An entry is enough here, whatever its RefCount. The index is appended without a search,
        // so a call reported twice stands there twice.
        if (device->BroadcastItem != nullptr) device->BroadcastItem->ClearedCalls.push_back(callInstance);
    } catch (...) {
        Failed({"DeviceCCNE", "Exception"}, "DeviceCCNE", "0", common::CurrentExceptionText(), "");
    }
}

void TDeviceBroadcasts::DeviceMCNE(TDeviceQueueItem* device, const std::string& text)
{
    try {
        if (device == nullptr) return;
        TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
        TListGuard guard(list);
        // Kept as a text under the same lock as the cleared calls; for a device without an entry
        // the notice is dropped, since there is nothing to hold it.
        if (device->BroadcastItem != nullptr) device->BroadcastItem->RemovedMessages.push_back(text);
    } catch (...) {
        Failed({"DeviceMCNE", "Exception"}, "DeviceMCNE", "0", common::CurrentExceptionText(), "");
    }
}

}  // namespace server
