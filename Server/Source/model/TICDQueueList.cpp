/*
 * Keeps the owning queue list and its location index in step when queues are added, looked up or
 * cleared.
 */
#include "Server/Source/model/TICDQueueList.h"

#include "Server/Source/model/CommonModel.h"

namespace server {

void TICDQueueList::AddQueue(std::unique_ptr<TICDQueueDetails> queue)
{
    if (!queue) return;
    // Taken before the move, which leaves `queue` empty.
    TICDQueueDetails* raw = queue.get();
    AddRecord(std::move(queue));
    if (!TrimBlanks(raw->Queue_Location).empty()) LocationIndex.AddObject(raw->Queue_Location, raw);
}

TICDQueueDetails* TICDQueueList::FindQueueByLocation(std::string_view location) const
{
    return LocationIndex.Items(LocationIndex.IndexOf(location));
}

void TICDQueueList::ClearQueues()
{
    // The index goes first, as it points at queues that Clear frees.
    LocationIndex.Clear();
    Clear();
}

}  // namespace server
