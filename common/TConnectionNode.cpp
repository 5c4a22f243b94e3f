// Sending, closing and the deferred free of a connection of the raw-socket
// server. Receiving and cutting are in TConnectionNodeReceive.cpp.
#include "common/TConnectionNode.h"

#include "common/ExceptionText.h"
#include "common/HexText.h"
#include "common/TConnectionList.h"
#include "common/TGenericIPServer.h"
#include "common/TServerSocketWindow.h"
#include "common/platform/FireEvent.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace common {

const char* OfflineStatusName(TCommunicationOfflineStatus Status)
{
    switch (Status) {
    case cosInline: return "cosInline";
    case cosInlineActive: return "cosInlineActive";
    case cosOffline: return "cosOffline";
    }
    return "?";
}

TConnectionNode::TConnectionNode(TGenericIPServer& Server, int Socket)
    : Server(Server), EventSocket(Socket)
{
    SocketObject.Socket = Socket;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET) {
        SetRemote(sa.sin_addr.s_addr, ntohs(sa.sin_port));
        SocketObject.Address.Port = sa.sin_port;
        SocketObject.Address.Addr = sa.sin_addr.s_addr;
    }
    SocketObject.Active = true;
    Server.LogL(150, [&] { return "GenIPS.Node.Create, CPtr:" + PtrText() + ", " + IPText() + ", " + SocketText(Socket); });
}

TConnectionNode::~TConnectionNode()
{
    Server.LogL(150, [&] { return "GenIPS.Node.Destroy, CPtr:" + PtrText() + ", " + IPText(); });
    // A node that went through Close has no socket any more and skips this. One destroyed while
    // still open must leave the event selection before its descriptor is closed.
    if (SocketObject.Socket != TGenericIPSocket::InvalidSocket) {
        Server.Deselect(SocketObject.Socket);
        if (CloseDeadline.exchange(0) != 0) Server.ForgetForceClose();
    }
    // The socket object closes the handle; the queues free their elements.
    if (TTraffic* traffic = traffic_.load()) {
        // Takes what this node still has accounted out of the server's total, 300 bytes held
        // adding -300. The cast comes before the minus sign because negating the unsigned value
        // would wrap.
        Server.AddReceiveHeld(-static_cast<int64_t>(traffic->Accounted));
        delete traffic;
    }
}

// Makes the queues on first use, so a connection without traffic carries none. Two threads that
// both found null here would each make a set, so callers must exclude one another; the send path
// does so with SocketObject.Lock.
TConnectionNode::TTraffic& TConnectionNode::Traffic()
{
    TTraffic* traffic = traffic_.load(std::memory_order_relaxed);
    if (traffic == nullptr) {
        traffic = new TTraffic;
        // The release order publishes the finished object together with its pointer, for threads
        // that read the pointer without the lock.
        traffic_.store(traffic, std::memory_order_release);
    }
    return *traffic;
}

const TQueuedElementList& TConnectionNode::SendQueue() const
{
    // One constant empty list stands in for every connection without traffic, so callers can ask
    // for counts and bytes without testing for null and without creating the queues.
    static const TQueuedElementList none;
    const TTraffic* traffic = TrafficIfMade();
    return traffic != nullptr ? traffic->SendQueue : none;
}

const TQueuedElementList& TConnectionNode::ReadQueue() const
{
    static const TQueuedElementList none;
    const TTraffic* traffic = TrafficIfMade();
    return traffic != nullptr ? traffic->ReadQueue : none;
}

std::unique_ptr<TQueuedElement> TConnectionNode::PopRead()
{
    TTraffic* traffic = TrafficIfMade();
    // Null means nothing to read, whether the queue is empty or was never made.
    return traffic != nullptr ? traffic->ReadQueue.Pop() : nullptr;
}

uint64_t TConnectionNode::ReceiveHeld() const
{
    const TTraffic* traffic = TrafficIfMade();
    return traffic != nullptr ? traffic->Accounted : 0;
}

bool TConnectionNode::ReceivePending() const
{
    const TTraffic* traffic = TrafficIfMade();
    return traffic != nullptr && traffic->Reassembler != nullptr && traffic->Reassembler->Pending();
}

size_t TConnectionNode::ReceiveBuffered() const
{
    const TTraffic* traffic = TrafficIfMade();
    return traffic != nullptr && traffic->Reassembler != nullptr ? traffic->Reassembler->BufferedSize() : 0;
}

std::string TConnectionNode::RemoteAddress() const
{
    if (RemoteAddr == 0) return {};
    in_addr address{};
    address.s_addr = RemoteAddr;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

std::string TConnectionNode::IPText() const
{
    return "IP:" + RemoteAddress() + ":" + std::to_string(RemotePort);
}

std::string TConnectionNode::Hex8(unsigned Value)
{
    char text[16];
    // Always at least eight digits: 255 becomes 000000FF, and a socket of -1 shows as FFFFFFFF.
    std::snprintf(text, sizeof text, "%08X", Value);
    return text;
}

std::string TConnectionNode::SocketText(int Socket)
{
    return "Socket=0x" + Hex8(static_cast<unsigned>(Socket));
}

std::string TConnectionNode::PtrText() const
{
    return std::to_string(reinterpret_cast<uintptr_t>(this));
}

void TConnectionNode::ReportException(int32_t Code, const std::string& Operation, const std::string& Info,
                                      TIPServerFault Where, uint32_t Step, TErrorEvent Kind, bool PeerFirst)
{
    // Only valid inside a catch block, since the text is taken from the exception being handled.
    // PeerFirst changes nothing but the order of the parts in the log line.
    const std::string text = CurrentExceptionText();
    TIPServerFaultReport report{Where, Code, text, Info, this, Step};
    report.ErrorEvent = Kind;
    Server.RaiseFault(report);
    Server.LogL(1, [&] {
        return PeerFirst ? Operation + ", Exception, " + Info + ", Error:" + text
                         : Operation + ", Exception, Error:" + text + ", " + Info;
    });
}

std::string TConnectionNode::StatusText() const
{
    // The close sets DisabledAt under the server's list lock; a status report
    // reads it from another thread without that lock.
    const TDateTime disabledAt = std::atomic_ref<TDateTime>(const_cast<TDateTime&>(DisabledAt)).load();
    std::string text = disabledAt.IsZero() ? "Active, Socket:0x" : "Complete, Socket:0x";
    // EventSocket is shown rather than SocketObject.Socket because Close resets the latter; the
    // line of a completed connection can still be matched with its earlier log lines.
    text += Hex8(static_cast<unsigned>(EventSocket));
    text += ", TxS:";
    text += OfflineStatusName(OfflineStatus.load());
    text += ", TxC:" + std::to_string(SendQueue().Count());
    text += ", RxC:" + std::to_string(ReadQueue().Count());
    text += ", INT:" + std::to_string(HoldCount.load());
    text += ", EXT:0";
    return text;
}

int TConnectionNode::SelectEvents(unsigned Events)
{
    // Fails the way a system call does, with -1 and errno set, so callers need no separate case
    // for a socket that Close has already taken away.
    if (SocketObject.Socket == TGenericIPSocket::InvalidSocket) {
        errno = EBADF;
        return -1;
    }
    return Server.SelectClient(this, SocketObject.Socket, Events);
}

// --- Sending ---------------------------------------------------------------

bool TConnectionNode::AppendMsgData(const void* Buffer, uint32_t Size, bool Disposable, const char* Operation)
{
    // step marks the stage reached and serves only the DC= of the exception log: 1200 means
    // packing into the tail element, 1300 filling a new one.
    uint32_t step = 1000;
    try {
        const TMessageFormat format(WriteMessageFormatType, WriteMessageFormatSize);
        // The framed size, prefix included. With a 4-byte prefix a message of 100 bytes needs 104,
        // and a tail of 500 bytes takes it only if 604 is below SendElementLimit.
        const size_t room = size_t{Size} + format.WritePrefixSize();
        TTraffic& traffic = Traffic();
        TQueuedElement* tail = traffic.SendQueue.Tail();
        step = 1100;
        // Small messages are packed into the last element to save writes. Shared bytes must not be
        // appended to, since other connections may send them too, and disposable and lasting
        // messages stay apart because WriteQueue drops or keeps whole elements.
        if (tail != nullptr && !tail->IsShared() && tail->Disposable == Disposable &&
            tail->Size() + room < SendElementLimit) {
            step = 1200;
            const size_t before = tail->Size();
            if (common::AppendMsgData(format, Buffer, Size, tail->Stream())) {
                // The tail grew without passing through Push, so the list's byte count is
                // corrected by hand; the limit check in QueueMessage relies on it. A tail going
                // from 500 to 604 bytes adds 104.
                traffic.SendQueue.AddBytes(tail->Size() - before);
                return true;
            }
        } else {
            step = 1300;
            // The spare is an element WriteQueue has emptied, so its buffer serves again without a
            // new allocation.
            std::unique_ptr<TQueuedElement> element =
                traffic.Spare ? std::move(traffic.Spare) : std::make_unique<TQueuedElement>();
            element->Disposable = Disposable;
            if (common::AppendMsgData(format, Buffer, Size, element->Stream())) {
                traffic.SendQueue.Push(std::move(element));
                return true;
            }
        }
        // Only an mftCHAR length with more digits than the prefix holds
        // fails here: nothing was written.
        Server.LogL(50, [&] {
            return std::string(Operation) + ", Error(PacketSizeTooLarge[" + std::to_string(Size) + "]), " + IPText();
        });
        return false;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        Server.LogL(1, [&] {
            return std::string(Operation) + ", Exception, Error:" + text + ", " + IPText() + ", DC=" + std::to_string(step);
        });
        return false;
    }
}

// Offers the elements to the socket in one call and returns the bytes it took, which may be fewer
// than offered, or -1 with Err set. The elements are not changed: WriteQueue works out from the
// result which are done.
long TConnectionNode::SendGathered(TQueuedElement* const* Elements, size_t Count, int& Err)
{
    uint32_t step = 1000;
    try {
        std::array<iovec, MaxGatheredElements> parts{};
        size_t size = 0;
        // Elements past the capacity of the array are simply not offered; the result then speaks
        // only for the first ones.
        Count = std::min(Count, parts.size());
        for (size_t i = 0; i < Count; ++i) {
            const TQueuedElement& element = *Elements[i];
            parts[i].iov_base = const_cast<uint8_t*>(element.Bytes());
            parts[i].iov_len = element.Size();
            size += element.Size();
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = Count;
        step = 1100;
        ssize_t sent;
        do {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
            // SIGPIPE, which would by default end the process. MSG_DONTWAIT makes a full buffer
            // return EAGAIN, so the writer, which may hold the node lock, never sleeps here.
            sent = ::sendmsg(SocketObject.Socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            // Saved before the logging below, whose own calls could overwrite errno. A full buffer
            // arrives here as well; WriteQueue tells it from a real failure by this value.
            Err = errno;
            Server.LogL(50, [&] {
                return "GenIPS.Send, SOCKET_ERROR, winsock2.send, " + IPText() + ", WSAError=" + std::to_string(Err) +
                       ", " + SocketText(SocketObject.Socket);
            });
            return -1;
        }
        step = 1200;
        Server.LogL(100, [&] {
            return "GenIPS.Send, winsock2.send, " + IPText() + ", S:" + std::to_string(size) + ", B:" + std::to_string(sent);
        });
        Server.LogF(0x20000, [&] {
            std::string hex;
            // Dumps only what the socket took: of elements of 100 and 50 bytes with 120 sent, all
            // of the first and 20 bytes of the second.
            size_t left = static_cast<size_t>(sent);
            for (size_t i = 0; i < Count && left > 0; ++i) {
                const size_t n = std::min(left, parts[i].iov_len);
                hex += BufToHex(static_cast<const uint8_t*>(parts[i].iov_base), n);
                left -= n;
            }
            return "GenIPS.Tx, IP:" + RemoteAddress() + ":" + std::to_string(RemotePort) + ", S:" + std::to_string(size) +
                   ", B:" + std::to_string(sent) + ", D:" + hex;
        });
        if (static_cast<size_t>(sent) != size) {
            Server.LogL(50, [&] {
                return "GenIPS.Send, winsock2.send, WARNING(SizeMismatch), " + IPText() + ", S:" + std::to_string(size) +
                       ", B:" + std::to_string(sent);
            });
            // The caller sends the rest next, before anything queued after it.
            Server.LogL(50, [&] { return "GenIPS.Send, winsock2.send(Recurse), " + IPText(); });
        }
        return static_cast<long>(sent);
    } catch (...) {
        const std::string text = CurrentExceptionText();
        const std::string info = "DC=" + std::to_string(step);
        Server.RaiseException(7032, text, info);
        Server.LogL(1, [&] { return "GenIPS.Send, Exception, Error:" + text + ", " + IPText() + ", " + info; });
        // EIO is neither EAGAIN nor EWOULDBLOCK, so WriteQueue treats an exception as a failed
        // connection and not as a full buffer to be retried.
        Err = EIO;
        return -1;
    }
}

bool TConnectionNode::SendMessage(const void* Buffer, uint32_t Size)
{
    return QueueMessage(Buffer, Size, nullptr, false);
}

bool TConnectionNode::SendDisposableMessage(const void* Buffer, uint32_t Size)
{
    return QueueMessage(Buffer, Size, nullptr, true);
}

bool TConnectionNode::SendSharedMessage(const TSharedMessage& Message, bool Disposable)
{
    if (!Message.Framed) return false;
    // The shared frame begins with its prefix, but QueueMessage wants the bare message, so that a
    // connection with another format can frame it anew. A frame of 104 bytes with a 4-byte prefix
    // passes on 100 bytes starting at offset 4.
    const size_t prefix = TMessageFormat(Message.Type, Message.FormatSize).WritePrefixSize();
    // Without this check the subtraction below would wrap to a huge size for a frame shorter than
    // its prefix.
    if (Message.Framed->size() < prefix) return false;
    return QueueMessage(Message.Framed->data() + prefix, static_cast<uint32_t>(Message.Framed->size() - prefix),
                        &Message, Disposable);
}

// The common path of the three send methods, run entirely under SocketObject.Lock: refuse, enforce
// the queue limit, append, then see that someone writes. True means the message was taken over for
// sending, not that the peer has received it.
bool TConnectionNode::QueueMessage(const void* Buffer, uint32_t Size, const TSharedMessage* Shared, bool Disposable)
{
    const char* operation = Disposable ? "GenIPS.SendD" : "GenIPS.SendM";
    uint32_t step = 1000;
    try {
        std::scoped_lock lock(SocketObject.Lock);
        Server.LogL(150, [&] { return std::string(operation) + ", In, " + IPText() + ", Sz:" + std::to_string(Size); });
        step = 1100;
        if (!Connected && !Disposable) {
            Server.LogL(50, [&] { return "GenIPS.SendM, Error(NotConnected), " + IPText(); });
            return false;
        }
        // A message that may be lost is refused while the connection is
        // backed up, and before its first write event; the writer of that
        // first event, which never blocked, still takes it.
        if (Disposable && (!Connected || (OfflineStatus == cosOffline && (blocked_ || !writing_)))) {
            Server.LogL(200, [&] { return "GenIPS.SendD, Disposed, " + IPText(); });
            return false;
        }
        step = 1150;
        // A peer that stops reading must not make the server hold its
        // messages without bound: past the limit the connection goes, with
        // what waited for it.
        if (const uint64_t limit = Server.SendQueueLimit();
            limit > 0 && SendQueue().Bytes() + uint64_t{Size} > limit) {
            // Read before Clear, for the report. With a limit of 1000 and 900 bytes queued, a Size
            // of 100 still passes and 101 closes the connection; a limit of 0 turns the check off.
            const size_t queued = SendQueue().Bytes();
            // Must come before the close: InternalCloseConnection would otherwise first try to
            // send the queue that a pending flush has not written yet.
            if (TTraffic* traffic = TrafficIfMade()) traffic->SendQueue.Clear();
            Server.RaiseException(TGenericIPServer::SendQueueLimitCode, "Send Queue Limit Exceeded, Connection Closed",
                                  IPText() + ", Queued:" + std::to_string(queued) + ", Size:" + std::to_string(Size) +
                                      ", Limit:" + std::to_string(limit));
            InternalCloseConnection();
            return false;
        }
        step = 1200;
        bool result;
        // FormatSize matters only for mftCHAR; for the other types an equal type is enough. When
        // the formats differ, the bare message in Buffer is framed for this connection by
        // AppendMsgData.
        if (Shared != nullptr && Shared->Type == WriteMessageFormatType &&
            (Shared->Type != mftCHAR || Shared->FormatSize == WriteMessageFormatSize)) {
            // Framed as this connection frames: the bytes are shared, never
            // packed with other messages.
            auto element = std::make_unique<TQueuedElement>();
            element->Disposable = Disposable;
            element->Share(Shared->Framed);
            Traffic().SendQueue.Push(std::move(element));
            result = true;
        } else {
            result = AppendMsgData(Buffer, Size, Disposable, Disposable ? "GenIPS.AppendDMsgData" : "GenIPS.AppendNMsgData");
        }
        step = 1300;
        // A message that could not be queued is reported as not sent.
        if (result) result = QueueForSend();
        Server.LogL(150, [&] { return std::string(operation) + ", Out, " + IPText(); });
        return result;
    } catch (...) {
        ReportException(Disposable ? 7052 : 7051, operation,
                        std::string(Disposable ? "SendDisposableMessage()" : "SendMessage()") + ", DC=" + std::to_string(step));
        return false;
    }
}

bool TConnectionNode::QueueForSend()
{
    // Offline, the write event sends it; cosInlineActive, the flush posted
    // (or the writer at work, which takes it before it ends).
    if (OfflineStatus != cosInline) return true;
    // The caller holds SocketObject.Lock and Flush takes it first, so a flush that starts at once
    // still finds the status set below.
    if (Server.PostFlush(this)) {
        // Until the flush has run, further sends only queue. Three messages sent in a row thus
        // cost one post and can leave in one gathered write.
        OfflineStatus = cosInlineActive;
        return true;
    }
    // No flush could be posted, so the calling thread writes the queue itself, under the lock it
    // already holds.
    return SendMessageInline();
}

void TConnectionNode::Flush()
{
    try {
        std::unique_lock lock(SocketObject.Lock);
        // Anything else: the write event took over, or a close sent it.
        if (OfflineStatus != cosInlineActive) return;
        if (!Connected || SendQueue().IsEmpty()) {
            // Needed even with nothing to write: left at cosInlineActive, later sends would queue
            // for a flush that is never posted.
            OfflineStatus = cosInline;
            return;
        }
        // cosInlineActive stays while the writer works, so that senders
        // only queue.
        const TWriteEnd end = WriteQueue(&lock, false);
        // After weBlocked the status is already cosOffline, set by WriteQueue, and must stay so
        // for the write event to be accepted.
        if (end != weBlocked) OfflineStatus = cosInline;
        // Comes after the status reset, because a failed write leads into InternalCloseConnection,
        // which on cosInlineActive would try to send the queue once more.
        EndWrite(end);
    } catch (...) {
        ReportException(7057, "GenIPS.Flush", IPText() + ", DC=" + std::to_string(DebugCode.load()));
    }
}

bool TConnectionNode::SendMessageInline()
{
    try {
        // Without a lock to release, the queue is written in place with the caller's lock held
        // throughout, so other senders wait until this returns.
        const TWriteEnd end = WriteQueue(nullptr, false);
        if (end == weFailed) InternalCloseConnection();
        return end == weEmptied;
    } catch (...) {
        const std::string text = CurrentExceptionText();
        Server.RaiseException(7055, text, "SendMessageInline");
        Server.LogL(1, [&] { return "GenIPS.SendI, Exception(7055), Error:" + text; });
        return false;
    }
}

// Writes until the queue is empty (weEmptied), the socket is full (weBlocked), the socket fails
// (weFailed) or the connection is closed (weStopped). The caller holds the node lock on entry and
// again on each return, but with Unlocked it is released in between, so state read before the call
// may have changed. Resume marks the call from the write event.
TConnectionNode::TWriteEnd TConnectionNode::WriteQueue(std::unique_lock<std::mutex>* Unlocked, bool Resume)
{
    const char* tag = Resume ? "GenIPS.Write" : "GenIPS.SendI";
    // With a lock to release, the writer takes what waits into a batch of
    // its own and writes it unlocked; senders meanwhile append to the queue
    // (never to an element being written) and return. Without one, the
    // queue is written in place under the caller's lock.
    TQueuedElementList batch;
    // A connection never sent anything has no queue: the empty batch stands
    // in for it (the first write event of every connection finds nothing).
    TTraffic* const traffic = TrafficIfMade();
    TQueuedElementList& queue = traffic != nullptr ? traffic->SendQueue : batch;
    TQueuedElementList& source = Unlocked != nullptr ? batch : queue;
    // The last element written, emptied, becomes the spare.
    std::unique_ptr<TQueuedElement> written;
    // Called with the node lock held, since Spare and sentSinceSweep_ are shared with
    // ReleaseIdleSpare. A spare already there is kept and the newly emptied element is freed.
    const auto keepSpare = [&] {
        if (written) {
            sentSinceSweep_ = true;
            if (traffic != nullptr && !traffic->Spare) traffic->Spare = std::move(written);
        }
        written.reset();
    };
    for (;;) {
        // A close from this side while the writer worked still lets out
        // what was sent before it.
        if (!Connected && !closeAfterWrite_) {
            Server.LogL(50, [&] { return std::string(tag) + ", Error(NotConnected), " + IPText(); });
            return weStopped;
        }
        // Elements moved to the batch leave SendQueue, so the limit check and the TxC count see
        // only what is queued while the batch is being written.
        if (Unlocked != nullptr && traffic != nullptr)
            while (std::unique_ptr<TQueuedElement> element = queue.Pop()) batch.Push(std::move(element));
        if (source.IsEmpty()) {
            keepSpare();
            return weEmptied;
        }
        // Read while the lock is still held. It stays false for a connection's first write event,
        // when nothing has blocked yet, so disposable messages queued by then are sent.
        const bool backlog = Resume && blocked_;
        if (Unlocked != nullptr) {
            // Tells InternalCloseConnection that a writer is at work without the lock, so that it
            // leaves the shutdown to EndWrite instead of cutting the stream in the middle of the
            // batch.
            writing_ = true;
            Unlocked->unlock();
        }
        TWriteEnd end = weEmptied;
        int err = 0;
        // The elements waiting go out together, several to one write.
        std::array<std::unique_ptr<TQueuedElement>, MaxGatheredElements> taken;
        std::array<TQueuedElement*, MaxGatheredElements> parts{};
        while (!source.IsEmpty()) {
            uint32_t step = 1000;
            size_t count = 0;
            try {
                while (count < taken.size()) {
                    std::unique_ptr<TQueuedElement> element = source.Pop();
                    if (!element) break;
                    // Disposable traffic is not resumed after a backlog.
                    if (backlog && element->Disposable) continue;
                    // parts only borrows the pointer for SendGathered; ownership moves to taken,
                    // so each element is freed or put back exactly once.
                    parts[count] = element.get();
                    taken[count++] = std::move(element);
                }
                // Happens when everything that was left was disposable and has just been dropped
                // from a backlog.
                if (count == 0) break;
                step = 1100;
                const long sent = SendGathered(parts.data(), count, err);
                if (sent < 0) {
                    // A full buffer is no fault: the connection stays, and what is put back here
                    // waits for the socket to become writable.
                    if (err == EAGAIN || err == EWOULDBLOCK) {
                        step = 1200;
                        // A disposable element none of whose bytes went out
                        // is dropped; one that is partly out (kept so by an
                        // earlier write) must be finished.
                        for (size_t i = count; i-- > 0;)
                            if (!taken[i]->Disposable) source.PushFront(std::move(taken[i]));
                        end = weBlocked;
                    } else {
                        // The first element is lost with the connection; the
                        // rest stay queued, as they were.
                        for (size_t i = count; i-- > 1;) source.PushFront(std::move(taken[i]));
                        end = weFailed;
                    }
                    // Frees what was not put back: disposable elements after a full buffer, the
                    // first element after a failure.
                    for (auto& t : taken) t.reset();
                    break;
                }
                step = 1300;
                size_t left = static_cast<size_t>(sent);
                size_t done = 0;
                // Counts off the elements that went out whole. With sizes 100, 200 and 300 and 350
                // bytes sent, the first two are done and left is 50, the part of the third that is
                // already out.
                for (; done < count && left >= taken[done]->Size(); ++done) {
                    const size_t size = taken[done]->Size();
                    left -= size;
                    Server.LogL(75, [&] { return std::string(tag) + ", Sent, " + IPText() + ", Sz:" + std::to_string(size); });
                    // Only an element with a modest buffer is emptied for reuse; after one large
                    // message the connection does not go on holding its memory.
                    if (taken[done]->Capacity() <= SpareElementLimit) {
                        taken[done]->Consume(taken[done]->Size());
                        written = std::move(taken[done]);
                    }
                    // Frees an element too large to keep; one moved into written is already null
                    // here.
                    taken[done].reset();
                }
                if (done < count) {
                    // The socket took part: the rest goes first next time,
                    // an element partly out no longer disposable.
                    if (left > 0) {
                        // Cuts off the bytes already sent, so the next write goes on in the middle
                        // of the message: 50 of 300 gone leaves 250. Dropping that rest would
                        // leave the peer with a broken frame.
                        taken[done]->Consume(left);
                        taken[done]->Disposable = false;
                    }
                    // Going from the last down to done restores the order: of three elements with
                    // done = 1, index 2 goes to the front, then index 1 before it. The loop then
                    // tries again, and a socket that is still full answers with EAGAIN.
                    for (size_t i = count; i-- > done;) source.PushFront(std::move(taken[i]));
                }
                // Gives other threads a turn between the writes of a long backlog.
                if (Resume) std::this_thread::yield();
            } catch (...) {
                for (auto& t : taken) t.reset();
                const std::string text = CurrentExceptionText();
                const std::string info = IPText() + ", DC=" + std::to_string(step);
                const int32_t code = Resume ? 8013 : 7056;
                Server.RaiseException(code, text, info);
                Server.LogL(1, [&] { return std::string(tag) + ", Exception(" + std::to_string(code) + "), " + info + ", Error:" + text; });
            }
        }
        if (Unlocked != nullptr) {
            // From here on the node's state may differ from what it was before the unlock: a close
            // may have been asked for and messages queued. The check of Connected at the top of
            // the loop picks up the first, the next batch the second.
            Unlocked->lock();
            writing_ = false;
            // With A and B left in the batch and C queued meanwhile, C is appended to the batch
            // and all of it moved back, so the queue reads A, B, C.
            if (end == weBlocked) {
                // What is left goes back before what was queued meanwhile.
                while (std::unique_ptr<TQueuedElement> element = queue.Pop()) batch.Push(std::move(element));
                while (std::unique_ptr<TQueuedElement> element = batch.Pop()) queue.Push(std::move(element));
            }
            // Empty already after weBlocked; after weFailed it drops what could not be sent, as
            // the connection is about to close.
            batch.Clear();
        }
        keepSpare();
        if (end == weBlocked) {
            // Starts the backlog: QueueMessage refuses disposable messages while this is set and
            // the status is cosOffline, until Write has emptied the queue.
            blocked_ = true;
            // An immediate send goes offline: the write event resumes.
            if (!Resume) {
                // Write ignores events in other states, so the status and the request for FD_WRITE
                // belong together. A resumed write needs neither, since it runs offline with that
                // event already selected.
                OfflineStatus = cosOffline;
                SelectEvents(FD_READ | FD_WRITE | FD_CLOSE);
            }
            Server.LogL(200, [&] { return std::string(tag) + ", Error(WinSock), " + IPText() + ", WSAError:WSAEWOULDBLOCK"; });
            return weBlocked;
        }
        if (end == weFailed) {
            TIPServerFaultReport failure{TIPServerFault::SendFailure, 8012, "Error(WinSock)",
                                         "WSAError=" + std::to_string(err) + ", SysErrorMessage=" + std::strerror(err) +
                                             ", " + IPText(),
                                         this};
            failure.SystemError = err;
            // Only reported here; the closing is left to the caller, EndWrite or
            // SendMessageInline, so it happens after the writer has finished its own bookkeeping.
            Server.RaiseFault(failure);
            Server.LogL(100, [&] { return std::string(tag) + ", Error(WinSock), " + IPText() + ", WSAError:" + std::to_string(err); });
            return weFailed;
        }
        // In place the queue is empty now; a batch is followed by whatever
        // was queued while it was written.
        if (Unlocked == nullptr) return weEmptied;
    }
}

// Called with the node lock held, after the caller has settled OfflineStatus. A close put off
// during the write is carried out now; a failed write closes the connection.
void TConnectionNode::EndWrite(TWriteEnd End)
{
    if (closeAfterWrite_) {
        closeAfterWrite_ = false;
        // Called directly because Connected is already false in this case, and
        // InternalCloseConnection would return at its first check.
        CloseSendingSide();
    } else if (End == weFailed) {
        InternalCloseConnection();
    }
}

void TConnectionNode::Write(int EventSocketHandle)
{
    bool freeDue = false;
    try {
        std::unique_lock lock(SocketObject.Lock);
        // An event can still be under way when its socket is closed. Comparing its handle with the
        // node's current one keeps such a late event from acting on the node; Open, Error and
        // Close do the same.
        if (EventSocketHandle != SocketObject.Socket || EventSocketHandle == TGenericIPSocket::InvalidSocket) {
            Server.LogL(50, [&] {
                return "GenIPS.Write, INVALID_SOCKET, " + IPText() + ", evtSocket:0x" + Hex8(static_cast<unsigned>(EventSocketHandle)) +
                       ", " + SocketText(SocketObject.Socket);
            });
            return;
        }
        // In the inline states a sender or a flush is responsible for the queue; a write event
        // must not add a second writer that could mix the order.
        if (OfflineStatus != cosOffline) {
            Server.LogL(50, [&] {
                return "GenIPS.Write, Error(InvalidState), " + IPText() + ", State:" + OfflineStatusName(OfflineStatus.load());
            });
            return;
        }
        Server.LogL(50, [&] { return "GenIPS.Write, In, " + IPText(); });
        // cosOffline stays while the writer works: senders queue, and
        // disposable messages are refused as long as the backlog lasts.
        const TWriteEnd end = WriteQueue(&lock, true);
        // The lock has been held since WriteQueue found the queue empty, so no message can slip in
        // between this test and the return to inline sending. After a failure with messages left,
        // the status stays cosOffline.
        if (end != weBlocked && SendQueue().IsEmpty()) {
            OfflineStatus = cosInline;
            blocked_ = false;
            // Write events are wanted again only when a send would block.
            if (Connected) SelectEvents(FD_READ | FD_CLOSE);
        }
        EndWrite(end);
        // Passes false because no hold was taken here; it only asks whether the node has meanwhile
        // become free to go.
        if (end != weBlocked && SendQueue().IsEmpty()) freeDue = FreeDue(false);
        Server.LogL(75, [&] { return "GenIPS.Write, Out, " + IPText(); });
    } catch (...) {
        ReportException(7010, "GenIPS.Write", IPText() + ", DC=" + std::to_string(DebugCode.load()), TIPServerFault::Write,
                        DebugCode.load(), eeGeneral, true);
    }
    // Posted once the lock is released: a posted free can destroy the node, and its mutex must not
    // be held then.
    if (freeDue) PostFree();
}

// --- Closing ---------------------------------------------------------------

void TConnectionNode::InternalCloseConnection()
{
    // Starts an orderly close and is called with SocketObject.Lock held. It shuts only the sending
    // side; the descriptor itself is closed later by Close.
    uint32_t step = 1000;
    try {
        // Makes a repeated call harmless: the shutdown is not done again and the deadline set by
        // the first call is not pushed back.
        if (!Connected) {
            Server.LogL(50, [&] { return "GenIPS.ForceClose, Error(NotConnected), " + IPText(); });
            return;
        }
        if (writing_) {
            // The accept thread is writing this connection's messages with
            // the lock released: later sends are refused from now on, and
            // the writer closes the sending side once what was sent before
            // is out.
            step = 1020;
            Connected = false;
            closeAfterWrite_ = true;
            Server.LogL(100, [&] { return "GenIPS.ForceClose, AfterWrite, " + IPText(); });
            return;
        }
        // Messages still waiting for their flush go out before the close,
        // as they would have had they been sent at once.
        if (OfflineStatus == cosInlineActive) {
            step = 1050;
            // Changed before the send, because a failed send calls this method again and would
            // otherwise enter this same branch. The flush still posted finds cosInline and returns
            // without writing.
            OfflineStatus = cosInline;
            SendMessageInline();
            if (!Connected) return;  // the send failed and closed the connection
        }
        step = 1100;
        CloseSendingSide();
    } catch (...) {
        ReportException(7033, "GenIPS.InternalCloseConnection", "DC=" + std::to_string(step));
    }
}

// Ends sending but leaves the socket open until the peer closes too. The deadline is the present
// tick count plus the time-out, 5000 and 3000 giving 8000; the server's count goes up only when
// the old deadline was 0, so one connection is counted once however often the deadline is set.
void TConnectionNode::CloseSendingSide()
{
    Connected = false;
    const int selected = SelectEvents(FD_CLOSE);
    Server.LogL(100, [&] { return "GenIPS.ForceClose, winsock2.WSAAsyncSelect(FD_CLOSE)=0x" + Hex8(static_cast<unsigned>(selected)) + ", " + IPText(); });
    // The system still delivers what it has buffered before it signals the end of the stream, so
    // data accepted by earlier writes is not cut off.
    const int shut = ::shutdown(SocketObject.Socket, SHUT_WR);
    Server.LogL(100, [&] { return "GenIPS.ForceClose, winsock2.shutdown(SD_SEND)=0x" + Hex8(static_cast<unsigned>(shut)) + ", " + IPText(); });
    // The close completes when the peer closes its side; a peer that
    // never does is closed when the time-out runs out.
    if (CloseDeadline.exchange(TickCountMs() + Server.ForceCloseTimeout()) == 0) Server.NoteForceClose();
}

void TConnectionNode::CloseConnection()
{
    uint32_t step = 1000;
    try {
        // The lock is a plain std::mutex and cannot be taken twice by one thread: code that
        // already holds it must call InternalCloseConnection instead.
        std::scoped_lock lock(SocketObject.Lock);
        Server.LogL(100, [&] { return "GenIPS.CloseConnection, External, " + IPText() + ", CPtr:" + PtrText(); });
        step = 1100;
        InternalCloseConnection();
    } catch (...) {
        ReportException(7034, "GenIPS.CloseConnection", "DC=" + std::to_string(step));
    }
}

// Reads and throws away what has arrived. On Linux, closing a socket with unread data sends a
// reset, which can cost the peer the last data sent to it.
void TConnectionNode::ClearReceiveBuffer()
{
    try {
        uint8_t scratch[8192];
        for (;;) {
            const ssize_t got = ::recv(SocketObject.Socket, scratch, sizeof scratch, MSG_DONTWAIT);
            Server.LogL(100, [&] { return "GenIPS.ClearReceiveBuffer, winsock2.recv()=" + std::to_string(got) + ", " + IPText(); });
            // Ends at the peer's end of stream (0), on an empty buffer or on an error; only an
            // interrupted call is repeated.
            if (got <= 0 && !(got < 0 && errno == EINTR)) break;
        }
    } catch (...) {
        ReportException(7058, "GenIPS.ClearReceiveBuffer", IPText() + ", DC=" + std::to_string(DebugCode.load()),
                        TIPServerFault::Other, 0, eeGeneral, true);
    }
}

void TConnectionNode::Close(int EventSocketHandle)
{
    uint32_t step = 1000;
    try {
        Connected = false;
        {
            std::unique_lock lock(SocketObject.Lock);
            if (EventSocketHandle != SocketObject.Socket || EventSocketHandle == TGenericIPSocket::InvalidSocket) {
                Server.LogL(50, [&] {
                    return "GenIPS.Close, INVALID_SOCKET, " + IPText() + ", evtSocket:0x" + Hex8(static_cast<unsigned>(EventSocketHandle)) +
                           ", " + SocketText(SocketObject.Socket);
                });
                return;
            }
            Server.LogL(50, [&] { return "GenIPS.Close, In, " + IPText(); });
            if (!SocketObject.Active) {
                Server.LogL(50, [&] { return "GenIPS.Close, Error(NotActive), " + IPText(); });
                return;
            }
            step = 1100;
            // Together with an empty read queue and no holds, this is what lets FreeDue release
            // the node.
            SocketObject.Active = false;
            Connected = false;
            const int socket = SocketObject.Socket;
            int result = ::shutdown(socket, SHUT_WR);
            Server.LogL(100, [&] { return "GenIPS.Close, winsock2.shutdown(SD_SEND)=0x" + Hex8(static_cast<unsigned>(result)) + ", " + IPText(); });
            step = 1200;
            ClearReceiveBuffer();
            result = ::shutdown(socket, SHUT_RDWR);
            Server.LogL(100, [&] { return "GenIPS.Close, winsock2.shutdown(SD_BOTH)=0x" + Hex8(static_cast<unsigned>(result)) + ", " + IPText(); });
            step = 1300;
            // Must precede the close: the system may give the freed number to a new connection at
            // once, and a later deselect would hit that one.
            Server.Deselect(socket);
            result = ::close(socket);
            Server.LogL(100, [&] { return "GenIPS.Close, winsock2.closesocket()=0x" + Hex8(static_cast<unsigned>(result)) + ", " + IPText(); });
            // From now on events that still carry the old handle are turned away, and SelectEvents
            // fails with EBADF.
            SocketObject.Socket = TGenericIPSocket::InvalidSocket;
            SocketObject.ResetAddress();
            // Gives back the count taken in CloseSendingSide. The exchange makes sure that this
            // happens once, here or in the destructor, and not at all when no forced close was
            // under way.
            if (CloseDeadline.exchange(0) != 0) Server.ForgetForceClose();
            step = 1400;
            {
                // Taken inside the node lock. Code that holds ListLock must therefore not wait for
                // a node lock, or the two threads could block each other for good.
                std::scoped_lock listLock(Server.ListLock);
                if (Owner != nullptr) Owner->RemoveNode(this);
                Owner = &Server.DisabledConnections;
                // Stored atomically because StatusText reads it without ListLock; from then on the
                // node is reported as "Complete".
                std::atomic_ref<TDateTime>(DisabledAt).store(Now());
                Server.DisabledConnections.AddNode(nullptr, this, TDLList::AddAtTail);
            }
            // Keeps the node alive while the owner's handler runs without the lock; FreeDP(true)
            // below gives the hold back.
            ++HoldCount;
        }
        step = 1500;
        // Raised after the lock is released, so a handler that calls a method of this node that
        // takes the lock does not block itself.
        FireEvent(Server.OnClientConnInfoEvent, &Server, this, ciDisconnected);
        Server.LogF(0x400, [&] { return "GenIPS.Close, Notify(ciDisconnected), " + IPText(); });
        Server.LogL(75, [&] { return "GenIPS.Close, Out, " + IPText(); });
        FreeDP(true);
    } catch (...) {
        ReportException(7004, "GenIPS.Close", IPText() + ", DC=" + std::to_string(step), TIPServerFault::Close, step,
                        eeGeneral, true);
    }
}

void TConnectionNode::Error(int EventSocketHandle, TErrorEvent Kind, int Code)
{
    uint32_t step = 1000;
    try {
        {
            std::scoped_lock lock(SocketObject.Lock);
            if (EventSocketHandle != SocketObject.Socket || EventSocketHandle == TGenericIPSocket::InvalidSocket) {
                Server.LogL(50, [&] {
                    return "GenIPS.Error, INVALID_SOCKET, " + IPText() + ", EE:" + std::to_string(Kind) + ", EC:" +
                           std::to_string(Code) + ", evtSocket:0x" + Hex8(static_cast<unsigned>(EventSocketHandle)) + ", " +
                           SocketText(SocketObject.Socket);
                });
                return;
            }
            Server.LogL(50, [&] {
                return "GenIPS.Error, In, " + IPText() + ", EE:" + std::to_string(Kind) + ", EC:" + std::to_string(Code);
            });
            // Holds the node through the notification. The error does not close the connection by
            // itself, so for an active one the FreeDP(true) below merely drops the hold again.
            ++HoldCount;
        }
        step = 1100;
        FireEvent(Server.OnServerErrorEvent, TGenericIPServer::ConnectionErrorSource, Kind, Code, this);
        Server.LogF(0x400, [&] {
            return "GenIPS.Error, Notify(" + std::to_string(Kind) + "," + std::to_string(Code) + "), " + IPText();
        });
        Server.LogL(75, [&] { return "GenIPS.Error, Out, " + IPText(); });
        FreeDP(true);
    } catch (...) {
        ReportException(7004, "GenIPS.Error", IPText() + ", DC=" + std::to_string(step), TIPServerFault::ConnectionError,
                        step, Kind);
    }
}

void TConnectionNode::Open(int EventSocketHandle)
{
    // Changes no state: it only checks that the event belongs to the current socket and logs it.
    try {
        std::scoped_lock lock(SocketObject.Lock);
        if (EventSocketHandle != SocketObject.Socket || EventSocketHandle == TGenericIPSocket::InvalidSocket) {
            Server.LogL(50, [&] {
                return "GenIPS.Open, INVALID_SOCKET, " + IPText() + ", evtSocket:0x" + Hex8(static_cast<unsigned>(EventSocketHandle)) +
                       ", " + SocketText(SocketObject.Socket);
            });
            return;
        }
        Server.LogL(50, [&] { return "GenIPS.Open, " + IPText(); });
    } catch (...) {
        ReportException(7003, "GenIPS.Open", IPText() + ", DC=" + std::to_string(DebugCode.load()));
    }
}

void TConnectionNode::FreeDP(bool Release)
{
    bool due;
    {
        std::scoped_lock lock(SocketObject.Lock);
        // The hold is given back and the conditions are tested under one lock, so both are judged
        // on the same state of the node.
        due = FreeDue(Release);
    }
    // After a successful post the node may be gone at any moment, so nothing may touch it past
    // this point.
    if (due) PostFree();
}

void TConnectionNode::ReleaseIdleSpare()
{
    std::unique_ptr<TQueuedElement> idle;
    {
        std::scoped_lock lock(SocketObject.Lock);
        // A spare survives as long as something was sent since the last sweep. A connection that
        // sends once keeps it through the next sweep, which clears the flag, and loses it at the
        // one after.
        if (TTraffic* traffic = TrafficIfMade(); traffic != nullptr && !sentSinceSweep_) idle = std::move(traffic->Spare);
        sentSinceSweep_ = false;
    }
    // Freed outside the node lock: a sender never waits for it.
}

bool TConnectionNode::HoldsSpare()
{
    std::scoped_lock lock(SocketObject.Lock);
    const TTraffic* traffic = TrafficIfMade();
    return traffic != nullptr && traffic->Spare != nullptr;
}

// Tells whether the node can be freed, after giving back one hold if Release is set. Needs
// SocketObject.Lock; on true the caller unlocks and then calls PostFree.
bool TConnectionNode::FreeDue(bool Release)
{
    try {
        if (Release) --HoldCount;
        // Without a window there is nowhere to post the free, so the node stays linked and goes
        // when its list is cleared.
        if (Server.Handle() == nullptr) {
            Server.LogL(50, [&] { return "GenIPS.FreeDP, Error(InvalidHandle), " + IPText(); });
            return false;
        }
        // Each unread message may still have a post under way that names this node, so an empty
        // read queue is required besides a closed socket and no holds.
        if (SocketObject.Active || HoldCount > 0 || !ReadQueue().IsEmpty()) {
            Server.LogL(200, [&] {
                return "GenIPS.FreeDP, Pending, " + IPText() + ", A:" + (SocketObject.Active ? "Yes" : "No") +
                       ", E:0, I:" + std::to_string(HoldCount.load()) + ", S:" + OfflineStatusName(OfflineStatus.load()) +
                       ", R:" + std::to_string(ReadQueue().Count()) + ", " + SocketText(SocketObject.Socket);
            });
            return false;
        }
        return true;
    } catch (...) {
        ReportException(7005, "GenIPS.FreeDP", IPText() + ", DC=" + std::to_string(DebugCode.load()));
        return false;
    }
}

void TConnectionNode::PostFree()
{
    Server.LogL(100, [&] { return "GenIPS.FreeDP, Post(API_SOCKETFREE), Event(FREE_CLIENTDEALLOCATE), " + IPText(); });
    // The node is used for the log line only when the post failed, since no free is then on its
    // way.
    if (!Server.PostFree(this)) Server.LogL(50, [&] { return "GenIPS.FreeDP, Error(InvalidHandle), " + IPText(); });
}

}  // namespace common
