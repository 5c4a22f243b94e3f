/*
 * Keeps announcements sorted by MessageTime as they are added, and gives a call its own copies of
 * a list.
 */
#include "Server/Source/routing/TVoiceMessageList.h"

#include <algorithm>

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

std::unique_ptr<TVoiceMessageItem> TVoiceMessageItem::Clone() const
{
    // OwnerList and Active keep their defaults: the copy belongs to no list until AddMessage and
    // is not marked as playing.
    auto copy = std::make_unique<TVoiceMessageItem>();
    copy->StopFlag = StopFlag;
    copy->MessageTime = MessageTime;
    copy->MessageType = MessageType;
    copy->Message = Message;
    copy->Offset = Offset;
    return copy;
}

void TVoiceMessageList::AddMessage(std::unique_ptr<TVoiceMessageItem> item)
{
    if (!item) return;
    item->OwnerList = this;
    // With times 10, 20 and 30, a new 20 goes in before the 30; when no time is greater, the
    // search ends at end() and the item is appended.
    auto at = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& i) { return i->MessageTime > item->MessageTime; });
    items_.insert(at, std::move(item));
}

void TVoiceMessageList::DeleteMessage(const TVoiceMessageItem* item)
{
    if (!item) return;
    auto it = std::find_if(items_.begin(), items_.end(), [item](const auto& i) { return i.get() == item; });
    if (it != items_.end()) items_.erase(it);
}

TVoiceMessageItem* TVoiceMessageList::GetMessage(int32_t index) const
{
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

void CopyVoiceMessagesToCall(TICDCallItem& call, const TVoiceMessageList* list)
{
    if (!list) return;
    // This frees the call's earlier items, so pointers to them end here. The list must not be the
    // call's own, which would now be empty.
    call.VoiceMessages->Clear();
    for (int32_t i = 0; i < list->Count(); ++i) call.VoiceMessages->AddMessage(list->GetMessage(i)->Clone());
}

}  // namespace server
