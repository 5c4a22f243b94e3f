// The routing thread's share of the CT link's work (a call whose link to a
// device was lost, media events, the settings pushed after login, the gateway
// evaluation) and the monitoring of devices on behalf of other threads: one
// device, every device after a CT login, the busy-lamp devices one by one,
// stopping; and the clients' queries about the calls of a queue or device.
#include <vector>

#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueConsoleDeviceList.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

const TICDCfgDetails* Cfg(const TICDEnvironment& env)
{
    return env.StaticDetails() ? env.StaticDetails()->CfgDetails.get() : nullptr;
}

// The delay between two busy-lamp monitor requests.
constexpr double kBLFStepMs = 5;

// The busy-lamp walk, carried from one event to the next: the list and the
// names of its entries. The walk holds one reference (the list's own count)
// on each entry from its first monitor request to its last, so no entry it
// is still to visit is freed meanwhile; the names are the walk's order.
struct TBLFWalk {
    TDeviceBroadcastList* List = nullptr;
    std::vector<std::string> Names;
};

int32_t Monitor(TICDEnvironment& env, TDeviceQueueItem* device, uint8_t deviceClass)
{
    return env.Seams.MonitorDevice ? env.Seams.MonitorDevice(device, deviceClass) : -1;
}

}  // namespace

// ---- CT link events

void TICDEnvironment::HandleLostLinkEvent(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    TDeviceQueueItem* device = event.Device;
    const std::string number = device ? device->Number() : std::string();
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teLostLinkEvent", "EventNotify", CallField(call), CallIndexField(call),
                                 std::to_string(event.Data.Number), number}));
    if (!call || call->Purge) return;
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"teLostLinkEvent", "TClearCall(Request)", CallField(call), CallIndexField(call), number}));
    const int32_t result = TTSAPI() ? TTSAPI()->ClearCall(call->CallID, number) : -1;
    if (RouterTraceOn())
        TraceRouter(CTTraceFields({"teLostLinkEvent", "TClearCall(Response)", CallField(call), CallIndexField(call), number,
                                   "TClearCall() = " + std::to_string(result)}));
    CTRecoveryDP(result, cteTClearCall, 0, std::string(), device, nullptr, call);
}

void TICDEnvironment::HandleMediaEvent(TTimerEventQueueItem& event)
{
    TICDCallItem* call = event.Call;
    TICDCallItem* related = event.EnquiryCall;
    const int64_t code = event.Data.Number;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teMediaEvent", "EventNotify", std::to_string(code), CallField(call), CallIndexField(call),
                                 "EC:" + std::to_string(related ? related->CallID : -1)}));
    switch (code) {
        case 201:
        case 203:
        case 204: return;
        case 202:
            // The pre-delivery digit of a connected enquiry delivery has been
            // played: the delivery can be completed.
            if (call && related && related->Related && call->RelatedCall && !call->RelatedCall->Purge && !call->Purge &&
                call->RouteStatus == rsEnquiryConnected)
                queueEngine_->CompleteSystemCall(call, related, true);
            return;
        default:
            if (RouterTraceOn())
                TraceRouter(TraceFields({"teMediaEvent", "EventNotify", "Invalid EventType", std::to_string(code)}));
            return;
    }
}

void TICDEnvironment::HandleCTEnvironmentSettings(TTimerEventQueueItem&)
{
    if (RouterTraceOn()) TraceRouter(TraceFields({"teCTEnvironmentSettings", "EventNotify"}));
    if (Seams.SendEnvironmentSettings) Seams.SendEnvironmentSettings();
}

void TICDEnvironment::HandleSystemStatus(TTimerEventQueueItem&)
{
    if (RouterTraceOn()) TraceRouter(TraceFields({"teSystemStatus", "EventNotify"}));
    // Not from the shutdown timer's iteration: the evaluation may arm it.
    if (Seams.CTLIShutdownDP) Seams.CTLIShutdownDP(false);
}

// ---- device monitoring

void TICDEnvironment::HandleDeviceMonitoring(TTimerEventQueueItem& event)
{
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"teDeviceMonitoring", "EventNotify"}));
    TDeviceQueueItem* device = event.Device;
    const TICDCfgDetails* cfg = Cfg(*this);
    if (device) {
        if (event.RequestType == rtInterface) {
            const auto monitorClass = static_cast<uint8_t>(event.Value.Number);
            if (trace)
                TraceRouter(TraceFields({"teDeviceMonitoring", "EventNotify(rtInterface)", device->Number(),
                                         "DeviceDC:" + std::to_string(device->DeviceClass),
                                         "MonitorDC:" + std::to_string(monitorClass)}));
            uint8_t privilege = 1;
            if (cfg) {
                switch (monitorClass) {
                    case dcAgent: privilege = cfg->AgentDevicePrivilege; break;
                    case dcGateway: privilege = cfg->GatewayDevicePrivilege; break;
                    case dcVoice: privilege = cfg->VoiceDevicePrivilege; break;
                    default: privilege = cfg->DefaultDevicePrivilege; break;
                }
            }
            if (Seams.MonitorStartDevice) Seams.MonitorStartDevice(device, privilege);
        } else if (event.RequestType == rtSystem) {
            if (trace)
                TraceRouter(TraceFields({"teDeviceMonitoring", "EventNotify(rtSystem)", device->Number(),
                                         "DC:" + std::to_string(device->DeviceClass)}));
            Monitor(*this, device, device->DeviceClass);
        }
        return;
    }
    // After a CT login: every device the driver knows becomes a device of the
    // engine; then every device worth monitoring is given to the CT link.
    const bool fullLogging = cfg && cfg->FullCTLoggingMode;
    if (ITTSAPI* api = TTSAPI()) {
        for (bool more = api->SetFirstDeviceInList(); more; more = api->SetNextDeviceInList()) {
            const std::string number = api->GetCurrentDeviceInList();
            if (number.empty()) continue;
            TDeviceQueueItem* d = deviceList_->GetDevice(number.c_str());
            if (trace)
                TraceRouter(CTTraceFields({"teDeviceMonitoring", "EventNotify(I)", number, "DC:" + std::to_string(d->DeviceClass)}));
            if (d->DeviceClass == dcUnknown && fullLogging) d->MonitorPending = true;
        }
    }
    std::vector<TDeviceQueueItem*> wanted;
    {
        TLockHold deviceListHold(*deviceList_);
        for (int32_t i = 0; i < deviceList_->Count(); ++i) {
            TDeviceQueueItem* d = deviceList_->Item(i);
            if (d->DeviceClass != dcUnknown || (d->DeviceKinds & dtUser) || d->MonitorPending) wanted.push_back(d);
        }
    }
    for (TDeviceQueueItem* d : wanted) Monitor(*this, d, d->DeviceClass);
    DevicesMonitored.store(true);
}

void TICDEnvironment::HandleMonitorBLFDevices(TTimerEventQueueItem& event)
{
    const bool trace = RouterTraceOn();
    if (trace) TraceRouter(TraceFields({"teMonitorBLFDevices", "EventNotify"}));
    std::unique_ptr<TBLFWalk> walk = event.Data.Take<TBLFWalk>();
    if (!walk) {
        // The first event: the list itself. The walk takes its references.
        auto* list = reinterpret_cast<TDeviceBroadcastList*>(static_cast<intptr_t>(event.Data.Number));
        if (!list) {
            if (trace) TraceRouter(TraceFields({"teMonitorBLFDevices", "Exception(Devices List is Nil)"}));
            return;
        }
        walk = std::make_unique<TBLFWalk>();
        walk->List = list;
        {
            TLockHold listHold(*list);
            for (int i = 0; i < list->Count(); ++i) {
                TDeviceBroadcastItem* entry = list->Items(i);
                walk->Names.push_back(entry->DeviceName.str());
                ++entry->RefCount;
            }
        }
        if (walk->Names.empty()) {
            if (trace) TraceRouter(TraceFields({"teMonitorBLFDevices", "No BLF Devices"}));
            return;
        }
        event.Device = nullptr;  // the walk starts at the first entry
    }
    const int64_t index = event.Device ? event.Value.Number + 1 : 0;
    const auto count = static_cast<int64_t>(walk->Names.size());
    TDeviceQueueItem* device = nullptr;
    if (index < count) {
        TLockHold listHold2(*walk->List);
        if (TDeviceBroadcastItem* entry = walk->List->Items(walk->List->IndexOf(walk->Names[static_cast<size_t>(index)])))
            device = entry->Device;
    }
    if (!device) {
        if (trace)
            TraceRouter(TraceFields({"teMonitorBLFDevices", "No More BLF Device Left to be Monitored",
                                     "CurrentIndex:" + std::to_string(index), "BLFDevicesCount:" + std::to_string(count)}));
        {
            TLockHold listHold3(*walk->List);
            for (const std::string& name : walk->Names) walk->List->ReleaseDeviceRef(name);
        }
        return;
    }
    Monitor(*this, device, device->DeviceClass);
    if (trace)
        TraceRouter(TraceFields({"TimerEvent", "Recycle", "Generate(teMonitorBLFDevices)",
                                 "CurrentIndex:" + std::to_string(index), "BLFDevicesCount:" + std::to_string(count)}));
    auto next = NewEvent(teMonitorBLFDevices);
    next->RequestType = rtSystem;
    next->Expiry = common::TDateTime(Now().Value + kBLFStepMs / common::MSecsPerDay);
    next->Device = device;
    next->Value.Number = index;
    next->Data.Set(std::move(walk));
    PostTimerEvent(std::move(next));
}

void TICDEnvironment::HandleStopDeviceMonitoring(TTimerEventQueueItem& event)
{
    if (RouterTraceOn()) TraceRouter(TraceFields({"teStopDeviceMonitoring", "EventNotify"}));
    TDeviceQueueItem* device = event.Device;
    if (event.RequestType != rtInterface || !device) return;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teStopDeviceMonitoring", "EventNotify(rtInterface)", device->Number(),
                                 "MAC:" + device->DeviceMAC.str()}));
    if (Seams.DemonitorDevice) Seams.DemonitorDevice(device);
}

// ---- queries

void TICDEnvironment::HandleQueuedCalls(TTimerEventQueueItem& event)
{
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teQueuedCalls", "EventNotify", "QN:" + (event.Queue ? event.Queue->QueueRef : std::string()),
                                 "QD:" + (event.Queue ? event.Queue->QueueName : std::string()), event.Device ? event.Device->Number() : ""}));
    ProcessQueuedCallRequest(event.Device, event.Queue);
}

void TICDEnvironment::HandleDeviceCalls(TTimerEventQueueItem& event)
{
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teDeviceCalls", "EventNotify", event.Device ? event.Device->Number() : ""}));
    if (event.Device) ReportDeviceCalls(event.Device);
}

void TICDEnvironment::ProcessQueuedCallRequest(TDeviceQueueItem* device, TBaseQueue* queue)
{
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "ProcessQueuedCallRequest", device ? device->Number() : "",
                                 "QN:" + (queue ? queue->QueueRef : std::string()), "QD:" + (queue ? queue->QueueName : std::string())}));
    TICDClientConn* client = device ? device->LogonClient : nullptr;
    if (!OnCallInfoEvent || !client || !queue) return;
    std::vector<TICDCallInformation*> waiting;
    {
        TLockHold queueHold(*queue);
        for (TICDCallItem* call : queue->Calls) {
            const TRouteProcess p = call->RouteProcess;
            if (!call->Purge && (p == rpAwaitingAllocation || p == rpRedirectionAllocation || p == rpRedirectionCompletion ||
                                 p == rpCallRouteOffline))
                waiting.push_back(call->InboundInfo.get());
        }
        // An operator who joined the queue before this turn has been told of
        // the calls queued since: those are not sent again.
        if (TQueueConsoleDeviceList* operators = OperatorListOf(queue)) {
            TLockHold operatorsHold(*operators);
            if (TQueueAgentDeviceNode* node = operators->FindDevice(device->Number()); node && node->Client == client) {
                std::erase_if(waiting, [&](const TICDCallInformation* info) {
                    return info != nullptr && node->CallShown(info->CallIdentifier);
                });
                node->WaitingCallsSent();
            }
        }
    }
    const common::TDateTime now = Now();
    for (TICDCallInformation* info : waiting) common::FireEvent(OnCallInfoEvent, client, queue, info, 0, 0, 0, now);
}

}  // namespace server
