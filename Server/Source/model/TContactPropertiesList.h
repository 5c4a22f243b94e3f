// Contact_Properties: the definitions of the properties that contacts carry,
// and the configuration's list of them keyed by Contact_Property_Ref (owning
// and thread-safe as the configuration creates it), with a search by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/model/FindByName.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

class TContactProperty {
public:
    std::string Contact_Property_Ref;  // key
    std::string Property_Name;         // stored trimmed
    int32_t Property_Size = 0;
    std::string Keyword_Search_Ind;
    std::string Permanent_Ind;
};

class TContactPropertiesList : public TGenericObjectList<TContactProperty, TOwnership::Owns> {
public:
    using TGenericObjectList<TContactProperty, TOwnership::Owns>::TGenericObjectList;

    // The first property in key order whose name, trimmed and upper-cased,
    // equals `name` upper-cased (`name` itself is not trimmed); nullptr when
    // none does.
    TContactProperty* FindPropertyByName(std::string_view name) const
    {
        return FindFirstByName(*this, name, &TContactProperty::Property_Name);
    }
};

}  // namespace server
