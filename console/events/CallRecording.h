// The recording of the operator's current call: the server's answer to the
// record request, and the Record action's state while the selected call is
// being recorded (the action stays disabled and its picture flashes).
// The line of the recorded call carries the mark; the line goes with the
// call, so the mark does too. Main thread only.
#pragma once

#include "console/events/ActionStates.h"
#include "console/model/TCallListBox.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>

namespace console {

class TCallRecording {
public:
    TCallRecording(TConsoleContext& ctx, TCallListBox& currentCallList, IActionWindow& actions)
        : ctx_(ctx), current_(currentCallList), actions_(actions)
    {
    }

    // False when the identifier is not the record request's. A confirmed
    // recording marks the line of the call asked about, disables the
    // action and starts the flashing; a refused one shows its text while
    // the operator has a call.
    bool ProcessConfirmation(uint32_t invoke);
    bool ProcessFailure(uint32_t invoke, int32_t reasonCode);

    // After the call actions were set: with the selected current call
    // marked, connected and no page message, the action is disabled and
    // flashes; otherwise the action's still picture is back.
    void ProcessCallRecordingState();

private:
    TCallDisplayObject* LineOf(int32_t callId) const;
    TCallDisplayObject* SelectedLine() const;

    TConsoleContext& ctx_;
    TCallListBox& current_;
    IActionWindow& actions_;
};

}  // namespace console
