// The configuration's agents by Agent_Unique_Ref (owning), with two indexes
// that refer to the same agents: by Login_Name and by Agent_Location. An
// agent whose name or location is blank is not in that index. Each index
// entry is removed by identity, so two agents that share a log-on name or a
// location keep their own entries.
//
// No lock of its own: changed under the routing lock.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

namespace detail {
inline std::string_view AgentKeyOf(const TICDAgentDetails& a) { return a.Agent_Unique_Ref; }
}  // namespace detail

class TICDAgentList
    : public TRecordSearchList<TBinarySearchList<TICDAgentDetails, TOwnership::Owns>, detail::AgentKeyOf> {
public:
    TICDAgentList() = default;
    ~TICDAgentList() { ClearAgents(); }

    // nil is ignored.
    void AddAgent(std::unique_ptr<TICDAgentDetails> agent);
    // The same as AddAgent for each in turn (nils ignored), in one sort of
    // each list rather than an insert per agent.
    void AddAgents(std::vector<std::unique_ptr<TICDAgentDetails>> agents);
    // Takes the agent out of the list and both indexes; hands it back (not
    // freed). Empty when the agent is not listed.
    std::unique_ptr<TICDAgentDetails> DeleteAgent(const TICDAgentDetails* agent);

    TICDAgentDetails* FindAgent(std::string_view reference) const { return FindRecord(reference); }
    TICDAgentDetails* FindAgentByLoginName(std::string_view name) const;
    TICDAgentDetails* FindAgentByLocation(std::string_view location) const;

    // Moves the agent's log-on name index entry to `newName` (cut to 40) and
    // stores the name in the record.
    void ChangeLoginName(TICDAgentDetails* agent, std::string_view newName);

    // Empties both indexes, frees every agent, empties the list.
    void ClearAgents();

    // The number of agents whose Login_Type equals `code` exactly.
    int CountByLoginType(std::string_view code) const;

    TBinarySearchList<TICDAgentDetails> LoginNameIndex;  // refers only
    TBinarySearchList<TICDAgentDetails> LocationIndex;   // refers only
};

}  // namespace server
