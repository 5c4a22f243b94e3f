/*
 * Encodes values by appending to the caller's vector, which must outlive the writer; bytes already
 * there are kept. The typed writes choose the type byte from the value itself, so the reader has
 * to accept the alternatives: one field may be a vaInt8 in one image and a vaInt32 in the next.
 * Nothing here checks the order of calls, so the caller has to put signature, names, values and
 * list ends in sequence.
 */
#include "common/protocol/TComponentWriter.h"

#include "common/protocol/Utf8Text.h"

#include <limits>

namespace common {

void TComponentWriter::PutLE(uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) PutByte(static_cast<uint8_t>(value >> (8 * i)));
}

void TComponentWriter::PutBytes(std::string_view bytes)
{
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void TComponentWriter::WriteSignature()
{
    out_.insert(out_.end(), std::begin(ComponentImageSignature), std::end(ComponentImageSignature));
}

void TComponentWriter::WriteStr(std::string_view name)
{
    // The length must fit in one byte, hence the cut before the size is taken.
    const std::string_view cut = CutUtf8(name, 255);
    PutByte(static_cast<uint8_t>(cut.size()));
    PutBytes(cut);
}

void TComponentWriter::WriteListEnd() { PutByte(vaNull); }

void TComponentWriter::WriteString(std::string_view text)
{
    // A length field holds 32 bits; nothing in memory comes near it, but a
    // cut text is still a well-formed image.
    const std::string_view t = CutUtf8(text, std::numeric_limits<int32_t>::max());
    if (IsAscii(t)) {
        // 255 characters still fit the one-byte length; 300 take vaLString with the length bytes
        // 2C 01 00 00.
        if (t.size() <= 255) {
            PutByte(vaString);
            PutByte(static_cast<uint8_t>(t.size()));
        } else {
            PutByte(vaLString);
            PutLE(t.size(), 4);
        }
    } else {
        PutByte(vaUTF8String);
        PutLE(t.size(), 4);
    }
    PutBytes(t);
}

void TComponentWriter::WriteInteger(int32_t value)
{
    // The ranges are signed: 127 is written as vaInt8, but 200 needs vaInt16 with the bytes C8 00.
    if (value >= -128 && value <= 127) {
        PutByte(vaInt8);
        PutLE(static_cast<uint8_t>(static_cast<int8_t>(value)), 1);
    } else if (value >= -32768 && value <= 32767) {
        PutByte(vaInt16);
        PutLE(static_cast<uint16_t>(static_cast<int16_t>(value)), 2);
    } else {
        PutByte(vaInt32);
        PutLE(static_cast<uint32_t>(value), 4);
    }
}

void TComponentWriter::WriteInt64(int64_t value)
{
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
        WriteInteger(static_cast<int32_t>(value));
        return;
    }
    PutByte(vaInt64);
    PutLE(static_cast<uint64_t>(value), 8);
}

void TComponentWriter::WriteBoolean(bool value) { PutByte(value ? vaTrue : vaFalse); }

}  // namespace common
