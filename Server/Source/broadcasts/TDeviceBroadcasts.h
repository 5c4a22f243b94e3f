// TDeviceBroadcasts: the main service thread's device-side traffic to the
// clients: the PBX's raw CT events streamed to the clients that tap a device
// or the CT link as a whole (record 224), the router's hooks into the device
// broadcast entries (watched, changed calls, message lines), the caller
// look-up of each new call instance (number tables, agent names, contacts as
// call data packets), the device information record (93) of park and agent
// devices, and the removal of every tap of a client that goes.
//
// Created by the start-up once the router and the client protocol server
// exist; Bind() points the router's and the CT link's events at the
// handlers, Unbind() clears them. The object must outlive the binding.
//
// Threads: the CT and router handlers run on the thread that raises the
// event (the routing thread or a CT link handler); a streaming routine with
// a target client runs on the caller's thread (the client protocol server's
// read thread). No handler throws back into its caller: a failure is traced
// and written as one run error file record.
//
// Locks: the routing lock first wherever the phones' calls, connections or
// messages or the queues' calls and agents are read (the device status run,
// the statistics and wallboard runs, the snapshot, the audiences' join
// pictures), then the realtime lock (never a queue's lock inside it: the
// routing thread takes the realtime lock inside a queue's), then the device broadcast list's
// own lock around its entries; the client
// connection list's lock while the park device record goes to every client;
// the park device pool's lock while its records are built (sent after it is
// released); each tapping list is locked by the server's tapping send; the
// CT link tapping list and the clients' tapped-object lists by their own
// locks. None is held across another component's call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/broadcasts/TContactLookupCache.h"
#include "Server/Source/model/CommonModel.h"
#include "common/platform/TDateTime.h"
#include "Server/Source/model/TRankedMutex.h"

struct TTAPILineEvent;

namespace common {
class IClock;
}  // namespace common

namespace server {

class TDeviceQueueItem;
class TICDAgentDetails;
class TRequestDispatcher;
struct TMainServiceHooks;
struct TServiceStatusFacts;
struct TRealtimeQueueAgentHandlingItem;
class TRealtimeDeliveryItem;
class TICDQueueDetails;
class TICDReasonCodeDetails;
class TICDCallInformation;
class TICDCTCallTracker;
class TICDCTLink;
class TICDClientConn;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDServer;

// Where the caller look-up finds contacts: the server's own contact summary
// (native or summary) or the external contact database's Person table.
enum TContactDatabaseType : int32_t { cdbtNative = 0, cdbtSummary = 1, cdbtPerson = 2 };

// The key of the CT link in a client's tapped-object list.
inline constexpr const char* CTLinkTapKey = "CTLINK";

class TDeviceBroadcasts {
public:
    // The client sends the routines use, the client protocol server's by
    // default (Bind fills the empty ones); tests put recorders in.
    struct TSends {
        std::function<void(TICDClientConn*, const std::string& record)> ToClient;
        std::function<void(TGenericPointerList<TICDClientConn>&, const std::string& record)> Tappers;
        std::function<void(const std::string& record)> GeneralBroadcast;
        // The server's next own invoke identifier.
        std::function<int32_t()> NextInvoke;
        // A request's confirmation and failure.
        std::function<void(TICDClientConn*, int32_t invokeId)> Confirm;
        std::function<void(TICDClientConn*, int32_t invokeId, uint16_t code)> Fail;
        // A service status to every client (service, status, reason); unset:
        // the thread's service status broadcast with its reason.
        std::function<void(const std::string& service, int32_t status, int64_t reason)> ServiceStatus;
        // A statistics stream to one client, dropped when its socket is
        // blocked; unset: the server's disposable send.
        std::function<void(TICDClientConn*, const std::string& record)> Disposable;
    };

    // None owned; all must outlive this object. ctLink may be nullptr.
    TDeviceBroadcasts(TICDMainServiceThread& thread, TICDEnvironment& router, TICDServer& server,
                      TICDCTLink* ctLink = nullptr);
    ~TDeviceBroadcasts();
    TDeviceBroadcasts(const TDeviceBroadcasts&) = delete;
    TDeviceBroadcasts& operator=(const TDeviceBroadcasts&) = delete;

    void Bind();
    void Unbind();
    // Points the call tracker's notifications (line, feature and media
    // events of tapped devices, device features, caller numbers, changed
    // calls) at the handlers below; Unbind clears them. The tracker raises
    // them on the routing thread under the routing lock: the caller binds
    // before that thread runs or holds that lock.
    void BindCallTracker(TICDCTCallTracker& tracker);
    static void UnbindCallTracker(TICDCTCallTracker& tracker);

    TSends Sends;
    // Clients tapping the CT link as a whole (locked).
    TRankedList<TGenericPointerList<TICDClientConn>, TLockRank::TapperList> CTLinkTappingClients{true};

    // --- CT event streaming (record 224) ---
    void CTEnvironmentNE(bool global, const std::string& destination, int32_t state, int32_t systemEvent,
                         int32_t systemSubType, int32_t systemType, TDeviceQueueItem* device);
    void CTCallNE(TDeviceQueueItem* device, const std::string& instigatingDevice, int32_t state, int32_t cause,
                  int32_t secondaryCallId, int32_t primaryCallId, const std::string& callee, const std::string& caller,
                  TICDCallInformation* info, int32_t callMedia, int32_t event, int32_t processType);
    void CTMediaNE(TDeviceQueueItem* device, int32_t digit, int32_t value2, int32_t value, int32_t callId,
                   int32_t mediaEvent);
    // The same with a target client (nullptr: the tapping lists).
    void CTEnvironmentStreaming(bool global, const std::string& destination, int32_t state, int32_t systemEvent,
                                int32_t systemSubType, int32_t systemType, TDeviceQueueItem* device,
                                TICDClientConn* target);
    void CTCallStreaming(TDeviceQueueItem* device, const std::string& instigatingDevice, int32_t state,
                         int32_t cause, int32_t secondaryCallId, int32_t primaryCallId, const std::string& callee,
                         const std::string& caller, TICDCallInformation* info, int32_t callMedia, int32_t event,
                         int32_t processType, TICDClientConn* target);
    void CTMediaStreaming(TDeviceQueueItem* device, int32_t digit, int32_t value2, int32_t value, int32_t callId,
                          int32_t mediaEvent, TICDClientConn* target);

    // --- the router's device broadcast hooks ---
    bool DeviceWatchedNE(TDeviceQueueItem* device);
    void DeviceCCNE(TDeviceQueueItem* device, int32_t callInstance);
    void DeviceMCNE(TDeviceQueueItem* device, const std::string& text);

    // --- caller look-up ---
    void CINE(TICDCallInformation* info);
    void CINEPersonLookup(TICDCallInformation* info);
    void CINEQUARNContactLookup(TICDCallInformation* info);
    // The CT driver's thread, before the line event goes to the routing
    // thread: fills the contact answers the event's calling and called
    // numbers may need (both forms of each, from the contact summary and,
    // while it is connected, the outside person database) unless fresh ones
    // are held. The look-ups above read only these answers.
    void PrefetchContacts(const TTAPILineEvent& record);
    TContactLookupCache& ContactAnswers() { return contactAnswers_; }
    // A contact change notice: every answer held, and the summary copy the
    // look-ups answer from, are asked again at the next event.
    void ContactsChanged();

    // --- device information (record 93) ---
    void EnumerateParkDevice(TDeviceQueueItem* device);
    void EnumerateParkDevices(TICDClientConn* client);
    void PostDeviceFeatureInformation(TICDClientConn* client, TDeviceQueueItem* device);
    void DeviceFeatureNE(TDeviceQueueItem* device, common::TDateTime time);
    // One whole record 93 of the device with its header.
    static std::string DeviceStatusRecord(TDeviceQueueItem* device, int32_t invokeId);

    // --- tapping (request 602) and event enabling (request 604) ---
    void TappingRequest(TICDClientConn* client, int32_t invokeId, std::string_view record);
    // 0 or the error code.
    int32_t AgentTappingtDecisionProcess(TICDClientConn* client, TICDAgentDetails* agent, bool interest,
                                         const std::string& reference);
    void AgentTappingStartInformation(TICDClientConn* client, TICDAgentDetails* agent);
    void QueueTappingDP(TICDClientConn* client, int32_t invokeId, bool interest, const std::string& reference);
    void DeviceTappingDP(TICDClientConn* client, int32_t invokeId, bool interest, const std::string& reference);
    void ICDEnableEvent(TICDClientConn* client, int32_t invokeId, std::string_view record);
    // Fills (and empties) the dispatcher's rows of requests 602 and 604.
    void BindRequests(TRequestDispatcher& dispatcher);
    static void UnbindRequests(TRequestDispatcher& dispatcher);

    // The read permission of a permission group on a device (unset: none
    // without a group, any group for an empty number, else the group's
    // community right on the device, which full access grants).
    std::function<bool(const std::string& group, const std::string& number)> DevicePermission;
    // Logs a linked supervisor or wallboard client out (the client sessions'
    // logout, with the instigator); unset: only its state changes.
    std::function<void(TICDClientConn*, uint16_t instigator)> LogoutLinkedClient;
    // Whether the calendar client and the presence manager run (the logon's
    // "EXCHANGE" and "PRESENCE" facts); unset: down.
    std::function<bool()> CalendarRunning;
    std::function<bool()> PresenceRunning;

    // --- device status stream and audiences ---
    // The changes of the watched devices since the last run to the operator
    // consoles (nothing without changes); main service thread, under the
    // routing lock and then the realtime lock (so is the reset).
    void PrepareDeviceStatusInformation();
    // Drops every pending change while no operator watches.
    void ResetDeviceStatusInformation();
    // The snapshot of every watched device to one client.
    void SendBLFDeviceObject(TICDClientConn* client);
    // The audiences of the client's type, joined while it is connected and
    // logged in, left otherwise.
    void UpdateRealtimeSubscriptions(TICDClientConn* client);
    // The audiences of the client's broadcast flags.
    void BroadcastDP(TICDClientConn* client, int32_t flags);
    // Request 600.
    void ICDConsolidatedInformationRequest(TICDClientConn* client, int32_t invokeId, std::string_view record);
    // Record 605 of the entry to the agent-queue statistics audience; clears
    // the entry's changed flag.
    void SendRealtimeAgentQueueStats(TRealtimeQueueAgentHandlingItem* item);
    // Request 601: whether the device is free, or why not.
    void ICDDevicestatusRequest(TICDClientConn* client, int32_t invokeId, std::string_view record);
    // The general server information of a client that joined its audience:
    // every other session's records, then the posts of PostGeneralInformation.
    void PrepareGeneralServerInformation(TICDClientConn* client);
    void BroadcastServerSessionInformation(TICDClientConn* client);
    // The active queues, not-ready reasons and hot-desking details of the
    // client sessions, posted to the client; unset: not posted.
    std::function<void(TICDClientConn*)> PostGeneralInformation;
    // Record 18 of an amended or deleted not-ready reason (with the data
    // state value) to the general information audience.
    void ICDPostANRDetailsBroadcast(TICDReasonCodeDetails* reason, uint16_t value);
    // Record 8 of an amended queue to the general information audience.
    void BroadcastQueueDetails(TICDQueueDetails* queue);
    // The logging database's size and free space, kept below and told as
    // the "LOGDRIVE" service status (main service thread).
    void PrepareSystemStatusBroadcast();
    std::atomic<int64_t> LoggingDatabaseSize{0};        // bytes
    std::atomic<int64_t> ConfigurationDatabaseSize{0};  // bytes, for a database file
    std::atomic<int64_t> LogDriveFree{0};
    std::atomic<bool> LogDriveInMegabytes{true};        // else bytes
    // What the system status post at a client's logon tells of the
    // server's services: the recording interface, the three databases'
    // connections, the contact database's type, the free space above as
    // last measured (none before the first check) and the voice server
    // client's state. The calendar and presence states are not reachable
    // from here and stay down.
    TServiceStatusFacts ServiceStatusFacts();
    // --- statistics streams (main service thread, under the routing lock and
    // then the realtime lock) ---
    void BroadcastStatusStatistics();
    void BroadcastAgentWallboard();
    void BroadcastFullWallboard();
    void BroadcastFullStatistics();
    // The full statistics with every agent-queue record, to one client that
    // joined the agent-queue statistics.
    void PrepareInitialRealtimeAgentQueueInformation(TICDClientConn* client);
    // A queue entry's logged-in and available agents from its routing
    // queue's agent list (ICD queues), operator list (console and service
    // queues) or application connection (application queues: 1 while it is
    // up and logged in, else 0); other kinds keep their figures.
    void RecountDeliveryItem(TRealtimeDeliveryItem* item);
    // Seconds since the earliest waiting call of the entry's queue entered it.
    // Under the routing lock (the queue's own lock is not taken: the caller
    // may hold the realtime lock, which ranks below it).
    int32_t CurrentLongestWait(TRealtimeDeliveryItem* item);
    // The summary rows of the queues' agents, their voice requests and the
    // voice ports' use to the logging database's journal (main service
    // thread).
    void SummaryRefresh();
    // The clock of the statistics' seconds (nullptr: the process clock).
    common::IClock* Clock = nullptr;

    // The thread's device status, statistics and system status runtime work.
    void InstallHooks(TMainServiceHooks& hooks);

    // --- removal of a client's taps; false on success, true after an error ---
    bool RemoveAllTappedDeviceLinksFromClient(TICDClientConn* client);
    bool RemoveAllTappedAgentLinksFromClient(TICDClientConn* client);
    bool RemoveAllTappedQueueLinksFromClient(TICDClientConn* client);

    // Main-process trace lines; unset: the thread's main trace while it is on.
    std::function<void(const std::string&)> OnTrace;
    // One error file record (code, sub-code, description, information).
    // Optional by design: unset, the record goes to the run-error log.
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> OnRunError;

private:
    bool Tracing() const;
    void Trace(std::initializer_list<std::string_view> fields);
    void Failed(std::initializer_list<std::string_view> trace, const std::string& code, const std::string& subCode,
                const std::string& message, const std::string& information, std::string_view after = {});
    int32_t NextInvoke();
    // The record to the target, or to the list.
    void Deliver(const std::string& record, TICDClientConn* target, TGenericPointerList<TICDClientConn>* list);
    // The agent's full name when the number is a monitored agent device with a client.
    std::string AgentNameOfDevice(const std::string& number, bool& found);
    void ContactLookup(TICDCallInformation* info, bool person);
    TContactLookupCache contactAnswers_;
    void Confirm(TICDClientConn* client, int32_t invokeId);
    void Fail(TICDClientConn* client, int32_t invokeId, int32_t code);
    bool DeviceReadPermission(const std::string& group, const std::string& number);
    void EnumerateQueueCalls(TICDClientConn* client, const std::string& reference);
    // Ends a tap that both sides hold (the client's entry, the object's
    // tappers) and confirms; otherwise refuses with "no change".
    void EndTap(TICDClientConn* client, int32_t invokeId, const std::string& key,
                TGenericPointerList<TICDClientConn>& tappers, const char* tag, const char* success);
    // The device's present state as environment and call events to the client.
    void DeviceStartPicture(TICDClientConn* client, TDeviceQueueItem* device);
    // The audience of one broadcast flag bit.
    std::vector<TICDClientConn*>& Audience(int bit);
    void SendToAudience(const std::vector<TICDClientConn*>& audience, const std::string& stream);
    void SendDisposable(const std::vector<TICDClientConn*>& audience, const std::string& stream);
    // One type-86 record per handling entry.
    std::string HandlingRecords(uint32_t invoke, bool initial = false);
    // The trace of a failed section of a statistics stream; the initial
    // picture names the section without its dots and adds the message.
    void SectionFailed(std::string_view section, bool initial, bool withMessage);
    common::TDateTime Now() const;
    // The full statistics stream up to its end marker (the initial picture
    // carries no average abandon wait).
    std::string FullStatistics(uint32_t invoke, bool initial);
    std::string AgentQueueStatsRecord(const TRealtimeQueueAgentHandlingItem& item);
    // The system entry's agents: agent devices of the router, and which are available.
    void RecountSystem(TRealtimeDeliveryItem* system);
    // Recounts a queue entry from its queue's agents or operators, with one
    // type-91 record per node into `stream` when one is given.
    void QueueAgentRecords(TRealtimeDeliveryItem* item, uint32_t invoke, std::string* stream);
    // Each ICD queue entry recounted, then its record appended by `append`;
    // a failing entry is traced with the section and the walk goes on.
    void ForEachICDQueue(const char* section, const std::function<void(TRealtimeDeliveryItem&)>& append);

    TICDMainServiceThread& thread_;
    TICDEnvironment& router_;
    TICDServer& server_;
    TICDCTLink* ctLink_;
    // Per watched device number: each call's state as last broadcast (call
    // index to state). Under the device broadcast list's lock.
    std::map<std::string, std::map<int32_t, int32_t>> lastStates_;
    // Per watched device number: each shown message (by reference) and the
    // invoke identifier of the run that carried it (0 never, -1 dropped
    // while no operator watched). The object tells a new message that
    // reuses a reference. Under the device broadcast list's lock.
    struct TSentMessage {
        const void* Object = nullptr;
        int32_t Invoke = 0;
    };
    using TSentMessages = std::map<std::string, TSentMessage>;
    std::map<std::string, TSentMessages> sentMessages_;
};

}  // namespace server
