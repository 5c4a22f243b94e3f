// IVoiceRouter: what the voice server handling (TVoiceServerHandlers) uses
// of the call routing engine, and the router's names it needs. The router
// reaches the handling the other way through one call,
// TVoiceServerHandlers::VoiceRequestEvent, which its voice request event is
// wired to.
//
// The router's calls, devices and queues stay opaque here (TCall, TDevice,
// TQueue are never defined: the router's adapter casts its own objects to
// them); the handling reads and changes them only through this interface.
// Everything lives in its own namespace so that it cannot clash with the
// router's own types of the same meaning.
//
// Threads: every member may be called from the application thread (voice
// client events), the routing thread (the voice request event) and the
// thread of an administration request; an implementation guards its own
// lists. ForEachGatewayDevice and ClearVoicePorts call back under the list's
// lock: the callback takes no router lock.
#pragma once

#include "Server/Source/model/TICDCallDataPacketList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace server::voicerouter {

struct TCall;    // the router's call item
struct TDevice;  // the router's monitored device
struct TQueue;   // the router's queue

// Voice request types of the router.
enum class TVoiceRequestType : int32_t {
    vrtNone = 0,
    vrtGetPort = 1,
    vrtPlayMsg = 2,
    vrtStopMsg = 3,
    vrtPlayScript = 4,
    vrtStopScript = 5,
    vrtFreePort = 6,
    vrtPortAnswer = 7,
};

// Status of a voice notification to the routing thread.
enum class TVoiceServerStatus : int32_t {
    vstAllocPort = 0,
    vstPlayMsg = 1,     // message play started
    vstStopMsg = 2,
    vstPlayScript = 3,  // script play started
    vstStopScript = 4,
    vstFreePort = 5,
    vstFailure = 6,
    vstVoiceLost = 7,
    vstPortAnswer = 8,
};

// Device classes of a monitored device.
enum class TDeviceClass : uint8_t { dcUnknown = 0, dcAgent = 1, dcGateway = 2, dcVoice = 3, dcTrunk = 4, dcQueuing = 5 };

// Queue types the stop-script outcome tests.
inline constexpr int32_t qtAgent = 2;
inline constexpr int32_t qtHolding = 6;

// Where a script sends the call: kind 1 a queue (attached), kind 2 a device
// (its number as the text).
struct TRouteDestination {
    int32_t Kind = 0;
    std::string Destination;
    TQueue* Queue = nullptr;
};

// What a stopped script decided; owned by the router once posted.
struct TVoiceEventOutcome {
    bool Terminate = false;
    bool Stopped = false;
    bool Failed = false;
    std::unique_ptr<TRouteDestination> RouteDestination;
    std::unique_ptr<TICDCallDataPacketList> CallDataPackets;
};

// One teVoiceNotify post: the fields a notification names; the others stay
// empty. "value: the device" of a notification goes into ValueDevice.
struct TVoiceNotification {
    TVoiceServerStatus Status = TVoiceServerStatus::vstFailure;
    TCall* Call = nullptr;
    int32_t Value = 0;
    TDevice* ValueDevice = nullptr;
    std::unique_ptr<TVoiceEventOutcome> Outcome;
    TDevice* Device = nullptr;
};

// What the handling reads of a call (copied under the router's own rules).
struct TCallDetails {
    int32_t CallIdentifier = 0;
    int32_t CallIndex = 0;
    std::string HistoryCallIdentifier;  // empty when the call has no history record
    TQueue* Queue = nullptr;
    int32_t VoiceMessageType = 0;  // 1 position in queue, 2 estimated answer time
    std::string VoiceMessageData;
};

class IVoiceRouter {
public:
    virtual ~IVoiceRouter() = default;

    // TICDEnvironment.ProcessVoiceServerResponse: posts teVoiceNotify.
    virtual void ProcessVoiceServerResponse(TVoiceNotification notification) = 0;
    // The router's voice-enabled flag.
    virtual void SetVoiceEnabled(bool enabled) = 0;

    virtual TCallDetails CallDetails(TCall* call) = 0;

    virtual std::string DeviceNumber(TDevice* device) = 0;
    // TDeviceQueueList.FindDevice / GetDevice (created when absent).
    virtual TDevice* FindDevice(const std::string& number) = 0;
    virtual TDevice* GetDevice(const std::string& number) = 0;
    virtual bool DeviceMonitored(TDevice* device) = 0;
    // TICDEnvironment.RuntimeMonitorDevice(device, kind, posted): 0 started.
    virtual int32_t RuntimeMonitorDevice(TDevice* device, int32_t kind) = 0;
    virtual TDeviceClass DeviceClass(TDevice* device) = 0;
    // The two changes below may take effect later, on the routing thread,
    // but always before a notification given after them is handled.
    virtual void SetDeviceClass(TDevice* device, TDeviceClass deviceClass) = 0;
    // Sets or clears the in-service voice port mark and the dtVoice flag.
    virtual void SetVoicePort(TDevice* device, bool inService) = 0;

    virtual std::string QueueDescription(TQueue* queue) = 0;
    // One more voice port allocation (or allocation failure) in the queue's statistics.
    virtual void CountVoiceAllocation(TQueue* queue, bool failed) = 0;
    // TQueueList.FindQueue by reference; nullptr when none.
    virtual TQueue* FindQueue(const std::string& reference) = 0;
    virtual int32_t QueueType(TQueue* queue) = 0;
    // The first bit of the queue's flag byte (set on every new queue).
    virtual bool QueueFirstFlag(TQueue* queue) = 0;

    // The resource pool: the gateway devices (walked under the list's lock)
    // and the voice port list.
    virtual size_t GatewayDeviceCount() = 0;
    virtual void ForEachGatewayDevice(const std::function<void(TDevice*)>& each) = 0;
    virtual void AddVoicePort(TDevice* device) = 0;
    virtual void RemoveVoicePort(TDevice* device) = 0;
    // Under the voice port list's lock: each port in order, then the list is emptied.
    virtual void ClearVoicePorts(const std::function<void(TDevice*)>& each) = 0;
};

}  // namespace server::voicerouter
