/*
 * Fills the configuration record from a registry snapshot loaded from a file.
 * ReadRegistryConfiguration loads the snapshot, then hands one TConfigurationReader through the
 * group functions; each opens a key and reads the values under it. The reader's current key is
 * shared state, so OpenKey has to come before the reads that belong to it. A missing key, a
 * missing value and a value of the wrong kind are told apart and may give different results. Such
 * problems go to the caller's callback and do not stop the reading; only a failed load does.
 */
#include "Server/Source/core/RegistryConfiguration.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "Server/Source/model/TICDCfgDetails.h"
#include "common/platform/TRegistryData.h"
#include "common/protocol/Security.h"

namespace server {

namespace {

// Named arguments for the readers' entry parameter: whether a value that cannot be read is passed
// to the callback. A missing key is reported independently of them.
constexpr bool kEntry = true;
constexpr bool kNoEntry = false;

// How a number that was read is corrected.
enum class TRange { None, Below1, Below0, Zero };

// One accepted word and the number stored for it; words are compared with case.
struct TChoice {
    const char* Word;
    uint8_t Value;
};

// Reads the values of one key at a time from a snapshot of the registry.
class TConfigurationReader {
public:
    // Both arguments are kept by reference and have to outlive the reader.
    TConfigurationReader(const common::TRegistryData& data, const TRegistryReadError& readError)
        : data_(data), readError_(readError)
    {
    }

    // Opens the key; a key that does not exist is reported once (unless
    // told not to) and its values give their fallbacks.
    void OpenKey(const std::string& path, bool reportMissing = true)
    {
        path_ = path;
        // No separator is inserted after the hive name, so path has to begin with its own.
        const std::string full = "HKEY_LOCAL_MACHINE" + path;
        open_ = data_.KeyExists(full);
        // Resetting key_ to null for a missing key keeps later reads from picking up values of the
        // key opened before.
        key_ = open_ ? data_.FindKey(full) : nullptr;
        if (!open_ && reportMissing) Report(path);
    }

    // A text; a missing value is the empty text.
    std::string Text(const char* name, const char* fallback, bool entry)
    {
        std::optional<std::string> text = ReadableText(name, entry);
        return text ? *std::move(text) : std::string(fallback);
    }

    // A text, or nothing when it cannot be read (the caller's fallback).
    std::optional<std::string> ReadableText(const char* name, bool entry)
    {
        const common::TRegValue* v = Find(name);
        // Find gives null both for a closed key and for a missing value, so open_ is tested first.
        // Nothing is reported here because OpenKey has already dealt with the missing key.
        if (!open_) return std::nullopt;
        if (v == nullptr) return std::string();
        // The comma expression reports the value first and then returns nothing; the same form is
        // used in the readers below.
        if (v->Kind != common::TRegValueKind::String) return Unreadable(name, entry), std::nullopt;
        return v->Text;
    }

    // A switch: on exactly for "YES".
    bool Switch(const char* name, bool fallback, bool entry)
    {
        const common::TRegValue* v = Find(name);
        if (!open_) return fallback;
        // A missing value is off even where the fallback is true; the fallback covers only a
        // missing key or a value of another kind.
        if (v == nullptr) return false;
        if (v->Kind != common::TRegValueKind::String) return Unreadable(name, entry), fallback;
        return v->Text == "YES";
    }

    // A choice: the member of the word that matches exactly, else elseValue.
    uint8_t Choice(const char* name, std::initializer_list<TChoice> words, uint8_t elseValue, uint8_t fallback,
                   bool entry)
    {
        const common::TRegValue* v = Find(name);
        if (!open_) return fallback;
        if (v != nullptr && v->Kind != common::TRegValueKind::String) return Unreadable(name, entry), fallback;
        // A missing value is compared as the empty text and so normally ends at elseValue, without
        // a report. Only a value of another kind is reported.
        const std::string text = v ? v->Text : std::string();
        for (const TChoice& c : words) {
            if (text == c.Word) return c.Value;
        }
        return elseValue;
    }

    // A signed 32-bit number; the range correction applies only to a value
    // that was read.
    int32_t Number(const char* name, int32_t fallback, bool entry, TRange range = TRange::None,
                   int32_t replacement = 0)
    {
        const common::TRegValue* v = Find(name);
        if (!open_) return fallback;
        // Unlike the text readers, a missing number counts as unreadable: it gives the fallback
        // and, with entry set, a report.
        if (v == nullptr || v->Kind != common::TRegValueKind::DWord) return Unreadable(name, entry), fallback;
        // A stored 0xFFFFFFFF becomes -1 here, so Below0 and Below1 both replace it, while Zero
        // lets it through.
        const auto n = static_cast<int32_t>(v->Number);
        // The replacement is separate from the fallback, so a number that is out of range can end
        // differently from one that is missing.
        switch (range) {
        case TRange::Below1: return n < 1 ? replacement : n;
        case TRange::Below0: return n < 0 ? replacement : n;
        case TRange::Zero: return n == 0 ? replacement : n;
        case TRange::None: break;
        }
        return n;
    }

    // A missing or unreadable port is 0. The cast keeps the low 16 bits of the number.
    uint16_t Port(const char* name, bool entry) { return static_cast<uint16_t>(Number(name, 0, entry)); }

    bool KeyOpen() const { return open_; }

private:
    const common::TRegValue* Find(const char* name) const { return key_ ? key_->FindValue(name) : nullptr; }
    void Unreadable(const char* name, bool entry)
    {
        // The report names the value by its key path without the hive, a backslash and the value's
        // name.
        if (entry) Report(path_ + "\\" + name);
    }
    void Report(const std::string& path)
    {
        // The callback may be an empty function; problems then pass silently.
        if (readError_) readError_(path);
    }

    const common::TRegistryData& data_;
    const TRegistryReadError& readError_;
    // Kept without the hive name, in the form the reports use.
    std::string path_;
    bool open_ = false;
    const common::TRegKey* key_ = nullptr;
};

// Being a std::string, it lets the subkey literals below be appended with +.
const std::string kRoot = kRegistryRoot;

// Reads the value names that both database keys share into the fields the caller passes. The
// caller must have opened the right key first; the six text outputs have the same type, so a
// swapped argument would compile unnoticed.
void ReadDatabaseKey(TConfigurationReader& r, uint8_t& status, std::string& server, std::string& driver,
                     std::string& database, std::string& login, std::string& password, std::string& dsn)
{
    // A missing or unknown word counts as "Closed": both give 0.
    status = r.Choice("Status", {{"Open", 1}, {"Closed", 0}}, 0, 0, kEntry);
    server = r.Text("Server", "???", kEntry);
    driver = r.Text("Driver", "???", kEntry);
    database = r.Text("Database", "???", kEntry);
    login = r.Text("Login", "???", kEntry);
    // Stored scrambled; the record holds the clear text.
    const std::optional<std::string> scrambled = r.ReadableText("Password", kEntry);
    password = scrambled ? common::DecodeText(*scrambled, common::kPasswordScrambleKey) : "???";
    dsn = r.Text("ODBC Data Source Name", "???", kEntry);
}

void ReadDefaults(TConfigurationReader& r, TICDCfgDetails& c)
{
    r.OpenKey(kRoot + "\\Defaults");
    c.CTLinkProperties = r.Number("CT Link Properties", 0, kEntry);
    c.CTDriverName = r.Text("CT Driver Name", "???", kEntry);
    c.CTUserName = r.Text("CT User Name", "", kEntry);
    c.CTUserPassword = r.Text("CT User Password", "", kEntry);
    // The two service numbers are optional: when missing they become 0 without a report, unlike
    // the link properties above.
    c.CTPlatformService1 = r.Number("CT Platform Service 1", 0, kNoEntry);
    c.CTPlatformService2 = r.Number("CT Platform Service 2", 0, kNoEntry);
    c.ServerName = r.Text("Server Name", "???", kEntry);
    c.ServerPortNo = r.Port("Server Port No.", kEntry);
    c.VoiceServerName = r.Text("Voice Server Name", "???", kEntry);
    c.VoiceServerPortNo = r.Port("Voice Server Port No.", kEntry);
    // The separator is added once here, so a file name can be appended directly to a path that is
    // set; an empty path stays empty.
    c.ClientInstallationPath = WithTrailingSeparator(r.Text("Client Installation Path", "", kEntry));
}

}  // namespace

// Examples: "C:\app" gains a backslash, "/srv/app" a slash, and "app", with no separator to go by,
// a backslash. A path that already ends in either separator comes back unchanged, and so does an
// empty one, which would otherwise turn into a root path.
std::string WithTrailingSeparator(std::string path)
{
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        // A folder written with forward slashes (a Linux path) keeps them.
        path += path.find('\\') == std::string::npos && path.find('/') != std::string::npos ? '/' : '\\';
    }
    return path;
}

namespace {

// The direct link's values are stored under the configuration database key, so they have to be
// read before the logging key is opened.
void ReadDatabases(TConfigurationReader& r, TICDCfgDetails& c)
{
    r.OpenKey(kRoot + "\\Configuration Database");
    ReadDatabaseKey(r, c.ConfigDatabaseStatus, c.ConfigDatabaseServer, c.ConfigDatabaseDriver,
                    c.ConfigDatabaseDatabase, c.ConfigDatabaseLogin, c.ConfigDatabasePassword, c.ConfigDatabaseDSN);
    // The consoles' direct contact link's own login; optional (empty when
    // missing or unreadable), its password stored scrambled like the others.
    c.DirectLinkLogin = r.Text("Direct Link Login", "", kNoEntry);
    c.DirectLinkPassword =
        common::DecodeText(r.Text("Direct Link Password", "", kNoEntry), common::kPasswordScrambleKey);
    r.OpenKey(kRoot + "\\Logging Database");
    ReadDatabaseKey(r, c.LoggingDatabaseStatus, c.LoggingDatabaseServer, c.LoggingDatabaseDriver,
                    c.LoggingDatabaseDatabase, c.LoggingDatabaseLogin, c.LoggingDatabasePassword,
                    c.LoggingDatabaseDSN);
    // These switches are read from the logging database key that is still open. Each is on only
    // for "YES"; when one is missing it is off without a report.
    c.Call_Details_002 = r.Switch("Call_Details_002", false, kNoEntry);
    c.Call_Details_003 = r.Switch("Call_Details_003", false, kNoEntry);
    c.Stats_Summary_001 = r.Switch("Stats_Summary_001", false, kNoEntry);
    c.Stats_Summary_002 = r.Switch("Stats_Summary_002", false, kNoEntry);
    c.Stats_Summary_003 = r.Switch("Stats_Summary_003", false, kNoEntry);
}

void ReadServerKeys(TConfigurationReader& r, TICDCfgDetails& c)
{
    // No value is read from this key; opening it serves to report it when it does not exist.
    r.OpenKey(kRoot + "\\Server");
    r.OpenKey(kRoot + "\\Server\\Version");
    c.Version = r.Text("Version", "???", kEntry);
    c.VersionMajor = r.Number("Major", 0, kEntry);
    c.VersionMinor = r.Number("Minor", 0, kEntry);
    c.VersionSuffix = r.Text("Suffix", "?", kEntry);  // the record keeps the first character
    c.VersionBuild = r.Number("Build", 0, kEntry);

    r.OpenKey(kRoot + "\\Server\\Communications");
    // Below0 keeps a stored 0: -5 becomes 0, while 0 and 3 stay as they are.
    c.CommunicationsSendRetryCount = r.Number("Communications Send Retry Count", 0, kEntry, TRange::Below0, 0);
    c.CommunicationsSendRetryDelay = r.Number("Communications Send Retry Delay", 0, kEntry, TRange::Below0, 0);
}

// Wherever a number is range corrected in this function, the replacement equals the fallback, so
// an unreadable number and one out of range end up the same. When a default changes, both
// arguments have to change together.
void ReadServerDefaults(TConfigurationReader& r, TICDCfgDetails& c)
{
    r.OpenKey(kRoot + "\\Server\\Defaults");
    c.AutomaticServerStart = r.Switch("Automatic Server Start", false, kEntry);
    // The true fallback applies when the key is missing or the value is not a text; if only the
    // value is missing, the restart is off.
    c.AutomaticServerRestart = r.Switch("Automatic Server Restart", true, kEntry);
    c.AutomaticServerStartDelay = r.Number("Automatic Server Start Delay", 0, kEntry);
    c.AutomaticServerRestartDelay = r.Number("Automatic Server Restart Delay", 0, kEntry);
    c.LoggingConnections = r.Number("Logging Connections", 1, kEntry, TRange::Below1, 1);
    c.DatabaseUpdates = r.Switch("Database Updates", false, kEntry);
    // Below1 turns 0 and negative numbers into 10000, so this interval is at least 1 in the
    // record.
    c.StatusStatisticsBroadcastRefresh =
        r.Number("Status Statistics Broadcast Refresh", 10000, kEntry, TRange::Below1, 10000);
    c.FullStatisticsBroadcastRefresh =
        r.Number("Full Statistics Broadcast Refresh", 10000, kEntry, TRange::Below1, 10000);
    c.AgentWallboardBroadcastRefresh =
        r.Number("Agent Wallboard Broadcast Refresh", 10000, kEntry, TRange::Below1, 10000);
    c.FullWallboardBroadcastRefresh =
        r.Number("Full Wallboard Broadcast Refresh", 10000, kEntry, TRange::Below1, 10000);
    c.SummaryDatabaseRefresh = r.Number("Summary Database Refresh", 900, kEntry, TRange::Below1, 900);
    c.DeviceStatusBroadcastRefresh = r.Number("Device Status Broadcast Refresh", 1000, kEntry, TRange::Below1, 1000);
    c.SystemStatusBroadcastRefresh =
        r.Number("System Status Broadcast Refresh", 60000, kEntry, TRange::Below1, 60000);
    // An unknown word gives 0, the same as "None".
    c.PreDeliveryNotificationMode =
        r.Choice("Pre Delivery Notification Mode", {{"None", 0}, {"Digit", 1}, {"Tone", 2}}, 0, 0, kEntry);
    c.PreDeliveryNotificationType =
        r.Choice("Pre Delivery Notification Type", {{"Headset", 0}, {"All", 1}}, 0, 0, kEntry);
    c.NoPriorityRoutingCallThreshold = r.Number("No Priority Routing Call Threshold", 1, kEntry, TRange::Below1, 1);
    c.InQueueMessageFailRetry = r.Switch("In Queue Message Fail Retry", false, kEntry);
    c.InQueueMessageFailRetryDelay =
        r.Number("In Queue Message Fail Retry Delay", 2000, kEntry, TRange::Below1, 2000);
    c.VoiceDeviceOverflow = r.Switch("Voice Device Overflow", false, kEntry);
    c.VoiceAgentOverflow = r.Switch("Voice Agent Overflow", false, kEntry);
    c.VoiceReallocationDelay = r.Number("Voice Reallocation Delay", 500, kEntry, TRange::Below1, 500);
    // With a replacement of 0, Below1 has the effect of Below0: negative numbers become 0 and 0
    // stays 0.
    c.InternalCallArrivalDelay = r.Number("Internal Call Arrival Delay", 0, kNoEntry, TRange::Below1, 0);
    c.ExternalCallArrivalDelay = r.Number("External Call Arrival Delay", 0, kNoEntry, TRange::Below1, 0);
    // Below0 with a replacement other than 0 separates two cases: a stored 0 is kept, a negative
    // number becomes 2000.
    c.DeviceRouteFailRetryDelay = r.Number("Device Route Fail Retry Delay", 2000, kNoEntry, TRange::Below0, 2000);
    c.VoiceRecoveryTimeoutDelay = r.Number("Voice Recovery Timeout Delay", 10000, kEntry, TRange::Below1, 10000);
    c.NoAgentsOverflowDevice = r.Text("No Agents Overflow Device", "", kEntry);
    c.PbxSoapCAFile = r.Text("PBX SOAP CA File", "", kNoEntry);
    c.DatabaseReconnectDelay = r.Number("Database Reconnect Delay", 0, kNoEntry, TRange::Below0, 0);
    c.DeviceIntegrityDelay = r.Number("Device Integrity Delay", 0, kNoEntry, TRange::Below0, 0);
    c.ExternalVoiceActivated = r.Switch("External Voice Activated", false, kNoEntry);
    // The message identifiers keep their first 9 characters.
    c.VoiceQueueTransferringMID = r.Text("Voice Queue Transferring MID", "", kNoEntry);
    c.VoiceAgentTransferringMID = r.Text("Voice Agent Transferring MID", "", kNoEntry);
    c.VoiceFailedNoAnswerMID = r.Text("Voice Failed No Answer MID", "", kNoEntry);
    c.VoiceFailedBusyMID = r.Text("Voice Failed Busy MID", "", kNoEntry);
    c.VoiceFailedDefaultMID = r.Text("Voice Failed Default MID", "", kNoEntry);
    c.TerminateCallDelay = r.Number("Terminate Call Delay", 0, kNoEntry, TRange::Below0, 0);
    c.FailedAAOverflowQueue = r.Text("Failed AA Overflow Queue", "", kEntry);
    c.EnableSupervisedRemoteLogin = r.Switch("Enable Supervised Remote Login", false, kNoEntry);
    c.ClearCallsOnClientLogin = r.Switch("Clear Calls On Client Login", false, kNoEntry);
    c.DefaultHeadsetOperationAsHandset = r.Switch("Default Headset Operation As Handset", false, kNoEntry);
    // "00:00" is used only when the key is missing or the value is not a text; a missing value
    // leaves this field empty.
    c.ResetStatsStartTime = r.Text("Reset Stats Start Time", "00:00", kNoEntry);
    c.ResetStatsInterval = r.Number("Reset Stats Interval", 24, kNoEntry);
    c.MaxRecordRequestThreshold = r.Number("Max Record Request Threshold", 2000, kNoEntry, TRange::Below1, 2000);
    c.DataCallDefaultReallocationDelay =
        r.Number("Data Call Default Reallocation Delay", 0, kNoEntry, TRange::Below0, 0);
    c.DataCallNoAnswerReallocationDelay =
        r.Number("Data Call No Answer Reallocation Delay", 0, kNoEntry, TRange::Below0, 0);
    c.DataCallBusyReallocationDelay = r.Number("Data Call Busy Reallocation Delay", 0, kNoEntry, TRange::Below0, 0);
    // A stored 0 is kept; only a negative number, or one that cannot be read, becomes 3.
    c.DataCallReallocationAttempts = r.Number("Data Call Reallocation Attempts", 3, kNoEntry, TRange::Below0, 3);
    // Missing or empty: what the directory service sends by default.
    c.ServiceClientName = r.Text("Service Client Name", "", kNoEntry);
    // The default is set after the read because Text gives the empty text for a missing value and
    // would not use its fallback.
    if (c.ServiceClientName.empty()) c.ServiceClientName = "System";
    c.ServiceClientPassword = r.Text("Service Client Password", "", kNoEntry);
    // This field holds the scrambled form, so the default is encoded before it is stored. A value
    // from the registry is copied as it stands, without decoding, unlike the database passwords.
    if (c.ServiceClientPassword.empty())
        c.ServiceClientPassword = common::EncodeText("System", common::kPasswordScrambleKey);
    // The product is 16777216; it is used for a missing number and for a stored one below 1.
    c.ClientSendQueueLimit =
        r.Number("Client Send Queue Limit", 16 * 1024 * 1024, kNoEntry, TRange::Below1, 16 * 1024 * 1024);
    c.MaxConnectionsPerAddress = r.Number("Max Connections Per Address", 50, kNoEntry, TRange::Below1, 50);
    c.LogonTimeOut = r.Number("Logon Time Out", 0, kNoEntry, TRange::Below0, 0);
}

void ReadRuntime(TConfigurationReader& r, TICDCfgDetails& c)
{
    // A missing key leaves the flag on without an entry.
    r.OpenKey(kRoot + "\\Server\\Runtime", false);
    // Once the key exists, only an exact "YES" keeps the flag on; a missing value under it
    // switches the flag off.
    c.RecoveryControlFlag = r.Switch("Recovery Control Flag", true, kNoEntry);
}

void ReadHostPBX(TConfigurationReader& r, TICDCfgDetails& c)
{
    r.OpenKey(kRoot + "\\Server\\Host PBX Configuration");
    // These lists are named because several settings share the same words. As locals they keep
    // their elements alive until the function ends, which covers each Choice call.
    const std::initializer_list<TChoice> deflectionTransfer = {{"Deflection", 1}, {"Transfer", 2}};
    const std::initializer_list<TChoice> consultationBlind = {{"Consultation", 1}, {"Blind", 2}};
    // "Monitor" is 0, but the calls below pass 1 for unknown words, so a misspelt privilege is
    // stored as "Owner".
    const std::initializer_list<TChoice> privilege = {{"Monitor", 0}, {"Owner", 1}};
    // The two numbers after the words are the result for an unknown or missing word and the result
    // for an unreadable value. They are equal in each Choice call of this function, so both cases
    // give the same mode.
    c.DeviceConfiguration =
        r.Choice("Device Configuration", {{"Device Numbers", 1}, {"Device Names", 2}}, 2, 2, kEntry);
    c.CallDeliveryMode = r.Choice("Call Delivery Mode", {{"Agent To Port", 1}, {"Port To Agent", 2}}, 2, 2, kEntry);
    c.CallRedirectionMode = r.Choice("Call Redirection Mode", deflectionTransfer, 1, 1, kEntry);
    c.CallTransferMode =
        r.Choice("Call Transfer Mode", {{"Strict", 1}, {"Variable", 2}, {"Composite", 3}}, 1, 1, kEntry);
    c.CallBlindTransferMode = r.Choice("Call Blind Transfer Mode", {{"Default", 1}, {"OneStep", 2}}, 1, 1, kEntry);
    c.CallArrivalMode = r.Choice("Call Arrival Mode", {{"Alerting", 1}, {"Held", 2}}, 1, 1, kEntry);
    c.ScriptDeliveryMode = r.Choice("Script Delivery Mode", consultationBlind, 1, 1, kEntry);
    // From here the deflection and transfer settings default to 2, "Transfer", whereas Call
    // Redirection Mode above defaults to 1, "Deflection".
    c.ACDRedirectionMode = r.Choice("ACD Redirection Mode", deflectionTransfer, 2, 2, kEntry);
    c.HDRedirectionMode = r.Choice("HD Redirection Mode", deflectionTransfer, 2, 2, kEntry);
    c.OperatorRedirectionMode = r.Choice("Operator Redirection Mode", deflectionTransfer, 2, 2, kEntry);
    c.VoiceRedirectionMode = r.Choice("Voice Redirection Mode", deflectionTransfer, 2, 2, kEntry);
    c.ReallocationTransferMode = r.Choice("Reallocation Transfer Mode", consultationBlind, 1, 1, kEntry);
    c.ReallocationDeliveryMode = r.Choice("Reallocation Delivery Mode", {{"Group", 1}, {"Device", 2}}, 1, 1, kEntry);
    c.VoiceReallocationLock = r.Switch("Voice Reallocation Lock", false, kEntry);
    c.AgentReallocationLock = r.Switch("Agent Reallocation Lock", false, kEntry);
    c.ExtendedRedirectionMode = r.Switch("Extended Redirection Mode", false, kEntry);
    c.QueuedCallProcessing = r.Switch("Queued Call Processing", false, kEntry);
    // "None" is 0 and also the result for any other word, so only "Clear" changes the mode.
    c.QueuedCallCollisionMode = r.Choice("Queued Call Collision Mode", {{"Clear", 1}, {"None", 0}}, 0, 0, kEntry);
    c.FullCTLoggingMode = r.Switch("Full CT Logging Mode", false, kEntry);
    c.AlertingRedirectionFilter = r.Number("Alerting Redirection Filter", 0, kEntry);
    c.ConnectedRedirectionFilter = r.Number("Connected Redirection Filter", 0, kEntry);
    c.HeldRedirectionFilter = r.Number("Held Redirection Filter", 0, kEntry);
    c.AgentDevicePrivilege = r.Choice("Agent Device Privilege", privilege, 1, 1, kEntry);
    c.GatewayDevicePrivilege = r.Choice("Gateway Device Privilege", privilege, 1, 1, kEntry);
    c.VoiceDevicePrivilege = r.Choice("Voice Device Privilege", privilege, 1, 1, kEntry);
    c.DefaultDevicePrivilege = r.Choice("Default Device Privilege", privilege, 1, 1, kEntry);
    c.TransferDetectionDelay = r.Number("Transfer Detection Delay", 500, kEntry, TRange::Below1, 500);
    c.DeviceIdleWrapup = r.Number("Device Idle Wrapup", 0, kNoEntry, TRange::Below1, 0);
    c.DeviceRecall = r.Number("Device Recall", 0, kNoEntry, TRange::Below1, 0);
    // Fallback and replacement differ: a missing number leaves 0, while a stored 0 or negative
    // number becomes 1000. The fail retry below follows the same pattern with 10000.
    c.DeviceRecallStatusRefresh = r.Number("Device Recall Status Refresh", 0, kNoEntry, TRange::Below1, 1000);
    c.DeviceRecallFailRetry = r.Number("Device Recall Fail Retry", 0, kNoEntry, TRange::Below1, 10000);
    c.CallTransferWrapup = r.Number("Call Transfer Wrapup", 0, kNoEntry, TRange::Below1, 0);
    c.CallRedirectionWrapup = r.Number("Call Redirection Wrapup", 0, kNoEntry, TRange::Below1, 0);
    c.CallConnectWrapup = r.Number("Call Connect Wrapup", 0, kNoEntry, TRange::Below1, 0);
    c.CallExceptionWrapup = r.Number("Call Exception Wrapup", 0, kNoEntry, TRange::Below1, 0);
    c.CallExpiryIterations = r.Number("Call Expiry Iterations", 0, kNoEntry, TRange::Below1, 0);
    // As with the other switches, the true fallback does not cover a missing value, which reads as
    // off.
    c.AutomaticServerRestartOnDeviceFail = r.Switch("Automatic Server Restart On Device Fail", true, kNoEntry);
    c.CTLinkTimeoutDelay = r.Number("CT Link Timeout Delay", 60000, kNoEntry, TRange::Below1, 60000);
    c.CTRequestProcessingMode =
        r.Choice("CT Request Processing Mode", {{"Synch", 1}, {"Asynch", 2}}, 1, 1, kEntry);
    c.CTRequestProcessingOverride = r.Number("CT Request Processing Override", 0, kNoEntry);
    c.CTInformationOrientation =
        r.Choice("CT Information Orientation", {{"Normal", 1}, {"Reverse", 2}, {"Ignore", 3}}, 1, 1, kEntry);
    const int32_t response = r.Number("CT Response Timeout Delay", 15000, kNoEntry);
    // The limit has two sides, which TRange cannot express, so it is checked here. 1 and 60000 are
    // kept; 0 and 60001 both become 15000.
    c.CTResponseTimeoutDelay = response < 1 || response > 60000 ? 15000 : response;
    c.DeviceFailServerRestartDelay =
        r.Number("Device Fail Server Restart Delay", 240000, kNoEntry, TRange::Below1, 240000);
    c.EnableParkHold = r.Switch("Enable Park Hold", false, kNoEntry);
    c.GatewayVoiceEnable = r.Switch("Gateway Voice Enable", false, kNoEntry);
    c.CallParkCompletionMode =
        r.Choice("Call Park Completion Mode", {{"Normal", 1}, {"Alternate", 2}}, 2, 2, kNoEntry);
    c.CallParkSetupMode = r.Choice("Call Park Setup Mode", {{"Normal", 1}, {"Composite", 2}}, 1, 1, kNoEntry);
    c.OneStepTransferProcessingMode =
        r.Choice("OneStep Transfer Processing Mode", {{"Strict", 1}, {"Flexible", 2}}, 1, 1, kNoEntry);
    // The words give 1 or 3; 2 has no word of its own and stands for a missing, unknown or
    // unreadable value.
    c.CamponSetupMode = r.Choice("Campon Setup Mode", {{"Monitor", 1}, {"Native", 3}}, 2, 2, kNoEntry);
    // "MWI" is the only word that is recognised; anything else gives 1.
    c.CamponNotifyMode = r.Choice("Campon Notify Mode", {{"MWI", 2}}, 1, 1, kNoEntry);
    c.SuffixHashForExternalOut = r.Switch("Suffix Hash For External Out", false, kNoEntry);
}

void ReadRuntimeLogging(TConfigurationReader& r, TICDCfgDetails& c)
{
    // This key has its own constant and is not built from kRoot here.
    r.OpenKey(kRuntimeLoggingKey);
    c.LoggingFileName = r.Text("Logging File Name", "???", kEntry);
    c.MainProcess = r.Switch("Main Process", false, kEntry);
    c.RouterProcess = r.Switch("Router Process", false, kEntry);
    c.DatabaseProcess = r.Switch("Database Process", false, kEntry);
    c.CommunicationsProcess = r.Switch("Communications Process", false, kEntry);
    // The fallback also applies when the number is missing, since Number treats that as
    // unreadable; a stored 0 is kept.
    c.CommunicationsLevel = r.Number("Communications Level", 0x5FF, kNoEntry);
    c.CTIFeed = r.Switch("CTI Feed", false, kEntry);
    c.RecordingProcess = r.Switch("Recording Process", false, kEntry);
    c.MessagingProcess = r.Switch("Messaging Process", false, kEntry);
    c.PresenceManagement = r.Switch("Presence Management", false, kEntry);
    c.PresenceManagementLevel = r.Number("Presence Management Level", 0x0703F45A, kEntry);
    c.LoggingNoOfFiles = r.Number("Logging No Of Files", 100, kNoEntry, TRange::Zero, 100);
    // Only a stored 0 is replaced. The cast undoes the signed reading, so a number above
    // 0x7FFFFFFF keeps its unsigned size.
    c.LoggingLinesPerFile =
        static_cast<uint32_t>(r.Number("Logging Lines Per File", 50000, kNoEntry, TRange::Zero, 50000));
    c.CalendarProcess = r.Switch("Calendar Process", false, kEntry);
}

void ReadOthers(TConfigurationReader& r, TICDCfgDetails& c)
{
    r.OpenKey(kRoot + "\\Developer");
    c.ServerDevelopmentComponent = r.Switch("Server Development Component", false, kEntry);

    r.OpenKey(kRoot + "\\Server\\Call Recording");
    // A missing or unknown word gives 0, which none of the listed words uses.
    c.RecordingType = r.Choice("Recording Type", {{"Eyretel", 1}, {"DataVoice", 2}}, 0, 0, kEntry);
    c.RecordingServerAddress = r.Text("Server Address", "???", kNoEntry);
    c.RecordingServerPortNo = r.Port("Server Port No.", kNoEntry);
    // No range is given, so a stored 0 or negative number is kept; 30000 is used only when the
    // number cannot be read. The response timeout below works the same way with 5000.
    c.RecordingConnectionRetryDelay = r.Number("Connection Retry Delay", 30000, kNoEntry);
    c.RecordingResponseTimeout = r.Number("Response Timeout", 5000, kNoEntry);

    // "Server Port No." also exists under the recording key and under Defaults; the key opened
    // last decides which one is read. Moving a read across an OpenKey would silently take another
    // setting.
    r.OpenKey(kRoot + "\\Server\\Calendar Settings");
    c.CalendarServerName = r.Text("Server Name", "???", kEntry);
    c.CalendarServerPortNo = r.Port("Server Port No.", kEntry);
    c.CalendarKeepAliveRetries = r.Number("Keep Alive Retries", 0, kEntry);
    c.CalendarKeepAliveInterval = r.Number("Keep Alive Interval", 0, kEntry);
    c.CalendarConnectionRetries = r.Number("Connection Retries", 0, kEntry);
    c.CalendarConnectionInterval = r.Number("Connection Interval", 0, kEntry);
}

}  // namespace

// Returns false only when the registry file cannot be loaded; details is then left untouched and
// the hive name is the single report. Missing keys or values still give true, with fallbacks in
// the record and reports through readError.
bool ReadRegistryConfiguration(TICDCfgDetails& details, const TRegistryReadError& readError,
                               const std::string& registryFile)
{
    common::TRegistryData data;
    std::string error;
    if (!common::TRegistryFile(registryFile).Load(data, error)) {
        if (readError) readError("HKEY_LOCAL_MACHINE");
        return false;
    }
    // data and readError both outlive r, which holds only references to them.
    TConfigurationReader r(data, readError);
    // Nothing is read from the root; opening it reports a missing root before the subkeys report
    // themselves.
    r.OpenKey(kRoot);
    // Each function opens its own keys, so none depends on the key left open by the one before;
    // their order sets the order of the reports.
    ReadDefaults(r, details);
    ReadDatabases(r, details);
    ReadServerKeys(r, details);
    ReadServerDefaults(r, details);
    ReadRuntime(r, details);
    ReadHostPBX(r, details);
    ReadRuntimeLogging(r, details);
    ReadOthers(r, details);
    return true;
}

}  // namespace server
