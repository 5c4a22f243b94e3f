/*
 * Decodes values from a byte span by moving one cursor, pos_, forward. The typed reads take a type
 * byte through GetByte and then fetch the payload with TakeLE or TakeText; Need runs before bytes
 * are consumed and also refuses once an error is stored, which is what makes a failure sticky. On
 * an unexpected type byte the cursor steps back first, so the reported offset is that of the type
 * byte. Outputs are assigned only after a value has decoded, so a failed read leaves the caller's
 * variable unchanged.
 */
#include "common/protocol/TComponentReader.h"

#include "common/protocol/Utf8Text.h"

#include <cstring>

namespace common {

bool TComponentReader::Fail(const std::string& message)
{
    if (error_.empty()) error_ = message + " at offset " + std::to_string(pos_);
    return false;
}

bool TComponentReader::Need(size_t bytes, const char* what)
{
    if (!Ok()) return false;
    // Comparing with what remains, rather than adding to pos_, keeps a huge claimed length from
    // wrapping around.
    if (Remaining() < bytes) return Fail(std::string("image ends inside ") + what);
    return true;
}

bool TComponentReader::GetByte(uint8_t& b, const char* what)
{
    if (!Need(1, what)) return false;
    b = data_[pos_++];
    return true;
}

uint64_t TComponentReader::TakeLE(int bytes)
{
    uint64_t v = 0;
    // The lowest byte comes first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<size_t>(bytes);
    return v;
}

bool TComponentReader::TakeText(size_t length, bool utf8, std::string& text)
{
    if (!Need(length, "a text")) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(data_.data() + pos_), length);
    // The bytes are checked in place before the copy, so a malformed text changes neither the
    // output nor the cursor.
    if (utf8 ? !IsValidUtf8(bytes) : !IsAscii(bytes))
        return Fail(utf8 ? "malformed UTF-8 text" : "non-ASCII byte in an ASCII text");
    text.assign(bytes);
    pos_ += length;
    return true;
}

bool TComponentReader::ReadSignature()
{
    if (!Need(sizeof ComponentImageSignature, "the signature")) return false;
    if (std::memcmp(data_.data() + pos_, ComponentImageSignature, sizeof ComponentImageSignature) != 0)
        return Fail("not a component image (no TPF0 signature)");
    pos_ += sizeof ComponentImageSignature;
    return true;
}

bool TComponentReader::ReadStr(std::string& name)
{
    uint8_t len = 0;
    if (!GetByte(len, "a name")) return false;
    return TakeText(len, true, name);
}

bool TComponentReader::EndOfList() const
{
    // A zero-length name starts with the same 0 byte, so it reads as the end of the list.
    return Ok() && Remaining() > 0 && data_[pos_] == vaNull;
}

bool TComponentReader::ReadListEnd()
{
    uint8_t b = 0;
    if (!GetByte(b, "a list end")) return false;
    if (b != vaNull) {
        --pos_;
        return Fail("list end expected, found type " + std::to_string(b));
    }
    return true;
}

bool TComponentReader::ReadString(std::string& text)
{
    uint8_t type = 0;
    if (!GetByte(type, "a text")) return false;
    switch (type) {
    case vaString: {
        uint8_t len = 0;
        if (!GetByte(len, "a text length")) return false;
        return TakeText(len, false, text);
    }
    case vaLString:
    case vaUTF8String: {
        if (!Need(4, "a text length")) return false;
        const auto len = static_cast<size_t>(TakeLE(4));
        return TakeText(len, type == vaUTF8String, text);
    }
    default:
        --pos_;
        return Fail("text expected, found type " + std::to_string(type));
    }
}

bool TComponentReader::ReadInt64(int64_t& value)
{
    uint8_t type = 0;
    if (!GetByte(type, "an integer")) return false;
    switch (type) {
    case vaInt8:
        if (!Need(1, "an integer")) return false;
        // The narrow signed cast restores the sign: byte FF arrives as 255 and becomes -1.
        value = static_cast<int8_t>(TakeLE(1));
        return true;
    case vaInt16:
        if (!Need(2, "an integer")) return false;
        value = static_cast<int16_t>(TakeLE(2));
        return true;
    case vaInt32:
        if (!Need(4, "an integer")) return false;
        value = static_cast<int32_t>(TakeLE(4));
        return true;
    case vaInt64:
        if (!Need(8, "an integer")) return false;
        value = static_cast<int64_t>(TakeLE(8));
        return true;
    default:
        --pos_;
        return Fail("integer expected, found type " + std::to_string(type));
    }
}

bool TComponentReader::ReadInteger(int32_t& value)
{
    // Peeks at the type before ReadInt64 can accept it, so the narrowing below never loses bits.
    // Even a small value is refused when it is stored as vaInt64.
    if (Ok() && Remaining() > 0 && data_[pos_] == vaInt64)
        return Fail("32-bit integer expected, found a 64-bit one");
    int64_t v = 0;
    if (!ReadInt64(v)) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TComponentReader::ReadBoolean(bool& value)
{
    uint8_t type = 0;
    if (!GetByte(type, "a Boolean")) return false;
    if (type != vaFalse && type != vaTrue) {
        --pos_;
        return Fail("Boolean expected, found type " + std::to_string(type));
    }
    value = type == vaTrue;
    return true;
}

}  // namespace common
