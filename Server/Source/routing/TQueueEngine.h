// TQueueEngine: the routing engine's queues, their distribution and their
// timers. It owns the queue list, the call and data filters that feed it,
// the global resource pool and the pools of the configured resource groups,
// and the timer list; it resolves a resource group to its pool, checks a
// call's access to a destination, reserves and allocates distribution
// devices, arms, resets and cancels a call's timers, handles the timer
// loop's events when they fall due, delivers a queued call to the agent the
// queue chose (the CT requests of the delivery and the agent's enquiry call's
// events), carries out the agent states (ready, not ready, the early end of
// a wrap-up, a completion or a remote call) and the agent sessions at a
// device with the calls at agents' devices outside the queues, a client's
// requests about a waiting call, the redirection of a call to its stored
// destination with the completions that start it and the events of its
// calls, the park pickup and camp-on triggers, and the in-queue voice of
// waiting calls. Owned by TICDEnvironment, which hands it out (Queues()) to
// the callers of these routines; it reaches the rest of the engine (traces, error
// reports, the device list, the clock, the CT requests and their recovery,
// the agents' status setters, the events) through the environment.
//
// Threads and locks: its routines run where the environment's did (the
// routing thread, or another under the routing lock) and take the locks they
// took there, in the environment's lock order (a client's accept of a waiting
// call takes the queue's agent or operator list lock under the routing lock
// and lets it go before the agent's state is raised). The group pools and the
// timer list are leaf locks of their own; a distribution pool's lock is taken
// alone, as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Server/Source/telephony/TICDCTEvent.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDEnvironment;
class TBaseQueue;
class TCallEventRequest;
class TDataFilterGroups;
class TDeviceDistributionList;
class TDeviceQueueItem;
class TICDCallItem;
class TICDFilterGroups;
class TICDStaticDetails;
class TQueueAgentDeviceInstance;
class TQueueList;
class TResourceGroup;
class TResourcePool;
class TTimerEventQueueItem;
class TTimerEventQueueList;
class TVoiceEventOutcome;

class TQueueEngine {
public:
    explicit TQueueEngine(TICDEnvironment& env);
    ~TQueueEngine();
    TQueueEngine(const TQueueEngine&) = delete;
    TQueueEngine& operator=(const TQueueEngine&) = delete;

    // ---- the lists
    TQueueList& QueueList() { return *queueList_; }
    TICDFilterGroups& FilterGroups() { return *filterGroups_; }
    TDataFilterGroups& DataFilterGroups() { return *dataFilterGroups_; }
    TResourcePool& ResourcePool() { return *resourcePool_; }
    TTimerEventQueueList& TimerEvents() { return *timerEvents_; }
    // The engine's shutdown, in its order: the timer list (after the routing
    // events), then the filters (they refer to queues), the queues (their
    // agent nodes leave the devices' memberships), the group pools and the
    // global pool (before the device list).
    void ReleaseTimers();
    void ReleaseQueues();

    // ---- queues and resource pools
    // The routing mode text's character ("Y", "H", "F" or another).
    char RoutingModeText() const;
    TResourcePool* LocateResourcePool(const std::string& resourceGroup);
    TDeviceDistributionList* GetGatewayDeviceList(const std::string& resourceGroup, TBaseQueue* queue);
    TResourcePool* GroupPool(TResourceGroup* group);
    TResourcePool* FindGroupPool(const std::string& resourceGroup);

    // ---- access checks
    bool ResourceAccessPrivilegeForDevice(TICDCallItem* call, TDeviceQueueItem* source, TDeviceQueueItem* destination);
    bool ResourceAccessPrivilegeForDestination(TICDCallItem* call, TDeviceQueueItem* source,
                                               const std::string& destination);

    // ---- call timers
    void ActionAutomaticStop(TICDCallItem* call);
    void VoiceEventTerminate(TICDCallItem* call);
    bool GenerateCallWrapup(int32_t action, TICDCallItem* call, TICDCallItem* value);
    bool GenerateLinkedCallWrapup(int32_t action, TICDCallItem* testedCall, TICDCallItem* timerCall,
                                  TICDCallItem* value);
    bool GenerateDeviceCompletionTimer(int32_t completionType, TICDCallItem* call, common::TDateTime time,
                                       int32_t recallTime, TBaseQueue* queue, TDeviceQueueItem* device);
    void ActionAutomaticReset(TICDCallItem* call, int32_t timeoutMs);

    // ---- distribution devices
    bool ReserveDeviceDistribution(TDeviceDistributionList* pool, TICDCallItem* call, TDeviceQueueItem* device);
    bool AllocateDeviceDistribution(TDeviceDistributionList* pool, TICDCallItem* call);

    // ---- the delivery timer
    static int32_t DeliveryTime(const TBaseQueue* queue);
    void ArmDeliveryTimer(TICDCallItem* call, TBaseQueue* queue, TICDCallItem* enquiry,
                          TQueueAgentDeviceInstance* agent, common::TDateTime from, int32_t ms);
    void RemoveDeliveryTimer(TICDCallItem* call);

    // ---- the timer loop's handlers (routing thread, routing lock held)
    void HandleDeliveryExpiry(TTimerEventQueueItem& event);
    void HandleWrapUpExpiry(TTimerEventQueueItem& event);
    void HandleCompletionExpiry(TTimerEventQueueItem& event);
    void HandleVoiceExpiry(TTimerEventQueueItem& event);
    void HandleOfflineExpiry(TTimerEventQueueItem& event);
    void HandleCallWrapup(TTimerEventQueueItem& event);
    // May keep the event: handed to the call, or put back into the timer list.
    void HandleDeviceCompletionExpiry(std::unique_ptr<TTimerEventQueueItem>& event);

    // ---- delivery of queued calls to the agent (TQueueEngineDelivery.cpp)
    static void FormatToDialableNumber(const std::string& number, const std::string& areaCode, std::string& result,
                                       int32_t maxLength, int32_t minLength, const std::string& internationalPrefix,
                                       const std::string& standardPrefix) noexcept;
    static void DialCharacters(const std::string& text, std::string& result);
    static void DialCharactersWithoutBrackets(const std::string& text, std::string& result);
    void ProcessSystemCall(TICDCallItem* call);
    void ProcessSystemDataCall(TICDCallItem* call);
    void CompleteSystemCall(TICDCallItem* primary, TICDCallItem* enquiry, bool notificationPlayed = false);
    bool PreDeliveryNotificationProcessing(TICDCallItem* primary, TICDCallItem* enquiry);
    // Sends one delivery request (traced with the routine's tag) and hands
    // its result to CTRecoveryDP with the recovery's call and second call.
    struct TDeliveryRequest {
        const char* Tag;
        TICDCTEvent Kind;
        TICDCallItem* TraceCall;
        int32_t CallId;
        int32_t OtherId;
        TDeviceQueueItem* Device;
        std::string Destination;
        TICDCallItem* Call;
        TICDCallItem* SecondCall;
    };
    int32_t DeliveryRequest(const TDeliveryRequest& request);
    // The usual form: the call's own request at the device.
    int32_t CallRequest(const char* tag, TICDCTEvent kind, TICDCallItem* call, TDeviceQueueItem* device,
                        const std::string& destination = std::string());

    // ---- the agent's enquiry call (TQueueEngineAgentCalls.cpp)
    // teAgentCallEvent: an event of the agent's enquiry call.
    void HandleAgentCallEvent(TTimerEventQueueItem& event);
    // A delivery that failed: the agent is released by its queue's kind and
    // the call waits for another agent; `client` answers a waiting client 51.
    void ReturnDeliveredCall(TICDCallItem* call, TBaseQueue* queue, bool client);

    // ---- agent states (TQueueEngineAgentStates.cpp; routing thread)
    void AgentReadyProcessing(TDeviceQueueItem* device, bool ready, const std::string& reasonCode, uint8_t notReadyType);
    void HandleAgentReady(TTimerEventQueueItem& event);
    // The client's (or a logout's) early end of a wrap-up, a completion or
    // a remote call.
    void HandleWrapUpOverride(TTimerEventQueueItem& event);
    void HandleCompletionOverride(TTimerEventQueueItem& event);
    void HandleRemoteOverride(TTimerEventQueueItem& event);
    // Clears the device's back-link to the pending timer and frees it.
    void ClearPendingEvent(TDeviceQueueItem* device, TTimerEventQueueItem* pending);

    // ---- agent sessions and calls at agents' devices outside the queues
    // (TQueueEngineAgentSessions.cpp; routing thread)
    // teAgentInfoEvent and teAgentCallInfoEvent: what the CT link's call
    // tracking reports of a call at an agent's device that no queue gave.
    void HandleAgentInfoEvent(TTimerEventQueueItem& event);
    void HandleAgentCallInfoEvent(TTimerEventQueueItem& event);
    // teAgentInitialize: the start or end of an agent session at a device;
    // the session's agent calls are released.
    void HandleAgentInitialize(TTimerEventQueueItem& event);

    // ---- a client's request about a call waiting in a queue
    // (TQueueEngineCallRequests.cpp; routing thread)
    void HandleCallRequest(TTimerEventQueueItem& event);

    // ---- redirection and its completion (TQueueEngineRedirection.cpp,
    // TQueueEngineRedirectionCompletion.cpp, TQueueEngineRedirectionEvents.cpp;
    // routing thread, or under the routing lock)
    void ProcessCallRedirection(TICDCallItem* call);
    void SetupDetectedRedirection(TICDCallItem* call, TICDCallItem* redirectionCall, TDeviceQueueItem* device);
    int32_t RedirectionRequest(TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other, TDeviceQueueItem* device,
                               const std::string& destination, TICDCallItem* call, TICDCallItem* second);
    void AppendHashToDialableDestination(std::string& destination) noexcept;
    bool AssignRedirectionCompletion(TICDCallItem* call, uint8_t completionType, const std::string& destination);
    bool AssignRedirectionCompletionEx(TICDCallItem* call, uint8_t completionType, const std::string& destination,
                                       const std::string* secondText);
    void SetupRC(TICDCallItem* call);
    void CloseRC(TICDCallItem* call);
    void StopRedirectionCompletion(TICDCallItem* call);
    // FIFO handlers: the redirection call's events, a deflected agent call's
    // events.
    void HandleRedirectCallEvent(TTimerEventQueueItem& event);
    void HandleRedirectedCallEvent(TTimerEventQueueItem& event);

    // ---- park pickup and camp-on triggers (TQueueEngineTriggers.cpp)
    void SetupIVRC(TICDCallItem* call);
    bool ParkPickupPrefixMatch(TICDCallItem* call);
    bool ParkPickupExactMatch(TICDCallItem* call);
    void StopTriggerDP(TICDCallItem* call);
    void ResetTriggerDP(TICDCallItem* call);
    void DeviceTriggerDP(TDeviceQueueItem* device);
    void HandleTriggerEvent(TTimerEventQueueItem& event);

    // ---- in-queue voice (TQueueEngineVoice.cpp; routing thread, routing
    // lock held): the call's voice state machine, its companions and the
    // handlers of teVoiceCallEvent and teVoiceNotify.
    void ProcessCallVoice(TICDCallItem* call);
    void VoiceCallStop(TICDCallItem* call);
    void VoiceCallClear(TICDCallItem* call);
    void FreeVoicePort(TDeviceQueueItem* port);
    void VoiceRecoveryReset(TICDCallItem* call);
    void HandleVoiceCallEvent(TTimerEventQueueItem& event);
    void HandleVoiceNotify(TTimerEventQueueItem& event);
    void ProcessVoiceServerResponse(int32_t code, TICDCallItem* call, TDeviceQueueItem* device,
                                    TDeviceQueueItem* valueDevice, int64_t value,
                                    std::unique_ptr<TVoiceEventOutcome> outcome);

private:
    // The steps of HandleCallRequest: the answer to the client, the answer
    // kept for the call's outcome, and one request kind each.
    // HandleRedirectCallEvent's step for the destination hanging up: the
    // call back to its queue, or a camp-on retried later.
    void RedirectCallHungUp(TTimerEventQueueItem& event, TICDCallItem* call, TICDCallItem* redirection, bool trace);
    void AnswerCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, int32_t code);
    void KeepCallRequestPending(TCallEventRequest& request, TICDCallItem* call);
    void RouteCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call, bool trace);
    void AcceptCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call, bool trace);
    void CompleteCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call, bool trace);
    void DeleteDataCallRequest(TTimerEventQueueItem& event, TCallEventRequest& request, TICDCallItem* call,
                               bool trace);
    // The steps of ProcessCallVoice, one per voice state (the return in
    // four); the call and what the decision read at its start are in the
    // shared state.
    struct TCallVoice;
    void VoiceEventDue(TCallVoice& v);
    void VoiceToPort(TCallVoice& v);
    void VoiceEnquiryCall(TCallVoice& v);
    void VoiceAtPort(TCallVoice& v);
    void VoiceBack(TCallVoice& v);
    bool VoiceBackNumber(TCallVoice& v);
    bool VoiceBackWaits(TCallVoice& v);
    bool VoiceBackOverflow(TCallVoice& v);
    void VoiceBackMove(TCallVoice& v);
    void VoiceTidyUp(TCallVoice& v);
    // The steps of HandleVoiceNotify, one per notification code; the event
    // and what the handler read at its start are in the shared state.
    struct TVoiceNotice;
    void NoticeAllocPort(TVoiceNotice& n);
    void NoticePlaying(TVoiceNotice& n);
    void NoticeStopMsg(TVoiceNotice& n);
    void NoticeStopScript(TVoiceNotice& n);
    void NoticeFreePort(TVoiceNotice& n);
    void NoticeFailure(TVoiceNotice& n);
    void NoticeVoiceLost(TVoiceNotice& n);
    void NoticePortAnswer(TVoiceNotice& n);
    // The agent's number formatted for dialling, traced as "FTDN-" + kind.
    std::string FormatAgentNumber(TICDCallItem* call, const char* tag, const char* kind);
    // The direct transfer of an enquiry delivery.
    void DeliveryTransfer(TICDCallItem* primary, TICDCallItem* enquiry, TDeviceQueueItem* device);
    void BindQueueDevice(TICDCallItem* call);
    // A logout ends the device's wrap-up or completion at once.
    void PostPeriodEnd(TDeviceQueueItem* device);

    // The environment's traces, reports and clock, under the names its
    // routines always used.
    bool RouterTraceOn() const;
    void TraceRouter(const std::string& text) noexcept;
    void ReportException(const std::string& subCode, const std::string& information) noexcept;
    common::TDateTime Now() const;

    TICDEnvironment& env_;
    TICDStaticDetails* staticDetails_;
    // The step the engine's last routine reached (the environment's).
    std::atomic<int32_t>& DebugStep;
    std::unique_ptr<TTimerEventQueueList> timerEvents_;
    std::unique_ptr<TResourcePool> resourcePool_;
    std::unique_ptr<TICDFilterGroups> filterGroups_;
    std::unique_ptr<TDataFilterGroups> dataFilterGroups_;
    std::unique_ptr<TQueueList> queueList_;
    std::mutex groupPoolLock_;  // never held while another is taken
    std::map<std::string, std::unique_ptr<TResourcePool>> groupPools_;  // by Resource_Group_Unique
};

}  // namespace server
