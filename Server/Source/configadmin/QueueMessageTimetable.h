// The in-queue message timetable of a live queue, as the start-up fills it
// and the queue message requests change it.
#pragma once

namespace server {

class TBaseQueue;
class TVoiceMessageList;

// The timetable of the queue classes that keep one (ICD and console queues),
// with the queue's has-messages flag; nullptr for the others.
TVoiceMessageList* TimetableOf(TBaseQueue* queue, bool*& hasMessages);

// The gap of every entry: the first one's offset as an absolute value, then
// each offset less the one before.
void RecomputeGaps(TVoiceMessageList& list);

}  // namespace server
