// The server link as the manager's component: the link engine on its own
// worker thread, reading the CT connection, the response time-out, the
// service account and the link's trace level from the service's
// configuration each time it needs them.
#pragma once

#include "dirsync/service/ManagerComponents.h"

#include <memory>

namespace dirsync {

std::unique_ptr<IQuarnMSIServer> MakeLinkComponent();

}  // namespace dirsync
