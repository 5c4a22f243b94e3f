/*
 * Keeps one statistics item for each joined key of queue reference, agent reference and number
 * text. Adding finds or creates the item and leaves it enabled; the delete pass frees those whose
 * flag is clear. The list owns the items, so a returned pointer is good only until its item is
 * freed.
 */
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"

#include <charconv>
#include <memory>

#include "Server/Source/model/TLockHold.h"

namespace server {

namespace {

bool ParseNumber(std::string_view text, int32_t& value)
{
    // std::from_chars accepts a minus sign but no plus, so "+5" is cut to "5" first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a" stops at the "a" and fails, and "2147483648" is out of
    // range.
    return ec == std::errc() && end == text.data() + text.size();
}

// Holds a list's lock for a scope.
using TScopedListLock = TLockHold<const TListLock>;

}  // namespace

std::string TRealtimeQueueAgentActivityList::JoinedKey(std::string_view queueRef, std::string_view agentRef,
                                                       std::string_view number)
{
    std::string key;
    key.reserve(queueRef.size() + agentRef.size() + number.size());
    key.append(queueRef).append(agentRef).append(number);
    return key;
}

TRealtimeQueueAgentHandlingItem* TRealtimeQueueAgentActivityList::AddQueueAgentHandlingItem(
    std::string_view queueRef, std::string_view agentRef, std::string_view number, void* link1, void* link2)
{
    const std::string key = JoinedKey(queueRef, agentRef, number);
    TScopedListLock guard(*this);  // find and add as one step
    TRealtimeQueueAgentHandlingItem* item = FindObject(key);
    // The number is parsed only for a missing item; a found one keeps its counters and its earlier
    // links.
    if (item == nullptr) {
        int32_t n = 0;
        if (ParseNumber(number, n)) {
            auto created = std::make_unique<TRealtimeQueueAgentHandlingItem>();
            created->Queue_Unique_Ref = queueRef;
            created->Agent_Unique_Ref = agentRef;
            created->Number = n;
            created->Link1 = link1;
            created->Link2 = link2;
            item = created.get();
            AddOrReplaceObject(key, std::move(created));
        }
    }
    if (item != nullptr) item->Enabled = true;
    return item;
}

TRealtimeQueueAgentHandlingItem* TRealtimeQueueAgentActivityList::FindQueueAgentHandlingItem(
    std::string_view queueRef, std::string_view agentRef, std::string_view number) const
{
    return FindObject(JoinedKey(queueRef, agentRef, number));
}

void TRealtimeQueueAgentActivityList::DeleteDisabledRealtimeQueueAgentHandlingItems()
{
    TScopedListLock guard(*this);
    // Runs from the end because a deletion moves the later entries down; going upwards would skip
    // the entry after each deleted one.
    for (int i = Count() - 1; i >= 0; --i) {
        const TRealtimeQueueAgentHandlingItem* item = GetObjectAt(i);
        if (item != nullptr && !item->Enabled) DeleteAt(i);
    }
}

}  // namespace server
