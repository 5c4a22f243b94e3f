// The database details the server sends at logon for the contact source
// "DIRECT" (the configuration database's record, kind 62): kept in the local
// environment, from which the direct database link takes its connection
// details when it connects. The password is kept in the clear (the decoder
// descrambled it) and is never written to the log.
#pragma once

#include "console/events/LogonDownload.h"
#include "console/events/TLocalEnvironment.h"
#include "console/model/direct/TDirectDBObject.h"

namespace console {

// Logs the details (without the password) and replaces the environment's.
void EVT_ProcessDBDetails(TConsoleContext& ctx, TLocalEnvironment& environment, const TDownloadItem& item);

// The link's connection details from a stored database details row.
TDirectDBDetails DirectDBDetailsOf(const TConfigItemRow& row);

}  // namespace console
