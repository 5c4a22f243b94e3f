#include "Server/Source/model/TExtSourceRuleHeader.h"

namespace server {

bool TExtSourceRuleHeader::HasRuleGroup(std::string_view directoryGroupRef) const
{
    RuleGroups.Lock();
    bool found = false;
    for (const auto& entry : RuleGroups) {
        if (entry.Object()->Directory_Group_Unique_Ref == directoryGroupRef) {
            found = true;
            break;
        }
    }
    RuleGroups.Unlock();
    return found;
}

}  // namespace server
