// TICDServer: the server's end of the client protocol. It owns the TCP
// listener (TGenericIPServer, 4-byte mftDWORD framing both ways), admits
// connections up to a limit, walks every received message record by record,
// checks each request against its connection's state and raises the request
// event that the request dispatcher serves. It also offers what every other
// part of the server answers or informs a client with: the next server
// invoke identifier, the queued and the disposable send, and the
// confirmation, failure, text confirmation and online confirmation records;
// the permission checks over the configuration's groups and communities; the
// event records to clients and their two fan-outs; the call information
// record and the data packet cursor; server information, agent location,
// client module version, the takeover of a TCP connection by a session; and
// the permission information with its record sets (one .cpp per group).
//
// Threads: the connect, disconnect, node-destroyed, listening-state and
// socket error handling run on the listener's accept thread; the receive
// walk, the request checks and the request, call-control and keep-alive
// events run on the listener's read thread, one message at a time. The send
// and answer primitives may be called from any thread.
//
// A connection reaches its node only through this object's link table: the
// node-destroyed notice and the listener's stop drop the link (under the
// table's exclusive lock, which waits for a send in progress), so no send
// ever reaches a node that the listener frees; it returns false instead.
//
// Locks: the link table's lock, then the listener's node lock (inside a
// send). A connection's own lock is taken alone, never while sending or
// firing an event. No lock is held while an event runs.
//
// Events (std::function, fired through FireEvent): see the members below.
// A handler must not free the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/SocketEvents.h"
#include "common/TGenericIPServer.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/TICDUsrTxtMsg.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace common {
class TCommunityDetail;
class TPermissionGroup;
}  // namespace common

namespace server {

class TICDClientConn;
struct TICDClientQueueItem;
class TICDStaticDetails;
class TICDRealtimeDetails;
class TICDAgentDetails;
class TICDAgentForwarding;
class TICDQueueDetails;
class TICDCallInformation;
using common::TCommunityDetail;
using common::TPermissionGroup;

// The server values that the records to clients carry; the start-up fills
// them from the registry and the server's defaults, and an online change of
// the registry fills them again.
struct TServerSettings {
    uint16_t DeviceConfiguration = 2;  // 1 device numbers, 2 device names
    uint16_t CallDeliveryMode = 2;     // 1 agent to port, 2 port to agent
    std::string Version;               // "Server\Version" values
    int32_t Major = 0;
    int32_t Minor = 0;
    std::string VoiceServerName;
    int32_t VoiceServerPort = 0;
    std::string LoggingDatabase;       // in its universal form
    std::string CTDriverName;
    std::string CTUserName;
    std::string CTUserPassword;        // scrambled, as stored
    // "Client Installation Path": folders separated by "\" or "/", ending
    // with a separator.
    std::string ClientInstallationPath;
};

// What the request event hands on with a request: the record (or the part
// of it that the request's check names; empty when the event gets none), or
// an object built from it.
struct TRequestData {
    std::string_view Record;
    TICDClientQueueItem* QueueItem = nullptr;                   // request 6
    const common::TMakeCallRequest* MakeCall = nullptr;         // requests 513, 515
    const common::TAddCallDataRequest* AddCallData = nullptr;   // request 514
};

// Reason code kind -> its type code: 0 "ANR", 1 "OOT", any other "".
std::string ReasonTypeToCode(int32_t kind);

class TICDServer {
public:
    using TTraceEvent = std::function<void(const std::string& text)>;
    // Creates the client object of a connection (nullptr: none). Raised at
    // the connection's first record, or when MakeIdleClients asks, not at
    // the connect: a connection that never says anything costs only its
    // node. Any thread, one at a time.
    using TConnectEvent =
        std::function<void(TICDServer& server, common::TConnectionNode* node, TICDClientConn*& connection)>;
    using TDisconnectEvent = std::function<void(TICDServer& server, TICDClientConn* connection)>;
    using TRequestEvent =
        std::function<void(uint16_t request, TICDClientConn* connection, const TRequestData& data, int32_t invokeId)>;
    using TRecordEvent = std::function<void(TICDClientConn* connection, int32_t invokeId, std::string_view record)>;
    using TErrorEvent = std::function<void(TICDServer& server, const std::string& code, const std::string& information,
                                           const std::string& description, const std::string& subCode)>;
    // A check of its own for one record type, run after the state check; it
    // sends its own failure (FailCurrent) and returns false to stop.
    using TOwnCheck = std::function<bool(TICDServer& server, TICDClientConn* connection, std::string_view record)>;

    static constexpr uint16_t DefaultConnectionLimit = 2000;
    // "Client Send Queue Limit" when the registry has none: the bytes that
    // may wait for one client before its connection is closed.
    static constexpr uint64_t DefaultSendQueueLimit = 16U * 1024U * 1024U;

    TICDServer();
    ~TICDServer();
    TICDServer(const TICDServer&) = delete;
    TICDServer& operator=(const TICDServer&) = delete;

    // --- Listening ----------------------------------------------------------

    bool Listen(uint16_t port);
    void StopListening();
    bool IsListening() const { return listening_.load() != 0; }
    // The owned listener (its address and port, the listen address).
    common::TGenericIPServer& Listener() { return *listener_; }

    void SetConnectionLimit(uint16_t limit) { connectionLimit_ = limit; }
    // The descriptors kept beside the client connections for the server's
    // own files, databases, links and threads.
    static constexpr uint64_t DescriptorReserve = 128;
    // `limit`, or fewer when the process's open-file limit (raised to its
    // hard limit first) leaves no room for that many beside the reserve.
    static uint16_t ConnectionsForDescriptors(uint16_t limit);
    // The connection limit as the descriptors allow (above), of which the
    // connections without logon may hold at most half (see
    // TGenericIPServer::SetStrangerLimit).
    void SizeConnections(uint16_t limit);
    uint32_t StrangerLimit() const { return listener_->StrangerLimit(); }
    uint16_t ConnectionLimit() const { return connectionLimit_.load(); }
    uint16_t ConnectionCount() const { return connectionCount_.load(); }
    void SetSendQueueLimit(uint64_t bytes) { listener_->SetSendQueueLimit(bytes); }
    // "Max Connections Per Address" when the registry has none.
    static constexpr uint32_t DefaultMaxConnectionsPerAddress = 50;
    // The received bytes a connection may hold before its logon: a few of
    // the largest messages it may send (see LargestMessageWithoutIdentity).
    static constexpr uint64_t LogonReceiveBudget = 256U * 1024U;
    void SetMaxConnectionsPerAddress(uint32_t count) { listener_->SetMaxConnectionsPerAddress(count); }
    // "Logon Time Out": a connection not logged on after this many seconds
    // is closed (0, the default: never, as a console may wait at its login).
    void SetLogonTimeOut(uint32_t seconds) { listener_->SetLogonTimeOut(uint64_t{seconds} * 1000U); }

    // The address, host name (always empty) and port of the connection whose
    // client object is being made; valid during the connect event.
    const std::string& CandidateAddress() const { return candidateAddress_; }
    const std::string& CandidateHostName() const { return candidateHostName_; }
    uint16_t CandidatePort() const { return candidatePort_; }

    // --- Events -------------------------------------------------------------

    void SetOnDebug(TTraceEvent handler);
    void SetOnError(TErrorEvent handler);
    TConnectEvent OnConnectEvent;
    TDisconnectEvent OnDisconnectEvent;
    TRequestEvent OnRequestEvent;
    TRecordEvent OnCallControlEvent;
    TRecordEvent OnKeepAliveEvent;
    TRecordEvent OnDeviceStatusEvent;

    // Adds a check of its own to one record type (replacing an earlier one).
    void SetOwnCheck(uint16_t recordType, TOwnCheck check);

    // --- Sending and answering (any thread) ---------------------------------

    int32_t NextInvokeId() { return invokeCounter_.fetch_add(1) + 1; }
    int32_t CurrentInvoke() const { return currentInvoke_.load(); }
    bool SendToClient(TICDClientConn* connection, const void* buffer, uint32_t length);
    bool SendDisposableToClient(TICDClientConn* connection, const void* buffer, uint32_t length);
    // A record for many clients framed once, and its disposable send: the
    // clients' queues share its bytes instead of holding a copy each.
    common::TSharedMessage ShareRecord(const void* buffer, uint32_t length) const;
    bool SendDisposableToClient(TICDClientConn* connection, const common::TSharedMessage& record);
    void ConfirmRequest(TICDClientConn* connection, int32_t invokeId);
    void FailRequest(TICDClientConn* connection, int32_t invokeId, uint16_t errorCode);
    void ConfirmRequestText(TICDClientConn* connection, int32_t invokeId, std::string_view text);
    void SendOnlineConfirmation(TICDClientConn* connection, int32_t invokeId, std::string_view reference);
    void ClearPendingRequest(TICDClientConn* connection);
    // A failure or confirmation for the current invoke that leaves the
    // pending kind as it is: 0 when queued, 1 when refused.
    int FailCurrent(TICDClientConn* connection, uint16_t errorCode);
    int ConfirmCurrent(TICDClientConn* connection);

    // Whether a request reached an answer: the request dispatcher watches
    // the answers sent on its own thread to one connection and invoke while a
    // handler runs; a handler that hands the request on (to the router, to a
    // runtime event) says so with MarkHandedOn.
    static void WatchAnswers(const TICDClientConn* connection, int32_t invokeId);
    static void MarkHandedOn();
    static bool AnsweredOrHandedOn();

    // --- The receive walk ---------------------------------------------------

    // Walks one whole message of a connection (nullptr: a node without a
    // client object). The listener's read thread calls it; tests and fuzz
    // targets may call it directly.
    void WalkMessage(TICDClientConn* connection, std::string_view message);

    // --- Permission checks (read-only, no lock; false on an exception) ------

    // Labels and values of a check's trace line.
    using TTraceArguments = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    std::string GetClientPermissionGroup(TICDClientConn* connection);
    bool IsCommunityItem(const std::string& PURef, const std::string& EType, const std::string& IURef);
    bool IsUserCommunity(const std::string& PURef, const std::string& CURef);
    bool IsUserPermission(const std::string& PURef, const std::string& CKey);
    void GetCommunityInstancePermissions(const std::string& PURef, const std::string& EType, const std::string& IURef,
                                         bool& read, bool& write);
    void GetCommunityElementPermissions(const std::string& PURef, const std::string& EType, bool& create,
                                        bool& remove);
    void GetFeaturePermissions(const std::string& PURef, const std::string& FType, bool& create, bool& remove,
                               bool& read, bool& write);

    // --- Event records to clients (caller's thread) -------------------------
    // Build operations clear `buffer` and fill one record; they send nothing.

    // One buffer to every client of the general information broadcast list
    // (under the realtime details' lock) or of a tapping list (under its
    // own lock); a failed send stops none. The realtime lock ranks before
    // the client list's and a connection's: neither may be held here.
    void SendGeneralInformationServerBroadcast(const void* buffer, uint32_t length);
    void SendTappingBroadcast(TGenericPointerList<TICDClientConn>& list, const void* buffer, uint32_t length);
    void SendAgentLogonRecord(TICDClientConn* connection, TICDAgentDetails* agent, uint16_t recordType,
                              uint16_t instigator, bool alsoBroadcast);
    void SendLogonEvent(TICDClientConn* connection, uint16_t instigator);
    void SendLogoutEvent(TICDClientConn* connection, uint16_t instigator);
    void SendAgentStatus(TICDClientConn* connection, uint16_t state, uint16_t instigator);
    void SendQueueStatusChange(TICDClientConn* connection, TICDClientQueueItem* item, uint16_t instigator,
                               uint16_t dataState);
    // The same record 7 for the session information a client is given of
    // the others; it answers no request of the client's, so it leaves the
    // client's pending request kind as it is.
    void SendQueueStatusInfo(TICDClientConn* connection, TICDClientQueueItem* item, uint16_t instigator,
                             uint16_t dataState);
    void BuildQueueStatusChange(TICDClientQueueItem* item, uint16_t instigator, uint16_t dataState,
                                std::string& buffer);
    void SendQueueDetails(TICDClientConn* connection, TICDQueueDetails* queue, uint16_t instigator,
                          uint16_t dataState);
    void BuildQueueDetails(TICDQueueDetails* queue, uint16_t instigator, uint16_t dataState, std::string& buffer);
    void BuildQueueServiceStatus(std::string& buffer, TICDQueueDetails* queue, uint16_t dataState,
                                 uint16_t instigator);
    void SendAgentHotDeskingDetails(TICDClientConn* connection, TICDAgentDetails* agent);
    void SendColleagueRecord(TICDClientConn* connection, const std::string& agentReference,
                             const std::string& fullName, TICDClientConn* colleague);
    void BuildColleagueRecord(TICDClientConn* colleague, const std::string& agentReference,
                              const std::string& fullName, std::string& buffer);
    void BuildColleagueAvailabilityRecord(TICDClientConn* colleague, bool available, std::string& buffer);
    void SendColleagueQueueRecord(TICDClientConn* connection, const std::string& agentReference,
                                  TICDClientQueueItem* item);
    void BuildColleagueQueueRecord(const std::string& agentReference, TICDClientQueueItem* item, std::string& buffer);
    void SendANRDetails(TICDClientConn* connection, const std::string& reasonReference,
                        const std::string& description, const std::string& reasonType, uint16_t dataState);
    void BuildANRDetails(const std::string& reasonReference, const std::string& description, uint16_t dataState,
                         std::string& buffer);
    void SendAgentForwarding(TICDClientConn* connection, TICDAgentForwarding* forward, uint16_t instigator,
                             uint16_t dataState);
    void SendUserMessage(TICDClientConn* connection, const std::string& senderReference, uint16_t kind);

    // --- Call information record and data packets ---------------------------

    void SendAgentCallInfo(TICDClientConn* connection, uint16_t status, int32_t category, uint16_t instance,
                           TICDCallInformation* information, int32_t dataValue, int32_t cause, int32_t queuedTime);
    // Writes the record at the start of `stream` (which must be empty).
    bool BuildAgentCallInfo(std::string& stream, const std::string& reference, uint16_t status, int32_t category,
                            uint16_t instance, TICDCallInformation* information, int32_t dataValue, int32_t cause,
                            int32_t queuedTime);
    // Sends a built record to one client and its agent's tappers; the
    // reference field is changed in place.
    void SendAgentCallInfoStream(TICDClientConn* connection, std::string& stream);
    // The data packets of the request being served: the request check of the
    // data packet record sets the cursor (the record, where its packets
    // start, how many) and clears it when its event returns.
    void SetDataCursor(std::string_view record, size_t position, int32_t count);
    void ClearDataCursor();
    // False when a packet was returned, true when none is left (or the next
    // runs past its record: the cursor is then cleared).
    bool GetDataPacket(int32_t& type, std::string& label, std::string& data);
    // The next text of the completion code assignment (record 240) being
    // served: 0 with the text, 1 when none is left or the next runs past
    // the record (the cursor is then cleared).
    int NextAssignedCompletionCodes(std::string& text);

    // --- Server information, agent location, module version -----------------

    // Record 20; the CT user password only to a logged-in connection with a
    // permission group.
    void SendServerInformation(TICDClientConn* connection, int32_t invokeId, uint32_t sizeLow, uint32_t sizeHigh);
    void SendSystemStatus(TICDClientConn* connection, int32_t invokeId, int32_t destinationKind,
                          const std::string& destinationNumber);
    // The record 241 handler of the receive walk; answers by itself.
    void ClientModuleVersion(TICDClientConn* connection, std::string_view record);
    // The session A takes over the TCP connection of B.
    void MoveConnection(TICDClientConn* session, TICDClientConn* fresh);
    // The status text of a connection for the service port's connection
    // report: its node's, "No Comms Parent" when it has none, the listener's
    // own status line when no connection is given, "Comms Error" on an
    // exception. Takes the link table's lock, which ranks after a
    // connection's: the report calls it under the connection's lock.
    void ConnectionStatusText(TICDClientConn* connection, std::string& text);
    // Makes the client object of every admitted connection that has none yet
    // (it has sent nothing since its connect), in the order of the connects:
    // for the reports that list every connection. Any thread; not with a
    // client list's or connection's lock held.
    void MakeIdleClients();
    // The status text of a connection's node, "No Comms Parent" without one.
    static std::string NodeStatusText(const common::TConnectionNode* node);

    // --- Permission information ---------------------------------------------

    void ICDSSendPermissionInfo(const std::string& agentReference, const std::string& PURef, bool link, bool logon,
                                TICDClientConn* connection);
    bool PostClientPermissions(const std::string& PURef, TICDClientConn* connection);
    bool PostCommunityDetail(TCommunityDetail* community, TICDClientConn* connection);
    bool PostCommunityElement(TCommunityDetail* community, TICDClientConn* connection);
    bool PostCommunityItem(TCommunityDetail* community, TICDClientConn* connection);
    bool PostPermissionGroup(TPermissionGroup* group, TICDClientConn* connection);
    bool PostPermissionGroupItem(TPermissionGroup* group, TICDClientConn* connection);
    bool PostPermissionGroupInstance(TPermissionGroup* group, TICDClientConn* connection);

    // --- Configuration fetches, status and permission records ----------------
    // (TICDServerConfigFetch.cpp; the fetch routines are TConfigFetch's)

    // The receive walk's handler of record 60; answers by itself.
    void ProcessConfigRequest(TICDClientConn* connection, std::string_view record);
    // The receive walk's handlers of records 600, 601, 602, 604 and 260 to
    // 271; false for any other record type.
    bool ProcessStatusOrPermissionRecord(TICDClientConn* connection, uint16_t type, std::string_view record);

    // --- Server state read by the request handlers --------------------------

    common::TICDUsrTxtMsg UserMessage;
    std::string LastUserMessageText;
    std::string CurrentPrimaryReference;
    std::string CurrentSecondaryReference;
    std::string CurrentThirdReference;
    std::string_view DataCursorRecord;  // the record whose packets are read
    size_t DataCursorPosition = 0;      // 0: no position
    int32_t DataCursorCount = 0;
    // The settings are read on the client threads and replaced on the
    // service thread, so they pass by copy under their own lock.
    void SetSettings(const TServerSettings& settings);
    TServerSettings CurrentSettings() const;
    // False until the first SetSettings: the start-up check refuses a server
    // whose records would carry empty settings.
    bool SettingsFilled() const;
    common::TICDServerInformation ServerInformation;
    TICDStaticDetails* Configuration = nullptr;     // not owned
    TICDRealtimeDetails* RealtimeDetails = nullptr; // not owned

private:
    friend class TConfigFetch;

    // Where a message came from; Node is null for a walk without socket.
    struct TPeer {
        std::string Address;
        uint16_t Port = 0;
        common::TConnectionNode* Node = nullptr;
    };

    // Listener events.
    void ServerConnInfoEvent(common::TConnInfo state);
    void ConnectionEvent(common::TConnectionNode* node, common::TConnInfo info);
    void ClientDestroy(common::TConnectionNode* node);
    void ServerErrorEvent(int32_t number, common::TErrorEvent kind, int32_t socketError, common::TConnectionNode* node);
    void ListenerError(int32_t number, const std::string& text, const std::string& information);
    void ReceiveMessage(common::TConnectionNode* node, const void* data, uint32_t size);

    void Walk(TICDClientConn* connection, const TPeer& peer, std::string_view message);
    void HandleRecord(TICDClientConn* connection, const TPeer& peer, const common::TClientRecordInfo& info,
                      std::string_view record);
    void CheckAndRaise(TICDClientConn* connection, uint16_t type, std::string_view record);
    // What the rights table (TRequestRights) says to the record: false when
    // refused (answered with the table's code where the record would have
    // been served, else dropped).
    bool RightsAllow(TICDClientConn* connection, const TPeer& peer, uint16_t type, std::string_view record);
    void HandleKeepAlive(TICDClientConn* connection, const TPeer& peer, std::string_view record);
    void HandleServerPing(TICDClientConn* connection, const TPeer& peer, std::string_view record);
    // Answers the sender of a keep-alive or ping: through the client object's
    // link, or to the node itself while it has none.
    bool Reply(TICDClientConn* connection, const TPeer& peer, const std::string& record);
    bool RunOwnCheck(TICDClientConn* connection, uint16_t type, std::string_view record);
    // The references of an external source deletion (616, 620, 622) into the
    // current references; false when they run past the record.
    bool ReadExternalSourceReferences(uint16_t type, std::string_view record);

    // The connection's pending kind and login state, read under its lock.
    uint8_t PendingKind(TICDClientConn* connection);
    void SetPending(TICDClientConn* connection, uint8_t kind, int32_t invokeId, bool setKind);
    uint8_t LoginStateOf(TICDClientConn* connection);

    bool Send(TICDClientConn* connection, const void* buffer, uint32_t length, bool disposable);
    bool Send(TICDClientConn* connection, const std::string& record, bool disposable);
    void NoteAnswer(const TICDClientConn* connection, int32_t invokeId);
    void Answer(TICDClientConn* connection, int32_t invokeId, const std::string& record, const char* errorCode,
                const std::string& informationTail);
    TICDClientConn* ConnectionOf(common::TConnectionNode* node);
    // ConnectionOf, the client object made first when the connection has none
    // yet (see TConnectEvent).
    TICDClientConn* ClientOf(common::TConnectionNode* node);
    // The making itself, with makeLock_ held.
    TICDClientConn* MakeClient(common::TConnectionNode* node);
    void DropAllLinks();

    bool Tracing() const;
    void Trace(const std::string& text);
    void Error(const std::string& code, const std::string& information, const std::string& description,
               const std::string& subCode);
    static std::string ConnectionInformation(TICDClientConn* connection);

    // Runs `body`; an exception becomes the error event with `code`, the
    // information text and the sub-code, and first clears the pending kind
    // when `clears` is set.
    template <class F>
    void Guarded(F&& body, TICDClientConn* connection, const char* code, const std::string& information,
                 const char* subCode, bool clears)
    {
        try {
            body();
        } catch (...) {
            if (clears) ClearPendingRequest(connection);
            Error(code, information, CurrentExceptionMessage(), subCode);
        }
    }
    static std::string CurrentExceptionMessage();

    // Pieces of the event records.
    uint8_t SupervisionIndicator(TICDClientConn* colleague);
    void FillColleague(TICDClientConn* colleague, const std::string& agentReference, const std::string& fullName,
                       uint16_t status, std::string& buffer);
    uint16_t LoggedOnStatus(TICDClientConn* colleague);
    uint8_t QueueDeliveryState(const TICDQueueDetails& queue);
    void SendQueueMembership(TICDClientConn* connection, TICDClientQueueItem* item, uint16_t instigator,
                             uint16_t dataState, bool clears);
    void FillQueueDetails(TICDQueueDetails* queue, uint16_t instigator, uint16_t dataState, std::string& buffer);
    // Record 17 into `stream` (empty); with `withPackets` false a call whose
    // packets are withheld gets none.
    void WriteAgentCallInfo(std::string& stream, const std::string& reference, uint16_t status, int32_t category,
                            uint16_t instance, TICDCallInformation* information, int32_t dataValue, int32_t cause,
                            int32_t queuedTime, bool honourWithholding);
    // The record 241 path checks and the setup file.
    void AnswerModuleVersion(TICDClientConn* connection, const common::TRecordHeader& header, uint16_t reserved,
                             const std::string& module, const std::string& version);
    // One permission set of `type` with `rows`, sent alone.
    bool PostSet(uint16_t type, const char* name, const std::string& label, const std::string& reference,
                 TICDClientConn* connection, const std::function<void(std::vector<std::vector<std::string>>&)>& rows);
    int32_t RequestInvokeOf(TICDClientConn* connection);

    // The two group checks: the group exists and one of its fields equals
    // the value.
    bool GroupFieldIs(const char* tag, const std::string& PURef, const std::string& label, const std::string& value,
                      std::string TPermissionGroup::*field);
    // The instance and element getters: the two flags of the record that
    // `lookup` finds in the group's community (nullopt: none), both granted
    // by full access.
    using TRightsLookup = std::function<std::optional<std::pair<char, char>>(const TCommunityDetail& community)>;
    void CommunityRights(const char* tag, TTraceArguments arguments, bool given, const std::string& PURef,
                         const TRightsLookup& lookup, const char* firstLabel, const char* secondLabel, bool& first,
                         bool& second);

    // Look-ups of the permission checks: nullptr when missing.
    TPermissionGroup* FindPermissionGroup(const std::string& PURef) const;
    TCommunityDetail* FindCommunity(const std::string& CURef) const;
    TCommunityDetail* CommunityOfGroup(const std::string& PURef) const;
    static TPeer PeerOf(TICDClientConn* connection);

    std::unique_ptr<common::TGenericIPServer> listener_;

    std::atomic<uint8_t> listening_{0};
    std::atomic<uint16_t> connectionCount_{0};
    std::atomic<uint16_t> connectionLimit_{DefaultConnectionLimit};
    std::atomic<int32_t> currentInvoke_{0};
    std::atomic<int32_t> invokeCounter_{0};

    // Taken by the making of a client object (around the connect event) and
    // by a disconnect: a connection's object is made before its disconnect is
    // handled, or never. Ranked: the connection report takes it inside the
    // report gate, and the connect event takes the client list's and the
    // link table's locks under it.
    TRankedMutex<TLockRank::ClientMaking> makeLock_;
    // Guarded by makeLock_.
    std::string candidateAddress_;
    std::string candidateHostName_;
    uint16_t candidatePort_ = 0;

    // The link table: the admitted nodes whose client object was made and
    // their objects (nullptr when the connect event gave none), and the way
    // back. A node admitted and not in it yet says so in its Data (guarded
    // by linksLock_; see ClientOf), so that an idle connection costs no
    // entry.
    mutable TRankedSharedMutex<TLockRank::ServerLinks> linksLock_;
    std::unordered_map<common::TConnectionNode*, TICDClientConn*> nodes_;
    std::unordered_map<const TICDClientConn*, common::TConnectionNode*> links_;
    // Nodes whose disconnect was handed on: each holds one use (AddRef) of
    // its client object until the node's destroy.
    std::unordered_set<const common::TConnectionNode*> held_;

    mutable std::mutex settingsLock_;  // never held while another is taken
    TServerSettings settings_;
    bool settingsFilled_ = false;
    mutable std::mutex eventLock_;  // never held while another is taken: the trace and error handlers
    std::shared_ptr<const TTraceEvent> onTrace_;
    std::shared_ptr<const TErrorEvent> onError_;

    std::map<uint16_t, TOwnCheck> ownChecks_;  // set before listening
};

}  // namespace server
