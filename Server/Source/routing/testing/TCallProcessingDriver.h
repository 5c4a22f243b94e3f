// TCallProcessingDriver: plays the CT link's call processing for the
// engine's tests, until the CT link's own call tracking takes its place.
// For each device event it finds the call (creating it, with its call
// index, when new), connects it at the device, records the event code,
// then either runs the queue rules with the event as the CT event context
// (a call no queue holds yet) or posts teCallEvent (a queue or held call).
// A hang-up ends the connection; a call with no connection left leaves the
// call list and is deleted offline.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server::testing {

struct TPartyNumbers {
    std::string CLI;
    std::string DDI;
    std::string OriginalDDI;
    std::string IDevice;
    std::string Caller;
    int32_t CallerKind = 0;
    int32_t Cause = 0;
    bool Internal = false;  // the call information's internal flag for a new call
};

class TCallProcessingDriver {
public:
    explicit TCallProcessingDriver(TRoutingFixture& fixture) : fixture_(fixture) {}

    // One device event, under the routing lock; the call (nullptr when a
    // hang-up named an unknown call).
    TICDCallItem* Event(const std::string& device, int32_t callId, int32_t code, const TPartyNumbers& parties = {});

private:
    TRoutingFixture& fixture_;
};

}  // namespace server::testing
