// The base of every record that a resource access group can link to
// (resource groups and main devices). Its AccessLinks refer to the access
// group links (TResourceAccessInternal) that point at this record, keyed by
// Access_Group_Unique; the access groups own those links. Freeing the record
// clears each link's pointer to it, so no link is left pointing at a freed
// record.
#pragma once

#include <string>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TResourceAccessInternal;

class TResourceAccessLink {
public:
    TResourceAccessLink();
    TResourceAccessLink(const TResourceAccessLink&) = delete;
    TResourceAccessLink& operator=(const TResourceAccessLink&) = delete;
    virtual ~TResourceAccessLink();

    std::string Reference;    // the record's key
    std::string Description;
    TRankedList<TGenericObjectList<TResourceAccessInternal>, TLockRank::RecordLinks> AccessLinks;  // thread-safe, refers only
};

}  // namespace server
