// The external server as the manager's component: it runs the engine's
// external server over the manager's configuration, statistics, databases
// and server link, with the administration source and the directory kinds
// that the kind factory makes.
#pragma once

#include <memory>

#include "dirsync/engine/server/TExternalServer.h"
#include "dirsync/service/ManagerComponents.h"

namespace dirsync {

// `kinds` makes the directory kinds (null while none is available).
std::unique_ptr<IExternalServer> MakeExternalServerComponent(TSourceKindFactory kinds = nullptr);

}  // namespace dirsync
