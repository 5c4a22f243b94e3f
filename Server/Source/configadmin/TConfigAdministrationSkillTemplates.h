// TSkillTemplateAdministration: records 194, 195, 197 and 198, the skill
// templates (named sets of skills with a level each) and their items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TSkillTemplateAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 194, 195, 197, 198: skill templates and their items.
    void AmendSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendSkillTemplateItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSkillTemplateItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
