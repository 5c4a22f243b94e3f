// TICDCTLink: the routing engine's routines that keep its link with the CTI
// driver: device monitoring by class and privilege, the link supervision that
// decides on a server restart (teShutdown), the driver's environment events
// and debug texts, the environment settings pushed after login, and the
// automatic redirection of devices.
//
// Attached to one environment for its life (create it before the routing
// thread's first pass, destroy it before the environment): it registers the
// handlers of teShutdown and teAutoRedirect with the routing thread, and
// takes the environment's CT environment, debug, monitoring, settings and
// gateway evaluation seams (the engine's own handlers call them). Those
// handlers run on the routing thread under the routing lock. The request
// entry points (RuntimeMonitorDevice, RuntimeStopMonitorDevice, RMDevice,
// RMBLFDevices, RCTLShutdownDP, RuntimeAutoRedirect) may be called on any
// thread: they only post routing events. Traces go to the router trace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TTimerEventQueueItem.h"
#include "common/SeamMembers.h"
#include "common/platform/cti/ttapi.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TBaseQueue;
class TDeviceDistributionList;
class TExtensionDirectoryNode;
class TICDEnvironment;

// What the CT environment event tells the clients that tap a device or the
// CT link as a whole.
struct TCTEnvironmentNotice {
    bool Global = false;
    std::string Text;
    int32_t Status = 0;
    int32_t Code = 0;
    int32_t Class = 0;
    TDeviceQueueItem* Device = nullptr;
};

class TICDCTLink {
public:
    explicit TICDCTLink(TICDEnvironment& environment);
    ~TICDCTLink();
    TICDCTLink(const TICDCTLink&) = delete;
    TICDCTLink& operator=(const TICDCTLink&) = delete;

    // ---- seams (set before the routing thread runs)
    // The gateway (or, for a service queue, service) device list of a
    // resource group; unset: the global pool's gateway list.
    std::function<TDeviceDistributionList*(const std::string& group, TBaseQueue* queue)> GatewayDeviceList;
    // The tidy-up of a failed device's connections and calls.
    std::function<void(TDeviceQueueItem*)> DeviceFailureEvent;
    // The CT environment event toward the tapping clients, and whether the
    // CT link as a whole has tapping clients.
    std::function<void(const TCTEnvironmentNotice&)> CTEnvironmentNE;
    std::function<bool()> HasGlobalCTSubscribers;
    // Clears one call of the engine at the CT link at shutdown, by kind:
    // 1 at its redirection device, 3 as a system call, 4 as a voice call.
    std::function<void(TICDCallItem*, int32_t kind)> ClearCTCall;
    // The forwarding destination the presence manager would set for a
    // directory entry (its default contact number, its region's voicemail,
    // the site's default).
    std::function<std::string(const TExtensionDirectoryNode&)> ExpectedForwardDestination;
    // Every seam above, for the start-up check.
    TSeamMembers SeamMembers() const
    {
        return {
            BRENVO_OPTIONAL_SEAM(GatewayDeviceList, "fallback"),
            BRENVO_SEAM(DeviceFailureEvent),
            BRENVO_SEAM(CTEnvironmentNE),
            BRENVO_SEAM(HasGlobalCTSubscribers),
            BRENVO_SEAM(ClearCTCall),
            BRENVO_SEAM(ExpectedForwardDestination),
        };
    }

    // ---- monitoring
    int32_t MonitorStartDevice(TDeviceQueueItem* device, uint8_t privilege);
    int32_t MonitorDevice(TDeviceQueueItem* device, TDeviceClass deviceClass);
    int32_t MonitorStopDevice(TDeviceQueueItem* device);
    int32_t RuntimeMonitorDevice(TDeviceQueueItem* device, TDeviceClass deviceClass, bool immediate);
    int32_t RuntimeStopMonitorDevice(TDeviceQueueItem* device);
    void RMDevice(TDeviceQueueItem* device);
    void RMBLFDevices(void* broadcastList);
    // A created device that should be monitored is, after "Device Idle Wrapup".
    void MonitorAtCreation(TDeviceQueueItem* device);
    // The privilege byte of a device class (0 monitor, 1 owner).
    uint8_t PrivilegeOf(TDeviceClass deviceClass) const;
    void ShutdownCTCalls();
    TDeviceDistributionList* GetGatewayDeviceList(const std::string& group, TBaseQueue* queue);

    // ---- link supervision
    void RCTLShutdownDP();
    void CTLAShutdownDP(bool fromIteration);
    void CTLIShutdownDP(bool fromIteration);
    // The gateway link state: failed when no gateway of the global pool is
    // monitored and in service.
    bool GatewayLinkFailed();

    // ---- environment events and settings
    void CTEnvironmentEvent(const TTAPIEnvironmentEvent& event);
    void CTDebugEvent(int32_t kind, const std::string& text);
    void CTSendEnvironmentSettingsRequest();
    int32_t RuntimeAutoRedirect(TDeviceQueueItem* device, bool redirect, const std::string& destination);
    void ProcessAutoCallRedirect(TDeviceQueueItem* device);
    // Whether the forwarding the driver reports for the device was set by its
    // user rather than by the automatic redirect.
    bool IsUserDefinedForwarding(TDeviceQueueItem* device, const std::string& forwardDestination);

    // ---- event handlers (routing thread)
    void HandleShutdown(TTimerEventQueueItem& event);
    void HandleAutoRedirect(TTimerEventQueueItem& event);

private:
    struct TGatewayWalk {
        bool RoutableFound = false;
        std::string RoutableNumber;
        int32_t OutOfService = 0;
    };
    TGatewayWalk WalkGateways();
    // The out-of-service count's decision; true when it ends the decision.
    bool DecideOnCount(const char* routine, int32_t count, bool fromIteration, uint8_t subKind);
    void LinkFailed(bool loggedIn, int32_t reason);
    void OnSystem(const TTAPIEnvironmentEvent& event);
    void OnLogin(const TTAPIEnvironmentEvent& event);
    void OnMonitor(const TTAPIEnvironmentEvent& event);
    void OnDevice(const TTAPIEnvironmentEvent& event);
    void Notify(bool global, const TTAPIEnvironmentEvent& event, int32_t status, TDeviceQueueItem* device);
    void CopyDeviceName(TDeviceQueueItem* device, const char* name);
    void ClearDeviceState(TDeviceQueueItem* device);
    // Whether the router trace is on: a line's fields are built only then.
    bool Tracing() const;
    void Trace(const std::string& line);
    // A (stop) monitoring event for the device, into the timer list or the FIFO.
    void PostMonitoring(TTimerEventType kind, TEventRequestType requestType, TDeviceQueueItem* device, bool timerList,
                        common::TDateTime expiry, int32_t deviceClass = 0);
    common::TDateTime AfterIdleWrapup() const;

    TICDEnvironment& env_;
};

}  // namespace server
