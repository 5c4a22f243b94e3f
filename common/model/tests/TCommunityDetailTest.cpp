/*
 * Checks the linked configuration lists for communities, elements, items and permission groups:
 * their keys, and what happens to links when a record is replaced or deleted. Each record is owned
 * by one configuration list and may also be referenced, without ownership, by the list inside its
 * parent. TCommunityConfig builds that arrangement and returns plain pointers, which the tests
 * compare with what the lists find. Such a pointer is valid only until its record is replaced or
 * deleted. Several checks are strongest under AddressSanitizer, which reports any access to a
 * freed record.
 */
#include "common/model/TCommunityDetail.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace common {
namespace {

// The seven configuration lists, filled the way the configuration load fills
// them: each record into its list, then into its parent's list when the
// parent is loaded. Replacing goes through the lists' replace operations.
struct TCommunityConfig {
    // Declared first, so it is built before the child lists and destroyed after them; their
    // replace operations take it as an argument.
    TCommunityDetailsList<TOwnership::Owns> Communities{true};
    TCommunityElementsList<TOwnership::Owns> Elements{true};
    TCommunityItemsList<TOwnership::Owns> Items{true};
    TPermissionGroupsList<TOwnership::Owns> Groups{true};
    TPermissionGroupItemsList<TOwnership::Owns> GroupItems{true};
    TPermissionGroupInstancesList<TOwnership::Owns> Instances{true};

    // Calling this again with the same reference replaces the record and frees the earlier one, so
    // a pointer from the first call must not be used afterwards.
    TCommunityDetail* Community(const std::string& ref, char fullAccess = 'N')
    {
        auto c = std::make_unique<TCommunityDetail>();
        c->Community_Unique = ref;
        c->Full_Access = fullAccess;
        // Taken before the move, which leaves c empty. The address stays good because the list now
        // owns the same object.
        TCommunityDetail* raw = c.get();
        Communities.AddCommunity(std::move(c));
        return raw;
    }
    // Adds the record to the owning list first and then gives its community a plain pointer. If
    // the community is not loaded, the second step is skipped and the element is known only to the
    // configuration list.
    TCommunityElement* Element(const std::string& community, const std::string& type)
    {
        auto e = std::make_unique<TCommunityElement>();
        e->Community_Unique = community;
        e->Element_Type = type;
        TCommunityElement* raw = e.get();
        // The parents are passed in so that a replaced element can be taken out of its community's
        // list before it is freed.
        Elements.ReplaceElement(std::move(e), Communities);
        if (auto* c = Communities.FindCommunity(community)) c->Elements.AddElement(raw);
        return raw;
    }
    TCommunityItem* Item(const std::string& ref, const std::string& community, const std::string& type,
                         const std::string& instance)
    {
        // The lists receive no separate key, so the fields that form it must be filled before the
        // record is handed over. An item has two keys: its own reference, and community, type and
        // instance combined.
        auto i = std::make_unique<TCommunityItem>();
        i->Community_Item_Unique = ref;
        i->Community_Unique = community;
        i->Element_Type = type;
        i->Instance_Unique = instance;
        TCommunityItem* raw = i.get();
        Items.ReplaceCommunityItem(std::move(i), Communities);
        if (auto* c = Communities.FindCommunity(community)) c->Items.AddCommunityItem(raw);
        return raw;
    }
    // Group references do not contain the community, so a group with the same reference but
    // another community still replaces the stored one.
    TPermissionGroup* Group(const std::string& ref, const std::string& community)
    {
        auto g = std::make_unique<TPermissionGroup>();
        g->Permission_Unique = ref;
        g->Community_Unique = community;
        TPermissionGroup* raw = g.get();
        Groups.ReplaceGroup(std::move(g), Communities);
        if (auto* c = Communities.FindCommunity(community)) c->PermissionGroups.AddGroup(raw);
        return raw;
    }
    // The parent here is a group, not a community, so the group must be loaded before its items if
    // they are to be linked.
    TPermissionGroupItem* GroupItem(const std::string& ref, const std::string& group, const std::string& feature)
    {
        auto i = std::make_unique<TPermissionGroupItem>();
        i->Permission_Item_Unique = ref;
        i->Permission_Unique = group;
        i->Feature_Type = feature;
        TPermissionGroupItem* raw = i.get();
        GroupItems.ReplaceGroupItem(std::move(i), Groups);
        if (auto* g = Groups.FindGroup(group)) g->Items.AddGroupItem(raw);
        return raw;
    }
    // Lowest level of the chain: an instance hangs on a group item and is found by item reference
    // and element together.
    TPermissionGroupInstance* Instance(const std::string& item, const std::string& element)
    {
        auto i = std::make_unique<TPermissionGroupInstance>();
        i->Permission_Item_Unique = item;
        i->Element = element;
        TPermissionGroupInstance* raw = i.get();
        Instances.ReplaceInstance(std::move(i), GroupItems);
        if (auto* gi = GroupItems.FindGroupItem(item)) gi->Instances.AddInstance(raw);
        return raw;
    }
};

// Reads every record that a list refers to, so that AddressSanitizer reports
// an entry left pointing at a freed record.
template <class TList>
int TouchAll(const TList& list)
{
    int n = 0;
    for (const auto& entry : list) {
        // The volatile read cannot be optimised away, so one byte of each record is really
        // fetched.
        volatile char first = *reinterpret_cast<const volatile char*>(entry.Object());
        (void)first;
        // The count lets the caller also notice an entry too many or too few, which works without
        // AddressSanitizer.
        ++n;
    }
    return n;
}

// The parts are padded to 9, 5 and 16 characters, 30 in total. A longer part is kept whole and
// lengthens the key, and a type that already carries its blanks gives the same key as one without.
TEST(TCommunityDetail, CompositeKeysPadEachPartAndNeverCut)
{
    struct {
        std::string Community, Type, Instance, ElementKey, InstanceKey;
    } cases[] = {
        {"CDU000001", "QUE", "QUE000001", "CDU000001QUE  ", "CDU000001QUE  QUE000001       "},
        {"CDU000001", "QUE  ", "QUE000001", "CDU000001QUE  ", "CDU000001QUE  QUE000001       "},
        {"C1", "USR", "", "C1       USR  ", "C1       USR                  "},
        {"CDU0000011", "ELEMENT", "I23456789012345678", "CDU0000011ELEMENT", "CDU0000011ELEMENTI23456789012345678"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommunityElementKey(c.Community, c.Type), c.ElementKey);
        EXPECT_EQ(CommunityInstanceKey(c.Community, c.Type, c.Instance), c.InstanceKey);
    }
    EXPECT_EQ(CommunityInstanceKey("CDU000001", "QUE", "QUE000001").size(), 30u);
    // Without padding both sides would join to "CDU000001QUE", and two different elements would
    // share one key.
    EXPECT_NE(CommunityElementKey("CDU00000", "1QUE"), CommunityElementKey("CDU000001", "QUE"));
}

TEST(TCommunityDetail, FindsByEachKeyAndIgnoresEmptyKeys)
{
    TCommunityConfig cfg;
    TCommunityDetail* c = cfg.Community("CDU000001");
    TCommunityElement* e = cfg.Element("CDU000001", "QUE");
    TCommunityItem* i = cfg.Item("CIU000001", "CDU000001", "QUE", "QUE000001");

    EXPECT_EQ(cfg.Communities.FindCommunity("CDU000001"), c);
    EXPECT_EQ(cfg.Communities.FindCommunity("cdu000001"), nullptr);  // keys are case-sensitive
    EXPECT_EQ(cfg.Communities.FindCommunity(""), nullptr);
    EXPECT_EQ(cfg.Elements.FindElement(CommunityElementKey("CDU000001", "QUE")), e);
    // The type is given with trailing blanks here and still leads to the same element, because
    // both forms pad to the same key.
    EXPECT_EQ(c->Elements.FindElement(CommunityElementKey("CDU000001", "QUE  ")), e);
    EXPECT_EQ(cfg.Items.FindCommunityItem("CIU000001"), i);
    EXPECT_EQ(c->Items.FindByInstanceKey(CommunityInstanceKey("CDU000001", "QUE", "QUE000001")), i);
    // An empty key finds nothing and deletes nothing; the result is null in both cases.
    EXPECT_EQ(cfg.Items.FindByInstanceKey(""), nullptr);
    EXPECT_EQ(cfg.Items.DeleteCommunityItem(""), nullptr);
}

TEST(TCommunityDetail, ItemWhoseCommunityIsNotLoadedIsOnlyInTheConfigurationList)
{
    TCommunityConfig cfg;
    TCommunityDetail* c = cfg.Community("CDU000001");
    TCommunityItem* orphan = cfg.Item("CIU000009", "CDU000009", "USR", "USR000001");
    EXPECT_EQ(cfg.Items.FindCommunityItem("CIU000009"), orphan);
    EXPECT_EQ(c->Items.Count(), 0);
}

TEST(TCommunityDetail, ReplacingACommunityFreesTheOldOneAndKeepsItsLinks)
{
    TCommunityConfig cfg;
    cfg.Community("CDU000000");
    TCommunityElement* e = cfg.Element("CDU000000", "QUE");
    TCommunityItem* i = cfg.Item("CIU000001", "CDU000000", "QUE", "QUE000001");
    TPermissionGroup* g = cfg.Group("PGU000001", "CDU000000");

    // Same reference as above, so this replaces the record. The children are not loaded again:
    // their links have to pass from the old record to the new one.
    TCommunityDetail* fresh = cfg.Community("CDU000000", 'Y');  // the old record is freed here

    EXPECT_EQ(cfg.Communities.Count(), 1);
    EXPECT_EQ(cfg.Communities.FindCommunity("CDU000000"), fresh);
    EXPECT_EQ(fresh->Full_Access, 'Y');
    // The child records belong to the configuration lists, so these pointers survive the
    // replacement of their parent.
    EXPECT_EQ(fresh->Elements.FindElement(CommunityElementKey("CDU000000", "QUE")), e);
    EXPECT_EQ(fresh->Items.FindByInstanceKey(CommunityInstanceKey("CDU000000", "QUE", "QUE000001")), i);
    EXPECT_EQ(fresh->PermissionGroups.FindGroup("PGU000001"), g);
}

TEST(TCommunityDetail, ReplacingLinkedRecordsLeavesNoListPointingAtTheFreedOnes)
{
    TCommunityConfig cfg;
    TCommunityDetail* c = cfg.Community("CDU000001");
    cfg.Element("CDU000001", "QUE");
    cfg.Item("CIU000001", "CDU000001", "QUE", "QUE000001");
    TPermissionGroup* oldGroup = cfg.Group("TYO761337", "CDU000001");
    TPermissionGroupItem* gi = cfg.GroupItem("PIU000001", "TYO761337", "FEAT1");
    TPermissionGroupInstance* inst = cfg.Instance("PIU000001", "Element one");

    // Same keys again; the item now names another instance.
    TCommunityElement* e2 = cfg.Element("CDU000001", "QUE");
    TCommunityItem* i2 = cfg.Item("CIU000001", "CDU000001", "QUE", "QUE000002");
    TPermissionGroupInstance* inst2 = cfg.Instance("PIU000001", "Element one");

    EXPECT_EQ(c->Elements.FindElement(CommunityElementKey("CDU000001", "QUE")), e2);
    EXPECT_EQ(c->Items.FindCommunityItem("CIU000001"), i2);
    // The item moved from QUE000001 to QUE000002, so its old instance key must vanish from the
    // community's index as well as from the configuration's.
    EXPECT_EQ(c->Items.FindByInstanceKey(CommunityInstanceKey("CDU000001", "QUE", "QUE000001")), nullptr);
    EXPECT_EQ(cfg.Items.FindByInstanceKey(CommunityInstanceKey("CDU000001", "QUE", "QUE000001")), nullptr);
    EXPECT_EQ(cfg.Items.FindByInstanceKey(CommunityInstanceKey("CDU000001", "QUE", "QUE000002")), i2);
    EXPECT_EQ(gi->Instances.FindInstance(PermissionInstanceKey("PIU000001", "Element one")), inst2);
    // The new record is created while the old one still exists, so the addresses must differ;
    // equality would mean that nothing was replaced.
    EXPECT_NE(inst, inst2);

    // The in-memory default group takes the stored one's place: the stored one
    // leaves its community's list, its items pass to the default.
    auto fallback = std::make_unique<TPermissionGroup>();
    fallback->Permission_Unique = "TYO761337";
    // This community is not loaded, so after the replacement no community lists the group.
    fallback->Community_Unique = "CDU000000";
    fallback->Super_User = 'Y';
    TPermissionGroup* def = fallback.get();
    cfg.Groups.ReplaceGroup(std::move(fallback), cfg.Communities);
    EXPECT_NE(def, oldGroup);
    EXPECT_EQ(cfg.Groups.FindGroup("TYO761337"), def);
    EXPECT_EQ(c->PermissionGroups.FindGroup("TYO761337"), nullptr);
    EXPECT_EQ(def->Items.FindGroupItem("PIU000001"), gi);

    // Replaces the item beneath the new group. The instance is not loaded again and has to move
    // from the old item to the new one.
    TPermissionGroupItem* gi2 = cfg.GroupItem("PIU000001", "TYO761337", "FEAT1");
    EXPECT_EQ(def->Items.FindGroupItem("PIU000001"), gi2);
    EXPECT_EQ(gi2->Instances.FindInstance(PermissionInstanceKey("PIU000001", "Element one")), inst2);

    // Elements, items, instance index, group items and instances hold one entry each, and the
    // community's group list holds none, which makes 5. An index entry left behind for QUE000001
    // would raise the sum.
    EXPECT_EQ(TouchAll(c->Elements) + TouchAll(c->Items) + TouchAll(c->Items.InstanceIndex) +
                  TouchAll(c->PermissionGroups) + TouchAll(def->Items) + TouchAll(gi2->Instances),
              5);
}

TEST(TCommunityDetail, DeletingAnItemRemovesOnlyItsOwnEntries)
{
    TCommunityConfig cfg;
    TCommunityItem* a = cfg.Item("CIU000001", "CDU000001", "QUE", "QUE000001");
    // The instance index keeps one entry per key and the later record wins, while both items
    // remain findable by their own references. The community is not loaded, so only the
    // configuration list is involved.
    TCommunityItem* b = cfg.Item("CIU000002", "CDU000001", "QUE", "QUE000001");  // same instance key
    const std::string key = CommunityInstanceKey("CDU000001", "QUE", "QUE000001");
    EXPECT_EQ(cfg.Items.FindByInstanceKey(key), b);

    // An unknown reference changes neither index.
    EXPECT_EQ(cfg.Items.DeleteCommunityItem("CIU000009"), nullptr);
    EXPECT_EQ(cfg.Items.Count(), 2);
    EXPECT_EQ(cfg.Items.InstanceIndex.Count(), 1);

    // a is not the one under the shared instance key: b stays findable.
    std::unique_ptr<TCommunityItem> removed = cfg.Items.DeleteCommunityItem("CIU000001");
    EXPECT_EQ(removed.get(), a);
    EXPECT_EQ(cfg.Items.FindByInstanceKey(key), b);

    // The assignment frees a, which removed had held until now.
    removed = cfg.Items.DeleteCommunityItem("CIU000002");
    EXPECT_EQ(removed.get(), b);
    EXPECT_EQ(cfg.Items.FindByInstanceKey(key), nullptr);
    EXPECT_EQ(cfg.Items.Count(), 0);
}

TEST(TCommunityDetail, DeleteHandsTheRecordBackEvenFromAnOwningList)
{
    TCommunityConfig cfg;
    TCommunityDetail* c = cfg.Community("CDU000001");
    TCommunityElement* e = cfg.Element("CDU000001", "SKL");
    const std::string key = CommunityElementKey("CDU000001", "SKL");

    // The owning list gives up ownership, so the record stays alive in held while its community
    // still refers to it.
    std::unique_ptr<TCommunityElement> held = cfg.Elements.DeleteElement(key);
    EXPECT_EQ(held.get(), e);
    // Must come before held.reset(), or the community's list would point at a freed record.
    EXPECT_EQ(c->Elements.DeleteElement(key), e);  // the caller unlinks it from the parent, then frees it
    held.reset();
    EXPECT_EQ(cfg.Elements.FindElement(key), nullptr);
    EXPECT_EQ(c->Elements.FindElement(key), nullptr);

    std::unique_ptr<TCommunityDetail> community = cfg.Communities.DeleteCommunity("CDU000001");
    EXPECT_EQ(community.get(), c);
    EXPECT_EQ(cfg.Communities.DeleteCommunity(""), nullptr);
}

}  // namespace
}  // namespace common
