/*
 * Searches a rule header's groups for one directory group while holding that list's lock.
 */
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TLockHold.h"

namespace server {

bool TExtSourceRuleHeader::HasRuleGroup(std::string_view directoryGroupRef) const
{
    TLockHold ruleGroupsHold(RuleGroups);
    bool found = false;
    for (const auto& entry : RuleGroups) {
        // The reference is compared as a field, not looked up by key, hence the walk.
        if (entry.Object()->Directory_Group_Unique_Ref == directoryGroupRef) {
            found = true;
            break;
        }
    }
    ruleGroupsHold.Release();
    return found;
}

}  // namespace server
