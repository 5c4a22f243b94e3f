/*
 * Knows how long each client record is and uses that to walk a payload of records placed back to
 * back. A lookup by type finds the table entry, whose rule says whether the length is fixed, taken
 * from a length field, found by parsing, or simply everything that is left. ClientRecordSecrets
 * steps from record to record this way and collects the byte ranges of the password fields. A
 * wrong size in the table shifts every later record of the payload, and with it the ranges
 * reported.
 */
#include "common/protocol/ClientRecordCatalogue.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/protocol/ClientRecords.h"
#include "common/protocol/TICDUsrTxtMsg.h"

namespace common {

namespace {

using R = TRecordLengthRule;

// Must stay in ascending order of Type without duplicates, because FindClientRecord searches it by
// halves; a new entry goes in its numeric place. Size is the whole record with its header for
// Fixed and 0 for the other rules, which find the length in the data. Type 523 is listed with 12
// bytes, the size of the gateway's answer, not the 52 of the server's record.
constexpr TClientRecordInfo Catalogue[] = {
    {0, 12, R::Fixed, "VoiceServerNotification"},
    {3, 136, R::Fixed, "ClientLogonEvent"},
    {4, 8, R::Fixed, "ClientLogoutEvent"},
    {5, 52, R::Fixed, "ClientPasswordChangeEvent"},
    {6, 20, R::Fixed, "QueueStatusChange"},
    {12, 20, R::Fixed, "ICDAgentReadyRequest"},
    {13, 20, R::Fixed, "ICDAgentNotReadyRequest"},
    {15, 20, R::Fixed, "ICDAgentWorkReadyRequest"},
    {16, 20, R::Fixed, "AgentCompleteCall"},
    {19, 44, R::Fixed, "ServerPing"},
    {20, 8, R::Fixed, "ServerInformationNotification"},
    {21, 148, R::Fixed, "ICDClientAmendCallFwds"},
    {22, 28, R::Fixed, "ICDClientDeleteCallFwds"},
    {23, 12, R::Fixed, "ICDClientAmendFwdNADelay"},
    {25, 92, R::Fixed, "ICDClientAmendRemoteAccess"},
    {26, 0, R::UserMessage, "UserMessageEvent"},
    {27, 128, R::Fixed, "ClientRemoteLogonEvent"},
    {28, 64, R::Fixed, "ClientRemoteLogoutEvent"},
    {29, 28, R::Fixed, "ClientRemoteAgentReadyEvent"},
    {30, 28, R::Fixed, "ClientRemoteAgentNotReadyEvent"},
    {31, 32, R::Fixed, "ClientRemoteAgentQueueStatusChange"},
    {32, 64, R::Fixed, "ClientRemoteQueueServiceStatusEvent"},
    {34, 496, R::Fixed, "AmendAgentDetails"},
    {35, 20, R::Fixed, "DeleteAgentDetails"},
    {36, 28, R::Fixed, "AmendAgentOptions"},
    {37, 32, R::Fixed, "AmendAgentSkill"},
    {38, 28, R::Fixed, "DeleteAgentSkill"},
    {39, 148, R::Fixed, "AmendAgentCallForward"},
    {40, 28, R::Fixed, "ICDSupervisedDeleteAgentCallForward"},
    {41, 132, R::Fixed, "AmendQueueDetails"},
    {42, 36, R::Fixed, "AmendQueueThreshold"},
    {43, 92, R::Fixed, "AmendReasonCodeDetails"},
    {44, 24, R::Fixed, "DeleteReasonCodeDetails"},
    {45, 144, R::Fixed, "AmendCLINumber"},
    {46, 20, R::Fixed, "DeleteCLINumber"},
    {47, 92, R::Fixed, "AmendDDINumber"},
    {48, 20, R::Fixed, "DeleteDDINumber"},
    {49, 704, R::Fixed, "AmendFilterItem"},
    {50, 20, R::Fixed, "DeleteFilterItem"},
    {51, 160, R::Fixed, "AmendSystemDevice"},
    {52, 20, R::Fixed, "DeleteSystemDevice"},
    {53, 568, R::Fixed, "AmendDefaultDetails"},
    {54, 316, R::Fixed, "AmendContactDetails"},
    {55, 20, R::Fixed, "DeleteContactDetails"},
    {56, 80, R::Fixed, "AmendContactNumber"},
    {57, 20, R::Fixed, "DeleteContactNumber"},
    {58, 8032, R::Fixed, "AmendContactInfo"},
    {59, 20, R::Fixed, "DeleteContactInfo"},
    {60, 0, R::Rest, "FetchConfiguration"},
    {94, 0, R::DataPacket, "AttachDataPacket"},
    {95, 132, R::Fixed, "RouteCall"},
    {98, 132, R::Fixed, "AcceptCall"},
    {99, 132, R::Fixed, "PickupCall"},
    {100, 0, R::DataPacket, "AddDataToCall"},
    {102, 64, R::Fixed, "AmendPageGroup"},
    {103, 64, R::Fixed, "DeletePageGroup"},
    {105, 16, R::Fixed, "ICDSystemStatusRequest"},
    {106, 60, R::Fixed, "ICDGetAgentLocationInfo"},
    {109, 116, R::Fixed, "AmendDirGroupDetails"},
    {110, 20, R::Fixed, "DeleteDirGroupDetails"},
    {111, 40, R::Fixed, "AmendDirGroupNumber"},
    {112, 20, R::Fixed, "SupervisedDeleteDirGroupNumber"},
    {113, 44, R::Fixed, "AmendDirGroupAllocation"},
    {114, 20, R::Fixed, "DeleteDirGroupAllocation"},
    {120, 132, R::Fixed, "DeallocateCall"},
    {121, 132, R::Fixed, "RequestMoveCall"},
    {123, 132, R::Fixed, "CallCompletion"},
    {124, 0, R::DataPacket, "DeleteQueueDataPacket"},
    {125, 0, R::DataPacket, "DeleteDeviceDataPacket"},
    {126, 132, R::Fixed, "RequestParkCall"},
    {131, 92, R::Fixed, "AmendQueueOverflow"},
    {132, 92, R::Fixed, "DeleteQueueOverflow"},
    {133, 108, R::Fixed, "AmendSkillDetails"},
    {134, 20, R::Fixed, "DeleteSkillDetails"},
    {135, 64, R::Fixed, "AssignCallState"},
    {140, 136, R::Fixed, "AmendBusinessHours"},
    {141, 28, R::Fixed, "DeleteBusinessHours"},
    {160, 80, R::Fixed, "AmendResourceGroup"},
    {161, 80, R::Fixed, "DeleteResourceGroup"},
    {162, 28, R::Fixed, "AmendResourceAllocation"},
    {163, 28, R::Fixed, "DeleteResourceAllocation"},
    {164, 72, R::Fixed, "AmendResourceAccessGroup"},
    {165, 72, R::Fixed, "DeleteResourceAccessGroup"},
    {166, 32, R::Fixed, "AmendResourceAccessInternal"},
    {167, 32, R::Fixed, "DeleteResourceAccessInternal"},
    {168, 368, R::Fixed, "AmendEnvironmentProperty"},
    {169, 368, R::Fixed, "DeleteEnvironmentProperty"},
    {172, 300, R::Fixed, "AmendContactItem"},
    {173, 28, R::Fixed, "DeleteContactItem"},
    {174, 20, R::Fixed, "AmendContactProperty"},
    {178, 100, R::Fixed, "AmendDirRegion"},
    {179, 28, R::Fixed, "DeleteDirRegion"},
    {180, 76, R::Fixed, "AmendDirBranch"},
    {181, 28, R::Fixed, "DeleteDirBranch"},
    {182, 340, R::Fixed, "AmendDirDepartment"},
    {183, 28, R::Fixed, "DeleteDirDept"},
    {185, 28, R::Fixed, "AmendDirBranchQueue"},
    {186, 28, R::Fixed, "DeleteDirBranQueue"},
    {187, 328, R::Fixed, "AmendNotesKeyword"},
    {188, 28, R::Fixed, "DeleteNotesKeyword"},
    {190, 184, R::Fixed, "AmendSpeedDials"},
    {191, 28, R::Fixed, "DeleteSpeedDials"},
    {194, 88, R::Fixed, "AmendSkillTemplate"},
    {195, 28, R::Fixed, "DeleteSkillTemplate"},
    {197, 32, R::Fixed, "AmendSkillTemplateItem"},
    {198, 28, R::Fixed, "DeleteSkillTemplateItem"},
    {223, 120, R::Fixed, "Comms.DeviceCT"},
    {234, 92, R::Fixed, "AmendCCTDetails"},
    {235, 24, R::Fixed, "DeleteCCTDetails"},
    {236, 104, R::Fixed, "AmendCompletionGroupDetails"},
    {237, 104, R::Fixed, "DeleteCompletionGroupDetails"},
    {238, 28, R::Fixed, "AmendCompletionGroupCodeDetails"},
    {239, 28, R::Fixed, "DeleteCompletionGroupCodeDetails"},
    {240, 0, R::CompletionCodes, "AssignCompletionCodeDetails"},
    {241, 0, R::ModuleVersion, "ClientModuleVersion"},
    {256, 8, R::Fixed, "KeepAlive"},
    {260, 84, R::Fixed, "AmendCommunityDetail"},
    {261, 28, R::Fixed, "DeleteCommunityDetail"},
    {262, 28, R::Fixed, "AmendCommunityElement"},
    {263, 28, R::Fixed, "CommunityElement"},
    {264, 56, R::Fixed, "AmendCommunityItem"},
    {265, 28, R::Fixed, "DeleteCommunityItem"},
    {266, 84, R::Fixed, "AmendPermissionGroup"},
    {267, 28, R::Fixed, "DeletePermissionGroup"},
    {268, 80, R::Fixed, "AmendPermissionGroupItem"},
    {269, 28, R::Fixed, "DeletePermissionGroupItem"},
    {270, 60, R::Fixed, "AmendPermissionGroupInstance"},
    {271, 0, R::Rest, "DeletePermissionGroupInstance"},
    {301, 1416, R::Fixed, "SendXMLMessage"},
    {302, 132, R::Fixed, "DeleteQueuedDataCall"},
    {303, 1416, R::Fixed, "SendXMLMessageFFT"},
    {304, 264, R::Fixed, "RecallXMLMessage"},
    {305, 264, R::Fixed, "CancelXMLMessage"},
    {312, 196, R::Fixed, "AmendMessageGroup"},
    {313, 28, R::Fixed, "DeleteMessageGroup"},
    {314, 396, R::Fixed, "AmendMessageGroupItem"},
    {315, 28, R::Fixed, "DeleteMessageGroupItem"},
    {318, 196, R::Fixed, "AmendPresenceStatus"},
    {319, 28, R::Fixed, "DeletePresenceStatus"},
    {321, 360, R::Fixed, "AmendContactStatus"},
    {322, 28, R::Fixed, "DeleteContactStatus"},
    {513, 0, R::CallMake, "CallMakeRequest"},
    {514, 0, R::CallDataAdd, "CallDataAdd"},
    {515, 0, R::CallMakeEx, "CallMakeRequestEx"},
    {523, 12, R::Fixed, "WebCallOutcome"},
    {600, 12, R::Fixed, "ICDConsolidatedInformationRequest"},
    {601, 52, R::Fixed, "IICDProcessepDeviceStatusRequest"},
    {602, 272, R::Fixed, "TappingRequest"},
    {604, 12, R::Fixed, "ICDEnableEvent"},
    {606, 20, R::Fixed, "ClientQueueEmergencyStatusEvent"},
    {608, 88, R::Fixed, "AmendQueueMessage"},
    {609, 88, R::Fixed, "DeleteQueueMessage"},
    {611, 80, R::Fixed, "ICDAmendExtSourceDetails"},
    {612, 80, R::Fixed, "ICDDeleteExtSourceDetails"},
    {613, 336, R::Fixed, "ICDAmendExtSourceMapping"},
    {614, 28, R::Fixed, "ICDDeleteExtSourceMapping"},
    {615, 328, R::Fixed, "ICDAmendExtSourceProperty"},
    {616, 0, R::Rest, "ICDDeleteExtSourceProperty"},
    {617, 84, R::Fixed, "ICDAmendExtSourceRuleDetails"},
    {618, 84, R::Fixed, "ICDDeleteExtSourceRuleDetails"},
    {619, 44, R::Fixed, "ICDAmendExtSourceRuleGroup"},
    {620, 0, R::Rest, "ICDDeleteExtSourceRuleGroup"},
    {621, 352, R::Fixed, "ICDAmendExtSourceRuleItem"},
    {622, 0, R::Rest, "ICDDeleteExtSourceRuleDetails"},
    {627, 72, R::Fixed, "ClientServiceRegistration"},
    {629, 0, R::Rest, "SynchContactRecord"},
};

// Compares in 64 bits before narrowing to size_t, so a huge claimed length cannot shrink into a
// plausible one. On BadLength `step` keeps its old value.
TRecordDecode Bounded(uint64_t length, std::string_view rest, size_t& step)
{
    if (length > rest.size()) return TRecordDecode::BadLength;
    step = static_cast<size_t>(length);
    return TRecordDecode::Ok;
}

}  // namespace

std::basic_string_view<TClientRecordInfo> ClientRecordCatalogue()
{
    // The view points at the constant table itself, so it stays valid for the whole run and
    // nothing is copied.
    return {Catalogue, std::size(Catalogue)};
}

const TClientRecordInfo* FindClientRecord(uint16_t type)
{
    const auto* end = std::end(Catalogue);
    const auto* it = std::lower_bound(std::begin(Catalogue), end, type,
                                      [](const TClientRecordInfo& info, uint16_t t) { return info.Type < t; });
    // lower_bound gives the first entry that is not smaller, which need not be the type asked for:
    // 7 lands on the entry for 12 and so gives null. For a type above 629 it gives the end, which
    // must not be read.
    return it != end && it->Type == type ? it : nullptr;
}

// The number of bytes that must be present before the record can be measured. For the rules with a
// length field it reaches past that field: the data packet's is at 68 and takes four bytes, hence
// 72, and the completion codes' is at 20, hence 24. MeasureClientRecord relies on this and reads
// those fields without a further check, so a field that moves needs its head size changed too.
size_t ClientRecordHeadSize(const TClientRecordInfo& info)
{
    switch (info.Rule) {
    case R::Fixed: return info.Size;
    case R::Rest: return RecordHeaderSize;
    case R::UserMessage: return UserMessageRequestHeadSize;
    case R::CallMake: return CallMakeHeadSize;
    case R::CallDataAdd: return CallDataAddHeadSize;
    case R::CallMakeEx: return CallMakeExHeadSize;
    case R::DataPacket: return 72;
    case R::CompletionCodes: return 24;
    case R::ModuleVersion: return 12;
    }
    // Reached only with a Rule value that is none of those above.
    return RecordHeaderSize;
}

TRecordDecode MeasureClientRecord(std::string_view rest, const TClientRecordInfo& info, size_t& step)
{
    // For a fixed record the head is the whole record, so passing this test already proves it
    // complete. `step` is not set when the answer is Short.
    if (rest.size() < ClientRecordHeadSize(info)) return TRecordDecode::Short;
    switch (info.Rule) {
    case R::Fixed: step = info.Size; return TRecordDecode::Ok;
    // Nothing in the record tells its end, so it takes all bytes left, and no record can be found
    // behind it.
    case R::Rest: step = rest.size(); return TRecordDecode::Ok;
    case R::UserMessage: {
        // The sub-code sits at 2, behind the type. Only a request is parsed as a component image
        // here; any other sub-code takes the rest of the payload.
        if (GetUInt16(rest, 2) != rscRequest) {
            step = rest.size();
            return TRecordDecode::Ok;
        }
        TICDUsrTxtMsg message;
        size_t consumed = 0;
        std::string error;
        const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
        // The image is read only to learn how many bytes it takes; the message and the error text
        // are dropped. An image that cannot be read gives no length, so it counts as BadLength.
        if (!ReadComponentImage(message, std::span<const uint8_t>(bytes + UserMessageRequestHeadSize,
                                                                  rest.size() - UserMessageRequestHeadSize),
                                consumed, error))
            return TRecordDecode::BadLength;
        step = UserMessageRequestHeadSize + consumed;
        return TRecordDecode::Ok;
    }
    case R::CallMake: {
        TMakeCallRequest request;
        // Runs the full decoder, so the text lengths inside are checked as well as the total. The
        // step is the record's own total, and the decoded request is thrown away.
        return DecodeCallMake(rest, request, step);
    }
    case R::CallDataAdd: return Bounded(CallDataAddHeadSize + ClientLengthField(rest, 50), rest, step);
    // Checks only the announced length, not the fields inside, so a record can be measured here
    // and still fail in DecodeCallMakeEx.
    case R::CallMakeEx: return Bounded(CallMakeExHeadSize + GetUInt16(rest, 8), rest, step);
    // A length field of 30 gives a step of 102; 0 or a negative value gives 72, the head alone.
    case R::DataPacket: return Bounded(72 + ClientLengthField(rest, 68), rest, step);
    case R::CompletionCodes: return Bounded(24 + ClientLengthField(rest, 20), rest, step);
    case R::ModuleVersion: return Bounded(12 + uint64_t{GetUInt16(rest, 8)}, rest, step);
    }
    return TRecordDecode::BadLength;
}

namespace {

// One password field: the record type, the offset from the record's start and the width in bytes.
// A type with several such fields has one row for each, as 5 does. Every type listed has a fixed
// length in the catalogue, and its fields lie within that length.
struct TSecretField {
    uint16_t Type;
    uint16_t Offset;
    uint16_t Width;
};

// Logon 3 (password), password change 5 (the 21 bytes the server does not
// read, where a client may put the old password, and the new password),
// remote logon 27, agent details 34, service registration 627.
constexpr TSecretField SecretFields[] = {
    {3, 10, 21}, {5, 8, 21}, {5, 29, 21}, {27, 105, 21}, {34, 76, 21}, {627, 49, 21},
};

}  // namespace

// Adds pairs of payload offset and width to `secrets` without clearing it. A logon of 136 bytes
// followed by a password change gives (10, 21), (144, 21) and (165, 21). The result is how far the
// walk came: the start of a record that could not be measured, or else the payload's size.
size_t ClientRecordSecrets(std::string_view payload, std::vector<std::pair<size_t, size_t>>& secrets)
{
    size_t pos = 0;
    while (pos < payload.size()) {
        const std::string_view rest = payload.substr(pos);
        // A single byte left over cannot hold a type, so the walk stops in front of it.
        if (rest.size() < 2) return pos;
        // Put together by hand, low byte first, so that two bytes are enough even when the rest of
        // the header is not there: 73 02 is 627.
        const auto type = static_cast<uint16_t>(static_cast<uint8_t>(rest[0]) | (static_cast<uint8_t>(rest[1]) << 8));
        const TClientRecordInfo* info = FindClientRecord(type);
        // Without an entry the length is unknown and no later record start can be found, so the
        // remainder counts as walked.
        if (info == nullptr) return payload.size();
        // Done before the length is looked at, so a logon cut off by the end of the payload still
        // has its password range reported. Such a range can reach past the payload: with only 20
        // bytes of a logon it is still (10, 21).
        for (const TSecretField& field : SecretFields)
            if (field.Type == type) secrets.emplace_back(pos + field.Offset, field.Width);
        size_t step = 0;
        if (info->Rule == TRecordLengthRule::Fixed) {
            // Taken without asking whether the bytes are all there, unlike in MeasureClientRecord.
            // An incomplete fixed record therefore does not stop the walk with its own start; it
            // moves `pos` past the end, and the loop finishes.
            step = info->Size;
        } else if (MeasureClientRecord(rest, *info, step) != TRecordDecode::Ok) {
            // Short and BadLength are treated alike: the caller gets the offset at which this
            // record begins.
            return pos;
        }
        // A step of 0 would leave `pos` where it is and the loop would never end.
        if (step == 0) return payload.size();
        pos += step;
    }
    // Brings `pos` back to the payload's size when the last fixed record was cut off.
    return std::min(pos, payload.size());
}

}  // namespace common
