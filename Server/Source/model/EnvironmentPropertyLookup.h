// The one search of the configuration's environment properties: the entry
// nearest at or after the key of section and name, taken only when its
// section and name are exactly those (case-sensitive); else the fallback.
#pragma once

#include <string>
#include <string_view>

namespace server {

class TICDStaticDetails;

std::string EnvironmentPropertyData(const TICDStaticDetails& config, std::string_view section, std::string_view name,
                                    const std::string& fallback);

// Whether the consoles read contacts through their direct database link: the
// property CONTACT_DB_SOURCE_TYPE of section CONTACTDB is "DIRECT", read as
// the console reads it (section, name and data trimmed and compared without
// regard to case).
bool DirectContactSource(const TICDStaticDetails& config);

}  // namespace server
