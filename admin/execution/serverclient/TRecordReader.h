// TRecordReader: reads one received record field by field, little-endian,
// from a given offset; a read past the record's end raises
// std::out_of_range, which the receive walks turn into their exception
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace admin {

class TRecordReader {
public:
    TRecordReader(const uint8_t* record, size_t size, size_t from) : p_(record), size_(size), at_(from)
    {
        if (at_ > size_) at_ = size_;
    }

    int32_t I32() { return static_cast<int32_t>(Little(4)); }
    uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
    uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
    // A 32-bit length, then that many bytes; empty for a length of 0 or less.
    std::string Counted()
    {
        const int32_t length = I32();
        if (length <= 0) return {};
        return Take(static_cast<size_t>(length));
    }
    // A one-byte length, then that many bytes.
    std::string Short() { return Take(U8()); }
    // Every byte left.
    std::string Rest() { return Take(size_ - at_); }
    size_t Offset() const { return at_; }

private:
    void Need(size_t n) const
    {
        if (n > size_ - at_) throw std::out_of_range("Read past the end of the record");
    }
    std::string Take(size_t n)
    {
        Need(n);
        std::string text(reinterpret_cast<const char*>(p_ + at_), n);
        at_ += n;
        return text;
    }
    uint32_t Little(size_t n)
    {
        Need(n);
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p_[at_ + i]) << (8 * i);
        at_ += n;
        return v;
    }

    const uint8_t* p_;
    size_t size_;
    size_t at_;
};

}  // namespace admin
