/*
 * Turns the two skill template requests into fixed-offset records and back. A decoder reads the
 * fields through one reader, asks Ok() once after the last of them and only then moves the result
 * out, so a refused record leaves the caller's struct as it was. The encoders write the same
 * offsets.
 */
#include "common/protocol/SkillTemplateRequests.h"

namespace common {

bool DecodeSkillTemplateRequest(std::string_view record, TSkillTemplateRequest& out)
{
    TRequestFieldReader r(record);
    TSkillTemplateRequest q;
    q.InvokeId = r.InvokeId();
    q.Skill_Template_Ref = r.Reference(8);
    q.Skill_Template_Desc = r.Text(18, 51, 50);
    q.Skill_Template_Type = r.Text(69, 5, 4);
    q.Skill_Default_Template = r.Text(74, 2, 1);
    q.Date_Time = r.Float64(80);
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeSkillTemplateRequest(const TSkillTemplateRequest& q)
{
    // The text fields adjoin: 18 + 51 = 69, 69 + 5 = 74, 74 + 2 = 76. The double at 80 takes the
    // last eight of the 88 bytes.
    TRequestFieldWriter w(194, q.InvokeId, SkillTemplateRequestSize);
    w.Reference(8, q.Skill_Template_Ref);
    w.Text(18, 51, q.Skill_Template_Desc);
    w.Text(69, 5, q.Skill_Template_Type);
    w.Text(74, 2, q.Skill_Default_Template);
    w.Float64(80, q.Date_Time);
    return w.Record();
}

bool DecodeSkillTemplateItemRequest(std::string_view record, TSkillTemplateItemRequest& out)
{
    TRequestFieldReader r(record);
    TSkillTemplateItemRequest q;
    q.InvokeId = r.InvokeId();
    q.Skill_Template_Ref = r.Reference(8);
    q.Skill_Unique_Ref = r.Reference(18);
    q.Skill_Level = r.Int32(28);
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeSkillTemplateItemRequest(const TSkillTemplateItemRequest& q)
{
    TRequestFieldWriter w(197, q.InvokeId, SkillTemplateItemRequestSize);
    w.Reference(8, q.Skill_Template_Ref);
    w.Reference(18, q.Skill_Unique_Ref);
    w.Int32(28, q.Skill_Level);
    return w.Record();
}

}  // namespace common
