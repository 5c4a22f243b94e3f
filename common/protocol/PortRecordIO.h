// The byte layer of the two administration ports' records: the server's
// service port (ServicePortRecords.h) and the directory service's
// administration port (DirSyncPortRecords.h). Both frame every record with a
// 12-byte header (32-bit record length, 16-bit event type, 16-bit sub-type,
// 32-bit number), write every integer little-endian and carry a counted text
// as a 32-bit length and that many bytes; the two codecs build their records
// with one writer and read them with one reader.
//
// Header-only value types; no I/O, no locks, never throw. The reader checks
// every field against the bytes it was given and never reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/Utf8Text.h"

namespace common {

// Appends fields to a record being built in `out`.
class TPortWriter {
public:
    explicit TPortWriter(std::vector<uint8_t>& out) : out_(out) {}
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
    }
    void Bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    // A 32-bit length and the bytes.
    void Counted(std::string_view s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Bytes(s);
    }
    // One length byte and at most 255 bytes, cut on a character boundary.
    void Short(std::string_view s)
    {
        const std::string_view cut = CutUtf8(s, 255);
        U8(static_cast<uint8_t>(cut.size()));
        Bytes(cut);
    }
    // A zero-terminated text in a fixed field of `width` bytes.
    void Fixed(std::string_view s, size_t width)
    {
        const std::string_view cut = CutUtf8(s, width - 1);
        Bytes(cut);
        out_.insert(out_.end(), width - cut.size(), 0);
    }
    // The 12-byte header; `length` as given (Finish sets the real one).
    void Header(int32_t length, uint16_t type, uint16_t subType, uint32_t number)
    {
        I32(length);
        U16(type);
        U16(subType);
        U32(number);
    }
    // Writes the record's length into its header's first word.
    std::vector<uint8_t>& Finish()
    {
        const auto n = static_cast<uint32_t>(out_.size());
        for (int i = 0; i < 4; ++i) out_[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
        return out_;
    }

private:
    std::vector<uint8_t>& out_;
};

// Reads fields from a record, each checked against its end.
class TPortReader {
public:
    TPortReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Skip(size_t k)
    {
        if (n_ - pos_ < k) return false;
        pos_ += k;
        return true;
    }
    bool U8(uint8_t& v)
    {
        if (n_ - pos_ < 1) return false;
        v = p_[pos_++];
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (n_ - pos_ < 2) return false;
        v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (n_ - pos_ < 4) return false;
        v = static_cast<uint32_t>(p_[pos_]) | (static_cast<uint32_t>(p_[pos_ + 1]) << 8) |
            (static_cast<uint32_t>(p_[pos_ + 2]) << 16) | (static_cast<uint32_t>(p_[pos_ + 3]) << 24);
        pos_ += 4;
        return true;
    }
    bool I32(int32_t& v)
    {
        uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool F64(double& v)
    {
        uint32_t lo = 0, hi = 0;
        if (!U32(lo) || !U32(hi)) return false;
        const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool Bool(bool& v)
    {
        uint8_t b = 0;
        if (!U8(b)) return false;
        v = b != 0;
        return true;
    }
    // A counted text; a length of 0 or less is empty.
    bool Counted(std::string& s)
    {
        int32_t len = 0;
        if (!I32(len)) return false;
        if (len <= 0) {
            s.clear();
            return true;
        }
        if (n_ - pos_ < static_cast<size_t>(len)) return false;
        s.assign(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(len));
        pos_ += static_cast<size_t>(len);
        return true;
    }
    // A text behind one length byte.
    bool Short(std::string& s)
    {
        uint8_t len = 0;
        if (!U8(len)) return false;
        if (n_ - pos_ < len) return false;
        s.assign(reinterpret_cast<const char*>(p_ + pos_), len);
        pos_ += len;
        return true;
    }
    // A zero-terminated text in a fixed field of `width` bytes.
    bool Fixed(std::string& s, size_t width)
    {
        if (n_ - pos_ < width) return false;
        const auto* start = reinterpret_cast<const char*>(p_ + pos_);
        s.assign(start, strnlen(start, width));
        pos_ += width;
        return true;
    }
    // A count of list entries: never negative, and each entry needs at least
    // `minEntry` bytes, so a count the record cannot hold is refused before
    // anything is reserved.
    bool Count(int32_t& n, size_t minEntry)
    {
        if (!I32(n) || n < 0) return false;
        return static_cast<size_t>(n) <= (n_ - pos_) / minEntry;
    }
    bool AtEnd() const { return pos_ == n_; }
    size_t Pos() const { return pos_; }
    size_t Left() const { return n_ - pos_; }
    const uint8_t* Here() const { return p_ + pos_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace common
