// TComponentReader: reads a binary component image ("TPF0", the layout of
// TComponentWriter) from a slice of bytes. Every length is checked against
// the bytes that remain before anything is read or allocated; a read past the
// end, an unexpected type byte or a malformed text makes the read fail.
//
// The first failure is sticky: every later read fails too and Error() keeps
// the first message, so a caller may read a run of values and test once.
// Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/protocol/TComponentWriter.h"

namespace common {

class TComponentReader {
public:
    explicit TComponentReader(std::span<const uint8_t> data) : data_(data) {}

    bool ReadSignature();
    // A name written by TComponentWriter::WriteStr.
    bool ReadStr(std::string& name);
    // True when the next byte ends a list (vaNull); consumes nothing. False at
    // the end of the data or after a failure.
    bool EndOfList() const;
    // Consumes the vaNull that ends a list.
    bool ReadListEnd();

    // vaString and vaLString (7-bit characters) or vaUTF8String (well-formed UTF-8).
    bool ReadString(std::string& text);
    // vaInt8, vaInt16 or vaInt32.
    bool ReadInteger(int32_t& value);
    // Any integer type, vaInt64 included.
    bool ReadInt64(int64_t& value);
    // vaFalse or vaTrue.
    bool ReadBoolean(bool& value);

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Offset of the next unread byte.
    size_t Position() const { return pos_; }
    // Marks the read as failed (the first message is kept); always false.
    bool Fail(const std::string& message);

private:
    size_t Remaining() const { return data_.size() - pos_; }
    bool Need(size_t bytes, const char* what);
    bool GetByte(uint8_t& b, const char* what);
    uint64_t TakeLE(int bytes);  // after Need()
    bool TakeText(size_t length, bool utf8, std::string& text);

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace common
