/*
 * Describes the tables for directory groups, completion groups, contact properties, message
 * groups, presence and the directory's regions, branches and departments to the statement builder.
 * Classes with a record class behind them list their columns in Binding(), which TableShape()
 * passes on; the others name member, column and code directly in TableShape(). Constructors take
 * their markers from the shape, so the first use of a class builds its shape and, where there is
 * one, its binding. The schema in DatabaseSchema.cpp is made from these shapes too, so the column
 * lists serve both the statements and the table definitions.
 */
#include "Server/Source/model/DirectoryTableStatements.h"

#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TPresenceStatus.h"

namespace server {

// The shape is a static of TableShape() and is still being built during the first call, so nothing
// on that path may construct this class: the nested call would enter the unfinished
// initialisation, which is undefined behaviour. This applies to all constructors here.
TICDDirectoryGroupUpdates::TICDDirectoryGroupUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDirectoryGroupUpdates::TableShape()
{
    using T = TICDDirectoryGroupUpdates;
    // Without a Binding() each column is given as a member pointer and a name in text. The
    // compiler checks the pointer but not the text, so a renamed column must be corrected by hand
    // in the string.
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

TICDDirectoryGroupAllocationUpdates::TICDDirectoryGroupAllocationUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDDirectoryGroupAllocationUpdates::TableShape()
{
    using T = TICDDirectoryGroupAllocationUpdates;
    // An allocation has its own key, while the parent column is the directory group it belongs to.
    // A delete by parent thus removes all allocations of one group without knowing their keys.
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
    // The binding is kept apart from the shape because it also ties the statement to the record
    // class; TableShape() reuses it, so the columns are listed once.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Completion_Unique_Ref, "R").Key()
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
    // Both columns are key parts and there are no others: a row only states that a reason code
    // belongs to a completion group. The same reason may therefore appear under several groups. No
    // parent column is named, unlike in the directory group allocations.
    static const TStatementShape shape = TShapeBuilder<T>("Completion_Codes")
                                             .Col(&T::Completion_Unique_Ref, "Completion_Unique_Ref", "R").Key()
                                             .Col(&T::Reason_Unique_Ref, "Reason_Unique_Ref", "R").Key()
                                             .Build();
    return shape;
}

TICDCallCompletionDetailsUpdates::TICDCallCompletionDetailsUpdates()
{
    // The order matters: SetMarkers() works on the fields of the shape, RecordNo among them, so
    // the assignment has to come afterwards to have the last word.
    TableShape().SetMarkers(*this);
    // A new object starts with record number -1 whatever marker the shape holds for that column.
    RecordNo = -1;
}

const TStatementShape& TICDCallCompletionDetailsUpdates::TableShape()
{
    using T = TICDCallCompletionDetailsUpdates;
    // This is a history table: the schema takes its definition from this shape but puts it into
    // the logging database only, while the other tables described here go into both. RecordNo is
    // the key, so one call may have several rows.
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

const TRecordBinding<TContactProperty, TContactPropertyUpdates>& TContactPropertyUpdates::Binding()
{
    using R = TContactProperty;
    using S = TContactPropertyUpdates;
    // Property_Name is the only column trimmed on load, so a stored name with blanks around it
    // reaches the record without them.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Contact_Property_Ref, "R").Key()
            .ICD_BIND(Property_Name, "T/R").TrimmedOnLoad()
            .ICD_BIND(Property_Size, "N")
            .ICD_BIND(Keyword_Search_Ind, "F/R")
            .ICD_BIND(Permanent_Ind, "F/R");
    return binding;
}

const TStatementShape& TContactPropertyUpdates::TableShape()
{
    // The shape adds nothing but the table name; a column is added in Binding() and in the two
    // classes it ties together.
    static const TStatementShape shape =
        TShapeBuilder<TContactPropertyUpdates>("Contact_Properties")
            .Bind(Binding())
            .Build();
    return shape;
}

TMessageGroupUpdates::TMessageGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TMessageGroup, TMessageGroupUpdates>& TMessageGroupUpdates::Binding()
{
    using R = TMessageGroup;
    using S = TMessageGroupUpdates;
    // Message_Timeout is the one column here that names its own marker, MinusTwo. Code that fills
    // or tests this field must use that marker and not assume the one of another integer column.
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
    // Message groups are the upper level; the items below refer to them through
    // Message_Group_Unique.
    static const TStatementShape shape = TShapeBuilder<TMessageGroupUpdates>("Message_Groups").Bind(Binding()).Build();
    return shape;
}

TMessageGroupItemUpdates::TMessageGroupItemUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TMessageGroupItem, TMessageGroupItemUpdates>& TMessageGroupItemUpdates::Binding()
{
    using R = TMessageGroupItem;
    using S = TMessageGroupItemUpdates;
    // An item is identified by Message_Item_Unique alone. Message_Group_Unique is a plain column,
    // so an item can be moved to another group by an update without changing its key.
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
    // No parent column is named although the items belong to a group, so this shape gives no
    // column for a delete by parent.
    static const TStatementShape shape =
        TShapeBuilder<TMessageGroupItemUpdates>("Message_Group_Items").Bind(Binding()).Build();
    return shape;
}

TPresenceStatusUpdates::TPresenceStatusUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TPresenceStatus, TPresenceStatusUpdates>& TPresenceStatusUpdates::Binding()
{
    using R = TPresenceStatus;
    using S = TPresenceStatusUpdates;
    // The order of the columns must agree with the insert text written out in TableShape():
    // Presence_Status_Ref comes first and Auto_Redirect last in both.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Presence_Status_Ref, "R").Key()
            .ICD_BIND(Presence_Status_Type, "T")
            .ICD_BIND(Display_Seq, "N")
            .ICD_BIND(Presence_Priority, "N")
            .ICD_BIND(Display_Name, "T")
            .ICD_BIND(DND, "F")
            .ICD_BIND(Allow_FFT, "F")
            .ICD_BIND(Expiry_Date, "F")
            .ICD_BIND(Expiry_Time, "F")
            .ICD_BIND(Default_Contact_No, "F")
            .ICD_BIND(Auto_Redirect, "F");
    return binding;
}

const TStatementShape& TPresenceStatusUpdates::TableShape()
{
    // The head of the insert is given as finished text, including the blank before Auto_Redirect.
    // SQL matches the values to the named columns by position, so a column added, removed or moved
    // in Binding() must be changed at the same place in this text, or values would land in the
    // wrong columns.
    static const TStatementShape shape =
        TShapeBuilder<TPresenceStatusUpdates>("Presence_Status")
            .InsertHead("insert into Presence_Status (Presence_Status_Ref,Presence_Status_Type,Display_Seq,"
                        "Presence_Priority,Display_Name,DND,Allow_FFT,Expiry_Date,Expiry_Time,Default_Contact_No, "
                        "Auto_Redirect) values(")
            .Bind(Binding())
            .Build();
    return shape;
}

TContactStatusUpdates::TContactStatusUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TContactStatus, TContactStatusUpdates>& TContactStatusUpdates::Binding()
{
    using R = TContactStatus;
    using S = TContactStatusUpdates;
    // Some names also occur in Presence_Status, but not with the same definition:
    // Default_Contact_No has the code F there and T here. Expiry_TDS has both a code and a marker
    // of its own, D1 and One, where Event_TDS has plain D; the two dates are not interchangeable
    // in this list.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Contact_Status_Ref, "R").Key()
            .ICD_BIND(Contact_Unique_Ref, "R/T")
            .ICD_BIND(Presence_Status_Ref, "R/T")
            .ICD_BIND(Event_TDS, "D")
            .ICD_BIND(Presence_Status_Type, "T")
            .ICD_BIND(Status_Information, "T+")
            .ICD_BIND(DND, "F")
            .ICD_BIND(Expiry_TDS, "D1").Marker(TMarker::One)
            .ICD_BIND(Default_Contact_No, "T");
    return binding;
}

const TStatementShape& TContactStatusUpdates::TableShape()
{
    // Contact_Status_Ref is the key, and the contact is an ordinary column, so the key alone does
    // not limit a contact to one row.
    static const TStatementShape shape =
        TShapeBuilder<TContactStatusUpdates>("Contact_Status")
            .Bind(Binding())
            .Build();
    return shape;
}

TDirectoryRegionUpdates::TDirectoryRegionUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TDirectoryRegion, TDirectoryRegionUpdates>& TDirectoryRegionUpdates::Binding()
{
    using R = TDirectoryRegion;
    using S = TDirectoryRegionUpdates;
    // Regions are the top of the directory tree: branches carry Dir_Region_Ref, and departments
    // carry Dir_Branch_Ref.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Dir_Region_Ref, "R").KeyPlus()
            .ICD_BIND(Region_Name, "R")
            .ICD_BIND(Voicemail_Dest, "R");
    return binding;
}

const TStatementShape& TDirectoryRegionUpdates::TableShape()
{
    // No parent column is set for regions, nor for branches and departments below, although the
    // latter two refer upwards; only the branch queues at the end name one.
    static const TStatementShape shape =
        TShapeBuilder<TDirectoryRegionUpdates>("Directory_Regions")
            .Bind(Binding())
            .Build();
    return shape;
}

TDirectoryBranchUpdates::TDirectoryBranchUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TDirectoryBranch, TDirectoryBranchUpdates>& TDirectoryBranchUpdates::Binding()
{
    using R = TDirectoryBranch;
    using S = TDirectoryBranchUpdates;
    // Dir_Region_Ref links the branch to its region but is not a key part, so a branch can change
    // region and keep its own reference.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Dir_Branch_Ref, "R").KeyPlus()
            .ICD_BIND(Dir_Region_Ref, "R")
            .ICD_BIND(Branch_Name, "R")
            .ICD_BIND(Branch_Code, "R");
    return binding;
}

const TStatementShape& TDirectoryBranchUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TDirectoryBranchUpdates>("Directory_Branches")
            .Bind(Binding())
            .Build();
    return shape;
}

TDirectoryDepartmentUpdates::TDirectoryDepartmentUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TDirectoryDepartment, TDirectoryDepartmentUpdates>& TDirectoryDepartmentUpdates::Binding()
{
    using R = TDirectoryDepartment;
    using S = TDirectoryDepartmentUpdates;
    // A department names its branch only; its region is found through the Dir_Region_Ref of that
    // branch. The column order is repeated in the insert text of TableShape() and has to stay the
    // same in both.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Dir_Dept_Ref, "R").KeyPlus()
            .ICD_BIND(Dir_Branch_Ref, "R")
            .ICD_BIND(Dept_Name, "R")
            .ICD_BIND(Dept_URL_Ref, "R")
            .ICD_BIND(Dept_Notes, "R")
            .ICD_BIND(Dept_Priority, "N");
    return binding;
}

const TStatementShape& TDirectoryDepartmentUpdates::TableShape()
{
    // As for Presence_Status, the insert head is fixed text. It lists six columns from
    // Dir_Dept_Ref to Dept_Priority, the same six as the binding and in the same order; a seventh
    // would have to be entered in both.
    static const TStatementShape shape =
        TShapeBuilder<TDirectoryDepartmentUpdates>("Directory_Depts")
            .InsertHead("insert into Directory_Depts (Dir_Dept_Ref,Dir_Branch_Ref,Dept_Name,Dept_URL_Ref,Dept_Notes,"
                        "Dept_Priority) values (")
            .Bind(Binding())
            .Build();
    return shape;
}

TDirectoryBrachQueueUpdates::TDirectoryBrachQueueUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TDirectoryBrachQueueUpdates::TableShape()
{
    using T = TDirectoryBrachQueueUpdates;
    // Links branches and queues: both columns form the key, so a queue may serve several branches
    // but is paired with each of them once. With Dir_Branch_Ref as the parent column, a delete by
    // parent removes the whole queue list of one branch and leaves the other branches alone.
    static const TStatementShape shape = TShapeBuilder<T>("Directory_Branch_Queues")
                                             .Col(&T::Dir_Branch_Ref, "Dir_Branch_Ref", "R").KeyPlus()
                                             .Col(&T::Queue_Unique_Ref, "Queue_Unique_Ref", "R").KeyPlus()
                                             .ParentKey({"Dir_Branch_Ref"})
                                             .Build();
    return shape;
}

}  // namespace server
