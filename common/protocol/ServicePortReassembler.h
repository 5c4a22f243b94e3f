// TServicePortReassembler: cuts the byte stream of one service-port
// connection into whole request records by each record's own 32-bit length.
// A record split over several reads is kept until its rest arrives; several
// records in one read are handed on one by one, in order.
//
// A length below 12 (the header) or above ServicePortMaxRecord cannot be a
// request: the bytes held and the rest of that read are dropped, the drop is
// reported, and the next read starts a new record.
//
// Knows nothing of sockets; one object per connection, used on the one thread
// that reads that connection. Events: OnRecord (the record's bytes, valid
// during the call), OnDropped (the length that was refused and how many bytes
// were dropped). Handlers must not destroy the reassembler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace common {

class TServicePortReassembler {
public:
    using TRecordEvent = std::function<void(const uint8_t* Record, size_t Size)>;
    using TDroppedEvent = std::function<void(int32_t Length, size_t Dropped)>;

    TRecordEvent OnRecord;
    TDroppedEvent OnDropped;

    // One read of the connection.
    void Receive(const void* Data, size_t Size);
    // Forgets a partial record.
    void Reset() { buffer_.clear(); }
    size_t Buffered() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace common
