/*
 * Builds a queue's out-of-hours object with a pointer back to the queue, and stores the flag and
 * destination handed to it.
 */
#include "Server/Source/routing/TOverflowQueue.h"

namespace server {

TOverflowQueue::TOverflowQueue(TQueueList* owner, std::string_view reference, TQueueType type)
    : TBaseQueue(owner, reference, type), OutOfHoursObject(std::make_unique<TOutOfHoursObject>(Environment(), this))
{
}

TOverflowQueue::~TOverflowQueue() = default;

void TOverflowQueue::SetOutOfHours(bool on, const TRouteDestination& destination)
{
    OutOfHours = on;
    destination.CopyTo(OutOfHoursDestination);
}

}  // namespace server
