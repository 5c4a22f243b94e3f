#include "Server/Source/model/ContactTableStatements.h"

namespace server {

TExtSourceHeaderUpdates::TExtSourceHeaderUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TExtSourceHeaderUpdates::TableShape()
{
    using T = TExtSourceHeaderUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Ext_Source_Header")
                                             .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R").Key()
                                             .Col(&T::Source_Description, "Source_Description", "R")
                                             .Col(&T::Source_Data_Access, "Source_Data_Access", "R")
                                             .Col(&T::Source_Type, "Source_Type", "R")
                                             .Col(&T::Source_Active, "Source_Active", "R")
                                             .Build();
    return shape;
}

TExtSourcePropertyUpdates::TExtSourcePropertyUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TExtSourcePropertyUpdates::TableShape()
{
    using T = TExtSourcePropertyUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Ext_Source_Properties")
                                             .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R").KeyPlus()
                                             .Col(&T::Property_Name, "Property_Name", "R").KeyPlus()
                                             .Col(&T::Property_Data, "Property_Data", "R")
                                             .ParentKey({"Source_Unique_Ref"})
                                             .Build();
    return shape;
}

TExtSourceMappingUpdates::TExtSourceMappingUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TExtSourceMappingUpdates::TableShape()
{
    using T = TExtSourceMappingUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Ext_Source_Mapping")
            .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R")
            .Col(&T::Source_Mapping_Unique_Ref, "Source_Mapping_Unique_Ref", "R").Key()
            .Col(&T::Source_Mapping_Description, "Source_Mapping_Description", "R")
            .Col(&T::Source_Table, "Source_Table", "R")
            .Col(&T::Source_Property, "Source_Property", "R")
            .Col(&T::Destination_Table, "Destination_Table", "R")
            .Col(&T::Destination_Property, "Destination_Property", "R")
            .Col(&T::Default_Value, "Default_Value", "R")
            .Col(&T::Direction_Type, "Direction_Type", "R")
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

TExtSourceRuleHeaderUpdates::TExtSourceRuleHeaderUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TExtSourceRuleHeaderUpdates::TableShape()
{
    using T = TExtSourceRuleHeaderUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Ext_Source_Rule_Header")
            .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R")
            .Col(&T::Source_Rule_Unique_Ref, "Source_Rule_Unique_Ref", "R").KeyPlus()
            .Col(&T::Rule_Name, "Rule_Name", "R").SetAs(", Rule_Name =")
            .Col(&T::Contact_Type, "Contact_Type", "R")
            .Col(&T::BLF_Ind, "BLF_Ind", "R")
            .UpdateOrder({"Source_Unique_Ref", "Source_Rule_Unique_Ref", "Contact_Type", "BLF_Ind", "Rule_Name"})
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

TExtSourceRuleGroupUpdates::TExtSourceRuleGroupUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TExtSourceRuleGroupUpdates::TableShape()
{
    using T = TExtSourceRuleGroupUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Ext_Source_Rule_Group")
            .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R").KeyPlus()
            .Col(&T::Source_Rule_Unique_Ref, "Source_Rule_Unique_Ref", "R").KeyPlus()
            .Col(&T::Directory_Group_Unique_Ref, "Directory_Group_Unique_Ref", "R").KeyPlus()
            .Col(&T::Max_Records, "Max_Records", "I")
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

TExtSourceRuleItemUpdates::TExtSourceRuleItemUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TExtSourceRuleItemUpdates::TableShape()
{
    using T = TExtSourceRuleItemUpdates;
    static const TStatementShape shape =
        TShapeBuilder<T>("Ext_Source_Rule_Items")
            .Col(&T::Source_Unique_Ref, "Source_Unique_Ref", "R").KeyPlus()
            .Col(&T::Source_Rule_Unique_Ref, "Source_Rule_Unique_Ref", "R").KeyPlus()
            .Col(&T::Rule_Seq, "Rule_Seq", "N").KeyPlus().ZeroUnset()
            .Col(&T::Property_Name, "Property_Name", "R")
            .Col(&T::Property_Value, "Property_Value", "R")
            .Col(&T::Rule_Operator, "Rule_Operator", "R")
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

TICDContactHeaderUpdates::TICDContactHeaderUpdates() { TableShape().SetMarkers(*this); }

const TStatementShape& TICDContactHeaderUpdates::TableShape()
{
    using T = TICDContactHeaderUpdates;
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

}  // namespace server
