/*
 * Lets event bookkeeping run where no exception may escape; a null list, or an Add that runs out
 * of memory, leaves the list unchanged.
 */
#include "Server/Source/routing/TInlineEventQueueList.h"

namespace server {

void SafeListAdd(TInlineEventQueueList* list, TTimerEventQueueItem* event) noexcept
{
    if (!list || !event) return;
    try {
        list->Add(event);
    } catch (...) {
    }
}

void SafeListRemove(TInlineEventQueueList* list, TTimerEventQueueItem* event) noexcept
{
    if (!list) return;
    try {
        list->Remove(event);
    } catch (...) {
    }
}

}  // namespace server
