// The service's registry configuration: its own values in five keys below
// "LDAP Synchronize Server", the two shared database keys, the shared
// platform value, and the settings it shares with the server on one host.
// LoadConfiguration reads everything once on the manager thread; an
// administration client may read and write single values while the service
// runs, and some of them take effect at once.
//
// Every component reads the one TConfigurationDetails of the manager from
// its own thread while a run-time change may come in on the administration
// server's read thread: all values sit behind one lock, readers take a copy
// (Snapshot or the getters) and a change is made whole under the lock, so a
// reader sees a text either old or new and the level objects always agree
// with their packed value.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "dirsync/engine/records/SynchronizationMode.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

struct TLogManagementLevel {
    uint16_t Level = 0;
    bool RequestInd = false, ProcessInd = false, MSIResponseInd = false, DBResponseInd = false;
};
struct TLogNetworkLevel {
    uint16_t Level = 0;
    bool CommsDebugInd = false, CommsErrorInd = false, TCPIPRequestInd = false, TCPIPEventInd = false;
};
struct TLogMSIServerLevel {
    uint16_t Level = 0;
    bool MSIDebugInd = false, MSIErrorInd = false, TriggersInd = false, KeepAliveRetriesInd = false,
         ConnectionRetriesInd = false, MSIServerActivityInd = false, SynchResponseInd = false;
};
struct TLogQuarnSourceLevel {
    uint16_t Level = 0;
    bool DBErrorsInd = false, DBDebugInd = false, DBTriggersInd = false, DBConnRetriesInd = false,
         DBActivityInd = false, DBDriverInd = false;
};
struct TLogExtSourceLevel {
    uint16_t Level = 0;
    bool ErrorsInd = false, DebugInd = false, TriggersInd = false, ActivityInd = false, ConnRetriesInd = false,
         ServerActivityInd = false;
};

// The link to the attendant server.
struct TCTConnectionInfo {
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t AutomaticServerStartDelay = 0;  // ms
    int32_t ConnectionInterval = 0;         // ms
    int32_t ConnectionRetries = 0;
    int32_t KeepAliveInterval = 0;  // ms
    int32_t KeepAliveRetries = 0;
};

struct TDatabaseInstance {
    bool Open = false;
    std::string Server, Database, Driver, Login;
    std::string Password;  // descrambled; never logged
    std::string ODBCDataSourceName;
};

struct TDatabaseDetails {
    TDatabaseInstance Configuration;  // "Configuration Database"
    TDatabaseInstance Logging;        // "Logging Database": the dynamic database
};

// Index of each packed level.
enum TPackedLevel { plManagement = 0, plMSIServer = 1, plNetwork = 2, plQuarnSource = 3, plExternalSource = 4 };

struct TConfigurationValues {
    std::string ServerName;
    uint16_t ServerPort = 0;  // the administration port
    bool DeleteObsoleteContactProperties = false;
    TSynchronizationMode SynchronizationMode = smOnline;
    TLogManagementLevel ManagementLevel;
    TLogNetworkLevel NetworkLevel;
    TLogMSIServerLevel MSIServerLevel;
    TLogQuarnSourceLevel QuarnSourceLevel;
    TLogExtSourceLevel ExtSourceLevel;
    uint32_t PackedLevels[5] = {0, 0, 0, 0, 0};
    uint16_t NoOfLoggingFiles = 0;
    uint32_t LinesPerFile = 0;
    std::string LoggingFileName;
    std::string Platform = "WINDOWS";
    TCTConnectionInfo CTConnection;
    int32_t ResponseTimeoutDelay = 0;  // ms
    TDatabaseDetails Databases;
    // Not reachable over the administration port.
    std::string ServerPortAddress;      // the administration port's address
    // Who the administration port serves besides the service's own user and
    // root: the members of this group on this machine, and these hosts
    // (addresses or address/prefix) of other machines; empty: none.
    std::string ServerPortAdminGroup;
    std::string ServerPortAllowedHosts;
    // How long a connection of the administration port may stay without
    // logging on before it is closed (ms).
    int32_t ServerPortLogonTimeoutDelay = 30000;
    std::string ServiceClientName;      // the name the link registers under
    std::string ServiceClientPassword;  // descrambled; never logged
    std::string PbxSoapCAFile;          // empty: the system's store
    std::string LdapCAFile;             // empty: the system's store
};

// Spreads one packed value over its level object: the low 16 bits are the
// level, bits 16 upward the switches.
void SpreadLevel(uint32_t packed, TLogManagementLevel& level);
void SpreadLevel(uint32_t packed, TLogNetworkLevel& level);
void SpreadLevel(uint32_t packed, TLogMSIServerLevel& level);
void SpreadLevel(uint32_t packed, TLogQuarnSourceLevel& level);
void SpreadLevel(uint32_t packed, TLogExtSourceLevel& level);

using TErrorSink = std::function<void(const std::string& errorCode, const std::string& subCode,
                                      const std::string& description, const std::string& information)>;

class TConfigurationDetails {
public:
    TConfigurationValues Snapshot() const;
    // Runs `change` on the values under the lock: one step for every reader.
    void Update(const std::function<void(TConfigurationValues&)>& change);
    void Replace(const TConfigurationValues& values);

    // Copies each packed value into its level object, all five in one step.
    void ApplyLogLevels();

    TSynchronizationMode SynchronizationMode() const;
    TLogManagementLevel ManagementLevel() const;
    TLogNetworkLevel NetworkLevel() const;
    TLogMSIServerLevel MSIServerLevel() const;
    TLogQuarnSourceLevel QuarnSourceLevel() const;
    TLogExtSourceLevel ExtSourceLevel() const;
    uint16_t ServerPort() const;
    int32_t ResponseTimeoutDelay() const;
    bool DeleteObsoleteContactProperties() const;

private:
    mutable TLeafMutex mutex_;
    TConfigurationValues values_;
};

// Reads the whole registry configuration (defaults for whatever is missing)
// into `details` in one step. Creates the service's five keys when missing.
// An unexpected failure ends the reading there and goes to `onError`
// ("4000", "50", message, "0"); so does a "Logging File Name" that is
// refused (LoggingFileNameRefusal), which is not used.
void ReadRegistryConfiguration(TConfigurationDetails& details, const TErrorSink& onError);

// --- Run-time access for administration clients --------------------------------

// The key of a property type and sub type below the service's key.
std::string PropertyKeyPath(const std::string& propertyType, const std::string& propertySubType);

// The keys an administration client may write to, each in its one spelling.
// A type and sub type name one of them when their parts ("\" separates
// further parts), trimmed and without empty ones, spell its path in any
// letter case: "Runtime Logging" with an empty sub type and an empty type
// with the sub type "runtime logging" are both pkRuntimeLogging.
enum TPropertyKey { pkNone = 0, pkDefaults, pkRuntimeLogging, pkCTConnection, pkCTConnectionPrimary };
TPropertyKey NormalisePropertyKey(const std::string& propertyType, const std::string& propertySubType);
// The type and sub type of a key in their one spelling.
void PropertyKeyNames(TPropertyKey key, std::string& propertyType, std::string& propertySubType);

// True when a "Logging File Name" keeps the trace file in the program folder:
// empty, a name relative to the program folder, or a full path inside it,
// neither of them climbing out ("..") nor naming a drive.
bool IsConfinedLoggingFileName(const std::string& name);
// Why a "Logging File Name" is not taken: it lies outside the program
// folder, or the trace writer refuses the file it names
// (TRuntimeTraceLogging::Refusal: an existing file that is not a trace
// file, one of the program's own files, a path through a symbolic link).
// Empty when it is taken; an empty name (no trace) is always taken.
std::string LoggingFileNameRefusal(const std::string& name);
// The folder (ending with "/"; a relative one lies below the program
// folder) and the index file name of the trace a "Logging File Name" gives;
// the name is empty when it gives no trace.
void TraceFileOf(const std::string& loggingFileName, std::string& folder, std::string& name);
// Reads one value as text (an integer in decimal). False when the name is
// not a configuration value, or the key or value cannot be read. The key is
// never created.
bool ReadPropertyValue(const std::string& propertyType, const std::string& propertySubType,
                       const std::string& propertyName, std::string& value);
// The value the running service holds for a configuration value that the
// registry does not hold (it runs with the value's default then): as
// ReadPropertyValue gives it. False when the name is none of the key's.
bool ConfiguredPropertyValue(const TConfigurationValues& values, TPropertyKey key, const std::string& propertyName,
                             std::string& value);
// Writes one value: a text into the existing key, an integer (parsed as a
// 64-bit decimal, cut to its low 32 bits) into the key, created when missing.
// False for an unknown name or a failed write; std::invalid_argument when an
// integer value is not a number.
bool WritePropertyValue(const std::string& propertyType, const std::string& propertySubType,
                        const std::string& propertyName, const std::string& value);

enum TPropertyChangeResult {
    pcrApplied = 0,     // the running service took it
    pcrFailed = 1,      // taken, but re-applying the trace failed
    pcrRefused = 2,     // the running service does not take this value
    pcrForLink = 3,     // stored in the CT connection; the server link takes it over (kind 13)
    pcrNoLink = 4,      // stored, but there is no server link to take it over
};

// An unexpected failure inside one step of a run-time property change,
// under that step's own error sub-code: "290" the change itself, "320" a
// value of "CT Connection\Primary", "330" a "Runtime Logging" value. It is
// logged with the request's connection and the request gets no answer.
class TPropertyChangeFault : public std::runtime_error {
public:
    TPropertyChangeFault(const char* subCode, const std::string& message) : std::runtime_error(message), SubCode(subCode)
    {
    }
    const char* SubCode;
};

// Runs one step of a property change: a failure other than a value that is
// not a number (std::invalid_argument) or a fault of an inner step leaves
// it as a TPropertyChangeFault under `subCode`.
TPropertyChangeResult PropertyChangeStep(const char* subCode, const std::function<TPropertyChangeResult()>& step);

// Applies a written value to the running configuration by the key its
// property type and sub type name (NormalisePropertyKey); a key that is
// none of the writable ones refuses it, as does a "Logging File Name" that
// is refused (LoggingFileNameRefusal). `reapplyTraceLogging` re-opens the
// trace after a Runtime Logging change and answers whether that worked.
// Throws std::invalid_argument for an integer value that is not a number,
// and TPropertyChangeFault for any other failure of a step.
// A refusal's reason goes to `refusal` when one is given.
TPropertyChangeResult ApplyPropertyChange(TConfigurationDetails& details, const std::string& propertyType,
                                          const std::string& propertySubType, const std::string& propertyName,
                                          const std::string& value,
                                          const std::function<bool()>& reapplyTraceLogging,
                                          std::string* refusal = nullptr);
// Whether ApplyPropertyChange would take the value, without changing
// anything: pcrRefused when it would refuse it (the reason in `refusal`),
// else pcrApplied. Throws std::invalid_argument for an integer value that is
// not a number.
TPropertyChangeResult CheckPropertyChange(const TConfigurationDetails& details, const std::string& propertyType,
                                          const std::string& propertySubType, const std::string& propertyName,
                                          const std::string& value, std::string* refusal = nullptr);
TPropertyChangeResult ApplyCTConnectionProperty(TConfigurationDetails& details, const std::string& propertyName,
                                                const std::string& value);
TPropertyChangeResult ApplyRuntimeLoggingProperty(TConfigurationDetails& details, const std::string& propertyName,
                                                  const std::string& value,
                                                  const std::function<bool()>& reapplyTraceLogging,
                                                  std::string* refusal = nullptr);

// A 64-bit decimal cut to its low 32 bits; std::invalid_argument when the
// text is not a number.
int32_t ParseIntegerProperty(const std::string& value);

// The folder and the name parts of "Logging File Name": "\" and "/" both
// separate folders. The folder is empty when the name has none.
void SplitLoggingFileName(const std::string& loggingFileName, std::string& folder, std::string& name);

}  // namespace dirsync
