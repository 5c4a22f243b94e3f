// Queue_Messages: one message a queue plays to its waiting callers, and the
// queue's list of them (TICDQueueMessagesList: owning, thread-safe, kept in
// address order). Also the two-way table of the message type codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

// Message_Type: "MSTND" 1, "MPOSQ" 2, "MESTA" 3, "SCRPT" 4 (exact,
// case-sensitive). Any other number gives the empty text, any other text 0.
std::string QueueMessageTypeToCode(int32_t value);
int32_t CodeToQueueMessageType(std::string_view code);

class TICDQueueMessageDetails {
public:
    TICDQueueMessageDetails() = default;
    TICDQueueMessageDetails(const TICDQueueMessageDetails&) = delete;
    TICDQueueMessageDetails& operator=(const TICDQueueMessageDetails&) = delete;

    TFixedText<9> Queue_Unique_Ref;
    TFixedText<9> Message_Unique_Ref;
    TFixedText<5> Message_Type;
    TFixedText<50> Message_Description;
    int32_t Play_Interval = 0;  // seconds
    // The routing engine's play item made from this message; not owned,
    // never read here.
    void* VoiceMessageItem = nullptr;
};

class TICDQueueMessagesList : public TGenericPointerList<TICDQueueMessageDetails, TOwnership::Owns> {
public:
    using TGenericPointerList::TGenericPointerList;

    // Under the list's lock: the first message, in list order, whose four
    // values all equal the arguments (texts compared exactly); nullptr if none.
    TICDQueueMessageDetails* FindMessage(std::string_view queueRef, std::string_view messageRef,
                                         std::string_view messageType, int32_t playInterval) const;
};

}  // namespace server
