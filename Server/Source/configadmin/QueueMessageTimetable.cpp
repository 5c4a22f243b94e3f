/*
 * Finds a queue's message list by its run-time class and turns message times into gaps between
 * neighbours.
 */
#include "Server/Source/configadmin/QueueMessageTimetable.h"

#include <cstdlib>

#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TVoiceMessageList.h"

namespace server {

// Times 10, 25, 45 give offsets 10, 15, 20. Nothing is sorted here, so a time below its
// predecessor's gives a negative gap.
void RecomputeGaps(TVoiceMessageList& list)
{
    for (int32_t i = 0; i < list.Count(); ++i) {
        TVoiceMessageItem* item = list.GetMessage(i);
        item->Offset = i == 0 ? std::abs(item->MessageTime) : item->MessageTime - list.GetMessage(i - 1)->MessageTime;
    }
}

// When the result is nullptr, hasMessages is left untouched, so test the result before using the
// flag.
TVoiceMessageList* TimetableOf(TBaseQueue* queue, bool*& hasMessages)
{
    if (auto* q = dynamic_cast<TICDQueue*>(queue)) {
        hasMessages = &q->HasVoiceMessages;
        return &q->VoiceMessages;
    }
    if (auto* q = dynamic_cast<TConsoleQueue*>(queue)) {
        hasMessages = &q->HasVoiceMessages;
        return &q->VoiceMessages;
    }
    return nullptr;
}

}  // namespace server
