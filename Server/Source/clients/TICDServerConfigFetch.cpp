// TICDServer's handlers of the configuration fetch (record 60) and of the
// status, tapping, enable and community/permission change records (600,
// 601, 602, 604, 260 to 271). Read thread of the listener.
#include "Server/Source/clients/TConfigFetch.h"
#include "Server/Source/clients/TICDServer.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>

namespace server {

namespace {

// The pending kind set on a connection while its configuration fetch runs. A second fetch that
// finds it there is refused with ICDEC_ALREADY, so the value must differ from the kinds of the
// community and permission changes below.
constexpr uint8_t FetchPendingKind = 44;
constexpr uint8_t CommunityPendingKind = 60;
constexpr uint8_t PermissionPendingKind = 61;
constexpr size_t ConfigRequestFixedSize = 16;

// The kinds handed on to the main service thread's configuration fetch.
bool HandedOnKind(int32_t kind)
{
    // Asked only after TConfigFetch::ServerKind has said no, so a kind that both accept runs in
    // TConfigFetch and raises no event. A kind in neither is answered with ICDEC_INVALIDTYPE.
    switch (kind) {
    case 10: case 11: case 12: case 13: case 15: case 16: case 17: case 18: case 19: case 20: case 35:
    case 51: case 52: case 53: case 54: case 58: case 59: case 60: case 61:
        return true;
    default: return false;
    }
}

// Reads a byte-prefixed text at `at`; false when it runs past the record.
bool ReadShortText(std::string_view record, size_t& at, std::string& text)
{
    if (at >= record.size()) return false;
    const size_t length = static_cast<uint8_t>(record[at]);
    // The test above makes at smaller than the size, so this subtraction cannot wrap. In a 12-byte
    // record with at = 8 and a length byte of 3, 12 - 8 - 1 = 3 bytes remain, the text fits and at
    // moves on to 12. A length byte of 4 is refused, and at and text stay as they were.
    if (record.size() - at - 1 < length) return false;
    text.assign(record.substr(at + 1, length));
    at += 1 + length;
    return true;
}

}  // namespace

std::string ReasonTypeToCode(int32_t kind)
{
    switch (kind) {
    case 0: return "ANR";
    case 1: return "OOT";
    default: return {};
    }
}

// Answers a fetch in a fixed order: decode, limit the count, refuse what cannot run, mark the
// connection pending, run or hand on, then clear the mark. Refusals before the mark return at
// once; those after it fall through to the common clearing.
void TICDServer::ProcessConfigRequest(TICDClientConn* connection, std::string_view record)
{
    try {
        const uint16_t subCode = common::GetUInt16(record, 2);
        const auto invokeId = static_cast<int32_t>(common::GetUInt32(record, 4));
        // The three references, read by their lengths alone and never past
        // the record; a record whose lengths run past it is refused below.
        common::TConfigFetchRequest request;
        const bool whole = common::DecodeConfigFetchRequest(record, request);
        const int32_t kind = record.size() >= ConfigRequestFixedSize ? request.ConfigurationType : 0;
        int32_t number = record.size() >= ConfigRequestFixedSize ? request.MaxRecords : 0;
        std::string refs[3];
        if (whole)
            for (size_t i = 0; i < 3; ++i) refs[i] = std::move(request.Keys[i]);
        // Stored before the checks, so even a refused request replaces the previous references. A
        // record that is not whole leaves all three empty.
        CurrentPrimaryReference = refs[0];
        CurrentSecondaryReference = refs[1];
        CurrentThirdReference = refs[2];
        // 2000 holds when no configuration is loaded or its threshold is below 1. With a threshold
        // of 500 a request for 800 records becomes 500 and one for 50 stays 50.
        int32_t maximum = 2000;
        if (Configuration != nullptr && Configuration->CfgDetails != nullptr &&
            Configuration->CfgDetails->MaxRecordRequestThreshold >= 1)
            maximum = Configuration->CfgDetails->MaxRecordRequestThreshold;
        // This can only lower the number: zero and negative values pass unchanged and are refused
        // with ICDEC_INVALIDPARAM further down.
        number = std::min(number, maximum);
        if (Tracing())
            Trace(common::QuotedFields({"ProcessConfigRequest", "Status:" + std::to_string(subCode),
                                        "Trans:" + std::to_string(invokeId), "RType:" + std::to_string(kind),
                                        "PRef:" + refs[0], "SRef:" + refs[1], "TRef:" + refs[2],
                                        "RRecNo:" + std::to_string(number)}));
        if (subCode != common::rscRequest || connection == nullptr) return;
        // Set before the first failure can be sent: the catch block below cannot see invokeId and
        // answers with this member.
        currentInvoke_ = invokeId;
        if (!whole) {
            FailCurrent(connection, common::ICDEC_COMMUNICATION);
            return;
        }
        // Refused through FailCurrent and not FailRequest, because FailRequest also clears the
        // pending kind and would remove the mark of the fetch still under way.
        if (PendingKind(connection) == FetchPendingKind) {
            FailCurrent(connection, common::ICDEC_ALREADY);
            return;
        }
        if (LoginStateOf(connection) != clfLoggedIn) {
            FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
            return;
        }
        if (number <= 0) {
            FailRequest(connection, invokeId, common::ICDEC_INVALIDPARAM);
            return;
        }
        SetPending(connection, FetchPendingKind, invokeId, true);
        if (TConfigFetch::ServerKind(kind)) {
            if (Configuration == nullptr) throw std::runtime_error("no configuration");
            TConfigFetch(*this, connection, invokeId, number).Run(kind);
        } else if (kind == 10 && refs[0].empty()) {
            // Kind 10 is also in HandedOnKind, so this test has to stand before that one, or a
            // request without a primary reference would be handed on.
            FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        } else if (HandedOnKind(kind)) {
            TRequestData data;
            // Only the fixed part travels in the data; the three references are left to the
            // Current members set above.
            data.Record = record.substr(0, ConfigRequestFixedSize);
            common::FireEvent(OnRequestEvent, uint16_t{60}, connection, data, invokeId);
        } else {
            FailRequest(connection, invokeId, common::ICDEC_INVALIDTYPE);
        }
        ClearPendingRequest(connection);
    } catch (...) {
        if (connection == nullptr) return;
        ClearPendingRequest(connection);
        FailRequest(connection, currentInvoke_, common::ICDEC_UNKNOWN);
    }
}

// Returns true for every type it owns, also when the request is refused or ignored, and false only
// for a type outside its three groups.
bool TICDServer::ProcessStatusOrPermissionRecord(TICDClientConn* connection, uint16_t type, std::string_view record)
{
    const bool statusRecord = type == 600 || type == 601 || type == 602 || type == 604;
    const bool community = type >= 260 && type <= 265;
    const bool permission = type >= 266 && type <= 271;
    if (!statusRecord && !community && !permission) return false;
    if (common::GetUInt16(record, 2) != common::rscRequest || connection == nullptr) return true;
    const auto invokeId = static_cast<int32_t>(common::GetUInt32(record, 4));
    SetPending(connection, 0, invokeId, false);
    currentInvoke_ = invokeId;
    TRequestData data;
    data.Record = record;

    if (statusRecord) {
        const char* label = type == 600   ? "IICDProcessConsolidatedInformationRequest:"
                            : type == 601 ? "IICDProcessepDeviceStatusRequest:"
                            : type == 602 ? "IICDProcessTappingRequest:"
                                          : "IICDProcessEnableRequest:";
        try {
            if (type != 604 && LoginStateOf(connection) != clfLoggedIn) {
                FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
                return true;
            }
            if (type == 600) {
                TLockHold connectionHold(*connection);
                const int32_t flags = connection->BroadcastFlags;
                connectionHold.Release();
                // Bytes 8 to 11 are compared with the flags the connection has now; equal flags
                // mean there is nothing to change. A record under 12 bytes skips the comparison
                // and is handed on.
                if (record.size() >= 12 && static_cast<int32_t>(common::GetUInt32(record, 8)) == flags) {
                    FailRequest(connection, invokeId, common::ICDEC_INVALIDREQUEST_NOCHANGE);
                    return true;
                }
            }
            if (type == 601) {
                common::FireEvent(OnDeviceStatusEvent, connection, invokeId, record);
            } else {
                common::FireEvent(OnRequestEvent, type, connection, data, invokeId);
            }
        } catch (...) {
            if (Tracing()) Trace(common::QuotedFields({label + common::CurrentExceptionText()}));
        }
        return true;
    }

    const uint8_t kind = community ? CommunityPendingKind : PermissionPendingKind;
    try {
        if (PendingKind(connection) == kind) {
            FailCurrent(connection, common::ICDEC_ALREADY);
            return true;
        }
        if (LoginStateOf(connection) != clfLoggedIn) {
            FailRequest(connection, invokeId, common::ICDEC_NOTLOGGEDIN);
            return true;
        }
        // Every community change, item changes included, needs a group whose
        // community has full access: without it a client could grant its own
        // community rights on any record.
        if (community) {
            // A group for which no community is found is refused like one without full access.
            // Permission changes, 266 to 271, skip this test.
            const TCommunityDetail* c = CommunityOfGroup(GetClientPermissionGroup(connection));
            if (c == nullptr || c->Full_Access != 'Y') {
                FailRequest(connection, invokeId, common::ICDEC_NOPRIVILEGE);
                return true;
            }
        }
        // Type 271 carries two byte-prefixed texts after the header. Both must be read before
        // either member is set, so a truncated record leaves the current references alone. The
        // event then gets the bare header, and the texts stand in the members.
        if (type == 271) {
            size_t at = common::RecordHeaderSize;
            std::string item;
            std::string element;
            if (!ReadShortText(record, at, item) || !ReadShortText(record, at, element)) {
                FailRequest(connection, invokeId, common::ICDEC_COMMUNICATION);
                return true;
            }
            CurrentPrimaryReference = item;
            CurrentSecondaryReference = element;
            data.Record = record.substr(0, common::RecordHeaderSize);
        }
        SetPending(connection, kind, invokeId, true);
        currentInvoke_ = invokeId;
        common::FireEvent(OnRequestEvent, type, connection, data, invokeId);
        ClearPendingRequest(connection);
    } catch (...) {
        // One failure, which also clears the pending kind.
        FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
    }
    return true;
}

}  // namespace server
