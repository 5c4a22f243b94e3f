// TICDStaticDetails: the server's whole configuration in memory: every
// configuration table the server works from, the row of Default_details
// inline, the registry configuration and the counters of the history tables.
// Loaded once at start by the configuration load, then kept current by the
// configuration administration handlers. One instance, created and freed by
// the main service thread together with the realtime state.
//
// Each table's records are owned by one list here; lists inside records only
// refer to records. Members are built in a fixed order and freed in another
// (see the constructor and destructor); both keep the process-wide
// diagnostic step number current (1000-1999 building, 2000-2999 freeing).
//
// Locks: the generic object lists lock themselves (thread-safe); the other
// lists (devices, queues, agents, skills, reason codes, filters, forwardings,
// page groups, external sources) have no lock of their own and rely on the
// routing lock taken by their readers and writers. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceProperty.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDDirectoryGroupDetails.h"
#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "common/TCustomSearchList.h"

namespace server {

// The default details' security level from which a logon's password is not
// checked (nor the old one of a password change).
inline constexpr int32_t kNoPasswordSecurityLevel = 3;

class TICDStaticDetails {
public:
    // An owning, thread-safe list of records keyed by text.
    template <class T>
    using TOwningObjectList = TGenericObjectList<T, TOwnership::Owns>;

    // Builds every member, empty, with the defaults below.
    TICDStaticDetails();
    // Frees every member in the order that keeps no record pointing at a
    // freed one: the two business-hours indexes first (they refer to records
    // the queues own).
    ~TICDStaticDetails();
    TICDStaticDetails(const TICDStaticDetails&) = delete;
    TICDStaticDetails& operator=(const TICDStaticDetails&) = delete;

    // The lists with a built-in lock: the constructor ranks the ones held
    // while another lock is taken (their records' link lists, walked, or
    // cleared as a record is freed: the completion, message group and item,
    // presence and contact status, rule header, directory, resource and
    // access group and community lists) and the other community and
    // permission lists with them. The resource group list is also taken
    // inside a pool's lock (a routing pass deciding access), so the start
    // and the pool report walk a copy of it. The lists inside the community
    // and permission records are never held while another is taken (see
    // their types), nor is any other list's lock here.
    std::unique_ptr<TICDDeviceList> DeviceList;        // by Device_Unique_Ref; owning
    std::unique_ptr<TICDPageGroupList> PageGroupList;  // by Group_No; owning

    // Default_details (not supplied: a text holding one TAB).
    int32_t Security_Level = 0;  // kNoPasswordSecurityLevel and above: no password checked
    TFixedText<1> Auto_Unavailable;
    int32_t Offer_Delay = 0;
    int32_t Answer_Delay = 0;
    int32_t Wrapup_Time = 0;
    TFixedText<1> Auto_Available;
    TFixedText<1> Music_On_Hold;
    TFixedText<40> Main_Device_Group{kNotSupplied};
    TFixedText<5> Default_Redirection_Type{kNotSupplied};
    TFixedText<40> Default_Redirection_Dest{kNotSupplied};
    TFixedText<20> External_Prefix;
    int32_t Default_Forward_Delay = 0;
    TFixedText<40> Voice_Mail_FWD_Dest;
    TFixedText<40> Voice_Location;
    TFixedText<1> Queue_Priority_Ind;
    int32_t IQP_Threshold = 999;
    TFixedText<9> IQP_Threshold_Message_ID;
    int32_t EAT_Min_Threshold = -1;
    TFixedText<9> EAT_Min_Threshold_Message_ID;
    int32_t EAT_Max_Threshold = 5000;
    TFixedText<9> EAT_Max_Threshold_Message_ID;
    int32_t Default_Filter_Priority = 0;
    int32_t Console_Answer_Delay = 0;
    int32_t Low_Disk_Threshold = 0;
    TFixedText<9> Default_Service_Unique;
    int32_t Data_Answer_Delay = 0;
    TFixedText<50> Campaign_Server_Name{kNotSupplied};
    TFixedText<50> WebCollab_Server_Name{kNotSupplied};
    TFixedText<50> WebChat_Server_Name{kNotSupplied};
    TFixedText<50> InboundScript_Server_Name{kNotSupplied};
    TFixedText<50> Web_Directory_Server_Name{kNotSupplied};
    int32_t Min_Int_Device_Digit_Size = 1;  // digits of an internal number: at least
    int32_t Max_Int_Device_Digit_Size = 4;  // and at most
    TFixedText<5> Default_BHDevice_Type{kNotSupplied};
    TFixedText<9> Default_BHDevice_Number{kNotSupplied};
    TFixedText<17> FAC_Code{kNotSupplied};
    TFixedText<17> CMC_Code{kNotSupplied};
    TFixedText<20> External_International_Prefix{kNotSupplied};
    TFixedText<5> External_Area_Code{kNotSupplied};

    std::unique_ptr<TOwningObjectList<TICDNotesKeyword>> NotesKeywordList;  // by Notes_Unique_Ref
    std::unique_ptr<TOwningObjectList<TICDSpeedDials>> SpeedDialList;       // by Speed_Dials_Unique_Ref

    // The last two columns of Default_details.
    TFixedText<9> Resource_Group_Unique;
    TFixedText<9> Access_Group_Unique;

    // Set by the start-up sequence once the configuration fetch has run.
    bool ConfigurationLoaded = false;

    std::unique_ptr<TICDReasonCodeList> ReasonCodeList;  // every Reason_Codes row, with by-type sub-lists
    std::unique_ptr<TExtSourcePropertyList<TOwnership::Owns>> ExtSourcePropertyList;
    std::unique_ptr<TExtSourceMappingList<TOwnership::Owns>> ExtSourceMappingList;
    std::unique_ptr<TOwningObjectList<TExtSourceRuleHeader>> ExtSourceRuleHeaderList;
    std::unique_ptr<TOwningObjectList<TExtSourceRuleGroup>> ExtSourceRuleGroupList;
    std::unique_ptr<TOwningObjectList<TExtSourceRuleItem>> ExtSourceRuleItemList;
    std::unique_ptr<TICDSkillList> SkillList;
    std::unique_ptr<TICDQueueList> QueueList;
    std::unique_ptr<TICDAgentList> AgentList;
    // Every business-hours header of every queue, and every item of them;
    // both refer only (the queues own the headers, the headers their items).
    std::unique_ptr<TBinarySearchList<TICDBHBreak>> BreakHoursList;
    std::unique_ptr<common::TCustomSearchList<TICDBHBreakItem>> BreakHoursItemList;
    std::unique_ptr<TICDReasonCodeList> CompletionReasonCodeList;  // reason codes of type "CCT"
    std::unique_ptr<TOwningObjectList<TICDCompletionGroup>> CompletionGroupList;
    std::unique_ptr<TOwningObjectList<TMessageGroup>> MessageGroupList;
    std::unique_ptr<TOwningObjectList<TMessageGroupItem>> MessageGroupItemList;
    std::unique_ptr<TExtensionDirectory> ExtensionDirectory;
    std::unique_ptr<TOwningObjectList<TPresenceStatus>> PresenceStatusList;
    std::unique_ptr<TOwningObjectList<TContactStatus>> ContactStatusList;
    std::unique_ptr<TICDCfgDetails> CfgDetails;
    std::unique_ptr<TDBUpdateTransactionIndexes> TransactionIndexes;
    std::unique_ptr<TICDFilterItemList> FilterItemList;
    std::unique_ptr<TICDAgentForwardingList> AgentForwardingList;
    std::unique_ptr<TICDFilterList> FilterList;
    // The universal (network) form of the logging database's "Database"
    // value, set by the start-up sequence.
    std::string LoggingDatabaseUniversalName;
    std::unique_ptr<TICDDirectoryGroupList> DirectoryGroupList;
    std::unique_ptr<TExtSourceHeaderList> ExtSourceHeaderList;
    std::unique_ptr<TContactPropertiesList> ContactPropertyList;
    std::unique_ptr<TOwningObjectList<TDirectoryRegion>> DirectoryRegionList;
    std::unique_ptr<TOwningObjectList<TDirectoryBranch>> DirectoryBranchList;
    std::unique_ptr<TOwningObjectList<TDirectoryDepartment>> DirectoryDepartmentList;
    std::unique_ptr<TResourceGroupList> ResourceGroupList;
    std::unique_ptr<TResourceAccessGroupList> ResourceAccessGroupList;
    std::unique_ptr<TOwningObjectList<TEnvironmentProperty>> EnvironmentPropertyList;
    std::unique_ptr<TOwningObjectList<TICDSkillTemplate>> SkillTemplateList;
    std::unique_ptr<TOwningObjectList<TICDSkillTemplateItem>> SkillTemplateItemList;
    std::unique_ptr<TICDCLINumbers> CLINumbers;
    std::unique_ptr<TICDDDINumbers> DDINumbers;
    // One object per distinct mailbox address, keyed by the address.
    std::unique_ptr<TOwningObjectList<TMailboxAddressObject>> MailboxAddressList;
    std::unique_ptr<TCommunityDetailsList<TOwnership::Owns>> CommunityDetailList;
    std::unique_ptr<TCommunityElementsList<TOwnership::Owns>> CommunityElementList;
    std::unique_ptr<TCommunityItemsList<TOwnership::Owns>> CommunityItemList;
    std::unique_ptr<TPermissionPropertiesList<TOwnership::Owns>> PermissionPropertyList;
    std::unique_ptr<TPermissionGroupsList<TOwnership::Owns>> PermissionGroupList;
    std::unique_ptr<TPermissionGroupItemsList<TOwnership::Owns>> PermissionGroupItemList;
    std::unique_ptr<TPermissionGroupInstancesList<TOwnership::Owns>> PermissionGroupInstanceList;

    // Hours between two runs of the main service thread's throttle event.
    uint16_t ThrottleIntervalHours = 0;
};

}  // namespace server
