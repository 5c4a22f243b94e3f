// TDatabaseOfflineUpdateItem: one entry of the update journal as the call
// history journaling builds it: a call event, an agent event or a call
// header change, with the duration statements that the event closes. Its SQL
// statements (TICDDatabases::GetUpdates) become one journal transaction.
//
// The entry owns everything it holds: the item logs handed to the journaling
// operations belong to the entry from then on and are freed with it. Used by
// the thread that journals the event; no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/TICDCallItemLog.h"

namespace server {

enum TOfflineEntryKind : uint8_t {
    oekAgentEvent = 0,      // AgentItemLog: an agent event
    oekAgentCallEvent = 1,  // CallItemLog: a call event of an agent's call (both rows)
    oekCallEvent = 2,       // CallItemLog: a call event of no agent's connection
    oekStatements = 3,      // configuration statements (journaled by QueueDynamicUpdate(s))
};

struct TDatabaseOfflineUpdateItem {
    uint8_t EntryKind = oekAgentEvent;
    std::unique_ptr<TICDDBCallHeaderUpdate> HeaderUpdate;
    std::unique_ptr<TICDCallItemLog> AgentItemLog;
    std::unique_ptr<TICDCallItemLog> CallItemLog;
    // A call event duration, or at a logoff an agent event duration.
    std::unique_ptr<TICDDatabaseUpdateItem> EventStatement;
    // The agent event duration that this event closes.
    std::unique_ptr<TICDAgentEventDurationUpdates> AgentDurationStatement;
};

}  // namespace server
