/*
 * Connects the routing engine to the telephony driver: it asks the driver to monitor devices,
 * forward calls and report state, and turns the driver's events into changes on the engine's
 * device objects. A request reports at most that it was accepted; flags such as MonitorInd and
 * ServiceInd change later, when the matching event arrives through CTEnvironmentEvent. Every loss
 * of a gateway device leads to a check of the remaining gateways, which either keeps the link,
 * schedules a delayed teShutdown event or declares the link failed. CTLinkUp, CTLinkStatus and
 * PendingShutdownEvent in the environment carry that decision between the event handlers and the
 * timer handler. The constructor plugs the object into the environment and the destructor must
 * unplug it again.
 */
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

#include <cstring>

#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TInlineEventQueueList.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

const char* YN(bool value) { return value ? "Y" : "N"; }

// Gives null when either the static details or their configuration are absent, so each caller
// brings its own fallback: PrivilegeOf uses 1, DecideOnCount uses a 240000 ms delay with restart
// enabled.
const TICDCfgDetails* Cfg(const TICDEnvironment& env)
{
    return env.StaticDetails() ? env.StaticDetails()->CfgDetails.get() : nullptr;
}

// A driver field may fill all 64 bytes without a terminating zero, so the length is bounded by the
// field size and never read past it.
std::string Text64(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

constexpr uint8_t kCallTransferComposite = 3;
constexpr uint8_t kCallBlindTransferOneStep = 2;
constexpr int32_t kRequestProcessingAsynch = 2;

}  // namespace

// The handlers and seams capture this, so the object must stay at its address for as long as they
// are installed. They are set under the routing lock, the same lock the destructor takes to remove
// them.
TICDCTLink::TICDCTLink(TICDEnvironment& environment) : env_(environment)
{
    std::scoped_lock guard(env_.RouteThread()->RoutingLock());
    TICDRouteThread& thread = *env_.RouteThread();
    // The handler is handed the owning pointer by reference but passes on only the event itself,
    // so HandleShutdown must not keep the event's address after it returns.
    thread.SetTimerHandler(teShutdown, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleShutdown(*e); });
    thread.SetOfflineHandler(teAutoRedirect, [this](std::unique_ptr<TTimerEventQueueItem>& e) { HandleAutoRedirect(*e); });
    // The engine's monitoring, settings and system status events reach the
    // link through these.
    env_.Seams.MonitorStartDevice = [this](TDeviceQueueItem* d, uint8_t privilege) { return MonitorStartDevice(d, privilege); };
    // The seam carries the device class as a plain byte, so it is cast back to the enumeration
    // here.
    env_.Seams.MonitorDevice = [this](TDeviceQueueItem* d, uint8_t c) { return MonitorDevice(d, static_cast<TDeviceClass>(c)); };
    env_.Seams.DemonitorDevice = [this](TDeviceQueueItem* d) { return MonitorStopDevice(d); };
    env_.Seams.SendEnvironmentSettings = [this] { CTSendEnvironmentSettingsRequest(); };
    env_.Seams.CTLIShutdownDP = [this](bool fromIteration) { CTLIShutdownDP(fromIteration); };
    env_.Seams.CTEnvironmentEvent = [this](const TTAPIEnvironmentEvent& e) { CTEnvironmentEvent(e); };
    env_.Seams.CTDebugEvent = [this](int32_t kind, const std::string& text) { CTDebugEvent(kind, text); };
    env_.Seams.ShutdownCTCalls = [this] { ShutdownCTCalls(); };
}

// Clears every handler and seam the constructor set. An entry added there needs its counterpart
// here, or the environment would keep a callback into a destroyed object.
TICDCTLink::~TICDCTLink()
{
    std::scoped_lock guard(env_.RouteThread()->RoutingLock());
    TICDRouteThread& thread = *env_.RouteThread();
    thread.SetTimerHandler(teShutdown, nullptr);
    thread.SetOfflineHandler(teAutoRedirect, nullptr);
    env_.Seams.MonitorStartDevice = nullptr;
    env_.Seams.MonitorDevice = nullptr;
    env_.Seams.DemonitorDevice = nullptr;
    env_.Seams.SendEnvironmentSettings = nullptr;
    env_.Seams.CTLIShutdownDP = nullptr;
    env_.Seams.CTEnvironmentEvent = nullptr;
    env_.Seams.CTDebugEvent = nullptr;
    env_.Seams.ShutdownCTCalls = nullptr;
}

bool TICDCTLink::Tracing() const { return env_.RouterTraceOn(); }

// Checks the trace switch itself, yet callers mostly test Tracing() first so that the field
// strings are not built when nobody reads them.
void TICDCTLink::Trace(const std::string& line)
{
    if (env_.RouterTraceOn()) env_.TraceRouter(line);
}

// The date value counts days while the idle wrap-up is in milliseconds, so the wrap-up is divided
// by the milliseconds in a day before it is added.
common::TDateTime TICDCTLink::AfterIdleWrapup() const
{
    return common::TDateTime(env_.Now().Value + env_.DeviceIdleWrapup() / common::MSecsPerDay);
}

// ---- monitoring

void TICDCTLink::PostMonitoring(TTimerEventType kind, TEventRequestType requestType, TDeviceQueueItem* device,
                                bool timerList, common::TDateTime expiry, int32_t deviceClass)
{
    // Only queues the request; nothing on the device changes here. The device pointer travels
    // uncounted in the event, so the device must still exist when the event is handled.
    auto event = env_.NewEvent(kind);
    event->RequestType = requestType;
    event->Device = device;
    event->Expiry = expiry;
    event->Value.Number = deviceClass;
    // The timer list is for requests that may wait, the event queue for the others. Ownership of
    // the event passes on in both cases, so it must not be touched after this.
    if (timerList) env_.PostTimerEvent(std::move(event));
    else env_.PostEvent(std::move(event));
}

// The result is fed to MonitorStartDevice, where 0 means monitor and 1 means control. A configured
// value above 1 therefore switches monitoring off for that class, because no request is sent.
// Without a configuration control is requested.
uint8_t TICDCTLink::PrivilegeOf(TDeviceClass deviceClass) const
{
    const TICDCfgDetails* cfg = Cfg(env_);
    if (!cfg) return 1;
    switch (deviceClass) {
        case dcAgent: return cfg->AgentDevicePrivilege;
        case dcGateway: return cfg->GatewayDevicePrivilege;
        case dcVoice: return cfg->VoiceDevicePrivilege;
        default: return cfg->DefaultDevicePrivilege;
    }
}

// Sends the request and returns the driver's result, or -1 when there is no driver interface. A
// result of 0 does not prove that a request went out: a null device or a privilege of 2 or more
// also gives 0. MonitorInd is left alone, because OnMonitor sets it when the driver confirms.
int32_t TICDCTLink::MonitorStartDevice(TDeviceQueueItem* device, uint8_t privilege)
{
    if (!device || privilege > 1) return 0;
    const int32_t type = privilege == 0 ? MT_MONITOR : MT_CONTROL;
    const std::string typeName = privilege == 0 ? "MT_MONITOR" : "MT_CONTROL";
    // Recorded before the driver is asked, so the field shows the type last requested, even if the
    // request then fails.
    device->MonitorType = static_cast<uint8_t>(type);  // MT_CONTROL: control privilege
    const std::string& number = device->Number();
    if (Tracing())
        Trace(CTTraceFields({"MonitorDevice", "MonitorStartDevice(Request)", number,
                             "MonitorStartDevice('" + number + "','" + device->DeviceMAC.str() + "'," + typeName + ")"}));
    ITTSAPI* api = env_.TTSAPI();
    const int32_t result = api ? api->StartMonitor(number, type) : -1;
    if (Tracing())
        Trace(CTTraceFields({"MonitorDevice", "MonitorStartDevice(Response)", number,
                             result == 0 ? std::string("MonitorStartDevice() = SUCCESS")
                                         : "MonitorStartDevice() = FAILURE(" + std::to_string(result) + ")"}));
    return result;
}

// Guards MonitorStartDevice against a link that is down and against a second monitor on the same
// device. Both cases return 0, as there is nothing to do; -1 is returned for a null device, a
// missing driver interface or an exception.
int32_t TICDCTLink::MonitorDevice(TDeviceQueueItem* device, TDeviceClass deviceClass)
{
    if (!device) return -1;
    try {
        if (!env_.CTLinkUp.load() || device->MonitorInd) return 0;
        return MonitorStartDevice(device, PrivilegeOf(deviceClass));
    } catch (...) {
        env_.ReportException("7120", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"MonitorDevice", "Exception", common::CurrentExceptionText()}));
        return -1;
    }
}

// The mirror of MonitorDevice: a device that is not monitored is left alone and gives 0.
// MonitorInd stays set after a successful request until OnMonitor receives the driver's off event.
int32_t TICDCTLink::MonitorStopDevice(TDeviceQueueItem* device)
{
    if (!device) return -1;
    try {
        if (!env_.CTLinkUp.load() || !device->MonitorInd) return 0;
        const std::string& number = device->Number();
        if (Tracing())
            Trace(CTTraceFields({"DemonitorDevice", "MonitorStopDevice(Request)", number,
                                 "MonitorStopDevice('" + number + "')"}));
        ITTSAPI* api = env_.TTSAPI();
        const int32_t result = api ? api->StopMonitor(number) : -1;
        if (Tracing())
            Trace(CTTraceFields({"DemonitorDevice", "MonitorStopDevice(Response)", number,
                                 result == 0 ? std::string("MonitorStopDevice() = SUCCESS")
                                             : "MonitorStopDevice((" + std::to_string(result) + ")) = FAILURE"}));
        return result;
    } catch (...) {
        env_.ReportException("7121", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"MonitorStopDevice", "Exception", common::CurrentExceptionText()}));
        return -1;
    }
}

// Queues a monitoring request instead of calling the driver directly. A return of 0 covers both a
// queued request and a device that needs none or cannot get one yet, so callers must look at
// MonitorInd to know the state.
int32_t TICDCTLink::RuntimeMonitorDevice(TDeviceQueueItem* device, TDeviceClass deviceClass, bool immediate)
{
    try {
        if (!device) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.RuntimeMonitorDevice", "Error(InvalidDeviceObject)", "rtInterface",
                                   "DT:" + std::to_string(deviceClass)}));
            return -1;
        }
        // Set before the link check on purpose: a device not yet acquired keeps the wish even
        // while the link is down, and MonitorAtCreation reads the flag when the driver announces
        // the device. For an acquired device the flag is cleared.
        device->MonitorPending = !device->AcqInd;
        if (!env_.CTLinkUp.load() || device->MonitorInd) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.RuntimeMonitorDevice", "Error(InvalidState)", "rtInterface", device->Number(),
                                   "DT:" + std::to_string(deviceClass)}));
            return 0;
        }
        // An immediate request skips the timer list and goes to the event queue; the others go to
        // the timer list with a default expiry rather than a computed one.
        PostMonitoring(teDeviceMonitoring, rtInterface, device, !immediate, common::TDateTime(), deviceClass);
        return 0;
    } catch (...) {
        env_.ReportException("7127", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"RuntimeMonitorDevice", "Exception", common::CurrentExceptionText()}));
        return -1;
    }
}

int32_t TICDCTLink::RuntimeStopMonitorDevice(TDeviceQueueItem* device)
{
    try {
        if (!device) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.RuntimeStopMonitorDevice", "Error(InvalidDeviceObject)", "rtInterface"}));
            return -1;
        }
        // Stopping needs an acquired device besides an active monitor and link. The trace shows
        // both flags, so a refused request can be told apart from a queued one even though each
        // returns 0.
        if (!env_.CTLinkUp.load() || !device->MonitorInd || !device->AcqInd) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.RuntimeStopMonitorDevice", "Error(InvalidState)", "rtInterface", device->Number(),
                                   std::string("MonInd:") + YN(device->MonitorInd), std::string("AcqInd:") + YN(device->AcqInd)}));
            return 0;
        }
        PostMonitoring(teStopDeviceMonitoring, rtInterface, device, true, common::TDateTime());
        return 0;
    } catch (...) {
        env_.ReportException("7894", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"RuntimeStopMonitorDevice", "Exception", common::CurrentExceptionText()}));
        return -1;
    }
}

// Queues a system request for a device that is not monitored yet. Unlike RuntimeMonitorDevice it
// does not look at the link state, and it sets an expiry one idle wrap-up from now.
void TICDCTLink::RMDevice(TDeviceQueueItem* device)
{
    try {
        if (!device) return;
        if (device->MonitorInd) {
            if (Tracing()) Trace(TraceFields({"TIEnv.RMDevice", "Already", device->Number()}));
            return;
        }
        PostMonitoring(teDeviceMonitoring, rtSystem, device, false, AfterIdleWrapup());
    } catch (...) {
        env_.ReportException("7952", "RMDevice, DebugCode=1");
        if (Tracing()) Trace(TraceFields({"RMDevice", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDCTLink::RMBLFDevices(void* broadcastList)
{
    try {
        if (!broadcastList) {
            if (Tracing()) Trace(TraceFields({"TIEnv.RMBLFDevices", "Exception(Devices List is Nil)"}));
            return;
        }
        auto event = env_.NewEvent(teMonitorBLFDevices);
        event->RequestType = rtSystem;
        event->Expiry = env_.Now();
        // Only the address of the list travels, stored as an integer, so the list must still exist
        // when the event is handled and the handler has to cast it back to the same type.
        event->Data.Number = reinterpret_cast<intptr_t>(broadcastList);
        env_.PostEvent(std::move(event));
    } catch (...) {
        env_.ReportException("7953", "RMBLFDevices, DebugCode=1");
        if (Tracing()) Trace(TraceFields({"RMBLFDevices", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDCTLink::MonitorAtCreation(TDeviceQueueItem* device)
{
    if (Tracing()) Trace(TraceFields({"CTEE", "EVT_CREATE", device->Number()}));
    // Three separate reasons each suffice: the device is not acquired but has a known class, it is
    // a user device, or an earlier runtime request is pending. For example, an acquired device
    // that is no user device and has nothing pending is skipped, and so is a device of unknown
    // class with neither of the other two reasons.
    const bool wanted = (!device->AcqInd && device->DeviceClass != dcUnknown) || (device->DeviceKinds & dtUser) ||
                        device->MonitorPending;
    if (!wanted) return;
    PostMonitoring(teDeviceMonitoring, rtSystem, device, true, AfterIdleWrapup());
}

// Walks the call list and lets the ClearCTCall hook drop the calls that the link holds up, passing
// a code for the kind of call.
void TICDCTLink::ShutdownCTCalls()
{
    try {
        TICDCallList& calls = env_.CallList();
        // The successor is read from the current call after the hook has run, so ClearCTCall must
        // leave the call and its link in the list intact.
        for (TICDCallItem* call = calls.First(); call; call = TICDCallList::NextOf(call)) {
            if (!ClearCTCall) return;
            // The redirection test comes first, so an enquiry call that is also being redirected
            // is cleared with code 1 rather than 3 or 4. Calls in redirection allocation or
            // completion fail this test, but can still match one of the enquiry types below.
            if (call->RedirectionAssignment > raeOffline && call->RedirectionPrimaryDevice &&
                call->RouteProcess != rpRedirectionAllocation && call->RouteProcess != rpRedirectionCompletion)
                ClearCTCall(call, 1);
            else if (call->CallType == rctAgentEnquiryCall)
                ClearCTCall(call, 3);
            else if (call->CallType == rctVoiceEnquiryCall)
                ClearCTCall(call, 4);
        }
    } catch (...) {
        env_.ReportException("7122", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"ShutdownCTCalls", "Exception", common::CurrentExceptionText()}));
    }
}

// A hook, when set, replaces the gateway pool completely and may return null, which the callers
// treat as having no gateways. The list is not owned by the caller.
TDeviceDistributionList* TICDCTLink::GetGatewayDeviceList(const std::string& group, TBaseQueue* queue)
{
    if (GatewayDeviceList) return GatewayDeviceList(group, queue);
    return &env_.ResourcePool().Pool(TResourcePool::Gateway);
}

// ---- link supervision

void TICDCTLink::RCTLShutdownDP()
{
    try {
        std::scoped_lock guard(env_.RouteThread()->RoutingLock());
        // The lock covers both the test and the assignment below, so two threads calling this at
        // once cannot each post a shutdown.
        if (env_.PendingShutdownEvent) {
            if (Tracing()) Trace(TraceFields({"TIEnv.RCTLShutdownDP", "Already(teShutdown)"}));
            return;
        }
        auto event = env_.NewEvent(teShutdown);
        // Status false marks a first check rather than a repeated one, and rtInterface makes
        // HandleShutdown route the event to CTLAShutdownDP.
        event->Status = false;
        event->RequestType = rtInterface;
        // The address is taken before the event is moved away. This is a plain reference to an
        // event that the timer list owns, so it has to be cleared when the event is handled or
        // removed.
        env_.PendingShutdownEvent = event.get();
        env_.PostTimerEvent(std::move(event));
        if (Tracing())
            Trace(TraceFields({"TIEnv.RCTLShutdownDP", "Generate(teShutdown)", "EventDelay:Immediate"}));
    } catch (...) {
        env_.ReportException("7951", "RCTLShutdownDP, DebugCode=1");
        if (Tracing()) Trace(TraceFields({"RCTLShutdownDP", "Exception", common::CurrentExceptionText()}));
    }
}

// Looks for one gateway that can take calls and otherwise counts those that are monitored but out
// of service. Unmonitored gateways are not counted: with two monitored and out of service and one
// unmonitored, the count is 2. The walk stops at the first available gateway, so the count is
// partial whenever RoutableFound is set and must not be used then.
TICDCTLink::TGatewayWalk TICDCTLink::WalkGateways()
{
    TGatewayWalk walk;
    TDeviceDistributionList* list = GetGatewayDeviceList(std::string(), nullptr);
    if (!list) return walk;
    {
        TLockHold listHold(*list);
        for (int32_t i = 0; i < list->Count(); ++i) {
            TDeviceQueueItem* d = list->Item(i);
            if (d->Available) {
                walk.RoutableFound = true;
                walk.RoutableNumber = d->Number();
                break;
            }
            if (d->MonitorInd && !d->ServiceInd) ++walk.OutOfService;
        }
    }
    return walk;
}

// A weaker test than WalkGateways: a gateway that is monitored and in service keeps the link alive
// even if it is not available for routing. A null or empty list counts as failed.
bool TICDCTLink::GatewayLinkFailed()
{
    TDeviceDistributionList* list = GetGatewayDeviceList(std::string(), nullptr);
    if (!list) return true;
    bool usable = false;
    {
        TLockHold listHold(*list);
        for (int32_t i = 0; i < list->Count() && !usable; ++i) usable = list->Item(i)->MonitorInd && list->Item(i)->ServiceInd;
    }
    return !usable;
}

// Decides whether out-of-service gateways get time to recover. True tells the caller to stop,
// because a shutdown check is already pending or has just been scheduled; false tells it to go on
// and judge the link now. A count of zero gives false at once, since no gateway is waiting to
// return.
bool TICDCTLink::DecideOnCount(const char* routine, int32_t count, bool fromIteration, uint8_t subKind)
{
    if (count <= 0) return false;
    const std::string devices = "Devices.OutOfService:" + std::to_string(count);
    if (env_.PendingShutdownEvent) {
        if (Tracing()) Trace(TraceFields({routine, "Already(teShutdown)", devices}));
        return true;
    }
    const TICDCfgDetails* cfg = Cfg(env_);
    // The delay is in milliseconds, as the division below shows; the fallback of 240000 gives the
    // gateways four minutes.
    const int32_t delay = cfg ? cfg->DeviceFailServerRestartDelay : 240000;
    bool restart = !cfg || cfg->AutomaticServerRestartOnDeviceFail;
    // The call comes from a check this routine scheduled earlier, so the grace period has been
    // used. Scheduling another would postpone the decision for ever; with restart off the caller
    // goes on to GatewayLinkFailed.
    if (fromIteration) {
        if (Tracing()) Trace(TraceFields({routine, "Error(Event.Iteration)", devices}));
        restart = false;
    }
    const std::string eventDelay = "EventDelay:" + std::to_string(delay);
    if (restart) {
        auto event = env_.NewEvent(teShutdown);
        event->Expiry = common::TDateTime(env_.Now().Value + delay / common::MSecsPerDay);
        // HandleShutdown passes Status on as fromIteration, which is how the second pass knows
        // that it is one. With two gateways down, the first pass schedules this event, and if both
        // are still down when it fires, the second pass returns false.
        event->Status = true;
        // Stored as the request type so that the timer event returns to the routine that scheduled
        // it: rtInterface leads to CTLAShutdownDP, anything else to CTLIShutdownDP.
        event->RequestType = static_cast<TEventRequestType>(subKind);
        env_.PendingShutdownEvent = event.get();
        env_.PostTimerEvent(std::move(event));
        if (Tracing()) Trace(TraceFields({routine, "Generate(teShutdown)", devices, eventDelay}));
        return true;
    }
    if (Tracing()) Trace(TraceFields({routine, "AutoRestartOnDeviceFail.Disabled", devices, eventDelay}));
    return false;
}

// The status is stored before the event fires, so a subscriber that reads it already sees 3. The
// reason is 1 for missing gateways or a failed logon and 3 for a link that was lost.
void TICDCTLink::LinkFailed(bool loggedIn, int32_t reason)
{
    env_.CTLinkStatus.store(3);
    common::FireEvent(env_.OnCTServerStatusEvent, loggedIn, reason);
}

// Checks the gateways of a running link after one of them was lost. It acts only in status 4, the
// active state, so losses before the link became active or after it failed are ignored. It never
// raises the status, which is left to CTLIShutdownDP and to the in-service event.
void TICDCTLink::CTLAShutdownDP(bool fromIteration)
{
    // Raised as the routine advances and reported as the debug code, so an exception can be placed
    // in the walk, the count or the final decision.
    int step = 1;
    try {
        const uint8_t status = env_.CTLinkStatus.load();
        if (env_.ShutdownUnderWay.load() || status != 4) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.CTLAShutdownDP", "Error(Already)", "LinkStatus:" + std::to_string(status)}));
            return;
        }
        step = 2;
        const TGatewayWalk walk = WalkGateways();
        if (walk.RoutableFound) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.CTLAShutdownDP", "ActiveDeviceFound", walk.RoutableNumber}));
            return;
        }
        step = 3;
        // Gateways that are merely out of service may buy a delay here. If none is, or automatic
        // restart is disabled, the check below decides straight away.
        if (DecideOnCount("TIEnv.CTLAShutdownDP", walk.OutOfService, fromIteration, rtInterface)) return;
        step = 4;
        if (GatewayLinkFailed()) {
            if (Tracing())
                Trace(TraceFields({"TIEnv.CTLAShutdownDP", "Error(NoGatewayDevices)", "Shutdown.Imminent", "gctlsFail"}));
            // Set before LinkFailed so that a subscriber called from there can already read the
            // cause. CTLinkUp is kept as it is here and handed on as the logged-in state.
            env_.NoGatewayOrPrequeueMonitored.store(true);
            LinkFailed(env_.CTLinkUp.load(), 1);
        } else {
            if (Tracing())
                Trace(TraceFields({"TIEnv.CTLAShutdownDP", "Error(NoGatewayDevices)", "Shutdown.Disabled", ""}));
        }
    } catch (...) {
        env_.ReportException("7950", "CTLAShutdownDP, DebugCode=" + std::to_string(step));
        if (Tracing()) Trace(TraceFields({"CTLAShutdownDP", "Exception", common::CurrentExceptionText()}));
    }
}

// Makes the link active once a gateway is usable, or fails it when there is none. Unlike
// CTLAShutdownDP it has no check on the current status, so it can also raise a link from logged in
// (2) or failed (3) to active (4). A server shutdown under way blocks that rise, but not the
// failure path.
void TICDCTLink::CTLIShutdownDP(bool fromIteration)
{
    int step = 1;
    try {
        const TGatewayWalk walk = WalkGateways();
        if (walk.RoutableFound) {
            if (!env_.ShutdownUnderWay.load()) env_.CTLinkStatus.store(4);
            return;
        }
        step = 2;
        if (DecideOnCount("TIEnv.CTLIShutdownDP", walk.OutOfService, fromIteration, rtSystem)) return;
        step = 3;
        // A gateway in service but not available for routing is still enough to call the link
        // active.
        if (!GatewayLinkFailed()) {
            if (!env_.ShutdownUnderWay.load()) env_.CTLinkStatus.store(4);
            if (Tracing())
                Trace(TraceFields({"TIEnv.CTLIShutdownDP", "Error(NoGatewayDevices)", "Shutdown.Disabled", "gctlsActive"}));
        } else {
            if (Tracing())
                Trace(TraceFields({"TIEnv.CTLIShutdownDP", "Error(NoGatewayDevices)", "Shutdown.Imminent", "gctlsFail"}));
            // The link is marked down first, so monitoring requests that arrive from now on are
            // turned away by their CTLinkUp test.
            env_.CTLinkUp.store(false);
            env_.NoGatewayOrPrequeueMonitored.store(true);
            LinkFailed(false, 1);
        }
    } catch (...) {
        env_.ReportException("7950", "CTLIShutdownDP, DebugCode=" + std::to_string(step));
        if (Tracing()) Trace(TraceFields({"CTLIShutdownDP", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDCTLink::HandleShutdown(TTimerEventQueueItem& event)
{
    // Cleared before anything else: DecideOnCount below would otherwise take this very event for a
    // shutdown still pending and return without a decision, and the pointer would outlive the
    // event. An event that is not the registered one leaves the pointer alone.
    if (env_.PendingShutdownEvent == &event) env_.PendingShutdownEvent = nullptr;
    // An event tied to one device skips the gateway walk: if that device is back in service
    // nothing happens, otherwise the link is failed directly.
    if (event.Device) {
        if (event.Device->ServiceInd) return;
        if (Tracing())
            Trace(TraceFields({"TimerEvent", "teShutdown", event.Device->Number(),
                               std::string("CTLF:") + YN(env_.CTLinkUp.load()),
                               "GCTLS:" + std::to_string(env_.CTLinkStatus.load())}));
        LinkFailed(env_.CTLinkUp.load(), 1);
        return;
    }
    if (Tracing())
        Trace(TraceFields({"TimerEvent", "teShutdown", std::string("Status:") + YN(event.Status),
                           "RT:" + std::to_string(event.RequestType), std::string("CTLF:") + YN(env_.CTLinkUp.load()),
                           "GCTLS:" + std::to_string(env_.CTLinkStatus.load())}));
    if (event.RequestType == rtInterface) CTLAShutdownDP(event.Status);
    else CTLIShutdownDP(event.Status);
}

// ---- environment events

void TICDCTLink::Notify(bool global, const TTAPIEnvironmentEvent& event, int32_t status, TDeviceQueueItem* device)
{
    // Only packs and delivers the notice; whether anyone wants it is decided by the callers, who
    // test HasGlobalCTSubscribers for link events and IsTapped for device events.
    if (!CTEnvironmentNE) return;
    TCTEnvironmentNotice notice;
    notice.Global = global;
    notice.Status = status;
    notice.Code = event.Code;
    notice.Class = event.Class;
    notice.Device = device;
    CTEnvironmentNE(notice);
}

void TICDCTLink::CopyDeviceName(TDeviceQueueItem* device, const char* name)
{
    // The name the PBX reports is the phone's MAC address for the XML
    // message service, which updates a phone whose name changed.
    // A client's logon writes the same field under the device list's lock.
    std::string mac;
    // The name is compared, changed and copied in one locked section, and the copy is passed on
    // after the unlock. XMLDeviceNameChange thus gets the name as set here without running under
    // the device list's lock. It is called even if the name did not change.
    env_.DeviceList().Lock();
    if (device->DeviceMAC.str() != name) device->DeviceMAC = name;
    mac = device->DeviceMAC.str();
    env_.DeviceList().Unlock();
    env_.XMLDeviceNameChange(device, mac);
}

// Resets what is known only through an active monitor. Valid is deliberately absent from the list,
// because a device whose monitor ended still exists; the deleted event clears it separately.
void TICDCTLink::ClearDeviceState(TDeviceQueueItem* device)
{
    device->MonitorInd = false;
    device->ServiceInd = false;
    device->DND = false;
    device->MessageWaitingInd = false;
    device->FwdImmediate = "";
    device->FwdOnBusy = "";
    device->FwdNoAnswer = "";
    device->Available = false;
}

// Entry point for the driver's events, sorted by class; other classes are ignored. Exceptions stop
// here and are reported, so none reaches the caller from the handlers.
void TICDCTLink::CTEnvironmentEvent(const TTAPIEnvironmentEvent& event)
{
    try {
        switch (event.Class) {
            case SEVT_SYSTEM: OnSystem(event); break;
            case SEVT_LOGIN: OnLogin(event); break;
            case SEVT_MONITOR: OnMonitor(event); break;
            case SEVT_DEVICE: OnDevice(event); break;
            default: break;
        }
    } catch (...) {
        // Building the text can itself throw, so it has its own try block and a short substitute;
        // the report below is then still made.
        std::string info;
        try {
            info = "ST=" + std::to_string(event.Class) + ", ET=" + std::to_string(event.Code) +
                   ", ES=" + std::to_string(event.Status);
        } catch (...) {
            info = "No Info";
        }
        env_.ReportException("8200", info);
        if (env_.RouterTraceOn()) {
            const std::string dots(52, '.');
            Trace(CTTraceFields({dots}));
            Trace(CTTraceFields({"CTEE", "Exception", common::CurrentExceptionText()}));
            Trace(CTTraceFields({"CTEE", "Exception", "S:" + std::to_string(event.Class),
                                 "E:" + std::to_string(event.Code), std::to_string(event.Status)}));
            Trace(CTTraceFields({dots}));
        }
    }
}

void TICDCTLink::OnSystem(const TTAPIEnvironmentEvent& event)
{
    if (Tracing())
        Trace(CTTraceFields({"CTEE", "SEVT_SYSTEM", "E:" + std::to_string(event.Code), "Status=" + std::to_string(event.Status)}));
    // Only a restart is passed on, with reason 2. CTLinkUp and CTLinkStatus stay as they are; the
    // login events change those.
    if (event.Code != EEVT_RESTART) return;
    if (HasGlobalCTSubscribers && HasGlobalCTSubscribers()) Notify(true, event, event.Status, nullptr);
    common::FireEvent(env_.OnCTServerStatusEvent, false, 2);
}

// Brings the link to logged in (2) or marks it lost. Status 4 is not set here, because it needs a
// usable gateway, which is only known once devices are monitored.
void TICDCTLink::OnLogin(const TTAPIEnvironmentEvent& event)
{
    if (Tracing())
        Trace(CTTraceFields({"CTEE", "SEVT_LOGIN", "E:" + std::to_string(event.Code), "Status=" + std::to_string(event.Status)}));
    if (event.Code == EEVT_ON) {
        // Each monitor-on event adds one, so the count starts again from zero with every login.
        env_.MonitoredDeviceCount.store(0);
        if (Tracing())
            Trace(TraceFields({"CTEE", "SEVT_LOGIN", "Generate(teCTEnvironmentSettings)", "rtSystem"}));
        // Posted ahead of the monitoring event so that the driver's settings are requested before
        // monitoring is.
        auto settings = env_.NewEvent(teCTEnvironmentSettings);
        settings->RequestType = rtSystem;
        env_.PostEvent(std::move(settings));
        if (Tracing()) Trace(TraceFields({"CTEE", "SEVT_LOGIN", "Generate(teDeviceMonitoring)", "rtSystem"}));
        // No device is set on this event, unlike those from PostMonitoring, which name the device
        // they are for.
        auto monitoring = env_.NewEvent(teDeviceMonitoring);
        monitoring->RequestType = rtSystem;
        env_.PostEvent(std::move(monitoring));
        env_.CTLinkUp.store(true);
        env_.CTLinkStatus.store(2);
        common::FireEvent(env_.OnCTServerStatusEvent, true, 0);
    } else {
        env_.CTLinkUp.store(false);
        // A link that was up (logged in, or active) and is lost reads as a
        // loss (3), never as a failed logon (1).
        const uint8_t status = env_.CTLinkStatus.load();
        LinkFailed(false, (status == 2 || status == 4) ? 3 : 1);
    }
    if (HasGlobalCTSubscribers && HasGlobalCTSubscribers()) Notify(true, event, event.Status, nullptr);
}

// Applies the driver's answer to a monitor start or stop. Unknown devices are ignored, and a
// repeated event that leaves MonitorInd as it was ends before the notifications.
void TICDCTLink::OnMonitor(const TTAPIEnvironmentEvent& event)
{
    const std::string number = Text64(event.Device);
    if (Tracing())
        Trace(CTTraceFields({"CTEE", "SEVT_MONITOR", "E:" + std::to_string(event.Code), number,
                             "SNo:" + Text64(event.DeviceName)}));
    TDeviceQueueItem* device = env_.DeviceList().FindDevice(number.c_str());
    if (!device) return;
    const bool wasMonitored = device->MonitorInd;
    if (event.Code == EEVT_ON) {
        device->MonitorInd = true;
        env_.MonitoredDeviceCount.fetch_add(1);
        // A redirection requested while the device was unmonitored is queued again now. MonitorInd
        // must already be set at this point, or ProcessAutoCallRedirect would find the device
        // unmonitored and put the request back to pending.
        if (device->AutoCallRedirectActionPending) {
            RuntimeAutoRedirect(device, device->AutoCallRedirect, device->AutoCallRedirectDest);
            device->AutoCallRedirectActionPending = false;
        }
        device->UpdateAvailable();
        CopyDeviceName(device, Text64(event.DeviceName).c_str());
    } else if (event.Code == EEVT_OFF) {
        // Called before the state is cleared, so the hook can still see the device as it was.
        if (DeviceFailureEvent) DeviceFailureEvent(device);
        ClearDeviceState(device);
        env_.MonitoredDeviceCount.fetch_sub(1);
        // Runs after the clearing, so the walk sees this gateway as gone. Because it is now
        // unmonitored it does not count as out of service: if it was the last one, no delay is
        // granted and the link fails at once.
        if (device->DeviceKinds & dtGateway) CTLAShutdownDP(false);
    }
    if (device->MonitorInd == wasMonitored) return;
    if (Tracing())
        Trace(CTTraceFields({"CTEE", "SEVT_MONITOR", number, std::string("State:") + YN(device->MonitorInd)}));
    if (device->IsTapped()) Notify(false, event, event.Status, device);
    common::FireEvent(env_.OnDeviceFeatureEvent, device);
    if (event.Code != EEVT_ON) return;
    if (Tracing())
        Trace(CTTraceFields({"TQueryForward", "TQueryForward(Request)", number, "TQueryForward('" + number + "')"}));
    ITTSAPI* api = env_.TTSAPI();
    // The end of a monitor empties the forwarding fields, so the driver is asked for the current
    // forwarding after each new start. The result is only traced.
    const int32_t result = api ? api->QueryForward(number) : -1;
    if (Tracing())
        Trace(CTTraceFields({"TQueryForward", "TQueryForward(Response)", number,
                             result == 0 ? std::string("TQueryForward() = SUCCESS")
                                         : "TQueryForward(" + std::to_string(result) + ") = FAILURE"}));
}

// Applies changes in a device's service state and existence. An unknown number matters only when
// it is being created. OnDeviceFeatureEvent fires just when ServiceInd has really changed, which
// is why its old value is saved before the switch.
void TICDCTLink::OnDevice(const TTAPIEnvironmentEvent& event)
{
    const std::string number = Text64(event.Device);
    if (Tracing())
        Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "E:" + std::to_string(event.Code), number,
                             "SNo:" + Text64(event.DeviceName)}));
    TDeviceQueueList& devices = env_.DeviceList();
    TDeviceQueueItem* device = devices.FindDevice(number.c_str());
    if (!device) {
        if (event.Code != EEVT_CREATED) return;
        if (Tracing()) Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "EEVT_CREATED", number}));
        device = devices.GetDevice(number.c_str());
        MonitorAtCreation(device);
        CopyDeviceName(device, Text64(event.DeviceName).c_str());
        if (device->IsTapped()) Notify(true, event, event.Status, device);
        return;
    }
    const bool wasInService = device->ServiceInd;
    const bool gateway = (device->DeviceKinds & dtGateway) != 0;
    switch (event.Code) {
        case EEVT_INSERVICE: {
            if (Tracing()) Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "EEVT_INSERVICE", number}));
            device->ServiceInd = true;
            device->UpdateAvailable();
            TDeviceDistributionList* list = GetGatewayDeviceList(std::string(), nullptr);
            // A returning gateway cancels the scheduled shutdown, but only if it belongs to the
            // list that the shutdown checks walk. Any other device coming back leaves the timer
            // running.
            if (env_.PendingShutdownEvent && device->DeviceClass == dcGateway && list && list->FindDevice(number.c_str())) {
                if (Tracing())
                    Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "EEVT_INSERVICE", "ShutdownAborted.Delete(teShutdown)", number}));
                // The event is removed from the timer list first and the pointer cleared right
                // after, so that nothing can reach the removed event through it and a later
                // failure can schedule a new one.
                env_.TimerEvents().RemoveEvent(env_.PendingShutdownEvent);
                env_.PendingShutdownEvent = nullptr;
                uint8_t expected = 2;
                // Raises the status only from logged in (2) to active (4). A link already marked
                // failed (3) keeps that status even though a gateway has returned.
                if (!env_.ShutdownUnderWay.load()) env_.CTLinkStatus.compare_exchange_strong(expected, 4);
            }
            if (device->IsTapped()) Notify(false, event, event.Status, device);
            // A phone back in service shows its messages again, or is given
            // the camp-on offers that waited for it.
            if (!wasInService && device->XMLPhone) {
                if (!device->TriggerEvent && !(device->InlineEvents && device->InlineEvents->Count() > 0)) {
                    if (device->Messages.Count() > 0) env_.RefreshXMLMessageDP(device, 8);
                } else {
                    env_.Queues().DeviceTriggerDP(device);
                }
            }
            if (Tracing())
                Trace(CTTraceFields({"TSnapshotDeviceState", "TSnapshotDeviceState(Request)", number,
                                     "TSnapshotDeviceState('" + number + "')"}));
            ITTSAPI* api = env_.TTSAPI();
            // Asked on every in-service event, repeated ones included. The result is only traced,
            // so a failure does not undo the service state set above.
            const int32_t result = api ? api->SnapshotDeviceState(number) : -1;
            if (Tracing())
                Trace(CTTraceFields({"TSnapshotDeviceState", "TSnapshotDeviceState(Response)", number,
                                     "TSnapshotDeviceState() = " + std::to_string(result)}));
            break;
        }
        case EEVT_OUTOFSERVICE:
            if (Tracing()) Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "EEVT_OUTOFSERVICE", number}));
            // Called while the flags still show the device in service. The flags are then cleared
            // before the gateway check, since the walk reads them.
            if (DeviceFailureEvent) DeviceFailureEvent(device);
            device->ServiceInd = false;
            device->Available = false;
            // MonitorInd is still set here, so the gateway counts as out of service and can be
            // given the restart delay, unlike one whose monitor was ended.
            if (gateway) CTLAShutdownDP(false);
            if (device->IsTapped()) Notify(false, event, event.Status, device);
            break;
        case EEVT_CREATED:
            if (Tracing()) Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "EEVT_CREATED", number}));
            // The device was known already, for instance after an earlier deletion, so it is made
            // valid again and put forward for monitoring.
            device->Valid = true;
            device->UpdateAvailable();
            MonitorAtCreation(device);
            CopyDeviceName(device, Text64(event.DeviceName).c_str());
            // This notice carries the device class in the status field, not the event's status as
            // the other notices do.
            if (device->IsTapped()) Notify(true, event, device->DeviceClass, device);
            break;
        case EEVT_DELETED:
            if (Tracing()) Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", "EEVT_DELETED", number}));
            // State and Valid are cleared before the gateway check, so a deleted gateway no longer
            // counts as usable or as merely out of service.
            ClearDeviceState(device);
            device->Valid = false;
            device->UpdateAvailable();
            if (gateway) CTLAShutdownDP(false);
            CopyDeviceName(device, "");
            if (device->IsTapped()) Notify(true, event, event.Status, device);
            break;
        default: break;
    }
    if (device->ServiceInd == wasInService) return;
    if (Tracing())
        Trace(CTTraceFields({"CTEE", "SEVT_DEVICE", number, std::string("State:") + YN(device->ServiceInd)}));
    common::FireEvent(env_.OnDeviceFeatureEvent, device);
}

// Driver exceptions are reported as errors whatever the trace settings, and go to the router trace
// if the link trace is off. Plain debug text is written only when the link trace is on and is
// dropped otherwise.
void TICDCTLink::CTDebugEvent(int32_t kind, const std::string& text)
{
    try {
        if (kind == TTAPI_DEBUG_EXCEPTION) {
            const std::string line = CTTraceFields({"Exception", text});
            if (env_.LinkTraceOn()) env_.TraceLink(line);
            else Trace(line);
            env_.ReportError("8101", "CT Driver", text);
        } else if (kind == TTAPI_DEBUG_TEXT && env_.LinkTraceOn()) {
            env_.TraceLink(CTTraceFields({text}));
        }
    } catch (...) {
        if (env_.RouterTraceOn()) {
            const std::string dots(52, '.');
            Trace(CTTraceFields({dots}));
            Trace(CTTraceFields({"Exception", common::CurrentExceptionText()}));
            Trace(CTTraceFields({"Exception", "E:" + std::to_string(kind), "Message:" + text}));
            Trace(CTTraceFields({dots}));
        }
    }
}

// Starts from the driver's current property, overlays the configured values and sends the result
// back. Nothing is sent without a driver property or a configuration.
void TICDCTLink::CTSendEnvironmentSettingsRequest()
{
    try {
        ITTSAPI* api = env_.TTSAPI();
        TTAPIEnvironmentProperty* property = api ? api->GetEnvironmentProperty() : nullptr;
        if (!property) {
            if (Tracing()) Trace(TraceFields({"CTSendEnvironmentSettingsRequest", "Failure", "NoProperty"}));
            return;
        }
        // Works on a copy, so fields not mentioned below return to the driver with the values it
        // reported.
        TTAPIEnvironmentProperty values = *property;
        TICDCfgDetails* cfg = env_.StaticDetails() ? env_.StaticDetails()->CfgDetails.get() : nullptr;
        if (!cfg) return;
        values.RequestProcessingMode = cfg->CTRequestProcessingMode == kRequestProcessingAsynch ? 2 : 1;
        // The transfer fields are replaced only in composite mode; any other mode keeps the
        // driver's values. For example, a transfer mode of 3 with a blind transfer mode of 2 sends
        // 4, and 3 with any other blind mode sends 0.
        if (cfg->CallTransferMode == kCallTransferComposite) {
            values.TransferMode = cfg->CallBlindTransferMode == kCallBlindTransferOneStep ? 4 : 0;
            values.TransferOptions = 0;
        }
        // This and the next group swallow their own exceptions, so a problem with one value does
        // not keep the other settings from being sent.
        try {
            values.RequestProcessingOverride = cfg->CTRequestProcessingOverride;
        } catch (...) {
        }
        try {
            // A platform service of 0 takes the driver's value.
            if (cfg->CTPlatformService1 != 0) values.PlatformService1 = cfg->CTPlatformService1;
            else cfg->CTPlatformService1 = values.PlatformService1;
            if (cfg->CTPlatformService2 != 0) values.PlatformService2 = cfg->CTPlatformService2;
            else cfg->CTPlatformService2 = values.PlatformService2;
        } catch (...) {
        }
        api->SetEnvironmentProperty(values);
    } catch (...) {
        env_.ReportException("7128", "DebugCode=1");
        if (Tracing())
            Trace(TraceFields({"CTSendEnvironmentSettingsRequest", "Exception", common::CurrentExceptionText()}));
    }
}

// ---- automatic redirection

int32_t TICDCTLink::RuntimeAutoRedirect(TDeviceQueueItem* device, bool redirect, const std::string& destination)
{
    // Only queues the change, so 0 means accepted, not applied. The event carries the on/off state
    // in Status and the destination in Text, and HandleAutoRedirect unpacks them in the same way.
    try {
        if (!device) {
            if (Tracing()) Trace(TraceFields({"TIEnv.RuntimeAutoRedirect", "Error(InvalidDeviceObject)"}));
            return -1;
        }
        if (Tracing())
            Trace(TraceFields({"TIEnv.RuntimeAutoRedirect", "Generate(teAutoRedirect)", "rtSystem",
                               "Device:" + device->Number(), std::string("bAutoRedirect:") + YN(redirect),
                               "AutoRedirectDest:" + destination}));
        auto event = env_.NewEvent(teAutoRedirect);
        event->RequestType = rtSystem;
        event->Device = device;
        event->Status = redirect;
        event->Text = destination;
        env_.PostEvent(std::move(event));
        return 0;
    } catch (...) {
        env_.ReportException("7127", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"RuntimeAutoRedirect", "Exception"}));
        return -1;
    }
}

void TICDCTLink::HandleAutoRedirect(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (!device) return;
    // Traced before the assignments below, so each old device value appears beside the new one in
    // brackets.
    if (Tracing())
        Trace(TraceFields({"teAutoRedirect", "EventNotify", "Device:" + device->Number(),
                           std::string("AutoCallRedirect:") + YN(device->AutoCallRedirect),
                           std::string("[Status:") + YN(event.Status) + "]",
                           "Device.AutoCallRedirectDest:" + device->AutoCallRedirectDest,
                           "[ReferenceData:" + event.Text + "]",
                           std::string("Device.AutoCallRedirectActionPending:") + YN(device->AutoCallRedirectActionPending)}));
    device->AutoCallRedirect = event.Status;
    device->AutoCallRedirectDest = event.Text;
    ProcessAutoCallRedirect(device);
}

// Tries to bring the phone's immediate forwarding in line with the device's redirect fields. It
// ends in one of three ways: postponed until the device is monitored, skipped because of the
// user's own forwarding, or sent to the driver.
void TICDCTLink::ProcessAutoCallRedirect(TDeviceQueueItem* device)
{
    try {
        const std::string number = device->Number();
        const std::string flag = std::string("FWD_IMMEDIATE:") + YN(device->AutoCallRedirect);
        const std::string destination = "Destination:" + device->AutoCallRedirectDest;
        if (Tracing())
            Trace(TraceFields({"ProcessAutoCallRedirect", "Device:" + number, std::string("MonitorInd:") + YN(device->MonitorInd),
                               flag + "\"," + destination}));
        if (!device->MonitorInd) {
            // Applied when the monitor-started event arrives.
            device->AutoCallRedirectActionPending = true;
            MonitorDevice(device, device->DeviceClass);
            return;
        }
        // Forwarding marked as the user's own wins over the automatic redirection; the wanted
        // values remain in the device fields but are not sent.
        if (device->UserForwardingInd) {
            if (Tracing())
                Trace(TraceFields({"ProcessAutoCallRedirect", "Device:" + number,
                                   std::string("UserForwardingInd:") + YN(device->UserForwardingInd),
                                   "FeatureFWDImmediate:" + device->FwdImmediate.str(), flag + "\"," + destination}));
            return;
        }
        const std::string fields = "Device:" + number + "\"," + flag + "\"," + destination;
        if (Tracing()) Trace(CTTraceFields({"teAutoRedirect", "TSetForward(Request)", fields}));
        ITTSAPI* api = env_.TTSAPI();
        const int32_t result =
            api ? api->SetForward(number, device->AutoCallRedirect ? TTAPI_FORWARD_ON : TTAPI_FORWARD_OFF,
                                  device->AutoCallRedirectDest, TTAPI_FORWARD_IMMEDIATE)
                : -1;
        // Cleared whatever the driver answered, so a rejected request is not repeated at the next
        // monitor start; the result appears only in the trace.
        device->AutoCallRedirectActionPending = false;
        if (Tracing())
            Trace(CTTraceFields({"teAutoRedirect", "TSetForward(Response)", fields + "\",Result = " + std::to_string(result)}));
    } catch (...) {
        env_.ReportException("7172", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"ProcessAutoCallRedirect", "Exception"}));
    }
}

// Tells whether a forwarding was set by the user rather than by the automatic redirection, by
// comparing it with the destination expected for the extension's contact. Whenever that cannot be
// found out, through a missing entry, contact or presence status or an exception before the
// comparison, the answer is true.
bool TICDCTLink::IsUserDefinedForwarding(TDeviceQueueItem* device, const std::string& forwardDestination)
{
    bool result = true;
    try {
        const std::string number = device ? device->Number() : std::string();
        TExtensionDirectory* directory = env_.StaticDetails() ? env_.StaticDetails()->ExtensionDirectory.get() : nullptr;
        // The entry, its contact status and what the expected destination
        // reads of them are read under the directory's lock: the
        // administration changes and unlinks a contact status under it, and
        // then deletes it.
        TLockHold<TExtensionDirectory> hold(directory);
        TExtensionDirectoryNode* node = directory ? directory->FindByExtension(number, false) : nullptr;
        if (!node) {
            if (Tracing())
                Trace(TraceFields({"IsUserDefinedForwarding", "ExtensionDirNode:", "NIL", "Device:" + number}));
            return true;
        }
        if (!node->ContactStatus) {
            if (Tracing())
                Trace(TraceFields({"IsUserDefinedForwarding", "ExtensionDirNode.ContactStatus:", "NIL", "Device:" + number}));
            return true;
        }
        if (!node->ContactStatus->PresenceStatus) {
            if (Tracing())
                Trace(TraceFields({"IsUserDefinedForwarding", "ExtensionDirNode.ContactStatus.PresenceStatus:", "NIL",
                                   "Device:" + number}));
            return true;
        }
        const std::string expected = ExpectedForwardDestination ? ExpectedForwardDestination(*node) : std::string();
        // Forwarding to 2001 when 2001 is expected gives false; when 2002 is expected it gives
        // true. Without the hook the expected text is empty, so any non-empty destination counts
        // as the user's.
        result = forwardDestination != expected;
        if (Tracing())
            Trace(TraceFields({"IsUserDefinedForwarding", "DeviceQueueItem.Device:" + number, "ForwardDest:" + forwardDestination,
                               "AutoRedirectDest:" + expected, std::string("Result:") + YN(result)}));
    } catch (...) {
        env_.ReportException("7171", "DebugCode=1");
        if (Tracing()) Trace(TraceFields({"IsUserDefinedForwarding", "Exception"}));
    }
    return result;
}

}  // namespace server
