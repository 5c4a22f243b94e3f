/*
 * Keeps the owning agent list and its two referring indexes in step. Adding files the agent under
 * its reference first, then under each text that is not blank; deleting undoes all of it. The
 * indexes are keyed by texts stored in the agent, so a log-on name must be changed through
 * ChangeLoginName, or its old entry can no longer be found by key.
 */
#include "Server/Source/model/TICDAgentList.h"

#include "Server/Source/model/CommonModel.h"

namespace server {

namespace {

bool IsBlank(std::string_view text) { return TrimBlanks(text).empty(); }

void RemoveIndexEntry(TBinarySearchList<TICDAgentDetails>& index, std::string_view key, const TICDAgentDetails* agent)
{
    if (!IsBlank(key)) index.Delete(IndexOfEntry(index, key, agent));
}

}  // namespace

void TICDAgentList::AddAgent(std::unique_ptr<TICDAgentDetails> agent)
{
    if (!agent) return;
    // The plain pointer is taken before the move, which leaves `agent` empty; the index entries
    // need it afterwards.
    TICDAgentDetails* raw = agent.get();
    AddRecord(std::move(agent));
    if (!IsBlank(raw->Login_Name)) LoginNameIndex.AddObject(raw->Login_Name, raw);
    if (!IsBlank(raw->Agent_Location)) LocationIndex.AddObject(raw->Agent_Location, raw);
}

void TICDAgentList::AddAgents(std::vector<std::unique_ptr<TICDAgentDetails>> agents)
{
    std::vector<std::pair<std::string_view, THeld>> records;
    std::vector<std::pair<std::string_view, TICDAgentDetails*>> names;
    std::vector<std::pair<std::string_view, TICDAgentDetails*>> locations;
    records.reserve(agents.size());
    for (auto& agent : agents) {
        if (!agent) continue;
        TICDAgentDetails* raw = agent.get();
        // The key views refer to the record and not to the unique_ptr, so they stay good while
        // ownership moves.
        records.emplace_back(detail::AgentKeyOf(*raw), std::move(agent));
        if (!IsBlank(raw->Login_Name)) names.emplace_back(raw->Login_Name, raw);
        if (!IsBlank(raw->Agent_Location)) locations.emplace_back(raw->Agent_Location, raw);
    }
    AddObjects(std::move(records));
    LoginNameIndex.AddObjects(std::move(names));
    LocationIndex.AddObjects(std::move(locations));
}

std::unique_ptr<TICDAgentDetails> TICDAgentList::DeleteAgent(const TICDAgentDetails* agent)
{
    if (agent == nullptr) return nullptr;
    // Holding the extracted agent keeps it alive while its name and location are read below to
    // find the index entries.
    std::unique_ptr<TICDAgentDetails> held = ExtractRecord(agent);
    RemoveIndexEntry(LoginNameIndex, agent->Login_Name, agent);
    RemoveIndexEntry(LocationIndex, agent->Agent_Location, agent);
    return held;
}

TICDAgentDetails* TICDAgentList::FindAgentByLoginName(std::string_view name) const
{
    return LoginNameIndex.Items(LoginNameIndex.IndexOf(name));
}

TICDAgentDetails* TICDAgentList::FindAgentByLocation(std::string_view location) const
{
    return LocationIndex.Items(LocationIndex.IndexOf(location));
}

void TICDAgentList::ChangeLoginName(TICDAgentDetails* agent, std::string_view newName)
{
    if (agent == nullptr) return;
    // The old entry goes first, while the record still holds the name it is filed under. The new
    // entry uses the stored, cut name, so a later removal looks for the same text. A blank new
    // name leaves the agent out of this index.
    RemoveIndexEntry(LoginNameIndex, agent->Login_Name, agent);
    agent->Login_Name = newName;
    if (!IsBlank(agent->Login_Name)) LoginNameIndex.AddObject(agent->Login_Name, agent);
}

void TICDAgentList::ClearAgents()
{
    // The indexes only refer to the agents, so they are emptied before Clear frees them.
    LoginNameIndex.Clear();
    LocationIndex.Clear();
    Clear();
}

int TICDAgentList::CountByLoginType(std::string_view code) const
{
    int count = 0;
    for (const auto& entry : *this) count += entry.Object()->Login_Type == code ? 1 : 0;
    return count;
}

}  // namespace server
