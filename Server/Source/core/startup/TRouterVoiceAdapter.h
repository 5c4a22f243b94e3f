// TRouterVoiceAdapter: the routing engine as the voice server handling sees
// it. It casts the engine's calls, devices and queues to the handling's
// opaque types and back, and reaches the engine through a getter so that a
// voice event that comes after the router has gone (the program's stop
// releases the voice client after the router) changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Server/Source/core/IVoiceRouter.h"

namespace server {

class TBaseQueue;
class TICDCTLink;
class TICDEnvironment;
class TICDRealtimeDetails;
class TRealtimeDeliveryItem;

class TRouterVoiceAdapter : public voicerouter::IVoiceRouter {
public:
    // Each getter may answer nullptr (no router, no CT link, no realtime
    // statistics); `realtime` may be empty.
    TRouterVoiceAdapter(std::function<TICDEnvironment*()> router, std::function<TICDCTLink*()> link,
                        std::function<TICDRealtimeDetails*()> realtime = {})
        : router_(Guarded(std::move(router))), link_(Guarded(std::move(link))), realtime_(Guarded(std::move(realtime)))
    {
    }

    // From now on every getter answers nullptr. The stop calls it on the
    // thread that runs the voice handling before the router, the CT link and
    // the realtime statistics are freed, so that a voice event still in
    // flight (a late reply, the lost link's recovery) finds no router rather
    // than a freed one.
    void Detach() { detached_.store(true); }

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

    // The routing engine's reads and changes of a queue's realtime entry
    // (the router's QueueWaitStatistics and CountQueueVoicePort): the calls
    // that have left the queue with their total waiting seconds, false when
    // the queue has no entry; and the count of its calls that hold a voice
    // port, changed by `delta`.
    bool QueueWaitStatistics(TBaseQueue* queue, int64_t& callsLeft, int64_t& waitSeconds);
    void CountQueueVoicePort(TBaseQueue* queue, int32_t delta);

private:
    template <typename T>
    std::function<T*()> Guarded(std::function<T*()> get)
    {
        if (!get) return {};
        return [this, get = std::move(get)]() -> T* { return detached_.load() ? nullptr : get(); };
    }

    // Runs `change` on the queue's realtime entry under the realtime lock;
    // false when there is none.
    bool WithQueueEntry(const TBaseQueue* queue, const std::function<void(TRealtimeDeliveryItem&)>& change);

    std::atomic<bool> detached_{false};
    std::function<TICDEnvironment*()> router_;
    std::function<TICDCTLink*()> link_;
    std::function<TICDRealtimeDetails*()> realtime_;
};

}  // namespace server
