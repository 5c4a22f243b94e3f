// The receive walk of TICDQuarnMultiSession and its decoders.
//
// Every record is measured by the server-to-client catalogue before anything
// of it is read, and each decoder gets exactly its record's bytes. A record
// cut short by the end of its message, or whose length runs past the
// message, is dropped with one error line and ends the walk: nothing is
// decoded from bytes that did not arrive. A decoder that fails inside its
// measured record (an item count or a text length past its bytes, a
// component that cannot be read) writes its record's own debug or error
// text and costs only that record; a decoder without a text of its own
// ends the walk as any other exception does.
#include <algorithm>
#include <span>
#include <stdexcept>

#include "common/TGenericIPClient.h"
#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/multisession/TPermissionsList.h"
#include "common/protocol/AgentQueueStatsRecord.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/QueueRecords.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/ServerRecordCatalogue.h"
#include "common/protocol/ServerRecords.h"
#include "common/protocol/StatisticsRecords.h"
#include "common/protocol/TRecordSetReader.h"

namespace common {

namespace {

// Builds one trace line of quoted fields with commas between them: CRE: and E:x become
// "CRE:","E:x". An empty first field still leaves its two quotes in the line, so the comma after
// it is not lost. Quotes inside a field are not escaped.
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const std::string& f : fields) {
        if (!line.empty()) line += ',';
        line += '"';
        line += f;
        line += '"';
    }
    return line;
}

// A record that does not fit its message: dropped, and the walk ends.
struct TMalformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a decoder writes when it fails: its debug text (a quoted field with
// the message right behind it) and its error text (the text and "E:" with
// the message); null where the record has none.
struct TDecoderTexts {
    // Both members default to null, so a one-item initializer in the table below gives a debug
    // text alone, and one that starts with nullptr gives an error text alone.
    const char* Debug = nullptr;
    const char* Error = nullptr;
};

// The table also decides how far a failure reaches. ClientReceiveEvent goes on with the next
// record when the type has a text here, and ends the walk when it has none.
TDecoderTexts DecoderTexts(uint16_t type)
{
    switch (type) {
    // answers, markers and the ping reply
    case 1: return {"IICDProcessConfirmationEvent:"};
    case 2: return {"IICDProcessFailureEvent:"};
    case 33: return {"IICDProcessOnlineConfirmationEvent:"};
    case 19: return {"IICDProcessPingServerEvent:"};
    case 122: return {nullptr, "RDE:"};
    case 3: return {"IICDProcessLoginEvent:"};
    case 4: return {"IICDProcessLogoutEvent:"};
    // configuration records
    case 63: return {"IICDProcessAgentDetailsEvent:"};
    case 64: return {"IICDProcessAgentSkillsEvent:"};
    case 65: return {"IICDProcessQueueDetailsEvent:"};
    case 66: return {"IICDProcessQueueSkillsEvent:"};
    case 67: return {"IICDProcessSkillDetailsEvent:"};
    case 68: return {"IICDProcessFilterItemsEvent:"};
    case 69: return {"IICDProcessReasonCodesEvent:"};
    case 70: return {"IICDProcessAgentOptionsEvent:"};
    case 72: return {"IICDProcessCLINumbersEvent:"};
    case 73: return {"IICDProcessDDINumbersEvent:"};
    case 74: return {"IICDProcessHuntDevicesEvent:"};
    case 75: return {"IICDProcessDefaultDetailsEvent:"};
    case 76: return {"IICDProcessContactDetailsEvent:"};
    case 77: return {"IICDProcessContactNumbersEvent:"};
    case 78: return {"IICDProcessContactInfoEvent:"};
    case 101: return {"IICDProcessPageGroupInfoEvent:"};
    case 116: return {"IICDProcessDirectoryGroupDetailsEvent:"};
    case 117: return {"IICDProcessDirectoryGroupNumberEvent:"};
    case 108: return {"IICDProcessDirectoryGroupAllocationEvent:"};
    case 130: return {"IICDProcessQueueOverflowDetailsEvent:"};
    case 142: return {"IICDProcessBHBreakHdrEvent:"};
    case 143: return {"IICDProcessBHBreakItmEvent:"};
    case 230: return {"CompletionCodesEvent:"};
    case 231: return {"CompletionGroupEvent:"};
    case 232: return {"CompletionGroupCodesEvent:"};
    case 154: return {"EnvironmentPropertyRecordEvent:"};
    case 150: return {"ResourceGroupRecordEvent:"};
    case 152: return {"ResourceAccessGroupRecordEvent:"};
    case 151: return {"ResourceGroupAllocationRecordEvent:"};
    case 153: return {"ResourceAccessInternalRecordEvent:"};
    case 171: return {"ContactPropertyRecordEvent:"};
    case 170: return {"ContactItemRecordEvent:"};
    case 175: return {"ProcessDirectoryRegionEvent:"};
    case 176: return {"ProcessDirectoryBranchEvent:"};
    case 177: return {"ProcessDirectoryDepartmentEvent:"};
    case 184: return {"ProcessDirectoryBranchQueuesEvent:"};
    case 606: return {"ExtSourceDetailsEvent:"};
    case 607: return {"ExtSourceMappingsEvent:"};
    case 193: return {"IICDSkillTemplateEvent:"};
    case 196: return {"IICDSkillTemplateItemEvent:"};
    case 189: return {"ProcessNotesKeywordEvent:"};
    case 192: return {"ProcessSpeedDialsEvent:"};
    case 610: return {"IICDProcessQueueMessageDetailsEvent:"};
    case 310: return {"MessageGroupRecordEvent:", "MsgGrpEvt:"};
    case 311: return {"MessageGroupItemRecordEvent:", "MsgGrpItmEvt:"};
    case 199:
    case 202: return {"IICDExchProfileEvent:"};
    case 200: return {"IICDExchMeetingEvent:"};
    case 201: return {"IICDExchProfileMeetingsEvent:"};
    case 316: return {"PresenceStatusRecordEvent:", "PresStatusEvt:"};
    case 320: return {"ContactStatusRecordEvent:", "CntStatusEvt:"};
    case 324:
    case 325: return {"ContactSummaryDetailsRecordEvent:"};
    case 326: return {"ContactSummaryDGCRecordEvent:"};
    case 327: return {"ContactSummaryPhoneticRecordEvent:"};
    case 212: return {"IICDDatabaseDetailEvent:", "DBDetailEvt:"};
    case 213: return {"CommunityDetailsEvent:"};
    case 214: return {"CommunityElementsEvent:"};
    case 215: return {"CommunityItemsEvent:"};
    case 216: return {"PermissionPropertiesEvent:"};
    case 217: return {"PermissionGroupsEvent:"};
    case 218: return {"PermissionGroupItemsEvent:"};
    case 219: return {"PermissionGroupInstancesEvent:"};
    case 623:
    case 624: return {"ExtSourcePropertyEvent:"};
    case 625: return {"ExtSourceRuleGroupEvent:"};
    case 626: return {"ExtSourceRuleItemEvent:"};
    case 323: return {"ServiceStatusRecordEvent:", "ServiceStatusEvt:"};
    // realtime status records
    case 83: return {"IICDProcessDeviceStatusEvent:"};
    case 82: return {"IICDProcessQueueStatusEvent:"};
    case 84: return {"IICDProcessCallDetailsEvent:"};
    case 86: return {"IICDProcessCallHandlingDetailsEvent:"};
    case 85: return {"IICDProcessCallDeliveryDetailsEvent:"};
    case 91: return {"IICDProcessQueueAgentsDetailsEvent:"};
    case 88: return {"IICDProcessCallMonitorDetailsEvent:"};
    case 136: return {"IICDProcessModuleDetailsEvent:"};
    // agent, queue and device events
    case 14: return {nullptr, "ASE:"};
    case 18: return {nullptr, "NRRCE:"};
    case 10: return {nullptr, "ACIE:"};
    case 11: return {nullptr, "ACQIE:"};
    case 90: return {nullptr, "AWIE:"};
    case 24: return {nullptr, "AFIE:"};
    case 87: return {"IICDProcessWallboardInfoEvent:"};
    case 93: return {nullptr, "DSIE:"};
    case 92: return {"IICDProcessDeviceCallSnapshotInfo:", "DCSIE:"};
    case 605: return {"BROADCAST QUEUE AGENT HANDLING EVENT:"};
    // call information, user message, record change, permission record
    case 17:
    case 96: return {"IICDProcessClientCallInfo:"};
    case 26: return {"IICDProcessUserTextMsgInfo:"};
    case 233: return {"IICDProcessContactChangeEvent:"};
    case 250: return {nullptr, "ICDProcessPermissionInfoEvent:"};
    // Among the decoded types that land here are 7, 8, 9, 107, 224 and 241: a failure in one of
    // them also costs the records behind it in the same message. Adding a text for a type changes
    // that behaviour, not just the trace.
    default: return {};
    }
}

// EventType of each configuration record (event 17; 323 raises 25).
int32_t ConfigEventType(uint16_t type)
{
    // These numbers are what handlers see in EventType and what record 233 uses to name the kind
    // of a changed record, so ProcessPermissionsChangeEvent depends on 64 to 71 as they stand
    // here.
    switch (type) {
    case 63: return 1;   case 64: return 2;   case 65: return 3;   case 66: return 4;   case 67: return 5;
    case 68: return 6;   case 69: return 7;   case 70: return 8;   case 71: return 9;   case 72: return 10;
    case 73: return 11;  case 74: return 12;  case 75: return 13;  case 76: return 14;  case 77: return 15;
    case 78: return 16;  case 101: return 17; case 116: return 18; case 117: return 19; case 108: return 20;
    case 130: return 21; case 142: return 22; case 143: return 23; case 230: return 25; case 231: return 26;
    case 232: return 27; case 154: return 29; case 150: return 30; case 152: return 31; case 151: return 32;
    case 153: return 33; case 171: return 34; case 170: return 35; case 175: return 36; case 176: return 37;
    case 177: return 38; case 184: return 39; case 606: return 40; case 607: return 41; case 193: return 42;
    case 196: return 43; case 189: return 44; case 192: return 45; case 610: return 46; case 310: return 47;
    // Records 199 and 202 share a number, because DecodeCalendarSet reads both as profile items.
    case 311: return 48; case 199: case 202: return 51; case 200: return 52; case 201: return 53;
    case 316: return 55; case 320: return 56; case 324: return 58; case 325: return 59; case 326: return 60;
    case 327: return 61; case 212: return 62; case 213: return 64; case 214: return 65; case 215: return 66;
    case 216: return 67; case 217: return 69; case 218: return 70; case 219: return 71; case 623: return 72;
    case 624: return 73; case 625: return 74; case 626: return 75; case 323: return 25;
    // A record that has a layout but no number here still raises its configuration event, with
    // EventType 0.
    default: return 0;
    }
}

// Chooses the reader in DecodeItemRecord: 606, 607 and 623 to 626 go through ReadSourceItemRecord,
// other item records such as 610 through ReadItemRecord.
bool SourceItemType(uint16_t type)
{
    return type == 606 || type == 607 || (type >= 623 && type <= 626);
}

}  // namespace

// Steps through the message by measured lengths: records of 20 and 36 bytes are decoded at offsets
// 0 and 20, and the walk ends at 56. The message must hold whole records, since no remainder is
// kept for the next call. Events are raised during the walk, so the records before a bad one have
// already been delivered when it is found.
void TICDQuarnMultiSession::ClientReceiveEvent(std::string_view message)
{
    AssertLoop("TICDQuarnMultiSession.ClientReceiveEvent");
    // The handler is tested first so that the line is not built when nobody listens; this runs for
    // each message received.
    if (OnICDDebugEvent) Debug(Fields({"QuarnMultisession", "ClientReceiveEvent", std::to_string(message.size())}));
    size_t at = 0;
    try {
        while (at < message.size()) {
            const std::string_view rest = message.substr(at);
            // The type can be read only once a full header is there; a tail shorter than that
            // counts as a record cut short.
            if (rest.size() < RecordHeaderSize) throw TMalformed("record cut short at " + std::to_string(at));
            const uint16_t type = GetUInt16(rest, 0);
            const TServerRecordInfo* info = FindServerRecord(type);
            // Ends without an error line; what was decoded before it stands.
            if (info == nullptr) return;  // unknown: no record after it can be found
            size_t step = 0;
            const TRecordDecode measured = MeasureServerRecord(rest, *info, step);
            if (measured == TRecordDecode::Short)
                throw TMalformed("record " + std::to_string(type) + " cut short at " + std::to_string(at));
            // A step of zero is refused along with the bad lengths, because it would leave the
            // offset where it is and the loop would run forever.
            if (measured != TRecordDecode::Ok || step == 0)
                throw TMalformed("record " + std::to_string(type) + " with a length past the message at " +
                                 std::to_string(at));
            // This inner try also catches the TMalformed a decoder throws, since it derives from
            // std::runtime_error. The outer TMalformed handler therefore gets just the ones thrown
            // by the measuring above.
            try {
                DecodeRecord(type, rest.substr(0, step));
            } catch (const std::exception& e) {
                // A decoder with a text of its own writes it and costs only
                // its record; one without ends the walk.
                const TDecoderTexts texts = DecoderTexts(type);
                // Thrown anew as a plain runtime_error, so that a decoder's TMalformed reaches the
                // general handler below and is not reported as "Dropped". A bad record 224, for
                // instance, ends the walk with an error field that starts "E:record 224".
                if (texts.Debug == nullptr && texts.Error == nullptr) throw std::runtime_error(e.what());
                // The message follows the closing quote directly, without a comma or quotes of its
                // own; a user message with a bad head gives "IICDProcessUserTextMsgInfo:"record
                // 26.
                if (texts.Debug != nullptr) Debug("\"" + std::string(texts.Debug) + "\"" + e.what());
                if (texts.Error != nullptr) Error(Fields({texts.Error, std::string("E:") + e.what()}));
            }
            // Reached after a reported failure too: the length was measured before decoding, so
            // the next record is found whatever the decoder made of this one.
            at += step;
        }
    } catch (const TMalformed& e) {
        Error(Fields({"CRE:", std::string("E:Dropped ") + e.what()}));
    } catch (const std::exception& e) {
        if (OnICDDebugEvent)
            Debug(Fields({"QuarnMultisession", "ClientReceiveEvent", std::string("Exception ") + e.what()}));
        Error(Fields({"CRE:", std::string("E:") + e.what()}));
    }
}

// Types with a case of their own go straight to their decoder and do not reach the layout tables.
// The others go to the first table that knows them, in the order data, fixed, set, item, so a type
// added to two tables is read by the earlier one.
void TICDQuarnMultiSession::DecodeRecord(uint16_t type, std::string_view record)
{
    switch (type) {
    case 1:
    case 2:
    case 33:
    case 122: DecodeAnswer(record); return;
    case 3:
    case 4: DecodeLogon(record); return;
    case 256: DecodeKeepAlive(record); return;
    case 61:
    case 62:
    case 79:
    case 80:
    case 81:
    case 127:
    case 128:
    case 129: DecodeMarker(record); return;
    case 19: DecodePingReply(record); return;
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 88:
    case 91:
    case 136: DecodeRealtimeStatus(record); return;
    case 87:
    case 90: DecodeWallboard(record); return;
    case 92: DecodeDeviceCallSnapshot(record); return;
    case 93: DecodeDeviceSnapshot(record); return;
    case 171: DecodeContactProperties(record); return;
    case 233: DecodeRecordChange(record); return;
    case 250: DecodePermissionInformation(record); return;
    case 26: DecodeUserMessage(record); return;
    case 17:
    case 96: DecodeCallInformation(record); return;
    case 241: DecodeLocation(record); return;
    case 107: DecodeItemConfirmation(record); return;
    case 199:
    case 200:
    case 201:
    case 202: DecodeCalendarSet(record); return;
    case 224: DecodeCTLinkEvent(record); return;
    case 605: DecodeQueueAgentHandling(record); return;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
    case 18:
    case 24: DecodeAgentQueueEvent(record); return;
    default: break;
    }
    if (DataRecordLayout(type) != nullptr) return DecodeDataRecord(record);
    // Fixed records come from two tables; DecodeFixedRecord asks the first one again to pick the
    // matching reader.
    if (FixedRecordLayout(type) != nullptr || ServerFixedRecordLayout(type) != nullptr) return DecodeFixedRecord(record);
    if (RecordSetLayout(type) != nullptr) return DecodeRecordSet(record);
    if (ItemRecordLayout(type) != nullptr) return DecodeItemRecord(record);
    // Any other record of the catalogue is stepped over by its length.
}

// One codec reads the four answer types, and the switch then maps them to the two events
// iceConfirmation and iceFailure. The handler matches an answer to its request by
// InvokeIdentifier.
void TICDQuarnMultiSession::DecodeAnswer(std::string_view record)
{
    TRecordHeader header;
    DecodeRecordHeader(record, header);
    // A text confirmation is taken with any sub-code, the three others only as replies.
    if (header.RecordType != crtTextConfirmation && header.SubCode != rscReply) return;
    TAnswerRecord answer;
    size_t consumed = 0;
    bool withText = DecodeAnswerRecord(record, answer, consumed);
    // A text confirmation whose text cannot be read still carries an outcome the requester waits
    // for, so it is not given up. The head is copied, because the record is a read-only view, and
    // the value at offset 12 is set to 0 so that the codec expects no text.
    if (!withText && header.RecordType == crtTextConfirmation && record.size() >= TextConfirmationHeadSize) {
        // The text does not fit in the message: the head alone, no text.
        std::string head(record.substr(0, TextConfirmationHeadSize));
        PutUInt16(head, 12, 0);
        if (!DecodeAnswerRecord(head, answer, consumed)) throw TMalformed("answer");
    } else if (!withText) {
        throw TMalformed("answer " + std::to_string(header.RecordType));
    }
    // The identifier is unsigned in the record and signed in the properties; the cast keeps its
    // bits, so it compares equal to the InvokeID handed out when the request was sent.
    const int32_t invoke = static_cast<int32_t>(answer.Header.InvokeId);
    switch (header.RecordType) {
    case crtConfirmation:
        p_.ReasonCode = 0;
        p_.InvokeIdentifier = invoke;
        // A plain confirmation brings no reference; clearing it keeps the one from an earlier
        // online confirmation from being taken for this request's.
        p_.EventUniqueRef.clear();
        Raise(iceConfirmation);
        break;
    case crtFailure:
        p_.ReasonCode = answer.Code;
        p_.InvokeIdentifier = invoke;
        // A refused registration ends the logon with the server's code.
        if (invoke == pendingRegistration_) pendingRegistration_ = 0;
        // Raised after the pending registration is dropped, so a registration that a handler
        // starts from inside this event is not wiped afterwards.
        Raise(iceFailure);
        break;
    case crtOnlineConfirmation:
        p_.ReasonCode = 0;
        p_.InvokeIdentifier = invoke;
        p_.EventUniqueRef = answer.Reference;
        Raise(iceConfirmation);
        break;
    case crtTextConfirmation:
        // withText is still false when the head alone was read, so the indicator tells the handler
        // whether a text came. Without one, EventName and EventAgentReference keep their earlier
        // values and must not be read as part of this answer.
        p_.EventIndicator = withText && !answer.Text.empty();
        if (p_.EventIndicator) p_.EventName = p_.EventAgentReference = answer.Text;
        // Code 1 is reported as a confirmation and 2 as a failure; with another code no event is
        // raised, although the indicator and the texts above may have changed.
        if (answer.Code == 1) {
            p_.EventType = iceConfirmation;
            p_.InvokeIdentifier = invoke;
            p_.ReasonCode = 0;
            Raise(iceConfirmation);
        } else if (answer.Code == 2) {
            p_.EventType = iceFailure;
            p_.InvokeIdentifier = invoke;
            p_.ReasonCode = answer.ErrorCode;
            Raise(iceFailure);
        }
        break;
    default: break;
    }
}

// A request is answered from inside the walk, before the next record of the message is looked at,
// and raises no event. A reply is passed to the owner as iceKeepAliveReply.
void TICDQuarnMultiSession::DecodeKeepAlive(std::string_view record)
{
    TRecordHeader header;
    DecodeRecordHeader(record, header);
    const int32_t invoke = static_cast<int32_t>(header.InvokeId);
    const std::string kid = "KID:" + std::to_string(invoke);
    if (header.SubCode == rscRequest) {
        Debug(Fields({"KeepAlive", "esRequest", kid}));
        std::string echo;
        // The reply carries the identifier of the request, by which the two can be paired.
        AppendKeepAlive(echo, rscReply, invoke);
        SendRecord(echo);
    } else if (header.SubCode == rscReply) {
        Debug(Fields({"KeepAlive", "esReply", kid}));
        p_.InvokeIdentifier = invoke;
        Raise(iceKeepAliveReply);
    }
}

// Serves both logon (3) and logoff (4). Status 2 concerns the session itself and changes its logon
// state; other statuses report on agents and leave that state alone.
void TICDQuarnMultiSession::DecodeLogon(std::string_view record)
{
    TAgentLogonRecord logon;
    if (!DecodeAgentLogonRecord(record, logon)) throw TMalformed("logon");
    if (logon.Header.SubCode != rscData) return;
    const bool on = logon.Header.RecordType == 3;
    // The record's Instigator field serves as the status throughout this method.
    const uint16_t status = logon.Instigator;
    p_.InvokeIdentifier = static_cast<int32_t>(logon.Header.InvokeId);
    // Emptied first, so that the text of an earlier record does not show up in an event that has
    // none.
    sessionInformation_.StatusText.clear();
    if (status == 2 && on) {
        p_.LoggedIn = true;
        p_.FullName = logon.FullName;
        // One bit per indicator, with a gap between bit 2 and bit 10. The value 0x0C05 has bits 0,
        // 2, 10 and 11 set, which turns on ICDInd, WEBInd, ConsoleInd and CampaignInd and turns
        // the four others off.
        const uint32_t bits = logon.Indicators;
        p_.ICDInd = bits & 1u;
        p_.HotDeskingInd = bits & 2u;
        p_.WEBInd = bits & 4u;
        p_.ConsoleInd = bits & (1u << 10);
        p_.CampaignInd = bits & (1u << 11);
        p_.MailInd = bits & (1u << 12);
        p_.VoiceInd = bits & (1u << 13);
        p_.ScriptInd = bits & (1u << 14);
    } else if (status == 2) {
        // The session's own logoff: the agent's name and password go with it, so they do not stay
        // in the properties after the logon has ended.
        p_.LoggedIn = false;
        p_.LoginName.clear();
        p_.Password.clear();
        p_.FullName.clear();
    } else {
        // For the other statuses the device number field is passed on as the status text, cut to
        // 40 characters; substr also accepts an empty one.
        sessionInformation_.StatusText = logon.DeviceNumber.substr(0, 40);
    }
    // Filters the logons of other agents by the right on the user. The own agent passes without a
    // lookup, and logoffs are not filtered.
    if (on && status != 2 && logon.AgentReference != ownAgent_ && !Permitted("USR", logon.AgentReference)) return;
    sessionInformation_.LoggedOn = on ? 1 : 0;
    sessionInformation_.Status = status;
    sessionInformation_.AgentReference = logon.AgentReference;
    sessionInformation_.FullName = logon.FullName;
    // The event object points at a member that the next logon record overwrites, so a handler that
    // needs the data later must copy it.
    eventObject_ = &sessionInformation_;
    // The reply to the session's own registration: now events may be enabled.
    // A connection without events hears of no one's logon but its own.
    const bool registered = on && status == 2 && pendingRegistration_ != 0;
    // The handler hears of the logon before events are asked for. Whether this was the awaited
    // reply is settled before the call, because a handler may itself log on or off and change the
    // pending registration.
    Raise(iceLogonLogoff);
    if (registered) {
        // Cleared before the request goes out, so a further logon record with status 2 does not
        // enable events a second time.
        pendingRegistration_ = 0;
        int32_t ignored = 0;
        if (ICDEnableEvent(ignored, 1) != 0) Error(Fields({"ICDLogon:", "E:events not enabled"}));
    }
}

// Markers carry nothing but their header, so the event code and EventType together say which one
// it was. EventType alone is not enough: 101 stands for record 62 under iceConfiguration and for
// record 81 under iceRealtimeStatus.
void TICDQuarnMultiSession::DecodeMarker(std::string_view record)
{
    TRecordHeader header;
    DecodeRecordHeader(record, header);
    p_.InvokeIdentifier = static_cast<int32_t>(header.InvokeId);
    // Emptied so that a handler does not take the object of the previous record for the marker's.
    eventObject_ = std::monostate{};
    switch (header.RecordType) {
    case 61: p_.EventType = 100; return Raise(iceConfiguration);
    case 62: p_.EventType = 101; return Raise(iceConfiguration);
    case 79: p_.EventType = 104; return Raise(iceRealtimeStatus);
    case 80: p_.EventType = 105; return Raise(iceRealtimeStatus);
    case 81: p_.EventType = 101; return Raise(iceRealtimeStatus);
    case 127: p_.EventType = 102; return Raise(iceBlockMarker);
    case 128: p_.EventType = 103; return Raise(iceBlockMarker);
    case 129: p_.EventType = 106; return Raise(iceBlockMarker);
    default: return;
    }
}

// Reads into one member that is reused for each data record; the event object points at it, so its
// content holds until the next data record arrives.
void TICDQuarnMultiSession::DecodeDataRecord(std::string_view record)
{
    // The sub-code is looked at in the raw bytes first, so a record that is not data is skipped
    // without being read and cannot count as malformed.
    if (GetUInt16(record, 2) != rscData) return;
    if (!ReadDataRecord(record, dataRecord_)) throw TMalformed("record " + std::to_string(GetUInt16(record, 0)));
    const uint16_t type = dataRecord_.Header.RecordType;
    if (type == cdrAgentDetails) {
        // The agent's password arrives scrambled.
        const TDataRecordLayout* layout = DataRecordLayout(type);
        // The field is found by its name in the layout, not by a fixed position. The loop stops at
        // the shorter of layout and record. The text is replaced before the event is raised, so
        // the handler receives it readable and must keep it out of any trace line.
        for (size_t i = 0; i < layout->Fields.size() && i < dataRecord_.Fields.size(); ++i)
            if (std::string_view(layout->Fields[i].Name) == "Password")
                if (auto* text = std::get_if<std::string>(&dataRecord_.Fields[i]))
                    *text = DecodeText(*text, kPasswordScrambleKey);
    }
    p_.InvokeIdentifier = static_cast<int32_t>(dataRecord_.Header.InvokeId);
    p_.EventType = ConfigEventType(type);
    eventObject_ = &dataRecord_;
    Raise(iceConfiguration);
}

void TICDQuarnMultiSession::DecodeFixedRecord(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    const uint16_t type = GetUInt16(record, 0);
    // The common:: prefix is needed: inside the class the plain name means this method, which
    // hides the codec function of the same name. The table that knows the type decides which
    // reader fits.
    const bool read = FixedRecordLayout(type) != nullptr ? common::DecodeFixedRecord(record, fixedRecord_)
                                                          : ReadServerFixedRecord(record, fixedRecord_);
    if (!read) throw TMalformed("record " + std::to_string(type));
    p_.InvokeIdentifier = static_cast<int32_t>(fixedRecord_.Header.InvokeId);
    p_.EventType = ConfigEventType(type);
    eventObject_ = &fixedRecord_;
    Raise(iceConfiguration);
}

// Turns one record into one event per row. The events share the identifier and the EventType, so a
// set of three rows raises three events and an empty set raises none.
void TICDQuarnMultiSession::DecodeRecordSet(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    const uint16_t type = GetUInt16(record, 0);
    TRecordSetReader reader;
    if (!reader.Open(record)) throw TMalformed("record " + std::to_string(type));
    // Every claimed row is read before any event: a set whose rows run past
    // it is dropped whole.
    setRows_.clear();
    TSetRow row;
    while (reader.Next(row)) setRows_.push_back(std::move(row));
    // Two tests, because the reader can stop in two ways: by running past the record, or by ending
    // before the promised number of rows. If five rows are claimed and four can be read, the set
    // is dropped with no event and no row cached.
    if (reader.Overrun() || setRows_.size() != reader.Rows())
        throw TMalformed("record " + std::to_string(type) + " with items past its length");
    setItem_.Header = reader.Header();
    p_.InvokeIdentifier = static_cast<int32_t>(reader.Header().InvokeId);
    p_.EventType = ConfigEventType(type);
    for (TSetRow& r : setRows_) {
        // The row moves into a member, so the event object can keep pointing at one place; the
        // content changes with the next row. The cache takes its copy before the event, and a
        // handler that checks rights already finds this row counted.
        setItem_.Row = std::move(r);
        CachePermissionRow(type, setItem_.Row);
        eventObject_ = &setItem_;
        Raise(iceConfiguration);
    }
}

void TICDQuarnMultiSession::DecodeItemRecord(std::string_view record)
{
    const uint16_t type = GetUInt16(record, 0);
    if (GetUInt16(record, 2) != rscData) return;
    // The source records have a reader of their own; both fill the same member, so the steps below
    // need not know which was used.
    const bool read = SourceItemType(type) ? ReadSourceItemRecord(record, itemRecord_) : ReadItemRecord(record, itemRecord_);
    if (!read) throw TMalformed("record " + std::to_string(type) + " with fields past its length");
    // The text at index 6 of record 212 arrives scrambled and is made readable in place. A record
    // with fewer than seven fields, or with another type of value there, is left as it came.
    if (type == 212 && itemRecord_.Fields.size() >= 7)
        if (auto* text = std::get_if<std::string>(&itemRecord_.Fields[6])) *text = DecodeText(*text, kPasswordScrambleKey);
    if (type == sirPresenceStatus || type == sirContactStatus) {
        // Flag texts that arrive empty are "N".
        static constexpr size_t presenceFlags[] = {5, 6, 10};
        static constexpr size_t contactFlags[] = {7};
        // The two index lists differ in length and so in type; the spans give both branches one
        // type and let a single loop serve them.
        const std::span<const size_t> flags =
            type == sirPresenceStatus ? std::span<const size_t>(presenceFlags) : std::span<const size_t>(contactFlags);
        // A presence record with field 5 empty and field 6 "Y" comes out as "N" and "Y": filled
        // texts stay, and indexes beyond the record's fields are skipped.
        for (size_t i : flags)
            if (i < itemRecord_.Fields.size())
                if (auto* text = std::get_if<std::string>(&itemRecord_.Fields[i]); text && text->empty()) *text = "N";
    }
    p_.InvokeIdentifier = static_cast<int32_t>(itemRecord_.Header.InvokeId);
    p_.EventType = ConfigEventType(type);
    eventObject_ = &itemRecord_;
    // Service status is the one item record with an event code of its own; the others are told
    // apart by EventType under iceConfiguration.
    Raise(type == sirServiceStatus ? iceServiceStatus : iceConfiguration);
}

// Reads the entries into a local list first and raises one event per entry afterwards, so a bad
// entry at the end cannot leave the handler with half a record.
void TICDQuarnMultiSession::DecodeContactProperties(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    TRecordHeader header;
    std::vector<TContactPropertyEntry> entries;
    size_t consumed = 0;
    // Bytes left over after the last entry count as an error too, since they mean that the item
    // count and the length disagree.
    if (!ReadContactProperties(record, header, entries, consumed) || consumed != record.size())
        throw TMalformed("record 171 with items past its length");
    contactProperty_.Header = header;
    p_.InvokeIdentifier = static_cast<int32_t>(header.InvokeId);
    p_.EventType = ConfigEventType(171);
    for (TContactPropertyEntry& entry : entries) {
        contactProperty_.Entry = std::move(entry);
        eventObject_ = &contactProperty_;
        Raise(iceConfiguration);
    }
}

// The record is a fixed head followed by a component image; the two are read separately and joined
// in one message object for the event.
void TICDQuarnMultiSession::DecodeUserMessage(std::string_view record)
{
    TUserMessageEventHead head;
    if (!DecodeUserMessageEventHead(record, head)) throw TMalformed("record 26");
    if (head.Header.SubCode != rscData) return;
    TICDUsrTxtMsg component;
    size_t consumed = 0;
    std::string error;
    // The component starts right behind the head. The subtraction in the next statement is
    // unsigned, so it relies on the head decoder having accepted the record first.
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data()) + UserMessageEventHeadSize;
    if (!ReadComponentImage(component, std::span<const uint8_t>(bytes, record.size() - UserMessageEventHeadSize),
                            consumed, error))
        throw std::runtime_error(error);
    // Filled after both parts have been read, so a message that fails leaves the previous one
    // whole.
    userMessage_.SenderReference = head.SenderReference;
    userMessage_.Value = head.MessageType;
    userMessage_.Text = component.Text;
    p_.InvokeIdentifier = static_cast<int32_t>(head.Header.InvokeId);
    p_.EventType = iceUserMessage;
    eventObject_ = &userMessage_;
    Raise(iceUserMessage);
}

void TICDQuarnMultiSession::DecodeCallInformation(std::string_view record)
{
    // Record 96 has the layout of 17; the codec reads it under 17's type.
    std::string second;
    // The type is changed in a copy, because the record is a read-only view of the message. The
    // copy is declared outside this block, since the record view, and later the body view, point
    // into it until the end of the method.
    if (GetUInt16(record, 0) != 17) {
        second.assign(record);
        PutUInt16(second, 0, 17);
        record = second;
    }
    TCallInformationHead head;
    std::string_view body;
    if (!DecodeCallInformationRecord(record, head, body)) throw TMalformed("record 17");
    if (head.Header.SubCode != rscData) return;
    // The component is read into a new object and replaces the current one only on success; a bad
    // record leaves the last call's data in place. A reference obtained from CallDataComponent is
    // therefore good only until the next call record is accepted.
    auto component = std::make_unique<TICDClientCallData>();
    size_t consumed = 0;
    std::string error;
    if (!ReadComponentImage(*component,
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                            consumed, error))
        throw std::runtime_error(error);
    callData_ = std::move(component);
    const TICDClientCallData& call = *callData_;
    p_.CallCategory = head.Category;
    p_.CallStatus = head.Status;
    p_.CallInstance = head.Instance;
    p_.CallData = head.DataValue;
    p_.CallCause = head.Cause;
    p_.CallQueuedTime = head.QueuedTime;
    p_.NoPackets = head.PacketCount;
    p_.EventUniqueRef = head.Reference;
    // The two flags become numbers in the properties: 1 when set and 2 when not, so 0 remains the
    // value before the first call record.
    p_.CallType = call.CallType ? 1 : 2;
    p_.CallOrigin = call.CallOrigin ? 1 : 2;
    p_.EventType = iceCallInformation;
    p_.InvokeIdentifier = static_cast<int32_t>(head.Header.InvokeId);
    // The event object stays empty for calls; the handler gets the component through
    // CallDataComponent and the head values through the properties.
    eventObject_ = std::monostate{};
    Raise(iceCallInformation);
    // The packet count is valid inside the handler alone; the other call values stay until the
    // next call record.
    p_.NoPackets = 0;
}

// Taken only as the reply to a request, unlike the data records around it.
void TICDQuarnMultiSession::DecodeLocation(std::string_view record)
{
    if (GetUInt16(record, 2) != rscReply) return;
    // Two texts with 16-bit lengths after the 12-byte head.
    TModuleVersionRecord location;
    // The record has the same shape as a module version record, so that codec is borrowed: its
    // name field holds the location and its version field the extension.
    if (!DecodeModuleVersionRecord(record, location)) throw TMalformed("record 241 with a text past its length");
    p_.InvokeIdentifier = static_cast<int32_t>(location.Header.InvokeId);
    p_.EventLocation = location.Name;
    p_.EventExtension = location.Version;
    eventObject_ = std::monostate{};
    Raise(iceLocation);
}

// Ends in the same event as the confirmations of DecodeAnswer, and adds the item type and location
// read from the record. It is accepted only with the reply sub-code.
void TICDQuarnMultiSession::DecodeItemConfirmation(std::string_view record)
{
    if (GetUInt16(record, 2) != rscReply) return;
    TAgentLocationRecord item;
    if (!DecodeAgentLocationRecord(record, item)) throw TMalformed("record 107");
    p_.EventType = iceConfirmation;
    p_.InvokeIdentifier = static_cast<int32_t>(item.Header.InvokeId);
    p_.EventItemType = item.DestinationKind;
    p_.EventLocation = item.DestinationNumber;
    Raise(iceConfirmation);
}

// Spreads eight record types over the shared event properties. A case writes the fields its record
// carries and leaves the others at their earlier values, so a handler must look at the event code
// first and read just the fields that belong to it.
void TICDQuarnMultiSession::DecodeAgentQueueEvent(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    const uint16_t type = GetUInt16(record, 0);
    // Builds the exception with the record's number; it is called at the throw, so the text costs
    // nothing when the record is good.
    const auto malformed = [type] { return TMalformed("record " + std::to_string(type)); };
    int32_t event = 0;
    switch (type) {
    case 7: {
        TQueueMembershipRecord r;
        if (!DecodeQueueMembershipRecord(record, r)) throw malformed();
        p_.EventQueueReference = r.QueueReference;
        p_.EventName = r.QueueName;
        p_.EventStatusCode = r.Status;
        p_.EventInstigator = r.Instigator;
        p_.EventDataState = r.DataState;
        p_.EventPriority = r.SkillPriority;
        event = iceQueueMembership;
        break;
    }
    case 14: {
        TAgentStateRecord r;
        if (!DecodeAgentStateRecord(record, r)) throw malformed();
        p_.EventStatusCode = r.State;
        p_.EventInstigator = r.Instigator;
        // The agent goes into UniqueReference here, whereas the colleague records use
        // EventAgentReference.
        p_.UniqueReference = r.AgentReference;
        event = iceAgentState;
        break;
    }
    case 8: {
        TQueueRecord r;
        if (!DecodeQueueRecord(record, r)) throw malformed();
        p_.EventQueueReference = r.QueueReference;
        p_.EventName = r.QueueName;
        p_.EventLocation = r.QueueLocation;
        p_.EventStatusCode = r.QueueType;
        // The numeric flags become booleans by a test against zero, so values other than 1 also
        // count as set.
        p_.EventCompletion_Ind = r.Completion != 0;
        p_.EventCompletion_Timeout = r.CompletionTimeout;
        p_.EventCompletion_Required_1 = r.CompletionRequired1 != 0;
        p_.EventCompletion_Group_1 = r.CompletionGroup1;
        p_.EventCompletion_Required_2 = r.CompletionRequired2 != 0;
        p_.EventCompletion_Group_2 = r.CompletionGroup2;
        p_.EventCompletion_Required_3 = r.CompletionRequired3 != 0;
        p_.EventCompletion_Group_3 = r.CompletionGroup3;
        event = iceQueue;
        break;
    }
    case 9: {
        TAgentDetailsRecord r;
        if (!DecodeAgentDetailsRecord(record, r)) throw malformed();
        // The agent's reference is delivered in EventClientReference for this event.
        p_.EventClientReference = r.AgentReference;
        p_.EventName = r.FullName;
        p_.EventLocation = r.AgentLocation;
        event = iceAgentDetails;
        break;
    }
    case 18: {
        TNotReadyReasonRecord r;
        if (!DecodeNotReadyReasonRecord(record, r)) throw malformed();
        // EventAgentReference holds the reference of the reason here, not that of an agent.
        p_.EventAgentReference = r.ReasonReference;
        p_.EventDescription = r.Description;
        p_.EventDataState = r.DataState;
        event = iceNotReadyReason;
        break;
    }
    case 10: {
        TColleagueRecord r;
        if (!DecodeColleagueRecord(record, r)) throw malformed();
        p_.EventAgentReference = r.AgentReference;
        p_.EventName = r.FullName;
        p_.EventExtension = r.DeviceNumber;
        p_.EventStatusCode = r.Status;
        p_.EventIndicator = r.Supervision != 0;
        p_.EventItemType = r.ClientType;
        event = iceColleague;
        break;
    }
    case 11: {
        TColleagueQueueRecord r;
        if (!DecodeColleagueQueueRecord(record, r)) throw malformed();
        p_.EventAgentReference = r.AgentReference;
        p_.EventQueueReference = r.QueueReference;
        p_.EventStatusCode = r.Status;
        p_.EventItemType = r.QueueType;
        event = iceColleagueQueue;
        break;
    }
    case 24: {
        // Decoded straight into the member, because the event object points at the whole record;
        // the local records of the other cases are gone by the time the event is raised.
        if (!DecodeAgentForwardRecord(record, forwarding_)) throw malformed();
        p_.EventInstigator = forwarding_.Instigator;
        p_.EventDataState = forwarding_.DataState;
        event = iceAgentForwarding;
        break;
    }
    default: return;
    }
    p_.EventType = event;
    // Read from the raw header at offset 4, since the decoded record went out of scope with its
    // case.
    p_.InvokeIdentifier = static_cast<int32_t>(GetUInt32(record, 4));
    // Agent forwarding hands over its record; for the other types the object is emptied and the
    // properties carry the data.
    eventObject_ = type == 24 ? TICDEventObject(&forwarding_) : TICDEventObject(std::monostate{});
    Raise(event);
}

void TICDQuarnMultiSession::DecodeRecordChange(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    // The common:: prefix selects the codec function; the plain name would call this method again.
    const std::optional<TRecordChange> change = common::DecodeRecordChange(record);
    if (!change) throw TMalformed("record 233");
    p_.EventType = change->EventType;
    p_.EventInstigator = change->EventInstigator;
    p_.EventDataState = change->EventDataState;
    p_.EventUniqueRef = change->EventUniqueRef;
    p_.EventSecondaryUniqueRef = change->EventSecondaryUniqueRef;
    p_.EventTernaryUniqueRef = change->EventTernaryUniqueRef;
    p_.InvokeIdentifier = change->InvokeIdentifier;
    eventObject_ = std::monostate{};
    // The properties must be filled before this call, which reads the change from them. It comes
    // before the event so that a handler that asks the cache does not find a deleted entry.
    ProcessPermissionsChangeEvent();
    Raise(iceRecordChange);
}

// Maintains the list of permission sets, one entry per agent reference, and raises no client
// event. A nonzero Take adds or replaces a set and zero removes it; a nonzero Link marks the set
// as the session's own.
void TICDQuarnMultiSession::DecodePermissionInformation(std::string_view record)
{
    TPermissionInformationRecord information;
    if (!DecodePermissionInformationRecord(record, information)) throw TMalformed("record 250");
    if (information.Header.SubCode != rscData) return;
    try {
        if (information.Take != 0) {
            // From here on Permitted asks for this agent's rights, so which status records pass
            // depends on this assignment.
            if (information.Link != 0) ownAgent_ = information.AgentReference;
            if (!permissions_) {
                permissions_ = std::make_unique<TPermissionsList>();
                // The callback keeps a pointer to the session, which owns the list.
                permissions_->OnError = [this](const std::string& text) { Error(text); };
            }
            // The references stored here are what CachePermissionRow compares its rows with, so
            // rows that arrive before this record find no set to enter.
            permissions_->AddOrReplace(information.CommunityReference, information.PermissionReference,
                                       information.AgentReference);
        } else {
            // The own reference goes with the set. The list itself stays, even when empty, so
            // Permitted then looks up an empty agent reference.
            if (information.Link != 0) ownAgent_.clear();
            if (permissions_) permissions_->Remove(information.AgentReference);
        }
    } catch (const std::exception& e) {
        // Caught here, so the record writes this one line and the walk goes on as if it had
        // succeeded.
        Error(Fields({"ICDProcessPermissionInfoEvent:", std::string("E:") + e.what()}));
    }
}

// Records that name a queue, agent or resource are decoded into a local first and moved to the
// member after the rights check. A refused record thus leaves the last shown object, the
// properties and the event object as they were.
void TICDQuarnMultiSession::DecodeRealtimeStatus(std::string_view record)
{
    // Decoded whatever the sub-code; the element's rights are checked before
    // the record's object is touched.
    const uint16_t type = GetUInt16(record, 0);
    const auto malformed = [type] { return TMalformed("record " + std::to_string(type)); };
    TRealtimeObjects& o = realtime_;
    // The EventType numbers here are a series of their own and do not follow the record numbers:
    // 83 gives 1, 82 gives 2, 84 gives 3, 86 gives 4, 85 gives 5, 91 gives 6, 88 gives 7 and 136
    // gives 9.
    switch (type) {
    case 82: {
        TQueueStatusRecord r;
        if (!DecodeQueueStatusRecord(record, r)) throw malformed();
        if (!Permitted("QUE", r.QueueReference)) return;
        o.QueueStatus = std::move(r);
        eventObject_ = &o.QueueStatus;
        p_.EventType = 2;
        break;
    }
    case 83: {
        TAgentStatusRecord r;
        if (!DecodeAgentStatusRecord(record, r)) throw malformed();
        if (!Permitted("USR", r.AgentReference)) return;
        o.DeviceStatus = std::move(r);
        eventObject_ = &o.DeviceStatus;
        p_.EventType = 1;
        break;
    }
    case 84: {
        TCallRecord r;
        if (!DecodeCallRecord(record, r)) throw malformed();
        // The call's queue, else its agent, else its resource group.
        const bool shown = !r.CurrentQueue.empty() ? Permitted("QUE", r.CurrentQueue)
                           : !r.Agent.empty()      ? Permitted("USR", r.Agent)
                           : !r.ResourceGroup.empty() && Permitted("RES", r.ResourceGroup);
        // The first reference that is filled decides alone. A call with both a queue and an agent
        // is hidden when the queue is refused, even if the agent would be permitted, and a call
        // with none of the three is hidden too.
        if (!shown) return;
        o.CallDetails = std::move(r);
        eventObject_ = &o.CallDetails;
        p_.EventType = 3;
        break;
    }
    case 85: {
        TDeliveryRecord r;
        if (!DecodeDeliveryRecord(record, r)) throw malformed();
        const bool shown = r.ObjectType == 3 || (r.ObjectType == 1 && Permitted("QUE", r.Reference)) ||
                           (r.ObjectType == 2 && Permitted("USR", r.Reference));
        // Object type 3 is shown without a right, 1 needs the queue's and 2 the user's; other
        // types are dropped.
        if (!shown) return;
        o.CallDelivery = std::move(r);
        eventObject_ = &o.CallDelivery;
        p_.EventType = 5;
        break;
    }
    case 86: {
        THandlingRecord r;
        if (!DecodeHandlingRecord(record, r)) throw malformed();
        if (!Permitted("USR", r.AgentReference)) return;
        o.CallHandling = std::move(r);
        eventObject_ = &o.CallHandling;
        p_.EventType = 4;
        break;
    }
    case 88: {
        TMonitorRecord r;
        if (!DecodeMonitorRecord(record, r)) throw malformed();
        if (!Permitted("USR", r.Reference)) return;
        o.CallMonitor = std::move(r);
        eventObject_ = &o.CallMonitor;
        p_.EventType = 7;
        break;
    }
    case 91: {
        TQueueAgentRecord r;
        if (!DecodeQueueAgentRecord(record, r)) throw malformed();
        if (!Permitted("QUE", r.QueueReference)) return;
        o.QueueAgents = std::move(r);
        eventObject_ = &o.QueueAgents;
        p_.EventType = 6;
        break;
    }
    case 136: {
        // No right is checked for a module, so it is decoded directly into its member.
        if (!DecodeModuleRecord(record, o.Module)) throw malformed();
        eventObject_ = &o.Module;
        p_.EventType = 9;
        break;
    }
    default: return;
    }
    p_.InvokeIdentifier = static_cast<int32_t>(GetUInt32(record, 4));
    Raise(iceRealtimeStatus);
}

// Both wallboard records need the right on their queue but raise different events, and each has
// its own member, so one does not overwrite the other's data.
void TICDQuarnMultiSession::DecodeWallboard(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    const uint16_t type = GetUInt16(record, 0);
    if (type == 87) {
        TWallboardQueueRecord r;
        if (!DecodeWallboardQueueRecord(record, r)) throw TMalformed("record 87");
        if (!Permitted("QUE", r.QueueReference)) return;
        realtime_.WallboardQueue = std::move(r);
        eventObject_ = &realtime_.WallboardQueue;
        p_.EventType = 1;
        // Read from the member, because the local record was moved from just above.
        p_.InvokeIdentifier = static_cast<int32_t>(realtime_.WallboardQueue.InvokeId);
        Raise(iceWallboardQueue);
        return;
    }
    // DecodeRecord sends only 87 and 90 here, so what is left is 90; a third type would need a
    // branch of its own.
    TAgentWallboardQueueRecord r;
    if (!DecodeAgentWallboardQueueRecord(record, r)) throw TMalformed("record 90");
    if (!Permitted("QUE", r.QueueReference)) return;
    realtime_.AgentWallboardQueue = std::move(r);
    eventObject_ = &realtime_.AgentWallboardQueue;
    p_.InvokeIdentifier = static_cast<int32_t>(realtime_.AgentWallboardQueue.InvokeId);
    Raise(iceAgentWallboardQueue);
}

bool TICDQuarnMultiSession::DevicePermitted(int32_t kind, const std::string& reference)
{
    switch (kind) {
    case 0: return Permitted("RES", reference);
    case 2: return Permitted("USR", reference);
    case 3: return true;
    // A kind without a case is refused, so snapshots of a new kind stay hidden until it is added
    // here.
    default: return false;
    }
}

void TICDQuarnMultiSession::DecodeDeviceSnapshot(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    TFixedRecord r;
    if (!ReadServerFixedRecord(record, r) || r.Fields.size() < 2) throw TMalformed("record 93");
    // The kind is read from the raw bytes at offset 8 and the reference from the second field,
    // which is why fewer than two fields counted as malformed above. The check comes before the
    // move, so a refused snapshot leaves the last one in place.
    if (!DevicePermitted(GetUInt16(record, 8), r.Fields[1])) return;
    deviceSnapshot_ = std::move(r);
    p_.InvokeIdentifier = static_cast<int32_t>(deviceSnapshot_.Header.InvokeId);
    eventObject_ = &deviceSnapshot_;
    Raise(iceDeviceSnapshot);
}

void TICDQuarnMultiSession::DecodeDeviceCallSnapshot(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    TDeviceStatusRecord r;
    size_t consumed = 0;
    std::string error;
    // Entries that do not fill the record exactly drop it whole.
    if (!DecodeDeviceStatusRecord(record, r, consumed, error) || consumed != record.size())
        throw TMalformed("record 92: " + error);
    // Checked once for the whole record; the calls and messages inside it share the right of their
    // device.
    if (!DevicePermitted(r.ConfigurationKind, r.ConfigurationReference)) return;
    deviceCallSnapshot_ = std::move(r);
    p_.InvokeIdentifier = static_cast<int32_t>(deviceCallSnapshot_.InvokeId);
    eventObject_ = &deviceCallSnapshot_;
    // The device's calls (an idle device's too), then its messages if any.
    Raise(iceDeviceCallSnapshot);
    // One event covers the whole list of messages: two messages give one event after the call
    // snapshot, and none gives no second event.
    if (!deviceCallSnapshot_.Messages.empty()) {
        // Set again because the handler of the first event has run in between.
        eventObject_ = &deviceCallSnapshot_;
        Raise(iceDeviceMessageSnapshot);
    }
}

// No right is checked here, so the record is decoded straight into its member and raised for each
// queue the server reports.
void TICDQuarnMultiSession::DecodeQueueAgentHandling(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    if (!DecodeAgentQueueStatsRecord(record, queueAgentHandling_)) throw TMalformed("record 605");
    p_.InvokeIdentifier = static_cast<int32_t>(queueAgentHandling_.InvokeId);
    eventObject_ = &queueAgentHandling_;
    Raise(iceQueueAgentHandling);
}

namespace {

// Two overloads let text and number fields stand side by side in one Fields list; a number 3 with
// the tag ST: gives ST:3.
std::string Tag(const char* tag, const std::string& value) { return tag + value; }
std::string Tag(const char* tag, uint32_t value) { return tag + std::to_string(value); }

}  // namespace

// The sub-code of this record is not compared with the data or reply codes: it selects which of
// three parts the record carries and is passed on as EventType. The event object then points at
// that part inside the shared member.
void TICDQuarnMultiSession::DecodeCTLinkEvent(std::string_view record)
{
    size_t consumed = 0;
    std::string error;
    // The record must be used up exactly; leftover bytes drop it. This type has no text in
    // DecoderTexts, so the failure also ends the walk.
    if (!DecodeCTEventRecord(record, ctEvent_, consumed, error) || consumed != record.size())
        throw TMalformed("record 224: " + error);
    p_.EventType = ctEvent_.SubCode;
    p_.InvokeIdentifier = static_cast<int32_t>(ctEvent_.InvokeId);
    std::string line;
    switch (ctEvent_.SubCode) {
    case ctsEnvironment: {
        const TCTEnvironmentRecord& e = ctEvent_.Environment;
        eventObject_ = &e;
        // The long trace line is built only when someone listens; it stays empty otherwise, which
        // the test after the switch relies on. The two other cases do the same.
        if (OnICDDebugEvent)
            line = Fields({"CTLET_ENVIRONMENT", Tag("ST:", e.SystemType), Tag("SST:", e.SystemSubType),
                           Tag("SE:", e.SystemEvent), Tag("SDev:", e.Device), Tag("SS:", e.State),
                           Tag("SDest:", e.Destination)});
        break;
    }
    case ctsCall: {
        const TCTCallRecord& c = ctEvent_.Call;
        eventObject_ = &c;
        if (OnICDDebugEvent)
            line = Fields({"CTLET_CALL", Tag("PS:", c.ProcessType), Tag("Ent:", c.Event), Tag("Dev:", c.Device),
                           Tag("CID:", c.CallInstance), Tag("Media:", c.CallMedia), Tag("CLI:", c.CLI),
                           Tag("DDI:", c.DDI), Tag("Cause:", c.Cause), Tag("PCID:", c.PrimaryCallId),
                           Tag("SCID:", c.SecondaryCallId), Tag("Clr:", c.Caller), Tag("Cle:", c.Callee),
                           Tag("Tnk:", c.Trunk), Tag("Inst:", c.InstigatingDevice), Tag("State:", c.State),
                           Tag("DUQ:", c.LastQueue), Tag("CLIUQ:", c.CLIUniqueRef), Tag("DDIUQ:", c.DDIUniqueRef)});
        break;
    }
    case ctsMedia: {
        const TCTMediaRecord& m = ctEvent_.Media;
        eventObject_ = &m;
        if (OnICDDebugEvent)
            line = Fields({"CTLET_MEDIA", Tag("Ent:", m.MediaEvent), Tag("Dev:", m.Device), Tag("CID:", m.CallId),
                           Tag("Data:", m.Value), Tag("Status:", m.Value2), Tag("Dgt:", m.Digit)});
        break;
    }
    // Another sub-code raises nothing, though EventType and InvokeIdentifier have already taken
    // its values.
    default: return;
    }
    if (!line.empty()) Debug(line);
    Raise(iceCTLinkEvent);
}

// Produces at most a debug line and changes no property, so the owner gets no client event for a
// ping reply.
void TICDQuarnMultiSession::DecodePingReply(std::string_view record)
{
    TServerPing ping;
    if (!DecodeServerPing(record, ping)) throw TMalformed("record 19");
    // The client is tested here because its address is read in the comparison below.
    if (ping.Header.SubCode != rscData || !client_) return;
    // Only the answer to a ping of this session's own server is traced.
    if (ping.Address == client_->MachineIPAddress() && ping.Port == p_.ServerPort)
        Debug("Reply from " + ping.Address + ": Port: " + std::to_string(ping.Port) + " bytes=44");
}

// Works like DecodeRecordSet, but for three item types: one of the local lists is filled,
// according to the record type, and the two others stay empty.
void TICDQuarnMultiSession::DecodeCalendarSet(std::string_view record)
{
    if (GetUInt16(record, 2) != rscData) return;
    TCalendarSetReader reader;
    if (!reader.Open(record)) throw TMalformed("record " + std::to_string(GetUInt16(record, 0)));
    const uint16_t type = reader.Header().RecordType;
    // Every counted item is read before any event: a set whose items run
    // past it is dropped whole.
    std::vector<TCalendarProfileItem> profiles;
    std::vector<TCalendarMeetingItem> meetings;
    std::vector<TCalendarProfileMeetingItem> profileMeetings;
    // Meetings and profile meetings have their own types; what remains, records 199 and 202, is
    // read as profiles.
    if (type == calMeetings) {
        // The moved-from item is handed back to the reader, which fills it again for the next
        // turn; the loop ends when the reader has no further item.
        for (TCalendarMeetingItem item; reader.Next(item);) meetings.push_back(std::move(item));
    } else if (type == calProfileMeetings) {
        for (TCalendarProfileMeetingItem item; reader.Next(item);) profileMeetings.push_back(std::move(item));
    } else {
        for (TCalendarProfileItem item; reader.Next(item);) profiles.push_back(std::move(item));
    }
    // Just one of the lists can hold items, so the sum is the number read, whichever type it was.
    const size_t read = profiles.size() + meetings.size() + profileMeetings.size();
    // A negative count is treated as 0, so it matches a set with nothing read; cast directly, -1
    // would become a huge number and no set could match it.
    if (reader.Overrun() || read != static_cast<size_t>(std::max(reader.Count(), 0)))
        throw TMalformed("record " + std::to_string(type) + " with items past its length");
    p_.InvokeIdentifier = static_cast<int32_t>(reader.Header().InvokeId);
    p_.EventType = ConfigEventType(type);
    // Of the three loops at most one has items. They raise one event per item with the same
    // EventType and identifier, and the handler must copy what it keeps, because the member is
    // overwritten by the next item.
    for (TCalendarProfileItem& item : profiles) {
        calendarProfile_ = std::move(item);
        eventObject_ = &calendarProfile_;
        Raise(iceConfiguration);
    }
    for (TCalendarMeetingItem& item : meetings) {
        calendarMeeting_ = std::move(item);
        eventObject_ = &calendarMeeting_;
        Raise(iceConfiguration);
    }
    for (TCalendarProfileMeetingItem& item : profileMeetings) {
        calendarProfileMeeting_ = std::move(item);
        eventObject_ = &calendarProfileMeeting_;
        Raise(iceConfiguration);
    }
}

}  // namespace common
