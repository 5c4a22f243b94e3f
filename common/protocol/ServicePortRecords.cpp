/*
 * Encodes and decodes the records exchanged on the service port: confirmations, failures, server
 * status, texts, registry requests, configuration and statistics. Encoders write a header and body
 * through TWriter and end with Finish; decoders walk the same fields in the same order through
 * TReader, whose calls report whether the bytes sufficed. Most decoders go through CheckRecord,
 * which ties the length field to the bytes given. The configuration pair takes its field order
 * from one shared table, while the other pairs repeat theirs by hand and must be changed together.
 */
#include "common/protocol/ServicePortRecords.h"

#include "common/protocol/PortRecordIO.h"

#include <cstring>
#include <type_traits>

namespace common {

namespace {

using TWriter = TPortWriter;
using TReader = TPortReader;

// The header of a record of the given type whose length field matches the
// bytes given (at least `minSize`).
bool CheckRecord(const uint8_t* bytes, size_t size, uint16_t type, size_t minSize, TReader& r)
{
    // The reader must be fresh and cover the same bytes: the header is decoded by a separate
    // reader, and r is then moved past it, so the caller continues at the body. The length must
    // equal size exactly, and the sign test has to precede the cast.
    TServicePortHeader h;
    if (size < minSize || !DecodeServicePortHeader(bytes, size, h)) return false;
    if (h.EventType != type || h.Length < 0 || static_cast<size_t>(h.Length) != size) return false;
    return r.Skip(ServicePortHeaderSize);
}

}  // namespace

// Reads 4 + 2 + 2 + 4 = 12 bytes and does not compare Length with size. A failure part way can
// leave the first fields already set.
bool DecodeServicePortHeader(const uint8_t* bytes, size_t size, TServicePortHeader& header)
{
    TReader r(bytes, size);
    return r.I32(header.Length) && r.U16(header.EventType) && r.U16(header.SubKind) && r.U32(header.InvokeId);
}

TServicePortBytes EncodeConfirmation(uint32_t invokeId)
{
    TServicePortBytes out;
    TWriter w(out);
    // The length argument is 0 because the total is not known before the body is written.
    // CheckRecord accepts a record only when that field equals the final byte count.
    w.Header(0, etConfirmation, 1, invokeId);
    w.U16(0);
    w.U16(0);
    return w.Finish();
}

TServicePortBytes EncodeFailure(uint32_t invokeId, uint16_t code)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, etFailure, 1, invokeId);
    // The code takes the place of the first of the two zero words in a confirmation, directly
    // after the header, where DecodeFailure reads it.
    w.U16(code);
    w.U16(0);
    return w.Finish();
}

// The kind follows the four zero bytes of a plain confirmation and is 32 bits wide here, against
// 16 bits in a registry request. The value starts at offset 20, so an integer record has 24 bytes
// and a yes/no record 21.
TServicePortBytes EncodeConfirmationValue(uint32_t invokeId, const TRegistryValue& value)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, etConfirmation, 1, invokeId);
    w.U16(0);
    w.U16(0);
    w.U32(value.Kind);
    switch (value.Kind) {
    case rvkInteger: w.I32(value.Integer); break;
    case rvkYesNo: w.U8(value.YesNo ? 1 : 0); break;
    default: {
        // The text up to a zero byte it may hold, then the terminator.
        const std::string_view text(value.Text.c_str());
        w.Bytes(text);
        // An empty text is sent as two zero bytes, any other with one. DecodeConfirmationValue
        // stops at the first zero and accepts what follows it.
        if (text.empty()) w.U8(0);
        w.U8(0);
        break;
    }
    }
    return w.Finish();
}

// Integer and yes/no values must end the record exactly; a text needs only a terminator within it.
// By the time an unknown kind is refused, value has already been reset and given its Kind.
bool DecodeConfirmationValue(const uint8_t* bytes, size_t size, TRegistryValue& value)
{
    TReader r(bytes, size);
    uint32_t kind = 0;
    if (!CheckRecord(bytes, size, etConfirmation, 20, r) || !r.Skip(4) || !r.U32(kind)) return false;
    value = TRegistryValue{};
    value.Kind = static_cast<uint16_t>(kind);
    // Tests the full 32-bit kind, not the shortened copy in value.Kind, so a known kind plus
    // 0x10000 is refused instead of passing as that kind.
    switch (kind) {
    case rvkText: {
        if (r.Left() == 0) return false;
        const auto* start = reinterpret_cast<const char*>(r.Here());
        const size_t len = strnlen(start, r.Left());
        if (len == r.Left()) return false;  // no terminator
        value.Text.assign(start, len);
        return true;
    }
    case rvkInteger: return r.I32(value.Integer) && r.Left() == 0;
    case rvkYesNo: return r.Bool(value.YesNo) && r.Left() == 0;
    default: return false;
    }
}

bool DecodeFailure(const uint8_t* bytes, size_t size, uint16_t& code)
{
    TReader r(bytes, size);
    return CheckRecord(bytes, size, etFailure, 16, r) && r.U16(code);
}

TServicePortBytes EncodeServerStatus(const TServerStatusRecord& status)
{
    TServicePortBytes out;
    TWriter w(out);
    // The status itself travels in the header's sub-kind, not in the body, and the invoke
    // identifier is 0.
    w.Header(0, etServerStatus, status.Status, 0);
    w.U16(status.Reason);
    w.U16(0);
    w.F64(status.NextStart);
    w.U32(0);
    w.U32(0);
    return w.Finish();
}

bool DecodeServerStatus(const uint8_t* bytes, size_t size, TServerStatusRecord& status)
{
    TReader r(bytes, size);
    TServicePortHeader h;
    // The header is decoded a second time because CheckRecord keeps its own copy and the status
    // sits in SubKind. The two zero words at the end of the body are not read back.
    if (!CheckRecord(bytes, size, etServerStatus, ServerStatusRecordSize, r) ||
        !DecodeServicePortHeader(bytes, size, h))
        return false;
    status.Status = h.SubKind;
    return r.U16(status.Reason) && r.Skip(2) && r.F64(status.NextStart);
}

TServicePortBytes EncodeTextRecord(uint16_t eventType, uint32_t invokeId, std::string_view text)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, eventType, 0, invokeId);
    w.Counted(text);
    return w.Finish();
}

// Passes the record's own event type to CheckRecord, so any type is accepted and only the length
// is really tested; a caller that expects a certain type has to compare it itself.
bool DecodeTextRecord(const uint8_t* bytes, size_t size, std::string& text)
{
    TReader r(bytes, size);
    TServicePortHeader h;
    if (!DecodeServicePortHeader(bytes, size, h)) return false;
    return CheckRecord(bytes, size, h.EventType, 16, r) && r.Counted(text) && r.Left() == 0;
}

// Fills Header, Key and ValueName before judging the value kind, so after BadValueKind the caller
// still has the invoke identifier and the names. Header.Length is not compared with size here.
TRegistryDecodeResult DecodeRegistryRequest(const uint8_t* bytes, size_t size, TRegistryRequest& request)
{
    TReader r(bytes, size);
    if (size < RegistryRequestSize || !DecodeServicePortHeader(bytes, size, request.Header))
        return TRegistryDecodeResult::TooShort;
    // The results of this skip and the three reads after it are ignored, so the size test above
    // has to cover them; RegistryRequestSize must grow with any field added to this part.
    r.Skip(ServicePortHeaderSize);
    r.Fixed(request.Key, RegistryKeyField);
    r.Fixed(request.ValueName, RegistryNameField);
    uint16_t kind = 0;
    r.U16(kind);
    request.Value = TRegistryValue{};
    request.Value.Kind = kind;
    // The kind is checked for every sub-kind, not just for a write, and relies on rvkYesNo being
    // the highest known value.
    if (kind > rvkYesNo) return TRegistryDecodeResult::BadValueKind;
    // Only a write carries a value; for other sub-kinds Value holds the kind and its defaults.
    if (request.Header.SubKind != rskWrite) return TRegistryDecodeResult::Ok;
    switch (kind) {
    case rvkInteger:
        return r.I32(request.Value.Integer) ? TRegistryDecodeResult::Ok : TRegistryDecodeResult::TooShort;
    case rvkYesNo:
        return r.Bool(request.Value.YesNo) ? TRegistryDecodeResult::Ok : TRegistryDecodeResult::TooShort;
    default: {
        const auto* start = reinterpret_cast<const char*>(r.Here());
        // A text without a terminator is accepted and ends with the record, unlike in
        // DecodeConfirmationValue. No bytes left gives an empty text, whereas a missing integer or
        // yes/no value is TooShort.
        request.Value.Text.assign(start, strnlen(start, r.Left()));
        return TRegistryDecodeResult::Ok;
    }
    }
}

// The kind is written for every sub-kind because the decoder reads it as part of the fixed
// portion. A text is cut at its first zero byte and gets a single terminator, even when empty.
TServicePortBytes EncodeRegistryRequest(uint16_t subKind, uint32_t invokeId, std::string_view key,
                                        std::string_view valueName, const TRegistryValue& value)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, etRegistry, subKind, invokeId);
    w.Fixed(key, RegistryKeyField);
    w.Fixed(valueName, RegistryNameField);
    w.U16(value.Kind);
    if (subKind == rskWrite) {
        switch (value.Kind) {
        case rvkInteger: w.I32(value.Integer); break;
        case rvkYesNo: w.U8(value.YesNo ? 1 : 0); break;
        default:
            w.Bytes(std::string_view(value.Text.c_str()));
            w.U8(0);
            break;
        }
    }
    return w.Finish();
}

TServicePortBytes EncodeHeaderOnly(uint16_t eventType, uint16_t subKind, uint32_t invokeId)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, eventType, subKind, invokeId);
    return w.Finish();
}

// One table for both directions: the order of its rows is the order of the fields in the record,
// so inserting, removing or moving a row changes the wire layout. Key and value name identify a
// row together, since "Server Name" appears under two keys. The list is built on the first call
// and the reference stays valid afterwards.
const std::vector<TConfigField>& ConfigurationFields()
{
    using F = TServiceConfigurationFields;
    using K = TConfigRegistryKind;
    static const char* const defaults = "Defaults";
    static const char* const server = "Server\\Defaults";
    static const char* const logging = "Server\\Runtime Logging";
    static const char* const pbx = "Server\\Host PBX Configuration";
    static const char* const calendar = "Server\\Calendar Settings";
    static const std::vector<TConfigField> fields = {
        {defaults, "CT Link Properties", &F::CTLinkProperties},
        {defaults, "CT Driver Name", &F::CTDriverName},
        {defaults, "CT User Name", &F::CTUserName},
        {defaults, "CT User Password", &F::CTUserPassword},
        {defaults, "Server Name", &F::ServerName},
        {defaults, "Server Port No.", &F::ServerPortNo, true},
        {defaults, "Voice Server Name", &F::VoiceServerName},
        {defaults, "Voice Server Port No.", &F::VoiceServerPortNo},
        {defaults, "Service Port No.", &F::ServicePortNo},
        {defaults, "Client Installation Path", &F::ClientInstallationPath},
        {server, "Automatic Server Start", &F::AutomaticServerStart},
        {server, "Automatic Server Restart", &F::AutomaticServerRestart},
        {server, "Automatic Server Start Delay", &F::AutomaticServerStartDelay},
        {server, "Automatic Server Restart Delay", &F::AutomaticServerRestartDelay},
        {server, "Internal Call Arrival Delay", &F::InternalCallArrivalDelay},
        {server, "External Call Arrival Delay", &F::ExternalCallArrivalDelay},
        {pbx, "Call Arrival Mode", &F::CallArrivalMode, false, K::ArrivalMode},
        {pbx, "Reallocation Transfer Mode", &F::ReallocationTransferMode, false, K::TransferMode},
        {pbx, "Enable Park Hold", &F::EnableParkHold},
        {pbx, "Gateway Voice Enable", &F::GatewayVoiceEnable},
        {pbx, "Voice Device Overflow", &F::VoiceDeviceOverflow},
        {logging, "Logging File Name", &F::LoggingFileName},
        {logging, "Main Process", &F::MainProcess},
        {logging, "Router Process", &F::RouterProcess},
        {logging, "Database Process", &F::DatabaseProcess},
        {logging, "Communications Process", &F::CommunicationsProcess},
        {logging, "CTI Feed", &F::CTIFeed},
        {logging, "Recording Process", &F::RecordingProcess},
        {logging, "Messaging Process", &F::MessagingProcess},
        {logging, "Presence Management", &F::PresenceManagement},
        {logging, "Calendar Process", &F::CalendarProcess},
        {logging, "Logging No Of Files", &F::LoggingNoOfFiles},
        {logging, "Logging Lines Per File", &F::LoggingLinesPerFile},
        {logging, "Service Logging File Name", &F::ServiceLoggingFileName},
        {calendar, "Server Name", &F::CalendarServerName},
        {calendar, "Server Port No.", &F::CalendarServerPortNo, true},
        {calendar, "Keep Alive Retries", &F::CalendarKeepAliveRetries},
        {calendar, "Keep Alive Interval", &F::CalendarKeepAliveInterval},
        {calendar, "Connection Retries", &F::CalendarConnectionRetries},
        {calendar, "Connection Interval", &F::CalendarConnectionInterval},
    };
    return fields;
}

TServicePortBytes EncodeConfigurationRecord(uint16_t subKind, uint32_t invokeId,
                                            const TServiceConfigurationFields& f)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, etRegistry, subKind, invokeId);
    for (const auto& field : ConfigurationFields()) {
        // The member's type selects the wire form: a counted text, 4 bytes for a 32-bit integer (2
        // when Wire16 is set), 2 for a 16-bit one and a single byte for the rest. With Wire16 only
        // the low half is sent, so 70000 goes out as 4464.
        std::visit(
            [&](auto member) {
                const auto& v = f.*member;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>)
                    w.Counted(v);
                else if constexpr (std::is_same_v<V, int32_t>)
                    field.Wire16 ? w.U16(static_cast<uint16_t>(v)) : w.I32(v);
                else if constexpr (std::is_same_v<V, uint16_t>)
                    w.U16(v);
                else
                    w.U8(static_cast<uint8_t>(v));
            },
            field.Member);
    }
    return w.Finish();
}

// Stops at the first field that does not fit; fields before it keep their new values and
// fieldsRead tells how many there were. True means the whole table was read. Event type, length
// field and bytes after the last field are not examined.
bool DecodeConfigurationRecord(const uint8_t* bytes, size_t size, TServiceConfigurationFields& f, int* fieldsRead)
{
    TReader r(bytes, size);
    int n = 0;
    if (fieldsRead) *fieldsRead = 0;
    if (!r.Skip(ServicePortHeaderSize)) return false;
    for (const auto& field : ConfigurationFields()) {
        const bool ok = std::visit(
            [&](auto member) {
                auto& v = f.*member;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    return r.Counted(v);
                } else if constexpr (std::is_same_v<V, int32_t>) {
                    if (!field.Wire16) return r.I32(v);
                    // A 16-bit port replaces the low half of its field.
                    uint16_t low = 0;
                    if (!r.U16(low)) return false;
                    // The high half comes from what f held before the call: with 0x00010000 in the
                    // field and 8080 (0x1F90) on the wire the result is 0x00011F90, or 73616.
                    // Fields must therefore be initialised, with a zero high half if the plain
                    // port number is wanted.
                    v = static_cast<int32_t>((static_cast<uint32_t>(v) & 0xFFFF0000u) | low);
                    return true;
                } else if constexpr (std::is_same_v<V, uint16_t>) {
                    return r.U16(v);
                } else if constexpr (std::is_same_v<V, bool>) {
                    return r.Bool(v);
                } else {
                    return r.U8(v);
                }
            },
            field.Member);
        if (!ok) break;
        ++n;
    }
    if (fieldsRead) *fieldsRead = n;
    return n == static_cast<int>(ConfigurationFields().size());
}

TServicePortBytes EncodeCustomStatistics(uint32_t invokeId, const TCustomStatisticsRecord& s)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, etCustomStatistics, 0, invokeId);
    w.U32(0);
    w.U8(s.CTLinkActive);
    w.U8(s.ConfigDatabaseActive);
    w.U8(s.LoggingDatabaseActive);
    w.U8(s.ClientServerActive);
    w.I32(s.ActiveCalls);
    return w.Finish();
}

// Reads 4 skipped bytes, four flags and one integer, and nothing may remain. The fields are stored
// directly into s, so a failure can leave it partly changed.
bool DecodeCustomStatistics(const uint8_t* bytes, size_t size, TCustomStatisticsRecord& s)
{
    TReader r(bytes, size);
    return CheckRecord(bytes, size, etCustomStatistics, CustomStatisticsRecordSize, r) && r.Skip(4) &&
           r.Bool(s.CTLinkActive) && r.Bool(s.ConfigDatabaseActive) && r.Bool(s.LoggingDatabaseActive) &&
           r.Bool(s.ClientServerActive) && r.I32(s.ActiveCalls) && r.Left() == 0;
}

// Lays out a fixed part, one entry per queue, an end mark of -1 and the totals. The totals are
// gathered while the queues are written, which works because they come last. The five single bytes
// leave what follows unaligned: the first queue starts at 12 + 96 + 5 + 8 = 121.
TServicePortBytes EncodeStatistics(uint32_t invokeId, const TStatisticsRecord& s)
{
    TServicePortBytes out;
    TWriter w(out);
    w.Header(0, etStatistics, 0, invokeId);
    w.I32(s.RoutingTimerEvents);
    w.I32(s.PostedRoutingEvents);
    w.I32(s.JournalEntries);
    for (int i = 0; i < 6; ++i) w.I32(0);  // fields 4 to 9
    w.I32(s.ClientConnections);
    w.I32(s.OpenCallHistory);
    w.I32(s.TelephonyCalls);
    w.I32(s.DataCalls);
    w.I32(s.VoiceEvents);
    w.I32(s.RuntimeEvents);
    w.I32(s.OutstandingCTRequests);
    for (int i = 0; i < 5; ++i) w.I32(0);  // fields 17 to 21
    w.I32(s.LoggedOnICDAgents);
    w.I32(s.LoggedOnOtherAgents);
    w.I32(0);
    w.U8(s.CTLinkActive);
    w.U8(s.ConfigDatabaseActive);
    w.U8(s.LoggingDatabaseActive);
    w.U8(s.ClientServerActive);
    w.U8(s.VoiceClientConnected);
    w.I32(s.AvailableAgentDevices);
    w.I32(s.AvailableOperatorDevices);
    TStatisticsSummary sum;
    // Counts a queue under kind 1 or kind 5 with its calls.
    auto countKind = [&sum](int32_t kind, int32_t calls) {
        (kind == 5 ? sum.Kind5Queues : sum.Kind1Queues) += 1;
        (kind == 5 ? sum.Kind5Calls : sum.Kind1Calls) += calls;
    };
    for (const auto& q : s.Queues) {
        int32_t kind = 0, flag = 0, a = q.ValueA, b = q.ValueB, c = q.ValueC;
        switch (q.Type) {
        case TStatisticsQueueType::ICD:
            // A flagged queue keeps its kind on the wire but is counted only in the flagged
            // totals. With definition 14 and ValueA 3, a set OptionBit0 gives kind 5, flag 0 and
            // adds 3 to Kind5Calls; a clear one gives kind 5, flag 1 and adds 3 to FlaggedCalls.
            kind = q.DefinitionNumber == 14 ? 5 : 1;
            flag = q.OptionBit0 ? 0 : 1;
            if (flag == 1) {
                ++sum.FlaggedQueues;
                sum.FlaggedCalls += a;
            } else {
                countKind(kind, a);
            }
            break;
        case TStatisticsQueueType::Console:
            // The default is the reverse of the ICD case: only definition 15 gives kind 1,
            // anything else kind 5, and the flag stays 0.
            kind = q.DefinitionNumber == 15 ? 1 : 5;
            countKind(kind, a);
            break;
        case TStatisticsQueueType::Script:
            kind = 3;
            // ValueC is sent as 0 for a script queue. Its ValueA still goes out in the entry but
            // enters no call total.
            c = 0;
            ++sum.ScriptQueues;
            break;
        }
        w.I32(kind);
        w.Counted(q.Reference);
        w.I32(a);
        w.I32(b);
        w.I32(c);
        w.I32(flag);
    }
    // Ends the queue list, which has no count in front. A new kind must not be -1, or the decoder
    // would stop there.
    w.I32(-1);
    w.I32(s.SystemWaitingCalls);
    w.I32(s.SystemActiveCalls);
    w.I32(sum.Kind1Queues);
    w.I32(sum.FlaggedQueues);
    w.I32(sum.Kind1Calls);
    w.I32(sum.FlaggedCalls);
    w.I32(0);
    w.I32(0);
    w.I32(sum.Kind5Queues);
    w.I32(sum.Kind5Calls);
    w.I32(sum.ScriptQueues);
    w.I32(s.VoicePortsInUse);
    return w.Finish();
}

// The head is collected in a local and handed over only on full success, while entries and sum are
// written in place and may hold partial results after a failure. The queues go into entries;
// head->Queues is not filled from them.
bool DecodeStatistics(const uint8_t* bytes, size_t size, std::vector<TStatisticsQueueEntry>& entries,
                      TStatisticsSummary& sum, TStatisticsRecord* head)
{
    TReader r(bytes, size);
    if (!CheckRecord(bytes, size, etStatistics, 12, r)) return false;
    TStatisticsRecord h;
    int32_t skipped = 0;
    uint8_t link = 0, config = 0, logging = 0, server = 0, voice = 0;
    // Fields 1 to 24 (24 integers), 25 to 29 (five bytes), 30 and 31.
    const bool fields = r.I32(h.RoutingTimerEvents) && r.I32(h.PostedRoutingEvents) && r.I32(h.JournalEntries) &&
                        r.Skip(6 * 4) && r.I32(h.ClientConnections) && r.I32(h.OpenCallHistory) &&
                        r.I32(h.TelephonyCalls) && r.I32(h.DataCalls) && r.I32(h.VoiceEvents) &&
                        r.I32(h.RuntimeEvents) && r.I32(h.OutstandingCTRequests) && r.Skip(5 * 4) &&
                        r.I32(h.LoggedOnICDAgents) && r.I32(h.LoggedOnOtherAgents) && r.I32(skipped) &&
                        r.U8(link) && r.U8(config) && r.U8(logging) && r.U8(server) && r.U8(voice) &&
                        r.I32(h.AvailableAgentDevices) && r.I32(h.AvailableOperatorDevices);
    if (!fields) return false;
    // The flags were read as plain bytes, so any non-zero value counts as true.
    h.CTLinkActive = link != 0;
    h.ConfigDatabaseActive = config != 0;
    h.LoggingDatabaseActive = logging != 0;
    h.ClientServerActive = server != 0;
    h.VoiceClientConnected = voice != 0;
    entries.clear();
    // Each pass either consumes an entry, meets the end mark or fails for lack of bytes, so a
    // record without the mark cannot loop forever.
    for (;;) {
        TStatisticsQueueEntry e;
        if (!r.I32(e.Kind)) return false;
        if (e.Kind == -1) break;
        if (!r.Counted(e.Reference) || !r.I32(e.ValueA) || !r.I32(e.ValueB) || !r.I32(e.ValueC) || !r.I32(e.Flag))
            return false;
        entries.push_back(std::move(e));
    }
    int32_t zero = 0;
    // The order must match the end of EncodeStatistics, including the two zero integers between
    // the flagged and the kind 5 totals. Bytes left over fail the record.
    const bool ok = r.I32(h.SystemWaitingCalls) && r.I32(h.SystemActiveCalls) && r.I32(sum.Kind1Queues) &&
                    r.I32(sum.FlaggedQueues) && r.I32(sum.Kind1Calls) && r.I32(sum.FlaggedCalls) && r.I32(zero) &&
                    r.I32(zero) && r.I32(sum.Kind5Queues) && r.I32(sum.Kind5Calls) && r.I32(sum.ScriptQueues) &&
                    r.I32(h.VoicePortsInUse) && r.Left() == 0;
    if (ok && head != nullptr) *head = std::move(h);
    return ok;
}

}  // namespace common
