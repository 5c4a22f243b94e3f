// TAgentForwardingList: one forwarding rule of an agent queue (no agent,
// immediate, on busy, on no answer): entries by caller number (CLI) in
// ascending ordinal order, equal numbers in the order added, and a default
// entry used when no CLI entry matches.
//
// Owned by its TAgentQueue; owns its entries and its default entry. Changed
// and read under the routing lock (and the queue's lock during a pass); no
// lock of its own. Fires no events.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "Server/Source/routing/TAgentForwardingItem.h"

namespace server {

class TAgentQueue;

class TAgentForwardingList {
public:
    explicit TAgentForwardingList(TAgentQueue* queue) : Queue(queue) {}
    ~TAgentForwardingList() { Clear(); }
    TAgentForwardingList(const TAgentForwardingList&) = delete;
    TAgentForwardingList& operator=(const TAgentForwardingList&) = delete;

    TAgentQueue* const Queue;
    std::unique_ptr<TAgentForwardingItem> DefaultItem;

    // Takes the entry: placed after every entry whose CLI is not greater;
    // nil: nothing.
    void AddItem(std::unique_ptr<TAgentForwardingItem> item);
    // Takes the entry out (not freed): handed back, nullptr when absent.
    std::unique_ptr<TAgentForwardingItem> RemoveItem(TAgentForwardingItem* item);
    // The destination of the entry whose CLI equals `cli` (halving search),
    // else nullptr.
    TRouteDestination* SearchDestination(std::string_view cli) const;
    // SearchDestination, else the default entry's, else nullptr.
    TRouteDestination* FindDestination(std::string_view cli) const;
    // Frees every entry and the default entry.
    void Clear();
    size_t Count() const { return items_.size(); }
    TAgentForwardingItem* Item(size_t index) const { return items_[index].get(); }

private:
    std::vector<std::unique_ptr<TAgentForwardingItem>> items_;
};

}  // namespace server
