// TICDServer: the server's end of the client protocol. It owns the TCP
// listener (TGenericIPServer, 4-byte mftDWORD framing both ways), admits
// connections up to a limit, walks every received message record by record,
// checks each request against its connection's state and raises the request
// event that the request dispatcher serves. It also offers what every other
// part of the server answers or informs a client with: the next server
// invoke identifier, the queued and the disposable send, and the
// confirmation, failure, text confirmation and online confirmation records.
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
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/SocketEvents.h"
#include "common/TGenericIPServer.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/TICDUsrTxtMsg.h"

namespace server {

class TICDClientConn;
struct TICDClientQueueItem;
class TICDStaticDetails;
class TICDRealtimeDetails;

// What the request event hands on with a request: the record (or the part
// of it that the request's check names; empty when the event gets none), or
// an object built from it.
struct TRequestData {
    std::string_view Record;
    TICDClientQueueItem* QueueItem = nullptr;                   // request 6
    const common::TMakeCallRequest* MakeCall = nullptr;         // requests 513, 515
    const common::TAddCallDataRequest* AddCallData = nullptr;   // request 514
};

class TICDServer {
public:
    using TTraceEvent = std::function<void(const std::string& text)>;
    // Creates the client object of a new connection (nullptr: none).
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
    uint16_t ConnectionLimit() const { return connectionLimit_.load(); }
    uint16_t ConnectionCount() const { return connectionCount_.load(); }

    // The address, host name (always empty) and port of the connection being
    // admitted; valid during the connect event.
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

    // --- Server state read by the request handlers --------------------------

    common::TICDUsrTxtMsg UserMessage;
    std::string LastUserMessageText;
    std::string CurrentPrimaryReference;
    std::string CurrentSecondaryReference;
    std::string CurrentThirdReference;
    size_t DataCursorPosition = 0;
    int32_t DataCursorCount = 0;
    common::TICDServerInformation ServerInformation;
    TICDStaticDetails* Configuration = nullptr;     // not owned
    TICDRealtimeDetails* RealtimeDetails = nullptr; // not owned

private:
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
    void HandleKeepAlive(TICDClientConn* connection, const TPeer& peer, std::string_view record);
    void HandleServerPing(TICDClientConn* connection, const TPeer& peer, std::string_view record);
    // Answers the sender of a keep-alive or ping: through the client object's
    // link, or to the node itself while it has none.
    bool Reply(TICDClientConn* connection, const TPeer& peer, const std::string& record);
    bool RunOwnCheck(TICDClientConn* connection, uint16_t type, std::string_view record);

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
    void DropAllLinks();

    bool Tracing() const;
    void Trace(const std::string& text);
    void Error(const std::string& code, const std::string& information, const std::string& description,
               const std::string& subCode);
    static std::string ConnectionInformation(TICDClientConn* connection);
    static TPeer PeerOf(TICDClientConn* connection);

    std::unique_ptr<common::TGenericIPServer> listener_;

    std::atomic<uint8_t> listening_{0};
    std::atomic<uint16_t> connectionCount_{0};
    std::atomic<uint16_t> connectionLimit_{DefaultConnectionLimit};
    std::atomic<int32_t> currentInvoke_{0};
    std::atomic<int32_t> invokeCounter_{0};

    // Accept thread only.
    std::string candidateAddress_;
    std::string candidateHostName_;
    uint16_t candidatePort_ = 0;

    // The link table: admitted nodes and their client objects (nullptr when
    // the connect event gave none), and the way back.
    mutable std::shared_mutex linksLock_;
    std::unordered_map<common::TConnectionNode*, TICDClientConn*> nodes_;
    std::unordered_map<const TICDClientConn*, common::TConnectionNode*> links_;

    mutable std::mutex eventLock_;  // leaf lock: the trace and error handlers
    std::shared_ptr<const TTraceEvent> onTrace_;
    std::shared_ptr<const TErrorEvent> onError_;

    std::map<uint16_t, TOwnCheck> ownChecks_;  // set before listening
};

}  // namespace server
