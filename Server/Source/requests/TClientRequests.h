// TClientRequests: the client requests that act on agents, calls and
// devices through the router: agent state (ready, not ready, end of wrap-up,
// end of a remote agent's after-call period, taking a queue's calls or not),
// the call requests on queued calls and devices (route, accept, pickup,
// deallocate, complete, move, park) and call control on a device (record
// 223). Each handler checks the request against the requesting connection,
// the configuration and the router's devices and queues, and either refuses
// it itself (one failure, nothing posted, what it built freed) or builds a
// request object and posts it to the router, which owns it from then on and
// answers the client through the main service thread's client response.
// A posted request counts one use on the requesting connection; the client
// response releases it.
//
// Acting for others: a request that concerns an agent, or a device at which
// another agent's session is logged on, needs the requester's read right on
// that agent ("USR") unless the agent is the requester's own or its linked
// partner's; otherwise ICDEC_NOPERMISSION, before anything is posted.
//
// Install() fills the request dispatcher's rows of these requests and binds
// the server's call-control event. Everything runs on the client protocol
// server's read thread. Locks: the routing lock only around a queue node's
// change (record 6); none is held while sending or journaling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/routing/EventRequests.h"

namespace common {
struct TMakeCallRequest;
struct TAddCallDataRequest;
}  // namespace common

namespace server {

class TBaseQueue;
class TGatewayTransactionObject;
struct TGatewayTransactionItem;
class TDeviceQueueItem;
class TICDAgentDetails;
class TICDCallDataPacketList;
class TICDClientConn;
class TICDEnvironment;
class TQueueAgentDeviceNode;
class TICDMainServiceThread;
class TICDServer;
class TICDStaticDetails;
class TRequestDispatcher;
struct TICDClientQueueItem;

class TClientRequests {
public:
    using TTraceEvent = std::function<void(const std::string& text)>;
    using TRunErrorEvent = std::function<void(const std::string& code, const std::string& subCode,
                                              const std::string& description, const std::string& information)>;

    // None is owned; all must outlive this object.
    TClientRequests(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router);
    // Frees the pending data call items of the listed connections: their call
    // items belong to the router, which must outlive them.
    ~TClientRequests();
    TClientRequests(const TClientRequests&) = delete;
    TClientRequests& operator=(const TClientRequests&) = delete;

    // Fills the dispatcher's rows of these requests and the server's
    // call-control event.
    void Install(TRequestDispatcher& dispatcher);

    // --- agent state -------------------------------------------------------
    // Each returns -1 when done, else the failure code it sent (0 for "no
    // entry" of the queue status change).
    int32_t ICDClientQueueStatusChange(TICDClientConn* connection, int32_t invokeId, TICDClientQueueItem* entry,
                                       uint16_t instigator);
    int32_t ICDAgentReadyRequest(TICDClientConn* connection, int32_t invokeId);
    int32_t ICDAgentNotReadyRequest(TICDClientConn* connection, int32_t invokeId, const std::string& reason);
    int32_t ICDAgentWorkReadyRequest(TICDClientConn* connection, int32_t invokeId, const std::string& agent);
    int32_t AgentCompleteCall(TICDClientConn* connection, int32_t invokeId, const std::string& agent);

    // --- call requests (the 132-byte record) --------------------------------
    void RouteCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AcceptCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void PickupCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeallocateCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void CallCompletion(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void RequestMoveCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void RequestParkCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- call data packets (94, 124 by queue; 100, 125 by device; 302) -------
    void AttachDataPacket(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteQueueDataPacket(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AddDataToCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDeviceDataPacket(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteQueuedDataCall(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- status, information and call state requests ----------------------------
    void VoiceServerNotification(TICDClientConn* connection);
    void ServerInformationNotification(TICDClientConn* connection, int32_t invokeId);
    void ICDSystemStatusRequest(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDGetAgentLocationInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AssignCallState(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // The requester's community has full access.
    bool HasFullAccess(TICDClientConn* connection);

    // --- data calls and gateway transactions --------------------------------------
    void CallMakeRequest(TICDClientConn* connection, int32_t invokeId, const common::TMakeCallRequest* request);
    void CallDataAdd(TICDClientConn* connection, int32_t invokeId, const common::TAddCallDataRequest* request);
    void CallMakeRequestEx(TICDClientConn* connection, int32_t invokeId, const common::TMakeCallRequest* request);
    void WebCallOutcome(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ReleasePendingCall(TICDClientConn* connection);
    // Sends the transaction's outcome (record 523) to a logged-on gateway
    // module; the caller holds the store's lock.
    void SendGatewayTransaction(TICDClientConn* connection, TGatewayTransactionItem* transaction);
    // Every completed, unsent transaction with a 40-character identifier.
    void SendPendingGatewayTransactions(TICDClientConn* connection);
    // The store of gateway transactions; nullptr: data calls are refused.
    TGatewayTransactionObject* GatewayStore = nullptr;

    // --- remote agent control (27 logon, 28 logout, 29 ready, 30 not ready,
    // 31 queue status) ---------------------------------------------------------
    void ClientRemoteLogonEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ClientRemoteLogoutEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ClientRemoteAgentReadyEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ClientRemoteAgentNotReadyEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ClientRemoteAgentQueueStatusChange(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // What a remote logon hands to the session logon.
    struct TRemoteLogon {
        std::string LoginName;
        std::string Password;  // scrambled, as the client sent it; never traced
        uint8_t RemoteProcessing = 0;
        std::string Extension;
        uint16_t PhoneType = 0;
    };
    // The session logon of a connection, not deferred, under the logon/logout
    // lock: -1 logged on, else the failure code (the sessions' logon).
    // Unset: a remote logon fails with ICDEC_UNKNOWN.
    std::function<int32_t(TICDClientConn* connection, int32_t invokeId, uint16_t instigator, const TRemoteLogon& logon)>
        ClientLogonEvent;
    // The session logout of a connection, under the logon/logout lock (the
    // sessions' logout). Unset: a remote logout fails with ICDEC_UNKNOWN.
    std::function<void(TICDClientConn* connection, int32_t invokeId, uint16_t instigator)> ClientLogoutEvent;

    // --- user messages (record 26's head) -------------------------------------
    void UserMessageEvent(TICDClientConn* connection, int32_t invokeId, std::string_view head);
    // Each answers the requester; true when the message reached a recipient.
    bool PostSystemMessage(TICDClientConn* connection, TICDClientConn* sender, std::string_view head,
                           int32_t invokeId);
    bool PostAgentMessage(TICDClientConn* connection, TICDClientConn* sender, std::string_view head,
                          int32_t invokeId);
    bool PostQueueMessage(TICDClientConn* connection, TICDClientConn* sender, std::string_view head,
                          int32_t invokeId);

    // --- call control (record 223) ------------------------------------------
    void DeviceCT(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // "ACD"/"WEB", "HOTDESK", "AA", "APP", "CONSOLE", "SERVICE" or empty.
    std::string GetQueueKindName(const std::string& queueName);

    // --- the acting-for-others rule -----------------------------------------
    // True when the requester may act for the agent (nullptr: no agent).
    bool MayActForAgent(TICDClientConn* requester, TICDAgentDetails* agent);
    // The same for the agent of the session logged on at the device; a
    // device without a session is open to everyone.
    bool MayActOnDevice(TICDClientConn* requester, TDeviceQueueItem* device);

    // --- seams ----------------------------------------------------------------
    // Main-process trace; unset: the thread's TraceMain while its main trace
    // switch is on.
    TTraceEvent OnTrace;
    // The error file; unset: WriteRunErrorLog.
    TRunErrorEvent OnRunError;
    // Sends the agent-in-queue statistics of a queue node's realtime record
    // to the realtime statistics clients (the main service thread's routine
    // once it exists); unset: nothing is sent.
    std::function<void(void* realtimeItem)> SendRealtimeAgentQueueStats;
    // The logging database's size in bytes as the system status check last
    // measured it, for the server information record.
    std::function<int64_t()> LoggingDatabaseSize;

private:
    bool Tracing() const;
    void Trace(std::initializer_list<std::string_view> fields);
    void RunError(const std::string& code, const std::string& description, const std::string& information,
                  const char* subCode = "0");
    // The end of a message posting that raised: trace, failure 0, error file.
    void PostFailed(const char* tag, const char* subCode, TICDClientConn* connection, int32_t invokeId,
                    const std::string& sender);
    // The trace, the error-file record and, unless the request was handed
    // on, one failure ICDEC_UNKNOWN: the end of a handler that raised.
    void Raised(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId, bool handedOn,
                const std::string& extra = {});
    void RaisedAs(const char* tag, const char* code, const char* subCode, const std::string& message,
                  const std::string& information, TICDClientConn* connection, int32_t invokeId, bool handedOn);
    // Answers only while the invoke is not 0 and the connection connected.
    void FailIfAnswerable(TICDClientConn* connection, int32_t invokeId, uint16_t code);
    void ConfirmIfAnswerable(TICDClientConn* connection, int32_t invokeId);
    // Answers a router entry point's result (-1 when posted, else the code
    // sent); `alwaysAnswer` also answers an invoke of 0 or a closed socket.
    int32_t AnswerRouterResult(TICDClientConn* connection, int32_t invokeId, int32_t result, bool alwaysAnswer,
                               bool& handedOn);
    // One use more on the connection; the router's answer releases it.
    void CountUse(TICDClientConn* connection);
    void WriteQueueStatusHistory(TICDClientConn* connection, TICDClientQueueItem* entry, bool joined);
    // The queue status of the node's realtime queue-agent item set to
    // `active` and the item sent to the realtime statistics clients.
    void SendQueueActive(TQueueAgentDeviceNode* node, bool active);
    // The router queue of a monitored queue entry, or nullptr.
    static TBaseQueue* RouterQueueOf(TICDClientQueueItem* entry);
    // The connection of a logged-on agent or operator session, or nullptr.
    TICDClientConn* AgentSession(const std::string& agentReference);
    TDeviceQueueItem* FindMonitoredDevice(const std::string& number);
    // The default resource group of the requester's park or move request,
    // empty when it is not a community item of kind "RES" for the requester.
    std::string DefaultResourceGroup(TICDClientConn* connection, std::string& shown);
    void MoveOrPark(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool park);
    // A logged-on session with an agent that is not the sender's.
    static bool IsRecipient(TICDClientConn* candidate, TICDClientConn* sender);
    // Adds a recipient once, with one use counted; true when it is one.
    static bool Collect(TICDClientConn* candidate, TICDClientConn* sender, std::vector<TICDClientConn*>& out);
    // Sends the last received message to each collected recipient and
    // releases its use; true when there was any.
    bool DeliverAll(std::vector<TICDClientConn*>& recipients, const std::string& senderReference,
                    uint16_t messageType);
    // The agent of a remote request by reference, else by the upper-cased
    // login name (27, 28 only: `byName`).
    TICDAgentDetails* FindRemoteAgent(const std::string& reference, const std::string& loginName, bool byName);
    // The remote ready and not ready requests.
    void RemoteReadiness(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool ready);
    void TraceCallMake(const char* tag, TICDClientConn* connection, const common::TMakeCallRequest& request);
    void QueuePackets(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool attach);
    void DevicePackets(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool attach);
    // Reads up to `count` packets of the record after its head into a new
    // list; `trace` traces each.
    std::unique_ptr<TICDCallDataPacketList> ReadPackets(
        std::string_view record, int32_t count,
        const std::function<void(int32_t type, const std::string& label, const std::string& data)>& trace);

    TICDMainServiceThread& thread_;
    TICDServer& server_;
    TICDEnvironment& router_;
};

}  // namespace server
