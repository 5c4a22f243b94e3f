// TQueueAgentDeviceList: an ICD queue's agents, kept sorted by (SkillLevel,
// OrderTime) and cut into distribution groups, one per level. Chooses the
// agent for a waiting call by the queue's distribution type and keeps the
// count of agents that are enabled and ready. Within one walk of the waiting
// calls, a selection that found no agent available is remembered until an
// agent's state changes, so the walk does not test every agent again for
// every further waiting call. The members whose device is at AG_READY are
// kept apart as they change state (no other member can take a call), so the
// longest idle selection tests those alone and answers as a walk of every
// member would: the first in the list's order among the most idle.
//
// Owned by its queue; owns its nodes and groups. Its lock (re-entrant)
// guards the nodes, the groups, the circular pointers and the count. Lock
// order: routing lock, the queue's lock, the realtime lock, then this lock
// (the statistics runs read it inside the realtime lock), so no agent event
// is raised while it is held; the skill handlers take the routing, queue and
// list locks through TICDQueue::ApplyAgentSkill. Fires no events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TQueueDistributionList.h"
#include "common/TDLList.h"
#include "common/platform/TDateTime.h"

namespace server {

class TDeviceQueueItem;
class TICDCallItem;
class TICDQueue;

class TQueueAgentDeviceList : public common::TDLList {
public:
    explicit TQueueAgentDeviceList(TICDQueue* queue);
    ~TQueueAgentDeviceList();
    TQueueAgentDeviceList(const TQueueAgentDeviceList&) = delete;
    TQueueAgentDeviceList& operator=(const TQueueAgentDeviceList&) = delete;

    // The configuration's method ("L" or "C") and by-priority flag.
    static TDistributionType DistributionFromConfiguration(std::string_view method, bool byPriority);

    TICDQueue* const Queue;
    TDistributionType DistributionType = distLongestWaiting;
    std::atomic<int32_t> AvailableCount{0};
    // True when a selection earlier in this walk found no agent at this agent
    // state and idle wrap-up time, so SelectAgent would answer none again
    // (clearing the call's offered list). Without the list lock: the walk
    // runs under the routing lock, and only the walk's own thread sets it.
    bool KnowsNoneFor(uint64_t walk, uint64_t version, int32_t idleWrapup) const
    {
        return walk != 0 && noneWalk_.load(std::memory_order_relaxed) == walk &&
               noneVersion_.load(std::memory_order_relaxed) == version &&
               noneIdleWrapup_.load(std::memory_order_relaxed) == idleWrapup;
    }
    TQueueAgentDeviceNode* CircularNode = nullptr;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    TAgentListMutex& Mutex() { return lock_; }

    // The first node whose device number is exactly the text; nullptr when none.
    TQueueAgentDeviceNode* FindAgent(std::string_view deviceNumber) const;
    // FindAgent, else a new node linked at the tail.
    TQueueAgentDeviceNode* AddAgent(std::string_view deviceNumber);
    bool RemoveAgent(std::string_view deviceNumber);
    // Unlinks the node, takes it out of its group, moves CircularNode on
    // when it named the node, and frees it.
    void DeleteNode(TQueueAgentDeviceNode* node);
    // Counts the nodes that are Active with a Ready device; a failure keeps
    // the old count.
    void RecountAvailable();
    // The agent for the call (may be nil) by the distribution type; nullptr
    // when none is eligible.
    TQueueAgentDeviceNode* SelectAgent(TICDCallItem* call);
    void ClearNodes();
    TQueueAgentDeviceNode* FirstNode() const { return static_cast<TQueueAgentDeviceNode*>(Head()); }
    TQueueAgentDeviceNode* LastNode() const { return static_cast<TQueueAgentDeviceNode*>(Tail()); }

    // The device's agent state moved to or from AG_READY: its members here
    // join or leave the set the selection tests. Any thread; takes only the
    // set's own lock.
    void NoteReadyState(const TDeviceQueueItem* device);
    // The members at AG_READY, in no particular order (for tests).
    std::vector<TQueueAgentDeviceNode*> ReadyMembers();

    TQueueDistributionList& Groups() { return groups_; }
    const TQueueDistributionList& Groups() const { return groups_; }

private:
    friend class TQueueAgentDeviceNode;
    // Re-places the node for a new level (list lock held).
    void Reorder(TQueueAgentDeviceNode* node, int32_t level);
    // The moment and guard of one selection, read once for all its tests.
    struct TSelection {
        const TICDCallItem* Call;
        common::TDateTime Now;
        int32_t IdleWrapup;
    };
    bool IsEligible(TQueueAgentDeviceNode* node, const TSelection& selection) const;
    // Some agent fails only the idle wrap-up guard: time alone can make it
    // available, so "none available" may not be kept.
    bool AnyHeldByGuard(const TSelection& selection) const;
    // Forgets the "none available" kept for the walk (list lock held).
    void ForgetNone() { noneWalk_.store(0, std::memory_order_relaxed); }
    TQueueAgentDeviceNode* SelectOnce(const TSelection& selection);
    TQueueAgentDeviceNode* SelectLongestIdle(const TSelection& selection, bool oneLevel) const;
    // Puts the node in or out of the ready set by its device's state (set
    // lock held).
    void PlaceReady(TQueueAgentDeviceNode* node);
    void DropReady(TQueueAgentDeviceNode* node);
    // Numbers the nodes from the head after a move (list lock held).
    void RenumberOrder();
    TQueueAgentDeviceNode* SelectCircular(const TSelection& selection);
    TQueueAgentDeviceNode* SelectCircularPriority(const TSelection& selection);

    TAgentListMutex lock_;
    TQueueDistributionList groups_;
    // A selection in walk noneWalk_, at agent state noneVersion_, found no
    // agent available: while both stand, none is, for any call (a call's
    // offered list only narrows the choice and is cleared for a retry), so
    // each further waiting call of the walk is answered without a scan.
    // Written under the list lock; read without it by KnowsNoneFor.
    std::atomic<uint64_t> noneWalk_{0};
    std::atomic<uint64_t> noneVersion_{0};
    std::atomic<int32_t> noneIdleWrapup_{0};
    // The members at AG_READY and each device's members, under readyLock_,
    // which is never held while another lock is taken (an agent's state is
    // stored on several threads, some holding later-ranked locks; the
    // selection's availability tests, made under it, take none).
    mutable std::mutex readyLock_;
    std::vector<TQueueAgentDeviceNode*> ready_;
    std::unordered_multimap<const TDeviceQueueItem*, TQueueAgentDeviceNode*> byDevice_;
};

}  // namespace server
