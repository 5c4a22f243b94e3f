// Requests 194 (add or amend a skill template) and 197 (add or amend a skill
// template item) of the client protocol; the deletions 195 (one reference)
// and 198 (template and skill references) are reference requests
// (ChangeRequestFields.h). Offsets as in ChangeRequestFields.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ChangeRequestFields.h"

namespace common {

inline constexpr size_t SkillTemplateRequestSize = 88;
inline constexpr size_t SkillTemplateItemRequestSize = 32;

struct TSkillTemplateRequest {
    uint32_t InvokeId = 0;
    std::string Skill_Template_Ref;  // blank: a new template
    std::string Skill_Template_Desc;
    std::string Skill_Template_Type;
    std::string Skill_Default_Template;
    double Date_Time = 0;  // days since 30 December 1899
    bool operator==(const TSkillTemplateRequest&) const = default;
};

struct TSkillTemplateItemRequest {
    uint32_t InvokeId = 0;
    std::string Skill_Template_Ref;
    std::string Skill_Unique_Ref;
    int32_t Skill_Level = 0;
    bool operator==(const TSkillTemplateItemRequest&) const = default;
};

bool DecodeSkillTemplateRequest(std::string_view record, TSkillTemplateRequest& out);
bool DecodeSkillTemplateItemRequest(std::string_view record, TSkillTemplateItemRequest& out);
std::string EncodeSkillTemplateRequest(const TSkillTemplateRequest& request);
std::string EncodeSkillTemplateItemRequest(const TSkillTemplateItemRequest& request);

}  // namespace common
