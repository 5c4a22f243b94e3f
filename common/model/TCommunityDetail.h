// Community records: the communities (full access, or rights per kind of
// record and per single record), their elements (create and delete per kind
// of record) and their items (read and write per record), each with its keyed
// list. A community's own lists refer to the elements, items and permission
// groups that belong to it; the configuration's lists own every record.
//
// Ownership, locking and the meaning of add, delete and replace are those
// described at the top of TPermissionGroup.h.
#pragma once

#include <string>
#include <string_view>

#include "common/model/RecordLinks.h"
#include "common/model/TKeyedRecordList.h"
#include "common/model/TPermissionGroup.h"

namespace common {

// Community_Elements: create and delete rights on one kind of record.
class TCommunityElement {
public:
    std::string Community_Unique;
    std::string Element_Type;  // "USR", "QUE", "SKL", "RES", "DGP" ...
    char Permission_Create = 'N';
    char Permission_Delete = 'N';
};

// Community_Items: read and write rights on one record.
class TCommunityItem {
public:
    std::string Community_Item_Unique;  // key
    std::string Community_Unique;
    std::string Element_Type;
    char Permission_Read = 'N';
    char Permission_Write = 'N';
    std::string Instance_Unique;  // the record the item is about
};

// The element key: Community_Unique padded to 9, then Element_Type padded to
// 5 (a longer part is used whole).
std::string CommunityElementKey(std::string_view communityUnique, std::string_view elementType);
// The instance key: Community_Unique padded to 9, Element_Type padded to 5,
// then Instance_Unique padded to 16.
std::string CommunityInstanceKey(std::string_view communityUnique, std::string_view elementType,
                                 std::string_view instanceUnique);

namespace detail {
inline std::string ElementKeyOf(const TCommunityElement& e)
{
    return CommunityElementKey(e.Community_Unique, e.Element_Type);
}
inline std::string ItemKeyOf(const TCommunityItem& i) { return i.Community_Item_Unique; }
inline std::string CommunityInstanceKeyOf(const TCommunityItem& i)
{
    return CommunityInstanceKey(i.Community_Unique, i.Element_Type, i.Instance_Unique);
}
}  // namespace detail

template <TOwnership O = TOwnership::Refers>
class TCommunityElementsList : public TKeyedRecordList<TCommunityElement, O, detail::ElementKeyOf> {
public:
    using typename TCommunityElementsList::TKeyedRecordList::THeld;
    using TCommunityElementsList::TKeyedRecordList::TKeyedRecordList;

    void AddElement(THeld element) { this->AddRecord(std::move(element)); }
    THeld DeleteElement(std::string_view elementKey) { return this->DeleteRecord(elementKey); }
    TCommunityElement* FindElement(std::string_view elementKey) const { return this->FindRecord(elementKey); }

    // As AddElement; an element it replaces is first taken out of the
    // elements of its community (found in `communities`).
    template <class TCommunities>
    void ReplaceElement(THeld element, const TCommunities& communities)
        requires(O == TOwnership::Owns)
    {
        this->ReplaceRecord(std::move(element), [&](TCommunityElement& old, TCommunityElement&) {
            if (auto* community = communities.FindCommunity(old.Community_Unique)) {
                DetachIfListed(community->Elements, detail::ElementKeyOf(old), &old);
            }
        });
    }
};

// Items keyed by Community_Item_Unique, with a second index by instance key
// that locks itself and refers to the same records.
template <TOwnership O = TOwnership::Refers>
class TCommunityItemsList : public TKeyedRecordList<TCommunityItem, O, detail::ItemKeyOf> {
    using Base = TKeyedRecordList<TCommunityItem, O, detail::ItemKeyOf>;

public:
    using typename Base::THeld;

    explicit TCommunityItemsList(bool threadSafe = false) : Base(threadSafe), InstanceIndex(true) {}
    ~TCommunityItemsList()
    {
        // The index refers to records this list may own: empty it first.
        InstanceIndex.ClearObjects();
        this->ClearObjects();
    }

    // Stores the item under its Community_Item_Unique, then in the instance
    // index under its instance key. An item it replaces in the primary index
    // leaves the instance index too, when the entry there is that item.
    void AddCommunityItem(THeld item)
    {
        if (!item) return;
        TCommunityItem* record = common::HeldObject(item);
        const std::string instanceKey = detail::CommunityInstanceKeyOf(*record);
        TCommunityItem* old = this->FindRecord(record->Community_Item_Unique);
        if (old != nullptr && old != record) DetachIfListed(InstanceIndex, detail::CommunityInstanceKeyOf(*old), old);
        this->AddRecord(std::move(item));
        InstanceIndex.AddOrReplaceObject(instanceKey, record);
    }

    // Takes the item out of both indexes and hands it back (never freed).
    // The instance index entry goes only when it is this item's: another item
    // with the same instance key stays findable.
    THeld DeleteCommunityItem(std::string_view reference)
    {
        TCommunityItem* item = this->FindRecord(reference);
        if (item == nullptr) return THeld{};
        const std::string instanceKey = detail::CommunityInstanceKeyOf(*item);
        THeld held = this->DeleteRecord(reference);
        DetachIfListed(InstanceIndex, instanceKey, item);
        return held;
    }

    TCommunityItem* FindCommunityItem(std::string_view reference) const { return this->FindRecord(reference); }
    TCommunityItem* FindByInstanceKey(std::string_view instanceKey) const
    {
        return instanceKey.empty() ? nullptr : InstanceIndex.FindObject(instanceKey);
    }

    // As AddCommunityItem; an item it replaces is first taken out of the
    // items of its community (found in `communities`).
    template <class TCommunities>
    void ReplaceCommunityItem(THeld item, const TCommunities& communities)
        requires(O == TOwnership::Owns)
    {
        if (!item) return;
        TCommunityItem* old = FindCommunityItem(item->Community_Item_Unique);
        if (old != nullptr && old != item.get()) {
            if (auto* community = communities.FindCommunity(old->Community_Unique)) {
                if (community->Items.FindCommunityItem(old->Community_Item_Unique) == old) {
                    community->Items.DeleteCommunityItem(old->Community_Item_Unique);
                }
            }
        }
        AddCommunityItem(std::move(item));
    }

    // The second index (instance key to item); it never frees a record. Its
    // lock is never held while another is taken (it is taken last: inside
    // the community list's lock, say, as a community is freed).
    TGenericObjectList<TCommunityItem> InstanceIndex;
};

// Community_Details: one community.
class TCommunityDetail {
public:
    std::string Community_Unique;  // key
    std::string Community_Name;
    char Full_Access = 'N';  // 'Y': grants everything; elements and items are not consulted
    std::string Resource_Group_Unique;
    // Refer only. Their locks are never held while another is taken: a
    // community that takes another's place walks the old one's lists while
    // it adds to its own, which lock nothing (not thread-safe); the items,
    // whose index locks itself, are copied out first.
    TCommunityElementsList<> Elements;
    TCommunityItemsList<> Items;
    TPermissionGroupsList<> PermissionGroups;
};

namespace detail {
inline std::string CommunityKeyOf(const TCommunityDetail& c) { return c.Community_Unique; }
}  // namespace detail

template <TOwnership O = TOwnership::Refers>
class TCommunityDetailsList : public TKeyedRecordList<TCommunityDetail, O, detail::CommunityKeyOf> {
public:
    using typename TCommunityDetailsList::TKeyedRecordList::THeld;
    using TCommunityDetailsList::TKeyedRecordList::TKeyedRecordList;

    // Stores the community under its Community_Unique. In an owning list a
    // community it replaces hands its elements, items and permission groups
    // to the new one (keys the new one lacks) before it is freed: nothing
    // refers to a community record itself, so nothing is left pointing at it.
    void AddCommunity(THeld community)
    {
        if constexpr (O == TOwnership::Owns) {
            this->ReplaceRecord(std::move(community), [](TCommunityDetail& old, TCommunityDetail& now) {
                HandOverEntries(old.Elements, now.Elements);
                HandOverItems(old.Items, now.Items);
                HandOverEntries(old.PermissionGroups, now.PermissionGroups);
            });
        } else {
            this->AddRecord(std::move(community));
        }
    }
    THeld DeleteCommunity(std::string_view reference) { return this->DeleteRecord(reference); }
    TCommunityDetail* FindCommunity(std::string_view reference) const { return this->FindRecord(reference); }

private:
    // The old list is copied first: adding to the new one takes its index's
    // lock, which is never taken while another list's is held.
    static void HandOverItems(const TCommunityItemsList<>& from, TCommunityItemsList<>& to)
    {
        for (TCommunityItem* item : RecordsOf(from)) {
            if (to.FindCommunityItem(item->Community_Item_Unique) == nullptr) to.AddCommunityItem(item);
        }
    }
};

}  // namespace common
