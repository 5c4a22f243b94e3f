#include "Server/Source/model/RoutingTableStatements.h"

#include "common/SQLText.h"

namespace server {

using common::TSQLColumnType;

// --- CLI_Numbers, DDI_Numbers ---

TICDCLINumbersUpdates::TICDCLINumbersUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDCLINumbersUpdates::TableShape()
{
    using T = TICDCLINumbersUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("CLI_Numbers")
                                             .Col(&T::Unique_Ref_No, "Unique_Ref_No", "R").Key()
                                             .Col(&T::CLI_Number, "CLI_Number", "R")
                                             .Col(&T::CLI_Tag, "CLI_Tag", "T")
                                             .Col(&T::CLI_Ref_Data, "CLI_Ref_Data", "T")
                                             .Col(&T::CLI_Stripped_No, "CLI_Stripped_No", "T")
                                             .Build();
    return shape;
}

TICDDDINumbersUpdates::TICDDDINumbersUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDDINumbersUpdates::TableShape()
{
    using T = TICDDDINumbersUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("DDI_Numbers")
                                             .Col(&T::Unique_Ref_No, "Unique_Ref_No", "R").Key()
                                             .Col(&T::DDI_Number, "DDI_Number", "R")
                                             .Col(&T::DDI_Tag, "DDI_Tag", "T")
                                             .Col(&T::DDI_Stripped_No, "DDI_Stripped_No", "T")
                                             .Build();
    return shape;
}

// --- Skill_Details ---

TICDSkillDetailsUpdates::TICDSkillDetailsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDSkillDetailsUpdates::TableShape()
{
    using T = TICDSkillDetailsUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Skill_Details")
                                             .Col(&T::Skill_Unique_Ref, "Skill_Unique_Ref", "R").Key()
                                             .Col(&T::Skill_Name, "Skill_Name", "T")
                                             .Col(&T::Skill_Description, "Skill_Description", "T")
                                             .Col(&T::Skill_Priority, "Skill_Priority", "N")
                                             .Col(&T::System_Skill, "System_Skill", "F/R")
                                             .Col(&T::Skill_Process_Type, "Skill_Process_Type", "T/R")
                                             .Build();
    return shape;
}

// --- Agent_Details, Agent_Skills, Agent_Forwarding, Agent_Options ---

TICDAgentDetailsUpdates::TICDAgentDetailsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDAgentDetailsUpdates::TableShape()
{
    using T = TICDAgentDetailsUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Agent_Details")
            .Col(&T::Agent_Unique_Ref, "Agent_Unique_Ref", "R").Key()
            .Col(&T::Permission_Unique, "Permission_Unique", "R")
            .Col(&T::Login_Type, "Login_Type", "R")
            .Col(&T::Login_Name, "Login_Name", "R")
            .Col(&T::Password, "Password", "T")
            .Col(&T::Full_Name, "Full_Name", "T")
            .Col(&T::DDI, "DDI", "T/R")
            .Col(&T::Information_Level, "Information_Level", "N")
            .Col(&T::Security_Level, "Security_Level", "N")
            .Col(&T::Agent_Location, "Agent_Location", "T/R")
            .Col(&T::FWD_NA_Delay, "FWD_NA_Delay", "N'/N")
            .Col(&T::External_Prefix, "External_Prefix", "T/R")
            .Col(&T::Remote_Number, "Remote_Number", "T/R")
            .Col(&T::Mailbox_Number, "Mailbox_Number", "T/R")
            .Col(&T::Mailbox_PIN, "Mailbox_PIN", "T/R")
            .Col(&T::WebDir_Default_Branch, "WebDir_Default_Branch", "T/R")
            .Col(&T::WebDir_Default_Dept, "WebDir_Default_Dept", "T/R")
            .Col(&T::WebDir_WindowsLogin, "WebDir_WindowsLogin", "T/R")
            .Col(&T::WebDir_Extension, "WebDir_Extension", "T/R")
            .Col(&T::Device_Options, "Device_Options", "T/R")
            .UpdateOrder({"Login_Type", "Permission_Unique", "Login_Name", "Password", "Full_Name", "DDI",
                          "Information_Level", "Security_Level", "Agent_Location", "FWD_NA_Delay", "External_Prefix",
                          "Remote_Number", "Mailbox_Number", "Mailbox_PIN", "WebDir_Default_Branch",
                          "WebDir_Default_Dept", "WebDir_WindowsLogin", "WebDir_Extension", "Device_Options"})
            .Build();
    return shape;
}

TICDAgentSkillsUpdates::TICDAgentSkillsUpdates() { UpdateType = dbInsert; }

const TStatementShape& TICDAgentSkillsUpdates::TableShape()
{
    using T = TICDAgentSkillsUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Agent_Skills")
                                             .Col(&T::Agent_Unique_Ref, "Agent_Unique_Ref", "R").Key()
                                             .Col(&T::Skill_Unique_Ref, "Skill_Unique_Ref", "R").Key()
                                             .Col(&T::Skill_Level, "Skill_Level", "N").Always()
                                             .Build();
    return shape;
}

TICDAgentForwardingUpdates::TICDAgentForwardingUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDAgentForwardingUpdates::TableShape()
{
    using T = TICDAgentForwardingUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Agent_Forwarding")
            .Col(&T::Forward_Unique_Ref, "Forward_Unique_Ref", "R").Key()
            .Col(&T::Agent_Unique_Ref, "Agent_Unique_Ref", "R")
            .Col(&T::Forward_Data, "Forward_Data", "T/R")
            .Col(&T::Forward_Description, "Forward_Description", "T")
            .Col(&T::Forward_Type, "Forward_Type", "T/R")
            .Col(&T::Forward_Redirection_Type, "Forward_Redirection_Type", "T/R")
            .Col(&T::Forward_Dest_Type, "Forward_Dest_Type", "T/R")
            .Col(&T::Forward_Destination, "Forward_Destination", "T/R")
            .Build();
    return shape;
}

TICDAgentOptionsUpdates::TICDAgentOptionsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDAgentOptionsUpdates::TableShape()
{
    using T = TICDAgentOptionsUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Agent_Options")
                                             .Col(&T::Agent_Unique_Ref, "Agent_Unique_Ref", "R").Key()
                                             .Col(&T::ICD_Ind, "ICD_Ind", "F/R")
                                             .Col(&T::Hotdesking_Ind, "Hotdesking_Ind", "F/R")
                                             .Col(&T::Hotdesking_Active_Ind, "Hotdesking_Active_Ind", "F/R")
                                             .Col(&T::WEB_Ind, "WEB_Ind", "F/R")
                                             .Col(&T::Console_Ind, "Console_Ind", "F/R")
                                             .Col(&T::Campaign_Ind, "Campaign_Ind", "F/R")
                                             .Col(&T::Mail_Ind, "Mail_Ind", "F/R")
                                             .Col(&T::Voice_Ind, "Voice_Ind", "F/R")
                                             .Col(&T::Script_Ind, "Script_Ind", "F/R")
                                             .Col(&T::Bespoke_App_Ind, "Bespoke_App_Ind", "F/R")
                                             .Build();
    return shape;
}

// --- Queue_Details and its thresholds ---

TICDQueueDetailsUpdates::TICDQueueDetailsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDQueueDetailsUpdates::TableShape()
{
    using T = TICDQueueDetailsUpdates;
    static const TStatementShape shape = [] {
        TShapeBuilder<T> b("Queue_Details");
        b.InsertWithoutColumns()
            .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R").Key()
            .Col(&T::Queue_Name, "Queue_Name", "T")
            .Col(&T::Queue_Type, "Queue_Type", "T/R")
            .Col(&T::Queue_Priority, "Queue_Priority", "N")
            .Col(&T::Queue_Location, "Queue_Location", "T/R")
            .Col(&T::Queue_Process_Type, "Queue_Process_Type", "T/R")
            .Col(&T::In_Service, "In_Service", "R")
            .Col(&T::Distribution_Type, "Distribution_Type", "R")
            .Col(&T::Priority_Routing, "Priority_Routing", "R")
            .Col(&T::Idle_Time, "Idle_Time", "N")
            .Col(&T::Wrapup_Ind, "Wrapup_Ind", "R")
            .Col(&T::Wrapup_Time, "Wrapup_Time", "N")
            .Col(&T::Auto_Unavailable_Ind, "Auto_Unavailable_Ind", "R");
        // Columns 14 to 20: spare texts that only the insert writes.
        for (int i = 1; i <= 7; ++i)
            b.Fixed("Queue_Spare_" + std::to_string(i), i == 6 ? "'RNONE'" : "''", TSQLColumnType::Text, 5);
        b.Col(&T::Voice_Call_Type, "Voice_Call_Type", "R")
            .Col(&T::Hold_Recall_Timer, "Hold_Recall_Timer", "N")
            .Col(&T::Campon_Recall_Timer, "Campon_Recall_Timer", "N")
            .Col(&T::Transfer_Recall_Timer, "Transfer_Recall_Timer", "N")
            .Col(&T::Park_Recall_Timer, "Park_Recall_Timer", "N")
            .Col(&T::Answer_Delay, "Answer_Delay", "N")
            .Col(&T::Queue_Unique_Link, "Queue_Unique_Link", "T/R")
            .Col(&T::Completion_Ind, "Completion_Ind", "F")
            .Col(&T::Completion_Timeout, "Completion_Timeout", "N")
            .Col(&T::Completion_Level, "Completion_Level", "N")
            .Col(&T::Completion_Required_1, "Completion_Required_1", "F")
            .Col(&T::Completion_Group_1, "Completion_Group_1", "T")
            .Col(&T::Completion_Required_2, "Completion_Required_2", "F")
            .Col(&T::Completion_Group_2, "Completion_Group_2", "T")
            .Col(&T::Completion_Required_3, "Completion_Required_3", "F")
            .Col(&T::Completion_Group_3, "Completion_Group_3", "T");
        // Columns 37 to 91: the threshold groups, each three integers and two
        // flags, all 0 and N for a new queue.
        for (const char* group : kQueueThresholdGroups) {
            const std::string g = group;
            b.Fixed(g + "_Threshold", "0", TSQLColumnType::Integer)
                .Fixed(g + "_Font_Colour", "0", TSQLColumnType::Integer)
                .Fixed(g + "_Back_Colour", "0", TSQLColumnType::Integer)
                .Fixed(g + "_Flashing", "'N'", TSQLColumnType::Text, 1)
                .Fixed(g + "_Warning", "'N'", TSQLColumnType::Text, 1);
        }
        b.Col(&T::SLA_AGR_ANS_Time, "SLA_AGR_ANS_Time", "N")
            .Col(&T::GOS1_AGR_ANS_Time, "GOS1_AGR_ANS_Time", "N")
            .Col(&T::GOS2_AGR_ANS_Time, "GOS2_AGR_ANS_Time", "N")
            .Col(&T::GOS1_AGR_Percent_Calls, "GOS1_AGR_Percent_Calls", "N")
            .Col(&T::GOS2_AGR_Percent_Calls, "GOS2_AGR_Percent_Calls", "N")
            .UpdateOrder({"Queue_Name",
                          "Queue_Type",
                          "Queue_Priority",
                          "Queue_Location",
                          "Queue_Process_Type",
                          "In_Service",
                          "Distribution_Type",
                          "Priority_Routing",
                          "Idle_Time",
                          "Wrapup_Ind",
                          "Wrapup_Time",
                          "Auto_Unavailable_Ind",
                          "Voice_Call_Type",
                          "Hold_Recall_Timer",
                          "Campon_Recall_Timer",
                          "Transfer_Recall_Timer",
                          "Park_Recall_Timer",
                          "Answer_Delay",
                          "Completion_Ind",
                          "Completion_Timeout",
                          "Completion_Level",
                          "Completion_Required_1",
                          "Completion_Group_1",
                          "Completion_Required_2",
                          "Completion_Group_2",
                          "Completion_Required_3",
                          "Completion_Group_3",
                          "Queue_Unique_Link",
                          "SLA_AGR_ANS_Time",
                          "GOS1_AGR_ANS_Time",
                          "GOS2_AGR_ANS_Time",
                          "GOS1_AGR_Percent_Calls",
                          "GOS2_AGR_Percent_Calls"});
        return b.Build();
    }();
    return shape;
}

void TICDQueueThresholdUpdates::BuildSQL(std::string& text)
{
    text.clear();
    if (UpdateType != dbUpdate) return;
    // A type outside the eleven groups names no group; the database refuses
    // the statement.
    const std::string g = ThresholdType >= 0 && ThresholdType <= 10 ? kQueueThresholdGroups[ThresholdType] : "";
    text = "update Queue_Details set " + g + "_Threshold = " + IntToSQL(Threshold) + ", " + g +
           "_Font_Colour = " + IntToSQL(FontColour) + ", " + g + "_Back_Colour = " + IntToSQL(BackColour) + ", " +
           g + "_Flashing = '" + BoolToYN(Flashing) + "', " + g + "_Warning = '" + BoolToYN(Warning) +
           "' where Queue_Unique_Ref = " + common::SQLQuoted(Queue_Unique_Ref.str());
}

// --- Queue_Overflow_Details, Queue_Skills ---

TICDQueueOverflowUpdates::TICDQueueOverflowUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDQueueOverflowUpdates::TableShape()
{
    using T = TICDQueueOverflowUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Queue_Overflow_Details")
            .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R")
            .Col(&T::Overflow_Type, "Overflow_Type", "R")
            .Col(&T::Queue_Code_Idx, "Queue_Code_Idx", "R").Key()
            .Col(&T::Overflow_Destination_Type, "Overflow_Destination_Type", "R")
            .Col(&T::Overflow_Destination, "Overflow_Destination", "R")
            .Col(&T::Overflow_Data, "Overflow_Data", "N")
            .Build();
    return shape;
}

TICDQueueSkillsUpdates::TICDQueueSkillsUpdates() { UpdateType = dbInsert; }

const TStatementShape& TICDQueueSkillsUpdates::TableShape()
{
    using T = TICDQueueSkillsUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Queue_Skills")
                                             .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R").Key()
                                             .Col(&T::Skill_Unique_Ref, "Skill_Unique_Ref", "R").Key()
                                             .Col(&T::Skill_Level, "Skill_Level", "N").Always()
                                             .Build();
    return shape;
}

// --- Reason_Codes, Reason_Code_Type ---

TICDReasonCodesUpdates::TICDReasonCodesUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDReasonCodesUpdates::TableShape()
{
    using T = TICDReasonCodesUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Reason_Codes")
                                             .Col(&T::Reason_Unique_Ref, "Reason_Unique_Ref", "R").Key()
                                             .Col(&T::Reason_Type, "Reason_Type", "T/R")
                                             .Col(&T::Reason_Code, "Reason_Code", "T/R")
                                             .Col(&T::Reason_Description, "Reason_Description", "T")
                                             .Col(&T::Reason_Permanent, "Reason_Permanent", "R")
                                             .Col(&T::Reason_Value, "Reason_Value", "N/N'")
                                             .Build();
    return shape;
}

TICDReasonCodeTypeUpdates::TICDReasonCodeTypeUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDReasonCodeTypeUpdates::TableShape()
{
    using T = TICDReasonCodeTypeUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Reason_Code_Type")
                                             .InsertHead("insert into Reason_Code_Type (Type,Description)  values(")
                                             .Col(&T::Type, "Type", "T/R").KeyPlus()
                                             .Col(&T::Description, "Description", "T")
                                             .Build();
    return shape;
}

// --- Site_Details, Default_details ---

TICDSiteDetailsUpdates::TICDSiteDetailsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDSiteDetailsUpdates::TableShape()
{
    using T = TICDSiteDetailsUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Site_Details")
                                             .SingleRow()
                                             .Col(&T::Company_Name, "Company_Name", "T")
                                             .Col(&T::User_Name, "User_Name", "T")
                                             .Col(&T::Product_Name, "Product_Name", "T")
                                             .Col(&T::Version, "Version", "T")
                                             .Col(&T::Major, "Major", "N")
                                             .Col(&T::Minor, "Minor", "N")
                                             .Build();
    return shape;
}

TICDDefaultDetailsUpdates::TICDDefaultDetailsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDefaultDetailsUpdates::TableShape()
{
    using T = TICDDefaultDetailsUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Default_details")
            .SingleRow()
            .InsertHead(
                "insert into Default_details (Security_Level,Auto_Unavailable,Offer_Delay,Answer_Delay,Wrapup_Time,"
                "Auto_Available,Music_On_Hold,Main_Device_Group,Default_Redirection_Type,Default_Redirection_Dest,"
                "External_Prefix,Default_Forward_Delay,Voice_Mail_FWD_Dest,Voice_Location,Queue_Priority_Ind,"
                "IQP_Threshold,IQP_Threshold_Message_ID,EAT_Min_Threshold,EAT_Min_Threshold_Message_ID,"
                "EAT_Max_Threshold,EAT_Max_Threshold_Message_ID,Default_Filter_Priority,Console_Answer_Delay,"
                "Low_Disk_Threshold,Default_Service_Unique,Data_Answer_Delay,Campaign_Server_Name,"
                "WebCollab_Server_Name,WebChat_Server_Name,InboundScript_Server_Name,Web_Directory_Server_Name,"
                "Default_BHDevice_Type,Default_BHDevice_Number,Min_Int_Device_Digit_Size,Max_Int_Device_Digit_Size,"
                " FAC_Code, CMC_Code, External_International_Prefix, External_Area_Code) values(")
            .Col(&T::Security_Level, "Security_Level", "N")
            .Col(&T::Auto_Unavailable, "Auto_Unavailable", "R")
            .Col(&T::Offer_Delay, "Offer_Delay", "N")
            .Col(&T::Answer_Delay, "Answer_Delay", "N")
            .Col(&T::Wrapup_Time, "Wrapup_Time", "N")
            .Col(&T::Auto_Available, "Auto_Available", "R")
            .Col(&T::Music_On_Hold, "Music_On_Hold", "R")
            .Col(&T::Main_Device_Group, "Main_Device_Group", "R")
            .Col(&T::Default_Redirection_Type, "Default_Redirection_Type", "R")
            .Col(&T::Default_Redirection_Dest, "Default_Redirection_Dest", "R")
            .Col(&T::External_Prefix, "External_Prefix", "R")
            .Col(&T::Default_Forward_Delay, "Default_Forward_Delay", "N")
            .Col(&T::Voice_Mail_FWD_Dest, "Voice_Mail_FWD_Dest", "R")
            .Col(&T::Voice_Location, "Voice_Location", "R")
            .Col(&T::Queue_Priority_Ind, "Queue_Priority_Ind", "R")
            .Col(&T::IQP_Threshold, "IQP_Threshold", "N")
            .Col(&T::IQP_Threshold_Message_ID, "IQP_Threshold_Message_ID", "R")
            .Col(&T::EAT_Min_Threshold, "EAT_Min_Threshold", "N")
            .Col(&T::EAT_Min_Threshold_Message_ID, "EAT_Min_Threshold_Message_ID", "R")
            .Col(&T::EAT_Max_Threshold, "EAT_Max_Threshold", "N")
            .Col(&T::EAT_Max_Threshold_Message_ID, "EAT_Max_Threshold_Message_ID", "R")
            .Col(&T::Default_Filter_Priority, "Default_Filter_Priority", "N")
            .Col(&T::Console_Answer_Delay, "Console_Answer_Delay", "N")
            .Col(&T::Low_Disk_Threshold, "Low_Disk_Threshold", "N")
            .Col(&T::Default_Service_Unique, "Default_Service_Unique", "R")
            .Col(&T::Data_Answer_Delay, "Data_Answer_Delay", "N")
            .Col(&T::Campaign_Server_Name, "Campaign_Server_Name", "R")
            .Col(&T::WebCollab_Server_Name, "WebCollab_Server_Name", "R")
            .Col(&T::WebChat_Server_Name, "WebChat_Server_Name", "R")
            .Col(&T::InboundScript_Server_Name, "InboundScript_Server_Name", "R")
            .Col(&T::Web_Directory_Server_Name, "Web_Directory_Server_Name", "R")
            .Col(&T::Default_BHDevice_Type, "Default_BHDevice_Type", "R").SetAs(", Default_BHDevice_Type  = ")
            .Col(&T::Default_BHDevice_Number, "Default_BHDevice_Number", "R")
            .Col(&T::Min_Int_Device_Digit_Size, "Min_Int_Device_Digit_Size", "N")
            .Col(&T::Max_Int_Device_Digit_Size, "Max_Int_Device_Digit_Size", "N")
            .Col(&T::FAC_Code, "FAC_Code", "R")
            .Col(&T::CMC_Code, "CMC_Code", "R")
            .Col(&T::External_International_Prefix, "External_International_Prefix", "R")
            .Col(&T::External_Area_Code, "External_Area_Code", "R")
            .Col(&T::Resource_Group_Unique, "Resource_Group_Unique", "R").UpdateOnly()
            .SetAs(", Resource_Group_Unique  = ")
            .Col(&T::Access_Group_Unique, "Access_Group_Unique", "R").UpdateOnly()
            .UpdateOrder({"Security_Level",
                          "Auto_Unavailable",
                          "Offer_Delay",
                          "Answer_Delay",
                          "Wrapup_Time",
                          "Auto_Available",
                          "Music_On_Hold",
                          "Main_Device_Group",
                          "Default_Redirection_Type",
                          "Default_Redirection_Dest",
                          "External_Prefix",
                          "Default_Forward_Delay",
                          "Voice_Mail_FWD_Dest",
                          "Voice_Location",
                          "Queue_Priority_Ind",
                          "IQP_Threshold",
                          "IQP_Threshold_Message_ID",
                          "EAT_Min_Threshold",
                          "EAT_Min_Threshold_Message_ID",
                          "EAT_Max_Threshold",
                          "EAT_Max_Threshold_Message_ID",
                          "Default_Filter_Priority",
                          "Console_Answer_Delay",
                          "Low_Disk_Threshold",
                          "Default_Service_Unique",
                          "Data_Answer_Delay",
                          "Campaign_Server_Name",
                          "WebCollab_Server_Name",
                          "WebChat_Server_Name",
                          "InboundScript_Server_Name",
                          "Web_Directory_Server_Name",
                          "Min_Int_Device_Digit_Size",
                          "Max_Int_Device_Digit_Size",
                          "Resource_Group_Unique",
                          "Access_Group_Unique",
                          "Default_BHDevice_Type",
                          "Default_BHDevice_Number",
                          "FAC_Code",
                          "CMC_Code",
                          "External_International_Prefix",
                          "External_Area_Code"})
            .Build();
    return shape;
}

// --- Main_Device_Group_List ---

TICDMainDevicesUpdates::TICDMainDevicesUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDMainDevicesUpdates::TableShape()
{
    using T = TICDMainDevicesUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Main_Device_Group_List")
            .Col(&T::Device_Unique_Ref, "Device_Unique_Ref", "R").Key()
            .Col(&T::Device_Name, "Device_Name", "T")
            .Col(&T::Device_Type, "Device_Type", "T")
            .Col(&T::Resource_Group_Unique, "Resource_Group_Unique", "T/R").SetAs(", Resource_Group_Unique  = ")
            .Col(&T::Access_Group_Unique, "Access_Group_Unique", "T/R")
            .Col(&T::Sync_ID, "Sync_ID", "T/R")
            .Col(&T::Partition_ID, "Partition_ID", "T/R")
            .Build();
    return shape;
}

// --- Out_Of_Hours, Out_Of_Hours_Details ---

TICDBHHeaderUpdates::TICDBHHeaderUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDBHHeaderUpdates::TableShape()
{
    using T = TICDBHHeaderUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Out_Of_Hours")
            .InsertHead("Insert into Out_Of_Hours (BH_Unique_Ref,Queue_Unique_Ref,Day_Type,Day_Desc,Date_Time,Type) "
                        "values(")
            .UpdateHead("Update Out_Of_Hours Set ")
            .DeleteHead("Delete from Out_Of_Hours")
            .Col(&T::BH_Unique_Ref, "BH_Unique_Ref", "R").KeyPlus()
            .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R")
            .Col(&T::Day_Type, "Day_Type", "N")
            .Col(&T::Day_Desc, "Day_Desc", "R")
            .Col(&T::Date_Time, "Date_Time", "D")
            .Col(&T::Type, "Type", "R")
            .Build();
    return shape;
}

TICDBHItemUpdates::TICDBHItemUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDBHItemUpdates::TableShape()
{
    using T = TICDBHItemUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Out_Of_Hours_Details")
                                             .Col(&T::BHI_Unique_Ref, "BHI_Unique_Ref", "R").KeyPlus()
                                             .Col(&T::BH_Unique_Ref, "BH_Unique_Ref", "R")
                                             .Col(&T::Reason_Unique_Ref, "Reason_Unique_Ref", "R")
                                             .Col(&T::Break_Date, "Break_Date", "D")
                                             .Col(&T::From_Time, "From_Time", "H").Always()
                                             .Col(&T::To_Time, "To_Time", "H").Always()
                                             .Col(&T::Destination_Type, "Destination_Type", "R")
                                             .Col(&T::Destination, "Destination", "R")
                                             .Build();
    return shape;
}

// --- Page_Group ---

TICDPageGroupUpdates::TICDPageGroupUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDPageGroupUpdates::TableShape()
{
    using T = TICDPageGroupUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Page_Group")
                                             .InsertHead("insert into Page_Group (Group_No, Group_Description) values(")
                                             .Col(&T::Group_No, "Group_No", "N/I").KeyPlus()
                                             .Col(&T::Group_Description, "Group_Description", "T")
                                             .Build();
    return shape;
}

// --- Queue_Filters, Queue_Filter_Items, Queue_Messages ---

TICDQueueFiltersUpdates::TICDQueueFiltersUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDQueueFiltersUpdates::TableShape()
{
    using T = TICDQueueFiltersUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Queue_Filters")
                                             .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R")
                                             .Col(&T::Filter_Unique_Ref, "Filter_Unique_Ref", "R").KeyPlus()
                                             .Col(&T::Filter_Seq, "Filter_Seq", "N")
                                             .Col(&T::Filter_Type, "Filter_Type", "R")
                                             .Col(&T::Filter_Desc, "Filter_Desc", "T")
                                             .Col(&T::Filter_Process_Type, "Filter_Process_Type", "T")
                                             .Build();
    return shape;
}

TICDQueueFilterItemsUpdates::TICDQueueFilterItemsUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDQueueFilterItemsUpdates::TableShape()
{
    using T = TICDQueueFilterItemsUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Queue_Filter_Items")
            .Col(&T::Filter_Unique_Ref, "Filter_Unique_Ref", "R")
            .Col(&T::Filter_Item_Unique_Ref, "Filter_Item_Unique_Ref", "R").KeyPlus()
            .Col(&T::Item_Seq, "Item_Seq", "N")
            .Col(&T::Filter_Data, "Filter_Data", "T")
            .Col(&T::Route_Tag, "Route_Tag", "T")
            .Col(&T::Filter_Priority, "Filter_Priority", "N")
            .Col(&T::Data_Content, "Data_Content", "T")
            .Col(&T::Salutation, "Salutation", "T")
            .Col(&T::Resource_Group_Unique, "Resource_Group_Unique", "T").SetAs(", Resource_Group_Unique  = ")
            .ParentKey({"Filter_Unique_Ref", "Item_Seq"})
            .Build();
    return shape;
}

void TICDQueueFilterItemsUpdates::BuildSQL(std::string& text)
{
    if (UpdateType == dbDelete && DeleteByParent) {
        text = "delete from Queue_Filter_Items where Filter_Unique_Ref = " + common::SQLQuoted(Filter_Unique_Ref.str()) +
               "and Item_Seq = " + IntToSQL(Item_Seq);
        return;
    }
    TShapedParentUpdate::BuildSQL(text);
}

TICDQueueMessagesUpdates::TICDQueueMessagesUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDQueueMessagesUpdates::TableShape()
{
    using T = TICDQueueMessagesUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Queue_Messages")
            .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R").Key()
            .Col(&T::Message_Unique_Ref, "Message_Unique_Ref", "R").Key()
            .Col(&T::Message_Type, "Message_Type", "T/R")
            .Col(&T::Message_Description, "Message_Description", "T")
            .Col(&T::Play_Interval, "Play_Interval", "N")
            .DeleteKeys({"Queue_Unique_Ref", "Message_Unique_Ref", "Message_Type", "Play_Interval"})
            .Build();
    return shape;
}

}  // namespace server
