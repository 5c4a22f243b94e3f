// The confirmations and failures of the requests no other routine answers:
// the server information, the operator's ready and not-ready requests, the
// queue emergency state, the device's call deallocation, the retrieve of
// the last transferred call, the retrieve, answer and clear of a call, and
// the assign-state, delete-queued-data, forced-authorisation and
// client-matter code and route requests. A confirmation clears the slot; a failure clears it and shows
// its text through the deferred message box (some only while the operator
// has a call, the retrieve, answer and clear only while the remembered call
// is still there in the state asked for).
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <functional>

namespace console {

class TRequestAnswers {
public:
    explicit TRequestAnswers(TConsoleContext& ctx) : ctx_(ctx) {}

    // Closes the unavailable dialog when it is shown.
    std::function<void()> CloseUnavailableForm;
    // Bound by the window's routines (checked at start-up).
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(CloseUnavailableForm)}; }

    // False when the identifier is none of these requests'.
    bool ProcessConfirmation(uint32_t invoke);
    bool ProcessFailure(uint32_t invoke, int32_t reasonCode);

private:
    void Log(const std::string& text);
    int CurrentCalls() const;
    // The call check of the retrieve (status 3), answer (type 1, status 1)
    // and clear (any): whether its message is shown.
    bool CallCheck(bool retrieve, int32_t type, int32_t status);

    TConsoleContext& ctx_;
};

}  // namespace console
