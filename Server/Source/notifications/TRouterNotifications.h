// TRouterNotifications: the main service thread's answers to the router's
// notifications about calls, queues, agents and the CT link. Each handler
// turns one notification into the call's history (a header per call and
// category in the realtime state's call list, rows handed to the databases
// object's update journal), the realtime statistics of the queues, agents,
// queue memberships and the whole system, and the records sent to the
// clients of the client protocol server.
//
// Created by the start-up once the router, the client protocol server and
// the thread's realtime state exist; Bind() points the router's events at
// the handlers, Unbind() clears them (before the router or this object goes).
// The object must outlive the binding.
//
// Threads: every handler runs on the thread that raises the event (the
// routing thread in a routing pass with the routing lock held, or a CT link
// handler) and never throws back into the router: a failure is traced and
// written as one run error file record.
//
// Locks: the statistics counters (queue, system, agent and membership) are
// changed only under the realtime details' lock, which the statistics
// broadcasts hold while they read them. Order: routing lock (held by the
// router), then the realtime lock, then one list lock (call list, client
// connection list, a queue's device list, the extension directory, the
// gateway store); a send takes the addressed tapping list's lock last. No
// send runs while the realtime lock is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Server/Source/model/CommonModel.h"
#include "common/SeamMembers.h"
#include "common/platform/TDateTime.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TBaseQueue;
class TDeviceQueueItem;
class TGatewayTransactionObject;
class TICDAgentDetails;
class TICDCallHeaderLog;
class TICDCallInformation;
class TICDClientConn;
class TICDDatabases;
class TICDEnvironment;
class TICDMainServiceThread;
class TICDQueueDetails;
class TICDServer;
class TQueueAgentDeviceInstance;
class TRealtimeDeliveryItem;
class TRealtimeHandlingItem;
struct TICDCallItemLog;
struct TRealtimeQueueAgentHandlingItem;

// Kinds of the queue call information.
enum TQueueCallNotification : int32_t { qcnQueued = 0, qcnFinished = 1, qcnOffering = 2 };
// Kinds of the call information of a queue for one client.
enum TCallInfoEventType : int32_t { cetQueued = 0, cetFinished = 1 };
// Agent status notification: event types and states.
enum TAgentEventType : int32_t { aetICD = 0, aetLocation = 1 };
enum TAgentStatusState : int32_t {
    aeNotReady = 0,
    aeNull = 1,
    aeReady = 2,
    aeWorkNotReady = 3,
    aeWorkReady = 4,
    aeProcessing = 5,
};

class TRouterNotifications {
public:
    // The client sends the handlers use, the client protocol server's by
    // default (Bind fills the empty ones); tests put recorders in.
    struct TSends {
        // A built type-17 record to a logged-in client and its agent's tappers.
        std::function<void(TICDClientConn*, std::string& record)> AgentCallInfoStream;
        // A type-17 record built for one client (event code, call category,
        // origin, call information, value, number, extra).
        std::function<void(TICDClientConn*, uint16_t code, int32_t category, uint16_t origin, TICDCallInformation*,
                           int32_t value, int32_t number, int32_t extra)>
            AgentCallInfo;
        // A buffer to every client of a tapping list.
        std::function<void(TGenericPointerList<TICDClientConn>&, const std::string& record)> Tappers;
        // A queued send to one client.
        std::function<void(TICDClientConn*, const std::string& record)> ToClient;
        std::function<void(TICDClientConn*, int32_t invokeId)> Confirm;
        std::function<void(TICDClientConn*, int32_t invokeId, uint16_t errorCode)> Fail;
        std::function<void(TICDClientConn*, int32_t invokeId, std::string_view text)> ConfirmWithData;
        // The 24-byte agent state record to the client itself.
        std::function<void(TICDClientConn*, uint16_t state, uint16_t flag)> AgentState;
        // The service status broadcast (service name, status).
        std::function<void(const std::string& service, int32_t status)> ServiceStatus;
        // An agent's availability to its colleagues (the client sessions'); empty: not told.
        std::function<void(TICDClientConn*, bool available)> ColleagueAvailable;
        // A gateway transaction's result to the gateway client (the client
        // protocol server's); empty: only the store is updated.
        std::function<void(TICDClientConn* gateway, const std::string& transactionId, int32_t outcome)>
            GatewayResult;

        // Every send, for the start-up check.
        TSeamMembers Members() const
        {
            return {
                BRENVO_SEAM(AgentCallInfoStream), BRENVO_SEAM(AgentCallInfo), BRENVO_SEAM(Tappers),
                BRENVO_SEAM(ToClient),            BRENVO_SEAM(Confirm),       BRENVO_SEAM(Fail),
                BRENVO_SEAM(ConfirmWithData),     BRENVO_SEAM(AgentState),    BRENVO_SEAM(ServiceStatus),
                BRENVO_SEAM(ColleagueAvailable),  BRENVO_SEAM(GatewayResult),
            };
        }
    };

    TRouterNotifications(TICDMainServiceThread& thread, TICDEnvironment& router, TICDServer& server);
    ~TRouterNotifications();
    TRouterNotifications(const TRouterNotifications&) = delete;
    TRouterNotifications& operator=(const TRouterNotifications&) = delete;

    // Points the router's notification events at the handlers (and fills
    // the empty sends from the client protocol server); Unbind clears them.
    void Bind();
    void Unbind();

    TSends Sends;
    // The gateway transaction store of RGNE; nullptr: RGNE finds nothing.
    TGatewayTransactionObject* GatewayTransactions = nullptr;

    // --- router notification handlers (the router's thread) ---
    void QCI(TBaseQueue* queue, TICDCallInformation* info, int32_t kind, common::TDateTime time);
    void QCCNERouter(TBaseQueue* queue, TICDCallInformation* info, int32_t data, int32_t cause,
                     common::TDateTime time);
    void RQSSNE(TICDQueueDetails* details);
    void CallInfoNE(TICDClientConn* client, TBaseQueue* queue, common::TDateTime time, int32_t reference,
                    int32_t data, int32_t kind, TICDCallInformation* info);
    void CallInfoChangeNE(TDeviceQueueItem* device, common::TDateTime time, TICDCallInformation* info);
    void CallInfoChangeNEEx(TDeviceQueueItem* device, common::TDateTime time, int32_t cause,
                            TICDCallInformation* info);
    void ClientResponseNE(TICDClientConn* client, int32_t result, const std::string* data, int32_t invokeId);
    void RGNE(TICDCallInformation* info, int32_t outcome);
    void CTServerStatusNE(bool status, int32_t kind);

    void AgentCallNE(TQueueAgentDeviceInstance* membership, common::TDateTime time, int32_t cause,
                     int32_t expiryKind, int32_t event, TICDCallInformation* info, bool messageCall);
    void AgentCallInfoNE(TDeviceQueueItem* device, int32_t deviceEvent, common::TDateTime time, int32_t cause,
                         int32_t extra, TICDCallInformation* info);
    void DeviceCallNE(TDeviceQueueItem* device, TICDCallInformation* info, common::TDateTime time, int32_t cause,
                      int32_t deviceEvent, int32_t monitor);

    void RQNE(TBaseQueue* queue, common::TDateTime time, int32_t reason, TICDCallInformation* info);
    void RDNE(const std::string& device, common::TDateTime time, int32_t reason, TICDCallInformation* info);
    void CSNE(bool messageCall, common::TDateTime time, int32_t state, TICDCallInformation* info);
    void RANE(int32_t eventType, common::TDateTime time, TDeviceQueueItem* device, int32_t state);
    void RCTNE(TICDCallInformation* source, TICDCallInformation* primary, common::TDateTime time,
               int32_t transferType, TDeviceQueueItem* destinationDevice, TICDCallInformation* destination,
               TDeviceQueueItem* controllingDevice, TICDCallInformation* secondary);
    void RCRNE(TICDCallInformation* source, TICDCallInformation* oldCall, common::TDateTime time, int32_t cause,
               TDeviceQueueItem* destinationDevice, TICDCallInformation* newCall,
               TDeviceQueueItem* controllingDevice);
    void CompletionNE(int32_t type, common::TDateTime time, void* request, TQueueAgentDeviceInstance* membership,
                      TICDCallInformation* info, TBaseQueue* queue);

    // --- call history (the caller's thread; exceptions go to the caller) ---
    TICDCallHeaderLog* DBCallUpdateCreate(TICDCallInformation* info, common::TDateTime time);
    void DBCallUpdateFill(TICDCallHeaderLog* header, TICDCallInformation* info);
    void DBCallUpdateFinish(TICDCallHeaderLog* header, common::TDateTime time);
    // The new header.
    TICDCallHeaderLog* DBCallUpdateChangeCategory(TICDCallHeaderLog* oldHeader, const TICDCallItemLog& routingItem,
                                                  common::TDateTime time, TBaseQueue* queue,
                                                  TICDCallInformation* info);
    void UAC(TICDCallInformation* info);
    // The call's live header, nullptr when it has none; a link to a header
    // that was freed since (a copy of the call information may keep one) is
    // cleared.
    TICDCallHeaderLog* Header(TICDCallInformation* info);
    // At the server's stop, once the router and the client protocol server
    // are gone: every open call history ends with a "TERM" row and every
    // logged-on agent with "LOGOF" and one "QSTAT" per joined queue (rows
    // journaled only with database updates on).
    void ShutdownDBObjects();

    // The service level figures of a first connection, counted into R.
    static void ServiceLevel(TRealtimeDeliveryItem& r, const TICDQueueDetails& thresholds, int32_t absolute,
                             int32_t relative);

private:
    bool HistoryOn() const;
    TICDDatabases* Databases() const;
    // Trace fields are built only when the trace is on: every call event
    // passes here, and with the trace off their texts were built for nothing.
    bool Tracing() const;
    void Trace(std::initializer_list<std::string_view> fields);
    // The common exception tail: trace and one run error file record.
    void Failed(const char* tag, const std::string& message, const char* code, const std::string& subCode,
                const std::string& information);
    std::string CallInfoLine(TICDCallInformation* info, int32_t event);

    // Statistics records (read and changed under the realtime lock).
    TRealtimeDeliveryItem* QueueStats(TBaseQueue* queue) const;
    TRealtimeDeliveryItem* SystemStats() const;
    static TRealtimeHandlingItem* AgentStats(TICDAgentDetails* agent);
    // The agent's current call, counted on the headers it leaves and takes.
    static void SetCurrentCall(TRealtimeHandlingItem& agent, TICDCallHeaderLog* call);
    static TRealtimeQueueAgentHandlingItem* MembershipStats(TQueueAgentDeviceInstance* membership);
    // Runs `change` under the realtime lock.
    void Count(const std::function<void()>& change);
    TICDAgentDetails* AgentOfQueue(TBaseQueue* queue) const;

    // A call history item with the event time and the call's numbers.
    std::unique_ptr<TICDCallItemLog> NewItem(common::TDateTime time, TICDCallInformation* info) const;
    // Numbers the item when history is on, else frees it.
    void NumberItem(std::unique_ptr<TICDCallItemLog>& item, TICDCallHeaderLog* header, bool agentRow);
    // Finishes, journals (call rows, agent rows with agentRows) and removes the header.
    void CloseHeader(TICDCallHeaderLog* header, TICDCallInformation* info, std::unique_ptr<TICDCallItemLog> item,
                     common::TDateTime time, bool agentRows, const char* tag, const char* word);
    void Journal(std::unique_ptr<TICDCallItemLog> item, TICDCallHeaderLog* header, bool agentRows);
    void RemoveHeader(TICDCallHeaderLog* header, TICDCallInformation* info);
    void ShutdownDBCallObject(TICDCallHeaderLog* header, common::TDateTime now);
    void ShutdownDBConnectionObject(TICDClientConn* connection, common::TDateTime now);

    // The steps of AgentCallNE, one agent call event in TAgentCall.
    struct TAgentCall;
    void Step(int32_t n);
    void AgentCallTrace(const TAgentCall& a);
    void AgentCallStart(TAgentCall& a);
    void AgentCallByQueueType(TAgentCall& a);
    void AgentQueueCall(TAgentCall& a);
    void DeliveryQueueCall(TAgentCall& a);
    void AgentCallExpired(TAgentCall& a);
    void AgentCallFirstConnection(TAgentCall& a, bool waitFigures, bool systemWaits);
    void AgentCallServiceLevel(TAgentCall& a);
    void AgentCallSend(TAgentCall& a);
    void AgentCallClose(TAgentCall& a);
    void AgentCallClosingStatistics(TAgentCall& a, int32_t connected, int32_t wrapup, int32_t completion);

    // Builds one type-17 record; false when nothing was built.
    bool BuildRecord(std::string& record, const std::string& queueName, uint16_t code, int32_t category,
                     uint16_t origin, TICDCallInformation* info, int32_t value, int32_t number, int32_t extra);
    // QCI steps 3 and 4: the queue's tappers, then with the enumerate-calls
    // flag the clients at the queue's own devices.
    // `shown`: the call the record says is waiting (`waiting`) or no longer
    // waiting in the queue, for the operators' lists of what they were told;
    // nullptr for a record that changes neither.
    void RouteToQueue(TBaseQueue* queue, std::string& record, const char* enumerateTag, int32_t kind,
                      const TICDCallInformation* shown = nullptr, bool waiting = false);
    void SendJournalLink(char linkType, common::TDateTime time, TICDCallInformation* call,
                         TICDCallInformation* enquiry, TICDCallInformation* destination, int32_t enquiryInterface);

    TICDMainServiceThread& thread_;
    TICDEnvironment& router_;
    TICDServer& server_;
    // The headers this object created and has not freed: a link is followed
    // only to one of these.
    std::mutex liveLock_;  // never held while another is taken
    std::unordered_set<TICDCallHeaderLog*> live_;
};

}  // namespace server
