#include "Server/Source/model/TExtSourceHeader.h"

namespace server {

bool TExtSourceHeaderList::IsDirectoryGroupUsed(std::string_view directoryGroupRef) const
{
    for (const auto& source : *this) {
        const auto& headers = source.Object()->RuleHeaders;
        headers.Lock();
        bool used = false;
        for (const auto& header : headers) {
            if (header.Object()->HasRuleGroup(directoryGroupRef)) {
                used = true;
                break;
            }
        }
        headers.Unlock();
        if (used) return true;
    }
    return false;
}

}  // namespace server
