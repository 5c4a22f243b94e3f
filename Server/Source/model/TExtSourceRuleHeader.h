// The import rules of an external contact source: rule headers
// (Ext_Source_Rule_Header) with their items (Ext_Source_Rule_Items) and their
// directory groups (Ext_Source_Rule_Group). The configuration's lists own all
// three kinds; a rule header's two lists only refer to its items and groups,
// under the keys the configuration's lists use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TExtSourceRuleItem {
public:
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    int32_t Rule_Seq = 0;
    TFixedText<50> Property_Name;
    TFixedText<255> Property_Value;
    TFixedText<5> Rule_Operator;
};

class TExtSourceRuleGroup {
public:
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    TFixedText<9> Directory_Group_Unique_Ref;
    int32_t Max_Records = 0;
};

class TExtSourceRuleHeader {
public:
    TExtSourceRuleHeader() : RuleItems(true), RuleGroups(true) {}
    TExtSourceRuleHeader(const TExtSourceRuleHeader&) = delete;
    TExtSourceRuleHeader& operator=(const TExtSourceRuleHeader&) = delete;

    // True when one of its rule groups has exactly this
    // Directory_Group_Unique_Ref.
    bool HasRuleGroup(std::string_view directoryGroupRef) const;

    TFixedText<9> Source_Rule_Unique_Ref;  // key
    TFixedText<9> Source_Unique_Ref;
    TFixedText<1> Contact_Type;
    TFixedText<1> BLF_Ind;
    TFixedText<50> Rule_Name;
    // Thread-safe; they refer to records the configuration's lists own, so
    // freeing the header only empties them.
    TRankedList<TGenericObjectList<TExtSourceRuleItem>, TLockRank::RecordLinks> RuleItems;
    TRankedList<TGenericObjectList<TExtSourceRuleGroup>, TLockRank::RecordLinks> RuleGroups;
};

}  // namespace server
