/*
 * Writes a payload behind its length prefix and takes such a prefix apart again. AppendMsgData
 * reserves the room for a whole frame before it adds the first byte, so a failure leaves the
 * stream as it was. ReadMsgPrefix reports one of four outcomes, and ExtractRcvMsgSz folds them
 * into a bool for callers that only need the two sizes. The readers look at the prefix alone:
 * whether the payload has arrived, and whether its length is acceptable, is for the caller to
 * check. No state is kept between calls.
 */
#include "common/TMessageFormat.h"

#include "common/ExceptionText.h"
#include "common/HexText.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace common {

namespace {

void Log(const TDebugEvent& OnDebugEvent, const std::string& Text)
{
    FireEvent(OnDebugEvent, Text);
}

// Grows Stream's capacity so that Extra more bytes fit, keeping geometric
// growth for a stream that takes many frames, so that the appends after it
// cannot fail halfway through a frame.
void MakeRoom(std::vector<std::uint8_t>& Stream, std::size_t Extra)
{
    const std::size_t needed = Stream.size() + Extra;
    // With 100 bytes in a capacity of 128 and 50 more to come, 150 are needed and 256 are
    // reserved. Reserving just the need could reallocate on every frame.
    if (needed > Stream.capacity()) Stream.reserve(std::max(needed, Stream.capacity() * 2));
}

// A signed 32-bit decimal number: an optional sign and at least one digit,
// nothing else.
bool ParseSignedDecimal(std::string_view Text, std::int32_t& Value)
{
    // Also the case of an mftCHAR prefix of width 0, which therefore never counts as a number.
    if (Text.empty()) return false;
    const char* first = Text.data();
    const char* last = Text.data() + Text.size();
    // std::from_chars takes a minus but no plus, so the plus is skipped by hand; without the check
    // after it "+-5" would pass as -5.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return false;
    }
    auto [end, error] = std::from_chars(first, last, Value, 10);
    // Text left over ("12x") and values beyond 32 bits signed (2147483648) are refused; a leading
    // space already fails in from_chars. Value may have been written even when the result is
    // false, as with "12x".
    return error == std::errc() && end == last;
}

}  // namespace

std::string MessageFormatTypeName(TMessageFormatType Type)
{
    switch (Type) {
    case mftNone: return "mftNone";
    case mftDWORD: return "mftDWORD";
    case mftCHAR: return "mftCHAR";
    }
    return std::to_string(static_cast<unsigned>(Type));
}

// Buffer must not point into Stream, because MakeRoom may move the stream's bytes. It may be null
// when Size is 0.
bool AppendMsgData(const TMessageFormat& Format, const void* Buffer, std::uint32_t Size,
                   std::vector<std::uint8_t>& Stream, const TDebugEvent& OnDebugEvent)
{
    try {
        const auto* payload = static_cast<const std::uint8_t*>(Buffer);
        switch (Format.Type()) {
        case mftCHAR: {
            // Room enough for any Size: the largest, 4294967295, has ten digits, so to_chars
            // cannot fail here.
            char digits[16];
            auto [end, error] = std::to_chars(digits, digits + sizeof digits, Size);
            const auto count = static_cast<std::size_t>(end - digits);
            const std::size_t width = Format.Size();
            // Size 10000 has five digits and is refused by a prefix of width 4, before Stream is
            // touched.
            if (count > width) {
                // The length does not fit the prefix; a cut prefix would
                // announce a wrong length and break every later frame.
                if (OnDebugEvent)
                    Log(OnDebugEvent, "GenIPC.AppendMsgData, Error, Error:PacketSizeTooLarge(" +
                                          std::to_string(Size) + "), Digits:" + std::to_string(width));
                return false;
            }
            MakeRoom(Stream, width + Size);
            // Width 6 and Size 42 give "0000" and then "42", so the prefix is "000042".
            Stream.insert(Stream.end(), width - count, '0');
            Stream.insert(Stream.end(), digits, end);
            break;
        }
        case mftDWORD: {
            // Widened before the addition so that a Size near the 32-bit limit does not wrap where
            // size_t is 64 bits.
            MakeRoom(Stream, 4 + std::size_t{Size});
            // Shifts fix the byte order whatever the host's: Size 300 (0x12C) becomes 2C 01 00 00.
            const std::uint8_t prefix[4] = {
                static_cast<std::uint8_t>(Size), static_cast<std::uint8_t>(Size >> 8),
                static_cast<std::uint8_t>(Size >> 16), static_cast<std::uint8_t>(Size >> 24)};
            Stream.insert(Stream.end(), prefix, prefix + 4);
            break;
        }
        // mftNone and unknown types get the bare payload. The reader treats an unknown type as
        // having a 4-byte prefix, so such a type does not read back what was written.
        default:
            MakeRoom(Stream, Size);
            break;
        }
        // A frame with Size 0 is its prefix alone, and still a success.
        if (Size != 0) Stream.insert(Stream.end(), payload, payload + Size);
        return true;
    } catch (...) {
        if (OnDebugEvent) Log(OnDebugEvent, ExceptionLogLine("GenIPC.AppendMsgData"));
        return false;
    }
}

namespace {

// "<tag>, Error, Error:<reason>(<detail>)" of the clients, or the server's
// "<tag>, Error(<reason>[<detail>])".
std::string PrefixError(TFramingLogStyle LogStyle, const char* Tag, const char* Reason, const std::string& Detail)
{
    // Only the server's style has the bracketed form; both client styles share the other.
    if (LogStyle == flsServerConnection)
        return std::string("GenIPS") + Tag + ", Error(" + Reason + "[" + Detail + "])";
    return std::string("GenIPC") + Tag + ", Error, Error:" + Reason + "(" + Detail + ")";
}

}  // namespace

TMsgPrefix ReadMsgPrefix(const TMessageFormat& Format, const std::uint8_t* Buffer, std::size_t Length,
                         std::size_t Offset, const TDebugEvent& OnDebugEvent, TFramingLogStyle LogStyle)
{
    TMsgPrefix prefix;
    try {
        // An Offset past the end counts as no bytes left; the plain subtraction would wrap to a
        // huge number.
        const std::size_t avail = Offset < Length ? Length - Offset : 0;
        if (Format.Type() == mftCHAR) {
            const std::uint32_t width = Format.Size();
            if (avail < width) {
                if (OnDebugEvent)
                    Log(OnDebugEvent,
                        PrefixError(LogStyle, ".ERMS.mftChar", "PacketSizeTooSmall", std::to_string(Length)));
                // Returns the defaults, mpsIncomplete with both sizes 0. The logged number is the
                // length of the whole buffer, not the bytes left after Offset.
                return prefix;
            }
            // Set before the text is parsed, so that mpsNotANumber still tells how wide the prefix
            // was.
            prefix.PrefixSize = width;
            const std::string_view text(reinterpret_cast<const char*>(Buffer + Offset), width);
            if (OnDebugEvent && LogStyle == flsServerConnection)
                Log(OnDebugEvent, "GenIPS.ERMS PacketString = " + std::string(text));
            std::int32_t value = 0;
            // "0042" gives 42. "-001" parses as -1, which becomes a MsgSize of 4294967295.
            if (!ParseSignedDecimal(text, value)) {
                if (OnDebugEvent)
                    Log(OnDebugEvent,
                        PrefixError(LogStyle, ".ERMS", "PacketSizeConversionFailed", "0x" + StrToHex(text)));
                prefix.Status = mpsNotANumber;
                return prefix;
            }
            // Lengths are compared unsigned: a negative number is a huge length.
            prefix.MsgSize = static_cast<std::uint32_t>(value);
            prefix.Status = mpsComplete;
            return prefix;
        }
        // Every type but mftCHAR comes here, mftNone included, so a caller with unframed input
        // must not ask for a prefix: its first four bytes would be read as a length.
        if (avail < 4) {
            if (OnDebugEvent)
                Log(OnDebugEvent, PrefixError(LogStyle, ".ERMS.mftData", "PacketSizeTooSmall", std::to_string(Length)));
            return prefix;
        }
        const std::uint8_t* p = Buffer + Offset;
        prefix.PrefixSize = 4;
        // Each byte is made unsigned 32-bit before its shift, as a high byte of 0x80 or more would
        // otherwise move into the sign bit of an int. The bytes 2C 01 00 00 give 300.
        prefix.MsgSize = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24;
        prefix.Status = mpsComplete;
        return prefix;
    } catch (...) {
        if (OnDebugEvent)
            Log(OnDebugEvent, ExceptionLogLine(LogStyle == flsServerConnection ? "GenIPS.ExtractRcvMsgSz"
                                                                                : "GenIPC.ExtractRcvMsgSz"));
        // A fresh result, so that a PrefixSize set before the exception does not get out.
        return TMsgPrefix{mpsFailed, 0, 0};
    }
}

// On false PrefixSize and MsgSize keep the caller's values. False does not tell a prefix still
// arriving from an exception; ReadMsgPrefix does.
bool ExtractRcvMsgSz(const TMessageFormat& Format, const std::uint8_t* Buffer, std::size_t Length,
                     std::size_t Offset, std::uint32_t& PrefixSize, std::uint32_t& MsgSize,
                     const TDebugEvent& OnDebugEvent, TFramingLogStyle LogStyle)
{
    const TMsgPrefix prefix = ReadMsgPrefix(Format, Buffer, Length, Offset, OnDebugEvent, LogStyle);
    switch (prefix.Status) {
    case mpsComplete:
        PrefixSize = prefix.PrefixSize;
        MsgSize = prefix.MsgSize;
        return true;
    case mpsNotANumber:
        PrefixSize = prefix.PrefixSize;
        // With a width of 4 and 20 bytes in the buffer, MsgSize is 20, so prefix and message
        // together claim 24 bytes, more than the buffer holds. The clamp keeps a Length above 32
        // bits from being cut to a small number.
        MsgSize = static_cast<std::uint32_t>(std::min<std::size_t>(Length, std::numeric_limits<std::uint32_t>::max()));
        return true;
    case mpsIncomplete:
    case mpsFailed:
        break;
    }
    return false;
}

}  // namespace common
