// Receiving on a connection of the raw-socket server; the node's reassembler
// cuts the bytes into messages by the read prefix, and each complete message
// goes to the read queue and is announced to the read thread. Runs on the
// accept thread with the node lock held.
#include "common/TConnectionNode.h"

#include "common/ExceptionText.h"
#include "common/HexText.h"
#include "common/TCommunicationServerThread.h"
#include "common/TGenericIPServer.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace common {

namespace {

// The hexadecimal dump of the Size bytes at Block that a connection just
// received, each secret byte written "**". Framed, Pending (the start of the
// frame not yet whole, prefix included) precedes the block in the stream, so
// that a field cut across two reads is still found. Bytes the classifier
// cannot place yet, and the rest of a stream whose prefix is unreadable, are
// masked as well: the dump shows less rather than a secret.
std::string MaskedDumpHex(const TGenericIPServer::TDumpSecretsEvent& Classify, const TMessageFormat& Format,
                          const std::vector<uint8_t>& Pending, const uint8_t* Block, size_t Size)
{
    std::string stream(Pending.begin(), Pending.end());
    stream.append(reinterpret_cast<const char*>(Block), Size);
    std::vector<bool> secret(stream.size(), false);
    std::vector<std::pair<size_t, size_t>> ranges;
    const auto classify = [&](size_t start, size_t length) {
        const size_t avail = std::min(length, stream.size() - start);
        ranges.clear();
        const size_t known = std::min(Classify(std::string_view(stream).substr(start, avail), ranges), avail);
        for (const auto& [offset, width] : ranges)
            for (size_t i = offset; i < avail && i - offset < width; ++i) secret[start + i] = true;
        for (size_t i = known; i < avail; ++i) secret[start + i] = true;
    };
    if (Format.Type() == mftNone) {
        classify(0, stream.size());
    } else {
        size_t pos = 0;
        while (pos < stream.size()) {
            const TMsgPrefix prefix =
                ReadMsgPrefix(Format, reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), pos);
            if (prefix.Status == mpsIncomplete) break;  // prefix bytes carry no secret
            if (prefix.Status != mpsComplete) {
                std::fill(secret.begin() + static_cast<std::ptrdiff_t>(pos), secret.end(), true);
                break;
            }
            const size_t start = pos + prefix.PrefixSize;
            if (start >= stream.size()) break;
            classify(start, prefix.MsgSize);
            pos = start + prefix.MsgSize;
        }
    }
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(Size * 2);
    for (size_t i = Pending.size(); i < stream.size(); ++i) {
        if (secret[i]) {
            text += "**";
        } else {
            const auto byte = static_cast<uint8_t>(stream[i]);
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0F];
        }
    }
    return text;
}

}  // namespace

void TConnectionNode::Read(int EventSocketHandle)
{
    try {
        LastReceiveMs = TickCountMs();
        // Asked without the node lock: the owner takes its own locks.
        if (!LoggedOn && Server.LogonFrameLimit() != 0) {
            try {
                LoggedOn = Server.OnLogonCheck(this);
            } catch (...) {
                const std::string text = CurrentExceptionText();
                Server.LogL(1, [&] { return "GenIPS.LogonCheck, Exception, Error:" + text; });
            }
        }
        std::scoped_lock lock(SocketObject.Lock);
        if (EventSocketHandle != SocketObject.Socket || EventSocketHandle == TGenericIPSocket::InvalidSocket) {
            Server.LogL(50, [&] {
                return "GenIPS.Read, INVALID_SOCKET, " + IPText() + ", evtSocket:0x" + Hex8(static_cast<unsigned>(EventSocketHandle)) +
                       ", " + SocketText(SocketObject.Socket);
            });
            return;
        }
        if (!Connected) {
            Server.LogL(50, [&] { return "GenIPS.Read, Error(NotConnected), " + IPText(); });
            return;
        }
        Server.LogL(150, [&] { return "GenIPS.Read, In, " + IPText(); });
        if (ReadMessageFormatType != mftNone) {
            ReceiveFramed();
        } else {
            // Without framing every receive is one message.
            auto element = std::make_unique<TQueuedElement>();
            if (!Receive(*element)) {
                Server.LogL(50, [&] { return "GenIPS.Read, Error(NoPacketData), " + IPText(); });
            } else {
                Server.LogF(0x100, [&] { return "GenIPS.Read, Generate(Read), " + IPText() + ", Sz:" + std::to_string(element->Size()); });
                PushRead(std::move(element));
                Account();
                CloseOverBudget();
            }
        }
        Server.LogL(150, [&] { return "GenIPS.Read, Out, " + IPText(); });
    } catch (...) {
        ReportException(7002, "GenIPS.Read", IPText() + ", DC=" + std::to_string(DebugCode.load()),
                        TIPServerFault::Read);
    }
}

std::string TConnectionNode::DumpHex(const uint8_t* Data, size_t Size) const
{
    if (!Server.OnDumpSecrets) return BufToHex(Data, Size);
    // A framed block continues the frame the reassembler holds; unframed,
    // every block is one message.
    static const std::vector<uint8_t> none;
    const bool framed = ReadMessageFormatType != mftNone;
    const TTraffic* traffic = TrafficIfMade();
    const TReceiveReassembler* reassembler = traffic != nullptr ? traffic->Reassembler.get() : nullptr;
    return MaskedDumpHex(Server.OnDumpSecrets, TMessageFormat(ReadMessageFormatType, ReadMessageFormatSize),
                         framed && reassembler != nullptr ? reassembler->Buffered() : none, Data, Size);
}

bool TConnectionNode::Receive(TQueuedElement& Element)
{
    int waiting = 0;
    if (::ioctl(SocketObject.Socket, FIONREAD, &waiting) < 0) {
        const int err = errno;
        Server.LogL(100, [&] {
            return "GenIPS.Receive, SOCKET_ERROR, winsock2.ioctlsocket, " + IPText() + ", WSAError=" + std::to_string(err);
        });
        InternalCloseConnection();
        return false;
    }
    if (waiting < 0) waiting = 0;
    Server.LogL(100, [&] { return "GenIPS.Receive, winsock2.ioctlsocket, " + IPText() + ", Sz:" + std::to_string(waiting); });
    const size_t asked = static_cast<size_t>(waiting);
    const size_t before = Element.Size();
    uint8_t* room = Element.Grow(asked);
    ssize_t got;
    do {
        got = ::recv(SocketObject.Socket, room, asked, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int err = errno;
        Element.Truncate(before);
        Server.LogL(100, [&] {
            return "GenIPS.Receive, SOCKET_ERROR, winsock2.recv, " + IPText() + ", WSAError=" + std::to_string(err);
        });
        if (err != EAGAIN && err != EWOULDBLOCK) InternalCloseConnection();
        return false;
    }
    const size_t received = static_cast<size_t>(got);
    if (received < asked) {
        Server.LogL(50, [&] {
            return "GenIPS.Receive, winsock2.recv, WARNING(SizeMismatch), " + IPText() + ", S:" + std::to_string(asked) +
                   ", B:" + std::to_string(received);
        });
        Element.Truncate(before + received);
    }
    Server.LogL(100, [&] {
        return "GenIPS.Receive, winsock2.recv, " + IPText() + ", S:" + std::to_string(asked) + ", B:" + std::to_string(received);
    });
    Server.LogF(0x10000, [&] {
        return "GenIPS.Rx, IP:" + RemoteAddress() + ":" + std::to_string(RemotePort) + ", S:" + std::to_string(asked) +
               ", B:" + std::to_string(received) + ", D:" + DumpHex(Element.Bytes() + before, received);
    });
    return true;
}

TReceiveReassembler& TConnectionNode::Reassembler()
{
    std::unique_ptr<TReceiveReassembler>& reassembler = Traffic().Reassembler;
    if (reassembler == nullptr) {
        reassembler = std::make_unique<TReceiveReassembler>(TMessageFormat(), flsServerConnection);
        reassembler->SetPeer(RemoteAddress(), RemotePort);
        reassembler->OnReceiveEvent = [this](const uint8_t* Buffer, uint32_t Size) { ReceiveMessage(Buffer, Size); };
    }
    return *reassembler;
}

void TConnectionNode::ReceiveFramed()
{
    TQueuedElement block;
    if (!Receive(block)) {
        // Named by the step that was to cut it: a new message, or the rest
        // of one pending.
        Server.LogL(50, [&] { return std::string(ReceivePending() ? "GenIPS.ORM" : "GenIPS.NRM") + ", Error(NoPacketData), " + IPText(); });
        return;
    }
    CutFramed(block);
    // Nothing waits for more bytes: the reassembler goes until the next read.
    if (TTraffic* traffic = TrafficIfMade(); traffic != nullptr && traffic->Reassembler != nullptr &&
                                             !traffic->Reassembler->Pending() && traffic->Reassembler->BufferedSize() == 0)
        traffic->Reassembler.reset();
}

void TConnectionNode::CutFramed(const TQueuedElement& Block)
{
    TReceiveReassembler& reassembler = Reassembler();
    reassembler.SetReadFormat(TMessageFormat(ReadMessageFormatType, ReadMessageFormatSize));
    const uint32_t logonLimit = LoggedOn ? 0 : Server.LogonFrameLimit();
    reassembler.SetMaxMessageSize(logonLimit != 0 ? logonLimit : MaxReceiveMessageSize);
    // Lines are built only while the server logs them: exceptions at level
    // 1, errors at level 50, the trace of the cutting under flag 0x100.
    if (Server.LogsLevel(1) || Server.LogsFlag(0x100)) {
        reassembler.OnDebugEvent = [this](const std::string& Line) {
            if (Line.find(", Exception") != std::string::npos)
                Server.LogL(1, [&] { return Line; });
            else if (Line.find(", Error") != std::string::npos)
                Server.LogL(50, [&] { return Line; });
            else
                Server.LogF(0x100, [&] { return Line; });
        };
    } else {
        reassembler.OnDebugEvent = nullptr;
    }
    reassembler.Receive(Block.Bytes(), Block.Size());
    if (const uint32_t refused = reassembler.OversizeRefused(); refused != 0 && logonLimit != 0 && !overBudget_) {
        // No record a connection may send before its logon is this large:
        // the peer is not a client, and its stream has lost its frames.
        overBudget_ = true;
        reassembler.Reset();
        Server.RaiseException(TGenericIPServer::LogonFrameLimitCode, "Frame Too Large Before Logon, Connection Closed",
                              IPText() + ", Size:" + std::to_string(refused) + ", Limit:" + std::to_string(logonLimit));
        InternalCloseConnection();
    }
    Account();
    CloseOverBudget();
}

void TConnectionNode::ReceiveMessage(const uint8_t* Buffer, uint32_t Size)
{
    if (overBudget_) return;  // the rest of a block cut after the close
    auto element = std::make_unique<TQueuedElement>();
    element->Write(Buffer, Size);
    PushRead(std::move(element));
    Server.LogF(0x100, [&] { return "GenIPS.URM.Generate(Read), " + IPText() + ", Sz:" + std::to_string(Size); });
    // A frame completed in the reassembler's buffer stays there until this
    // delivery returns: counted twice, the largest frame arriving in pieces
    // would pass the connection's budget by itself. The queued copy counts.
    // Called only by the reassembler, which therefore exists.
    TReceiveReassembler& reassembler = *Traffic().Reassembler;
    const std::vector<uint8_t>& kept = reassembler.Buffered();
    const bool inBuffer = !kept.empty() && Buffer >= kept.data() && Buffer < kept.data() + kept.size();
    Account(inBuffer ? std::min<uint64_t>(kept.size(), uint64_t{Size} + reassembler.PrefixSize()) : 0);
    if (CloseOverBudget()) reassembler.Reset();
}

void TConnectionNode::Account(uint64_t released)
{
    // Nothing was ever queued or cut: nothing is held, nothing counted.
    TTraffic* traffic = TrafficIfMade();
    if (traffic == nullptr) return;
    const uint64_t held = uint64_t{ReceiveBuffered()} - released + traffic->ReadQueue.Bytes();
    Server.AddReceiveHeld(static_cast<int64_t>(held) - static_cast<int64_t>(traffic->Accounted));
    traffic->Accounted = held;
}

uint64_t TConnectionNode::ConnectionBudget() const
{
    return !LoggedOn && Server.LogonFrameLimit() != 0 ? Server.LogonReceiveBudget() : Server.ConnectionReceiveBudget();
}

bool TConnectionNode::CloseOverBudget()
{
    if (overBudget_) return true;
    if (!Connected) return false;
    const uint64_t budget = ConnectionBudget();
    const uint64_t total = Server.TotalReceiveBudget();
    const uint64_t all = Server.ReceiveHeld();
    const uint64_t held = ReceiveHeld();
    if ((budget == 0 || held <= budget) && (total == 0 || all <= total)) return false;
    // A peer that sends faster than its messages are served (or a flood of
    // peers) must not make the server hold their bytes without bound; the
    // messages already queued are dropped by the read thread.
    overBudget_ = true;
    Server.RaiseException(TGenericIPServer::ReceiveBudgetCode, "Receive Budget Exceeded, Connection Closed",
                          IPText() + ", Held:" + std::to_string(held) + ", Limit:" + std::to_string(budget) +
                              ", AllHeld:" + std::to_string(all) + ", AllLimit:" + std::to_string(total));
    InternalCloseConnection();
    return true;
}

void TConnectionNode::PushRead(std::unique_ptr<TQueuedElement> Element)
{
    try {
        TReadThreadWindow* window = Server.ReadHandle();
        if (window == nullptr) {
            Server.LogL(50, [&] { return "GenIPS.PushRead, Error(NoHandle), " + IPText(); });
            return;  // the message is lost
        }
        Traffic().ReadQueue.Push(std::move(Element));
        Server.LogL(150, [&] { return "GenIPS.PushRead, Post(API_READMESSAGE), " + IPText(); });
        window->PostRead(this);
    } catch (...) {
        ReportException(7042, "GenIPS.PushRead", "DC=" + std::to_string(DebugCode.load()));
    }
}

}  // namespace common
