/*
 * Moves a queue's record from one completion group's list to another's, and links a queue by
 * running the same move with no old group, so that it only adds.
 */
#include "Server/Source/configadmin/QueueCompletionGroups.h"

#include <exception>

#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TBaseQueue.h"

namespace server {

void ReassignQueueCompletionGroup(TICDStaticDetails& details, TICDQueueDetails& queue, std::string_view oldGroup,
                                  std::string_view newGroup)
{
    if (oldGroup == newGroup || !details.CompletionGroupList) return;
    const std::string reference = queue.Queue_Unique_Ref.str();
    if (!oldGroup.empty())
        if (TICDCompletionGroup* group = details.CompletionGroupList->FindObject(oldGroup))
            group->Queues.DeleteObject(reference);
    // Independent of the removal above: an old group that is not found does not keep the queue
    // from joining the new one. The list is given the address of the caller's record, not a copy.
    if (!newGroup.empty())
        if (TICDCompletionGroup* group = details.CompletionGroupList->FindObject(newGroup))
            group->Queues.AddOrReplaceObject(reference, &queue);
}

void LinkQueueCompletionGroups(TICDStaticDetails& details, TBaseQueue& queue)
{
    try {
        if (queue.Details == nullptr) return;
        TICDQueueDetails& record = *queue.Details;
        // An unset field equals the empty old group, so its call returns at once. An exception
        // leaves the groups already joined as they are and skips the rest.
        for (const TFixedText<9>* group : {&record.Completion_Group_1, &record.Completion_Group_2,
                                           &record.Completion_Group_3})
            ReassignQueueCompletionGroup(details, record, {}, group->str());
    } catch (const std::exception& e) {
        WriteRunErrorLog("1004", "1", e.what(), "");
    }
}

}  // namespace server
