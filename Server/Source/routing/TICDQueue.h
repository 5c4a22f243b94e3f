// TICDQueue: the agent distribution queue. Its calls wait until an agent of
// its agent list is free, and overflow to configured destinations while the
// queue is out of service, in emergency or out of hours, when no agent is
// available, when a call has waited too long or too many calls wait. After
// an agent's call it runs the agent's wrap-up and completion times.
//
// Owned by the environment's TQueueList; owns its destinations, its agent
// list and its voice messages. Routing thread under the routing lock; the
// queue's lock around each walk of Calls, the agent list's lock inside it.
// The skill handlers change the agent list through ApplyAgentSkill and
// WithdrawAgentSkill, which take the routing lock, the queue's lock and the
// list's lock in that order.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/routing/TQueueAgentDeviceList.h"
#include "Server/Source/routing/TStaffedQueue.h"

namespace server {

class TICDClientConn;

// Results of RouteAgentCall.
enum TAgentRouteResult : uint8_t { arrAccessDenied = 0, arrNoAgent = 1, arrRouted = 2, arrClosed = 3 };

class TICDQueue : public TStaffedQueue {
public:
    // The maximum wait's factor: days per second as the queues count them.
    static constexpr double kMaxWaitDaysPerSecond = 1.15e-5;
    static constexpr int32_t kUnlimitedBudget = 268435455;

    TICDQueue(TQueueList* owner, std::string_view reference);
    ~TICDQueue() override;

    const char* ClassName() const override { return "TICDQueue"; }

    bool DefAgentNoAnswer = false;
    TQueueAgentDeviceList Agents{this};

    // ---- the skill entry (other threads): routing lock, queue, list
    // Adds (or finds) the agent, stores its client, level (capped at 9) and
    // flag.
    TQueueAgentDeviceNode* ApplyAgentSkill(std::string_view deviceNumber, TICDClientConn* client, int32_t level,
                                           bool active);
    bool WithdrawAgentSkill(std::string_view deviceNumber);

    void RecountAvailable() override { Agents.RecountAvailable(); }

    void RouteDestinationCall(TRouteDestination& destination, TICDCallItem* call, TRouteOutcome& outcome,
                              uint8_t reason) override;
    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
    void InQueueMessaging(TICDCallItem* call) override;
    void WrapupExpiry(TTimerEventQueueItem& event) override;
    void CompletionExpiry(TTimerEventQueueItem* event) override;

    // One call in the global order of the call-priority modes.
    void CallPositioning(TICDCallItem* call);
    // True when CallPositioning would do nothing for this call: the queue is
    // open, has no agent for it (none ready, or none found earlier in this
    // walk at the same agent state), and none of its per-call overflows (no-agent,
    // maximum wait, maximum limit) nor a queue message applies. Read under
    // the routing lock, which every change of these settings holds, so the
    // walk answers most waiting calls of a busy queue without the queue's
    // lock or the agent list's. False whenever router tracing is on (the
    // full path writes its lines).
    bool NothingToPosition(const TICDCallItem* call) const;
    TAgentRouteResult RouteAgentCall(TICDCallItem* call);
    void AssignAgentCall(TICDCallItem* call, TQueueAgentDeviceNode* node);
    void CallFinished(TICDCallItem* call, TRouteCallType callType);

    static bool IsWaiting(const TICDCallItem* call) { return call->RouteProcess == rpAwaitingAllocation && !call->Purge; }

private:
    bool IsClosed() const;
    bool WantsVoice(const TICDCallItem* call) const;
    common::TDateTime MaxWaitLimit() const;
    int32_t PassBudget() const;
    void Redirect(TRouteDestination& destination, TICDCallItem* call, uint8_t reason);
};

}  // namespace server
