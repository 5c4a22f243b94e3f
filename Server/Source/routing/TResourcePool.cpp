/*
 * Turns a pool kind into its fixed text, empty when out of range.
 */
#include "Server/Source/routing/TResourcePool.h"

namespace server {

const char* TResourcePool::PoolName(TPoolKind kind)
{
    // Indexed by kind, so the texts must stay in TPoolKind's order.
    static constexpr const char* names[PoolCount] = {"PreGateway", "Gateway", "Gateway/Voice Enabled", "Voice",
                                                     "Service",    "Park",    "Trunk",  "VoiceMail", "Unknown"};
    return (kind >= 0 && kind < PoolCount) ? names[kind] : "";
}

}  // namespace server
