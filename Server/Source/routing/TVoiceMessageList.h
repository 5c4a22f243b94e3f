// TVoiceMessageItem and TVoiceMessageList: the in-queue announcements of a
// queue (filled from the configuration) or of a call (a copy of its queue's).
// A list owns its items and keeps them in ascending MessageTime, an equal
// time after the existing ones.
//
// No lock of its own: a queue's list is read by the routing thread under the
// routing lock, so the configuration handlers change it only through
// TICDEnvironment::UpdateQueueVoiceMessages, which holds that lock; a call's
// list belongs to the routing thread. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace server {

class TICDCallItem;
class TVoiceMessageList;

enum TVoiceMessageType : uint8_t { vmtStandard = 0, vmtQueuePosition = 1, vmtEstimatedAnswer = 2, vmtScript = 3 };

class TVoiceMessageItem {
public:
    TVoiceMessageList* OwnerList = nullptr;
    bool StopFlag = false;
    int32_t MessageTime = 0;
    TVoiceMessageType MessageType = vmtStandard;
    std::string Message;
    int32_t Offset = 0;
    bool Active = false;  // the message is being played (set by the voice processing)

    // A new item with StopFlag, MessageTime, MessageType, Message and Offset.
    std::unique_ptr<TVoiceMessageItem> Clone() const;
};

class TVoiceMessageList {
public:
    explicit TVoiceMessageList(void* owner = nullptr) : Owner(owner) {}
    TVoiceMessageList(const TVoiceMessageList&) = delete;
    TVoiceMessageList& operator=(const TVoiceMessageList&) = delete;

    void* const Owner;  // the queue, or nullptr for a call's list

    // Inserts before the first item with a greater MessageTime; nil: nothing.
    void AddMessage(std::unique_ptr<TVoiceMessageItem> item);
    // Removes and frees the item when present.
    void DeleteMessage(const TVoiceMessageItem* item);
    // nullptr for an index below 0 or past the end.
    TVoiceMessageItem* GetMessage(int32_t index) const;
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TVoiceMessageItem>> items_;
};

// Empties the call's VoiceMessages and fills it with clones of the list's
// items in order; a nil list does nothing.
void CopyVoiceMessagesToCall(TICDCallItem& call, const TVoiceMessageList* list);

}  // namespace server
