/*
 * Builds the empty configuration lists, gives some of them a lock rank, and frees them all in a
 * fixed order. Both the constructor and the destructor set a diagnostic step ahead of each group
 * of lists, 1000 to 1999 while building and 2000 to 2999 while freeing, so the last number shows
 * how far the work got. Reason codes, skills and filters are freed ahead of the links or items
 * that point back at them, so that they can clear those pointers while the other side still
 * exists.
 */
#include "Server/Source/model/TICDStaticDetails.h"

#include "Server/Source/model/DiagnosticStep.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

namespace {

template <class T>
std::unique_ptr<TGenericObjectList<T, TOwnership::Owns>> OwningList()
{
    return std::make_unique<TGenericObjectList<T, TOwnership::Owns>>(true);
}

}  // namespace

TICDStaticDetails::TICDStaticDetails()
{
    // If making a list throws, the destructor of this class does not run and the members made so
    // far free themselves. The step tells where it stopped: a number left at 1060 points to
    // QueueList.
    SetDiagnosticStep(1000);
    DeviceList = std::make_unique<TICDDeviceList>();
    SetDiagnosticStep(1010);
    PageGroupList = std::make_unique<TICDPageGroupList>();
    SetDiagnosticStep(1020);
    ReasonCodeList = std::make_unique<TICDReasonCodeList>();
    SetDiagnosticStep(1023);
    // A second list of the same class, with its own ANR and OOT sub-lists.
    CompletionReasonCodeList = std::make_unique<TICDReasonCodeList>();
    SetDiagnosticStep(1026);
    CompletionGroupList = OwningList<TICDCompletionGroup>();
    SetDiagnosticStep(1028);
    MessageGroupList = OwningList<TMessageGroup>();
    SetDiagnosticStep(1029);
    MessageGroupItemList = OwningList<TMessageGroupItem>();
    SetDiagnosticStep(1030);
    ExtensionDirectory = std::make_unique<TExtensionDirectory>();
    SetDiagnosticStep(1040);
    PresenceStatusList = OwningList<TPresenceStatus>();
    ContactStatusList = OwningList<TContactStatus>();
    SetDiagnosticStep(1050);
    SkillList = std::make_unique<TICDSkillList>();
    SetDiagnosticStep(1060);
    QueueList = std::make_unique<TICDQueueList>();
    SetDiagnosticStep(1070);
    AgentList = std::make_unique<TICDAgentList>();
    SetDiagnosticStep(1080);
    // Made without TOwnership::Owns, unlike the lists around them, because the queues own these
    // records.
    BreakHoursList = std::make_unique<TBinarySearchList<TICDBHBreak>>();
    BreakHoursItemList = std::make_unique<common::TCustomSearchList<TICDBHBreakItem>>();
    SetDiagnosticStep(1090);
    NotesKeywordList = OwningList<TICDNotesKeyword>();
    SpeedDialList = OwningList<TICDSpeedDials>();

    // The default details hold their defaults from their declarations.
    SetDiagnosticStep(1100);
    // Nothing has been read into the lists at this point.
    ConfigurationLoaded = false;

    SetDiagnosticStep(1110);
    CfgDetails = std::make_unique<TICDCfgDetails>();
    SetDiagnosticStep(1120);
    TransactionIndexes = std::make_unique<TDBUpdateTransactionIndexes>();
    SetDiagnosticStep(1130);
    FilterList = std::make_unique<TICDFilterList>();
    FilterItemList = std::make_unique<TICDFilterItemList>();
    SetDiagnosticStep(1140);
    AgentForwardingList = std::make_unique<TICDAgentForwardingList>();
    SetDiagnosticStep(1150);
    DirectoryGroupList = std::make_unique<TICDDirectoryGroupList>();
    SetDiagnosticStep(1160);
    ExtSourceHeaderList = std::make_unique<TExtSourceHeaderList>();
    ExtSourceMappingList = std::make_unique<TExtSourceMappingList<TOwnership::Owns>>();
    ExtSourcePropertyList = std::make_unique<TExtSourcePropertyList<TOwnership::Owns>>(true);
    SetDiagnosticStep(1170);
    ExtSourceRuleHeaderList = OwningList<TExtSourceRuleHeader>();
    ExtSourceRuleGroupList = OwningList<TExtSourceRuleGroup>();
    ExtSourceRuleItemList = OwningList<TExtSourceRuleItem>();
    SetDiagnosticStep(1180);
    ContactPropertyList = std::make_unique<TContactPropertiesList>(true);
    SetDiagnosticStep(1190);
    DirectoryRegionList = OwningList<TDirectoryRegion>();
    DirectoryBranchList = OwningList<TDirectoryBranch>();
    DirectoryDepartmentList = OwningList<TDirectoryDepartment>();
    SetDiagnosticStep(1200);
    ResourceGroupList = std::make_unique<TResourceGroupList>(true);
    ResourceAccessGroupList = std::make_unique<TResourceAccessGroupList>(true);
    EnvironmentPropertyList = OwningList<TEnvironmentProperty>();
    SetDiagnosticStep(1210);
    SkillTemplateList = OwningList<TICDSkillTemplate>();
    SkillTemplateItemList = OwningList<TICDSkillTemplateItem>();
    SetDiagnosticStep(1220);
    MailboxAddressList = OwningList<TMailboxAddressObject>();
    CLINumbers = std::make_unique<TICDCLINumbers>();
    DDINumbers = std::make_unique<TICDDDINumbers>();
    SetDiagnosticStep(1230);
    // Step 1230 stays current for these seven lists and for all the rank calls below, up to 1235.
    CommunityDetailList = std::make_unique<TCommunityDetailsList<TOwnership::Owns>>(true);
    CommunityElementList = std::make_unique<TCommunityElementsList<TOwnership::Owns>>(true);
    CommunityItemList = std::make_unique<TCommunityItemsList<TOwnership::Owns>>(true);
    PermissionPropertyList = std::make_unique<TPermissionPropertiesList<TOwnership::Owns>>(true);
    PermissionGroupList = std::make_unique<TPermissionGroupsList<TOwnership::Owns>>(true);
    PermissionGroupItemList = std::make_unique<TPermissionGroupItemsList<TOwnership::Owns>>(true);
    PermissionGroupInstanceList = std::make_unique<TPermissionGroupInstancesList<TOwnership::Owns>>(true);
    // The lists held while their records' link lists are walked or cleared
    // (the reports, a change of the configuration, the records freed) or
    // while a freed community clears its items' index; the other community
    // and permission lists take no lock while held and are ranked with them.
    CompletionGroupList->RankAs<TLockRank::ConfigList>();
    // RankAs is called through the pointers, so each list must have been made by now. A list not
    // named here keeps what its own constructor set.
    MessageGroupList->RankAs<TLockRank::ConfigList>();
    MessageGroupItemList->RankAs<TLockRank::ConfigList>();
    PresenceStatusList->RankAs<TLockRank::ConfigList>();
    ContactStatusList->RankAs<TLockRank::ConfigList>();
    ExtSourceRuleHeaderList->RankAs<TLockRank::ConfigList>();
    DirectoryRegionList->RankAs<TLockRank::ConfigList>();
    DirectoryBranchList->RankAs<TLockRank::ConfigList>();
    DirectoryDepartmentList->RankAs<TLockRank::ConfigList>();
    ResourceGroupList->RankAs<TLockRank::ConfigList>();
    ResourceAccessGroupList->RankAs<TLockRank::ConfigList>();
    CommunityDetailList->RankAs<TLockRank::ConfigList>();
    CommunityElementList->RankAs<TLockRank::ConfigList>();
    CommunityItemList->RankAs<TLockRank::ConfigList>();
    PermissionPropertyList->RankAs<TLockRank::ConfigList>();
    PermissionGroupList->RankAs<TLockRank::ConfigList>();
    PermissionGroupItemList->RankAs<TLockRank::ConfigList>();
    PermissionGroupInstanceList->RankAs<TLockRank::ConfigList>();
    SetDiagnosticStep(1235);
    ThrottleIntervalHours = 3;
    SetDiagnosticStep(1999);
}

TICDStaticDetails::~TICDStaticDetails()
{
    // Each reset leaves its pointer null, so the order written here decides when a list is freed,
    // not the order in which the members are declared.
    SetDiagnosticStep(2000);
    // The two indexes go first: they only refer to records the queues own.
    BreakHoursList.reset();
    BreakHoursItemList.reset();
    SetDiagnosticStep(2020);
    DeviceList.reset();
    SetDiagnosticStep(2040);
    PageGroupList.reset();
    SetDiagnosticStep(2060);
    // Both reason code lists go before the completion groups, which own the links to the codes.
    // Each code clears ReasonCode in its links, so a link freed later does not reach back to a
    // freed code.
    ReasonCodeList.reset();
    SetDiagnosticStep(2065);
    // The list's destructor sets steps of its own, so the number goes from 2065 back to 2061, then
    // 2066 to 2069 and 2064. Those numbers can come from either reason code list.
    CompletionReasonCodeList.reset();
    SetDiagnosticStep(2070);
    CompletionGroupList.reset();
    SetDiagnosticStep(2072);
    MessageGroupList.reset();
    SetDiagnosticStep(2074);
    MessageGroupItemList.reset();
    SetDiagnosticStep(2078);
    ExtensionDirectory.reset();
    SetDiagnosticStep(2079);
    PresenceStatusList.reset();
    SetDiagnosticStep(2080);
    ContactStatusList.reset();
    SetDiagnosticStep(2100);
    // The queues and agents own the skill links and still exist here. Each skill clears itself
    // from its links, so freeing them below does not touch a freed skill.
    SkillList.reset();
    SetDiagnosticStep(2120);
    QueueList.reset();  // each queue frees its business-hours headers, which free their items
    SetDiagnosticStep(2140);
    AgentList.reset();
    SetDiagnosticStep(2160);
    // Each filter clears Filter in its items, so the item destructors that follow find nullptr and
    // skip the search through the filter's Items.
    FilterList.reset();
    FilterItemList.reset();
    SetDiagnosticStep(2180);
    AgentForwardingList.reset();
    SetDiagnosticStep(2200);
    DirectoryGroupList.reset();
    SetDiagnosticStep(2220);
    ContactPropertyList.reset();
    SetDiagnosticStep(2240);
    ExtSourceHeaderList.reset();
    ExtSourceMappingList.reset();
    ExtSourcePropertyList.reset();
    SetDiagnosticStep(2260);
    ExtSourceRuleHeaderList.reset();
    ExtSourceRuleGroupList.reset();
    ExtSourceRuleItemList.reset();
    SetDiagnosticStep(2280);
    CfgDetails.reset();
    TransactionIndexes.reset();
    SetDiagnosticStep(2290);
    DirectoryRegionList.reset();
    DirectoryBranchList.reset();
    DirectoryDepartmentList.reset();
    SetDiagnosticStep(2291);
    NotesKeywordList.reset();
    // A speed dial names its agent by text only, so it can outlive the agents freed at step 2140.
    SpeedDialList.reset();
    SetDiagnosticStep(2292);
    ResourceGroupList.reset();
    ResourceAccessGroupList.reset();
    SetDiagnosticStep(2293);
    EnvironmentPropertyList.reset();
    // Templates and their items hold no pointers to each other, so their order does not matter.
    SkillTemplateList.reset();
    SkillTemplateItemList.reset();
    SetDiagnosticStep(2294);
    MailboxAddressList.reset();
    CLINumbers.reset();
    DDINumbers.reset();
    SetDiagnosticStep(2300);
    CommunityDetailList.reset();
    CommunityElementList.reset();
    CommunityItemList.reset();
    PermissionPropertyList.reset();
    PermissionGroupList.reset();
    PermissionGroupItemList.reset();
    PermissionGroupInstanceList.reset();
    // Reached only when every list above has been freed, as 1999 is when the constructor has
    // finished.
    SetDiagnosticStep(2999);
}

}  // namespace server
