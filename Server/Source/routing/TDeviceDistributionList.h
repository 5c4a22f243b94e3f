// The routing engine's pool of the devices of one resource group, from which
// it allocates a free device.
//
// Only the seed of the routing engine's device pools: a resource group owns
// its pool (and so frees it) and an allocation refers to the pool that holds
// its device; the routing engine creates the pools, sets those references and
// gives this class its content. Derived pools are freed through this base.
#pragma once

namespace server {

class TDeviceDistributionList {
public:
    TDeviceDistributionList() = default;
    TDeviceDistributionList(const TDeviceDistributionList&) = delete;
    TDeviceDistributionList& operator=(const TDeviceDistributionList&) = delete;
    virtual ~TDeviceDistributionList() = default;
};

}  // namespace server
