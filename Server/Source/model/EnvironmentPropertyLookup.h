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

}  // namespace server
