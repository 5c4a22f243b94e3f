// The text reports an administration client asks for, built as lists of
// lines (sent as one report-lines record).
#pragma once

#include "dirsync/service/TConfigurationDetails.h"

#include <string>
#include <vector>

namespace dirsync {

// The registry report: the values the running service holds, levels as
// spread by ApplyLogLevels, switches as YES or NO.
std::vector<std::string> BuildRegistryInfo(const TConfigurationValues& v);

}  // namespace dirsync
