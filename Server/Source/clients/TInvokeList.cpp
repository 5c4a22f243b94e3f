#include "Server/Source/clients/TInvokeList.h"

#include <algorithm>

namespace server {

namespace {

uint32_t Key(const TGatewayTransactionItem* item) { return static_cast<uint32_t>(item->InvokeId); }

bool Less(const TGatewayTransactionItem* item, uint32_t key) { return Key(item) < key; }

}  // namespace

void TInvokeList::Add(TGatewayTransactionItem* item)
{
    if (item == nullptr) return;
    // An item sent again is listed once, under its new invoke identifier;
    // an entry under the old one would break the order the search relies on.
    std::erase(items_, item);
    const uint32_t key = Key(item);
    const auto at = std::upper_bound(items_.begin(), items_.end(), key,
                                     [](uint32_t k, const TGatewayTransactionItem* i) { return k < Key(i); });
    items_.insert(at, item);
}

TGatewayTransactionItem* TInvokeList::Take(int32_t invokeId)
{
    const auto key = static_cast<uint32_t>(invokeId);
    const auto it = std::lower_bound(items_.begin(), items_.end(), key, Less);
    if (it == items_.end() || Key(*it) != key) return nullptr;
    TGatewayTransactionItem* item = *it;
    items_.erase(it);
    return item;
}

}  // namespace server
