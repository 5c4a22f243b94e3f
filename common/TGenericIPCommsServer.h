// TGenericIPCommsServer: the TCP transport of the server's service port. It
// listens on one address and port, keeps a list of accepted connections,
// hands every block a connection's socket delivers to the owner unparsed,
// sends a reply to one connection as a 4-byte little-endian length followed
// by the record, and queues replies per connection while that connection's
// socket cannot take more data (a reply the socket takes in part has its
// rest sent after it).
//
// Threads: Listen binds the server to the message loop of the calling
// thread; every socket event and every owner event runs there. Send may also
// be called from another thread (the owner's service event thread). Destroy
// the server on the loop's thread and never from inside its own events.
//
// Events (each raised only when assigned; none escapes): OnServerConnInfoEvent
// (listening started, server closed), OnClientConnInfoEvent (a connection was
// accepted, a connection has gone: the node is freed right after that
// report, so the owner drops it there), OnReceiveEvent (the bytes of one
// read), OnSocketErrorEvent, OnExceptionEvent (a caught exception with its
// code) and OnLogEvent (log lines; none is built while it is empty).
//
// Locks (never two at once): the connection lock guards the connection list;
// the send lock guards every connection's offline queue, Offline flag and
// socket while sending; the read lock makes the receive handler run for one
// block at a time.
#pragma once

#include "common/SocketEvents.h"
#include "common/TDLList.h"
#include "common/TSocketOfflineList.h"
#include "common/platform/IMessageLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace common {

class TGenericIPCommsServer {
public:
    using TCommunicationOfflineList = TSocketOfflineList;
    class TConnectionList;

    // One accepted connection.
    class TConnectionNode : public TDLLNode {
    public:
        int Socket = -1;
        // From accept until the disconnect is handled.
        std::atomic<bool> Connected{false};
        // Replies are being queued (guarded by the send lock).
        bool Offline = false;
        TCommunicationOfflineList OfflineQueue;
        TConnectionList* List = nullptr;
        std::string ConnName;  // nothing fills it; shown after "IPN=" and "CN="
        std::string ConnAddress;
        uint16_t ConnPort = 0;

    private:
        friend class TGenericIPCommsServer;
        TWatchId watch_ = 0;
        // False once the node is freed; tasks and steps that may outlive it
        // check it on the loop's thread.
        std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    };

    // The server's connections in order of acceptance; frees the nodes it
    // still holds when cleared or destroyed.
    class TConnectionList : public TDLList {
    public:
        explicit TConnectionList(TGenericIPCommsServer& Server) : Server(Server) {}
        ~TConnectionList() { Clear(); }
        void Clear();
        TConnectionNode* First() const { return static_cast<TConnectionNode*>(Head()); }
        TGenericIPCommsServer& Server;
    };

    using TLogEvent = std::function<void(const std::string& Text)>;
    using TSocketErrorEvent =
        std::function<void(int32_t Source, TErrorEvent ErrorEvent, int32_t ErrorCode, TConnectionNode* Connection)>;
    using TReceiveEvent = std::function<void(TGenericIPCommsServer* Sender, TConnectionNode* Connection,
                                             const void* Buffer, uint32_t Size)>;
    using TServerConnInfoEvent = std::function<void(TGenericIPCommsServer* Sender, TConnInfo Status)>;
    using TClientConnInfoEvent =
        std::function<void(TGenericIPCommsServer* Sender, TConnectionNode* Connection, TConnInfo Status)>;
    using TExceptionEvent = std::function<void(TGenericIPCommsServer* Sender, int32_t Code,
                                               const std::string& ExceptionText, const std::string& Info)>;

    // Source of OnSocketErrorEvent for an error of an accepted connection.
    static constexpr int32_t ConnectionErrorSource = 1234;

    TGenericIPCommsServer();
    ~TGenericIPCommsServer();
    TGenericIPCommsServer(const TGenericIPCommsServer&) = delete;
    TGenericIPCommsServer& operator=(const TGenericIPCommsServer&) = delete;

    // Starts listening on Address (dotted IPv4) and Port (0: a port the
    // system picks); true when listening, also when it already was.
    bool Listen(uint16_t Port, const std::string& Address);
    // Closes the listening socket and every connection.
    void Close();
    // Sends one record to one connection; true when it was sent or queued.
    bool Send(TConnectionNode* Connection, const void* Buffer, uint32_t Size);
    bool IsActive() const { return listenSocket_.load() >= 0; }
    size_t ConnectionCount() const;

    // Filled when listening starts (while OnServerConnInfoEvent is set).
    std::string ServerMachine() const;
    std::string ServerAddress() const;
    uint32_t ServerPort() const;

    TLogEvent OnLogEvent;
    TSocketErrorEvent OnSocketErrorEvent;
    TReceiveEvent OnReceiveEvent;
    TServerConnInfoEvent OnServerConnInfoEvent;
    TClientConnInfoEvent OnClientConnInfoEvent;
    TExceptionEvent OnExceptionEvent;

private:
    void ListenEvent();
    void Accept();
    void ConnectionEvent(TConnectionNode* Node, unsigned Events);
    // False when the node is gone (the peer closed, or the owner closed it).
    bool ClientRead(TConnectionNode* Node);
    void ClientWrite(TConnectionNode* Node);
    void ClientDisconnect(TConnectionNode* Node);
    void ConnectionError(TConnectionNode* Node, TErrorEvent Kind, int Code);
    void RemoveConnection(TConnectionNode* Node);
    // Frees a node that is no longer listed: its watch, its socket, its queue.
    void FreeNode(TConnectionNode* Node);
    void UpdateInterest(TConnectionNode* Node);
    void RequestWriteEvents(TConnectionNode* Node);
    void CloseListener();

    void Log(const std::string& Text);
    template <class F>
    void Trace(F&& Text);
    void RaiseException(int32_t Code, const std::string& Info);
    static std::string Quote(std::initializer_list<std::string> Fields);
    static std::string NodeText(const TConnectionNode* Node);     // "IPN=<n>, IPA=<a>, IPP=<p>"
    static std::string NodeInfo(const TConnectionNode* Node);     // "CN=<n>, CA=<a>, CP=<p>"
    static std::string NodeInfoTight(const TConnectionNode* Node);  // "CN=<n>,CA=<a>,CP=<p>"

    mutable std::mutex connectionLock_;
    std::mutex sendLock_;
    std::mutex readLock_;

    std::atomic<int> listenSocket_{-1};
    IMessageLoop* loop_ = nullptr;  // loop thread only
    TWatchId listenWatch_ = 0;
    std::shared_ptr<bool> alive_;

    mutable std::mutex addressLock_;  // leaf lock: the address fields
    std::string serverMachine_;
    std::string serverAddress_;
    uint32_t serverPort_ = 0;

    TConnectionList connections_;
    static constexpr uint32_t PrefixSize = 4;  // the length in front of every record sent
};

}  // namespace common
