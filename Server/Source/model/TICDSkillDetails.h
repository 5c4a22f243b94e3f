// Skill_Details: one skill, with the agent and queue skill links that name it
// (both lists refer only; the agents and queues own the links). Freeing a
// skill clears the skill link of each of those links, and a link that is
// freed leaves its skill's list, so neither side keeps a pointer to a freed
// record.
//
// TICDSkillList: the configuration's skills by Skill_Unique_Ref; owns them.
// No lock of its own: changed under the routing lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

class TICDAgentSkill;
class TICDQueueSkill;

class TICDSkillDetails {
public:
    TICDSkillDetails() = default;
    TICDSkillDetails(const TICDSkillDetails&) = delete;
    TICDSkillDetails& operator=(const TICDSkillDetails&) = delete;
    ~TICDSkillDetails();

    TFixedText<9> Skill_Unique_Ref;  // key
    TFixedText<30> Skill_Name;
    TFixedText<50> Skill_Description;
    int32_t Skill_Priority = 0;
    TFixedText<1> System_Skill;
    TFixedText<5> Skill_Process_Type;
    std::vector<TICDAgentSkill*> AgentSkills;  // refers only
    std::vector<TICDQueueSkill*> QueueSkills;  // refers only
};

namespace detail {
inline std::string_view SkillKeyOf(const TICDSkillDetails& s) { return s.Skill_Unique_Ref; }
}  // namespace detail

class TICDSkillList
    : public TRecordSearchList<TBinarySearchList<TICDSkillDetails, TOwnership::Owns>, detail::SkillKeyOf> {
public:
    void AddSkill(std::unique_ptr<TICDSkillDetails> skill) { AddRecord(std::move(skill)); }
    TICDSkillDetails* FindSkill(std::string_view reference) const { return FindRecord(reference); }
    void ClearSkills() { Clear(); }
};

}  // namespace server
