// The lists that composite items hold: responses of the configuration path
// (a queue's overflow rules, a break's items, a team's groups ...), made
// through the runtime by their coclass name, as the front end would make
// them, so that a composite needs no more than their registration.
#pragma once

#include "admin/framework/Coclasses.h"

namespace admin::items {

// A new, initialised list of the coclass `name`, as IInfoObject. Raises
// EOleException (REGDB_E_CLASSNOTREG while no such class is registered,
// else the runtime's result) or EIntfCastError.
com::ComPtr<IInfoObject> CreateList(const char* name);

}  // namespace admin::items
