// Statements of the configuration tables of agents, queues, skills, devices,
// queue filters, reason codes, the site, the system defaults, business hours,
// page groups and the CLI and DDI number lists: one class per table, each
// holding one field per column (named after the column) and building the
// insert, the update of the supplied columns or the delete of one row.
//
// A new object starts with the action dbNone and every non-key field not
// supplied (text TAB, integer -1, date-time 0), unless its class says
// otherwise. The creator sets the action, the key fields and the fields it
// means to write, and hands the object on (see TICDDatabaseUpdateItem).
// One thread at a time; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordBinding.h"
#include "Server/Source/model/TStatementShape.h"

namespace server {

class TICDStaticDetails;
class TICDBHBreak;
class TICDBHBreakItem;
class TICDQueueFilter;
class TICDQueueFilterItem;
class TICDQueueMessageDetails;
class TICDAgentDetails;
class TICDCLINumber;
class TICDDDINumber;
class TICDAgentForwarding;
class TICDAgentOptions;
class TICDAgentSkill;
class TICDDeviceDetails;
class TICDPageGroupDetails;
class TICDReasonCodeDetails;
class TICDQueueDetails;
class TICDQueueOverflow;
class TICDQueueSkill;
class TICDSkillDetails;

class TICDCLINumbersUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDCLINumbersUpdates, TICDCLINumber)
    TFixedText<9> Unique_Ref_No;
    TFixedText<40> CLI_Number;
    TFixedText<30> CLI_Tag;
    TFixedText<50> CLI_Ref_Data;
    TFixedText<40> CLI_Stripped_No;
};

class TICDDDINumbersUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDDDINumbersUpdates, TICDDDINumber)
    TFixedText<9> Unique_Ref_No;
    TFixedText<40> DDI_Number;
    TFixedText<30> DDI_Tag;
    TFixedText<40> DDI_Stripped_No;
};

class TICDSkillDetailsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDSkillDetailsUpdates, TICDSkillDetails)
    TFixedText<9> Skill_Unique_Ref;
    TFixedText<30> Skill_Name;
    TFixedText<50> Skill_Description;
    int32_t Skill_Priority = 0;
    TFixedText<1> System_Skill;
    TFixedText<5> Skill_Process_Type;
};

class TICDAgentDetailsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDAgentDetailsUpdates, TICDAgentDetails)
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<9> Permission_Unique;
    TFixedText<5> Login_Type;
    TFixedText<40> Login_Name;
    TFixedText<20> Password;
    TFixedText<50> Full_Name;
    TFixedText<40> DDI;
    int32_t Information_Level = 0;
    int32_t Security_Level = 0;
    TFixedText<40> Agent_Location;
    int32_t FWD_NA_Delay = 0;
    TFixedText<40> External_Prefix;
    TFixedText<40> Remote_Number;
    TFixedText<40> Mailbox_Number;
    TFixedText<40> Mailbox_PIN;
    TFixedText<9> WebDir_Default_Branch;
    TFixedText<9> WebDir_Default_Dept;
    TFixedText<30> WebDir_WindowsLogin;
    TFixedText<40> WebDir_Extension;
    TFixedText<5> Device_Options;
};

// No constructor defaults of its own: starts as dbInsert with every field
// zero. The update always writes Skill_Level.
class TICDAgentSkillsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDAgentSkillsUpdates, TICDAgentSkill)
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<9> Skill_Unique_Ref;
    int32_t Skill_Level = 0;
};

class TICDAgentForwardingUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDAgentForwardingUpdates, TICDAgentForwarding)
    TFixedText<9> Forward_Unique_Ref;
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<40> Forward_Data;
    TFixedText<30> Forward_Description;
    TFixedText<5> Forward_Type;
    TFixedText<5> Forward_Redirection_Type;
    TFixedText<5> Forward_Dest_Type;
    TFixedText<40> Forward_Destination;
};

class TICDAgentOptionsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDAgentOptionsUpdates, TICDAgentOptions)
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<1> ICD_Ind;
    TFixedText<1> Hotdesking_Ind;
    TFixedText<1> Hotdesking_Active_Ind;
    TFixedText<1> WEB_Ind;
    TFixedText<1> Console_Ind;
    TFixedText<1> Campaign_Ind;
    TFixedText<1> Mail_Ind;
    TFixedText<1> Voice_Ind;
    TFixedText<1> Script_Ind;
    TFixedText<1> Bespoke_App_Ind;
};

// Queue_Details, inserted without a column list: 96 values by position. The
// fields are the columns the server writes; the seven spare text columns and
// the eleven threshold groups get fixed values from the insert (the
// thresholds are changed by TICDQueueThresholdUpdates only).
class TICDQueueDetailsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDQueueDetailsUpdates, TICDQueueDetails)
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<30> Queue_Name;
    TFixedText<5> Queue_Type;
    int32_t Queue_Priority = 0;
    TFixedText<40> Queue_Location;
    TFixedText<5> Queue_Process_Type;
    TFixedText<1> In_Service;
    TFixedText<1> Distribution_Type;
    TFixedText<1> Priority_Routing;
    int32_t Idle_Time = 0;
    TFixedText<1> Wrapup_Ind;
    int32_t Wrapup_Time = 0;
    TFixedText<1> Auto_Unavailable_Ind;
    TFixedText<1> Voice_Call_Type;
    int32_t Hold_Recall_Timer = 0;
    int32_t Campon_Recall_Timer = 0;
    int32_t Transfer_Recall_Timer = 0;
    int32_t Park_Recall_Timer = 0;
    int32_t Answer_Delay = 0;
    TFixedText<40> Queue_Unique_Link;
    TFixedText<1> Completion_Ind;
    int32_t Completion_Timeout = 0;
    int32_t Completion_Level = 0;
    TFixedText<1> Completion_Required_1;
    TFixedText<9> Completion_Group_1;
    TFixedText<1> Completion_Required_2;
    TFixedText<9> Completion_Group_2;
    TFixedText<1> Completion_Required_3;
    TFixedText<9> Completion_Group_3;
    int32_t SLA_AGR_ANS_Time = 0;
    int32_t GOS1_AGR_ANS_Time = 0;
    int32_t GOS2_AGR_ANS_Time = 0;
    int32_t GOS1_AGR_Percent_Calls = 0;
    int32_t GOS2_AGR_Percent_Calls = 0;
};

// The eleven threshold groups of Queue_Details, in ThresholdType order.
inline constexpr const char* kQueueThresholdGroups[11] = {
    "Calls_Waiting_Limit", "Ring_Average_Wait", "Ring_Longest_Wait", "Current_Calls",
    "Logged_In_Agents",    "Free_Agents",       "Average_Talk",      "Longest_Talk",
    "Answered_Calls",      "Abandoned_Calls",   "Active_Long_Ring",
};

// The five columns of one threshold group of a queue; only dbUpdate yields a
// statement, which writes all five every time.
class TICDQueueThresholdUpdates : public TICDDatabaseUpdateItem {
public:
    TDBUpdateType UpdateType = dbNone;
    TFixedText<9> Queue_Unique_Ref;
    int32_t ThresholdType = 0;  // 0 Calls_Waiting_Limit ... 10 Active_Long_Ring
    int32_t Threshold = 0;
    int32_t FontColour = 0;
    int32_t BackColour = 0;
    bool Flashing = false;
    bool Warning = false;

    void BuildSQL(std::string& text) override;
    bool RowsWritten(std::string& table, std::string& where) override;
};

class TICDQueueOverflowUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDQueueOverflowUpdates, TICDQueueOverflow)
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<5> Overflow_Type;
    TFixedText<14> Queue_Code_Idx;
    TFixedText<5> Overflow_Destination_Type;
    TFixedText<40> Overflow_Destination;
    int32_t Overflow_Data = 0;
};

// No constructor defaults of its own (as TICDAgentSkillsUpdates).
class TICDQueueSkillsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDQueueSkillsUpdates, TICDQueueSkill)
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<9> Skill_Unique_Ref;
    int32_t Skill_Level = 0;
};

class TICDReasonCodesUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDReasonCodesUpdates, TICDReasonCodeDetails)
    TFixedText<9> Reason_Unique_Ref;
    TFixedText<3> Reason_Type;
    TFixedText<5> Reason_Code;
    TFixedText<50> Reason_Description;
    TFixedText<1> Reason_Permanent;
    int32_t Reason_Value = 0;
};

class TICDReasonCodeTypeUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDReasonCodeTypeUpdates)
    TFixedText<3> Type;
    TFixedText<50> Description;
};

// The one row of Site_Details: no WHERE clause; the delete empties the table.
class TICDSiteDetailsUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDSiteDetailsUpdates)
    TFixedText<50> Company_Name;
    TFixedText<50> User_Name;
    TFixedText<50> Product_Name;
    TFixedText<10> Version;
    int32_t Major = 0;
    int32_t Minor = 0;
};

// The one row of Default_details: 39 columns by name in the insert and two
// more that only the update writes.
class TICDDefaultDetailsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDDefaultDetailsUpdates, TICDStaticDetails)
    int32_t Security_Level = 0;
    TFixedText<1> Auto_Unavailable;
    int32_t Offer_Delay = 0;
    int32_t Answer_Delay = 0;
    int32_t Wrapup_Time = 0;
    TFixedText<1> Auto_Available;
    TFixedText<1> Music_On_Hold;
    TFixedText<40> Main_Device_Group;
    TFixedText<5> Default_Redirection_Type;
    TFixedText<40> Default_Redirection_Dest;
    TFixedText<20> External_Prefix;
    int32_t Default_Forward_Delay = 0;
    TFixedText<40> Voice_Mail_FWD_Dest;
    TFixedText<40> Voice_Location;
    TFixedText<1> Queue_Priority_Ind;
    int32_t IQP_Threshold = 0;
    TFixedText<9> IQP_Threshold_Message_ID;
    int32_t EAT_Min_Threshold = 0;
    TFixedText<9> EAT_Min_Threshold_Message_ID;
    int32_t EAT_Max_Threshold = 0;
    TFixedText<9> EAT_Max_Threshold_Message_ID;
    int32_t Default_Filter_Priority = 0;
    int32_t Console_Answer_Delay = 0;
    int32_t Low_Disk_Threshold = 0;
    TFixedText<9> Default_Service_Unique;
    int32_t Data_Answer_Delay = 0;
    TFixedText<50> Campaign_Server_Name;
    TFixedText<50> WebCollab_Server_Name;
    TFixedText<50> WebChat_Server_Name;
    TFixedText<50> InboundScript_Server_Name;
    TFixedText<50> Web_Directory_Server_Name;
    TFixedText<5> Default_BHDevice_Type;
    TFixedText<9> Default_BHDevice_Number;
    int32_t Min_Int_Device_Digit_Size = 0;
    int32_t Max_Int_Device_Digit_Size = 0;
    TFixedText<17> FAC_Code;
    TFixedText<17> CMC_Code;
    TFixedText<20> External_International_Prefix;
    TFixedText<5> External_Area_Code;
    TFixedText<9> Resource_Group_Unique;
    TFixedText<9> Access_Group_Unique;
};

class TICDMainDevicesUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDMainDevicesUpdates, TICDDeviceDetails)
    TFixedText<9> Device_Unique_Ref;
    TFixedText<40> Device_Name;
    TFixedText<5> Device_Type;
    TFixedText<9> Resource_Group_Unique;
    TFixedText<9> Access_Group_Unique;
    TFixedText<36> Sync_ID;
    TFixedText<36> Partition_ID;
};

class TICDBHHeaderUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDBHHeaderUpdates, TICDBHBreak)
    TFixedText<9> BH_Unique_Ref;
    TFixedText<9> Queue_Unique_Ref;
    int32_t Day_Type = 0;
    TFixedText<40> Day_Desc;
    TDateTime Date_Time;
    TFixedText<5> Type;
};

// From_Time and To_Time are times of day, written by every update.
class TICDBHItemUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDBHItemUpdates, TICDBHBreakItem)
    TFixedText<9> BHI_Unique_Ref;
    TFixedText<9> BH_Unique_Ref;
    TFixedText<9> Reason_Unique_Ref;
    TDateTime Break_Date;
    TDateTime From_Time;
    TDateTime To_Time;
    TFixedText<5> Destination_Type;
    TFixedText<40> Destination;
};

class TICDPageGroupUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDPageGroupUpdates, TICDPageGroupDetails)
    int32_t Group_No = 0;
    TFixedText<40> Group_Description;
};

class TICDQueueFiltersUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDQueueFiltersUpdates, TICDQueueFilter)
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<9> Filter_Unique_Ref;
    int32_t Filter_Seq = 0;
    TFixedText<5> Filter_Type;
    TFixedText<50> Filter_Desc;
    TFixedText<5> Filter_Process_Type;
};

// With DeleteByParent the delete selects by filter and item sequence.
class TICDQueueFilterItemsUpdates : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TICDQueueFilterItemsUpdates, TICDQueueFilterItem)
    TFixedText<9> Filter_Unique_Ref;
    TFixedText<9> Filter_Item_Unique_Ref;
    int32_t Item_Seq = 0;
    TFixedText<40> Filter_Data;
    TFixedText<30> Route_Tag;
    int32_t Filter_Priority = 0;
    TFixedText<255> Data_Content;
    TFixedText<255> Salutation;
    TFixedText<9> Resource_Group_Unique;

    void BuildSQL(std::string& text) override;
};

// The update selects by queue and message, the delete also by message type
// and play interval.
class TICDQueueMessagesUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDQueueMessagesUpdates, TICDQueueMessageDetails)
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<9> Message_Unique_Ref;
    TFixedText<5> Message_Type;
    TFixedText<50> Message_Description;
    int32_t Play_Interval = 0;
};

}  // namespace server
