// TRoutingExecution: the routing turns of the routing thread in the mode the
// configuration's routing mode text chooses ("Y" queue priority, "H" highest
// priority group first, "F" filter priority, anything else call priority).
// Each Pass takes the routing lock for each turn and releases it between
// turns, so entry points and other threads interleave with routing.
//
// The queue partition (call and filter priority) and the priority group
// ("H") are rebuilt whenever the queue list changed, so a queue added while
// running is routed. In mode "H" a pass that gave no turn (no queue outside
// the group holds calls, or every queue is in the group) gives the group one.
//
// The call-priority modes keep the order of the waiting calls from pass to
// pass: a pass compares the queues' waiting calls with the order it keeps,
// removes the calls that left or stopped waiting, inserts the calls that
// joined and re-inserts those whose key (queue time, and priority in mode
// "F") changed, then walks the order. Calls whose key is unchanged are
// never sorted again; equal keys take their place as the ordered insertion
// puts them. Each call carries a note of the pass that last found it and of
// its key, so a pass that finds every call of the order where it was, with
// its key unchanged, does no more than read those notes.
//
// Owned by the routing thread; runs on it (or on a test's thread that plays
// it). Reports failures with sub-codes "7110" (a turn) and "7111" (a pass).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Server/Source/routing/TCallOrderFIFOList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TBaseQueue;
class TICDCallItem;
class TICDEnvironment;
class TICDRouteThread;

class TRoutingExecution {
public:
    TRoutingExecution(TICDEnvironment& environment, TICDRouteThread& thread);

    // The mode's character, fixed at the first call.
    char Mode();
    // The loop's name in its traces.
    std::string LoopName();
    // One pass of routing turns (the dispatcher run and the sleep at the
    // start of each pass are the routing thread's).
    void Pass();
    // Gives each queue of the list that holds calls a turn.
    void HighestPriorityQueueListProcesisng(const std::vector<TBaseQueue*>& queues);

private:
    void PriorityPass();
    void HighestPriorityPass();
    void CallPriorityPass(bool byPriority);
    // Rebuilds the partition or the group when the queue list changed.
    void RebuildIfChanged();
    void Turn(TBaseQueue* queue, const char* failureTrace);
    // Brings the kept order up to date with the distribution queues' waiting
    // calls. Routing lock held.
    void KeepCallOrder(bool byPriority);
    void Dispatch();

    TICDEnvironment& env_;
    TICDRouteThread& thread_;
    char mode_ = 0;
    bool modeFixed_ = false;
    uint64_t builtVersion_ = ~0ULL;
    std::vector<TBaseQueue*> standardQueues_;
    std::vector<TBaseQueue*> distributionQueues_;
    std::vector<TBaseQueue*> priorityGroup_;
    TBaseQueue* restStart_ = nullptr;
    TBaseQueue* cursor_ = nullptr;
    TCallOrderFIFOList order_;
    // A pass's calls found where the order holds them with their key, and
    // its calls to insert; kept here so a pass allocates nothing.
    std::vector<const TICDCallItem*> orderKept_;
    std::vector<TICDCallItem*> orderInserts_;
    uint64_t orderPass_ = 0;
};

}  // namespace server
