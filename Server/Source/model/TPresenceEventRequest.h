// A presence change on its way to the main service thread: the main service
// thread creates one for each change of a presence-related record and queues
// it with a presence runtime event, which then owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

enum TPresenceRequestType : uint8_t {
    prtConfigurationProperty = 0,
    prtPresenceStatus = 1,
    prtContactStatus = 2,
};

class TPresenceEventRequest {
public:
    TPresenceEventRequest(TPresenceRequestType requestType, std::string_view uniqueRef, bool deleted)
        : RequestType(requestType), UniqueRef(uniqueRef), Delete(deleted)
    {
    }

    TPresenceRequestType RequestType;
    std::string UniqueRef;  // the changed record
    bool Delete;            // the record was deleted
};

}  // namespace server
