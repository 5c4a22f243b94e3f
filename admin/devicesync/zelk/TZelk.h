// TZelk: the administration library's client of the PBX's SOAP
// administration interface. It holds the connection settings of one PBX,
// wraps each request into the SOAP envelope, posts it over the shared
// transport (chain and host name verified, TLS 1.2 or later, the CA file
// named by "PBX SOAP CA File" read at each post), maps the transport's
// outcome to its own error codes, recognises SOAP faults and parses the
// replies.
//
// It never throws: failures leave through OnZelkError (code, text, data),
// results through OnZelkResponse and traces through OnZelkDebug. Every SQL
// value is one literal with its apostrophes doubled and every XML value is
// escaped by the XML writer, so no value can change the request around it.
// No password ever reaches a trace.
//
// No lock: one component serves one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "admin/devicesync/DeviceRecords.h"
#include "common/soap/TSoapTransport.h"

namespace admin {

using common::TDeviceLinesProps;

// One response of the component: created for one event, released after it.
struct TZelkResponse {
    std::string ResponseCode;
    std::string DeviceType;
    std::string DeviceID;
    std::string DirectoryNumber;
    std::string LineID;
    std::string AssociationID;
    int32_t TotalDevicesRemoved = 0;
    int32_t TotalDevicesAssociated = 0;
    // The handler may take the list over (move it out); null: no list.
    std::unique_ptr<std::vector<std::string>> DeviceList;
    int32_t TotalDirectoryNumbersRemoved = 0;
    std::string XMLString;
};

// A directory number with the line it names, as the sorted line lists carry them.
struct TDirectoryNumberDevice {
    std::string DirectoryNumber;
    TDevice Device;
};

// One line appearance of a device.
struct TDeviceNumPlanMap {
    std::string
    numPlanIndex, label, display, maxNumCalls, busyTrigger, callInfoDisplayMask, labelASCII, displayASCII,
    e164Mask, dialPlanWizardId, mwlPolicy, ringSetting, callerName, callerNumber, redirectedNumber,
    dialedNumber, monitoringCSSName;
};

// One directory number (a line). The fields whose names end in
// CallingSearchSpace hold a name when read by SQL and an identifier when
// read with getLine.
struct TCTIDeviceLineProps {
    std::string
    pkid, description, pattern, usage, routePartition, routePartitionName, aarNeighborhoodName,
    callPickupGroup, callPickupGroupName, cssForCfa, presenceGroupName, presenceGroup,
    callForwardAlternatePartyDuration, callForwardNoAnswerDuration, callForwardAllCallingSearchSpace,
    callForwardAllSecondaryCallingSearchSpace, callForwardAllDestination, callForwardAllDuration,
    callForwardAllForwardToVoiceMail, callForwardBusyCallingSearchSpace, callForwardBusyDestination,
    callForwardBusyForwardToVoiceMail, callForwardBusyIntCallingSearchSpace, callForwardBusyIntDestination,
    callForwardBusyIntForwardToVoiceMail, callForwardNoAnswerCallingSearchSpace,
    callForwardNoAnswerDestination, callForwardNoAnswerForwardToVoiceMail,
    callForwardNoAnswerIntCallingSearchSpace, callForwardNoAnswerIntDestination,
    callForwardNoAnswerIntForwardToVoiceMail, callForwardNoCoverageCallingSearchSpace,
    callForwardNoCoverageDestination, callForwardNoCoverageForwardToVoiceMail,
    callForwardNoCoverageIntCallingSearchSpace, callForwardNoCoverageIntDestination,
    callForwardNoCoverageIntForwardToVoiceMail, callForwardOnFailureCallingSearchSpace,
    callForwardOnFailureDestination, callForwardOnFailureForwardToVoiceMail,
    callForwardAlternatePartyCallingSearchSpace, callForwardAlternatePartyDestination,
    deviceFailureCallingSearchSpace, deviceFailureDestination, deviceFailureForwardToVoiceMail,
    callForwardNotRegisteredCallingSearchSpace, callForwardNotRegisteredDestination,
    callForwardNotRegisteredForwardToVoiceMail, callForwardNotRegisteredIntCallingSearchSpace,
    callForwardNotRegisteredIntDestination, callForwardNotRegisteredIntForwardToVoiceMail,
    pffCallingSearchSpace, pffDestination, pffForwardToVoiceMail, pffIntCallingSearchSpace, pffIntDestination,
    pffIntForwardToVoiceMail, cfaCSSClause, autoAnswer, networkHoldMOHAudioSourceId, userHoldMOHAudioSourceId,
    alertingName, asciiAlertingName, sharedLineAppearanceCSSName, voiceMessagingProfileName,
    patternPrecedence, releaseCause, shareLineAppearanceCSS, shareLineAppearanceCSSName, voiceMailProfile,
    voiceMailProfileName, aarVoiceMailEnabled, aarDestinationMask, hrInterval, hrDuration, aarKeepCallHistory;
    TDeviceNumPlanMap NumPlanMap;
};

// One device (the template device).
struct TCTIDeviceProps {
    std::string
    name, description, callingSearchSpace, callingSearchSpaceName, devicePool, devicePoolName,
    networkLocation, location, locationName, userLocale, mediaResourceList, mediaResourceListName,
    networkHoldMOHAudioSourceId, userHoldMOHAudioSourceId, aarNeighborhood, aarNeighborhoodName, versionStamp,
    mlppDomainId, preemption, retryVideoCallAsAudio, automatedAlternateRoutingCSS, vendorConfig,
    automatedAlternateRoutingCSSName, traceFlag, mlppIndicationStatus, securityProfileName,
    builtInBridgeStatus, callInfoPrivacyStatus, ownerUserId, ignorePresentationIndicators,
    subscribeCallingSearchSpace, subscribeCallingSearchSpaceName, allowCtiControlFlag, presenceGroup,
    certificateOperation, authenticationString, upgradeFinishTime, certificateStatus, loadInformation,
    securityProfile, associatedPC, unattendedPort, commonDeviceConfig, commonDeviceConfigName,
    blfDirectedCallParks, currentConfig, hlogStatus, deviceMobilityMode, roamingDevicePoolName, remoteDevice,
    dndTimeout, mobilityUser, phoneSuite, commonProfileName;
    TCTIDeviceLineProps Line;
    TDeviceNumPlanMap NumPlanMap;
};

template <class T>
using TZelkList = std::unique_ptr<std::vector<T>>;

// The partition text that stands for "no partition".
inline constexpr const char* kNoPartition = "Dorvan <None> partition";

namespace zelk {
inline constexpr const char* kResponseInternal = "ZELK_RESPONSE_INTERNAL";
inline constexpr const char* kResponseCtGatewayGet = "ZELK_RESPONSE_DEVICE_CT_GATEWAY_GET";
inline constexpr const char* kResponsePreCtGatewayGet = "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_GET";
inline constexpr const char* kResponseAssociation = "ZELK_RESPONSE_DEVICE_ASSOCIATION";
inline constexpr const char* kResponseDeassociation = "ZELK_RESPONSE_DEVICE_DEASSOCIATION";
inline constexpr const char* kResponseForDeassociation = "ZELK_RESPONSE_DEVICES_FOR_DEASSOCIATION";
inline constexpr const char* kResponseLineCleanup = "ZELK_RESPONSE_LINE_CLEANUP";
inline constexpr const char* kResponseDeviceCleanup = "ZELK_RESPONSE_DEVICE_CLEANUP";
inline constexpr const char* kResponseDeviceCleanupComplete = "ZELK_RESPONSE_DEVICE_CLEANUP_COMPLETE";
inline constexpr const char* kResponseDanglingCleanupComplete =
    "ZELK_RESPONSE_DANGLING_DIRECTORY_NUMBER_CLEANUP_COMPLETE";
inline constexpr const char* kResponseCtGatewayRemove = "ZELK_RESPONSE_DEVICE_CT_GATEWAY_REMOVE";
inline constexpr const char* kResponsePreCtGatewayRemove = "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_REMOVE";
inline constexpr const char* kResponsePreCtGatewayAdd = "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_ADD";
inline constexpr const char* kResponsePreCtGatewayUpdate = "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_UPDATE";
inline constexpr const char* kResponseCtGatewayAdd = "ZELK_RESPONSE_DEVICE_CT_GATEWAY_ADD";
inline constexpr const char* kResponseCtGatewayUpdate = "ZELK_RESPONSE_DEVICE_CT_GATEWAY_UPDATE";
inline constexpr const char* kResponseServiceAdd = "ZELK_RESPONSE_DEVICE_SERVICE_ADD";
inline constexpr const char* kResponseServiceUpdate = "ZELK_RESPONSE_DEVICE_SERVICE_UPDATE";
inline constexpr const char* kResponseParkAdd = "ZELK_RESPONSE_DEVICE_PARK_ADD";
inline constexpr const char* kResponseParkUpdate = "ZELK_RESPONSE_DEVICE_PARK_UPDATE";
inline constexpr const char* kDeviceTypeCtiPort = "ZELK_DEVICE_TYPE_CTIPORT";
inline constexpr const char* kDeviceTypeCtiRoutePoint = "ZELK_DEVICE_TYPE_CTIROUTEPOINT";
inline constexpr const char* kLinuxHeader = "/zelk";
inline constexpr const char* kWindowsHeader = "/DVNApi/Zelk/V1/soapisapi.dll";
inline constexpr const char* kLinuxComponent = "dv-ver";
inline constexpr const char* kWindowsComponent = "dvn.exe";
// Where the interface path and platform are kept between runs.
inline constexpr const char* kDefaultsKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults";
// Where the CA file of the PBX's certificate is named (the server's key).
inline constexpr const char* kServerDefaultsKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Server\\Defaults";
}  // namespace zelk

// One network interface as the MAC address reader sees it.
struct TInterfaceAddress {
    std::string Name;
    bool Loopback = false;
    std::vector<uint8_t> Hardware;  // empty: no hardware address
};
// The interfaces of this machine (getifaddrs, AF_PACKET).
std::vector<TInterfaceAddress> LocalInterfaces();
// The address of the first interface by name that is no loopback and has a
// hardware address (not all zero), as 12 upper-case hexadecimal digits; empty
// when there is none.
std::string MACAddressOf(std::vector<TInterfaceAddress> interfaces);
// MACAddressOf(LocalInterfaces()).
std::string GetLocalMACAddress();

class TZelk {
public:
    using TZelkErrorEvent =
        std::function<void(const std::string& ErrorCode, const std::string& ErrorStr, const std::string& ErrorData)>;
    using TZelkResponseEvent = std::function<void(TZelkResponse& Reponse)>;
    using TZelkDebugEvent = std::function<void(const std::string& ErrorString)>;

    // Never throws; IsCreationSuccessfull tells the outcome. A debug handler
    // given here sees the construction's own traces. macAddress: the local
    // address to use; null reads it from the machine.
    TZelk(std::string server, int32_t port, std::string userName, std::string password, int32_t timeOut,
          int32_t searchCount, TZelkDebugEvent debug = nullptr, const std::string* macAddress = nullptr);
    ~TZelk();
    TZelk(const TZelk&) = delete;
    TZelk& operator=(const TZelk&) = delete;

    TZelkErrorEvent OnZelkError;
    TZelkResponseEvent OnZelkResponse;
    TZelkDebugEvent OnZelkDebug;

    int32_t Port() const { return port_; }
    const std::string& Server() const { return server_; }
    int32_t TimeOut() const { return timeOut_; }
    bool IsCreationSuccessfull() const { return created_; }
    const std::string& UserName() const { return userName_; }
    // Empty until set through SetPassword (the constructor hands its
    // password to the connection only).
    const std::string& Password() const { return password_; }
    const std::string& LastErrorCode() const { return lastErrorCode_; }
    const std::string& LastErrorDesc() const { return lastErrorDesc_; }
    const std::string& DVNVersion() const { return dvnVersion_; }
    const std::string& DVNMajorVersion() const { return dvnMajorVersion_; }
    const std::string& URL() const { return url_; }
    const std::string& VersionComponent() const { return versionComponent_; }
    const std::string& RegistryHeader() const { return registryHeader_; }
    const std::string& LocalMACAddress() const { return localMACAddress_; }
    const std::string& LastReply() const { return lastReply_; }

    void SetServer(const std::string& server);
    void SetPort(int32_t port);
    void SetUserName(const std::string& userName);
    void SetPassword(const std::string& password);

    // Posting and reply parsing.
    std::string PostRequest(const std::string& request);
    static std::string ParseFErrorCodeInXML(const std::string& reply);
    static std::string ParseFErrorDescInXML(const std::string& reply);
    static std::string ParseReturnValueInXML(const std::string& reply);
    static std::string ParseTAGValue(const std::string& tag, const std::string& reply);
    static TZelkList<std::string> GetRows(const std::string& reply);
    static std::string FormateID(const std::string& id);
    std::string ParseUUIDAttribute(const std::string& element, const std::string& reply) const;

    // Platform and version.
    void ReadRegistry();
    bool SetOSType();
    bool SetDVNVeriosn();
    bool CheckDVNVersion();
    bool TestZelkConnection();

    // The template line the creating operations copy (none until a
    // template device is read); SetServer frees it.
    TCTIDeviceLineProps* TemplateLine() const { return templateLine_.get(); }
    void SetTemplateLine(std::unique_ptr<TCTIDeviceLineProps> line) { templateLine_ = std::move(line); }
    TCTIDeviceProps* TemplateDevice() const { return templateDevice_.get(); }
    void SetTemplateDevice(std::unique_ptr<TCTIDeviceProps> device) { templateDevice_ = std::move(device); }

    // Queries.
    void GetDeviceLine(const std::string& devicePkid);
    void GetDeviceLine6x(const std::string& devicePkid);
    TZelkList<TCTIDeviceNamesIDs> GetTavikDevices(bool ctiPortsOnly);
    TZelkList<TCTIDeviceNamesIDs> GetTavikDevicesNext(const std::string& lastName, bool ctiPortsOnly);
    std::string GetDeviceLineIDByPKID(const std::string& devicePkid);
    std::string GetDeviceLineID(const std::string& deviceName);
    TZelkList<std::string> GetDeviceLineIDs(const std::vector<std::string>& devicePkids);
    std::string GetDevicePKIDByName(const std::string& name);
    std::string GetDeviceNameByPkID(const std::string& pkid);
    std::string GetDeviceDescByName(const std::string& name);
    TZelkList<std::string> GetDeviceNamesFromIDs(const std::vector<std::string>* devicePkids);
    std::string GetLineIDbyDNandRP(const std::string& directoryNumber, const std::string& partitionPkid);
    std::string GetDeviceNameAndLineRoutePartitionXML(const std::string& directoryNumber);
    TZelkList<TRoutePartition> GetRoutePartition();
    TZelkList<TDeviceLinesProps> GetLinesByDN(const std::string& directoryNumber, bool primaryLineOnly,
                                              bool wildcardAllowed);
    TZelkList<TDeviceLinesProps> GetLinesByDeviceIDDNandRP(const std::vector<TDevice>* devices,
                                                           bool primaryLineOnly);
    TZelkList<TDirectoryNumberDevice> GetDeviceLinesbyDeviceNames(const std::vector<std::string>* deviceNames);
    TZelkList<std::string> GetQUARNDevices();
    TZelkList<std::string> GetQUARNCTIPortDevicesTobeRemoved(const std::vector<std::string>* wanted);
    TZelkList<std::string> GetQUARNCTIRoutePointDevicesTobeRemoved(const std::vector<std::string>* wanted);
    TZelkList<std::string> GetDeviceListTobeRemoved(const std::vector<std::string>* wanted,
                                                    const std::string& deviceType);
    TZelkList<std::string> GetDanglingQUARNDNs();
    void ProcessDirectoryNumberCleanUp();

    // Directory numbers. The create and update operations return the reply
    // (empty when none came back) and leave its evaluation to the caller;
    // the copies take their values from TemplateLine (an empty line when
    // none was read). Values enter the request as escaped XML text.
    std::string CreateDefaultDirectoryNumber(const std::string& directoryNumber);
    std::string CreateDirectorNumberFromDevice43(const std::string& directoryNumber);
    std::string CreateDirectorNumberFromDevice(const std::string& directoryNumber);
    std::string CreateDirectorNumberFromDevice6x(const std::string& directoryNumber);
    std::string UpdateDirectoryNumberFromDevice43(const std::string& directoryNumber, const std::string& partitionName,
                                                  const std::string& partitionId);
    std::string UpdateDirectoryNumberFromDevice(const std::string& directoryNumber, const std::string& partitionName);
    std::string UpdateDirectoryNumberFromDevice6x(const std::string& directoryNumber,
                                                  const std::string& partitionName, const std::string& partitionUuid);
    // Removes one line by its identifier (no braces); faults reported.
    void RemoveLine43(const std::string& lineId);
    // The SQL removals take plain identifiers, each sent as one quoted SQL
    // literal. False only when an exception ended them; a fault is
    // reported and still gives true, so that callers go on.
    bool RemoveLines(const std::vector<std::string>* lineIds);
    // The device-to-line maps of the given devices (by device key).
    bool RemoveDeviceNumPlanMap(const std::vector<std::string>* devicePkids);

    // Route points and CTI ports of this installation: named "Q" + kind +
    // number, described "QSD-" + address + reference + number. Outcomes
    // leave through OnZelkResponse and OnZelkError.
    static std::string BuildDeviceName(const std::string& kind, const std::string& directoryNumber);
    std::string BuildDeviceDescription(const std::string& directoryNumber, int32_t uniqueRefNumPart) const;
    // Reads the template device (getPhone) into TemplateDevice and the
    // appearance of its line 1 into TemplateLine's NumPlanMap.
    void GetDevice(const std::string& templateRef);
    const std::string& TemplateDeviceRef() const { return templateDeviceRef_; }
    void CreateCTIRoutePoint(const std::string& templateRef, const std::string& directoryNumber,
                             int32_t uniqueRefNumPart);
    bool CreateDefaultCTIRoutePoint(const std::string& directoryNumber, int32_t uniqueRefNumPart);
    bool CreateCTIRoutePointFromDevice(const std::string& templateRef, const std::string& directoryNumber,
                                       int32_t uniqueRefNumPart);
    void UpdateCTIRoutePointFromDevice(const std::string& name, const std::string& partitionName,
                                       const std::string& directoryNumber, const std::string& partitionUuid);
    std::string CreateDefaultCTIRoutePointDevice(const std::string& name, const std::string& description,
                                                 const std::string& directoryNumber);
    std::string CreateDefaultCTIRoutePointDevice43(const std::string& name, const std::string& description,
                                                   const std::string& directoryNumber);
    void CreateCTIPort(const std::string& templateRef, const std::string& kind, int32_t uniqueRefNumPart,
                       const std::string& directoryNumber);
    bool CreateDefaultCTIPort(const std::string& kind, const std::string& directoryNumber, int32_t uniqueRefNumPart);
    bool CreateCTIPortFromDevice(const std::string& templateRef, const std::string& kind, int32_t uniqueRefNumPart,
                                 const std::string& directoryNumber);
    void UpdateCTIPortFromDevice(const std::string& name, const std::string& partitionName, const std::string& kind,
                                 const std::string& directoryNumber, const std::string& partitionUuid);
    std::string CreateDefaultCTIPortDevice(const std::string& name, const std::string& description,
                                           const std::string& lineId, const std::string& directoryNumber);

    // Removal of devices.
    void RemoveCTIPort(const std::string& devicePkid);
    void RemoveCTIRoutePoint(const std::string& devicePkid);
    void RemoveUnwantedCTIPorts(const std::string& devicePkid);
    void RemoveUnwantedCTIPRoutePoints(const std::string& devicePkid);
    bool RemoveDevices(const std::vector<std::string>& devicePkids);
    void RemoveUnwantedDevices(const std::vector<std::string>* keep);

    // The pause between a device's removal and its line's (the PBX frees
    // the line only after the device is gone); tests shorten it.
    void SetRemovalPauseMs(int32_t ms) { removalPauseMs_ = ms; }
    // The pause after removing a device of another kind before its number
    // is reused.
    void SetReplacePauseMs(int32_t ms) { replacePauseMs_ = ms; }

    // Users and associations.
    bool IsUserNameValid(const std::string& userId);
    TZelkList<std::string> GetUserDevices(const std::string& userId);
    bool InserDeviceToUserDeviceList(const std::string& userId, const std::string& devicePkid);
    bool RemoveDeviceFromUserDeviceList(const std::string& userId, const std::string& devicePkid);
    void AssociateDevicesToUsers43(const std::string& userId, const std::vector<std::string>* devicePkids,
                                   const std::vector<TDevice>* operatorDevices);
    TZelkList<std::string> GetDeviceListToBeRemovedFromUserList(const std::string& userId,
                                                                const std::vector<TDevice>* operatorDevices);

private:
    void Debug(const std::string& text) const;
    // Traces the exception in flight as the named operation's.
    void DebugException(const std::string& name) const;
    // Runs one operation: an exception it throws is traced as the named
    // operation's and gives the empty result (nothing, false, "").
    template <typename Call>
    auto Guarded(const std::string& name, Call&& call) -> decltype(call())
    {
        try {
            return call();
        } catch (...) {
            DebugException(name);
            if constexpr (!std::is_void_v<decltype(call())>) return {};
        }
    }
    void Error(const std::string& code, const std::string& text, const std::string& data = {}) const;
    void Respond(TZelkResponse& response) const;
    void RespondCode(const char* code);
    // The request pattern: trace, post, internal response, fault check.
    // Returns the reply, or empty on a failed post or a fault (reported).
    // faultTrace: whether a fault gets its "An Error Occured" trace.
    std::string Execute(const std::string& label, const std::string& envelope, bool faultTrace = true);
    std::string Query(const std::string& label, const std::string& sql, bool faultTrace = true);
    std::string Update(const std::string& label, const std::string& sql);
    void RecordFault(const std::string& label, const std::string& reply, bool trace);
    // Keeps a fault reply's code and text as the last error and traces them
    // after `prefix`; what is reported is left to the caller.
    void NoteFault(const std::string& prefix, const std::string& reply);
    std::string PostOnce(const std::string& request, bool& notFound);
    void WriteRegistryBack();
    std::string ReadCaFile() const;
    // The "QSD-" + address mark as an SQL LIKE literal; empty when there
    // is no local address (a query on it would pick every installation's
    // devices, so it is not sent).
    std::string OwnMarkLike() const;
    TZelkList<std::string> UnwantedDevices(const std::string& label, const std::vector<std::string>* wanted,
                                           bool ports);
    TZelkList<TDeviceLinesProps> RowsForGetLinesBy(const std::string& reply) const;
    TZelkList<TDirectoryNumberDevice> SortedRowsForGetLinesBy(const std::string& reply) const;
    TZelkList<TCTIDeviceNamesIDs> RowsForDeviceNameAndID(const std::string& reply) const;
    // Sends an add or update request, tracing it; the reply, not evaluated.
    std::string Send(const std::string& label, const std::string& envelope);
    // The reply handling of a single removal (internal response, fault).
    void RemoveOne(const std::string& label, const std::string& envelope);
    // An SQL removal of the RemoveLines family.
    bool RemoveBySql(const std::string& label, const std::string& table, const std::string& key,
                     const std::vector<std::string>* ids, const char* code);
    void RemoveStale(const std::string& devicePkid, bool routePoint);
    std::string LineDescription(const std::string& directoryNumber) const;
    std::string AddLineFromTemplate(const std::string& label, const std::string& directoryNumber, bool v43);
    // A line request built from the template's line 1 (empty values when
    // there is none): `trace` written, the request sent, its reply returned.
    std::string SendLineRequest(const std::string& label, const std::string& trace,
                                const std::function<std::string(const TCTIDeviceLineProps&)>& envelope);
    std::string AddDefaultRoutePointDevice(const std::string& label, const std::string& name,
                                           const std::string& description, const std::string& directoryNumber,
                                           bool v43);
    // Whether a description carries this installation's mark (never
    // without a local address).
    bool OwnDescription(const std::string& description) const;
    bool IsDuplicate(const std::string& reply) const;
    std::string CreateLineFromTemplate(const std::string& directoryNumber);
    std::string UpdateLineFromTemplate(const std::string& directoryNumber, const std::string& partitionName,
                                       const std::string& partitionUuid);
    void RemoveCreatedLine(const std::string& lineId);
    void ReportDevice(const std::string& kind, bool update, const std::string& reply,
                      const std::string& directoryNumber, const std::string& lineId);
    bool CreateFromDevice(const std::string& label, const std::string& templateRef, const std::string& kind,
                          int32_t uniqueRefNumPart, const std::string& directoryNumber);
    bool CreateDefault(const std::string& label, const std::string& kind, const std::string& directoryNumber,
                       int32_t uniqueRefNumPart);
    void UpdateFromDevice(const std::string& label, const std::string& name, const std::string& partitionName,
                          const std::string& kind, const std::string& directoryNumber,
                          const std::string& partitionUuid);
    std::string TemplateDeviceRequest(const std::string& kind, const std::string& name,
                                      const std::string& description, const std::string& lineId);
    std::string TemplateUpdateRequest(const std::string& kind, const std::string& name, const std::string& lineId);
    // The template-device statement's head by platform; empty (reported)
    // when the platform is not known.
    std::string TemplateHead(const std::string& label, const std::string& unknownTrace);
    std::string TemplateSql(const std::string& head, bool ctiPortsOnly, const std::string& after) const;

    std::string server_;
    int32_t port_ = 443;
    int32_t timeOut_ = 15000;
    bool created_ = false;
    std::string userName_;
    std::string password_;
    std::string connectionPassword_;
    int32_t searchCount_ = 5000;
    std::string lastErrorCode_;
    std::string lastErrorDesc_;
    std::string dvnVersion_;
    std::string dvnMajorVersion_;
    std::string url_;
    std::string versionComponent_;
    std::string platformWord_;
    std::string localMACAddress_;
    std::string registryHeader_;
    std::string interfacePath_;
    std::string lastReply_;
    std::unique_ptr<TCTIDeviceProps> templateDevice_;
    std::unique_ptr<TCTIDeviceLineProps> templateLine_;
    std::string templateDeviceRef_;
    int32_t removalPauseMs_ = 2000;
    int32_t replacePauseMs_ = 1000;
};

}  // namespace admin
