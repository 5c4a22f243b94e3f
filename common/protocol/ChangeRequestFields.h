// Fixed fields of the configuration change requests of the client protocol
// (the amend and delete requests the administration library and the consoles
// send while the server runs), read and written by explicit byte offset.
//
// A text field of n characters occupies n + 1 bytes; reading takes its bytes
// up to the first zero and cuts them to the width of the column they go to,
// on a UTF-8 character boundary. A reference field is 10 bytes holding a
// 9-character key; integers are signed 32-bit and date-times 8-byte doubles,
// both little-endian. Every read checks that its field lies inside the record
// first; a record too short for a field fails its decode as a whole.
//
// Pure functions and value types; no I/O, no locks, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class TRequestFieldReader {
public:
    explicit TRequestFieldReader(std::string_view record) : record_(record) {}

    // False once any read ran past the record.
    bool Ok() const { return ok_; }
    uint32_t InvokeId();
    // char[fieldBytes] at offset, up to its first zero, cut to `width` bytes.
    std::string Text(size_t offset, size_t fieldBytes, size_t width);
    std::string Reference(size_t offset) { return Text(offset, 10, 9); }
    int32_t Int32(size_t offset);
    double Float64(size_t offset);

private:
    bool Inside(size_t offset, size_t bytes);
    std::string_view record_;
    bool ok_ = true;
};

class TRequestFieldWriter {
public:
    // A zero-filled record of `size` bytes with its header (sub-code 0).
    TRequestFieldWriter(uint16_t requestType, uint32_t invokeId, size_t size);

    // At most fieldBytes - 1 bytes of the text, cut on a character boundary.
    void Text(size_t offset, size_t fieldBytes, std::string_view text);
    void Reference(size_t offset, std::string_view reference) { Text(offset, 10, reference); }
    void Int32(size_t offset, int32_t value);
    void Int16(size_t offset, uint16_t value);
    void Byte(size_t offset, uint8_t value);
    void Float64(size_t offset, double value);
    const std::string& Record() const { return record_; }

private:
    std::string record_;
};

// The delete requests that carry one reference at 8 (18 bytes read) or two
// references at 8 and 18 (28 bytes read); the records are 28 bytes long.
inline constexpr size_t ReferenceRequestSize = 28;

struct TReferenceRequest {
    uint32_t InvokeId = 0;
    std::string First;
    std::string Second;
    bool operator==(const TReferenceRequest&) const = default;
};

bool DecodeReferenceRequest(std::string_view record, TReferenceRequest& out);
bool DecodeReferencePairRequest(std::string_view record, TReferenceRequest& out);
std::string EncodeReferenceRequest(uint16_t requestType, const TReferenceRequest& request);

}  // namespace common
