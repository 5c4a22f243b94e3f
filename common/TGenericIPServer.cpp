// The raw-socket server: owner operations, listening and accepting, the
// dispatch of socket notifications, the delivery of messages on the read
// thread, the deferred free, logging and the status report. The connection's
// own steps are in TConnectionNode*.cpp, the threads in
// TCommunicationServerThread.cpp.
#include "common/TGenericIPServer.h"

#include "common/ExceptionText.h"
#include "common/SocketHelpers.h"
#include "common/TCommunicationServerThread.h"
#include "common/TServerSocketWindow.h"
#include "common/platform/TDateTime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace common {

namespace {

// Connections taken from the listening socket per accept notification.
constexpr int AcceptsPerEvent = 64;
// How often the accept thread looks for connections whose peer has not
// answered a close from this side.
constexpr uint64_t OverdueCheckMs = 100;

// Gives the enumerator's number rather than its name, so what follows "EE:" in a log line depends
// on the numeric values of TErrorEvent.
std::string ErrorKindText(TErrorEvent Kind) { return std::to_string(static_cast<int32_t>(Kind)); }

// Says where the current thread's log lines go: the server whose lines are held back and the
// vector that collects them. Both pointers are null while no batch is open. Debug compares the
// server, so lines of a second server logged on the same thread are not captured by mistake.
struct TBatchSlot {
    const TGenericIPServer* Server = nullptr;
    std::vector<std::string>* Lines = nullptr;
};
// One slot per thread, so a batch needs no lock and does not swallow lines that other threads
// write at the same time.
thread_local TBatchSlot t_batch;

}  // namespace

// Collects the lines this thread logs for one server and hands them out when it goes out of scope.
// Locals are destroyed in reverse order, so a batch must be declared before the lock it is meant
// to outlive: the lock is then released first and the debug handler runs without it.
class TGenericIPServer::TLogBatch {
public:
    // Remembers the slot that was in force, so batches can nest, then points the thread's slot at
    // its own vector.
    explicit TLogBatch(TGenericIPServer& Server) : server_(Server), outer_(t_batch)
    {
        t_batch = {&Server, &lines_};
    }
    ~TLogBatch()
    {
        // The old slot must come back before the loop. Otherwise Debug would still find this batch
        // and append to lines_ while it is being walked. If an outer batch for the same server is
        // open, the lines move into that one and go out when it ends.
        t_batch = outer_;
        for (const std::string& line : lines_) server_.Debug(line);
    }
    TLogBatch(const TLogBatch&) = delete;
    TLogBatch& operator=(const TLogBatch&) = delete;

private:
    TGenericIPServer& server_;
    TBatchSlot outer_;
    std::vector<std::string> lines_;
};

TGenericIPServer::TGenericIPServer() : ActiveConnections(*this), DisabledConnections(*this) {}

// Disconnect comes first because it stops and joins the accept thread, which walks these lists and
// uses the window. After that the remaining nodes are destroyed under ListLock, and the window
// goes last.
TGenericIPServer::~TGenericIPServer()
{
    Disconnect();
    {
        std::scoped_lock lock(ListLock);
        ActiveConnections.DestroyAll();
        DisabledConnections.DestroyAll();
    }
    DestroyHandle();
}

// --- The accept thread's window --------------------------------------------------

int TGenericIPServer::SelectClient(TConnectionNode* Node, int Socket, unsigned Events)
{
    // handleLock_ is held for the whole call, not just for reading the pointer. DestroyHandle and
    // CloseListener swap the pointer out under the same lock before the window is deleted, so it
    // cannot vanish in the middle of a call. The other wrappers below follow the same rule.
    std::scoped_lock lock(handleLock_);
    if (TServerSocketWindow* window = handle_.load()) return window->SelectClient(Node, Socket, Events);
    // Without a window the call fails the way a system call does, with -1 and errno set, so a
    // caller can report it like any other failed selection.
    errno = EBADF;
    return -1;
}

void TGenericIPServer::Deselect(int Socket)
{
    std::scoped_lock lock(handleLock_);
    if (TServerSocketWindow* window = handle_.load()) window->Deselect(Socket);
}

// True means that the request was handed to the window, not that the flush has run. False tells
// the caller that there is no window to take it.
bool TGenericIPServer::PostFlush(TConnectionNode* Node)
{
    std::scoped_lock lock(handleLock_);
    TServerSocketWindow* window = handle_.load();
    if (window == nullptr) return false;
    window->PostFlush(Node);
    return true;
}

// Hands the node over for its deferred free. On false nothing was queued, so the node has not been
// handed over and still exists.
bool TGenericIPServer::PostFree(TConnectionNode* Node)
{
    std::scoped_lock lock(handleLock_);
    TServerSocketWindow* window = handle_.load();
    if (window == nullptr) return false;
    window->PostFree(Node);
    return true;
}

void TGenericIPServer::WakeAcceptThread()
{
    std::scoped_lock lock(handleLock_);
    if (TServerSocketWindow* window = handle_.load()) window->Wake();
}

// Takes the pointer out under the lock and deletes the window after releasing it. From the
// exchange on, other threads find null, and the window's destructor runs without handleLock_. A
// second call deletes null, which does nothing.
void TGenericIPServer::DestroyHandle()
{
    TServerSocketWindow* window;
    {
        std::scoped_lock lock(handleLock_);
        window = handle_.exchange(nullptr);
    }
    delete window;
}

// --- Settings ------------------------------------------------------------------

void TGenericIPServer::SetReadMessageFormatSize(uint32_t Size)
{
    // Zero is ignored and the former size stays. AcceptOne copies the size into each new node, so
    // a change here reaches connections accepted later, not those already open.
    if (Size != 0) readSize_ = Size;
}

// Zero is ignored here too. The value is copied into nodes at their accept and is also read by
// Share whenever a message is framed.
void TGenericIPServer::SetWriteMessageFormatSize(uint32_t Size)
{
    if (Size != 0) writeSize_ = Size;
}

// Splits the debug level into two filters: the low byte is the limit for levelled lines, bits 8 to
// 27 are category flags, and the top four bits are dropped. For example 0x00000464 gives
// levelLimit_ 0x64, which is 100, and flags_ 0x400. Without a handler both become 0 whatever the
// level is. Callers hold Lock.
void TGenericIPServer::RecomputeFilter()
{
    bool assigned;
    {
        std::scoped_lock lock(debugLock_);
        assigned = onDebug_ != nullptr;
    }
    const uint32_t level = debugLevel_.load();
    levelLimit_ = assigned ? (level & 0xFF) : 0;
    flags_ = assigned ? (level & 0x0FFFFF00) : 0;
}

void TGenericIPServer::SetDebugLevel(uint32_t Level)
{
    // Both setters hold Lock while they store their value and recompute, so two changes made at
    // once cannot leave filters that were worked out from an outdated level or handler.
    std::scoped_lock lock(Lock);
    debugLevel_ = Level;
    RecomputeFilter();
}

void TGenericIPServer::SetOnDebugEvent(TDebugEvent Handler)
{
    std::scoped_lock lock(Lock);
    {
        std::scoped_lock debugLock(debugLock_);
        // The handler sits behind a shared pointer so that Debug can take its own reference. A
        // handler replaced while another thread is inside it lives until that call returns. An
        // empty function is stored as null, which RecomputeFilter reads as "not assigned".
        onDebug_ = Handler ? std::make_shared<const TDebugEvent>(std::move(Handler)) : nullptr;
    }
    RecomputeFilter();
}

// The address is read when OpenListener runs, so a change does not move a listener that is already
// open. It is not checked here; text that is no IPv4 address makes the next open fail.
void TGenericIPServer::SetListenAddress(const std::string& Address)
{
    std::scoped_lock lock(hostLock_);
    listenAddress_ = Address;
}

// Zero does not switch the timeout off; it selects the default.
void TGenericIPServer::SetForceCloseTimeout(uint32_t Milliseconds)
{
    forceCloseTimeout_ = Milliseconds == 0 ? DefaultForceCloseTimeoutMs : Milliseconds;
}

// Delivers one line, or stores it if this thread has a batch open for this server. It applies no
// level filter of its own, so callers test the level first, as Output does. The handler is copied
// under debugLock_ and called after the lock is released.
void TGenericIPServer::Debug(const std::string& Text)
{
    if (t_batch.Server == this) {
        t_batch.Lines->push_back(Text);
        return;
    }
    std::shared_ptr<const TDebugEvent> handler;
    {
        std::scoped_lock lock(debugLock_);
        handler = onDebug_;
    }
    if (!handler) return;
    // A handler that fails is offered the line once more.
    if (!FireEvent(*handler, Text)) FireEvent(*handler, Text);
}

// Short form for faults without a kind of their own: they are reported as Other, and neither a
// node nor a step is passed.
void TGenericIPServer::RaiseException(int32_t Code, const std::string& Message, const std::string& Info)
{
    RaiseFault({TIPServerFault::Other, Code, Message, Info});
}

// One report goes to one handler. If OnFaultEvent is set it gets the full report and
// OnExceptionEvent is not called. Otherwise OnExceptionEvent gets the code, message and info,
// while the kind, node and step are left out.
void TGenericIPServer::RaiseFault(const TIPServerFaultReport& Report)
{
    if (OnFaultEvent) {
        FireEvent(OnFaultEvent, Report);
        return;
    }
    FireEvent(OnExceptionEvent, this, Report.Code, Report.Message, Report.Info);
}

// Returns a copy made under hostLock_, because the three host values are rewritten while the
// listener opens, closes or fails. Three separate calls may therefore straddle such a change and
// give values that do not belong together.
std::string TGenericIPServer::HostName() const
{
    std::scoped_lock lock(hostLock_);
    return hostName_;
}

std::string TGenericIPServer::HostAddress() const
{
    std::scoped_lock lock(hostLock_);
    return hostAddress_;
}

uint16_t TGenericIPServer::HostPort() const
{
    std::scoped_lock lock(hostLock_);
    return hostPort_;
}

// --- Start and stop --------------------------------------------------------------

bool TGenericIPServer::Connect(uint16_t Port)
{
    // step marks how far the call has come and ends up in the fault report as "DC=". An exception
    // out of WaitWhileStarting, for example, is reported with DC=1200. The other methods that keep
    // a step use it the same way.
    uint32_t step = 1000;
    try {
        LogL(50, [&] { return "GenIPS.Connect, In, ListenPort:" + std::to_string(Port); });
        // The existence of the thread object, not Active, decides whether the server counts as
        // started. A second Connect opens nothing, ignores its port and returns the present state.
        if (acceptThread_) {
            LogL(50, [] { return std::string("GenIPS.Connect, Error(Already.Active)"); });
            return Active;
        }
        step = 1100;
        LogL(75, [] { return std::string("GenIPS.Connect, Open"); });
        acceptThread_ = std::make_unique<TCommunicationServerThread>(*this, Port);
        step = 1200;
        // Blocks the caller until the thread has finished starting, so that the status and Active
        // tested below are the outcome of the start and not a state half way through it.
        acceptThread_->WaitWhileStarting();
        step = 1300;
        // The start counts as good when the thread reports active, the listener is open and no
        // stop has been asked for. If one of these is missing, the thread is told to end, joined
        // and dropped. Dropping it matters: while acceptThread_ is set, a later Connect would turn
        // back at the check above.
        if (acceptThread_->Status() != ctsActive || !Active || acceptThread_->Terminated()) {
            LogL(50, [] { return std::string("GenIPS.Thread.Abort.MainThread"); });
            acceptThread_->Terminate();
            acceptThread_->WaitFor();
            LogL(50, [&] {
                return std::string("GenIPS.Thread.Abort.MainThread, State:") + ThreadStatusName(acceptThread_->Status());
            });
            acceptThread_.reset();
        }
        const bool result = Active;
        LogL(75, [&] { return std::string("GenIPS.Connect, Out, Result:") + (result ? "True" : "False"); });
        return result;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        const std::string info = std::to_string(Port) + ", DC=" + std::to_string(step);
        RaiseFault({TIPServerFault::Connect, 7008, text, info, nullptr, step});
        LogL(1, [&] { return "GenIPS.Connect, Exception, Error:" + text + ", " + info; });
        return false;
    }
}

// Tells the accept thread to end, waits for it, then drops it, which lets Connect start a new one.
// Without a thread it just logs and returns, so a repeated call, or the destructor's call after an
// explicit one, does no harm.
void TGenericIPServer::Disconnect()
{
    uint32_t step = 1000;
    try {
        LogL(50, [] { return std::string("GenIPS.Disconnect, In"); });
        if (!acceptThread_) {
            LogL(50, [] { return std::string("GenIPS.Disconnect, Error(Already.Disabled)"); });
            return;
        }
        step = 1100;
        LogL(75, [] { return std::string("GenIPS.Disconnect, Close"); });
        acceptThread_->Terminate();
        acceptThread_->WaitFor();
        step = 1200;
        acceptThread_.reset();
    } catch (...) {
        const std::string text = CurrentExceptionText();
        const std::string info = "IPN:" + HostName() + ", IP:" + HostAddress() + ":" + std::to_string(HostPort()) +
                                 ", DC=" + std::to_string(step);
        RaiseFault({TIPServerFault::Disconnect, 7009, text, info, nullptr, step});
        LogL(1, [&] { return "GenIPS.Disconnect, Exception, Error:" + text + ", " + info; });
    }
}

// Sets up the listening socket in a fixed order: create, bind, watch, read the local address,
// listen. If that succeeds, it marks the server active and announces it. The return value is
// Active, so a call on a server that already listens returns true without opening a second socket.
bool TGenericIPServer::OpenListener(TCommunicationServerThread& Thread, uint16_t Port)
{
    uint32_t step = 1000;
    try {
        LogL(50, [&] { return "GenIPS.Thread.Connect, In, PortNo:" + std::to_string(Port); });
        if (Active) {
            LogL(50, [] { return std::string("GenIPS.Connect, Already.Active"); });
        } else {
            LogL(100, [] { return std::string("GenIPS.Thread.Connect, Open"); });
            bool ok = false;
            // The loop body runs once. It gives the failing steps a common way out: break leaves
            // ok false, and the clean-up after the loop undoes whatever was reached.
            do {
                step = 1100;
                // The listener is non-blocking because AcceptOne is called repeatedly until
                // nothing is waiting; a blocking accept would hang the thread there. SOCK_CLOEXEC
                // keeps the descriptor out of programs started with exec.
                const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (socket < 0) {
                    const int err = errno;
                    LogL(100, [&] {
                        return "GenIPS.Thread.Connect, winsock2.socket( PF_INET, SOCK_STREAM, IPPROTO_IP ), WSAError=" +
                               std::to_string(err);
                    });
                    break;
                }
                // Stored right after creation, so that both clean-up paths, after a break and
                // after an exception, can close it at whichever step the set-up stops.
                Socket = socket;
                LogL(100, [&] {
                    return "GenIPS.Thread.Connect, winsock2.socket( PF_INET, SOCK_STREAM, IPPROTO_IP ), " +
                           TConnectionNode::SocketText(socket);
                });
                // A restarted server may bind again while connections of the
                // last run linger; a port held by a listener still refuses.
                const int one = 1;
                ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

                step = 1200;
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(Port);
                sa.sin_addr.s_addr = htonl(INADDR_ANY);
                std::string listenAddress;
                {
                    std::scoped_lock lock(hostLock_);
                    listenAddress = listenAddress_;
                }
                if (!listenAddress.empty() && ::inet_pton(AF_INET, listenAddress.c_str(), &sa.sin_addr) != 1) {
                    LogL(100, [&] { return "GenIPS.Thread.Connect, Error(InvalidAddress), Address:" + listenAddress; });
                    break;
                }
                int result = ::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
                if (result < 0) {
                    const int err = errno;
                    LogL(100, [&] {
                        return "GenIPS.Thread.Connect, winsock2.bind()=0x" + TConnectionNode::Hex8(static_cast<unsigned>(result)) +
                               ", WSAError=" + std::to_string(err);
                    });
                    break;
                }
                // Both values are kept in network byte order, as they stand in the socket address.
                // If Port was 0, this is still 0; the port the system picked is found by
                // UpdateLocal.
                Address.Port = sa.sin_port;
                Address.Addr = sa.sin_addr.s_addr;

                step = 1300;
                // A window is made if none exists. It is built before handleLock_ is taken, and
                // the unique_ptr owns it until release() hands it to handle_, so an exception in
                // between does not leak it.
                if (handle_.load() == nullptr) {
                    auto window = std::make_unique<TServerSocketWindow>();
                    std::scoped_lock lock(handleLock_);
                    handle_ = window.release();
                }
                // The socket is registered before listen() is called, so it is already being
                // watched when the first peer can connect.
                result = handle_.load()->SelectListener(socket);
                if (result < 0) {
                    const int err = errno;
                    LogL(100, [&] {
                        return "GenIPS.Thread.Connect, winsock2.WSAAsyncSelect()=0x" +
                               TConnectionNode::Hex8(static_cast<unsigned>(result)) + ", WSAError=" + std::to_string(err);
                    });
                    break;
                }

                step = 1400;
                UpdateLocal();

                step = 1500;
                result = ::listen(socket, SOMAXCONN);
                if (result < 0) {
                    const int err = errno;
                    LogL(100, [&] {
                        return "GenIPS.Thread.Connect, winsock2.listen()=0x" + TConnectionNode::Hex8(static_cast<unsigned>(result)) +
                               ", WSAError=" + std::to_string(err);
                    });
                    break;
                }
                ok = true;
            } while (false);

            if (ok) {
                // Set before the event, so a handler for ciConnected already finds an active
                // server and its send calls are not turned away with NotServer.
                Active = true;
                step = 1600;
                FireEvent(OnServerConnInfoEvent, &Thread, ciConnected);
                LogF(0x400, [&] {
                    return "GenIPS.Thread.Connect, Notify(ciConnected), IPN:" + HostName() + ", IP:" + HostAddress() + ":" +
                           std::to_string(HostPort());
                });
            } else {
                // A failed set-up leaves no socket open.
                if (Socket != InvalidSocket) ::close(Socket);
                Socket = InvalidSocket;
                ResetAddress();
                {
                    std::scoped_lock lock(hostLock_);
                    hostName_.clear();
                    hostAddress_.clear();
                    hostPort_ = 0;
                }
                // The window was created for this attempt or left from before; either way it goes
                // with the closed socket, so the next attempt registers its listener with a new
                // one.
                DestroyHandle();
            }
        }
        const bool result = Active;
        LogL(75, [&] { return std::string("GenIPS.Thread.Connect, Out, Result:") + (result ? "True" : "False"); });
        return result;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({TIPServerFault::Listen, 8019, text, std::to_string(Port), nullptr, step});
        LogL(1, [&] { return "GenIPS.Thread.Connect, Exception, Error:" + text + ", DC=" + std::to_string(step); });
        // Undoes the set-up only if the server had not become active. Once Active is set, the
        // socket and window belong to the running server, and CloseListener ends them.
        if (!Active) {
            if (Socket != InvalidSocket) ::close(Socket);
            Socket = InvalidSocket;
            DestroyHandle();
        }
        return false;
    }
}

// Fills in the host name, address and port that the server reports about itself. Lock is held
// throughout, but hostLock_ is released during the name lookup, so HostName and its siblings do
// not wait for the resolver. Until the lookup ends, HostName returns an empty text.
void TGenericIPServer::UpdateLocal()
{
    std::scoped_lock lock(Lock);
    if (Socket == InvalidSocket) return;
    std::string address;
    {
        std::scoped_lock hostLock(hostLock_);
        hostName_.clear();
        address = hostAddress_;
    }
    const std::string name = LocalHostName();
    const int got = name.empty() ? -1 : 0;
    LogL(100, [&] { return "GenIPS.UpdateLocal, winsock2.gethostname()=0x" + TConnectionNode::Hex8(static_cast<unsigned>(got)); });
    uint32_t first = 0;
    const int looked = ResolveIPv4(name, first) ? 0 : -1;
    LogL(100, [&] { return "GenIPS.UpdateLocal, winsock2.gethostbyname()=0x" + TConnectionNode::Hex8(static_cast<unsigned>(looked)); });
    // Without an answer the address stays as it was.
    if (looked == 0) address = DottedIPv4(first);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const int named = ::getsockname(Socket, reinterpret_cast<sockaddr*>(&local), &len);
    LogL(100, [&] { return "GenIPS.UpdateLocal, winsock2.getsockname()=0x" + TConnectionNode::Hex8(static_cast<unsigned>(named)); });
    {
        std::scoped_lock hostLock(hostLock_);
        hostName_ = name;
        hostAddress_ = address;
        // getsockname gives the port actually bound. With Connect(0) the system picks one, say
        // 40000, and this is where that number becomes visible. ntohs turns it into host order. If
        // the call fails, the former value stays.
        if (named == 0) hostPort_ = ntohs(local.sin_port);
    }
    LogL(100, [&] { return "GenIPS.UpdateLocal, Server - IP:" + address + ":" + std::to_string(HostPort()); });
}

// Works in two stages. Under Lock it closes the listening socket and resets the server's state;
// then, without Lock, it takes the window away, closes the clients, tells the owner and destroys
// the nodes. The second stage runs only if the first closed the socket, so an inactive server
// raises no ciDisconnected.
void TGenericIPServer::CloseListener(TCommunicationServerThread& Thread)
{
    uint32_t step = 1000;
    try {
        LogL(50, [] { return std::string("GenIPS.Thread.Disconnect, In"); });
        bool closed = false;
        std::string hostName;
        {
            std::scoped_lock lock(Lock);
            if (Active) {
                LogL(50, [&] { return "GenIPS.Thread.Disconnect, Close, " + TConnectionNode::SocketText(Socket); });
                step = 1100;
                if (Socket != InvalidSocket) {
                    // Must come before close(). Once closed, the descriptor number may be given to
                    // another socket, and a registration removed afterwards could hit the wrong
                    // one.
                    Deselect(Socket);
                    const int result = ::close(Socket);
                    if (result < 0) {
                        const int err = errno;
                        LogL(100, [&] {
                            return "GenIPS.Thread.Disconnect, winsock2.closesocket()=0x" +
                                   TConnectionNode::Hex8(static_cast<unsigned>(result)) + ", WSAError=" + std::to_string(err);
                        });
                    } else {
                        closed = true;
                    }
                }
                if (closed) {
                    step = 1200;
                    Active = false;
                    Socket = InvalidSocket;
                    ResetAddress();
                    std::scoped_lock hostLock(hostLock_);
                    // Copied before it is cleared, because the log line after the notification
                    // still names the host.
                    hostName = hostName_;
                    hostName_.clear();
                    hostAddress_.clear();
                    hostPort_ = 0;
                }
            }
        }
        // The events below are raised without the server lock.
        if (closed) {
            step = 1300;
            // The window goes first: frees still posted are dropped, and the
            // nodes they name are destroyed with the lists below.
            TServerSocketWindow* window;
            {
                std::scoped_lock lock(handleLock_);
                // From here on PostFlush and PostFree return false on other threads, so no new
                // request can name a node that is about to be destroyed.
                window = handle_.exchange(nullptr);
            }
            // Keeps the window object alive to the end of this block, thus until after both lists
            // have been emptied, although handle_ is already null.
            std::unique_ptr<TServerSocketWindow> windowOwner(window);
            DisconnectAllClients();
            step = 1400;
            // Raised after the clients have been closed but before their nodes are destroyed, so
            // node pointers the owner still holds are valid during the handler.
            FireEvent(OnServerConnInfoEvent, &Thread, ciDisconnected);
            LogF(0x400, [&] { return "GenIPS.Thread.Disconnect, Notify(ciDisconnected), IPN:" + hostName; });
            step = 1500;
            {
                std::scoped_lock lock(ListLock);
                ActiveConnections.DestroyAll();
                DisabledConnections.DestroyAll();
            }
            // With the nodes gone, none is left waiting for its peer to answer a close. At zero,
            // CloseOverdueConnections returns before it looks at the list.
            forceClosing_ = 0;
            LogL(75, [] { return std::string("GenIPS.Thread.Disconnect, Connections"); });
        }
        LogL(75, [] { return std::string("GenIPS.Thread.Disconnect, Out"); });
    } catch (...) {
        const std::string text = CurrentExceptionText();
        const std::string info = "IPN:" + HostName() + ", IP:" + HostAddress() + ":" + std::to_string(HostPort()) +
                                 ", DC=" + std::to_string(step);
        RaiseFault({TIPServerFault::Disconnect, 7001, text, info, nullptr, step});
        LogL(1, [&] { return "GenIPS.Thread.Disconnect, Exception, Error:" + text + ", " + info; });
    }
}

void TGenericIPServer::DisconnectAllClients()
{
    LogF(0x400, [] { return std::string("GenIPS.DisconnectAllClients, In.Lock"); });
    {
        TLogBatch batch(*this);  // ends after the lock: the lines go out unlocked
        std::scoped_lock lock(ListLock);
        // The locks are taken in the order list, then node. Code that already holds a node's
        // SocketObject.Lock must not ask for ListLock, or it could deadlock with this loop.
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node)) {
            LogF(0x400, [&] { return "GenIPS.DisconnectAllClients, Socket Close, " + node->IPText(); });
            std::scoped_lock nodeLock(node->SocketObject.Lock);
            node->InternalCloseConnection();
        }
    }
    LogF(0x400, [] { return std::string("GenIPS.DisconnectAllClients, Out.UnLock"); });
}

// --- Owner operations ----------------------------------------------------------

bool TGenericIPServer::SendM(TConnectionNode* Node, const void* Buffer, uint32_t Size)
{
    try {
        // An inactive server or a null node is an ordinary refusal: it is logged and returns
        // false, without a fault report. Faults are raised for exceptions alone. SendD and
        // SendShared follow the same rule.
        if (!Active) {
            LogL(50, [] { return std::string("GenIPS.SendM, Error(NotServer)"); });
            return false;
        }
        if (Node == nullptr) {
            LogL(50, [] { return std::string("GenIPS.SendM, Error(NoObject)"); });
            return false;
        }
        return Node->SendMessage(Buffer, Size);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({TIPServerFault::Send, 7010, text, "SendMessage()", Node});
        LogL(1, [&] { return "GenIPS.SendM, Exception, Error:" + text; });
        return false;
    }
}

// Same path as SendM, but it ends in SendDisposableMessage, and faults carry their own kind and
// code, 7011 instead of 7010.
bool TGenericIPServer::SendD(TConnectionNode* Node, const void* Buffer, uint32_t Size)
{
    try {
        if (!Active) {
            LogL(50, [] { return std::string("GenIPS.SendD, Error(NotServer)"); });
            return false;
        }
        if (Node == nullptr) {
            LogL(50, [] { return std::string("GenIPS.SendD, Error(NoObject)"); });
            return false;
        }
        return Node->SendDisposableMessage(Buffer, Size);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({TIPServerFault::SendD, 7011, text, "SendD()", Node});
        LogL(1, [&] { return "GenIPS.SendD, Exception, Error:" + text; });
        return false;
    }
}

// Frames a message once so that SendShared can pass the same bytes to many connections. Type and
// size are read once and recorded beside the bytes, because the server's settings may change after
// the framing. If the framing fails, Framed stays null.
TSharedMessage TGenericIPServer::Share(const void* Buffer, uint32_t Size) const
{
    TSharedMessage message;
    message.Type = writeType_.load();
    message.FormatSize = writeSize_.load();
    auto framed = std::make_shared<std::vector<uint8_t>>();
    if (common::AppendMsgData(TMessageFormat(message.Type, message.FormatSize), Buffer, Size, *framed))
        message.Framed = std::move(framed);
    return message;
}

// Serves both kinds of sending. Disposable selects the name in the log, the fault kind and the
// code, so a shared message shows up under the same operation as one sent by SendM or SendD.
bool TGenericIPServer::SendShared(TConnectionNode* Node, const TSharedMessage& Message, bool Disposable)
{
    const char* operation = Disposable ? "GenIPS.SendD" : "GenIPS.SendM";
    try {
        if (!Active) {
            LogL(50, [&] { return std::string(operation) + ", Error(NotServer)"; });
            return false;
        }
        if (Node == nullptr) {
            LogL(50, [&] { return std::string(operation) + ", Error(NoObject)"; });
            return false;
        }
        return Node->SendSharedMessage(Message, Disposable);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({Disposable ? TIPServerFault::SendD : TIPServerFault::Send, Disposable ? 7011 : 7010, text,
                    "SendShared()", Node});
        LogL(1, [&] { return std::string(operation) + ", Exception, Error:" + text; });
        return false;
    }
}

// The caller must hold ListLock, because the two counts are read here. The host getters take
// hostLock_ inside that, so ListLock must not be requested while hostLock_ is held.
std::string TGenericIPServer::SummaryTextLocked()
{
    return "SRV - IP:" + HostAddress() + ":" + std::to_string(HostPort()) + ", IPN:" + HostName() +
           ", ACC:" + std::to_string(ActiveConnections.Count()) + ", DCC:" + std::to_string(DisabledConnections.Count());
}

std::string TGenericIPServer::SummaryText()
{
    std::scoped_lock lock(ListLock);
    return SummaryTextLocked();
}

void TGenericIPServer::Output()
{
    // Nothing is locked or formatted when level 1 lines are not wanted. The lines below call Debug
    // directly, so this is their level check.
    if (!LogsLevel(1)) return;
    TLogBatch batch(*this);  // ends after the locks: the lines go out unlocked
    // Both locks are taken together by scoped_lock, which avoids a deadlock with threads that take
    // them in another order. Holding them for the whole report keeps the counts in line with the
    // nodes listed.
    std::scoped_lock lock(Lock, ListLock);
    Debug("GenIPS.Output, [REPORT]");
    Debug("GenIPS.Output, " + SummaryTextLocked());
    Debug("GenIPS.Output, Active Connections [" + std::to_string(ActiveConnections.Count()) + "] ...");
    for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node))
        Debug("GenIPS.Output, > " + node->StatusText());
    Debug("GenIPS.Output, Disabled Connections [" + std::to_string(DisabledConnections.Count()) + "] ...");
    for (TConnectionNode* node = DisabledConnections.First(); node != nullptr; node = TConnectionList::After(node))
        Debug("GenIPS.Output, > " + node->StatusText());
    Debug("GenIPS.Output, [END OF REPORT]");
}

// --- Notifications on the accept thread ------------------------------------------

void TGenericIPServer::ApiSocketMessage(int EventSocket, unsigned Event, int Err)
{
    try {
        LogL(100, [&] {
            return "GenIPS.API_SOCKETMESSAGE, Event:" + std::to_string(Event) + ", Error:" + std::to_string(Err) + ", " +
                   TConnectionNode::SocketText(EventSocket);
        });
        if (Err != 0) {
            // An error on an accept notification is reported as a connect error, and that kind
            // also makes DefaultError clear the host details. Other events give a general error.
            DefaultError(EventSocket, Event == FD_ACCEPT ? eeConnect : eeGeneral, Err);
        } else if (Event == FD_ACCEPT) {
            // The limit stops a burst of new connections from holding up the thread's other
            // sockets. With 100 waiting, 64 are taken now and the rest at a later notification.
            // Active is tested before each accept, so the loop ends once the server has closed.
            for (int i = 0; i < AcceptsPerEvent && Active; ++i) {
                if (!AcceptOne()) break;
            }
        }
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7020, text, "");
        LogL(1, [&] { return "GenIPS.API_SOCKETMESSAGE, Exception, Error:" + text; });
    }
}

void TGenericIPServer::DefaultError(int EventSocket, TErrorEvent Kind, int Code)
{
    uint32_t step = 1000;
    try {
        {
            std::scoped_lock lock(Lock);
            // The notification may belong to a socket that is no longer the listener, for example
            // one closed since. It is logged and dropped, so it cannot wipe the details of the
            // present listener.
            if (EventSocket != Socket) {
                LogL(50, [&] {
                    return "GenIPS.DefaultError, INVALID_SOCKET, EE:" + ErrorKindText(Kind) + ", EC:" + std::to_string(Code) +
                           ", " + TConnectionNode::SocketText(EventSocket);
                });
                return;
            }
            LogL(50, [&] { return "GenIPS.DefaultError, In, EE:" + ErrorKindText(Kind) + ", EC:" + std::to_string(Code); });
            step = 1100;
            if (Kind == eeConnect) {
                std::scoped_lock hostLock(hostLock_);
                hostName_.clear();
                hostAddress_.clear();
                hostPort_ = 0;
            }
        }
        step = 1200;
        // Raised after Lock is released, so the owner's handler may call methods that take it.
        FireEvent(OnServerErrorEvent, ListenerErrorSource, Kind, Code, nullptr);
        LogF(0x400, [&] { return "GenIPS.DefaultError, Notify(" + ErrorKindText(Kind) + "," + std::to_string(Code) + ")"; });
        LogL(75, [&] { return "GenIPS.DefaultError, Out, EE:" + ErrorKindText(Kind); });
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7004, text, "DC=" + std::to_string(step));
        LogL(1, [&] { return "GenIPS.DefaultError, Exception, Error:" + text + ", DC=" + std::to_string(step); });
    }
}

// Tells whether an address already holds its full number of active connections. A limit of 0 means
// no limit. Nodes in DisabledConnections are not counted.
bool TGenericIPServer::AddressFull(const std::string& Address)
{
    const uint32_t limit = maxPerAddress_.load();
    if (limit == 0) return false;
    // Nodes keep their peer's four bytes, not its text.
    in_addr wanted{};
    // Text that cannot be parsed leaves 0, which makes the loop compare addresses as text instead
    // of as bytes.
    if (::inet_pton(AF_INET, Address.c_str(), &wanted) != 1) wanted.s_addr = 0;
    uint32_t held = 0;
    std::scoped_lock lock(ListLock);
    for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node)) {
        const bool same = wanted.s_addr != 0 ? node->RemoteAddr == wanted.s_addr : node->RemoteAddress() == Address;
        // Stops at the match that reaches the limit. With a limit of 3, the third match returns
        // true, so a fourth connection from that address is refused.
        if (same && ++held >= limit) return true;
    }
    return false;
}

// Decides whether a connection has yet to log on. A positive answer from OnLogonCheck is
// remembered in LoggedOn and not asked for again; a logon under way is not remembered, as it may
// still fail. If a callback throws, the connection counts as a stranger. Call it without ListLock,
// since it runs the owner's code.
bool TGenericIPServer::IsStranger(TConnectionNode* Node)
{
    if (Node->LoggedOn) return false;
    try {
        if (OnLogonCheck && OnLogonCheck(Node)) {
            Node->LoggedOn = true;
            return false;
        }
        if (OnLogonUnderWay && OnLogonUnderWay(Node)) return false;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        LogL(1, [&] { return "GenIPS.LogonCheck, Exception, Error:" + text; });
    }
    return true;
}

bool TGenericIPServer::StrangersFull()
{
    const uint32_t limit = strangerLimit_.load();
    if (limit == 0) return false;
    // The connections not yet known to have logged on; only when they reach
    // the limit is each of them asked (without the list lock: the owner's
    // checks take locks of their own). Only this thread frees nodes, so the
    // ones found stay alive here.
    std::vector<TConnectionNode*> unknown;
    {
        std::scoped_lock lock(ListLock);
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node))
            if (!node->LoggedOn) unknown.push_back(node);
    }
    // Cheap way out: there cannot be more strangers than connections not known to have logged on.
    // With a limit of 10 and 9 such connections nobody is asked; with 12, the loop asks until it
    // has found the tenth stranger.
    if (unknown.size() < limit) return false;
    uint32_t strangers = 0;
    for (TConnectionNode* node : unknown)
        if (IsStranger(node) && ++strangers >= limit) return true;
    return false;
}

// Closes at most one connection per call, the stranger that has been silent longest, and returns
// whether it found one. Keep is passed over; null excludes nobody.
bool TGenericIPServer::CloseIdlestStranger(TConnectionNode* Keep)
{
    // The connections not yet known to have logged on, idlest first; each
    // is asked without the list lock (its logon may have finished since it
    // last read, or be under way). Only this thread frees nodes, so the ones
    // found stay alive here.
    std::vector<TConnectionNode*> candidates;
    {
        std::scoped_lock lock(ListLock);
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node))
            if (node != Keep && !node->LoggedOn) candidates.push_back(node);
    }
    // The sort is stable, so connections with the same receive time stay in list order. As
    // AcceptOne adds at the tail, the one accepted earlier is then asked first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const TConnectionNode* a, const TConnectionNode* b) {
        return a->LastReceiveMs < b->LastReceiveMs;
    });
    for (TConnectionNode* idlest : candidates) {
        if (!IsStranger(idlest)) continue;
        ++strangersUnlogged_;
        const uint64_t now = TickCountMs();
        // Closings are counted each time but reported at most once per AcceptLogIntervalMs. The
        // report carries the count since the last one, so closings between reports are not lost
        // from the figures.
        if (now >= nextStrangerLog_) {
            nextStrangerLog_ = now + AcceptLogIntervalMs;
            const std::string info = "IPA:" + idlest->RemoteAddress() + ", IPP:" + std::to_string(idlest->RemotePort) +
                                     ", IPC:" + std::to_string(strangerLimit_.load()) +
                                     ", Closed:" + std::to_string(strangersUnlogged_);
            strangersUnlogged_ = 0;
            RaiseException(StrangerLimitCode, "Connections Without Logon Exceeded, Idlest Closed", info);
            LogL(1, [&] { return "GenIPS.Accept, Error(StrangerLimit), " + info; });
        }
        // Closed at once: its descriptor is what the new connection needs.
        idlest->Close(idlest->EventSocket);
        return true;
    }
    return false;
}

// Called with errno after a failed accept, which includes the ordinary case that nothing is
// waiting. Accepting is paused only when descriptors or memory have run out.
void TGenericIPServer::NoteAcceptFailure(int Err)
{
    // Other failures (a peer that reset before its accept) concern one
    // connection only; the next one is taken at the next notification.
    if (Err != EMFILE && Err != ENFILE && Err != ENOBUFS && Err != ENOMEM) return;
    const uint64_t now = TickCountMs();
    acceptPausedUntil_ = now + AcceptBackoffMs;
    // The listener is taken out of the watch during the pause, because connections still waiting
    // could otherwise keep raising notifications that cannot be served. ResumeAccept puts it back.
    if (TServerSocketWindow* window = handle_.load()) window->Deselect(Socket);
    ++backoffsUnlogged_;
    if (now < nextBackoffLog_) return;
    nextBackoffLog_ = now + AcceptLogIntervalMs;
    const std::string info = "Error:" + std::to_string(Err) + ", Pauses:" + std::to_string(backoffsUnlogged_);
    backoffsUnlogged_ = 0;
    RaiseException(AcceptBackoffCode, "Accept Failed, Out Of Descriptors, Accepting Paused", info);
    LogL(1, [&] { return "GenIPS.Accept, Error(Backoff), " + info; });
}

void TGenericIPServer::ResumeAccept()
{
    // Zero means that accepting is not paused, so the usual call returns without reading the
    // clock.
    if (acceptPausedUntil_ == 0 || TickCountMs() < acceptPausedUntil_) return;
    acceptPausedUntil_ = 0;
    // The server may have closed during the pause, in which case there is no window or no socket
    // to register again.
    if (TServerSocketWindow* window = handle_.load(); window != nullptr && Socket != InvalidSocket) {
        if (window->SelectListener(Socket) < 0) {
            const int err = errno;
            LogL(1, [&] { return "GenIPS.Accept, Error(Resume), WSAError=" + std::to_string(err); });
        }
    }
}

// Takes one connection off the queue and builds its node. The result steers the loop in
// ApiSocketMessage: false means accept gave nothing, true means a connection was taken, even if it
// was refused or its set-up failed, so the next one should be tried.
bool TGenericIPServer::AcceptOne()
{
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    // accept4 sets both flags as it creates the descriptor. The non-blocking flag is needed
    // because a socket returned by accept does not inherit it from the listener on Linux.
    const int socket = ::accept4(Socket, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        NoteAcceptFailure(errno);
        return false;
    }
    SetNoDelay(socket);
    // Checked before a node exists, so a refused connection costs no more than its socket and the
    // owner gets no create event for it.
    if (maxPerAddress_.load() != 0) {
        char text[INET_ADDRSTRLEN] = {};
        const std::string address =
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr ? std::string(text) : std::string();
        if (AddressFull(address)) {
            ::close(socket);
            ++refusalsUnlogged_;
            const uint64_t now = TickCountMs();
            // The first refusal is reported at once with Refused:1. If 30 more follow within
            // AcceptLogIntervalMs they are just counted, and the next one after it reports
            // Refused:31.
            if (now >= nextRefusalLog_) {
                nextRefusalLog_ = now + AcceptLogIntervalMs;
                const std::string info = "IPA:" + address + ", IPC:" + std::to_string(maxPerAddress_.load()) +
                                         ", Refused:" + std::to_string(refusalsUnlogged_);
                refusalsUnlogged_ = 0;
                RaiseException(AddressLimitCode, "Max Connections Per Address Exceeded, Connection Refused", info);
                LogL(1, [&] { return "GenIPS.Accept, Error(AddressLimit), " + info; });
            }
            return true;
        }
    }
    // A new connection is a stranger until it logs on: past their share,
    // the one idle longest makes room.
    if (StrangersFull()) CloseIdlestStranger(nullptr);
    uint32_t step = 1000;
    TConnectionNode* node = nullptr;
    bool listed = false;
    try {
        node = new TConnectionNode(*this, socket);
        // Idle time is counted from the accept. Left at 0, the difference to the present time
        // could exceed the idle timeout at once, although the peer had no chance to send.
        node->LastReceiveMs = TickCountMs();
        node->Owner = &ActiveConnections;
        step = 1100;
        // The owner hears of the node before it is listed or watched, so it can prepare its own
        // data before a list walk or a socket event can reach the node. Connected is not yet set
        // at this point.
        FireEvent(OnClientCreateEvent, this, node);
        LogF(0x400, [&] { return "GenIPS.Accept, Notify(Create), " + node->IPText(); });
        step = 1200;
        node->Connected = true;
        // A deadline is set only if there is also a callback that can answer the question.
        // Otherwise the node's LogonDeadline is not touched here.
        if (const uint64_t timeOut = logonTimeOut_.load(); timeOut != 0 && OnLogonCheck)
            node->LogonDeadline = TickCountMs() + timeOut;
        // Each connection gets its own copy of the format, so a later change of the server's
        // settings does not alter the framing in the middle of a stream.
        node->ReadMessageFormatType = readType_.load();
        node->ReadMessageFormatSize = readSize_.load();
        node->WriteMessageFormatType = writeType_.load();
        node->WriteMessageFormatSize = writeSize_.load();
        LogL(50, [&] { return "GenIPS.Accept, Event, " + node->IPText(); });
        step = 1300;
        {
            std::scoped_lock lock(ListLock);
            ActiveConnections.AddNode(nullptr, node, TDLList::AddAtTail);
            // From here the list owns the node. The catch block below must not delete it any more,
            // as other code may already have found it there.
            listed = true;
        }
        step = 1400;
        int selected = -1;
        {
            std::scoped_lock lock(node->SocketObject.Lock);
            selected = SelectClient(node, socket, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        }
        LogL(100, [&] { return "GenIPS.Accept, winsock2.WSAAsyncSelect()=0x" + TConnectionNode::Hex8(static_cast<unsigned>(selected)); });
        step = 1500;
        FireEvent(OnClientConnInfoEvent, this, node, ciConnected);
        LogF(0x400, [&] { return "GenIPS.Accept, Notify(ciConnected), " + node->IPText(); });
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({TIPServerFault::Accept, 7006, text, "DC=" + std::to_string(step), node, step});
        LogL(1, [&] { return "GenIPS.Accept, Exception, Error:" + text + ", DC=" + std::to_string(step); });
        // A node that never reached the list has no other owner and is deleted here. If even its
        // construction failed, the bare descriptor is closed instead.
        if (!listed) {
            if (node != nullptr) {
                delete node;  // closes the socket
            } else {
                ::close(socket);
            }
        }
    }
    return true;
}

// Passes a client socket's event to the matching step of its node. For read, write and connect an
// error replaces the normal step. Exceptions end here as a fault report and do not reach the
// caller.
void TGenericIPServer::ApiClientMessage(TConnectionNode* Node, int EventSocket, unsigned Event, int Err)
{
    try {
        LogL(100, [&] {
            return "GenIPS.API_CLIENTMESSAGE, Event:" + std::to_string(Event) + ", Error:" + std::to_string(Err) + ", " +
                   TConnectionNode::SocketText(EventSocket);
        });
        switch (Event) {
        case FD_READ:
            if (Err != 0) Node->Error(EventSocket, eeReceive, Err); else Node->Read(EventSocket);
            break;
        case FD_WRITE:
            if (Err != 0) Node->Error(EventSocket, eeSend, Err); else Node->Write(EventSocket);
            break;
        case FD_CONNECT:
            if (Err != 0) Node->Error(EventSocket, eeConnect, Err); else Node->Open(EventSocket);
            break;
        case FD_CLOSE:
            // On a close event the error is reported in addition to the close, not instead of it,
            // so the connection is wound up in both cases.
            if (Err != 0) Node->Error(EventSocket, eeDisconnect, Err);
            Node->Close(EventSocket);
            break;
        default:
            if (Err != 0) Node->Error(EventSocket, eeGeneral, Err);
            break;
        }
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7030, text, "");
        LogL(1, [&] { return "GenIPS.API_CLIENTMESSAGE, Exception, Error:" + text; });
    }
}

void TGenericIPServer::ApiSocketFlush(TConnectionNode* Node)
{
    try {
        Node->Flush();
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseException(7022, text, "");
        LogL(1, [&] { return "GenIPS.API_SOCKETFLUSH, Exception, Error:" + text; });
    }
}

// Ends a node's life in three steps: take it off its list under ListLock, tell the owner, delete
// it. Once it is off the list no walk can find it, and during the destroy event it is still
// intact, so the owner can read it there for the last time.
void TGenericIPServer::ApiSocketFree(TConnectionNode* Node)
{
    try {
        LogL(100, [&] { return "GenIPS.API_SOCKETFREE, Event(FREE_CLIENTDEALLOCATE), CPtr:" + Node->PtrText(); });
        {
            std::scoped_lock lock(ListLock);
            // Owner is whichever list holds the node at the moment, so the removal need not know
            // if the connection was active or disabled.
            if (Node->Owner != nullptr) Node->Owner->RemoveNode(Node);
            Node->Owner = nullptr;
        }
        FireEvent(OnClientDestroyEvent, this, Node);
        LogF(0x400, [&] { return "GenIPS.API_SOCKETFREE, Notify(Destroy), " + Node->IPText(); });
        delete Node;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({TIPServerFault::Free, 7021, text, "", Node});
        LogL(1, [&] { return "GenIPS.API_SOCKETFREE, Exception, Error:" + text; });
    }
}

void TGenericIPServer::CloseOverdueConnections()
{
    if (forceClosing_.load() <= 0) return;
    const uint64_t now = TickCountMs();
    // The list is scanned at most once per OverdueCheckMs, so a close may come that much late.
    // With a deadline at 5000 and a scan at 4990, the connection is closed by the scan at 5090 or
    // soon after.
    if (now < nextOverdueCheck_) return;
    nextOverdueCheck_ = now + OverdueCheckMs;
    std::vector<TConnectionNode*> overdue;
    {
        std::scoped_lock lock(ListLock);
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node)) {
            const uint64_t deadline = node->CloseDeadline.load();
            // A deadline of 0 means that none is set for this connection. The due ones are
            // gathered first and closed after ListLock is released, so a close cannot disturb the
            // walk.
            if (deadline != 0 && now >= deadline) overdue.push_back(node);
        }
    }
    // Only this thread frees nodes, so the ones found stay alive here.
    for (TConnectionNode* node : overdue) {
        LogL(50, [&] { return "GenIPS.ForceClose, Error(TimeOut), " + node->IPText(); });
        node->Close(node->EventSocket);
    }
}

// Asks the owner about connections whose time to log on has run out and closes those that have not
// done so. It does nothing without a timeout or without OnLogonCheck.
void TGenericIPServer::CloseLateLogons()
{
    if (logonTimeOut_.load() == 0 || !OnLogonCheck) return;
    const uint64_t now = TickCountMs();
    if (now < nextLogonCheck_) return;
    nextLogonCheck_ = now + OverdueCheckMs;
    std::vector<TConnectionNode*> due;
    {
        std::scoped_lock lock(ListLock);
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node)) {
            if (node->LogonDeadline != 0 && now >= node->LogonDeadline) {
                // Clearing the deadline also opens the node to CloseIdleConnections, which passes
                // over nodes that still have one.
                node->LogonDeadline = 0;  // asked once
                due.push_back(node);
            }
        }
    }
    // Only this thread frees nodes, so the ones found stay alive here; the
    // owner is asked without the list lock.
    for (TConnectionNode* node : due) {
        // Starts as true so that a check that throws leaves the connection open. IsStranger takes
        // the opposite view and counts such a connection as not logged on.
        bool loggedOn = true;
        try {
            loggedOn = OnLogonCheck(node);
        } catch (...) {
            const std::string text = CurrentExceptionText();
            LogL(1, [&] { return "GenIPS.LogonCheck, Exception, Error:" + text; });
        }
        if (loggedOn) continue;
        const std::string info = "IPA:" + node->RemoteAddress() + ", IPP:" + std::to_string(node->RemotePort) +
                                 ", TO:" + std::to_string(logonTimeOut_.load());
        RaiseException(LogonTimeOutCode, "Logon Time Out, Connection Closed", info);
        LogL(1, [&] { return "GenIPS.LogonCheck, Error(TimeOut), " + info; });
        node->CloseConnection();
    }
}

void TGenericIPServer::CloseIdleConnections()
{
    // Read once, so the scan and the report below use the same value even if the setting changes
    // meanwhile. Zero switches the idle check off.
    const uint64_t timeOut = idleTimeOut_.load();
    if (timeOut == 0) return;
    const uint64_t now = TickCountMs();
    if (now < nextIdleCheck_) return;
    nextIdleCheck_ = now + OverdueCheckMs;
    std::vector<TConnectionNode*> idle;
    {
        std::scoped_lock lock(ListLock);
        // Nodes that are not connected or still have a logon deadline are passed over; the latter
        // are CloseLateLogons' business. With a timeout of 60000 and the last receive at 100000,
        // the connection is due from 160000 on.
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node))
            if (node->Connected && node->LogonDeadline == 0 && now - node->LastReceiveMs >= timeOut)
                idle.push_back(node);
    }
    // Only this thread frees nodes, so the ones found stay alive here.
    for (TConnectionNode* node : idle) {
        const std::string info = "IPA:" + node->RemoteAddress() + ", IPP:" + std::to_string(node->RemotePort) +
                                 ", TO:" + std::to_string(timeOut);
        RaiseException(IdleTimeOutCode, "Idle Time Out, Connection Closed", info);
        LogL(1, [&] { return "GenIPS.IdleCheck, Error(TimeOut), " + info; });
        node->CloseConnection();
    }
}

// At most once per SpareSweepMs, copies the list of active nodes and lets each give up its idle
// spare. The copy keeps ListLock short and out of the nodes' own work.
void TGenericIPServer::ReleaseIdleSpares()
{
    const uint64_t now = TickCountMs();
    if (now < nextSpareSweep_) return;
    nextSpareSweep_ = now + TConnectionNode::SpareSweepMs;
    std::vector<TConnectionNode*> nodes;
    {
        std::scoped_lock lock(ListLock);
        for (TConnectionNode* node = ActiveConnections.First(); node != nullptr; node = TConnectionList::After(node))
            nodes.push_back(node);
    }
    // Only this thread frees nodes, so the ones found stay alive here.
    for (TConnectionNode* node : nodes) node->ReleaseIdleSpare();
}

// --- Delivery on the read thread -------------------------------------------------

void TGenericIPServer::ApiReadMessage(TConnectionNode* Node)
{
    uint32_t step = 1000;
    try {
        LogL(150, [&] { return "GenIPS.API_READMESSAGE, WParam:0, CPtr:" + Node->PtrText(); });
        std::unique_ptr<TQueuedElement> element;
        bool freeDue = false;
        {
            // Taking the message, testing Connected and raising HoldCount form one step under the
            // node's lock, so a close on another thread falls either before or after all three.
            std::scoped_lock lock(Node->SocketObject.Lock);
            element = Node->PopRead();
            Node->Account();
            if (!element) {
                LogL(50, [&] { return "GenIPS.API_READMESSAGE, Error(NoPacket), " + Node->IPText(); });
                freeDue = Node->FreeDue(false);
            } else if (!Node->Connected) {
                LogL(50, [&] { return "GenIPS.API_READMESSAGE, Error(NotConnected), " + Node->IPText(); });
                // The message was already taken off the queue; with the connection closed it is
                // discarded and the owner does not see it.
                element.reset();
                freeDue = Node->FreeDue(false);
            } else {
                // Counts this delivery as a user of the node before the lock is released, because
                // the owner's handler below runs without the lock.
                ++Node->HoldCount;
            }
        }
        if (!element) {
            // Whether a free is due was decided under the node's lock; the request itself is
            // posted after the lock has been released.
            if (freeDue) Node->PostFree();
            return;
        }
        step = 1100;
        const auto size = static_cast<uint32_t>(element->Size());
        // The pointer leads into element's own buffer, which is released right after the call. A
        // handler that needs the bytes later must copy them.
        FireEvent(OnReadEvent, this, Node, size, static_cast<const void*>(element->Bytes()));
        LogF(0x400, [&] { return "GenIPS.API_READMESSAGE, Notify(Read), " + Node->IPText() + ", Sz:" + std::to_string(size); });
        step = 1200;
        // The buffer goes before FreeDP is called. That call is the last use of the node on this
        // path and must stay last, since the node may be freed once this delivery has let go of
        // it.
        element.reset();
        Node->FreeDP(true);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        RaiseFault({TIPServerFault::ReadMessage, 7041, text, "DC=" + std::to_string(step), Node, step});
        LogL(1, [&] { return "GenIPS.API_READMESSAGE, Exception, Error:" + text + ", DC=" + std::to_string(step); });
    }
}

}  // namespace common
