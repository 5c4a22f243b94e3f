// The manager's databases component: the engine's two databases behind the
// interface the manager drives. The program binds it at its wiring place.
#pragma once

#include "dirsync/service/ManagerComponents.h"

namespace dirsync {

std::unique_ptr<IICDDatabases> MakeDatabasesComponent();

}  // namespace dirsync
