#include "Server/Source/clients/TRequestRights.h"

#include "Server/Source/model/TICDClientConn.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>

namespace server {

namespace {

// One row per record type of the client catalogue, ascending. The
// configuration records whose handlers check no permission (notes keywords,
// speed dials, message groups, presence and contact statuses) are kept to
// the administering client types.
std::vector<TRequestRight> BuildRights()
{
    return {
        {0, TLoginRule::Anyone, kAnyClientType, {}},  // VoiceServerNotification
        {3, TLoginRule::NotLoggedIn, kAnyClientType, {}},  // ClientLogonEvent
        {4, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ClientLogoutEvent
        {5, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ClientPasswordChangeEvent
        {6, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // QueueStatusChange
        {12, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ICDAgentReadyRequest
        {13, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ICDAgentNotReadyRequest
        {15, TLoginRule::LoggedInOrTidyUp, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ICDAgentWorkReadyRequest
        {16, TLoginRule::LoggedInOrTidyUp, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // AgentCompleteCall
        {19, TLoginRule::Anyone, kAnyClientType, {}},  // ServerPing
        {20, TLoginRule::Anyone, kAnyClientType, {}},  // ServerInformationNotification
        {21, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, "USR (write right for another agent)", true}},  // ICDClientAmendCallFwds
        {22, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, "USR (write right for another agent)", true}},  // ICDClientDeleteCallFwds
        {23, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ICDClientAmendFwdNADelay
        {25, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::OwnAgent, ""}},  // ICDClientAmendRemoteAccess
        {26, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "USR (the sender to the recipients)", true}},  // UserMessageEvent
        {27, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR (the remote session's agent)", true}},  // ClientRemoteLogonEvent
        {28, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR (the remote session's agent)", true}},  // ClientRemoteLogoutEvent
        {29, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR (the remote session's agent)", true}},  // ClientRemoteAgentReadyEvent
        {30, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR (the remote session's agent)", true}},  // ClientRemoteAgentNotReadyEvent
        {31, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE", true}},  // ClientRemoteAgentQueueStatusChange
        {32, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE", true}},  // ClientRemoteQueueServiceStatusEvent
        {34, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "USR", true}},  // AmendAgentDetails
        {35, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "USR", true}},  // DeleteAgentDetails
        {36, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR", true}},  // AmendAgentOptions
        {37, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR and SKL", true}},  // AmendAgentSkill
        {38, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR and SKL", true}},  // DeleteAgentSkill
        {39, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR", true}},  // AmendAgentCallForward
        {40, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "USR", true}},  // ICDSupervisedDeleteAgentCallForward
        {41, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // AmendQueueDetails
        {42, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // AmendQueueThreshold
        {43, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "the reason code's type", true}},  // AmendReasonCodeDetails
        {44, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "the reason code's type", true}},  // DeleteReasonCodeDetails
        {45, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "full access of the sender's community", true}},  // AmendCLINumber
        {46, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "full access of the sender's community", true}},  // DeleteCLINumber
        {47, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "full access of the sender's community", true}},  // AmendDDINumber
        {48, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "full access of the sender's community", true}},  // DeleteDDINumber
        {49, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // AmendFilterItem
        {50, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // DeleteFilterItem
        {51, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "RES", true}},  // AmendSystemDevice
        {52, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "RES", true}},  // DeleteSystemDevice
        {53, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the default details or page group", true}},  // AmendDefaultDetails
        {54, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "the contact's directory group", true}},  // AmendContactDetails
        {55, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the contact's directory group", true}},  // DeleteContactDetails
        {56, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "the contact's directory group", true}},  // AmendContactNumber
        {57, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the contact's directory group", true}},  // DeleteContactNumber
        {58, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "the contact's directory group", true}},  // AmendContactInfo
        {59, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the contact's directory group", true}},  // DeleteContactInfo
        {60, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "the fetched element", true}},  // FetchConfiguration
        {94, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // AttachDataPacket
        {95, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // RouteCall
        {98, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // AcceptCall
        {99, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // PickupCall
        {100, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // AddDataToCall
        {102, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the default details or page group", true}},  // AmendPageGroup
        {103, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the default details or page group", true}},  // DeletePageGroup
        {105, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // ICDSystemStatusRequest
        {106, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // ICDGetAgentLocationInfo
        {109, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "DGP", true}},  // AmendDirGroupDetails
        {110, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "DGP", true}},  // DeleteDirGroupDetails
        {111, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "DGP", true}},  // AmendDirGroupNumber
        {112, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "DGP", true}},  // SupervisedDeleteDirGroupNumber
        {113, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "DGP", true}},  // AmendDirGroupAllocation
        {114, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "DGP", true}},  // DeleteDirGroupAllocation
        {120, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // DeallocateCall
        {121, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // RequestMoveCall
        {123, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // CallCompletion
        {124, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // DeleteQueueDataPacket
        {125, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // DeleteDeviceDataPacket
        {126, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // RequestParkCall
        {131, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // AmendQueueOverflow
        {132, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // DeleteQueueOverflow
        {133, TLoginRule::LoggedIn, kAnyClientType, {}},  // AmendSkillDetails
        {134, TLoginRule::LoggedIn, kAnyClientType, {}},  // DeleteSkillDetails
        {135, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE or USR of the call or agent", true}},  // AssignCallState
        {140, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // AmendBusinessHours
        {141, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // DeleteBusinessHours
        {160, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "RES", true}},  // AmendResourceGroup
        {161, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "RES", true}},  // DeleteResourceGroup
        {162, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "RES", true}},  // AmendResourceAllocation
        {163, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "RES", true}},  // DeleteResourceAllocation
        {164, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "RES", true}},  // AmendResourceAccessGroup
        {165, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "RES", true}},  // DeleteResourceAccessGroup
        {166, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "RES", true}},  // AmendResourceAccessInternal
        {167, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "RES", true}},  // DeleteResourceAccessInternal
        {168, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "JOB (job properties)", true}},  // AmendEnvironmentProperty
        {169, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "JOB (job properties)", true}},  // DeleteEnvironmentProperty
        {172, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "the contact's directory group", true}},  // AmendContactItem
        {173, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "the contact's directory group", true}},  // DeleteContactItem
        {174, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "the contact's directory group", true}},  // AmendContactProperty
        {178, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "DRG", true}},  // AmendDirRegion
        {179, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "DRG", true}},  // DeleteDirRegion
        {180, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "DBR (and write DRG)", true}},  // AmendDirBranch
        {181, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "DBR (and write DRG)", true}},  // DeleteDirBranch
        {182, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "DDP (and write DBR)", true}},  // AmendDirDepartment
        {183, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "DDP (and write DBR)", true}},  // DeleteDirDept
        {185, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "DBR and QUE", true}},  // AmendDirBranchQueue
        {186, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "DBR and QUE", true}},  // DeleteDirBranQueue
        {187, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // AmendNotesKeyword
        {188, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // DeleteNotesKeyword
        {190, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // AmendSpeedDials
        {191, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // DeleteSpeedDials
        {194, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "SKT", true}},  // AmendSkillTemplate
        {195, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "SKT", true}},  // DeleteSkillTemplate
        {197, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "SKT and SKL", true}},  // AmendSkillTemplateItem
        {198, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "SKT and SKL", true}},  // DeleteSkillTemplateItem
        {223, TLoginRule::NotLoggedOut, kAnyClientType, {TElementAccess::Read, "the device's call", true}},  // Comms.DeviceCT
        {234, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "CCT", true}},  // AmendCCTDetails
        {235, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "CCT", true}},  // DeleteCCTDetails
        {236, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "CGT", true}},  // AmendCompletionGroupDetails
        {237, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "CGT", true}},  // DeleteCompletionGroupDetails
        {238, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "CGT and CCT", true}},  // AmendCompletionGroupCodeDetails
        {239, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "CGT and CCT", true}},  // DeleteCompletionGroupCodeDetails
        {240, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "USR (another agent's codes)", true}},  // AssignCompletionCodeDetails
        {241, TLoginRule::Anyone, kAnyClientType, {}},  // ClientModuleVersion
        {256, TLoginRule::Anyone, kAnyClientType, {}},  // KeepAlive
        {260, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "COM (full access of the sender's community)", true}},  // AmendCommunityDetail
        {261, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "COM (full access of the sender's community)", true}},  // DeleteCommunityDetail
        {262, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "COM (full access of the sender's community)", true}},  // AmendCommunityElement
        {263, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "COM (full access of the sender's community)", true}},  // CommunityElement
        {264, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "COM (full access of the sender's community)", true}},  // AmendCommunityItem
        {265, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "COM (full access of the sender's community)", true}},  // DeleteCommunityItem
        {266, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "PGU", true}},  // AmendPermissionGroup
        {267, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "PGU", true}},  // DeletePermissionGroup
        {268, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "PGU", true}},  // AmendPermissionGroupItem
        {269, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "PGU", true}},  // DeletePermissionGroupItem
        {270, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "PGU", true}},  // AmendPermissionGroupInstance
        {271, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "PGU", true}},  // DeletePermissionGroupInstance
        {301, TLoginRule::LoggedIn, kAnyClientType, {}},  // SendXMLMessage
        {302, TLoginRule::LoggedIn, kAnyClientType, {}},  // DeleteQueuedDataCall
        {303, TLoginRule::LoggedIn, kAnyClientType, {}},  // SendXMLMessageFFT
        {304, TLoginRule::LoggedIn, kAnyClientType, {}},  // RecallXMLMessage
        {305, TLoginRule::LoggedIn, kAnyClientType, {}},  // CancelXMLMessage
        {312, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // AmendMessageGroup
        {313, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // DeleteMessageGroup
        {314, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // AmendMessageGroupItem
        {315, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // DeleteMessageGroupItem
        {318, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // AmendPresenceStatus
        {319, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // DeletePresenceStatus
        {321, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // AmendContactStatus
        {322, TLoginRule::LoggedIn, kAdministrativeClientTypes, {}},  // DeleteContactStatus
        {513, TLoginRule::LoggedIn, kAnyClientType, {}},  // CallMakeRequest
        {514, TLoginRule::LoggedIn, kAnyClientType, {}},  // CallDataAdd
        {515, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "USR (an agent or operator calls for itself)", true}},  // CallMakeRequestEx
        {523, TLoginRule::LoggedIn, kGatewayClientType, {}},  // WebCallOutcome
        {600, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "the wallboard feature for wallboard broadcasts", true}},  // ICDConsolidatedInformationRequest
        {601, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "DEV", true}},  // IICDProcessepDeviceStatusRequest
        {602, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "DEV, USR or QUE tapped", true}},  // TappingRequest
        {604, TLoginRule::LoggedIn, kAnyClientType, {}},  // ICDEnableEvent
        {606, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Read, "QUE", true}},  // ClientQueueEmergencyStatusEvent
        {608, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // AmendQueueMessage
        {609, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "QUE", true}},  // DeleteQueueMessage
        {611, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::CreateOrWrite, "EXS", true}},  // ICDAmendExtSourceDetails
        {612, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::DeleteAndWrite, "EXS", true}},  // ICDDeleteExtSourceDetails
        {613, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDAmendExtSourceMapping
        {614, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDDeleteExtSourceMapping
        {615, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDAmendExtSourceProperty
        {616, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDDeleteExtSourceProperty
        {617, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDAmendExtSourceRuleDetails
        {618, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDDeleteExtSourceRuleDetails
        {619, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDAmendExtSourceRuleGroup
        {620, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDDeleteExtSourceRuleGroup
        {621, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDAmendExtSourceRuleItem
        {622, TLoginRule::LoggedIn, kAnyClientType, {TElementAccess::Write, "EXS", true}},  // ICDDeleteExtSourceRuleDetails
        {627, TLoginRule::Anyone, kAnyClientType, {}},  // ClientServiceRegistration
    };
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

uint16_t RequestRefusal(uint16_t type, uint8_t loginState, uint16_t clientType)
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
    return 0;
}

}  // namespace server
