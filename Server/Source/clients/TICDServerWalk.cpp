// The receive walk of TICDServer and its request checks (read thread).
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestRights.h"
#include "Server/Source/model/TLockHold.h"
#include "common/protocol/ServerRecords.h"

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <array>
#include <span>

namespace server {

using common::QuotedFields;

namespace {

// Which login states a request is accepted in.
enum class TStateRule : uint8_t {
    // No login state is asked for. The rights test in HandleRecord has still run before this rule
    // is looked at.
    None,
    LoggedIn,
    // Also lets clfLoggedOutTidyUp through; the table uses it for types 15 and 16.
    LoggedInOrTidyUp,
    NotLoggedIn,   // the logon: refused with ICDEC_ALREADYLOGGEDIN when logged in
    NotLoggedOut,  // call control
};

// Which sub-code a request is accepted with.
enum class TSubCodeRule : uint8_t { Request, Reply, Any };

// A mark for RecordFrom and not an offset: with it the handler gets an empty record.
constexpr uint8_t NoRecord = 0xFF;

struct TRequestCheck {
    uint8_t Kind = 0;  // pending request kind; 0 none
    // The defaults are the strict case: a type without an entry of its own needs a logged-in
    // session and the request sub-code, and its handler gets the whole record.
    TStateRule Rule = TStateRule::LoggedIn;
    uint8_t RecordFrom = 0;  // the event gets the record from this byte on; NoRecord: none
    // When set, CheckAndRaise clears the pending kind itself as soon as the event has returned;
    // otherwise it leaves the kind standing.
    bool ClearedAfter = false;
    TSubCodeRule SubCode = TSubCodeRule::Request;
};

// One more than 627, the highest type with an entry. BuildChecks indexes without a bounds check,
// so a higher type needs a larger size here first.
constexpr size_t CheckTableSize = 628;

std::array<TRequestCheck, CheckTableSize> BuildChecks()
{
    std::array<TRequestCheck, CheckTableSize> t{};
    // This helper and range change the Kind field alone and keep a rule set earlier, while a
    // braced assignment replaces the whole entry. Order therefore matters when a type is named
    // twice.
    auto kind = [&t](std::initializer_list<uint16_t> types, uint8_t k) {
        for (uint16_t type : types) t[type].Kind = k;
    };
    auto range = [&t](uint16_t first, uint16_t last, uint8_t k) {
        for (uint16_t type = first; type <= last; ++type) t[type].Kind = k;
    };
    t[3] = {1, TStateRule::NotLoggedIn};
    t[4] = {2, TStateRule::LoggedIn, NoRecord};
    t[5] = {3, TStateRule::LoggedIn, 0};  // whole: the handler compares the old password too
    t[6] = {4, TStateRule::LoggedIn};
    // Byte 8 is the first one after type, sub-code and invoke id, so the handler gets the body
    // without the header. Types 12, 13 and 15 share kind 5: while one of them is pending, another
    // of the three is refused.
    t[12] = t[13] = {5, TStateRule::LoggedIn, 8};
    t[15] = {5, TStateRule::LoggedInOrTidyUp, 8};
    t[16] = {6, TStateRule::LoggedInOrTidyUp, 8};
    kind({21}, 7);
    kind({22}, 8);
    kind({23}, 9);
    kind({25}, 10);
    kind({26}, 11);
    kind({27}, 12);
    kind({28}, 13);
    kind({29, 30}, 14);
    kind({31}, 15);
    kind({32}, 16);
    // Neighbouring types get neighbouring kinds, 34 giving 17 and 41 giving 24, so none of these
    // eight blocks another. The loop over 45 to 53 works the same way, from 30 to 38.
    for (uint16_t type = 34; type <= 41; ++type) t[type].Kind = static_cast<uint8_t>(type - 17);
    kind({131}, 25);
    kind({132}, 26);
    kind({42}, 27);
    kind({43}, 28);
    kind({44}, 29);
    for (uint16_t type = 45; type <= 53; ++type) t[type].Kind = static_cast<uint8_t>(type - 15);
    range(54, 59, 39);
    range(172, 174, 39);
    kind({102, 103}, 40);
    kind({133}, 41);
    kind({134}, 42);
    range(109, 114, 43);
    kind({98}, 47);
    kind({99}, 48);
    kind({135}, 49);
    // The data packet records too: they have no kind of their own, and the
    // connection's pending kind is cleared when their handler returns.
    for (uint16_t type : {98, 99, 135, 120, 121, 126, 94, 100, 124, 125}) t[type].ClearedAfter = true;
    kind({105}, 50);
    kind({140}, 51);
    kind({141}, 52);
    kind({106}, 54);
    range(178, 186, 53);
    // Takes one type out of the range just set: 184 has no pending kind, so it is not refused as a
    // repeat. This has to stay after the range call.
    t[184].Kind = 0;
    kind({60}, 44);
    kind({608}, 55);
    kind({609}, 56);
    kind({187, 188}, 57);
    kind({190, 191}, 58);
    kind({606}, 59);
    range(260, 265, 60);
    range(266, 271, 61);
    range(611, 622, 62);
    // RightsAllow names the same three types as answered whatever their sub-code, so the two
    // places have to be changed together.
    for (uint16_t type : {513, 514, 515}) t[type].SubCode = TSubCodeRule::Any;
    t[523].SubCode = TSubCodeRule::Reply;
    // The server information may be asked for without a login, so SendServerInformation has to
    // decide for itself whether the password goes out.
    t[20] = {0, TStateRule::None, NoRecord};
    t[223].Rule = TStateRule::NotLoggedOut;
    // The event-enabling request is how a connection without a logon (the
    // administration library's) turns its events on.
    t[604].Rule = TStateRule::None;
    // A service program registers (or unregisters) without a logon.
    t[627].Rule = TStateRule::None;
    return t;
}

const TRequestCheck& CheckOf(uint16_t type)
{
    // The table is built on the first call and then shared; the language has a function-local
    // static initialised once even if several threads arrive together. Types from 628 up get the
    // fallback with its strict defaults.
    static const std::array<TRequestCheck, CheckTableSize> checks = BuildChecks();
    static const TRequestCheck fallback{};
    return type < CheckTableSize ? checks[type] : fallback;
}

bool StateAllows(TStateRule rule, uint8_t state)
{
    switch (rule) {
    case TStateRule::None: return true;
    case TStateRule::LoggedIn: return state == clfLoggedIn;
    case TStateRule::LoggedInOrTidyUp: return state == clfLoggedIn || state == clfLoggedOutTidyUp;
    case TStateRule::NotLoggedIn: return state != clfLoggedIn;
    case TStateRule::NotLoggedOut: return state != clfLoggedOut;
    }
    // Reached with a value outside the enum; the answer is then to refuse.
    return false;
}

std::span<const uint8_t> Bytes(std::string_view text)
{
    // A view of the same bytes, not a copy, so the text has to outlive the span.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

uint8_t TICDServer::PendingKind(TICDClientConn* connection)
{
    // The connection must not be null here; CheckAndRaise tests that before it calls.
    TLockHold connectionHold(*connection);
    const uint8_t kind = connection->PendingRequestKind;
    connectionHold.Release();
    return kind;
}

uint8_t TICDServer::LoginStateOf(TICDClientConn* connection)
{
    TLockHold connectionHold(*connection);
    // The result is a snapshot: the state may change as soon as the lock is given up. As in
    // PendingKind, the caller makes sure that the connection is not null.
    const uint8_t state = connection->LoginState;
    connectionHold.Release();
    return state;
}

void TICDServer::SetPending(TICDClientConn* connection, uint8_t kind, int32_t invokeId, bool setKind)
{
    // Kind and id change under one hold, so no reader that takes the lock sees the new kind with
    // the old id. With setKind false the kind argument is ignored.
    TLockHold connectionHold(*connection);
    if (setKind) connection->PendingRequestKind = kind;
    connection->InvokeID = invokeId;
}

void TICDServer::Walk(TICDClientConn* connection, const TPeer& peer, std::string_view message)
{
    const std::string ipText = peer.Address + ":" + std::to_string(peer.Port);
    // Offset and remaining add up to the message size each time the loop starts again. They and
    // step are declared outside the try block so that the error line can name them.
    size_t remaining = message.size();
    size_t offset = 0;
    size_t step = 0;
    int type = -1;
    try {
        // A message can hold several records back to back. With records of 12 and 18 bytes in a
        // message of 30, offset goes 0, 12, 30 and remaining 30, 18, 0.
        while (remaining > 0) {
            const std::string_view rest = message.substr(offset);
            step = 0;
            if (remaining < common::RecordHeaderSize) {
                // Not even a header: nothing to answer, nothing to step by.
                if (Tracing()) Trace("RCV.Exception, IP:" + ipText + ", Bytes:" + std::to_string(remaining));
                break;
            }
            common::TRecordHeader header;
            common::DecodeRecordHeader(rest, header);
            type = header.RecordType;
            if (Tracing())
                Trace("RCV, IP:" + ipText + ", Hdr:" + std::to_string(header.RecordType) + ":" +
                      std::to_string(header.SubCode) + ":" + std::to_string(static_cast<int32_t>(header.InvokeId)));
            const common::TClientRecordInfo* info = common::FindClientRecord(header.RecordType);
            if (info == nullptr) {
                // The next record cannot be found: the rest is consumed.
                step = remaining;
                offset += step;
                remaining = 0;
                break;
            }
            // This sets step to the length of the record by the rule of its type. Handlers read at
            // fixed offsets, so none may run before the length has been confirmed.
            if (common::MeasureClientRecord(rest, *info, step) != common::TRecordDecode::Ok) {
                // A record shorter than its type or with a length that lies:
                // answered as a communication failure; the walk cannot go on.
                const auto invokeId = static_cast<int32_t>(header.InvokeId);
                if (info->Rule == common::TRecordLengthRule::DataPacket &&
                    rest.size() < common::ClientRecordHeadSize(*info)) {
                    // A data packet record without its whole head cannot be
                    // read at all: its handler traces that and answers nothing.
                    if (connection == nullptr) break;
                    ClearPendingRequest(connection);
                    if (Tracing())
                        Trace(QuotedFields({"IICDSProcessAttachDataPacket:only " + std::to_string(rest.size()) +
                                            " bytes left for a head of " +
                                            std::to_string(common::ClientRecordHeadSize(*info)) + " bytes"}));
                    break;
                }
                if (type == 240 || type == common::srtModuleVersion) {
                    // The completion code assignment and the module version
                    // check their own length, and say so in their own words;
                    // their failure is an answer like any other.
                    if (connection == nullptr) break;
                    if (Tracing())
                        Trace(QuotedFields({type == 240 ? "AssignCompletionCodes.Error(ICDEC_COMMUNICATION)"
                                                        : "ClientModuleVersion.Error(ICDEC_COMMUNICATION)",
                                            "TN:" + std::to_string(invokeId), "IP=" + ipText}));
                    // These two types are answered through FailRequest with the id given directly,
                    // and the pending kind of another request is left as it is.
                    SetPending(connection, 0, invokeId, false);
                    FailRequest(connection, invokeId, common::ICDEC_COMMUNICATION);
                    break;
                }
                if (Tracing())
                    Trace(QuotedFields({"RCV", "Error(ICDEC_COMMUNICATION)", "IPA:" + peer.Address,
                                        "IPP:" + std::to_string(peer.Port), "RT:" + std::to_string(type),
                                        "TN:" + std::to_string(invokeId), "Bytes:" + std::to_string(remaining)}));
                if (connection != nullptr) {
                    // FailCurrent is not handed an invoke id, so the id has to be in
                    // currentInvoke_ before the call.
                    currentInvoke_ = invokeId;
                    FailCurrent(connection, common::ICDEC_COMMUNICATION);
                }
                break;
            }
            // The handler sees exactly one record; cutting the view at step keeps it from reading
            // into the next one.
            HandleRecord(connection, peer, *info, rest.substr(0, step));
            offset += step;
            remaining -= step;
        }
    } catch (...) {
        // An exception ends the walk, so records after the failing one are not handled. The last
        // argument is the type plus 40, so type 6 gives 46, or -1 if no header was decoded yet.
        Error("2004",
              "," + peer.Address + "," + std::to_string(peer.Port) + "," + std::to_string(message.size()) + "," +
                  std::to_string(remaining) + "," + std::to_string(offset) + "," + std::to_string(step),
              common::CurrentExceptionText(), std::to_string(type < 0 ? -1 : type + 40));
    }
}

bool TICDServer::RightsAllow(TICDClientConn* connection, const TPeer& peer, uint16_t type, std::string_view record)
{
    // The verdict comes back together with the login state and client type, so the trace can show
    // them beside the refusal.
    const TSenderRefusal rights = RequestRefusal(type, connection);
    const uint16_t refusal = rights.Refusal;
    const uint8_t state = rights.LoginState;
    const uint16_t clientType = rights.ClientType;
    if (refusal == 0) return true;
    const uint16_t subCode = common::GetUInt16(record, 2);
    const auto invokeId = static_cast<int32_t>(common::GetUInt32(record, 4));
    if (Tracing())
        Trace(QuotedFields({"RCV", "Refused(" + std::to_string(refusal) + ")", "IPA:" + peer.Address,
                            "IPP:" + std::to_string(peer.Port), "RT:" + std::to_string(type),
                            "TN:" + std::to_string(invokeId), "CT:" + std::to_string(clientType),
                            "LS:" + std::to_string(state)}));
    // Answered where the record would have been served: a request, the
    // data call records whatever their sub-code, the gateway's answer.
    const bool served = (subCode == common::rscRequest && type != common::crtVoiceServerNotification) ||
                        (type >= 513 && type <= 515) || (type == common::crtWebCallOutcome && subCode == common::rscReply);
    // Where no answer is due the refused record is dropped silently, but false is returned all the
    // same, so HandleRecord stops in both cases.
    if (connection != nullptr && served) {
        currentInvoke_ = invokeId;
        FailCurrent(connection, refusal);
    }
    return false;
}

void TICDServer::HandleRecord(TICDClientConn* connection, const TPeer& peer, const common::TClientRecordInfo& info,
                              std::string_view record)
{
    // The rights table first: no check or handler of a record runs for a
    // sender the table refuses.
    if (!RightsAllow(connection, peer, info.Type, record)) return;
    // The types named here bypass the check table, so their handlers do their own sub-code and
    // length tests where they need them.
    switch (info.Type) {
    case common::crtVoiceServerNotification:
        if (connection != nullptr) common::FireEvent(OnRequestEvent, uint16_t{0}, connection, TRequestData{}, 0);
        return;
    case common::crtServerPing: HandleServerPing(connection, peer, record); return;
    case common::crtKeepAlive: HandleKeepAlive(connection, peer, record); return;
    case common::srtModuleVersion: ClientModuleVersion(connection, record); return;
    case 60: ProcessConfigRequest(connection, record); return;
    default:
        // True means that the record has been dealt with, so it must not be raised a second time
        // through CheckAndRaise.
        if (ProcessStatusOrPermissionRecord(connection, info.Type, record)) return;
        CheckAndRaise(connection, info.Type, record);
        return;
    }
}

void TICDServer::HandleKeepAlive(TICDClientConn* connection, const TPeer& peer, std::string_view record)
{
    const uint16_t subCode = common::GetUInt16(record, 2);
    const auto invokeId = static_cast<int32_t>(common::GetUInt32(record, 4));
    if (subCode != common::rscRequest && subCode != common::rscReply) return;
    if (Tracing())
        Trace(QuotedFields({subCode == common::rscRequest ? "KeepAlive(Request)" : "KeepAlive(Reply)",
                            "IPA:" + peer.Address, "IPP:" + std::to_string(peer.Port),
                            "KID:" + std::to_string(invokeId), "E:" + std::to_string(subCode)}));
    if (subCode == common::rscRequest) {
        std::string echo;
        // The echo carries the id of the request, so the sender can tell which keep-alive was
        // answered.
        common::AppendKeepAlive(echo, common::rscReply, invokeId);
        Reply(connection, peer, echo);
        return;
    }
    // A reply is passed on as an event and not answered; otherwise two sides could go on echoing
    // each other without end.
    common::FireEvent(OnKeepAliveEvent, connection, invokeId, record);
}

void TICDServer::HandleServerPing(TICDClientConn* connection, const TPeer& peer, std::string_view record)
{
    common::TServerPing ping;
    if (!common::DecodeServerPing(record, ping) || ping.Header.SubCode != common::rscRequest) return;
    const std::string address = listener_->HostAddress();
    const uint16_t port = listener_->HostPort();
    // The ping names the address and port it is looking for, and a server listening elsewhere
    // stays silent. The test for an empty own address keeps a ping with an empty address from
    // matching.
    if (address.empty() || ping.Address != address || ping.Port != port) return;
    std::string answer;
    common::AppendServerPing(answer, common::rscData, 0, address, port);
    Reply(connection, peer, answer);
}

bool TICDServer::RunOwnCheck(TICDClientConn* connection, uint16_t type, std::string_view record)
{
    switch (type) {
    case 43:
    case 44: {
        // The same field lies at byte 80 in type 43 and at byte 8 in type 44; 0 and 1 are the
        // accepted values.
        const auto kind = static_cast<int32_t>(common::GetUInt32(record, type == 43 ? 80 : 8));
        if (kind != 0 && kind != 1) {
            FailCurrent(connection, common::ICDEC_INVALIDTYPE);
            return false;
        }
        break;
    }
    default: break;
    }
    const auto it = ownChecks_.find(type);
    // No entry, or an entry with an empty function, counts as passed. A check that returns false
    // must have answered the client itself, because CheckAndRaise then returns without an answer.
    return it == ownChecks_.end() || !it->second || it->second(*this, connection, record);
}

void TICDServer::CheckAndRaise(TICDClientConn* connection, uint16_t type, std::string_view record)
{
    const TRequestCheck& check = CheckOf(type);
    const uint16_t subCode = common::GetUInt16(record, 2);
    const auto invokeId = static_cast<int32_t>(common::GetUInt32(record, 4));
    // A wrong sub-code is dropped without an answer and before the connection is looked at.
    if ((check.SubCode == TSubCodeRule::Request && subCode != common::rscRequest) ||
        (check.SubCode == TSubCodeRule::Reply && subCode != common::rscReply))
        return;
    if (connection == nullptr) return;
    currentInvoke_ = invokeId;
    // Kind 0 means that the type has no pending kind, so it is not compared. With type 54 pending,
    // a request of type 172 is refused, since both have kind 39.
    if (check.Kind != 0 && PendingKind(connection) == check.Kind) {
        FailCurrent(connection, common::ICDEC_ALREADY);
        return;
    }
    if (!StateAllows(check.Rule, LoginStateOf(connection))) {
        // A logon can fail its rule only because the session is already logged in, so it needs the
        // opposite error code from the other rules.
        FailCurrent(connection, check.Rule == TStateRule::NotLoggedIn ? common::ICDEC_ALREADYLOGGEDIN
                                                                      : common::ICDEC_NOTLOGGEDIN);
        return;
    }
    TRequestData data;
    if (type == 6) {
        // The ten characters from byte 8 name the queue, and byte 18, right behind them, is the
        // status asked for. Asking for the status the queue already has is refused below.
        data.QueueItem = connection->MonitoredQueues.FindItem(common::GetFixedText(record, 8, 10));
        if (data.QueueItem == nullptr) {
            FailCurrent(connection, common::ICDEC_INVALIDPARAM);
            return;
        }
        if (data.QueueItem->Status == static_cast<uint8_t>(record[18])) {
            FailCurrent(connection, common::ICDEC_INVALIDSTATE);
            return;
        }
    }
    if (!RunOwnCheck(connection, type, record)) return;

    // Stored after the tests, so this method puts no refused request on the connection as pending.
    // For a type without a kind the id is replaced and the pending kind stays.
    SetPending(connection, check.Kind, invokeId, check.Kind != 0);
    // Set again because a registered check has run since the first assignment and was given the
    // server to work with.
    currentInvoke_ = invokeId;

    if (type == common::crtCallControl) {
        common::FireEvent(OnCallControlEvent, connection, invokeId, record);
        return;
    }
    if (type == 601) {
        common::FireEvent(OnDeviceStatusEvent, connection, invokeId, record);
        return;
    }
    // Type 6 gets its queue item in place of the bytes. For type 12 the view starts at byte 8, for
    // type 4 it is empty.
    if (type != 6) data.Record = check.RecordFrom == NoRecord ? std::string_view{} : record.substr(check.RecordFrom);

    // Variable records: the measured record is read once more into what the
    // handler gets; the lengths were checked by the walk.
    common::TMakeCallRequest makeCall;
    // The request data gets pointers to these two locals, which end with this method, so a handler
    // must copy what it wants to keep.
    common::TAddCallDataRequest addCallData;
    size_t length = 0;
    switch (type) {
    case common::crtUserMessage: {
        size_t consumed = 0;
        std::string error;
        if (!common::ReadComponentImage(UserMessage, Bytes(record.substr(common::UserMessageRequestHeadSize)),
                                        consumed, error)) {
            // A kind stored by SetPending above would otherwise stay and block the next request of
            // that kind.
            ClearPendingRequest(connection);
            if (Tracing()) Trace(QuotedFields({"IICDProcessUserMessage:" + error}));
            return;
        }
        LastUserMessageText = UserMessage.Text;
        // The message body now sits in UserMessage, so the event gets just the fixed head.
        data.Record = record.substr(0, common::UserMessageRequestHeadSize);
        break;
    }
    case common::crtCallMake:
        if (common::DecodeCallMake(record, makeCall, length) != common::TRecordDecode::Ok) return;
        data.MakeCall = &makeCall;
        data.Record = {};
        break;
    case common::crtCallMakeEx:
        if (common::DecodeCallMakeEx(record, makeCall, length) != common::TRecordDecode::Ok) return;
        data.MakeCall = &makeCall;
        data.Record = {};
        break;
    case common::crtCallDataAdd:
        if (common::DecodeCallDataAdd(record, addCallData, length) != common::TRecordDecode::Ok) return;
        data.AddCallData = &addCallData;
        data.Record = {};
        break;
    case 240:
        // The three texts of the body are read through the cursor while the
        // event runs.
        SetDataCursor(record, 24, 3);
        break;
    case 616:
    case 620:
    case 622:
        if (!ReadExternalSourceReferences(type, record)) {
            // References running past the record: refused, the kind cleared.
            FailRequest(connection, invokeId, common::ICDEC_COMMUNICATION);
            return;
        }
        // The references have been read by the call above, so the event gets the header bytes
        // alone.
        data.Record = record.substr(0, common::RecordHeaderSize);
        break;
    default: break;
    }
    try {
        common::FireEvent(OnRequestEvent, type, connection, data, invokeId);
    } catch (...) {
        // The cursor refers to this record and must not outlast it, so it is cleared on the
        // failing way out too. The exception then goes on to Walk, which reports it.
        if (type == 240) ClearDataCursor();
        throw;
    }
    if (type == 240) ClearDataCursor();
    if (check.ClearedAfter) ClearPendingRequest(connection);
}

}  // namespace server
