// Skill_Templates and Skill_Templates_Items: named sets of skills with their
// levels. The configuration's SkillTemplateList owns the templates under
// Skill_Template_Ref and SkillTemplateItemList the items under
// Skill_Template_Ref and Skill_Unique_Ref, each padded to 9. Fields only: an
// item need not name an existing template or skill.
#pragma once

#include <cstdint>

#include "Server/Source/model/TFixedText.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDSkillTemplate {
public:
    TFixedText<9> Skill_Template_Ref;  // key
    TFixedText<50> Skill_Template_Desc;
    TFixedText<4> Skill_Template_Type;
    TFixedText<1> Skill_Default_Template;
    common::TDateTime Date_Time{};
};

class TICDSkillTemplateItem {
public:
    TFixedText<9> Skill_Template_Ref;
    TFixedText<9> Skill_Unique_Ref;
    int32_t Skill_Level = 0;
};

}  // namespace server
