/*
 * Converts configuration records between bytes and lists of typed values, driven by tables instead
 * of a function for each record. The tables are built once, on first use; AppendDataRecord and
 * ReadDataRecord look up a layout by record type and walk its fields, so a value's position in the
 * list is its field's position in the table. Two groups stand apart: source item records, which
 * wrap the shared item codec and add length checks, and the contact properties record, whose
 * entries vary in length and which has its own writer and reader.
 */
#include "common/protocol/ConfigDataRecords.h"

#include <cstring>
#include <deque>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/Utf8Text.h"

namespace common {

namespace {

using K = TDataFieldKind;

// The eleven display thresholds of a queue record, 16 bytes each from 200.
void AddThresholds(std::vector<TDataField>& fields)
{
    static const char* const groups[] = {"Calls_Waiting_Limit", "Ring_Average_Wait", "Ring_Longest_Wait",
                                         "Current_Calls",       "Logged_In_Agents",  "Free_Agents",
                                         "Average_Talk",        "Longest_Talk",      "Answered_Calls",
                                         "Abandoned_Calls",     "Active_Long_Ring"};
    // The field entries are built from c_str() pointers into these strings. A deque's push_back
    // leaves existing elements where they are, and static storage keeps them until the program
    // ends, so the pointers stay valid; a growing vector would move the strings.
    static std::deque<std::string> names;  // built once, under the static initialisation of Layouts()
    // Each group takes three 4-byte numbers, two flag bytes and two unused bytes. The third group,
    // Ring_Longest_Wait, starts at 200 + 2 * 16 = 232 and has its flags at 244 and 245. Eleven
    // groups end at 376, where the next queue field begins.
    uint16_t at = 200;
    for (const char* group : groups) {
        const std::string g(group);
        names.push_back(g + "_Threshold");
        fields.push_back({names.back().c_str(), at, 4, K::Int32});
        names.push_back(g + "_Font_Colour");
        fields.push_back({names.back().c_str(), static_cast<uint16_t>(at + 4), 4, K::Int32});
        names.push_back(g + "_Back_Colour");
        fields.push_back({names.back().c_str(), static_cast<uint16_t>(at + 8), 4, K::Int32});
        names.push_back(g + "_Flashing");
        fields.push_back({names.back().c_str(), static_cast<uint16_t>(at + 12), 1, K::Flag});
        names.push_back(g + "_Warning");
        fields.push_back({names.back().c_str(), static_cast<uint16_t>(at + 13), 1, K::Flag});
        at = static_cast<uint16_t>(at + 16);
    }
}

// The agent records: details, options, skills and call forwards.
void AddAgentLayouts(std::vector<TDataRecordLayout>& l)
{
    // Numbers start at multiples of four, so a text may be followed by bytes that no field names:
    // Login_Name ends at 28 + 41 = 69 and Login_Type starts at 72. Such bytes are written as zero
    // and skipped on reading.
    l.push_back({cdrAgentDetails,
                 496,
                 {{"Agent_Unique_Ref", 8, 10},
                  {"Permission_Unique", 18, 10},
                  {"Login_Name", 28, 41},
                  {"Login_Type", 72, 4, K::Int32},
                  {"Password", 76, 21},
                  {"Full_Name", 97, 51},
                  {"DDI", 148, 41},
                  {"Agent_Location", 189, 41},
                  {"FWD_NA_Delay", 232, 4, K::Int32},
                  {"External_Prefix", 236, 41},
                  {"Remote_Number", 277, 41},
                  {"Mailbox_Number", 318, 41},
                  {"Mailbox_PIN", 359, 41},
                  {"WebDir_Default_Branch", 400, 10},
                  {"WebDir_Default_Dept", 410, 10},
                  {"WebDir_WindowsLogin", 420, 31},
                  {"WebDir_Extension", 451, 41},
                  {"Device_Options", 492, 4, K::Int32}}});
    // The ten flags are single bytes that follow the reference directly, from 18 to 27, and fill
    // the record to its size of 28.
    l.push_back({cdrAgentOptions,
                 28,
                 {{"Agent_Unique_Ref", 8, 10},
                  {"ICD_Ind", 18, 1, K::Flag},
                  {"Hotdesking_Ind", 19, 1, K::Flag},
                  {"Hotdesking_Active_Ind", 20, 1, K::Flag},
                  {"WEB_Ind", 21, 1, K::Flag},
                  {"Console_Ind", 22, 1, K::Flag},
                  {"Campaign_Ind", 23, 1, K::Flag},
                  {"Mail_Ind", 24, 1, K::Flag},
                  {"Voice_Ind", 25, 1, K::Flag},
                  {"Script_Ind", 26, 1, K::Flag},
                  {"Bespoke_App_Ind", 27, 1, K::Flag}}});
    l.push_back({cdrAgentSkill,
                 32,
                 {{"Agent_Unique_Ref", 8, 10}, {"Skill_Unique_Ref", 18, 10}, {"Skill_Level", 28, 4, K::Int32}}});
    // The last list holds constants as offset, width and value: 2 at offset 148 and 1 at offset
    // 150. They are written into each such record but do not appear among the values that
    // ReadDataRecord returns.
    l.push_back({cdrAgentCallForward,
                 152,
                 {{"Forward_Unique_Ref", 8, 10},
                  {"Agent_Unique_Ref", 18, 10},
                  {"Forward_Data", 28, 41},
                  {"Forward_Description", 69, 31},
                  {"Forward_Type", 100, 2, K::Int16},
                  {"Forward_Redirection_Type", 102, 2, K::Int16},
                  {"Forward_Dest_Type", 104, 2, K::Int16},
                  {"Forward_Destination", 106, 41},
                  {"Forward_Active", 147, 1, K::Byte}},
                 {{148, 2, 2}, {150, 2, 1}}});
}

// The queue records (details with their thresholds, skills, overflows), the skills and the filter items.
void AddQueueLayouts(std::vector<TDataRecordLayout>& l)
{
    // The constant 100 at offset 388 fills the place between GOS2_AGR_ANS_Time at 384 and
    // GOS2_AGR_Percent_Calls at 392, so a caller supplies no value for it.
    TDataRecordLayout queue{cdrQueueDetails,
                            396,
                            {{"Queue_Unique_Ref", 8, 10},
                             {"Queue_Name", 18, 31},
                             {"Queue_Type", 52, 4, K::Int32},
                             {"Queue_Location", 56, 41},
                             {"Distribution_Type", 100, 4, K::Int32},
                             {"Priority_Routing", 104, 1, K::Flag},
                             {"Wrapup_Ind", 105, 1, K::Flag},
                             {"Wrapup_Time", 108, 4, K::Int32},
                             {"Auto_Unavailable_Ind", 112, 1, K::Flag},
                             {"Hold_Recall_Timer", 116, 4, K::Int32},
                             {"Campon_Recall_Timer", 120, 4, K::Int32},
                             {"Transfer_Recall_Timer", 124, 4, K::Int32},
                             {"Park_Recall_Timer", 128, 4, K::Int32},
                             {"Answer_Delay", 132, 4, K::Int32},
                             {"Queue_Unique_Link", 136, 10},
                             {"Queue_Process_Type", 148, 4, K::Int32},
                             {"Completion_Ind", 152, 1, K::Flag},
                             {"Completion_Timeout", 156, 4, K::Int32},
                             {"Completion_Level", 160, 4, K::Int32},
                             {"Completion_Required_1", 164, 1, K::Flag},
                             {"Completion_Group_1", 165, 10},
                             {"Completion_Required_2", 175, 1, K::Flag},
                             {"Completion_Group_2", 176, 10},
                             {"Completion_Required_3", 186, 1, K::Flag},
                             {"Completion_Group_3", 187, 10}},
                            {{388, 4, 100}}};
    // The order of these steps fixes the order of the values. The 25 fields above have indexes 0
    // to 24, the 55 threshold fields 25 to 79, and SLA_AGR_ANS_Time comes at 80. Moving the call
    // would shift the values that callers pass and receive, though the byte offsets would stay the
    // same.
    AddThresholds(queue.Fields);
    queue.Fields.push_back({"SLA_AGR_ANS_Time", 376, 4, K::Int32});
    queue.Fields.push_back({"GOS1_AGR_ANS_Time", 380, 4, K::Int32});
    queue.Fields.push_back({"GOS2_AGR_ANS_Time", 384, 4, K::Int32});
    queue.Fields.push_back({"GOS2_AGR_Percent_Calls", 392, 4, K::Int32});
    l.push_back(std::move(queue));
    l.push_back({cdrQueueSkill,
                 32,
                 {{"Queue_Unique_Ref", 8, 10}, {"Skill_Unique_Ref", 18, 10}, {"Skill_Level", 28, 4, K::Int32}}});
    // Queue_Code_Idx holds at most 14 bytes of text and ends at 39; the next number starts at 40.
    l.push_back({cdrQueueOverflow,
                 92,
                 {{"Queue_Unique_Ref", 8, 10},
                  {"Overflow_Type", 20, 4, K::Int32},
                  {"Queue_Code_Idx", 24, 15},
                  {"Overflow_Destination_Type", 40, 4, K::Int32},
                  {"Overflow_Destination", 44, 41},
                  {"Overflow_Data", 88, 4, K::Int32}}});
    l.push_back({cdrSkill,
                 108,
                 {{"Skill_Unique_Ref", 8, 10},
                  {"Skill_Name", 18, 31},
                  {"Skill_Description", 49, 51},
                  {"System_Skill", 100, 1, K::Flag},
                  {"Skill_Process_Type", 104, 4, K::Int32}}});
    // The two 256-byte texts adjoin, 180 + 256 = 436 and 436 + 256 = 692, and each holds at most
    // 255 bytes. The last reference ends at 702, two bytes before the end of the record.
    l.push_back({cdrQueueFilterItem,
                 704,
                 {{"Queue_Unique_Ref", 8, 10},
                  {"Filter_Unique_Ref", 18, 10},
                  {"Filter_Item_Unique_Ref", 28, 10},
                  {"Filter_Type", 40, 4, K::Int32},
                  {"Filter_Desc", 44, 51},
                  {"Item_Seq", 96, 4, K::Int32},
                  {"Filter_Data", 100, 41},
                  {"Route_Tag", 141, 31},
                  {"Filter_Priority", 172, 4, K::Int32},
                  {"Filter_Process_Type", 176, 4, K::Int32},
                  {"Data_Content", 180, 256},
                  {"Salutation", 436, 256},
                  {"Resource_Group_Unique", 692, 10}}});
}

// The reason and completion code records and the completion groups.
void AddCodeLayouts(std::vector<TDataRecordLayout>& l)
{
    l.push_back({cdrReasonCode,
                 92,
                 {{"Reason_Unique_ref", 8, 10},
                  {"Reason_Code", 18, 6},
                  {"Reason_Description", 24, 51},
                  {"Reason_Type", 75, 4},
                  {"Reason_Kind", 80, 4, K::Int32},
                  {"Reason_Permanent", 84, 1, K::Flag},
                  {"Reason_Value", 88, 4, K::Int32}}});
    // This has the size and offsets of the reason code record but does not name the fields at 75
    // and 80. Those bytes go out as zero and are ignored on reading, so the value lists of the two
    // records differ from the fourth entry on.
    l.push_back({cdrCompletionCode,
                 92,
                 {{"Reason_Unique_ref", 8, 10},
                  {"Reason_Code", 18, 6},
                  {"Reason_Description", 24, 51},
                  {"Reason_Permanent", 84, 1, K::Flag},
                  {"Reason_Value", 88, 4, K::Int32}}});
    l.push_back({cdrCompletionGroup,
                 104,
                 {{"Completion_Unique_Ref", 8, 10},
                  {"Completion_Name", 18, 31},
                  {"Completion_Description", 49, 51},
                  {"Completion_Multi_Selection", 100, 1, K::Flag}}});
    l.push_back({cdrCompletionGroupCode, 28, {{"Completion_Unique_Ref", 8, 10}, {"Reason_Unique_Ref", 18, 10}}});
}

// The system defaults and the business hours with their breaks.
void AddDefaultsAndHoursLayouts(std::vector<TDataRecordLayout>& l)
{
    // A flag takes one byte even where a number follows: Auto_Unavailable is at 12 and
    // Answer_Delay at 16, with 13 to 15 left zero. The last text ends at 561 + 6 = 567, one byte
    // short of the size.
    l.push_back({cdrDefaultDetails,
                 568,
                 {{"Security_Level", 8, 4, K::Int32},
                  {"Auto_Unavailable", 12, 1, K::Flag},
                  {"Answer_Delay", 16, 4, K::Int32},
                  {"Wrapup_Time", 20, 4, K::Int32},
                  {"Auto_Available", 24, 1, K::Flag},
                  {"Music_On_Hold", 25, 1, K::Flag},
                  {"Main_Device_Group", 26, 41},
                  {"External_Prefix", 67, 21},
                  {"Default_Forward_Delay", 88, 4, K::Int32},
                  {"Voice_Mail_FWD_Dest", 92, 41},
                  {"Voice_Location", 133, 41},
                  {"Queue_Priority_Ind", 174, 1, K::Flag},
                  {"Default_Filter_Priority", 176, 4, K::Int32},
                  {"Console_Answer_Delay", 180, 4, K::Int32},
                  {"Low_Disk_Threshold", 184, 4, K::Int32},
                  {"Default_Service_Unique", 188, 10},
                  {"Data_Answer_Delay", 200, 4, K::Int32},
                  {"Campaign_Server_Name", 204, 51},
                  {"WebCollab_Server_Name", 255, 51},
                  {"WebChat_Server_Name", 306, 51},
                  {"InboundScript_Server_Name", 357, 51},
                  {"Web_Directory_Server_Name", 408, 51},
                  {"Min_Int_Device_Digit_Size", 460, 4, K::Int32},
                  {"Max_Int_Device_Digit_Size", 464, 4, K::Int32},
                  {"Resource_Group_Unique", 468, 10},
                  {"Access_Group_Unique", 478, 10},
                  {"Default_BHDevice_Type", 488, 6},
                  {"Default_BHDevice_Number", 494, 10},
                  {"FAC_Code", 504, 18},
                  {"CMC_Code", 522, 18},
                  {"External_International_Prefix", 540, 21},
                  {"External_Area_Code", 561, 6}}});
    l.push_back({cdrBusinessHours,
                 44,
                 {{"Queue_Unique_Ref", 8, 10},
                  {"BH_Unique_Ref", 18, 10},
                  {"Day_Type", 28, 4, K::Int32},
                  {"Day_Desc", 32, 11}}});
    // The three Float64 fields take eight bytes each from offset 40, although the reference before
    // them ends at 38.
    l.push_back({cdrBusinessHoursBreak,
                 112,
                 {{"BH_Unique_Ref", 8, 10},
                  {"BHI_Unique_Ref", 18, 10},
                  {"Reason_Unique_Ref", 28, 10},
                  {"Break_Date", 40, 8, K::Float64},
                  {"From_Time", 48, 8, K::Float64},
                  {"To_Time", 56, 8, K::Float64},
                  {"Destination_Type", 64, 4, K::Int32},
                  {"Destination", 68, 41}}});
}

// The directory records: branches, departments, notes keywords, speed dials and queue messages.
void AddDirectoryLayouts(std::vector<TDataRecordLayout>& l)
{
    l.push_back({cdrDirBranch,
                 76,
                 {{"Dir_Branch_Ref", 8, 10},
                  {"Dir_Region_Ref", 18, 10},
                  {"Branch_Name", 28, 41},
                  {"Branch_Code", 69, 5}}});
    l.push_back({cdrDirBranchQueue, 28, {{"Dir_Branch_Ref", 8, 10}, {"Queue_Unique_Ref", 18, 10}}});
    // Dept_Notes holds up to 255 bytes and ends at 335, one byte before the priority.
    l.push_back({cdrDirDepartment,
                 340,
                 {{"Dir_Dept_Ref", 8, 10},
                  {"Dir_Branch_Ref", 18, 10},
                  {"Dept_Name", 28, 41},
                  {"Dept_URL_Ref", 69, 10},
                  {"Dept_Notes", 79, 256},
                  {"Dept_Priority", 336, 4, K::Int32}}});
    l.push_back({cdrNotesKeyword,
                 328,
                 {{"Notes_Unique_Ref", 8, 10}, {"Notes_keyword", 18, 51}, {"Notes_Description", 69, 256}}});
    l.push_back({cdrSpeedDial,
                 184,
                 {{"Speed_Dials_Unique_Ref", 8, 10},
                  {"Agent_Unique_Ref", 18, 10},
                  {"Number", 28, 51},
                  {"Name", 79, 51},
                  {"Company_Name", 130, 51}}});
    // The description ends at 73 but Play_Interval starts at 84; the eleven bytes between belong
    // to no field and are written as zero.
    l.push_back({cdrQueueMessage,
                 88,
                 {{"Queue_Unique_Ref", 8, 10},
                  {"Message_Unique_Ref", 18, 10},
                  {"Message_Type", 28, 4, K::Int32},
                  {"Message_Description", 32, 41},
                  {"Play_Interval", 84, 4, K::Int32}}});
}

std::vector<TDataRecordLayout> BuildLayouts()
{
    // The order of these calls does not affect lookup as long as each record type occurs once;
    // with a repeated type, DataRecordLayout would find the first entry only.
    std::vector<TDataRecordLayout> l;
    AddAgentLayouts(l);
    AddQueueLayouts(l);
    AddCodeLayouts(l);
    AddDefaultsAndHoursLayouts(l);
    AddDirectoryLayouts(l);
    return l;
}

const std::vector<TDataRecordLayout>& Layouts()
{
    // A function-local static is initialised once, even when several threads arrive together. The
    // vector is const afterwards, so the pointers that DataRecordLayout hands out stay valid.
    static const std::vector<TDataRecordLayout> layouts = BuildLayouts();
    return layouts;
}

// Tells whether a value holds the variant alternative that its kind needs. A flag travels as the
// string "Y" or "N", and Int32, Int16 and Byte all use int64_t through the default case. Only the
// alternative is checked, not whether a number fits the field's width.
bool KindMatches(K kind, const TDataValue& value)
{
    switch (kind) {
    case K::Text:
    case K::Flag: return std::holds_alternative<std::string>(value);
    case K::Float64: return std::holds_alternative<double>(value);
    default: return std::holds_alternative<int64_t>(value);
    }
}

}  // namespace

const TDataRecordLayout* DataRecordLayout(uint16_t recordType)
{
    for (const auto& layout : Layouts())
        if (layout.RecordType == recordType) return &layout;
    return nullptr;
}

bool AppendDataRecord(std::string& out, const TDataRecord& record)
{
    const TDataRecordLayout* layout = DataRecordLayout(record.Header.RecordType);
    if (layout == nullptr) return false;
    // All values are checked before a byte is written, so std::get below cannot throw and a
    // mismatch leaves out unchanged. Too few values are accepted and leave the remaining fields
    // zero; surplus values are ignored.
    for (size_t i = 0; i < layout->Fields.size() && i < record.Fields.size(); ++i)
        if (!KindMatches(layout->Fields[i].Kind, record.Fields[i])) return false;
    // The record is built apart from out, so table offsets can be used as they are, and bytes that
    // no field or constant covers are already zero.
    std::string bytes(layout->Size, '\0');
    PutUInt16(bytes, 0, layout->RecordType);
    PutUInt16(bytes, 2, record.Header.SubCode);
    PutUInt32(bytes, 4, record.Header.InvokeId);
    for (const TDataConstant& c : layout->Constants) {
        // Constants have two widths: 2 is written as 16 bits, and anything else as 32 bits.
        if (c.Width == 2) {
            PutUInt16(bytes, c.Offset, static_cast<uint16_t>(c.Value));
        } else {
            PutUInt32(bytes, c.Offset, static_cast<uint32_t>(c.Value));
        }
    }
    for (size_t i = 0; i < layout->Fields.size() && i < record.Fields.size(); ++i) {
        const TDataField& f = layout->Fields[i];
        const TDataValue& v = record.Fields[i];
        switch (f.Kind) {
        case K::Text: PutFixedText(bytes, f.Offset, f.Width, std::get<std::string>(v)); break;
        // Only the exact string "Y" sets the flag; "y", "N" and an empty string all write 0.
        case K::Flag: bytes[f.Offset] = std::get<std::string>(v) == "Y" ? 1 : 0; break;
        // The integer casts keep the low bits: -1 becomes 0xFFFFFFFF here, and 70000 in an Int16
        // field would become 70000 - 65536 = 4464. Callers must keep values within the field's
        // range.
        case K::Int32: PutUInt32(bytes, f.Offset, static_cast<uint32_t>(std::get<int64_t>(v))); break;
        case K::Int16: PutUInt16(bytes, f.Offset, static_cast<uint16_t>(std::get<int64_t>(v))); break;
        case K::Byte: bytes[f.Offset] = static_cast<char>(std::get<int64_t>(v)); break;
        case K::Float64: {
            // The double's bit pattern is copied with memcpy and written as two 32-bit halves, low
            // half first. For 1.0, whose bits are 0x3FF0000000000000, the first word is 0 and the
            // second 0x3FF00000.
            const double d = std::get<double>(v);
            uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            PutUInt32(bytes, f.Offset, static_cast<uint32_t>(bits));
            PutUInt32(bytes, f.Offset + 4u, static_cast<uint32_t>(bits >> 32));
            break;
        }
        }
    }
    out += bytes;
    return true;
}

bool ReadDataRecord(std::string_view in, TDataRecord& record)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return false;
    const TDataRecordLayout* layout = DataRecordLayout(header.RecordType);
    // With the full size present, the table offsets need no further checks. Input may be longer
    // than the record; the excess is ignored. Up to here record is untouched, so a false answer
    // leaves the caller's value as it was.
    if (layout == nullptr || in.size() < layout->Size) return false;
    record.Header = header;
    // A reused record must be emptied, or the new values would follow the old ones and no longer
    // match the layout's positions.
    record.Fields.clear();
    for (const TDataField& f : layout->Fields) {
        switch (f.Kind) {
        case K::Text: record.Fields.emplace_back(GetFixedText(in, f.Offset, f.Width)); break;
        // Only the byte 1 reads as "Y"; any other value, such as 2, reads as "N".
        case K::Flag: record.Fields.emplace_back(std::string(in[f.Offset] == 1 ? "Y" : "N")); break;
        // The cast to a signed type before widening restores negative numbers: 0xFFFFFFFF gives
        // -1, not 4294967295. Int16 does the same, while Byte is unsigned, so 0xFF gives 255. The
        // int64_t wrapper stores the alternative that KindMatches expects.
        case K::Int32: record.Fields.emplace_back(int64_t{static_cast<int32_t>(GetUInt32(in, f.Offset))}); break;
        case K::Int16: record.Fields.emplace_back(int64_t{static_cast<int16_t>(GetUInt16(in, f.Offset))}); break;
        case K::Byte: record.Fields.emplace_back(int64_t{static_cast<uint8_t>(in[f.Offset])}); break;
        case K::Float64: {
            // The high word is widened to 64 bits before the shift, because shifting a 32-bit
            // value by 32 is undefined.
            const uint64_t bits = GetUInt32(in, f.Offset) | (uint64_t{GetUInt32(in, f.Offset + 4u)} << 32);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            record.Fields.emplace_back(d);
            break;
        }
        }
    }
    return true;
}

}  // namespace common

namespace common {

bool AppendSourceItemRecord(std::string& out, const TItemRecord& record)
{
    // Remembers where this record starts, since out may already hold others and both the length
    // and the two head words are relative to it.
    const size_t at = out.size();
    if (!AppendItemRecord(out, record)) return false;
    // The body length is known only after the item codec has written the record, so the words at
    // offsets 8 and 12 are overwritten afterwards, with the length and with 1.
    const auto bodyLength = static_cast<uint32_t>(out.size() - at - ItemRecordHeadSize);
    PutUInt32(out, at + 8, bodyLength);
    PutUInt32(out, at + 12, 1);
    return true;
}

bool ReadSourceItemRecord(std::string_view in, TItemRecord& record)
{
    if (in.size() < ItemRecordHeadSize) return false;
    const uint16_t type = GetUInt16(in, 0);
    // Accepts 606, 607 and 623 to 626; any other type is refused before record is touched.
    if (type != 606 && type != 607 && (type < 623 || type > 626)) return false;
    if (!ReadItemRecord(in, record)) return false;
    // The input must be exactly one record, as its length stands in for the body size. Going
    // through uint32_t turns a negative Value into a large positive number, not a sign-extended
    // 64-bit one.
    if (static_cast<size_t>(static_cast<uint32_t>(record.Value)) != in.size() - ItemRecordHeadSize) return false;
    // The fields must take the whole body.
    std::string again;
    // Encoding the fields again shows how many bytes they account for. Unused bytes at the end of
    // the body would make the second encoding shorter than the input. Only the sizes are compared,
    // not the contents, and record stays filled even when the answer is false.
    return AppendItemRecord(again, record) && again.size() == in.size();
}

void AppendContactProperties(std::string& out, uint32_t invokeId, const std::vector<TContactPropertyEntry>& entries)
{
    const size_t at = out.size();
    AppendRecordHeader(out, {cdrContactProperties, rscData, invokeId});
    out.append(8, '\0');
    const auto text = [&out](const std::string& value) {
        // The length prefix is one byte, so a text is cut to 255 bytes on a character boundary:
        // 254 ASCII characters and one two-byte character make 256 bytes and are cut to 254.
        const std::string_view cut = CutUtf8(value, 0xFF);
        out.push_back(static_cast<char>(cut.size()));
        out.append(cut);
    };
    for (const TContactPropertyEntry& e : entries) {
        text(e.Reference);
        text(e.Name);
        const size_t n = out.size();
        // PutUInt32 writes into bytes that already exist, so four are added first and then filled.
        out.append(4, '\0');
        PutUInt32(out, n, static_cast<uint32_t>(e.Size));
        out.push_back(e.KeywordSearch);
        out.push_back(e.Permanent);
    }
    // The two head words are known only now.
    PutUInt32(out, at + 8, static_cast<uint32_t>(entries.size()));
    // The length counts the 16 head bytes as well. One entry with reference "A1" and name "Fax"
    // takes 3 + 4 + 6 = 13 bytes, giving 29; an empty list gives a count of 0 and a length of 16.
    PutUInt32(out, at + 12, static_cast<uint32_t>(out.size() - at));
}

bool ReadContactProperties(std::string_view in, TRecordHeader& header, std::vector<TContactPropertyEntry>& entries,
                           size_t& consumed)
{
    if (in.size() < 16 || !DecodeRecordHeader(in, header) || header.RecordType != cdrContactProperties) return false;
    const uint32_t count = GetUInt32(in, 8);
    const uint32_t length = GetUInt32(in, 12);
    // A length below 16 could not cover the head, and one above the input means that part of the
    // record is absent.
    if (length < 16 || length > in.size()) return false;
    // Reading is confined to the announced length, so an entry cannot take bytes from a record
    // that follows in the same input.
    const std::string_view record = in.substr(0, length);
    entries.clear();
    size_t at = 16;
    const auto text = [&](std::string& value) {
        // This test keeps the subtraction two lines below from going under zero. On success at
        // moves past the text and is at most record.size(), on which the check for the six fixed
        // bytes relies.
        if (at >= record.size()) return false;
        // The cast to uint8_t is needed where char is signed; otherwise a length of 200 would
        // become a huge size.
        const size_t n = static_cast<uint8_t>(record[at]);
        if (record.size() - at - 1 < n) return false;
        value.assign(record.substr(at + 1, n));
        at += 1 + n;
        return true;
    };
    // An entry takes at least eight bytes, so a count too large for the record ends in false at
    // the first missing field. Entries read before that stay in the list, and the caller should
    // use it only after true.
    for (uint32_t i = 0; i < count; ++i) {
        TContactPropertyEntry e;
        if (!text(e.Reference) || !text(e.Name) || record.size() - at < 6) return false;
        e.Size = static_cast<int32_t>(GetUInt32(record, at));
        e.KeywordSearch = record[at + 4];
        e.Permanent = record[at + 5];
        at += 6;
        entries.push_back(std::move(e));
    }
    // Bytes left after the last entry mean that count and length disagree, and the record is
    // refused with consumed unchanged.
    if (at != record.size()) return false;
    consumed = length;
    return true;
}

}  // namespace common
