/*
 * Describes six tables of the external contact sources to the statement builder. For a class,
 * Binding() pairs the fields of a record class with the fields of the statement class, and
 * TableShape() adds the table name and, for the tables below the source header, the parent column.
 * A constructor asks for the shape, which asks for the binding, so the first use of a class builds
 * both and later uses share them. The schema in DatabaseSchema.cpp is made from the same shapes,
 * so a column changed here changes the table definition as well.
 */
#include "Server/Source/model/ContactTableStatements.h"

#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceProperty.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"

namespace server {

// The markers come from the shared shape, so building the shape must not construct this class:
// that would enter TableShape() again while its static is still being initialised, which is
// undefined behaviour. The same holds for the constructors below.
TExtSourceHeaderUpdates::TExtSourceHeaderUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TExtSourceHeader, TExtSourceHeaderUpdates>& TExtSourceHeaderUpdates::Binding()
{
    using R = TExtSourceHeader;
    using S = TExtSourceHeaderUpdates;
    // A function-local static is initialised once, even when several threads arrive together, and
    // the returned reference stays valid until static destruction. Source_Unique_Ref alone is the
    // key.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Source_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Source_Description, "R")
                                                    .ICD_BIND(Source_Data_Access, "R")
                                                    .ICD_BIND(Source_Type, "R")
                                                    .ICD_BIND(Source_Active, "R");
    return binding;
}

const TStatementShape& TExtSourceHeaderUpdates::TableShape()
{
    // There is no ParentKey because a source is the top of this family; the five tables below name
    // its Source_Unique_Ref as their parent column.
    static const TStatementShape shape =
        TShapeBuilder<TExtSourceHeaderUpdates>("Ext_Source_Header").Bind(Binding()).Build();
    return shape;
}

TExtSourcePropertyUpdates::TExtSourcePropertyUpdates() { TableShape().SetMarkers(*this); }

// The load keeps the name and the value without surrounding blanks.
const TRecordBinding<TExtSourceProperty, TExtSourcePropertyUpdates>& TExtSourcePropertyUpdates::Binding()
{
    using R = TExtSourceProperty;
    using S = TExtSourcePropertyUpdates;
    // The key is the source and the property name together, so a name identifies a property within
    // its source and not across the table.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Source_Unique_Ref, "R").KeyPlus()
                                                    .ICD_BIND(Property_Name, "R").KeyPlus().TrimmedOnLoad()
                                                    .ICD_BIND(Property_Data, "R").TrimmedOnLoad();
    return binding;
}

const TStatementShape& TExtSourcePropertyUpdates::TableShape()
{
    // The parent column is only the first part of the key: a delete by parent takes all properties
    // of a source, while a single row needs Property_Name too.
    static const TStatementShape shape = TShapeBuilder<TExtSourcePropertyUpdates>("Ext_Source_Properties")
                                             .Bind(Binding())
                                             .ParentKey({"Source_Unique_Ref"})
                                             .Build();
    return shape;
}

TExtSourceMappingUpdates::TExtSourceMappingUpdates() { TableShape().SetMarkers(*this); }

// The load keeps every text but the key without surrounding blanks.
const TRecordBinding<TExtSourceMapping, TExtSourceMappingUpdates>& TExtSourceMappingUpdates::Binding()
{
    using R = TExtSourceMapping;
    using S = TExtSourceMappingUpdates;
    // A mapping has a key of its own. Source_Unique_Ref only links the row to its source here,
    // which is why it is trimmed on load like the other plain columns.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Source_Unique_Ref, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Source_Mapping_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Source_Mapping_Description, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Source_Table, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Source_Property, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Destination_Table, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Destination_Property, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Default_Value, "R").TrimmedOnLoad()
                                                    .ICD_BIND(Direction_Type, "R").TrimmedOnLoad();
    return binding;
}

const TStatementShape& TExtSourceMappingUpdates::TableShape()
{
    // The parent column lies outside the key, so a delete by parent works from Source_Unique_Ref
    // and not from the mapping's own key.
    static const TStatementShape shape = TShapeBuilder<TExtSourceMappingUpdates>("Ext_Source_Mapping")
                                             .Bind(Binding())
                                             .ParentKey({"Source_Unique_Ref"})
                                             .Build();
    return shape;
}

TExtSourceRuleHeaderUpdates::TExtSourceRuleHeaderUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TExtSourceRuleHeader, TExtSourceRuleHeaderUpdates>& TExtSourceRuleHeaderUpdates::Binding()
{
    using R = TExtSourceRuleHeader;
    using S = TExtSourceRuleHeaderUpdates;
    // Source_Unique_Ref is a plain column here, unlike in the rule group and rule item bindings,
    // where it is the first of three key parts. The assignment text given for Rule_Name starts
    // with a comma, so another assignment has to stand before it; the update order in TableShape()
    // provides that.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Source_Unique_Ref, "R")
            .ICD_BIND(Source_Rule_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Rule_Name, "R").SetAs(", Rule_Name =")
            .ICD_BIND(Contact_Type, "R")
            .ICD_BIND(BLF_Ind, "R");
    return binding;
}

const TStatementShape& TExtSourceRuleHeaderUpdates::TableShape()
{
    // Rule_Name is third in the binding and fifth in the update order, behind BLF_Ind. The order
    // lists the columns as text, so a column added to or renamed in the binding must be changed
    // here too.
    static const TStatementShape shape =
        TShapeBuilder<TExtSourceRuleHeaderUpdates>("Ext_Source_Rule_Header")
            .Bind(Binding())
            .UpdateOrder({"Source_Unique_Ref", "Source_Rule_Unique_Ref", "Contact_Type", "BLF_Ind", "Rule_Name"})
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

TExtSourceRuleGroupUpdates::TExtSourceRuleGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TExtSourceRuleGroup, TExtSourceRuleGroupUpdates>& TExtSourceRuleGroupUpdates::Binding()
{
    using R = TExtSourceRuleGroup;
    using S = TExtSourceRuleGroupUpdates;
    // With three key parts the same directory group can belong to several rules. Max_Records is
    // the only column outside the key.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Source_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Source_Rule_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Directory_Group_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Max_Records, "I");
    return binding;
}

const TStatementShape& TExtSourceRuleGroupUpdates::TableShape()
{
    // The parent is the source and not the rule: a delete by parent clears the groups of all rules
    // of that source.
    static const TStatementShape shape =
        TShapeBuilder<TExtSourceRuleGroupUpdates>("Ext_Source_Rule_Group")
            .Bind(Binding())
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

TExtSourceRuleItemUpdates::TExtSourceRuleItemUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TExtSourceRuleItem, TExtSourceRuleItemUpdates>& TExtSourceRuleItemUpdates::Binding()
{
    using R = TExtSourceRuleItem;
    using S = TExtSourceRuleItemUpdates;
    // Rule_Seq tells the items of one rule apart, so items 1 and 2 of a rule may both name the
    // same property.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Source_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Source_Rule_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Rule_Seq, "N").KeyPlus().ZeroUnset()
            .ICD_BIND(Property_Name, "R")
            .ICD_BIND(Property_Value, "R")
            .ICD_BIND(Rule_Operator, "R");
    return binding;
}

const TStatementShape& TExtSourceRuleItemUpdates::TableShape()
{
    // As with the rule groups, the parent column covers the items of all rules of a source; it
    // cannot single out one rule.
    static const TStatementShape shape =
        TShapeBuilder<TExtSourceRuleItemUpdates>("Ext_Source_Rule_Items")
            .Bind(Binding())
            .ParentKey({"Source_Unique_Ref"})
            .Build();
    return shape;
}

}  // namespace server
