// Codec of the fixed-size data records that answer the configuration fetch
// of the client protocol (record 60): agents 63 with their options 70,
// skills 64 and call forwards 71; queues 65 with their skills 66 and
// overflows 130; skills 67; queue filter items 68; reason codes 69;
// completion codes 230, groups 231 and group codes 232; default details 75;
// business hours 142 and their breaks 143; directory branches 176 with their
// queues 184 and departments 177; notes keywords 189; speed dials 192;
// queue messages 610.
//
// Every record is zero-filled, then its header (type, sub-code, invoke
// identifier) and its fields are written by explicit offset: texts as
// zero-terminated char[N] holding at most N-1 bytes (cut on a UTF-8
// character boundary), flags as one byte 1 for "Y" and 0 otherwise, 16- and
// 32-bit integers and 8-byte date-time doubles little-endian, and the
// constant words some layouts carry.
//
// Shared by the server (writer) and the console and administration library
// (reader). Pure functions; no I/O, no locks, never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerItemRecords.h"

namespace common {

enum TConfigDataRecordType : uint16_t {
    cdrAgentDetails = 63,
    cdrAgentSkill = 64,
    cdrQueueDetails = 65,
    cdrQueueSkill = 66,
    cdrSkill = 67,
    cdrQueueFilterItem = 68,
    cdrReasonCode = 69,
    cdrAgentOptions = 70,
    cdrAgentCallForward = 71,
    cdrDefaultDetails = 75,
    cdrQueueOverflow = 130,
    cdrBusinessHours = 142,
    cdrBusinessHoursBreak = 143,
    cdrDirBranch = 176,
    cdrDirDepartment = 177,
    cdrDirBranchQueue = 184,
    cdrNotesKeyword = 189,
    cdrSpeedDial = 192,
    cdrCompletionCode = 230,
    cdrCompletionGroup = 231,
    cdrCompletionGroupCode = 232,
    cdrQueueMessage = 610,
};

enum class TDataFieldKind : uint8_t {
    Text,     // char[Width], zero-terminated
    Flag,     // one byte: 1 for "Y", else 0
    Int32,
    Int16,
    Byte,
    Float64,  // IEEE double, days since 30 December 1899
};

struct TDataField {
    const char* Name;
    uint16_t Offset;
    uint16_t Width;
    TDataFieldKind Kind = TDataFieldKind::Text;
};

struct TDataConstant {
    uint16_t Offset;
    uint16_t Width;  // 2 or 4
    int32_t Value;
};

struct TDataRecordLayout {
    uint16_t RecordType;
    uint16_t Size;
    std::vector<TDataField> Fields;
    std::vector<TDataConstant> Constants = {};  // written on every record
};

// The layout of one of the records above; nullptr for another type.
const TDataRecordLayout* DataRecordLayout(uint16_t recordType);

// A field's value: a text (Text; Flag as "Y"/"N"), an integer (Int32,
// Int16, Byte) or a double (Float64).
using TDataValue = std::variant<std::string, int64_t, double>;

struct TDataRecord {
    TRecordHeader Header;
    std::vector<TDataValue> Fields;  // in layout order
};

// Appends the record in the layout of its header's type; missing values are
// zero. False, nothing appended, for an unknown type or a value whose kind
// does not match its field.
bool AppendDataRecord(std::string& out, const TDataRecord& record);
// Reads the record at the front of `in`; a text without terminator gives its
// first N-1 bytes. False for an unknown type or fewer bytes than its size.
bool ReadDataRecord(std::string_view in, TDataRecord& record);

// ---- streamed records of the external directory sources ----
// Records 606, 607 and 623 to 626 have the layouts of ServerItemRecords.h
// with the head words the other way round: the body length at 8, 1 at 12.

// Appends the record (its Value is not used). False as AppendItemRecord.
bool AppendSourceItemRecord(std::string& out, const TItemRecord& record);
// Reads the record of one of those types that is exactly `in` (its fields
// taking the whole body); Value gets the body length.
bool ReadSourceItemRecord(std::string_view in, TItemRecord& record);

// ---- contact properties, record 171 ----
// One record for a whole page: the head's first word is the number of
// entries, the second the length of the whole record with its 16-byte head;
// each entry: a byte-prefixed reference and name, a 32-bit size and the two
// indicator bytes.
struct TContactPropertyEntry {
    std::string Reference;
    std::string Name;
    int32_t Size = 0;
    char KeywordSearch = 'N';
    char Permanent = 'N';
    bool operator==(const TContactPropertyEntry&) const = default;
};

inline constexpr uint16_t cdrContactProperties = 171;

void AppendContactProperties(std::string& out, uint32_t invokeId, const std::vector<TContactPropertyEntry>& entries);
// Reads record 171 from the front of `in`; `consumed` is its length. False
// when the head's length or count disagrees with the bytes; `entries` then
// holds the entries read whole before the disagreement.
bool ReadContactProperties(std::string_view in, TRecordHeader& header, std::vector<TContactPropertyEntry>& entries,
                           size_t& consumed);

}  // namespace common
