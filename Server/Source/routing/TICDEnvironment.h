// TICDEnvironment: the routing engine's single object.
//
// File map: the engine's work falls into four jobs. The CT gateway, the
// call store, the event fan-out and the queue engine are classes of their
// own that the environment owns and forwards to; what is left of each job
// is the environment's own routines, grouped by file.
//   The call store (calls, connections, look-ups): TCallStore
//     (TCallStore.h/.cpp: the call list and the system call list, the call
//     index counter and its lock, the look-ups: a call by CT identifier, a
//     live call by address and identifier, the calls in order, system call
//     membership); the environment's CallList, SystemCallList,
//     AssignCallIndex and IsLiveCall forward to it. The routines that drive
//     routing as calls come, change and go stay the environment's:
//     TICDEnvironmentCalls.cpp (new call, call event, deletion),
//     TICDEnvironmentSystemCalls.cpp, TICDEnvironmentDetection.cpp (transfer
//     and redirection detection); the lists TICDCallList and
//     TICDConnectionList (a call's and a device's connections).
//   The queue engine (queues, distribution, timers): TQueueEngine
//     (TQueueEngine.h/.cpp: the queue list, the call and data filters, the
//     global and group resource pools with the pool look-ups and access
//     checks, the distribution devices' reservation and allocation, the
//     timer list with the call timers and the delivery timer armed, reset
//     and cancelled on it, and the timer loop's handlers;
//     TQueueEngineDelivery.cpp: the delivery of a queued call to the chosen
//     agent, its CT requests and the dialable number formatting;
//     TQueueEngineAgentCalls.cpp: the agent's enquiry call events and the
//     return of a call whose delivery failed; TQueueEngineAgentStates.cpp:
//     ready, not ready and the early end of a wrap-up, completion or remote
//     call; TQueueEngineCallRequests.cpp: a client's request about a call
//     waiting in a queue; TQueueEngineRedirection.cpp,
//     TQueueEngineRedirectionCompletion.cpp and
//     TQueueEngineRedirectionEvents.cpp: the redirection of a call to its
//     stored destination, the completions that start it and the events of
//     the redirection call and of a deflected agent call;
//     TQueueEngineTriggers.cpp: park pickup and camp-on triggers;
//     TQueueEngineAgentSessions.cpp: the start and end of an agent session
//     at a device and the calls at agents' devices outside the queues;
//     TQueueEngineVoice.cpp: the in-queue voice of a waiting call, its
//     state machine, its companions and the voice handlers); callers reach
//     it through the environment's Queues() (TICDEnvironmentQueues.cpp
//     keeps the call guard, the agent side of an unassigned call, the
//     registration of the agent information handlers and of the voice
//     handlers and seams; TICDEnvironmentTimers.cpp registers the timer
//     handlers). The rest of the distribution is still the environment's
//     own: TICDEnvironmentDeviceRequests.cpp (a client's request about a
//     call at a device: pickup, data packets, release, move or park to a
//     pool device; and the registration of the device and call-control
//     handlers), the queue classes (TBaseQueue and its kinds) and
//     TICDRouteThread.
//   The CT gateway (requests to the link, pending requests, recovery hooks):
//     TCTGateway (TCTGateway.h/.cpp: the driver wrapper, its callbacks, login
//     and logout, the pending CT requests with their confirmations,
//     time-outs and recovery hand-over; TCTGatewayCallControl.cpp: a
//     client's call-control request at its own device, the engine's deferred
//     call-control actions and the routing thread's call-control entry,
//     ICallControl, that sends them); the environment's entry points of the
//     same names in TICDEnvironmentCTLink.cpp forward to it.
//     TICDEnvironmentMonitoring.cpp holds the device monitoring the CT link
//     does for other threads.
//   The event fan-out to notifications: TEventFanOut (TEventFanOut.h/.cpp:
//     the 28 On... events, the router and link trace sinks, the error reports,
//     the client answers and a device's call report); the environment names
//     each event by a reference member of the same name (set and raised as
//     ever, from the files above) and forwards TraceRouter, ReportException,
//     PostClientResponse and the like to it (TICDEnvironment.cpp).
//   Besides these, the XML message service (with the FIFO handler of its
//     requests): TICDEnvironmentXMLMessages.cpp,
//     TICDEnvironmentXMLMessagesEvents.cpp, ...Service.cpp, ...Updates.cpp.
//
// Owns, itself or through the collaborators above, every list of the engine
// (calls, devices, queues, pools, timers, events), the routing thread, and
// the CT gateway with the pending CT requests and the CTI driver wrapper
// (which the routing thread makes). Other threads never change calls,
// devices or queues directly: they call the entry points, which post routing
// events, or take the routing lock (LockRouter) around a short task of their
// own.
//
// Events: the 28 On... members at the end, raised through FireEvent on the
// thread that raises them, normally the routing thread while it holds the
// routing lock. A handler therefore never waits for the routing thread and
// never takes an engine lock: it copies what it needs and posts.
//
// Lock order (take in this order, never the reverse):
//   1. the routing lock (LockRouter; re-entrant, held by each routing pass);
//   2. a queue's lock;
//   3. that queue's agent or operator list lock;
//   4. leaf locks: the device list, a device pool, the FIFO, the timer list,
//      the pending CT request list, the CT confirmation inbox, the
//      call store's lock (call index counter), the voice event list.
// No leaf lock is held while another lock is taken or an event is raised.
//
// CT driver callbacks (driver thread) change no engine state: they copy what
// they were given into a message of the routing thread's CT loop, which runs
// it between passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Server/Source/routing/TCTGateway.h"
#include "Server/Source/routing/TCallStore.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TEventFanOut.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/routing/TOfflineEventQueueList.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/routing/TTimerEventQueueList.h"
#include "Server/Source/routing/TVoiceEventList.h"
#include "Server/Source/routing/TVoiceMessageList.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/TICDCTEventList.h"
#include "common/SeamMembers.h"
#include "common/platform/TDateTime.h"
#include "common/platform/paging/PagingEventRecord.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TBaseQueue;
struct TQueueServiceStatus;
struct TRedirectionEvent;
class TQueueList;
class TResourceGroup;
class TICDAgentDetails;
class TICDClientConn;
class TICDQueueDetails;
class TICDRouteThread;
class TICDStaticDetails;
class TICDFilterGroups;
class TDataFilterGroups;
class TFilterItem;
class TCallEventRequest;
class TCallControlDeviceRequest;
class TCompletionEventRequest;
class TDeviceEventRequest;
class TTPAGING;

// The values of a CT call event passed on to the tapping clients.
struct TCTCallEventValues {
    int32_t CallIndex = 0;
    int32_t Media = 0;
    std::string CLI;
    std::string DDI;
    int32_t Value1 = 0;
    int32_t Value2 = 0;
    int32_t CallReference = 0;
    int32_t IFCID = 0;
    TBaseQueue* Queue = nullptr;
};

// How the engine is built: its clock, how the routing thread makes the CTI
// driver wrapper (unset: the TTSAPI of the program folder), and whether the thread starts running at construction
// (tests drive the passes themselves).
struct TEnvironmentOptions {
    common::IClock* Clock = nullptr;  // nullptr: the process clock
    std::function<std::unique_ptr<ITTSAPI>()> CreateTTSAPI;
    bool StartRoutingThread = true;
    // The longest pause between two passes of the routing thread: the
    // timers' resolution. Posted work ends a pause at once.
    std::chrono::milliseconds PassPeriod{5};
};

// Routines that later parts of the engine and the CT link provide; each
// does nothing while unset (the start-up check refuses a server that left
// one unset). Set them before the routing thread
// handles events, or under the routing lock.
struct TRoutingSeams {
    // The CT request recovery of a failed or timed-out request.
    std::function<void(TICDCTEventItem&)> OfflineRecovery;
    // Clears the engine's own calls at the CT link at shutdown.
    std::function<void()> ShutdownCTCalls;
    // The redirection of a call to its stored destination (device or voice
    // mail); set to the environment's own at construction.
    std::function<void(TICDCallItem*)> ProcessCallRedirection;
    // The in-queue voice processing: stop the call's voice interaction,
    // restart its voice recovery, run its voice step.
    std::function<void(TICDCallItem*)> VoiceCallStop;
    std::function<void(TICDCallItem*)> VoiceRecoveryReset;
    std::function<void(TICDCallItem*)> ProcessCallVoice;
    // CT call and media event processing (routing thread, between passes).
    std::function<void(const TTAPILineEvent&)> ProcessLineEvent;
    std::function<void(const TTAPIMediaEvent&)> ProcessMediaEvent;
    // The CT link's handlers of the driver's environment events and debug
    // texts (routing thread, between passes).
    std::function<void(const TTAPIEnvironmentEvent&)> CTEnvironmentEvent;
    std::function<void(int32_t kind, const std::string& text)> CTDebugEvent;
    // Closes the XML message transaction a deleted system call names.
    std::function<void(TICDCallItem*)> CloseMessageTransaction;
    // Frees the voice port of a call in voice recovery.
    std::function<void(TICDCallItem*)> FreeVoicePort;
    // Assigns a redirection completion of the type and text to the call;
    // true when assigned. Set to the environment's own at construction.
    std::function<bool(TICDCallItem*, uint8_t, const std::string&)> AssignRedirectionCompletion;
    // Stops the call's pending camp-on trigger (the environment's own).
    std::function<void(TICDCallItem*)> StopTrigger;
    // Shuts the paging library down; its result.
    std::function<int32_t()> ShutdownPaging;
    // The voice port's record of the call it now carries (nullptr: forget
    // it), set when a detection moves a call onto or off a port.
    std::function<void(TDeviceQueueItem*, TICDCallItem*)> SetDetectedCall;
    // The CT link's device monitoring (device requests, monitoring events):
    // start with a privilege (0 monitor, 1 owner), start by device class,
    // stop; each answers the driver's result (0 success).
    std::function<int32_t(TDeviceQueueItem*, uint8_t privilege)> MonitorStartDevice;
    std::function<int32_t(TDeviceQueueItem*, uint8_t deviceClass)> MonitorDevice;
    std::function<int32_t(TDeviceQueueItem*)> DemonitorDevice;
    // Sends the server's environment settings to the CT link (after login).
    std::function<void()> SendEnvironmentSettings;
    // The CT link's evaluation of its gateway devices (may arm teShutdown).
    std::function<void(bool fromIteration)> CTLIShutdownDP;
    // Releases a call at a device: the CT release, the tidy-up of the
    // connection, its deletion and that of the call it was the last of.
    std::function<void(TICDConnectionItem*, const std::string& tag)> DropConnection;

    // Every seam, for the start-up check.
    TSeamMembers Members() const
    {
        return {
            BRENVO_SEAM(OfflineRecovery),
            BRENVO_SEAM(ShutdownCTCalls),
            BRENVO_SEAM(ProcessCallRedirection),
            BRENVO_SEAM(VoiceCallStop),
            BRENVO_SEAM(VoiceRecoveryReset),
            BRENVO_SEAM(ProcessCallVoice),
            BRENVO_SEAM(ProcessLineEvent),
            BRENVO_SEAM(ProcessMediaEvent),
            BRENVO_SEAM(CTEnvironmentEvent),
            BRENVO_SEAM(CTDebugEvent),
            BRENVO_SEAM(CloseMessageTransaction),
            BRENVO_SEAM(FreeVoicePort),
            BRENVO_SEAM(AssignRedirectionCompletion),
            BRENVO_SEAM(StopTrigger),
            BRENVO_SEAM(ShutdownPaging),
            BRENVO_SEAM(SetDetectedCall),
            BRENVO_SEAM(MonitorStartDevice),
            BRENVO_SEAM(MonitorDevice),
            BRENVO_SEAM(DemonitorDevice),
            BRENVO_SEAM(SendEnvironmentSettings),
            BRENVO_SEAM(CTLIShutdownDP),
            BRENVO_SEAM(DropConnection),
        };
    }
};

// The values a logon writes into a device.
// The CT call event being processed: set by the CT link's call-event
// processing before it runs the queue rules; the four references are not
// owned and are valid only while that event is processed.
struct TCTEventContext {
    const TTAPILineEvent* Event = nullptr;
    TDeviceQueueItem* Device = nullptr;
    TICDCallItem* Call = nullptr;
    TICDConnectionItem* Connection = nullptr;
};

// The call states reported through OnCallStateEvent.
enum TCallState : int32_t { csCreate = 0, csAlerting = 1, csConnected = 2, csHeld = 3, csDisconnect = 4 };

struct TDeviceLogon {
    TICDClientConn* Client = nullptr;
    bool ICDFlag = true;
    bool RemoteSupport = false;
    bool ExtendedCTEvents = false;
    bool LogoutFlag = false;
    uint8_t DeliverySetting = 1;  // the client's delivery setting 1, 2, 3
    std::string DeviceMAC;
    bool AcqInd = false;
};

class TICDEnvironment {
public:
    using TTraceSink = std::function<void(const std::string&)>;

    TICDEnvironment(TICDStaticDetails* staticDetails, TEnvironmentOptions options = {});
    ~TICDEnvironment();
    TICDEnvironment(const TICDEnvironment&) = delete;
    TICDEnvironment& operator=(const TICDEnvironment&) = delete;

    // ---- wiring
    void SetMainThread(void* thread) { mainThread_ = thread; }
    void* MainThread() const { return mainThread_; }
    TICDStaticDetails* StaticDetails() const { return staticDetails_; }
    TICDRouteThread* RouteThread() const { return routeThread_.get(); }
    common::TDateTime Now() const { return clock_->Now(); }
    common::IClock& Clock() const { return *clock_; }

    void LockRouter();
    void UnlockRouter();

    // ---- traces and error reports
    void SetRouterTrace(TTraceSink sink, bool on);
    void SetLinkTrace(TTraceSink sink, bool on);
    bool RouterTraceOn() const { return eventFanOut_->RouterTraceOn(); }
    bool LinkTraceOn() const { return eventFanOut_->LinkTraceOn(); }
    // "|R|" + text to the router sink (tried twice); never throws.
    void TraceRouter(const std::string& text) noexcept;
    void TraceLink(const std::string& text) noexcept;
    // Inside a catch block: raises OnErrorEvent "6000" with the exception's
    // class name and message ("6001" when that fails); never throws.
    void ReportException(const std::string& subCode, const std::string& information) noexcept;
    void ReportError(const std::string& subCode, const std::string& description,
                     const std::string& information) noexcept;

    // ---- events
    std::unique_ptr<TTimerEventQueueItem> NewEvent(TTimerEventType kind) const;
    void PostEvent(std::unique_ptr<TTimerEventQueueItem> event) { offlineEvents_->AddEvent(std::move(event)); }
    void PostFirstEvent(std::unique_ptr<TTimerEventQueueItem> event) { offlineEvents_->AddFirstEvent(std::move(event)); }
    void PostTimerEvent(std::unique_ptr<TTimerEventQueueItem> event) { TimerEvents().AddEvent(std::move(event)); }
    TOfflineEventQueueList& OfflineEvents() { return *offlineEvents_; }
    // Any thread: a routing event was posted; the routing thread's pause
    // ends (see TICDRouteThread::Wake).
    void WakeRouting();
    TTimerEventQueueList& TimerEvents() { return queueEngine_->TimerEvents(); }

    // ---- status setters (routing thread)
    void SetACDStatus(TDeviceQueueItem* device, int32_t status);
    void SetLocationStatus(TDeviceQueueItem* device, int32_t status);

    // ---- agent entry points: 0 posted, 1 wrong state, 2 no device, 3 already so
    int32_t AgentReady(TDeviceQueueItem* device);
    int32_t AgentNotReady(TDeviceQueueItem* device, const std::string& reasonCode);
    int32_t AgentNotReadySystem(TDeviceQueueItem* device, int32_t reason);
    int32_t AgentWorkNotReadyComplete(TDeviceQueueItem* device);
    int32_t AgentWorkReadyComplete(TDeviceQueueItem* device, std::unique_ptr<TCompletionEventRequest> request);
    int32_t AgentRemoteCallComplete(TDeviceQueueItem* device, TEventRequestType requestType);
    int32_t AgentInitialize(TDeviceQueueItem* device, bool status);
    int32_t AgentSystemCallRequest(uint8_t kind, TDeviceQueueItem* device, int32_t reasonCode, int32_t callIndex,
                                   int32_t transactionNumber, TBaseQueue* queue, TICDClientConn* client);

    // ---- request entry points
    void ProcessVoiceServerResponse(int32_t code, TICDCallItem* call, int64_t data, TDeviceQueueItem* device);
    void ProcessCallRequest(TBaseQueue* queue, std::unique_ptr<TCallEventRequest> request);
    void ProcessDeviceRequest(TDeviceQueueItem* device, std::unique_ptr<TDeviceEventRequest> request);
    void ProcessCallControlRequest(std::unique_ptr<TCallControlDeviceRequest> request);
    void GetSystemStatus();
    void GetQueuedCalls(TDeviceQueueItem* device, TBaseQueue* queue);
    void GetDeviceCalls(TDeviceQueueItem* device);

    // Marks the call and asks, as a call request of the queue, for the
    // deletion of its queued data.
    void DQDCP(TBaseQueue* queue, TICDCallItem* call);
    // Raises OnDeviceCallEvent for each current call of a device at which a
    // client is logged on.
    void ReportDeviceCalls(TDeviceQueueItem* device);
    // Accepts the device broadcast list; the engine keeps nothing of it.
    void UpdateBroadcastDevices(void* list) { (void)list; }
    // Sends an authorisation (39) or client matter (40) code, followed by
    // "#", on the call at the device; the result goes to CTRecoveryDP.
    void ICDDialFAC_CMC(TDeviceQueueItem* device, TICDCallItem* call, int32_t codeType, const std::string& code);

    // ---- client responses
    void PostClientResponse(TICDClientConn* client, int32_t resultCode, int32_t transactionNumber,
                            common::TDateTime time);
    void PostClientDataResponse(TICDClientConn* client, int32_t resultCode, const std::string& data,
                                int32_t transactionNumber, common::TDateTime time);
    // Answers the client the call holds, once.
    void ProcessClientCallResponse(TICDCallItem* call, int32_t resultCode, common::TDateTime time);
    // Answers the request's client once: clears it, then raises the response.
    void AnswerRequest(TClientRequest& request, int32_t resultCode);
    static int32_t MapCTErrorCode(int32_t code);

    // ---- the CT link (driver wrapper, login, callbacks)
    ITTSAPI* TTSAPI() const { return ctGateway_->API(); }
    void SetTTSAPI(std::unique_ptr<ITTSAPI> api) { ctGateway_->SetAPI(std::move(api)); }
    std::unique_ptr<ITTSAPI> TakeTTSAPI() { return ctGateway_->TakeAPI(); }
    const TEnvironmentOptions& Options() const { return options_; }
    void HookCTCallbacks();
    void UnhookCTCallbacks();  // all but the error callback
    int32_t LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                        std::string_view driverName, std::string_view password);
    int32_t LogoutServer();
    void CTDeviceEventNotify(const TTAPILineEvent& event);
    // The work a line event needs done off the routing thread (the caller's
    // contact look-up), run on the driver's thread before the event is
    // handed to the routing thread. Set and cleared under its own lock,
    // which a running one holds: clearing it waits for one in flight.
    void SetLineEventPrefetch(std::function<void(const TTAPILineEvent&)> prefetch);
    bool HasLineEventPrefetch();
    void CTSystemEventNotify(const TTAPIEnvironmentEvent& event);
    void CTErrorNotify(int32_t kind, const std::string& text);
    void CTConfirmationNotify(const TTAPIConfirmation& confirmation);
    void CTMediaEventNotify(const TTAPIMediaEvent& event);

    // ---- pending CT requests
    TICDCTEventList& CTRequests() { return ctGateway_->Requests(); }
    int32_t ResponseTimeoutMs() const;
    // `repeated`: the result of the recovery's own repeat (TICDCTEventItem::Repeated).
    void CTRecoveryDP(int32_t result, TICDCTEvent kind, int32_t retries, const std::string& destination,
                      TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call, bool repeated = false);
    void CTInlineRecoveryDP(TICDClientConn* client, int32_t transactionNumber, const std::string& destination,
                            TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call, TICDCTEvent kind,
                            int32_t result);
    void CTConfirmationEvent(const TTAPIConfirmation& confirmation);
    // Timer handler of teCTResponseExpiry; FIFO handler of teCTRecovery.
    void HandleCTResponseExpiry(TTimerEventQueueItem& event);
    void HandleCTRecovery(TTimerEventQueueItem& event);
    void CTGatewayRecoveryEventTerminate(TICDCallItem* call, TDeviceQueueItem* device);
    // True when `call` is still an item of one of the call lists and still
    // carries the CT identifier `callId` (the address alone may be reused).
    bool IsLiveCall(const TICDCallItem* call, int32_t callId) const;

    // ---- lists and fields
    // The queue engine: the queues, their distribution, the call timers,
    // the delivery of queued calls, the agent states, redirection and its
    // completion, the triggers and the in-queue voice. Callers reach its
    // routines here; the environment does not repeat them.
    TQueueEngine& Queues() { return *queueEngine_; }
    TICDCallList& CallList() { return callStore_->Calls(); }
    TICDCallList& SystemCallList() { return callStore_->SystemCalls(); }
    TDeviceQueueList& DeviceList() { return *deviceList_; }
    TResourcePool& ResourcePool() { return queueEngine_->ResourcePool(); }
    int32_t AssignCallIndex(TICDCallItem* call);
    int32_t DeviceIdleWrapup() const;
    void RecountAvailableAgents(TBaseQueue* queue);
    // Agent selection's record of change: every change that can make an
    // agent available for a call (a status, a logon, a PBX event, a
    // device's availability) moves the version on, so a queue's "no agent
    // available" found earlier in the same walk is known to still hold.
    void NoteAgentStateChange() { agentStateVersion_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t AgentStateVersion() const { return agentStateVersion_.load(std::memory_order_relaxed); }
    // The walk of waiting calls in progress (0: none). Only within a walk
    // may a queue answer "no agent" from what it found earlier; outside one
    // (and at the start of every walk) each selection tests every agent.
    uint64_t SelectionWalk() const { return selectionWalk_.load(std::memory_order_relaxed); }
    // Opens a walk for its lifetime (routing thread, routing lock held).
    class TSelectionWalk {
    public:
        explicit TSelectionWalk(TICDEnvironment& env) : env_(env)
        {
            env_.selectionWalk_.store(++env_.selectionWalks_, std::memory_order_relaxed);
        }
        ~TSelectionWalk() { env_.selectionWalk_.store(0, std::memory_order_relaxed); }
        TSelectionWalk(const TSelectionWalk&) = delete;
        TSelectionWalk& operator=(const TSelectionWalk&) = delete;

    private:
        TICDEnvironment& env_;
    };
    // A logon's device fields, written under the routing lock and the device
    // list's lock.
    void ApplyDeviceLogon(TDeviceQueueItem* device, const TDeviceLogon& logon);
    // The queues (ascending priority).
    TQueueList& QueueList() { return queueEngine_->QueueList(); }

    // ---- call timers and guards
    // True: the same request kind is already in progress for the call.
    bool CallStateAssignment(TICDCallItem* call, TICDCTEvent kind);
    // The agent side of a call given up: the call and the device forget
    // each other; with `stamp` the device's idle time starts now.
    void AgentCallPhysicalRouteUnassign(TICDCallItem* call, TDeviceQueueItem* device, bool stamp);

    // ---- queue rules (the CT link's thread or the routing thread, under the
    // routing lock)
    TCTEventContext CTEventContext;
    TICDFilterGroups& FilterGroups() { return queueEngine_->FilterGroups(); }
    TDataFilterGroups& DataFilterGroups() { return queueEngine_->DataFilterGroups(); }
    // True: the queue rules may go on for the context's event; false: the
    // event is a collision (settled here).
    bool ProcessQueuedCalls();
    // Matches the context's call against the call filters and starts it in
    // its queue.
    void ProcessQueueRules();
    void QueueRulesNewCall(TICDCallItem* call, int32_t eventCode);
    // Matches a data call against the data filters; true when a queue was
    // assigned.
    bool DataGatewayRules(TICDCallItem* call);
    void DataGatewaySend(TICDCallItem* call);
    // Records the connection as a system call of its device.
    void AssignSystemCall(TICDConnectionItem* connection);
    // Hands the context's call to the voice call processing.
    void ProcessVoiceCallEvent();
    // Offers the calls that lost their device to a double allocation to the
    // queue rules again, each once its device holds no system call; a call
    // that is gone or was started meanwhile is forgotten (routing thread,
    // under the routing lock).
    void RetryCollidedCalls();
    size_t CollidedCallCount() const { return collidedCalls_.size(); }

    // ---- new calls, call events and call deletion (routing thread)
    void HandleNewCall(TTimerEventQueueItem& event);
    // The arrival delay's timer: the start the delay held back.
    void HandleNewCallExpiry(TTimerEventQueueItem& event);
    void HandleCallEvent(TTimerEventQueueItem& event);
    void HandleDeleteCall(TTimerEventQueueItem& event);
    // Before a call is freed: no waiting agent-call event names it.
    void ForgetCallReferences(TICDCallItem* call);
    void DeleteRedirectionCallProcessing(TICDCallItem* call);
    void DeleteAgentCallProcessing(TICDCallItem* call, common::TDateTime time);
    void DeleteQueuedCallProcessing(TICDCallItem* call, common::TDateTime time);
    // Raises the state when the call has not reached its level yet.
    void RaiseCallState(TICDCallItem* call, TCallState state, common::TDateTime time);

    // ---- answer, hold and clear
    void CallAnswer(TICDCallItem* call);
    // The call's end at its queue, by the queue's kind.
    void FinishAgentCall(TICDCallItem* call, TBaseQueue* queue);
    void CallHolding(TICDCallItem* call);
    bool ClearSystemCall(TICDCallItem* call);
    void ClearRedirectionCall(TICDCallItem* call);
    void ClearVoiceCall(TICDCallItem* call);

    // ---- delivery events, system call status, transfer and redirection
    // detection, timer handlers (routing thread, routing lock held)
    // Registers the handlers of this block with the routing thread.
    void RegisterDeliveryHandlers();
    // teCallStatusAssign: a system call's progress at the agent.
    void HandleCallStatusAssign(TTimerEventQueueItem& event);
    void SystemCallExpiryProcessing(TICDCallItem* call, uint8_t reason);
    // teTransferDetect and teRedirectionDetect and their routines.
    void HandleTransferDetect(TTimerEventQueueItem& event);
    void HandleRedirectionDetect(TTimerEventQueueItem& event);
    // The steps of HandleRedirectionDetect for the redirection kinds that
    // take more than a few lines.
    void MoveDistribution(TICDCallItem* from, TICDCallItem* to, bool trace);
    void RedirectionDetectVoice(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source,
                                TDeviceQueueItem* current, bool trace);
    void RedirectionDetectHolding(const TRedirectionEvent* detected, TICDCallItem* newCall, TICDCallItem* oldCall,
                                  TDeviceQueueItem* source, bool trace);
    void RedirectionDetectAgentPickup(const TRedirectionEvent* detected, TICDCallItem* newCall, TICDCallItem* oldCall,
                                      TDeviceQueueItem* source, TDeviceQueueItem* current, common::TDateTime time,
                                      bool trace);
    void RedirectionDetectDevicePickup(const TRedirectionEvent* detected, TICDCallItem* newCall, TICDCallItem* oldCall,
                                       TDeviceQueueItem* source, TDeviceQueueItem* current, common::TDateTime time);
    void LinkCalls(TICDCallItem* oldCall, TICDCallItem* newCall);
    void TransferCallRouting(TICDCallItem* oldCall, TICDCallItem* newCall);
    void TransferInformationProcessing(TICDCallItem* oldCall, TICDCallItem* newCall, TDeviceQueueItem* device,
                                       bool answered, common::TDateTime time);
    void RedirectionDataMapProcessing(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source,
                                      TDeviceQueueItem* current);
    void RedirectionInformationProcessing(TICDCallItem* newCall, TICDCallItem* oldCall, TDeviceQueueItem* source,
                                          TDeviceQueueItem* current, bool report, int32_t eventCode, int32_t cause,
                                          common::TDateTime time);
    void LinkDetectedCalls(TICDCallItem* newCall, TICDCallItem* oldCall);
    void RedirectionDeliveredProcessing(TICDCallItem* call, int32_t eventCode, common::TDateTime time);
    // ---- client device and call-control requests, CT link events, device
    // monitoring and queries (routing thread; the call-control requests are
    // the CT gateway's)
    void RegisterDeviceHandlers();
    void HandleDeviceRequest(TTimerEventQueueItem& event);
    void HandleCallControlRequest(TTimerEventQueueItem& event);
    void HandleLostLinkEvent(TTimerEventQueueItem& event);
    void HandleMediaEvent(TTimerEventQueueItem& event);
    void HandleCallControl(TTimerEventQueueItem& event);
    void HandleCTEnvironmentSettings(TTimerEventQueueItem& event);
    void HandleSystemStatus(TTimerEventQueueItem& event);
    void HandleDeviceMonitoring(TTimerEventQueueItem& event);
    void HandleMonitorBLFDevices(TTimerEventQueueItem& event);
    void HandleStopDeviceMonitoring(TTimerEventQueueItem& event);
    void HandleQueuedCalls(TTimerEventQueueItem& event);
    void HandleDeviceCalls(TTimerEventQueueItem& event);
    // Raises OnCallInfoEvent toward the client logged on at the device for
    // each call waiting in the queue.
    void ProcessQueuedCallRequest(TDeviceQueueItem* device, TBaseQueue* queue);
    // The FIFO handler of an XML message request.
    void HandleMessageRequest(TTimerEventQueueItem& event);
    // The XML message routines of the paging link; unset ones do nothing.
    TXMLMessageRoutines XMLMessages;

    // ---- the XML message service (TICDEnvironmentXMLMessages*.cpp). The
    // paging library's callbacks copy what they are given and post it to
    // the routing thread's CT loop; everything below runs on the routing
    // thread under the routing lock.
    // Points XMLMessages, the close and shutdown seams and the refresh timer
    // at the routines below (construction).
    void RegisterXMLMessageRoutines();
    void StartUP();
    void SetXMLStatus(uint8_t status);
    std::string GetDBProperty(const std::string& name, const std::string& fallback);
    std::string GetConfiguration();
    void LoadDevices();
    void LoadGroups();
    void LoadReply();
    void Failover();
    void FailoverDevices();
    std::string GetDeviceSerialNo(const std::string& extension);
    void XMLLoggingEvent(const std::string& text);
    void XMLExceptionEvent(const std::string& text);
    int32_t ShutdownXMLMessages();
    void MessageServiceEvent(const common::TPagingEventRecord& record);
    void CreateXMLReply(const std::string& replyType, TMessageTransaction* transaction);
    void GenerateXMLReply(const std::string& replyType, TMessageEventRequest& request);
    void SendXMLMessage(TMessageEventRequest& request);
    void SendXMLMessageFFT(TMessageEventRequest& request);
    void SendXMLQueuedMessage(TTimerEventQueueItem* trigger);
    void SetupXMLDevice(TMessageTransaction* transaction, const std::string& extension, const std::string& group);
    void ReleaseXMLDevices(TMessageTransaction* transaction);
    void CancelXMLMessage(TICDCallItem* call);
    void CancelXMLObject(const std::string& reference);
    void RetractXMLTransaction(const std::string& reference, TMessageEventRequest* request);
    void CancelXMLTransaction(const std::string& reference, TMessageEventRequest* request);
    void RefreshXMLMessageDP(TDeviceQueueItem* device, int32_t eventCode);
    void RefreshXMLMessage(TDeviceQueueItem* device, int32_t kind);
    void UpdateXMLDevice(TMessageEventRequest& request);
    void UpdateXMLReplyMessage(TMessageEventRequest& request);
    void UpdateXMLGroup(TMessageEventRequest& request);
    void UpdateXMLGroupDevice(TMessageEventRequest& request);
    // The PBX named a phone anew: its MAC address in the directory and the
    // library follow.
    void XMLDeviceNameChange(TDeviceQueueItem* device, const std::string& deviceName);
    // A transaction of the list, nullptr when none has the reference.
    TMessageTransaction* FindXMLTransaction(const std::string& reference) const;
    size_t XMLTransactionCount() const { return xmlTransactions_.size(); }
    // The paging library file (tests); empty: the program folder's, else
    // the library path's.
    std::string PagingLibrary;
    TTPAGING* Paging() const { return paging_.get(); }
    int32_t DefaultPageTimeout = 30;
    int32_t DefaultPageCallTimeout = 30;
    // The "|X|" sink of the runtime log ("Messaging Process"); unset: none.
    void SetXMLTraceSink(TTraceSink sink);
    // Paging groups: reference to the group's phones by number (nullptr for
    // a number that is not monitored).
    std::map<std::string, std::map<std::string, TDeviceQueueItem*>> PagingGroups;
    // The configuration database's paging groups and their members, read
    // through the databases' fetches (bound at start-up).
    struct TPagingGroupRow {
        std::string Reference, Name, Location;
    };
    struct TPagingGroupMember {
        std::string ContactReference, NumberReference, BLF, DeviceNumber, DeviceType;
    };
    std::function<std::vector<TPagingGroupRow>()> FetchPagingGroups;
    std::function<std::vector<TPagingGroupMember>(const std::string& group)> FetchPagingGroupMembers;
    std::function<bool(const std::string& group, TPagingGroupRow& row)> FetchDirectoryGroup;

    // Runs a change of a queue's voice messages under the routing lock.
    void UpdateQueueVoiceMessages(TVoiceMessageList& list, const std::function<void(TVoiceMessageList&)>& change);

    // ---- in-queue voice (the queue engine's, TQueueEngineVoice.cpp;
    // routing thread, routing lock held). The voice server is reached only
    // through OnVoiceRequestEvent; its answers come back as teVoiceNotify.
    // Registers teVoiceCallEvent and teVoiceNotify and points the voice
    // seams at the routines below.
    void RegisterVoiceHandlers();
    // The queue's realtime waiting figures (calls that left it, their total
    // waiting seconds); false when the queue keeps no statistics record.
    std::function<bool(TBaseQueue*, int64_t& callsLeft, int64_t& waitSeconds)> QueueWaitStatistics;
    // Changes the queue's realtime count of calls holding a voice port.
    std::function<void(TBaseQueue*, int32_t delta)> CountQueueVoicePort;
    // Writes the queue's service state (indicator, redirection type and
    // destination) into its realtime record, which the queue records sent
    // to clients report.
    std::function<void(TBaseQueue*, const TQueueServiceStatus&)> StoreQueueServiceStatus;

    // ---- agent information events (the queue engine's handlers,
    // TQueueEngineAgentSessions.cpp; registered in TICDEnvironmentQueues.cpp)
    void RegisterAgentInfoHandlers();
    // Releases a call's connection at its device and tidies the connection
    // (and the call once it has none left) away; the CT link's call tracking
    // sets it. Unset: the agent session walk only releases the agent's calls.
    std::function<void(TICDConnectionItem*, const std::string& tag)> ReleaseConnection;

    TRoutingSeams Seams;

    // The default agent wrap-up and completion times (milliseconds) of
    // queues that set none; set by the configuration's activation.
    int32_t DefaultAgentWrapUpTime = 0;
    int32_t DefaultAgentCompletionTime = 0;
    // The step the last routine of the engine reached (exception reports).
    std::atomic<int32_t> DebugStep{0};
    // The number a handler passes to a CT request (at most 63 characters).
    TFixedText<63> DeviceNumberBuffer;

    std::atomic<bool> CTLinkUp{false};
    std::atomic<bool> DevicesMonitored{false};
    std::atomic<int32_t> MonitoredDeviceCount{0};
    std::atomic<bool> ShutdownUnderWay{false};
    // Set when the link is given up because no gateway device of the global
    // pool is monitored and in service; the start-up report names that cause.
    std::atomic<bool> NoGatewayOrPrequeueMonitored{false};
    std::atomic<uint8_t> CTLinkStatus{0};
    // The routing thread's CT logon failed before anything was bound to the
    // link's status event (set and read under the routing lock): whoever binds
    // the event delivers the failure then.
    bool UnheardLogonFailure = false;
    std::atomic<uint8_t> PagingStatus{0};
    std::atomic<bool> VoiceProcessingOn{false};
    TTimerEventQueueItem* PendingShutdownEvent = nullptr;
    TDeviceQueueItem* LastStatusDevice = nullptr;
    // The not-ready reason kind and reference of LastStatusDevice (0 and ""
    // without one), read by the agent status notification.
    void GetNotReadyReason(uint8_t& kind, std::string& reference) const;
    TBaseQueue* SystemCallQueue = nullptr;
    TBaseQueue* HoldingQueue = nullptr;
    std::string VoiceLocation;
    std::string MainDeviceGroup;
    TBaseQueue* DefaultServiceQueue = nullptr;  // the defaults' service queue, when live (routing lock)
    std::unique_ptr<TVoiceMessageItem> VoiceMessages[5];

private:
    // The queue engine's timer handlers send the environment's CT requests
    // and post its device events.
    friend class TQueueEngine;
    // The steps of HandleCallStatusAssign, one per request kind; the
    // request, its device and the agent call are in the shared state.
    struct TCallStatusAssign;
    void CallStatusCreate(TCallStatusAssign& s);
    void CallStatusAccept(TCallStatusAssign& s);
    void CallStatusReject(TCallStatusAssign& s);
    void CallStatusConnected(TCallStatusAssign& s);
    void CallStatusCompleted(TCallStatusAssign& s);
    // The steps of MessageServiceEvent, one per event type, and a reply's by
    // the transaction it ends.
    void PagingStatusEvent(const common::TPagingEventRecord& e);
    void PagingConfirmation(const common::TPagingEventRecord& e);
    void PagingFailure(const common::TPagingEventRecord& e);
    void PagingDeviceStatus(const common::TPagingEventRecord& e);
    void PagingMove(const common::TPagingEventRecord& e);
    void PagingReply(const common::TPagingEventRecord& e, std::unique_ptr<TMessageTransaction>& taken);
    void PagingOfferReply(const common::TPagingEventRecord& e, std::unique_ptr<TMessageTransaction>& taken,
                          int32_t callIndex);
    void PagingQueueCallReply(const common::TPagingEventRecord& reply, TMessageTransaction& t, int32_t callIndex);
    void PagingPhoneCallReply(const common::TPagingEventRecord& reply, TMessageTransaction& t, int32_t callIndex);
    // Calls out of the call list whose deletion event never ran, back into it.
    void AdoptCallsAwaitingDeletion();
    // The start of a queued call once any arrival delay is over.
    void StartQueuedCall(TICDCallItem* call, TBaseQueue* queue);
    // Stamps the call information from the matching filter.
    void StampFilter(TICDCallItem* call, TFilterItem* filter, bool copyTag, const char* tag1, const char* tag2);
    void PostDeviceEvent(TTimerEventType kind, TDeviceQueueItem* device, bool status, TEventRequestType rt,
                         int64_t data = 0);

    // A call that rang at a device holding a system call (collision mode
    // "None"), with the event it rang with: it waits for the device.
    // They are kept in the order they first collided, and indexed by call
    // and by device: a pass looks only at the devices holding waiting calls,
    // and a freed device only at its own calls, from the oldest.
    struct TCollidedCall {
        int32_t CallId;
        std::string Device;
        TTAPILineEvent Event;
    };
    void KeepCollidedCall();
    void ForgetCollidedCall(uint64_t Order);
    std::map<uint64_t, TCollidedCall> collidedCalls_;  // by order of arrival
    std::unordered_map<int32_t, uint64_t> collidedByCall_;
    std::unordered_map<std::string, std::set<uint64_t>> collidedAtDevice_;
    uint64_t nextCollidedOrder_ = 0;
    // The call being retried keeps its place if it collides again.
    int32_t retryingCallId_ = -1;
    uint64_t retryingOrder_ = 0;
    bool collided_ = false;  // the last ProcessQueuedCalls answered a collision left alone

    TEnvironmentOptions options_;
    common::IClock* clock_;
    void* mainThread_ = nullptr;
    TICDStaticDetails* staticDetails_;
    std::atomic<uint64_t> agentStateVersion_{1};
    std::atomic<uint64_t> selectionWalk_{0};
    uint64_t selectionWalks_ = 0;  // routing thread only
    // The driver wrapper and the pending CT requests.
    std::unique_ptr<TCTGateway> ctGateway_;
    // The call lists, the call index counter and their look-ups.
    std::unique_ptr<TCallStore> callStore_;
    // The 28 events, the trace sinks, the error reports and client answers.
    std::unique_ptr<TEventFanOut> eventFanOut_;
    // The queues and their filters, the resource pools, the timer list.
    std::unique_ptr<TQueueEngine> queueEngine_;
    std::unique_ptr<TOfflineEventQueueList> offlineEvents_;
    std::unique_ptr<TDeviceQueueList> deviceList_;
    // The XML message service.
    std::unique_ptr<TTPAGING> paging_;
    std::map<std::string, std::unique_ptr<TMessageTransaction>> xmlTransactions_;
    std::mutex xmlSinkLock_;  // never held while another is taken
    TTraceSink xmlSink_;
    void XMLTrace(const std::string& text) noexcept;
    bool XMLRunning() const { return PagingStatus.load() == paging::mssRunning; }
    void AnswerTransaction(TMessageTransaction& transaction, int32_t code, bool withReference);
    void ReplyItemInServiceQueue(const std::string& callingNumber, const std::string& calledNumber, int32_t priority,
                                 const std::string& userReference,
                                 const std::function<void(TICDCallInformation&)>& packets);
    void DestroyXMLTransaction(const std::string& reference);
    // Inside a catch block of a service step: the report and the trace.
    void ServiceStepFailed(const char* name) noexcept;
    void TakeBackXMLTransaction(bool retract, const std::string& reference, TMessageEventRequest* request);
    std::unique_ptr<TICDRouteThread> routeThread_;

public:
    // ---- the 28 events, held by the event fan-out (declared after it, so
    // that each name binds to the fan-out's member); set, cleared and raised
    // as before.
    decltype(TEventFanOut::OnCallTagsEvent)& OnCallTagsEvent = eventFanOut_->OnCallTagsEvent;
    decltype(TEventFanOut::OnDeviceFeatureEvent)& OnDeviceFeatureEvent = eventFanOut_->OnDeviceFeatureEvent;
    decltype(TEventFanOut::OnAgentCallInfoEvent)& OnAgentCallInfoEvent = eventFanOut_->OnAgentCallInfoEvent;
    decltype(TEventFanOut::OnQueueRoutedEvent)& OnQueueRoutedEvent = eventFanOut_->OnQueueRoutedEvent;
    decltype(TEventFanOut::OnDeviceRoutedEvent)& OnDeviceRoutedEvent = eventFanOut_->OnDeviceRoutedEvent;
    decltype(TEventFanOut::OnAgentStatusEvent)& OnAgentStatusEvent = eventFanOut_->OnAgentStatusEvent;
    decltype(TEventFanOut::OnCallStateEvent)& OnCallStateEvent = eventFanOut_->OnCallStateEvent;
    decltype(TEventFanOut::OnAgentCallStateEvent)& OnAgentCallStateEvent = eventFanOut_->OnAgentCallStateEvent;
    decltype(TEventFanOut::OnCallTransferEvent)& OnCallTransferEvent = eventFanOut_->OnCallTransferEvent;
    decltype(TEventFanOut::OnCallRedirectionEvent)& OnCallRedirectionEvent = eventFanOut_->OnCallRedirectionEvent;
    decltype(TEventFanOut::OnVoiceRequestEvent)& OnVoiceRequestEvent = eventFanOut_->OnVoiceRequestEvent;
    decltype(TEventFanOut::OnClientResponseEvent)& OnClientResponseEvent = eventFanOut_->OnClientResponseEvent;
    decltype(TEventFanOut::OnCallInfoEvent)& OnCallInfoEvent = eventFanOut_->OnCallInfoEvent;
    decltype(TEventFanOut::OnCTServerStatusEvent)& OnCTServerStatusEvent = eventFanOut_->OnCTServerStatusEvent;
    decltype(TEventFanOut::OnCallInfoChangeEvent)& OnCallInfoChangeEvent = eventFanOut_->OnCallInfoChangeEvent;
    decltype(TEventFanOut::OnCallInfoChangeExEvent)& OnCallInfoChangeExEvent = eventFanOut_->OnCallInfoChangeExEvent;
    decltype(TEventFanOut::OnQueueCallChangeEvent)& OnQueueCallChangeEvent = eventFanOut_->OnQueueCallChangeEvent;
    decltype(TEventFanOut::OnDeviceCallEvent)& OnDeviceCallEvent = eventFanOut_->OnDeviceCallEvent;
    decltype(TEventFanOut::OnDeviceMonitoredQuery)& OnDeviceMonitoredQuery = eventFanOut_->OnDeviceMonitoredQuery;
    decltype(TEventFanOut::OnDeviceCCEvent)& OnDeviceCCEvent = eventFanOut_->OnDeviceCCEvent;
    decltype(TEventFanOut::OnDeviceMCEvent)& OnDeviceMCEvent = eventFanOut_->OnDeviceMCEvent;
    decltype(TEventFanOut::OnCompletionEvent)& OnCompletionEvent = eventFanOut_->OnCompletionEvent;
    decltype(TEventFanOut::OnRouteGatewayEvent)& OnRouteGatewayEvent = eventFanOut_->OnRouteGatewayEvent;
    decltype(TEventFanOut::OnQueueStatusEvent)& OnQueueStatusEvent = eventFanOut_->OnQueueStatusEvent;
    decltype(TEventFanOut::OnCTEnvironmentEvent)& OnCTEnvironmentEvent = eventFanOut_->OnCTEnvironmentEvent;
    decltype(TEventFanOut::OnCTCallEvent)& OnCTCallEvent = eventFanOut_->OnCTCallEvent;
    decltype(TEventFanOut::OnCTMediaEvent)& OnCTMediaEvent = eventFanOut_->OnCTMediaEvent;
    decltype(TEventFanOut::OnErrorEvent)& OnErrorEvent = eventFanOut_->OnErrorEvent;
};

}  // namespace server
