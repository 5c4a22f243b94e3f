/*
 * Holds voice requests until the answer with their invoke identifier takes them out, and turns a
 * script's result code into three flags.
 */
#include "Server/Source/routing/TVoiceEventList.h"

#include <algorithm>

namespace server {

void TVoiceEventOutcome::SetResultCode(int32_t code)
{
    // All three flags are rewritten: 5 after 4 leaves just Ignore set, and a code such as 0 clears
    // them.
    Terminate = code == 4;
    Ignore = code == 5;
    Failed = code == 6;
}

void TVoiceEventList::Add(std::unique_ptr<TVoiceEventItem> item)
{
    if (!item) return;
    std::scoped_lock guard(lock_);
    items_.push_back(std::move(item));
}

std::unique_ptr<TVoiceEventItem> TVoiceEventList::Extract(int32_t invokeId)
{
    std::scoped_lock guard(lock_);
    auto it = std::find_if(items_.begin(), items_.end(), [invokeId](const auto& i) { return i->InvokeID == invokeId; });
    if (it == items_.end()) return nullptr;
    std::unique_ptr<TVoiceEventItem> item = std::move(*it);
    items_.erase(it);
    return item;
}

void TVoiceEventList::Clear()
{
    // Declared before the guard and so destroyed after it: the items are freed once the guard has
    // let go.
    std::vector<std::unique_ptr<TVoiceEventItem>> doomed;
    std::scoped_lock guard(lock_);
    doomed.swap(items_);
}

}  // namespace server
