// Contact_Status: the current presence of one contact. Owned by the
// configuration's ContactStatusList.
//
// Links, each set together with its counterpart and cleared with it:
//   PresenceStatus  the contact's presence status, which lists this record in
//                   its ContactStatuses (only for a status of type "USER");
//   DirectoryEntry  the contact's extension directory entry, whose
//                   ContactStatus points back here.
// LinkDirectoryEntry sets and clears the pair together. Freeing a contact
// status takes it out of its presence status's list and clears its directory
// entry's link; the extension directory's own changes keep DirectoryEntry
// current. A caller frees a contact status while it holds
// the extension directory's lock.
#pragma once

#include "Server/Source/model/TFixedText.h"
#include "common/platform/TDateTime.h"

namespace server {

class TPresenceStatus;
class TExtensionDirectoryNode;

class TContactStatus {
public:
    TContactStatus() = default;
    TContactStatus(const TContactStatus&) = delete;
    TContactStatus& operator=(const TContactStatus&) = delete;
    ~TContactStatus();

    // Links this status and a directory entry to each other (nullptr: only
    // unlinks). The previous partner of either side loses its link first, so
    // no entry or status keeps pointing at a partner that no longer points
    // back.
    void LinkDirectoryEntry(TExtensionDirectoryNode* entry);

    TFixedText<9> Contact_Status_Ref;  // key
    TFixedText<9> Contact_Unique_Ref;
    TFixedText<9> Presence_Status_Ref;
    common::TDateTime Event_TDS{};
    TFixedText<5> Presence_Status_Type;
    TFixedText<255> Status_Information;
    TFixedText<1> DND;
    common::TDateTime Expiry_TDS{};
    TFixedText<40> Default_Contact_No;
    TPresenceStatus* PresenceStatus = nullptr;
    TExtensionDirectoryNode* DirectoryEntry = nullptr;
};

}  // namespace server
