// Framing of the messages on every TCP link: the prefix types, the settings of
// each direction of a link, the writer that frames an outgoing payload and the
// reader that takes a length prefix apart. Pure byte work: no socket here.
//
// A frame is a prefix followed by the payload; the length in the prefix counts
// the payload only.
//   mftNone   no prefix: on receive every block that one socket read returns is one message
//   mftDWORD  4 bytes: the payload length, unsigned 32-bit little-endian
//   mftCHAR   N ASCII digits: the payload length in decimal, left-padded with "0" (N = format size)
#pragma once

#include "common/platform/FireEvent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

enum TMessageFormatType : std::uint8_t {
    mftNone = 0,
    mftDWORD = 1,
    mftCHAR = 2,
};

// "mftNone", "mftDWORD", "mftCHAR"; any other value as its number.
std::string MessageFormatTypeName(TMessageFormatType Type);

// Largest payload accepted on receive (0xA00000 bytes).
inline constexpr std::uint32_t MaxReceiveMessageSize = 10485760;

// The framing of one direction of a link. The size is the digit count of an
// mftCHAR prefix; it means nothing for the other types.
class TMessageFormat {
public:
    constexpr TMessageFormat() = default;
    constexpr TMessageFormat(TMessageFormatType Type, std::uint32_t Size) : FType(Type), FSize(Size) {}

    constexpr TMessageFormatType Type() const { return FType; }
    constexpr std::uint32_t Size() const { return FSize; }
    void SetType(TMessageFormatType Type) { FType = Type; }
    // A size of 0 is ignored: the previous size stays.
    void SetSize(std::uint32_t Size)
    {
        if (Size != 0) FSize = Size;
    }

    // Prefix bytes in front of a received payload: none for mftNone, N for
    // mftCHAR, 4 for mftDWORD and for any unknown type.
    constexpr std::uint32_t ReadPrefixSize() const
    {
        return FType == mftNone ? 0 : FType == mftCHAR ? FSize : 4;
    }
    // Prefix bytes in front of a sent payload: 4 for mftDWORD, N for mftCHAR,
    // none for mftNone and for any unknown type.
    constexpr std::uint32_t WritePrefixSize() const
    {
        return FType == mftDWORD ? 4 : FType == mftCHAR ? FSize : 0;
    }

    friend constexpr bool operator==(const TMessageFormat&, const TMessageFormat&) = default;

private:
    TMessageFormatType FType = mftNone;
    std::uint32_t FSize = 4;
};

// The framing settings of a link, one format per direction, as the TCP
// classes expose them. Defaults: mftNone with size 4 both ways.
class TMessageFormatSettings {
public:
    TMessageFormatSettings() = default;
    TMessageFormatSettings(TMessageFormat Read, TMessageFormat Write) : FRead(Read), FWrite(Write) {}

    TMessageFormatType ReadMessageFormatType() const { return FRead.Type(); }
    void SetReadMessageFormatType(TMessageFormatType Type) { FRead.SetType(Type); }
    std::uint32_t ReadMessageFormatSize() const { return FRead.Size(); }
    void SetReadMessageFormatSize(std::uint32_t Size) { FRead.SetSize(Size); }

    TMessageFormatType WriteMessageFormatType() const { return FWrite.Type(); }
    void SetWriteMessageFormatType(TMessageFormatType Type) { FWrite.SetType(Type); }
    std::uint32_t WriteMessageFormatSize() const { return FWrite.Size(); }
    void SetWriteMessageFormatSize(std::uint32_t Size) { FWrite.SetSize(Size); }

    const TMessageFormat& Read() const { return FRead; }
    const TMessageFormat& Write() const { return FWrite; }

private:
    TMessageFormat FRead;
    TMessageFormat FWrite;
};

// How the log lines name the peer and the delivery step: the generic TCP client
// writes "IP:<a>:<p>" and "GenIPC.ReceivedEM"/"GenIPC.ReceivedER"; the
// recording-link client writes "IPA:<a>, IPP:<p>" and "GenIPC.ReceivedEvent";
// a connection of the raw-socket server writes "GenIPS.URM, Single" (the frame
// ends its read) or "GenIPS.URM, Concatinated" (more follows) with "IP:<a>:<p>,
// Sz:<n>", "GenIPS.URM, Offline" or "GenIPS.ORM, Offline" while a frame waits
// for its rest, "GenIPS.ORM, Overflow" when a read ends inside a prefix, and
// its refusals as "GenIPS.URM, Error(<reason>[<count>]), IP:<a>:<p>". The
// prefix reader writes "GenIPC.ERMS..." lines for both clients and
// "GenIPS.ERMS..." lines for the server, whose errors name their reason
// and count in brackets.
enum TFramingLogStyle : std::uint8_t {
    flsGenericClient = 0,
    flsRecordingClient = 1,
    flsServerConnection = 2,
};

// Appends one frame (prefix by Format, then Size bytes from Buffer) to Stream.
// Returns false, with Stream unchanged, when the frame cannot be written: an
// mftCHAR length that needs more digits than the prefix holds ("GenIPC.AppendMsgData,
// Error, ..."), or an exception ("GenIPC.AppendMsgData, Exception, ...").
// Lines go to OnDebugEvent; no text is built while it is empty.
bool AppendMsgData(const TMessageFormat& Format, const void* Buffer, std::uint32_t Size,
                   std::vector<std::uint8_t>& Stream, const TDebugEvent& OnDebugEvent = {});

// Outcome of reading the prefix that starts Offset bytes into a buffer.
enum TMsgPrefixStatus : std::uint8_t {
    mpsComplete,     // PrefixSize and MsgSize are set
    mpsIncomplete,   // fewer bytes than a prefix follow Offset
    mpsNotANumber,   // an mftCHAR prefix that is no decimal number; PrefixSize is set
    mpsFailed,       // an exception, logged
};

struct TMsgPrefix {
    TMsgPrefixStatus Status = mpsIncomplete;
    std::uint32_t PrefixSize = 0;
    std::uint32_t MsgSize = 0;
};

// Reads the prefix of the read type Format at Buffer + Offset (Length bytes in
// the buffer), logging "GenIPC.ERMS..." lines (the server's style:
// "GenIPS.ERMS...") for a prefix not complete yet and for an mftCHAR prefix
// that is not a number; in the server's style an mftCHAR prefix's characters
// are traced as "GenIPS.ERMS PacketString = <characters>" too. An mftCHAR
// prefix is read as a signed 32-bit decimal number whose bits become the
// unsigned MsgSize.
TMsgPrefix ReadMsgPrefix(const TMessageFormat& Format, const std::uint8_t* Buffer, std::size_t Length,
                         std::size_t Offset, const TDebugEvent& OnDebugEvent = {},
                         TFramingLogStyle LogStyle = flsGenericClient);

// ReadMsgPrefix in the classic form: true with PrefixSize and MsgSize set, or
// false when fewer bytes than a prefix follow Offset (or on an exception). An
// mftCHAR prefix that is not a number gives true with MsgSize = Length.
bool ExtractRcvMsgSz(const TMessageFormat& Format, const std::uint8_t* Buffer, std::size_t Length,
                     std::size_t Offset, std::uint32_t& PrefixSize, std::uint32_t& MsgSize,
                     const TDebugEvent& OnDebugEvent = {}, TFramingLogStyle LogStyle = flsGenericClient);

}  // namespace common
