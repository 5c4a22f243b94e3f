/*
 * Searches the rule headers of the sources for a directory group, stopping at the first hit.
 */
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TLockHold.h"

namespace server {

bool TExtSourceHeaderList::IsDirectoryGroupUsed(std::string_view directoryGroupRef) const
{
    for (const auto& source : *this) {
        const auto& headers = source.Object()->RuleHeaders;
        // Held across HasRuleGroup, which locks the header's own group list inside this lock.
        TLockHold headersHold(headers);
        bool used = false;
        for (const auto& header : headers) {
            if (header.Object()->HasRuleGroup(directoryGroupRef)) {
                used = true;
                break;
            }
        }
        headersHold.Release();
        if (used) return true;
    }
    return false;
}

}  // namespace server
