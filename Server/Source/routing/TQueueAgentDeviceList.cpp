/*
 * Keeps a queue's agent nodes in order of level and time and picks one of them for a call.
 * SelectAgent leaves early when the count is zero or an earlier search is known to have found
 * none; otherwise SelectOnce searches the ready set for the longest idle agent or walks the list
 * or its groups in a circle, and IsEligible judges the candidates. PlaceReady and DropReady
 * maintain the ready set under readyLock_, taken inside the list lock where both are needed.
 * Changes of membership or level call ForgetNone, so a remembered result does not outlive them.
 */
#include "Server/Source/routing/TQueueAgentDeviceList.h"

#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"

namespace server {

TQueueAgentDeviceList::TQueueAgentDeviceList(TICDQueue* queue) : Queue(queue) {}

TQueueAgentDeviceList::~TQueueAgentDeviceList()
{
    // The groups go first, since they hold bare pointers to the nodes that ClearNodes frees.
    groups_.Clear();
    ClearNodes();
}

TDistributionType TQueueAgentDeviceList::DistributionFromConfiguration(std::string_view method, bool byPriority)
{
    // A method other than "C" means longest idle; with priority that is distTerminal, which
    // SelectOnce runs as the longest idle search within one level.
    if (method == "C") return byPriority ? distCircularPrty : distCircular;
    return byPriority ? distTerminal : distLongestWaiting;
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::FindAgent(std::string_view deviceNumber) const
{
    for (TQueueAgentDeviceNode* n = FirstNode(); n; n = n->NextNode())
        if (n->Device && n->Device->Number() == deviceNumber) return n;
    return nullptr;
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::AddAgent(std::string_view deviceNumber)
{
    std::scoped_lock guard(lock_);
    if (TQueueAgentDeviceNode* found = FindAgent(deviceNumber)) return found;
    auto* node = new TQueueAgentDeviceNode(static_cast<TBaseQueue*>(Queue), deviceNumber, this);
    TQueueAgentDeviceNode* last = LastNode();
    AddNode(Tail(), node, AddAtTail);
    // The old tail was read before linking, as LastNode would now give the new node. The numbers
    // need only rise along the list: after 0, 1, 2 with 1 deleted, the next node gets 3.
    node->ListOrder = last ? last->ListOrder + 1 : 0;
    if (node->Device) {
        // Entering the node in byDevice_ and reading its device's state under one hold leaves no
        // gap in which NoteReadyState could miss the node.
        std::scoped_lock hold(readyLock_);
        byDevice_.emplace(node->Device, node);
        PlaceReady(node);
    }
    ForgetNone();
    return node;
}

bool TQueueAgentDeviceList::RemoveAgent(std::string_view deviceNumber)
{
    std::scoped_lock guard(lock_);
    TQueueAgentDeviceNode* node = FindAgent(deviceNumber);
    if (!node) return false;
    DeleteNode(node);
    return true;
}

void TQueueAgentDeviceList::DeleteNode(TQueueAgentDeviceNode* node)
{
    if (!node) return;
    std::scoped_lock guard(lock_);
    groups_.RemoveNode(node);
    // Read before the node is unlinked. For the tail this gives null, and SelectCircular then
    // starts again at the head.
    if (CircularNode == node) CircularNode = node->NextNode();
    RemoveNode(node);
    {
        // The node leaves both collections before it is freed, so NoteReadyState on another thread
        // cannot reach a dead pointer. Other nodes may share the device, so only the entry naming
        // this one is erased.
        std::scoped_lock hold(readyLock_);
        DropReady(node);
        auto [from, to] = byDevice_.equal_range(node->Device);
        for (auto it = from; it != to; ++it)
            if (it->second == node) {
                byDevice_.erase(it);
                break;
            }
    }
    delete node;
    ForgetNone();
}

void TQueueAgentDeviceList::ClearNodes()
{
    std::scoped_lock guard(lock_);
    CircularNode = nullptr;
    ForgetNone();
    {
        std::scoped_lock hold(readyLock_);
        ready_.clear();
        byDevice_.clear();
    }
    while (TQueueAgentDeviceNode* node = FirstNode()) {
        RemoveNode(node);
        delete node;
    }
}

void TQueueAgentDeviceList::RecountAvailable()
{
    std::scoped_lock guard(lock_);
    ForgetNone();
    try {
        // Counted in a local, so that threads reading AvailableCount never see a partial count.
        int32_t count = 0;
        for (TQueueAgentDeviceNode* n = FirstNode(); n; n = n->NextNode())
            if (n->Active && n->Device && n->Device->Ready) ++count;
        AvailableCount.store(count);
    } catch (...) {
        // the previous count stands
    }
}

// Moves the node from where it stands instead of sorting again: towards the tail for a higher
// level number, towards the head for a lower one. Either way it ends behind nodes of the same
// level and time.
void TQueueAgentDeviceList::Reorder(TQueueAgentDeviceNode* node, int32_t level)
{
    std::scoped_lock guard(lock_);
    if (level == node->SkillLevel) return;
    ForgetNone();
    const bool down = level > node->SkillLevel;
    // The node leaves its group while it still carries its old level, and joins the new one only
    // once it is in its final place.
    groups_.RemoveNode(node);
    node->SkillLevel = level;
    const common::TDateTime time = node->OrderTime;
    if (down) {
        TQueueAgentDeviceNode* after = node->NextNode();
        // Finds the first node that belongs behind this one. With A at level 1, B at 1, C at 2 and
        // D at 3, moving A to level 2 stops at C if C's time is later, giving B, A, C, D;
        // otherwise it stops at D, giving B, C, A, D.
        while (after && !(after->SkillLevel > level || (after->SkillLevel == level && after->OrderTime > time)))
            after = after->NextNode();
        if (after) {
            if (after->PrevNode() != node) MoveAfter(after->PrevNode(), node);
        } else if (Tail() != node) {
            MoveAfter(Tail(), node);
        }
    } else {
        TQueueAgentDeviceNode* before = node->PrevNode();
        while (before && !(before->SkillLevel < level || (before->SkillLevel == level && before->OrderTime <= time)))
            before = before->PrevNode();
        if (before) {
            if (node->PrevNode() != before) MoveAfter(before, node);
        } else {
            // No node belongs ahead of this one, so it goes to the head.
            MoveAfter(nullptr, node);
        }
    }
    groups_.AddNode(node);
    // SelectLongestIdle breaks ties by ListOrder, which must follow the new places.
    RenumberOrder();
}

void TQueueAgentDeviceList::RenumberOrder()
{
    uint64_t order = 0;
    for (TQueueAgentDeviceNode* n = FirstNode(); n; n = n->NextNode()) n->ListOrder = order++;
}

void TQueueAgentDeviceList::PlaceReady(TQueueAgentDeviceNode* node)
{
    const bool ready = node->Device && node->Device->AgentICDStatus.load() == AG_READY;
    if (!ready) {
        // Leaving is harmless for a node not in the set, and a ready node already in it is not
        // added twice, so repeated calls change nothing.
        DropReady(node);
    } else if (node->ReadySlot < 0) {
        node->ReadySlot = static_cast<int32_t>(ready_.size());
        ready_.push_back(node);
    }
}

void TQueueAgentDeviceList::DropReady(TQueueAgentDeviceNode* node)
{
    if (node->ReadySlot < 0) return;
    // Fills the gap with the last entry, so removal needs no shifting: dropping A from A, B, C
    // gives C, B, with C's slot now 0. The node's own slot is reset last, because when it is
    // itself the last entry the lines before write its old slot back.
    TQueueAgentDeviceNode* moved = ready_.back();
    ready_[static_cast<size_t>(node->ReadySlot)] = moved;
    moved->ReadySlot = node->ReadySlot;
    ready_.pop_back();
    node->ReadySlot = -1;
}

void TQueueAgentDeviceList::NoteReadyState(const TDeviceQueueItem* device)
{
    std::scoped_lock hold(readyLock_);
    auto [from, to] = byDevice_.equal_range(device);
    for (auto it = from; it != to; ++it) PlaceReady(it->second);
}

std::vector<TQueueAgentDeviceNode*> TQueueAgentDeviceList::ReadyMembers()
{
    std::scoped_lock hold(readyLock_);
    // Returns a copy, as the set may change once the lock is released; the pointers last only as
    // long as their nodes.
    return ready_;
}


bool TQueueAgentDeviceList::IsEligible(TQueueAgentDeviceNode* node, const TSelection& selection) const
{
    if (!node->Active || !node->Device) return false;
    try {
        if (!node->Device->IsAvailable(selection.Now, selection.IdleWrapup)) return false;
    } catch (...) {
        // A failing availability test rules out this agent alone, and the search goes on.
        return false;
    }
    return !selection.Call || !selection.Call->Distribution.Contains(node);
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::SelectLongestIdle(const TSelection& call, bool oneLevel) const
{
    // A walk of the list in its order keeping the first agent idle longer
    // than the one kept (by priority: within the first level that has an
    // available agent, the list being sorted by level) gives the least of
    // (level, idle since, place in the list); only agents at AG_READY can be
    // available, so the ready set alone is searched for it.
    auto before = [oneLevel](const TQueueAgentDeviceNode* n, const TQueueAgentDeviceNode* kept) {
        // An earlier IdleSince means longer idle. An agent at level 2 idle since 9:00 loses to one
        // at level 1 idle since 9:30 when oneLevel is set, and wins when it is not.
        if (oneLevel && n->SkillLevel != kept->SkillLevel) return n->SkillLevel < kept->SkillLevel;
        if (n->Device->IdleSince < kept->Device->IdleSince) return true;
        if (kept->Device->IdleSince < n->Device->IdleSince) return false;
        return n->ListOrder < kept->ListOrder;
    };
    TQueueAgentDeviceNode* kept = nullptr;
    std::scoped_lock hold(readyLock_);
    for (TQueueAgentDeviceNode* n : ready_) {
        // Only an agent ahead of the one kept can take its place: the others
        // need no availability test, the dearer part of the search.
        if (kept && !before(n, kept)) continue;
        if (!IsEligible(n, call)) continue;
        kept = n;
    }
    return kept;
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::SelectCircular(const TSelection& call)
{
    if (IsEmpty()) return nullptr;
    TQueueAgentDeviceNode* start;
    if (CircularNode) {
        start = CircularNode->NextNode() ? CircularNode->NextNode() : FirstNode();
    } else {
        start = FirstNode();
        // On first use the tail counts as the last one chosen, so the round runs from head to
        // tail.
        CircularNode = LastNode();
    }
    // The agent chosen last time is tested last, which makes one full round: with A, B, C and B
    // chosen before, the order is C, A, B. B can be chosen again if no other is eligible.
    TQueueAgentDeviceNode* stop = CircularNode;
    for (TQueueAgentDeviceNode* n = start;; n = n->NextNode() ? n->NextNode() : FirstNode()) {
        if (IsEligible(n, call)) {
            CircularNode = n;
            return n;
        }
        if (n == stop) return nullptr;
    }
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::SelectCircularPriority(const TSelection& call)
{
    // Groups are tried in index order, and a later one is reached only when the earlier ones have
    // no eligible agent. Each keeps its own Current, so its rotation is not disturbed by choices
    // made in other groups.
    for (int32_t i = 0; i < groups_.Count(); ++i) {
        TQueueDistributionGroup& g = groups_.Group(i);
        if (!g.First || !g.Last) continue;
        TQueueAgentDeviceNode* start;
        if (!g.Current) {
            start = g.First;
            g.Current = g.Last;
        } else {
            start = (g.Current == g.Last || !g.Current->NextNode()) ? g.First : g.Current->NextNode();
        }
        TQueueAgentDeviceNode* stop = g.Current;
        for (TQueueAgentDeviceNode* n = start; n;) {
            if (IsEligible(n, call)) {
                g.Current = n;
                return n;
            }
            if (n == stop) break;
            // The list runs on from one group into the next, so the walk turns back at the group's
            // Last and not at the end of the list.
            n = (n == g.Last || !n->NextNode()) ? g.First : n->NextNode();
        }
    }
    return nullptr;
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::SelectOnce(const TSelection& selection)
{
    switch (DistributionType) {
        case distLongestWaiting: return SelectLongestIdle(selection, false);
        case distCircular: return SelectCircular(selection);
        case distTerminal: return SelectLongestIdle(selection, true);
        case distCircularPrty: return SelectCircularPriority(selection);
    }
    return nullptr;
}

bool TQueueAgentDeviceList::AnyHeldByGuard(const TSelection& selection) const
{
    if (selection.IdleWrapup <= 0) return false;
    // An agent not at AG_READY is not available without the guard either.
    std::scoped_lock hold(readyLock_);
    for (TQueueAgentDeviceNode* n : ready_) {
        if (!n->Active || !n->Device) continue;
        try {
            if (n->Device->IsAvailable(selection.Now, 0) &&
                !n->Device->IsAvailable(selection.Now, selection.IdleWrapup))
                return true;
        } catch (...) {
            // A failed test counts as held, the cautious answer: the result is then not remembered
            // and the next call searches again.
            return true;
        }
    }
    return false;
}

TQueueAgentDeviceNode* TQueueAgentDeviceList::SelectAgent(TICDCallItem* call)
{
    std::scoped_lock guard(lock_);
    // This exit comes before the call's offered list is touched, so the list stays as it was.
    if (AvailableCount.load() <= 0) return nullptr;
    TICDEnvironment& env = Queue->Environment();
    const uint64_t walk = env.SelectionWalk();
    // Read before the search, so if an agent's state changes meanwhile the result is kept under
    // the old version and no longer matches.
    const uint64_t version = env.AgentStateVersion();
    const int32_t idleWrapup = env.DeviceIdleWrapup();
    if (KnowsNoneFor(walk, version, idleWrapup)) {
        // What a full selection would do when no agent is available: the
        // call's offered list is cleared for the retry, which finds none.
        if (call && call->Distribution.Count() > 0) call->Distribution.Clear();
        return nullptr;
    }
    const TSelection selection{call, env.Now(), idleWrapup};
    TQueueAgentDeviceNode* node = SelectOnce(selection);
    // Agents already offered this call were passed over in the first round. If the only available
    // agent is one of them, clearing the list lets the second round choose that agent again.
    if (!node && call && call->Distribution.Count() > 0) {
        call->Distribution.Clear();
        node = SelectOnce(selection);
    }
    // Walk 0 never matches in KnowsNoneFor, so nothing is stored for it. Agents held only by the
    // idle guard also prevent storing, since they can become available without a change of
    // version.
    if (!node && walk != 0 && !AnyHeldByGuard(selection)) {
        noneVersion_.store(version, std::memory_order_relaxed);
        noneIdleWrapup_.store(idleWrapup, std::memory_order_relaxed);
        noneWalk_.store(walk, std::memory_order_relaxed);
    }
    return node;
}

}  // namespace server
