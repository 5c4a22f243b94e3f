// TDeviceQueueItem: one telephone device that the routing engine monitors or
// routes to, with its agent, call, forwarding and voice state, and the
// availability tests that say when it is free for a call.
//
// Owned by the environment's TDeviceQueueList for the life of the
// environment; owns its connections (with their items), its system call
// objects, its inline event list and its information copy; refers to
// everything else. Fields are changed on the routing thread under the
// routing lock; a logon handler takes the routing lock and then the device
// list's lock (TICDEnvironment::ApplyDeviceLogon). The fields that the entry
// points test on other threads (the two agent states, RemoteSupport,
// PendingEventType) are atomic.
// Fires no events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TInlineEventQueueList.h"
#include "Server/Source/routing/TSystemCallObjectList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TBaseQueue;
class TDeviceBroadcastItem;
class TDeviceQueueList;
class TICDClientConn;
class TICDDeviceDetails;

enum TAgentStatus : int32_t {
    AG_NOT_READY = 0,
    AG_NULL = 1,
    AG_READY = 2,
    AG_WORK_NOT_READY = 3,
    AG_WORK_READY = 4,
    AG_PROCESSING = 5,
};
enum TDeviceDeliveryType : uint8_t { ddtStrict = 0, ddtCallNoProgress = 1, ddtAlways = 2 };
// The delivery type of a device from the phone type (delivery setting) of
// the logon at it: 1, 2, 3 give ddtStrict, ddtCallNoProgress, ddtAlways;
// anything else ddtStrict.
inline TDeviceDeliveryType DeliveryTypeForPhoneType(int32_t phoneType)
{
    switch (phoneType) {
        case 2: return ddtCallNoProgress;
        case 3: return ddtAlways;
        default: return ddtStrict;
    }
}
enum TDeviceClass : uint8_t { dcUnknown = 0, dcAgent = 1, dcGateway = 2, dcVoice = 3, dcTrunk = 4, dcQueuing = 5 };
enum TDeviceKind : uint8_t { dtGateway = 1, dtVoice = 2, dtPark = 4, dtService = 8, dtVoiceMail = 16, dtUser = 32 };
enum TVoicePortState : uint8_t { vpsAvailable = 0, vpsAllocated = 1, vpsActive = 2, vpsStopped = 3, vpsDeallocate = 4 };

// The agent state of a device as the routing engine keeps it (TAgentStatus
// values): atomic like the other state the entry points read, and a move to
// or from AG_READY tells the device's queues, whose agent lists keep the
// members at AG_READY apart so that a selection tests only those.
class TWatchedAgentStatus {
public:
    TWatchedAgentStatus(TDeviceQueueItem* device, int32_t status) : device_(device), value_(status) {}
    TWatchedAgentStatus(const TWatchedAgentStatus&) = delete;
    TWatchedAgentStatus& operator=(const TWatchedAgentStatus&) = delete;

    int32_t load() const { return value_.load(); }
    void store(int32_t status);
    TWatchedAgentStatus& operator=(int32_t status)
    {
        store(status);
        return *this;
    }
    operator int32_t() const { return load(); }

private:
    TDeviceQueueItem* const device_;
    std::atomic<int32_t> value_;
};

class TDeviceQueueItem {
public:
    TDeviceQueueItem(TDeviceQueueList* owner, std::string_view deviceNumber, common::TDateTime now);
    ~TDeviceQueueItem();
    TDeviceQueueItem(const TDeviceQueueItem&) = delete;
    TDeviceQueueItem& operator=(const TDeviceQueueItem&) = delete;

    bool Ready = false;
    bool ICDFlag = true;
    TICDClientConn* LogonClient = nullptr;
    TDeviceQueueList* const Owner;
    TFixedText<64> DeviceNumber;
    TFixedText<63> DeviceMAC;
    TICDDeviceDetails* DeviceDetails = nullptr;
    bool MonitorInd = false;
    uint8_t MonitorType = 0;
    bool MonitorPending = false;
    bool AcqInd = false;
    bool ServiceInd = false;
    std::atomic<bool> RemoteSupport{false};  // read by the entry points on other threads
    bool Available = false;
    bool Valid = true;
    bool ExtendedCTEvents = false;
    bool DND = false;
    bool MessageWaitingInd = false;
    TFixedText<63> FwdImmediate;
    TFixedText<63> FwdOnBusy;
    TFixedText<63> FwdNoAnswer;
    uint8_t CamponCount = 0;
    std::vector<TBaseQueue*> Queues;
    std::atomic<int32_t> AgentDDIStatus{AG_NOT_READY};
    TWatchedAgentStatus AgentICDStatus{this, AG_NOT_READY};
    TDeviceDeliveryType DeliveryType = ddtStrict;
    TICDCallItem* SystemCall = nullptr;
    std::unique_ptr<TSystemCallObjectList> SystemCalls;
    common::TDateTime IdleSince;
    bool AgentCallAssigned = false;
    TICDCallItem* AgentCall = nullptr;
    TVoicePortState VoiceState = vpsAvailable;
    TICDCallItem* PortCall = nullptr;
    TCallMedia LastCallMedia = mptTelephony;
    std::unique_ptr<TICDCallInformation> CallInformation = std::make_unique<TICDCallInformation>();
    TAgentInstanceOwner AgentInstance{nullptr, nullptr};
    TTimerEventQueueItem* PendingEvent = nullptr;
    std::atomic<uint8_t> PendingEventType{0};  // read by the entry points on other threads
    uint8_t NotReadyType = 1;
    TFixedText<9> NotReadyReason;
    TDeviceClass DeviceClass = dcUnknown;
    uint8_t DeviceKinds = 0;
    bool VoiceEnabled = false;
    int32_t EventType = 1;
    bool LogoutFlag = false;
    TTimerEventQueueItem* TransferEvent = nullptr;
    uint8_t TransferEventType = 0;
    TTimerEventQueueItem* TriggerEvent = nullptr;
    std::unique_ptr<TInlineEventQueueList> InlineEvents;
    std::unique_ptr<TICDConnectionList> Connections = std::make_unique<TICDConnectionList>(true);
    common::TDateTime IdleWrapupStart;
    TICDCallItem* DistributionCall = nullptr;
    common::TDateTime PortAllocatedTime;
    int32_t PortUseCount = 0;
    int32_t PortBusySeconds = 0;
    bool MessageReplyFlags[2] = {false, false};
    // Changed under its own lock on the client read thread.
    TRankedList<TGenericPointerList<TICDClientConn>, TLockRank::TapperList> TappingClients;
    // Whether any client taps the device (the list's lock taken briefly; a
    // leaf lock, also inside the routing lock).
    bool IsTapped()
    {
        TappingClients.Lock();
        const bool tapped = TappingClients.Count() > 0;
        TappingClients.Unlock();
        return tapped;
    }
    TGenericObjectList<void> Messages;  // its lock is never held while another is taken
    bool MessageRefreshPending = false;
    bool XMLPhone = false;
    TDeviceBroadcastItem* BroadcastItem = nullptr;
    bool AutoCallRedirect = false;
    std::string AutoCallRedirectDest;
    bool AutoCallRedirectActionPending = false;
    bool UserForwardingInd = false;

    const std::string& Number() const { return DeviceNumber.str(); }

    // Stores the flag; a change recounts the available agents of every
    // queue the device belongs to.
    void SetReady(bool ready);
    // Joins a queue (nil or present: nothing) and recounts it.
    void AddQueue(TBaseQueue* queue);
    // Leaves a queue when present and recounts it.
    void RemoveQueue(TBaseQueue* queue);
    // Available := Valid, monitored, in service, no DND, no forward-all.
    void UpdateAvailable();
    void SetLogonClient(TICDClientConn* client) { LogonClient = client; }

    // Past the guard: now at or after IdleWrapupStart + idleWrapupMs (0: no guard).
    bool IsPastGuard(common::TDateTime now, int32_t idleWrapupMs) const;
    // The availability tests; `idleWrapupMs` is "Device Idle Wrapup".
    bool IsAvailable(common::TDateTime now, int32_t idleWrapupMs) const;
    bool IsAvailableForAgentCall(common::TDateTime now, int32_t idleWrapupMs) const;
    bool IsReadyForSystemCall() const;
    bool IsConnectionAvailable(common::TDateTime now, int32_t idleWrapupMs) const;
    bool HasFreeConnections() const;
    bool IsFreePoolDevice(common::TDateTime now, int32_t idleWrapupMs) const;

private:
    bool DeliveryTestA() const;
    bool DeliveryTestB() const;
    bool ConnectionTestC() const;
    void Recount(TBaseQueue* queue);
};

}  // namespace server
