/*
 * Maps a record kind's number to the names of its columns and table, and builds a key from a
 * prefix and a counter given as text. The entry found for a kind says where its counter and prefix
 * are kept and where finished keys are held; the key builder then needs only the two values.
 * Nothing here reaches a database or keeps state: the table is constant and the functions work
 * from their arguments alone.
 */
#include "common/sql/UniqueNumberKinds.h"

namespace common {

namespace {

// Gives back a view into the caller's text, so the result lasts only as long as that text does.
// Text made up of blanks alone ends as an empty view.
std::string_view TrimmedBlanks(std::string_view s)
{
    // Control characters count as blanks too, NUL included. The cast keeps bytes from 0x80 up,
    // such as those of UTF-8 letters, from comparing as negative where char is signed and so being
    // trimmed.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The position is the kind's number, so an entry inserted or moved would renumber others:
// Contact_Unique is kind 9 and Contact_Item_Unique kind 18. Kinds 27 and 28 have counters of their
// own but keep their keys in the same column, Environment_Properties.Property_Unique. Too many
// entries would not compile; too few would leave null pointers at the end.
constexpr TUniqueNumberKind kKinds[UniqueNumberKindCount] = {
    {"Agent_Unique", "Agent_Ref", "Agent_Details", "Agent_Unique_Ref"},
    {"Queue_Unique", "Queue_Ref", "Queue_Details", "Queue_Unique_Ref"},
    {"Skill_Unique", "Skill_Ref", "Skill_Details", "Skill_Unique_Ref"},
    {"Filter_Unique", "Filter_Ref", "Queue_Filters", "Filter_Unique_Ref"},
    {"Reason_Unique", "Reason_Ref", "Reason_Codes", "Reason_Unique_Ref"},
    {"Filter_Item_Unique", "Filter_Item_Ref", "Queue_Filter_Items", "Filter_Item_Unique_Ref"},
    {"DDI_Unique", "DDI_Ref", "DDI_Numbers", "Unique_Ref_No"},
    {"CLI_Unique", "CLI_Ref", "CLI_Numbers", "Unique_Ref_No"},
    {"Forward_Unique", "Forward_Ref", "Agent_Forwarding", "Forward_Unique_Ref"},
    {"Contact_Unique", "Contact_Ref", "Contact_Header", "Contact_Unique_Ref"},
    {"Contact_Number_Unique", "Contact_Number_Ref", "Contact_Numbers", "Number_Unique_Ref"},
    {"Contact_Info_Unique", "Contact_Info_Ref", "Contact_Info", "Info_Unique_Ref"},
    {"Directory_Group_Unique", "Directory_Group_Ref", "Directory_Groups", "Directory_Group_Unique_Ref"},
    {"Directory_Group_Number_Unique", "Directory_Group_Number_Ref", "Directory_Group_Numbers",
     "Directory_Group_Number_Ref"},
    {"Allocation_Unique", "Allocation_Ref", "Directory_Group_Allocations", "Allocation_Unique_Ref"},
    {"OOH_Unique", "OOH_Ref", "Out_Of_Hours", "BH_Unique_Ref"},
    {"OOHI_Unique", "OOHI_Ref", "Out_Of_Hours_Details", "BHI_Unique_Ref"},
    {"Completion_Unique", "Completion_Ref", "Completion_Groups", "Completion_Unique_Ref"},
    {"Contact_Item_Unique", "Contact_Item_Ref", "Contact_Items", "Contact_Item_Ref"},
    {"MessageGroup_Unique", "MessageGroup_Ref", "Message_Groups", "Message_Group_Unique"},
    {"MessageGroupItem_Unique", "MessageGroupItem_Ref", "Message_Group_Items", "Message_Item_Unique"},
    {"Device_Unique", "Device_Ref", "Main_Device_Group_List", "Device_Unique_Ref"},
    {"Resource_Unique", "Resource_Ref", "Resource_Groups", "Resource_Group_Unique"},
    {"Access_Unique", "Access_Ref", "Resource_Access_Groups", "Access_Group_Unique"},
    {"Dir_Region_Unique", "Dir_Region_Ref", "Directory_Regions", "Dir_Region_Ref"},
    {"Dir_Branch_Unique", "Dir_Branch_Ref", "Directory_Branches", "Dir_Branch_Ref"},
    {"Dir_Dept_Unique", "Dir_Dept_Ref", "Directory_Depts", "Dir_Dept_Ref"},
    {"JobTitle_Unique", "JobTitle_Ref", "Environment_Properties", "Property_Unique"},
    {"Dir_DeptURL_Unique", "Dir_DeptURL_Ref", "Environment_Properties", "Property_Unique"},
    {"Speed_Dial_Unique", "Speed_Dial_Ref", "Speed_Dials", "Speed_Dials_Unique_Ref"},
    {"Notes_Keyword_Unique", "Notes_Keyword_Ref", "Notes_Keyword", "Notes_Unique_Ref"},
    {"Presence_Status_Unique", "Presence_Status_Ref", "Presence_Status", "Presence_Status_Ref"},
    {"Contact_Status_Unique", "Contact_Status_Ref", "Contact_Status", "Contact_Status_Ref"},
    {"Ext_Source_Unique", "Ext_Source_Ref", "Ext_Source_Header", "Source_Unique_Ref"},
    {"Ext_Mapping_Unique", "Ext_Mapping_Ref", "Ext_Source_Mapping", "Source_Mapping_Unique_Ref"},
    {"Ext_Rule_Unique", "Ext_Rule_Ref", "Ext_Source_Rule_Header", "Source_Rule_Unique_Ref"},
    {"Skill_Template_Unique", "Skill_Template_Ref", "Skill_Templates", "Skill_Template_Ref"},
    {"Community_Unique", "Community_Ref", "Community_Details", "Community_Unique"},
    {"Community_Item_Unique", "Community_Item_Ref", "Community_Items", "Community_Item_Unique"},
    {"Permission_Unique", "Permission_Ref", "Permission_Groups", "Permission_Unique"},
    {"Permission_Item_Unique", "Permission_Item_Ref", "Permission_Group_Items", "Permission_Item_Unique"},
};

}  // namespace

const TUniqueNumberKind* UniqueNumberKind(int kind)
{
    // A negative kind is refused as well; without both tests the index could fall outside the
    // table.
    if (kind < 0 || kind >= UniqueNumberKindCount) return nullptr;
    return &kKinds[kind];
}

std::string UniqueKeyText(std::string_view prefix, std::string_view counter)
{
    std::string digits(counter);
    // Text shorter than six gets its zeros behind it, so "1234" becomes "123400". Counters from
    // 100001 to 999999 have six digits and pass unchanged, as does longer text.
    if (digits.size() < 6) digits.append(6 - digits.size(), '0');
    return std::string(TrimmedBlanks(prefix)) + digits;
}

}  // namespace common
