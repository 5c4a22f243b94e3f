/*
 * Talks to a voice server over a non-blocking link and turns its records into events for the
 * owner. A request method fills a record, and SendRequest numbers, encodes and sends it; the
 * answer comes later in a received frame, which is walked record by record. Each accepted record
 * is first stored in the members and then announced by an event number, so a handler reads the
 * details from the client while it is being called, before a later record overwrites them. The
 * calls go in order: connect, register, requests, unregister, disconnect. A change of the link
 * clears the session.
 */
#include "Server/Source/telephony/voice/TVPClient.h"

#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

#include <exception>

namespace server {

namespace {

// The name of the routine that handles a record type, for the debug text of
// a failure inside it.
const char* DecoderName(int32_t type)
{
    switch (type) {
    case vrPingReply: return "IVPSProcessPingServerEvent:";
    case vrConfirmation: return "VPCProcessConfirmationEvent:";
    case vrPortAllocationConfirmation: return "VPCProcessPAConfirmationEvent:";
    case vrFailure: return "VPCProcessFailureEvent:";
    case vrRegistered:
    case vrUnregistered: return "VPCProcessSessionEvent:";
    case vrSendPhrase: return "VPCProcessSendPhraseEvent:";
    case vrSendMessage: return "VPCProcessSendMessageEvent:";
    case vrMessagePlayed:
    case vrMessageStopped: return "VPCProcessMessageEvent:";
    case vrMessageStore: return "VPCProcessMessageStoreEvent:";
    case vrMessageRecordStopped: return "VPCProcessMessageRecordStopEvent:";
    case vrScriptAllocConfirmation: return "VPCProcessScriptAllocConfirmationEvent:";
    case vrDirectoryConfirmation: return "VPCProcessDirectoryConfirmationEvent:";
    case vrScriptStarted: return "VPCProcessPlayScriptEvent:";
    case vrScriptStopped: return "VPCProcessStopScriptEvent:";
    case vrScriptStored: return "VPCProcessStoreScriptEvent:";
    case vrPortDevice: return "VPCProcessPortDeviceEvent:";
    case vrPhraseDeleted:
    case vrMessageDeleted:
    case vrScriptDeleted: return "VPCProcessDeleteEvent:";
    case vrScriptError: return "VPCProcessScriptErrorEvent:";
    case vrScriptSent: return "VPCProcessSendScriptEvent:";
    case vrPortService: return "VPCProcessPortServiceEvent:";
    default: return "VPCProcessPhraseEvent:";  // 106 to 109
    }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

TVPClient::TVPClient() : client_(std::make_unique<common::TGenericIPClient>())
{
    // Both directions must use the same four-byte message format, and it is set before any
    // connection is made.
    client_->SetConnectionType(common::cctNonBlocking);
    client_->SetReadMessageFormatType(common::mftDWORD);
    client_->SetReadMessageFormatSize(4);
    client_->SetWriteMessageFormatType(common::mftDWORD);
    client_->SetWriteMessageFormatSize(4);
    // The three handlers capture this object, which is why the destructor takes them off before it
    // disconnects.
    client_->OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) {
        ClientErrorEvent(kind);
    };
    client_->OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo status) {
        ClientConnectionEvent(status);
    };
    client_->OnReceiveEvent = [this](common::TGenericIPClient*, const void* buffer, uint32_t size) {
        // The check spares building the text for every frame when nobody listens.
        if (OnDebugEvent) Debug(Quoted("KTVPCLT") + "," + Quoted("ClientReceiveEvent") + "," + Quoted(std::to_string(size)));
        ProcessFrame(buffer, size);
    };
}

TVPClient::~TVPClient()
{
    // No event of the link reaches a client that is going away.
    OnVPSClientEvent = nullptr;
    OnDebugEvent = nullptr;
    client_->OnConnInfoEvent = nullptr;
    client_->OnSocketErrorEvent = nullptr;
    client_->OnReceiveEvent = nullptr;
    try {
        // An exception leaving a destructor would end the program, so it is caught here.
        client_->Disconnect();
    } catch (...) {
        // The socket is closed by the client's destructor anyway.
    }
}

// Forgets the session and the details of the last record. With full set it also forgets the server
// and the connected state. The data for VPSNextScriptData is not touched, so a walk already begun
// can go on.
void TVPClient::Reset(bool full)
{
    registered_ = false;
    invokeIdentifier_ = 0;
    // Not 0, because Confirm uses 0 for success; -1 means no result yet.
    reasonCode_ = -1;
    portIdentifier_.clear();
    phraseIdentifier_.clear();
    messageIdentifier_.clear();
    startPhraseIdentifier_.clear();
    endPhraseIdentifier_.clear();
    description_.clear();
    scriptIdentifier_.clear();
    directory_.clear();
    destination_.clear();
    portDevice_.clear();
    messageType_ = 0;
    outCome_ = 0;
    noPackets_ = 0;
    scriptDetail_.clear();
    if (full) {
        serverName_.clear();
        serverPort_ = 0;
        connected_ = false;
    }
}

void TVPClient::Debug(const std::string& text)
{
    common::FireEvent(OnDebugEvent, text);
}

// VPSDone means only that the attempt was started. As the link is non-blocking, the outcome
// follows as a vceLink event with reasonCode_ telling success from failure, and connected_ is set
// there, not here.
int32_t TVPClient::VPSConnect(int32_t AddressType, const std::string& Host, uint16_t Port)
{
    if (!client_ || connected_) return VPSFailed;
    try {
        return client_->Connect(AddressType, Host, Port) == common::TGenericIPClient::ResultOk ? VPSDone : VPSFailed;
    } catch (...) {
        return VPSFailed;
    }
}

int32_t TVPClient::VPSDisconnect()
{
    if (!client_) return VPSFailed;
    // A registered session has to be ended with VPSUnregister first. The flag falls when the
    // server's answer arrives, not when the request is sent, so a disconnect directly after
    // VPSUnregister can still be refused.
    if (registered_) return VPSRefused;
    try {
        return client_->Disconnect() == common::TGenericIPClient::ResultOk ? VPSDone : VPSFailed;
    } catch (...) {
        return VPSFailed;
    }
}

// Closes the link even while registered, unlike VPSDisconnect. If the close does not succeed, the
// disconnect is reported from here, so the state is reset and the owner gets its link event all
// the same.
void TVPClient::DropLink()
{
    try {
        if (client_->Disconnect() == common::TGenericIPClient::ResultOk) return;
    } catch (...) {
    }
    // Nothing to close: the link was gone already; say so as a disconnect.
    ClientConnectionEvent(common::ciDisconnected);
}

// The common path of all requests. Invoke is written only after the send succeeded, so on
// VPSFailed the caller's variable keeps its old value and must not be matched against later
// answers. VPSDone says that the request was sent; the server's verdict comes as an event carrying
// the same identifier.
int32_t TVPClient::SendRequest(TVoiceRecord record, bool needsRegistered, int32_t& Invoke)
{
    // Testing registered_ alone is enough for a session request, because every connection event
    // resets it together with connected_.
    if (needsRegistered ? !registered_.load() : !connected_.load()) return VPSFailed;
    try {
        record.Invoke = NextInvoke();
        record.Sub = vscRequest;
        const std::vector<uint8_t> bytes = EncodeVoiceRecord(record);
        if (!client_->Send(bytes.data(), static_cast<uint32_t>(bytes.size()))) return VPSFailed;
        Invoke = record.Invoke;
        return VPSDone;
    } catch (...) {
        return VPSFailed;
    }
}

// The one request that needs just the connection, since it is what opens the session. The client
// counts as registered once the server answers with a session number above 0.
int32_t TVPClient::VPSRegister(const std::string& Name, int32_t& Invoke)
{
    TVoiceRecord r;
    r.Type = vrRegister;
    r.Name = Name;
    return SendRequest(std::move(r), false, Invoke);
}

int32_t TVPClient::VPSUnregister(int32_t& Invoke)
{
    TVoiceRecord r;
    r.Type = vrUnregister;
    return SendRequest(std::move(r), true, Invoke);
}

// The port is not known on return; it arrives with the confirmation and is then found in
// portIdentifier_.
int32_t TVPClient::VPSPortAllocation(int32_t& Invoke)
{
    TVoiceRecord r;
    r.Type = vrPortAllocation;
    return SendRequest(std::move(r), true, Invoke);
}

namespace {
TVoiceRecord PortRequest(int32_t type, const std::string& port)
{
    TVoiceRecord r;
    r.Type = type;
    r.Port = port;
    return r;
}
}  // namespace

int32_t TVPClient::VPSPortFree(const std::string& Port, int32_t& Invoke)
{
    return SendRequest(PortRequest(vrPortFree, Port), true, Invoke);
}

int32_t TVPClient::VPSPlayMessage(const std::string& Port, int32_t Value, const std::string& Message, int32_t& Invoke)
{
    TVoiceRecord r = PortRequest(vrPlayMessage, Port);
    r.Message = Message;
    r.Value = Value;
    return SendRequest(std::move(r), true, Invoke);
}

int32_t TVPClient::VPSStopMessage(const std::string& Port, int32_t& Invoke)
{
    return SendRequest(PortRequest(vrStopMessage, Port), true, Invoke);
}

int32_t TVPClient::VPSPlayScript(const std::string& Port, const std::string& Script, int32_t& Invoke)
{
    TVoiceRecord r = PortRequest(vrPlayScript, Port);
    r.Script = Script;
    return SendRequest(std::move(r), true, Invoke);
}

int32_t TVPClient::VPSStopScript(const std::string& Port, int32_t& Invoke)
{
    return SendRequest(PortRequest(vrStopScript, Port), true, Invoke);
}

int32_t TVPClient::VPSPortAnswer(const std::string& Port, int32_t& Invoke)
{
    return SendRequest(PortRequest(vrPortAnswer, Port), true, Invoke);
}

// Addressed by device instead of port, so the record is filled here and not by PortRequest.
int32_t TVPClient::VPSAssignPort(const std::string& Device, int32_t& Invoke)
{
    TVoiceRecord r;
    r.Type = vrAssignPort;
    r.Device = Device;
    return SendRequest(std::move(r), true, Invoke);
}

int32_t TVPClient::VPSUnassignPort(const std::string& Device, int32_t& Invoke)
{
    TVoiceRecord r;
    r.Type = vrUnassignPort;
    r.Device = Device;
    return SendRequest(std::move(r), true, Invoke);
}

// Hands out the pairs that came with the last stopped script, one per call. With two pairs the
// results are VPSDone, VPSDone, VPSFailed; the failing call drops the data and sets the position
// to npos, so further calls fail at once until another vrScriptStopped record arrives.
int32_t TVPClient::VPSNextScriptData(std::string& Label, std::string& Data)
{
    if (scriptDataPos_ == std::string::npos) return VPSFailed;
    if (NextScriptPair(scriptData_, scriptDataPos_, Label, Data)) return VPSDone;
    scriptDataPos_ = std::string::npos;
    scriptData_.clear();
    return VPSFailed;
}

void TVPClient::ClientErrorEvent(common::TErrorEvent Kind)
{
    if (OnDebugEvent) {
        std::string text = Quoted("KTVPCLT") + "," + Quoted("ClientErrorEvent");
        // The name is looked up only for kinds within the known range; for others the text goes
        // out without one.
        if (Kind >= common::eeGeneral && Kind <= common::eeAccept)
            text += "," + Quoted(common::ErrorEventName(Kind));
        Debug(text);
    }
    // Only failures to connect or disconnect become events for the owner. Other kinds go no
    // further than the debug text.
    if (Kind == common::eeConnect) {
        serverName_.clear();
        serverPort_ = 0;
        reasonCode_ = vlrConnectionFailed;
        RaiseEvent(vceLink);
    } else if (Kind == common::eeDisconnect) {
        reasonCode_ = vlrDisconnectionFailed;
        RaiseEvent(vceLink);
    }
}

void TVPClient::ClientConnectionEvent(common::TConnInfo Status)
{
    // Must come first, as it would wipe the server, port and reason set below. It also ends any
    // registration, whatever the new status is.
    Reset(true);
    if (Status == common::ciConnected) {
        connected_ = true;
        serverName_ = client_->MachineIPAddress();
        // Falls back to the machine address when no IP address is available.
        if (serverName_.empty()) serverName_ = client_->MachineAddress();
        serverPort_ = client_->MachinePort();
        reasonCode_ = vlrConnected;
    } else if (Status == common::ciDisconnected) {
        reasonCode_ = vlrDisconnected;
    } else {
        reasonCode_ = vlrConnectionLost;
    }
    RaiseEvent(vceLink);
}

void TVPClient::RaiseEvent(int32_t event)
{
    // Inside the walk a handler's exception is reported per record by
    // ProcessFrame; for link events it stops here.
    common::FireEvent(OnVPSClientEvent, event);
}

void TVPClient::ProcessFrame(const void* Buffer, uint32_t Size)
{
    WalkVoiceFrame(static_cast<const uint8_t*>(Buffer), Size, vdToClient, [this](const TVoiceRecord& r) {
        // The catch sits inside the walk, so a record whose handling fails does not keep the rest
        // of the frame from being processed. Without a debug handler the failure passes silently.
        try {
            ProcessRecord(r);
        } catch (...) {
            if (OnDebugEvent)
                Debug(Quoted(DecoderName(r.Type)) + "," +
                      Quoted(EscapePeerText(common::CurrentExceptionText())));
        }
    });
}

// For records whose arrival itself means success: the 0 replaces the reason of an earlier failure.
// Records stored without it and without a reason of their own leave the old code standing.
void TVPClient::Confirm(const TVoiceRecord& r)
{
    reasonCode_ = 0;
    invokeIdentifier_ = r.Invoke;
}

// Stores the fields first and returns the event number, leaving the raising to ProcessRecord, so
// no handler sees a half-stored record.
int32_t TVPClient::StoreScriptRecord(const TVoiceRecord& r)
{
    switch (r.Type) {
    case vrScriptAllocConfirmation:
        Confirm(r);
        scriptIdentifier_ = r.Script;
        return vceConfirmation;
    case vrDirectoryConfirmation:
        Confirm(r);
        directory_ = r.Directory;
        return vceConfirmation;
    case vrScriptStarted:
        Confirm(r);
        portIdentifier_ = r.Port;
        scriptIdentifier_ = r.Script;
        return vceScriptStarted;
    case vrScriptStopped:
        Confirm(r);
        portIdentifier_ = r.Port;
        scriptIdentifier_ = r.Script;
        outCome_ = r.OutCome;
        noPackets_ = r.NoPackets;
        destination_ = r.Destination;
        scriptData_ = r.Data;
        // Back to the start, so the new pairs are read from the first one even if an earlier walk
        // was not finished.
        scriptDataPos_ = 0;
        return vceScriptStopped;
    case vrScriptStored:
        Confirm(r);
        scriptIdentifier_ = r.Script;
        return vceScriptStored;
    case vrScriptDeleted:
        Confirm(r);
        scriptIdentifier_ = r.Script;
        return vceScriptDeleted;
    case vrScriptError:
        // Does not use Confirm, because the record brings its own reason, which a 0 would hide.
        invokeIdentifier_ = r.Invoke;
        portIdentifier_ = r.Port;
        scriptIdentifier_ = r.Script;
        reasonCode_ = r.Reason;
        return vceScriptError;
    case vrScriptSent:
        invokeIdentifier_ = r.Invoke;
        scriptIdentifier_ = r.Script;
        description_ = r.Description;
        directory_ = r.Directory;
        scriptDetail_.clear();
        // Empty lines are dropped, so a position in scriptDetail_ can differ from that in the
        // record.
        for (const std::string& line : r.Lines)
            if (!line.empty()) scriptDetail_.push_back(line);
        return vceScriptSent;
    default:
        return 0;  // not a script record
    }
}

int32_t TVPClient::StoreMessageRecord(const TVoiceRecord& r)
{
    switch (r.Type) {
    case vrSendPhrase:
        invokeIdentifier_ = r.Invoke;
        phraseIdentifier_ = r.Phrase;
        description_ = r.Description;
        return vceSendPhrase;
    case vrSendMessage:
        invokeIdentifier_ = r.Invoke;
        messageIdentifier_ = r.Message;
        messageType_ = r.MessageType;
        description_ = r.Description;
        startPhraseIdentifier_ = r.StartPhrase;
        endPhraseIdentifier_ = r.EndPhrase;
        return 10;
    case vrMessagePlayed:
    case vrMessageStopped:
        invokeIdentifier_ = r.Invoke;
        portIdentifier_ = r.Port;
        messageIdentifier_ = r.Message;
        return r.Type == vrMessagePlayed ? vceMessagePlayed : vceMessageStopped;
    case vrMessageStore:
        invokeIdentifier_ = r.Invoke;
        messageIdentifier_ = r.Message;
        return vceMessageStore;
    case vrMessageRecordStopped:
        invokeIdentifier_ = r.Invoke;
        reasonCode_ = r.Reason;
        return vceMessageRecordStopped;
    case vrPhraseDeleted:
        Confirm(r);
        phraseIdentifier_ = r.Phrase;
        return vcePhraseDeleted;
    case vrMessageDeleted:
        Confirm(r);
        messageIdentifier_ = r.Message;
        return vceMessageDeleted;
    default:  // 106 to 109
        invokeIdentifier_ = r.Invoke;
        portIdentifier_ = r.Port;
        phraseIdentifier_ = r.Phrase;
        // The event number is the type less 100: type 106 raises event 6 and type 109 raises event
        // 9.
        return r.Type - 100;
    }
}

void TVPClient::ProcessRecord(const TVoiceRecord& r)
{
    int32_t expectedSub = -1;
    // Called here just for the sub code that the type must carry.
    VoiceRecordFixedSize(r.Type, &expectedSub);
    if (r.Sub != expectedSub) return;  // stepped over without effect
    int32_t event = 0;
    switch (r.Type) {
    case vrPingReply:
        // Address and port must both match the connected server, so a reply naming another one
        // sets the flag to false. A ping reply raises no event.
        pingAnswered_ = r.Address == client_->MachineIPAddress() && r.PingPort == serverPort_;
        if (OnDebugEvent)
            Debug("Reply from " + EscapePeerText(r.Address) + ": Port: " + std::to_string(r.PingPort) + " bytes=48");
        return;
    case vrConfirmation:
        Confirm(r);
        event = vceConfirmation;
        break;
    case vrPortAllocationConfirmation:
        Confirm(r);
        portIdentifier_ = r.Port;
        event = vceConfirmation;
        break;
    case vrFailure:
        invokeIdentifier_ = r.Invoke;
        reasonCode_ = r.Reason;
        event = vceFailure;
        break;
    case vrRegistered:
    case vrUnregistered:
        invokeIdentifier_ = r.Invoke;
        // The session number decides, not the record type. A vrRegistered record with session 0
        // still raises vceLink but leaves the client unregistered, so a handler has to look at the
        // state and not at the event alone.
        registered_ = r.Session > 0;
        event = r.Type == vrRegistered ? vceLink : vceSessionEnded;
        break;
    case vrPortDevice:
        Confirm(r);
        portDevice_ = r.Device;
        event = vcePortDevice;
        break;
    case vrPortService:
        Confirm(r);
        portDevice_ = r.Device;
        // There is no separate member for the flag: a handler of vcePortService finds it in the
        // message identifier.
        messageIdentifier_ = r.Flag;
        event = vcePortService;
        break;
    case vrScriptAllocConfirmation:
    case vrDirectoryConfirmation:
    case vrScriptStarted:
    case vrScriptStopped:
    case vrScriptStored:
    case vrScriptDeleted:
    case vrScriptError:
    case vrScriptSent:
        event = StoreScriptRecord(r);
        break;
    case vrSendPhrase:
    case vrSendMessage:
    case vrMessagePlayed:
    case vrMessageStopped:
    case vrMessageStore:
    case vrMessageRecordStopped:
    case vrPhraseDeleted:
    case vrMessageDeleted:
    default:  // 106 to 109
        event = StoreMessageRecord(r);
        break;
    }
    // Called directly and not through RaiseEvent, so that an exception from the handler reaches
    // the catch in ProcessFrame and is reported with the name of the record's routine.
    if (OnVPSClientEvent) OnVPSClientEvent(event);
}

}  // namespace server
