/*
 * Converts streamed records, whose fields follow one another without fixed offsets, between bytes
 * and lists of typed values. A table gives the field kinds for each record type, and both
 * directions walk it in step with the data: texts carry a length of one, two or four bytes,
 * numbers a fixed width. Ahead of the fields stand the record header, a 32-bit value at 8 and the
 * byte count of the fields at 12. As nothing on the wire marks a field's kind, writer and reader
 * must use the same table.
 */
#include "common/protocol/ServerItemRecords.h"

#include "common/protocol/Utf8Text.h"

namespace common {

namespace {

using F = TItemFieldKind;

// The order of the fields is their order on the wire, so inserting, removing or retyping one
// changes how all later bytes of that record are read. Type 606 is also the number of the 20-byte
// queue emergency request, so the type alone does not tell which of the two a buffer holds.
const std::vector<TItemRecordLayout>& Layouts()
{
    static const std::vector<TItemRecordLayout> layouts = {
        {sirEnvironmentProperty,
         {{"Property_Unique", F::LongText},
          {"Property_Name", F::LongText},
          {"Property_Data", F::LongText},
          {"Property_Value", F::Int32},
          {"Property_Description", F::LongText},
          {"Property_Type", F::LongText}}},
        {sirMessageGroup,
         {{"Message_Group_Unique", F::WordText},
          {"Message_Description", F::WordText},
          {"Message_Category", F::WordText},
          {"Message_Type", F::WordText},
          {"Message_Timeout", F::Int32},
          {"Display_Seq", F::Int32},
          {"Display_Name", F::WordText},
          {"Display_Auto_Open", F::WordText}}},
        {sirMessageGroupItem,
         {{"Message_Group_Unique", F::WordText},
          {"Message_Item_Unique", F::WordText},
          {"Display_Seq", F::Int32},
          {"Message_Priority", F::Int32},
          {"Display_Name", F::WordText},
          {"Default_Content", F::WordText},
          {"Allow_FFT", F::WordText}}},
        {sirPresenceStatus,
         {{"Presence_Status_Ref", F::ShortText},
          {"Presence_Status_Type", F::ShortText},
          {"Display_Seq", F::Int32},
          {"Presence_Priority", F::Int32},
          {"Display_Name", F::ShortText},
          {"DND", F::ShortText},
          {"Allow_FFT", F::ShortText},
          {"Expiry_Date", F::ShortText},
          {"Expiry_Time", F::ShortText},
          {"Default_Contact_No", F::ShortText},
          {"Auto_Redirect", F::ShortText}}},
        {sirContactStatus,
         {{"Contact_Status_Ref", F::ShortText},
          {"Contact_Unique_Ref", F::ShortText},
          {"Presence_Status_Ref", F::ShortText},
          {"Event_TDS", F::DateTime},
          {"Presence_Status_Type", F::ShortText},
          {"Status_Information", F::ShortText},
          {"DND", F::ShortText},
          {"Expiry_TDS", F::DateTime},
          {"Default_Contact_No", F::ShortText}}},
        {sirServiceStatus,
         {{"Service_Name", F::ShortText},
          {"Service_Status", F::Byte},
          {"Service_Value", F::Int32},
          {"Service_Information", F::ShortText}}},
        // The configuration fetch's other streamed records: skill templates
        // 193 (the last word is the low half of the stored date-time) and
        // their items 196, database details 212, and the records of the
        // external directory sources 606, 607, 623 to 626 (whose head words
        // are the other way round: ConfigDataRecords.h).
        {193,
         {{"Skill_Template_Ref", F::LongText},
          {"Skill_Template_Desc", F::LongText},
          {"Skill_Template_Type", F::LongText},
          {"Skill_Default_Template", F::LongText},
          {"Date_Time_Low", F::Int32}}},
        {196, {{"Skill_Template_Ref", F::LongText}, {"Skill_Unique_Ref", F::LongText}, {"Skill_Level", F::Int32}}},
        {212,
         {{"Database_Kind", F::WordText},
          {"State", F::WordText},
          {"Server", F::WordText},
          {"Driver", F::WordText},
          {"Database", F::WordText},
          {"Login", F::WordText},
          {"Password", F::WordText},
          {"ODBC_Data_Source_Name", F::WordText}}},
        {606,
         {{"Source_Unique_Ref", F::ShortText},
          {"Source_Description", F::ShortText},
          {"Source_Data_Access", F::ShortText},
          {"Source_Active", F::ShortText},
          {"Source_Type", F::ShortText}}},
        {607,
         {{"Source_Unique_Ref", F::ShortText},
          {"Source_Mapping_Unique_Ref", F::ShortText},
          {"Source_Mapping_Description", F::ShortText},
          {"Source_Table", F::ShortText},
          {"Source_Property", F::ShortText},
          {"Destination_Table", F::ShortText},
          {"Destination_Property", F::ShortText},
          {"Default_Value", F::ShortText},
          {"Direction_Type", F::ShortText}}},
        {623, {{"Source_Unique_Ref", F::ShortText}, {"Property_Name", F::ShortText}, {"Property_Data", F::WordText}}},
        {624,
         {{"Source_Unique_Ref", F::ShortText},
          {"Source_Rule_Unique_Ref", F::ShortText},
          {"Rule_Name", F::ShortText},
          {"Contact_Type", F::ShortText},
          {"BLF_Ind", F::ShortText}}},
        {625,
         {{"Source_Unique_Ref", F::ShortText},
          {"Source_Rule_Unique_Ref", F::ShortText},
          {"Directory_Group_Unique_Ref", F::ShortText},
          {"Max_Records", F::Int32}}},
        {626,
         {{"Source_Unique_Ref", F::ShortText},
          {"Source_Rule_Unique_Ref", F::ShortText},
          {"Rule_Seq", F::Int32},
          {"Property_Name", F::ShortText},
          {"Property_Value", F::WordText},
          {"Rule_Operator", F::ShortText}}},
    };
    return layouts;
}

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. Higher bytes that do not fit the width are
// dropped.
void AppendLittle(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetLittle(std::string_view in, size_t at, int bytes)
{
    uint64_t v = 0;
    // Starts at the highest byte so that each shift makes room for the next lower one. There is no
    // bounds check; ReadItemRecord makes sure beforehand that the bytes exist.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return v;
}

// Meaningful for the three text kinds only; any other kind would also give 4.
int LengthBytes(F kind)
{
    return kind == F::ShortText ? 1 : kind == F::WordText ? 2 : 4;
}

}  // namespace

const TItemRecordLayout* ItemRecordLayout(uint16_t recordType)
{
    for (const auto& layout : Layouts())
        if (layout.RecordType == recordType) return &layout;
    return nullptr;
}

bool AppendItemRecord(std::string& out, const TItemRecord& record)
{
    const TItemRecordLayout* layout = ItemRecordLayout(record.Header.RecordType);
    // The count must match exactly, because a left-out field would make a reader take the next
    // field's bytes for it.
    if (!layout || record.Fields.size() != layout->Fields.size()) return false;
    // Built apart from `out`, so a mismatch found halfway through the fields leaves the caller's
    // buffer unchanged.
    std::string bytes;
    AppendRecordHeader(bytes, record.Header);
    AppendLittle(bytes, static_cast<uint32_t>(record.Value), 4);
    // Holds the place of the byte count, which is known only after the fields are written.
    AppendLittle(bytes, 0, 4);
    for (size_t i = 0; i < layout->Fields.size(); ++i) {
        const F kind = layout->Fields[i].Kind;
        const bool text = kind == F::ShortText || kind == F::WordText || kind == F::LongText;
        // The value must hold a string exactly where the layout has a text kind; this is what lets
        // the std::get calls below succeed.
        if (text != std::holds_alternative<std::string>(record.Fields[i])) return false;
        if (text) {
            const int width = LengthBytes(kind);
            // The four-byte limit is the largest positive int32_t, because the reader takes that
            // length as signed.
            const size_t max = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0x7FFFFFFF;
            // A short text of 254 ASCII letters and one two-byte character has 256 bytes; it is
            // cut to 254, not 255, to keep characters whole.
            const std::string_view cut = CutUtf8(std::get<std::string>(record.Fields[i]), max);
            AppendLittle(bytes, cut.size(), width);
            bytes.append(cut);
            continue;
        }
        const auto n = static_cast<uint64_t>(std::get<int64_t>(record.Fields[i]));
        // Only the low bytes are kept: -1 as Int32 becomes FF FF FF FF and reads back as -1, while
        // 300 as Byte becomes 44.
        AppendLittle(bytes, n, kind == F::Int32 ? 4 : kind == F::Byte ? 1 : 8);
    }
    // Counts the bytes behind the head. A service status with name "ab", a status, a value and an
    // empty information text has 3 + 1 + 4 + 1 = 9.
    PutUInt32(bytes, 12, static_cast<uint32_t>(bytes.size() - ItemRecordHeadSize));
    out += bytes;
    return true;
}

bool ReadItemRecord(std::string_view in, TItemRecord& record)
{
    if (in.size() < ItemRecordHeadSize || !DecodeRecordHeader(in, record.Header)) return false;
    const TItemRecordLayout* layout = ItemRecordLayout(record.Header.RecordType);
    if (!layout) return false;
    record.Value = static_cast<int32_t>(GetUInt32(in, 8));
    // Drops values from an earlier use. If a later field is cut short, the fields read so far
    // remain, so `record` counts only when the result is true.
    record.Fields.clear();
    size_t at = ItemRecordHeadSize;
    // Each advance of `at` follows a successful check, so `at` never passes in.size() and the
    // subtraction cannot wrap.
    const auto has = [&](size_t n) { return in.size() - at >= n; };
    for (const TItemField& f : layout->Fields) {
        switch (f.Kind) {
        case F::ShortText:
        case F::WordText:
        case F::LongText: {
            const int width = LengthBytes(f.Kind);
            if (!has(static_cast<size_t>(width))) return false;
            int64_t n = static_cast<int64_t>(GetLittle(in, at, width));
            // Restores the sign of a four-byte length: 0xFFFFFFFF becomes -1, which the next step
            // treats as an empty text.
            if (width == 4) n = static_cast<int32_t>(n);
            at += static_cast<size_t>(width);
            const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
            // Checked before substr, which would otherwise shorten the text silently and leave
            // `at` beyond the end.
            if (!has(len)) return false;
            record.Fields.emplace_back(std::string(in.substr(at, len)));
            at += len;
            break;
        }
        case F::Int32:
            if (!has(4)) return false;
            // Goes through int32_t so that the sign carries into 64 bits: 0xFFFFFFFE gives -2.
            record.Fields.emplace_back(int64_t{static_cast<int32_t>(GetUInt32(in, at))});
            at += 4;
            break;
        case F::Byte:
            if (!has(1)) return false;
            // Goes through uint8_t so that 0x80 gives 128 on platforms where char is signed.
            record.Fields.emplace_back(int64_t{static_cast<uint8_t>(in[at])});
            at += 1;
            break;
        case F::DateTime:
            if (!has(8)) return false;
            // The eight bytes are passed on as a plain integer, with no conversion to a calendar
            // date.
            record.Fields.emplace_back(static_cast<int64_t>(GetLittle(in, at, 8)));
            at += 8;
            break;
        }
    }
    // Bytes behind the last field are left alone, so `in` may be longer than the record.
    return true;
}

}  // namespace common
