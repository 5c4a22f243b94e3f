// The cached source configuration: the look-ups by name, marking, the
// directory groups' search list and the contact codes.
#include "dirsync/engine/records/SourceConfiguration.h"

#include <gtest/gtest.h>

namespace dirsync {
namespace {

// Covers the three case rules: properties fold both sides, mappings fold only the name asked for,
// contact properties fold neither.
TEST(SourceConfiguration, PropertyLookUpsDifferInCase)
{
    TSourceHeader header;
    auto property = std::make_unique<TSourceProperty>();
    property->Property_Name = "HOST_NAME";
    header.Properties.AddOrReplaceObject("SRC000001HOST_NAME", std::move(property));
    EXPECT_NE(header.Properties.FindSourcePropertyByName("host_name"), nullptr);
    // A leading part of "HOST_NAME" is no match; the whole name must be equal.
    EXPECT_EQ(header.Properties.FindSourcePropertyByName("HOST"), nullptr);

    auto mapping = std::make_unique<TSourceMapping>();
    mapping->Destination_Property = "SURNAME";
    header.Mappings.AddOrReplaceObject("MAP000001", std::move(mapping));
    EXPECT_NE(header.Mappings.FindMappingByDestination("Surname"), nullptr);

    TContactPropertyList contact;
    auto cp = std::make_unique<TContactProperty>();
    cp->Property_Name = "SURNAME";
    contact.AddOrReplaceObject("CPR000001", std::move(cp));
    EXPECT_NE(contact.FindContactPropertyByName("SURNAME"), nullptr);
    EXPECT_EQ(contact.FindContactPropertyByName("Surname"), nullptr);  // stored upper-cased, compared exactly
}

TEST(SourceConfiguration, MarkingMarksWhatAHeaderOwnsAndClearingOnlyTheHeader)
{
    TSourceConfiguration config;
    auto header = std::make_unique<TSourceHeader>();
    // The plain pointer is taken before the move and stays good, because the list takes over the
    // same object.
    TSourceHeader* h = header.get();
    config.SourceHeaders.AddOrReplaceObject("SRC000001", std::move(header));
    h->Properties.AddOrReplaceObject("P", std::make_unique<TSourceProperty>());
    h->Mappings.AddOrReplaceObject("M", std::make_unique<TSourceMapping>());
    auto rule = std::make_unique<TSourceRuleHeader>();
    TSourceRuleHeader* r = rule.get();
    h->RuleHeaders.AddOrReplaceObject("R", std::move(rule));
    r->RuleItems.AddOrReplaceObject("I", std::make_unique<TSourceRuleItem>());
    r->RuleGroups.AddOrReplaceObject("G", std::make_unique<TSourceRuleGroup>());
    // True when all five records below the header carry the mark `v`; the header's own mark is
    // checked apart, since clearing treats it differently.
    auto all = [&](bool v) {
        return h->Properties.FindObject("P")->Marked == v && h->Mappings.FindObject("M")->Marked == v &&
               r->Marked == v && r->RuleItems.FindObject("I")->Marked == v && r->RuleGroups.FindObject("G")->Marked == v;
    };

    config.MarkAllSources(true);
    EXPECT_TRUE(h->Marked);
    EXPECT_TRUE(all(true));
    // Starts from a fully marked tree, so a clearing that went further down would show in the last
    // check.
    config.MarkAllSources(false);
    EXPECT_FALSE(h->Marked);
    EXPECT_TRUE(all(true));  // the records it owns keep their mark
}

TEST(SourceConfiguration, DirectoryGroupsKeepDuplicatesAndRemoveWithoutFreeing)
{
    TICDDirectoryGroupList groups;
    // A null group is dropped without an entry, which the count of 2 below confirms.
    groups.AddGroup(nullptr);
    for (const char* name : {"Sales", "Other"}) {
        auto g = std::make_unique<TDirectoryGroupDetails>();
        // Both groups get the same lower-case reference, which tests the upper-casing of keys and
        // the keeping of duplicates together.
        g->Directory_Group_Unique_Ref = "dgr000001";
        g->Directory_Group_Name = name;
        groups.AddGroup(std::move(g));
    }
    EXPECT_EQ(groups.Count(), 2);
    ASSERT_NE(groups.FindGroup("DGR000001"), nullptr);  // keys upper-cased
    TDirectoryGroupDetails* other = groups.FindGroupByName("OTHER");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(groups.FindGroupByName("Other"), nullptr);  // callers pass it upper-cased
    // "Other" was added second under the shared key, so a removal by key alone could hand back
    // "Sales"; the address comparison picks the right one.
    std::unique_ptr<TDirectoryGroupDetails> removed = groups.RemoveGroup(*other);
    // Ownership has passed to `removed`, so the group is still alive here and is freed at the end
    // of the test.
    EXPECT_EQ(removed.get(), other);
    EXPECT_EQ(groups.Count(), 1);
    EXPECT_EQ(groups.Items(0)->Directory_Group_Name, "Sales");
}

TEST(SourceConfiguration, TextsAreCutToTheirColumnOnACharacterBoundary)
{
    TSourceHeader h;
    h.Source_Type = "ZÜRICH";  // five characters fit, the Ü takes two bytes
    // The kept text is five characters but six bytes in UTF-8, so the capacity counts characters.
    EXPECT_EQ(h.Source_Type, "ZÜRIC");
    // Ten characters into a capacity of nine: the final "2" is lost.
    h.Source_Unique_Ref = "SRC0000012";
    EXPECT_EQ(h.Source_Unique_Ref, "SRC000001");
}

TEST(SourceConfiguration, ContactCodes)
{
    // A starting value that no code produces, so that an unwanted write for "X" would be seen.
    std::string text = "kept";
    ContactTypeCode("X", text);
    EXPECT_EQ(text, "kept");
    ContactTypeCode("I", text);
    EXPECT_EQ(text, "INTNL");
    ContactTypeCode("E", text);
    EXPECT_EQ(text, "EXTNL");
    for (const char* type : {"INTNL", "INTN2", "INTN3", "INTN4", "INTNA"}) EXPECT_TRUE(IsInternalNumberType(type)) << type;
    // One near miss for each way to go wrong: an unlisted digit, lower case, the external type, a
    // bare prefix and an empty text.
    for (const char* type : {"INTN5", "intnl", "EXTNL", "INTN", ""}) EXPECT_FALSE(IsInternalNumberType(type)) << type;
}

}  // namespace
}  // namespace dirsync
