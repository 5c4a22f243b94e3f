// TICDAgent: the console's one session with the server. It owns the framed
// TCP client (4-byte length prefix both ways), keeps the state of the link
// and of the operator's logon, numbers every request with an invoke
// identifier, answers the server's keep-alive, walks every message that
// arrives record by record and decodes each record into its properties and
// reusable event objects, then reports it through OnICDAgentEvent with the
// agent event type.
//
// Threads: the session lives on the message loop of the thread that creates
// it; every operation, socket event and decoder runs there, and the events
// fire there synchronously. The probe thread (TEnumServerThread) reaches the
// session only by posting tasks to that loop; a report posted after the
// session is gone is dropped. A handler must not free the session.
//
// Event objects are overwritten by the next record of their kind: a handler
// copies what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/SeamMembers.h"
#include "common/SocketEvents.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/DeviceCallSnapshotRecord.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/XMLMessageRecords.h"
#include "console/link/ICDAgentEvents.h"
#include "console/link/IPermissions.h"
#include "console/model/ConsoleServices.h"

namespace common {
class IMessageLoop;
class TGenericIPClient;
}  // namespace common

namespace console {

class TEnumServerThread;

// The session's published state; the handler of an agent event reads it.
struct TICDAgentProperties {
    bool Connected = false;
    bool LoggedIn = false;
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t InvokeIdentifier = 0;
    int32_t ReasonCode = 0;

    // Logon results.
    bool RemoteProcessing = false;
    std::string ClientReference, LoginName, Password, Extension, MACAddress, DeviceDesc;
    std::string PartitionIdentifier, PartitionDesc, CSSIdentifier, CSSDesc;
    int32_t Line_Index = 0;
    int32_t ExtensionPhoneType = 1;
    std::string FullName, DDI, VirtualDDI;
    int32_t Security = 0;
    int32_t InternalDeviceDigits = 0;
    std::string ExternalPrefix, RemoteAccessNo;
    std::string WebDirDefaultBranch, WebDirDefaultDept, WebDirWindowsLogin, WebDirExtension;
    int32_t DefaultForwardNoAnswerDelay = 0;
    int32_t DeviceConfiguration = 0;
    int32_t CallDeliveryMode = 0;
    // The option bits of the logon reply.
    bool ICDInd = false, HotDeskingInd = false, WEBInd = false, SupervisorInd = false, WallboardInd = false;
    bool WallboardDisableInd = false, QueueStatusInd = false, SetNotReadyInd = false, ForwardingChangeInd = false;
    bool ClearHeldCallsInd = false, ConsoleInd = false, CampaignInd = false, MailInd = false, VoiceInd = false;
    bool ScriptInd = false, DisableCallControl = false, BespokeAppInd = false;
    std::string External_International_Prefix, External_Area_Code;

    // Last call.
    int32_t CallCategory = 0, CallStatus = 0, CallInstance = 0, CallData = 0, CallIdentifier = 0;
    int32_t CallType = 0, CallOrigin = 0, CallQueuedTime = 0, CallCause = 0, CallInstanceData = 0;
    int32_t CallPriority = 0, CallPackets = 0;
    std::string CallApplicationID, CallPort, CallTrunk, CallCLI, CallDDI, CallSourceUnique, CallSourceData;
    std::string CallDestinationUnique, CallDestinationData, CallLastSystemQueue, CallDDITag, CallCLITag;
    std::string CallCLIRefData, CallFilterUnique, CallRoutingTag, CallInstigationData, CallResourceGroup;

    // Last event.
    const void* EventObject = nullptr;
    int32_t EventStatusCode = 0;
    int32_t EventType = 0;
    bool EventIndicator = false;
    std::string EventAgentReference, EventQueueReference, EventName, EventLocation, EventExtension;
    std::string EventDescription;
    // The changed record's references (record change, agent event 26).
    std::string EventUniqueRef, EventSecondaryUniqueRef, EventTernaryUniqueRef;
    int32_t EventInstigator = 0, EventDataState = 0, EventItemType = 0, EventPriority = 0;
    bool EventCompletion_Ind = false;
    int32_t EventCompletion_Timeout = 0;
    bool EventCompletion_Required_1 = false, EventCompletion_Required_2 = false, EventCompletion_Required_3 = false;
    std::string EventCompletion_Group_1, EventCompletion_Group_2, EventCompletion_Group_3;
};

// The values of a user text message (record 26).
struct TICDUserMessage {
    std::string SenderReference;  // at most 9 characters
    int32_t Value = 0;
    std::string Text;
};

// Where a column was last found: the layout and its field's place. The
// layouts are the codec's own tables, kept for the program's life, so one
// place, kept for one column name, serves every row of its layout; a row of
// another layout finds the column again.
struct TColumnPlace {
    const void* Layout = nullptr;
    size_t Index = 0;
};

// One row of a record set (76 contact details, 77 contact numbers, 78 contact
// information): the values in the codec's layout, read by column name.
struct TConfigSetRow {
    const common::TRecordSetLayout* Layout = nullptr;
    common::TSetRow Values;
    // The first value of that column's name, or nullptr.
    const common::TSetValue* Find(std::string_view column) const;
    // As Find, the column's place kept in `place` (which always stands for
    // this column name): read from it while the row has its layout.
    const common::TSetValue* Find(std::string_view column, TColumnPlace& place) const
    {
        if (!Layout || place.Layout != Layout) return FindPlace(column, place);
        return place.Index < Values.size() ? &Values[place.Index] : nullptr;
    }
    const common::TSetValue* FindPlace(std::string_view column, TColumnPlace& place) const;
    std::string Text(std::string_view column) const;
    int64_t Number(std::string_view column) const;
};

// One item of the newer variable records (154, 310, 311, 316, 320, 323),
// read by column name; "N" stands for an empty flag text where the record
// defines it so.
struct TConfigItemRow {
    const common::TItemRecordLayout* Layout = nullptr;
    common::TItemRecord Record;
    // The first value of that column's name, or nullptr.
    const common::TSetValue* Find(std::string_view column) const;
    const common::TSetValue* Find(std::string_view column, TColumnPlace& place) const;
    std::string Text(std::string_view column) const;
    int64_t Number(std::string_view column) const;
};

// One call of a device call snapshot (agent event 19).
struct TICDDeviceCallSnapshot {
    std::string DeviceReference;
    int32_t DeviceKind = 0;
    common::TSnapshotCall Call;
};

// One message item of a device call snapshot (agent event 36).
struct TDeviceMessageSnapshot {
    std::string DeviceReference;
    common::TSnapshotMessage Message;
};

// One fixed record (74, 90, 93, 101, 108, 116, 117, 150 to 153, 175),
// read by column name.
struct TConfigFixedRow {
    const common::TFixedRecordLayout* Layout = nullptr;
    common::TFixedRecord Record;
    // The first value of that column's name, or nullptr.
    const std::string* Find(std::string_view column) const;
    const std::string* Find(std::string_view column, TColumnPlace& place) const;
    std::string Text(std::string_view column) const;
};

// One fixed configuration data record (63 to 66, 68, 70, 75, 130, 189, 192,
// 230 to 232), read by column name; flags read "Y" or "N". The agent password of 63
// is held in the clear.
struct TConfigDataRow {
    const common::TDataRecordLayout* Layout = nullptr;
    common::TDataRecord Record;
    std::string Text(std::string_view column) const;
    int64_t Number(std::string_view column) const;
};

class TICDAgent : public ISessionInfo {
public:
    using TICDAgentEvent = std::function<void(const void* Sender, int32_t Event)>;
    using TDebugEvent = std::function<void(const std::string& Text)>;

    // Results of the operations.
    static constexpr int32_t Ok = 0;
    static constexpr int32_t Failed = 1;
    static constexpr int32_t NotConnected = 2;  // KeepAliveRequest
    static constexpr int32_t FirstInvoke = 0x70000000;

    // Binds to the message loop of the calling thread (one must exist).
    TICDAgent();
    ~TICDAgent() override;
    TICDAgent(const TICDAgent&) = delete;
    TICDAgent& operator=(const TICDAgent&) = delete;

    const TICDAgentProperties& Properties() const { return p_; }
    void SetDefaultForwardNoAnswerDelay(int32_t value) { p_.DefaultForwardNoAnswerDelay = value; }
    // The operator's permissions, or nullptr; cleared with the logon state.
    const IPermissions* Permissions() const { return permissions_.get(); }
    void SetPermissions(std::unique_ptr<IPermissions> permissions) { permissions_ = std::move(permissions); }
    // Makes the permissions object that a permission information record
    // with its logon flag set starts (community and permission group
    // references); without a factory none is made.
    using TPermissionsFactory =
        std::function<std::unique_ptr<IPermissions>(const std::string& Community, const std::string& Group)>;
    void SetPermissionsFactory(TPermissionsFactory factory) { permissionsFactory_ = std::move(factory); }

    // ---- ISessionInfo ----
    int32_t InternalDeviceDigits() const override { return p_.InternalDeviceDigits; }
    std::string ClientReference() const override { return p_.ClientReference; }

    // ---- events ----
    TICDAgentEvent OnICDAgentEvent;
    // Also handed to the TCP client as its trace handler.
    void SetOnDebugEvent(TDebugEvent handler);
    TDebugEvent OnErrorEvent;
    // The hooks the console's server link binds (checked at start-up); the
    // log sinks only while logging is on.
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(OnICDAgentEvent), BRENVO_OPTIONAL_SEAM(OnErrorEvent, "logging off"),
                BRENVO_OPTIONAL_SEAM(onDebug_, "full logging off"), BRENVO_SEAM(permissionsFactory_)};
    }

    // ---- connection ----
    // 1 already connected or failed; otherwise the client's result (0 the
    // attempt started, 1 failed, 2 the host did not resolve).
    int32_t ICDConnect(int32_t AddressType, const std::string& Host, uint16_t Port);
    int32_t ICDDisconnect();
    int32_t KeepAliveRequest(int32_t& InvokeId);
    // Starts a probe of another server: 0 started, 1 a probe still runs.
    int32_t NewConnectionRequest(int32_t AddressType, const std::string& Host, uint16_t Port);
    // Next data packet of the call being reported (agent event 5 only).
    int32_t GetDataPacket(int32_t& Kind, std::string& Label, std::string& Data);

    int32_t NextInvokeIdentifier();
    int32_t NextKeepAliveIdentifier();
    // Test seam: the counter values the next calls start from.
    void SetInvokeCounters(int32_t request, int32_t keepAlive);

    // ---- requests (0 sent, 1 refused; InvokeId the record's identifier) ----
    int32_t ConsoleAgentLogin(const std::string& LoginName, const std::string& Password, int32_t PhoneType,
                              const std::string& MACAddress, const std::string& Extension, uint8_t Option,
                              int32_t& InvokeId);
    int32_t ConsoleAgentLoginEx(const std::string& LoginName, const std::string& Password, int32_t PhoneType,
                                const std::string& MACAddress, const std::string& Extension, int32_t& InvokeId);
    int32_t ICDAgentLogout(int32_t& InvokeId);
    int32_t ICDAgentReady(int32_t& InvokeId);
    int32_t ICDAgentNotReady(const std::string& ReasonCode, int32_t& InvokeId);
    int32_t GetServerInformation(int32_t& InvokeId);
    int32_t RequestModuleVersionInformation(const std::string& Module, const std::string& Version, int32_t& InvokeId);
    int32_t ICDGetConfigurationInfo(int32_t Kind, int32_t Count, const std::string& Reference, int32_t& InvokeId);
    // The same fetch with a second and third reference.
    int32_t ICDGetConfigurationInfoEx(int32_t Kind, int32_t Count, const std::string& Reference,
                                      const std::string& Second, const std::string& Third, int32_t& InvokeId);

    int32_t ICDAcceptQueueCall(const std::string& Queue, int32_t CallId, int32_t& InvokeId);
    int32_t ICDDevicePickupCall(const std::string& Device, int32_t CallId, int32_t& InvokeId);
    int32_t ICDDeviceDeallocateCall(const std::string& Device, int32_t CallId, int32_t& InvokeId);
    int32_t ICDRequestMoveCall(int32_t CallId, const std::string& Destination, const std::string& Source,
                               int32_t& InvokeId);
    int32_t RequestParkCall(int32_t CallId, const std::string& Park, const std::string& Second,
                            const std::string& ParkText, int32_t& InvokeId);
    int32_t ICDRouteCall(const std::string& Queue, const std::string& Destination, int32_t Value, int32_t CallId,
                         int32_t& InvokeId);
    int32_t ICDCallCompletion(const std::string& Queue, const std::string& Destination, int32_t Type,
                              int32_t CallId, int32_t& InvokeId);
    int32_t DeleteQueuedDataCall(const std::string& Queue, int32_t CallId, int32_t& InvokeId);
    int32_t ICDAssignAgentCallState(int32_t CallId, int32_t State, int32_t Third, int32_t& InvokeId);

    int32_t AnswerCall(const std::string& Device, int32_t CallId, int32_t& InvokeId);
    int32_t ClearCall(const std::string& Device, int32_t CallId, int32_t& InvokeId);
    int32_t RetrieveCall(const std::string& Device, int32_t CallId, int32_t& InvokeId);
    int32_t MakeCall(const std::string& Device, const std::string& Number, int32_t& InvokeId);
    int32_t DirectTransfer(const std::string& Device, int32_t CallId, int32_t ToCallId, int32_t& InvokeId);
    int32_t ConsultationTransfer(const std::string& Device, int32_t CallId, const std::string& Number,
                                 int32_t& InvokeId);
    int32_t BlindTransfer(const std::string& Device, int32_t CallId, const std::string& Number, int32_t& InvokeId);
    int32_t ConferenceCall(const std::string& Device, int32_t CallId, int32_t HeldCallId, int32_t& InvokeId);
    int32_t AlternateCall(const std::string& Device, int32_t CallId, int32_t OtherCallId, int32_t& InvokeId);
    int32_t RecordCall(const std::string& Device, int32_t CallId, int32_t Value, int32_t& InvokeId);
    int32_t ConferenceTransfer(const std::string& Device, int32_t CallId, const std::string& Number,
                               int32_t& InvokeId);
    int32_t GenerateDigit(const std::string& Device, int32_t CallId, const std::string& Digits, int32_t Value,
                          int32_t& InvokeId);

    int32_t ICDQueuedCallAttachDataPacket(const std::string& Queue, int32_t CallId, int32_t Kind,
                                          const std::string& Label, const std::string& Data, int32_t& InvokeId);
    int32_t ICDAttachDataPacket(const std::string& Queue, int32_t CallId, int32_t Kind, const std::string& Label,
                                const std::string& Data, int32_t& InvokeId);
    int32_t ICDQueuedCallDeleteDataPacket(int32_t CallId, int32_t Kind, const std::string& Label,
                                          const std::string& Data, int32_t& InvokeId);
    int32_t ICDDeleteDataPacket(int32_t CallId, int32_t Kind, const std::string& Label, const std::string& Data,
                                int32_t& InvokeId);

    int32_t AmendContactDetails(int32_t ContactType, int32_t& InvokeId);
    int32_t ICDDeleteContactDetails(const std::string& Contact, int32_t& InvokeId);
    int32_t ICDAmendContactNumber(const std::string& Number, const std::string& Contact, int32_t DeviceType,
                                  const std::string& DeviceNumber, const std::string& Source, int32_t& InvokeId);
    int32_t ICDDeleteContactNumber(const std::string& Number, int32_t& InvokeId);
    int32_t ICDAmendContactInformation(const std::string& Info, const std::string& Contact,
                                       const std::string& Absent, const std::string& Information, int32_t& InvokeId);
    int32_t ICDDeleteContactInformation(const std::string& Info, int32_t& InvokeId);
    int32_t AmendContactItem(const std::string& Item, const std::string& Contact, const std::string& Property,
                             const std::string& Value, int32_t Number, int32_t& InvokeId);
    int32_t DeleteContactItem(const std::string& Item, int32_t& InvokeId);
    int32_t ICDAmendDirectoryGroupNumber(const std::string& NumberRef, const std::string& Contact, bool BLF,
                                         const std::string& Group, int32_t& InvokeId);
    int32_t AmendContactStatus(const std::string& Status, const std::string& Contact, const std::string& Presence,
                               const std::string& Information, uint32_t DateLow, uint32_t DateHigh,
                               const std::string& DefaultNumber, int32_t& InvokeId);
    int32_t DeleteContactStatus(const std::string& Status, int32_t& InvokeId);

    // Configuration requests: speed dials (190, 191) and a queue's emergency
    // state (606) while logged in; the page messages (301, 304) while
    // connected (2 when not connected); the authorisation and client codes
    // as call-control requests while logged in.
    int32_t ICDAmendSpeedDials(const std::string& Reference, const std::string& AgentReference,
                               const std::string& Number, const std::string& Name, const std::string& Company,
                               int32_t& InvokeId);
    int32_t ICDDeleteSpeedDials(const std::string& Reference, int32_t& InvokeId);
    int32_t ICDSetQueueEmergencyStatus(const std::string& QueueReference, bool Emergency, int32_t& InvokeId);
    int32_t SendXMLMessage(const common::TXMLMessageRequest& Message, int32_t& InvokeId);
    int32_t RecallXMLMessage(const std::string& TransactionNumber, int32_t& InvokeId);
    int32_t DialFAC(int32_t CallId, const std::string& Code, int32_t& InvokeId);
    int32_t DialCMC(int32_t CallId, const std::string& Code, int32_t& InvokeId);

    // ---- record builders (invoke identifier 0; the operations number them) ----
    // Record 223: the device (the extension when empty), code, value, call
    // identifier, second field and destination ("NULL": none; else capped at
    // 40 characters).
    static std::string CallControlRecord(const std::string& Device, const std::string& Extension, int32_t Code,
                                         int32_t Value, int32_t CallId, int32_t Second,
                                         const std::string& Destination);
    // Records 94, 100, 124, 125: the 72-byte head (the length of the packet
    // at 68) and one packet.
    static std::string DataPacketRecord(uint16_t Type, const std::string& Queue, const std::string& Device,
                                        int32_t CallId, int32_t Kind, const std::string& Label,
                                        const std::string& Data);
    // The 132-byte call records (95, 98, 99, 120, 121, 123, 126, 302).
    static std::string CallRecord(uint16_t Type, const std::string& Queue, int32_t CallId, int32_t Value,
                                  const std::string& Text28, const std::string& Text69, const std::string& Text110,
                                  const std::string& Text120);

    // ---- receiving ----
    // The walk of one whole message (the TCP client's receive event); also
    // callable without a socket.
    void ClientReceiveEvent(std::string_view Message);

    // ---- event objects ----
    const TConfigSetRow& ContactRow() const { return setRow_; }
    const TConfigFixedRow& DirectoryRow() const { return fixedRow_; }
    const TConfigItemRow& ItemRow() const { return itemRow_; }
    const TConfigDataRow& DataRow() const { return dataRow_; }
    const common::TContactPropertyEntry& ContactProperty() const { return contactProperty_; }
    const common::TCalendarProfileItem& CalendarProfile() const { return calendarProfile_; }
    const common::TCalendarMeetingItem& CalendarMeeting() const { return calendarMeeting_; }
    const common::TCalendarProfileMeetingItem& CalendarProfileMeeting() const { return calendarProfileMeeting_; }
    const common::TICDServerInformation& ServerInformation() const { return *serverInformation_; }
    const TICDUserMessage& UserMessage() const { return userMessage_; }
    const common::TAgentForwardRecord& AgentForwarding() const { return agentForwarding_; }
    const common::TICDAgentCallData& CallData() const { return *callData_; }

private:
    friend class TEnumServerThread;
    enum TStateRule : uint8_t { srNone, srConnected, srLoggedIn };

    void ClientConnectionInfoEvent(common::TConnInfo Info);
    void ClientErrorEvent(common::TErrorEvent Kind);
    void ClearSessionState(bool ServerFields);
    // A trace line: each field quoted, separated by commas.
    static std::string Fields(std::initializer_list<std::string_view> fields);
    void Debug(const std::string& text) const;
    void Error(const std::string& text) const;
    // How a decoder reports a failure: on OnDebugEvent its name followed by
    // the message, on OnErrorEvent its tag and "E:" with the message as two
    // fields, or both (the database details write that two-field line to
    // OnDebugEvent as well). A tag alone reports on OnErrorEvent only.
    struct TReport {
        TReport(const char* error) : Error(error) {}
        TReport(const char* debug, const char* error, bool errorOnDebug = false)
            : Debug(debug), Error(error), ErrorOnDebug(errorOnDebug)
        {
        }
        const char* Debug = nullptr;
        const char* Error = nullptr;
        bool ErrorOnDebug = false;
    };
    void Report(const TReport& report, const std::string& message) const;
    // Raises the agent event; an exception of the handler is reported as
    // the decoder reports its own failures, and false tells a decoder of
    // several items to skip the rest of its record.
    bool Raise(int32_t event, const TReport& report, const void* sender = nullptr);

    // Requests: the state check, numbering and sending.
    bool StateAllows(TStateRule rule) const;
    int32_t SendRequest(TStateRule rule, std::string& record, int32_t& InvokeId);
    int32_t CallControl(const std::string& Device, int32_t Code, int32_t Value, int32_t CallId, int32_t Second,
                        const std::string& Destination, int32_t& InvokeId);
    int32_t CallRequest(uint16_t Type, TStateRule rule, const std::string& Queue, int32_t CallId, int32_t Value,
                        const std::string& Text28, const std::string& Text69, const std::string& Text110,
                        const std::string& Text120, int32_t& InvokeId);

    // Decoders: each gets exactly its record's bytes.
    void DecodeRecord(uint16_t type, std::string_view record);
    void DecodeAnswer(std::string_view record);
    void DecodeKeepAlive(std::string_view record);
    void DecodeServerEcho(std::string_view record);
    void DecodeBracket(std::string_view record);
    void DecodeContactSet(std::string_view record);
    void DecodeDirectoryRecord(std::string_view record);
    void DecodeItemRecord(std::string_view record);
    void DecodeDataRecord(std::string_view record);
    void DecodeSourceRecord(std::string_view record);
    void DecodeDatabaseDetails(std::string_view record);
    void DecodeContactProperties(std::string_view record);
    void DecodeCalendarSet(std::string_view record);
    void DecodeBroadcastRecord(std::string_view record);
    void DecodeDeviceCallSnapshot(std::string_view record);
    // Whether the operator may see the instance (read or write).
    bool MaySee(std::string_view elementType, std::string_view reference) const;
    void DecodeServerInformation(std::string_view record);
    void DecodeUserMessage(std::string_view record);
    void DecodeLogon(std::string_view record);
    void DecodeAgentRecord(std::string_view record);
    void DecodeQueueRecord(std::string_view record);
    void DecodeAgentForwarding(std::string_view record);
    void DecodeSystemStatus(std::string_view record);
    void DecodeClientVersion(std::string_view record);
    void DecodeCallInformation(std::string_view record);
    void DecodePermissionInformation(std::string_view record);
    void DecodePermissionSet(std::string_view record);
    void DecodeRecordChange(std::string_view record);

    // The probe's posts.
    void ProbeReport(TEnumServerThread* thread, bool reachable);
    void ProbeEnded(TEnumServerThread* thread);
    void FreeProbe();

    common::IMessageLoop* loop_;
    std::unique_ptr<common::TGenericIPClient> client_;
    TICDAgentProperties p_;
    TDebugEvent onDebug_;
    int32_t invokeCounter_ = FirstInvoke;
    int32_t keepAliveCounter_ = 0;

    struct TPendingLogon {
        std::string LoginName, Password, Extension, MACAddress;
        int32_t PhoneType = 1;
    } pendingLogon_;

    std::unique_ptr<TEnumServerThread> probe_;
    // The data packets of the call information being reported, and how many
    // are left; empty outside agent event 5.
    std::string_view packets_;
    // Posted tasks hold a weak reference: a task that runs after the session
    // is gone does nothing.
    std::shared_ptr<TICDAgent*> self_;

    TConfigSetRow setRow_;
    TConfigFixedRow fixedRow_;
    TConfigItemRow itemRow_;
    TConfigDataRow dataRow_;
    common::TContactPropertyEntry contactProperty_;
    common::TCalendarProfileItem calendarProfile_;
    common::TCalendarMeetingItem calendarMeeting_;
    common::TCalendarProfileMeetingItem calendarProfileMeeting_;
    TICDDeviceCallSnapshot callSnapshot_;
    TDeviceMessageSnapshot messageSnapshot_;
    std::unique_ptr<IPermissions> permissions_;
    TPermissionsFactory permissionsFactory_;
    std::unique_ptr<common::TICDServerInformation> serverInformation_;
    TICDUserMessage userMessage_;
    common::TAgentForwardRecord agentForwarding_;
    std::unique_ptr<common::TICDAgentCallData> callData_ = std::make_unique<common::TICDAgentCallData>();
};

}  // namespace console
