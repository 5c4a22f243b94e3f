/*
 * Passes the sessions' routing requests on to the routing environment, its device list and the CT
 * link. Most calls go straight through without taking a lock here, so a caller that needs the
 * router or the device list held brackets them with the lock and unlock pairs. The two monitoring
 * requests differ: they take the routing lock themselves and go to the CT link.
 */
#include "Server/Source/sessions/TEnvironmentSessionRouter.h"

#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TTimerEventQueueItem.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server {

void TEnvironmentSessionRouter::LockRouter() { environment_.LockRouter(); }
void TEnvironmentSessionRouter::UnlockRouter() { environment_.UnlockRouter(); }
void TEnvironmentSessionRouter::LockDevices() { environment_.DeviceList().Lock(); }
void TEnvironmentSessionRouter::UnlockDevices() { environment_.DeviceList().Unlock(); }

bool TEnvironmentSessionRouter::CTLinkUp() { return environment_.CTLinkUp.load(); }

bool TEnvironmentSessionRouter::DeviceRegistered(const std::string& extension)
{
    // Without an API object no extension counts as registered: the answer is false, not an error.
    ITTSAPI* api = environment_.TTSAPI();
    return api != nullptr && api->DeviceRegistered(extension);
}

TDeviceQueueItem* TEnvironmentSessionRouter::GetDevice(const std::string& extension)
{
    return environment_.DeviceList().GetDevice(extension.c_str());
}

TDeviceQueueItem* TEnvironmentSessionRouter::FindDevice(const std::string& extension)
{
    return environment_.DeviceList().FindDevice(extension.c_str());
}

// The device's monitoring marks are the routing thread's (its CT link's
// monitor events set them under the routing lock, and at the start they may
// still arrive while the first clients log on): read and set under it.
void TEnvironmentSessionRouter::RuntimeMonitorDevice(TDeviceQueueItem* device)
{
    // Tested before the lock, so that without a CT link the caller does not wait for the routing
    // lock over a request that does nothing.
    if (ctLink_ == nullptr) return;
    TRouterHold routerHold(environment_);
    ctLink_->RuntimeMonitorDevice(device, dcAgent, false);
}

void TEnvironmentSessionRouter::RuntimeStopMonitorDevice(TDeviceQueueItem* device)
{
    if (ctLink_ == nullptr) return;
    TRouterHold routerHold(environment_);
    ctLink_->RuntimeStopMonitorDevice(device);
}

int32_t TEnvironmentSessionRouter::AgentReady(TDeviceQueueItem* device) { return environment_.AgentReady(device); }

int32_t TEnvironmentSessionRouter::AgentNotReadySystem(TDeviceQueueItem* device, int32_t value)
{
    return environment_.AgentNotReadySystem(device, value);
}

int32_t TEnvironmentSessionRouter::AgentInitialize(TDeviceQueueItem* device, bool status)
{
    return environment_.AgentInitialize(device, status);
}

int32_t TEnvironmentSessionRouter::AgentRemoteCallComplete(TDeviceQueueItem* device, int32_t value)
{
    // The session interface carries this value as a plain integer; the cast does not check it, so
    // it has to be a TEventRequestType value already.
    return environment_.AgentRemoteCallComplete(device, static_cast<TEventRequestType>(value));
}

void TEnvironmentSessionRouter::GetDeviceCalls(TDeviceQueueItem* device) { environment_.GetDeviceCalls(device); }

void TEnvironmentSessionRouter::GetQueuedCalls(TDeviceQueueItem* device, TBaseQueue* queue)
{
    environment_.GetQueuedCalls(device, queue);
}

}  // namespace server
