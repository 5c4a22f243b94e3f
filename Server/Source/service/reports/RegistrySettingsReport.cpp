// The registry settings report (event type 21): the running server's
// registry settings as it holds them. The online registry changes write
// those settings on this same service event thread, so the report never
// sees one half-replaced; the secrets print as "****".
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

#include <initializer_list>
#include <utility>

namespace server {
namespace {

// The members of an enumerated setting by value; `otherwise` for the rest.
std::string Member(unsigned value, std::initializer_list<std::pair<unsigned, const char*>> members,
                   const char* otherwise)
{
    // The table is searched in order and the first matching value wins, so each value should
    // appear once. The braced table at a call site lives only until that call ends, which is
    // enough because the name is copied into the returned string.
    for (const auto& [v, name] : members)
        if (v == value) return name;
    // Zero and out-of-range values both end here. With the device configuration table, 2 gives
    // "dcmAlpha" while 0 and 7 both give "dcmNone", so that line does not tell an unset setting
    // from an unexpected one.
    return otherwise;
}

// Shared by the call, ACD, HD, operator and voice redirection lines, so a name added or changed
// here changes all five.
std::string RedirectionMode(uint8_t value) { return Member(value, {{1, "crmDeflect"}, {2, "crmTransfer"}}, "crmNone"); }

// Only 0 is monitor; every other value, 1 and 255 alike, reads as owner, so no form is kept for an
// unexpected value.
std::string Privilege(uint8_t value) { return value == 0 ? "dptMonitor" : "dptOwner"; }

// The registry reader keeps a database key's "Status" as 1 for "Open" and 0
// for anything else; the report names it by the database states.
std::string DatabaseStatus(uint8_t value)
{
    // The text carries its own three-space indent and label, so the caller has to add it with Raw;
    // Line would indent it a second time.
    if (value == 1) return "   Status: dbsOpen";
    if (value == 0) return "   Status: dbsClosed";
    // Reached for 2 to 255, which keeps a value outside the two known states from reading as
    // closed.
    return "   Status: dbs?????";
}

// Appends formatted lines to a list owned by the caller and keeps nothing else, so the list must
// outlive this object. Headings bring their own leading space, braces get one space and most
// settings get three. Group and EndGroup are not checked against each other: a forgotten EndGroup
// leaves the brace open in the printed report.
class TSettingsLines {
public:
    explicit TSettingsLines(TReportLines& lines) : lines_(lines) {}
    void Group(const char* heading)
    {
        lines_.push_back(heading);
        lines_.push_back(" {");
    }
    // The separator after the brace is a line holding one space, not an empty string, the same
    // form the report's opening lines use.
    void EndGroup()
    {
        lines_.push_back(" }");
        lines_.push_back(" ");
    }
    // The quotes make an empty setting visible: an empty server name prints as Server: "" rather
    // than as a label with nothing after it.
    void Text(const char* label, std::string_view value) { lines_.push_back(std::string("   ") + label + Quoted(value)); }
    // Leaves the value without quotes, for settings such as the version suffix and the statistics
    // start time. The view is copied into the new line before the call returns, so a temporary
    // string may be passed.
    void Plain(const char* label, std::string_view value)
    {
        lines_.push_back(std::string("   ") + label + std::string(value));
    }
    // The 64-bit parameter takes signed and unsigned 32-bit settings alike without changing their
    // value; 4294967295 stays positive instead of turning into -1.
    void Number(const char* label, int64_t value) { lines_.push_back(std::string("   ") + label + std::to_string(value)); }
    // Some recording and calendar settings print their number between quotes: 30 becomes "30".
    // Switching such a line to Number changes the text the client receives.
    void QuotedNumber(const char* label, int32_t value)
    {
        lines_.push_back(std::string("   ") + label + Quoted(std::to_string(value)));
    }
    void Flag(const char* label, bool value) { lines_.push_back(std::string("   ") + label + YesNo(value)); }
    // Adds the indent only; the caller has already joined label and value. Enumerated settings
    // come through here because their names print without quotes.
    void Line(std::string text) { lines_.push_back("   " + std::move(text)); }
    // Adds the text exactly as given, for lines that bring their own indent or need none.
    void Raw(std::string text) { lines_.push_back(std::move(text)); }

private:
    TReportLines& lines_;
};

// Opens the group but leaves it open, so that a caller can add lines of its own before the closing
// brace. Each call must therefore be followed by EndGroup. Five of the parameters after the status
// are plain strings in a row with the password among them, and the compiler will not notice two
// that are swapped; a password passed in another position would print unmasked.
void DatabaseGroup(TSettingsLines& out, const char* heading, uint8_t status, const std::string& server,
                   const std::string& database, const std::string& driver, const std::string& login,
                   const std::string& password, const std::string& dsn)
{
    out.Group(heading);
    out.Raw(DatabaseStatus(status));
    out.Text("Server: ", server);
    out.Text("Database: ", database);
    out.Text("Driver: ", driver);
    out.Text("Login: ", login);
    // Masked runs before the quoting, so a set password prints as "****" and an unset one as "".
    // The line tells whether a password is configured, but neither its text nor its length.
    out.Text("Password: ", Masked(password));
    out.Text("ODBC DSN: ", dsn);
}

void VersionKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Version Key");
    out.Text("Version: ", c.Version);
    out.Number("Minor: ", c.VersionMinor);
    out.Number("Major: ", c.VersionMajor);
    out.Number("Build: ", c.VersionBuild);
    out.Plain("Suffix: ", c.VersionSuffix.str());
    out.EndGroup();
}

void RootDefaultsKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Root Defaults Key");
    out.Flag("Automatic Server Start: ", c.AutomaticServerStart);
    out.Flag("Automatic Server Restart: ", c.AutomaticServerRestart);
    out.Number("Automatic Server Start Delay: ", c.AutomaticServerStartDelay);
    out.Number("Automatic Server Restart Delay: ", c.AutomaticServerRestartDelay);
    out.Number("CT Link Properties: ", c.CTLinkProperties);
    out.Text("CT Driver Name: ", c.CTDriverName);
    out.Text("CT User Name: ", c.CTUserName);
    // Has to pass through Masked like the database passwords; handing the field straight to Text
    // would print it in full.
    out.Text("CT User Password: ", Masked(c.CTUserPassword));
    // Both forms on the line come from the same unsigned 32-bit value, so decimal and hexadecimal
    // agree. 16 prints as 16[0x00000010], and a setting of -1 would print as
    // 4294967295[0xFFFFFFFF].
    const auto service1 = static_cast<uint32_t>(c.CTPlatformService1);
    const auto service2 = static_cast<uint32_t>(c.CTPlatformService2);
    out.Line("CT Platform Service 1: " + std::to_string(service1) + Hex32(service1));
    out.Line("CT Platform Service 2: " + std::to_string(service2) + Hex32(service2));
    out.Text("Server Name: ", c.ServerName);
    out.Number("Server Port No.: ", c.ServerPortNo);
    out.Text("Voice Server Name: ", c.VoiceServerName);
    out.Number("Voice Server Port No.: ", c.VoiceServerPortNo);
    out.Text("Client Installation Path: ", c.ClientInstallationPath);
    out.EndGroup();
}

void CommunicationsKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Communications Key");
    out.Number("Communications Send Retry Count: ", c.CommunicationsSendRetryCount);
    out.Number("Communications Send Retry Delay: ", c.CommunicationsSendRetryDelay);
    out.EndGroup();
}

void DefaultsKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Defaults Key");
    out.Number("Logging Connections: ", c.LoggingConnections);
    out.Flag("Database Updates: ", c.DatabaseUpdates);
    out.Number("Status Statistics Broadcast Refresh: ", c.StatusStatisticsBroadcastRefresh);
    out.Number("Full Statistics Broadcast Refresh: ", c.FullStatisticsBroadcastRefresh);
    out.Number("Agent Wallboard Broadcast Refresh: ", c.AgentWallboardBroadcastRefresh);
    out.Number("Full Wallboard Broadcast Refresh: ", c.FullWallboardBroadcastRefresh);
    out.Number("Summary Database Refresh: ", c.SummaryDatabaseRefresh);
    out.Number("Device Status Broadcast Refresh: ", c.DeviceStatusBroadcastRefresh);
    out.Number("System Status Broadcast Refresh: ", c.SystemStatusBroadcastRefresh);
    out.Line("Pre Delivery Notification Mode: " +
             Member(c.PreDeliveryNotificationMode, {{1, "abmDigit"}, {2, "abmTone"}}, "abmNone"));
    // The fallback here is a real member and not a "None" name: 0 and anything other than 1 print
    // as abpHeadset.
    out.Line("Pre Delivery Notification Type: " +
             Member(c.PreDeliveryNotificationType, {{1, "abpAll"}}, "abpHeadset"));
    out.Number("No Priority Routing Call Threshold: ", c.NoPriorityRoutingCallThreshold);
    out.Flag("In Queue Message Fail Retry: ", c.InQueueMessageFailRetry);
    out.Number("In Queue Message Fail Retry Delay: ", c.InQueueMessageFailRetryDelay);
    out.Number("Voice Reallocation Delay: ", c.VoiceReallocationDelay);
    out.Number("Internal Call Arrival Delay: ", c.InternalCallArrivalDelay);
    out.Number("External Call Arrival Delay: ", c.ExternalCallArrivalDelay);
    out.Number("Device Route Fail Retry Delay: ", c.DeviceRouteFailRetryDelay);
    out.Number("Voice Recovery Timeout Delay: ", c.VoiceRecoveryTimeoutDelay);
    out.Number("Database Reconnect Delay: ", c.DatabaseReconnectDelay);
    out.Flag("Voice Device Overflow: ", c.VoiceDeviceOverflow);
    out.Flag("Voice Agent Overflow: ", c.VoiceAgentOverflow);
    out.Text("No Agents Overflow Device: ", c.NoAgentsOverflowDevice);
    out.Number("Device Integrity Delay: ", c.DeviceIntegrityDelay);
    out.Flag("External Voice Activated: ", c.ExternalVoiceActivated);
    // The five message identifiers are turned into text with str() and quoted, unlike the version
    // suffix, which is printed bare.
    out.Text("Voice Agent Transferring MID: ", c.VoiceAgentTransferringMID.str());
    out.Text("Voice Queue Transferring MID: ", c.VoiceQueueTransferringMID.str());
    out.Text("Voice Failed No Answer MID: ", c.VoiceFailedNoAnswerMID.str());
    out.Text("Voice Failed Busy MID: ", c.VoiceFailedBusyMID.str());
    out.Text("Voice Failed Default MID: ", c.VoiceFailedDefaultMID.str());
    out.Number("Terminate Call Delay: ", c.TerminateCallDelay);
    out.Text("Failed AA Overflow Queue: ", c.FailedAAOverflowQueue);
    out.Number("Data Call Default Reallocation Delay: ", c.DataCallDefaultReallocationDelay);
    out.Number("Data Call No Answer Reallocation Delay: ", c.DataCallNoAnswerReallocationDelay);
    out.Number("Data Call Busy Reallocation Delay: ", c.DataCallBusyReallocationDelay);
    out.Number("Data Call Reallocation Attempts: ", c.DataCallReallocationAttempts);
    out.Flag("Enable Supervised Remote Login: ", c.EnableSupervisedRemoteLogin);
    out.Flag("Clear Calls On Client Login: ", c.ClearCallsOnClientLogin);
    out.Flag("Default Headset Operation As Handset: ", c.DefaultHeadsetOperationAsHandset);
    out.Plain("Reset Stats Start Time: ", c.ResetStatsStartTime);
    out.Number("Reset Stats Interval: ", c.ResetStatsInterval);
    out.EndGroup();
}

void HostPbxConfigurationKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Host PBX Configuration Key");
    out.Line("Device Configuration: " + Member(c.DeviceConfiguration, {{1, "dcmNumeric"}, {2, "dcmAlpha"}}, "dcmNone"));
    out.Line("Call Delivery Mode: " +
             Member(c.CallDeliveryMode, {{1, "cdmAgentToPort"}, {2, "cdmPortToAgent"}}, "cdmNone"));
    out.Line("Call Redirection Mode: " + RedirectionMode(c.CallRedirectionMode));
    out.Line("Call Transfer Mode: " +
             Member(c.CallTransferMode, {{1, "ctmStrict"}, {2, "ctmVariable"}, {3, "ctmComposite"}}, "ctmNone"));
    out.Line("Call Blind Transfer Mode: " +
             Member(c.CallBlindTransferMode, {{1, "cbtmDefault"}, {2, "cbtmOneStep"}}, "cbtmNone"));
    out.Line("Call Arrival Mode: " + Member(c.CallArrivalMode, {{1, "camAlerting"}, {2, "camHeld"}}, "camNone"));
    out.Line("Script Delivery Mode: " +
             Member(c.ScriptDeliveryMode, {{1, "sdmConsultation"}, {2, "sdmBlind"}}, "sdmNone"));
    out.Line("ACD Redirection Mode: " + RedirectionMode(c.ACDRedirectionMode));
    out.Line("HD Redirection Mode: " + RedirectionMode(c.HDRedirectionMode));
    out.Line("Operator Redirection Mode: " + RedirectionMode(c.OperatorRedirectionMode));
    out.Flag("Extended Redirection Mode: ", c.ExtendedRedirectionMode);
    out.Flag("Queued Call Processing: ", c.QueuedCallProcessing);
    // Only 1 has a name of its own; 0 and all higher values print as qccmNone.
    out.Line("Queued Call Collision Mode: " + Member(c.QueuedCallCollisionMode, {{1, "qccmClear"}}, "qccmNone"));
    out.Line("Voice Redirection Mode: " + RedirectionMode(c.VoiceRedirectionMode));
    out.Line("Reallocation Transfer Mode: " +
             Member(c.ReallocationTransferMode, {{1, "rtmConsultation"}, {2, "rtmBlind"}}, "rtmNone"));
    out.Line("Reallocation Delivery Mode: " +
             Member(c.ReallocationDeliveryMode, {{1, "rdmGroup"}, {2, "rdmDevice"}}, "rdmNone"));
    out.Flag("Voice Reallocation Lock: ", c.VoiceReallocationLock);
    out.Flag("Agent Reallocation Lock: ", c.AgentReallocationLock);
    // Unlike the Member lines, this setting keeps an unnamed value visible. 1 and 2 print their
    // CTI_VERB names, while 0 or 5 falls to the last branch and prints as the number itself.
    if (c.CTRequestProcessingMode == 1) {
        out.Line("CT Request Processing Mode: CTI_VERB_PROCESS_SYNCH");
    } else if (c.CTRequestProcessingMode == 2) {
        out.Line("CT Request Processing Mode: CTI_VERB_PROCESS_ASYNCH");
    } else {
        out.Number("CT Request Processing Mode: ", c.CTRequestProcessingMode);
    }
    out.Number("CT Request Processing Override: ", c.CTRequestProcessingOverride);
    out.Line("CT Information Orientation: " +
             Member(c.CTInformationOrientation, {{1, "ctioNormal"}, {2, "ctioReverse"}, {3, "ctioIgnore"}}, "ctioNone"));
    out.Line("Call Park Completion Mode: " +
             Member(c.CallParkCompletionMode, {{1, "cpcmNormal"}, {2, "cpcmAlternate"}}, "cpcmNone"));
    out.Line("Call Park Setup Mode: " + Member(c.CallParkSetupMode, {{1, "cpsmNormal"}, {2, "cpsmComposite"}}, "cpsmNone"));
    out.Line("OneStep Transfer Processing Mode: " +
             Member(c.OneStepTransferProcessingMode, {{1, "ostpmStrict"}, {2, "ostpmFlexible"}}, "ostpmNone"));
    out.Line("Campon Setup Mode: " +
             Member(c.CamponSetupMode, {{1, "cosmMonitor"}, {2, "cosmRetry"}, {3, "cosmNative"}}, "cosmNone"));
    out.Line("Campon Notify Mode: " + Member(c.CamponNotifyMode, {{1, "conmNormal"}, {2, "conmMWI"}}, "conmNone"));
    out.Flag("Suffix Hash For External Out: ", c.SuffixHashForExternalOut);
    out.Flag("Full CT Logging Mode: ", c.FullCTLoggingMode);
    // The four privilege lines share one mapping, in which any value but 0 prints as dptOwner.
    out.Line("Gateway Device Privilege: " + Privilege(c.GatewayDevicePrivilege));
    out.Line("Agent Device Privilege: " + Privilege(c.AgentDevicePrivilege));
    out.Line("Voice Device Privilege: " + Privilege(c.VoiceDevicePrivilege));
    out.Line("Default Device Privilege: " + Privilege(c.DefaultDevicePrivilege));
    out.Number("Transfer Detection Delay: ", c.TransferDetectionDelay);
    out.Number("Device Idle Wrapup: ", c.DeviceIdleWrapup);
    out.Number("Call Transfer Wrapup: ", c.CallTransferWrapup);
    out.Number("Call Redirection Wrapup: ", c.CallRedirectionWrapup);
    out.Number("Call Connect Wrapup: ", c.CallConnectWrapup);
    out.Number("Call Exception Wrapup: ", c.CallExceptionWrapup);
    out.Number("Device Recall: ", c.DeviceRecall);
    out.Number("Device Recall Status Refresh: ", c.DeviceRecallStatusRefresh);
    out.Number("Device Recall Fail Retry: ", c.DeviceRecallFailRetry);
    out.Number("CT Link Timeout Delay: ", c.CTLinkTimeoutDelay);
    out.Number("CT Response Timeout Delay: ", c.CTResponseTimeoutDelay);
    out.Number("Device Fail Server Restart Delay: ", c.DeviceFailServerRestartDelay);
    out.Flag("Automatic Server Restart On Device Fail: ", c.AutomaticServerRestartOnDeviceFail);
    out.Flag("Gateway Voice Enable: ", c.GatewayVoiceEnable);
    out.Flag("Enable Park Hold: ", c.EnableParkHold);
    out.EndGroup();
}

// Prints the configuration and logging databases through the same group helper, and closes each
// group itself because the helper leaves it open.
void DatabaseKeys(TSettingsLines& out, const TICDCfgDetails& c)
{
    DatabaseGroup(out, " Configuration Database Key", c.ConfigDatabaseStatus, c.ConfigDatabaseServer,
                  c.ConfigDatabaseDatabase, c.ConfigDatabaseDriver, c.ConfigDatabaseLogin, c.ConfigDatabasePassword,
                  c.ConfigDatabaseDSN);
    // These flags belong to the configuration database, so they have to stand between
    // DatabaseGroup and EndGroup; after EndGroup they would print outside the braces.
    out.Flag("Call_Details_002: ", c.Call_Details_002);
    out.Flag("Call_Details_003: ", c.Call_Details_003);
    out.Flag("Stats_Summary_001: ", c.Stats_Summary_001);
    out.Flag("Stats_Summary_002: ", c.Stats_Summary_002);
    out.Flag("Stats_Summary_003: ", c.Stats_Summary_003);
    out.EndGroup();
    DatabaseGroup(out, " Logging Database Key", c.LoggingDatabaseStatus, c.LoggingDatabaseServer,
                  c.LoggingDatabaseDatabase, c.LoggingDatabaseDriver, c.LoggingDatabaseLogin,
                  c.LoggingDatabasePassword, c.LoggingDatabaseDSN);
    // The logging database has no further settings, so its group closes at once.
    out.EndGroup();
}

void RuntimeLoggingKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Runtime Logging Key");
    out.Text("Logging File Name: ", c.LoggingFileName);
    // The cast makes the count print as unsigned: 10 stays 10, while a stored -1 would show as
    // 4294967295 and not as a negative number.
    out.Number("Logging No Of Files: ", static_cast<uint32_t>(c.LoggingNoOfFiles));
    out.Number("Logging Lines Per File: ", c.LoggingLinesPerFile);
    out.Flag("Main Process: ", c.MainProcess);
    out.Flag("Router Process: ", c.RouterProcess);
    out.Flag("Database Process: ", c.DatabaseProcess);
    out.Flag("Communications Process: ", c.CommunicationsProcess);
    out.Number("Communications Level: ", c.CommunicationsLevel);
    out.Flag("CTI Feed: ", c.CTIFeed);
    out.Flag("Recording Process: ", c.RecordingProcess);
    out.Flag("Messaging Process: ", c.MessagingProcess);
    out.Flag("Presence Management: ", c.PresenceManagement);
    out.Number("Presence Management Level: ", c.PresenceManagementLevel);
    out.Flag("Calendar Process: ", c.CalendarProcess);
    out.EndGroup();
}

void DeveloperComponentKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Developer Component Key");
    out.Flag("Server Development Component: ", c.ServerDevelopmentComponent);
    out.EndGroup();
}

void CallRecordingKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Call Recording Key");
    // 0 and unlisted types alike print as crstNone; the address, port and timing lines still
    // follow, whatever the type is.
    out.Line("Recording Type: " + Member(c.RecordingType, {{1, "crstEyretel"}, {2, "crstDataVoice"}}, "crstNone"));
    out.Text("Server Address: ", c.RecordingServerAddress);
    out.Number("Server Port No.: ", c.RecordingServerPortNo);
    out.QuotedNumber("Connection Retry Delay: ", c.RecordingConnectionRetryDelay);
    out.QuotedNumber("Response Timeout: ", c.RecordingResponseTimeout);
    out.EndGroup();
}

// The port prints bare while the retry and interval numbers are quoted, the same mix as in the
// call recording group.
void CalendarSettingsKey(TSettingsLines& out, const TICDCfgDetails& c)
{
    out.Group(" Calendar Settings Key");
    out.Text("Server Name: ", c.CalendarServerName);
    out.Number("Server Port No.: ", c.CalendarServerPortNo);
    out.QuotedNumber("Keep Alive Retries: ", c.CalendarKeepAliveRetries);
    out.QuotedNumber("Keep Alive Interval: ", c.CalendarKeepAliveInterval);
    out.QuotedNumber("Connection Retries: ", c.CalendarConnectionRetries);
    out.QuotedNumber("Connection Interval: ", c.CalendarConnectionInterval);
    out.EndGroup();
}

// The order of these calls is the order of the groups in the client's report. Each helper writes
// complete groups, so a new one can go between any two calls. Lines are only appended, which means
// that whatever was built before an exception is still in the list for SendBuiltLines to send.
void BuildRegistrySettings(const TICDCfgDetails& c, TReportLines& lines)
{
    TSettingsLines out(lines);
    out.Raw(" ");
    out.Raw("Registry Settings Information ..................");
    out.Raw(" ");
    VersionKey(out, c);
    RootDefaultsKey(out, c);
    CommunicationsKey(out, c);
    DefaultsKey(out, c);
    HostPbxConfigurationKey(out, c);
    DatabaseKeys(out, c);
    RuntimeLoggingKey(out, c);
    DeveloperComponentKey(out, c);
    CallRecordingKey(out, c);
    CalendarSettingsKey(out, c);
}

}  // namespace

// Runs in three steps: enter the report gate, confirm the request, then build and send the lines.
// The confirmation goes out before the first line record, and all of them carry the request's
// InvokeId.
void TMainServiceObject::RegistrySettingsReport(TServiceEventItem& Event)
{
    // Declared here so that the gate EnterReport locks stays held until this method returns,
    // through both the building and the sending of the lines.
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    // EnterReport has already posted the failure, so answering again here would give the client
    // two replies.
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    // The raw server pointer may be captured because SendBuiltLines calls the builder before it
    // returns, while the gate is still held. Storing the builder for later use would break that.
    SendBuiltLines(Event, [server](std::vector<std::string>& lines) {
        const TICDCfgDetails* settings = server->CfgDetails();
        // Without settings no line is built, not even the title: the client gets the confirmation
        // and no text records.
        if (settings != nullptr) BuildRegistrySettings(*settings, lines);
    });
}

}  // namespace server
