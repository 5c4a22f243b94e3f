// Configurations for the report tests: entries of every kind the reports
// print, with secrets that hold a marker text, or every list empty.
#pragma once

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/Security.h"

#include <memory>
#include <string>

namespace server::testing {

// Every secret of the fixture holds this text.
inline const std::string kSecretMarker = "Qx9MarkerSecret";

// Registry settings with set and unset values, odd modes and the secrets.
inline void FillSettings(TICDCfgDetails& c)
{
    // The version text and its parts are separate fields. Build 117 and suffix "b" do not occur in
    // "4.2.0", so a report that prints them must take them from their own fields.
    c.Version = "4.2.0";
    c.VersionMajor = 4;
    c.VersionMinor = 2;
    c.VersionBuild = 117;
    c.VersionSuffix = "b";
    c.AutomaticServerStart = true;
    c.AutomaticServerRestartDelay = 3000;
    c.CTDriverName = "ctsim.dll";
    c.CTUserName = "ctuser";
    // Stored scrambled, so the marker can appear in a report only if the report decodes this
    // field. The configuration database password below holds the marker in plain form, which
    // covers the other way a secret could get out.
    c.CTUserPassword = common::EncodeText(kSecretMarker, common::kPasswordScrambleKey);
    c.CTPlatformService1 = -1;  // 4294967295
    c.CTPlatformService2 = 10;
    // Left empty on purpose next to a port that is set, so a report meets a name without a value.
    c.ServerName = "";
    c.ServerPortNo = 11860;
    c.VoiceServerName = "voice";
    // The highest port number; it would turn negative if it passed through a signed 16-bit
    // integer.
    c.VoiceServerPortNo = 65535;
    c.PreDeliveryNotificationMode = 2;
    c.PreDeliveryNotificationType = 7;
    c.VoiceAgentTransferringMID = "MSG000001";
    c.ResetStatsStartTime = "03:00";
    c.DeviceConfiguration = 2;
    c.CallDeliveryMode = 0;
    c.CallTransferMode = 3;
    c.CallArrivalMode = 2;
    // The running settings use 2 for a blind transfer, while a configuration record uses 0, as
    // RegistryRequestTest checks.
    c.ReallocationTransferMode = 2;
    c.CTRequestProcessingMode = 5;
    c.CTInformationOrientation = 9;
    c.CamponSetupMode = 3;
    c.GatewayDevicePrivilege = 0;
    c.ConfigDatabaseStatus = 1;
    c.ConfigDatabaseServer = "dbhost";
    c.ConfigDatabaseDatabase = "config";
    c.ConfigDatabaseDriver = "SQLite3";
    c.ConfigDatabaseLogin = "icd";
    c.ConfigDatabasePassword = kSecretMarker;
    c.ConfigDatabaseDSN = "BrenvoConfig";
    c.Call_Details_003 = true;
    c.LoggingDatabaseStatus = 2;
    // An unset secret beside the set ones, so both states of a password field pass through the
    // reports.
    c.LoggingDatabasePassword = "";
    c.LoggingFileName = "Log\\icdtrace.log";
    c.LoggingNoOfFiles = 5;
    c.LoggingLinesPerFile = 100000;
    c.MainProcess = true;
    c.RecordingType = 2;
    c.RecordingServerAddress = "rec";
    c.RecordingConnectionRetryDelay = 30000;
    c.CalendarServerName = "cal";
    c.CalendarServerPortNo = 8443;
    c.CalendarKeepAliveRetries = 3;
}

// Fills the community and permission lists. Records refer to each other by their unique refs
// alone, with no pointers set between them, so a changed ref must be changed in each record that
// names it. Each list takes ownership through std::move.
inline void FillCommunities(TICDStaticDetails& s)
{
    auto community = std::make_unique<TCommunityDetail>();
    community->Community_Unique = "COM000001";
    community->Community_Name = "Head office";
    // The first community has full access and nothing attached; the element, the item and the
    // permission group below all belong to the second.
    community->Full_Access = 'Y';
    s.CommunityDetailList->AddCommunity(std::move(community));
    // The variable is empty after the move above, so it gets a new object before it is used again.
    community = std::make_unique<TCommunityDetail>();
    community->Community_Unique = "COM000002";
    community->Community_Name = "Branch";
    // Names the "Reception" group that FillStaticConfiguration adds, so the ref has a match only
    // when both functions fill the same details.
    community->Resource_Group_Unique = "RES000001";
    s.CommunityDetailList->AddCommunity(std::move(community));

    auto element = std::make_unique<TCommunityElement>();
    element->Community_Unique = "COM000002";
    // An element grants a right on a whole kind of record, here queues; the item below names a
    // single instance as well.
    element->Element_Type = "QUE";
    element->Permission_Create = 'Y';
    s.CommunityElementList->AddElement(std::move(element));

    auto item = std::make_unique<TCommunityItem>();
    item->Community_Item_Unique = "CIT000001";
    item->Community_Unique = "COM000002";
    item->Element_Type = "DGP";
    item->Permission_Read = 'Y';
    item->Instance_Unique = "DGP000004";
    s.CommunityItemList->AddCommunityItem(std::move(item));

    auto property = std::make_unique<TPermissionProperty>();
    // This text is the key that ties the property to the permission group item below, which
    // carries the same Feature_Type.
    property->Feature_Type = "SUPERVISE";
    property->Login_Type = "AGT";
    property->Feature_Description = "Supervise queues";
    property->Permanent = 'Y';
    property->Boolean_Feature = 'Y';
    s.PermissionPropertyList->AddProperty(std::move(property));

    auto group = std::make_unique<TPermissionGroup>();
    group->Permission_Unique = "PRM000001";
    group->Permission_Group_Name = "Operators";
    group->Community_Unique = "COM000002";
    s.PermissionGroupList->AddGroup(std::move(group));

    auto groupItem = std::make_unique<TPermissionGroupItem>();
    // The chain runs from group PRM000001 to item PIT000001 and on to the instance, which names
    // the item and not the group.
    groupItem->Permission_Item_Unique = "PIT000001";
    groupItem->Permission_Unique = "PRM000001";
    groupItem->Feature_Type = "SUPERVISE";
    groupItem->Permission_Read = 'Y';
    groupItem->Permission_Write = 'Y';
    s.PermissionGroupItemList->AddGroupItem(std::move(groupItem));

    auto instance = std::make_unique<TPermissionGroupInstance>();
    instance->Permission_Item_Unique = "PIT000001";
    // Neither function here adds a queue with this ref, so the instance can be reported only by
    // its ref.
    instance->Element = "QUE000003";
    s.PermissionGroupInstanceList->AddInstance(std::move(instance));
}

// Default details, devices, resource and access groups, environment
// properties, agents, skills, codes, queues with their filters, messages,
// out-of-hours entries and overflows, the directory and an external source.
inline void FillStaticConfiguration(TICDStaticDetails& s)
{
    s.Security_Level = 3;
    s.Auto_Unavailable = "Y";
    s.Main_Device_Group = "MAIN";
    s.Voice_Mail_FWD_Dest = "8000";
    s.CMC_Code = "*55";
    // Empty, so the default details too contain a value that is not set.
    s.Campaign_Server_Name = "";

    // Resource groups, access groups, devices and their links.
    auto access = std::make_unique<TResourceAccessGroup>();
    access->Access_Group_Unique = "ACC000001";
    access->Access_Group_Description = "Everyone";
    access->Access_Group_Flow_Type = "L";
    // Taken before the move, which leaves the unique_ptr null. The object itself stays where it
    // is, so the pointer remains good for as long as the list keeps the group.
    TResourceAccessGroup* accessGroup = access.get();
    s.ResourceAccessGroupList->AddOrReplaceObject("ACC000001", std::move(access));
    s.ResourceAccessGroupList->SetDefaultGroup(accessGroup);

    auto group = std::make_unique<TResourceGroup>();
    group->Resource_Group_Unique = "RES000001";
    group->Resource_Group_Description = "Reception";
    group->Access_Group_Unique = "ACC000001";
    // The link is held twice, as a ref and as a pointer. Both are set by hand here, so they must
    // be kept in agreement.
    group->AccessGroup = accessGroup;
    // Called after the refs are filled in; the devices below keep the same order.
    group->SetAccessLinkIdentity();
    TResourceGroup* resourceGroup = group.get();
    s.ResourceGroupList->AddOrReplaceObject("RES000001", std::move(group));
    // ResourceGroupList owns the group; the access group gets just a plain pointer to it.
    accessGroup->ResourceGroups.AddOrReplaceObject("RES000001", resourceGroup);
    group = std::make_unique<TResourceGroup>();
    group->Resource_Group_Unique = "RES000002";
    group->Resource_Group_Description = "Unlinked";
    // No access group with this ref exists and the AccessGroup pointer is not set, which gives the
    // reports a ref that leads nowhere.
    group->Access_Group_Unique = "ACC000009";
    s.ResourceGroupList->AddOrReplaceObject("RES000002", std::move(group));

    // Makes DEV000001 named "201" and DEV000002 named "202". The first is linked in every
    // direction, while the second goes into the device list with no pointers.
    for (int n = 1; n <= 2; ++n) {
        auto device = std::make_unique<TICDDeviceDetails>();
        device->Device_Unique_Ref = "DEV00000" + std::to_string(n);
        device->Device_Name = "20" + std::to_string(n);
        device->Device_Type = "USER";
        device->Resource_Group_Unique = n == 1 ? "RES000001" : "";
        device->Access_Group_Unique = "ACC000001";
        device->Sync_ID = "sync-" + std::to_string(n);
        device->SetAccessLinkIdentity();
        TICDDeviceDetails* raw = device.get();
        s.DeviceList->AddDevice(std::move(device));
        // The second device stops here: it names ACC000001 but has no link record and no resource
        // group.
        if (n != 1) continue;
        raw->ResourceGroup = resourceGroup;
        raw->AccessGroup = accessGroup;
        // The same list already holds the resource group, so it now has two kinds of record, under
        // the keys RES000001 and DEV000001.
        accessGroup->ResourceGroups.AddOrReplaceObject(raw->Device_Unique_Ref.str(), raw);
        auto allocation = std::make_unique<TResourceGroupAllocation>();
        allocation->Device_Unique_Ref = raw->Device_Unique_Ref;
        allocation->Resource_Group_Unique = "RES000001";
        allocation->ResourceGroup = resourceGroup;
        allocation->Device = raw;
        // The plain pointer has to be handed out before the next line moves the allocation away;
        // afterwards get() would return null. The device files it under the group's ref and the
        // group files it under the device's ref.
        raw->Allocations.AddOrReplaceObject("RES000001", allocation.get());
        resourceGroup->Allocations.AddOrReplaceObject(raw->Device_Unique_Ref.str(), std::move(allocation));
        resourceGroup->Members.AddOrReplaceObject(raw->Device_Unique_Ref.str(), raw);
        auto link = std::make_unique<TResourceAccessInternal>();
        link->Access_Group_Unique = "ACC000001";
        link->Link_Type = "DEV";
        link->Link_Unique_Ref = raw->Device_Unique_Ref;
        link->AccessGroup = accessGroup;
        link->LinkedRecord = raw;
        // Same pattern as the allocation: the device gets a plain pointer first, then the access
        // group's Links takes ownership.
        raw->AccessLinks.AddOrReplaceObject("ACC000001", link.get());
        accessGroup->Links.AddOrReplaceObject(raw->Device_Unique_Ref.str(), std::move(link));
    }

    auto property = std::make_unique<TEnvironmentProperty>();
    property->Property_Name = "Sales";
    property->Property_Unique = "JOB000001";
    property->Property_Data = "Sales staff";
    property->Property_Value = 4;
    property->Property_Type = "JOB";
    s.EnvironmentPropertyList->AddOrReplaceObject("JOB000001", std::move(property));

    // Codes.
    const char* reasons[][3] = {{"RSN000001", "ANR", "LUNCH"}, {"RSN000002", "OOT", "NIGHT"}, {"RSN000003", "XYZ", "ODD"}};
    // The description is built from the code, so "LUNCH" becomes "LUNCH break". RSN000002 is used
    // again by the first out-of-hours item below.
    for (const auto& r : reasons) {
        auto code = std::make_unique<TICDReasonCodeDetails>();
        code->Reason_Unique_ref = r[0];
        code->Reason_Type = r[1];
        code->Reason_Code = r[2];
        code->Reason_Description = std::string(r[2]) + " break";
        code->Reason_Permanent = "N";
        s.ReasonCodeList->AddReasonCode(std::move(code));
    }
    auto completion = std::make_unique<TICDReasonCodeDetails>();
    completion->Reason_Unique_ref = "RSN000010";
    completion->Reason_Type = "CCT";
    completion->Reason_Code = "SALE";
    completion->Reason_Description = "Sale made";
    completion->Reason_Permanent = "Y";
    completion->Reason_Value = 12;
    // Completion codes go into a list of their own, so RSN000010 is not found among the reason
    // codes added above.
    s.CompletionReasonCodeList->AddReasonCode(std::move(completion));
    auto completionGroup = std::make_unique<TICDCompletionGroup>();
    completionGroup->Completion_Unique_Ref = "CMP000001";
    completionGroup->Completion_Name = "Outcome";
    completionGroup->Completion_Multi_Selection = "N";
    auto groupCode = std::make_unique<TICDCompletionGroupCode>();
    // The group's entry carries only the ref of the code, so the name "SALE" has to be looked up
    // in the completion code list.
    groupCode->Reason_Unique_Ref = "RSN000010";
    groupCode->Completion_Unique_Ref = "CMP000001";
    completionGroup->Codes.AddOrReplaceObject("RSN000010", std::move(groupCode));
    s.CompletionGroupList->AddOrReplaceObject("CMP000001", std::move(completionGroup));

    // Skills, queues, filters and agents.
    auto skill = std::make_unique<TICDSkillDetails>();
    skill->Skill_Unique_Ref = "SKL000001";
    skill->Skill_Name = "French";
    skill->Skill_Priority = 2;
    skill->System_Skill = "N";
    // Kept for the queue and the agent below, which both point to this one skill.
    TICDSkillDetails* french = skill.get();
    s.SkillList->AddSkill(std::move(skill));

    auto filter = std::make_unique<TICDQueueFilter>();
    filter->Filter_Unique_Ref = "FIL000001";
    filter->Filter_Seq = 1;
    filter->Filter_Type = "QUEM";
    filter->Queue_Unique_Ref = "QUE000001";
    TICDQueueFilter* location = filter.get();
    auto filterItem = std::make_unique<TICDQueueFilterItem>();
    filterItem->Filter = location;
    filterItem->Filter_Item_Unique_Ref = "FIT000001";
    filterItem->Item_Seq = 1;
    filterItem->Filter_Data = "0800";
    filterItem->Route_Tag = "tag";
    filterItem->Data_Content = "TEL";
    filterItem->Salutation = "A";
    filterItem->Resource_Group_Unique = "RES000001";
    // The filter points to its item while FilterItemList owns it, so the pointer is stored before
    // the move.
    location->Items.push_back(filterItem.get());
    s.FilterItemList->AddFilterItem(std::move(filterItem));
    s.FilterList->AddFilter(std::move(filter));
    filter = std::make_unique<TICDQueueFilter>();
    filter->Filter_Unique_Ref = "FIL000002";
    filter->Filter_Type = "AGTM";
    // For a filter of type "AGTM" this field holds an agent's ref, despite its name. The filter
    // has no items, unlike the one above.
    filter->Queue_Unique_Ref = "AGT000001";
    TICDQueueFilter* ddiFilter = filter.get();
    s.FilterList->AddFilter(std::move(filter));

    auto queue = std::make_unique<TICDQueueDetails>();
    queue->Queue_Unique_Ref = "QUE000001";
    queue->Queue_Name = "Sales";
    queue->Queue_Type = "ACDQ";
    queue->GOS1_AGR_Percent_Calls = 100;
    queue->QUEMFilter = location;
    auto queueSkill = std::make_unique<TICDQueueSkill>();
    // The queue's address does not change when its unique_ptr is moved into the list later, so
    // this pointer and the ones below stay good.
    queueSkill->Queue = queue.get();
    queueSkill->Skill = french;
    queueSkill->Skill_Level = 5;
    // The skill keeps a plain pointer and the queue takes ownership on the next line; swapping the
    // two lines would store null.
    french->QueueSkills.push_back(queueSkill.get());
    queue->Skills.push_back(std::move(queueSkill));
    auto message = std::make_unique<TICDQueueMessageDetails>();
    message->Queue_Unique_Ref = "QUE000001";
    message->Message_Unique_Ref = "MSG000001";
    message->Message_Type = "MSTND";
    message->Message_Description = "Welcome";
    message->Play_Interval = 30;
    queue->Messages.AddPointer(std::move(message));
    // The break header is built with a pointer to its queue, and each item in turn with a pointer
    // to its header.
    auto header = std::make_unique<TICDBHBreak>(queue.get());
    header->BH_Unique_Ref = "OOH000001";
    header->Type = "DATE";
    header->Day_Type = 0;
    header->Day_Desc = "Holiday";
    header->Date_Time = common::EncodeDate(2026, 12, 25);
    for (int k = 0; k < 2; ++k) {
        auto item = std::make_unique<TICDBHBreakItem>(header.get(), s.ReasonCodeList.get());
        item->BHI_Unique_Ref = "OHI00000" + std::to_string(k + 1);
        // The second item has a single blank as its reason, not an empty text, so a check for
        // emptiness alone would take it for a ref.
        item->Reason_Unique_Ref = k == 0 ? "RSN000002" : " ";
        item->Break_Date = common::EncodeDate(2026, 12, 25);
        // The first item runs from 00:05:09 to 08:59:59 and the second from 17:05:09 to 23:59:59.
        // Hours, minutes and seconds below ten show whether leading zeros are printed.
        item->From_Time = common::EncodeTime(k == 0 ? 0 : 17, 5, 9, 0);
        item->To_Time = common::EncodeTime(k == 0 ? 8 : 23, 59, 59, 0);
        item->Destination_Type = "RQUE";
        item->Destination = "QUE000002";
        // Copied before the call, because the order in which arguments are evaluated is not fixed
        // and item may already be empty when its ref is read.
        const std::string key = item->BHI_Unique_Ref.str();
        header->Items.AddObject(key, std::move(item));
    }
    queue->BreakHours.AddObject("OOH000001", std::move(header));
    auto overflow = std::make_unique<TICDQueueOverflow>();
    overflow->Queue_Unique_Ref = "QUE000001";
    overflow->Overflow_Type = "MAXW";
    // The index is the queue ref followed by the overflow type: "QUE000001" and "MAXW".
    overflow->Queue_Code_Idx = "QUE000001MAXW";
    overflow->Overflow_Destination_Type = "RDEV";
    overflow->Overflow_Destination = "8000";
    overflow->Overflow_Data = 60;
    queue->Overflows.push_back(std::move(overflow));
    // Kept for the directory, where the first branch lists this queue.
    TICDQueueDetails* sales = queue.get();
    s.QueueList->AddQueue(std::move(queue));
    queue = std::make_unique<TICDQueueDetails>();
    // A queue with just a ref and a name. It is also the destination of both out-of-hours items
    // above.
    queue->Queue_Unique_Ref = "QUE000002";
    queue->Queue_Name = "Night";
    s.QueueList->AddQueue(std::move(queue));

    auto agent = std::make_unique<TICDAgentDetails>();
    agent->Agent_Unique_Ref = "AGT000001";
    agent->Permission_Unique = "PRM000001";
    agent->Login_Type = "AGT";
    agent->Login_Name = "anna";
    // Both the password and the mailbox PIN hold the plain marker, so a report that prints either
    // one is caught by a search for that text.
    agent->Password = kSecretMarker;
    agent->Full_Name = "Anna Berg";
    agent->Mailbox_PIN = kSecretMarker;
    agent->Device_Options = "DCHND";
    // The option text and its code are set separately; the second agent below has the text "XYZ"
    // and no code set.
    agent->DeviceOptionCode = 2;
    // Joins the agent to the filter above whose Queue_Unique_Ref is AGT000001; the ref and the
    // pointer must name the same pair.
    agent->AGTMFilter = ddiFilter;
    agent->FWD_NA_Delay = 15;
    agent->Options.ICD_Ind = "Y";
    auto forwarding = std::make_unique<TICDAgentForwarding>();
    forwarding->Agent = agent.get();
    forwarding->Forward_Unique_Ref = "FWD000001";
    forwarding->Forward_Redirection_Type = "FWDBY";
    forwarding->Forward_Destination = "8000";
    // AgentForwardingList owns the entry, and the agent holds only a plain pointer to it.
    agent->Forwardings.push_back(forwarding.get());
    s.AgentForwardingList->AddForwarding(std::move(forwarding));
    auto agentSkill = std::make_unique<TICDAgentSkill>();
    agentSkill->Agent = agent.get();
    agentSkill->Skill = french;
    agentSkill->Skill_Level = 3;
    // As with the queue skill, the plain pointer is stored first; here the agent becomes the
    // owner.
    french->AgentSkills.push_back(agentSkill.get());
    agent->Skills.push_back(std::move(agentSkill));
    s.AgentList->AddAgent(std::move(agent));
    agent = std::make_unique<TICDAgentDetails>();
    agent->Agent_Unique_Ref = "AGT000002";
    agent->Device_Options = "XYZ";
    s.AgentList->AddAgent(std::move(agent));

    // Directory.
    auto region = std::make_unique<TDirectoryRegion>();
    region->Dir_Region_Ref = "REG000001";
    region->Region_Name = "North";
    region->Voicemail_Dest = "8001";
    s.DirectoryRegionList->AddOrReplaceObject("REG000001", std::move(region));
    for (int n = 1; n <= 2; ++n) {
        auto branch = std::make_unique<TDirectoryBranch>();
        branch->Dir_Branch_Ref = "BRA00000" + std::to_string(n);
        branch->Dir_Region_Ref = "REG000001";
        branch->Branch_Name = n == 1 ? "Leeds" : "York";
        branch->Branch_Code = "L" + std::to_string(n);
        // Only "Leeds" lists a queue, so "York" shows a branch with an empty list. The queue
        // itself still belongs to QueueList.
        if (n == 1) branch->Queues.AddOrReplaceObject("QUE000001", sales);
        const std::string key = branch->Dir_Branch_Ref.str();
        s.DirectoryBranchList->AddOrReplaceObject(key, std::move(branch));
    }
    auto department = std::make_unique<TDirectoryDepartment>();
    department->Dir_Dept_Ref = "DEP000001";
    department->Dir_Branch_Ref = "BRA000001";
    department->Dept_Name = "Accounts";
    // A negative priority shows that the sign is kept in print.
    department->Dept_Priority = -2;
    s.DirectoryDepartmentList->AddOrReplaceObject("DEP000001", std::move(department));

    // An external source with a mapping, two properties (one a secret) and
    // a rule with an item and a group; a second source with nothing.
    auto source = std::make_unique<TExtSourceHeader>();
    source->Source_Unique_Ref = "SRC000001";
    source->Source_Description = "Corporate directory";
    source->Source_Data_Access = "R";
    source->Source_Active = "Y";
    source->Source_Type = "LDAP";
    auto mapping = std::make_unique<TExtSourceMapping>();
    mapping->Source_Mapping_Unique_Ref = "MAP000001";
    mapping->Source_Unique_Ref = "SRC000001";
    mapping->Source_Property = "cn";
    mapping->Destination_Property = "Full_Name";
    mapping->Direction_Type = "I";
    // The source points to its mappings, properties and rules, while the lists of the static
    // details own them. Each plain pointer is therefore added before the matching move.
    source->Mappings.AddMapping(mapping.get());
    s.ExtSourceMappingList->AddMapping(std::move(mapping));
    const char* properties[][2] = {{"HOST_NAME", "ldap.example"}, {"Bind_Password", nullptr}};
    for (const auto& p : properties) {
        auto sourceProperty = std::make_unique<TExtSourceProperty>();
        sourceProperty->Source_Unique_Ref = "SRC000001";
        sourceProperty->Property_Name = p[0];
        // A null entry in the table stands for the secret. It has to be tested first, because
        // building a std::string from a null pointer is undefined.
        sourceProperty->Property_Data = p[1] ? std::string(p[1]) : kSecretMarker;
        source->Properties.AddSourceProperty(sourceProperty.get());
        s.ExtSourcePropertyList->AddSourceProperty(std::move(sourceProperty));
    }
    auto rule = std::make_unique<TExtSourceRuleHeader>();
    rule->Source_Rule_Unique_Ref = "RUL000001";
    rule->Source_Unique_Ref = "SRC000001";
    rule->Contact_Type = "E";
    rule->BLF_Ind = "N";
    rule->Rule_Name = "Staff";
    auto ruleItem = std::make_unique<TExtSourceRuleItem>();
    ruleItem->Source_Unique_Ref = "SRC000001";
    ruleItem->Source_Rule_Unique_Ref = "RUL000001";
    ruleItem->Rule_Seq = 1;
    ruleItem->Property_Name = "ou";
    ruleItem->Property_Value = "staff";
    ruleItem->Rule_Operator = "EQ";
    rule->RuleItems.AddOrReplaceObject("1", ruleItem.get());
    // The rule files the item under its sequence number "1"; the full list needs a longer key made
    // of source ref, rule ref and sequence: "SRC000001", "RUL000001" and "1".
    s.ExtSourceRuleItemList->AddOrReplaceObject("SRC000001RUL0000011", std::move(ruleItem));
    auto ruleGroup = std::make_unique<TExtSourceRuleGroup>();
    ruleGroup->Source_Unique_Ref = "SRC000001";
    ruleGroup->Source_Rule_Unique_Ref = "RUL000001";
    ruleGroup->Directory_Group_Unique_Ref = "DGP000001";
    ruleGroup->Max_Records = 500;
    rule->RuleGroups.AddOrReplaceObject("DGP000001", ruleGroup.get());
    // This key joins the source, rule and directory group refs, while the rule's own list uses the
    // group ref alone.
    s.ExtSourceRuleGroupList->AddOrReplaceObject("SRC000001RUL000001DGP000001", std::move(ruleGroup));
    source->RuleHeaders.AddOrReplaceObject("RUL000001", rule.get());
    s.ExtSourceRuleHeaderList->AddOrReplaceObject("RUL000001", std::move(rule));
    // The source is moved last, since the lines above still reach its lists through this variable.
    s.ExtSourceHeaderList->AddSourceHeader(std::move(source));
    source = std::make_unique<TExtSourceHeader>();
    // With nothing but a ref, this source takes a report through the empty mapping, property and
    // rule lists.
    source->Source_Unique_Ref = "SRC000002";
    s.ExtSourceHeaderList->AddSourceHeader(std::move(source));
}

}  // namespace server::testing
