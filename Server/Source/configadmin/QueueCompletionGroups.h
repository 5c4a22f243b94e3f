// The completion groups' lists of queues, kept in step with the queues'
// completion group fields: at start-up for each activated queue, and when an
// administrator changes a queue's completion groups.
#pragma once

#include <string_view>

namespace server {

class TBaseQueue;
class TICDQueueDetails;
class TICDStaticDetails;

// When the two references differ: takes the queue (by its reference) out of
// the old group's list, when given and found, and adds it to the new group's
// list, when given and found.
void ReassignQueueCompletionGroup(TICDStaticDetails& details, TICDQueueDetails& queue, std::string_view oldGroup,
                                  std::string_view newGroup);

// Adds the router queue's record to the lists of its three completion groups.
// An exception is written to the run error file and ends the routine.
void LinkQueueCompletionGroups(TICDStaticDetails& details, TBaseQueue& queue);

}  // namespace server
