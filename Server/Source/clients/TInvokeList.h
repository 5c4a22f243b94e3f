// TInvokeList: the completed gateway transactions whose outcome was sent to
// the gateway and not yet acknowledged, sorted ascending by the invoke
// identifier of that sending compared as an unsigned 32-bit number (server
// invoke identifiers run past 2^31 into negative values). It does not own its
// items. No lock of its own: TGatewayTransactionObject guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Server/Source/clients/TGatewayTransactionList.h"

namespace server {

class TInvokeList {
public:
    // Adds the item under its InvokeId (an item already listed is moved).
    void Add(TGatewayTransactionItem* item);
    // Removes and returns the item of that invoke identifier, or nullptr.
    TGatewayTransactionItem* Take(int32_t invokeId);
    void Clear() { items_.clear(); }

    size_t Count() const { return items_.size(); }
    TGatewayTransactionItem* Items(size_t index) const { return items_[index]; }

private:
    std::vector<TGatewayTransactionItem*> items_;
};

}  // namespace server
