#include "Server/Source/model/TICDQueueDetails.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDSkillDetails.h"

namespace server {

TICDQueueSkill::~TICDQueueSkill()
{
    if (Skill != nullptr) RemoveReference(Skill->QueueSkills, this);
}

TICDBHBreak* FindBusinessHoursByDay(const TICDBreakHours& headers, int32_t day)
{
    for (const auto& entry : headers) {
        if (entry.Object()->Day_Type == day) return entry.Object();
    }
    return nullptr;
}

TICDQueueDetails::TICDQueueDetails() : Messages(true) {}

TICDQueueDetails::~TICDQueueDetails()
{
    // Each record goes as it is removed, last first, as the queue built them.
    while (!Skills.empty()) Skills.pop_back();
    BreakHours.Clear();
    while (!Overflows.empty()) Overflows.pop_back();
}

}  // namespace server
