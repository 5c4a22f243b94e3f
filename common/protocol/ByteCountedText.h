// Appending and reading the little-endian integers and byte-counted texts
// (one length byte, then at most 255 characters) of the variable-length
// event records. The reader stops at the first field that runs past its
// input and says so through Ok().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

class TCountedWriter {
public:
    explicit TCountedWriter(std::string& out) : out_(out) {}
    void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v & 0xFF));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
    }
    // A longer text is cut to its first 255 characters.
    void Text(std::string_view text)
    {
        const size_t n = text.size() > 255 ? 255 : text.size();
        U8(static_cast<uint8_t>(n));
        out_.append(text.data(), n);
    }

private:
    std::string& out_;
};

class TCountedReader {
public:
    explicit TCountedReader(std::string_view in) : in_(in) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ == in_.size(); }
    uint8_t U8()
    {
        if (!Need(1)) return 0;
        return static_cast<uint8_t>(in_[at_++]);
    }
    uint16_t U16()
    {
        if (!Need(2)) return 0;
        const uint16_t v = GetUInt16(in_, at_);
        at_ += 2;
        return v;
    }
    uint32_t U32()
    {
        if (!Need(4)) return 0;
        const uint32_t v = GetUInt32(in_, at_);
        at_ += 4;
        return v;
    }
    std::string Text()
    {
        const size_t n = U8();
        if (!Need(n)) return {};
        std::string s(in_.substr(at_, n));
        at_ += n;
        return s;
    }

private:
    bool Need(size_t n)
    {
        if (!ok_ || in_.size() - at_ < n) ok_ = false;
        return ok_;
    }
    std::string_view in_;
    size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace common
