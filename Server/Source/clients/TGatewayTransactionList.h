// TGatewayTransactionItem and TGatewayTransactionList: the web call
// transactions of gateway modules, one item per transaction identifier (the
// PD text of the gateway's call make records), kept sorted ascending by
// identifier with a case-sensitive byte comparison.
//
// The list owns its items. It has no lock of its own: its owner
// (TGatewayTransactionObject) guards every use with its lock. Fires no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// Status of a transaction.
inline constexpr int32_t gtsOpen = 1;       // the call is being routed
inline constexpr int32_t gtsCompleted = 2;  // an outcome is known

struct TGatewayTransactionItem {
    std::string TransactionId;
    int32_t Status = gtsOpen;
    int32_t Outcome = 1;   // 1 or 2, as the router reported it
    int32_t InvokeId = 0;  // of the outcome record sent and not yet answered; 0 none
};

class TGatewayTransactionList {
public:
    // Index of an equal identifier, else of the first greater one, else
    // Count() (append).
    size_t FindInsertPosition(std::string_view id) const;
    // Index of the identifier, or -1.
    int IndexOf(std::string_view id) const;
    TGatewayTransactionItem* Find(std::string_view id) const;
    // Inserts at its sorted position (before an equal identifier) and returns
    // the item, which the list now owns.
    TGatewayTransactionItem* Add(std::unique_ptr<TGatewayTransactionItem> item);
    // Removes and frees the item of that identifier; false when absent.
    bool Remove(std::string_view id);
    void Clear() { items_.clear(); }

    size_t Count() const { return items_.size(); }
    TGatewayTransactionItem* Items(size_t index) const { return items_[index].get(); }

private:
    std::vector<std::unique_ptr<TGatewayTransactionItem>> items_;
};

}  // namespace server
