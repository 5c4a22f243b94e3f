/*
 * Speaks the administration port's record protocol over a framed TCP client. A request takes the
 * next invoke identifier, is encoded with it and goes out through Send, and nothing here waits for
 * the answer. An arriving frame is cut into records by Walk, which stores the decoded values in
 * the public fields and event objects before it calls Raise, so a receiver reads them from inside
 * its event; the next record of the same kind overwrites them. Requests are refused until the
 * connection event has set Connected.
 */
#include "admin/execution/ulmetraclient/TLDAPClient.h"

#include "admin/execution/serverclient/TRecordReader.h"
#include "common/TGenericIPClient.h"

#include <stdexcept>

namespace admin {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Builds the quoted, comma-separated form of the log lines: the fields CCIE: and Info:0 become
// "CCIE:","Info:0". An empty field still adds its two quotes, so the comma before the next one is
// not lost.
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string text;
    for (const auto& f : fields) text += (text.empty() ? "" : ",") + Quoted(f);
    return text;
}

// Maps kinds 0 to 5 to their names. Any other number gives null, which the caller must test before
// building a string from it.
const char* ErrorKindName(int32_t kind)
{
    static const char* const names[] = {"eeGeneral", "eeSend", "eeReceive", "eeConnect", "eeDisconnect", "eeAccept"};
    return kind >= 0 && kind < 6 ? names[kind] : nullptr;
}

}  // namespace

TLDAPClient::TLDAPClient()
    : ServerProperty(TNativeRecord<common::TServerPropertyEvent>::New()),
      GlobalStatistics(TNativeRecord<common::TRealtimeGlobalStatisEvent>::New()),
      client_(std::make_unique<common::TGenericIPClient>())
{
    // Both directions use a four-byte length prefix. The settings are made before any Connect, so
    // the first frame is already cut by them.
    client_->SetReadMessageFormatType(common::mftDWORD);
    client_->SetReadMessageFormatSize(4);
    client_->SetWriteMessageFormatType(common::mftDWORD);
    client_->SetWriteMessageFormatSize(4);
    // The four handlers capture this, so they must not outlive the object; the destructor takes
    // them off before it disconnects.
    client_->OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) {
        ClientErrorEvent(static_cast<int32_t>(kind));
    };
    client_->OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo state) {
        ClientConnectionEvent(static_cast<int32_t>(state));
    };
    client_->OnReceiveEvent = [this](common::TGenericIPClient*, const void* buffer, uint32_t size) {
        ClientReceiveEvent(buffer, size);
    };
    client_->OnDebugEvent = [this](common::TGenericIPClient*, const std::string& text) { Debug(text); };
}

TLDAPClient::~TLDAPClient()
{
    // Cleared first, so nothing that still happens during the teardown reaches the owner's
    // handler.
    OnLDAPClientEvent = nullptr;
    if (client_) {
        try {
            // The handlers go before Disconnect: a state change raised by that call would
            // otherwise run ClientConnectionEvent on an object that is being destroyed. Exceptions
            // are swallowed because one leaving a destructor would end the program.
            client_->OnConnInfoEvent = nullptr;
            client_->OnSocketErrorEvent = nullptr;
            client_->OnReceiveEvent = nullptr;
            client_->OnDebugEvent = nullptr;
            client_->Disconnect();
        } catch (...) {
        }
    }
}

int32_t TLDAPClient::GetNextInvokeID()
{
    // Counts up before returning, so the first identifier is 0x70000001. The addition is done
    // unsigned because signed overflow is undefined; after 0x7FFFFFFF the identifiers go on as
    // negative numbers. Reset leaves the counter alone, so a new connection does not start again
    // with identifiers already used.
    invokeCounter_ = static_cast<int32_t>(static_cast<uint32_t>(invokeCounter_) + 1u);
    return invokeCounter_;
}

void TLDAPClient::Raise(int32_t Event)
{
    if (OnLDAPClientEvent) OnLDAPClientEvent(Event);
}

void TLDAPClient::Debug(const std::string& Text)
{
    if (OnLDAPDebugEvent) OnLDAPDebugEvent(this, Text);
}

void TLDAPClient::Error(const std::string& Text)
{
    if (OnLDAPErrorEvent) OnLDAPErrorEvent(this, Text);
}

// --------------------------------------------------------------- requests

int32_t TLDAPClient::Connect(int32_t AddressType, const std::string& Address, uint16_t Port)
{
    try {
        // A second Connect is refused while a connection is up; the caller has to disconnect first
        // and wait for event 0.
        if (!client_ || Connected) return 1;
        return client_->Connect(AddressType, Address, Port);
    } catch (...) {
        return 1;
    }
}

int32_t TLDAPClient::Disconnect()
{
    try {
        return client_ ? client_->Disconnect() : 1;
    } catch (...) {
        return 1;
    }
}

int32_t TLDAPClient::Send(const common::TDirSyncBytes& Record)
{
    // Turns the TCP client's yes or no into the 0 and 1 that the request methods return. A 0 means
    // the record was handed over, not that the service accepted it.
    return client_->Send(Record.data(), static_cast<uint32_t>(Record.size())) ? 0 : 1;
}

int32_t TLDAPClient::RegisterClient(int32_t& InvokeID, uint16_t Sub, const std::string& AppName)
{
    try {
        // Tested before an identifier is taken, so on a return of 2 InvokeID keeps what the caller
        // had in it and the counter does not move.
        if (!client_ || !Connected) return 2;
        // Taken before encoding because the record carries it. The caller gets the same number and
        // can match it with InvokeIdentifier when the answer arrives.
        InvokeID = GetNextInvokeID();
        return Send(common::EncodeRegisterRequest(Sub, InvokeID, AppName));
    } catch (...) {
        return 1;
    }
}

int32_t TLDAPClient::UnregisterClient(int32_t& InvokeID)
{
    try {
        if (!client_ || !Connected) return 2;
        InvokeID = GetNextInvokeID();
        // Logging off is a register request with another sub-code, so it goes through the same
        // encoder as RegisterClient.
        return Send(common::EncodeRegisterRequest(common::REGISTER_LOGOFF, InvokeID, ""));
    } catch (...) {
        return 1;
    }
}

int32_t TLDAPClient::SendSystemPropertyRequest(int32_t& InvokeID, uint16_t Sub, const std::string& PropType,
                                               const std::string& PropSubType, const std::string& PropName,
                                               const std::string& PropValue)
{
    try {
        // Reads and writes share this path and differ only in the sub-code and the value, so a
        // change here affects both GetSystemProperty and SetSystemProperty.
        if (!client_ || !Connected) return 2;
        InvokeID = GetNextInvokeID();
        return Send(common::EncodePropertyRequest(Sub, InvokeID, PropType, PropSubType, PropName, PropValue));
    } catch (...) {
        return 1;
    }
}

int32_t TLDAPClient::GetSystemProperty(int32_t& InvokeID, const std::string& PropType, const std::string& PropSubType,
                                       const std::string& PropName)
{
    return SendSystemPropertyRequest(InvokeID, common::PROPERTY_READ, PropType, PropSubType, PropName, "");
}

int32_t TLDAPClient::SetSystemProperty(int32_t& InvokeID, const std::string& PropType, const std::string& PropSubType,
                                       const std::string& PropName, const std::string& PropValue)
{
    return SendSystemPropertyRequest(InvokeID, common::PROPERTY_WRITE, PropType, PropSubType, PropName, PropValue);
}

int32_t TLDAPClient::RequestRealtimeInfo(int32_t& InvokeID, uint16_t Sub)
{
    // Unlike the other requests, this one clears InvokeID first, so the caller sees 0 when nothing
    // was built.
    InvokeID = 0;
    try {
        if (!client_ || !Connected) return 2;
        InvokeID = GetNextInvokeID();
        common::TAdminEventHeader header;
        header.EventSize = 0;  // the service steps over a realtime request by its header
        header.EventType = common::TCPIP_REALTIME;
        header.EventSubType = Sub;
        header.EventNumber = InvokeID;
        return Send(common::EncodeAdminHeader(header));
    } catch (...) {
        return 1;
    }
}

// -------------------------------------------------------------- TCP events

void TLDAPClient::Reset()
{
    // Forgets the connection and the last event, but leaves ReasonCode, ClientType, the event
    // objects and the handlers. The caller sets ReasonCode itself afterwards.
    ServerName.clear();
    ServerPort = 0;
    Connected = false;
    LoggedIn = false;
    InvokeIdentifier = 0;
    EventObject = TEventObject::None;
    EventType = 0;
}

void TLDAPClient::ClientConnectionEvent(int32_t State)
{
    try {
        // State 0 is a connection that came up. State 1 gives ReasonCode 3 and any other state
        // gives 2. The fields are complete before Raise(0), so a receiver finds Connected and
        // ReasonCode already in agreement.
        if (State == 0) {
            Connected = true;
            ServerName = client_ ? client_->MachineAddress() : std::string();
            ServerPort = client_ ? client_->MachinePort() : 0;
            ReasonCode = 0;
        } else {
            Reset();
            ReasonCode = State == 1 ? 3 : 2;
        }
        Raise(0);
        Debug(Fields({"CCIE:", "Info:" + std::to_string(State)}));
    } catch (const std::exception& e) {
        Error(Fields({"CCIE:", "Info:" + std::to_string(State), std::string("E:") + e.what()}));
    }
}

void TLDAPClient::ClientErrorEvent(int32_t Kind)
{
    const char* name = ErrorKindName(Kind);
    // A kind without a name leaves nothing after the last comma, so the line is still written and
    // the null pointer is not used.
    const std::string text = Fields({"LDAPClient", "ClientErrorEvent"}) + "," + (name ? Quoted(name) : std::string());
    Debug(text);
    Error(Fields({"CEE:", "Err:" + text}));
    // Only a failed connect (3) and a failed disconnect (4) are reported as event 0, with
    // ReasonCode 1 and 4. The other kinds are only logged, and Connected is not touched here for
    // any kind.
    if (Kind == 3) {
        ServerName.clear();
        ServerPort = 0;
        ReasonCode = 1;
        Raise(0);
    } else if (Kind == 4) {
        ReasonCode = 4;
        Raise(0);
    }
}

void TLDAPClient::ClientReceiveEvent(const void* Buffer, uint32_t Size)
{
    Debug(Fields({"LDAPClient", "ClientReceiveEvent", std::to_string(Size)}));
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    size_t offset = 0;
    try {
        // One frame may hold several records. Each pass hands Walk what is left and moves on by
        // the step it returns: a 40-byte record in a 100-byte frame leaves 60 bytes for the next
        // pass. A step of 0 drops the rest, which also keeps the loop from standing still. A null
        // buffer or a size of 0 does nothing.
        while (bytes && offset < Size) {
            const size_t step = Walk(bytes + offset, Size - offset);
            if (step == 0) return;
            offset += step;
        }
    } catch (const std::exception& e) {
        Debug(Fields({"LDAPClient", "ClientReceiveEvent", "Exception"}) + " " + e.what());
        Error(Fields({"CRE:", std::string("E:") + e.what()}));
    }
}

size_t TLDAPClient::SizedRecord(const common::TAdminEventHeader& h, size_t Left)
{
    // EventSize is signed, so the first comparison must come first: it rejects negative lengths
    // before the cast, which would turn -1 into a huge size. A length equal to Left is accepted as
    // the last record of the frame; 60 with 48 bytes left is malformed.
    if (h.EventSize < static_cast<int32_t>(common::AdminHeaderSize) || static_cast<size_t>(h.EventSize) > Left) {
        Debug(Fields({"LDAPClient", "ClientReceiveEvent", "Malformed"}) + " Type " + std::to_string(h.EventType) +
              ", Length " + std::to_string(h.EventSize) + " of " + std::to_string(Left));
        return 0;
    }
    return static_cast<size_t>(h.EventSize);
}

template <class Decode>
void TLDAPClient::Guarded(const char* name, Decode&& decode)
{
    // Keeps one undecodable record from ending the walk: the caller has already worked out the
    // step and goes on with the next record. The receiver's handler runs inside decode as well, so
    // a standard exception thrown there is logged here too.
    try {
        decode();
    } catch (const std::exception& e) {
        Debug(Quoted(name) + e.what());
    }
}

size_t TLDAPClient::WalkRealtime(const uint8_t* Rest, size_t Left, const common::TAdminEventHeader& h)
{
    // The sub-code is checked before the length, so an unknown one ends the walk even when its
    // record is well formed. A sub-code inside the range that has no branch below is stepped over
    // by its length without an event.
    if (h.EventSubType < common::REALTIME_SUMMARY || h.EventSubType > common::REALTIME_VERSIONINFO) {
        Debug(Fields({"LDAPClient", "ClientReceiveEvent", "Unknown realtime"}) + " Sub " +
              std::to_string(h.EventSubType));
        return 0;
    }
    const size_t size = SizedRecord(h, Left);
    if (size == 0) return 0;
    if (h.EventSubType == common::REALTIME_SUMMARY && size > common::AdminHeaderSize) {
        Guarded("ProcessRealtimeGlobalStatisEvent:", [&] {
            TRecordReader r(Rest, size, 12);
            // The reads follow the order of the fields in the record and must not be rearranged,
            // since every read starts where the one before it ended. The native record is filled
            // in place; if a read throws, the fields already read stay changed, but event 8 is not
            // raised.
            common::TRealtimeGlobalStatisEvent& s = GlobalStatistics->Value;
            s.StaticDBStatus = r.U8();
            s.DynamicDBStatus = r.U8();
            s.PrimaryMSIState = r.I32();
            for (int32_t& v : s.ActivityCounters) v = r.I32();
            s.ActiveSources = static_cast<uint32_t>(r.I32());
            s.ActiveSynchSources = static_cast<uint32_t>(r.I32());
            for (int32_t& v : s.ListCounts) v = r.I32();
            EventType = 1;
            InvokeIdentifier = h.EventNumber;
            EventObject = TEventObject::GlobalStatistics;
            Raise(8);
        });
    } else if (h.EventSubType == common::REALTIME_SOURCESTATS) {
        Guarded("ProcessRealtimeGlobalStatisEvent:", [&] {
            TRecordReader r(Rest, size, 12);
            const int32_t count = r.I32();
            // One event per source: SourceStatistics is overwritten on every pass, so a receiver
            // has to copy it inside the event. A count of 3 raises event 8 three times with the
            // same InvokeIdentifier; a count of 0 or less raises none.
            for (int32_t i = 0; i < count; ++i) {
                SourceStatistics.SourceName = r.Short();
                for (int32_t& v : SourceStatistics.Counters) v = r.I32();
                EventType = 2;
                InvokeIdentifier = h.EventNumber;
                EventObject = TEventObject::SourceStatistics;
                Raise(8);
            }
        });
    } else if (h.EventSubType == common::REALTIME_VERSIONINFO && size > common::AdminHeaderSize) {
        Guarded("ProcessRealtimeVersionEvent:", [&] {
            Version.VersionText = TRecordReader(Rest, size, 12).Counted();
            // EventType tells the three kinds of event 8 apart: 1 for the summary, 2 for a source
            // and 3 for the version.
            EventType = 3;
            InvokeIdentifier = h.EventNumber;
            EventObject = TEventObject::Version;
            Raise(8);
        });
    }
    return size;
}

size_t TLDAPClient::WalkConfiguration(const uint8_t* Rest, size_t Left, const common::TAdminEventHeader& h)
{
    // The two transfer marks carry no data: they are reported with their sub-code as EventType,
    // and the walk goes on straight after the header without looking at EventSize.
    if (h.EventSubType == common::CFG_TRANSFERSTART || h.EventSubType == common::CFG_TRANSFEREND) {
        EventType = h.EventSubType;
        InvokeIdentifier = h.EventNumber;
        EventObject = TEventObject::None;
        Raise(9);
        return common::AdminHeaderSize;
    }
    if (h.EventSubType != common::CFG_SOURCEHEADER && h.EventSubType != common::CFG_SOURCEPROPERTY) {
        Debug(Fields({"LDAPClient", "ClientReceiveEvent", "Unknown configuration"}) + " Sub " +
              std::to_string(h.EventSubType));
        return 0;
    }
    const size_t size = SizedRecord(h, Left);
    if (size == 0) return 0;
    // Both record kinds have the same shape, a count followed by rows of strings, and differ in
    // the row length: four strings for a header and three for a property. A header record with a
    // count of 2 therefore reads eight strings and raises event 9 twice.
    const bool header = h.EventSubType == common::CFG_SOURCEHEADER;
    Guarded(header ? "ProcessCFGSourceHeaderEvent:" : "ProcessCFGSourcePropertyEvent:", [&] {
        TRecordReader r(Rest, size, 12);
        const int32_t count = r.I32();
        for (int32_t i = 0; i < count; ++i) {
            if (header)
                for (auto& f : SourceHeader.Fields) f = r.Short();
            else
                for (auto& f : SourceProperty.Fields) f = r.Short();
            EventType = h.EventSubType;
            InvokeIdentifier = h.EventNumber;
            EventObject = header ? TEventObject::SourceHeader : TEventObject::SourceProperty;
            Raise(9);
        }
    });
    return size;
}

size_t TLDAPClient::Walk(const uint8_t* Rest, size_t Left)
{
    common::TAdminEventHeader h;
    if (!common::DecodeAdminHeader(Rest, Left, h)) {
        Debug(Fields({"LDAPClient", "ClientReceiveEvent", "Short record"}) + " " + std::to_string(Left) + " bytes");
        return 0;
    }
    switch (h.EventType) {
    case common::TCPIP_CONFIRMATION:
        // Confirmations and failures are taken as bare headers, so their step is fixed. The
        // identifier stored here is also the one that a register reply, debug information or a
        // property record leaves standing, because those branches do not set InvokeIdentifier.
        ReasonCode = 0;
        InvokeIdentifier = h.EventNumber;
        Guarded("ProcessConfirmationEvent:", [&] { Raise(1); });
        return common::AdminHeaderSize;
    case common::TCPIP_FAILURE:
        ReasonCode = h.EventSubType;
        InvokeIdentifier = h.EventNumber;
        Guarded("ProcessFailureEvent:", [&] { Raise(2); });
        return common::AdminHeaderSize;
    case common::TCPIP_KEEPALIVE:
        if (h.EventSubType == common::TCPIP_REQUEST) {
            Debug(Fields({"KeepAlive", "TCPIP_REQUEST", "KID:" + std::to_string(h.EventNumber)}));
            // The answer is the request's own header with only the sub-type replaced, low byte at
            // 6 and high byte at 7, so the service gets its event number back unchanged.
            common::TDirSyncBytes answer(Rest, Rest + common::AdminHeaderSize);
            answer[6] = static_cast<uint8_t>(common::TCPIP_RESPONSE);
            answer[7] = 0;
            if (client_) Send(answer);
        } else if (h.EventSubType == common::TCPIP_RESPONSE) {
            Debug(Fields({"KeepAlive", "TCPIP_RESPONSE", "KID:" + std::to_string(h.EventNumber)}));
            InvokeIdentifier = h.EventNumber;
            Raise(3);
        }
        return common::AdminHeaderSize;
    case common::TCPIP_REGISTRATION: {
        const size_t size = SizedRecord(h, Left);
        // A malformed length gives 0, which fails this test as well: nothing is decoded and the
        // returned 0 ends the walk. A record that is only a header is stepped over without an
        // event. The debug and property branches work in the same way.
        if (size > common::AdminHeaderSize)
            Guarded("ProcessRegisterEvent:", [&] {
                TRecordReader r(Rest, size, 12);
                LoggedIn = r.U8() != 0;
                // Replaces only the low 16 bits and keeps the upper half: 0x00050001 with a reply
                // of 2 becomes 0x00050002.
                ClientType = static_cast<int32_t>((static_cast<uint32_t>(ClientType) & 0xFFFF0000u) | r.U16());
                Raise(7);
            });
        return size;
    }
    case common::TCPIP_DEBUGINFO: {
        const size_t size = SizedRecord(h, Left);
        if (size > common::AdminHeaderSize)
            Guarded("ProcessDebugInformationEvent:", [&] {
                TRecordReader r(Rest, size, 12);
                // Emptied first because the object is reused; otherwise the lines of the previous
                // record would be reported again.
                DebugInformation.Lines.clear();
                const int32_t count = r.I32();
                for (int32_t i = 0; i < count; ++i) DebugInformation.Lines.push_back(r.Counted());
                EventObject = TEventObject::DebugInformation;
                Raise(6);
            });
        return size;
    }
    case common::TCPIP_PROPERTY: {
        const size_t size = SizedRecord(h, Left);
        if (size > common::AdminHeaderSize)
            Guarded("ProcessSystemPropertiesEvent:", [&] {
                TRecordReader r(Rest, size, 12);
                common::TServerPropertyEvent& p = ServerProperty->Value;
                // Four counted strings in the order of the record. The native record is
                // overwritten by the next property record, so a receiver must take the values
                // during event 5.
                p.Key = r.Counted();
                p.SubKey = r.Counted();
                p.Name = r.Counted();
                p.Value = r.Counted();
                EventObject = TEventObject::ServerProperty;
                Raise(5);
            });
        return size;
    }
    case common::TCPIP_REALTIME:
        return WalkRealtime(Rest, Left, h);
    case common::TCPIP_CONFIGURATION:
        return WalkConfiguration(Rest, Left, h);
    default:
        // No step is known for this type: the rest of the frame goes.
        Debug(Fields({"LDAPClient", "ClientReceiveEvent", "Unknown type"}) + " Type " + std::to_string(h.EventType));
        return 0;
    }
}

}  // namespace admin
