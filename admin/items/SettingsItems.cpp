/*
 * Describes two settings items to the record item framework as data. Each Props() table pairs a
 * property's name with the name of its record field, its kind and, for Text rows, a further
 * number, and the shared TRecordItem base works from that table. The coclass rows at the end tie
 * each class identifier to its interfaces and to the function that makes a new object. The
 * environment property and default details requests hand out their current item under these same
 * interfaces.
 */
#include "admin/items/SettingsItems.h"

// Only IDefaultDetails gets its dispatch glue here; it is built from the same member table that
// declares the interface, so the two cannot list different members.
IZ_DISPATCH_GLUE(IDefaultDetails, IDispatch, IZ_TABLE_IDefaultDetails)

namespace admin {

using items::TPropKind;

const std::vector<items::TPropDesc>& TEnvironmentPropertyCls::Props()
{
    // A function-local static is built on the first call, and the language makes that first call
    // thread-safe. It also keeps the table usable by code that runs during static initialization
    // of another unit.
    static const std::vector<items::TPropDesc> props = {
        {"PropertyName", "Property_Name", TPropKind::Text, 40},
        {"PropertyUnique", "Property_Unique", TPropKind::Text, 9},
        {"PropertyData", "Property_Data", TPropKind::Text, 255},
        {"PropertyValue", "Property_Value", TPropKind::Int},
        {"PropertyDescription", "Property_Description", TPropKind::Text, 40},
        {"PropertyType", "Property_Type", TPropKind::Text, 5},
    };
    // The reference stays valid until static destruction at program exit, so callers need no copy.
    return props;
}

// The table holds the same 32 names as IDefaultDetails but in another order, so a row's position
// says nothing about its dispatch identifier: SecurityLevel is the first row yet has 0xCE, while
// MinIntDeviceDigitSize is row 23 and has 0xC9. Int rows pair with int32_t members, Bool with
// VARIANT_BOOL, and both Text and LongText with BSTR.
const std::vector<items::TPropDesc>& TDefaultDetails::Props()
{
    // Record order.
    static const std::vector<items::TPropDesc> props = {
        {"SecurityLevel", "Security_Level", TPropKind::Int},
        {"AutoUnavailable", "Auto_Unavailable", TPropKind::Bool},
        {"AnswerDelay", "Answer_Delay", TPropKind::Int},
        {"WrapupTime", "Wrapup_Time", TPropKind::Int},
        {"AutoAvailable", "Auto_Available", TPropKind::Bool},
        {"MusicOnHold", "Music_On_Hold", TPropKind::Bool},
        {"MainDeviceGroup", "Main_Device_Group", TPropKind::Text, 40},
        {"ExternalPrefix", "External_Prefix", TPropKind::Text, 20},
        {"DefaultForwardDelay", "Default_Forward_Delay", TPropKind::Int},
        {"VoiceMailFWDDest", "Voice_Mail_FWD_Dest", TPropKind::Text, 40},
        {"VoiceLocation", "Voice_Location", TPropKind::Text, 40},
        {"QueuePriorityInd", "Queue_Priority_Ind", TPropKind::Bool},
        {"DefaultFilterPriority", "Default_Filter_Priority", TPropKind::Int},
        {"ConsoleAnswerDelay", "Console_Answer_Delay", TPropKind::Int},
        {"LowDiskThreshold", "Low_Disk_Threshold", TPropKind::Int},
        {"DefaultServiceUnique", "Default_Service_Unique", TPropKind::Text, 9},
        {"DataAnswerDelay", "Data_Answer_Delay", TPropKind::Int},
        {"CampaignServerName", "Campaign_Server_Name", TPropKind::Text, 50},
        {"WebCollabServerName", "WebCollab_Server_Name", TPropKind::Text, 50},
        {"WebChatServerName", "WebChat_Server_Name", TPropKind::Text, 50},
        {"InboundScriptServerName", "InboundScript_Server_Name", TPropKind::Text, 50},
        {"WebDirectoryServerName", "Web_Directory_Server_Name", TPropKind::Text, 50},
        {"MinIntDeviceDigitSize", "Min_Int_Device_Digit_Size", TPropKind::Int},
        {"MaxIntDeviceDigitSize", "Max_Int_Device_Digit_Size", TPropKind::Int},
        {"ResourceGroupUnique", "Resource_Group_Unique", TPropKind::LongText},
        {"AccessGroupUnique", "Access_Group_Unique", TPropKind::LongText},
        {"DefaultBHDeviceType", "Default_BHDevice_Type", TPropKind::LongText},
        {"DefaultBHDeviceNumber", "Default_BHDevice_Number", TPropKind::LongText},
        {"FACCode", "FAC_Code", TPropKind::Text, 17},
        {"CMCCode", "CMC_Code", TPropKind::Text, 17},
        {"ExternalInternationalPrefix", "External_International_Prefix", TPropKind::Text, 20},
        {"ExternalAreaCode", "External_Area_Code", TPropKind::Text, 5},
    };
    return props;
}

namespace {
// Nothing refers to this object by name; its constructor does its work while the library's statics
// are initialized. The class identifiers it reads are constexpr, so they are ready by then.
const TCoclassRows settingsItemsRows({
    {"EnvironmentProperty", CLSID_EnvironmentProperty, "",
     {IEnvironmentProperty::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &items::NewObject<TEnvironmentPropertyCls>},
    {"DefaultDetails", CLSID_DefaultDetails, "", {IDefaultDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TDefaultDetails>},
});
}  // namespace

}  // namespace admin
