#include "Server/Source/model/EnvironmentPropertyLookup.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"

namespace server {

std::string EnvironmentPropertyData(const TICDStaticDetails& config, std::string_view section, std::string_view name,
                                    const std::string& fallback)
{
    const auto& list = *config.EnvironmentPropertyList;
    // The list's keys are the section padded to 9, the name, then the type:
    // the key without a type sorts at or before every type of that name. A
    // longer name with the same beginning ("D10" after "D1") may sort first,
    // so every entry that starts with the key is looked at, not only the
    // nearest.
    const std::string key = PadRight(section, 9, ' ') + std::string(name);
    TLockHold listHold(list);
    std::string found = fallback;
    for (int at = list.FindNearestIndex(key); at >= 0 && at < list.Count(); ++at) {
        if (list.KeyAt(at).compare(0, key.size(), key) != 0) break;
        const TEnvironmentProperty* p = list.GetObjectAt(at);
        if (p != nullptr && p->Property_Unique == section && p->Property_Name == name) {
            found = p->Property_Data.str();
            break;
        }
    }
    listHold.Release();
    return found;
}

}  // namespace server
