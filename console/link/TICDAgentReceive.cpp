// The receive walk of TICDAgent and its decoders.
//
// Every record is measured by the server-to-client catalogue before anything
// of it is read: a record whose length lies below its head or past the
// message (negative and overflowing values included) ends the walk with the
// record undecoded, and each decoder gets exactly its record's bytes.
#include <algorithm>
#include <iterator>
#include <span>
#include <stdexcept>

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/QueueRecords.h"
#include "common/protocol/ServerRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerRecordCatalogue.h"
#include "common/protocol/TICDUsrTxtMsg.h"
#include "common/protocol/TRecordSetReader.h"
#include "common/protocol/Utf8Text.h"
#include "console/link/TICDAgent.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

namespace {

// Turns the header's identifier into the signed form that the session's properties use. Numbers
// from FirstInvoke on keep their value: 0x70000000 stays 1879048192.
int32_t InvokeOf(const common::TRecordHeader& header)
{
    return static_cast<int32_t>(header.InvokeId);
}

// The record types of the console's dispatch table (DecodeRecord). A type
// outside it takes the rest of the message, also when the catalogue knows
// its length: the console reads nothing after a record it has no decoder
// for.
constexpr uint16_t DispatchedTypes[] = {
    1,   2,   3,   4,   7,   8,   9,   10,  11,  14,  17,  18,  19,  20,  24,  26,  33,  61,  62,  63,
    64,  65,  66,  68,  70,  74,  75,  76,  77,  78,  79,  80,  81,  90,  92,  93,  101, 107, 108, 116,
    117, 122, 130, 150, 151, 152, 153, 154, 170, 171, 175, 189, 192, 199, 200, 201, 202, 212, 213, 214,
    215, 216, 217, 218, 219, 230, 231, 232, 233, 241, 250, 256, 310, 311, 316, 320, 323, 324, 325, 326,
    327, 606, 607, 623, 624, 625, 626, 628,
};

// A linear search of the list above, made once for each record of a message. The list and the
// switch in DecodeRecord must change together: a type with a case there but no entry here ends the
// walk before its decoder is reached, and a type listed here without a case is stepped over in
// silence.
bool Dispatched(uint16_t type)
{
    return std::find(std::begin(DispatchedTypes), std::end(DispatchedTypes), type) != std::end(DispatchedTypes);
}

}  // namespace

// Steps through the message by measured record length and hands each record to DecodeRecord, so
// several events can fire before it returns. With records of 16 and 24 bytes in a 40-byte message,
// p goes 0, 16, 40 and the loop ends. The views passed down point into Message and are good only
// during this call.
void TICDAgent::ClientReceiveEvent(std::string_view Message)
{
    if (onDebug_) Debug(Fields({"KTICDAGT", "ClientReceiveEvent", std::to_string(Message.size())}));
    size_t p = 0;
    // An exception that gets out of a decoder is caught outside the loop, so the records behind
    // the failing one are lost with it. Nothing is passed on to the caller.
    try {
        while (p < Message.size()) {
            const std::string_view rest = Message.substr(p);
            // Leftover bytes too few for a head end the walk quietly. The test must come first,
            // because the type is read from these bytes.
            if (rest.size() < common::RecordHeaderSize) return;
            const uint16_t type = common::GetUInt16(rest, 0);
            const common::TServerRecordInfo* info = Dispatched(type) ? common::FindServerRecord(type) : nullptr;
            if (!info) return;  // unknown: the rest of the message is dropped
            size_t step = 0;
            // A step of 0 would leave p where it is and repeat the same record for ever, so it
            // ends the walk as a bad length does.
            if (common::MeasureServerRecord(rest, *info, step) != common::TRecordDecode::Ok || step == 0) return;
            // A decoder that rejects its record simply returns, and the walk goes on with the next
            // one. The cost of an unusable body is that one record, while the cost of an unusable
            // length is the rest of the message.
            DecodeRecord(type, rest.substr(0, step));
            p += step;
        }
    } catch (const std::exception& e) {
        // Both sinks get the failure: the debug sink with the method's name, the error sink with
        // the short tag. The second handler does the same for exceptions that carry no text.
        Debug(Fields({"KTICDAGT", "ClientReceiveEvent", std::string("Exception ") + e.what()}));
        Error(Fields({"CRE:", std::string("E:") + e.what()}));
    } catch (...) {
        Debug(Fields({"KTICDAGT", "ClientReceiveEvent", "Exception "}));
        Error(Fields({"CRE:", "E:"}));
    }
}

// The dispatch table: the record types with a decoder here (DispatchedTypes
// lists the same types).
void TICDAgent::DecodeRecord(uint16_t type, std::string_view record)
{
    switch (type) {
    case 1:
    case 2:
    case 33:
    case 122: DecodeAnswer(record); break;
    case 3:
    case 4: DecodeLogon(record); break;
    case 9:
    case 10:
    case 11:
    case 14: DecodeAgentRecord(record); break;
    case 7:
    case 8:
    case 18: DecodeQueueRecord(record); break;
    case 17: DecodeCallInformation(record); break;
    case 24: DecodeAgentForwarding(record); break;
    case 107: DecodeSystemStatus(record); break;
    case 241: DecodeClientVersion(record); break;
    case 250: DecodePermissionInformation(record); break;
    case 213:
    case 214:
    case 215:
    case 216:
    case 217:
    case 218:
    case 219: DecodePermissionSet(record); break;
    case 19: DecodeServerEcho(record); break;
    case 20: DecodeServerInformation(record); break;
    case 26: DecodeUserMessage(record); break;
    case 61:
    case 62:
    case 79:
    case 80:
    case 81: DecodeBracket(record); break;
    case 76:
    case 77:
    case 78: DecodeContactSet(record); break;
    case 74:
    case 101:
    case 108:
    case 116:
    case 117:
    case 150:
    case 151:
    case 152:
    case 153:
    case 175: DecodeDirectoryRecord(record); break;
    case 90:
    case 93: DecodeBroadcastRecord(record); break;
    case 92: DecodeDeviceCallSnapshot(record); break;
    case 154:
    case 310:
    case 311:
    case 316:
    case 320:
    case 323: DecodeItemRecord(record); break;
    case 63:
    case 64:
    case 65:
    case 66:
    case 68:
    case 70:
    case 75:
    case 130:
    case 189:
    case 192:
    case 230:
    case 231:
    case 232: DecodeDataRecord(record); break;
    case 326:
    case 628: DecodeDirectoryRecord(record); break;
    case 606:
    case 607:
    case 623:
    case 624:
    case 625:
    case 626: DecodeSourceRecord(record); break;
    case 212: DecodeDatabaseDetails(record); break;
    case 170:
    case 324:
    case 325:
    case 327: DecodeContactSet(record); break;
    case 171: DecodeContactProperties(record); break;
    case 199:
    case 200:
    case 201:
    case 202: DecodeCalendarSet(record); break;
    case 233: DecodeRecordChange(record); break;
    case 256: DecodeKeepAlive(record); break;
    default: break;
    }
}

// Turns the server's answers to requests into aeConfirmation or aeFailure, with InvokeIdentifier
// naming the request that is answered. The properties are filled before Raise, because the handler
// runs inside that call and reads them.
void TICDAgent::DecodeAnswer(std::string_view record)
{
    common::TAnswerRecord answer;
    size_t consumed = 0;
    common::TRecordHeader header;
    common::DecodeRecordHeader(record, header);
    // The tag is chosen before decoding, so that a handler's failure is reported under the name of
    // the record type that raised the event.
    const TReport tag = header.RecordType == 33    ? TReport("IICDProcessOnlineConfirmationEvent:", "OCE:")
                        : header.RecordType == 122 ? TReport("CRTE:")
                                                   : TReport("CFE:");
    // Answers must carry the reply sub code; the text confirmation is exempt and goes on with
    // whatever sub code it has.
    if (header.SubCode != common::rscReply && header.RecordType != common::crtTextConfirmation) return;
    bool read = common::DecodeAnswerRecord(record, answer, consumed);
    bool withText = read;
    // The outcome of a request matters more than its text, so a text confirmation gets a second
    // try. If bytes 12 and 13 claim 200 bytes of text and 50 are there, the first decode fails; a
    // copy of the 16-byte head with that length set to 0 then decodes, and the code in it is still
    // reported. The copy is needed because the record is a read-only view.
    if (!read && header.RecordType == common::crtTextConfirmation && record.size() >= 16) {
        // The text did not fit in the message: the head alone, no text.
        std::string head(record.substr(0, 16));
        common::PutUInt16(head, 12, 0);
        read = common::DecodeAnswerRecord(head, answer, consumed);
        withText = false;
    }
    // Nothing has been published up to here, so an undecodable answer leaves the properties as
    // they were.
    if (!read) return;
    p_.InvokeIdentifier = InvokeOf(answer.Header);
    switch (header.RecordType) {
    case common::crtConfirmation:
        p_.EventType = aeConfirmation;
        p_.ReasonCode = 0;
        p_.EventIndicator = false;
        Raise(aeConfirmation, tag);
        break;
    case common::crtFailure:
        p_.EventType = aeFailure;
        // The reason for the failure travels in ReasonCode; the confirming branches set it to 0,
        // so an old reason does not stay behind after a success.
        p_.ReasonCode = answer.Code;
        p_.EventIndicator = false;
        Raise(aeFailure, tag);
        break;
    case common::crtOnlineConfirmation:
        p_.ReasonCode = 0;
        p_.EventAgentReference = answer.Reference;
        Raise(aeConfirmation, tag);
        break;
    case common::crtTextConfirmation:
        // Tells the handler whether the text is fresh. Without a text, EventName and
        // EventAgentReference keep what an earlier event put there, so they mean something here
        // only while EventIndicator is true.
        p_.EventIndicator = withText && !answer.Text.empty();
        if (p_.EventIndicator) p_.EventName = p_.EventAgentReference = answer.Text;
        // Code 1 confirms and code 2 fails. With another code the identifier and the text have
        // been stored, but no event is raised.
        if (answer.Code == 1) {
            p_.EventType = aeConfirmation;
            p_.ReasonCode = 0;
            Raise(aeConfirmation, tag);
        } else if (answer.Code == 2) {
            p_.EventType = aeFailure;
            p_.ReasonCode = answer.ErrorCode;
            Raise(aeFailure, tag);
        }
        break;
    default: break;
    }
}

// Handles both directions of the keep-alive. A request from the server is answered at once with no
// event; a reply to the session's own request is raised as aeKeepAliveReply. Other sub codes are
// ignored.
void TICDAgent::DecodeKeepAlive(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header)) return;
    const std::string kid = "KID:" + std::to_string(InvokeOf(header));
    if (header.SubCode == common::rscRequest) {
        Debug(Fields({"KeepAlive", "esRequest", kid}));
        std::string echo;
        // The echo carries the server's own identifier back unchanged, not one from the session's
        // counters, so that the server can match it to its request.
        common::AppendKeepAlive(echo, common::rscReply, InvokeOf(header));
        // The walk can be run without a socket, so the client may be absent; the echo is then
        // dropped.
        if (client_) client_->Send(echo.data(), static_cast<uint32_t>(echo.size()));
    } else if (header.SubCode == common::rscReply) {
        Debug(Fields({"KeepAlive", "esReply", kid}));
        p_.InvokeIdentifier = InvokeOf(header);
        Raise(aeKeepAliveReply, "KAE:");
    }
}

// Changes no property and raises no event: its one effect is a trace line. The echo has to name
// this machine's address and the port the session is connected to; an echo for another client or
// port is passed over.
void TICDAgent::DecodeServerEcho(std::string_view record)
{
    common::TServerPing ping;
    if (!common::DecodeServerPing(record, ping) || ping.Header.SubCode != common::rscData || !client_) return;
    if (ping.Address == client_->MachineIPAddress() && ping.Port == p_.ServerPort)
        Debug("Reply from " + ping.Address + ": Port: " + std::to_string(ping.Port) + " bytes=44");
}

// Brackets carry no row of their own. They tell the handler where a run of records starts or ends,
// through the agent event together with EventType.
void TICDAgent::DecodeBracket(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header)) return;
    p_.InvokeIdentifier = InvokeOf(header);
    // Cleared so that a handler cannot take the row of the previous record for part of the
    // bracket.
    p_.EventObject = nullptr;
    switch (header.RecordType) {
    case 61: p_.EventType = etFetchStart; Raise(aeConfigurationData, "CSE:"); break;
    case 62: p_.EventType = etFetchEnd; Raise(aeConfigurationData, "CEE:"); break;
    case 79: p_.EventType = etStatisticsBracket; Raise(aeBracket, "BKE:"); break;
    case 80: p_.EventType = etRealtimeBracket; Raise(aeBracket, "BKE:"); break;
    // Shares its EventType with record 62 but goes out as aeBracket, not aeConfigurationData, so a
    // handler must look at the event as well as the type to tell the two ends apart.
    case 81: p_.EventType = etFetchEnd; Raise(aeBracket, "BKE:"); break;
    default: break;
    }
}

namespace {

// The record sets of contact rows: the kind (EventType) of each and how its
// decoder reports a failure (its name on the debug sink, its tag on the
// error sink).
struct TContactSetKind {
    // The search key: the record type as it stands in the head.
    uint16_t Type;
    // Published as EventType, by which a handler of aeConfigurationData tells the rows of one set
    // from those of another.
    int32_t Kind;
    const char* Debug;
    // Null where the decoder reports by its name alone.
    const char* Error;
};

// A type that is sent to DecodeContactSet but has no row here is dropped there, so a new set needs
// an entry in this table, a case in DecodeRecord and an entry in DispatchedTypes.
constexpr TContactSetKind ContactSetKinds[] = {
    {76, etContactDetails, "IICDProcessContactDetailsEvent:", "CDE:"},
    {77, etContactNumbers, "IICDProcessContactNumbersEvent:", "CNE:"},
    {78, etContactInformation, "IICDProcessContactInfoEvent:", "CIE:"},
    {170, 35, "ContactItemRecordEvent:", "ContItemEvt:"},
    {324, 58, "ContactSummaryDetailsRecordEvent:", nullptr},
    {325, 59, "ContactSummaryDetailsRecordEvent:", nullptr},
    {327, 61, "ContactSummaryPhoneticRecordEvent:", nullptr},
};

}  // namespace

// Raises one event for each row, reusing setRow_ for them all. A record whose third row overruns
// gives two events and then one report. The rows share the record's identifier, so a handler can
// tie them to the fetch it asked for.
void TICDAgent::DecodeContactSet(std::string_view record)
{
    common::TRecordSetReader reader;
    if (!reader.Open(record) || reader.Header().SubCode != common::rscData) return;
    const uint16_t type = reader.Header().RecordType;
    const TContactSetKind* kind = nullptr;
    for (const auto& k : ContactSetKinds)
        if (k.Type == type) kind = &k;
    if (!kind) return;
    // A length of 0 raises nothing (the record is only its head then).
    if (type <= 78 && common::GetUInt32(record, 8) == 0) return;
    // The count is read as signed, so 0xFFFFFFFF counts as -1 and the record is dropped.
    if (static_cast<int32_t>(reader.Rows()) <= 0) return;
    // setRow_ also serves DecodePermissionSet, so the layout is set anew for each record. Column
    // lookups pair names with values through it, and a layout left from another type would read
    // the wrong columns.
    setRow_.Layout = common::RecordSetLayout(type);
    const TReport report(kind->Debug, kind->Error);
    // An item that runs past the record ends the record; the items before
    // it have been raised. A count of 0 or less raises nothing.
    while (reader.Next(setRow_.Values)) {
        p_.InvokeIdentifier = InvokeOf(reader.Header());
        p_.EventType = kind->Kind;
        p_.EventObject = &setRow_;
        // Raise has already reported the handler's failure. Returning here skips the remaining
        // rows and also the overrun report below.
        if (!Raise(aeConfigurationData, report)) return;
    }
    // Next returns false both at the regular end and at an overrun; this question tells the two
    // apart once the loop is done.
    if (reader.Overrun()) Report(report, "an item runs past its record");
}

namespace {

// The fixed configuration data records: kind and how each decoder reports
// a failure (the agent records on the error sink only, the others their
// name on the debug sink only).
struct TDataKind {
    // The search key of KindOf; one table must not hold the same type twice, as the first match is
    // taken.
    uint16_t Type;
    int32_t Kind;
    const char* Debug;
    // At least one of the two texts is set in each row of the tables below; a null one leaves out
    // its form of the report.
    const char* Error;
};

constexpr TDataKind DataKinds[] = {
    {63, 1, nullptr, "ICDAgentDetailsCE:"},
    {64, 2, nullptr, "ICDAgentSkillsCE:"},
    {65, 3, "IICDProcessQueueDetailsEvent:", nullptr},
    {66, 4, "IICDProcessQueueSkillsEvent:", nullptr},
    {68, 6, "IICDProcessFilterItemsEvent:", "FIE:"},
    {70, 8, nullptr, "ICDAgentOptionsCE:"},
    {75, 13, "IICDProcessDefaultDetailsEvent:", "DDE:"},
    {130, 21, "IICDProcessQueueOverflowDetailsEvent:", nullptr},
    {189, 44, "ProcessNotesKeywordEvent:", nullptr},
    {192, 45, "ProcessSpeedDialsEvent:", nullptr},
    {230, 25, "CompletionCodesEvent:", nullptr},
    {231, 26, "CompletionGroupEvent:", nullptr},
    {232, 27, "CompletionGroupCodesEvent:", nullptr},
};

// The external source records (one item each): the details and mappings
// report on both sinks, the others their name on the debug sink.
constexpr TDataKind SourceKinds[] = {
    {606, 40, "ExtSourceDetailsEvent:", "ExtSourceDetailsEvent:"},
    {607, 41, "ExtSourceMappingsEvent:", "ExtSourceMappingsEvent:"},
    {623, 72, "ExtSourcePropertyEvent:", nullptr},
    {624, 73, "ExtSourceRuleEvent:", nullptr},
    {625, 74, "ExtSourceRuleGroupEvent:", nullptr},
    {626, 75, "ExtSourceRuleItemEvent:", nullptr},
};

// Takes the table by reference with its size deduced, so one search serves both DataKinds and
// SourceKinds. The result points into a constant table and stays good; nullptr means the type has
// no row.
template <size_t N>
const TDataKind* KindOf(const TDataKind (&kinds)[N], uint16_t type)
{
    for (const auto& k : kinds)
        if (k.Type == type) return &k;
    return nullptr;
}

}  // namespace

// Reads the record into a local, adjusts single fields there, then publishes it whole. A record
// that fails a check leaves dataRow_ with its previous contents and raises nothing.
void TICDAgent::DecodeDataRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    const TDataKind* kind = KindOf(DataKinds, header.RecordType);
    const common::TDataRecordLayout* layout = common::DataRecordLayout(header.RecordType);
    common::TDataRecord data;
    // The kind, the layout and the read must all succeed before the session's state is touched.
    if (!kind || !layout || !common::ReadDataRecord(record, data)) return;
    // Done on the local copy, so a handler never meets the scrambled form. The field is found by
    // its layout name, and get_if passes over a value that is not text.
    if (header.RecordType == common::cdrAgentDetails) {
        // The agent's password comes scrambled and is kept in the clear; it
        // is never written to a log.
        for (size_t i = 0; i < layout->Fields.size() && i < data.Fields.size(); ++i)
            if (std::string_view(layout->Fields[i].Name) == "Password")
                if (auto* text = std::get_if<std::string>(&data.Fields[i]))
                    *text = common::DecodeText(*text, common::kPasswordScrambleKey);
    } else if (header.RecordType == common::cdrDefaultDetails) {
        // The dialling prefixes of the system defaults are the session's too.
        for (size_t i = 0; i < layout->Fields.size() && i < data.Fields.size(); ++i) {
            // Layout and values run in parallel: the name at index i belongs to the value at index
            // i. The loop stops at the shorter of the two.
            const std::string_view name = layout->Fields[i].Name;
            if (const auto* text = std::get_if<std::string>(&data.Fields[i])) {
                // Copied into the properties because dataRow_ is overwritten by the next data
                // record, while the prefixes must outlast it. The copy comes before the move
                // below, which empties the local.
                if (name == "External_International_Prefix") p_.External_International_Prefix = *text;
                if (name == "External_Area_Code") p_.External_Area_Code = *text;
            }
        }
    }
    // Layout and values are replaced together, since a lookup takes the index from one and the
    // value from the other.
    dataRow_.Layout = layout;
    dataRow_.Record = std::move(data);
    p_.InvokeIdentifier = InvokeOf(header);
    p_.EventType = kind->Kind;
    p_.EventObject = &dataRow_;
    Raise(aeConfigurationData, TReport(kind->Debug, kind->Error));
}

// Decodes one item straight into itemRow_, the object that DecodeItemRecord and
// DecodeDatabaseDetails also fill. A handler must therefore go by EventType before it reads
// columns by name.
void TICDAgent::DecodeSourceRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    const TDataKind* kind = KindOf(SourceKinds, header.RecordType);
    if (!kind) return;
    // Built before the read because it serves twice: for an item that cannot be read and for a
    // handler that throws.
    const TReport report(kind->Debug, kind->Error);
    // A field that runs past the record fails the one item: nothing raised.
    if (!common::ReadSourceItemRecord(record, itemRow_.Record)) {
        Report(report, "the item runs past its record");
        return;
    }
    itemRow_.Layout = common::ItemRecordLayout(header.RecordType);
    p_.InvokeIdentifier = InvokeOf(header);
    p_.EventType = kind->Kind;
    p_.EventObject = &itemRow_;
    Raise(aeConfigurationData, report);
}

// Reads a single item into the shared itemRow_, unscrambles its password in place and raises it as
// configuration data.
void TICDAgent::DecodeDatabaseDetails(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    // Both of its lines go to the debug sink.
    const TReport report("IICDDatabaseDetailEvent:", "IICDDatabaseDetailEvent:", true);
    if (!common::ReadItemRecord(record, itemRow_.Record)) {
        Report(report, "the item runs past its record");
        return;
    }
    // The codec must hold a layout for the type, as the loop below uses it at once.
    itemRow_.Layout = common::ItemRecordLayout(header.RecordType);
    // The password comes scrambled and is kept in the clear; it is never
    // written to a log.
    for (size_t i = 0; i < itemRow_.Layout->Fields.size() && i < itemRow_.Record.Fields.size(); ++i)
        if (std::string_view(itemRow_.Layout->Fields[i].Name) == "Password")
            if (auto* text = std::get_if<std::string>(&itemRow_.Record.Fields[i]))
                *text = common::DecodeText(*text, common::kPasswordScrambleKey);
    p_.InvokeIdentifier = InvokeOf(header);
    // This number is a kind for the handler. It has nothing to do with record type 62, the fetch
    // end that DecodeBracket handles.
    p_.EventType = 62;
    p_.EventObject = &itemRow_;
    Raise(aeConfigurationData, report);
}

// Reads the entries into a list first and raises them afterwards, one event each. With a count of
// 5 and 3 whole entries, the handler gets 3 events and one report follows.
void TICDAgent::DecodeContactProperties(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    // A count of 0 or less raises nothing.
    const int32_t count = static_cast<int32_t>(common::GetUInt32(record, 8));
    if (count <= 0) return;
    std::vector<common::TContactPropertyEntry> entries;
    size_t consumed = 0;
    const TReport report("ContactPropertyRecordEvent:", "ContPropEvt:");
    // The entries read whole before one that runs past the record are
    // raised; bytes after the last entry are not the decoder's concern.
    common::ReadContactProperties(record, header, entries, consumed);
    for (auto& entry : entries) {
        // Each entry is moved into the one reused object, so EventObject is the same pointer in
        // every round and the former entry is gone.
        contactProperty_ = std::move(entry);
        p_.InvokeIdentifier = InvokeOf(header);
        p_.EventType = 34;
        p_.EventObject = &contactProperty_;
        if (!Raise(aeConfigurationData, report)) return;
    }
    // Reached only if no handler failed; a return from the loop skips this report.
    if (entries.size() < static_cast<size_t>(count)) Report(report, "an entry runs past its record");
}

// The record type selects which of three event objects the rows are read into. They are separate
// objects, so a meeting does not overwrite the profile delivered before it.
void TICDAgent::DecodeCalendarSet(std::string_view record)
{
    common::TCalendarSetReader reader;
    if (!reader.Open(record) || reader.Header().SubCode != common::rscData) return;
    const uint16_t type = reader.Header().RecordType;
    const char* name = type == common::calMeetings         ? "IICDExchMeetingEvent:"
                       : type == common::calProfileMeetings ? "IICDExchProfileMeetingsEvent:"
                                                            : "IICDExchProfileEvent:";
    const TReport tag(name, nullptr);
    // Shared by the three loops below. It passes on the result of Raise, so that a failing handler
    // stops the loop that called it.
    auto raise = [&](int32_t kind, const void* object) {
        p_.InvokeIdentifier = InvokeOf(reader.Header());
        p_.EventType = kind;
        p_.EventObject = object;
        return Raise(aeConfigurationData, tag);
    };
    // An item that runs past the record ends the record; the items before
    // it have been raised.
    if (type == common::calMeetings) {
        while (reader.Next(calendarMeeting_))
            if (!raise(52, &calendarMeeting_)) return;
    } else if (type == common::calProfileMeetings) {
        while (reader.Next(calendarProfileMeeting_))
            if (!raise(53, &calendarProfileMeeting_)) return;
    } else {
        while (reader.Next(calendarProfile_))
            if (!raise(51, &calendarProfile_)) return;
    }
    // One check for all three branches, since they read through the same reader.
    if (reader.Overrun()) Report(tag, "an item runs past its record");
}

namespace {

// The fixed configuration records and the kind (EventType) each raises
// agent event 17 with; the layouts come from the shared codecs.
struct TFixedKind {
    // The search key, matched against the type in the head.
    uint16_t Type;
    int32_t Kind;
    const char* Debug;
    // Null for the two types at the end of the table, which are reported by name alone.
    const char* Error;
};

constexpr TFixedKind FixedKinds[] = {
    {74, 12, "ProcessHuntDevicesEvent:", "HDE:"},
    {101, 17, "IICDProcessPageGroupInfoEvent:", "PGE:"},
    {108, 20, "IICDProcessDirectoryGroupAllocationEvent:", "DGAE:"},
    {116, 18, "IICDProcessDirectoryGroupDetailsEvent:", "DGDE:"},
    {117, 19, "IICDProcessDirectoryGroupNumberEvent:", "DGNE:"},
    {150, 30, "ResourceGroupRecordEvent:", "ResGrpEvt:"},
    {151, 32, "ResourceGroupAllocationRecordEvent:", "ResGrpAllocEvt:"},
    {152, 31, "ResourceAccessGroupRecordEvent:", "ResAccGrpEvt:"},
    {153, 33, "ResourceAccessInternalRecordEvent:", "ResAccIntEvt:"},
    {175, 36, "ProcessDirectoryRegionEvent:", "DirRegionEvt:"},
    // Configuration records: their name on the debug sink only.
    {326, 60, "ContactSummaryDGCRecordEvent:", nullptr},
    {628, 76, "IICDProcessMacAddressInfoEvent:", nullptr},
};

}  // namespace

// Decodes one fixed record into fixedRow_ and raises it under the kind from the table. The row is
// shared with DecodeBroadcastRecord, so a handler that keeps values must copy them before the next
// such record.
void TICDAgent::DecodeDirectoryRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    // Stays null for a type without a row; the check below then drops the record.
    const TFixedKind* kind = nullptr;
    for (const auto& k : FixedKinds)
        if (k.Type == header.RecordType) kind = &k;
    // Two codecs hold layouts for these types. The second is asked only when the first knows none,
    // so a type known to both is read by the first.
    const common::TFixedRecordLayout* layout = common::FixedRecordLayout(header.RecordType);
    if (!layout) layout = common::ServerFixedRecordLayout(header.RecordType);
    // The order matters: kind and layout are tested before the read, which needs the layout and
    // writes directly into fixedRow_.
    if (!kind || !layout || !common::ReadFixedRecordIn(record, *layout, fixedRow_.Record)) return;
    fixedRow_.Layout = layout;
    p_.InvokeIdentifier = InvokeOf(header);
    p_.EventType = kind->Kind;
    p_.EventObject = &fixedRow_;
    Raise(aeConfigurationData, TReport(kind->Debug, kind->Error));
}

// Either right is enough: write without read still shows the instance. Without a permissions
// object both flags stay false, so the records that depend on this test are hidden until a
// permission information record has set one up.
bool TICDAgent::MaySee(std::string_view elementType, std::string_view reference) const
{
    bool read = false, write = false;
    if (permissions_) permissions_->GetCommunityInstancePermissions(elementType, reference, read, write);
    return read || write;
}

// Filters by the operator's rights before it publishes. The record is held in a local until then,
// so a hidden one neither raises an event nor disturbs fixedRow_.
void TICDAgent::DecodeBroadcastRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    const auto* layout = common::ServerFixedRecordLayout(header.RecordType);
    common::TFixedRecord fixed;
    if (!layout || !common::ReadFixedRecordIn(record, *layout, fixed)) return;
    if (header.RecordType == common::sfrWallboardQueue) {
        // Only the queues the operator may see.
        if (!MaySee("QUE", fixed.Fields[0])) return;
    } else {
        // Resource devices (kind 0) and user devices (kind 2) by the owner's
        // rights; every other kind is always shown.
        const std::string& kind = fixed.Fields[0];
        // The kind is compared as text because the fields of a fixed record are strings. The field
        // after it holds the owner whose rights decide.
        if (kind == "0" && !MaySee("RES", fixed.Fields[1])) return;
        if (kind == "2" && !MaySee("USR", fixed.Fields[1])) return;
        fixed.Fields[2] = std::string(common::CutUtf8(fixed.Fields[2], 40));
    }
    fixedRow_.Layout = layout;
    fixedRow_.Record = std::move(fixed);
    p_.InvokeIdentifier = InvokeOf(header);
    // EventType is not set for these two records; a handler has to go by the agent event itself,
    // aeWallboardQueue or aeDeviceSnapshot.
    p_.EventObject = &fixedRow_;
    if (header.RecordType == common::sfrWallboardQueue) {
        Raise(aeWallboardQueue, "WQE:");
    } else {
        Raise(aeDeviceSnapshot, "DSE:");
    }
}

// Splits one snapshot into single events: first its calls, then its messages, each with the device
// reference repeated so that it can be read alone. The rights are checked once for the whole
// record.
void TICDAgent::DecodeDeviceCallSnapshot(std::string_view record)
{
    common::TDeviceCallSnapshot snapshot;
    if (!common::ReadDeviceCallSnapshot(record, snapshot) || snapshot.Header.SubCode != common::rscData) return;
    // Resource devices (kind 0) and user devices (kind 2) by the owner's
    // rights, kind 3 always, every other kind never.
    const uint8_t kind = snapshot.DeviceKind;
    // Kind 3 passes without a look at the rights, so it is shown even when no permissions object
    // exists. Kind 1 fails all three parts and is hidden, unlike in DecodeBroadcastRecord, where
    // unlisted kinds pass.
    const bool shown = kind == 3 || (kind == 0 && MaySee("RES", snapshot.OwnerReference)) ||
                       (kind == 2 && MaySee("USR", snapshot.OwnerReference));
    if (!shown) return;
    const TReport report("IICDProcessDeviceCallSnapshotInfo:", "DCSE:");
    // Items before one that ran past the record are raised.
    p_.InvokeIdentifier = InvokeOf(snapshot.Header);
    for (auto& call : snapshot.Calls) {
        // The reference is copied because later items need it too; the call itself is moved, since
        // the snapshot is thrown away afterwards.
        callSnapshot_ = {snapshot.DeviceReference, kind, std::move(call)};
        p_.EventObject = &callSnapshot_;
        // A failing handler ends the record here, so the messages behind the calls are skipped as
        // well.
        if (!Raise(aeCallDeviceSnapshot, report)) return;
    }
    // Messages go out under their own agent event and in their own object, which holds no device
    // kind.
    for (auto& message : snapshot.Messages) {
        messageSnapshot_ = {snapshot.DeviceReference, std::move(message)};
        p_.EventObject = &messageSnapshot_;
        if (!Raise(aeMessageDeviceSnapshot, report)) return;
    }
}

// Decodes one item into itemRow_, fills in defaults for empty flags, then looks up how to raise
// it. The defaults come before the event, so a handler sees "N" and need not treat an empty flag
// specially.
void TICDAgent::DecodeItemRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    const uint16_t type = header.RecordType;
    // A text that runs past its record ends the record; nothing is raised.
    if (!common::ReadItemRecord(record, itemRow_.Record)) return;
    itemRow_.Layout = common::ItemRecordLayout(type);
    // Flag texts that read "N" when the server leaves them empty.
    for (size_t i = 0; i < itemRow_.Layout->Fields.size(); ++i) {
        const std::string_view name = itemRow_.Layout->Fields[i].Name;
        // DND is treated as a flag in whichever record has it; the other two names count as flags
        // in the presence status record alone, and elsewhere an empty value stays empty.
        const bool flag = name == "DND" || (type == common::sirPresenceStatus &&
                                            (name == "Allow_FFT" || name == "Auto_Redirect"));
        // Null when the column holds a number, so the test below leaves numbers alone.
        auto* text = std::get_if<std::string>(&itemRow_.Record.Fields[i]);
        if (flag && text && text->empty()) *text = "N";
    }
    p_.InvokeIdentifier = InvokeOf(header);
    p_.EventObject = &itemRow_;
    // Kind (EventType), agent event and report of each record.
    struct TItemKind {
        uint16_t Type;
        // The event is kept apart from the kind because not all items are configuration data: the
        // service status goes out as an agent event of its own and uses that number as its kind
        // too.
        int32_t Kind, Event;
        const char *Debug, *Error;
    };
    static constexpr TItemKind kinds[] = {
        {common::sirEnvironmentProperty, 29, aeConfigurationData, "EnvironmentPropertyRecordEvent:", "EnvPropEvt:"},
        {common::sirMessageGroup, 47, aeConfigurationData, "MessageGroupRecordEvent:", "MsgGrpEvt:"},
        {common::sirMessageGroupItem, 48, aeConfigurationData, "MessageGroupItemRecordEvent:", "MsgGrpItemEvt:"},
        {common::sirPresenceStatus, 55, aeConfigurationData, "PresenceStatusRecordEvent:", "PresStatusEvt:"},
        {common::sirContactStatus, 56, aeConfigurationData, "ContactStatusRecordEvent:", "ContStatusEvt:"},
        {common::sirServiceStatus, aeServiceStatus, aeServiceStatus, "ServiceStatusRecordEvent:", "ServStatusEvt:"},
    };
    // The first row that matches raises its event and ends the method. A type without a row would
    // fill itemRow_ but raise nothing.
    for (const TItemKind& k : kinds) {
        if (k.Type != type) continue;
        p_.EventType = k.Kind;
        Raise(k.Event, TReport(k.Debug, k.Error));
        return;
    }
}

// The body after the record head is a component image, read into a fresh object that replaces the
// old one only when it was read whole. After a failed read, ServerInformation still returns the
// last good one.
void TICDAgent::DecodeServerInformation(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    auto information = std::make_unique<common::TICDServerInformation>();
    size_t consumed = 0;
    std::string error;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data()) + common::RecordHeaderSize;
    const TReport report("IICDProcessServerInformationEvent:", "SIE:");
    // The 8 taken off is the record head that the pointer above has skipped; both must stay in
    // step or the span would end outside the record.
    if (!common::ReadComponentImage(*information, std::span<const uint8_t>(bytes, record.size() - 8), consumed,
                                    error)) {
        Report(report, error);
        return;
    }
    // Unscrambled before the object is published, so neither the handler nor a later reader of
    // ServerInformation sees the scrambled form.
    information->CTUserPassword = common::DecodeText(information->CTUserPassword, common::kPasswordScrambleKey);
    // Frees the object of the previous event, so a pointer kept from that event is dead from here
    // on.
    serverInformation_ = std::move(information);
    p_.InvokeIdentifier = InvokeOf(header);
    p_.EventType = aeServerInformation;
    p_.EventObject = serverInformation_.get();
    Raise(aeServerInformation, report);
}

// Two parts make up the record: a fixed head with sender and type, then a component image with the
// text. userMessage_ is written after both have been read, so a bad image leaves the last message
// in place.
void TICDAgent::DecodeUserMessage(std::string_view record)
{
    common::TUserMessageEventHead head;
    if (!common::DecodeUserMessageEventHead(record, head) || head.Header.SubCode != common::rscData) return;
    const TReport report("IICDProcessUserTextMsgInfo:", "UTMIE:");
    common::TICDUsrTxtMsg message;
    size_t consumed = 0;
    std::string error;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data()) + common::UserMessageEventHeadSize;
    // The head decoder must have accepted the record first: the span's length is a subtraction
    // that would wrap on a record shorter than the head.
    if (!common::ReadComponentImage(message,
                                    std::span<const uint8_t>(bytes, record.size() - common::UserMessageEventHeadSize),
                                    consumed, error)) {
        Report(report, error);
        return;
    }
    // Cut to the 9 characters that TICDUserMessage promises for the sender.
    userMessage_.SenderReference = std::string(common::CutUtf8(head.SenderReference, 9));
    userMessage_.Value = head.MessageType;
    userMessage_.Text = std::move(message.Text);
    p_.InvokeIdentifier = InvokeOf(head.Header);
    p_.EventType = aeUserMessage;
    p_.EventObject = &userMessage_;
    Raise(aeUserMessage, report);
}

// Handles the logon reply and the logout reply, both raised as aeLogon; LoggedIn tells the handler
// which it was. A logout leaves early, so the long copy below runs for a logon alone.
void TICDAgent::DecodeLogon(std::string_view record)
{
    common::TAgentLogonRecord logon;
    if (!common::DecodeAgentLogonRecord(record, logon) || logon.Header.SubCode != common::rscData) return;
    // The logout reply clears the logon state but keeps the link's.
    if (logon.Header.RecordType == common::artAgentLogoff) ClearSessionState(false);
    // Set after the logout's clearing, so that the event carries this record's values.
    p_.InvokeIdentifier = InvokeOf(logon.Header);
    p_.EventType = aeLogon;
    p_.EventInstigator = logon.Instigator;
    if (logon.Header.RecordType == common::artAgentLogoff) {
        Raise(aeLogon, "LOE:");
        return;
    }
    // Set before the event, because the handler runs inside Raise and must already find the
    // session logged in. DecodePermissionSet also holds back most of its events until this is
    // true.
    p_.LoggedIn = true;
    // Login name, password and phone type are taken from the pending request, not from the reply,
    // so they stand for what the operator last sent.
    p_.LoginName = pendingLogon_.LoginName;
    p_.Password = pendingLogon_.Password;
    p_.ExtensionPhoneType = pendingLogon_.PhoneType;
    p_.ClientReference = logon.AgentReference;
    p_.Extension = logon.DeviceNumber;
    p_.MACAddress = logon.DeviceName;
    p_.DeviceDesc = logon.DeviceDescription;
    p_.PartitionIdentifier = logon.PartitionIdentifier;
    p_.PartitionDesc = logon.PartitionName;
    p_.CSSIdentifier = logon.CSSIdentifier;
    // The console reads these two texts up to the next field, past the
    // widths the shared codec gives them.
    p_.CSSDesc = common::GetFixedText(record, 339, 53);
    p_.Line_Index = logon.LineIndex;
    p_.FullName = logon.FullName;
    p_.DDI = logon.DDI;
    // Starts at byte 488 and is 42 bytes wide, so it takes in bytes 488 to 529.
    p_.VirtualDDI = common::GetFixedText(record, 488, 42);
    p_.Security = logon.SecurityLevel;
    p_.InternalDeviceDigits = logon.MaxIntDeviceDigits;
    p_.ExternalPrefix = logon.ExternalPrefix;
    p_.RemoteAccessNo = logon.RemoteNumber;
    p_.DeviceConfiguration = logon.DeviceConfiguration;
    p_.CallDeliveryMode = logon.CallDeliveryMode;
    p_.RemoteProcessing = logon.RemoteProcessing != 0;
    p_.DefaultForwardNoAnswerDelay = logon.ForwardNoAnswerDelay;
    p_.WebDirDefaultBranch = logon.WebDirBranch;
    p_.WebDirDefaultDept = logon.WebDirDepartment;
    p_.WebDirWindowsLogin = logon.WebDirWindowsLogin;
    p_.WebDirExtension = logon.WebDirExtension;
    // The order is the wire order: the place in this list is the bit number, from 0 for ICDInd to
    // 16 for BespokeAppInd. An entry put in the middle would shift the meaning of those behind it.
    bool* const bits[] = {&p_.ICDInd,         &p_.HotDeskingInd,       &p_.WEBInd,         &p_.SupervisorInd,
                          &p_.WallboardInd,   &p_.WallboardDisableInd, &p_.QueueStatusInd, &p_.SetNotReadyInd,
                          &p_.ForwardingChangeInd, &p_.ClearHeldCallsInd, &p_.ConsoleInd,  &p_.CampaignInd,
                          &p_.MailInd,        &p_.VoiceInd,            &p_.ScriptInd,      &p_.DisableCallControl,
                          &p_.BespokeAppInd};
    // With Indicators 0x409, bits 0, 3 and 10 are set, which turns on ICDInd, SupervisorInd and
    // ConsoleInd and turns the other fourteen off. Since each flag is written, none is left over
    // from an earlier logon; bits above 16 are ignored.
    for (size_t bit = 0; bit < std::size(bits); ++bit) *bits[bit] = (logon.Indicators >> bit) & 1u;
    Raise(aeLogon, "LIE:");
}

// Copies one of four record shapes into the common Event properties. Properties that a shape does
// not fill keep the value of an earlier event, so a handler should read just those that belong to
// the event it was given.
void TICDAgent::DecodeAgentRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    switch (header.RecordType) {
    case common::artAgentDetails: {
        common::TAgentDetailsRecord r;
        // A failed decode returns before the first property is changed; the other three cases keep
        // the same order.
        if (!common::DecodeAgentDetailsRecord(record, r)) return;
        p_.EventAgentReference = r.AgentReference;
        p_.EventName = r.FullName;
        // The location runs to the record's end.
        p_.EventLocation = common::GetFixedText(record, 69, 43);
        p_.EventType = aeAgent;
        break;
    }
    case common::artColleague: {
        common::TColleagueRecord r;
        if (!common::DecodeColleagueRecord(record, r)) return;
        p_.EventAgentReference = r.AgentReference;
        p_.EventName = r.FullName;
        p_.EventExtension = r.DeviceNumber;
        p_.EventStatusCode = r.Status;
        p_.EventIndicator = r.Supervision != 0;
        p_.EventItemType = r.ClientType;
        p_.EventType = aeColleague;
        break;
    }
    case common::artColleagueQueue: {
        common::TColleagueQueueRecord r;
        if (!common::DecodeColleagueQueueRecord(record, r)) return;
        p_.EventAgentReference = r.AgentReference;
        p_.EventQueueReference = r.QueueReference;
        p_.EventStatusCode = r.Status;
        p_.EventItemType = r.QueueType;
        p_.EventType = aeAgentCallQueue;
        break;
    }
    case common::artAgentState: {
        common::TAgentStateRecord r;
        if (!common::DecodeAgentStateRecord(record, r)) return;
        // No agent reference is stored for this record, so EventAgentReference still shows that of
        // an earlier event.
        p_.EventStatusCode = r.State;
        p_.EventInstigator = r.Instigator;
        p_.EventType = aeAgentStatus;
        break;
    }
    default: return;
    }
    p_.InvokeIdentifier = InvokeOf(header);
    // For these records EventType is also the number of the agent event; the same value picks the
    // report tag below, with agent status as the remaining case.
    const int32_t event = p_.EventType;
    Raise(event, event == aeAgent ? "AIE:" : event == aeColleague ? "COLIE:" : event == aeAgentCallQueue ? "ACQIE:" : "ASE:");
}

// Maps queue membership, queue and not-ready reason onto the same Event properties, but not in the
// same way, so the meaning of a property depends on the event.
void TICDAgent::DecodeQueueRecord(std::string_view record)
{
    common::TRecordHeader header;
    if (!common::DecodeRecordHeader(record, header) || header.SubCode != common::rscData) return;
    // Set in each case that reaches the end; the paths that leave it null return first.
    const char* tag = nullptr;
    switch (header.RecordType) {
    case common::qrtQueueMembership: {
        common::TQueueMembershipRecord r;
        if (!common::DecodeQueueMembershipRecord(record, r)) return;
        p_.EventQueueReference = r.QueueReference;
        p_.EventName = r.QueueName;
        // Here the status code is the member's status and the queue type goes to EventItemType. In
        // the queue record below, EventStatusCode holds the queue type instead.
        p_.EventStatusCode = r.Status;
        p_.EventInstigator = r.Instigator;
        p_.EventDataState = r.DataState;
        p_.EventItemType = r.QueueType;
        p_.EventPriority = r.SkillPriority;
        p_.EventType = aeAgentQueue;
        tag = "AQIE:";
        break;
    }
    case common::qrtQueue: {
        common::TQueueRecord r;
        if (!common::DecodeQueueRecord(record, r)) return;
        p_.EventQueueReference = r.QueueReference;
        p_.EventName = r.QueueName;
        p_.EventLocation = r.QueueLocation;
        p_.EventStatusCode = r.QueueType;
        p_.EventCompletion_Ind = r.Completion != 0;
        p_.EventCompletion_Timeout = r.CompletionTimeout;
        p_.EventCompletion_Required_1 = r.CompletionRequired1 != 0;
        p_.EventCompletion_Group_1 = r.CompletionGroup1;
        p_.EventCompletion_Required_2 = r.CompletionRequired2 != 0;
        p_.EventCompletion_Group_2 = r.CompletionGroup2;
        p_.EventCompletion_Required_3 = r.CompletionRequired3 != 0;
        p_.EventCompletion_Group_3 = r.CompletionGroup3;
        // Three values share one word. 0x02010003 gives instigator 2, data state 1 and item type
        // 3; bits 8 to 15 are not used.
        p_.EventInstigator = static_cast<int32_t>(r.StateWord >> 24);
        p_.EventDataState = static_cast<int32_t>((r.StateWord >> 16) & 0xFF);
        p_.EventItemType = static_cast<int32_t>(r.StateWord & 0xFF);
        p_.EventType = aeQueue;
        tag = "QIE:";
        break;
    }
    case common::qrtNotReadyReason: {
        common::TNotReadyReasonRecord r;
        if (!common::DecodeNotReadyReasonRecord(record, r)) return;
        // The agent reference property carries the reason's reference in this event, not an
        // agent's.
        p_.EventAgentReference = r.ReasonReference;
        // The description runs up to the data state.
        p_.EventDescription = common::GetFixedText(record, 18, 52);
        p_.EventDataState = r.DataState;
        p_.EventType = aeNotReadyReason;
        tag = "ANRE:";
        break;
    }
    default: return;
    }
    p_.InvokeIdentifier = InvokeOf(header);
    Raise(p_.EventType, tag);
}

// Publishes the whole forwarding record as the event object and repeats its instigator and data
// state in the properties.
void TICDAgent::DecodeAgentForwarding(std::string_view record)
{
    common::TAgentForwardRecord r;
    if (!common::DecodeAgentForwardRecord(record, r) || r.Header.SubCode != common::rscData) return;
    // From here on the values are read from the member, because the move has emptied the local.
    agentForwarding_ = std::move(r);
    p_.EventInstigator = agentForwarding_.Instigator;
    p_.EventDataState = agentForwarding_.DataState;
    p_.InvokeIdentifier = InvokeOf(agentForwarding_.Header);
    p_.EventType = aeAgentForwarding;
    p_.EventObject = &agentForwarding_;
    Raise(aeAgentForwarding, "AFE:");
}

// A reply record that goes out as an ordinary aeConfirmation, the same event as in DecodeAnswer.
// The handler matches it to its request by InvokeIdentifier and finds the answer in EventItemType
// and EventLocation.
void TICDAgent::DecodeSystemStatus(std::string_view record)
{
    common::TAgentLocationRecord r;
    if (!common::DecodeAgentLocationRecord(record, r) || r.Header.SubCode != common::rscReply) return;
    p_.InvokeIdentifier = InvokeOf(r.Header);
    p_.EventType = aeConfirmation;
    p_.EventItemType = r.DestinationKind;
    // The location runs to the record's end.
    p_.EventLocation = common::GetFixedText(record, 12, 44);
    Raise(aeConfirmation, "SSE:");
}

// Reports a module's version, taken from replies only.
void TICDAgent::DecodeClientVersion(std::string_view record)
{
    common::TModuleVersionRecord r;
    if (!common::DecodeModuleVersionRecord(record, r) || r.Header.SubCode != common::rscReply) return;
    p_.InvokeIdentifier = InvokeOf(r.Header);
    p_.EventType = aeClientVersion;
    // The event has no properties of its own for these values: the module's name is put in
    // EventLocation and its version in EventExtension.
    p_.EventLocation = r.Name;
    p_.EventExtension = r.Version;
    Raise(aeClientVersion, "CVE:");
}

// The body behind the head holds a component image with the call's details, then the data packets.
// The image is decoded here; the packets are left in packets_, from which the handler draws them
// one at a time through GetDataPacket.
void TICDAgent::DecodeCallInformation(std::string_view record)
{
    common::TCallInformationHead head;
    std::string_view body;
    if (!common::DecodeCallInformationRecord(record, head, body) || head.Header.SubCode != common::rscData) return;
    // The head's values are published before the image is read. If the image fails, these are
    // already new while the other call properties still describe the previous call, and no event
    // is raised.
    p_.CallCategory = head.Category;
    p_.CallStatus = head.Status;
    p_.CallInstance = head.Instance;
    p_.CallData = head.DataValue;
    p_.CallQueuedTime = head.QueuedTime;
    p_.CallCause = head.Cause;
    p_.CallPackets = head.PacketCount;
    // The packets are handed out only while the event's handler runs.
    struct TDropCursor {
        // The destructor runs on each way out: a failed image, an exception or the normal end. It
        // is needed because packets_ points into the received message, which need not exist after
        // the walk.
        TICDAgent& agent;
        ~TDropCursor()
        {
            agent.p_.CallPackets = 0;
            agent.packets_ = {};
        }
    } drop{*this};
    // Read into a new object first, so a broken image leaves CallData with the last complete call.
    auto data = std::make_unique<common::TICDAgentCallData>();
    size_t consumed = 0;
    std::string error;
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    const TReport report("IICDProcessAgentCallInfo:", "ACIE:");
    if (!common::ReadComponentImage(*data, std::span<const uint8_t>(bytes, body.size()), consumed, error)) {
        Report(report, error);
        return;
    }
    // Frees the object of the previous call. The reference below must be taken after this, as it
    // would otherwise refer to the old one.
    callData_ = std::move(data);
    const common::TICDAgentCallData& c = *callData_;
    p_.CallApplicationID = c.CallApplicationID;
    p_.CallIdentifier = c.CallIdentifier;
    p_.CallPort = c.CallPort;
    p_.CallTrunk = c.CallTrunk;
    p_.CallCLI = c.CallCLI;
    p_.CallDDI = c.CallDDI;
    p_.CallPriority = c.CallPriority;
    // The image's value is turned into a code that is never 0: anything nonzero becomes 1 and zero
    // becomes 2. CallOrigin follows the same rule.
    p_.CallType = c.CallType ? 1 : 2;
    p_.CallOrigin = c.CallOrigin ? 1 : 2;
    p_.CallSourceUnique = c.CallSourceUnique;
    p_.CallSourceData = c.CallSourceData;
    p_.CallDestinationUnique = c.CallDestinationUnique;
    p_.CallDestinationData = c.CallDestinationData;
    p_.CallLastSystemQueue = c.CallLastSystemQueue;
    p_.CallDDITag = c.CallDDITag;
    p_.CallCLITag = c.CallCLITag;
    p_.CallCLIRefData = c.CallCLIRefData;
    p_.CallFilterUnique = c.CallFilterUnique;
    p_.CallRoutingTag = c.CallRoutingTag;
    p_.CallInstigationData = c.CallInstigationData;
    p_.CallInstanceData = c.CallInstanceData;
    p_.CallResourceGroup = c.CallResourceGroup;
    // The packets start where the image ended. With a body of 300 bytes and 220 consumed by the
    // image, 80 bytes are left for GetDataPacket. This has to be set before the event is raised.
    packets_ = body.substr(consumed);
    Debug("Call, CallID=" + std::to_string(p_.CallIdentifier) + ", Status=" + std::to_string(p_.CallStatus));
    p_.EventType = aeCall;
    p_.InvokeIdentifier = InvokeOf(head.Header);
    p_.EventObject = callData_.get();
    Raise(aeCall, report);
}

// Replaces the permissions object and raises no agent event. The rows that fill the new object
// come later, through DecodePermissionSet.
void TICDAgent::DecodePermissionInformation(std::string_view record)
{
    common::TPermissionInformationRecord r;
    if (!common::DecodePermissionInformationRecord(record, r) || r.Header.SubCode != common::rscData) return;
    try {
        // The logon information starts a fresh extract; the logout
        // information leaves the session without one.
        permissions_.reset();
        // The old object is gone before the factory is called, so if the factory throws, the
        // session has no permissions and MaySee answers false.
        if (r.Take != 0 && permissionsFactory_)
            permissions_ = permissionsFactory_(r.CommunityReference, r.PermissionReference);
    } catch (const std::exception& e) {
        Error(Fields({"ICDProcessPermissionInfoEvent:", std::string("E:") + e.what()}));
    }
}

namespace {

// The community and permission sets: their kind and tag.
// Each reports a failure with its name on the debug sink.
struct TSetKind {
    // The search key, matched against the type in the head.
    uint16_t Type;
    int32_t Kind;
    // Used as the name on the debug sink; these records have no tag for the error sink.
    const char* Tag;
};

constexpr TSetKind PermissionSetKinds[] = {
    {213, 64, "CommunityDetailsEvent:"}, {214, 65, "CommunityElementsEvent:"},
    {215, 66, "CommunityItemsEvent:"},   {216, 67, "PermissionPropertiesEvent:"},
    {217, 69, "PermissionGroupsEvent:"}, {218, 70, "PermissionGroupItemsEvent:"},
    {219, 71, "PermissionGroupInstancesEvent:"},
};

}  // namespace

// Gives each row to the permissions object and then, where allowed, to the handler. Rows are kept
// even before the logon is complete, so sets that arrive early still count.
void TICDAgent::DecodePermissionSet(std::string_view record)
{
    common::TRecordSetReader reader;
    if (!reader.Open(record) || reader.Header().SubCode != common::rscData) return;
    const uint16_t type = reader.Header().RecordType;
    const TSetKind* kind = nullptr;
    for (const auto& k : PermissionSetKinds)
        if (k.Type == type) kind = &k;
    const common::TRecordSetLayout* layout = common::RecordSetLayout(type);
    if (!kind || !layout || static_cast<int32_t>(reader.Rows()) <= 0) return;
    setRow_.Layout = layout;
    // Permission properties are not the operator's to keep, and are
    // raised whether or not logged in; the other six only while logged in.
    const bool kept = type != common::cfrPermissionPropertySet;
    while (reader.Next(setRow_.Values)) {
        // Keeping comes before raising, so a handler that asks for rights during the event gets an
        // answer that includes this row.
        if (kept && permissions_) {
            try {
                permissions_->KeepRecord(*layout, setRow_.Values);
            } catch (const std::exception& e) {
                // Nothing is raised for this row, and the rest of the
                // record is skipped.
                Report(TReport(kind->Tag, nullptr), e.what());
                return;
            }
        }
        // Goes on instead of returning, because the rows that follow must still be kept although
        // none of them is raised.
        if (kept && !p_.LoggedIn) continue;
        p_.InvokeIdentifier = InvokeOf(reader.Header());
        p_.EventType = kind->Kind;
        p_.EventObject = &setRow_;
        // A failing handler stops the record, so the rows behind this one are not kept either.
        if (!Raise(aeConfigurationData, TReport(kind->Tag, nullptr))) return;
    }
}

// Reads its head by fixed offsets and its three references as texts with a one-byte length in
// front. The references are gathered in locals first, so a record cut short changes no property.
void TICDAgent::DecodeRecordChange(std::string_view record)
{
    // The record takes the rest of the message: its three references are
    // read from 16 on, whatever follows them.
    std::string references[3];
    size_t at = 16;
    for (std::string& reference : references) {
        // The first test keeps the subtraction in the second from wrapping. In a 20-byte record
        // with length byte 3 at 16, 3 bytes remain and the text fits; the next reference would
        // start at 20, which is the end, so the record is reported and dropped. The cast keeps
        // lengths above 127 from turning negative.
        if (at >= record.size() || record.size() - at - 1 < static_cast<uint8_t>(record[at])) {
            Report("RCE:", "the references run past the record");
            return;
        }
        const size_t length = static_cast<uint8_t>(record[at]);
        reference.assign(record.substr(at + 1, length));
        // Moves past the length byte and the text; an empty reference still takes its one byte.
        at += 1 + length;
    }
    p_.EventUniqueRef = std::move(references[0]);
    p_.EventSecondaryUniqueRef = std::move(references[1]);
    p_.EventTernaryUniqueRef = std::move(references[2]);
    // Tested after the references are stored, so a record with another sub code updates those
    // three properties but raises nothing.
    if (common::GetUInt16(record, 2) != common::rscData) return;
    p_.InvokeIdentifier = static_cast<int32_t>(common::GetUInt32(record, 4));
    // The changed item's type comes from the record itself, so EventType here is not the number of
    // the agent event.
    p_.EventType = common::GetUInt16(record, 8);
    p_.EventInstigator = common::GetUInt16(record, 10);
    p_.EventDataState = common::GetUInt16(record, 12);
    // The rights are brought up to date before the event, so a handler that checks them in
    // response to the change sees the new state.
    if (permissions_)
        permissions_->ProcessPermissionsChangeEvent(p_.EventType, p_.EventDataState, p_.EventUniqueRef,
                                                    p_.EventSecondaryUniqueRef, p_.EventTernaryUniqueRef);
    // No row comes with a change notice; the three references are what the handler has to find the
    // record by.
    p_.EventObject = nullptr;
    Raise(aeRecordChange, "RCE:");
}

// ---- data packets of a call ----

int32_t TICDAgent::GetDataPacket(int32_t& Kind, std::string& Label, std::string& Data)
{
    // Both are empty outside the call event, so a call made at another time fails here. The second
    // test also covers a count larger than the data: with 3 announced and 2 present, the third
    // call finds no bytes and returns Failed.
    if (p_.CallPackets <= 0 || packets_.empty()) return Failed;
    common::TDataPacket packet;
    // Starts at 0 on each call because the packets already read are cut off the front of packets_.
    size_t position = 0;
    if (!common::ReadDataPacket(packets_, position, packet)) {
        // A packet running past its record ends the packets.
        Error(Fields({"GetDataPacket.Exception", "E:packet runs past its record"}));
        // Cleared so that later calls fail at once and do not try the same broken packet again.
        packets_ = {};
        p_.CallPackets = 0;
        return Failed;
    }
    packets_.remove_prefix(position);
    // The caller's variables are written after a complete read; on Failed they keep what they
    // held.
    Kind = packet.Type;
    Label = std::move(packet.Label);
    Data = std::move(packet.Data);
    Debug("Label, Len=" + std::to_string(Label.size()) + ", X=" + Label);
    Debug("Data, Len=" + std::to_string(Data.size()) + ", X=" + Data);
    // When the announced number has been handed out, bytes that may follow are dropped and the
    // next call returns Failed.
    if (--p_.CallPackets == 0) packets_ = {};
    return Ok;
}

}  // namespace console
