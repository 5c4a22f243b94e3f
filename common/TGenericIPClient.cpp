/*
 * Runs one TCP connection as a small state machine (closed, connecting, connected) driven by a
 * message loop. Connect opens the socket and registers a watch; OnSocketEvent then hands readiness
 * to ConnectEvent, ReadEvent or WriteEvent, and received bytes pass through the reassembler to
 * OnReceiveEvent. Send writes directly from the calling thread and turns to the offline queue when
 * the socket would block, after which WriteEvent drains it. A failed or finished connection ends
 * in CloseSocket, which is DropSocket followed by DisconnectEvent. lock_ covers the socket handle
 * and the queue, addressLock_ the address texts.
 */
#include "common/TGenericIPClient.h"

#include "common/ExceptionText.h"
#include "common/SocketHelpers.h"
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

// Both would-block codes get one name in the log; any other errno is written as its number, so 32
// gives "32".
std::string WsaErrorText(int Err)
{
    return Err == EAGAIN || Err == EWOULDBLOCK ? std::string("WSAEWOULDBLOCK") : std::to_string(Err);
}

}  // namespace

const char* ConnectionTypeName(TConnectionType Type)
{
    switch (Type) {
    case cctBlocking: return "cctBlocking";
    case cctNonBlocking: return "cctNonBlocking";
    }
    return "?";
}

TGenericIPClient::TGenericIPClient() : TGenericIPClient(flsGenericClient) {}

TGenericIPClient::TGenericIPClient(TFramingLogStyle LogStyle)
    : logStyle_(LogStyle), reassembler_(TMessageFormat{}, LogStyle), alive_(std::make_shared<bool>(true))
{
    // The callback captures this, which holds because the reassembler is a member and the client
    // cannot be copied. OnReceiveEvent is looked up at each message, so the owner may set it after
    // construction.
    reassembler_.OnReceiveEvent = [this](const uint8_t* buffer, uint32_t size) {
        // Exceptions of the owner's handler are caught and logged by the reassembler.
        if (OnReceiveEvent) OnReceiveEvent(this, buffer, size);
    };
}

// The alive_ flag is cleared first, so that tasks still waiting in the loop find it false and
// leave the client alone; they hold their own shared pointer to it. DropSocket is used instead of
// CloseSocket so that no connection event runs on an object being destroyed.
TGenericIPClient::~TGenericIPClient()
{
    *alive_ = false;
    DropSocket();
    ClearOfflineQueue();
}

// Takes a callable rather than a finished text, so that without a debug handler neither the
// strings are joined nor addressLock_ is taken by Peer().
template <class F>
void TGenericIPClient::Trace(F&& Text)
{
    if (OnDebugEvent) FireEvent(OnDebugEvent, this, Text());
}

TDebugEvent TGenericIPClient::DebugForwarder()
{
    if (!OnDebugEvent) return {};
    return [this](const std::string& text) { FireEvent(OnDebugEvent, this, text); };
}

// Uses the peer fields and not the machine fields, because the latter are cleared before the last
// log lines of a connection are written. With port 4000 the text ends in ":4000", or in "IPP:4000"
// in the recording style. It takes addressLock_, which is not recursive, so it must not be called,
// even inside a Trace, while that lock is held.
std::string TGenericIPClient::Peer() const
{
    std::scoped_lock lock(addressLock_);
    if (Recording()) return "IPA:" + peerAddress_ + ", IPP:" + std::to_string(peerPort_);
    return "IP:" + peerAddress_ + ":" + std::to_string(peerPort_);
}

std::string TGenericIPClient::KindText(TErrorEvent Kind) const
{
    return Recording() ? std::to_string(static_cast<int32_t>(Kind)) : std::string(ErrorEventName(Kind));
}

std::string TGenericIPClient::FormatTypeText(TMessageFormatType Type) const
{
    return Recording() ? std::to_string(static_cast<unsigned>(Type)) : MessageFormatTypeName(Type);
}

bool TGenericIPClient::IsActive() const { return state_.load() != ssClosed; }

std::string TGenericIPClient::MachineAddress() const
{
    std::scoped_lock lock(addressLock_);
    return machineAddress_;
}

std::string TGenericIPClient::MachineIPAddress() const
{
    std::scoped_lock lock(addressLock_);
    return machineIPAddress_;
}

uint16_t TGenericIPClient::MachinePort() const
{
    std::scoped_lock lock(addressLock_);
    return machinePort_;
}

size_t TGenericIPClient::OfflineCount() const
{
    std::scoped_lock lock(lock_);
    return offlineQueue_.Count();
}

void TGenericIPClient::ClearOfflineQueue()
{
    // The queue and its flag change under one lock. If offline_ stayed true over an emptied queue,
    // the next Send would queue its frame instead of writing it.
    std::scoped_lock lock(lock_);
    offlineQueue_.Clear();
    offline_ = false;
}

// --- Connecting ------------------------------------------------------------------

int32_t TGenericIPClient::Connect(int32_t AddressType, const std::string& Address, uint16_t Port)
{
    // This start value is also what the catch block returns when an exception comes before any
    // other result is set.
    int32_t result = ResultNoAddress;
    int socket = -1;
    try {
        Trace([] { return std::string("GenIPC.Connect, In"); });
        Trace([&] { return "GenIPC.Connect, Property, MachineAddress:" + Address; });
        Trace([&] { return "GenIPC.Connect, Property, MachinePort:" + std::to_string(Port); });
        Trace([&] { return "GenIPC.Connect, Property, AddressType:" + std::to_string(AddressType); });
        Trace([&] {
            return "GenIPC.Connect, Property, ConnectionType:" +
                   (Recording() ? std::to_string(static_cast<unsigned>(connectionType_.load()))
                                : std::string(ConnectionTypeName(connectionType_.load())));
        });
        Trace([&] { return "GenIPC.Connect, Property, ReadMessageFormatType:" + FormatTypeText(ReadMessageFormatType()); });
        Trace([&] { return "GenIPC.Connect, Property, WriteMessageFormatType:" + FormatTypeText(WriteMessageFormatType()); });
        Trace([&] { return "GenIPC.Connect, Property, ReadMessageFormatSize:" + std::to_string(ReadMessageFormatSize()); });
        Trace([&] { return "GenIPC.Connect, Property, WriteMessageFormatSize:" + std::to_string(WriteMessageFormatSize()); });
        Trace([&] { return "GenIPC.Connect, Property, ConnectionTimeout:" + std::to_string(ConnectionTimeout()); });

        // Tested before the queue is cleared, so a second Connect on a live connection leaves its
        // waiting frames alone.
        if (IsActive()) {
            Trace([] { return std::string("GenIPC.Connect, Out, Result:AlreadyActive"); });
            return ResultOk;
        }
        ClearOfflineQueue();
        if (Address.empty()) {
            Trace([&] { return "GenIPC.Connect, Out, Result:" + std::to_string(result); });
            return result;
        }
        // Socket events are delivered by the loop of the calling thread, so without one the client
        // could never learn the outcome. The exception is caught and logged at the end of this
        // method and does not reach the caller.
        IMessageLoop* loop = IMessageLoop::Current();
        if (loop == nullptr) throw std::logic_error("Connect needs a message loop on the calling thread");

        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(Port);
        std::string ip;
        if (AddressType == AddressTypeDotted) {
            // inet_pton returns 1 only for a well-formed address, so malformed text (0) ends as
            // ResultNotResolved as well. In the host name branch ip receives the numeric form,
            // which lets MachineAddress() keep the name as given while MachineIPAddress() shows
            // the address used.
            if (::inet_pton(AF_INET, Address.c_str(), &sa.sin_addr) != 1) {
                result = ResultNotResolved;
                Trace([&] { return "GenIPC.Connect, Out, Result:" + std::to_string(result); });
                return result;
            }
            ip = Address;
        } else {
            if (!ResolveIPv4(Address, sa.sin_addr.s_addr)) {
                result = ResultNotResolved;
                Trace([&] { return "GenIPC.Connect, Out, Result:" + std::to_string(result); });
                return result;
            }
            ip = DottedIPv4(sa.sin_addr.s_addr);
        }

        // Non-blocking from the start, so that connect returns at once instead of holding up the
        // loop's thread. SOCK_CLOEXEC keeps the handle from being inherited by a program started
        // with exec.
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) throw std::system_error(errno, std::generic_category(), "socket");
        SetNoDelay(socket);
        {
            std::scoped_lock lock(addressLock_);
            machineIPAddress_ = ip;
            machineAddress_ = Address;
            machinePort_ = Port;
            peerAddress_ = ip;
            peerPort_ = Port;
        }
        // A new connection starts with an empty reassembler: nothing of a
        // frame cut by the last connection is taken into this one.
        reassembler_.Reset();
        reassembler_.SetReadFormat(format_.Read());
        reassembler_.SetPeer(ip, Port);
        // Both flags decide how DisconnectEvent ends a connection: the first selects
        // ciDisconnected over ciConnectionLost, the second keeps it silent after a failed connect.
        // They start false so that nothing left from an earlier connection affects this one.
        disconnectRequested_ = false;
        fcsSession_ = false;
        loop_ = loop;

        int connected;
        do {
            connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        } while (connected < 0 && errno == EINTR);
        const int err = connected < 0 ? errno : 0;
        {
            // The handle and the state are set before the watch is registered, since OnSocketEvent
            // ignores events while the state is ssClosed.
            std::scoped_lock lock(lock_);
            socket_ = socket;
            state_ = ssConnecting;
        }
        socket = -1;  // owned by the client now
        // An immediate success takes the same path as EINPROGRESS: a connected socket reports
        // write readiness, so ConnectEvent is reached through OnSocketEvent in both cases.
        if (connected == 0 || err == EINPROGRESS) {
            watch_ = loop->WatchFd(socket_, ioWrite, [this](int, unsigned events) { OnSocketEvent(events); });
        } else {
            // Refused at once: the outcome still arrives as an event.
            loop->Post([alive = alive_, this, err] {
                // alive is tested first because state_ is part of the client and may be gone by
                // now. The state test drops the error if the client is no longer connecting.
                if (*alive && state_ == ssConnecting) SocketError(eeConnect, err, false);
            });
        }
        result = ResultOk;
        Trace([&] { return "GenIPC.Connect, Out, Result:" + std::to_string(result); });
        return result;
    } catch (...) {
        // Closes the handle only while it is still local to Connect. After the handover the
        // variable is -1 and DropSocket closes socket_.
        if (socket >= 0) ::close(socket);
        Trace([] { return ExceptionLogLine("GenIPC.Connect"); });
        return result;
    }
}

void TGenericIPClient::OnSocketEvent(unsigned Events)
{
    if (state_ == ssConnecting) {
        // A non-blocking connect reports write readiness when it fails as well as when it
        // succeeds, so the pending error is examined before ioWrite counts as success. An error or
        // hangup that carries no code is reported as ECONNREFUSED.
        const int err = PendingSocketError(socket_);
        if (err != 0 || (Events & (ioError | ioHangup)) != 0) {
            SocketError(eeConnect, err != 0 ? err : ECONNREFUSED, false);
        } else if (Events & ioWrite) {
            ConnectEvent();
        }
        return;
    }
    if (state_ != ssConnected) return;
    if (Events & ioError) {
        const int err = PendingSocketError(socket_);
        if (err != 0) {
            SocketError(eeDisconnect, err, true);
            return;
        }
    }
    // A hangup is also handled by reading, so that bytes still waiting are delivered before a recv
    // of 0 closes the socket.
    if (Events & (ioRead | ioHangup)) ReadEvent();
    // The state is tested again because ReadEvent, or a handler it called, may have closed the
    // connection.
    if (state_ == ssConnected && (Events & ioWrite)) WriteEvent();
}

void TGenericIPClient::ConnectEvent()
{
    try {
        Trace([&] { return "GenIPC.ConnectEvent, In, " + Peer(); });
        // Both states are set before OnConnInfoEvent, so a handler can already call Send, which
        // refuses frames in any state but ssConnected.
        state_ = ssConnected;
        connectionState_ = ciConnected;
        UpdateInterest();
        FireEvent(OnConnInfoEvent, this, ciConnected);
        Trace([&] { return "GenIPC.ConnectEvent, Notify(ciConnected), " + Peer(); });
        // From here on errors are those of the connection.
        Trace([&] { return "GenIPC.ConnectEvent, Out, " + Peer(); });
    } catch (...) {
        Trace([] { return ExceptionLogLine("GenIPC.ConnectEvent"); });
    }
}

void TGenericIPClient::UpdateInterest()
{
    IMessageLoop* loop = loop_.load();
    if (watch_ == 0 || loop == nullptr) return;
    unsigned interest = ioNone;
    if (state_ == ssConnecting) interest = ioWrite;
    // A connected socket is writable nearly all the time, so write readiness is asked for only
    // while frames wait; otherwise the loop would be woken without any work to do. A closed client
    // keeps ioNone.
    if (state_ == ssConnected) interest = ioRead | (offline_ ? ioWrite : ioNone);
    loop->SetFdInterest(watch_, interest);
}

void TGenericIPClient::RequestWriteEvents()
{
    // Send calls this with lock_ held, so nothing on this path may take that lock. watch_ belongs
    // to the loop's thread, which is why other threads post the update. The posted task reads
    // offline_ when it runs, so if the queue has drained meanwhile it simply asks for reading
    // only.
    IMessageLoop* loop = loop_.load();
    if (loop == nullptr) return;
    if (loop->IsOwnerThread()) {
        UpdateInterest();
    } else {
        loop->Post([alive = alive_, this] {
            if (*alive) UpdateInterest();
        });
    }
}

// --- Closing -----------------------------------------------------------------------

void TGenericIPClient::CloseSocket()
{
    // The state is ssClosed before the event is raised, so a handler finds IsActive() false and
    // Send refused.
    DropSocket();
    DisconnectEvent();
}

void TGenericIPClient::DropSocket()
{
    int socket;
    {
        // A send on another thread finishes before the handle goes.
        std::scoped_lock lock(lock_);
        // Taking the handle out and leaving -1 makes a repeated call harmless to it: the
        // destructor can run after CloseSocket without closing the same number twice.
        socket = socket_;
        socket_ = -1;
        state_ = ssClosed;
    }
    // The watch goes before the handle is closed, because the system may give the same descriptor
    // number to the next socket opened, and the watch would then refer to that one.
    if (watch_ != 0) {
        if (IMessageLoop* loop = loop_.load()) loop->UnwatchFd(watch_);
        watch_ = 0;
    }
    if (socket >= 0) ::close(socket);
}

void TGenericIPClient::DisconnectEvent()
{
    try {
        if (Recording()) {
            Trace([&] {
                std::string address, port;
                {
                    std::scoped_lock lock(addressLock_);
                    address = peerAddress_;
                    port = std::to_string(peerPort_);
                }
                return "\"GenIPC.DisconnectEvent\",\"In\",\"IPA:" + address + "\",\"IPP:" + port + "\",\"FCSSession:" +
                       (fcsSession_ ? "True" : "False") + "\"";
            });
            // Set by SocketError for a failed connect. Returning here raises no OnConnInfoEvent;
            // the machine address was already cleared by SocketError, and the flag is used up.
            if (fcsSession_) {
                fcsSession_ = false;
                return;
            }
            Trace([&] { return "GenIPC.DisconnectEvent, In, " + Peer(); });
        } else {
            Trace([&] { return "GenIPC.DisconnectEvent, In, " + Peer(); });
            if (fcsSession_) {
                // The owner already had the connect error.
                Trace([&] { return "GenIPC.DisconnectEvent, Close.Socket, " + Peer(); });
                fcsSession_ = false;
                return;
            }
        }
        // Disconnect sets disconnectRequested_ before closing, which gives ciDisconnected. When
        // recv returns 0 the flag is still false, which gives ciConnectionLost.
        const TConnInfo state = disconnectRequested_ ? ciDisconnected : ciConnectionLost;
        connectionState_ = state;
        ClearOfflineQueue();  // frames not yet sent are lost
        {
            std::scoped_lock lock(addressLock_);
            // Only the machine fields are emptied. The peer fields stay, since the log lines below
            // still name the peer.
            machineAddress_.clear();
            machineIPAddress_.clear();
            machinePort_ = 0;
        }
        reassembler_.Reset();
        FireEvent(OnConnInfoEvent, this, state);
        Trace([&] { return std::string("GenIPC.DisconnectEvent, Notify(") + ConnInfoName(state) + "), " + Peer(); });
        disconnectRequested_ = false;
        Trace([&] { return "GenIPC.DisconnectEvent, Out, " + Peer(); });
    } catch (...) {
        Trace([] { return ExceptionLogLine("GenIPC.DisconnectEvent"); });
    }
}

int32_t TGenericIPClient::Disconnect()
{
    IMessageLoop* loop = loop_.load();
    // The waiting Send of the loop is what allows the lambda to write to a local variable by
    // reference. A caller on another thread must not hold a lock that an event handler needs, or
    // the two would wait for each other. Before the first Connect there is no loop, and the call
    // runs directly and finds the client closed.
    if (loop != nullptr && !loop->IsOwnerThread()) {
        int32_t result = ResultNotConnected;
        loop->Send([&] { result = DisconnectOnLoop(); });
        return result;
    }
    return DisconnectOnLoop();
}

int32_t TGenericIPClient::DisconnectOnLoop()
{
    try {
        Trace([] { return std::string("GenIPC.Disconnect, In"); });
        // The client's socket object lives as long as the client.
        Trace([] { return std::string("GenIPC.Disconnect, SocketAssigned"); });
        // Only an established connection is closed here; an attempt still connecting gets
        // ResultNotConnected and continues.
        if (state_ == ssConnected) {
            disconnectRequested_ = true;
            CloseSocket();
            ClearOfflineQueue();
            Trace([] { return std::string("GenIPC.Disconnect, Out, Result:0"); });
            return ResultOk;
        }
        Trace([] { return std::string("GenIPC.Disconnect, Error, Error:NotConnected"); });
        return ResultNotConnected;
    } catch (...) {
        Trace([] { return ExceptionLogLine("GenIPC.Disconnect"); });
        return ResultNotConnected;
    }
}

void TGenericIPClient::SocketError(TErrorEvent Kind, int Code, bool Connection)
{
    const char* operation = Connection ? "GenIPC.ConnectionError" : "GenIPC.SocketError";
    try {
        Trace([&] {
            return std::string(operation) + ", In, " + Peer() + ", ErrorEvent:" + KindText(Kind) +
                   ", ErrorCode:" + std::to_string(Code);
        });
        // The error kind is raised before the socket is closed. For a broken connection the owner
        // therefore sees eeDisconnect first and ciConnectionLost second.
        FireEvent(OnSocketErrorEvent, this, Kind);
        Trace([&] { return std::string(operation) + ", Notify(" + KindText(Kind) + "), " + Peer(); });
        if (Kind == eeConnect) {
            // Cleared here because DisconnectEvent returns early after a failed connect. The lock
            // ends with this block, before CloseSocket, whose log lines take the same lock through
            // Peer().
            if (!Connection) {
                std::scoped_lock lock(addressLock_);
                machineAddress_.clear();
                machineIPAddress_.clear();
                machinePort_ = 0;
            }
            fcsSession_ = true;
            CloseSocket();
        } else if (Kind == eeDisconnect) {
            if (Connection) {
                CloseSocket();  // reports ciConnectionLost
            } else {
                disconnectRequested_ = false;
            }
        }
        Trace([&] { return std::string(operation) + ", Out, " + Peer(); });
    } catch (...) {
        Trace([&] { return ExceptionLogLine(operation); });
    }
}

// --- Receiving -----------------------------------------------------------------------

void TGenericIPClient::ReadEvent()
{
    try {
        int waiting = 0;
        // The count sizes the buffer, so 1500 waiting bytes are taken by one recv. A failed query
        // counts as 0 and gives a buffer of one byte: a recv of length 0 would return 0 and look
        // like a closed peer.
        if (::ioctl(socket_, FIONREAD, &waiting) < 0 || waiting < 0) waiting = 0;
        Trace([&] { return "GenIPC.Read, In, " + Peer() + ", Sz=" + std::to_string(waiting); });
        // With nothing waiting a read tells whether the peer has closed.
        std::vector<uint8_t> buffer(waiting > 0 ? static_cast<size_t>(waiting) : 1);
        ssize_t got;
        do {
            got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            // Renewed at each read, so that a debug handler set or removed since the last one
            // takes effect.
            reassembler_.OnDebugEvent = DebugForwarder();
            reassembler_.Receive(buffer.data(), static_cast<size_t>(got));
        } else if (got == 0) {
            CloseSocket();  // the peer closed: ciConnectionLost
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SocketError(eeDisconnect, errno, true);
        }
        Trace([&] { return "GenIPC.Read, Out, " + Peer(); });
    } catch (...) {
        Trace([] { return ExceptionLogLine("GenIPC.Read"); });
    }
}

// --- Sending -------------------------------------------------------------------------

bool TGenericIPClient::Send(const void* Buffer, uint32_t Size)
{
    try {
        Trace([&] { return "GenIPC.Send, In, " + Peer() + ", Sz:" + std::to_string(Size); });
        // Held until the method returns, so that frames of several threads are not mixed on the
        // wire and DropSocket cannot close the handle during a send. The mutex is not recursive:
        // nothing called below may take it, which rules out ClearOfflineQueue and OfflineCount.
        std::scoped_lock lock(lock_);
        if (state_ != ssConnected || socket_ < 0) {
            Trace([&] { return "GenIPC.Send, Error, " + Peer() + ", Error:NotConnected"; });
            return false;
        }
        TSocketOfflineList::TFrame frame;
        // Framing comes before the offline test, so a queued frame is already in its wire form and
        // WriteEvent sends its bytes unchanged.
        if (!AppendMsgData(format_.Write(), Buffer, Size, frame, DebugForwarder())) return false;
        if (offline_) {
            // Behind the frames already waiting, so that the order holds.
            Trace([&] { return "GenIPC.Send, Offline, " + Peer(); });
            offlineQueue_.Add(std::move(frame));
            return true;
        }
        // done counts the bytes the socket has taken. If it takes 600 of 1000, the next pass
        // offers the remaining 400; if that pass would block, bytes 600 to 999 go to the queue.
        size_t done = 0;
        for (;;) {
            const size_t left = frame.size() - done;
            ssize_t sent;
            do {
                sent = ::send(socket_, frame.data() + done, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0) {
                // Saved at once, since the calls that follow may change errno.
                const int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    // The part already sent is cut off, or the peer would receive it twice and
                    // lose the frame boundary. When the first pass blocks, done is 0 and the whole
                    // frame is kept.
                    frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(done));
                    offlineQueue_.Add(std::move(frame));
                    // Must be set before RequestWriteEvents, because UpdateInterest asks for write
                    // readiness only when it finds this flag true. From here on other sends line
                    // up behind this frame.
                    offline_ = true;
                    Trace([&] { return "GenIPC.Send, Error, " + Peer() + ", WSAError:WSAEWOULDBLOCK"; });
                    RequestWriteEvents();
                    return true;
                }
                Trace([&] { return "GenIPC.Send, Error, " + Peer() + ", WSAError:" + std::to_string(err); });
                return false;
            }
            Trace([&] {
                return "GenIPC.Send, Send, " + Peer() + ", DSz:" + std::to_string(left) + ", SSz:" + std::to_string(sent);
            });
            done += static_cast<size_t>(sent);
            if (done == frame.size()) {
                Trace([&] { return "GenIPC.Send, Out, " + Peer() + ", Result:True"; });
                return true;
            }
            // The socket took part of the frame: the rest goes at once.
            if (!Recording()) {
                Trace([&] {
                    return "GenIPC.Send, winsock.SendBuf, WARNING(SizeMismatch), " + Peer() + ", S:" + std::to_string(left) +
                           ", B:" + std::to_string(sent);
                });
                Trace([&] { return "GenIPC.Send, winsock.SendBuf(Recurse), " + Peer() + ", S:" + std::to_string(frame.size() - done); });
            }
        }
    } catch (...) {
        Trace([] { return ExceptionLogLine("GenIPC.Send"); });
        return false;
    }
}

void TGenericIPClient::WriteEvent()
{
    try {
        Trace([&] { return "GenIPC.Write, In, " + Peer(); });
        bool emptied = false;
        {
            // Held for the whole flush, so a Send on another thread cannot put a new frame ahead
            // of the older ones.
            std::scoped_lock lock(lock_);
            if (!offline_) {
                Trace([&] { return "GenIPC.Write, Error, " + Peer() + ", Error:Inline"; });
            } else {
                TSocketOfflineList::TFrame frame;
                // Presumed until one of the early exits below withdraws it; only a loop that ends
                // because Pop finds nothing leaves it true.
                emptied = true;
                while (offlineQueue_.Pop(frame)) {
                    if (state_ != ssConnected || socket_ < 0) {
                        Trace([&] { return "GenIPC.Write, Error, " + Peer() + ", Error:Disconnect"; });
                        emptied = false;
                        break;
                    }
                    ssize_t sent;
                    do {
                        sent = ::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    } while (sent < 0 && errno == EINTR);
                    if (sent < 0) {
                        const int err = errno;
                        if (err == EAGAIN || err == EWOULDBLOCK) {
                            // Back to the head and not the tail, so that the frame keeps its place
                            // before later ones.
                            offlineQueue_.PushFront(std::move(frame));
                            Trace([&] { return "GenIPC.Write, Error, " + Peer() + ", WSAError:WSAEWOULDBLOCK"; });
                        } else {
                            Trace([&] { return "GenIPC.Write, Error, " + Peer() + ", WSAError:" + WsaErrorText(err); });
                        }
                        emptied = false;
                        break;
                    }
                    const size_t size = frame.size();
                    if (static_cast<size_t>(sent) < size) {
                        // The socket took part of the frame: the rest waits at the head.
                        if (!Recording())
                            Trace([&] {
                                return "GenIPC.Write, winsock.SendBuf, WARNING(SizeMismatch), " + Peer() +
                                       ", S:" + std::to_string(size) + ", B:" + std::to_string(sent);
                            });
                        // If 300 of 1000 bytes were taken, the remaining 700 return to the head
                        // and the loop pops them again at once, until the socket would block. size
                        // keeps the original 1000 for the log line below.
                        frame.erase(frame.begin(), frame.begin() + sent);
                        if (!Recording())
                            Trace([&] { return "GenIPC.Write, winsock.SendBuf(Realloc), " + Peer() + ", S:" + std::to_string(frame.size()); });
                        offlineQueue_.PushFront(std::move(frame));
                    }
                    Trace([&] {
                        return "GenIPC.Write, Send, " + Peer() + ", DSz:" + std::to_string(size) + ", SSz:" + std::to_string(sent);
                    });
                }
                if (emptied) {
                    // Cleared under the same lock under which the queue ran empty, so no frame can
                    // be queued in between and left behind. Later sends write directly again.
                    offline_ = false;
                    Trace([&] { return "GenIPC.Write, cosInline, " + Peer(); });
                }
            }
        }
        // Comes after offline_ is settled: a drained queue gives up write readiness, while waiting
        // frames keep it for the next write event.
        UpdateInterest();
        // Only a flush that emptied the queue closes with this line.
        if (emptied) Trace([&] { return "GenIPC.Write, Out, " + Peer(); });
    } catch (...) {
        Trace([] { return ExceptionLogLine("GenIPC.Write"); });
    }
}

}  // namespace common
