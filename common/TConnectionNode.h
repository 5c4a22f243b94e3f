// TConnectionNode: one accepted connection of the raw-socket server
// (TGenericIPServer). It owns the accepted socket, the queue of outgoing
// send elements, the queue of complete incoming messages waiting for the
// read thread, and the state of the incoming message being cut. The queues
// and the cutting state are made with the connection's first message either
// way: many connections idle, and those cost only the node.
//
// Threads: the socket events (Read, Write, Close, Error) and the posted
// flush run on the server's accept thread; the owner may call SendMessage,
// SendDisposableMessage and CloseConnection from any thread. A send only
// queues its message and posts one flush per burst: the socket writes happen
// on the accept thread, so a caller that sends to many connections pays for
// a copy per connection, not for a system call each. Every step that touches
// the socket, the queues, the send status or the receive state holds the
// node lock (SocketObject.Lock), with one exception: the accept thread's
// writer (the flush and the write event) takes the waiting send elements
// out of SendQueue under the lock and writes them with the lock released
// ("writer active"), so that a sender never waits for a socket write in
// progress; it appends to the queue and returns, and the writer takes what
// was appended meanwhile before it ends. A close from this side while the
// writer is active refuses later sends at once and leaves the shutdown of
// the sending side to the writer, after what was sent before the close. The
// lock is released before an owner event is raised, except for OnDebugEvent
// and OnExceptionEvent, which may be raised with it held (their handlers
// must not call back into the node).
//
// Lifetime: created by the server's accept step, freed only on the accept
// thread once the socket is closed, no owner event for it runs (HoldCount)
// and its read queue is empty (FreeDP), or when the server stops. The owner
// must drop its reference when OnClientDestroyEvent for the node returns, or
// on the server's ciDisconnected.
#pragma once

#include "common/TDLList.h"
#include "common/TGenericIPSocket.h"
#include "common/TMessageFormat.h"
#include "common/TQueuedElementList.h"
#include "common/TReceiveReassembler.h"
#include "common/platform/TDateTime.h"
#include "common/SocketEvents.h"
#include "common/TIPServerFault.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {

class TGenericIPServer;
class TConnectionList;

// Send status of a connection: a cosInline send posts a flush to the accept
// thread and makes the node cosInlineActive, whose sends join the queue for
// that flush (the status stays while the flush writes); cosOffline sends
// wait in the send queue for the next write event. Without an accept thread
// a cosInline send goes straight to the socket.
enum TCommunicationOfflineStatus : int32_t {
    cosInline = 0,
    cosInlineActive = 1,
    cosOffline = 2,
};

const char* OfflineStatusName(TCommunicationOfflineStatus Status);

// One message framed once for many connections (TGenericIPServer::Share):
// a connection whose write framing is the same queues the framed bytes
// without a copy of its own; any other frames a copy of the message.
struct TSharedMessage {
    // The framed message; null when it could not be framed.
    std::shared_ptr<const std::vector<uint8_t>> Framed;
    TMessageFormatType Type = mftNone;
    uint32_t FormatSize = 0;
};

class TConnectionNode : public TDLLNode {
public:
    // Messages are packed into send elements below this size.
    static constexpr size_t SendElementLimit = 8192;
    // A written element whose memory is at most this large (a packed one)
    // is kept, one per connection, for the next element the connection
    // needs, so that a connection sent to again and again neither allocates
    // nor frees per element (and the accept thread frees no memory of the
    // sending thread).
    static constexpr size_t SpareElementLimit = 2 * SendElementLimit;
    // The spare element of a connection that wrote nothing between two of
    // the server's sweeps (ReleaseIdleSpare) is freed: a connection sent to
    // again and again keeps it, an idle one holds no buffer.
    static constexpr uint64_t SpareSweepMs = 1000;
    // Queued elements written together by one send at the most.
    static constexpr size_t MaxGatheredElements = 64;

    // Takes ownership of Socket (an accepted, non-blocking stream socket) and
    // reads the peer's address from it.
    TConnectionNode(TGenericIPServer& Server, int Socket);
    ~TConnectionNode() override;

    // --- For the owner (any thread) ---------------------------------------

    // Closes the connection from this side: later sends are refused, the
    // sending side is shut down and the close completes when the peer closes
    // (or when the server's ForceCloseTimeout runs out).
    void CloseConnection();
    // "Active, Socket:0x..., TxS:..., TxC:..., RxC:..., INT:..., EXT:0".
    std::string StatusText() const;
    // The peer's address as text ("127.0.0.1"; empty when it could not be
    // read), from the address read when the connection was accepted: a node
    // keeps the four bytes and makes the text when it is asked for.
    std::string RemoteAddress() const;
    // The peer's IPv4 address (network byte order; 0 when it could not be
    // read) and port, read when the connection was accepted. Set by the
    // constructor only (and by a test that makes a node of no socket).
    void SetRemote(uint32_t Address, uint16_t Port)
    {
        RemoteAddr = Address;
        RemotePort = Port;
    }
    // Free for the owner; never used by the server.
    void* Data = nullptr;

    // --- Fields of the connection ---------------------------------------
    //
    // Every accepted connection carries these while it lives, mostly idle:
    // they are declared larger first, so that the node carries no padding.

    TGenericIPServer& Server;
    // The accepted socket; its Lock is the node lock.
    TGenericIPSocket SocketObject;
    // The send elements waiting for the socket, and the complete incoming
    // messages waiting for the read thread: empty until the first message
    // either way. Their counts may be read without the node lock, the rest
    // under it.
    const TQueuedElementList& SendQueue() const;
    const TQueuedElementList& ReadQueue() const;
    // The first message waiting for the read thread, taken out; nothing when
    // none waits (node lock).
    std::unique_ptr<TQueuedElement> PopRead();
    // When the connection was closed; zero while it is open.
    TDateTime DisabledAt;
    // The list that holds the node (guarded by the server's ListLock).
    TConnectionList* Owner = nullptr;
    // Milliseconds of the monotonic clock after which a connection closed
    // from this side is closed without waiting any longer for the peer; 0
    // while no such close is in progress.
    std::atomic<uint64_t> CloseDeadline{0};
    // When the owner is asked whether the connection has logged on (tick
    // ms, 0: not to be asked). Accept thread only.
    uint64_t LogonDeadline = 0;
    // When the connection was accepted or last had bytes to read (tick ms).
    // Accept thread only.
    uint64_t LastReceiveMs = 0;
    // The peer's address and (below) port (see RemoteAddress).
    uint32_t RemoteAddr = 0;
    // Step number of the operation running on the node ("DC=").
    std::atomic<uint32_t> DebugCode{0};
    std::atomic<TCommunicationOfflineStatus> OfflineStatus{cosOffline};
    // Owner-event deliveries in progress for this node.
    std::atomic<int32_t> HoldCount{0};
    // Framing of this connection, copied from the server at accept.
    uint32_t ReadMessageFormatSize = 4;
    uint32_t WriteMessageFormatSize = 4;
    TMessageFormatType ReadMessageFormatType = mftNone;
    TMessageFormatType WriteMessageFormatType = mftNone;
    // Set when the connection is accepted, cleared as soon as it starts closing.
    std::atomic<bool> Connected{false};
    // Set once the owner has said that the connection logged on; the
    // server's limits for connections without logon no longer apply.
    // Accept thread only.
    bool LoggedOn = false;
    // The socket handle the node was created with: socket events carry it,
    // and an event whose socket is no longer the node's current socket is
    // ignored.
    const int EventSocket;
    uint16_t RemotePort = 0;

    // --- Used by the server ---------------------------------------------

    // Queued send (SendM) and disposable send (SendD).
    bool SendMessage(const void* Buffer, uint32_t Size);
    bool SendDisposableMessage(const void* Buffer, uint32_t Size);
    // Either of them for a shared message (SendShared).
    bool SendSharedMessage(const TSharedMessage& Message, bool Disposable);

    // The posted flush: sends what waits in the queue (accept thread).
    void Flush();

    // Socket events, accept thread only.
    void Read(int EventSocketHandle);
    void Write(int EventSocketHandle);
    void Open(int EventSocketHandle);
    void Close(int EventSocketHandle);
    void Error(int EventSocketHandle, TErrorEvent Kind, int Code);

    // Starts closing: clears Connected, waits only for the close event and
    // shuts down the sending side (the shutdown waits for the accept
    // thread's writer when it is active). Node lock held by the caller.
    void InternalCloseConnection();
    // Deferred free: the node is freed later, on the accept thread, once its
    // socket is closed, no owner event holds it and its read queue is empty.
    // FreeDP takes the node lock, optionally releases one hold and posts the
    // free when it is due. FreeDue is the check alone for a caller that holds
    // the node lock: when it returns true the caller posts with PostFree
    // after releasing the lock, because the node may be gone as soon as the
    // free is posted.
    void FreeDP(bool Release);
    bool FreeDue(bool Release);
    void PostFree();
    // The server's sweep (accept thread): frees the spare element unless an
    // element was written since the last sweep. Takes the node lock.
    void ReleaseIdleSpare();
    // True while the node keeps a spare element (node lock taken).
    bool HoldsSpare();

    // The bytes of received messages the connection holds (see
    // TGenericIPServer::SetReceiveBudgets); node lock.
    uint64_t ReceiveHeld() const;
    // True while the start of a frame waits for its rest; the bytes of it
    // held (prefix included). Node lock.
    bool ReceivePending() const;
    size_t ReceiveBuffered() const;

    // "IP:<address>:<port>".
    std::string IPText() const;
    // "Socket=0x" and the socket in eight hexadecimal digits.
    static std::string SocketText(int Socket);
    // Eight upper-case hexadecimal digits.
    static std::string Hex8(unsigned Value);
    // Decimal identity of the node for "CPtr:".
    std::string PtrText() const;

private:
    // How a write of the send queue ended.
    enum TWriteEnd { weEmptied, weBlocked, weFailed, weStopped };

    // The body of the three sends; Shared is null for a message of its own.
    bool QueueMessage(const void* Buffer, uint32_t Size, const TSharedMessage* Shared, bool Disposable);
    bool AppendMsgData(const void* Buffer, uint32_t Size, bool Disposable, const char* Operation);
    // After a message joined the queue (node lock held): posts the flush,
    // or sends at once when there is no accept thread to post to.
    bool QueueForSend();
    bool SendMessageInline();
    // Writes the send queue until it is empty, the socket would block, a
    // send fails or the connection is no longer connected (node lock held;
    // Resume: the write event's rules, else the immediate send's). With
    // Unlocked (the caller's lock on the node) the elements are written with
    // the lock released, writing_ set; without, in place under the lock.
    TWriteEnd WriteQueue(std::unique_lock<std::mutex>* Unlocked, bool Resume);
    // After the accept thread's writer: the close deferred to it, or the
    // close of a connection whose send failed (node lock held).
    void EndWrite(TWriteEnd End);
    // Clears Connected, waits only for the close event and shuts down the
    // sending side (node lock held).
    void CloseSendingSide();
    // One write of the elements' bytes in order (one gathered send of the
    // first MaxGatheredElements). Returns the bytes the socket took, or -1
    // with Err set.
    long SendGathered(TQueuedElement* const* Elements, size_t Count, int& Err);
    bool Receive(TQueuedElement& Element);
    // The received-bytes dump of Data, secrets masked (Server.OnDumpSecrets).
    std::string DumpHex(const uint8_t* Data, size_t Size) const;
    // A framed read: the bytes go through the reassembler, whose messages
    // ReceiveMessage queues.
    void ReceiveFramed();
    // Cuts one read's bytes by the reassembler.
    void CutFramed(const TQueuedElement& Block);
    void ReceiveMessage(const uint8_t* Buffer, uint32_t Size);
    void PushRead(std::unique_ptr<TQueuedElement> Element);
    // Brings the server's count of held received bytes up to what this node
    // holds now (node lock held); `released` bytes of the reassembler's
    // buffer are about to go and are not counted.
    void Account(uint64_t released = 0);
    // After a message joined the read queue or the reassembler kept bytes:
    // closes a connection over its budget or the server's (node lock held).
    // True when it closed.
    bool CloseOverBudget();
    // The budget that applies to this connection now.
    uint64_t ConnectionBudget() const;
    void ClearReceiveBuffer();
    // Selects the socket events (FD_... bits) the accept thread gets.
    int SelectEvents(unsigned Events);
    // Inside a catch block: the failure reported as met at `Where`, and
    // logged "<Operation>, Exception, Error:<text>, <Info>", or with
    // PeerFirst (the steps whose line names the connection first)
    // "<Operation>, Exception, <Info>, Error:<text>".
    void ReportException(int32_t Code, const std::string& Operation, const std::string& Info,
                         TIPServerFault Where = TIPServerFault::Other, uint32_t Step = 0, TErrorEvent Kind = eeGeneral,
                         bool PeerFirst = false);

    // Guarded by the node lock: the accept thread writes elements taken
    // from the queue with the lock released; a close from this side came
    // meanwhile and waits for the writer.
    bool writing_ = false;
    bool closeAfterWrite_ = false;
    // A send would block and the backlog has not been written yet (node
    // lock): only then is the node backed up. The messages queued between
    // the accept and the first write event are no backlog: while that event
    // writes them, disposable messages still join the queue.
    bool blocked_ = false;
    // Set when the budget closed the connection; node lock.
    bool overBudget_ = false;
    // Set when an element was written since the last ReleaseIdleSpare;
    // node lock.
    bool sentSinceSweep_ = false;
    // What a connection holds once a message was queued either way, made
    // then under the node lock and kept until the node goes (its counts are
    // read without the lock).
    struct TTraffic {
        TQueuedElementList SendQueue;
        TQueuedElementList ReadQueue;
        // An empty element kept for reuse (see SpareElementLimit).
        std::unique_ptr<TQueuedElement> Spare;
        // Cuts the incoming bytes into messages (framed formats only). It
        // exists only while a read is being cut or a frame waits for its
        // rest.
        std::unique_ptr<TReceiveReassembler> Reassembler;
        // The bytes this node has counted in the server's ReceiveHeld.
        uint64_t Accounted = 0;
    };
    std::atomic<TTraffic*> traffic_{nullptr};  // owned
    TTraffic& Traffic();
    // Null while nothing was queued yet.
    TTraffic* TrafficIfMade() const { return traffic_.load(std::memory_order_acquire); }
    // The reassembler, made for the read about to be cut.
    TReceiveReassembler& Reassembler();

    friend class TGenericIPServer;
};

}  // namespace common
