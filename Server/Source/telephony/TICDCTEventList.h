// TICDCTEventList: the call-control requests that the CTI driver accepted and
// that still wait for their confirmation, ordered by invoke identifier.
//
// Owns its items. Thread-safe: its own lock is held only inside AddRequest,
// ExtractRequest, Count and Clear (a leaf lock: nothing else is taken while
// it is held), so of the confirmation and the time-out exactly one obtains an
// item. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Server/Source/telephony/TICDCTEventItem.h"

namespace server {

// The response time-out from the setting "CT Response Timeout Delay": a value
// of 0 or less, or above 60000, gives 15000 ms.
int32_t CTResponseTimeout(int32_t configuredMs);

class TICDCTEventList {
public:
    TICDCTEventList() = default;
    TICDCTEventList(const TICDCTEventList&) = delete;
    TICDCTEventList& operator=(const TICDCTEventList&) = delete;

    // Files the item at its place. An item already filed under the same
    // invoke identifier is taken out and handed back, so that the caller can
    // stop its timer and answer its client; nullptr otherwise. A nil item is
    // ignored.
    std::unique_ptr<TICDCTEventItem> AddRequest(std::unique_ptr<TICDCTEventItem> item);
    // Takes the item of that invoke identifier out; nullptr when none.
    std::unique_ptr<TICDCTEventItem> ExtractRequest(int32_t invokeId);
    std::unique_ptr<TICDCTEventItem> TakeRequest(int32_t invokeId) { return ExtractRequest(invokeId); }
    size_t Count() const;
    // Frees every item.
    void Clear();

    // Calls visit(request) for each request in invoke order, under the
    // list's lock; visit reads only and takes no lock.
    template <class TVisit>
    void ForEachRequest(TVisit visit) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& item : items_) visit(static_cast<const TICDCTEventItem&>(*item));
    }

private:
    // Index of the first item whose invoke id is not below `invokeId`.
    size_t LowerBound(int32_t invokeId) const;

    mutable std::mutex lock_;  // never held while another is taken
    std::vector<std::unique_ptr<TICDCTEventItem>> items_;
};

}  // namespace server
