// Statements of the tables of the external contact sources (a source, its
// properties, field mappings, rules with their directory groups and rule
// items) and of the contacts (header, numbers, information texts). These
// tables are shared with the directory synchronisation service and the
// console. Conventions as in RoutingTableStatements.h; every class but the
// two header classes can delete every row of its parent (DeleteByParent).
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordBinding.h"
#include "Server/Source/model/TStatementShape.h"
#include "common/sql/ContactStatements.h"

namespace server {

// The contact tables' own statements are shared with the directory service.
using common::TICDContactHeaderUpdates;
using common::TICDContactInfoUpdates;
using common::TICDContactNumbersUpdates;

class TExtSourceRuleHeader;
class TExtSourceRuleGroup;
class TExtSourceRuleItem;
class TExtSourceHeader;
class TExtSourceMapping;
class TExtSourceProperty;

class TExtSourceHeaderUpdates : public TShapedUpdate {
public:
    ICD_BOUND_STATEMENT(TExtSourceHeaderUpdates, TExtSourceHeader)
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Source_Description;
    TFixedText<1> Source_Data_Access;
    TFixedText<5> Source_Type;
    TFixedText<1> Source_Active;
};

class TExtSourcePropertyUpdates : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TExtSourcePropertyUpdates, TExtSourceProperty)
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Property_Name;
    TFixedText<255> Property_Data;
};

class TExtSourceMappingUpdates : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TExtSourceMappingUpdates, TExtSourceMapping)
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Mapping_Unique_Ref;
    TFixedText<50> Source_Mapping_Description;
    TFixedText<50> Source_Table;
    TFixedText<40> Source_Property;
    TFixedText<50> Destination_Table;
    TFixedText<40> Destination_Property;
    TFixedText<255> Default_Value;
    TFixedText<1> Direction_Type;
};

// The update writes Rule_Name last.
class TExtSourceRuleHeaderUpdates : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TExtSourceRuleHeaderUpdates, TExtSourceRuleHeader)
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    TFixedText<50> Rule_Name;
    TFixedText<1> Contact_Type;
    TFixedText<1> BLF_Ind;
};

// Max_Records is written unchanged (-1 included) by the insert; the update
// leaves it out when it is -1.
class TExtSourceRuleGroupUpdates : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TExtSourceRuleGroupUpdates, TExtSourceRuleGroup)
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    TFixedText<9> Directory_Group_Unique_Ref;
    int32_t Max_Records = 0;
};

// Rule_Seq starts at 0 and is written by the update only when it is not 0.
class TExtSourceRuleItemUpdates : public TShapedParentUpdate {
public:
    ICD_BOUND_STATEMENT(TExtSourceRuleItemUpdates, TExtSourceRuleItem)
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    int32_t Rule_Seq = 0;
    TFixedText<50> Property_Name;
    TFixedText<255> Property_Value;
    TFixedText<5> Rule_Operator;
};

}  // namespace server
