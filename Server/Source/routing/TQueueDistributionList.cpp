/*
 * Tracks where each skill level begins and ends in an ordered agent list, without linking the
 * nodes itself. Both operations read the node's neighbours, so a node is added after it is linked
 * and removed before it is unlinked, with its level unchanged in between.
 */
#include "Server/Source/routing/TQueueDistributionList.h"

#include "Server/Source/routing/TQueueAgentDeviceNode.h"

namespace server {

namespace {

bool SameLevel(const TQueueAgentDeviceNode* node, int32_t level) { return node && node->SkillLevel == level; }

}  // namespace

TQueueDistributionGroup* TQueueDistributionList::FindGroup(int32_t level) const
{
    for (const auto& g : groups_)
        if (g->Level == level) return g.get();
    return nullptr;
}

void TQueueDistributionList::AddNode(TQueueAgentDeviceNode* node)
{
    if (!node) return;
    const int32_t level = node->SkillLevel;
    // Stops at the first level not below the node's: with groups 1 and 3, level 2 is inserted
    // before 3.
    auto it = groups_.begin();
    while (it != groups_.end() && (*it)->Level < level) ++it;
    TQueueDistributionGroup* group = nullptr;
    if (it != groups_.end() && (*it)->Level == level) {
        group = it->get();
    } else {
        auto created = std::make_unique<TQueueDistributionGroup>();
        created->Level = level;
        group = created.get();
        groups_.insert(it, std::move(created));
    }
    if (!SameLevel(node->NextNode(), level)) group->Last = node;
    if (!SameLevel(node->PrevNode(), level)) group->First = node;
}

void TQueueDistributionList::RemoveNode(TQueueAgentDeviceNode* node)
{
    if (!node) return;
    const int32_t level = node->SkillLevel;
    auto it = groups_.begin();
    while (it != groups_.end() && (*it)->Level != level) ++it;
    if (it == groups_.end()) return;
    TQueueDistributionGroup& group = **it;
    TQueueAgentDeviceNode* next = node->NextNode();
    TQueueAgentDeviceNode* prev = node->PrevNode();
    if (group.Last == node) group.Last = SameLevel(prev, level) ? prev : nullptr;
    if (group.First == node) group.First = SameLevel(next, level) ? next : nullptr;
    // First has been corrected by now, so when the last node of the run leaves, Current wraps
    // round to the start; for a sole node it becomes null.
    if (group.Current == node) group.Current = SameLevel(next, level) ? next : group.First;
    if (!group.First && !group.Last && !group.Current) groups_.erase(it);
}

}  // namespace server
