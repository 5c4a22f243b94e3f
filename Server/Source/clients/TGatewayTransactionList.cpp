/*
 * Keeps the transactions in ascending order of identifier, with lookup, insertion and removal all
 * resting on one binary search, so an identifier must not change while its item is in the list.
 */
#include "Server/Source/clients/TGatewayTransactionList.h"

#include <algorithm>

namespace server {

size_t TGatewayTransactionList::FindInsertPosition(std::string_view id) const
{
    const auto it = std::lower_bound(items_.begin(), items_.end(), id,
                                     [](const auto& item, std::string_view key) { return item->TransactionId < key; });
    return static_cast<size_t>(it - items_.begin());
}

int TGatewayTransactionList::IndexOf(std::string_view id) const
{
    const size_t at = FindInsertPosition(id);
    // The search may stop at the end or at a greater identifier, so the bounds test comes first.
    // With "A" and "C" stored, "B" stops at index 1 and gives -1.
    return at < items_.size() && items_[at]->TransactionId == id ? static_cast<int>(at) : -1;
}

TGatewayTransactionItem* TGatewayTransactionList::Find(std::string_view id) const
{
    const int at = IndexOf(id);
    return at < 0 ? nullptr : items_[static_cast<size_t>(at)].get();
}

TGatewayTransactionItem* TGatewayTransactionList::Add(std::unique_ptr<TGatewayTransactionItem> item)
{
    if (!item) return nullptr;
    const size_t at = FindInsertPosition(item->TransactionId);
    // Insertion moves only the owning pointers, so item addresses handed out earlier stay valid.
    return items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item))->get();
}

bool TGatewayTransactionList::Remove(std::string_view id)
{
    const int at = IndexOf(id);
    if (at < 0) return false;
    items_.erase(items_.begin() + at);
    return true;
}

}  // namespace server
