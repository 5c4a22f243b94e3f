// The call forwards of an agent in force on its own router queue (class
// qtAgent): a check of a forward before it is stored, and the routine that
// applies a forward to the queue's forwarding lists or takes it off them.
// Shared by the call forward requests and the start-up's activation of the
// stored forwards.
#pragma once

#include <cstdint>

#include "Server/Source/configadmin/LinkRouteProperties.h"

namespace server {

class TAgentQueue;
class TICDAgentForwarding;

// The results of both routines: 0 valid (or applied); 1 unknown redirection
// type; 2 unknown forward type; 3 unusable queue destination; 4 unusable
// agent destination; 5 no usable destination (none, or a media mismatch).
enum TAgentForwardingResult : uint8_t {
    afrValid = 0,
    afrBadRedirectionType = 1,
    afrBadForwardType = 2,
    afrBadQueue = 3,
    afrBadAgent = 4,
    afrNoDestination = 5,
};

// Checks the forward's codes and resolves its destination for the agent's
// queue (nullptr: no owner checks). Takes no lock and changes nothing.
uint8_t CheckAgentForwarding(const TLinkRouteContext& context, const TICDAgentForwarding& forward,
                             TAgentQueue* queue);

// Under the queue's own lock: the forward's current entry (if any) leaves
// its list and is freed; then, unless `remove`, a new entry for the forward
// joins the list of its condition ("CLI" entries in caller number order, a
// "DEF" entry as the list's default unless the list has one already, which
// leaves the forward without an entry and is still 0). A refused forward
// keeps no entry.
uint8_t LinkAgentForwarding(const TLinkRouteContext& context, TICDAgentForwarding& forward, TAgentQueue& queue,
                            bool remove);

}  // namespace server
