// The text reports an administration client asks for, built as lists of
// lines (sent as one report-lines record).
#pragma once

#include "dirsync/service/TConfigurationDetails.h"

#include <cstdint>

#include <string>
#include <vector>

namespace dirsync {

// The registry report: the values the running service holds, levels as
// spread by ApplyLogLevels, switches as YES or NO.
std::vector<std::string> BuildRegistryInfo(const TConfigurationValues& v);

class TICDDatabases;
// The database report: the connection states (NO for a database never
// connected), the databases' pending timer events and connection retries.
// `databases` null: no databases yet (start-up), shown as not connected
// and without events.
std::vector<std::string> BuildQuarnSourceInfo(TICDDatabases* databases);

// The server link report for a link that is not running: not active, no
// primary session, nothing pending.
std::vector<std::string> BuildStoppedMSIServerInfo();

struct TLinkReport;
// The server link report of a running link: active while a link client is
// registered, the primary's block, the pending transactions and triggers.
std::vector<std::string> BuildMSIServerInfo(const TLinkReport& link);

}  // namespace dirsync
