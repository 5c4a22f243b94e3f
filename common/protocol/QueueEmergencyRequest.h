// Codec of the request a console sends to put a queue into, or take it out
// of, its emergency state (client record 606, 20 bytes): the header, the
// queue's reference as a zero-terminated char[10] at 8 and the indicator
// byte at 18 (1 into emergency, 0 out of it).
//
// Pure functions; no I/O, no locks, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr uint16_t QueueEmergencyRequestType = 606;
inline constexpr size_t QueueEmergencyRequestSize = 20;

struct TQueueEmergencyRequest {
    int32_t InvokeId = 0;
    std::string QueueReference;  // at most 9 bytes on the wire
    uint8_t Indicator = 0;  // 1 into emergency, 0 out; carried as it came
    bool operator==(const TQueueEmergencyRequest&) const = default;
};

// Appends the 20-byte record (sub-code 0).
void AppendQueueEmergencyRequest(std::string& out, const TQueueEmergencyRequest& request);
// Reads the record at the front of `in`; false when fewer than 20 bytes are
// given. The indicator byte is kept as it came (any value but 0 asks for the
// emergency state).
bool DecodeQueueEmergencyRequest(std::string_view in, TQueueEmergencyRequest& request);

}  // namespace common
