/*
 * Detaches the contact statuses from a presence status being freed.
 */
#include "Server/Source/model/TPresenceStatus.h"

#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

TPresenceStatus::~TPresenceStatus()
{
    // The body runs before members are destroyed, so the list is still whole here.
    ClearBackLinks(ContactStatuses, this, &TContactStatus::PresenceStatus);
}

}  // namespace server
