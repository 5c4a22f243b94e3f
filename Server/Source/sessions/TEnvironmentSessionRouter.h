// TEnvironmentSessionRouter: ISessionRouter over the server's routing engine
// and, when one is attached, its CT link (which monitors devices). Without
// a CT link monitoring requests do nothing. Not owning; both must outlive it.
#pragma once

#include "Server/Source/sessions/ISessionRouter.h"

namespace server {

class TICDCTLink;
class TICDEnvironment;

class TEnvironmentSessionRouter : public ISessionRouter {
public:
    TEnvironmentSessionRouter(TICDEnvironment& environment, TICDCTLink* ctLink)
        : environment_(environment), ctLink_(ctLink) {}

    void LockRouter() override;
    void UnlockRouter() override;
    void LockDevices() override;
    void UnlockDevices() override;
    bool CTLinkUp() override;
    bool DeviceRegistered(const std::string& extension) override;
    TDeviceQueueItem* GetDevice(const std::string& extension) override;
    TDeviceQueueItem* FindDevice(const std::string& extension) override;
    void RuntimeMonitorDevice(TDeviceQueueItem* device) override;
    void RuntimeStopMonitorDevice(TDeviceQueueItem* device) override;
    int32_t AgentReady(TDeviceQueueItem* device) override;
    int32_t AgentNotReadySystem(TDeviceQueueItem* device, int32_t value) override;
    int32_t AgentInitialize(TDeviceQueueItem* device, bool status) override;
    int32_t AgentRemoteCallComplete(TDeviceQueueItem* device, int32_t value) override;
    void GetDeviceCalls(TDeviceQueueItem* device) override;
    void GetQueuedCalls(TDeviceQueueItem* device, TBaseQueue* queue) override;

    TICDEnvironment& Environment() { return environment_; }

private:
    TICDEnvironment& environment_;
    TICDCTLink* ctLink_;
};

}  // namespace server
