// Codec of the configuration fetch replies of the client protocol: the start
// record 61 and end record 62 that frame every reply, the fixed-size data
// records of the paged fetches (72, 73, 108, 116, 117, 326) and the record
// sets of variable-length contact rows (76, 77, 78, 170, 324, 325, 327).
//
// Every record starts with the client protocol header (16-bit record type,
// 16-bit sub-code, 32-bit invoke identifier, little-endian). Records are
// written and read by explicit byte offset. Texts of fixed records are
// zero-terminated char[N] fields holding at most N-1 bytes of UTF-8 cut on a
// character boundary and zero-filled; texts of record sets carry their length
// in front (8-bit for short texts, cut to 255 bytes the same way; 32-bit for
// long texts).
//
// Pure functions and small value types; no I/O, no locks. Decoders check
// every length against the bytes given and answer false on a malformed
// record, never read past the end and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common {

// Record types of the configuration fetch replies.
enum TConfigFetchRecordType : uint16_t {
    cfrConfigFetch = 60,  // the request (client to server)
    cfrConfigStart = 61,
    cfrConfigEnd = 62,
    cfrCLINumber = 72,
    cfrDDINumber = 73,
    cfrContactHeaderSet = 76,
    cfrContactNumberSet = 77,
    cfrContactInfoSet = 78,
    cfrDirGroupAllocation = 108,
    cfrDirGroup = 116,
    cfrDirGroupNumber = 117,
    // Amend requests whose layout the contact look-ups fill from a stored row.
    cfrAmendContactDetails = 54,
    cfrAmendContactNumber = 56,
    cfrAmendContactInfo = 58,
    cfrContactItemSet = 170,
    cfrContactSummarySet = 324,
    cfrContactSummaryAlternateSet = 325,
    cfrDirGroupContactNumber = 326,
    cfrCommunitySet = 213,
    cfrCommunityElementSet = 214,
    cfrCommunityItemSet = 215,
    cfrPermissionPropertySet = 216,
    cfrPermissionGroupSet = 217,
    cfrPermissionGroupItemSet = 218,
    cfrPermissionGroupInstanceSet = 219,
    cfrContactSummaryPhoneticSet = 327,
};

// Sub-codes of the header.
inline constexpr uint16_t rscRequest = 0;
inline constexpr uint16_t rscReply = 1;
inline constexpr uint16_t rscData = 2;

inline constexpr size_t RecordHeaderSize = 8;

struct TRecordHeader {
    uint16_t RecordType = 0;
    uint16_t SubCode = rscData;
    uint32_t InvokeId = 0;
    bool operator==(const TRecordHeader&) const = default;
};

// Little-endian access by offset; the caller has checked the size.
void PutUInt16(std::string& out, size_t offset, uint16_t value);
void PutUInt32(std::string& out, size_t offset, uint32_t value);
uint16_t GetUInt16(std::string_view in, size_t offset);
uint32_t GetUInt32(std::string_view in, size_t offset);

// The 8 header bytes appended to `out`.
void AppendRecordHeader(std::string& out, const TRecordHeader& header);
// False when fewer than 8 bytes are given.
bool DecodeRecordHeader(std::string_view in, TRecordHeader& header);
// A fixed record of `size` bytes with the header written, the rest zeros.
std::string BlankRecord(const TRecordHeader& header, size_t size);
// A received record at its fixed size: cut there, zero-filled when shorter,
// so that a decoder reads every field of a short record as empty.
std::string SizedRecord(std::string_view in, size_t size);

// ---- the request, record 60 ----
// A 16-byte head (header, 32-bit configuration type at 8, 32-bit maximum
// number of records at 12), then three texts, each one length byte and that
// many bytes (no terminator); a text longer than 255 bytes is cut there on a
// character boundary.
inline constexpr size_t ConfigFetchRequestHeadSize = 16;

struct TConfigFetchRequest {
    TRecordHeader Header{cfrConfigFetch, rscRequest, 0};
    int32_t ConfigurationType = 0;
    int32_t MaxRecords = 0;
    std::string Keys[3];
};

void AppendConfigFetchRequest(std::string& out, const TConfigFetchRequest& request);
// Reads the request that is `in`; the texts by their lengths alone, never
// past `in`. False when the head is short or a text runs past `in` (the
// head's values are read even then).
bool DecodeConfigFetchRequest(std::string_view in, TConfigFetchRequest& request);

// The start and end records of a reply (sub-code 2).
void AppendConfigStart(std::string& out, uint32_t invokeId);
void AppendConfigEnd(std::string& out, uint32_t invokeId);

// ---- fixed-size records ----

enum class TFixedFieldKind : uint8_t {
    Text,  // zero-terminated char[Width]
    YN,    // one byte 'Y' or 'N'
    Int32, // little-endian, carried as its decimal text
    Int16, // little-endian, carried as its decimal text
};

struct TFixedField {
    const char* Name;  // the table column it carries
    uint16_t Offset;
    uint16_t Width;
    TFixedFieldKind Kind = TFixedFieldKind::Text;
};

struct TFixedRecordLayout {
    uint16_t RecordType;
    uint16_t Size;
    std::vector<TFixedField> Fields;
};

// The layouts of records 72, 73, 108, 116, 117 and 326, and of the amend
// requests 54, 56 and 58; nullptr for another type.
const TFixedRecordLayout* FixedRecordLayout(uint16_t recordType);

// One fixed record: its header and its field values in layout order (a YN
// field holds "Y" or "N").
struct TFixedRecord {
    TRecordHeader Header;
    std::vector<std::string> Fields;
};

// Appends the record in its layout (the header's type picks it). A value
// longer than its field is cut; a YN field is 'Y' only for the text "Y".
// Missing values are empty. False (nothing appended) for an unknown type.
bool AppendFixedRecord(std::string& out, const TFixedRecord& record);
// Reads one record of the layout of its header's type from the front of
// `in`; false when the type is unknown, the bytes are fewer than the size or
// a text field lacks its terminator.
bool DecodeFixedRecord(std::string_view in, TFixedRecord& record);

// Sets one field of a record already in `record` (at least the layout's
// size, its header's type picking the layout) and leaves the other bytes as
// they are: a text is cut to its field and zero-filled, an Int32 field takes
// `number`. False when the type, the size or the field name does not match.
bool SetFixedField(std::string& record, std::string_view name, std::string_view text);
bool SetFixedField(std::string& record, std::string_view name, int32_t number);

// ---- record sets ----

enum class TSetFieldKind : uint8_t {
    ShortText,  // 8-bit length and the bytes
    LongText,   // 32-bit length and the bytes
    Code,       // one byte
    Int32,
    Int16,
};

struct TSetField {
    const char* Name;  // the table column it carries
    TSetFieldKind Kind;
};

struct TRecordSetLayout {
    uint16_t RecordType;
    // 76, 77, 78: first word the set's length minus 8, second the row count;
    // 170, 324, 325, 327: first word the row count, second the set's length.
    bool LengthFirst;
    std::vector<TSetField> Fields;
    // 213 to 219: the first word is the set's whole length, head included.
    bool LengthCountsHead = false;
};

// The layouts of record sets 76, 77, 78, 170, 324, 325, 327 and of the
// community and permission sets 213 to 219 (flags are texts of one byte);
// nullptr for another type.
const TRecordSetLayout* RecordSetLayout(uint16_t recordType);

inline constexpr size_t RecordSetHeaderSize = 16;

// One value of a row: a text or an integer, by the field's kind.
using TSetValue = std::variant<std::string, int64_t>;
using TSetRow = std::vector<TSetValue>;

// Writes one record set at the end of a stream: Begin writes the header with
// both words 0, AddRow appends one row, Finish fills in the two words (or
// removes the whole set when it has no rows and `keepEmpty` is false). A row
// whose values do not match the layout is not written at all (false).
class TRecordSetWriter {
public:
    TRecordSetWriter(std::string& out, const TRecordSetLayout& layout, uint32_t invokeId);
    bool AddRow(const TSetRow& row);
    // Bytes of the set written so far, header included.
    size_t Size() const { return out_.size() - start_; }
    uint32_t Rows() const { return rows_; }
    // Position of the set in the stream.
    size_t Start() const { return start_; }
    void Finish(bool keepEmpty);

private:
    std::string& out_;
    const TRecordSetLayout& layout_;
    size_t start_;
    uint32_t rows_ = 0;
};

struct TRecordSet {
    TRecordHeader Header;
    std::vector<TSetRow> Rows;
};

// Reads one record set from the front of `in`; `consumed` is its length.
// False when the type is unknown, a length or count disagrees with the bytes,
// or a row runs past the set.
bool DecodeRecordSet(std::string_view in, TRecordSet& set, size_t& consumed);

// ---- whole replies ----

// One record of a reply as a client reads it.
struct TConfigReplyRecord {
    TRecordHeader Header;
    std::variant<std::monostate, TFixedRecord, TRecordSet> Body;  // monostate for 61 and 62
};

// Splits a reply (any sequence of the records above) into its records;
// false at the first record that is unknown or malformed (`records` holds
// those before it).
bool DecodeConfigReply(std::string_view in, std::vector<TConfigReplyRecord>& records);

}  // namespace common
