// Ext_Source_Header: one external contact source, with the configuration's
// list of them (by Source_Unique_Ref, owning).
//
// A source refers to its mappings, properties and rule headers (owned by the
// configuration's lists); freeing a source only empties those lists.
// The source list has no lock of its own: changed under the routing lock.
#pragma once

#include <memory>
#include <string_view>

#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceProperty.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRecordSearchList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TExtSourceHeader {
public:
    TExtSourceHeader() : Properties(true), RuleHeaders(true) {}
    TExtSourceHeader(const TExtSourceHeader&) = delete;
    TExtSourceHeader& operator=(const TExtSourceHeader&) = delete;

    TFixedText<9> Source_Unique_Ref;  // key
    TFixedText<50> Source_Description;
    TFixedText<1> Source_Data_Access;
    TFixedText<1> Source_Active;
    TFixedText<5> Source_Type;
    TExtSourceMappingList<> Mappings;      // refers only
    TExtSourcePropertyList<> Properties;   // refers only, thread-safe; never held while another lock is taken
    // Keyed by Source_Rule_Unique_Ref; refers only, thread-safe.
    TRankedList<TGenericObjectList<TExtSourceRuleHeader>, TLockRank::RecordLinks> RuleHeaders;
};

namespace detail {
inline std::string_view SourceKeyOf(const TExtSourceHeader& s) { return s.Source_Unique_Ref; }
}  // namespace detail

class TExtSourceHeaderList
    : public TRecordSearchList<TBinarySearchList<TExtSourceHeader, TOwnership::Owns>, detail::SourceKeyOf> {
public:
    void AddSourceHeader(std::unique_ptr<TExtSourceHeader> source) { AddRecord(std::move(source)); }
    // Takes the source's entry out and hands it back (not freed).
    std::unique_ptr<TExtSourceHeader> DeleteSourceHeader(const TExtSourceHeader* source)
    {
        return ExtractRecord(source);
    }
    TExtSourceHeader* FindSourceHeader(std::string_view reference) const { return FindRecord(reference); }
    void ClearHeaders() { Clear(); }

    // True when any rule group of any rule header of any source names this
    // directory group exactly (its deletion is then refused).
    bool IsDirectoryGroupUsed(std::string_view directoryGroupRef) const;
};

}  // namespace server
