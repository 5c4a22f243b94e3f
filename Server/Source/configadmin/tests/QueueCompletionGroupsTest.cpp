/*
 * Checks that a queue record is entered in the completion groups it names and can be moved between
 * them. The test files two groups and one record in the routing fixture, points the live queue's
 * Details at that record, links it, and then reassigns it. The steps must keep their order, since
 * each starts from the membership the one before it left.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/configadmin/QueueCompletionGroups.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

TEST(QueueCompletionGroups, QueuesJoinAndLeaveTheirGroups)
{
    testing::TRoutingFixture f;
    for (const char* ref : {"CMP000001", "CMP000002"}) {
        auto group = std::make_unique<TICDCompletionGroup>();
        group->Completion_Unique_Ref = ref;
        f.Details.CompletionGroupList->AddOrReplaceObject(ref, std::move(group));
    }
    auto record = std::make_unique<TICDQueueDetails>();
    record->Queue_Unique_Ref = "QUE000001";
    record->Completion_Group_1 = "CMP000001";
    record->Completion_Group_3 = "CMP000404";  // unknown: nothing
    TICDQueueDetails* q = record.get();
    f.Details.QueueList->AddQueue(std::move(record));
    TICDQueue* queue = f.Queue("QUE000001");
    queue->Details = q;

    TICDCompletionGroup* one = f.Details.CompletionGroupList->FindObject("CMP000001");
    TICDCompletionGroup* two = f.Details.CompletionGroupList->FindObject("CMP000002");
    LinkQueueCompletionGroups(f.Details, *queue);
    // The group lists the very record that QueueList owns, not a copy, so the pointers can be
    // compared.
    EXPECT_EQ(one->Queues.FindObject("QUE000001"), q);
    EXPECT_EQ(two->Queues.Count(), 0);

    ReassignQueueCompletionGroup(f.Details, *q, "CMP000001", "CMP000002");
    EXPECT_EQ(one->Queues.Count(), 0);
    EXPECT_EQ(two->Queues.FindObject("QUE000001"), q);
    // Equal references change nothing; an unknown old group is skipped.
    ReassignQueueCompletionGroup(f.Details, *q, "CMP000002", "CMP000002");
    // CMP000404 is not on file, so nothing is taken away, yet the record still joins CMP000001. It
    // is now in both groups, with one entry in each.
    ReassignQueueCompletionGroup(f.Details, *q, "CMP000404", "CMP000001");
    EXPECT_EQ(one->Queues.Count(), 1);
    EXPECT_EQ(two->Queues.Count(), 1);
}

}  // namespace
}  // namespace server
