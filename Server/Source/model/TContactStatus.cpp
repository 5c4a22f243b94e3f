/*
 * Keeps both ends of a contact status's links in step when it is relinked or freed, clearing a
 * directory entry's pointer only while it still names this status.
 */
#include "Server/Source/model/TContactStatus.h"

#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TPresenceStatus.h"

namespace server {

TContactStatus::~TContactStatus()
{
    if (PresenceStatus != nullptr) DetachIfListed(PresenceStatus->ContactStatuses, Contact_Status_Ref, this);
    if (DirectoryEntry != nullptr && DirectoryEntry->ContactStatus == this) DirectoryEntry->ContactStatus = nullptr;
}

void TContactStatus::LinkDirectoryEntry(TExtensionDirectoryNode* entry)
{
    // Relinking the current entry clears its pointer here and sets it again below, so the outcome
    // is the same.
    if (DirectoryEntry != nullptr && DirectoryEntry->ContactStatus == this) DirectoryEntry->ContactStatus = nullptr;
    DirectoryEntry = entry;
    if (entry == nullptr) return;
    if (entry->ContactStatus != nullptr && entry->ContactStatus != this &&
        entry->ContactStatus->DirectoryEntry == entry) {
        entry->ContactStatus->DirectoryEntry = nullptr;
    }
    entry->ContactStatus = this;
}

}  // namespace server
