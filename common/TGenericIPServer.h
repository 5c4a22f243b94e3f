// TGenericIPServer: the raw-socket TCP server of the client protocol (log tag
// "GenIPS"). It listens on one port, keeps a TConnectionNode per accepted
// connection, frames outgoing messages with the write prefix and packs them
// into send elements per connection, cuts incoming bytes into messages by the
// read prefix and hands each complete message to the owner on a read thread.
//
// Threads: Connect starts the accept thread (TCommunicationServerThread),
// which runs every socket event and starts the read thread; OnReadEvent is
// raised on the read thread. SendM, SendD, CloseConnection, Output and the
// setters may be called from any thread.
//
// Events (each raised only when assigned; exceptions of the handlers are
// swallowed): OnServerConnInfoEvent, OnClientCreateEvent,
// OnClientConnInfoEvent, OnClientDestroyEvent and OnServerErrorEvent on the
// accept thread, OnReadEvent on the read thread, OnExceptionEvent and
// OnDebugEvent on any thread (possibly with a node lock held). A node stays
// valid from OnClientCreateEvent until OnClientDestroyEvent for it has
// returned; when the server stops, the nodes still listed are freed without
// those events, so on OnServerConnInfoEvent(ciDisconnected) the owner drops
// every node it knows. The owner must not free the server from its events.
//
// Lock order: server lock (SocketObject Lock of this object), then ListLock,
// then a node lock. Only the close of a connection takes ListLock inside a
// node lock, and it runs on the accept thread, as does every path that takes
// a node lock inside ListLock.
#pragma once

#include "common/SocketEvents.h"
#include "common/TConnectionList.h"
#include "common/TConnectionNode.h"
#include "common/TIPServerFault.h"
#include "common/TGenericIPSocket.h"
#include "common/TMessageFormat.h"
#include "common/platform/FireEvent.h"
#include "common/platform/TProcThreadInformation.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

class TCommunicationServerThread;
class TReadThreadWindow;
class TServerSocketWindow;

class TGenericIPServer : public TGenericIPSocket {
public:
    using TServerConnInfoEvent = std::function<void(TCommunicationServerThread* Sender, TConnInfo Info)>;
    using TClientEvent = std::function<void(TGenericIPServer* Sender, TConnectionNode* Node)>;
    using TClientConnInfoEvent =
        std::function<void(TGenericIPServer* Sender, TConnectionNode* Node, TConnInfo Info)>;
    using TReadEvent =
        std::function<void(TGenericIPServer* Sender, TConnectionNode* Node, uint32_t Size, const void* Data)>;
    using TServerErrorEvent =
        std::function<void(int32_t Source, TErrorEvent Kind, int32_t Code, TConnectionNode* Node)>;
    using TExceptionEvent = std::function<void(TGenericIPServer* Sender, int32_t Code,
                                               const std::string& Message, const std::string& Info)>;

    // Source of OnServerErrorEvent: the listening socket, a connection.
    static constexpr int32_t ListenerErrorSource = 1230;
    static constexpr int32_t ConnectionErrorSource = 1235;
    static constexpr uint32_t DefaultDebugLevel = 1535;  // 0x5FF
    static constexpr uint32_t DefaultForceCloseTimeoutMs = 10000;

    TGenericIPServer();
    ~TGenericIPServer() override;

    // --- Settings ---------------------------------------------------------

    // Framing given to every connection accepted afterwards. A size of 0 is
    // ignored.
    TMessageFormatType ReadMessageFormatType() const { return readType_.load(); }
    void SetReadMessageFormatType(TMessageFormatType Type) { readType_ = Type; }
    uint32_t ReadMessageFormatSize() const { return readSize_.load(); }
    void SetReadMessageFormatSize(uint32_t Size);
    TMessageFormatType WriteMessageFormatType() const { return writeType_.load(); }
    void SetWriteMessageFormatType(TMessageFormatType Type) { writeType_ = Type; }
    uint32_t WriteMessageFormatSize() const { return writeSize_.load(); }
    void SetWriteMessageFormatSize(uint32_t Size);

    // Logging: levels in the low byte, flags above (0x100 receive cutting,
    // 0x400 notifications, 0x10000 received bytes, 0x20000 sent bytes).
    uint32_t DebugLevel() const { return debugLevel_.load(); }
    void SetDebugLevel(uint32_t Level);
    void SetOnDebugEvent(TDebugEvent Handler);

    // The local IPv4 address to listen on (dotted); empty (the default)
    // listens on every local interface. Takes effect at the next Connect.
    void SetListenAddress(const std::string& Address);
    // How long a connection closed from this side waits for the peer to
    // close before it is closed anyway (milliseconds, 0 = the default).
    void SetForceCloseTimeout(uint32_t Milliseconds);
    uint32_t ForceCloseTimeout() const { return forceCloseTimeout_.load(); }
    // The bytes one connection's send queue may hold (0: no bound). A send
    // that would pass it empties the queue and closes that connection,
    // raising OnExceptionEvent with SendQueueLimitCode once.
    static constexpr int32_t SendQueueLimitCode = 7060;
    void SetSendQueueLimit(uint64_t Bytes) { sendQueueLimit_.store(Bytes); }
    uint64_t SendQueueLimit() const { return sendQueueLimit_.load(std::memory_order_relaxed); }
    // The connections one peer address may hold at once (0: no bound). A
    // connection past it is closed as it is accepted, before the owner sees
    // it; OnExceptionEvent with AddressLimitCode is raised once per
    // AcceptLogIntervalMs, giving the count refused since.
    static constexpr int32_t AddressLimitCode = 7061;
    void SetMaxConnectionsPerAddress(uint32_t Count) { maxPerAddress_.store(Count); }
    uint32_t MaxConnectionsPerAddress() const { return maxPerAddress_.load(std::memory_order_relaxed); }
    // The strangers, connections that have not logged on (OnLogonCheck does
    // not say so) and have no logon under way (OnLogonUnderWay does not say
    // so), that may be open at once (0: no bound), so that idle strangers
    // cannot take every descriptor from the clients that log on. A
    // connection accepted past it closes, at once and without waiting for
    // its peer, the stranger that has been idle longest (nothing received
    // for the longest time); the new one is the most recent and stays.
    // Both events are asked for every connection not yet known to have
    // logged on, so that the count is exact. OnExceptionEvent with
    // StrangerLimitCode is raised once per AcceptLogIntervalMs, giving the
    // count closed since. Without OnLogonCheck every connection counts.
    static constexpr int32_t StrangerLimitCode = 7067;
    void SetStrangerLimit(uint32_t Count) { strangerLimit_.store(Count); }
    uint32_t StrangerLimit() const { return strangerLimit_.load(std::memory_order_relaxed); }
    // Closes the stranger idle longest other than Keep, as above: true when
    // one was closed. Accept thread only (the connect and disconnect events
    // run there).
    bool CloseIdlestStranger(TConnectionNode* Keep);
    // When the process or system runs out of descriptors (EMFILE, ENFILE)
    // the listener rests AcceptBackoffMs before it accepts again, so that
    // the accept thread does not spin; OnExceptionEvent with
    // AcceptBackoffCode is raised once per AcceptLogIntervalMs.
    static constexpr int32_t AcceptBackoffCode = 7062;
    static constexpr uint64_t AcceptBackoffMs = 100;
    static constexpr uint64_t AcceptLogIntervalMs = 10000;
    // How long a connection may stay without logging on (milliseconds, 0:
    // no bound). When it has passed, OnLogonCheck is asked (accept thread)
    // whether the connection has logged on; one that has not is closed and
    // OnExceptionEvent raised with LogonTimeOutCode. Without OnLogonCheck
    // nothing is asked and nothing closed.
    static constexpr int32_t LogonTimeOutCode = 7063;
    void SetLogonTimeOut(uint64_t Milliseconds) { logonTimeOut_.store(Milliseconds); }
    // How long a connection may stay without sending anything once its
    // logon check is over (milliseconds, 0: no bound): one idle past it is
    // closed and OnExceptionEvent raised with IdleTimeOutCode, so that a
    // client that logged on and went quiet cannot hold a place for ever. A
    // connection still before its logon deadline is left to that.
    static constexpr int32_t IdleTimeOutCode = 7068;
    void SetIdleTimeOut(uint64_t Milliseconds) { idleTimeOut_.store(Milliseconds); }
    using TLogonCheckEvent = std::function<bool(TConnectionNode* Node)>;
    TLogonCheckEvent OnLogonCheck;  // set before Connect
    // Whether a connection that has not logged on has a logon under way (it
    // may still fail: asked each time, never remembered). Set before Connect.
    TLogonCheckEvent OnLogonUnderWay;
    // What the received messages of the connections may hold in memory:
    // the start of a frame not yet whole plus the whole messages waiting for
    // the read thread. One connection may hold PerConnection bytes, all of
    // them together Total (0: no bound). A connection that would hold more
    // is closed, what it sent after that is dropped, and OnExceptionEvent is
    // raised with ReceiveBudgetCode once for it. The defaults leave room for
    // the largest frame (MaxReceiveMessageSize) and a queue behind it.
    static constexpr int32_t ReceiveBudgetCode = 7064;
    static constexpr uint64_t DefaultConnectionReceiveBudget = 16u << 20;
    static constexpr uint64_t DefaultTotalReceiveBudget = 256u << 20;
    void SetReceiveBudgets(uint64_t PerConnection, uint64_t Total)
    {
        connectionReceiveBudget_.store(PerConnection);
        totalReceiveBudget_.store(Total);
    }
    uint64_t ConnectionReceiveBudget() const { return connectionReceiveBudget_.load(std::memory_order_relaxed); }
    uint64_t TotalReceiveBudget() const { return totalReceiveBudget_.load(std::memory_order_relaxed); }
    // Until OnLogonCheck says that a connection has logged on (asked before
    // each read, only while it has not), a frame may announce at most
    // FrameLimit bytes and the connection hold at most Budget; a frame
    // announcing more closes the connection before any of it is kept, with
    // OnExceptionEvent raised with LogonFrameLimitCode. FrameLimit 0 (the
    // default) or no OnLogonCheck: no such limits. Set before Connect.
    static constexpr int32_t LogonFrameLimitCode = 7065;
    void SetLogonReceiveLimits(uint32_t FrameLimit, uint64_t Budget)
    {
        logonFrameLimit_.store(FrameLimit);
        logonReceiveBudget_.store(Budget);
    }
    uint32_t LogonFrameLimit() const { return OnLogonCheck ? logonFrameLimit_.load(std::memory_order_relaxed) : 0; }
    uint64_t LogonReceiveBudget() const { return logonReceiveBudget_.load(std::memory_order_relaxed); }
    // The bytes the connections' received messages hold now, all together.
    uint64_t ReceiveHeld() const { return receiveHeld_.load(); }
    void AddReceiveHeld(int64_t Bytes) { receiveHeld_.fetch_add(static_cast<uint64_t>(Bytes)); }

    // --- Operations -------------------------------------------------------

    // Starts listening on Port (0: a port the system picks, see HostPort);
    // blocks until the accept thread runs or has failed. True when listening.
    bool Connect(uint16_t Port);
    // Stops: terminates the accept thread and waits for it.
    void Disconnect();
    bool IsActive() const { return Active.load(); }

    // Queues one message for one connection; true when it was queued (it
    // goes out from the accept thread, after the messages queued before it),
    // false when it could not be queued or the connection is closing. A send
    // made while the server has no accept thread goes out at once, and is
    // false when the socket refuses it.
    bool SendM(TConnectionNode* Node, const void* Buffer, uint32_t Size);
    // A message that may be lost: refused (false) while the connection is
    // backed up.
    bool SendD(TConnectionNode* Node, const void* Buffer, uint32_t Size);
    // A message for many connections framed once with the server's write
    // framing; Framed is null when it cannot be framed.
    TSharedMessage Share(const void* Buffer, uint32_t Size) const;
    // SendM (Disposable false) or SendD (true) of a shared message: a
    // connection framed as the message was queues it without copying it.
    bool SendShared(TConnectionNode* Node, const TSharedMessage& Message, bool Disposable);

    // Writes the status report through OnDebugEvent.
    void Output();
    std::string SummaryText();

    // Local host name, its first IPv4 address and the listening port, while
    // listening.
    std::string HostName() const;
    std::string HostAddress() const;
    uint16_t HostPort() const;

    // The accept thread (which also sends the queued messages) and the read
    // thread while they run; no thread otherwise. Any thread.
    TThreadIdentity AcceptThreadIdentity() const { return AcceptThreadCell.Get(); }
    TThreadIdentity ReadThreadIdentity() const { return ReadThreadCell.Get(); }

    // --- Events -----------------------------------------------------------

    TServerConnInfoEvent OnServerConnInfoEvent;
    TClientEvent OnClientCreateEvent;
    TClientConnInfoEvent OnClientConnInfoEvent;
    TClientEvent OnClientDestroyEvent;
    TReadEvent OnReadEvent;
    TServerErrorEvent OnServerErrorEvent;
    TExceptionEvent OnExceptionEvent;
    // Raised in place of OnExceptionEvent for every failure when set (before
    // Connect): the same code, text and details with where they were met.
    std::function<void(const TIPServerFaultReport& Report)> OnFaultEvent;
    // The secrets of one received message for the received-bytes dump (flag
    // 0x10000): given the payload of a message, or its start while the rest
    // has not arrived, appends the byte ranges (offset, length) that the dump
    // must not show and returns how many leading bytes it could classify; the
    // dump masks the bytes after those too. Empty: nothing is masked. Set
    // before Connect; called on the accept thread. It changes only the dump,
    // never the bytes the owner receives.
    using TDumpSecretsEvent =
        std::function<std::size_t(std::string_view Payload, std::vector<std::pair<std::size_t, std::size_t>>& Secrets)>;
    TDumpSecretsEvent OnDumpSecrets;

    // --- Used by the threads and the nodes --------------------------------

    std::mutex ListLock;
    TConnectionList ActiveConnections;
    TConnectionList DisabledConnections;

    // The accept thread's window; null while not listening. Other threads
    // reach it only through the four calls below, which hold it alive.
    TServerSocketWindow* Handle() const { return handle_.load(); }
    // Selects a connection's socket events; -1 (errno EBADF) without window.
    int SelectClient(TConnectionNode* Node, int Socket, unsigned Events);
    void Deselect(int Socket);
    // Posts the send of a node's waiting messages; false without window.
    bool PostFlush(TConnectionNode* Node);
    // Posts the free of a node; false without window.
    bool PostFree(TConnectionNode* Node);
    void WakeAcceptThread();
    // The read thread's window; null while it does not run.
    TReadThreadWindow* ReadHandle() const { return readHandle_.load(); }
    void SetReadHandle(TReadThreadWindow* Window) { readHandle_ = Window; }
    // Each thread leaves its identity here while it runs.
    TThreadIdentityCell AcceptThreadCell;
    TThreadIdentityCell ReadThreadCell;

    // Listener notification (API_SOCKETMESSAGE), connection notification
    // (API_CLIENTMESSAGE), deferred send (API_SOCKETFLUSH), deferred free
    // (API_SOCKETFREE): accept thread.
    void ApiSocketMessage(int Socket, unsigned Event, int Err);
    void ApiClientMessage(TConnectionNode* Node, int Socket, unsigned Event, int Err);
    void ApiSocketFlush(TConnectionNode* Node);
    void ApiSocketFree(TConnectionNode* Node);
    // One complete message of Node (API_READMESSAGE): read thread.
    void ApiReadMessage(TConnectionNode* Node);
    // Closes the connections whose peer has not answered a close from this
    // side in time: accept thread.
    void CloseOverdueConnections();
    // Selects the listener again once an accept back-off is over: accept
    // thread.
    void ResumeAccept();
    // Closes the connections that have not logged on in time: accept thread.
    void CloseLateLogons();
    // Closes the connections idle past the idle time-out: accept thread.
    void CloseIdleConnections();
    // Frees the spare send elements of connections not sent to lately
    // (TConnectionNode::SpareSweepMs): accept thread.
    void ReleaseIdleSpares();

    // Listening set-up and close, run by the accept thread.
    bool OpenListener(TCommunicationServerThread& Thread, uint16_t Port);
    void CloseListener(TCommunicationServerThread& Thread);
    void NoteForceClose() { forceClosing_.fetch_add(1); }
    void ForgetForceClose() { forceClosing_.fetch_sub(1); }

    // Logging filter and sink.
    bool LogsLevel(uint32_t Level) const { return Level <= levelLimit_.load(std::memory_order_relaxed); }
    bool LogsFlag(uint32_t Flag) const { return (flags_.load(std::memory_order_relaxed) & Flag) != 0; }
    template <class F>
    void LogL(uint32_t Level, F&& Text)
    {
        if (LogsLevel(Level)) Debug(Text());
    }
    template <class F>
    void LogF(uint32_t Flag, F&& Text)
    {
        if (LogsFlag(Flag)) Debug(Text());
    }
    void Debug(const std::string& Text);
    // Raises OnExceptionEvent.
    void RaiseException(int32_t Code, const std::string& Message, const std::string& Info);
    // Raises OnFaultEvent, or OnExceptionEvent without it.
    void RaiseFault(const TIPServerFaultReport& Report);

private:
    bool AcceptOne();
    void DefaultError(int Socket, TErrorEvent Kind, int Code);
    void UpdateLocal();
    void DisconnectAllClients();
    void RecomputeFilter();
    std::string SummaryTextLocked();
    // While a batch lives, the lines this thread logs through this server
    // wait in it; they go to the sink when it ends. A step that logs under
    // the server's locks opens one before taking them, so that a sink may
    // call back into the server (SummaryText) without a deadlock.
    class TLogBatch;

    std::atomic<TMessageFormatType> readType_{mftNone};
    std::atomic<uint32_t> readSize_{0};
    std::atomic<TMessageFormatType> writeType_{mftNone};
    std::atomic<uint32_t> writeSize_{0};

    std::atomic<uint32_t> debugLevel_{DefaultDebugLevel};
    std::atomic<uint32_t> levelLimit_{0};
    std::atomic<uint32_t> flags_{0};
    mutable std::mutex debugLock_;  // leaf lock: the handler itself
    std::shared_ptr<const TDebugEvent> onDebug_;

    mutable std::mutex hostLock_;  // leaf lock: the local address texts
    std::string hostName_;
    std::string hostAddress_;
    uint16_t hostPort_ = 0;
    std::string listenAddress_;  // guarded by hostLock_

    std::atomic<uint32_t> forceCloseTimeout_{DefaultForceCloseTimeoutMs};
    std::atomic<int32_t> forceClosing_{0};
    std::atomic<uint64_t> sendQueueLimit_{0};
    uint64_t nextOverdueCheck_ = 0;  // accept thread only
    std::atomic<uint32_t> maxPerAddress_{0};
    std::atomic<uint64_t> logonTimeOut_{0};
    std::atomic<uint64_t> connectionReceiveBudget_{DefaultConnectionReceiveBudget};
    std::atomic<uint64_t> totalReceiveBudget_{DefaultTotalReceiveBudget};
    std::atomic<uint32_t> logonFrameLimit_{0};
    std::atomic<uint64_t> logonReceiveBudget_{0};
    std::atomic<uint64_t> receiveHeld_{0};
    uint64_t nextLogonCheck_ = 0;  // accept thread only
    std::atomic<uint64_t> idleTimeOut_{0};
    uint64_t nextIdleCheck_ = 0;  // accept thread only
    uint64_t nextSpareSweep_ = 0;  // accept thread only
    // Accept thread only: the end of a back-off (0: accepting), the next
    // time a refusal or a back-off may be logged and what was not logged.
    uint64_t acceptPausedUntil_ = 0;
    uint64_t nextBackoffLog_ = 0;
    uint64_t backoffsUnlogged_ = 0;
    uint64_t nextRefusalLog_ = 0;
    uint64_t refusalsUnlogged_ = 0;
    bool AddressFull(const std::string& Address);
    void NoteAcceptFailure(int Err);
    std::atomic<uint32_t> strangerLimit_{0};
    uint64_t nextStrangerLog_ = 0;     // accept thread only
    uint64_t strangersUnlogged_ = 0;   // accept thread only
    // Whether the connections without logon fill their share.
    bool StrangersFull();
    // Whether a connection not yet known to have logged on is a stranger:
    // OnLogonCheck and OnLogonUnderWay asked (accept thread, no list lock
    // held); a connection that has logged on is remembered as such.
    bool IsStranger(TConnectionNode* Node);

    std::unique_ptr<TCommunicationServerThread> acceptThread_;  // caller of Connect/Disconnect
    // Set and cleared by the accept thread under handleLock_ (a leaf lock).
    std::mutex handleLock_;
    std::atomic<TServerSocketWindow*> handle_{nullptr};
    void DestroyHandle();
    std::atomic<TReadThreadWindow*> readHandle_{nullptr};
};

}  // namespace common
