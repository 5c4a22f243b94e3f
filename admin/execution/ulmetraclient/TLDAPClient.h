// TLDAPClient: the library's connection to the administration port of the
// directory synchronisation service. It owns one framed TCP client (4-byte
// length prefix both ways), encodes the few requests of the port (register,
// unregister, property read and write, realtime information), answers the
// service's keep-alive requests, walks every frame that arrives, decodes
// each record into one of its reusable event objects and reports it through
// one numeric event. It keeps no list of requests and waits for nothing:
// every send returns at once with the invoke identifier it used.
//
// Events passed to OnLDAPClientEvent: 0 connection state (ReasonCode 0
// connected, 1 connect failed, 2 lost, 3 disconnected, 4 disconnect
// failed), 1 confirmation, 2 failure (ReasonCode the service's code),
// 3 keep-alive answer, 5 system property, 6 debug information, 7 register
// reply, 8 realtime data, 9 configuration data. EventObject names the event
// object of the last data event; receivers copy what they need inside the
// event.
//
// The walk ends (the rest of the frame dropped) at a record whose length is
// below its header or past the frame, at a type outside 1-8, and at a type
// 7 or 8 record whose sub-code has no decoder.
//
// Threads: all work runs on the thread that connects (the TCP client's
// events arrive on that thread's message loop); destroy the client there.
// Receivers must not destroy the client from inside an event.
#pragma once

#include "admin/framework/NativeRecords.h"
#include "common/protocol/DirSyncPortRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace common {
class TGenericIPClient;
}

namespace admin {

struct TDebugInformationEvent {
    std::vector<std::string> Lines;
};
struct TRealtimeSourceStatisEvent {
    std::string SourceName;
    int32_t Counters[9] = {};
};
struct TRealtimeVersionEvent {
    std::string VersionText;
};
struct TExtSourceHeaderEvent {
    std::string Fields[4];
};
struct TExtSourcePropertyEvent {
    std::string Fields[3];
};

class TLDAPClient {
public:
    using TLDAPDebugEvent = std::function<void(TLDAPClient* Sender, const std::string& DebugStr)>;
    using TLDAPClientEvent = std::function<void(int32_t Event)>;

    // Which event object EventObject names.
    enum class TEventObject {
        None,
        DebugInformation,
        ServerProperty,
        GlobalStatistics,
        SourceStatistics,
        Version,
        SourceHeader,
        SourceProperty,
    };

    static constexpr int32_t kFirstInvokeBase = 0x70000000;

    TLDAPClient();
    ~TLDAPClient();
    TLDAPClient(const TLDAPClient&) = delete;
    TLDAPClient& operator=(const TLDAPClient&) = delete;

    // 0 when the attempt began (the outcome arrives as event 0), else 1.
    int32_t Connect(int32_t AddressType, const std::string& Address, uint16_t Port);
    // 0 done, 1 not connected or failed.
    int32_t Disconnect();

    // 0 sent (InvokeID the identifier used), 1 the send failed, 2 not
    // connected (nothing built, no identifier used).
    int32_t RegisterClient(int32_t& InvokeID, uint16_t Sub, const std::string& AppName);
    int32_t UnregisterClient(int32_t& InvokeID);
    int32_t GetSystemProperty(int32_t& InvokeID, const std::string& PropType, const std::string& PropSubType,
                              const std::string& PropName);
    int32_t SetSystemProperty(int32_t& InvokeID, const std::string& PropType, const std::string& PropSubType,
                              const std::string& PropName, const std::string& PropValue);
    int32_t RequestRealtimeInfo(int32_t& InvokeID, uint16_t Sub);

    int32_t GetNextInvokeID();

    // The TCP client's events: one frame's payload, the connection state
    // (0 connected, 1 disconnected, 2 lost), a socket error kind.
    void ClientReceiveEvent(const void* Buffer, uint32_t Size);
    void ClientConnectionEvent(int32_t State);
    void ClientErrorEvent(int32_t Kind);

    bool Connected = false;
    bool LoggedIn = false;
    int32_t ClientType = 0;
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t InvokeIdentifier = 0;
    int32_t ReasonCode = 0;
    int32_t EventType = 0;
    TEventObject EventObject = TEventObject::None;

    // The event objects; the property and global statistics ones are native
    // records, handed to the items by handle.
    TDebugInformationEvent DebugInformation;
    TNativeRecord<common::TServerPropertyEvent>::Ref ServerProperty;
    TNativeRecord<common::TRealtimeGlobalStatisEvent>::Ref GlobalStatistics;
    TRealtimeSourceStatisEvent SourceStatistics;
    TRealtimeVersionEvent Version;
    TExtSourceHeaderEvent SourceHeader;
    TExtSourcePropertyEvent SourceProperty;

    TLDAPDebugEvent OnLDAPDebugEvent;
    TLDAPClientEvent OnLDAPClientEvent;
    TLDAPDebugEvent OnLDAPErrorEvent;

private:
    int32_t SendSystemPropertyRequest(int32_t& InvokeID, uint16_t Sub, const std::string& PropType,
                                      const std::string& PropSubType, const std::string& PropName,
                                      const std::string& PropValue);
    int32_t Send(const common::TDirSyncBytes& Record);
    void Raise(int32_t Event);
    void Debug(const std::string& Text);
    void Error(const std::string& Text);
    void Reset();
    // One record at the start of Rest (Left bytes): its step, or 0 when the
    // walk ends there.
    size_t Walk(const uint8_t* Rest, size_t Left);
    // The record's own length, never below its header nor past the frame; 0
    // when it is malformed.
    size_t SizedRecord(const common::TAdminEventHeader& h, size_t Left);
    // Runs one record's decoder; a decoding failure is logged under name.
    template <class Decode>
    void Guarded(const char* name, Decode&& decode);
    size_t WalkRealtime(const uint8_t* Rest, size_t Left, const common::TAdminEventHeader& h);
    size_t WalkConfiguration(const uint8_t* Rest, size_t Left, const common::TAdminEventHeader& h);

    int32_t invokeCounter_ = kFirstInvokeBase;
    std::unique_ptr<common::TGenericIPClient> client_;
};

}  // namespace admin
