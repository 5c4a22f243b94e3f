// TComponentWriter: writes the binary component image ("TPF0") that the
// streamed components of the client protocol travel in. It appends to a byte
// buffer and knows nothing of sockets; TComponentReader reads the same layout.
//
// Each value is a type byte followed by its data, multi-byte numbers
// little-endian. Texts are UTF-8 in memory; a text of 7-bit characters only is
// written as a short (up to 255 bytes) or long ASCII string, any other text as
// a UTF-8 string.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace common {

// Type bytes of the values in a component image.
enum TValueType : uint8_t {
    vaNull = 0,        // end of a list (properties, child components)
    vaInt8 = 2,        // signed byte
    vaInt16 = 3,       // signed 16-bit
    vaInt32 = 4,       // signed 32-bit
    vaString = 6,      // one length byte, then the characters (7-bit)
    vaFalse = 8,
    vaTrue = 9,
    vaLString = 12,    // 32-bit length, then the characters (7-bit)
    vaInt64 = 19,      // signed 64-bit
    vaUTF8String = 20, // 32-bit length, then the UTF-8 bytes
};

// The signature that opens every image.
inline constexpr char ComponentImageSignature[4] = {'T', 'P', 'F', '0'};

class TComponentWriter {
public:
    explicit TComponentWriter(std::vector<uint8_t>& out) : out_(out) {}

    void WriteSignature();
    // A name (class, component or property): one length byte and the bytes,
    // cut to 255 bytes on a character boundary.
    void WriteStr(std::string_view name);
    void WriteListEnd();

    void WriteString(std::string_view text);
    // The smallest of vaInt8, vaInt16 and vaInt32 that holds the value.
    void WriteInteger(int32_t value);
    // As WriteInteger when the value fits in 32 bits, else vaInt64.
    void WriteInt64(int64_t value);
    void WriteBoolean(bool value);

private:
    void PutByte(uint8_t b) { out_.push_back(b); }
    void PutLE(uint64_t value, int bytes);
    void PutBytes(std::string_view bytes);

    std::vector<uint8_t>& out_;
};

}  // namespace common
