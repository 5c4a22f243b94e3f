// TICDCfgDetails: the server's registry configuration, one field per
// registry value (keys relative to the product line's root), in the order the
// registry reader reads them. The constructor gives each field its default;
// the reader then sets every field, with its own value where the registry
// holds none. A flag is set from "YES"/"NO"; a code is a small number the
// reader derives from the value's text. Times are in milliseconds unless the
// name says otherwise.
//
// Held by the in-memory configuration; read by every part of the server
// through it, written only by the registry reader. No lock; fires no events.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TFixedText.h"

namespace server {

class TICDCfgDetails {
public:
    // Defaults
    int32_t CTLinkProperties = 0;
    std::string CTDriverName;
    std::string CTUserName;
    std::string CTUserPassword;  // as stored (scrambled); never logged
    int32_t CTPlatformService1 = 0;
    int32_t CTPlatformService2 = 0;
    std::string ServerName;
    uint16_t ServerPortNo = 0;
    std::string VoiceServerName;
    uint16_t VoiceServerPortNo = 0;
    std::string ClientInstallationPath;

    // Configuration Database
    uint8_t ConfigDatabaseStatus = 0;
    std::string ConfigDatabaseServer;
    std::string ConfigDatabaseDatabase;
    std::string ConfigDatabaseDriver;
    std::string ConfigDatabaseLogin;
    std::string ConfigDatabasePassword;  // never logged
    std::string ConfigDatabaseDSN;
    // The login an operator console's direct contact link uses on this
    // database ("Direct Link Login", "Direct Link Password"): one of its own
    // with read access to the contact tables only, so that the server's own
    // password never reaches a client. Empty: the console gets the server's.
    std::string DirectLinkLogin;
    std::string DirectLinkPassword;  // never logged

    // Logging Database
    uint8_t LoggingDatabaseStatus = 0;
    std::string LoggingDatabaseServer;
    std::string LoggingDatabaseDatabase;
    std::string LoggingDatabaseDriver;
    std::string LoggingDatabaseLogin;
    std::string LoggingDatabasePassword;  // never logged
    std::string LoggingDatabaseDSN;
    // Which optional history tables are written ("Call_Details_002" ...).
    bool Call_Details_002 = false;
    bool Call_Details_003 = false;
    bool Stats_Summary_001 = false;
    bool Stats_Summary_002 = false;
    bool Stats_Summary_003 = false;

    // Server\Communications
    int32_t CommunicationsSendRetryCount = 0;
    int32_t CommunicationsSendRetryDelay = 0;

    // Server\Version
    std::string Version;
    int32_t VersionMajor = 0;
    int32_t VersionMinor = 0;
    TFixedText<1> VersionSuffix;
    int32_t VersionBuild = 0;

    // Server\Defaults
    bool AutomaticServerStart = false;
    bool AutomaticServerRestart = true;
    int32_t AutomaticServerStartDelay = 0;
    int32_t AutomaticServerRestartDelay = 0;
    bool DatabaseUpdates = false;
    int32_t LoggingConnections = 0;
    int32_t StatusStatisticsBroadcastRefresh = 10000;
    int32_t FullStatisticsBroadcastRefresh = 10000;
    int32_t FullWallboardBroadcastRefresh = 10000;
    int32_t AgentWallboardBroadcastRefresh = 10000;
    int32_t SummaryDatabaseRefresh = 900;
    int32_t DeviceStatusBroadcastRefresh = 0;
    int32_t SystemStatusBroadcastRefresh = 0;
    bool InQueueMessageFailRetry = false;
    int32_t InQueueMessageFailRetryDelay = 0;
    bool VoiceDeviceOverflow = false;
    bool VoiceAgentOverflow = false;
    int32_t VoiceReallocationDelay = 0;
    uint8_t PreDeliveryNotificationMode = 0;  // "None", "Digit", "Tone"
    uint8_t PreDeliveryNotificationType = 0;  // "Headset", "All"
    int32_t InternalCallArrivalDelay = 0;
    int32_t ExternalCallArrivalDelay = 0;
    int32_t DeviceRouteFailRetryDelay = 0;
    int32_t VoiceRecoveryTimeoutDelay = 0;
    std::string NoAgentsOverflowDevice;
    // The certificates that sign the PBX SOAP interface's (empty: the system store).
    std::string PbxSoapCAFile;
    int32_t DatabaseReconnectDelay = 0;
    int32_t DeviceIntegrityDelay = 0;
    int32_t NoPriorityRoutingCallThreshold = 0;
    bool ExternalVoiceActivated = false;
    TFixedText<9> VoiceQueueTransferringMID;
    TFixedText<9> VoiceAgentTransferringMID;
    TFixedText<9> VoiceFailedNoAnswerMID;
    TFixedText<9> VoiceFailedBusyMID;
    TFixedText<9> VoiceFailedDefaultMID;
    int32_t TerminateCallDelay = 0;
    std::string FailedAAOverflowQueue;
    bool EnableSupervisedRemoteLogin = false;
    bool ClearCallsOnClientLogin = false;
    bool DefaultHeadsetOperationAsHandset = false;
    std::string ResetStatsStartTime;  // "hh:mm"
    int32_t ResetStatsInterval = 24;  // hours
    int32_t MaxRecordRequestThreshold = 2000;
    int32_t DataCallDefaultReallocationDelay = 0;
    int32_t DataCallNoAnswerReallocationDelay = 0;
    int32_t DataCallBusyReallocationDelay = 0;
    int32_t DataCallReallocationAttempts = 0;

    // Server\Host PBX Configuration
    uint8_t DeviceConfiguration = 0;
    uint8_t CallDeliveryMode = 0;
    uint8_t CallRedirectionMode = 0;
    uint8_t CallTransferMode = 0;
    uint8_t CallBlindTransferMode = 0;
    uint8_t CallArrivalMode = 0;
    uint8_t ScriptDeliveryMode = 0;
    uint8_t ACDRedirectionMode = 0;
    uint8_t HDRedirectionMode = 0;
    uint8_t OperatorRedirectionMode = 0;
    bool ExtendedRedirectionMode = false;
    uint8_t VoiceRedirectionMode = 0;
    uint8_t ReallocationTransferMode = 0;
    uint8_t ReallocationDeliveryMode = 0;
    bool VoiceReallocationLock = false;
    bool AgentReallocationLock = false;
    int32_t CTRequestProcessingMode = 1;  // "Synch", "Asynch"
    int32_t CTRequestProcessingOverride = 0;
    uint8_t CTInformationOrientation = 0;
    uint8_t CallParkCompletionMode = 0;
    uint8_t CallParkSetupMode = 0;
    uint8_t OneStepTransferProcessingMode = 0;
    uint8_t CamponSetupMode = 0;
    uint8_t CamponNotifyMode = 0;
    bool SuffixHashForExternalOut = false;
    int32_t CallExpiryIterations = 0;
    bool AutomaticServerRestartOnDeviceFail = true;
    bool FullCTLoggingMode = false;
    int32_t AlertingRedirectionFilter = 0;
    int32_t ConnectedRedirectionFilter = 0;
    int32_t HeldRedirectionFilter = 0;
    uint8_t GatewayDevicePrivilege = 1;  // "Monitor", "Owner"
    uint8_t AgentDevicePrivilege = 1;
    uint8_t VoiceDevicePrivilege = 1;
    uint8_t DefaultDevicePrivilege = 1;
    int32_t TransferDetectionDelay = 0;
    int32_t DeviceRecall = 0;
    int32_t DeviceRecallStatusRefresh = 0;
    int32_t DeviceRecallFailRetry = 0;
    int32_t DeviceIdleWrapup = 0;
    int32_t CallTransferWrapup = 0;
    int32_t CallRedirectionWrapup = 0;
    int32_t CallConnectWrapup = 0;
    int32_t CallExceptionWrapup = 0;
    int32_t CTLinkTimeoutDelay = 60000;
    int32_t CTResponseTimeoutDelay = 15000;
    int32_t DeviceFailServerRestartDelay = 240000;
    bool EnableParkHold = false;
    bool QueuedCallProcessing = false;
    uint8_t QueuedCallCollisionMode = 0;
    bool GatewayVoiceEnable = false;

    // Server\Runtime Logging
    std::string LoggingFileName;
    bool MainProcess = false;
    bool RouterProcess = false;
    bool DatabaseProcess = false;
    bool CommunicationsProcess = false;
    int32_t CommunicationsLevel = 0;
    bool CTIFeed = false;
    bool RecordingProcess = false;
    bool MessagingProcess = false;
    bool CalendarProcess = false;
    bool PresenceManagement = false;
    int32_t PresenceManagementLevel = 0;
    int32_t LoggingNoOfFiles = 0;
    uint32_t LoggingLinesPerFile = 0;

    // Server\Runtime
    bool RecoveryControlFlag = true;

    // Developer
    bool ServerDevelopmentComponent = false;

    // Server\Call Recording
    uint8_t RecordingType = 0;
    std::string RecordingServerAddress;
    uint16_t RecordingServerPortNo = 0;
    int32_t RecordingConnectionRetryDelay = 30000;
    int32_t RecordingResponseTimeout = 5000;

    // Server\Calendar Settings
    std::string CalendarServerName;
    uint16_t CalendarServerPortNo = 0;
    int32_t CalendarKeepAliveRetries = 0;
    int32_t CalendarKeepAliveInterval = 0;
    int32_t CalendarConnectionRetries = 0;
    int32_t CalendarConnectionInterval = 0;

    // Server\Defaults: the account of a registering service client (the
    // directory service); the password as stored (scrambled), never logged.
    std::string ServiceClientName;
    std::string ServiceClientPassword;
    // Server\Defaults "Client Send Queue Limit": the bytes that may wait for
    // one client before its connection is closed.
    int32_t ClientSendQueueLimit = 16 * 1024 * 1024;
    // Server\Defaults "Max Connections Per Address": the client connections
    // one peer address may hold at once.
    int32_t MaxConnectionsPerAddress = 50;
    // Server\Defaults "Logon Time Out": seconds a client connection may stay
    // without logging on (0: no bound).
    int32_t LogonTimeOut = 0;

    // Not a registry value: where a caller's number is looked up (0 the
    // configuration's contacts, 1 their summary, 2 the outside person
    // database), chosen by the start-up from the configuration's environment
    // properties before routing begins and changed under the routing lock.
    int32_t ContactDBType = 0;
};

}  // namespace server
