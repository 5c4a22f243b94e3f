// Receiving on a connection of the raw-socket server and cutting the bytes
// into messages by the read prefix; each complete message goes to the read
// queue and is announced to the read thread. Runs on the accept thread with
// the node lock held.
#include "common/TConnectionNode.h"

#include "common/ExceptionText.h"
#include "common/HexText.h"
#include "common/TCommunicationServerThread.h"
#include "common/TGenericIPServer.h"

#include <cerrno>
#include <climits>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace common {

void TConnectionNode::Read(int EventSocketHandle)
{
    try {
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
            if (Pending) {
                ORM();
            } else {
                NRM();
            }
        } else {
            // Without framing every receive is one message.
            auto element = std::make_unique<TQueuedElement>();
            if (!Receive(*element)) {
                Server.LogL(50, [&] { return "GenIPS.Read, Error(NoPacketData), " + IPText(); });
            } else {
                Server.LogF(0x100, [&] { return "GenIPS.Read, Generate(Read), " + IPText() + ", Sz:" + std::to_string(element->Size()); });
                PushRead(std::move(element));
            }
        }
        Server.LogL(150, [&] { return "GenIPS.Read, Out, " + IPText(); });
    } catch (...) {
        ReportException(7002, "GenIPS.Read", IPText() + ", DC=" + std::to_string(DebugCode.load()));
    }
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
        return "GenIPS.Rx, IP:" + RemoteAddress + ":" + std::to_string(RemotePort) + ", S:" + std::to_string(asked) +
               ", B:" + std::to_string(received) + ", D:" + BufToHex(Element.Bytes() + before, received);
    });
    return true;
}

bool TConnectionNode::ExtractRcvMsgSz(const TQueuedElement& Buffer)
{
    const TMessageFormat format(ReadMessageFormatType, ReadMessageFormatSize);
    const TMsgPrefix prefix = ReadMsgPrefix(format, Buffer.Bytes(), Buffer.Size(), 0);
    switch (prefix.Status) {
    case mpsComplete:
        PrefixSize = prefix.PrefixSize;
        MsgSize = prefix.MsgSize;
        if (ReadMessageFormatType == mftCHAR)
            Server.LogF(0x100, [&] {
                return "GenIPS.ERMS PacketString = " + std::string(reinterpret_cast<const char*>(Buffer.Bytes()), PrefixSize);
            });
        return true;
    case mpsNotANumber:
        // The length becomes the buffer's whole size, as the reader of the
        // client does; the message then completes only when more bytes come.
        PrefixSize = prefix.PrefixSize;
        MsgSize = Buffer.Size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Buffer.Size());
        Server.LogL(50, [&] {
            return "GenIPS.ERMS, Error(PacketSizeConversionFailed[0x" +
                   StrToHex(std::string_view(reinterpret_cast<const char*>(Buffer.Bytes()), prefix.PrefixSize)) + "])";
        });
        return true;
    case mpsIncomplete:
        Server.LogL(50, [&] {
            return std::string(ReadMessageFormatType == mftCHAR ? "GenIPS.ERMS.mftChar" : "GenIPS.ERMS.mftData") +
                   ", Error(PacketSizeTooSmall[" + std::to_string(Buffer.Size()) + "])";
        });
        return false;
    case mpsFailed:
        break;
    }
    return false;
}

void TConnectionNode::NRM()
{
    Server.LogF(0x100, [&] { return "GenIPS.NRM, In, " + IPText(); });
    ReceiveBuffer = std::make_unique<TQueuedElement>();
    if (!Receive(*ReceiveBuffer)) {
        Server.LogL(50, [&] { return "GenIPS.NRM, Error(NoPacketData), " + IPText(); });
        ReceiveBuffer.reset();
        return;
    }
    URM();
}

// The message at the front fills the buffer exactly: the buffer itself,
// without its prefix, becomes the message.
void TConnectionNode::DeliverWhole()
{
    Pending = false;
    ReceiveBuffer->Consume(PrefixSize);
    const uint32_t size = MsgSize;
    PushRead(std::move(ReceiveBuffer));
    Server.LogF(0x100, [&] { return "GenIPS.URM.Generate(Read), " + IPText() + ", Sz:" + std::to_string(size); });
}

// More bytes follow the message at the front: the message is copied out and
// removed from the buffer.
void TConnectionNode::DeliverFirst()
{
    Pending = false;
    auto element = std::make_unique<TQueuedElement>();
    element->Write(ReceiveBuffer->Bytes() + PrefixSize, MsgSize);
    PushRead(std::move(element));
    ReceiveBuffer->Consume(size_t{PrefixSize} + MsgSize);
    Server.LogF(0x100, [&] { return "GenIPS.URM.Generate(Read), " + IPText() + ", Sz:" + std::to_string(MsgSize); });
}

// A message announced above the largest size: every byte buffered so far is
// dropped and the next bytes start a new message; the connection stays.
bool TConnectionNode::DropOverLong()
{
    if (MsgSize <= MaxReceiveMessageSize) return false;
    Server.LogL(50, [&] {
        return "GenIPS.URM, Error(ExceededMaxPacketSize[" + std::to_string(MsgSize) + "]), " + IPText();
    });
    Pending = false;
    ReceiveBuffer.reset();
    return true;
}

void TConnectionNode::URM()
{
    while (ReceiveBuffer && ReceiveBuffer->Size() > 0) {
        if (!ExtractRcvMsgSz(*ReceiveBuffer)) {
            Pending = true;
            return;
        }
        const size_t available = ReceiveBuffer->Size() - PrefixSize;
        if (MsgSize == available) {
            Server.LogF(0x100, [&] { return "GenIPS.URM, Single, " + IPText() + ", Sz:" + std::to_string(MsgSize); });
            DeliverWhole();
            return;
        }
        if (MsgSize < available) {
            Server.LogF(0x100, [&] { return "GenIPS.URM, Concatinated, " + IPText() + ", Sz:" + std::to_string(MsgSize); });
            DeliverFirst();
            continue;
        }
        if (DropOverLong()) return;
        Server.LogF(0x100, [&] {
            return "GenIPS.URM, Offline, " + IPText() + ", Sz:" + std::to_string(MsgSize) + ", Av:" + std::to_string(available);
        });
        Pending = true;
        return;
    }
}

void TConnectionNode::ORM()
{
    if (!ReceiveBuffer) ReceiveBuffer = std::make_unique<TQueuedElement>();
    if (!Receive(*ReceiveBuffer)) {
        Server.LogL(50, [&] { return "GenIPS.ORM, Error(NoPacketData), " + IPText(); });
        return;
    }
    if (!ExtractRcvMsgSz(*ReceiveBuffer)) return;  // the prefix is still incomplete
    const size_t available = ReceiveBuffer->Size() - PrefixSize;
    if (MsgSize > available) {
        if (DropOverLong()) return;
        Server.LogF(0x100, [&] {
            return "GenIPS.ORM, Offline, " + IPText() + ", Sz:" + std::to_string(MsgSize) + ", Av:" + std::to_string(available);
        });
        return;
    }
    if (MsgSize == available) {
        DeliverWhole();
        return;
    }
    DeliverFirst();
    if (ReceiveBuffer->Size() < PrefixSize) {
        Pending = true;
        Server.LogF(0x100, [&] { return "GenIPS.ORM, Overflow, " + IPText(); });
        return;
    }
    URM();
}

void TConnectionNode::PushRead(std::unique_ptr<TQueuedElement> Element)
{
    try {
        TReadThreadWindow* window = Server.ReadHandle();
        if (window == nullptr) {
            Server.LogL(50, [&] { return "GenIPS.PushRead, Error(NoHandle), " + IPText(); });
            return;  // the message is lost
        }
        ReadQueue.Push(std::move(Element));
        Server.LogL(150, [&] { return "GenIPS.PushRead, Post(API_READMESSAGE), " + IPText(); });
        window->PostRead(this);
    } catch (...) {
        ReportException(7042, "GenIPS.PushRead", "DC=" + std::to_string(DebugCode.load()));
    }
}

}  // namespace common
