// Receiving on a connection of the raw-socket server; the node's reassembler
// cuts the bytes into messages by the read prefix, and each complete message
// goes to the read queue and is announced to the read thread. Runs on the
// accept thread with the node lock held.
#include "common/TConnectionNode.h"

#include "common/ExceptionText.h"
#include "common/HexText.h"
#include "common/TCommunicationServerThread.h"
#include "common/TGenericIPServer.h"

#include <cerrno>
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
            ReceiveFramed();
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

void TConnectionNode::ReceiveFramed()
{
    TQueuedElement block;
    if (!Receive(block)) {
        Server.LogL(50, [&] { return "GenIPS.Read, Error(NoPacketData), " + IPText(); });
        return;
    }
    Reassembler.SetReadFormat(TMessageFormat(ReadMessageFormatType, ReadMessageFormatSize));
    // Lines are built only while the server logs them: refusals at level 50,
    // the step of each message under flag 0x100.
    if (Server.LogsLevel(50) || Server.LogsFlag(0x100)) {
        Reassembler.OnDebugEvent = [this](const std::string& Line) {
            if (Line.starts_with("GenIPS.URM, Single") || Line.starts_with("GenIPS.URM, Concatinated"))
                Server.LogF(0x100, [&] { return Line; });
            else
                Server.LogL(50, [&] { return Line; });
        };
    } else {
        Reassembler.OnDebugEvent = nullptr;
    }
    Reassembler.Receive(block.Bytes(), block.Size());
}

void TConnectionNode::ReceiveMessage(const uint8_t* Buffer, uint32_t Size)
{
    auto element = std::make_unique<TQueuedElement>();
    element->Write(Buffer, Size);
    PushRead(std::move(element));
    Server.LogF(0x100, [&] { return "GenIPS.URM.Generate(Read), " + IPText() + ", Sz:" + std::to_string(Size); });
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
