// The database details the server sends at logon for the contact source
// "DIRECT" (the configuration database's record, kind 62): kept in the local
// environment, from which the direct database link takes its connection
// details when it connects. The password is kept in the clear (the decoder
// descrambled it) and is never written to the log.
#pragma once

#include "console/events/LogonDownload.h"
#include "console/events/TLocalEnvironment.h"
#include "console/model/TContactList.h"
#include "console/model/direct/TDBSearchThread.h"
#include "console/model/direct/TDirectDBObject.h"

namespace console {

// An environment property of the logon's set-up (kind 29): the property
// "CONTACT_DB_SOURCE_TYPE" of the group "CONTACTDB" names the contact source
// ("NATIVE" or "DIRECT", upper-cased and trimmed); every property is logged.
void ProcessEnvProperties(TConsoleContext& ctx, const TDownloadItem& item);

// Logs the details (without the password) and replaces the environment's.
void EVT_ProcessDBDetails(TConsoleContext& ctx, TLocalEnvironment& environment, const TDownloadItem& item);

// A changed contact item (record change of kind 35) with a contact source
// other than "NATIVE": a contact whose assistant and alternates were read
// from the database reads them again after a change of its assistant or
// alternate items (data state 1 added, 2 changed), or drops the one named
// by the item (3 deleted). Any other contact, property or state changes
// nothing.
void EVT_UpdateDirectDBContactItem(TConsoleContext& ctx, TDBSearchThread* search,
                                   const TContactPropertiesList& properties, const std::string& itemRef,
                                   const std::string& contactRef, const std::string& propertyRef, int32_t dataState);

// The link's connection details from a stored database details row.
TDirectDBDetails DirectDBDetailsOf(const TConfigItemRow& row);

}  // namespace console
