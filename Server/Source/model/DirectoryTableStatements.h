// Statements of the tables of directory groups with their numbers and
// allocations, completion groups and codes, call completion details, contact
// properties and items, message groups and items, presence and contact
// statuses, and the directory's regions, branches, departments and branch
// queues. Conventions as in RoutingTableStatements.h.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordBinding.h"
#include "Server/Source/model/TStatementShape.h"
#include "common/sql/ContactStatements.h"

namespace server {

// The contact tables' own statements are shared with the directory service.
using common::TContactItemUpdates;
using common::TICDDirectoryGroupNumberUpdates;

class TContactProperty;
class TDirectoryRegion;
class TDirectoryBranch;
class TDirectoryDepartment;
class TPresenceStatus;
class TContactStatus;
class TICDCompletionGroup;
class TMessageGroup;
class TMessageGroupItem;

class TICDDirectoryGroupUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDDirectoryGroupUpdates)
    TFixedText<9> Directory_Group_Unique_Ref;
    TFixedText<30> Directory_Group_Name;
    TFixedText<50> Directory_Group_Description;
    TFixedText<5> Directory_Group_Type;
    TFixedText<9> Directory_Group_Location;
};

class TICDDirectoryGroupAllocationUpdates : public TShapedParentUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDDirectoryGroupAllocationUpdates)
    TFixedText<9> Allocation_Unique_Ref;
    TFixedText<9> Directory_Group_Unique_Ref;
    TFixedText<5> Group_Allocation_Type;
    TFixedText<9> Allocation_Ref;
};

class TICDCompletionGroupUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDCompletionGroupUpdates, TICDCompletionGroup)
    TFixedText<9> Completion_Unique_Ref;
    TFixedText<30> Completion_Name;
    TFixedText<50> Completion_Description;
    TFixedText<1> Completion_Multi_Selection;
};

// A link of a reason code to a completion group; its update has no column
// to write (the database refuses it).
class TICDCompletionGroupCodeUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDCompletionGroupCodeUpdates)
    TFixedText<9> Reason_Unique_Ref;
    TFixedText<9> Completion_Unique_Ref;
};

// A row of Call_Details_004 in the logging database; RecordNo starts at -1.
class TICDCallCompletionDetailsUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDCallCompletionDetailsUpdates)
    int32_t RecordNo = -1;
    TDateTime Date_Time;
    TFixedText<16> Call;
    int32_t Group_ID = 0;
    TFixedText<9> Group_Unique_Ref;
    TFixedText<9> Reason_Unique_Ref;
    TFixedText<9> Queue_Unique_Ref;
    int32_t Queue_Completion_Level = 0;
    int32_t Completion_Level = 0;
};

class TContactPropertyUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TContactPropertyUpdates, TContactProperty)
    TFixedText<9> Contact_Property_Ref;
    TFixedText<40> Property_Name;
    int32_t Property_Size = 0;
    TFixedText<1> Keyword_Search_Ind;
    TFixedText<1> Permanent_Ind;
};

// Message_Timeout is not supplied when it holds -2 (-1 is an ordinary
// value); the insert writes it unchanged.
class TMessageGroupUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TMessageGroupUpdates, TMessageGroup)
    TFixedText<9> Message_Group_Unique;
    TFixedText<50> Message_Description;
    TFixedText<5> Message_Category;
    TFixedText<5> Message_Type;
    int32_t Message_Timeout = 0;
    int32_t Display_Seq = 0;
    TFixedText<100> Display_Name;
    TFixedText<1> Display_Auto_Open;
};

class TMessageGroupItemUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TMessageGroupItemUpdates, TMessageGroupItem)
    TFixedText<9> Message_Group_Unique;
    TFixedText<9> Message_Item_Unique;
    int32_t Display_Seq = 0;
    int32_t Message_Priority = 0;
    TFixedText<100> Display_Name;
    TFixedText<255> Default_Content;
    TFixedText<1> Allow_FFT;
};

class TPresenceStatusUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TPresenceStatusUpdates, TPresenceStatus)
    TFixedText<9> Presence_Status_Ref;
    TFixedText<5> Presence_Status_Type;
    int32_t Display_Seq = 0;
    int32_t Presence_Priority = 0;
    TFixedText<100> Display_Name;
    TFixedText<1> DND;
    TFixedText<1> Allow_FFT;
    TFixedText<1> Expiry_Date;
    TFixedText<1> Expiry_Time;
    TFixedText<1> Default_Contact_No;
    TFixedText<1> Auto_Redirect;
};

// Event_TDS is not supplied when 0; Expiry_TDS starts at 1.0 and is not
// supplied when exactly 1.0, so that 0 can be stored as an expiry.
class TContactStatusUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TContactStatusUpdates, TContactStatus)
    TFixedText<9> Contact_Status_Ref;
    TFixedText<9> Contact_Unique_Ref;
    TFixedText<9> Presence_Status_Ref;
    TDateTime Event_TDS;
    TFixedText<5> Presence_Status_Type;
    TFixedText<255> Status_Information;
    TFixedText<1> DND;
    TDateTime Expiry_TDS;
    TFixedText<40> Default_Contact_No;
};

class TDirectoryRegionUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TDirectoryRegionUpdates, TDirectoryRegion)
    TFixedText<9> Dir_Region_Ref;
    TFixedText<40> Region_Name;
    TFixedText<40> Voicemail_Dest;
};

class TDirectoryBranchUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TDirectoryBranchUpdates, TDirectoryBranch)
    TFixedText<9> Dir_Branch_Ref;
    TFixedText<9> Dir_Region_Ref;
    TFixedText<40> Branch_Name;
    TFixedText<4> Branch_Code;
};

class TDirectoryDepartmentUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TDirectoryDepartmentUpdates, TDirectoryDepartment)
    TFixedText<9> Dir_Dept_Ref;
    TFixedText<9> Dir_Branch_Ref;
    TFixedText<40> Dept_Name;
    TFixedText<9> Dept_URL_Ref;
    TFixedText<255> Dept_Notes;
    int32_t Dept_Priority = 0;
};

// A queue of a directory branch (the class name keeps its spelling).
class TDirectoryBrachQueueUpdates : public TShapedParentUpdate {
public:
    ICD_SHAPED_STATEMENT(TDirectoryBrachQueueUpdates)
    TFixedText<9> Dir_Branch_Ref;
    TFixedText<9> Queue_Unique_Ref;
};

}  // namespace server
