/*
 * Runs a non-blocking TCP listener and its accepted connections on one message loop. Listen
 * installs a watch that leads to Accept; an accepted socket gets its own watch, whose events
 * ConnectionEvent sorts into ConnectionError, ClientRead and ClientWrite. Send writes straight to
 * the socket until it would block, then marks the connection offline and queues; ClientWrite
 * drains that queue and clears the mark. Lost connections and Close end in FreeNode, which clears
 * the node's shared alive flag, so code that has just run an owner's handler tests its copy of the
 * flag before touching the node again.
 */
#include "common/TGenericIPCommsServer.h"

#include "common/ExceptionText.h"
#include "common/SocketHelpers.h"
#include "common/TMessageFormat.h"
#include "common/platform/FireEvent.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace common {

namespace {

// Sends as much of Frame as the socket takes: the count sent, or -1 with errno.
ssize_t SendSome(int Socket, const std::vector<uint8_t>& Frame)
{
    ssize_t sent;
    // A signal can interrupt the call before anything is sent, so EINTR just repeats it.
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, and MSG_DONTWAIT
    // keeps the caller, which holds sendLock_, from blocking.
    do {
        sent = ::send(Socket, Frame.data(), Frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

}  // namespace

// Takes the head anew on each pass because the node just handled is unlinked and deleted. It does
// not lock connectionLock_ itself; the server's destructor and Close hold it around the call.
// FreeNode locks sendLock_, so that one must not be held here.
void TGenericIPCommsServer::TConnectionList::Clear()
{
    while (TConnectionNode* node = First()) {
        RemoveNode(node);
        Server.FreeNode(node);
    }
}

// connections_ is the last data member, so it is destroyed first, while sendLock_ and loop_, which
// its Clear reaches through FreeNode, still exist. Keep that order when adding members.
TGenericIPCommsServer::TGenericIPCommsServer() : alive_(std::make_shared<bool>(true)), connections_(*this) {}

// alive_ goes false first, so a task that RequestWriteEvents has posted and the loop has not run
// yet finds it false and leaves the dead server alone. Watches are removed through loop_, so the
// loop must outlive them.
TGenericIPCommsServer::~TGenericIPCommsServer()
{
    *alive_ = false;
    // The owner closes first; what is left is freed without events.
    {
        std::scoped_lock lock(connectionLock_);
        connections_.Clear();
    }
    CloseListener();
}

// --- Logging and failures --------------------------------------------------------

std::string TGenericIPCommsServer::Quote(std::initializer_list<std::string> Fields)
{
    std::string text;
    for (const std::string& field : Fields) {
        // Even an empty field adds its two quotes, so a non-empty text reliably means that a field
        // came before: the fields A, empty, B give "A","","B".
        if (!text.empty()) text += ',';
        text += '"' + field + '"';
    }
    return text;
}

std::string TGenericIPCommsServer::NodeText(const TConnectionNode* Node)
{
    return "IPN=" + Node->ConnName + ", IPA=" + Node->ConnAddress + ", IPP=" + std::to_string(Node->ConnPort);
}

std::string TGenericIPCommsServer::NodeInfo(const TConnectionNode* Node)
{
    return "CN=" + Node->ConnName + ", CA=" + Node->ConnAddress + ", CP=" + std::to_string(Node->ConnPort);
}

// Differs from NodeInfo only in having no blanks after the commas; the read and write failures,
// codes 7004 and 7010, use this form.
std::string TGenericIPCommsServer::NodeInfoTight(const TConnectionNode* Node)
{
    return "CN=" + Node->ConnName + ",CA=" + Node->ConnAddress + ",CP=" + std::to_string(Node->ConnPort);
}

void TGenericIPCommsServer::Log(const std::string& Text)
{
    if (!OnLogEvent) return;
    // A handler that fails is offered the line once more, then the failure
    // is reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            OnLogEvent(Text);
            return;
        } catch (...) {
            // Reached when the second attempt fails too. The report goes to OnExceptionEvent and
            // not through Log, which would call the failing handler again.
            if (attempt == 1) FireEvent(OnExceptionEvent, this, 7009, CurrentExceptionText(), Text);
        }
    }
}

// Takes a callable so that the text is put together only when a handler will get it. The callable
// runs before Trace returns, so capturing locals by reference is fine.
template <class F>
void TGenericIPCommsServer::Trace(F&& Text)
{
    if (OnLogEvent) Log(Text());
}

// Inside a catch block: raises OnExceptionEvent with the exception being handled.
void TGenericIPCommsServer::RaiseException(int32_t Code, const std::string& Info)
{
    FireEvent(OnExceptionEvent, this, Code, CurrentExceptionText(), Info);
}

// Returns a copy made under the lock, so a caller never sees a string that ListenEvent or Close is
// changing. The mutex is not recursive: don't call these getters while holding addressLock_.
std::string TGenericIPCommsServer::ServerMachine() const
{
    std::scoped_lock lock(addressLock_);
    return serverMachine_;
}

std::string TGenericIPCommsServer::ServerAddress() const
{
    std::scoped_lock lock(addressLock_);
    return serverAddress_;
}

uint32_t TGenericIPCommsServer::ServerPort() const
{
    std::scoped_lock lock(addressLock_);
    return serverPort_;
}

// A connection whose ciDisconnected report is still running is counted too, because it is unlinked
// only after the handler returns.
size_t TGenericIPCommsServer::ConnectionCount() const
{
    std::scoped_lock lock(connectionLock_);
    return static_cast<size_t>(connections_.Count());
}

// --- Listening -------------------------------------------------------------------

bool TGenericIPCommsServer::Listen(uint16_t Port, const std::string& Address)
{
    int socket = -1;
    try {
        // An active listener is kept as it is; a different Port or Address passed now has no
        // effect.
        if (IsActive()) return true;
        IMessageLoop* loop = IMessageLoop::Current();
        if (loop == nullptr) throw std::logic_error("Listen needs a message loop on the calling thread");
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(Port);
        if (::inet_pton(AF_INET, Address.c_str(), &sa.sin_addr) != 1)
            throw std::invalid_argument("not a dotted IPv4 address: " + Address);
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) throw std::system_error(errno, std::generic_category(), "socket");
        // Lets the port be bound again while connections of an earlier listener linger in
        // TIME_WAIT. The result is ignored: without the option the bind may simply fail, and that
        // is reported.
        const int one = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
            throw std::system_error(errno, std::generic_category(), "bind");
        if (::listen(socket, SOMAXCONN) < 0) throw std::system_error(errno, std::generic_category(), "listen");
        loop_ = loop;
        // The watch is set before listenSocket_ is filled, so if WatchFd throws the server stays
        // inactive and the catch block closes the local descriptor. Accept cannot run in between,
        // since its events come on this same thread.
        listenWatch_ = loop->WatchFd(socket, ioRead, [this](int, unsigned) { Accept(); });
        listenSocket_ = socket;
        // listenSocket_ owns the descriptor from here on; the reset keeps the catch block from
        // closing it as well.
        socket = -1;
        ListenEvent();
        // Asks again instead of returning true, because the handler called by ListenEvent may
        // already have closed the server.
        return IsActive();
    } catch (...) {
        if (socket >= 0) ::close(socket);
        const std::string text = CurrentExceptionText();
        const std::string info = std::to_string(ServerPort());
        FireEvent(OnExceptionEvent, this, 7006, text, info);
        Trace([&] { return Quote({"KTSIPS", "Connect Notify", "ciConnected", "Exception", text}); });
        return false;
    }
}

void TGenericIPCommsServer::ListenEvent()
{
    if (!OnServerConnInfoEvent) return;
    try {
        const std::string machine = LocalHostName();
        std::string address;
        uint32_t first = 0;
        // A host name that does not resolve is no failure: the address stays empty and the event
        // is still raised.
        if (ResolveIPv4(machine, first)) address = DottedIPv4(first);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // Asks the socket for its port instead of using the one passed to Listen, so that a
        // request for port 0 reports the port the system chose. If the query fails, 0 is stored.
        const uint32_t port =
            ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&local), &len) == 0 ? ntohs(local.sin_port) : 0;
        {
            // Held for the assignments only; the handler called below can then use ServerAddress
            // or ServerPort without locking against itself.
            std::scoped_lock lock(addressLock_);
            serverMachine_ = machine;
            serverAddress_ = address;
            serverPort_ = port;
        }
        Trace([&] {
            return Quote({"KTSIPS", "Connection Notify", "ciConnected", machine, address, std::to_string(port)});
        });
        FireEvent(OnServerConnInfoEvent, this, ciConnected);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7005, ServerMachine() + "," + ServerAddress() + "," + std::to_string(ServerPort()));
        Trace([&] { return Quote({"KTSIPS", "Connection Notify", "ciConnected", "Exception", text}); });
    }
}

void TGenericIPCommsServer::CloseListener()
{
    // The exchange makes IsActive false at once and hands the descriptor to one caller only, so a
    // repeated call closes nothing twice.
    const int socket = listenSocket_.exchange(-1);
    // The watch goes before the descriptor is closed, because the system may give the same number
    // to the next socket opened.
    if (listenWatch_ != 0 && loop_ != nullptr) loop_->UnwatchFd(listenWatch_);
    listenWatch_ = 0;
    if (socket >= 0) ::close(socket);
}

void TGenericIPCommsServer::Close()
{
    // Remembers the last stage reached for the failure report: an exception while the connections
    // are being collected ends in "DC=1200".
    uint32_t step = 1000;
    try {
        if (!IsActive()) return;
        step = 1200;
        // Comes first so that, while the disconnect events below run, Send refuses new records and
        // a nested Close from a handler returns at once.
        CloseListener();
        // Closing the listener closes every accepted connection: each one
        // goes through the disconnect steps.
        std::vector<TConnectionNode*> nodes;
        {
            // The pointers are copied under the lock and used after it is released, since
            // ClientDisconnect takes the same lock to unlink a node and changes the list being
            // walked.
            std::scoped_lock lock(connectionLock_);
            for (TConnectionNode* node = connections_.First(); node != nullptr;
                 node = static_cast<TConnectionNode*>(node->Next()))
                nodes.push_back(node);
        }
        for (TConnectionNode* node : nodes) ClientDisconnect(node);
        step = 1300;
        if (OnServerConnInfoEvent) {
            step = 1400;
            Trace([&] {
                return Quote({"KTSIPS", "Connection Notify", "ciDisconnected", ServerMachine(), ServerAddress(),
                              std::to_string(ServerPort())});
            });
            step = 1500;
            // Raised before the address fields are cleared, so the handler can still read which
            // machine, address and port went down.
            FireEvent(OnServerConnInfoEvent, this, ciDisconnected);
        }
        step = 1700;
        {
            std::scoped_lock lock(addressLock_);
            serverMachine_.clear();
            serverAddress_.clear();
            serverPort_ = 0;
        }
        {
            std::scoped_lock lock(connectionLock_);
            // Frees nodes that ClientDisconnect skipped because Connected was already false. That
            // happens when Close is called from a node's own ciDisconnected handler; the
            // interrupted ClientDisconnect then finds the alive flag false and stops.
            connections_.Clear();
        }
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7007, "ServerMachine=" + ServerMachine() + ", ServerAddress=" + ServerAddress() +
                                 ", ServerPort=" + std::to_string(ServerPort()) + ", DC=" + std::to_string(step));
        Trace([&] { return Quote({"KTSIPS", "Disconnection Notify", "ciDisconnected", "Exception", text}); });
    }
}

// --- Connections -------------------------------------------------------------------

void TGenericIPCommsServer::Accept()
{
    const int listener = listenSocket_.load();
    if (listener < 0) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) return;
    SetNoDelay(socket);
    uint32_t step = 1000;
    TConnectionNode* node = nullptr;
    // Tells the catch block who owns the node: until it is in the list, this method must free it.
    bool listed = false;
    try {
        node = new TConnectionNode();
        node->Socket = socket;
        step = 1100;
        node->List = &connections_;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr) node->ConnAddress = text;
        node->ConnPort = ntohs(peer.sin_port);
        node->Connected = true;
        step = 1300;
        {
            std::scoped_lock lock(connectionLock_);
            step = 1310;
            // The callback keeps a bare pointer to the node, which is why FreeNode removes the
            // watch before it deletes the node.
            node->watch_ = loop_->WatchFd(socket, ioRead, [this, node](int, unsigned events) { ConnectionEvent(node, events); });
            step = 1320;
            connections_.AddNode(nullptr, node, TDLList::AddAtTail);
            listed = true;
        }
        step = 1500;
        if (OnClientConnInfoEvent) {
            step = 1600;
            Trace([&] { return Quote({"KTSIPS", "Accept", "ciConnected", NodeText(node)}); });
            step = 1700;
            // The handler may call Close, which frees the node, so nothing after this call may use
            // it.
            FireEvent(OnClientConnInfoEvent, this, node, ciConnected);
        }
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7002, (node != nullptr ? NodeInfo(node) : std::string("CN=, CA=, CP=0")) + ", DC=" + std::to_string(step));
        Trace([&] { return Quote({"KTSIPS", "Connection Accept", "Exception", text}); });
        // A node that never got into the list is freed here, which also closes its socket; if not
        // even the node could be created, the bare socket is closed. A listed node stays and is
        // handled as a normal connection.
        if (!listed) {
            if (node != nullptr) {
                FreeNode(node);
            } else {
                ::close(socket);
            }
        }
    }
}

void TGenericIPCommsServer::ConnectionEvent(TConnectionNode* Node, unsigned Events)
{
    // A copy of the shared flag, because it must still be readable after a handler has led to the
    // node being deleted.
    const std::shared_ptr<bool> alive = Node->alive_;
    if (Events & ioError) {
        const int err = PendingSocketError(Node->Socket);
        if (err != 0) {
            ConnectionError(Node, eeDisconnect, err);
            if (!*alive) return;
        }
    }
    // A hangup is handled by reading as well: bytes still buffered reach the owner, and a read of
    // 0 bytes leads to the disconnect. The flag is tested even after ClientRead returns true,
    // since the receive handler may have closed the server.
    if ((Events & (ioRead | ioHangup)) && (!ClientRead(Node) || !*alive)) return;
    if ((Events & ioWrite) && *alive && Node->Connected) ClientWrite(Node);
}

bool TGenericIPCommsServer::ClientRead(TConnectionNode* Node)
{
    try {
        if (Node == nullptr) return false;
        // The buffer is sized to what is waiting, so 300 waiting bytes give a 300-byte buffer. It
        // must never be empty: a zero-length recv returns 0, which would look like the peer
        // closing.
        int waiting = 0;
        if (::ioctl(Node->Socket, FIONREAD, &waiting) < 0 || waiting < 0) waiting = 0;
        // With nothing waiting a read tells whether the peer has closed.
        std::vector<uint8_t> buffer(waiting > 0 ? static_cast<size_t>(waiting) : 1);
        ssize_t got;
        do {
            got = ::recv(Node->Socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got == 0) {
            ClientDisconnect(Node);
            return false;
        }
        if (got < 0) {
            // Nothing to read after all; the connection is intact and waits for its next event.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            ConnectionError(Node, eeDisconnect, errno);
            return false;
        }
        buffer.resize(static_cast<size_t>(got));
        // One event per read, with whatever the read brought.
        std::scoped_lock lock(readLock_);
        FireEvent(OnReceiveEvent, this, Node, static_cast<const void*>(buffer.data()), static_cast<uint32_t>(buffer.size()));
        return true;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7004, NodeInfoTight(Node));
        Trace([&] { return Quote({"KTSIPS", "Connection Read", "Exception", text}); });
        return true;
    }
}

void TGenericIPCommsServer::ClientDisconnect(TConnectionNode* Node)
{
    uint32_t step = 1000;
    try {
        if (Node == nullptr) return;
        step = 1100;
        if (!Node->Connected) return;
        const std::shared_ptr<bool> alive = Node->alive_;
        step = 1200;
        // Cleared before the event so that a Close from the handler does not report this node a
        // second time, and so that Send refuses it from now on.
        Node->Connected = false;
        step = 1300;
        if (OnClientConnInfoEvent) {
            step = 1400;
            Trace([&] { return Quote({"KTSIPS", "Disconnect", "ciDisconnected", NodeText(Node)}); });
            step = 1500;
            FireEvent(OnClientConnInfoEvent, this, Node, ciDisconnected);
            if (!*alive) return;  // the owner closed the server meanwhile
        }
        step = 1700;
        RemoveConnection(Node);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7003, NodeInfo(Node) + ", DC=" + std::to_string(step));
        Trace([&] { return Quote({"KTSIPS", "Connection Disconnect", "Exception", text}); });
    }
}

void TGenericIPCommsServer::ConnectionError(TConnectionNode* Node, TErrorEvent Kind, int Code)
{
    uint32_t step = 1000;
    try {
        step = 1100;
        if (Node == nullptr) return;
        const std::shared_ptr<bool> alive = Node->alive_;
        step = 1200;
        FireEvent(OnSocketErrorEvent, ConnectionErrorSource, Kind, Code, Node);
        if (!*alive) return;
        step = 1300;
        Trace([&] {
            return Quote({"KTSIPS", "Socket.Error", "EE=" + std::to_string(static_cast<int32_t>(Kind)), NodeText(Node), "DC=1300"});
        });
        step = 1400;
        // Only eeDisconnect ends the connection; other kinds are just reported. The Connected test
        // keeps the ciDisconnected report from being raised twice for one node.
        if (Kind == eeDisconnect && Node->Connected) {
            step = 1600;
            Node->Connected = false;
            step = 1700;
            FireEvent(OnClientConnInfoEvent, this, Node, ciDisconnected);
            if (!*alive) return;
            step = 1800;
            RemoveConnection(Node);
        }
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(6000 + static_cast<int32_t>(Kind), NodeInfo(Node) + ", DC=" + std::to_string(step));
        Trace([&] {
            return Quote({"KTSIPS", "Connection Error", std::to_string(static_cast<int32_t>(Kind)), "Exception", text});
        });
    }
}

void TGenericIPCommsServer::RemoveConnection(TConnectionNode* Node)
{
    try {
        {
            // The lock covers the unlinking only and is released before FreeNode, which takes
            // sendLock_.
            std::scoped_lock lock(connectionLock_);
            if (Node->List != nullptr) Node->List->RemoveNode(Node);
            Node->List = nullptr;
        }
        FreeNode(Node);
    } catch (...) {
        RaiseException(7001, NodeInfo(Node));
    }
}

void TGenericIPCommsServer::FreeNode(TConnectionNode* Node)
{
    // Stops further events for the node before its descriptor is closed and its memory freed; the
    // callback holds a bare pointer to it.
    if (Node->watch_ != 0 && loop_ != nullptr) loop_->UnwatchFd(Node->watch_);
    Node->watch_ = 0;
    // A send running on another thread finishes before the socket closes.
    std::scoped_lock lock(sendLock_);
    *Node->alive_ = false;
    if (Node->Socket >= 0) ::close(Node->Socket);
    delete Node;
}

// --- Sending -------------------------------------------------------------------------

void TGenericIPCommsServer::UpdateInterest(TConnectionNode* Node)
{
    bool offline;
    {
        // Copies the flag and releases the lock before calling the loop. Since it locks sendLock_
        // itself, callers must not hold it.
        std::scoped_lock lock(sendLock_);
        offline = Node->Offline;
    }
    if (Node->watch_ != 0 && loop_ != nullptr) loop_->SetFdInterest(Node->watch_, ioRead | (offline ? ioWrite : ioNone));
}

void TGenericIPCommsServer::RequestWriteEvents(TConnectionNode* Node)
{
    IMessageLoop* loop = loop_;
    if (loop == nullptr) return;
    if (loop->IsOwnerThread()) {
        // Send calls this with sendLock_ held, so the interest is set directly here;
        // UpdateInterest would try to lock the same mutex again.
        if (Node->watch_ != 0) loop->SetFdInterest(Node->watch_, ioRead | ioWrite);
        return;
    }
    // The node may be gone by the time the task runs.
    loop->Post([alive = alive_, nodeAlive = Node->alive_, this, Node] {
        // Going through UpdateInterest rereads Offline when the task runs: if ClientWrite has
        // emptied the queue by then, write events are not switched on needlessly.
        if (*alive && *nodeAlive) UpdateInterest(Node);
    });
}

bool TGenericIPCommsServer::Send(TConnectionNode* Connection, const void* Buffer, uint32_t Size)
{
    try {
        if (!IsActive() || Connection == nullptr || !Connection->Connected) return false;
        // Held from the Offline test to the last byte, so frames of two threads cannot mix on the
        // socket and none can overtake a queued one.
        std::scoped_lock lock(sendLock_);
        TCommunicationOfflineList::TFrame frame;
        // Puts the length in front of the record: 10 bytes of data become a 14-byte frame.
        AppendMsgData({mftDWORD, PrefixSize}, Buffer, Size, frame);
        // Once anything is queued, later frames must queue behind it even if the socket has room
        // again, or the peer would get them out of order or inside a half-sent frame.
        if (Connection->Offline) {
            Trace([&] { return Quote({"KTSIPS", "Send", "cosOffline", NodeText(Connection)}); });
            Connection->OfflineQueue.Add(std::move(frame));
            return true;
        }
        size_t done = 0;
        for (;;) {
            ssize_t sent;
            do {
                sent = ::send(Connection->Socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0) {
                const int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    // What the socket did not take waits, the rest of a
                    // partly sent reply included.
                    frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(done));
                    Connection->OfflineQueue.Add(std::move(frame));
                    Connection->Offline = true;
                    Trace([&] { return Quote({"KTSIPS", "Send", "WSAEWOULDBLOCK", NodeText(Connection)}); });
                    RequestWriteEvents(Connection);
                    return true;
                }
                Trace([&] { return Quote({"KTSIPS", "Send", "WSAGetLastError=" + std::to_string(err), NodeText(Connection)}); });
                // The node is left in the list; taking it out is the work of the loop's own event
                // handling, as Send may be running on another thread.
                return false;
            }
            done += static_cast<size_t>(sent);
            if (done == frame.size()) return true;
        }
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7008, "");
        Trace([&] { return Quote({"KTSIPS", "Send Message", "Exception", text}); });
        return false;
    }
}

void TGenericIPCommsServer::ClientWrite(TConnectionNode* Node)
{
    try {
        Trace([&] { return Quote({"KTSIPS", "Write", NodeText(Node)}); });
        {
            std::scoped_lock lock(sendLock_);
            if (!Node->Offline) Trace([&] { return Quote({"KTSIPS", "Write", "Exception", "cosOffline", NodeText(Node)}); });
            TCommunicationOfflineList::TFrame frame;
            for (;;) {
                if (!Node->OfflineQueue.Pop(frame)) {
                    // Cleared under the same lock as the failed Pop, so Send cannot queue a frame
                    // between the two that nothing would then write.
                    Node->Offline = false;
                    Trace([&] { return Quote({"KTSIPS", "Write", "cosInline", NodeText(Node)}); });
                    break;
                }
                if (!Node->Connected) {
                    Trace([&] { return Quote({"KTSIPS", "Write", "Exception", "Disconnect", NodeText(Node)}); });
                    break;
                }
                const ssize_t sent = SendSome(Node->Socket, frame);
                if (sent < 0) {
                    const int err = errno;
                    if (err == EAGAIN || err == EWOULDBLOCK) {
                        // Back to the front, since it was popped first and must leave first.
                        // Offline stays true, so UpdateInterest below keeps write events on and
                        // the next one resumes here.
                        Node->OfflineQueue.PushFront(std::move(frame));
                        Trace([&] { return Quote({"KTSIPS", "Write", "WSAEWOULDBLOCK", NodeText(Node)}); });
                    } else {
                        Trace([&] { return Quote({"KTSIPS", "Write", "WSAGetLastError=" + std::to_string(err), NodeText(Node)}); });
                    }
                    break;
                }
                if (static_cast<size_t>(sent) < frame.size()) {
                    // The rest of a reply the socket took in part goes first.
                    frame.erase(frame.begin(), frame.begin() + sent);
                    // If 30 of 40 bytes went out, the last 10 become the new head and the loop
                    // pops them next.
                    Node->OfflineQueue.PushFront(std::move(frame));
                }
            }
        }
        // Called after the block above has released sendLock_, which UpdateInterest takes again;
        // with the queue empty it drops the interest in write events.
        UpdateInterest(Node);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7010, NodeInfoTight(Node));
        Trace([&] { return Quote({"KTIPCONS", "Connection Write", "Exception", text}); });
    }
}

}  // namespace common
