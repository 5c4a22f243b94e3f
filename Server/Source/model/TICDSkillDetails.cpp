/*
 * Frees a skill and clears the pointer to it in the agent and queue links that use it.
 */
#include "Server/Source/model/TICDSkillDetails.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"

namespace server {

TICDSkillDetails::~TICDSkillDetails()
{
    ClearBackLinks(AgentSkills, this, &TICDAgentSkill::Skill);
    ClearBackLinks(QueueSkills, this, &TICDQueueSkill::Skill);
}

}  // namespace server
