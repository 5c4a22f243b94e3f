// TAgentAdministration: records 34 to 38, the users (agents, operators and
// the administering accounts) with everything that hangs on them, their
// options and their skill links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TAgentAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    void AmendAgentDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteAgentDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendAgentOptions(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The skill handlers' first checks (references given, agent and skill
    // known), each failure traced and answered; false when one failed.
    bool FindSkillLink(const TChangeCall& call, const std::string& agentRef, const std::string& skillRef,
                       TICDAgentDetails*& agent, TICDSkillDetails*& skill);
    // One skill check's failure: traced with the references, then answered.
    void SkillFailure(const TChangeCall& call, const char* error, uint16_t code, const std::string& agent,
                      const std::string& skill, const std::string* level = nullptr);
};

}  // namespace server
