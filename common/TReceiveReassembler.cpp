/*
 * Turns blocks of a byte stream into whole payloads for a handler. Receive passes each block to
 * Process, which hands it on unframed, cuts it from a frame boundary with UnpackRcvMsg, or first
 * finishes the frame left in FBuffer with OfflineRcvMsg, which then gives the remainder to
 * UnpackRcvMsg. FPending, set by Keep, chooses between the last two for the next block. Framed
 * payloads leave through Deliver, whose result tells the cutting loop whether to go on.
 */
#include "common/TReceiveReassembler.h"

#include "common/ExceptionText.h"

#include <algorithm>
#include <utility>

namespace common {

namespace {

// A receive buffer up to this capacity is kept for the next partial frame
// instead of being freed each time it empties.
constexpr std::size_t KeptBufferCapacity = 64 * 1024;

}  // namespace

TReceiveReassembler::TReceiveReassembler(TMessageFormat ReadFormat, TFramingLogStyle LogStyle)
    : FFormat(ReadFormat), FLogStyle(LogStyle)
{
}

void TReceiveReassembler::SetPeer(std::string Address, std::uint16_t Port)
{
    FPeerAddress = std::move(Address);
    FPeerPort = Port;
}

void TReceiveReassembler::SetMaxMessageSize(std::uint32_t Size)
{
    FMaxMessageSize = std::min(Size, MaxReceiveMessageSize);
}

void TReceiveReassembler::Reset()
{
    ++FGeneration;
    FPending = false;
    FPrefixSize = 0;
    FMsgSize = 0;
    // Blocks queued so far belong to the old stream. A block that the handler passes to Receive
    // after this call is queued afresh and cut as the start of the new stream.
    FDeferred.clear();
    // While a handler runs its payload may still sit in the buffer: empty it,
    // but free its memory only once the cutting has returned.
    FBuffer.clear();
    if (!FInReceive) ReleaseBuffer();
}

void TReceiveReassembler::Receive(const void* Data, std::size_t Size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    if (FInReceive) {
        // Called from a handler: this block follows the one being cut.
        try {
            // Copied, because the block is cut only after this call has returned and the caller
            // may have reused its memory by then.
            FDeferred.emplace_back(bytes, bytes + Size);
        } catch (...) {
            if (OnDebugEvent) Log(ExceptionLogLine("GenIPC.Read"));
        }
        return;
    }
    FInReceive = true;
    // Cleared once per outer call, so a refusal in the first block still shows after the deferred
    // blocks have been cut.
    FOversizeRefused = 0;
    Process(bytes, Size);
    while (!FDeferred.empty()) {
        // Taken out of the queue before it is cut: a handler may add to FDeferred or clear it
        // meanwhile, and the bytes being cut must outlive that.
        const std::vector<std::uint8_t> block = std::move(FDeferred.front());
        FDeferred.pop_front();
        Process(block.data(), block.size());
    }
    FInReceive = false;
    // Also does the release that Reset leaves out while a handler runs.
    if (FBuffer.empty()) ReleaseBuffer();
}

// Exceptions end here because one that escaped would leave FInReceive set, and every later block
// would then only be queued. The format is looked up for each block, so a change made by a handler
// already applies to the next deferred one.
void TReceiveReassembler::Process(const std::uint8_t* Data, std::size_t Size)
{
    try {
        if (FFormat.Type() == mftNone) {
            ReceiveBlock(Data, Size);
        } else if (FPending) {
            OfflineRcvMsg(Data, Size);
        } else {
            NewRcvMsg(Data, Size);
        }
    } catch (...) {
        if (OnDebugEvent) Log(ExceptionLogLine("GenIPC.Read"));
    }
}

void TReceiveReassembler::ReceiveBlock(const std::uint8_t* Data, std::size_t Size)
{
    const auto size = static_cast<std::uint32_t>(Size);
    try {
        if (OnReceiveEvent) OnReceiveEvent(Data, size);
    } catch (...) {
        if (OnDebugEvent) Log(ExceptionLogLine("GenIPC.Read"));
        return;
    }
    if (OnDebugEvent) Log("GenIPC.Read, Notify([Ptr]," + std::to_string(size) + " ), " + PeerText());
}

void TReceiveReassembler::NewRcvMsg(const std::uint8_t* Data, std::size_t Size)
{
    try {
        // A block shorter than a prefix is kept like any other unfinished
        // frame: dropping it would shift every later frame boundary.
        UnpackRcvMsg(Data, Size);
    } catch (...) {
        if (OnDebugEvent) Log(ExceptionLogLine("GenIPC.NewRcvMsg"));
    }
}

// Walks the block frame by frame. With a 4-byte prefix and 30 bytes left, a 10-byte payload is
// less than the 26 after the prefix, so it goes out as dpER and pos moves on by 14. If the next
// payload is 12 bytes, it equals the 12 left after its prefix, goes out as dpEM and ends the walk.
void TReceiveReassembler::UnpackRcvMsg(const std::uint8_t* Data, std::size_t Size)
{
    try {
        std::size_t pos = 0;
        while (pos < Size) {
            const std::uint8_t* frame = Data + pos;
            const std::size_t avail = Size - pos;
            const TMsgPrefix prefix = ReadMsgPrefix(FFormat, frame, avail, 0, OnDebugEvent, FLogStyle);
            if (prefix.Status == mpsIncomplete || prefix.Status == mpsFailed) {
                // Kept from the first prefix byte on, since OfflineRcvMsg reads the prefix again
                // from the start of FBuffer.
                Keep(frame, avail);
                return;
            }
            FPrefixSize = prefix.PrefixSize;
            FMsgSize = prefix.MsgSize;
            if (prefix.Status == mpsNotANumber) {
                // No frame boundary can be found after an unreadable length:
                // give up these bytes so that the next read starts a new frame.
                Refuse("PacketDropped", avail);
                return;
            }
            if (FMsgSize > FMaxMessageSize) {
                FOversizeRefused = FMsgSize;
                Refuse("ExceededMaxPacketSize", FMsgSize);
                return;
            }
            const std::size_t rest = avail - FPrefixSize;
            if (FMsgSize > rest) {
                Keep(frame, avail);
                if (OnDebugEvent && FLogStyle == flsServerConnection) Log("GenIPS.URM, Offline, " + PeerText());
                return;
            }
            // Cleared before the handler runs, so that Pending() called from it does not report a
            // frame that has already arrived whole.
            FPending = false;
            if (FMsgSize == rest) {
                Deliver(dpEM, frame + FPrefixSize, FMsgSize);
                return;
            }
            if (!Deliver(dpER, frame + FPrefixSize, FMsgSize)) return;
            pos += std::size_t{FPrefixSize} + FMsgSize;
        }
    } catch (...) {
        if (OnDebugEvent) Log(ExceptionLogLine("GenIPC.UnpackRcvMsg"));
    }
}

// Example with a 4-byte prefix, 2 bytes held and 10 arriving: 2 complete the prefix. If it
// announces 5, the frame is 9 bytes, 4 are held and 5 are missing, so used becomes 7 and the frame
// is delivered. The last 3 bytes are shorter than a prefix and are kept for the next read.
void TReceiveReassembler::OfflineRcvMsg(const std::uint8_t* Data, std::size_t Size)
{
    try {
        // Complete the prefix first, then take only the bytes that finish
        // this frame; later frames of the block are cut in place.
        std::size_t used = 0;
        const std::size_t prefixSize = FFormat.ReadPrefixSize();
        if (FBuffer.size() < prefixSize) {
            used = std::min(prefixSize - FBuffer.size(), Size);
            FBuffer.insert(FBuffer.end(), Data, Data + used);
        }
        const TMsgPrefix prefix = ReadMsgPrefix(FFormat, FBuffer.data(), FBuffer.size(), 0, OnDebugEvent, FLogStyle);
        if (prefix.Status == mpsIncomplete || prefix.Status == mpsFailed) {
            FBuffer.insert(FBuffer.end(), Data + used, Data + Size);
            return;
        }
        FPrefixSize = prefix.PrefixSize;
        FMsgSize = prefix.MsgSize;
        if (prefix.Status == mpsNotANumber) {
            // Counts everything given up: the bytes held, which include those just moved from the
            // block, and the part of the block not yet used.
            Refuse("PacketDropped", FBuffer.size() + (Size - used));
            return;
        }
        if (FMsgSize > FMaxMessageSize) {
            FOversizeRefused = FMsgSize;
            Refuse("ExceededMaxPacketSize", FMsgSize);
            return;
        }
        const std::size_t frameSize = std::size_t{FPrefixSize} + FMsgSize;
        const std::size_t missing = frameSize - FBuffer.size();
        if (Size - used < missing) {
            FBuffer.insert(FBuffer.end(), Data + used, Data + Size);
            if (OnDebugEvent && FLogStyle == flsServerConnection) Log("GenIPS.ORM, Offline, " + PeerText());
            return;
        }
        FBuffer.insert(FBuffer.end(), Data + used, Data + used + missing);
        used += missing;
        FPending = false;
        // The payload lies inside FBuffer, which must not move while the handler reads it. A
        // nested Receive only queues its block, and a nested Reset empties the buffer without
        // freeing it.
        if (!Deliver(dpEM, FBuffer.data() + FPrefixSize, FMsgSize)) return;
        // Without this the delivered frame would stay in the buffer when the rest of the block
        // holds only whole frames, and BufferedSize() would still count it.
        FBuffer.clear();
        const std::size_t rest = Size - used;
        if (rest == 0) return;
        if (rest < FPrefixSize) {
            Keep(Data + used, rest);
            if (OnDebugEvent && FLogStyle == flsServerConnection) Log("GenIPS.ORM, Overflow, " + PeerText());
            return;
        }
        UnpackRcvMsg(Data + used, rest);
    } catch (...) {
        if (OnDebugEvent) Log(ExceptionLogLine("GenIPC.OfflineRcvMsg"));
    }
}

// A throwing handler does not stop the cutting: the exception is logged and the next frame
// follows, as only a changed generation gives false. The server style logs before the handler
// runs, the client styles after it, so there a failure replaces the Notify line.
bool TReceiveReassembler::Deliver(TDeliveryPath Path, const std::uint8_t* Payload, std::uint32_t Size)
{
    const std::uint64_t generation = FGeneration;
    const char* step = FLogStyle == flsRecordingClient ? "GenIPC.ReceivedEvent"
                       : Path == dpEM                  ? "GenIPC.ReceivedEM"
                                                       : "GenIPC.ReceivedER";
    try {
        if (FLogStyle == flsServerConnection) {
            if (OnDebugEvent)
                Log(std::string("GenIPS.URM, ") + (Path == dpEM ? "Single, " : "Concatinated, ") + PeerText() +
                    ", Sz:" + std::to_string(Size));
            if (OnReceiveEvent) OnReceiveEvent(Payload, Size);
            return generation == FGeneration;
        }
        if (OnReceiveEvent) OnReceiveEvent(Payload, Size);
        if (OnDebugEvent)
            Log(std::string(step) + ", Notify([Ptr]," + std::to_string(Size) + " ), " + PeerText());
    } catch (...) {
        if (OnDebugEvent) Log(ExceptionLogLine(step));
    }
    return generation == FGeneration;
}

// Data must not point into FBuffer, since assign overwrites it; the callers pass parts of the
// received block.
void TReceiveReassembler::Keep(const std::uint8_t* Data, std::size_t Size)
{
    FBuffer.assign(Data, Data + Size);
    FPending = true;
}

void TReceiveReassembler::ReleaseBuffer()
{
    FBuffer.clear();
    // clear() keeps the capacity, so swapping with an empty temporary is what frees the memory. A
    // capacity of exactly 65536 bytes is still kept.
    if (FBuffer.capacity() > KeptBufferCapacity) std::vector<std::uint8_t>().swap(FBuffer);
}

// Clears only the state held here; the rest of the block is dropped because the callers return
// straight afterwards. The next block then starts at a new prefix.
void TReceiveReassembler::Refuse(const char* Error, std::size_t Count)
{
    if (OnDebugEvent) {
        if (FLogStyle == flsServerConnection)
            Log(std::string("GenIPS.URM, Error(") + Error + "[" + std::to_string(Count) + "]), " + PeerText());
        else
            Log("GenIPC.URM, Error, " + PeerText() + ", Error:" + Error + "(" + std::to_string(Count) + ")");
    }
    FPending = false;
    FBuffer.clear();
}

void TReceiveReassembler::Log(const std::string& Text) const
{
    FireEvent(OnDebugEvent, Text);
}

std::string TReceiveReassembler::PeerText() const
{
    const std::string port = std::to_string(FPeerPort);
    if (FLogStyle == flsRecordingClient) return "IPA:" + FPeerAddress + ", IPP:" + port;
    return "IP:" + FPeerAddress + ":" + port;
}

}  // namespace common
