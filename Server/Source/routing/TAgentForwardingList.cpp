/*
 * Keeps an agent's forwarding entries in a vector sorted by CLI, with the default entry held
 * apart. AddItem sets the order that SearchDestination's binary search depends on, so an entry's
 * CLI must not change while it is listed.
 */
#include "Server/Source/routing/TAgentForwardingList.h"

#include <algorithm>

namespace server {

void TAgentForwardingList::AddItem(std::unique_ptr<TAgentForwardingItem> item)
{
    if (!item) return;
    // With CLIs 10, 20, 20, a new 20 goes in at index 3, behind its equals.
    auto at = std::upper_bound(items_.begin(), items_.end(), item->CLI,
                               [](const std::string& cli, const std::unique_ptr<TAgentForwardingItem>& e) { return cli < e->CLI; });
    items_.insert(at, std::move(item));
}

std::unique_ptr<TAgentForwardingItem> TAgentForwardingList::RemoveItem(TAgentForwardingItem* item)
{
    // Compares addresses, because several entries may share a CLI.
    auto it = std::find_if(items_.begin(), items_.end(), [item](const auto& e) { return e.get() == item; });
    if (it == items_.end()) return nullptr;
    std::unique_ptr<TAgentForwardingItem> taken = std::move(*it);
    items_.erase(it);
    return taken;
}

TRouteDestination* TAgentForwardingList::SearchDestination(std::string_view cli) const
{
    // Among equal CLIs this lands on the one added first.
    auto it = std::lower_bound(items_.begin(), items_.end(), cli,
                               [](const std::unique_ptr<TAgentForwardingItem>& e, std::string_view v) { return e->CLI < v; });
    if (it == items_.end() || (*it)->CLI != cli) return nullptr;
    return &(*it)->Destination;
}

TRouteDestination* TAgentForwardingList::FindDestination(std::string_view cli) const
{
    if (TRouteDestination* found = SearchDestination(cli)) return found;
    return DefaultItem ? &DefaultItem->Destination : nullptr;
}

void TAgentForwardingList::Clear()
{
    items_.clear();
    DefaultItem.reset();
}

}  // namespace server
