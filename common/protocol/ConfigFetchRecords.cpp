/*
 * Turns the configuration fetch exchange into little-endian bytes and back: the request, the
 * markers around a reply, fixed-size records and record sets of variable-length rows. Two static
 * layout tables drive the reply side, so writers and readers walk the same field order and a
 * change to a table changes both directions. A set is written in steps: the constructor reserves
 * its head, rows are appended, and Finish fills in the length and count. The reply decoder reads
 * one record after another from the front of the buffer, choosing the fixed or the set decoder by
 * record type.
 */
#include "common/protocol/ConfigFetchRecords.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/Utf8Text.h"

namespace common {

// Overwrites two bytes in place, low byte first: 0x0102 is stored as 02 01. The string must
// already reach past offset + 1, as nothing here grows it or checks the range.
void PutUInt16(std::string& out, size_t offset, uint16_t value)
{
    out[offset] = static_cast<char>(value & 0xFF);
    out[offset + 1] = static_cast<char>(value >> 8);
}

// Shifting by value rather than copying memory makes the byte order independent of the host. Like
// PutUInt16 it needs the four bytes to exist already.
void PutUInt32(std::string& out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The casts to uint8_t matter where char is signed: a byte FF would otherwise widen to -1 and set
// the high half of the result. Callers check the length first.
uint16_t GetUInt16(std::string_view in, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(in[offset]) | (static_cast<uint8_t>(in[offset + 1]) << 8));
}

// Starts at the highest byte and shifts it up, so the bytes 10 01 00 00 give 0x0110, which is 272.
uint32_t GetUInt32(std::string_view in, size_t offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[offset + i]);
    return v;
}

// Works relative to the current end of the string, so a record can follow others already in the
// buffer.
void AppendRecordHeader(std::string& out, const TRecordHeader& header)
{
    const size_t at = out.size();
    out.resize(at + RecordHeaderSize, '\0');
    PutUInt16(out, at, header.RecordType);
    PutUInt16(out, at + 2, header.SubCode);
    PutUInt32(out, at + 4, header.InvokeId);
}

// Leaves the header untouched when the input is too short. The type is not checked here; callers
// find out whether it is known by looking up its layout.
bool DecodeRecordHeader(std::string_view in, TRecordHeader& header)
{
    if (in.size() < RecordHeaderSize) return false;
    header.RecordType = GetUInt16(in, 0);
    header.SubCode = GetUInt16(in, 2);
    header.InvokeId = GetUInt32(in, 4);
    return true;
}

// The size is that of the whole record with its header, not of the body after it; a smaller size
// than the header's would cut the header.
std::string BlankRecord(const TRecordHeader& header, size_t size)
{
    std::string record;
    AppendRecordHeader(record, header);
    record.resize(size, '\0');
    return record;
}

// Gives exactly `size` bytes whatever comes in: a short input is padded with zeros and a long one
// cut. Fields at fixed offsets below `size` can then be read without further length checks.
std::string SizedRecord(std::string_view in, size_t size)
{
    std::string local(size, '\0');
    in.substr(0, size).copy(local.data(), std::min(size, in.size()));
    return local;
}

// Writes the header, two 32-bit words and then the keys, each behind a length byte. An empty key
// still takes its zero length byte, since keys are told apart by position alone and no key count
// is sent.
void AppendConfigFetchRequest(std::string& out, const TConfigFetchRequest& request)
{
    AppendRecordHeader(out, request.Header);
    const size_t at = out.size();
    out.resize(at + 8);
    PutUInt32(out, at, static_cast<uint32_t>(request.ConfigurationType));
    PutUInt32(out, at + 4, static_cast<uint32_t>(request.MaxRecords));
    for (const std::string& key : request.Keys) {
        // The length must fit in one byte, hence the limit of 255.
        const std::string_view cut = CutUtf8(key, 255);
        out.push_back(static_cast<char>(cut.size()));
        out.append(cut);
    }
}

// Reads as many keys as request.Keys has elements and fails if the input ends before the last one.
// On failure the header, the two numbers and the keys read so far have already been overwritten.
// Bytes after the last key are ignored.
bool DecodeConfigFetchRequest(std::string_view in, TConfigFetchRequest& request)
{
    if (in.size() < ConfigFetchRequestHeadSize) return false;
    DecodeRecordHeader(in, request.Header);
    request.ConfigurationType = static_cast<int32_t>(GetUInt32(in, 8));
    request.MaxRecords = static_cast<int32_t>(GetUInt32(in, 12));
    size_t at = ConfigFetchRequestHeadSize;
    for (std::string& key : request.Keys) {
        key.clear();
        if (at >= in.size()) return false;
        const size_t length = static_cast<uint8_t>(in[at]);
        // Cannot wrap below zero, because the check above leaves at least the length byte at `at`.
        // With a length of 3 and two bytes left, 2 < 3 refuses the request.
        if (in.size() - at - 1 < length) return false;
        key.assign(in.substr(at + 1, length));
        at += 1 + length;
    }
    return true;
}

// The marker is a bare header; DecodeConfigReply relies on that when it steps over it by the
// header size.
void AppendConfigStart(std::string& out, uint32_t invokeId)
{
    AppendRecordHeader(out, {cfrConfigStart, rscData, invokeId});
}

void AppendConfigEnd(std::string& out, uint32_t invokeId)
{
    AppendRecordHeader(out, {cfrConfigEnd, rscData, invokeId});
}

// ---- fixed-size records ----

namespace {

using K = TFixedFieldKind;

// Built once on first use and never changed afterwards, so the pointers that FixedRecordLayout
// hands out stay valid.
const std::vector<TFixedRecordLayout>& FixedLayouts()
{
    // Records 117 and 326 share one layout; the BLF byte lies before the
    // contact reference.
    static const std::vector<TFixedField> groupNumber = {{"Directory_Group_Number_Ref", 8, 10},
                                                         {"Directory_Group_Unique_Ref", 18, 10},
                                                         {"BLF", 28, 1, K::YN},
                                                         {"Contact_Unique_Ref", 29, 10}};
    // Offsets count from the start of the record, so the first field after the header is at 8. A
    // text's width includes its terminating zero. Sizes and offsets include padding that no field
    // covers: in cfrAmendContactDetails the first text ends at 18 but the integer starts at 20,
    // and in cfrCLINumber the last field ends at 141 of 144 bytes.
    static const std::vector<TFixedRecordLayout> layouts = {
        {cfrCLINumber,
         144,
         {{"Unique_Ref_No", 8, 10}, {"CLI_Number", 18, 41}, {"CLI_Tag", 59, 31}, {"CLI_Ref_Data", 90, 51}}},
        {cfrDDINumber, 92, {{"Unique_Ref_No", 8, 10}, {"DDI_Number", 18, 41}, {"DDI_Tag", 59, 31}}},
        {cfrDirGroup,
         116,
         {{"Directory_Group_Unique_Ref", 8, 10},
          {"Directory_Group_Name", 18, 31},
          {"Directory_Group_Description", 49, 51},
          {"Directory_Group_Type", 100, 6},
          {"Directory_Group_Location", 106, 10}}},
        {cfrDirGroupNumber, 40, groupNumber},
        {cfrDirGroupContactNumber, 40, groupNumber},
        {cfrAmendContactDetails,
         316,
         {{"Contact_Unique_Ref", 8, 10},
          {"Contact_Type", 20, 4, K::Int32},
          {"User_Unique_Ref", 24, 10},
          {"Source_Unique_Ref", 34, 10},
          {"Source_Unique_ID", 44, 256},
          {"Contact_Category", 300, 6},
          {"Rule_Unique_Ref", 306, 10}}},
        {cfrAmendContactNumber,
         80,
         {{"Number_Unique_Ref", 8, 10},
          {"Contact_Unique_Ref", 18, 10},
          {"Device_Type", 28, 4, K::Int32},
          {"Device_Number", 32, 41},
          {"DataSourceType", 73, 6}}},
        {cfrAmendContactInfo,
         8032,
         {{"Info_Unique_Ref", 8, 10},
          {"Contact_Unique_Ref", 18, 10},
          {"Absent_Message", 28, 4001},
          {"Information", 4029, 4001}}},
        {cfrDirGroupAllocation,
         44,
         {{"Allocation_Unique_Ref", 8, 10},
          {"Directory_Group_Unique_Ref", 18, 10},
          {"Group_Allocation_Type", 28, 6},
          {"Allocation_Ref", 34, 10}}},
    };
    return layouts;
}

}  // namespace

// Returns nullptr for an unknown type, which callers use to tell fixed-size records from the other
// kinds.
const TFixedRecordLayout* FixedRecordLayout(uint16_t recordType)
{
    for (const auto& l : FixedLayouts())
        if (l.RecordType == recordType) return &l;
    return nullptr;
}

// The type in the record's header picks the layout. False comes back only for an unknown type,
// before anything is appended.
bool AppendFixedRecord(std::string& out, const TFixedRecord& record)
{
    const TFixedRecordLayout* layout = FixedRecordLayout(record.Header.RecordType);
    if (!layout) return false;
    AppendFixedRecordIn(out, *layout, record);
    return true;
}

namespace {

// Finds the field from the record's own bytes: the type in its header selects the layout. The size
// check ensures that the offset returned lies inside the string, which the setters need because
// they write without checking.
const TFixedField* FieldOf(std::string& record, std::string_view name)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(record, header)) return nullptr;
    const TFixedRecordLayout* layout = FixedRecordLayout(header.RecordType);
    if (!layout || record.size() < layout->Size) return nullptr;
    for (const TFixedField& f : layout->Fields)
        if (name == f.Name) return &f;
    return nullptr;
}

}  // namespace

// Changes one text field of an already encoded record in place. A name the layout lacks, or a
// field of another kind, gives false and leaves the record as it was: a text for Contact_Type is
// refused because that field is Int32.
bool SetFixedField(std::string& record, std::string_view name, std::string_view text)
{
    const TFixedField* f = FieldOf(record, name);
    if (!f || f->Kind != K::Text) return false;
    PutFixedText(record, f->Offset, f->Width, text);
    return true;
}

// Accepts Int32 fields only; an Int16 field is refused, since four bytes would run over what
// follows it.
bool SetFixedField(std::string& record, std::string_view name, int32_t number)
{
    const TFixedField* f = FieldOf(record, name);
    if (!f || f->Kind != K::Int32) return false;
    PutUInt32(record, f->Offset, static_cast<uint32_t>(number));
    return true;
}

// Turns the fields into texts in layout order: integers become decimal digits and a YN field
// becomes a one-character string with the byte as it stands. The input may be longer than the
// record. A failure at a later field leaves the header and the fields before it in `record`.
bool DecodeFixedRecord(std::string_view in, TFixedRecord& record)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return false;
    const TFixedRecordLayout* layout = FixedRecordLayout(header.RecordType);
    if (!layout || in.size() < layout->Size) return false;
    record.Header = header;
    record.Fields.clear();
    for (const TFixedField& f : layout->Fields) {
        const std::string_view field = in.substr(f.Offset, f.Width);
        if (f.Kind == K::YN) {
            record.Fields.emplace_back(1, field[0]);
            continue;
        }
        if (f.Kind == K::Int32 || f.Kind == K::Int16) {
            // Both widths are signed, so an Int16 of FF FF becomes "-1".
            const int32_t n = f.Kind == K::Int32 ? static_cast<int32_t>(GetUInt32(in, f.Offset))
                                                 : static_cast<int16_t>(GetUInt16(in, f.Offset));
            record.Fields.push_back(std::to_string(n));
            continue;
        }
        const size_t end = field.find('\0');
        // A text that fills its whole width without a zero is taken as a malformed record, not as
        // a cut text.
        if (end == std::string_view::npos) return false;
        record.Fields.emplace_back(field.substr(0, end));
    }
    return true;
}

// ---- record sets ----

namespace {

using S = TSetFieldKind;

// The rows of contact items (170) and of the alternate summary (325).
std::vector<TSetField> ContactItemFields()
{
    return {{"Contact_Item_Ref", S::ShortText},
            {"Contact_Unique_Ref", S::ShortText},
            {"Contact_Property_Ref", S::ShortText},
            {"Property_Data", S::ShortText},
            {"Property_Seq", S::Int32}};
}

// Field order here is the order on the wire; rows carry neither names nor offsets, so moving an
// entry changes the format. The flag after the type says that the length precedes the count in the
// head, and the closing flag that the length includes the record header. The same name may have
// another kind elsewhere: Contact_Type is a code in the header set but a text in the summary.
const std::vector<TRecordSetLayout>& SetLayouts()
{
    static const std::vector<TRecordSetLayout> layouts = {
        {cfrContactHeaderSet,
         true,
         {{"Contact_Unique_Ref", S::ShortText},
          {"Contact_Type", S::Code},
          {"User_Unique_Ref", S::ShortText},
          {"Contact_Category", S::ShortText},
          {"Source_Unique_Ref", S::ShortText},
          {"Source_Unique_ID", S::ShortText},
          {"Rule_Unique_Ref", S::ShortText}}},
        {cfrContactNumberSet,
         true,
         {{"Number_Unique_Ref", S::ShortText},
          {"Contact_Unique_Ref", S::ShortText},
          {"Device_Type", S::Code},
          {"Device_Number", S::ShortText},
          {"DataSourceType", S::ShortText}}},
        {cfrContactInfoSet,
         true,
         {{"Info_Unique_Ref", S::ShortText},
          {"Contact_Unique_Ref", S::ShortText},
          {"Absent_Message", S::LongText},
          {"Information", S::LongText}}},
        {cfrContactItemSet,
         false,
         ContactItemFields()},
        {cfrContactSummarySet,
         false,
         {{"Contact_Unique_Ref", S::ShortText},    {"Contact_Type", S::ShortText},
          {"Source_Unique_Ref", S::ShortText},     {"First_Name", S::ShortText},
          {"Last_Name", S::ShortText},             {"Company_Name", S::ShortText},
          {"Department", S::ShortText},            {"Full_Job_Title", S::ShortText},
          {"Email", S::ShortText},                 {"Extension", S::ShortText},
          {"Extension_Unique_Ref", S::ShortText},  {"Business_1", S::ShortText},
          {"Business_2", S::ShortText},            {"Home", S::ShortText},
          {"Mobile", S::ShortText},                {"FAX", S::ShortText},
          {"Pager", S::ShortText},                 {"Region_Ref", S::ShortText},
          {"Assistant_Contact_Ref", S::ShortText}, {"User_Profile", S::ShortText},
          {"PIN", S::ShortText},                   {"User_Field_1", S::ShortText},
          {"User_Field_2", S::ShortText},          {"User_Field_3", S::ShortText}}},
        {cfrContactSummaryAlternateSet,
         false,
         ContactItemFields()},
        {cfrContactSummaryPhoneticSet,
         false,
         {{"Contact_Item_Ref", S::ShortText},
          {"Contact_Unique_Ref", S::ShortText},
          {"Contact_Property_Ref", S::ShortText},
          {"Property_Type", S::ShortText},
          {"Property_Data", S::ShortText},
          {"Property_Seq", S::Int32},
          {"DM_Primary_Key", S::Int16},
          {"DM_Alternate_Key", S::Int16}}},
        // Community and permission sets: length (head included), then count.
        {cfrCommunitySet, true,
         {{"Community_Unique", S::ShortText},
          {"Community_Name", S::ShortText},
          {"Full_Access", S::ShortText},
          {"Resource_Group_Unique", S::ShortText}},
         true},
        {cfrCommunityElementSet, true,
         {{"Community_Unique", S::ShortText},
          {"Element_Type", S::ShortText},
          {"Permission_Create", S::ShortText},
          {"Permission_Delete", S::ShortText}},
         true},
        {cfrCommunityItemSet, true,
         {{"Community_Item_Unique", S::ShortText},
          {"Community_Unique", S::ShortText},
          {"Element_Type", S::ShortText},
          {"Permission_Read", S::ShortText},
          {"Permission_Write", S::ShortText},
          {"Instance_Unique", S::ShortText}},
         true},
        {cfrPermissionPropertySet, true,
         {{"Feature_Type", S::ShortText},
          {"Login_Type", S::ShortText},
          {"Feature_Description", S::ShortText},
          {"Permanent", S::ShortText},
          {"Instance_Support", S::ShortText},
          {"Boolean_Feature", S::ShortText}},
         true},
        {cfrPermissionGroupSet, true,
         {{"Permission_Unique", S::ShortText},
          {"Permission_Group_Name", S::ShortText},
          {"Community_Unique", S::ShortText},
          {"Super_User", S::ShortText}},
         true},
        {cfrPermissionGroupItemSet, true,
         {{"Permission_Item_Unique", S::ShortText},
          {"Permission_Unique", S::ShortText},
          {"Feature_Type", S::ShortText},
          {"Permission_Create", S::ShortText},
          {"Permission_Delete", S::ShortText},
          {"Permission_Read", S::ShortText},
          {"Permission_Write", S::ShortText}},
         true},
        {cfrPermissionGroupInstanceSet, true,
         {{"Permission_Item_Unique", S::ShortText}, {"Element", S::ShortText}},
         true},
    };
    return layouts;
}

// Grows the string, unlike PutUInt32, and keeps just the low `count` bytes: 300 with a count of 1
// is stored as 44. The count must not exceed 4, the width of the value.
void AppendBytes(std::string& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

const TRecordSetLayout* RecordSetLayout(uint16_t recordType)
{
    for (const auto& l : SetLayouts())
        if (l.RecordType == recordType) return &l;
    return nullptr;
}

// Remembers where the set starts as an offset, which survives the string reallocating as rows are
// added. The two zero words hold the place of length and count until Finish knows them. Nothing
// else may be appended to the string before then, as it would land inside this record.
TRecordSetWriter::TRecordSetWriter(std::string& out, const TRecordSetLayout& layout, uint32_t invokeId)
    : out_(out), layout_(layout), start_(out.size())
{
    AppendRecordHeader(out_, {layout.RecordType, rscData, invokeId});
    AppendBytes(out_, 0, 4);
    AppendBytes(out_, 0, 4);
}

// Encodes the row into a separate buffer first, so a refused row leaves neither bytes in the
// output nor a change in the count. Values must match the layout in number, order and kind.
bool TRecordSetWriter::AddRow(const TSetRow& row)
{
    if (row.size() != layout_.Fields.size()) return false;
    std::string bytes;
    for (size_t i = 0; i < row.size(); ++i) {
        const TSetFieldKind kind = layout_.Fields[i].Kind;
        const bool text = kind == S::ShortText || kind == S::LongText;
        // Refuses a number for a text field as well as a text for a numeric one; the std::get
        // calls below depend on this.
        if (text != std::holds_alternative<std::string>(row[i])) return false;
        switch (kind) {
        case S::ShortText: {
            const std::string_view cut = CutUtf8(std::get<std::string>(row[i]), 255);
            bytes.push_back(static_cast<char>(cut.size()));
            bytes.append(cut);
            break;
        }
        case S::LongText: {
            const std::string& v = std::get<std::string>(row[i]);
            // Long texts are refused rather than cut when their length does not fit the 32-bit
            // prefix, whereas short ones are cut to 255 bytes.
            if (v.size() > UINT32_MAX) return false;
            AppendBytes(bytes, static_cast<uint32_t>(v.size()), 4);
            bytes.append(v);
            break;
        }
        // Only the low byte is kept, so a code has to lie between 0 and 255 to be read back
        // unchanged.
        case S::Code: AppendBytes(bytes, static_cast<uint32_t>(std::get<int64_t>(row[i])), 1); break;
        case S::Int32: AppendBytes(bytes, static_cast<uint32_t>(std::get<int64_t>(row[i])), 4); break;
        case S::Int16: AppendBytes(bytes, static_cast<uint32_t>(std::get<int64_t>(row[i])), 2); break;
        }
    }
    out_.append(bytes);
    ++rows_;
    return true;
}

// Must be called after the last row; until then the head holds zeros, which DecodeRecordSet
// rejects as too small a length.
void TRecordSetWriter::Finish(bool keepEmpty)
{
    if (rows_ == 0 && !keepEmpty) {
        // Takes the reserved head back out, so an empty set leaves no trace and whatever preceded
        // it in the buffer is kept.
        out_.resize(start_);
        return;
    }
    const uint32_t size = static_cast<uint32_t>(Size());
    if (layout_.LengthFirst) {
        // For a set of 60 bytes in total, the community and permission layouts store 60 here,
        // while the contact layouts that put the length first store 52, leaving out the 8-byte
        // header. Layouts with the count first store the full 60 in the second word.
        PutUInt32(out_, start_ + 8, layout_.LengthCountsHead ? size : size - static_cast<uint32_t>(RecordHeaderSize));
        PutUInt32(out_, start_ + 12, rows_);
    } else {
        PutUInt32(out_, start_ + 8, rows_);
        PutUInt32(out_, start_ + 12, size);
    }
}

// Reads one set from the front of the input, which may hold more records behind it. `set` and
// `consumed` are assigned only once the whole set has proved consistent, so a failure leaves them
// unchanged.
bool DecodeRecordSet(std::string_view in, TRecordSet& set, size_t& consumed)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header) || in.size() < RecordSetHeaderSize) return false;
    const TRecordSetLayout* layout = RecordSetLayout(header.RecordType);
    if (!layout) return false;
    const uint32_t first = GetUInt32(in, 8);
    const uint32_t second = GetUInt32(in, 12);
    // Brings the three length conventions of Finish back to the size of the whole record. The sum
    // is made in 64 bits because a length near the 32-bit maximum plus the header would wrap to a
    // small number and pass the check below.
    const uint64_t size = !layout->LengthFirst       ? second
                          : layout->LengthCountsHead ? uint64_t(first)
                                                     : uint64_t(first) + RecordHeaderSize;
    const uint32_t rows = layout->LengthFirst ? second : first;
    if (size < RecordSetHeaderSize || size > in.size()) return false;
    // Limits the rows to this record, so a wrong text length cannot reach into the next one.
    const std::string_view body = in.substr(0, static_cast<size_t>(size));
    size_t at = RecordSetHeaderSize;
    // `at` never passes the end of the body, as each advance follows a successful check; the
    // subtraction therefore cannot wrap.
    const auto need = [&](size_t n) { return body.size() - at >= n; };
    std::vector<TSetRow> out;
    // The count comes from the input, so no memory is reserved for it. A count that is too high
    // fails as soon as the body runs out, since a row takes at least one byte per field.
    for (uint32_t r = 0; r < rows; ++r) {
        TSetRow row;
        for (const TSetField& f : layout->Fields) {
            switch (f.Kind) {
            case S::ShortText: {
                if (!need(1)) return false;
                const size_t n = static_cast<uint8_t>(body[at]);
                ++at;
                if (!need(n)) return false;
                row.emplace_back(std::string(body.substr(at, n)));
                at += n;
                break;
            }
            case S::LongText: {
                if (!need(4)) return false;
                const size_t n = GetUInt32(body, at);
                at += 4;
                if (!need(n)) return false;
                row.emplace_back(std::string(body.substr(at, n)));
                at += n;
                break;
            }
            case S::Code:
                if (!need(1)) return false;
                row.emplace_back(int64_t(static_cast<uint8_t>(body[at])));
                at += 1;
                break;
            case S::Int32:
                if (!need(4)) return false;
                row.emplace_back(int64_t(static_cast<int32_t>(GetUInt32(body, at))));
                at += 4;
                break;
            case S::Int16:
                if (!need(2)) return false;
                // Read without a sign, unlike the Int16 of a fixed record: FF FF gives 65535 here
                // and "-1" there.
                row.emplace_back(int64_t(GetUInt16(body, at)));
                at += 2;
                break;
            }
        }
        out.push_back(std::move(row));
    }
    // Bytes left after the last row mean that the count and the length disagree, and the set is
    // rejected.
    if (at != body.size()) return false;
    set.Header = header;
    set.Rows = std::move(out);
    consumed = body.size();
    return true;
}

// Adds to `records` without clearing it, and on failure the records decoded before the bad one
// remain there. The start and end markers are returned like other records; their presence and
// order are not checked, and an empty input succeeds with nothing added.
bool DecodeConfigReply(std::string_view in, std::vector<TConfigReplyRecord>& records)
{
    while (!in.empty()) {
        TConfigReplyRecord record;
        if (!DecodeRecordHeader(in, record.Header)) return false;
        const uint16_t type = record.Header.RecordType;
        size_t consumed = 0;
        if (type == cfrConfigStart || type == cfrConfigEnd) {
            consumed = RecordHeaderSize;
        } else if (const TFixedRecordLayout* layout = FixedRecordLayout(type)) {
            // A fixed record states no length of its own, so the step to the next record comes
            // from its layout.
            TFixedRecord fixed;
            if (!DecodeFixedRecord(in, fixed)) return false;
            consumed = layout->Size;
            record.Body = std::move(fixed);
        } else {
            TRecordSet set;
            // Types that are neither markers nor fixed records end up here. An unknown one fails
            // the whole reply, because without a layout its length cannot be told and the next
            // record cannot be found.
            if (!DecodeRecordSet(in, set, consumed)) return false;
            record.Body = std::move(set);
        }
        records.push_back(std::move(record));
        // Moves at least a header's length forward on each pass, so the loop comes to an end.
        in.remove_prefix(consumed);
    }
    return true;
}

}  // namespace common
