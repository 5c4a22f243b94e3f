// TICDQuarnMultiSession: construction, link and logon state, invoke
// identifiers and the request senders. The receive walk is in
// TICDQuarnMultiSessionReceive.cpp.
#include "common/multisession/TICDQuarnMultiSession.h"

#include <cmath>
#include <stdexcept>

#include "common/LogText.h"
#include "common/TGenericIPClient.h"
#include "common/model/ClientTypes.h"
#include "common/multisession/TPermissionsList.h"
#include "common/platform/FireEvent.h"
#include "common/platform/IMessageLoop.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/ChangeRequestFields.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ExtSourceRequests.h"
#include "common/protocol/Security.h"

namespace common {

namespace {

// Enabling and disabling events share this record type. The record is 12 bytes long, and the flag
// is the single byte at offset 8.
constexpr uint16_t EnableEventType = 604;
constexpr uint16_t EnableEventSize = 12;
const char* const ServerDefaultsKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults";

// Double-quoted fields joined by commas, the form of every debug and error
// line of the session.
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const std::string& f : fields) {
        // Testing the line instead of an index is enough, because even an empty first field leaves
        // two quotes behind. Fields({"CEE:", ""}) gives "CEE:","" and an empty list gives an empty
        // line. Quotes inside a field are copied as they are, so a field that is itself a finished
        // line ends up nested.
        if (!line.empty()) line += ',';
        line += '"';
        line += f;
        line += '"';
    }
    return line;
}

// Gives the enumerator's own name for the log lines. SocketError casts a plain integer to the enum
// before calling this, so a value outside the listed cases is also reported as eeLookup.
const char* ErrorName(TErrorEvent kind)
{
    switch (kind) {
    case eeGeneral: return "eeGeneral";
    case eeSend: return "eeSend";
    case eeReceive: return "eeReceive";
    case eeConnect: return "eeConnect";
    case eeDisconnect: return "eeDisconnect";
    case eeAccept: return "eeAccept";
    default: return "eeLookup";
    }
}

// ---- request layouts ----

enum class F : uint8_t {
    Text,      // Width characters in Width + 1 bytes
    Password,  // as Text, scrambled
    Int32,
    Int16,
    Byte,      // an integer, or the first character of a text
    Date,      // the whole-day part of a date-time, float64
    Time,      // the fractional part of a date-time, float64
    Const16,   // Width is the value
    Phone16,   // 1, 2 or 3; any other value 1
};

// One entry of a record layout. Name is the key looked up in the caller's TRequestValues, and
// Offset counts bytes from the start of the record. Width counts characters for Text and Password,
// is the value itself for Const16, and stays 0 for the other kinds, which ignore it.
struct TField {
    const char* Name;
    uint16_t Offset;
    F Kind;
    uint16_t Width = 0;
};

// The state a request needs before it may go out. SendRequest checks it before it draws an invoke
// identifier, so a refused request uses up no number.
enum class TNeed : uint8_t { Connected, LoggedIn, ConnectedAndLoggedIn };

// Describes one request: its record type, its size, the state it needs and how its body is made.
// Either Fields or Build supplies the body. When Build is set, BuildRecord ignores Fields and
// Size, while Type still answers RequestRecordType.
struct TLayout {
    TICDRequest Request;
    uint16_t Type;
    uint16_t Size;
    TNeed Need;
    std::vector<TField> Fields;
    // Families with a codec of their own in common/protocol: built there.
    std::string (*Build)(uint32_t invoke, const TRequestValues& values) = nullptr;
};

// Reads a value as text. An integer becomes its decimal form, so 42 gives "42". A missing name or
// a floating-point value gives an empty text rather than an error.
std::string TextOf(const TRequestValues& values, const char* name)
{
    const auto it = values.find(name);
    if (it == values.end()) return {};
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return std::to_string(*i);
    return {};
}

// Reads a value as a whole number. A float loses its fraction toward zero, so 7.9 gives 7. Callers
// narrow the 64-bit result to the width of their own field, which drops the higher bits of larger
// values.
int64_t NumberOf(const TRequestValues& values, const char* name)
{
    const auto it = values.find(name);
    if (it == values.end()) return 0;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return *i;
    if (const auto* d = std::get_if<double>(&it->second)) return static_cast<int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&it->second)) {
        try {
            // stoll accepts a leading number and ignores what follows, so "12abc" gives 12. Text
            // without a leading number, or one too large for 64 bits, throws and ends as 0 below.
            return s->empty() ? 0 : std::stoll(*s);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

// Reads a date-time as days, with the time of day in the fraction. An integer counts as a whole
// day. Unlike NumberOf, this does not parse text: a text value gives 0.
double DateTimeOf(const TRequestValues& values, const char* name)
{
    const auto it = values.find(name);
    if (it == values.end()) return 0;
    if (const auto* d = std::get_if<double>(&it->second)) return *d;
    if (const auto* i = std::get_if<int64_t>(&it->second)) return static_cast<double>(*i);
    return 0;
}

// Serves both environment property requests, whose records are encoded by the same function. Name,
// unique reference and type are filled for either one.
std::string BuildEnvironmentProperty(uint16_t type, uint32_t invoke, const TRequestValues& v)
{
    TEnvironmentPropertyRequest q;
    q.InvokeId = invoke;
    q.Property_Name = TextOf(v, "PropertyName");
    q.Property_Unique = TextOf(v, "PropertyUnique");
    // Only the amend request, 168, carries data, value and description. For the delete request,
    // 169, these members keep the defaults of the structure.
    if (type == 168) {
        q.Property_Data = TextOf(v, "PropertyData");
        q.Property_Value = static_cast<int32_t>(NumberOf(v, "PropertyValue"));
        q.Property_Description = TextOf(v, "PropertyDescription");
    }
    q.Property_Type = TextOf(v, "PropertyType");
    return EncodeEnvironmentPropertyRequest(type, q);
}

// The table behind SendRequest and RequestRecordType. It is built on the first call and never
// changed afterwards, so pointers into it stay valid. A request without an entry here cannot be
// sent. Offsets must leave room for Width + 1 bytes of text: AgentUniqueRef at 10 with width 9
// fills bytes 10 to 19, and the next field starts at 20. Numbers sit on multiples of their size,
// which explains small gaps, such as LoginName ending at byte 68 and LoginType starting at 72.
const std::vector<TLayout>& Layouts()
{
    using N = TNeed;
    static const std::vector<TLayout> layouts = {
        {TICDRequest::ClientRemoteLogon, 27, 128, N::ConnectedAndLoggedIn,
         {{"LoginType", 8, F::Int16}, {"AgentUniqueRef", 10, F::Text, 9}, {"Extension", 20, F::Text, 40},
          {"Flag", 61, F::Byte}, {"DeviceOptions", 62, F::Phone16}, {"LoginName", 64, F::Text, 40},
          {"Password", 105, F::Password, 20}}},
        {TICDRequest::ClientRemoteLogout, 28, 64, N::ConnectedAndLoggedIn,
         {{"", 8, F::Const16, ctOther}, {"AgentUniqueRef", 10, F::Text, 9}, {"LoginName", 20, F::Text, 40}}},
        {TICDRequest::AmendAgentDetails, 34, 496, N::LoggedIn,
         {{"AgentUniqueRef", 8, F::Text, 9}, {"PermissionUnique", 18, F::Text, 9}, {"LoginName", 28, F::Text, 40},
          {"LoginType", 72, F::Int32}, {"Password", 76, F::Password, 20}, {"FullName", 97, F::Text, 50},
          {"ForwardNoAnswerDelay", 232, F::Int32}, {"ExternalPrefix", 236, F::Text, 40},
          {"RemoteNumber", 277, F::Text, 40}, {"WebDirDefaultBranch", 400, F::Text, 9},
          {"WebDirDefaultDept", 410, F::Text, 9}, {"WebDirWindowsLogin", 420, F::Text, 30},
          {"WebDirExtension", 451, F::Text, 40}, {"DeviceOptions", 492, F::Int32}}},
        {TICDRequest::AmendQueueDetails, 41, 132, N::LoggedIn,
         {{"QueueUniqueRef", 8, F::Text, 9}, {"QueueName", 18, F::Text, 30}, {"DistributionType", 50, F::Int16},
          {"PriorityRouting", 52, F::Byte}, {"WrapupInd", 53, F::Byte}, {"WrapupTime", 56, F::Int32},
          {"AutoUnavailableInd", 60, F::Byte}, {"HoldRecallTimer", 64, F::Int32},
          {"CamponRecallTimer", 68, F::Int32}, {"TransferRecallTimer", 72, F::Int32},
          {"ParkRecallTimer", 76, F::Int32}, {"AnswerDelay", 80, F::Int32}, {"CompletionInd", 84, F::Byte},
          {"CompletionTimeOut", 88, F::Int32}, {"CompletionLevel", 92, F::Int32},
          {"CompletionRequired1", 96, F::Byte}, {"CompletionGroup1", 97, F::Text, 9},
          {"CompletionRequired2", 107, F::Byte}, {"CompletionGroup2", 108, F::Text, 9},
          {"CompletionRequired3", 118, F::Byte}, {"CompletionGroup3", 119, F::Text, 9}}},
        {TICDRequest::AmendFilterItem, 49, 704, N::LoggedIn,
         {{"QueueUniqueRef", 8, F::Text, 9}, {"FilterItemUniqueRef", 28, F::Text, 9}, {"FilterType", 40, F::Int32},
          {"FilterDescription", 44, F::Text, 50}, {"FilterItemData", 100, F::Text, 40},
          {"RouteTag", 141, F::Text, 30}, {"FilterPriority", 172, F::Int32}, {"DataContent", 180, F::Text, 255},
          {"Salutation", 436, F::Text, 255}, {"ResourceGroupUnique", 692, F::Text, 9}}},
        {TICDRequest::AmendSystemDevice, 51, 160, N::LoggedIn,
         {{"DeviceUniqueRef", 8, F::Text, 9}, {"DeviceIdentifier", 18, F::Text, 40}, {"DeviceType", 60, F::Int32},
          {"ResourceGroupUnique", 64, F::Text, 9}, {"AccessGroupUnique", 74, F::Text, 9},
          {"SyncID", 84, F::Text, 36}, {"PartitionID", 121, F::Text, 36}}},
        {TICDRequest::DeleteSystemDevice, 52, 20, N::LoggedIn, {{"DeviceUniqueRef", 8, F::Text, 9}}},
        {TICDRequest::AmendDefaultDetails, 53, 568, N::LoggedIn,
         {{"SecurityLevel", 8, F::Int32}, {"AutoUnavailable", 12, F::Byte}, {"AnswerDelay", 16, F::Int32},
          {"WrapupTime", 20, F::Int32}, {"AutoAvailable", 24, F::Byte}, {"MusicOnHold", 25, F::Byte},
          {"MainDeviceGroup", 26, F::Text, 40}, {"ExternalPrefix", 67, F::Text, 20},
          {"DefaultForwardDelay", 88, F::Int32}, {"VoiceMailFWDDest", 92, F::Text, 40},
          {"VoiceLocation", 133, F::Text, 40}, {"QueuePriorityInd", 174, F::Byte},
          {"DefaultFilterPriority", 176, F::Int32}, {"ConsoleAnswerDelay", 180, F::Int32},
          {"LowDiskThreshold", 184, F::Int32}, {"DefaultServiceUnique", 188, F::Text, 9},
          {"DataAnswerDelay", 200, F::Int32}, {"CampaignServerName", 204, F::Text, 50},
          {"WebCollabServerName", 255, F::Text, 50}, {"WebChatServerName", 306, F::Text, 50},
          {"InboundScriptServerName", 357, F::Text, 50}, {"WebDirectoryServerName", 408, F::Text, 50},
          {"MinIntDeviceDigitSize", 460, F::Int32}, {"MaxIntDeviceDigitSize", 464, F::Int32},
          {"ResourceGroupUnique", 468, F::Text, 9}, {"AccessGroupUnique", 478, F::Text, 9},
          {"DefaultBHDeviceType", 488, F::Text, 5}, {"DefaultBHDeviceNumber", 494, F::Text, 9},
          {"FACCode", 504, F::Text, 17}, {"CMCCode", 522, F::Text, 17},
          {"ExternalInternationalPrefix", 540, F::Text, 20}, {"ExternalAreaCode", 561, F::Text, 5}}},
        {TICDRequest::AmendDirGroupDetails, 109, 116, N::Connected,
         {{"GroupUniqueRef", 8, F::Text, 9}, {"GroupName", 18, F::Text, 30}, {"GroupDescription", 49, F::Text, 50},
          {"GroupType", 100, F::Text, 5}, {"GroupLocation", 106, F::Text, 9}}},
        {TICDRequest::AmendQueueOverflow, 131, 92, N::LoggedIn,
         {{"QueueUniqueRef", 8, F::Text, 9}, {"OverflowType", 20, F::Int32},
          {"OverflowDestinationType", 40, F::Int32}, {"OverflowDestination", 44, F::Text, 40},
          {"OverflowData", 88, F::Int32}}},
        {TICDRequest::AmendBusinessHours, 140, 136, N::LoggedIn,
         {{"QueueUniqueRef", 8, F::Text, 9}, {"BHUniqueRef", 18, F::Text, 9}, {"BHIUniqueRef", 28, F::Text, 9},
          {"ReasonUniqueRef", 38, F::Text, 9}, {"DayType", 48, F::Int32}, {"DayDesc", 52, F::Text, 10},
          {"BreakDate", 64, F::Date}, {"FromTime", 72, F::Time}, {"ToTime", 80, F::Time},
          {"DestinationType", 88, F::Int32}, {"Destination", 92, F::Text, 40}}},
        {TICDRequest::DeleteBusinessHours, 141, 28, N::LoggedIn,
         {{"BHUniqueRef", 8, F::Text, 9}, {"BHIUniqueRef", 18, F::Text, 9}}},
        {TICDRequest::AmendEnvironmentProperty, 168, 368, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) { return BuildEnvironmentProperty(168, i, v); }},
        {TICDRequest::DeleteEnvironmentProperty, 169, 368, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) { return BuildEnvironmentProperty(169, i, v); }},
        {TICDRequest::AmendExtSourceDetails, 611, 80, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             // The values are matched to the structure's members by position, here and in the
             // builders below. Nearly all of them are texts, so two swapped entries would still
             // compile and put the data in the wrong fields.
             return EncodeExtSourceDetailsRequest({i, TextOf(v, "SourceUniqueRef"), TextOf(v, "SourceDescription"),
                                                   TextOf(v, "SourceDataAccess"), TextOf(v, "SourceActive"),
                                                   TextOf(v, "SourceType")});
         }},
        {TICDRequest::AmendExtSourceMapping, 613, 336, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             return EncodeExtSourceMappingRequest(
                 {i, TextOf(v, "SourceMappingUniqueRef"), TextOf(v, "SourceUniqueRef"),
                  TextOf(v, "SourceMappingDescription"), TextOf(v, "SourceTable"), TextOf(v, "SourceProperty"),
                  TextOf(v, "DestinationTable"), TextOf(v, "DestinationProperty"), TextOf(v, "DefaultValue"),
                  TextOf(v, "DirectionType")});
         }},
        {TICDRequest::DeleteExtSourceMapping, 614, 28, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             // The reference request has room for a second reference. Deleting a mapping needs
             // only the mapping's own, so the last member is left empty.
             return EncodeReferenceRequest(614, {i, TextOf(v, "SourceMappingUniqueRef"), {}});
         }},
        {TICDRequest::AmendExtSourceProperty, 615, 328, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             return EncodeExtSourcePropertyRequest(
                 {i, TextOf(v, "SourceUniqueRef"), TextOf(v, "PropertyName"), TextOf(v, "PropertyData")});
         }},
        {TICDRequest::AmendExtSourceRuleDetails, 617, 84, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             return EncodeExtSourceRuleRequest({i, TextOf(v, "SourceUniqueRef"), TextOf(v, "SourceRuleUniqueRef"),
                                                TextOf(v, "RuleName"), TextOf(v, "ContactType"),
                                                TextOf(v, "BLFInd")});
         }},
        {TICDRequest::AmendExtSourceRuleGroup, 619, 44, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             return EncodeExtSourceRuleGroupRequest({i, TextOf(v, "SourceUniqueRef"),
                                                     TextOf(v, "SourceRuleUniqueRef"),
                                                     TextOf(v, "DirectoryGroupUniqueRef"),
                                                     static_cast<int32_t>(NumberOf(v, "MaxRecords"))});
         }},
        {TICDRequest::AmendExtSourceRuleItem, 621, 352, N::LoggedIn, {},
         [](uint32_t i, const TRequestValues& v) {
             return EncodeExtSourceRuleItemRequest({i, TextOf(v, "SourceUniqueRef"),
                                                    TextOf(v, "SourceRuleUniqueRef"),
                                                    static_cast<int32_t>(NumberOf(v, "RuleSeq")),
                                                    TextOf(v, "PropertyName"), TextOf(v, "PropertyValue"),
                                                    TextOf(v, "RuleOperator")});
         }},
    };
    return layouts;
}

// Searches the table from the front and returns the first match, or null when the request has no
// layout. Callers must test for null and do not own the result.
const TLayout* LayoutOf(TICDRequest request)
{
    for (const TLayout& l : Layouts())
        if (l.Request == request) return &l;
    return nullptr;
}

// Turns a layout and the caller's values into the finished bytes of one record. Names the caller
// left out are not reported: their fields get an empty text, 0, or the default of their kind.
std::string BuildRecord(const TLayout& layout, uint32_t invoke, const TRequestValues& values)
{
    if (layout.Build) return layout.Build(invoke, values);
    TRequestFieldWriter w(layout.Type, invoke, layout.Size);
    for (const TField& f : layout.Fields) {
        switch (f.Kind) {
        case F::Text: w.Text(f.Offset, f.Width + 1u, TextOf(values, f.Name)); break;
        case F::Password:
            // Scrambling comes before writing, so the field's Width + 1 bytes have to hold the
            // scrambled text and not the plain one.
            w.Text(f.Offset, f.Width + 1u, EncodeText(TextOf(values, f.Name), kPasswordScrambleKey));
            break;
        case F::Int32: w.Int32(f.Offset, static_cast<int32_t>(NumberOf(values, f.Name))); break;
        case F::Int16: w.Int16(f.Offset, static_cast<uint16_t>(NumberOf(values, f.Name))); break;
        case F::Byte: {
            const auto it = values.find(f.Name);
            uint8_t byte = 0;
            if (it != values.end()) {
                // A text contributes the code of its first character, while a number contributes
                // its own value. The text "1" is therefore written as 49 and the integer 1 as 1. A
                // missing name or an empty text gives 0.
                if (const auto* s = std::get_if<std::string>(&it->second))
                    byte = s->empty() ? 0 : static_cast<uint8_t>((*s)[0]);
                else
                    byte = static_cast<uint8_t>(NumberOf(values, f.Name));
            }
            w.Byte(f.Offset, byte);
            break;
        }
        // Date and Time split one kind of value. For 45000.75 a Date field gets 45000.0 and a Time
        // field gets 0.75, both as 8-byte floats.
        case F::Date: w.Float64(f.Offset, std::trunc(DateTimeOf(values, f.Name))); break;
        case F::Time: {
            const double d = DateTimeOf(values, f.Name);
            // trunc rounds toward zero, so a negative date-time leaves a negative fraction. The
            // absolute value keeps the time of day positive: -1.25 gives 0.25.
            w.Float64(f.Offset, std::fabs(d - std::trunc(d)));
            break;
        }
        // The value comes from the table and not from the caller, which is why the entry's name is
        // empty. The remote logout uses this to write ctOther at offset 8.
        case F::Const16: w.Int16(f.Offset, f.Width); break;
        case F::Phone16: {
            const int64_t phone = NumberOf(values, f.Name);
            // The range is tested on the 64-bit number before narrowing. Otherwise 65538 would
            // shrink to 2 and pass as a valid phone type instead of becoming 1.
            w.Int16(f.Offset, static_cast<uint16_t>(phone >= 1 && phone <= 3 ? phone : 1));
            break;
        }
        }
    }
    return w.Record();
}

}  // namespace

// Tells which record type a request is sent as, for instance 49 for AmendFilterItem. The result is
// 0 when the request has no layout.
uint16_t RequestRecordType(TICDRequest request)
{
    const TLayout* layout = LayoutOf(request);
    return layout ? layout->Type : 0;
}

TICDQuarnMultiSession::TICDQuarnMultiSession() : loop_(IMessageLoop::Current())
{
    // The session is bound to the loop of the thread that constructs it. Without a loop the
    // constructor throws before a client exists, so nothing has to be undone.
    if (loop_ == nullptr) throw std::logic_error("TICDQuarnMultiSession needs the message loop of its thread");
    client_ = std::make_unique<TGenericIPClient>();
    client_->SetWriteMessageFormatType(mftDWORD);
    client_->SetWriteMessageFormatSize(4);
    client_->SetReadMessageFormatType(mftDWORD);
    client_->SetReadMessageFormatSize(4);
    // The handlers hold a bare pointer to this session, so they must not run after it is gone. The
    // destructor detaches them for that reason.
    client_->OnConnInfoEvent = [this](TGenericIPClient*, TConnInfo state) { LinkState(static_cast<int32_t>(state)); };
    client_->OnSocketErrorEvent = [this](TGenericIPClient*, TErrorEvent kind) { SocketError(kind); };
    client_->OnReceiveEvent = [this](TGenericIPClient*, const void* data, uint32_t size) {
        // The view copies nothing and points straight at the client's bytes, with the length given
        // explicitly, so zero bytes inside a record do not cut it short.
        ClientReceiveEvent(std::string_view(static_cast<const char*>(data), size));
    };
    client_->OnDebugEvent = [this](TGenericIPClient*, const std::string& text) { Debug(text); };
}

TICDQuarnMultiSession::~TICDQuarnMultiSession()
{
    if (client_) {
        // The handlers are detached before the disconnect. In the other order, a state change
        // reported during Disconnect would enter LinkState and raise events from a session that is
        // being destroyed.
        client_->OnConnInfoEvent = nullptr;
        client_->OnSocketErrorEvent = nullptr;
        client_->OnReceiveEvent = nullptr;
        client_->OnDebugEvent = nullptr;
        client_->Disconnect();
    }
}

// The link calls and request senders change the session's state and the invoke counter without a
// lock. They call this first to insist on the thread that owns the loop.
void TICDQuarnMultiSession::AssertLoop(const char* what) const
{
    loop_->AssertOwnerThread(what);
}

// Listeners receive only the event code and read the details from the session's properties.
// Callers therefore have to update p_ before raising.
void TICDQuarnMultiSession::Raise(int32_t event)
{
    FireEvent(OnICDClientEvent, event);
}

void TICDQuarnMultiSession::Debug(const std::string& text)
{
    FireEvent(OnICDDebugEvent, text);
}

void TICDQuarnMultiSession::Error(const std::string& text)
{
    FireEvent(OnICDErrorEvent, text);
}

// Returns false when there is no client or the client does not take the record. True says only
// that the client accepted it, not that the server has answered.
bool TICDQuarnMultiSession::SendRecord(const std::string& record)
{
    return client_ && client_->Send(record.data(), static_cast<uint32_t>(record.size()));
}

// Numbers are handed out in rising order. Reset leaves the counter alone, so they continue across
// reconnects, and a number drawn for a record that then fails to send is not reused.
int32_t TICDQuarnMultiSession::GetNextInvokeID()
{
    AssertLoop("TICDQuarnMultiSession.GetNextInvokeID");
    return ++invokeCounter_;
}

// ---- link ----

int32_t TICDQuarnMultiSession::ICDConnect(int32_t addressType, const std::string& serverName, uint16_t port)
{
    AssertLoop("TICDQuarnMultiSession.ICDConnect");
    try {
        // Connected is set by LinkState when the client reports the link, not by this method. A
        // result of ResultOk therefore does not yet mean that p_.Connected is true.
        if (!client_ || p_.Connected) return 1;
        const int32_t result = client_->Connect(addressType, serverName, port);
        // Callers can tell an unresolved server name from other failures. Every other result of
        // the client is folded into 1.
        return result == TGenericIPClient::ResultOk || result == TGenericIPClient::ResultNotResolved ? result : 1;
    } catch (const std::exception& e) {
        Error(Fields({"ICDConnect:", std::string("E:") + e.what()}));
        return 1;
    }
}

int32_t TICDQuarnMultiSession::ICDDisconnect()
{
    AssertLoop("TICDQuarnMultiSession.ICDDisconnect");
    try {
        if (!client_) return 1;
        // The session's state is not touched here. It is cleared in LinkState once the client
        // reports that the link has changed.
        return client_->Disconnect();
    } catch (const std::exception& e) {
        Error(Fields({"ICDDisconnect:", std::string("E:") + e.what()}));
        return 1;
    }
}

// Takes over each change of the client's connection state. Any state other than ciConnected ends
// the logon as well as the link, because Reset(true) clears both.
void TICDQuarnMultiSession::LinkState(int32_t state)
{
    try {
        if (state == ciConnected) {
            p_.Connected = true;
            p_.ServerName = client_->MachineAddress();
            p_.ServerPort = client_->MachinePort();
            p_.ReasonCode = 0;
        } else {
            Reset(true);
            // Reset does not touch the reason code, so it is set here: 0 for connected, 3 for
            // disconnected and 2 for any other state. It must be in place before the event is
            // raised, since listeners read it then.
            p_.ReasonCode = state == ciDisconnected ? 3 : 2;
        }
        Raise(iceLinkState);
        // Link changes are logged through the error event, successful connections included, so a
        // line there does not by itself mean a failure.
        Error(Fields({"CCIE:", "Info:" + std::to_string(state)}));
    } catch (const std::exception& e) {
        Error(Fields({"CCIE:", "Info:" + std::to_string(state), std::string("E:") + e.what()}));
    }
}

void TICDQuarnMultiSession::SocketError(int32_t kind)
{
    // Built outside the try block because the catch handler below needs the text as well.
    const std::string text = Fields({"QuarnMultiSession", "ClientErrorEvent", ErrorName(static_cast<TErrorEvent>(kind))});
    try {
        Debug(text);
        Error(Fields({"CEE:", "Err:" + text}));
        // Only a failed connect or disconnect reaches listeners as a link event, with reason 1 or
        // 4. The other kinds are just logged. Connected and the logon stay as they are, since
        // clearing them belongs to LinkState.
        if (kind == eeConnect) {
            p_.ServerName.clear();
            p_.ServerPort = 0;
            p_.ReasonCode = 1;
            Raise(iceLinkState);
        } else if (kind == eeDisconnect) {
            p_.ReasonCode = 4;
            Raise(iceLinkState);
        }
    } catch (const std::exception& e) {
        Error(Fields({"CEE:", "Err:" + text, std::string("E:") + e.what()}));
    }
}

// Returns the session to its state before logon. With link set, the server address and the
// connected flag go too; without it the link stays usable for another logon. The reason code and
// the invoke counter are left alone in both cases.
void TICDQuarnMultiSession::Reset(bool link)
{
    if (link) {
        p_.ServerName.clear();
        p_.ServerPort = 0;
        p_.Connected = false;
    }
    // The logon, the agent's texts, the call's numbers and the event's
    // texts and codes go; the event's references, item type, priority,
    // completion data and the agent's indicators stay until the next record
    // that carries them.
    p_.LoggedIn = false;
    p_.RemoteProcessing = false;
    p_.LoginName.clear();
    p_.Password.clear();
    p_.FullName.clear();
    p_.EventAgentReference.clear();
    p_.EventQueueReference.clear();
    p_.EventName.clear();
    p_.EventLocation.clear();
    p_.EventExtension.clear();
    p_.EventDescription.clear();
    // The default phone type is 1 and not 0, the same value a Phone16 field falls back to when a
    // request gives none in range.
    p_.ExtensionPhoneType = 1;
    p_.CallCategory = 0;
    p_.CallStatus = 0;
    p_.CallInstance = 0;
    p_.CallData = 0;
    p_.CallType = 0;
    p_.CallOrigin = 0;
    p_.CallQueuedTime = 0;
    p_.CallCause = 0;
    p_.DefaultForwardNoAnswerDelay = 0;
    p_.EventStatusCode = 0;
    p_.InvokeIdentifier = 0;
    p_.EventType = 0;
    p_.EventInstigator = 0;
    p_.EventDataState = 0;
    p_.EventIndicator = false;
    eventObject_ = std::monostate{};
    // A registration that is still waiting for its answer is forgotten together with the logon it
    // was meant to start.
    pendingRegistration_ = 0;
    ownAgent_.clear();
    permissions_.reset();
}

// ---- logon ----

bool TICDQuarnMultiSession::LoadServiceClientAccount(TRegistry& registry)
{
    // False means only that the key could not be opened. Once it is open the result is true, even
    // if neither value is found.
    if (!registry.OpenKey(ServerDefaultsKey, false)) return false;
    std::string text;
    // A missing or empty value leaves the current account member as it was, so an incomplete key
    // does not wipe a name or password already set. The stored password is scrambled and is
    // decoded before it is kept.
    if (registry.ReadString("Service Client Name", text) && !text.empty()) ServiceClientName = text;
    if (registry.ReadString("Service Client Password", text) && !text.empty())
        ServiceClientPassword = DecodeText(text, kPasswordScrambleKey);
    registry.CloseKey();
    return true;
}

// Sends the service registration that starts a logon. A result of 0 means the request went out;
// LoggedIn is not set here. invokeId becomes 0 when sending fails, but keeps its old value when
// there is no link or an exception is caught.
int32_t TICDQuarnMultiSession::ICDLogon(int32_t& invokeId)
{
    AssertLoop("TICDQuarnMultiSession.ICDLogon");
    try {
        if (!client_ || !p_.Connected) return 1;
        const int32_t id = GetNextInvokeID();
        std::string record;
        // The server compares the account as it stands in the record with
        // its own setting unscrambled.
        AppendServiceRegistrationRequest(record, {{627, rscRequest, static_cast<uint32_t>(id)},
                                                  ServiceClientName, ServiceClientPassword, 1});
        if (!SendRecord(record)) {
            invokeId = 0;
            return 1;
        }
        // The password is masked by a fixed text, so neither its content nor its length shows up
        // in the debug output.
        Debug(Fields({"ICDLogon", "ServiceRegistration", "Name:" + ServiceClientName, "Password:****",
                      "IID:" + std::to_string(id)}));
        // Remembered only after a successful send, so a failed attempt leaves no registration
        // pending.
        pendingRegistration_ = id;
        invokeId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(Fields({"ICDLogon:", std::string("E:") + e.what()}));
        return 1;
    }
}

int32_t TICDQuarnMultiSession::ICDLogoff(int32_t& invokeId)
{
    AssertLoop("TICDQuarnMultiSession.ICDLogoff");
    try {
        if (!client_ || !p_.LoggedIn) return 1;
        const int32_t id = GetNextInvokeID();
        std::string record;
        // The same record as in ICDLogon, with 0 instead of 1 as its last member, which turns the
        // registration into a logoff. The session's logon state is not changed here.
        AppendServiceRegistrationRequest(record, {{627, rscRequest, static_cast<uint32_t>(id)},
                                                  ServiceClientName, ServiceClientPassword, 0});
        if (!SendRecord(record)) {
            invokeId = 0;
            return 1;
        }
        invokeId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(Fields({"ICDLogoff:", std::string("E:") + e.what()}));
        return 1;
    }
}

int32_t TICDQuarnMultiSession::ICDEnableEvent(int32_t& invokeId, uint8_t flag)
{
    AssertLoop("TICDQuarnMultiSession.ICDEnableEvent");
    try {
        if (!client_ || !p_.Connected) return 1;
        // The caller's identifier is 0 on success as well as on failure. The number drawn on the
        // next line travels only inside the record, so callers cannot use invokeId to match an
        // answer.
        invokeId = 0;
        TRequestFieldWriter w(EnableEventType, static_cast<uint32_t>(GetNextInvokeID()), EnableEventSize);
        w.Byte(8, flag);
        return SendRecord(w.Record()) ? 0 : 1;
    } catch (const std::exception& e) {
        Error(Fields({"ICDEnableEvent:", std::string("E:") + e.what()}));
        return 1;
    }
}

int32_t TICDQuarnMultiSession::ICDDisableEvent(int32_t& invokeId, uint8_t flag)
{
    AssertLoop("TICDQuarnMultiSession.ICDDisableEvent");
    try {
        // Disabling needs a logon, whereas ICDEnableEvent needs only the link. Record type, size
        // and the position of the flag are the same in both.
        if (!client_ || !p_.LoggedIn) return 1;
        invokeId = 0;
        TRequestFieldWriter w(EnableEventType, static_cast<uint32_t>(GetNextInvokeID()), EnableEventSize);
        w.Byte(8, flag);
        return SendRecord(w.Record()) ? 0 : 1;
    } catch (const std::exception& e) {
        Error(Fields({"ICDDisableEvent:", std::string("E:") + e.what()}));
        return 1;
    }
}

// ---- requests ----

int32_t TICDQuarnMultiSession::SendRequest(TICDRequest request, int32_t& invokeId, const TRequestValues& values)
{
    AssertLoop("TICDQuarnMultiSession.SendRequest");
    const bool dirGroup = request == TICDRequest::AmendDirGroupDetails;
    try {
        const TLayout* layout = LayoutOf(request);
        if (layout == nullptr) return 1;
        bool allowed = client_ != nullptr;
        switch (layout->Need) {
        case TNeed::Connected: allowed = allowed && p_.Connected; break;
        case TNeed::LoggedIn: allowed = allowed && p_.LoggedIn; break;
        case TNeed::ConnectedAndLoggedIn: allowed = allowed && p_.Connected && p_.LoggedIn; break;
        }
        if (!allowed) {
            // A directory group request that is not allowed returns 2 and clears invokeId. For
            // every other request the result is 1 and the caller's identifier stays untouched.
            if (dirGroup) {
                invokeId = 0;
                return 2;
            }
            return 1;
        }
        const int32_t id = GetNextInvokeID();
        if (!SendRecord(BuildRecord(*layout, static_cast<uint32_t>(id), values))) {
            invokeId = 0;
            return 1;
        }
        invokeId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(Fields({"SendRequest:", std::string("E:") + e.what()}));
        return 1;
    }
}

int32_t TICDQuarnMultiSession::ICDGetConfigurationInfo(int32_t& invokeId, int32_t configurationType,
                                                       const std::string& key, int32_t maxRecords)
{
    // The single key goes into the first of three key slots and the other two stay empty.
    return ICDGetConfigurationInfoEx(invokeId, configurationType, key, {}, {}, maxRecords);
}

int32_t TICDQuarnMultiSession::ICDGetConfigurationInfoEx(int32_t& invokeId, int32_t configurationType,
                                                         const std::string& text1, const std::string& text2,
                                                         const std::string& text3, int32_t maxRecords)
{
    AssertLoop("TICDQuarnMultiSession.ICDGetConfigurationInfo");
    try {
        if (!client_ || !p_.LoggedIn) return 1;
        TConfigFetchRequest request;
        // The number is drawn straight into the header and read back from there after sending, so
        // the identifier given to the caller is the one in the record.
        request.Header = {cfrConfigFetch, rscRequest, static_cast<uint32_t>(GetNextInvokeID())};
        request.ConfigurationType = configurationType;
        request.MaxRecords = maxRecords;
        request.Keys[0] = text1;
        request.Keys[1] = text2;
        request.Keys[2] = text3;
        std::string record;
        AppendConfigFetchRequest(record, request);
        if (!SendRecord(record)) {
            invokeId = 0;
            return 1;
        }
        invokeId = static_cast<int32_t>(request.Header.InvokeId);
        return 0;
    } catch (const std::exception& e) {
        Error(Fields({"ICDGetConfigurationInfo:", std::string("E:") + e.what()}));
        return 1;
    }
}

}  // namespace common
