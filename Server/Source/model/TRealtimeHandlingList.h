// TRealtimeHandlingItem: the realtime handling statistics of one agent or
// operator session; TRealtimeHandlingList holds and owns them. No lock of its
// own: the realtime state's lock guards them.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/model/TOwnedList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TDeviceQueueItem;
class TICDAgentDetails;
class TICDCallHeaderLog;

enum TRealtimeHandlingType : uint8_t { rchAgent = 0, rchOperator = 1 };

class TRealtimeHandlingItem {
public:
    TRealtimeHandlingItem() : StartTime(common::Now()), SessionStart(StartTime) {}

    // Clears every counter.
    void ResetCounters() { Counters = TCounters{}; }

    uint8_t Object_Type = rchAgent;
    uint8_t In_Session = 0;
    std::string Reference;             // the agent's key
    common::TDateTime StartTime;       // the creation time
    common::TDateTime SessionStart;
    bool Network_Active = false;
    bool Remote_Active = false;
    std::string Name;

    struct TCounters {
        int32_t ICD_Queue_Inbound_Time = 0, ICD_Queue_Inbound_Calls = 0;
        int32_t Non_ICD_Inbound_Time = 0, Non_ICD_Inbound_Calls = 0;
        int32_t ICD_Agent_Inbound_Time = 0, ICD_Agent_Inbound_Calls = 0;
        int32_t Non_ICD_Outbound_Time = 0, Non_ICD_Outbound_Calls = 0;
        int32_t Transfered_In_Calls = 0, Transfered_Out_Calls = 0;
        int32_t Offer_Call_Time = 0, Agent_Not_Ready_Time = 0, No_Activity_Time = 0;
        int32_t Work_Not_Ready_Time = 0, Work_Ready_Time = 0, Longest_Connect_Call = 0;
        int32_t Average_Connect_Total = 0, Average_Connect_Time = 0;
        int32_t Current_Alerting_Time = 0;
    } Counters;

    common::TDateTime CurrentICDStatusTime;
    int32_t Current_Device_Status = 0;
    int32_t Current_ICD_Status = 0;
    TICDCallHeaderLog* CurrentCall = nullptr;  // not owned
    std::string CurrentReasonRef;
    TDeviceQueueItem* Device = nullptr;        // not owned
    TICDAgentDetails* Agent = nullptr;         // not owned
};

class TRealtimeHandlingList : public TOwnedList<TRealtimeHandlingItem> {};

}  // namespace server
