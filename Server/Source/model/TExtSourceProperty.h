// Ext_Source_Properties: one property of an external contact source, and the
// list type that holds properties under the key Source_Unique_Ref padded to
// 9 and Property_Name padded to 40 (longer values are not cut).
//
// The configuration's list owns its properties (TOwnership::Owns); a
// source's own list only refers to them. Both lock themselves when created
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Server/Source/model/FindByName.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TFixedText.h"
#include "common/TCustomSearchList.h"

namespace server {

class TExtSourceProperty {
public:
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Property_Name;
    TFixedText<255> Property_Data;
};

// The key of a property: Source_Unique_Ref padded to 9, then Property_Name
// padded to 40.
inline std::string ExtSourcePropertyKey(std::string_view sourceUniqueRef, std::string_view propertyName)
{
    return PadRight(sourceUniqueRef, 9, ' ') + PadRight(propertyName, 40, ' ');
}

template <TOwnership O = TOwnership::Refers>
class TExtSourcePropertyList : public TGenericObjectList<TExtSourceProperty, O> {
    using Base = TGenericObjectList<TExtSourceProperty, O>;

public:
    using typename Base::THeld;
    using Base::Base;

    // Stores the property under its key, replacing an entry with an equal key
    // (freed when the list owns it). nil is ignored.
    void AddSourceProperty(THeld property)
    {
        if (!property) return;
        const std::string key = ExtSourcePropertyKey(property->Source_Unique_Ref, property->Property_Name);
        this->AddOrReplaceObject(key, std::move(property));
    }

    // The first property, in key order, whose Property_Name trimmed equals
    // `name` ignoring case (`name` itself is not trimmed); nullptr if none.
    TExtSourceProperty* FindSourcePropertyByName(std::string_view name) const
    {
        return FindFirstByName(*this, name, &TExtSourceProperty::Property_Name);
    }

    void Clear() { this->ClearObjects(); }
};

}  // namespace server
