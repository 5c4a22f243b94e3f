// Stand-ins for the four components until their own code is built: the
// program binds them so that the service starts, waits for its databases and
// stops as it will with the real ones. None of them pretends to work: the
// databases never connect (-1 for an entry that is not "Open", else -11, no
// connection available), so start-up waits for the configuration database;
// the server link has no link to stop; the external server runs no source;
// the administration server does not listen.
#pragma once

#include "dirsync/service/ManagerComponents.h"

namespace dirsync {

// The factories of the stand-ins.
TManagerComponentFactories InterimComponentFactories();

}  // namespace dirsync
