/*
 * Holds the requests that wait for an answer from the voice server, in the order they were added.
 * SendAndAdd sends a request and files its item under the invoke identifier the send returned;
 * Take later finds the item by that identifier and hands it to the caller. TakeAll empties the
 * list in one step for a caller that wants to fail whatever still waits. OldestSent gives the time
 * from which a missing answer can be measured.
 */
#include "Server/Source/core/TVoiceEventList.h"

#include <algorithm>

namespace server::voicerouter {

const char* VoiceEventTypeName(uint8_t kind)
{
    switch (kind) {
    case vetNone: return "vetNone";
    case vetRegister: return "vetRegister";
    case vetUnregister: return "vetUnregister";
    case vetGetPort: return "vetGetPort";
    case vetPlayMsg: return "vetPlayMsg";
    case vetStopMsg: return "vetStopMsg";
    case vetPlayScript: return "vetPlayScript";
    case vetStopScript: return "vetStopScript";
    case vetFreePort: return "vetFreePort";
    case vetPortAnswer: return "vetPortAnswer";
    case vetAssignPort: return "vetAssignPort";
    case vetUnassignPort: return "vetUnassignPort";
    default: return "vet????";
    }
}

void TVoiceEventList::Add(std::unique_ptr<TVoiceEventItem> item)
{
    std::scoped_lock hold(lock_);
    items_.push_back(std::move(item));
}

int32_t TVoiceEventList::SendAndAdd(const std::function<int32_t(int32_t& invoke)>& send,
                                    std::unique_ptr<TVoiceEventItem> item, int32_t* invoke)
{
    std::scoped_lock hold(lock_);
    int32_t id = 0;
    const int32_t result = send(id);
    // The identifier is passed back even when the send failed, so callers can trace it; the result
    // alone tells whether the request waits in the list.
    if (invoke) *invoke = id;
    // On any other result the item is freed when this call ends, and the caller must report the
    // failure itself.
    if (result == 0) {
        item->InvokeIdentifier = id;
        item->Sent = std::chrono::steady_clock::now();
        items_.push_back(std::move(item));
    }
    return result;
}

std::unique_ptr<TVoiceEventItem> TVoiceEventList::Take(int32_t invokeIdentifier)
{
    std::scoped_lock hold(lock_);
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [&](const auto& item) { return item->InvokeIdentifier == invokeIdentifier; });
    // An answer whose item was taken or cleared earlier ends here, so callers must expect nullptr.
    if (it == items_.end()) return nullptr;
    std::unique_ptr<TVoiceEventItem> item = std::move(*it);
    items_.erase(it);
    return item;
}

std::vector<std::unique_ptr<TVoiceEventItem>> TVoiceEventList::TakeAll()
{
    std::scoped_lock hold(lock_);
    return std::exchange(items_, {});
}

void TVoiceEventList::Clear()
{
    std::scoped_lock hold(lock_);
    items_.clear();
}

size_t TVoiceEventList::Count() const
{
    std::scoped_lock hold(lock_);
    return items_.size();
}

std::optional<std::chrono::steady_clock::time_point> TVoiceEventList::OldestSent() const
{
    std::scoped_lock hold(lock_);
    std::optional<std::chrono::steady_clock::time_point> oldest;
    // Items put in through Add without a send time keep the default time point and are skipped;
    // otherwise they would count as the oldest.
    for (const auto& item : items_)
        if (item->Sent != std::chrono::steady_clock::time_point{} && (!oldest || item->Sent < *oldest))
            oldest = item->Sent;
    return oldest;
}

}  // namespace server::voicerouter
