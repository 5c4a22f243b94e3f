// The reading of the server's registry configuration into its configuration
// record: every value of the server's keys, in a fixed order, each with its
// type, its fallback for a value that cannot be read and its range
// correction. The keys are opened without being created.
//
// A value that cannot be read (a number that is missing, any value stored
// with another type) takes its fallback and, for the values that report it,
// is named to readError as "<key path>\<value name>". A key that cannot be
// opened is named once as "<key path>"; its values take their fallbacks.
// A registry file that cannot be read at all is named "HKEY_LOCAL_MACHINE"
// and ends the reading: the record keeps the values it had.
#pragma once

#include <functional>
#include <string>

#include "common/platform/TRegistryFile.h"

namespace server {

class TICDCfgDetails;

// Key paths below HKEY_LOCAL_MACHINE.
inline constexpr const char* kRegistryRoot = "\\Software\\Quarn Solutions\\Brenvo";
inline constexpr const char* kRuntimeLoggingKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging";

using TRegistryReadError = std::function<void(const std::string& path)>;

// A folder path that ends with its separator: "\" added, or "/" for a path
// written with forward slashes only; an empty path stays empty.
std::string WithTrailingSeparator(std::string path);

// True when the reading ran to its end.
bool ReadRegistryConfiguration(TICDCfgDetails& details, const TRegistryReadError& readError,
                               const std::string& registryFile = common::TRegistryFile::DefaultPath());

}  // namespace server
