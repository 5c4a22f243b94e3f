// TRealtimeDeliveryItem: the realtime delivery statistics of the system, one
// queue or one agent; TRealtimeDeliveryList holds and owns them. What each
// counter counts is the business of the realtime statistics code. No lock of
// its own: the realtime state's lock guards them.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TOwnedList.h"

namespace server {

class TBaseQueue;
class TICDAgentDetails;

enum TRealtimeDeliveryType : uint8_t { rcdSystem = 0, rcdICDQueue = 1, rcdICDAgent = 2, rcdCallFilter = 3 };

class TRealtimeDeliveryItem {
public:
    TRealtimeDeliveryItem(uint8_t objectType, uint8_t defaultInd) : Object_Type(objectType), Default_Ind(defaultInd) {}

    // Clears every counter.
    void ResetCounters() { Counters = TCounters{}; }

    uint8_t Object_Type;
    uint8_t Default_Ind;
    std::string Reference;           // the queue's or agent's key; empty for the system
    int32_t Service_Ind = 1;         // 0 inactive, 1 active, 2 out of hours
    int32_t OOS_Redirection_Type = 0;
    std::string OOS_Redirection_Dest;  // the out-of-service destination's text
    int32_t ExtraCounter1 = 0;
    int32_t ExtraCounter2 = 0;
    std::string Name;

    struct TCounters {
        int32_t Active_Calls = 0, Waiting_Calls = 0, Agents_Available = 0, Agents_LoggedIn = 0, Answered_Calls = 0;
        int32_t Abandoned_Calls = 0;
        int32_t Redirected_Calls_A = 0, Redirected_Calls_B = 0, Redirected_Calls_C = 0, Redirected_Calls_D = 0;
        int32_t Redirected_Calls_In = 0, Longest_Wait_Call = 0;
        int32_t Average_Wait_Total = 0, Average_Wait_Time = 0;
        int32_t Average_Abandon_Wait_Total = 0, Average_Abandon_Wait_Time = 0;
        int32_t Average_Answer_Connect_Total = 0, Average_Answer_Connect_Time = 0;
        int32_t Average_Wrapup_Total = 0, Average_Wrapup_Time = 0;
        int32_t Average_Completion_Total = 0, Average_Completion_Time = 0;
        int32_t Average_Connect_Total = 0, Average_Connect_Time = 0;
        int32_t Longest_Connect_Call = 0;
        int32_t Busy_Time = 0, Free_Time = 0;
        int32_t Voice_Requests_Processed = 0, Voice_Requests_Not_Processed = 0, Calls_Breached_SLA = 0;
        int32_t Abs_Calls_Ans_GOS1_Percent = 0, Abs_Calls_Ans_GOS2_Percent = 0;
        int32_t Rel_Calls_Ans_GOS1_Percent = 0, Rel_Calls_Ans_GOS2_Percent = 0;
        int32_t OutOfServiceRedirects = 0;
        // Answers within the grade-of-service times, absolute and relative,
        // and the last wait measured (seconds).
        int32_t Abs_Calls_Ans_GOS1 = 0, Rel_Calls_Ans_GOS1 = 0, Abs_Calls_Ans_GOS2 = 0, Rel_Calls_Ans_GOS2 = 0;
        int32_t Last_Wait = 0;
    } Counters;

    TBaseQueue* Queue = nullptr;        // the routing queue of a queue entry; not owned
    TICDAgentDetails* Agent = nullptr;  // the agent of an agent entry; not owned
};

class TRealtimeDeliveryList : public TOwnedList<TRealtimeDeliveryItem> {};

}  // namespace server
