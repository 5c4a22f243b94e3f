// The console's reaction to one line event of the CTI driver for the
// operator's own device, when the console controls the telephone itself
// ("Server Based Call Control" NO). GP_ProcessCTCallEvent pairs the driver's
// call id with the server's call (the server's events are handled by
// TIPCallEvents, whose transfer state it shares), keeps the consultation
// links, answers calls automatically, frees a call once both sides have
// ended it, and shows the call in the current-calls list.
//
// Main thread only; the whole event runs under the call-event lock.
#pragma once

#include "common/SeamMembers.h"
#include "common/platform/cti/ITTSAPI.h"
#include "common/platform/cti/ttapi.h"
#include "console/events/IPCallEvents.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace console {

// The trace of one driver call event, as the call event processing writes
// it first ("PT:", "ET:", "D:", "CID:" ... "EC:").
std::string CTCallEventFields(const TTAPILineEvent& event);

// One call-control request to the CTI driver (ctx.CTDriver): `log` gets
// the request's text before ("TMakeCall(2001,2002)") and "<name> - " with
// the driver's result text after. A result of 0 or more (done, or the
// invoke id of a request on its way) is success; without a driver nothing
// is sent and the result is -1.
int32_t GP_CTRequest(TConsoleContext& ctx, const std::function<void(const std::string& fields)>& log,
                     const std::string& request, const std::function<int32_t(common::ITTSAPI&)>& send);

class TCTCallEvents {
public:
    // `ip`: the server side's call events, whose transfer state (the held
    // call, the busy consultation, the blind transfer mark), call lines
    // and group pickup mark the driver's events share.
    TCTCallEvents(TConsoleContext& ctx, TIPCallEvents& ip);

    void GP_ProcessCTCallEvent(const TTAPILineEvent& event);

    // Driver mode, the selected line `index` of the current-calls list:
    // a line without a call, or whose call one side has ended, that the
    // driver does not know, or that the server does not know while it has
    // neither failed nor gone off hook, is stale: the line goes, and its
    // call with it. Returns whether the line was removed.
    bool CheckValidCall(TCallListBox& list, int index);

    // What the last event did, for the window: the dial box text it leaves
    // (a failed call's caption; empty when a call went on hook, which also
    // forgets the internal device dialled; none: the box is left alone).
    std::optional<std::string> DialBoxText;
    bool DialledDeviceForgotten = false;
    // The driver's id of the call of the last event.
    int32_t LastCallID = -1;

    // Closes the hold form (as cancelled) when it shows; bound by the main
    // window.
    std::function<void()> CloseHoldForm;
    // The hooks the window binds (checked at start-up in driver mode).
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(CloseHoldForm)}; }

private:
    void Log(const std::string& fields);
    TCallObject* Match(const TTAPILineEvent& e);
    // Returns true when the event ends the processing (no screen update).
    bool OnHook(TCallObject* call, const TTAPILineEvent& e);
    void Failed(TCallObject* call, const TTAPILineEvent& e);
    void Conference(TCallObject* call, int32_t cause);
    void Link(TCallObject* a, TCallObject* b);
    void ShowPhoneInService();
    void Post(uint32_t message, intptr_t w, intptr_t l);
    void UpdateScreen(TCallObject* call);
    // The call's line, found by the server's id, follows the id the call
    // has now (a driver call shown before the server's side was known).
    void SyncLine(TCallObject* call);

    TConsoleContext& ctx_;
    TIPCallEvents& ip_;
};

}  // namespace console
