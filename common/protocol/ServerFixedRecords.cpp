/*
 * Converts fixed-size records between bytes and lists of text values, driven by a table of layouts
 * instead of code per record type. The type in the header selects a layout, and the generic append
 * and read functions then walk its fields. Values are matched to fields by position, so the order
 * of a layout's fields is part of the contract with callers. Numbers appear as decimal text in the
 * record and as little words on the wire.
 */
#include "common/protocol/ServerFixedRecords.h"

#include <charconv>
#include <vector>

#include "common/protocol/ClientRecords.h"

namespace common {

namespace {

using K = TFixedFieldKind;

// Built once on first use and never changed afterwards, so pointers to its entries stay valid for
// callers. A field added in the middle shifts the index of those behind it in
// TFixedRecord::Fields.
const std::vector<TFixedRecordLayout>& Layouts()
{
    static const std::vector<TFixedRecordLayout> layouts = {
        {sfrHuntDevice,
         160,
         {{"Device_Unique_Ref", 8, 10},
          {"Device_Name", 18, 41},
          {"Device_Type", 60, 4, K::Int32},
          {"Resource_Group_Unique", 64, 10},
          {"Access_Group_Unique", 74, 10},
          {"Sync_ID", 84, 37},
          {"Partition_ID", 121, 39}}},
        {sfrPageGroup, 64, {{"Group_Number", 8, 4, K::Int32}, {"Group_Name", 12, 51}}},
        {sfrResourceGroup,
         80,
         {{"Resource_Group_Unique", 8, 10}, {"Resource_Group_Description", 18, 51}, {"Access_Group_Unique", 69, 11}}},
        {sfrResourceGroupAllocation, 28, {{"Resource_Group_Unique", 8, 10}, {"Device_Unique_Ref", 18, 10}}},
        {sfrResourceAccessGroup,
         72,
         {{"Access_Group_Unique", 8, 10}, {"Access_Group_Description", 18, 51}, {"Access_Group_Flow_Type", 69, 3}}},
        {sfrResourceAccessInternal,
         32,
         {{"Access_Group_Unique", 8, 10}, {"Link_Unique_Ref", 18, 10}, {"Link_Type", 28, 4}}},
        {sfrDirectoryRegion, 100, {{"Dir_Region_Ref", 8, 10}, {"Region_Name", 18, 41}}},
        // The seven statistics and the device flags are handed on unchanged.
        {sfrWallboardQueue,
         40,
         {{"Queue_Unique_Ref", 8, 10},
          {"Statistic_1", 18, 2, K::Int16},
          {"Statistic_2", 20, 4, K::Int32},
          {"Statistic_3", 24, 2, K::Int16},
          {"Statistic_4", 26, 2, K::Int16},
          {"Statistic_5", 28, 4, K::Int32},
          {"Statistic_6", 32, 4, K::Int32},
          {"Statistic_7", 36, 4, K::Int32}}},
        {sfrDeviceSnapshot,
         188,
         {{"Device_Kind", 8, 2, K::Int16},
          {"Owner_Unique_Ref", 10, 10},
          {"Device_Name", 20, 42},
          {"Device_Flags", 62, 2, K::Int16},
          {"Device_Text_1", 64, 41},
          {"Device_Text_2", 105, 41},
          {"Device_Text_3", 146, 41}}},
        // One line of the devices that share the operator's directory number.
        {sfrMacAddressInfo,
         384,
         {{"MAC_Address", 8, 16},
          {"Directory_Number", 24, 41},
          {"Device_Description", 65, 129},
          {"Partition_Identifier", 194, 41},
          {"Partition_Description", 235, 51},
          {"CSS_Identifier", 286, 41},
          {"CSS_Description", 327, 51},
          {"Line_Index", 380, 4, K::Int32}}},
    };
    return layouts;
}

}  // namespace

const TFixedRecordLayout* ServerFixedRecordLayout(uint16_t recordType)
{
    for (const auto& layout : Layouts())
        if (layout.RecordType == recordType) return &layout;
    return nullptr;
}

void AppendFixedRecordIn(std::string& out, const TFixedRecordLayout& layout, const TFixedRecord& record)
{
    const size_t at = out.size();
    out.resize(at + layout.Size, '\0');
    // Filled as a separate copy so that the layout's offsets apply from 0, whatever `out` already
    // holds.
    std::string bytes(out, at);
    // The type comes from the layout, not from the record's header, so the bytes match the layout
    // even if the header names another type.
    PutUInt16(bytes, 0, layout.RecordType);
    PutUInt16(bytes, 2, record.Header.SubCode);
    PutUInt32(bytes, 4, record.Header.InvokeId);
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
        const TFixedField& f = layout.Fields[i];
        // Missing trailing values count as empty: blank text, N or the number 0. Surplus values
        // are ignored.
        const std::string value = i < record.Fields.size() ? record.Fields[i] : std::string();
        switch (f.Kind) {
        case K::Text: PutFixedText(bytes, f.Offset, f.Width, value); break;
        case K::YN: bytes[f.Offset] = value == "Y" ? 'Y' : 'N'; break;
        case K::Int32:
        case K::Int16: {
            // from_chars leaves this 0 in place when the text has no leading number or the number
            // does not fit 32 bits.
            int32_t n = 0;
            std::from_chars(value.data(), value.data() + value.size(), n);  // 0 unless a whole number
            if (f.Kind == K::Int32) {
                PutUInt32(bytes, f.Offset, static_cast<uint32_t>(n));
            } else {
                // Keeps only the low 16 bits: "70000" is stored as 4464, and "65535" reads back as
                // "-1".
                PutUInt16(bytes, f.Offset, static_cast<uint16_t>(n));
            }
            break;
        }
        }
    }
    out.replace(at, layout.Size, bytes);
}

bool ReadFixedRecordIn(std::string_view in, const TFixedRecordLayout& layout, TFixedRecord& record)
{
    // One size check covers the field reads, since they stay within layout.Size. The header's type
    // is not compared with the layout; the caller picks the matching one.
    if (in.size() < layout.Size || !DecodeRecordHeader(in, record.Header)) return false;
    record.Fields.clear();
    for (const TFixedField& f : layout.Fields) {
        switch (f.Kind) {
        case K::Text: record.Fields.push_back(GetFixedText(in, f.Offset, f.Width)); break;
        // The byte is handed on as it stands, as a text of one character, even if it is neither Y
        // nor N.
        case K::YN: record.Fields.emplace_back(1, in[f.Offset]); break;
        case K::Int32: record.Fields.push_back(std::to_string(static_cast<int32_t>(GetUInt32(in, f.Offset)))); break;
        // The signed cast comes before the conversion to text, so 0xFFFF gives "-1" and not
        // "65535".
        case K::Int16: record.Fields.push_back(std::to_string(static_cast<int16_t>(GetUInt16(in, f.Offset)))); break;
        }
    }
    return true;
}

bool AppendServerFixedRecord(std::string& out, const TFixedRecord& record)
{
    const TFixedRecordLayout* layout = ServerFixedRecordLayout(record.Header.RecordType);
    if (!layout) return false;
    AppendFixedRecordIn(out, *layout, record);
    return true;
}

bool ReadServerFixedRecord(std::string_view in, TFixedRecord& record)
{
    // Decoded into a local first because the type is needed to find the layout; for an unknown
    // type `record` stays untouched.
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return false;
    const TFixedRecordLayout* layout = ServerFixedRecordLayout(header.RecordType);
    return layout && ReadFixedRecordIn(in, *layout, record);
}

}  // namespace common
