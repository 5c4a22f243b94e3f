/*
 * Keeps a queue's overflow entries unique by key, and files each queue twice: by reference in the
 * list itself and by location in locations_. Both lists hold the same pointers, so queues enter
 * through AddQueue and leave through DeleteQueue to keep them in step. The list destructors free
 * what is still held.
 */
#include "console/model/TICDQueue.h"

namespace console {

void TICDQueue::PutOverflow(TQueueOverflow overflow)
{
    for (TQueueOverflow& entry : Overflows) {
        if (entry.Key == overflow.Key) {
            entry = std::move(overflow);
            return;
        }
    }
    Overflows.push_back(std::move(overflow));
}

int TICDQueue::IndexOfOverflowType(int32_t overflowType) const
{
    for (size_t i = 0; i < Overflows.size(); ++i)
        if (Overflows[i].OverflowType == overflowType) return static_cast<int>(i);
    return -1;
}

TQueueLocationSearchList::~TQueueLocationSearchList()
{
    // Runs from the end so that a removal leaves the indexes still to visit unchanged.
    for (int i = Count() - 1; i >= 0; --i) {
        TICDQueue* queue = GetObject(i);
        DeleteQueue(i);
        delete queue;
    }
}

void TQueueLocationSearchList::AddQueue(TICDQueue* queue)
{
    locations_.AddObject(queue->Location, queue);
    AddObject(queue->Reference, queue);
}

int TQueueLocationSearchList::IndexOfLocation(std::string_view location) const
{
    const int at = locations_.IndexOf(location);
    // A position in the location list means nothing in the main list, so it is translated through
    // the object.
    return at < 0 ? -1 : IndexOfObject(locations_.GetObject(at));
}

void TQueueLocationSearchList::DeleteQueue(int index)
{
    TICDQueue* queue = GetObject(index);
    const int at = locations_.IndexOfObject(queue);
    if (at >= 0) locations_.Delete(at);
    Delete(index);
}

TICDQueue* TQueueLocationSearchList::FindQueue(std::string_view reference) const
{
    const int index = IndexOf(reference);
    return index < 0 ? nullptr : GetObject(index);
}

TServiceQueueList::~TServiceQueueList()
{
    for (auto it = Calls.rbegin(); it != Calls.rend(); ++it) delete *it;
    for (int i = Count() - 1; i >= 0; --i) {
        delete GetObject(i);
        Delete(i);
    }
}

}  // namespace console
