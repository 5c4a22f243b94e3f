// The redirection data every redirection completion starts with (a
// completion asked for by a client or a phone, and a park pickup).
#pragma once

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

// Completion under way at the call's present device, by transfer and
// consultation only, towards `target` (may be nil), not yet counted there.
inline void BeginRedirectionCompletion(TICDCallItem* call, TRedirectionStatus status, TRedirectionReason reason,
                                       TDeviceQueueItem* target)
{
    call->RouteProcess = rpRedirectionCompletion;
    call->RedirectionStatus = status;
    call->RedirectionDestinationType = rdtDevice;
    call->RedirectionReason = reason;
    call->RedirectionPrimaryDevice = call->Device;
    call->RedirectionOptions = RedirectionOptionBit(roeTransfer) | RedirectionOptionBit(roeConsult);
    call->RedirectionTargetDevice = target;
    call->RedirectionCompletionActive = false;
}

// The name of a camp-on trigger's redirection step ("rseInitial", ...).
const char* StepName(int64_t step);

}  // namespace server
