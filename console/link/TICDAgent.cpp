/*
 * Keeps the operator's session with the server on top of a TCP client. The constructor hooks the
 * client's events to the session; the connection and error handlers bring p_ up to date before
 * they raise an agent event, so the owner's handler reads current values. Rows of downloaded
 * configuration data find their fields here by column name, with the place of a find remembered
 * between rows. Whether a server can be reached is tested by a probe thread, whose results come
 * back as tasks on the session's loop. Those tasks hold a weak reference taken from self_ and do
 * nothing once the session is gone.
 */
#include "console/link/TICDAgent.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "common/TGenericIPClient.h"
#include "common/platform/FireEvent.h"
#include "common/platform/IMessageLoop.h"
#include "common/protocol/ClientRecords.h"
#include "console/link/TEnumServerThread.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

namespace {

// Gives nullptr for a kind without a name here; ClientErrorEvent then leaves the name out of its
// line.
const char* ErrorKindName(common::TErrorEvent kind)
{
    switch (kind) {
    case common::eeGeneral: return "eeGeneral";
    case common::eeSend: return "eeSend";
    case common::eeReceive: return "eeReceive";
    case common::eeConnect: return "eeConnect";
    case common::eeDisconnect: return "eeDisconnect";
    case common::eeAccept: return "eeAccept";
    default: return nullptr;
    }
}

// The next value of a counter as a 32-bit signed integer; 0 means "no
// request", so the wrap skips it.
int32_t Advance(int32_t& counter)
{
    // The sum is made unsigned because signed overflow is undefined. After 2147483647 the counter
    // goes on at -2147483648 and climbs to -1; the next step would be 0 and gives 1 instead.
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
    if (counter == 0) counter = 1;
    return counter;
}

}  // namespace

std::string TICDAgent::Fields(std::initializer_list<std::string_view> fields)
{
    std::string line;
    for (std::string_view f : fields) {
        if (!line.empty()) line += ',';
        line += Quoted(f);
    }
    return line;
}

namespace {

// Whether a layout's field name is the column's, read no further than the
// column's length and one.
bool NameIs(const char* name, std::string_view column)
{
    // For a column of 4 characters at most 5 are read: a longer field name measures 5 and fails, a
    // shorter one fails by its own length, and memcmp runs only on equal lengths.
    return ::strnlen(name, column.size() + 1) == column.size() && std::memcmp(name, column.data(), column.size()) == 0;
}

// Where this thread last found a column in a layout (the layouts are the
// codec's own tables, kept for the program's life): each field of each
// downloaded row is read by its name, mostly by the same few names from the
// same text, so a find is checked against the one field it remembers before
// the layout is read from its start.
struct TColumnFind {
    const void* Layout = nullptr;
    const char* Column = nullptr;
    size_t Size = 0;
    size_t Index = 0;
};

// Two columns that land on the same slot overwrite each other, which costs a new scan but not a
// wrong answer.
constexpr size_t ColumnFinds = 64;

// Returns the slot for this layout and column, which may be empty or hold another find, so the
// caller must compare it. The key uses the address of the column's text, not its characters. Each
// thread has its own table, so no lock is needed.
TColumnFind& RecentColumnFind(const void* layout, std::string_view column)
{
    thread_local std::array<TColumnFind, ColumnFinds> finds;
    const auto key = reinterpret_cast<uintptr_t>(layout) ^ (reinterpret_cast<uintptr_t>(column.data()) * 31u);
    return finds[(key ^ (key >> 7) ^ (key >> 13)) % ColumnFinds];
}

// The value of the named column of a row in its layout's order: the first
// field of that name.
template <class Layout, class Values>
const typename Values::value_type* Column(const Layout* layout, const Values& values, std::string_view column)
{
    // The result points into `values` and lasts no longer than they do; nullptr means no layout,
    // no such column, or a row too short to hold it.
    if (!layout) return nullptr;
    TColumnFind& recent = RecentColumnFind(layout, column);
    // The remembered field was the first of this name in this layout when
    // found; the name checked again, it still is.
    if (recent.Layout == layout && recent.Column == column.data() && recent.Size == column.size() &&
        recent.Index < layout->Fields.size() && NameIs(layout->Fields[recent.Index].Name, column))
        return recent.Index < values.size() ? &values[recent.Index] : nullptr;
    // Stops at the shorter of layout and row. A column that is not found leaves the slot as it
    // was, so asking for it again scans again.
    for (size_t i = 0; i < layout->Fields.size() && i < values.size(); ++i)
        if (NameIs(layout->Fields[i].Name, column)) {
            recent = {layout, column.data(), column.size(), i};
            return &values[i];
        }
    return nullptr;
}

// As Column, the field's place kept for the column's name: found in the
// layout when the layout is not the one it was found in.
template <class Layout, class Values>
const typename Values::value_type* ColumnAt(const Layout* layout, const Values& values, std::string_view column,
                                            TColumnPlace& place)
{
    // `place` remembers the layout but not the column, so each place must be used for one column
    // name: with another name and the same layout it would give the first column's value.
    if (!layout) return nullptr;
    if (place.Layout != layout) {
        // The field count stands for "not there", so a missing column is not searched for again.
        // With 5 fields it is kept as 5, and a row of 5 values then gives nullptr below. This
        // relies on a row having no more values than its layout has fields.
        size_t index = layout->Fields.size();
        for (size_t i = 0; i < layout->Fields.size(); ++i)
            if (NameIs(layout->Fields[i].Name, column)) {
                index = i;
                break;
            }
        place = {layout, index};
    }
    return place.Index < values.size() ? &values[place.Index] : nullptr;
}

// A missing column and one that holds a number both give an empty text; nothing is converted. A
// caller that must tell these from an empty field has to use the Find methods.
std::string TextOf(const common::TSetValue* value)
{
    const auto* s = value ? std::get_if<std::string>(value) : nullptr;
    return s ? *s : std::string();
}

// As TextOf: a missing column or a text gives 0, even if the text consists of digits.
int64_t NumberOf(const common::TSetValue* value)
{
    const auto* n = value ? std::get_if<int64_t>(value) : nullptr;
    return n ? *n : 0;
}

}  // namespace

const common::TSetValue* TConfigSetRow::Find(std::string_view column) const { return Column(Layout, Values, column); }

// The caller keeps `place` from row to row, so the layout is searched once and later rows go
// straight to the index.
const common::TSetValue* TConfigSetRow::FindPlace(std::string_view column, TColumnPlace& place) const
{
    return ColumnAt(Layout, Values, column, place);
}

std::string TConfigSetRow::Text(std::string_view column) const { return TextOf(Find(column)); }

int64_t TConfigSetRow::Number(std::string_view column) const { return NumberOf(Find(column)); }

const common::TSetValue* TConfigItemRow::Find(std::string_view column) const
{
    return Column(Layout, Record.Fields, column);
}

const common::TSetValue* TConfigItemRow::Find(std::string_view column, TColumnPlace& place) const
{
    return ColumnAt(Layout, Record.Fields, column, place);
}

std::string TConfigItemRow::Text(std::string_view column) const { return TextOf(Find(column)); }

int64_t TConfigItemRow::Number(std::string_view column) const { return NumberOf(Find(column)); }

const std::string* TConfigFixedRow::Find(std::string_view column) const
{
    return Column(Layout, Record.Fields, column);
}

const std::string* TConfigFixedRow::Find(std::string_view column, TColumnPlace& place) const
{
    return ColumnAt(Layout, Record.Fields, column, place);
}

std::string TConfigFixedRow::Text(std::string_view column) const
{
    const std::string* text = Find(column);
    return text ? *text : std::string();
}

// Unlike the other rows, a field of the right name but the wrong type does not end the search. If
// field 2 and field 5 share a name, the first a number and the second a text, Text gives field 5
// and Number gives field 2.
std::string TConfigDataRow::Text(std::string_view column) const
{
    if (!Layout) return {};
    for (size_t i = 0; i < Layout->Fields.size() && i < Record.Fields.size(); ++i)
        if (NameIs(Layout->Fields[i].Name, column))
            if (const auto* s = std::get_if<std::string>(&Record.Fields[i])) return *s;
    return {};
}

int64_t TConfigDataRow::Number(std::string_view column) const
{
    if (!Layout) return 0;
    for (size_t i = 0; i < Layout->Fields.size() && i < Record.Fields.size(); ++i)
        if (NameIs(Layout->Fields[i].Name, column))
            if (const auto* n = std::get_if<int64_t>(&Record.Fields[i])) return *n;
    return 0;
}

// Must run on the thread whose loop the session will use, since that loop is taken here and the
// probe posts its results to it.
TICDAgent::TICDAgent()
    : loop_(common::IMessageLoop::Current()), client_(std::make_unique<common::TGenericIPClient>()),
      self_(std::make_shared<TICDAgent*>(this)),
      serverInformation_(std::make_unique<common::TICDServerInformation>())
{
    if (!loop_) throw std::logic_error("TICDAgent needs the message loop of its thread");
    client_->SetConnectionType(common::cctNonBlocking);
    client_->SetReadMessageFormatType(common::mftDWORD);
    client_->SetReadMessageFormatSize(4);
    client_->SetWriteMessageFormatType(common::mftDWORD);
    client_->SetWriteMessageFormatSize(4);
    // The handlers hold a plain `this`, which is why the destructor takes them off before it
    // disconnects.
    client_->OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) {
        ClientErrorEvent(kind);
    };
    client_->OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo info) {
        ClientConnectionInfoEvent(info);
    };
    // The view refers to the client's buffer without copying it.
    client_->OnReceiveEvent = [this](common::TGenericIPClient*, const void* buffer, uint32_t size) {
        ClientReceiveEvent(std::string_view(static_cast<const char*>(buffer), size));
    };
}

// The order matters: the owner's handler goes first so no event reaches it from here on, then
// self_ so that posted tasks expire, then the probe, whose destructor joins its thread, and last
// the client.
TICDAgent::~TICDAgent()
{
    OnICDAgentEvent = nullptr;
    self_.reset();  // tasks still posted find nothing
    if (probe_) probe_->Terminate();
    probe_.reset();
    if (client_) {
        // Taken off before Disconnect, so that whatever the client reports while closing does not
        // enter a session that is being destroyed.
        client_->OnConnInfoEvent = nullptr;
        client_->OnSocketErrorEvent = nullptr;
        client_->OnReceiveEvent = nullptr;
        client_->Disconnect();
    }
    client_.reset();
}

// The client's event gets its own copy of the handler, so a change has to be made in both places.
// An empty handler is taken off the client rather than wrapped, as the wrapper would call it
// unchecked.
void TICDAgent::SetOnDebugEvent(TDebugEvent handler)
{
    onDebug_ = handler;
    if (!client_) return;
    if (handler) {
        client_->OnDebugEvent = [handler](common::TGenericIPClient*, const std::string& text) { handler(text); };
    } else {
        client_->OnDebugEvent = nullptr;
    }
}

void TICDAgent::Debug(const std::string& text) const
{
    common::FireEvent(onDebug_, text);
}

void TICDAgent::Error(const std::string& text) const
{
    common::FireEvent(OnErrorEvent, text);
}

// Can write two lines: the message behind the quoted debug prefix, and the error line, which goes
// to the debug output instead when ErrorOnDebug is set.
void TICDAgent::Report(const TReport& report, const std::string& message) const
{
    if (report.Debug) Debug(Quoted(report.Debug) + message);
    if (!report.Error) return;
    const std::string line = Fields({report.Error, "E:" + message});
    if (report.ErrorOnDebug) {
        Debug(line);
    } else {
        Error(line);
    }
}

// False means that the handler threw; having no handler counts as success. Exceptions are reported
// and stop here, so they do not run on into the client or the loop that called. Values the handler
// is to read must be in p_ before the call.
bool TICDAgent::Raise(int32_t event, const TReport& report, const void* sender)
{
    if (!OnICDAgentEvent) return true;
    try {
        OnICDAgentEvent(sender ? sender : this, event);
        return true;
    } catch (const std::exception& e) {
        Report(report, e.what());
    } catch (...) {
        Report(report, "");
    }
    return false;
}

int32_t TICDAgent::NextInvokeIdentifier()
{
    return Advance(invokeCounter_);
}

int32_t TICDAgent::NextKeepAliveIdentifier()
{
    return Advance(keepAliveCounter_);
}

// Sets the last numbers used, not the next ones: after SetInvokeCounters(41, 0) the next request
// gets 42 and the next keep-alive 1.
void TICDAgent::SetInvokeCounters(int32_t request, int32_t keepAlive)
{
    invokeCounter_ = request;
    keepAliveCounter_ = keepAlive;
}

// ---- connection ----

int32_t TICDAgent::ICDConnect(int32_t AddressType, const std::string& Host, uint16_t Port)
{
    try {
        // Connected is set by the client's event, not here, so this does not stop a second call
        // while a first attempt is still under way. The outcome of an attempt arrives through the
        // client's events.
        if (!client_ || p_.Connected) return Failed;
        return client_->Connect(AddressType, Host, Port);
    } catch (...) {
        return Failed;
    }
}

int32_t TICDAgent::ICDDisconnect()
{
    try {
        if (!client_) return Failed;
        // Clears nothing itself; the session's state goes when the client reports the end of the
        // connection.
        return client_->Disconnect();
    } catch (...) {
        return Failed;
    }
}

void TICDAgent::ClientConnectionInfoEvent(common::TConnInfo Info)
{
    try {
        if (Info == common::ciConnected) {
            p_.Connected = true;
            p_.ServerName = client_->MachineAddress();
            p_.ServerPort = client_->MachinePort();
            p_.ReasonCode = 0;
        } else {
            // Runs before the event is raised, so the owner's handler already finds the session
            // logged out and the server's name empty. The reason comes after it: 3 for
            // ciDisconnected, 2 for any other state that is not connected.
            ClearSessionState(true);
            p_.ReasonCode = Info == common::ciDisconnected ? 3 : 2;
        }
        Raise(aeConnection, "CCIE:");
        // Written for each change of state, a successful connection included.
        Error(Fields({"CCIE:", "Info:" + std::to_string(static_cast<int>(Info))}));
    } catch (const std::exception& e) {
        Error(Fields({"CCIE:", std::string("E:") + e.what()}));
    }
}

void TICDAgent::ClientErrorEvent(common::TErrorEvent Kind)
{
    try {
        const char* name = ErrorKindName(Kind);
        const std::string line =
            name ? Fields({"KTICDAGT", "ClientErrorEvent", name}) : Fields({"KTICDAGT", "ClientErrorEvent"});
        Debug(line);
        Error(Fields({"CEE:", "Err:" + line}));
        // Other kinds of error are logged and raise no event. Neither branch touches Connected or
        // the logon state; that is left to ClientConnectionInfoEvent.
        if (Kind == common::eeConnect) {
            p_.ServerName.clear();
            p_.ServerPort = 0;
            p_.ReasonCode = 1;
            Raise(aeConnection, "CEE:");
        } else if (Kind == common::eeDisconnect) {
            p_.ReasonCode = 4;
            Raise(aeConnection, "CEE:");
        }
    } catch (const std::exception& e) {
        Error(Fields({"CEE:", std::string("E:") + e.what()}));
    }
}

// With ServerFields false the server's name, port and Connected stay, so the operator's state can
// be cleared on a connection that remains up. ReasonCode is left alone in both cases. A new field
// of the logon or call state must be added here, or its old value outlives the session.
void TICDAgent::ClearSessionState(bool ServerFields)
{
    if (ServerFields) {
        p_.ServerName.clear();
        p_.ServerPort = 0;
        p_.Connected = false;
    }
    p_.LoggedIn = false;
    p_.RemoteProcessing = false;
    for (std::string* s : {&p_.ClientReference, &p_.LoginName, &p_.Password, &p_.Extension, &p_.FullName, &p_.DDI,
                           &p_.VirtualDDI, &p_.ExternalPrefix, &p_.RemoteAccessNo, &p_.WebDirDefaultBranch,
                           &p_.WebDirDefaultDept, &p_.WebDirWindowsLogin, &p_.WebDirExtension})
        s->clear();
    // The one number that goes back to 1 instead of 0.
    p_.ExtensionPhoneType = 1;
    p_.Security = p_.InternalDeviceDigits = p_.DeviceConfiguration = p_.CallDeliveryMode = 0;
    p_.DefaultForwardNoAnswerDelay = 0;
    p_.CallCategory = p_.CallStatus = p_.CallInstance = p_.CallData = p_.CallIdentifier = 0;
    p_.CallType = p_.CallOrigin = p_.CallQueuedTime = p_.CallCause = 0;
    for (std::string* s : {&p_.CallPort, &p_.CallTrunk, &p_.CallCLI, &p_.CallDDI, &p_.CallSourceUnique,
                           &p_.CallSourceData, &p_.CallDestinationUnique, &p_.CallDestinationData,
                           &p_.CallLastSystemQueue, &p_.CallDDITag, &p_.CallInstigationData, &p_.CallResourceGroup})
        s->clear();
    permissions_.reset();
    p_.EventStatusCode = p_.EventType = p_.EventInstigator = p_.EventDataState = 0;
    p_.EventIndicator = false;
    for (std::string* s : {&p_.EventAgentReference, &p_.EventQueueReference, &p_.EventName, &p_.EventLocation,
                           &p_.EventExtension, &p_.EventDescription})
        s->clear();
    // The rest of the logon reply's values go with it, so that a logout
    // leaves nothing of the operator behind.
    for (std::string* s : {&p_.MACAddress, &p_.DeviceDesc, &p_.PartitionIdentifier, &p_.PartitionDesc,
                           &p_.CSSIdentifier, &p_.CSSDesc})
        s->clear();
    p_.Line_Index = 0;
    for (bool* b : {&p_.ICDInd, &p_.HotDeskingInd, &p_.WEBInd, &p_.SupervisorInd, &p_.WallboardInd,
                    &p_.WallboardDisableInd, &p_.QueueStatusInd, &p_.SetNotReadyInd, &p_.ForwardingChangeInd,
                    &p_.ClearHeldCallsInd, &p_.ConsoleInd, &p_.CampaignInd, &p_.MailInd, &p_.VoiceInd, &p_.ScriptInd,
                    &p_.DisableCallControl, &p_.BespokeAppInd})
        *b = false;
}

int32_t TICDAgent::KeepAliveRequest(int32_t& InvokeId)
{
    // Zero on each failing path; since the counter skips 0, it cannot be mistaken for a request
    // that was sent.
    InvokeId = 0;
    if (!client_ || !p_.Connected) return NotConnected;
    try {
        const int32_t id = NextKeepAliveIdentifier();
        std::string record;
        common::AppendKeepAlive(record, common::rscRequest, id);
        // A failed send still uses up its number: with the counter at 7, request 8 fails and the
        // next one goes out as 9.
        if (!client_->Send(record.data(), static_cast<uint32_t>(record.size()))) return Failed;
        InvokeId = id;
        return Ok;
    } catch (...) {
        return Failed;
    }
}

// ---- the probe ----

int32_t TICDAgent::NewConnectionRequest(int32_t AddressType, const std::string& Host, uint16_t Port)
{
    try {
        // A probe counts as running until its report has been handled, so a request made from
        // within the aeProbeResult handler fails.
        if (probe_ && probe_->Running()) return Failed;
        // A finished probe may still be here because the task that frees it has not run yet.
        if (probe_) {
            Debug(Fields({"TICDAgent.NewConnectionRequest", "WM_FREETHREAD"}));
            FreeProbe();
        }
        Debug(Fields({"TICDAgent.NewConnectionRequest", "TEnumServerThread.Create"}));
        // The thread starts inside the constructor, before probe_ is set. As its report is a
        // posted task, it finds probe_ set, provided this runs on the loop's thread.
        probe_ = std::make_unique<TEnumServerThread>(self_, loop_, AddressType, Host, Port);
        return Ok;
    } catch (...) {
        return Failed;
    }
}

void TICDAgent::ProbeReport(TEnumServerThread* thread, bool reachable)
{
    // A report from a probe that is no longer the current one is dropped.
    if (!probe_ || probe_.get() != thread) return;
    p_.EventIndicator = reachable;
    // The probe is passed as the sender, so the handler can tell which address, host and port the
    // result belongs to.
    Raise(aeProbeResult, "NCE:", thread);
}

void TICDAgent::ProbeEnded(TEnumServerThread* thread)
{
    Debug(Fields({"TICDAgent.IThreadTerminateEvent", "WM_FREETHREAD"}));
    // The freeing runs as a task of its own. It frees only the probe that
    // ended: a newer one started meanwhile keeps running.
    std::weak_ptr<TICDAgent*> self = self_;
    // The pointer is compared with the current probe before it is used, so one already freed is
    // not followed. The Running check spares a new probe that happens to have the same address.
    loop_->Post([self, thread] {
        auto s = self.lock();
        if (s && (*s)->probe_.get() == thread && !thread->Running()) (*s)->FreeProbe();
    });
}

void TICDAgent::FreeProbe()
{
    try {
        if (!probe_) return;
        Debug(Fields({"TICDAgent.WndProc", "FEnumServerThread.Terminate"}));
        // Terminate has to come before WaitFor, or the join could last as long as the probe's own
        // waits, up to 30 s to connect and 10 s to disconnect.
        probe_->Terminate();
        probe_->WaitFor();
        probe_.reset();
        Debug(Fields({"TICDAgent.WndProc", "FEnumServerThread.Terminate - SUCCESS"}));
    } catch (const std::exception& e) {
        Error(Fields({"TICDAgent.WndProc,", std::string("Exception:") + e.what()}));
    }
}

}  // namespace console
