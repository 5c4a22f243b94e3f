/*
 * Translates message type codes through one table used in both directions, and searches a queue's
 * messages for an exact match.
 */
#include "Server/Source/model/TICDQueueMessageDetails.h"

#include <array>

#include "Server/Source/model/CommonModel.h"

namespace server {

namespace {

constexpr TCodeTable kQueueMessageTypes(
    std::array<TCodeEntry<int32_t>, 4>{{{"MSTND", 1}, {"MPOSQ", 2}, {"MESTA", 3}, {"SCRPT", 4}}});

}  // namespace

std::string QueueMessageTypeToCode(int32_t value) { return kQueueMessageTypes.ToCode(value); }

int32_t CodeToQueueMessageType(std::string_view code) { return kQueueMessageTypes.ToValue(code, 0); }

TICDQueueMessageDetails* TICDQueueMessagesList::FindMessage(std::string_view queueRef, std::string_view messageRef,
                                                            std::string_view messageType,
                                                            int32_t playInterval) const
{
    // The lock covers the search only, so the message must stay in the list for as long as the
    // caller uses the result.
    Lock();
    TICDQueueMessageDetails* found = nullptr;
    for (const auto& entry : *this) {
        TICDQueueMessageDetails* m = entry.Object();
        if (m->Queue_Unique_Ref == queueRef && m->Message_Unique_Ref == messageRef && m->Message_Type == messageType &&
            m->Play_Interval == playInterval) {
            found = m;
            // Leaves the loop rather than the method, so that the Unlock below still runs.
            break;
        }
    }
    Unlock();
    return found;
}

}  // namespace server
