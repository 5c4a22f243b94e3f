/*
 * Checks the lists of external sources, their rules, properties and mappings, and those of queue
 * filters and page groups. The lists share one ownership pattern: adding moves a unique_ptr in,
 * deleting takes the raw pointer and hands the unique_ptr back, and clearing frees what is left.
 * The tests therefore note the raw pointer before the move and use it later to find, compare or
 * delete the object. Records that point at each other without owning are also checked for links
 * left behind when one of them is freed.
 */
#include "Server/Source/model/TExtSourceHeader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"

namespace server {
namespace {

// Two sources, each with one rule header; the first header's rule group
// names directory group DGU000001.
struct TSources {
    // Members are destroyed in reverse order, so the rule groups go first, then the rule headers
    // and last the sources, from the bottom of the tree up.
    TExtSourceHeaderList Sources;
    TGenericObjectList<TExtSourceRuleHeader, TOwnership::Owns> RuleHeaders{true};
    TGenericObjectList<TExtSourceRuleGroup, TOwnership::Owns> RuleGroups{true};

    TSources()
    {
        for (const char* ref : {"SRC000001", "SRC000002"}) {
            auto source = std::make_unique<TExtSourceHeader>();
            source->Source_Unique_Ref = ref;
            auto header = std::make_unique<TExtSourceRuleHeader>();
            header->Source_Rule_Unique_Ref = std::string("R") + ref;
            // The source gets only a raw pointer, taken before the header moves into RuleHeaders
            // below; after that move header.get() would be null.
            source->RuleHeaders.AddOrReplaceObject(header->Source_Rule_Unique_Ref.str(), header.get());
            if (std::string(ref) == "SRC000001") {
                auto group = std::make_unique<TExtSourceRuleGroup>();
                group->Directory_Group_Unique_Ref = "DGU000001";
                header->RuleGroups.AddOrReplaceObject("G1", group.get());
                RuleGroups.AddOrReplaceObject("G1", std::move(group));
            }
            RuleHeaders.AddOrReplaceObject(std::string("R") + ref, std::move(header));
            Sources.AddSourceHeader(std::move(source));
        }
    }
};

TEST(TExtSourceHeaderList, ADirectoryGroupUsedByAnySourceRuleCountsAsUsed)
{
    TSources s;
    EXPECT_TRUE(s.Sources.IsDirectoryGroupUsed("DGU000001"));
    EXPECT_FALSE(s.Sources.IsDirectoryGroupUsed("DGU000002"));
    // Group references are compared with case here, although the group list itself sorts them
    // ignoring case.
    EXPECT_FALSE(s.Sources.IsDirectoryGroupUsed("dgu000001"));
    EXPECT_TRUE(s.RuleHeaders.FindObject("RSRC000001")->HasRuleGroup("DGU000001"));
    EXPECT_FALSE(s.RuleHeaders.FindObject("RSRC000002")->HasRuleGroup("DGU000001"));
}

TEST(TExtSourceHeaderList, DeleteHandsTheSourceBackAndClearFreesTheRest)
{
    TSources s;
    TExtSourceHeader* first = s.Sources.FindSourceHeader("SRC000001");
    // The rule header and its group still exist in s, but with the source out of the list they no
    // longer count as a use of the directory group.
    std::unique_ptr<TExtSourceHeader> held = s.Sources.DeleteSourceHeader(first);
    EXPECT_EQ(held.get(), first);
    EXPECT_EQ(s.Sources.FindSourceHeader("SRC000001"), nullptr);
    EXPECT_FALSE(s.Sources.IsDirectoryGroupUsed("DGU000001"));
    s.Sources.ClearHeaders();
    EXPECT_EQ(s.Sources.Count(), 0);
}

// The key takes the name as given, spaces included, while the search by name trims the stored name
// and ignores case. So " Host " is found by "HOST" but not by " host", whose leading space matches
// no trimmed name.
TEST(TExtSourcePropertyList, KeysByPaddedSourceAndNameAndFindsByTrimmedName)
{
    TExtSourcePropertyList<TOwnership::Owns> props(true);
    auto add = [&](const std::string& source, const std::string& name, const std::string& data) {
        auto p = std::make_unique<TExtSourceProperty>();
        p->Source_Unique_Ref = source;
        p->Property_Name = name;
        p->Property_Data = data;
        props.AddSourceProperty(std::move(p));
    };
    add("SRC1", " Host ", "ldap1");
    add("SRC1", " Host ", "ldap2");  // same key: replaces (and frees) the first
    add("SRC2", "Port", "389");
    EXPECT_EQ(props.Count(), 2);
    EXPECT_EQ(props.KeyAt(0), ExtSourcePropertyKey("SRC1", " Host "));
    // Eight characters of text give a key of 49; the rest is padding.
    EXPECT_EQ(ExtSourcePropertyKey("SRC1", "Host").size(), 49u);
    EXPECT_EQ(props.FindSourcePropertyByName("HOST")->Property_Data, "ldap2");
    EXPECT_EQ(props.FindSourcePropertyByName(" host"), nullptr);  // the given name is not trimmed
    EXPECT_EQ(props.FindSourcePropertyByName("port")->Property_Data, "389");
    props.Clear();
    EXPECT_EQ(props.Count(), 0);
}

TEST(TExtSourceMappingList, GivesTheDirectionOfTheFirstMatchingDestination)
{
    TExtSourceMappingList<TOwnership::Owns> mappings;
    auto add = [&](const std::string& ref, const std::string& dest, const std::string& direction) {
        auto m = std::make_unique<TExtSourceMapping>();
        m->Source_Mapping_Unique_Ref = ref;
        m->Destination_Property = dest;
        m->Direction_Type = direction;
        TExtSourceMapping* raw = m.get();
        mappings.AddMapping(std::move(m));
        return raw;
    };
    // Added first but second by reference: MAP000001 sorts before it, so the search gives "B"
    // until that mapping is deleted, and then "I".
    add("MAP000002", "Surname", "I");
    TExtSourceMapping* first = add("MAP000001", "SURNAME", "B");
    std::string direction;
    EXPECT_TRUE(mappings.FindDirectionByDestination("surname", direction));
    EXPECT_EQ(direction, "B");
    EXPECT_FALSE(mappings.FindDirectionByDestination("Mobile", direction));
    EXPECT_EQ(mappings.FindMapping("MAP000001"), first);
    std::unique_ptr<TExtSourceMapping> held = mappings.DeleteMapping(first);
    EXPECT_EQ(held.get(), first);
    EXPECT_TRUE(mappings.FindDirectionByDestination("surname", direction));
    EXPECT_EQ(direction, "I");
}

TEST(TICDFilterList, DeleteHandsBackAndFilterAndItemsUnlinkEachOther)
{
    TICDFilterList filters;
    TICDFilterItemList items;
    auto f = std::make_unique<TICDQueueFilter>();
    f->Filter_Unique_Ref = "FIL000001";
    TICDQueueFilter* filter = f.get();
    filters.AddFilter(std::move(f));
    for (const char* ref : {"FIT000001", "FIT000002"}) {
        auto i = std::make_unique<TICDQueueFilterItem>();
        i->Filter_Item_Unique_Ref = ref;
        // Both sides of the link are set by hand: the item points at its filter, and the filter
        // lists the item without owning it.
        i->Filter = filter;
        filter->Items.push_back(i.get());
        items.AddFilterItem(std::move(i));
    }

    TICDQueueFilterItem* first = items.FindFilterItem("FIT000001");
    // The reset frees the item handed back, which must take itself out of filter->Items, or the
    // filter would keep a dangling pointer.
    items.DeleteFilterItem(first).reset();
    ASSERT_EQ(filter->Items.size(), 1u);
    EXPECT_EQ(filter->Items[0], items.FindFilterItem("FIT000002"));

    std::unique_ptr<TICDQueueFilter> held = filters.DeleteFilter(filter);
    EXPECT_EQ(held.get(), filter);
    EXPECT_EQ(filters.Count(), 0);
    // Now the other direction: the freed filter must null the pointer in the item that is still in
    // its list.
    held.reset();
    EXPECT_EQ(items.FindFilterItem("FIT000002")->Filter, nullptr);
    items.ClearFilterItems();
}

TEST(TICDPageGroupList, KeepsGroupsInNumberOrder)
{
    TICDPageGroupList groups;
    for (int n : {5, 3, 5, 1}) {
        auto g = std::make_unique<TICDPageGroupDetails>();
        g->Group_No = n;
        groups.AddPageGroup(std::move(g));
    }
    EXPECT_EQ(groups.Items(0)->Group_No, 1);
    EXPECT_EQ(groups.Items(3)->Group_No, 5);
    // The list reads 1, 3, 5, 5. With true, a missing 4 gives the place where it would go, index
    // 2, before the first 5; with false it gives -1.
    EXPECT_EQ(groups.IntSearchListIndexOf(4, true), 2);
    EXPECT_EQ(groups.IntSearchListIndexOf(4, false), -1);
    TICDPageGroupDetails* last = groups.Items(3);
    // Deletion goes by object, not by number, as two groups share number 5.
    std::unique_ptr<TICDPageGroupDetails> held = groups.DeletePageGroup(last);
    EXPECT_EQ(held.get(), last);  // the other group 5 stays
    EXPECT_EQ(groups.Count(), 3);
    EXPECT_EQ(groups.Items(2)->Group_No, 5);
    groups.ClearPageGroups();
    EXPECT_EQ(groups.Count(), 0);
}

}  // namespace
}  // namespace server
