// Statements of the tables of resource groups, resource access groups and
// their links and allocations, environment properties, notes keywords, speed
// dials, skill templates and their items, communities with their elements and
// items, and permission properties, groups, group items and group instances.
// Conventions as in RoutingTableStatements.h. The six community and
// permission classes start as dbInsert with every text field, keys included,
// not supplied.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordBinding.h"
#include "Server/Source/model/TStatementShape.h"

namespace common {
class TCommunityDetail;
class TCommunityElement;
class TCommunityItem;
class TPermissionProperty;
class TPermissionGroup;
class TPermissionGroupItem;
class TPermissionGroupInstance;
}  // namespace common

namespace server {

using common::TCommunityDetail;
using common::TCommunityElement;
using common::TCommunityItem;
using common::TPermissionProperty;
using common::TPermissionGroup;
using common::TPermissionGroupItem;
using common::TPermissionGroupInstance;
class TResourceGroup;
class TResourceAccessGroup;
class TResourceAccessInternal;
class TResourceGroupAllocation;
class TEnvironmentProperty;
class TICDNotesKeyword;
class TICDSkillTemplate;
class TICDSkillTemplateItem;
class TICDSpeedDials;

class TResourceGroupUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TResourceGroupUpdates, TResourceGroup)
    TFixedText<9> Resource_Group_Unique;
    TFixedText<50> Resource_Group_Description;
    TFixedText<9> Access_Group_Unique;
};

class TResourceAccessGroupUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TResourceAccessGroupUpdates, TResourceAccessGroup)
    TFixedText<9> Access_Group_Unique;
    TFixedText<50> Access_Group_Description;
    TFixedText<1> Access_Group_Flow_Type;
};

// The delete selects by what is supplied: the link alone when the access
// group is not supplied, both keys, or the access group alone.
class TResourceAccessInternalUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TResourceAccessInternalUpdates, TResourceAccessInternal)
    TFixedText<9> Access_Group_Unique;
    TFixedText<3> Link_Type;
    TFixedText<9> Link_Unique_Ref;

    void BuildSQL(std::string& text) override;
};

// The update writes no column. The delete selects by what is supplied: the
// resource group alone when the device is not supplied, both keys, or the
// device alone.
class TResourceGroupAllocationUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TResourceGroupAllocationUpdates, TResourceGroupAllocation)
    TFixedText<9> Device_Unique_Ref;
    TFixedText<9> Resource_Group_Unique;

    void BuildSQL(std::string& text) override;
};

class TEnvironmentPropertyUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TEnvironmentPropertyUpdates, TEnvironmentProperty)
    TFixedText<40> Property_Name;
    TFixedText<9> Property_Unique;
    TFixedText<255> Property_Data;
    int32_t Property_Value = 0;
    TFixedText<40> Property_Description;
    TFixedText<5> Property_Type;
};

class TICDNotesKeywordUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDNotesKeywordUpdates, TICDNotesKeyword)
    TFixedText<9> Notes_Unique_Ref;
    TFixedText<50> Notes_Keyword;
    TFixedText<255> Notes_Description;
};

// The column Name is written between brackets.
class TICDSpeedDialsUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDSpeedDialsUpdates, TICDSpeedDials)
    TFixedText<9> Speed_Dials_Unique_Ref;
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<50> Number;
    TFixedText<50> Name;
    TFixedText<50> Company_Name;
};

class TICDSkillTemplateUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDSkillTemplateUpdates, TICDSkillTemplate)
    TFixedText<9> Skill_Template_Ref;
    TFixedText<50> Skill_Template_Desc;
    TFixedText<4> Skill_Template_Type;
    TFixedText<1> Skill_Default_Template;
    TDateTime Date_Time;
};

class TICDSkillTemplateItemUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TICDSkillTemplateItemUpdates, TICDSkillTemplateItem)
    TFixedText<9> Skill_Template_Ref;
    TFixedText<9> Skill_Unique_Ref;
    int32_t Skill_Level = 0;
};

class TCommunityDetailUpdate : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TCommunityDetailUpdate, TCommunityDetail)
    TFixedText<9> Community_Unique;
    TFixedText<50> Community_Name;
    TFixedText<1> Full_Access;
    TFixedText<9> Resource_Group_Unique;
};

class TCommunityElementUpdate : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TCommunityElementUpdate, TCommunityElement)
    TFixedText<9> Community_Unique;
    TFixedText<5> Element_Type;
    TFixedText<1> Permission_Create;
    TFixedText<1> Permission_Delete;
};

class TCommunityItemUpdate : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TCommunityItemUpdate, TCommunityItem)
    TFixedText<9> Community_Item_Unique;
    TFixedText<9> Community_Unique;
    TFixedText<5> Element_Type;
    TFixedText<1> Permission_Read;
    TFixedText<1> Permission_Write;
    TFixedText<16> Instance_Unique;
};

class TPermissionPropertyUpdate : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TPermissionPropertyUpdate, TPermissionProperty)
    TFixedText<40> Feature_Type;
    TFixedText<5> Login_Type;
    TFixedText<60> Feature_Description;
    TFixedText<1> Permanent;
    TFixedText<1> Instance_Support;
    TFixedText<1> Boolean_Feature;
};

class TPermissionGroupUpdate : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TPermissionGroupUpdate, TPermissionGroup)
    TFixedText<9> Permission_Unique;
    TFixedText<50> Permission_Group_Name;
    TFixedText<9> Community_Unique;
    TFixedText<1> Super_User;
};

class TPermissionGroupItemUpdate : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TPermissionGroupItemUpdate, TPermissionGroupItem)
    TFixedText<9> Permission_Item_Unique;
    TFixedText<9> Permission_Unique;
    TFixedText<40> Feature_Type;
    TFixedText<1> Permission_Create;
    TFixedText<1> Permission_Delete;
    TFixedText<1> Permission_Read;
    TFixedText<1> Permission_Write;
};

// Element is written by the update (as T) when supplied and selects the row.
class TPermissionGroupInstanceUpdate : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TPermissionGroupInstanceUpdate, TPermissionGroupInstance)
    TFixedText<9> Permission_Item_Unique;
    TFixedText<40> Element;
};

}  // namespace server
