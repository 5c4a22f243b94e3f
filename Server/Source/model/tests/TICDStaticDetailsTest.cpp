/*
 * Tests the configuration object that owns all the static tables: its defaults, the cutting of its
 * texts and, above all, its destruction. The fixture's Fill builds at least one record for many of
 * the tables and connects them by plain pointers, so that most records are reachable by more than
 * one path while having a single owner. Destroying the configuration then shows whether its
 * teardown order respects those links. The diagnostic step is read right after construction and
 * destruction to see that each ran to its end.
 */
#include "Server/Source/model/TICDStaticDetails.h"

#include "Server/Source/model/DiagnosticStep.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace server {
namespace {

TEST(TICDStaticDetails, FreshConfigurationHoldsItsDefaultsAndEmptyLists)
{
    TICDStaticDetails cfg;
    // This has to come first, since later calls could change the step.
    EXPECT_EQ(DiagnosticStep(), 1999);
    EXPECT_FALSE(cfg.ConfigurationLoaded);
    EXPECT_EQ(cfg.IQP_Threshold, 999);
    // The limits are -1 and 5000, so the minimum starts out below zero and not at zero.
    EXPECT_EQ(cfg.EAT_Min_Threshold, -1);
    EXPECT_EQ(cfg.EAT_Max_Threshold, 5000);
    EXPECT_EQ(cfg.Min_Int_Device_Digit_Size, 1);
    EXPECT_EQ(cfg.Max_Int_Device_Digit_Size, 4);
    EXPECT_EQ(cfg.ThrottleIntervalHours, 3);
    EXPECT_EQ(cfg.Security_Level, 0);
    // These texts start empty, unlike the ones below that start with a tab, so the two kinds of
    // default have to be kept apart.
    EXPECT_TRUE(cfg.External_Prefix.empty());
    EXPECT_TRUE(cfg.Resource_Group_Unique.empty());
    EXPECT_TRUE(cfg.LoggingDatabaseUniversalName.empty());

    // The values are copied into plain strings so that one loop can compare them. A single tab is
    // their initial content, and code that tests for an empty text would not recognise it.
    const std::string notSupplied[] = {
        cfg.Main_Device_Group, cfg.Default_Redirection_Type, cfg.Default_Redirection_Dest,
        cfg.Campaign_Server_Name, cfg.WebCollab_Server_Name, cfg.WebChat_Server_Name,
        cfg.InboundScript_Server_Name, cfg.Web_Directory_Server_Name, cfg.Default_BHDevice_Type,
        cfg.Default_BHDevice_Number, cfg.FAC_Code, cfg.CMC_Code, cfg.External_International_Prefix,
        cfg.External_Area_Code};
    for (const auto& value : notSupplied) EXPECT_EQ(value, "\t");

    EXPECT_EQ(cfg.DeviceList->Count(), 0);
    EXPECT_EQ(cfg.QueueList->Count(), 0);
    EXPECT_EQ(cfg.AgentList->Count(), 0);
    EXPECT_EQ(cfg.BreakHoursList->Count(), 0);
    EXPECT_EQ(cfg.ExtensionDirectory->Count(), 0);
    EXPECT_EQ(cfg.PermissionGroupInstanceList->Count(), 0);
    // The first index handed out is 1, not 0. The call may advance the counter, so it is made
    // once.
    EXPECT_EQ(cfg.TransactionIndexes->NextCallDetails001Index(), 1);

    // The generic object lists own their records and lock themselves.
    const TListLock* generic[] = {
        cfg.NotesKeywordList.get(), cfg.SpeedDialList.get(), cfg.ExtSourcePropertyList.get(),
        cfg.ExtSourceRuleHeaderList.get(), cfg.ExtSourceRuleGroupList.get(), cfg.ExtSourceRuleItemList.get(),
        cfg.CompletionGroupList.get(), cfg.MessageGroupList.get(), cfg.MessageGroupItemList.get(),
        cfg.PresenceStatusList.get(), cfg.ContactStatusList.get(), cfg.ContactPropertyList.get(),
        cfg.DirectoryRegionList.get(), cfg.DirectoryBranchList.get(), cfg.DirectoryDepartmentList.get(),
        cfg.ResourceGroupList.get(), cfg.ResourceAccessGroupList.get(), cfg.EnvironmentPropertyList.get(),
        cfg.SkillTemplateList.get(), cfg.SkillTemplateItemList.get(), cfg.MailboxAddressList.get(),
        cfg.CommunityDetailList.get(), cfg.CommunityElementList.get(), cfg.CommunityItemList.get(),
        cfg.PermissionPropertyList.get(), cfg.PermissionGroupList.get(), cfg.PermissionGroupItemList.get(),
        cfg.PermissionGroupInstanceList.get()};
    for (const TListLock* list : generic) EXPECT_TRUE(list->ThreadSafe());
    // Checked at compile time. Dereferencing the smart pointer yields a reference type, which has
    // no members to name, so the reference is removed first. The operand of decltype is not
    // evaluated.
    static_assert(std::remove_reference_t<decltype(*cfg.ContactPropertyList)>::OwnsObjects);
    static_assert(std::remove_reference_t<decltype(*cfg.MailboxAddressList)>::OwnsObjects);
}

// Capacities differ by field: 45 characters are cut to 40 in the device group, and 18 digits to 17
// in FAC_Code. The excess is dropped from the end without an error.
TEST(TICDStaticDetails, DefaultDetailTextsAreCutToTheirCapacity)
{
    TICDStaticDetails cfg;
    cfg.Main_Device_Group = std::string(45, 'g');
    EXPECT_EQ(cfg.Main_Device_Group.str(), std::string(40, 'g'));
    cfg.FAC_Code = "123456789012345678";
    EXPECT_EQ(cfg.FAC_Code.str(), "12345678901234567");
}

// The destructor has to cope with empty lists and still reach the final step, the same value that
// a filled configuration ends with.
TEST(TICDStaticDetails, NeverLoadedConfigurationIsFreedWithoutFault)
{
    auto cfg = std::make_unique<TICDStaticDetails>();
    cfg.reset();
    EXPECT_EQ(DiagnosticStep(), 2999);
}

// A configuration whose records link to one another across the lists, as
// the load leaves it: freeing it in its order must neither leak nor touch a
// freed record (AddressSanitizer checks both).
class TICDStaticDetailsLinked : public ::testing::Test {
protected:
    // Each block follows the same order: create the records, set the pointers in both directions,
    // then move each record into the list that owns it. A smart pointer is null after its move, so
    // links are made before it or through a raw pointer saved earlier. Such raw pointers, like rg,
    // s and q, are used across blocks and stay valid because the lists keep the records alive.
    void Fill(TICDStaticDetails& c)
    {
        // Resource group with a member device.
        auto group = std::make_unique<TResourceGroup>();
        group->Resource_Group_Unique = "RES000001";
        TResourceGroup* rg = group.get();
        c.ResourceGroupList->AddOrReplaceObject("RES000001", std::move(group));
        auto device = std::make_unique<TICDDeviceDetails>();
        device->Device_Unique_Ref = "DEV000001";
        device->ResourceGroup = rg;
        // Members refers to the device without owning it, as DeviceList takes ownership in the
        // next statement. Whichever side is freed first must not leave the other with a stale
        // pointer.
        rg->Members.AddOrReplaceObject("DEV000001", device.get());
        c.DeviceList->AddDevice(std::move(device));

        // Reason codes, a completion code in its group.
        auto reason = std::make_unique<TICDReasonCodeDetails>();
        reason->Reason_Unique_ref = "RSN000001";
        reason->Reason_Type = "ANR";
        c.ReasonCodeList->AddReasonCode(std::move(reason));
        auto code = std::make_unique<TICDReasonCodeDetails>();
        code->Reason_Unique_ref = "RSN000010";
        code->Reason_Type = "CCT";
        TICDReasonCodeDetails* cct = code.get();
        // Completion codes live in a list of their own, apart from the ordinary reason codes
        // above.
        c.CompletionReasonCodeList->AddReasonCode(std::move(code));
        auto completion = std::make_unique<TICDCompletionGroup>();
        completion->Completion_Unique_Ref = "CGU000001";
        auto link = std::make_unique<TICDCompletionGroupCode>();
        link->Group = completion.get();
        link->ReasonCode = cct;
        cct->CompletionGroups.AddOrReplaceObject("CGU000001", link.get());
        // The group owns the link, while the code's CompletionGroups holds a plain pointer to the
        // same object. Freeing either the group or the code affects the other side.
        completion->Codes.AddOrReplaceObject("RSN000010", std::move(link));
        // Saved for the queue block, which enters its queue in this group.
        TICDCompletionGroup* cg = completion.get();
        c.CompletionGroupList->AddOrReplaceObject("CGU000001", std::move(completion));

        // Message group and item.
        auto mg = std::make_unique<TMessageGroup>();
        auto mi = std::make_unique<TMessageGroupItem>();
        mi->Group = mg.get();
        // Here the group does not own its items. Group and item each belong to a separate list and
        // just point at one another, in contrast to the completion group above.
        mg->Items.AddOrReplaceObject("MGI000001", mi.get());
        c.MessageGroupList->AddOrReplaceObject("MGU000001", std::move(mg));
        c.MessageGroupItemList->AddOrReplaceObject("MGI000001", std::move(mi));

        // Presence, contact status and its directory entry.
        auto presence = std::make_unique<TPresenceStatus>();
        auto status = std::make_unique<TContactStatus>();
        status->Contact_Status_Ref = "CST000001";
        status->PresenceStatus = presence.get();
        presence->ContactStatuses.AddOrReplaceObject("CST000001", status.get());
        auto entry = std::make_unique<TExtensionDirectoryNode>("CON000001");
        entry->Extension = "4711";
        // The status and the directory entry point at each other, and the status is also tied to a
        // presence status. All of these pointers are set while the three smart pointers still hold
        // their objects.
        entry->ContactStatus = status.get();
        status->DirectoryEntry = entry.get();
        c.ExtensionDirectory->AddNode(std::move(entry), true);
        c.PresenceStatusList->AddOrReplaceObject("PST000001", std::move(presence));
        c.ContactStatusList->AddOrReplaceObject("CST000001", std::move(status));

        // Skill, queue with business hours (also in the two indexes), filter.
        auto skill = std::make_unique<TICDSkillDetails>();
        skill->Skill_Unique_Ref = "SKL000001";
        TICDSkillDetails* s = skill.get();
        c.SkillList->AddSkill(std::move(skill));
        auto filter = std::make_unique<TICDQueueFilter>();
        filter->Filter_Unique_Ref = "FIL000001";
        TICDQueueFilter* f = filter.get();
        c.FilterList->AddFilter(std::move(filter));
        auto item = std::make_unique<TICDQueueFilterItem>();
        item->Filter_Item_Unique_Ref = "FLI000001";
        item->Filter = f;
        // The filter item links to the resource group made at the start, so the filter tables and
        // the resource group table are connected as well.
        item->ResourceGroup = rg;
        f->Items.push_back(item.get());
        c.FilterItemList->AddFilterItem(std::move(item));

        auto queue = std::make_unique<TICDQueueDetails>();
        queue->Queue_Unique_Ref = "QUE000001";
        TICDQueueDetails* q = queue.get();
        auto qs = std::make_unique<TICDQueueSkill>();
        qs->Queue = q;
        qs->Skill = s;
        s->QueueSkills.push_back(qs.get());
        // The queue owns the skill link and the skill merely lists it, so freeing the queue has to
        // reach into a skill that may still exist, or that must have been detached before.
        q->Skills.push_back(std::move(qs));
        q->Filters.push_back(f);
        // The completion group keeps a plain pointer to the queue, so this reference crosses from
        // one table into another without any ownership.
        cg->Queues.AddOrReplaceObject("QUE000001", q);
        auto header = std::make_unique<TICDBHBreak>(q);
        header->BH_Unique_Ref = "BHU000001";
        // The period keeps access to the reason list for its description, so it depends on that
        // list as well as on its header.
        auto period = std::make_unique<TICDBHBreakItem>(header.get(), c.ReasonCodeList.get());
        period->BHI_Unique_Ref = "BHI000001";
        // The queue owns the header and the header owns the period, while the two configuration
        // lists index the same objects by plain pointer. Those lists have to let go of their
        // entries before the queue is freed, and freeing through both paths would be a double
        // free.
        c.BreakHoursItemList->AddObject("BHI000001", period.get());
        header->Items.AddObject("BHI000001", std::move(period));
        c.BreakHoursList->AddObject("BHU000001", header.get());
        q->BreakHours.AddObject("BHU000001", std::move(header));
        c.QueueList->AddQueue(std::move(queue));

        // Agent with a skill link and a forwarding.
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = "AGT000001";
        agent->Login_Name = "ann";
        TICDAgentDetails* a = agent.get();
        auto as = std::make_unique<TICDAgentSkill>();
        as->Agent = a;
        as->Skill = s;
        s->AgentSkills.push_back(as.get());
        // The agent owns its skill link, just as the queue does, and the skill lists both kinds of
        // link.
        a->Skills.push_back(std::move(as));
        auto fwd = std::make_unique<TICDAgentForwarding>();
        fwd->Forward_Unique_Ref = "FWD000001";
        fwd->Agent = a;
        // A forwarding is the opposite case: the agent refers to it and AgentForwardingList owns
        // it. Freeing it along with the agent would free it twice.
        a->Forwardings.push_back(fwd.get());
        c.AgentForwardingList->AddForwarding(std::move(fwd));
        c.AgentList->AddAgent(std::move(agent));

        // External source with a property, a rule header, group and item.
        auto source = std::make_unique<TExtSourceHeader>();
        source->Source_Unique_Ref = "SRC000001";
        auto property = std::make_unique<TExtSourceProperty>();
        property->Source_Unique_Ref = "SRC000001";
        property->Property_Name = "Host";
        // The source's own list takes a plain pointer and the configuration's list takes the smart
        // pointer, through a method of the same name. No key is passed, and the source reference
        // and property name are filled in before either call.
        source->Properties.AddSourceProperty(property.get());
        c.ExtSourcePropertyList->AddSourceProperty(std::move(property));
        auto rule = std::make_unique<TExtSourceRuleHeader>();
        auto ruleGroup = std::make_unique<TExtSourceRuleGroup>();
        auto ruleItem = std::make_unique<TExtSourceRuleItem>();
        // The rule header refers to its group and item by plain pointer, and the source refers to
        // the header. All of them are owned by the three rule lists of the configuration, so the
        // source can be freed without freeing its rules.
        rule->RuleGroups.AddOrReplaceObject("G", ruleGroup.get());
        rule->RuleItems.AddOrReplaceObject("I", ruleItem.get());
        source->RuleHeaders.AddOrReplaceObject("RUL000001", rule.get());
        c.ExtSourceRuleHeaderList->AddOrReplaceObject("RUL000001", std::move(rule));
        c.ExtSourceRuleGroupList->AddOrReplaceObject("G", std::move(ruleGroup));
        c.ExtSourceRuleItemList->AddOrReplaceObject("I", std::move(ruleItem));
        c.ExtSourceHeaderList->AddSourceHeader(std::move(source));

        // Directory tree.
        auto region = std::make_unique<TDirectoryRegion>();
        auto branch = std::make_unique<TDirectoryBranch>();
        auto dept = std::make_unique<TDirectoryDepartment>();
        branch->Region = region.get();
        // The tree is linked upwards by pointer and downwards by list, but neither direction owns
        // anything. Region, branch and department each belong to their own table, so a parent may
        // be freed while its children still exist.
        region->Branches.AddOrReplaceObject("BRA000001", branch.get());
        dept->Branch = branch.get();
        branch->Departments.AddOrReplaceObject("DEP000001", dept.get());
        c.DirectoryRegionList->AddOrReplaceObject("REG000001", std::move(region));
        c.DirectoryBranchList->AddOrReplaceObject("BRA000001", std::move(branch));
        c.DirectoryDepartmentList->AddOrReplaceObject("DEP000001", std::move(dept));

        // Community with a permission group and item.
        auto community = std::make_unique<TCommunityDetail>();
        community->Community_Unique = "COM000001";
        auto pg = std::make_unique<TPermissionGroup>();
        pg->Permission_Unique = "PGU000001";
        auto pgi = std::make_unique<TPermissionGroupItem>();
        pgi->Permission_Item_Unique = "PGI000001";
        auto instance = std::make_unique<TPermissionGroupInstance>();
        instance->Permission_Item_Unique = "PGI000001";
        // The chain runs from community to permission group, item and instance, each level holding
        // plain pointers to the next. The four records are then moved into four separate owning
        // lists.
        pgi->Instances.AddInstance(instance.get());
        pg->Items.AddGroupItem(pgi.get());
        community->PermissionGroups.AddGroup(pg.get());
        c.CommunityDetailList->AddCommunity(std::move(community));
        c.PermissionGroupList->AddGroup(std::move(pg));
        c.PermissionGroupItemList->AddGroupItem(std::move(pgi));
        c.PermissionGroupInstanceList->AddInstance(std::move(instance));

        // Small tables.
        c.NotesKeywordList->AddOrReplaceObject("NOT000001", std::make_unique<TICDNotesKeyword>());
        c.SpeedDialList->AddOrReplaceObject("SPD000001", std::make_unique<TICDSpeedDials>());
        c.SkillTemplateList->AddOrReplaceObject("STM000001", std::make_unique<TICDSkillTemplate>());
        c.MailboxAddressList->AddOrReplaceObject("ann@example.org", std::make_unique<TMailboxAddressObject>());
    }
};

TEST_F(TICDStaticDetailsLinked, FreesEveryRecordOnceWithoutTouchingAFreedOne)
{
    auto cfg = std::make_unique<TICDStaticDetails>();
    Fill(*cfg);
    // Both counts refer to the same header, once in the configuration's index and once in the
    // queue that owns it, which confirms that the shared case is really set up before the
    // teardown.
    EXPECT_EQ(cfg->BreakHoursList->Count(), 1);
    EXPECT_EQ(cfg->QueueList->Items(0)->BreakHours.Count(), 1);
    // The outcome is judged mainly by AddressSanitizer. The step shows in addition that the
    // destructor got to its end.
    cfg.reset();
    EXPECT_EQ(DiagnosticStep(), 2999);
}

TEST(TContactPropertiesList, FindsByTrimmedNameIgnoringCase)
{
    TContactPropertiesList list(true);
    // The stored names differ in blanks and case. Two of them become mobile once trimmed and
    // compared without case, so the lookup has to choose between CPN000002 and CPN000003.
    for (const auto& [ref, name] : {std::pair{"CPN000002", "  Mobile "}, std::pair{"CPN000001", "Email"},
                                    std::pair{"CPN000003", "mobile"}}) {
        auto p = std::make_unique<TContactProperty>();
        p->Contact_Property_Ref = ref;
        p->Property_Name = name;
        list.AddOrReplaceObject(ref, std::move(p));
    }
    // Stops the test on null, because the next statement dereferences the result.
    ASSERT_NE(list.FindPropertyByName("MOBILE"), nullptr);
    EXPECT_EQ(list.FindPropertyByName("MOBILE")->Contact_Property_Ref, "CPN000002");  // first in key order
    EXPECT_EQ(list.FindPropertyByName(" email"), nullptr);  // the given name is not trimmed
    EXPECT_EQ(list.FindPropertyByName("Fax"), nullptr);
}

}  // namespace
}  // namespace server
