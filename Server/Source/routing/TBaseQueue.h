// TBaseQueue: what every queue of the routing engine shares: its place in
// the environment's queue list (ascending priority, then creation time), its
// lock, its calls in queue order, and the operations common to all queue
// classes: sending a call to a route destination (at once, or stored until
// the call's offline step ends), the agent's completion time after a call,
// the voice hooks of a redirection and the queue's service status.
//
// Owned by the environment's TQueueList; refers to its calls (the call lists
// own them). Runs on the routing thread under the routing lock; the queue's
// own lock (re-entrant) guards Calls during a pass and offline processing.
// Lock order: routing lock, queue lock, the queue's agent list lock.
// Raises OnAgentCallStateEvent, OnCompletionEvent and OnQueueStatusEvent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "common/TDLList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDCallInformation;
class TICDCfgDetails;
class TICDEnvironment;
class TICDQueueDetails;
class TQueueAgentDeviceInstance;
class TQueueList;
class TTimerEventQueueItem;
class TVoiceMessageItem;
class TVoiceMessageList;

enum TQueueType : uint8_t {
    qtRouter = 0,
    qtICD = 1,
    qtAgent = 2,
    qtScript = 3,
    qtApplication = 4,
    qtConsole = 5,
    qtHolding = 6,
    qtHunt = 7,
    qtService = 8,
    qtOutbound = 9,
};
constexpr int kQueueTypeCount = 10;
// "qtRouter" ...; "qt[n]" outside the enumeration.
std::string QueueTypeName(int32_t type);

enum TCallRedirectionMode : uint8_t { crmNone = 0, crmDeflect = 1, crmTransfer = 2 };

// Outcome of a redirection to a route destination.
enum TRouteOutcome : uint8_t {
    rdoOfflinePending = 0,  // a deferred redirection already waits
    rdoAccessDenied = 1,
    rdoInvalidMedia = 2,
    rdoBusy = 3,            // another redirection or a completion is under way
    rdoUnknownKind = 4,
    rdoDeviceStarted = 5,
    rdoMoved = 6,           // the call left this queue's Calls
    rdoStoredOffline = 7,
};

enum TAgentCallEvent : int32_t {
    aceCallExpired = 0,
    aceCallDelivered = 1,
    aceCallAccepted = 2,
    aceCallConnected = 3,
    aceCallHeld = 4,
    aceCallWorkNotReady = 5,
    aceCallCompletion = 6,
    aceCallFinish = 7,
    aceCallAlerting = 8,
};
enum TCompletionCodeType : int32_t { cctLoggedOut = 1, cctUserDefined = 2, cctExpired = 3, cctNoCapability = 4 };

// The service indicator a queue reports to its realtime record.
enum TServiceIndicator : uint8_t { oosInactive = 0, oosActive = 1, oosOutOfHours = 2, oosEmergency = 3 };
struct TQueueServiceStatus {
    TServiceIndicator Indicator = oosActive;
    uint8_t RedirectionType = 1;  // ICDRT_TYPE_NONE 1, _DEVICE 2, _QUEUE 3
    TFixedText<40> Destination;
};

constexpr uint8_t MediaBit(TCallMedia media) { return static_cast<uint8_t>(1u << media); }

class TBaseQueue : public common::TDLLNode {
public:
    // A redirection mode field of the configuration.
    using TRedirectionModeField = uint8_t TICDCfgDetails::*;

    TBaseQueue(TQueueList* owner, std::string_view reference, TQueueType type);
    ~TBaseQueue() override;
    TBaseQueue(const TBaseQueue&) = delete;
    TBaseQueue& operator=(const TBaseQueue&) = delete;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    TQueueMutex& Mutex() { return lock_; }

    TQueueList* const Owner;
    const common::TDateTime Created;
    const TQueueType QueueType;
    uint8_t MediaSet = MediaBit(mptTelephony);
    std::string QueueRef;
    std::string QueueName;
    int32_t QueuePrty = 999999;
    int32_t Hold_Recall_Timer = 0;
    int32_t Campon_Recall_Timer = 0;
    int32_t Transfer_Recall_Timer = 0;
    int32_t Park_Recall_Timer = 0;
    int32_t KindCode = 0;
    TICDQueueDetails* Details = nullptr;
    bool EnumerateCalls = false;
    std::vector<TICDCallItem*> Calls;  // queue order; not owned

    TICDEnvironment& Environment() const;
    TBaseQueue* NextQueue() const { return static_cast<TBaseQueue*>(Next()); }
    TBaseQueue* PrevQueue() const { return static_cast<TBaseQueue*>(Prev()); }
    virtual const char* ClassName() const = 0;

    // Moves the queue to its place for the new priority.
    void SetQueuePriority(int32_t value);
    TICDCallItem* FindCallByIndex(int32_t callIndex);
    // The live queue of a configured queue reference; nullptr when none.
    TBaseQueue* FindConfiguredQueue(std::string_view reference) const;
    // Takes the call out of Calls; its position, -1 when absent.
    int32_t RemoveCall(TICDCallItem* call);
    bool HoldsCalls();

    // ---- the virtual operations
    virtual TCallRedirectionMode GetRedirectionMode() const;
    virtual void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                      uint8_t reason);
    virtual void ProcessQueue();
    virtual void QueueOfflineProcessing(TICDCallItem* call);
    virtual void InQueueMessaging(TICDCallItem* call);
    virtual void WrapupExpiry(TTimerEventQueueItem& event);
    virtual void CompletionExpiry(TTimerEventQueueItem* event);
    virtual void DeliveryExpiry(TICDCallItem* call, TQueueAgentDeviceInstance* instance);

    // Class values the shared code reads.
    virtual void RecountAvailable() {}
    // Enters (or leaves) the out-of-hours state with the destination; queue
    // kinds without business hours ignore it.
    virtual void SetOutOfHours(bool on, const TRouteDestination& destination)
    {
        (void)on;
        (void)destination;
    }
    virtual int32_t GetAgentWrapUpTime() const { return 0; }
    virtual int32_t GetAgentCompletionTime() const { return 0; }
    // The accept time of an offered data call; false for queue kinds
    // without one.
    virtual bool GetDeliveryAcceptTime(int32_t& milliseconds) const
    {
        (void)milliseconds;
        return false;
    }
    // The service state the class reports; false for kinds that report none.
    virtual bool GetServiceState(const TRouteDestination*& outOfService, const TRouteDestination*& emergency,
                                 bool& emergencyOn, const TRouteDestination*& outOfHours, bool& outOfHoursOn) const;

    // ---- shared operations
    void RouteDestinationCallPendingOffline(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                                            uint8_t reason);
    void RouteDestinationCallOffline(TICDCallItem* call);
    bool AssignCallCompletion(TICDCallItem* call, TICDCallInformation* information,
                              TQueueAgentDeviceInstance* instance);
    void TerminateCallMessaging(TICDCallItem* call, TVoiceMessageItem* item);
    void RouteDeviceCallInteracted(TICDCallItem* call, TRouteDestination& destination, TVoiceMessageItem* item);
    void UpdateServiceStatus(TQueueServiceStatus& status);

protected:
    // The configuration's redirection mode in `field`; `fallback` without a
    // configuration.
    TCallRedirectionMode ConfiguredRedirectionMode(TRedirectionModeField field, TCallRedirectionMode fallback) const;
    // "QN:" and "QD:" fields of this queue.
    std::string QN() const { return "QN:" + QueueRef; }
    std::string QD() const { return "QD:" + QueueName; }
    // RouteDestinationCall of the queue kinds that play the queue
    // transferring message to a caller sent to a device.
    void RouteWithQueueMessage(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                               uint8_t reason);
    // The class's trace and the voice hook that every own RouteDestinationCall runs first.
    void RouteDestinationPrologue(TRouteDestination& destination, TICDCallItem* call, const char* prefix,
                                  TVoiceMessageItem* message);
    // Redirects every waiting call (awaiting allocation, not purged) from
    // `first` on that `test` accepts; a call that left Calls at its index
    // (outcome 6) lets the next call move up.
    template <class Test>
    void RedirectWaiting(TRouteDestination& destination, uint8_t reason, size_t first, Test test)
    {
        RedirectCalls(destination, reason, first, [&test](TICDCallItem* call) {
            return call->RouteProcess == rpAwaitingAllocation && !call->Purge && test(call);
        });
    }
    // The same for every call `test` accepts, whatever its route process.
    template <class Test>
    void RedirectCalls(TRouteDestination& destination, uint8_t reason, size_t first, Test test)
    {
        size_t i = first;
        while (i < Calls.size()) {
            TICDCallItem* call = Calls[i];
            if (test(call)) {
                TRouteOutcome outcome = rdoOfflinePending;
                RouteDestinationCall(destination, call, outcome, reason);
                if (outcome == rdoMoved && (i >= Calls.size() || Calls[i] != call)) continue;
            }
            ++i;
        }
    }
    // The agent's wrap-up after the call: reported, the device in
    // AG_WORK_NOT_READY with the call's information, and its teWrapUpExpiry
    // timer armed. `tag` names the class in the traces.
    void StartAgentWrapUp(TICDCallItem* call, TQueueAgentDeviceInstance* instance, TDeviceQueueItem* device,
                          int32_t wrapUpTime, const char* tag);
    // The end of an agent's wrap-up (completion when the queue has one, else
    // ready) and of its completion period; the tags name the class in the
    // traces (`tag` of the first line, `notReadyTag` of the finish line).
    struct TTraceTag {
        const char* First;
        const char* Second;  // nullptr: a tag of one field
    };
    void AgentWrapupExpiry(TTimerEventQueueItem& event, TTraceTag tag, TTraceTag notReadyTag);
    void AgentCompletionExpiry(TTimerEventQueueItem* event, const char* tag);
    // The end of a queued or redirected call that was being delivered to an
    // agent: the delivery expires and the agent is ready again (its
    // location state with `location`, else its ACD state). `tag` names the
    // class in the traces.
    void FinishDeliveredCall(TICDCallItem* call, TRouteCallType callType, const char* tag, bool location);
    // Marks the call queued in `target` and posts teNewCall with the reason.
    void MoveCallToQueue(TICDCallItem* call, TBaseQueue* target, uint8_t reason, const char* tracePrefix);
    // The offline processing of a queued call (its redirection or system
    // call assignment made while it was offline) and the scheduling of its
    // next in-queue voice message; `owner` names the class in the traces.
    // `callFinished`: the owner's end of the call at its agent.
    void OfflineProcessing(TICDCallItem* call, const char* owner,
                           const std::function<void(TICDCallItem*, TRouteCallType)>& callFinished);
    void QueueMessaging(TICDCallItem* call, const char* owner, TVoiceMessageList& messages, bool failRetry,
                        int32_t failRetryDelay);

private:
    TQueueMutex lock_;
};

}  // namespace server
