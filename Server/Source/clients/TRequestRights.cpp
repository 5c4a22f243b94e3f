#include "Server/Source/clients/TRequestRights.h"

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TLockHold.h"
#include "common/TMessageFormat.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// Each row: type, login state, client types, {element access, element, checked by the handler}.
constexpr TClientTypeMask kAny = kAnyClientType;
constexpr TClientTypeMask kAdmin = kAdministrativeClientTypes;
constexpr TClientTypeMask kGateway = kGatewayClientType;
constexpr TClientTypeMask kCalls = kCallHandlingClientTypes;
constexpr TClientTypeMask kDataCalls = kDataCallClientTypes;
constexpr TClientTypeMask kService = kRegisteredServiceType;

// The logon, agent state, forward and remote session requests.
void AddSessionRights(std::vector<TRequestRight>& rights)
{
    using enum TLoginRule;
    using enum TElementAccess;
    rights.insert(rights.end(), {
        {0, LoggedIn, kAdmin, {}},  // VoiceServerNotification
        {3, NotLoggedIn, kAny, {}},  // ClientLogonEvent
        {4, LoggedIn, kAny, {OwnAgent, ""}},  // ClientLogoutEvent
        {5, LoggedIn, kAny, {OwnAgent, ""}},  // ClientPasswordChangeEvent
        {6, LoggedIn, kAny, {OwnAgent, ""}},  // QueueStatusChange
        {12, LoggedIn, kAny, {OwnAgent, ""}},  // ICDAgentReadyRequest
        {13, LoggedIn, kAny, {OwnAgent, ""}},  // ICDAgentNotReadyRequest
        {15, LoggedInOrTidyUp, kAny, {OwnAgent, ""}},  // ICDAgentWorkReadyRequest
        {16, LoggedInOrTidyUp, kAny, {OwnAgent, ""}},  // AgentCompleteCall
        {19, Anyone, kAny, {}},  // ServerPing
        {20, Anyone, kAny, {}},  // ServerInformationNotification
        {21, LoggedIn, kAny, {OwnAgent, "USR (write right for another agent)", true}},  // ICDClientAmendCallFwds
        {22, LoggedIn, kAny, {OwnAgent, "USR (write right for another agent)", true}},  // ICDClientDeleteCallFwds
        {23, LoggedIn, kAny, {OwnAgent, ""}},  // ICDClientAmendFwdNADelay
        {25, LoggedIn, kAny, {OwnAgent, ""}},  // ICDClientAmendRemoteAccess
        {26, LoggedIn, kAny, {Read, "USR (the sender to the recipients)", true}},  // UserMessageEvent
        {27, LoggedIn, kAny, {Write, "USR (the remote session's agent)", true}},  // ClientRemoteLogonEvent
        {28, LoggedIn, kAny, {Write, "USR (the remote session's agent)", true}},  // ClientRemoteLogoutEvent
        {29, LoggedIn, kAny, {Write, "USR (the remote session's agent)", true}},  // ClientRemoteAgentReadyEvent
        {30, LoggedIn, kAny, {Write, "USR (the remote session's agent)", true}},  // ClientRemoteAgentNotReadyEvent
        {31, LoggedIn, kAny, {Read, "QUE", true}},  // ClientRemoteAgentQueueStatusChange
        {32, LoggedIn, kAny, {Read, "QUE", true}},  // ClientRemoteQueueServiceStatusEvent
    });
}

// The configuration amendments and the configuration fetch.
void AddConfigurationRights(std::vector<TRequestRight>& rights)
{
    using enum TLoginRule;
    using enum TElementAccess;
    rights.insert(rights.end(), {
        {34, LoggedIn, kAny, {CreateOrWrite, "USR", true}},  // AmendAgentDetails
        {35, LoggedIn, kAny, {DeleteAndWrite, "USR", true}},  // DeleteAgentDetails
        {36, LoggedIn, kAny, {Write, "USR", true}},  // AmendAgentOptions
        {37, LoggedIn, kAny, {Write, "USR and SKL", true}},  // AmendAgentSkill
        {38, LoggedIn, kAny, {Write, "USR and SKL", true}},  // DeleteAgentSkill
        {39, LoggedIn, kAny, {Write, "USR", true}},  // AmendAgentCallForward
        {40, LoggedIn, kAny, {Write, "USR", true}},  // ICDSupervisedDeleteAgentCallForward
        {41, LoggedIn, kAny, {Write, "QUE", true}},  // AmendQueueDetails
        {42, LoggedIn, kAny, {Write, "QUE", true}},  // AmendQueueThreshold
        {43, LoggedIn, kAny, {CreateOrWrite, "the reason code's type", true}},  // AmendReasonCodeDetails
        {44, LoggedIn, kAny, {DeleteAndWrite, "the reason code's type", true}},  // DeleteReasonCodeDetails
        {45, LoggedIn, kAny, {Write, "full access of the sender's community", true}},  // AmendCLINumber
        {46, LoggedIn, kAny, {Write, "full access of the sender's community", true}},  // DeleteCLINumber
        {47, LoggedIn, kAny, {Write, "full access of the sender's community", true}},  // AmendDDINumber
        {48, LoggedIn, kAny, {Write, "full access of the sender's community", true}},  // DeleteDDINumber
        {49, LoggedIn, kAny, {Write, "QUE", true}},  // AmendFilterItem
        {50, LoggedIn, kAny, {Write, "QUE", true}},  // DeleteFilterItem
        {51, LoggedIn, kAny, {CreateOrWrite, "RES", true}},  // AmendSystemDevice
        {52, LoggedIn, kAny, {DeleteAndWrite, "RES", true}},  // DeleteSystemDevice
        {53, LoggedIn, kAny, {Write, "the default details or page group", true}},  // AmendDefaultDetails
        {54, LoggedIn, kAny, {CreateOrWrite, "the contact's directory group", true}},  // AmendContactDetails
        {55, LoggedIn, kAny, {Write, "the contact's directory group", true}},  // DeleteContactDetails
        {56, LoggedIn, kAny, {CreateOrWrite, "the contact's directory group", true}},  // AmendContactNumber
        {57, LoggedIn, kAny, {Write, "the contact's directory group", true}},  // DeleteContactNumber
        {58, LoggedIn, kAny, {CreateOrWrite, "the contact's directory group", true}},  // AmendContactInfo
        {59, LoggedIn, kAny, {Write, "the contact's directory group", true}},  // DeleteContactInfo
        {60, LoggedIn, kAny, {Read, "the fetched element", true}},  // FetchConfiguration
    });
}

// The call, page group and directory group requests and the configuration amendments among them.
void AddCallAndDirectoryRights(std::vector<TRequestRight>& rights)
{
    using enum TLoginRule;
    using enum TElementAccess;
    rights.insert(rights.end(), {
        {94, LoggedIn, kCalls, {Read, "QUE (a queue the sender monitors)", true}},  // AttachDataPacket
        {95, LoggedIn, kCalls, {Read, "QUE (a queue the sender monitors)", true}},  // RouteCall
        {98, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // AcceptCall
        {99, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // PickupCall
        {100, LoggedIn, kCalls, {Read, "USR or DEV the request acts for", true}},  // AddDataToCall
        {102, LoggedIn, kAny, {Write, "the default details or page group", true}},  // AmendPageGroup
        {103, LoggedIn, kAny, {Write, "the default details or page group", true}},  // DeletePageGroup
        {105, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // ICDSystemStatusRequest
        {106, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // ICDGetAgentLocationInfo
        {109, LoggedIn, kAny, {CreateOrWrite, "DGP", true}},  // AmendDirGroupDetails
        {110, LoggedIn, kAny, {DeleteAndWrite, "DGP", true}},  // DeleteDirGroupDetails
        {111, LoggedIn, kAny, {Write, "DGP", true}},  // AmendDirGroupNumber
        {112, LoggedIn, kAny, {Write, "DGP", true}},  // SupervisedDeleteDirGroupNumber
        {113, LoggedIn, kAny, {Write, "DGP", true}},  // AmendDirGroupAllocation
        {114, LoggedIn, kAny, {Write, "DGP", true}},  // DeleteDirGroupAllocation
        {120, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // DeallocateCall
        {121, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // RequestMoveCall
        {123, LoggedIn, kCalls, {Read, "QUE (a queue the sender monitors)", true}},  // CallCompletion
        {124, LoggedIn, kCalls, {Read, "QUE (a queue the sender monitors)", true}},  // DeleteQueueDataPacket
        {125, LoggedIn, kCalls, {Read, "USR or DEV the request acts for", true}},  // DeleteDeviceDataPacket
        {126, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // RequestParkCall
        {131, LoggedIn, kAny, {Write, "QUE", true}},  // AmendQueueOverflow
        {132, LoggedIn, kAny, {Write, "QUE", true}},  // DeleteQueueOverflow
        {133, LoggedIn, kAny, {}},  // AmendSkillDetails
        {134, LoggedIn, kAny, {}},  // DeleteSkillDetails
        {135, LoggedIn, kAny, {Read, "USR or DEV the request acts for", true}},  // AssignCallState
        {140, LoggedIn, kAny, {Write, "QUE", true}},  // AmendBusinessHours
        {141, LoggedIn, kAny, {Write, "QUE", true}},  // DeleteBusinessHours
        {160, LoggedIn, kAny, {CreateOrWrite, "RES", true}},  // AmendResourceGroup
        {161, LoggedIn, kAny, {DeleteAndWrite, "RES", true}},  // DeleteResourceGroup
        {162, LoggedIn, kAny, {Write, "RES", true}},  // AmendResourceAllocation
        {163, LoggedIn, kAny, {Write, "RES", true}},  // DeleteResourceAllocation
        {164, LoggedIn, kAny, {CreateOrWrite, "RES", true}},  // AmendResourceAccessGroup
        {165, LoggedIn, kAny, {DeleteAndWrite, "RES", true}},  // DeleteResourceAccessGroup
        {166, LoggedIn, kAny, {Write, "RES", true}},  // AmendResourceAccessInternal
        {167, LoggedIn, kAny, {Write, "RES", true}},  // DeleteResourceAccessInternal
        {168, LoggedIn, kAny, {CreateOrWrite, "JOB (job properties)", true}},  // AmendEnvironmentProperty
        {169, LoggedIn, kAny, {DeleteAndWrite, "JOB (job properties)", true}},  // DeleteEnvironmentProperty
        {172, LoggedIn, kAny, {CreateOrWrite, "the contact's directory group", true}},  // AmendContactItem
        {173, LoggedIn, kAny, {Write, "the contact's directory group", true}},  // DeleteContactItem
        {174, LoggedIn, kAny, {CreateOrWrite, "the contact's directory group", true}},  // AmendContactProperty
        {178, LoggedIn, kAny, {CreateOrWrite, "DRG", true}},  // AmendDirRegion
        {179, LoggedIn, kAny, {DeleteAndWrite, "DRG", true}},  // DeleteDirRegion
        {180, LoggedIn, kAny, {CreateOrWrite, "DBR (and write DRG)", true}},  // AmendDirBranch
        {181, LoggedIn, kAny, {DeleteAndWrite, "DBR (and write DRG)", true}},  // DeleteDirBranch
        {182, LoggedIn, kAny, {CreateOrWrite, "DDP (and write DBR)", true}},  // AmendDirDepartment
        {183, LoggedIn, kAny, {DeleteAndWrite, "DDP (and write DBR)", true}},  // DeleteDirDept
        {185, LoggedIn, kAny, {Write, "DBR and QUE", true}},  // AmendDirBranchQueue
        {186, LoggedIn, kAny, {Write, "DBR and QUE", true}},  // DeleteDirBranQueue
        {187, LoggedIn, kAdmin, {}},  // AmendNotesKeyword
        {188, LoggedIn, kAdmin, {}},  // DeleteNotesKeyword
        {190, LoggedIn, kAny, {OwnAgent, "USR (another agent's private speed dial)", true}},  // AmendSpeedDials
        {191, LoggedIn, kAny, {OwnAgent, "USR (another agent's private speed dial)", true}},  // DeleteSpeedDials
        {194, LoggedIn, kAny, {CreateOrWrite, "SKT", true}},  // AmendSkillTemplate
        {195, LoggedIn, kAny, {DeleteAndWrite, "SKT", true}},  // DeleteSkillTemplate
        {197, LoggedIn, kAny, {Write, "SKT and SKL", true}},  // AmendSkillTemplateItem
        {198, LoggedIn, kAny, {Write, "SKT and SKL", true}},  // DeleteSkillTemplateItem
    });
}

// The device call, completion code, community and permission group requests.
void AddDeviceAndCommunityRights(std::vector<TRequestRight>& rights)
{
    using enum TLoginRule;
    using enum TElementAccess;
    rights.insert(rights.end(), {
        {223, NotLoggedOut, kAny, {Read, "the device's call", true}},  // Comms.DeviceCT
        {234, LoggedIn, kAny, {CreateOrWrite, "CCT", true}},  // AmendCCTDetails
        {235, LoggedIn, kAny, {DeleteAndWrite, "CCT", true}},  // DeleteCCTDetails
        {236, LoggedIn, kAny, {CreateOrWrite, "CGT", true}},  // AmendCompletionGroupDetails
        {237, LoggedIn, kAny, {DeleteAndWrite, "CGT", true}},  // DeleteCompletionGroupDetails
        {238, LoggedIn, kAny, {Write, "CGT and CCT", true}},  // AmendCompletionGroupCodeDetails
        {239, LoggedIn, kAny, {Write, "CGT and CCT", true}},  // DeleteCompletionGroupCodeDetails
        {240, LoggedIn, kAny, {Read, "USR (another agent's codes)", true}},  // AssignCompletionCodeDetails
        {241, Anyone, kAny, {}},  // ClientModuleVersion
        {256, Anyone, kAny, {}},  // KeepAlive
        {260, LoggedIn, kAny, {Write, "COM (full access of the sender's community)", true}},  // AmendCommunityDetail
        {261, LoggedIn, kAny, {Write, "COM (full access of the sender's community)", true}},  // DeleteCommunityDetail
        {262, LoggedIn, kAny, {Write, "COM (full access of the sender's community)", true}},  // AmendCommunityElement
        {263, LoggedIn, kAny, {Write, "COM (full access of the sender's community)", true}},  // CommunityElement
        {264, LoggedIn, kAny, {Write, "COM (full access of the sender's community)", true}},  // AmendCommunityItem
        {265, LoggedIn, kAny, {Write, "COM (full access of the sender's community)", true}},  // DeleteCommunityItem
        {266, LoggedIn, kAny, {CreateOrWrite, "PGU", true}},  // AmendPermissionGroup
        {267, LoggedIn, kAny, {DeleteAndWrite, "PGU", true}},  // DeletePermissionGroup
        {268, LoggedIn, kAny, {Write, "PGU", true}},  // AmendPermissionGroupItem
        {269, LoggedIn, kAny, {Write, "PGU", true}},  // DeletePermissionGroupItem
        {270, LoggedIn, kAny, {Write, "PGU", true}},  // AmendPermissionGroupInstance
        {271, LoggedIn, kAny, {Write, "PGU", true}},  // DeletePermissionGroupInstance
    });
}

// The phone messages, message groups, presence, data calls, services and external sources.
void AddMessageAndServiceRights(std::vector<TRequestRight>& rights)
{
    using enum TLoginRule;
    using enum TElementAccess;
    rights.insert(rights.end(), {
        // The messages to phones go out from the sender's own device.
        {301, LoggedIn, kCalls, {OwnAgent, ""}},  // SendXMLMessage
        {302, LoggedIn, kCalls, {Read, "QUE", true}},  // DeleteQueuedDataCall
        {303, LoggedIn, kCalls, {OwnAgent, ""}},  // SendXMLMessageFFT
        {304, LoggedIn, kCalls, {OwnAgent, ""}},  // RecallXMLMessage
        {305, LoggedIn, kCalls, {OwnAgent, ""}},  // CancelXMLMessage
        {312, LoggedIn, kAdmin, {}},  // AmendMessageGroup
        {313, LoggedIn, kAdmin, {}},  // DeleteMessageGroup
        {314, LoggedIn, kAdmin, {}},  // AmendMessageGroupItem
        {315, LoggedIn, kAdmin, {}},  // DeleteMessageGroupItem
        {318, LoggedIn, kAdmin, {}},  // AmendPresenceStatus
        {319, LoggedIn, kAdmin, {}},  // DeletePresenceStatus
        // The operators' consoles set and clear presence statuses too, with
        // the Presence feature permission (checked by the handler).
        {321, LoggedIn, kAdmin | ClientTypeBit(common::ctOperator), {Write, "CNSLA.Quarn.Option.Presence (operators)", true}},  // AmendContactStatus
        {322, LoggedIn, kAdmin | ClientTypeBit(common::ctOperator), {Write, "CNSLA.Quarn.Option.Presence (operators)", true}},  // DeleteContactStatus
        {513, LoggedIn, kDataCalls, {}},  // CallMakeRequest
        {514, LoggedIn, kDataCalls, {}},  // CallDataAdd
        {515, LoggedIn, kAny, {Read, "USR (an agent or operator calls for itself)", true}},  // CallMakeRequestEx
        {523, LoggedIn, kGateway, {}},  // WebCallOutcome
        {600, LoggedIn, kAny, {Read, "the wallboard feature for wallboard broadcasts", true}},  // ICDConsolidatedInformationRequest
        {601, LoggedIn, kAny, {Read, "DEV", true}},  // IICDProcessepDeviceStatusRequest
        {602, LoggedIn, kAny, {Read, "DEV, USR or QUE tapped", true}},  // TappingRequest
        {604, LoggedIn, kService, {}},  // ICDEnableEvent
        {606, LoggedIn, kAny, {Read, "QUE", true}},  // ClientQueueEmergencyStatusEvent
        {608, LoggedIn, kAny, {Write, "QUE", true}},  // AmendQueueMessage
        {609, LoggedIn, kAny, {Write, "QUE", true}},  // DeleteQueueMessage
        {611, LoggedIn, kAny, {CreateOrWrite, "EXS", true}},  // ICDAmendExtSourceDetails
        {612, LoggedIn, kAny, {DeleteAndWrite, "EXS", true}},  // ICDDeleteExtSourceDetails
        {613, LoggedIn, kAny, {Write, "EXS", true}},  // ICDAmendExtSourceMapping
        {614, LoggedIn, kAny, {Write, "EXS", true}},  // ICDDeleteExtSourceMapping
        {615, LoggedIn, kAny, {Write, "EXS", true}},  // ICDAmendExtSourceProperty
        {616, LoggedIn, kAny, {Write, "EXS", true}},  // ICDDeleteExtSourceProperty
        {617, LoggedIn, kAny, {Write, "EXS", true}},  // ICDAmendExtSourceRuleDetails
        {618, LoggedIn, kAny, {Write, "EXS", true}},  // ICDDeleteExtSourceRuleDetails
        {619, LoggedIn, kAny, {Write, "EXS", true}},  // ICDAmendExtSourceRuleGroup
        {620, LoggedIn, kAny, {Write, "EXS", true}},  // ICDDeleteExtSourceRuleGroup
        {621, LoggedIn, kAny, {Write, "EXS", true}},  // ICDAmendExtSourceRuleItem
        {622, LoggedIn, kAny, {Write, "EXS", true}},  // ICDDeleteExtSourceRuleDetails
        {627, Anyone, kAny, {}},  // ClientServiceRegistration
        // A registered service's contact record: each of its requests passes
        // its own row too.
        {629, LoggedIn, kService, {CreateOrWrite, "the contact's directory group", true}},  // SynchContactRecord
    });
}

// One row per record type of the client catalogue, ascending. The
// configuration records whose handlers check no permission (notes keywords,
// message groups, presence and contact statuses) are kept to the
// administering client types; speed dials, which an operator's console
// keeps, are checked against their owner by their handlers. The call and
// packet requests belong to the clients that handle calls (the handlers hold
// them to the queues the sender monitors or the devices it may act for), the
// data call requests to the clients that build data calls.
std::vector<TRequestRight> BuildRights()
{
    std::vector<TRequestRight> rights;
    AddSessionRights(rights);
    AddConfigurationRights(rights);
    AddCallAndDirectoryRights(rights);
    AddDeviceAndCommunityRights(rights);
    AddMessageAndServiceRights(rights);
    return rights;
}

}  // namespace

const std::vector<TRequestRight>& RequestRights()
{
    static const std::vector<TRequestRight> rights = BuildRights();
    return rights;
}

const TRequestRight* FindRequestRight(uint16_t type)
{
    const std::vector<TRequestRight>& rights = RequestRights();
    const auto it = std::lower_bound(rights.begin(), rights.end(), type,
                                     [](const TRequestRight& row, uint16_t wanted) { return row.Type < wanted; });
    return it != rights.end() && it->Type == type ? &*it : nullptr;
}

TSenderRefusal RequestRefusal(uint16_t type, TICDClientConn* sender)
{
    TSenderRefusal r;
    if (sender != nullptr) {
        TLockHold senderHold(*sender);
        r.LoginState = sender->LoginState;
        r.ClientType = sender->ClientType;
        r.Registered = sender->ServiceRegistered;
    }
    r.Refusal = RequestRefusal(type, r.LoginState, r.ClientType, r.Registered);
    return r;
}

uint16_t RequestRefusal(uint16_t type, uint8_t loginState, uint16_t clientType, bool registered)
{
    const TRequestRight* right = FindRequestRight(type);
    if (right == nullptr) return common::ICDEC_NOPRIVILEGE;
    switch (right->Login) {
    case TLoginRule::Anyone: return 0;
    case TLoginRule::NotLoggedIn:
        if (loginState == clfLoggedIn) return common::ICDEC_ALREADYLOGGEDIN;
        return 0;
    case TLoginRule::LoggedIn:
        if (loginState != clfLoggedIn) return common::ICDEC_NOTLOGGEDIN;
        break;
    case TLoginRule::LoggedInOrTidyUp:
        if (loginState != clfLoggedIn && loginState != clfLoggedOutTidyUp) return common::ICDEC_NOTLOGGEDIN;
        break;
    case TLoginRule::NotLoggedOut:
        if (loginState == clfLoggedOut) return common::ICDEC_NOTLOGGEDIN;
        break;
    }
    if (right->ClientTypes == kAnyClientType) return 0;
    if (clientType >= 16 || (right->ClientTypes & ClientTypeBit(clientType)) == 0) return common::ICDEC_NOPRIVILEGE;
    // A service's type without its registration is no service.
    if ((ClientTypeBit(clientType) & kRegisteredServiceType) != 0 && !registered) return common::ICDEC_NOPRIVILEGE;
    return 0;
}

uint32_t LargestMessageWithoutIdentity()
{
    uint64_t total = 0;
    for (const TRequestRight& row : RequestRights()) {
        if (row.Login != TLoginRule::Anyone && row.Login != TLoginRule::NotLoggedIn) continue;
        const common::TClientRecordInfo* info = common::FindClientRecord(row.Type);
        if (info == nullptr) continue;  // unknown to every receiver: never walked
        switch (info->Rule) {
        case common::TRecordLengthRule::Fixed: total += info->Size; break;
        // A head and a text whose length is a uint16.
        case common::TRecordLengthRule::ModuleVersion:
        case common::TRecordLengthRule::CallMakeEx: total += common::ClientRecordHeadSize(*info) + 0xFFFFu; break;
        // A record without a bound of its own: the frame keeps the general one.
        default: return common::MaxReceiveMessageSize;
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, common::MaxReceiveMessageSize));
}

}  // namespace server
