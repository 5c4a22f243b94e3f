#include "Server/Source/model/EnvironmentPropertyLookup.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"

#include <cctype>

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

namespace {

bool SameWord(std::string_view text, std::string_view word)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    if (e - b != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[b + i])) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

}  // namespace

bool DirectContactSource(const TICDStaticDetails& config)
{
    if (!config.EnvironmentPropertyList) return false;
    const auto& list = *config.EnvironmentPropertyList;
    TLockHold listHold(list);
    for (int i = 0; i < list.Count(); ++i) {
        const TEnvironmentProperty* p = list.GetObjectAt(i);
        if (p != nullptr && SameWord(p->Property_Unique.str(), "CONTACTDB") &&
            SameWord(p->Property_Name.str(), "CONTACT_DB_SOURCE_TYPE") && SameWord(p->Property_Data.str(), "DIRECT"))
            return true;
    }
    return false;
}

}  // namespace server
