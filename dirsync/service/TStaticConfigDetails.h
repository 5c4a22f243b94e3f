// The service's configuration: the registry configuration, and (once the
// databases load it) the configuration read from the configuration database.
#pragma once

#include "dirsync/service/TConfigurationDetails.h"

namespace dirsync {

class TStaticConfigDetails {
public:
    TConfigurationDetails Configuration;
};

}  // namespace dirsync
