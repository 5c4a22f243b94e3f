// TAgentForwardingItem: one forwarding entry of an agent: the caller number
// it applies to (empty for the default entry), where such calls go, and the
// configuration record it came from.
//
// Owned by its TAgentForwardingList; owns its destination. Plain data, no
// lock (changed under the routing lock). Fires no events.
#pragma once

#include <string>

#include "Server/Source/routing/TRouteDestination.h"

namespace server {

class TICDAgentForwarding;

class TAgentForwardingItem {
public:
    std::string CLI;
    TRouteDestination Destination;
    TICDAgentForwarding* Forwarding = nullptr;  // not owned
};

}  // namespace server
