/*
 * Turns the calendar server's framed records into client events, and the owner's requests into
 * records. A received frame runs from ClientReceiveEvent through Dispatch to Decode, which stores
 * the record's fields in members and then raises an event; the handler reads those members back
 * through the getters while the event runs. Connected and registered state changes only when the
 * socket or the server reports it, not when a request is sent. Connect must therefore be followed
 * by the connected event, then Register and its reply, before ConfigRequest is accepted.
 */
#include "Server/Source/calendar/TVexaClient.h"

#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace server::calendar {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// An unlisted kind reads as eeGeneral, so the trace text is never empty.
const char* KindName(common::TErrorEvent kind)
{
    switch (kind) {
    case common::eeGeneral: return "eeGeneral";
    case common::eeSend: return "eeSend";
    case common::eeReceive: return "eeReceive";
    case common::eeConnect: return "eeConnect";
    case common::eeDisconnect: return "eeDisconnect";
    case common::eeAccept: return "eeAccept";
    default: return "eeGeneral";
    }
}

int32_t DataEventType(uint16_t type)
{
    switch (type) {
    case VEXA_CONFIG_START: return VEXACTE_CONFIGURATION_START;
    case VEXA_CONFIG_END: return VEXACTE_CONFIGURATION_END;
    case VEXA_CONNECTION_INFO: return vetConnectionInfo;
    case VEXA_PROFILE_INFO: return vetProfile;
    case VEXA_MEETING_INFO: return vetMeeting;
    case VEXA_PROFILE_MEETING_INFO: return vetProfileMeeting;
    default: break;
    }
    // 801-809 -> 311-313, 321-323, 331-333
    const int32_t n = type - VEXA_PROFILE_NEW;
    // Works only while the nine change types stay consecutive, in the order profile, meeting, link
    // and new, update, delete. Type 806 gives n = 5, so 311 + 10 + 2 = 323, vetMeetingDelete.
    return 311 + (n / 3) * 10 + n % 3;
}

// The decoder of a record type, as its failures name it; nullptr for the
// records the walk handles itself.
const char* DecoderName(uint16_t type)
{
    // The result also steers control: Dispatch contains failures per record only for types named
    // here, and Decode picks Raise or Fire by it. Adding or removing a case changes both.
    switch (type) {
    case VEXA_CONNECTION_INFO: return "IVexaProcessConnectionInfoEvent:";
    case VEXA_PROFILE_INFO:
    case VEXA_PROFILE_NEW:
    case VEXA_PROFILE_UPDATE:
    case VEXA_PROFILE_DELETE: return "IVexaProcessProfileInfoEvent:";
    case VEXA_MEETING_INFO:
    case VEXA_MEETING_NEW:
    case VEXA_MEETING_UPDATE:
    case VEXA_MEETING_DELETE: return "IVexaProcessMeetingInfoEvent:";
    case VEXA_PROFILE_MEETING_INFO:
    case VEXA_PROFILE_MEETING_NEW:
    case VEXA_PROFILE_MEETING_UPDATE:
    case VEXA_PROFILE_MEETING_DELETE: return "IVexaProcessProfileMeetingsEvent:";
    case VEXA_CONFIRMATION: return "IVexaProcessConfirmationEvent:";
    case VEXA_FAILURE: return "IVexaProcessFailureEvent:";
    case VEXA_PING_REPLY: return "IVexaProcessPingServerEvent:";
    case VEXA_SERVICE_STATISTICS: return "TVexaServiceStatistics:";
    default: return nullptr;
    }
}

}  // namespace

std::string MailboxKey(const std::string& Address)
{
    const auto first = Address.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = Address.find_last_not_of(" \t\r\n");
    std::string key = Address.substr(first, last - first + 1);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

TVexaClient::TVexaClient() : client_(std::make_unique<common::TGenericIPClient>())
{
    client_->SetConnectionType(common::cctNonBlocking);
    client_->SetReadMessageFormatType(common::mftDWORD);
    client_->SetReadMessageFormatSize(4);
    client_->SetWriteMessageFormatType(common::mftDWORD);
    client_->SetWriteMessageFormatSize(4);
    // The three socket callbacks capture this, so the destructor has to clear them before the
    // members go.
    client_->OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) { ErrorEvent(kind); };
    client_->OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo status) { ConnectionEvent(status); };
    client_->OnReceiveEvent = [this](common::TGenericIPClient*, const void* buffer, uint32_t size) {
        ClientReceiveEvent(buffer, size);
    };
}

TVexaClient::~TVexaClient()
{
    // The owner's handlers go first, then the socket's, and only then the disconnect, so closing
    // the connection can't call back into an owner or object that is being destroyed.
    OnVexaClientEvent = nullptr;
    OnVexaDebugEvent = nullptr;
    OnVexaErrorEvent = nullptr;
    client_->OnConnInfoEvent = nullptr;
    client_->OnSocketErrorEvent = nullptr;
    client_->OnReceiveEvent = nullptr;
    try {
        client_->Disconnect();
    } catch (...) {
        // The socket closes with the TCP client anyway.
    }
}

void TVexaClient::Debug(const std::string& Text) { common::FireEvent(OnVexaDebugEvent, Text); }
void TVexaClient::Error(const std::string& Text) { common::FireEvent(OnVexaErrorEvent, Text); }
void TVexaClient::Fire(int32_t Event) { common::FireEvent(OnVexaClientEvent, Event); }
// Calls the handler directly, so what it throws travels up through Decode to the catch in Dispatch
// and is traced under the decoder's name.
void TVexaClient::Raise(int32_t Event)
{
    if (OnVexaClientEvent) OnVexaClientEvent(Event);
}

// Without Full only the registration and the current record are forgotten, and the connection
// stays. The invoke and keep-alive counters are left alone in both cases, so identifiers go on
// rising across reconnects.
void TVexaClient::ResetState(bool Full)
{
    loggedIn_ = false;
    invokeIdentifier_ = 0;
    eventObject_ = nullptr;
    eventType_ = 0;
    if (Full) {
        serverName_.clear();
        serverPort_ = 0;
        connected_ = false;
    }
}

int32_t TVexaClient::Connect(int32_t AddressType, const std::string& Address, uint16_t Port)
{
    if (!client_ || connected_ || client_->IsActive()) return 1;
    try {
        // A result of 0 means only that the attempt has started; connected_ turns true later, in
        // ConnectionEvent.
        return client_->Connect(AddressType, Address, Port);
    } catch (...) {
        return 1;
    }
}

int32_t TVexaClient::Disconnect()
{
    if (!client_) return 1;
    try {
        return client_->Disconnect();
    } catch (...) {
        return 1;
    }
}

// Failures to encode and to send both end as false, so the request methods can return a code
// without throwing.
bool TVexaClient::SendRecord(const TVexaRecord& Record)
{
    try {
        const std::vector<uint8_t> bytes = EncodeVexaRecord(Record);
        return client_->Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
    } catch (...) {
        return false;
    }
}

int32_t TVexaClient::Register(const std::string& ClientName, uint16_t Value, const std::string& ApplicationName,
                              int32_t& Invoke)
{
    Invoke = 0;
    // Registration is tested before the connection, so a second call while registered gives 1, not
    // 2.
    if (!client_ || loggedIn_) return 1;
    if (!connected_) return 2;
    TVexaRecord r;
    r.Type = VEXA_REGISTER;
    r.Sub = vscRequest;
    // Incremented before use: the first request carries 0x70000001. The number is used up even if
    // the send fails, while Invoke then stays 0.
    r.Invoke = ++nextInvoke_;
    r.ClientName = ClientName;
    r.ApplicationName = ApplicationName;  // the codec cuts it to its field
    r.RegisterValue = Value;
    r.RegisterFlag = 1;
    if (!SendRecord(r)) return 1;
    Invoke = r.Invoke;
    return 0;
}

int32_t TVexaClient::ConfigRequest(int32_t RequestCode, int32_t RecordCount, const std::string& StartReference,
                                   int32_t& Invoke)
{
    Invoke = 0;
    if (!client_) return 1;
    if (!connected_) return 2;
    // loggedIn_ is set by the server's register reply, so a request made right after Register
    // returns 0 can still get 4 here.
    if (!loggedIn_) return 4;
    TVexaRecord r;
    r.Type = VEXA_CONFIG_REQUEST;
    r.Sub = vscRequest;
    r.Invoke = ++nextInvoke_;
    r.RequestCode = RequestCode;
    r.RecordCount = RecordCount;
    r.StartReference = StartReference;
    if (!SendRecord(r)) return 1;
    Invoke = r.Invoke;
    return 0;
}

int32_t TVexaClient::KeepAlive(int32_t& KeepAliveId)
{
    KeepAliveId = 0;
    if (!client_ || !connected_) return 2;
    TVexaRecord r;
    r.Type = VEXA_KEEP_ALIVE;
    r.Sub = vscRequest;
    // Keep-alives count separately from the other requests, starting at 1, and need no
    // registration.
    r.Invoke = ++nextKeepAlive_;
    if (!SendRecord(r)) return 1;
    KeepAliveId = r.Invoke;
    return 0;
}

void TVexaClient::ConnectionEvent(common::TConnInfo Status)
{
    if (Status == common::ciConnected) {
        connected_ = true;
        serverName_ = client_->MachineAddress();
        serverPort_ = client_->MachinePort();
        reasonCode_ = VEXACS_CONNECTED;
    } else {
        // The state is cleared before the event fires, so the handler already sees no connection,
        // no registration and no server name. The reason is set afterwards and tells an orderly
        // disconnect from any other status.
        ResetState(true);
        reasonCode_ = Status == common::ciDisconnected ? VEXACS_DISCONNECTED : VEXACS_CONNECTIONLOST;
    }
    // Written for every status change, a successful connect included, though it goes to the error
    // event.
    Error("CCIE:,Info:" + std::to_string(static_cast<int32_t>(Status)));
    Fire(vceConnection);
}

void TVexaClient::ErrorEvent(common::TErrorEvent Kind)
{
    const std::string name = KindName(Kind);
    Debug(Quoted("TVexaClient") + "," + Quoted("ClientErrorEvent") + "," + Quoted(name));
    Error("CEE:,Err:" + name);
    // Only connect and disconnect failures become a connection event; send, receive and other
    // errors are just traced.
    if (Kind == common::eeConnect) {
        serverName_.clear();
        serverPort_ = 0;
        reasonCode_ = VEXACS_CONNECTIONFAIL;
        Fire(vceConnection);
    } else if (Kind == common::eeDisconnect) {
        reasonCode_ = VEXACS_DISCONNECTIONFAIL;
        Fire(vceConnection);
    }
}

void TVexaClient::ClientReceiveEvent(const void* Buffer, uint32_t Size)
{
    // Tested first so that the text isn't built for every frame when nobody listens.
    if (OnVexaDebugEvent)
        Debug(Quoted("QuarnMultisession") + "," + Quoted("ClientReceiveEvent") + "," + Quoted(std::to_string(Size)));
    try {
        // An exception that gets this far ends the walk, so the remaining records of this frame
        // are dropped; the next frame starts afresh.
        WalkVexaFrame(static_cast<const uint8_t*>(Buffer), Size, vdToClient,
                      [this](const TVexaRecord& r) { Dispatch(r); });
    } catch (const std::exception& e) {
        Debug(Quoted("QuarnMultisession") + "," + Quoted("ClientReceiveEvent") + "," + Quoted("Exception") + "," +
              Quoted(e.what()));
        Error(std::string("CRE:,E:") + e.what());
    }
}

void TVexaClient::Dispatch(const TVexaRecord& r)
{
    const char* decoder = DecoderName(r.Type);
    // Register, keep-alive and configuration start and end come this way, without the per-record
    // catch below.
    if (!decoder) return Decode(r);
    // A decoder's failure, its owner's handler included, ends that record
    // only; the walk goes on with the next.
    try {
        Decode(r);
    } catch (...) {
        Debug(Quoted(decoder) + "," + Quoted(common::CurrentExceptionText()));
    }
}

void TVexaClient::Decode(const TVexaRecord& r)
{
    // Stored before any event so that a handler can match the answer with the Invoke value its
    // request returned.
    invokeIdentifier_ = r.Invoke;
    switch (r.Type) {
    case VEXA_KEEP_ALIVE:
        if (r.Sub == vscRequest) {
            // Answered at once, before registration too, with the server's identifier.
            Debug(Quoted("KeepAlive") + "," + Quoted("esRequest") + "," + Quoted("KID:" + std::to_string(r.Invoke)));
            // Copying the request keeps its identifier, and only the sub-code changes. The send
            // result is ignored.
            TVexaRecord reply = r;
            reply.Sub = vscReply;
            SendRecord(reply);
        } else if (r.Sub == vscReply) {
            Debug(Quoted("KeepAlive") + "," + Quoted("esReply") + "," + Quoted("KID:" + std::to_string(r.Invoke)));
            Fire(vceKeepAliveReply);
        }
        return;
    case VEXA_CONFIRMATION:
    case VEXA_FAILURE:
        reasonCode_ = r.Type == VEXA_FAILURE ? r.Reason : 0;
        Raise(r.Type == VEXA_FAILURE ? vceFailure : vceConfirmation);
        return;
    case VEXA_REGISTER:
        reasonCode_ = 0;
        // A reply registers the client; any other sub-code ends the registration, after which
        // ConfigRequest returns 4 until a new Register is answered.
        loggedIn_ = r.Sub == vscReply;
        Fire(r.Sub == vscReply ? vceRegistered : vceRegistrationEnded);
        return;
    case VEXA_PING_REPLY:
        // Traced only if address and port both match the present connection; no event follows
        // either way.
        if (r.Address == client_->MachineIPAddress() && r.PingPort == serverPort_)
            Debug("Reply from " + r.Address + ": Port: " + std::to_string(r.PingPort) + " bytes=44");
        return;
    case VEXA_SERVICE_STATISTICS:
        eventObject_ = nullptr;
        Raise(vceStatistics);
        return;
    case VEXA_SERVICE_CONFIGURATION:
        return;  // no configuration object is kept for it
    default: break;
    }
    eventType_ = DataEventType(r.Type);
    // Cleared first, so configuration start and end and connection info report a null object, not
    // the previous record's.
    eventObject_ = nullptr;
    if (r.Type == VEXA_PROFILE_INFO || (r.Type >= VEXA_PROFILE_NEW && r.Type <= VEXA_PROFILE_DELETE)) {
        // The event object points at this member, which the next profile record overwrites. A
        // handler that needs the data after its event must copy it.
        profile_ = r.Profile;
        // Brings the server's spelling into key form, so later comparisons don't fail on case or
        // surrounding blanks.
        profile_.EmailAddress = MailboxKey(profile_.EmailAddress);
        eventObject_ = &profile_;
    } else if (r.Type == VEXA_MEETING_INFO || (r.Type >= VEXA_MEETING_NEW && r.Type <= VEXA_MEETING_DELETE)) {
        meeting_ = r.Meeting;
        eventObject_ = &meeting_;
    } else if (r.Type == VEXA_PROFILE_MEETING_INFO ||
               (r.Type >= VEXA_PROFILE_MEETING_NEW && r.Type <= VEXA_PROFILE_MEETING_DELETE)) {
        link_ = r.Link;
        eventObject_ = &link_;
    }
    // Types from VEXA_PROFILE_NEW upwards are live changes, the lower ones downloaded data: 801
    // raises vceChange with event type 311, while VEXA_PROFILE_INFO raises vceConfigData with 303.
    if (DecoderName(r.Type)) Raise(r.Type >= VEXA_PROFILE_NEW ? vceChange : vceConfigData);
    else Fire(vceConfigData);
}

}  // namespace server::calendar
