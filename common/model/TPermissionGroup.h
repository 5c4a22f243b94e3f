// Permission records: the feature types (permission properties), the
// permission groups that grant features, their items (create, delete, read
// and write per feature type) and the items' instances (the named elements an
// item is narrowed to), each with its keyed list.
//
// The configuration holds one owning, thread-safe list of each kind
// (TOwnership::Owns; every operation under the list's own lock). The lists
// inside records (a group's items, an item's instances, a community's
// permission groups) only refer to records owned by those lists and take no
// lock of their own; they are created and freed with their record. Their
// lock, taken only to walk them or to take a record out, is never held while
// another is taken: a record that takes another's place walks the old one's
// list while it adds to its own, which locks nothing.
//
// Every add stores through add-or-replace; every delete hands the record back
// without freeing it: a caller that removes a record takes it out of its
// configuration list and its parent's list, then frees it. A configuration
// list's Replace... operation is the add that keeps ownership sound when a
// record with the same key is already loaded: the replaced record is taken out
// of its parent's list and its own links pass to the new record before it is
// freed.
#pragma once

#include <string>
#include <string_view>

#include "common/model/TKeyedRecordList.h"

namespace common {

// Permission_Properties: one feature type.
class TPermissionProperty {
public:
    std::string Feature_Type;  // key
    std::string Login_Type;
    std::string Feature_Description;
    char Permanent = 'N';
    char Instance_Support = 'N';
    char Boolean_Feature = 'N';
};

// Permission_Group_Instances: one element a group item applies to.
class TPermissionGroupInstance {
public:
    std::string Permission_Item_Unique;  // its item
    std::string Element;
};

// The permission instance key: Permission_Item_Unique padded to 9, then
// Element padded to 40 (a longer part is used whole).
std::string PermissionInstanceKey(std::string_view permissionItemUnique, std::string_view element);

namespace detail {
inline std::string PropertyKey(const TPermissionProperty& p) { return p.Feature_Type; }
inline std::string PermissionInstanceKeyOf(const TPermissionGroupInstance& i)
{
    return PermissionInstanceKey(i.Permission_Item_Unique, i.Element);
}
}  // namespace detail

template <TOwnership O = TOwnership::Refers>
class TPermissionPropertiesList : public TKeyedRecordList<TPermissionProperty, O, detail::PropertyKey> {
public:
    using typename TPermissionPropertiesList::TKeyedRecordList::THeld;
    using TPermissionPropertiesList::TKeyedRecordList::TKeyedRecordList;

    void AddProperty(THeld property) { this->AddRecord(std::move(property)); }
    TPermissionProperty* FindProperty(std::string_view featureType) const { return this->FindRecord(featureType); }
};

template <TOwnership O = TOwnership::Refers>
class TPermissionGroupInstancesList
    : public TKeyedRecordList<TPermissionGroupInstance, O, detail::PermissionInstanceKeyOf> {
public:
    using typename TPermissionGroupInstancesList::TKeyedRecordList::THeld;
    using TPermissionGroupInstancesList::TKeyedRecordList::TKeyedRecordList;

    void AddInstance(THeld instance) { this->AddRecord(std::move(instance)); }
    THeld DeleteInstance(std::string_view key) { return this->DeleteRecord(key); }
    TPermissionGroupInstance* FindInstance(std::string_view key) const { return this->FindRecord(key); }

    // As AddInstance; an instance it replaces is first taken out of the
    // instances of its group item (found in `groupItems` by its
    // Permission_Item_Unique).
    template <class TGroupItems>
    void ReplaceInstance(THeld instance, const TGroupItems& groupItems)
        requires(O == TOwnership::Owns)
    {
        this->ReplaceRecord(std::move(instance), [&](TPermissionGroupInstance& old, TPermissionGroupInstance&) {
            if (auto* item = groupItems.FindGroupItem(old.Permission_Item_Unique)) {
                DetachIfListed(item->Instances, detail::PermissionInstanceKeyOf(old), &old);
            }
        });
    }
};

// Permission_Group_Items: the four rights of a group on one feature type.
class TPermissionGroupItem {
public:
    std::string Permission_Item_Unique;  // key
    std::string Permission_Unique;       // its group
    std::string Feature_Type;
    char Permission_Create = 'N';
    char Permission_Delete = 'N';
    char Permission_Read = 'N';
    char Permission_Write = 'N';
    TPermissionGroupInstancesList<> Instances;  // refers only
};

namespace detail {
inline std::string GroupItemKey(const TPermissionGroupItem& i) { return i.Permission_Item_Unique; }
}  // namespace detail

template <TOwnership O = TOwnership::Refers>
class TPermissionGroupItemsList : public TKeyedRecordList<TPermissionGroupItem, O, detail::GroupItemKey> {
public:
    using typename TPermissionGroupItemsList::TKeyedRecordList::THeld;
    using TPermissionGroupItemsList::TKeyedRecordList::TKeyedRecordList;

    void AddGroupItem(THeld item) { this->AddRecord(std::move(item)); }
    THeld DeleteGroupItem(std::string_view reference) { return this->DeleteRecord(reference); }
    TPermissionGroupItem* FindGroupItem(std::string_view reference) const { return this->FindRecord(reference); }

    // As AddGroupItem; an item it replaces is first taken out of the items
    // of its group (found in `groups` by its Permission_Unique), and its
    // instances pass to the new item.
    template <class TGroups>
    void ReplaceGroupItem(THeld item, const TGroups& groups)
        requires(O == TOwnership::Owns)
    {
        this->ReplaceRecord(std::move(item), [&](TPermissionGroupItem& old, TPermissionGroupItem& now) {
            if (auto* group = groups.FindGroup(old.Permission_Unique)) {
                DetachIfListed(group->Items, old.Permission_Item_Unique, &old);
            }
            HandOverEntries(old.Instances, now.Instances);
        });
    }
};

// Permission_Groups: a group of features granted to the users that carry it.
class TPermissionGroup {
public:
    std::string Permission_Unique;  // key
    std::string Permission_Group_Name;
    std::string Community_Unique;  // the community it belongs to
    char Super_User = 'N';         // 'Y' grants every feature
    TPermissionGroupItemsList<> Items;  // refers only
};

namespace detail {
inline std::string GroupKey(const TPermissionGroup& g) { return g.Permission_Unique; }
}  // namespace detail

template <TOwnership O = TOwnership::Refers>
class TPermissionGroupsList : public TKeyedRecordList<TPermissionGroup, O, detail::GroupKey> {
public:
    using typename TPermissionGroupsList::TKeyedRecordList::THeld;
    using TPermissionGroupsList::TKeyedRecordList::TKeyedRecordList;

    void AddGroup(THeld group) { this->AddRecord(std::move(group)); }
    THeld DeleteGroup(std::string_view reference) { return this->DeleteRecord(reference); }
    TPermissionGroup* FindGroup(std::string_view reference) const { return this->FindRecord(reference); }

    // As AddGroup; a group it replaces is first taken out of the permission
    // groups of its community (found in `communities` by its
    // Community_Unique), and its items pass to the new group.
    template <class TCommunities>
    void ReplaceGroup(THeld group, const TCommunities& communities)
        requires(O == TOwnership::Owns)
    {
        this->ReplaceRecord(std::move(group), [&](TPermissionGroup& old, TPermissionGroup& now) {
            if (auto* community = communities.FindCommunity(old.Community_Unique)) {
                DetachIfListed(community->PermissionGroups, old.Permission_Unique, &old);
            }
            HandOverEntries(old.Items, now.Items);
        });
    }
};

}  // namespace common
