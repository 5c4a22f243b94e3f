// Presence_Status: one presence status that operators and contacts can be
// in. Owned by the configuration's PresenceStatusList.
//
// Its contact status list refers to the contact statuses that are in this
// status (only statuses of type "USER" list them); it neither owns them nor
// locks itself. Freeing a presence status frees that list and clears the
// presence link of each contact status in it, so no contact status keeps a
// pointer to a freed presence status.
#pragma once

#include <cstdint>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TContactStatus;

class TPresenceStatus {
public:
    TPresenceStatus() = default;
    TPresenceStatus(const TPresenceStatus&) = delete;
    TPresenceStatus& operator=(const TPresenceStatus&) = delete;
    ~TPresenceStatus();

    TFixedText<9> Presence_Status_Ref;  // key
    TFixedText<5> Presence_Status_Type;
    int32_t Display_Seq = 0;
    int32_t Presence_Priority = 0;
    TFixedText<100> Display_Name;
    TFixedText<1> DND;
    TFixedText<1> Allow_FFT;
    TFixedText<1> Expiry_Date;
    TFixedText<1> Expiry_Time;
    TFixedText<1> Default_Contact_No;
    TFixedText<1> Auto_Redirect;
    // The contact statuses in this status, keyed by Contact_Status_Ref.
    TRankedList<TGenericObjectList<TContactStatus>, TLockRank::RecordLinks> ContactStatuses;
};

}  // namespace server
