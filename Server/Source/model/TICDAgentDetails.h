// Agent_Details: one agent (a user of any client kind) with its options, its
// skill links, its forwardings and its run-time state. The configuration's
// agent list owns the agents; an agent owns its options and skill links and
// refers to its forwardings (owned by the configuration's forwarding list).
//
// Links kept sound when a record is freed: an agent clears the agent link of
// its forwardings; an agent skill link leaves its skill's list (Parts of both
// sides in TICDSkillDetails.h, TICDAgentForwarding.h).
//
// No lock of its own: agents are changed under the routing lock; the tapping
// list locks itself, and a sender holds its lock for a whole broadcast.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "common/platform/TDateTime.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TBaseQueue;
class TICDAgentDetails;
class TICDAgentForwarding;
class TICDClientConn;
class TICDQueueFilter;
class TICDSkillDetails;
class TRealtimeDeliveryItem;
class TRealtimeHandlingItem;
class TRealtimeModuleItem;
class TRealtimeMonitorItem;

// Agent_Options: ten "Y"/"N" flags, all "N" at creation.
class TICDAgentOptions {
public:
    explicit TICDAgentOptions(TICDAgentDetails* agent) : Agent(agent) {}
    TICDAgentOptions(const TICDAgentOptions&) = delete;
    TICDAgentOptions& operator=(const TICDAgentOptions&) = delete;

    TICDAgentDetails* Agent;  // the owning agent
    TFixedText<1> ICD_Ind{"N"};
    TFixedText<1> Hotdesking_Ind{"N"};
    TFixedText<1> Hotdesking_Active_Ind{"N"};
    TFixedText<1> WEB_Ind{"N"};
    TFixedText<1> Console_Ind{"N"};
    TFixedText<1> Campaign_Ind{"N"};
    TFixedText<1> Mail_Ind{"N"};
    TFixedText<1> Voice_Ind{"N"};
    TFixedText<1> Script_Ind{"N"};
    TFixedText<1> Bespoke_App_Ind{"N"};
};

// Agent_Skills: the link of an agent to a skill. Owned by its agent, listed
// in its skill's AgentSkills; freeing it takes it out of there.
class TICDAgentSkill {
public:
    TICDAgentSkill() = default;
    TICDAgentSkill(const TICDAgentSkill&) = delete;
    TICDAgentSkill& operator=(const TICDAgentSkill&) = delete;
    ~TICDAgentSkill();

    TICDAgentDetails* Agent = nullptr;
    TICDSkillDetails* Skill = nullptr;
    int32_t Skill_Level = 0;
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<9> Skill_Unique_Ref;
    void* RoutingLink = nullptr;  // the routing engine's run-time link; never read here
};

// One open history row of an agent event kind: its record number (-1 while
// none is open) and when it began.
struct TAgentEventSlot {
    int32_t RecordNo = -1;
    common::TDateTime Time{};
};

class TICDAgentDetails {
public:
    TICDAgentDetails() = default;
    TICDAgentDetails(const TICDAgentDetails&) = delete;
    TICDAgentDetails& operator=(const TICDAgentDetails&) = delete;
    ~TICDAgentDetails();

    TFixedText<9> Agent_Unique_Ref;  // key
    TFixedText<5> Login_Type;        // client kind code (CodeToClientType)
    TFixedText<40> Login_Name;
    TFixedText<20> Password;
    TFixedText<50> Full_Name;
    TFixedText<40> DDI;
    TICDQueueFilter* AGTMFilter = nullptr;  // the agent's "AGTM" filter, if any
    TICDQueueFilter* AGTLFilter = nullptr;  // the agent's "AGTL" filter, if any
    int32_t Information_Level = 0;
    int32_t Security_Level = 0;
    TFixedText<40> Agent_Location;
    TFixedText<9> Permission_Unique;
    int32_t FWD_NA_Delay = 0;
    TFixedText<40> External_Prefix;
    TFixedText<40> Remote_Number;
    TFixedText<40> Mailbox_Number;
    TFixedText<40> Mailbox_PIN;
    TFixedText<9> WebDir_Default_Branch;
    TFixedText<9> WebDir_Default_Dept;
    TFixedText<30> WebDir_WindowsLogin;
    TFixedText<40> WebDir_Extension;
    TFixedText<5> Device_Options;  // "DCHED", "DCHND" or "DCUSR"
    int32_t DeviceOptionCode = 0;  // Device_Options as a number (CodeToDeviceOption)
    std::vector<TICDAgentForwarding*> Forwardings;       // refers only
    std::vector<std::unique_ptr<TICDAgentSkill>> Skills;  // owned
    TICDAgentOptions Options{this};                        // owned
    TRealtimeMonitorItem* MonitorItem = nullptr;
    TRealtimeHandlingItem* HandlingItem = nullptr;
    TRealtimeDeliveryItem* DeliveryItem = nullptr;
    TRealtimeModuleItem* ModuleItem = nullptr;
    TBaseQueue* PersonalQueue = nullptr;  // set and cleared by the routing engine
    TICDClientConn* Connection = nullptr;  // nullptr while logged off
    TAgentEventSlot LogonEventSlot;
    TAgentEventSlot ReadyEventSlot;
    TAgentEventSlot NotReadyEventSlot;
    TAgentEventSlot OtherEventSlot;
    // The client connections that tap this agent; thread-safe, refers only.
    TRankedList<TGenericPointerList<TICDClientConn>, TLockRank::TapperList> TappingConnections{true};
};

}  // namespace server
