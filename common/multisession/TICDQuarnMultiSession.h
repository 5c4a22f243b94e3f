// TICDQuarnMultiSession: a client of the server's client-protocol port shared
// by the administration library and the directory service. It owns one
// framed TCP client (4-byte length prefix both ways), keeps the link and
// logon state, numbers its requests, writes the request records and walks
// every received message record by record, turning each into its record
// object and an OnICDClientEvent.
//
// Threads: the session lives on the message loop of the thread that creates
// it (one must exist); the TCP client's events, the receive walk and every
// operation run there. An operation called on another thread is a
// programming error, caught in debug builds. The session has no thread or
// timer of its own: it answers the server's keep-alives at once and never
// reconnects by itself.
//
// Events: OnICDClientEvent (the event code; the event data is read from
// Props() and EventObject() inside the handler), OnICDDebugEvent and
// OnICDErrorEvent (one text line). A handler's exception is caught. A handler
// must not destroy the session.
//
// Logon: the session identifies its connection with the service
// registration (record 627) first, because the server serves no events to a
// connection without identity; once the server's logon reply arrives it
// enables events (record 604). A refused registration ends the logon with
// the server's error code (event 3).
//
// No password is ever written to a debug or error line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/multisession/TICDSessionObjects.h"

namespace common {

class IMessageLoop;
class TGenericIPClient;
class TRegistry;
class TPermissionsList;

// The value of one request field, by the data item's name: a text, an
// integer or a date-time (days since 30 December 1899).
using TRequestValues = std::map<std::string, TDataValue, std::less<>>;

// The request records the session sends (other than 60, 604 and 627).
enum class TICDRequest : uint8_t {
    ClientRemoteLogon,        // 27
    ClientRemoteLogout,       // 28
    AmendAgentDetails,        // 34
    AmendQueueDetails,        // 41
    AmendFilterItem,          // 49
    AmendSystemDevice,        // 51
    DeleteSystemDevice,       // 52
    AmendDefaultDetails,      // 53
    AmendDirGroupDetails,     // 109
    AmendQueueOverflow,       // 131
    AmendBusinessHours,       // 140
    DeleteBusinessHours,      // 141
    AmendEnvironmentProperty, // 168
    DeleteEnvironmentProperty,// 169
    AmendExtSourceDetails,    // 611
    AmendExtSourceMapping,    // 613
    DeleteExtSourceMapping,   // 614
    AmendExtSourceProperty,   // 615
    AmendExtSourceRuleDetails,// 617
    AmendExtSourceRuleGroup,  // 619
    AmendExtSourceRuleItem,   // 621
};

// The record type of a request.
uint16_t RequestRecordType(TICDRequest request);

// Codes of OnICDClientEvent.
enum TICDClientEventCode : int32_t {
    iceLinkState = 1,
    iceConfirmation = 2,
    iceFailure = 3,
    iceLogonLogoff = 4,
    iceRealtimeStatus = 5,
    // 6 to 14: agent and queue event records (EventType equals the code)
    iceQueueMembership = 6,
    iceAgentState = 7,
    iceQueue = 8,
    iceAgentDetails = 9,
    iceNotReadyReason = 10,
    iceColleague = 11,
    iceColleagueQueue = 12,
    iceAgentWallboardQueue = 13,  // record 90; EventType unchanged
    iceAgentForwarding = 14,
    iceUserMessage = 15,
    iceConfiguration = 17,
    iceDeviceSnapshot = 18,
    iceDeviceCallSnapshot = 19,
    iceServiceStatus = 25,
    iceRecordChange = 26,
    iceWallboardQueue = 27,
    iceCallInformation = 30,
    iceBlockMarker = 31,
    iceQueueAgentHandling = 33,
    iceCTLinkEvent = 34,
    iceLocation = 35,
    iceDeviceMessageSnapshot = 36,
    iceKeepAliveReply = 256,
};

// The session's properties (read-only for the owner).
struct TICDSessionProperties {
    // link and logon
    bool Connected = false;
    bool LoggedIn = false;
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t ReasonCode = 0;   // after event 1: 0 connected, 1 connect failed, 2 lost, 3 closed, 4 disconnect error
    int32_t InvokeIdentifier = 0;
    std::string UniqueReference;
    // event data
    int32_t EventType = 0;
    std::string EventUniqueRef;
    int32_t EventDataState = 0;
    std::string EventClientReference;
    int32_t EventStatusCode = 0;
    bool EventIndicator = false;
    std::string EventAgentReference;
    std::string EventQueueReference;
    std::string EventName;
    std::string EventLocation;
    std::string EventExtension;
    std::string EventDescription;
    int32_t EventInstigator = 0;
    int32_t EventItemType = 0;
    int32_t EventPriority = 0;
    std::string EventSecondaryUniqueRef;
    std::string EventTernaryUniqueRef;
    bool EventCompletion_Ind = false;
    int32_t EventCompletion_Timeout = 0;
    bool EventCompletion_Required_1 = false, EventCompletion_Required_2 = false, EventCompletion_Required_3 = false;
    std::string EventCompletion_Group_1, EventCompletion_Group_2, EventCompletion_Group_3;
    // agent, from the logon record
    std::string LoginName;
    std::string Password;
    std::string FullName;
    bool RemoteProcessing = false;
    int32_t ExtensionPhoneType = 1;
    int32_t DefaultForwardNoAnswerDelay = 0;
    bool ICDInd = false, HotDeskingInd = false, WEBInd = false, ConsoleInd = false, CampaignInd = false,
         MailInd = false, VoiceInd = false, ScriptInd = false;
    // call data, from the call information records
    int32_t CallCategory = 0;
    int32_t CallStatus = 0;
    int32_t CallInstance = 0;
    int32_t CallData = 0;
    int32_t CallCause = 0;
    int32_t CallQueuedTime = 0;
    int32_t CallType = 0;
    int32_t CallOrigin = 0;
    int32_t NoPackets = 0;
};

class TICDQuarnMultiSession {
public:
    // Binds the session to the calling thread's message loop; throws
    // std::logic_error when the thread has none.
    TICDQuarnMultiSession();
    virtual ~TICDQuarnMultiSession();
    TICDQuarnMultiSession(const TICDQuarnMultiSession&) = delete;
    TICDQuarnMultiSession& operator=(const TICDQuarnMultiSession&) = delete;

    // ---- link (0 success, 1 failure; Connect also 2: name not resolved) ----
    int32_t ICDConnect(int32_t AddressType, const std::string& ServerName, uint16_t Port);
    int32_t ICDDisconnect();
    int32_t GetNextInvokeID();

    // ---- logon ----
    // The account of the service registration (plain texts in memory).
    std::string ServiceClientName = "System";
    std::string ServiceClientPassword = "System";
    // Reads "Service Client Name" and "Service Client Password" (kept
    // scrambled) from the server's Defaults key; a missing or empty value
    // keeps the default. False when the key cannot be opened.
    bool LoadServiceClientAccount(TRegistry& Registry);
    // Registers the connection (627) and then enables events (604).
    // Connected only.
    int32_t ICDLogon(int32_t& InvokeID);
    // Unregisters the connection (627 with 0). LoggedIn only.
    int32_t ICDLogoff(int32_t& InvokeID);
    int32_t ICDEnableEvent(int32_t& InvokeID, uint8_t Flag);
    int32_t ICDDisableEvent(int32_t& InvokeID, uint8_t Flag);

    // ---- requests ----
    // One request record with its fields taken by name from `Values` (a
    // field without a value is empty or zero). 0 sent (InvokeID written), 1
    // precondition (InvokeID untouched), send failure (InvokeID 0) or error;
    // AmendDirGroupDetails answers 2 with InvokeID 0 when not connected.
    int32_t SendRequest(TICDRequest Request, int32_t& InvokeID, const TRequestValues& Values);
    int32_t ICDGetConfigurationInfo(int32_t& InvokeID, int32_t ConfigurationType, const std::string& Key,
                                    int32_t MaxRecords);
    int32_t ICDGetConfigurationInfoEx(int32_t& InvokeID, int32_t ConfigurationType, const std::string& Text1,
                                      const std::string& Text2, const std::string& Text3, int32_t MaxRecords);

    // ---- receive ----
    // Walks one message (the TCP client calls it; tests and the fuzz target
    // feed bytes directly).
    void ClientReceiveEvent(std::string_view Message);

    const TICDSessionProperties& Props() const { return p_; }
    const TICDEventObject& EventObject() const { return eventObject_; }
    // The permission cache; null until the first permission record after a
    // reset.
    TPermissionsList* Permissions() const { return permissions_.get(); }
    const std::string& OwnAgentReference() const { return ownAgent_; }
    // The call information component of the current call record.
    const TICDClientCallData& CallDataComponent() const { return *callData_; }

    std::function<void(int32_t Event)> OnICDClientEvent;
    std::function<void(const std::string& DebugStr)> OnICDDebugEvent;
    std::function<void(const std::string& DebugStr)> OnICDErrorEvent;

protected:
    // Hands a built record to the TCP client; false when not sent.
    bool SendRecord(const std::string& Record);
    void Raise(int32_t Event);
    void Debug(const std::string& Text);
    void Error(const std::string& Text);
    void AssertLoop(const char* What) const;

private:
    void LinkState(int32_t State);
    void SocketError(int32_t Kind);
    void Reset(bool Link);

    void DecodeRecord(uint16_t Type, std::string_view Record);
    void DecodeAnswer(std::string_view Record);
    void DecodeKeepAlive(std::string_view Record);
    void DecodeLogon(std::string_view Record);
    void DecodeMarker(std::string_view Record);
    void DecodeDataRecord(std::string_view Record);
    void DecodeFixedRecord(std::string_view Record);
    void DecodeRecordSet(std::string_view Record);
    void DecodeItemRecord(std::string_view Record);
    void DecodeContactProperties(std::string_view Record);
    void DecodeRecordChange(std::string_view Record);
    void DecodePermissionInformation(std::string_view Record);
    void DecodeUserMessage(std::string_view Record);
    void DecodeCallInformation(std::string_view Record);
    void DecodeLocation(std::string_view Record);
    void DecodeItemConfirmation(std::string_view Record);
    void DecodeAgentQueueEvent(std::string_view Record);
    void DecodeRealtimeStatus(std::string_view Record);
    void DecodeWallboard(std::string_view Record);
    void DecodeDeviceSnapshot(std::string_view Record);
    void DecodeDeviceCallSnapshot(std::string_view Record);
    void DecodeQueueAgentHandling(std::string_view Record);
    void DecodeCTLinkEvent(std::string_view Record);
    void DecodePingReply(std::string_view Record);
    void DecodeCalendarSet(std::string_view Record);
    void ProcessPermissionsChangeEvent();
    // Hands a community or permission row (213 to 219) to every permission
    // set it concerns.
    void CachePermissionRow(uint16_t Type, const TSetRow& Row);
    // The two rights of the own permission set on one element; a record
    // passes when either is granted.
    bool Permitted(const char* ElementType, const std::string& Reference);
    // The device snapshots' check: kind 0 a resource, 2 a user, 3 always;
    // any other kind never.
    bool DevicePermitted(int32_t Kind, const std::string& Reference);

    IMessageLoop* loop_;
    std::unique_ptr<TGenericIPClient> client_;
    TICDSessionProperties p_;
    int32_t invokeCounter_ = 0x70000000;
    // The registration whose logon reply enables events; 0 when none waits.
    int32_t pendingRegistration_ = 0;
    std::string ownAgent_;
    std::unique_ptr<TPermissionsList> permissions_;

    TICDEventObject eventObject_;
    TDataRecord dataRecord_;
    TFixedRecord fixedRecord_;
    TICDRecordSetItem setItem_;
    std::vector<TSetRow> setRows_;
    TItemRecord itemRecord_;
    TICDContactPropertyItem contactProperty_;
    TICDSessionInformation sessionInformation_;
    TICDUserMessage userMessage_;
    TAgentForwardRecord forwarding_;
    TRealtimeObjects realtime_;
    TFixedRecord deviceSnapshot_;
    TDeviceStatusRecord deviceCallSnapshot_;
    TAgentQueueStatsRecord queueAgentHandling_;
    TCTEventRecord ctEvent_;
    TCalendarProfileItem calendarProfile_;
    TCalendarMeetingItem calendarMeeting_;
    TCalendarProfileMeetingItem calendarProfileMeeting_;
    std::unique_ptr<TICDClientCallData> callData_ = std::make_unique<TICDClientCallData>();
};

}  // namespace common
