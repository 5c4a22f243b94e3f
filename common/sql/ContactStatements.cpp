/*
 * Describes five contact tables as statement shapes, from which the shared base classes build the
 * insert, update and delete texts. A TableShape() builds its shape on the first call and hands out
 * that same object afterwards; the constructors use it to put the markers into a new statement's
 * fields before a caller fills them in. Column names, key and parent key are thus stated once per
 * table. The directory group numbers alone add their own BuildSQL, because their rows can be
 * deleted by either of two parents.
 */
#include "common/sql/ContactStatements.h"

namespace common {

TICDContactHeaderUpdates::TICDContactHeaderUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDContactHeaderUpdates::TableShape()
{
    using T = TICDContactHeaderUpdates;
    // The insert head ends at "values(", so nothing but position ties the values to the names. Its
    // column list follows the order of the Col calls below; a column that is added or moved must
    // change in both places.
    static const TStatementShape shape =
        TShapeBuilder<T>("Contact_Header")
            .InsertHead("insert into Contact_Header (Contact_Unique_Ref,Contact_Type, User_Unique_Ref,Source_Unique_Ref,"
                        "Source_Unique_ID,Contact_Category, Rule_Unique_Ref) values(")
            .Col(&T::Contact_Unique_Ref, "Contact_Unique_Ref", "R").KeyPlus()
            .Col(&T::Contact_Type, "Contact_Type", "R")
            .Col(&T::User_Unique_Ref, "User_Unique_Ref", "R")
            .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R")
            .Col(&T::Source_Unique_ID, "Source_Unique_ID", "T")
            .Col(&T::Contact_Category, "Contact_Category", "R")
            .Col(&T::Rule_Unique_Ref, "Rule_Unique_Ref", "R")
            .Build();
    return shape;
}

TICDContactNumbersUpdates::TICDContactNumbersUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDContactNumbersUpdates::TableShape()
{
    using T = TICDContactNumbersUpdates;
    // No InsertHead here, so the insert's column list is not spelled out by hand. ParentKey names
    // the column that a DeleteByParent goes by.
    static const TStatementShape shape = TShapeBuilder<T>("Contact_Numbers")
                                             .Col(&T::Number_Unique_Ref, "Number_Unique_Ref", "R").KeyPlus()
                                             .Col(&T::Contact_Unique_Ref, "Contact_Unique_Ref", "R")
                                             .Col(&T::Device_Type, "Device_Type", "R")
                                             .Col(&T::Device_Number, "Device_Number", "R")
                                             .Col(&T::DataSourceType, "DataSourceType", "R")
                                             .ParentKey({"Contact_Unique_Ref"})
                                             .Build();
    return shape;
}

TICDContactInfoUpdates::TICDContactInfoUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDContactInfoUpdates::TableShape()
{
    using T = TICDContactInfoUpdates;
    // The two texts are std::string members without a width and carry the kind L, unlike the
    // fixed-width fields of the other columns.
    static const TStatementShape shape =
        TShapeBuilder<T>("Contact_Info")
            .InsertHead("insert into Contact_Info (Info_Unique_Ref,Contact_Unique_Ref,Absent_Message,Information ) values(")
            .Col(&T::Info_Unique_Ref, "Info_Unique_Ref", "R").KeyPlus()
            .Col(&T::Contact_Unique_Ref, "Contact_Unique_Ref", "R")
            .Col(&T::Absent_Message, "Absent_Message", "L")
            .Col(&T::Information, "Information", "L")
            .ParentKey({"Contact_Unique_Ref"})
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

// ParentKey can express the delete by contact but not the one by group, so that single case is
// built here and everything else goes to the base class.
void TICDDirectoryGroupNumberUpdates::BuildSQL(std::string& text)
{
    if (UpdateType == dbDelete && DeleteByParent) {
        const TStatementShape& s = TableShape();
        // The group decides only when the contact is not supplied. With both supplied the contact
        // wins, so the delete takes that contact's numbers in all groups, not just in the one
        // named.
        const bool byGroup = s.Supplied(s.Column("Directory_Group_Unique_Ref"), *this) &&
                             !s.Supplied(s.Column("Contact_Unique_Ref"), *this);
        text = "delete from Directory_Group_Numbers" +
               s.Where(*this, {byGroup ? "Directory_Group_Unique_Ref" : "Contact_Unique_Ref"});
        return;
    }
    TShapedParentUpdate::BuildSQL(text);
}

TContactItemUpdates::TContactItemUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TContactItemUpdates::TableShape()
{
    using T = TContactItemUpdates;
    // TContactSummaryUpdate::Note finds the contact through the column name Contact_Unique_Ref,
    // and the row through the single key declared here. Renaming either, or adding a second key,
    // changes which contacts get their summaries redone.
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

}  // namespace common
