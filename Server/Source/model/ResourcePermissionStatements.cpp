#include "Server/Source/model/ResourcePermissionStatements.h"

#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TEnvironmentProperty.h"

namespace server {

namespace {

// The delete of a two-key link table by what is supplied: `second` alone
// when `first` is not supplied, both when both are, `first` alone otherwise.
std::string DeleteBySupplied(TICDDatabaseUpdateItem& item, const TStatementShape& s, const std::string& first,
                             const std::string& second)
{
    const bool a = s.Supplied(s.Column(first), item);
    const bool b = s.Supplied(s.Column(second), item);
    std::vector<std::string> keys;
    if (!a) keys = {second};
    else if (b) keys = {first, second};
    else keys = {first};
    return "delete from " + s.Table + s.Where(item, keys);
}

}  // namespace

TResourceGroupUpdates::TResourceGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TResourceGroup, TResourceGroupUpdates>& TResourceGroupUpdates::Binding()
{
    using R = TResourceGroup;
    using S = TResourceGroupUpdates;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Resource_Group_Unique, "R").Key()
            .ICD_BIND(Resource_Group_Description, "T/R")
            .ICD_BIND(Access_Group_Unique, "T/R");
    return binding;
}

const TStatementShape& TResourceGroupUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TResourceGroupUpdates>("Resource_Groups")
            .Bind(Binding())
            .Build();
    return shape;
}

TResourceAccessGroupUpdates::TResourceAccessGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TResourceAccessGroup, TResourceAccessGroupUpdates>& TResourceAccessGroupUpdates::Binding()
{
    using R = TResourceAccessGroup;
    using S = TResourceAccessGroupUpdates;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Access_Group_Unique, "R").Key()
            .ICD_BIND(Access_Group_Description, "T/R")
            .ICD_BIND(Access_Group_Flow_Type, "F/R");
    return binding;
}

const TStatementShape& TResourceAccessGroupUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TResourceAccessGroupUpdates>("Resource_Access_Groups")
            .Bind(Binding())
            .Build();
    return shape;
}

TResourceAccessInternalUpdates::TResourceAccessInternalUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TResourceAccessInternal, TResourceAccessInternalUpdates>& TResourceAccessInternalUpdates::Binding()
{
    using R = TResourceAccessInternal;
    using S = TResourceAccessInternalUpdates;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Access_Group_Unique, "R").Key()
            .ICD_BIND(Link_Type, "R")
            .ICD_BIND(Link_Unique_Ref, "R").Key();
    return binding;
}

const TStatementShape& TResourceAccessInternalUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TResourceAccessInternalUpdates>("Resource_Access_Internal")
            .Bind(Binding())
            .Build();
    return shape;
}

void TResourceAccessInternalUpdates::BuildSQL(std::string& text)
{
    if (UpdateType == dbDelete) {
        text = DeleteBySupplied(*this, TableShape(), "Access_Group_Unique", "Link_Unique_Ref");
        return;
    }
    TShapedUpdate::BuildSQL(text);
}

TResourceGroupAllocationUpdates::TResourceGroupAllocationUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TResourceGroupAllocation, TResourceGroupAllocationUpdates>& TResourceGroupAllocationUpdates::Binding()
{
    using R = TResourceGroupAllocation;
    using S = TResourceGroupAllocationUpdates;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Device_Unique_Ref, "R").Key()
            .ICD_BIND(Resource_Group_Unique, "R").Key();
    return binding;
}

const TStatementShape& TResourceGroupAllocationUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TResourceGroupAllocationUpdates>("Resource_Group_Allocations")
            .Bind(Binding())
            .Build();
    return shape;
}

void TResourceGroupAllocationUpdates::BuildSQL(std::string& text)
{
    if (UpdateType == dbDelete) {
        text = DeleteBySupplied(*this, TableShape(), "Device_Unique_Ref", "Resource_Group_Unique");
        return;
    }
    TShapedUpdate::BuildSQL(text);
}

TEnvironmentPropertyUpdates::TEnvironmentPropertyUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TEnvironmentProperty, TEnvironmentPropertyUpdates>& TEnvironmentPropertyUpdates::Binding()
{
    using R = TEnvironmentProperty;
    using S = TEnvironmentPropertyUpdates;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Property_Name, "R").Key()
            .ICD_BIND(Property_Unique, "R").Key()
            .ICD_BIND(Property_Data, "T/R")
            .ICD_BIND(Property_Value, "N")
            .ICD_BIND(Property_Description, "R")
            .ICD_BIND(Property_Type, "R").Key();
    return binding;
}

const TStatementShape& TEnvironmentPropertyUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TEnvironmentPropertyUpdates>("Environment_Properties")
            .Bind(Binding())
            .WhereKeys({"Property_Unique", "Property_Name", "Property_Type"})
            .Build();
    return shape;
}

TICDNotesKeywordUpdates::TICDNotesKeywordUpdates() { TableShape().SetMarkers(*this); }

// The record spells the keyword Notes_keyword.
const TRecordBinding<TICDNotesKeyword, TICDNotesKeywordUpdates>& TICDNotesKeywordUpdates::Binding()
{
    using R = TICDNotesKeyword;
    using S = TICDNotesKeywordUpdates;
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Notes_Unique_Ref, "R").Key()
                                                    .Col<&R::Notes_keyword, &S::Notes_Keyword>("Notes_Keyword", "T")
                                                    .ICD_BIND(Notes_Description, "T");
    return binding;
}

const TStatementShape& TICDNotesKeywordUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDNotesKeywordUpdates>("Notes_Keyword").Bind(Binding()).Build();
    return shape;
}

TICDSpeedDialsUpdates::TICDSpeedDialsUpdates() { TableShape().SetMarkers(*this); }

// The column Name is written between brackets.
const TRecordBinding<TICDSpeedDials, TICDSpeedDialsUpdates>& TICDSpeedDialsUpdates::Binding()
{
    using R = TICDSpeedDials;
    using S = TICDSpeedDialsUpdates;
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Speed_Dials_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Agent_Unique_Ref, "R")
                                                    .ICD_BIND(Number, "T")
                                                    .Col<&R::Name, &S::Name>("[Name]", "T")
                                                    .ICD_BIND(Company_Name, "T");
    return binding;
}

const TStatementShape& TICDSpeedDialsUpdates::TableShape()
{
    static const TStatementShape shape = TShapeBuilder<TICDSpeedDialsUpdates>("Speed_Dials").Bind(Binding()).Build();
    return shape;
}

TICDSkillTemplateUpdates::TICDSkillTemplateUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDSkillTemplate, TICDSkillTemplateUpdates>& TICDSkillTemplateUpdates::Binding()
{
    using R = TICDSkillTemplate;
    using S = TICDSkillTemplateUpdates;
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Skill_Template_Ref, "R").KeyPlus()
                                                    .ICD_BIND(Skill_Template_Desc, "R/T")
                                                    .ICD_BIND(Skill_Template_Type, "R")
                                                    .ICD_BIND(Skill_Default_Template, "R")
                                                    .ICD_BIND(Date_Time, "D");
    return binding;
}

const TStatementShape& TICDSkillTemplateUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDSkillTemplateUpdates>("Skill_Templates").Bind(Binding()).Build();
    return shape;
}

TICDSkillTemplateItemUpdates::TICDSkillTemplateItemUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDSkillTemplateItem, TICDSkillTemplateItemUpdates>& TICDSkillTemplateItemUpdates::Binding()
{
    using R = TICDSkillTemplateItem;
    using S = TICDSkillTemplateItemUpdates;
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Skill_Template_Ref, "R").KeyPlus()
                                                    .ICD_BIND(Skill_Unique_Ref, "R").KeyPlus()
                                                    .ICD_BIND(Skill_Level, "N'");
    return binding;
}

const TStatementShape& TICDSkillTemplateItemUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDSkillTemplateItemUpdates>("Skill_Templates_Items").Bind(Binding()).Build();
    return shape;
}

// --- communities and permissions: dbInsert, every text TAB ---

TCommunityDetailUpdate::TCommunityDetailUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TCommunityDetailUpdate::TableShape()
{
    using T = TCommunityDetailUpdate;
    static const TStatementShape shape = TShapeBuilder<T>("Community_Details")
                                             .Col(&T::Community_Unique, "Community_Unique", "R").Key()
                                             .Col(&T::Community_Name, "Community_Name", "T")
                                             .Col(&T::Full_Access, "Full_Access", "F")
                                             .Col(&T::Resource_Group_Unique, "Resource_Group_Unique", "T")
                                             .Build();
    return shape;
}

TCommunityElementUpdate::TCommunityElementUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TCommunityElementUpdate::TableShape()
{
    using T = TCommunityElementUpdate;
    static const TStatementShape shape = TShapeBuilder<T>("Community_Elements")
                                             .Col(&T::Community_Unique, "Community_Unique", "R").Key()
                                             .Col(&T::Element_Type, "Element_Type", "T/R").Key()
                                             .Col(&T::Permission_Create, "Permission_Create", "F")
                                             .Col(&T::Permission_Delete, "Permission_Delete", "F")
                                             .ParentKey({"Community_Unique"})
                                             .Build();
    return shape;
}

TCommunityItemUpdate::TCommunityItemUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TCommunityItemUpdate::TableShape()
{
    using T = TCommunityItemUpdate;
    static const TStatementShape shape =
        TShapeBuilder<T>("Community_Items")
            .InsertHead("Insert into Community_Items (Community_Item_Unique,Community_Unique,Element_Type,"
                        "Permission_Read,Permission_Write,Instance_Unique) values(")
            .Col(&T::Community_Item_Unique, "Community_Item_Unique", "R").Key()
            .Col(&T::Community_Unique, "Community_Unique", "R")
            .Col(&T::Element_Type, "Element_Type", "T/R")
            .Col(&T::Permission_Read, "Permission_Read", "F")
            .Col(&T::Permission_Write, "Permission_Write", "F")
            .Col(&T::Instance_Unique, "Instance_Unique", "T")
            .ParentKey({"Community_Unique"})
            .Build();
    return shape;
}

TPermissionPropertyUpdate::TPermissionPropertyUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TPermissionPropertyUpdate::TableShape()
{
    using T = TPermissionPropertyUpdate;
    static const TStatementShape shape = TShapeBuilder<T>("Permission_Properties")
                                             .Col(&T::Feature_Type, "Feature_Type", "R").Key()
                                             .Col(&T::Login_Type, "Login_Type", "R")
                                             .Col(&T::Feature_Description, "Feature_Description", "T")
                                             .Col(&T::Permanent, "Permanent", "F")
                                             .Col(&T::Instance_Support, "Instance_Support", "F")
                                             .Col(&T::Boolean_Feature, "Boolean_Feature", "F")
                                             .Build();
    return shape;
}

TPermissionGroupUpdate::TPermissionGroupUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TPermissionGroupUpdate::TableShape()
{
    using T = TPermissionGroupUpdate;
    static const TStatementShape shape = TShapeBuilder<T>("Permission_Groups")
                                             .Col(&T::Permission_Unique, "Permission_Unique", "R").Key()
                                             .Col(&T::Permission_Group_Name, "Permission_Group_Name", "T")
                                             .Col(&T::Community_Unique, "Community_Unique", "R")
                                             .Col(&T::Super_User, "Super_User", "F")
                                             .ParentKey({"Community_Unique"})
                                             .Build();
    return shape;
}

TPermissionGroupItemUpdate::TPermissionGroupItemUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TPermissionGroupItemUpdate::TableShape()
{
    using T = TPermissionGroupItemUpdate;
    static const TStatementShape shape = TShapeBuilder<T>("Permission_Group_Items")
                                             .Col(&T::Permission_Item_Unique, "Permission_Item_Unique", "R").Key()
                                             .Col(&T::Permission_Unique, "Permission_Unique", "R")
                                             .Col(&T::Feature_Type, "Feature_Type", "R")
                                             .Col(&T::Permission_Create, "Permission_Create", "F")
                                             .Col(&T::Permission_Delete, "Permission_Delete", "F")
                                             .Col(&T::Permission_Read, "Permission_Read", "F")
                                             .Col(&T::Permission_Write, "Permission_Write", "F")
                                             .ParentKey({"Permission_Unique"})
                                             .Build();
    return shape;
}

TPermissionGroupInstanceUpdate::TPermissionGroupInstanceUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TStatementShape& TPermissionGroupInstanceUpdate::TableShape()
{
    using T = TPermissionGroupInstanceUpdate;
    static const TStatementShape shape = TShapeBuilder<T>("Permission_Group_Instances")
                                             .Col(&T::Permission_Item_Unique, "Permission_Item_Unique", "R").Key()
                                             .Col(&T::Element, "Element", "T/R").KeyPlus()
                                             .ParentKey({"Permission_Item_Unique"})
                                             .Build();
    return shape;
}

}  // namespace server
