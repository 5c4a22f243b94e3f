// TQuarnUlmetra: the directory service's administration server. One TCP
// listener (4-byte length framing both ways) that admits one client at a
// time, walks the records of every frame the client sends, answers
// keep-alives itself and hands every other request to its owner through
// OnRequest; the owner answers with the reply operations below.
//
// Who is admitted: the administration ports' peer rule (common/PeerAccess.h)
// with "Server Port Admin Group" and "Server Port Allowed Hosts" of the
// service's Defaults, read at Connect; a refused peer is closed before it
// takes the client's place, and the refusal is reported as error "65" with
// the peer. A client that has not logged on within "Server Port Logon
// Timeout Delay" is closed (error "110", the TCP server's logon time-out),
// so that a silent connection cannot keep the place; so is a client that
// logged on and then sent nothing (not even a keep-alive) for as long
// (error "110", the idle time-out). A connection this side closed gives its
// place up at once.
//
// Threads: admission, listen and socket-error notices run on the TCP
// server's accept thread; the receive walk, OnRequest and the replies made
// from it on the TCP server's read thread. A connection's record is handed
// to OnClientDisconnect when the connection goes and to OnClientRelease once
// no handler of that connection can run any more (the TCP server frees its
// node only after the last read event for it has returned), so a record
// stays valid for every request handler of its connection.
#pragma once

#include "common/PeerAccess.h"
#include "common/TGenericIPServer.h"
#include "common/protocol/DirSyncPortRecords.h"
#include "dirsync/engine/records/LockOrder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace dirsync {

class TLDAPClientConn;
class TStaticConfigDetails;

class TQuarnUlmetra {
public:
    using TLogEvent = std::function<void(const std::string& text)>;
    using TErrorEvent = std::function<void(const std::string& errorCode, const std::string& subCode,
                                           const std::string& description, const std::string& information)>;
    // A client was admitted: the handler returns its record (null: none).
    using TClientConnectEvent = std::function<TLDAPClientConn*(const std::string& address, uint16_t port)>;
    using TClientEvent = std::function<void(TLDAPClientConn* connection)>;
    // A request: its EventType, the connection's record, the request number
    // and the record as received (EventSize bytes; 12 for types 7 and 8).
    using TRequestEvent = std::function<void(uint16_t eventType, TLDAPClientConn* connection, int32_t eventNumber,
                                             const uint8_t* record, size_t size)>;
    using TKeepAliveEvent = std::function<void(TLDAPClientConn* connection, int32_t number)>;

    TQuarnUlmetra();
    ~TQuarnUlmetra();
    TQuarnUlmetra(const TQuarnUlmetra&) = delete;
    TQuarnUlmetra& operator=(const TQuarnUlmetra&) = delete;

    // Its network level gates the trace lines; null: no trace lines.
    void SetStaticConfig(TStaticConfigDetails* config) { config_ = config; }
    // Listens on `address` (dotted IPv4; empty is refused in favour of the
    // loopback address) and `port` (0: one the system picks), with the
    // access settings and logon time-out of the static configuration (none:
    // only the service's user and root, 30 s). True when listening; a
    // failure is reported as error "10".
    bool Connect(const std::string& address, uint16_t port);
    // Stops listening and drops every connection; the records still held
    // are handed to OnClientRelease.
    void Disconnect();
    bool Listening() const { return listening_.load(); }
    uint16_t Port() const { return server_->HostPort(); }
    int ConnectionCount() const { return connectionCount_.load(); }
    // The TCP server's read thread and its accept thread, which sends.
    common::TThreadIdentity ReceiveThreadIdentity() const { return server_->ReadThreadIdentity(); }
    common::TThreadIdentity SendThreadIdentity() const { return server_->AcceptThreadIdentity(); }

    // Replies: 0 when queued, 1 otherwise. Each ends the request in progress.
    int32_t SRVSLInfo(TLDAPClientConn* connection, uint16_t subType);
    int32_t SRVSTCnfrm(TLDAPClientConn* connection, int32_t eventNumber);
    int32_t SRVSTFlr(TLDAPClientConn* connection, int32_t eventNumber, uint16_t failureCode);
    // A built record stream, dropped while the connection is backed up.
    bool SendData(TLDAPClientConn* connection, const common::TDirSyncBytes& stream);

    TLogEvent OnLog;
    TErrorEvent OnError;
    std::function<void(bool listening)> OnListenState;
    TClientConnectEvent OnClientConnect;
    TClientEvent OnClientDisconnect;
    TClientEvent OnClientRelease;
    TRequestEvent OnRequest;
    TKeepAliveEvent OnKeepAlive;

    // A failure of the TCP server under this service's codes and texts:
    // 7001 a closed connection's release, 7002 an accept, 7003 a close,
    // 7004 a read, 7005 the listener's opening, 7006 Connect, 7007
    // Disconnect, 7008 a send, 7010 a write notice, 6000 + the error event
    // a connection's error notice, 8001 one message and 8002 the read thread,
    // 8012 a socket send that failed ("Windows Socket (Send) Error."), 8019
    // the thread that sends; the server's limits and other steps keep its
    // own codes. `host*`: the listener's name, address and port.
    struct TServerFault {
        int32_t Code = 0;
        std::string Description;
        std::string Details;
    };
    static TServerFault ServiceFault(const common::TIPServerFaultReport& report, const std::string& hostName,
                                     const std::string& hostAddress, uint16_t hostPort);

    static constexpr uint16_t ConnectionLimit = 1;
    // Refusals of peers, and of clients past the one place, reported at most
    // this often per minute each; the count of those left out goes with the
    // next one reported.
    static constexpr int RefusalLinesPerMinute = 20;
    // The largest frame a client may send: its requests are small.
    static constexpr uint32_t MaxFrame = 1u << 20;

private:
    void ClientNotice(common::TConnectionNode* node, common::TConnInfo info);
    // Judges an accepted peer; a refused one is reported and closed.
    bool PeerAllowed(common::TConnectionNode* node);
    void ListenNotice(common::TConnInfo info);
    void SocketError(int32_t origin, common::TErrorEvent kind, int32_t code, common::TConnectionNode* node);
    void ReceiveFrame(common::TConnectionNode* node, const uint8_t* data, size_t size);
    bool HandleRecord(common::TConnectionNode* node, const common::TAdminEventHeader& h, const uint8_t* record,
                      size_t size);
    void KeepAlive(common::TConnectionNode* node, const common::TAdminEventHeader& h);
    void Release(common::TConnectionNode* node);
    bool NetworkGate(int indicator, uint16_t minimum) const;
    void Log(const std::string& text);
    void Error(const std::string& subCode, const std::string& description, const std::string& information);
    int32_t SendHeader(TLDAPClientConn* connection, const common::TDirSyncBytes& record);

    std::unique_ptr<common::TGenericIPServer> server_;
    TStaticConfigDetails* config_ = nullptr;
    std::atomic<bool> listening_{false};
    std::atomic<int> connectionCount_{0};
    std::atomic<int32_t> currentRequestNumber_{0};
    std::atomic<int32_t> eventCounter_{0};
    // The records linked to live nodes, so that a stop can release those the
    // TCP server frees without its events.
    TLeafMutex linkedLock_;
    std::vector<TLDAPClientConn*> linked_;
    // Admitted nodes (accept thread only): each counted until it goes.
    std::unordered_set<common::TConnectionNode*> admitted_;
    // Who is served, set by Connect before the TCP server runs; refusal
    // reporting (accept thread only).
    common::TPeerAccess access_;
    // One kind of refusal line, capped per minute (accept thread only).
    struct TLineCap {
        std::chrono::steady_clock::time_point Window{};
        int Lines = 0;
        uint64_t LeftOut = 0;
        // True when a line may be written now; `leftOut` then holds the
        // count of those left out since the last one, as its text.
        bool Take(std::chrono::steady_clock::time_point now, std::string& leftOut);
    };
    TLineCap refusalLines_;
    TLineCap thresholdLines_;
};

}  // namespace dirsync
