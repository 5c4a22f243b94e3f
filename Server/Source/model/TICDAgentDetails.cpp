/*
 * Cuts the pointers that other records hold to a skill link or an agent when it is freed.
 */
#include "Server/Source/model/TICDAgentDetails.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDSkillDetails.h"

namespace server {

TICDAgentSkill::~TICDAgentSkill()
{
    if (Skill != nullptr) RemoveReference(Skill->AgentSkills, this);
}

TICDAgentDetails::~TICDAgentDetails()
{
    // A forwarding freed later finds its Agent null and leaves the freed list alone.
    ClearBackLinks(Forwardings, this, &TICDAgentForwarding::Agent);
}

}  // namespace server
