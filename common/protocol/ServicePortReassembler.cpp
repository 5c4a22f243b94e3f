/*
 * Splits incoming reads into records using the length in their first four bytes. Receive first
 * completes a record held in buffer_, then hands on whole records directly from the read, and
 * stores what remains for the next call.
 */
#include "common/protocol/ServicePortReassembler.h"

#include "common/platform/FireEvent.h"
#include "common/protocol/ServicePortRecords.h"

#include <algorithm>

namespace common {

namespace {

// Little-endian; widening to unsigned first keeps a top byte of 0x80 or more from overflowing the
// shift.
int32_t LengthAt(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Rejecting negatives here makes the later casts to size_t sound.
bool ValidLength(int32_t n)
{
    return n >= static_cast<int32_t>(ServicePortHeaderSize) && n <= static_cast<int32_t>(ServicePortMaxRecord);
}

}  // namespace

void TServicePortReassembler::Receive(const void* Data, size_t Size)
{
    const auto* p = static_cast<const uint8_t*>(Data);
    size_t left = Size;
    // Complete the record held from earlier reads first.
    while (!buffer_.empty() && left > 0) {
        if (buffer_.size() < 4) {
            const size_t take = std::min(left, 4 - buffer_.size());
            buffer_.insert(buffer_.end(), p, p + take);
            p += take;
            left -= take;
            if (buffer_.size() < 4) return;
        }
        const int32_t length = LengthAt(buffer_.data());
        if (!ValidLength(length)) {
            // Held bytes count too: 2 held and 10 read report 12.
            const size_t dropped = buffer_.size() + left;
            buffer_.clear();
            FireEvent(OnDropped, length, dropped);
            return;
        }
        const size_t take = std::min(left, static_cast<size_t>(length) - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + take);
        p += take;
        left -= take;
        if (buffer_.size() < static_cast<size_t>(length)) return;
        std::vector<uint8_t> record;
        // Emptying buffer_ before the event lets the loop end and the handler see nothing
        // buffered.
        record.swap(buffer_);
        FireEvent(OnRecord, record.data(), record.size());
    }
    // Whole records straight from the read; a partial one is kept.
    while (left > 0) {
        if (left < 4) {
            buffer_.assign(p, p + left);
            return;
        }
        const int32_t length = LengthAt(p);
        if (!ValidLength(length)) {
            FireEvent(OnDropped, length, left);
            return;
        }
        if (left < static_cast<size_t>(length)) {
            buffer_.assign(p, p + left);
            return;
        }
        // Points into the caller's read without copying.
        FireEvent(OnRecord, p, static_cast<size_t>(length));
        p += length;
        left -= static_cast<size_t>(length);
    }
}

}  // namespace common
