// The answer delay a live queue gives its agents or operators: the queue's
// own when above 0, else the system default for its medium and class. Used
// when a queue's settings change and when the defaults change.
#pragma once

#include <cstdint>

namespace server {

class TBaseQueue;
class TICDStaticDetails;

// Sets the accept time of a live ICD, console or service queue (any other
// class is left alone); the caller holds the queue's lock. Queues that take
// other media than the telephone (media flag 2) take Data_Answer_Delay,
// telephone ICD queues Answer_Delay, telephone console and service queues
// Console_Answer_Delay. True when the class has an accept time.
bool ApplyAnswerDelay(TBaseQueue& live, int32_t own, const TICDStaticDetails& defaults);

}  // namespace server
