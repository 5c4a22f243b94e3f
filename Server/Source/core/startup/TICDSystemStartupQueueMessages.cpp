// TICDSystemStartup: the queues' in-queue messages at start. An ICD or
// console queue gets its timetable of voice message items, ordered by their
// time, each linked to its configuration record; a script queue takes its
// first script message.
#include <cstdlib>
#include <memory>
#include <string>

#include "Server/Source/configadmin/QueueMessageTimetable.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TVoiceMessageList.h"

namespace server {

namespace {

// The voice message kind of a message type; -1: none.
int KindOf(const std::string& type)
{
    if (type == "MSTND") return vmtStandard;
    if (type == "MPOSQ") return vmtQueuePosition;
    if (type == "MESTA") return vmtEstimatedAnswer;
    if (type == "SCRPT") return vmtScript;
    // Callers rely on the negative value to leave out a message of unknown type.
    return -1;
}

// Builds the item and points the configuration record at it. The record's pointer does not own the
// item: the caller takes ownership and must keep the item alive for as long as the record refers
// to it. Moving the unique_ptr into its new owner leaves the address, and so the link, unchanged.
std::unique_ptr<TVoiceMessageItem> ItemOf(TICDQueueMessageDetails& message, int kind, bool stop)
{
    auto item = std::make_unique<TVoiceMessageItem>();
    item->MessageType = static_cast<TVoiceMessageType>(kind);
    // The configured interval is multiplied by 1000: a Play_Interval of 30 becomes a MessageTime
    // of 30000.
    item->MessageTime = message.Play_Interval * 1000;
    item->Message = message.Message_Unique_Ref.str();
    item->StopFlag = stop;
    message.VoiceMessageItem = item.get();
    return item;
}

}  // namespace

void TICDSystemStartup::CreateQueueMessages(TICDMainServiceThread& thread)
{
    thread.DebugStep = 133600;
    TICDQueueList& records = *thread.StaticDetails->QueueList;
    for (int i = 0; i < records.Count(); ++i) {
        TICDQueueDetails* record = records.Items(i);
        TBaseQueue* queue = record != nullptr ? record->RoutingQueue : nullptr;
        if (queue == nullptr) continue;
        TICDQueueMessagesList& messages = record->Messages;
        // The queue's mutex is taken first and the message list's lock second. Both are held until
        // this queue is finished, so neither changes under the loops below.
        std::scoped_lock lock(queue->Mutex());
        TLockHold messagesHold(messages);
        bool* hasMessages = nullptr;
        if (TVoiceMessageList* timetable = TimetableOf(queue, hasMessages)) {
            *hasMessages = messages.Count() > 0;
            for (int n = 0; n < messages.Count(); ++n) {
                TICDQueueMessageDetails* message = messages.GetPointerAt(n);
                const int kind = message != nullptr ? KindOf(message->Message_Type.str()) : -1;
                // A record that already has its item is skipped, so running this again does not
                // add the same message twice. The stop flag is set for ICD queues only.
                if (kind >= 0 && message->VoiceMessageItem == nullptr)
                    timetable->AddMessage(ItemOf(*message, kind, queue->QueueType == qtICD));
            }
            // Runs once, after all additions, so that it works on the complete timetable.
            RecomputeGaps(*timetable);
        } else if (auto* script = dynamic_cast<TScriptQueue*>(queue)) {
            // Cleared first because the loop below uses it as its stop condition, and because a
            // queue with no SCRPT message must end with it false.
            script->HasScriptMessage = false;
            for (int n = 0; n < messages.Count() && !script->HasScriptMessage; ++n) {
                TICDQueueMessageDetails* message = messages.GetPointerAt(n);
                // Messages of other types are passed over, so the first SCRPT record is used even
                // when it is not first in the list.
                if (message == nullptr || message->Message_Type.str() != "SCRPT") continue;
                script->ScriptMessage = ItemOf(*message, vmtScript, false);
                // The offset is the message time without its sign: an interval of -5 gives a
                // MessageTime of -5000 and an Offset of 5000.
                script->ScriptMessage->Offset = std::abs(script->ScriptMessage->MessageTime);
                script->HasScriptMessage = true;
            }
        }
    }
}

}  // namespace server
