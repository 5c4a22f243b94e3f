// TRouterVoiceAdapter: the routing engine as the voice server handling sees
// it. It casts the engine's calls, devices and queues to the handling's
// opaque types and back, and reaches the engine through a getter so that a
// voice event that comes after the router has gone (the program's stop
// releases the voice client after the router) changes nothing.
#pragma once

#include <functional>

#include "Server/Source/core/IVoiceRouter.h"

namespace server {

class TICDCTLink;
class TICDEnvironment;
class TICDRealtimeDetails;

class TRouterVoiceAdapter : public voicerouter::IVoiceRouter {
public:
    // Each getter may answer nullptr (no router, no CT link, no realtime
    // statistics); `realtime` may be empty.
    TRouterVoiceAdapter(std::function<TICDEnvironment*()> router, std::function<TICDCTLink*()> link,
                        std::function<TICDRealtimeDetails*()> realtime = {})
        : router_(std::move(router)), link_(std::move(link)), realtime_(std::move(realtime))
    {
    }

    void ProcessVoiceServerResponse(voicerouter::TVoiceNotification notification) override;
    void SetVoiceEnabled(bool enabled) override;
    voicerouter::TCallDetails CallDetails(voicerouter::TCall* call) override;
    std::string DeviceNumber(voicerouter::TDevice* device) override;
    voicerouter::TDevice* FindDevice(const std::string& number) override;
    voicerouter::TDevice* GetDevice(const std::string& number) override;
    bool DeviceMonitored(voicerouter::TDevice* device) override;
    int32_t RuntimeMonitorDevice(voicerouter::TDevice* device, int32_t kind) override;
    voicerouter::TDeviceClass DeviceClass(voicerouter::TDevice* device) override;
    void SetDeviceClass(voicerouter::TDevice* device, voicerouter::TDeviceClass deviceClass) override;
    void SetVoicePort(voicerouter::TDevice* device, bool inService) override;
    std::string QueueDescription(voicerouter::TQueue* queue) override;
    void CountVoiceAllocation(voicerouter::TQueue* queue, bool failed) override;
    voicerouter::TQueue* FindQueue(const std::string& reference) override;
    int32_t QueueType(voicerouter::TQueue* queue) override;
    bool QueueFirstFlag(voicerouter::TQueue* queue) override;
    size_t GatewayDeviceCount() override;
    void ForEachGatewayDevice(const std::function<void(voicerouter::TDevice*)>& each) override;
    void AddVoicePort(voicerouter::TDevice* device) override;
    void RemoveVoicePort(voicerouter::TDevice* device) override;
    void ClearVoicePorts(const std::function<void(voicerouter::TDevice*)>& each) override;

private:
    std::function<TICDEnvironment*()> router_;
    std::function<TICDCTLink*()> link_;
    std::function<TICDRealtimeDetails*()> realtime_;
};

}  // namespace server
