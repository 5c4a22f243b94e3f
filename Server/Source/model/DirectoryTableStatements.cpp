#include "Server/Source/model/DirectoryTableStatements.h"

#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/model/TICDCompletionGroup.h"

namespace server {

TICDDirectoryGroupUpdates::TICDDirectoryGroupUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDirectoryGroupUpdates::TableShape()
{
    using T = TICDDirectoryGroupUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Directory_Groups")
            .Col(&T::Directory_Group_Unique_Ref, "Directory_Group_Unique_Ref", "R").KeyPlus()
            .Col(&T::Directory_Group_Name, "Directory_Group_Name", "R")
            .Col(&T::Directory_Group_Description, "Directory_Group_Description", "T")
            .Col(&T::Directory_Group_Type, "Directory_Group_Type", "T")
            .Col(&T::Directory_Group_Location, "Directory_Group_Location", "T")
            .Build();
    return shape;
}

TICDDirectoryGroupNumberUpdates::TICDDirectoryGroupNumberUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDirectoryGroupNumberUpdates::TableShape()
{
    using T = TICDDirectoryGroupNumberUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Directory_Group_Numbers")
            .Col(&T::Directory_Group_Number_Ref, "Directory_Group_Number_Ref", "R").KeyPlus()
            .Col(&T::Directory_Group_Unique_Ref, "Directory_Group_Unique_Ref", "R")
            .Col(&T::Contact_Unique_Ref, "Contact_Unique_Ref", "R")
            .Col(&T::BLF, "BLF", "R")
            .ParentKey({"Contact_Unique_Ref"})
            .Build();
    return shape;
}

void TICDDirectoryGroupNumberUpdates::BuildSQL(std::string& text)
{
    if (UpdateType == dbDelete && DeleteByParent) {
        const TStatementShape& s = TableShape();
        const bool byGroup = s.Supplied(s.Column("Directory_Group_Unique_Ref"), *this) &&
                             !s.Supplied(s.Column("Contact_Unique_Ref"), *this);
        text = "delete from Directory_Group_Numbers" +
               s.Where(*this, {byGroup ? "Directory_Group_Unique_Ref" : "Contact_Unique_Ref"});
        return;
    }
    TShapedParentUpdate::BuildSQL(text);
}

TICDDirectoryGroupAllocationUpdates::TICDDirectoryGroupAllocationUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDirectoryGroupAllocationUpdates::TableShape()
{
    using T = TICDDirectoryGroupAllocationUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Directory_Group_Allocations")
            .Col(&T::Allocation_Unique_Ref, "Allocation_Unique_Ref", "R").KeyPlus()
            .Col(&T::Directory_Group_Unique_Ref, "Directory_Group_Unique_Ref", "R")
            .Col(&T::Group_Allocation_Type, "Group_Allocation_Type", "R")
            .Col(&T::Allocation_Ref, "Allocation_Ref", "R")
            .ParentKey({"Directory_Group_Unique_Ref"})
            .Build();
    return shape;
}

TICDCompletionGroupUpdates::TICDCompletionGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDCompletionGroup, TICDCompletionGroupUpdates>& TICDCompletionGroupUpdates::Binding()
{
    using R = TICDCompletionGroup;
    using S = TICDCompletionGroupUpdates;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Completion_Unique_Ref, "R")
            .Key()
            .ICD_BIND(Completion_Name, "T")
            .ICD_BIND(Completion_Description, "T")
            .ICD_BIND(Completion_Multi_Selection, "F");
    return binding;
}

const TStatementShape& TICDCompletionGroupUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDCompletionGroupUpdates>("Completion_Groups")
            .Bind(Binding())
            .Build();
    return shape;
}

TICDCompletionGroupCodeUpdates::TICDCompletionGroupCodeUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDCompletionGroupCodeUpdates::TableShape()
{
    using T = TICDCompletionGroupCodeUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Completion_Codes")
                                             .Col(&T::Completion_Unique_Ref, "Completion_Unique_Ref", "R").Key()
                                             .Col(&T::Reason_Unique_Ref, "Reason_Unique_Ref", "R").Key()
                                             .Build();
    return shape;
}

TICDCallCompletionDetailsUpdates::TICDCallCompletionDetailsUpdates()
{
    TableShape().SetMarkers(*this);
    RecordNo = -1;
}

const TStatementShape& TICDCallCompletionDetailsUpdates::TableShape()
{
    using T = TICDCallCompletionDetailsUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Call_Details_004")
            .Col(&T::RecordNo, "RecordNo", "I").Key()
            .Col(&T::Date_Time, "Date_Time", "D")
            .Col(&T::Call, "Call", "T")
            .Col(&T::Group_ID, "Group_ID", "N")
            .Col(&T::Group_Unique_Ref, "Group_Unique_Ref", "T")
            .Col(&T::Reason_Unique_Ref, "Reason_Unique_Ref", "T")
            .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "T")
            .Col(&T::Queue_Completion_Level, "Queue_Completion_Level", "N")
            .Col(&T::Completion_Level, "Completion_Level", "N")
            .Build();
    return shape;
}

TContactPropertyUpdates::TContactPropertyUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TContactPropertyUpdates::TableShape()
{
    using T = TContactPropertyUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Contact_Properties")
                                             .Col(&T::Contact_Property_Ref, "Contact_Property_Ref", "R").Key()
                                             .Col(&T::Property_Name, "Property_Name", "T/R")
                                             .Col(&T::Property_Size, "Property_Size", "N")
                                             .Col(&T::Keyword_Search_Ind, "Keyword_Search_Ind", "F/R")
                                             .Col(&T::Permanent_Ind, "Permanent_Ind", "F/R")
                                             .Build();
    return shape;
}

TContactItemUpdates::TContactItemUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TContactItemUpdates::TableShape()
{
    using T = TContactItemUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Contact_Items")
            .InsertHead("insert into Contact_Items (Contact_Item_Ref,Contact_Unique_Ref,Contact_Property_Ref,"
                        "Property_Data, Property_Seq) values(")
            .Col(&T::Contact_Item_Ref, "Contact_Item_Ref", "R").Key()
            .Col(&T::Contact_Unique_Ref, "Contact_Unique_Ref", "R")
            .Col(&T::Contact_Property_Ref, "Contact_Property_Ref", "R")
            .Col(&T::Property_Data, "Property_Data", "T")
            .Col(&T::Property_Seq, "Property_Seq", "N")
            .ParentKey({"Contact_Unique_Ref"})
            .Build();
    return shape;
}

TMessageGroupUpdates::TMessageGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TMessageGroup, TMessageGroupUpdates>& TMessageGroupUpdates::Binding()
{
    using R = TMessageGroup;
    using S = TMessageGroupUpdates;
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Message_Group_Unique, "R").Key()
                                                    .ICD_BIND(Message_Description, "T")
                                                    .ICD_BIND(Message_Category, "T")
                                                    .ICD_BIND(Message_Type, "T")
                                                    .ICD_BIND(Message_Timeout, "I").Marker(TMarker::MinusTwo)
                                                    .ICD_BIND(Display_Seq, "N")
                                                    .ICD_BIND(Display_Name, "T")
                                                    .ICD_BIND(Display_Auto_Open, "F");
    return binding;
}

const TStatementShape& TMessageGroupUpdates::TableShape()
{
    static const TStatementShape shape = TShapeBuilder<TMessageGroupUpdates>("Message_Groups").Bind(Binding()).Build();
    return shape;
}

TMessageGroupItemUpdates::TMessageGroupItemUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TMessageGroupItem, TMessageGroupItemUpdates>& TMessageGroupItemUpdates::Binding()
{
    using R = TMessageGroupItem;
    using S = TMessageGroupItemUpdates;
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Message_Item_Unique, "R").Key()
                                                    .ICD_BIND(Message_Group_Unique, "T")
                                                    .ICD_BIND(Display_Seq, "N")
                                                    .ICD_BIND(Message_Priority, "N")
                                                    .ICD_BIND(Display_Name, "T")
                                                    .ICD_BIND(Default_Content, "T")
                                                    .ICD_BIND(Allow_FFT, "F");
    return binding;
}

const TStatementShape& TMessageGroupItemUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TMessageGroupItemUpdates>("Message_Group_Items").Bind(Binding()).Build();
    return shape;
}

TPresenceStatusUpdates::TPresenceStatusUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TPresenceStatusUpdates::TableShape()
{
    using T = TPresenceStatusUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Presence_Status")
            .InsertHead("insert into Presence_Status (Presence_Status_Ref,Presence_Status_Type,Display_Seq,"
                        "Presence_Priority,Display_Name,DND,Allow_FFT,Expiry_Date,Expiry_Time,Default_Contact_No, "
                        "Auto_Redirect) values(")
            .Col(&T::Presence_Status_Ref, "Presence_Status_Ref", "R").Key()
            .Col(&T::Presence_Status_Type, "Presence_Status_Type", "T")
            .Col(&T::Display_Seq, "Display_Seq", "N")
            .Col(&T::Presence_Priority, "Presence_Priority", "N")
            .Col(&T::Display_Name, "Display_Name", "T")
            .Col(&T::DND, "DND", "F")
            .Col(&T::Allow_FFT, "Allow_FFT", "F")
            .Col(&T::Expiry_Date, "Expiry_Date", "F")
            .Col(&T::Expiry_Time, "Expiry_Time", "F")
            .Col(&T::Default_Contact_No, "Default_Contact_No", "F")
            .Col(&T::Auto_Redirect, "Auto_Redirect", "F")
            .Build();
    return shape;
}

TContactStatusUpdates::TContactStatusUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TContactStatusUpdates::TableShape()
{
    using T = TContactStatusUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Contact_Status")
                                             .Col(&T::Contact_Status_Ref, "Contact_Status_Ref", "R").Key()
                                             .Col(&T::Contact_Unique_Ref, "Contact_Unique_Ref", "R/T")
                                             .Col(&T::Presence_Status_Ref, "Presence_Status_Ref", "R/T")
                                             .Col(&T::Event_TDS, "Event_TDS", "D")
                                             .Col(&T::Presence_Status_Type, "Presence_Status_Type", "T")
                                             .Col(&T::Status_Information, "Status_Information", "T+")
                                             .Col(&T::DND, "DND", "F")
                                             .Col(&T::Expiry_TDS, "Expiry_TDS", "D1").Marker(TMarker::One)
                                             .Col(&T::Default_Contact_No, "Default_Contact_No", "T")
                                             .Build();
    return shape;
}

TDirectoryRegionUpdates::TDirectoryRegionUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TDirectoryRegionUpdates::TableShape()
{
    using T = TDirectoryRegionUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Directory_Regions")
                                             .Col(&T::Dir_Region_Ref, "Dir_Region_Ref", "R").KeyPlus()
                                             .Col(&T::Region_Name, "Region_Name", "R")
                                             .Col(&T::Voicemail_Dest, "Voicemail_Dest", "R")
                                             .Build();
    return shape;
}

TDirectoryBranchUpdates::TDirectoryBranchUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TDirectoryBranchUpdates::TableShape()
{
    using T = TDirectoryBranchUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Directory_Branches")
                                             .Col(&T::Dir_Branch_Ref, "Dir_Branch_Ref", "R").KeyPlus()
                                             .Col(&T::Dir_Region_Ref, "Dir_Region_Ref", "R")
                                             .Col(&T::Branch_Name, "Branch_Name", "R")
                                             .Col(&T::Branch_Code, "Branch_Code", "R")
                                             .Build();
    return shape;
}

TDirectoryDepartmentUpdates::TDirectoryDepartmentUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TDirectoryDepartmentUpdates::TableShape()
{
    using T = TDirectoryDepartmentUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Directory_Depts")
            .InsertHead("insert into Directory_Depts (Dir_Dept_Ref,Dir_Branch_Ref,Dept_Name,Dept_URL_Ref,Dept_Notes,"
                        "Dept_Priority) values (")
            .Col(&T::Dir_Dept_Ref, "Dir_Dept_Ref", "R").KeyPlus()
            .Col(&T::Dir_Branch_Ref, "Dir_Branch_Ref", "R")
            .Col(&T::Dept_Name, "Dept_Name", "R")
            .Col(&T::Dept_URL_Ref, "Dept_URL_Ref", "R")
            .Col(&T::Dept_Notes, "Dept_Notes", "R")
            .Col(&T::Dept_Priority, "Dept_Priority", "N")
            .Build();
    return shape;
}

TDirectoryBrachQueueUpdates::TDirectoryBrachQueueUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TDirectoryBrachQueueUpdates::TableShape()
{
    using T = TDirectoryBrachQueueUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Directory_Branch_Queues")
                                             .Col(&T::Dir_Branch_Ref, "Dir_Branch_Ref", "R").KeyPlus()
                                             .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R").KeyPlus()
                                             .ParentKey({"Dir_Branch_Ref"})
                                             .Build();
    return shape;
}

}  // namespace server
