// TReceiveReassembler: cuts the byte stream of one connection into messages by
// the read framing of the link (TMessageFormat) and hands each whole message
// to OnReceiveEvent, in the order of the stream. The TCP clients and each
// connection of the raw-socket server cut with it, so that both sides follow
// one rule (an unreadable length drops the bytes at once, an announced length
// above MaxMessageSize drops the frame).
//
// Owns the receive buffer, which holds only the bytes of a frame that has not
// arrived whole (or of its prefix); frames that sit whole in a block are
// delivered straight from that block, without a copy.
// Knows nothing of sockets: the owner passes every block that one socket read
// returned to Receive(), on the one thread that handles that connection's reads,
// and calls Reset() when a new connection starts.
// Events: OnReceiveEvent (Buffer, Size), valid only during the call: the handler
// copies what it keeps; OnDebugEvent (log lines, none built while it is empty).
// A handler may call Reset() (the rest of the block being cut is then dropped)
// or Receive() (that block is cut after the current one); it must not destroy
// the reassembler.
#pragma once

#include "common/TMessageFormat.h"
#include "common/platform/FireEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace common {

// The log styles of the framing (TFramingLogStyle) are in TMessageFormat.h.
class TReceiveReassembler {
public:
    using TReceiveEvent = std::function<void(const std::uint8_t* Buffer, std::uint32_t Size)>;

    explicit TReceiveReassembler(TMessageFormat ReadFormat = {}, TFramingLogStyle LogStyle = flsGenericClient);

    TReceiveEvent OnReceiveEvent;
    TDebugEvent OnDebugEvent;

    // The read framing. A change applies from the next prefix read on; bytes
    // already buffered stay.
    const TMessageFormat& ReadFormat() const { return FFormat; }
    void SetReadFormat(const TMessageFormat& Format) { FFormat = Format; }

    // The largest payload a frame may announce (at most MaxReceiveMessageSize,
    // the default); a larger one is dropped as soon as its prefix is read,
    // before any of it is kept. A change applies from the next prefix read on.
    std::uint32_t MaxMessageSize() const { return FMaxMessageSize; }
    void SetMaxMessageSize(std::uint32_t Size);
    // The payload size the last refused frame announced, 0 when the last
    // Receive() refused none for its size.
    std::uint32_t OversizeRefused() const { return FOversizeRefused; }

    // The remote address and port that the log lines name.
    void SetPeer(std::string Address, std::uint16_t Port);

    // One socket read: the Size bytes at Data (less than 4 GiB). With mftNone
    // the block is one message; otherwise it continues the stream.
    void Receive(const void* Data, std::size_t Size);

    // Forgets every byte received so far: the state of a new connection.
    void Reset();

    // True while the buffer holds the start of a frame whose rest has not arrived.
    bool Pending() const { return FPending; }
    // Prefix size and payload length of the last prefix read.
    std::uint32_t PrefixSize() const { return FPrefixSize; }
    std::uint32_t MsgSize() const { return FMsgSize; }
    // Bytes held in the receive buffer.
    std::size_t BufferedSize() const { return FBuffer.size(); }
    // The bytes held: the start of the frame not yet whole, prefix included.
    const std::vector<std::uint8_t>& Buffered() const { return FBuffer; }

private:
    enum TDeliveryPath : std::uint8_t { dpEM, dpER };

    void Process(const std::uint8_t* Data, std::size_t Size);
    void ReceiveBlock(const std::uint8_t* Data, std::size_t Size);
    // The three cutting steps, named in the log lines by their initials:
    // NRM, a new read that starts with a frame boundary; URM, unpacking the
    // whole frames of a read and keeping the start of an unfinished one; ORM,
    // a read that continues the frame left pending ("offline") by the last one.
    void NewRcvMsg(const std::uint8_t* Data, std::size_t Size);
    void UnpackRcvMsg(const std::uint8_t* Data, std::size_t Size);
    void OfflineRcvMsg(const std::uint8_t* Data, std::size_t Size);
    // Hands one payload to the owner; false when the handler reset the reassembler.
    bool Deliver(TDeliveryPath Path, const std::uint8_t* Payload, std::uint32_t Size);
    void Keep(const std::uint8_t* Data, std::size_t Size);
    void ReleaseBuffer();
    // Drops the buffer and the rest of the block, logging "Error:<Error>(<Count>)".
    void Refuse(const char* Error, std::size_t Count);
    void Log(const std::string& Text) const;
    std::string PeerText() const;

    TMessageFormat FFormat;
    TFramingLogStyle FLogStyle;
    std::string FPeerAddress;
    std::uint16_t FPeerPort = 0;

    std::uint32_t FMaxMessageSize = MaxReceiveMessageSize;
    std::uint32_t FOversizeRefused = 0;

    std::vector<std::uint8_t> FBuffer;
    bool FPending = false;
    std::uint32_t FPrefixSize = 0;
    std::uint32_t FMsgSize = 0;

    // Re-entrance from a handler: blocks received meanwhile wait their turn,
    // and a Reset() bumps the generation so that cutting stops.
    bool FInReceive = false;
    std::uint64_t FGeneration = 0;
    std::deque<std::vector<std::uint8_t>> FDeferred;
};

}  // namespace common
