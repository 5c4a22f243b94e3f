// Ext_Source_Mapping: one field mapping of an external contact source, and
// the list type that holds mappings by Source_Mapping_Unique_Ref.
//
// The configuration's list owns its mappings (TOwnership::Owns: clearing and
// freeing it free them); a source's own list only refers to them. No lock of
// its own: changed under the routing lock.
#pragma once

#include <memory>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

class TExtSourceMapping {
public:
    TFixedText<9> Source_Mapping_Unique_Ref;  // key
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Source_Mapping_Description;
    TFixedText<50> Source_Table;
    TFixedText<40> Source_Property;
    TFixedText<50> Destination_Table;
    TFixedText<40> Destination_Property;
    TFixedText<255> Default_Value;
    TFixedText<1> Direction_Type;
};

namespace detail {
inline std::string_view MappingKeyOf(const TExtSourceMapping& m) { return m.Source_Mapping_Unique_Ref; }
}  // namespace detail

template <TOwnership O = TOwnership::Refers>
class TExtSourceMappingList : public TRecordSearchList<TBinarySearchList<TExtSourceMapping, O>, detail::MappingKeyOf> {
    using Base = TRecordSearchList<TBinarySearchList<TExtSourceMapping, O>, detail::MappingKeyOf>;

public:
    using typename Base::THeld;

    void AddMapping(THeld mapping) { this->AddRecord(std::move(mapping)); }
    // Takes the mapping's entry out and hands it back (not freed).
    THeld DeleteMapping(const TExtSourceMapping* mapping) { return this->ExtractRecord(mapping); }
    TExtSourceMapping* FindMapping(std::string_view reference) const { return this->FindRecord(reference); }
    void ClearMappings() { this->Clear(); }

    // Walks the mappings in key order: at the first whose
    // Destination_Property equals `property` ignoring case, gives its
    // Direction_Type and true; false when none matches.
    bool FindDirectionByDestination(std::string_view property, std::string& direction) const
    {
        const std::string wanted = common::UpperCaseAscii(property);
        for (const auto& entry : *this) {
            if (common::UpperCaseAscii(entry.Object()->Destination_Property) == wanted) {
                direction = entry.Object()->Direction_Type;
                return true;
            }
        }
        return false;
    }
};

}  // namespace server
