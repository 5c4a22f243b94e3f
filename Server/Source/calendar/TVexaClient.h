// TVexaClient: the protocol client of the calendar server. It owns one framed
// TCP connection (4-byte little-endian length both ways), sends the
// registration, configuration and keep-alive requests, answers the server's
// keep-alives, and decodes every record into one current object that it
// reports through OnVexaClientEvent. It keeps no lists: the calendar client
// (TVexaClientEX) owns it and keeps what it downloads.
//
// Threads: Connect binds the socket to the message loop of the calling thread
// (the calendar client always connects on the application thread); every
// record and every client event runs there. The sends may be called from any
// thread: they share only the two atomic counters and the socket's own send
// path.
#pragma once

#include "Server/Source/calendar/VexaRecords.h"
#include "common/TGenericIPClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace server::calendar {

// Client event codes.
enum TVexaClientEventCode : int32_t {
    vceConnection = 21,
    vceConfirmation = 22,
    vceFailure = 23,
    vceRegistered = 24,
    vceKeepAliveReply = 26,
    vceConfigData = 28,
    vceStatistics = 29,
    vceChange = 33,
    vceRegistrationEnded = 34,
};

// ReasonCode of event 21.
enum TVexaConnectionReason : int32_t {
    VEXACS_CONNECTED = 10,
    VEXACS_CONNECTIONFAIL = 11,
    VEXACS_CONNECTIONLOST = 12,
    VEXACS_DISCONNECTED = 13,
    VEXACS_DISCONNECTIONFAIL = 14,
};

// EventType of events 28 and 33.
enum TVexaEventType : int32_t {
    VEXACTE_CONFIGURATION_START = 30,
    VEXACTE_CONFIGURATION_END = 31,
    vetConnectionInfo = 301,
    vetProfile = 303,
    vetMeeting = 305,
    vetProfileMeeting = 306,
    vetProfileNew = 311,
    vetProfileUpdate = 312,
    vetProfileDelete = 313,
    vetMeetingNew = 321,
    vetMeetingUpdate = 322,
    vetMeetingDelete = 323,
    vetLinkNew = 331,
    vetLinkUpdate = 332,
    vetLinkDelete = 333,
};

class TVexaClient {
public:
    using TVexaClientEvent = std::function<void(int32_t Event)>;
    using TVexaTextEvent = std::function<void(const std::string& DebugStr)>;

    static constexpr int32_t FirstInvokeIdentifier = 0x70000000;
    static constexpr const char* DefaultClientName = "CT Server";
    static constexpr const char* DefaultApplicationName = "Quarn Connect CT Server";

    TVexaClient();
    ~TVexaClient();
    TVexaClient(const TVexaClient&) = delete;
    TVexaClient& operator=(const TVexaClient&) = delete;

    // 1 already connected; else the TCP client's result (0 started, 1 failed,
    // 2 name not resolved).
    int32_t Connect(int32_t AddressType, const std::string& Address, uint16_t Port);
    // 0 done, 1 not connected.
    int32_t Disconnect();
    // 1 already registered, 2 not connected, 0 sent (Invoke set), 1 not sent.
    int32_t Register(const std::string& ClientName, uint16_t Value, const std::string& ApplicationName,
                     int32_t& Invoke);
    // 2 not connected, 4 not registered, 0 sent (Invoke set), 1 not sent.
    int32_t ConfigRequest(int32_t RequestCode, int32_t RecordCount, const std::string& StartReference,
                          int32_t& Invoke);
    // 2 not connected, 0 sent (KeepAliveId set), 1 not sent.
    int32_t KeepAlive(int32_t& KeepAliveId);
    void ResetState(bool Full);

    // The receive event's work on one frame's payload (public for tests).
    void ClientReceiveEvent(const void* Buffer, uint32_t Size);

    bool Connected() const { return connected_.load(); }
    bool LoggedIn() const { return loggedIn_.load(); }
    const std::string& ServerName() const { return serverName_; }
    uint16_t ServerPort() const { return serverPort_; }
    int32_t InvokeIdentifier() const { return invokeIdentifier_; }
    int32_t ReasonCode() const { return reasonCode_; }
    int32_t EventType() const { return eventType_; }
    // The current object of the record being reported, or null.
    const void* EventObject() const { return eventObject_; }
    const TVexaProfileInfo& Profile() const { return profile_; }
    const TVexaMeetingInfo& Meeting() const { return meeting_; }
    const TVexaProfileMeeting& Link() const { return link_; }

    TVexaTextEvent OnVexaErrorEvent;
    TVexaTextEvent OnVexaDebugEvent;
    TVexaClientEvent OnVexaClientEvent;

    common::TGenericIPClient& Socket() { return *client_; }

private:
    void ConnectionEvent(common::TConnInfo Status);
    void ErrorEvent(common::TErrorEvent Kind);
    // One record: its decoder (named in the debug text of its failure) or
    // the walk's own handling.
    void Dispatch(const TVexaRecord& Record);
    void Decode(const TVexaRecord& Record);
    void Fire(int32_t Event);
    // The client event of a decoded record: the handler's failure is the
    // decoder's.
    void Raise(int32_t Event);
    void Debug(const std::string& Text);
    void Error(const std::string& Text);
    bool SendRecord(const TVexaRecord& Record);

    std::unique_ptr<common::TGenericIPClient> client_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> loggedIn_{false};
    std::atomic<int32_t> nextInvoke_{FirstInvokeIdentifier};
    std::atomic<int32_t> nextKeepAlive_{0};
    std::string serverName_;
    uint16_t serverPort_ = 0;
    int32_t invokeIdentifier_ = 0;
    int32_t reasonCode_ = 0;
    int32_t eventType_ = 0;
    const void* eventObject_ = nullptr;
    TVexaProfileInfo profile_;
    TVexaMeetingInfo meeting_;
    TVexaProfileMeeting link_;
};

// Lower-cased (ASCII) and trimmed of blanks: the form mailbox addresses are
// keyed by.
std::string MailboxKey(const std::string& Address);

}  // namespace server::calendar
