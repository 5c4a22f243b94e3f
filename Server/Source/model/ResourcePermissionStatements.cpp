/*
 * Defines the SQL statement classes for resource groups, environment properties, notes keywords,
 * speed dials, skill templates, communities and permissions. In each class Binding pairs the
 * fields of a model record with the statement's own fields and marks the keys, TableShape joins
 * that binding to a table name, and the constructor has the shape put its markers into the new
 * object. Bindings and shapes are function-local statics, built once and shared, so they hold
 * nothing of a single statement. Two link tables also replace the delete of BuildSQL, choosing its
 * keys by what the caller filled in.
 */
#include "Server/Source/model/ResourcePermissionStatements.h"

#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

namespace {

// The delete of a two-key link table by what is supplied: `second` alone
// when `first` is not supplied, both when both are, `first` alone otherwise.
std::string DeleteBySupplied(TICDDatabaseUpdateItem& item, const TStatementShape& s, const std::string& first,
                             const std::string& second)
{
    // The fields are tested through the shape by column name, so both names must be columns of the
    // shape passed in.
    const bool a = s.Supplied(s.Column(first), item);
    const bool b = s.Supplied(s.Column(second), item);
    std::vector<std::string> keys;
    // For Resource_Group_Allocations with a device and no group, a is true and b is false, so keys
    // holds Device_Unique_Ref alone and all allocations of that device go. With a group as well,
    // keys holds both columns and only that pair goes. Each branch puts at least one column in
    // keys.
    if (!a) keys = {second};
    else if (b) keys = {first, second};
    else keys = {first};
    return "delete from " + s.Table + s.Where(item, keys);
}

}  // namespace

// The constructor body runs after the fields' default initialisers, so the markers have the last
// word on the fields they cover. Callers fill in their values after construction.
TResourceGroupUpdates::TResourceGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TResourceGroup, TResourceGroupUpdates>& TResourceGroupUpdates::Binding()
{
    using R = TResourceGroup;
    using S = TResourceGroupUpdates;
    // Built by the first call and kept until the program ends; the language lets only one thread
    // run the initialiser, so no lock is needed here. Access_Group_Unique is an ordinary column of
    // this table but the key of Resource_Access_Groups, which is how a resource group refers to
    // its access group.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Resource_Group_Unique, "R").Key()
            .ICD_BIND(Resource_Group_Description, "T/R")
            .ICD_BIND(Access_Group_Unique, "T/R");
    return binding;
}

const TStatementShape& TResourceGroupUpdates::TableShape()
{
    // Binding() is called inside the initialiser, so the binding is complete before the shape
    // takes it, whichever of the two is asked for first.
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
    // Link_Type stands between the two keys but carries no key mark. The delete in BuildSQL does
    // not look at it either: a link is found by access group and link reference, whatever its
    // type.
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
    // Only the delete is replaced, because it may be given just one of the two keys. Every other
    // action goes to the shape's ordinary BuildSQL; the return keeps that call from building the
    // text again.
    if (UpdateType == dbDelete) {
        // The access group is passed as the first key. The group alone removes all its links, the
        // link reference alone removes that reference from all access groups, and both together
        // remove the links of that pair.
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
    // Both columns are keys, so the binding has no other column whose value an update could
    // change.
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
        // With only Resource_Group_Unique supplied, the where names the group alone, which empties
        // the group of its devices.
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
    // A name does not identify a property by itself: Property_Unique (the section), name and type
    // do so together. One name can therefore stand in several sections, and in several types
    // within one section, which is why EnvironmentPropertyData compares both section and name and
    // accepts the first type it meets.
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
    // WhereKeys lists the section first, although the binding starts with the name; section, name,
    // type is also the order in which the property list's keys are composed. The key columns are
    // thus named in two places, so a key added or renamed in Binding has to be changed here too.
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
    // ICD_BIND takes one name for the record's field, the statement's field and the column. Where
    // the two fields differ in spelling, Col is given both member pointers and the column name
    // explicitly.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Notes_Unique_Ref, "R").Key()
                                                    .Col<&R::Notes_keyword, &S::Notes_Keyword>("Notes_Keyword", "T")
                                                    .ICD_BIND(Notes_Description, "T");
    return binding;
}

const TStatementShape& TICDNotesKeywordUpdates::TableShape()
{
    // Notes_Keyword is the name of the table as well as of one of its columns; renaming one does
    // not rename the other.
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
    // Both fields are called Name, so ICD_BIND would fit them, but it has no place for a column
    // text that differs from the field name; Col supplies "[Name]". The agent reference is not a
    // key: a speed dial is identified by its own reference alone.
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
    // The template reference is marked with KeyPlus instead of Key, as it is in the binding of the
    // template's items below, so both tables treat that column alike.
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
    // An item is one skill within one template, so both references are keys and the same skill can
    // occur in many templates. Skill_Level is the only column left that is not a key.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Skill_Template_Ref, "R").KeyPlus()
                                                    .ICD_BIND(Skill_Unique_Ref, "R").KeyPlus()
                                                    .ICD_BIND(Skill_Level, "N'");
    return binding;
}

const TStatementShape& TICDSkillTemplateItemUpdates::TableShape()
{
    // The table name has both words in the plural, unlike the class name. It goes into the SQL as
    // written, so it must match the database and not the class.
    static const TStatementShape shape =
        TShapeBuilder<TICDSkillTemplateItemUpdates>("Skill_Templates_Items").Bind(Binding()).Build();
    return shape;
}

// --- communities and permissions: dbInsert, every text TAB ---

TCommunityDetailUpdate::TCommunityDetailUpdate()
{
    // A new object is an insert unless the caller changes UpdateType after construction. The seven
    // classes from here on all start this way; the nine above leave the action as their base class
    // sets it.
    UpdateType = dbInsert;
    // The argument true is passed by the classes of this section and by none above, so code that
    // marks or tests an unsupplied text must not assume one marker for all classes here.
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TCommunityDetail, TCommunityDetailUpdate>& TCommunityDetailUpdate::Binding()
{
    using R = TCommunityDetail;
    using S = TCommunityDetailUpdate;
    // Community_Unique is the key here and reappears in the element, item and permission group
    // tables, whose shapes name it as their parent key.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Community_Unique, "R").Key()
            .ICD_BIND(Community_Name, "T")
            .ICD_BIND(Full_Access, "F")
            .ICD_BIND(Resource_Group_Unique, "T");
    return binding;
}

const TStatementShape& TCommunityDetailUpdate::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TCommunityDetailUpdate>("Community_Details")
            .Bind(Binding())
            .Build();
    return shape;
}

TCommunityElementUpdate::TCommunityElementUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TCommunityElement, TCommunityElementUpdate>& TCommunityElementUpdate::Binding()
{
    using R = TCommunityElement;
    using S = TCommunityElementUpdate;
    // The community and the element type form the key together, so a community has one row for
    // each element type. Create and delete rights are kept at this level; read and write rights
    // are in the community items.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Community_Unique, "R").Key()
            .ICD_BIND(Element_Type, "T/R").Key()
            .ICD_BIND(Permission_Create, "F")
            .ICD_BIND(Permission_Delete, "F");
    return binding;
}

const TStatementShape& TCommunityElementUpdate::TableShape()
{
    // The parent key is only the community half of the row's own key, so it covers all elements of
    // one community.
    static const TStatementShape shape =
        TShapeBuilder<TCommunityElementUpdate>("Community_Elements")
            .Bind(Binding())
            .ParentKey({"Community_Unique"})
            .Build();
    return shape;
}

TCommunityItemUpdate::TCommunityItemUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TCommunityItem, TCommunityItemUpdate>& TCommunityItemUpdate::Binding()
{
    using R = TCommunityItem;
    using S = TCommunityItemUpdate;
    // An item has a reference of its own as key, so the community and the element type are
    // ordinary columns here, and several items of one community can share an element type.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Community_Item_Unique, "R").Key()
            .ICD_BIND(Community_Unique, "R")
            .ICD_BIND(Element_Type, "T/R")
            .ICD_BIND(Permission_Read, "F")
            .ICD_BIND(Permission_Write, "F")
            .ICD_BIND(Instance_Unique, "T");
    return binding;
}

const TStatementShape& TCommunityItemUpdate::TableShape()
{
    // The start of the insert is spelled out with its column list. It names the same six columns
    // in the same order as Binding; a column added, removed or moved in one must be changed in the
    // other, or values and columns no longer line up.
    static const TStatementShape shape =
        TShapeBuilder<TCommunityItemUpdate>("Community_Items")
            .InsertHead("Insert into Community_Items (Community_Item_Unique,Community_Unique,Element_Type,"
                        "Permission_Read,Permission_Write,Instance_Unique) values(")
            .Bind(Binding())
            .ParentKey({"Community_Unique"})
            .Build();
    return shape;
}

TPermissionPropertyUpdate::TPermissionPropertyUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TPermissionProperty, TPermissionPropertyUpdate>& TPermissionPropertyUpdate::Binding()
{
    using R = TPermissionProperty;
    using S = TPermissionPropertyUpdate;
    // Feature_Type alone is the key. Login_Type is an ordinary column, so one feature cannot have
    // separate rows for two login types under this key.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Feature_Type, "R").Key()
            .ICD_BIND(Login_Type, "R")
            .ICD_BIND(Feature_Description, "T")
            .ICD_BIND(Permanent, "F")
            .ICD_BIND(Instance_Support, "F")
            .ICD_BIND(Boolean_Feature, "F");
    return binding;
}

const TStatementShape& TPermissionPropertyUpdate::TableShape()
{
    // No parent key is given: like Community_Details, this table does not hang under another one.
    static const TStatementShape shape =
        TShapeBuilder<TPermissionPropertyUpdate>("Permission_Properties")
            .Bind(Binding())
            .Build();
    return shape;
}

TPermissionGroupUpdate::TPermissionGroupUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TPermissionGroup, TPermissionGroupUpdate>& TPermissionGroupUpdate::Binding()
{
    using R = TPermissionGroup;
    using S = TPermissionGroupUpdate;
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Permission_Unique, "R").Key()
            .ICD_BIND(Permission_Group_Name, "T")
            .ICD_BIND(Community_Unique, "R")
            .ICD_BIND(Super_User, "F");
    return binding;
}

const TStatementShape& TPermissionGroupUpdate::TableShape()
{
    // The parent key is not part of the row's own key here: a group is identified by
    // Permission_Unique, while Community_Unique ties it to its community.
    static const TStatementShape shape =
        TShapeBuilder<TPermissionGroupUpdate>("Permission_Groups")
            .Bind(Binding())
            .ParentKey({"Community_Unique"})
            .Build();
    return shape;
}

TPermissionGroupItemUpdate::TPermissionGroupItemUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TPermissionGroupItem, TPermissionGroupItemUpdate>& TPermissionGroupItemUpdate::Binding()
{
    using R = TPermissionGroupItem;
    using S = TPermissionGroupItemUpdate;
    // All four rights stand in one row, whereas the community tables split them into create and
    // delete for elements and read and write for items. Feature_Type is the column that keys
    // Permission_Properties.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Permission_Item_Unique, "R").Key()
            .ICD_BIND(Permission_Unique, "R")
            .ICD_BIND(Feature_Type, "R")
            .ICD_BIND(Permission_Create, "F")
            .ICD_BIND(Permission_Delete, "F")
            .ICD_BIND(Permission_Read, "F")
            .ICD_BIND(Permission_Write, "F");
    return binding;
}

const TStatementShape& TPermissionGroupItemUpdate::TableShape()
{
    // The parent is the permission group, not the community. The tables form a chain:
    // Community_Unique leads to the groups, Permission_Unique to their items and
    // Permission_Item_Unique to the instances of an item.
    static const TStatementShape shape =
        TShapeBuilder<TPermissionGroupItemUpdate>("Permission_Group_Items")
            .Bind(Binding())
            .ParentKey({"Permission_Unique"})
            .Build();
    return shape;
}

TPermissionGroupInstanceUpdate::TPermissionGroupInstanceUpdate()
{
    UpdateType = dbInsert;
    TableShape().SetMarkers(*this, true);
}

const TRecordBinding<TPermissionGroupInstance, TPermissionGroupInstanceUpdate>& TPermissionGroupInstanceUpdate::Binding()
{
    using R = TPermissionGroupInstance;
    using S = TPermissionGroupInstanceUpdate;
    // Both columns are keys, one marked with Key and the other with KeyPlus, so an item can have
    // many rows that differ only in Element, and there is no further column to change.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Permission_Item_Unique, "R").Key()
            .ICD_BIND(Element, "T/R").KeyPlus();
    return binding;
}

const TStatementShape& TPermissionGroupInstanceUpdate::TableShape()
{
    // Last link of the chain: the parent key is the item's reference, which covers all instances
    // of that item, while a single instance also needs its Element.
    static const TStatementShape shape =
        TShapeBuilder<TPermissionGroupInstanceUpdate>("Permission_Group_Instances")
            .Bind(Binding())
            .ParentKey({"Permission_Item_Unique"})
            .Build();
    return shape;
}

}  // namespace server
