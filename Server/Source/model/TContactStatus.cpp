#include "Server/Source/model/TContactStatus.h"

#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/RecordLinks.h"
#include "Server/Source/model/TPresenceStatus.h"

namespace server {

TContactStatus::~TContactStatus()
{
    if (PresenceStatus != nullptr) DetachIfListed(PresenceStatus->ContactStatuses, Contact_Status_Ref, this);
    if (DirectoryEntry != nullptr && DirectoryEntry->ContactStatus == this) DirectoryEntry->ContactStatus = nullptr;
}

}  // namespace server
