// The service's configuration: the registry configuration, and the
// configuration that the databases load from the configuration database
// (sources, contact properties, directory groups, digit sizes).
#pragma once

#include "dirsync/engine/records/SourceConfiguration.h"
#include "dirsync/service/TConfigurationDetails.h"

namespace dirsync {

class TStaticConfigDetails : public TSourceConfiguration {
public:
    TConfigurationDetails Configuration;
};

}  // namespace dirsync
