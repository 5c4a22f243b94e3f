// TResourcePool: the nine device pools of one resource group (or of all
// resources): created with the pool and freed with it, in this order.
#pragma once

#include <array>
#include <memory>

#include "Server/Source/routing/TDeviceDistributionList.h"

namespace server {

class TResourcePool {
public:
    enum TPoolKind { PreGateway, Gateway, GatewayVoiceEnabled, Voice, Service, Park, Trunk, VoiceMail, Unknown, PoolCount };

    explicit TResourcePool(TICDEnvironment* environment)
    {
        for (auto& p : pools_) p = std::make_unique<TDeviceDistributionList>(environment);
    }

    TDeviceDistributionList& Pool(TPoolKind kind) { return *pools_[kind]; }
    // "PreGateway", "Gateway", "Gateway/Voice Enabled", ..., "Unknown".
    static const char* PoolName(TPoolKind kind);

private:
    std::array<std::unique_ptr<TDeviceDistributionList>, PoolCount> pools_;
};

}  // namespace server
