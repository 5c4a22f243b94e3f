// LinkRouteProperties: turns a configured destination (a kind code and a
// text) into a live route destination of the router for an owner queue, and
// says whether the target is acceptable. Used by the start-up's activation
// of the configuration and by the administration requests that change
// destinations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

class TBaseQueue;
class TICDEnvironment;
class TRouteDestination;

// The results: 0 accepted; 2 unusable queue; 3 device accepted but not
// registered at the CT link; 4 unusable agent; 5 no destination; 6 media
// mismatch.
enum TLinkRouteResult : uint8_t {
    lrrAccepted = 0,
    lrrBadQueue = 2,
    lrrUnregisteredDevice = 3,
    lrrBadAgent = 4,
    lrrNoDestination = 5,
    lrrMediaMismatch = 6,
};

struct TLinkRouteContext {
    TICDEnvironment& Router;
    // The step reached, for the exception report; may be nullptr.
    std::atomic<int32_t>* DebugStep = nullptr;
    // The main-process trace (nothing when unset).
    std::function<void(std::initializer_list<std::string_view>)> Trace;
};

// owner: the router queue the destination belongs to, or nullptr (the
// owner checks are skipped). destination: filled on results 0 and 3;
// nullptr only checks. kind: "RDEV", "RQUE", "RAGT", "RVOC", "RNONE". The
// configuration is the router's static details. Never throws.
uint8_t LinkRouteProperties(const TLinkRouteContext& context, TBaseQueue* owner, TRouteDestination* destination,
                            std::string_view kind, std::string_view text);

// The kind code of a destination type number of the client protocol: 1
// "RNONE", 2 "RDEV", 3 "RQUE", 4 "RAGT"; any other number "".
const char* DestinationKindCode(int32_t type);

}  // namespace server
