// Codec of the client protocol's call records: the call make request 513,
// the call data add request 514, the extended call make request 515 and the
// gateway transaction outcome 523 (the server's record and the gateway's
// answer). One codec for the server, the gateway clients, tests and fuzzing.
//
// A client's length fields are never trusted: a decoder reads the record in
// place from the bytes given, checks every length against them before it
// reads or allocates, and reports a record that claims more bytes than it was
// given, or a total length below the bytes its own fields take, as
// TRecordDecode::BadLength. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum class TRecordDecode : uint8_t {
    Ok,
    Short,      // fewer bytes than the record's fixed head
    BadLength,  // a length field that disagrees with the bytes or the fields
};

// A client's int32 length field at offset: 0 or negative counts as 0.
uint64_t ClientLengthField(std::string_view in, size_t offset);

// Data phases of record 514.
enum TCallDataPhase : uint16_t {
    DTAP_START = 1,
    DTAP_END = 2,
    DTAP_INFO = 4,
};
// "DTAP_START", "DTAP_INFO", "DTAP_END", else empty.
const char* CallDataPhaseName(uint16_t phase);

// A call make request, from record 513 or 515. Device, Queue, the call texts
// and the extended data come from 515 only.
struct TMakeCallRequest {
    TRecordHeader Header;
    std::string URID;
    uint16_t DO = 0;
    uint16_t DT = 0;
    std::string RT;
    std::string PD;
    std::string Device;
    std::string Queue;
    std::string CallText1;
    std::string CallText2;
    std::string ExtendedData;
};

// Record 514.
struct TAddCallDataRequest {
    TRecordHeader Header;
    uint16_t Phase = 0;
    std::string DL;
    std::string DD;
};

inline constexpr size_t CallMakeHeadSize = 12;     // up to the total length
inline constexpr size_t CallMakeFixedSize = 40;    // every field with empty texts
inline constexpr size_t CallDataAddHeadSize = 54;
inline constexpr size_t CallMakeExHeadSize = 12;
inline constexpr size_t WebCallOutcomeSize = 52;
inline constexpr size_t WebCallOutcomeAnswerSize = 12;
inline constexpr size_t TransactionIdSize = 40;

// Record 513: `length` is the record's total length (its own length field).
// BadLength when that field is below the bytes the fields take or beyond
// the bytes given, or a text length runs past them.
TRecordDecode DecodeCallMake(std::string_view in, TMakeCallRequest& request, size_t& length);
// Writes the total length as the fields' own.
void AppendCallMake(std::string& out, const TMakeCallRequest& request);

// Record 514: `length` is 54 plus the data length (54 when that is 0 or
// negative).
TRecordDecode DecodeCallDataAdd(std::string_view in, TAddCallDataRequest& request, size_t& length);
void AppendCallDataAdd(std::string& out, const TAddCallDataRequest& request);

// Record 515: `length` is 12 plus the length field, also when the decode
// fails for BadLength (the length then runs past the bytes given or the
// fields past the length).
TRecordDecode DecodeCallMakeEx(std::string_view in, TMakeCallRequest& request, size_t& length);
// Texts are cut to 255 bytes, the extended data to 65,535.
void AppendCallMakeEx(std::string& out, const TMakeCallRequest& request);

// Record 523 from the server (sub-code 0).
struct TWebCallOutcome {
    TRecordHeader Header;
    std::string TransactionId;  // at most 40 characters, no terminator when 40
    int32_t Outcome = 0;
};
void AppendWebCallOutcome(std::string& out, const TWebCallOutcome& record);
bool DecodeWebCallOutcome(std::string_view in, TWebCallOutcome& record);

// Record 523 from the gateway (sub-code 1).
struct TWebCallOutcomeAnswer {
    TRecordHeader Header;
    uint16_t Result = 0;
};
void AppendWebCallOutcomeAnswer(std::string& out, const TWebCallOutcomeAnswer& record);
bool DecodeWebCallOutcomeAnswer(std::string_view in, TWebCallOutcomeAnswer& record);

}  // namespace common
