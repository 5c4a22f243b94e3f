// ISessionRouter: what the client sessions ask of the routing engine and its
// CT link: the routing lock, the devices of the monitored device list, the
// agent state requests a logon or logout posts, monitoring, and the device
// registration test of the CTI driver. TEnvironmentSessionRouter is the
// server's own (over TICDEnvironment and TICDCTLink); tests wrap it to
// record the requests.
//
// Lock order of the callers: the logon/logout lock, then LockRouter, then
// LockDevices; a request method takes no lock of the caller's.
#pragma once

#include <cstdint>
#include <string>

namespace server {

class TBaseQueue;
class TDeviceQueueItem;

class ISessionRouter {
public:
    virtual ~ISessionRouter() = default;

    virtual void LockRouter() = 0;
    virtual void UnlockRouter() = 0;
    // The monitored device list's lock.
    virtual void LockDevices() = 0;
    virtual void UnlockDevices() = 0;

    // The CT link is logged on.
    virtual bool CTLinkUp() = 0;
    // The CTI driver is loaded and reports the device as registered.
    virtual bool DeviceRegistered(const std::string& extension) = 0;
    // The device of the number, created when absent (nullptr: none).
    virtual TDeviceQueueItem* GetDevice(const std::string& extension) = 0;
    // The device of the number, or nullptr.
    virtual TDeviceQueueItem* FindDevice(const std::string& extension) = 0;

    // Monitoring of an agent's device (not at once: through the timer list).
    virtual void RuntimeMonitorDevice(TDeviceQueueItem* device) = 0;
    virtual void RuntimeStopMonitorDevice(TDeviceQueueItem* device) = 0;

    // The agent state requests; each returns the engine's result code.
    virtual int32_t AgentReady(TDeviceQueueItem* device) = 0;
    virtual int32_t AgentNotReadySystem(TDeviceQueueItem* device, int32_t value) = 0;
    virtual int32_t AgentInitialize(TDeviceQueueItem* device, bool status) = 0;
    virtual int32_t AgentRemoteCallComplete(TDeviceQueueItem* device, int32_t value) = 0;
    // The device's calls, and the calls waiting in a queue for the device,
    // sent to the device's client by the engine.
    virtual void GetDeviceCalls(TDeviceQueueItem* device) = 0;
    virtual void GetQueuedCalls(TDeviceQueueItem* device, TBaseQueue* queue) = 0;
};

}  // namespace server
