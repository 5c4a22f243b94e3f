// Record 233, the change notice: which kind of configuration element changed,
// how (added, amended, deleted) and the up to three keys naming it. Shared by
// the record change broadcast and its contact twin.
//
// Layout (little-endian): 233, sub-code 2, invoke id, uint16 element type,
// uint16 instigator, uint16 data state, 2 zero bytes, then each key as one
// length byte and that many bytes of text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

constexpr uint16_t RecordChangeType = 233;

// Data states of a change.
enum TRecordChangeState : uint16_t { ICDDS_ADD = 1, ICDDS_AMEND = 2, ICDDS_DELETE = 3 };

// Element types that the agent handlers report.
enum TRecordChangeElement : uint16_t {
    ICDCTE_AGENT = 1,
    ICDCTE_AGENTSKILLS = 2,
    ICDCTE_QUEUE = 3,
    ICDCTE_AGENTOPTIONS = 8,
    ICDCTE_AGENTCALLFORWARD = 9,
    ICDCTE_QUEUEOVERFLOW = 21,
    ICDCTE_QUEUETHRESHOLD = 28,
};

struct TRecordChange {
    int32_t InvokeIdentifier = 0;
    uint16_t EventType = 0;
    uint16_t EventInstigator = 0;
    uint16_t EventDataState = 0;
    std::string EventUniqueRef;
    std::string EventSecondaryUniqueRef;
    std::string EventTernaryUniqueRef;
};

// A change with its keys; the invoke identifier is set when it is sent.
TRecordChange RecordChangeOf(const std::string& primary, const std::string& secondary, const std::string& ternary,
                             uint16_t eventType, uint16_t instigator, uint16_t dataState);

// A key longer than 255 bytes is cut to at most 255 on a UTF-8 character
// boundary (its length travels in one byte).
std::string EncodeRecordChange(const TRecordChange& change);
// Reads one record 233 that fills `record` exactly; nullopt otherwise.
std::optional<TRecordChange> DecodeRecordChange(std::string_view record);

}  // namespace common
