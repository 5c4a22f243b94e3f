// The directory service's cached configuration as the configuration database
// holds it: the external sources (headers with their properties, field
// mappings and rules with their items and directory groups), the contact
// properties, the directory groups and the digit sizes of internal numbers.
//
// Text fields are fixed-capacity texts named after the column they hold; a
// longer value is cut on a character boundary. The keyed lists lock
// themselves around each operation; a caller that walks one holds its
// Lock()/Unlock() around the walk.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/TCustomSearchList.h"
#include "common/model/TGenericObjectList.h"
#include "common/sql/TFixedText.h"
#include "dirsync/engine/records/THuntDeviceList.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

using common::TFixedText;
using common::THeldList;

// A marked record counts as deleted.
struct TSourceBase {
    bool Marked = false;
    void SetMarked(bool value) { Marked = value; }
};

struct TSourceProperty : TSourceBase {
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Property_Name;  // upper-cased
    TFixedText<255> Property_Data;
};

struct TSourceMapping : TSourceBase {
    TFixedText<9> Source_Mapping_Unique_Ref;
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Source_Mapping_Description;
    TFixedText<50> Source_Table, Source_Property, Destination_Table, Destination_Property;  // upper-cased
    TFixedText<255> Default_Value;
    TFixedText<1> Direction_Type;
};

struct TSourceRuleItem : TSourceBase {
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    int32_t Rule_Seq = 0;
    TFixedText<50> Property_Name;
    TFixedText<255> Property_Value;
    TFixedText<5> Rule_Operator;
};

struct TSourceRuleGroup : TSourceBase {
    TFixedText<9> Source_Unique_Ref;
    TFixedText<9> Source_Rule_Unique_Ref;
    TFixedText<9> Directory_Group_Unique_Ref;
    int32_t Max_Records = 0;
    // The source unique IDs of the contacts that joined the group in the
    // current run: what its Max_Records quota counts. Used by the source's
    // event thread only.
    std::set<std::string> RunList;
};

template <class T>
using TOwningObjectList = common::TGenericObjectList<T, common::TOwnership::Owns>;

// A list of a source configuration: thread safe, its lock ranked with the
// configuration's other lists.
template <class T>
class TConfigurationList : public TOwningObjectList<T> {
public:
    TConfigurationList() : TOwningObjectList<T>(true) { this->template RankAs<TLockRank::SourceConfiguration>(); }
};

struct TSourceRuleHeader : TSourceBase {
    TFixedText<9> Source_Rule_Unique_Ref;
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Rule_Name;
    TFixedText<1> Contact_Type;  // "I" internal, "E" external
    TFixedText<1> BLF_Ind;
    TConfigurationList<TSourceRuleItem> RuleItems;
    TConfigurationList<TSourceRuleGroup> RuleGroups;
    void* Rule = nullptr;  // the source rule built from it; not owned

    // Marks the header; marking (not clearing) also marks its items and groups.
    void MarkAll(bool value);
};

class TExtSourcePropertyList : public TConfigurationList<TSourceProperty> {
public:
    // The first property in key order whose name equals `name` ignoring case.
    TSourceProperty* FindSourcePropertyByName(std::string_view name) const;
};

class TExtSourceMappingList : public TConfigurationList<TSourceMapping> {
public:
    // The first mapping whose Destination_Property equals the upper-cased name.
    TSourceMapping* FindMappingByDestination(std::string_view name) const;
};

struct TSourceHeader : TSourceBase {
    TFixedText<9> Source_Unique_Ref;
    TFixedText<50> Source_Description;
    TFixedText<1> Source_Data_Access;
    TFixedText<1> Source_Active;
    TFixedText<5> Source_Type;
    TExtSourcePropertyList Properties;
    TExtSourceMappingList Mappings;
    TConfigurationList<TSourceRuleHeader> RuleHeaders;
    void* Source = nullptr;  // the external source built from it; not owned

    // Marks the header; marking (not clearing) also marks everything it owns.
    void MarkAll(bool value);
    // Clears the mark of the header and of everything it owns: the whole
    // source stays as it was loaded.
    void KeepAll();
};

struct TContactProperty {
    TFixedText<9> Contact_Property_Ref;
    TFixedText<40> Property_Name;  // upper-cased
    int32_t Property_Size = 0;
    TFixedText<1> Keyword_Search_Ind;
    TFixedText<1> Permanent_Ind;
};

class TContactPropertyList : public TConfigurationList<TContactProperty> {
public:
    // The first property in key order whose stored name equals `name` exactly.
    TContactProperty* FindContactPropertyByName(std::string_view name) const;
};

struct TDirectoryGroupDetails {
    TFixedText<9> Directory_Group_Unique_Ref;
    TFixedText<30> Directory_Group_Name;
    TFixedText<50> Directory_Group_Description;
};

// Directory groups by upper-cased Directory_Group_Unique_Ref; an equal key
// is kept after the ones already there. Owns its groups; no lock of its own.
class TICDDirectoryGroupList {
public:
    void AddGroup(std::unique_ptr<TDirectoryGroupDetails> group);
    TDirectoryGroupDetails* FindGroup(std::string_view ref) const;
    // `name` upper-cased by the caller.
    TDirectoryGroupDetails* FindGroupByName(std::string_view name) const;
    // Takes the group's entry out of the list and hands the group back.
    std::unique_ptr<TDirectoryGroupDetails> RemoveGroup(const TDirectoryGroupDetails& group);
    int Count() const { return groups_.Count(); }
    TDirectoryGroupDetails* Items(int index) const { return groups_.Items(index); }

private:
    common::TCustomSearchList<TDirectoryGroupDetails, common::TOwnership::Owns> groups_;
};

// What the configuration loads fill, and the hunt devices that the server
// announces.
class TSourceConfiguration {
public:
    int32_t MinIntDigitSize = -1;
    int32_t MaxIntDigitSize = -1;
    TConfigurationList<TSourceHeader> SourceHeaders;
    TContactPropertyList ContactProperties;
    TICDDirectoryGroupList DirectoryGroups;
    THuntDeviceList HuntDevices;

    void MarkAllSources(bool value);
};

// "I" gives "INTNL", "E" gives "EXTNL"; any other code leaves `text` as it was.
void ContactTypeCode(std::string_view code, std::string& text);
// "INTNL", "INTN2", "INTN3", "INTN4" and "INTNA", exactly.
bool IsInternalNumberType(std::string_view deviceType);

}  // namespace dirsync
