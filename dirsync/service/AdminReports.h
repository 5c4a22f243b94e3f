// The text reports an administration client asks for, built as lists of
// lines (sent as one report-lines record).
#pragma once

#include "common/platform/TProcThreadInformation.h"
#include "dirsync/service/TConfigurationDetails.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dirsync {

// What the server status report shows, gathered by the manager.
struct TServiceStatus {
    uint8_t State = 0;  // TManagerState
    int32_t NetworkClients = 0;
    bool LinkActive = false;  // the server link's primary session is registered
    struct TThread {
        std::string Name;
        common::TThreadIdentity Identity;  // no thread: "Not Assigned."
    };
    std::vector<TThread> Threads;
};

// Where a report's routine tells a failure: its sub-code and the message.
using TReportErrorSink = std::function<void(const char* subCode, const std::string& message)>;

// One thread block: handle, id, priority level and times read through
// `reader`; a block that fails ends where it failed (told to `onError` with
// "400").
void AddThreadInfo(std::vector<std::string>& lines, const TServiceStatus::TThread& thread,
                   const common::TProcThreadInformation& reader, const TReportErrorSink& onError);

// Each report is appended to `out` line by line: a report that fails ends
// where it failed, and the lines before stay to be sent.

// The server status report: version, the manager's state (read by `status`
// after the version lines), the number of administration connections, the
// link, and the thread blocks.
void BuildServerStatusInfo(std::vector<std::string>& out, const std::function<TServiceStatus()>& status,
                           const common::TProcThreadInformation& reader, const TReportErrorSink& onError);

// The registry report: the values the running service holds, levels as
// spread by ApplyLogLevels, switches as YES or NO.
void BuildRegistryInfo(std::vector<std::string>& out, const TConfigurationValues& v);

class TICDDatabases;
// The database report: the connection states (NO for a database never
// connected), the databases' pending timer events and connection retries.
// `databases` null: no databases yet (start-up), shown as not connected
// and without events.
void BuildQuarnSourceInfo(std::vector<std::string>& out, TICDDatabases* databases);

class TExternalServer;
// The external-server report: its status, the block of every source but the
// administration source (configuration and runtime header; password values
// shown as "****"), the pending transactions and triggers. `server` null:
// no external server yet, shown with status exsNone and nothing pending.
void BuildExtServerInfo(std::vector<std::string>& out, TExternalServer* server, const TReportErrorSink& onError);

struct TLinkReport;
// The server link report: active while a link client is registered, the
// primary's block, the pending transactions and triggers. `read` fills the
// running link's state after the report's first lines; false when no link
// runs (not active, no primary session, nothing pending).
void BuildMSIServerInfo(std::vector<std::string>& out, const std::function<bool(TLinkReport&)>& read);

// The realtime summary's primary link state of a running link: 2 no
// primary session or no server name configured, 3 not connected, 4
// connected but not registered, 1 registered.
uint32_t PrimaryLinkState(const TLinkReport& link);

}  // namespace dirsync
