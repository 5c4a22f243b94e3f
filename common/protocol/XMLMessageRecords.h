// Codec of a client's XML message requests: a page to a phone or a paging
// group (301 about a call or about none, 303 free-form; 1,416 bytes) and the
// recall (304) or cancel (305) of a page sent earlier, by its reference
// (264 bytes). Written by explicit byte offset, little-endian; text fields
// as in ClientRecords.h (at most N-1 bytes, zero-filled).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

enum TXMLMessageRecordType : uint16_t {
    xrtSendMessage = 301,
    xrtSendFreeFormMessage = 303,
    xrtRecallMessage = 304,
    xrtCancelMessage = 305,
};

inline constexpr size_t XMLMessageRequestSize = 1416;
inline constexpr size_t XMLTransactionRequestSize = 264;

struct TXMLMessageRequest {
    uint16_t RecordType = xrtSendMessage;
    int32_t InvokeId = 0;
    std::string ItemReference;         // a stored message item, or none
    std::string QueueReference;        // the queue of the call (301)
    int32_t CallIndex = 0;             // 301: 0 about no call
    std::array<std::string, 4> Lines;  // the text, up to four lines
    std::string DestinationExtension;
    std::string DestinationGroup;  // a paging group's reference
    bool Urgent = false;
    int32_t Priority = -1;  // -1: the server's default
    int32_t Timeout = -1;   // seconds; -1: the server's default
    std::string ClientData;
};
void AppendXMLMessageRequest(std::string& out, const TXMLMessageRequest& request);

// 304 or 305 for the page with that reference.
void AppendXMLTransactionRequest(std::string& out, uint16_t recordType, int32_t invokeId, std::string_view reference);

}  // namespace common
