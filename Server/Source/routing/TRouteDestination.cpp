/*
 * Copies the routing part of a destination; the Queue pointer is shared, not duplicated.
 */
#include "Server/Source/routing/TRouteDestination.h"

namespace server {

void TRouteDestination::CopyTo(TRouteDestination& target) const
{
    target.Destination = Destination;
    target.Queue = Queue;
    target.Kind = Kind;
}

}  // namespace server
