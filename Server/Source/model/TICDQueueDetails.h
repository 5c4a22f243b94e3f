// Queue_Details: one queue with its sub-records. The configuration's queue
// list owns the queues; a queue owns its skill links, business-hours headers
// (which own their items), overflows and in-queue messages, and refers to its
// filters (owned by the configuration's filter list, never freed here).
//
// A queue skill link that is freed leaves its skill's QueueSkills.
//
// No lock of its own: changed under the routing lock; the message and
// tapping lists lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "common/TCustomSearchList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TBaseQueue;
class TICDClientConn;
class TICDQueueDetails;
class TICDQueueFilter;
class TICDSkillDetails;

// Queue_Skills: the link of a queue to a skill. Owned by its queue, listed
// in its skill's QueueSkills; freeing it takes it out of there.
class TICDQueueSkill {
public:
    TICDQueueSkill() = default;
    TICDQueueSkill(const TICDQueueSkill&) = delete;
    TICDQueueSkill& operator=(const TICDQueueSkill&) = delete;
    ~TICDQueueSkill();

    TICDQueueDetails* Queue = nullptr;
    TICDSkillDetails* Skill = nullptr;
    int32_t Skill_Level = 0;
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<9> Skill_Unique_Ref;
};

// Queue_Overflow_Details.
class TICDQueueOverflow {
public:
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<5> Overflow_Type;  // CodeToOverflowType
    TFixedText<14> Queue_Code_Idx;
    TFixedText<5> Overflow_Destination_Type;
    TFixedText<40> Overflow_Destination;
    int32_t Overflow_Data = 0;
};

// One display threshold group of a queue: the columns <name>_Threshold,
// _Font_Colour, _Back_Colour, _Flashing and _Warning (the two flags true when
// the column holds "Y").
struct TQueueDisplayThreshold {
    int32_t Threshold = 0;
    int32_t Font_Colour = 0;
    int32_t Back_Colour = 0;
    bool Flashing = false;
    bool Warning = false;
};

// A queue's business-hours headers by BH_Unique_Ref; owning.
using TICDBreakHours = common::TCustomSearchList<TICDBHBreak, TOwnership::Owns>;

// The first header of `headers` whose Day_Type equals `day`; nullptr if none.
TICDBHBreak* FindBusinessHoursByDay(const TICDBreakHours& headers, int32_t day);

class TICDQueueDetails {
public:
    TICDQueueDetails();
    TICDQueueDetails(const TICDQueueDetails&) = delete;
    TICDQueueDetails& operator=(const TICDQueueDetails&) = delete;
    ~TICDQueueDetails();

    TFixedText<9> Queue_Unique_Ref;  // key
    TFixedText<30> Queue_Name;
    TFixedText<5> Queue_Type;  // CodeToQueueType
    int32_t Queue_Priority = 0;
    TFixedText<40> Queue_Location;
    TFixedText<1> In_Service;
    TFixedText<1> Distribution_Type;
    TFixedText<1> Priority_Routing;
    int32_t Idle_Time = 0;
    TFixedText<1> Wrapup_Ind;
    int32_t Wrapup_Time = 0;
    TFixedText<1> Auto_Unavailable_Ind;
    TFixedText<1> Completion_Ind;
    int32_t Completion_Timeout = 0;
    int32_t Completion_Level = 0;
    TFixedText<1> Completion_Required_1;
    TFixedText<9> Completion_Group_1;
    TFixedText<1> Completion_Required_2;
    TFixedText<9> Completion_Group_2;
    TFixedText<1> Completion_Required_3;
    TFixedText<9> Completion_Group_3;
    TFixedText<1> Voice_Call_Type;
    TFixedText<9> Queue_Unique_Link;
    TFixedText<5> Queue_Process_Type;
    int32_t Hold_Recall_Timer = 0;
    int32_t Campon_Recall_Timer = 0;
    int32_t Transfer_Recall_Timer = 0;
    int32_t Park_Recall_Timer = 0;
    int32_t Answer_Delay = 0;
    TQueueDisplayThreshold Calls_Waiting_Limit;
    TQueueDisplayThreshold Ring_Average_Wait;
    TQueueDisplayThreshold Ring_Longest_Wait;
    TQueueDisplayThreshold Current_Calls;
    TQueueDisplayThreshold Logged_In_Agents;
    TQueueDisplayThreshold Free_Agents;
    TQueueDisplayThreshold Average_Talk;
    TQueueDisplayThreshold Longest_Talk;
    TQueueDisplayThreshold Answered_Calls;
    TQueueDisplayThreshold Abandoned_Calls;
    TQueueDisplayThreshold Active_Long_Ring;
    int32_t SLA_AGR_ANS_Time = 0;
    int32_t GOS1_AGR_ANS_Time = 0;
    int32_t GOS2_AGR_ANS_Time = 0;
    int32_t GOS1_AGR_Percent_Calls = 0;  // 100, set by the load (no column)
    int32_t GOS2_AGR_Percent_Calls = 0;
    std::vector<std::unique_ptr<TICDQueueSkill>> Skills;  // owned
    std::vector<TICDQueueFilter*> Filters;  // the queue's filters other than "QUEM"; refers only
    TICDQueueMessagesList Messages;  // owned, thread-safe; never held while another lock is taken
    TICDBreakHours BreakHours;       // owned
    std::vector<std::unique_ptr<TICDQueueOverflow>> Overflows;  // owned
    TICDQueueFilter* QUEMFilter = nullptr;
    TBaseQueue* RoutingQueue = nullptr;  // set when the router activates the queue
    int32_t QueueTypeCode = 0;            // Queue_Type as a number
    // The client connections that tap this queue; thread-safe, refers only.
    TRankedList<TGenericPointerList<TICDClientConn>, TLockRank::TapperList> TappingConnections{true};
};

}  // namespace server
