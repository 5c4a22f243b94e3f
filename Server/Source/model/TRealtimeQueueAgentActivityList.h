// TRealtimeQueueAgentActivityList: the handling statistics of each agent in
// each queue at each skill level, keyed by the queue reference, the agent
// reference and the level's text joined without separators. Owns its items
// and locks itself (thread-safe). Fires no events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

struct TRealtimeQueueAgentHandlingItem {
    bool Enabled = false;
    bool Changed = false;       // set when the counters change, cleared when they are sent
    TFixedText<9> Queue_Unique_Ref;
    TFixedText<9> Agent_Unique_Ref;
    bool Queue_Active = false;
    int32_t Number = 0;

    struct TCounters {
        int32_t Total_In_Active_Calls = 0, Total_In_Answer_Calls = 0, Total_In_Answer_Time = 0;
        int32_t Total_In_Alerting_Time = 0, Total_In_Alerting_Calls = 0;
        int32_t Total_In_Work_Not_Ready_Time = 0, Total_In_Work_Not_Ready_States = 0;
        int32_t Total_In_Work_Ready_Time = 0, Total_In_Work_Ready_Calls = 0;
        int32_t Longest_In_Connect_Time = 0, Longest_In_Alerting_Time = 0;
        int32_t Total_Out_Active_Calls = 0, Total_Out_Answer_Calls = 0, Total_Out_Answer_Time = 0;
        int32_t Total_Out_Alerting_Time = 0, Total_Out_Alerting_Calls = 0;
        int32_t Out_Total_Work_Not_Ready_Time = 0, Out_Work_Not_Ready_Calls = 0;
        int32_t Total_Out_Work_Ready_Time = 0, Total_Out_Work_Ready_Calls = 0;
        int32_t Longest_Out_Connect_Time = 0, Longest_Out_Alerting_Time = 0;
        int32_t Total_Expired_Calls = 0;
    } Counters;

    void* Link1 = nullptr;  // the two references given when the item was added; not owned
    void* Link2 = nullptr;
};

class TRealtimeQueueAgentActivityList
    : public TGenericObjectList<TRealtimeQueueAgentHandlingItem, TOwnership::Owns> {
public:
    TRealtimeQueueAgentActivityList()
        : TGenericObjectList<TRealtimeQueueAgentHandlingItem, TOwnership::Owns>(true) {}

    // The item of the joined key, enabled again, or a new enabled one. A
    // number text that is not a decimal 32-bit number gives nullptr and
    // changes nothing.
    TRealtimeQueueAgentHandlingItem* AddQueueAgentHandlingItem(std::string_view queueRef, std::string_view agentRef,
                                                               std::string_view number, void* link1 = nullptr,
                                                               void* link2 = nullptr);
    // The item of the joined key, else nullptr.
    TRealtimeQueueAgentHandlingItem* FindQueueAgentHandlingItem(std::string_view queueRef,
                                                                std::string_view agentRef,
                                                                std::string_view number) const;
    // Frees every item whose Enabled is clear; the rest keep their order.
    void DeleteDisabledRealtimeQueueAgentHandlingItems();
    void Clear() { ClearObjects(); }

    static std::string JoinedKey(std::string_view queueRef, std::string_view agentRef, std::string_view number);
};

}  // namespace server
