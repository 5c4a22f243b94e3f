// The console's reaction to one call event from the server (agent event 5):
// GP_ProcessIPCallEvent finds or makes the console's record of the call,
// merges the event and its labelled data into it, keeps it in the one list
// that owns it (a queue, the service queue or the matching list), frees it
// when the call ends, and posts the actions that need the main window as
// messages (never runs them inside the event). GP_UpdateCallObject copies
// the event's fields into a call; the driver side uses it too.
//
// The event is the session's current call properties. Main thread only; the
// whole event runs under the call-event lock.
#pragma once

#include "common/SeamMembers.h"
#include "console/events/CallLists.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"
#include "console/model/direct/TDBSearchThread.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace console {

class TDeviceLists;

// Main-window messages of the call events.
inline constexpr uint32_t WM_RETRIEVECALL = 1025;
inline constexpr uint32_t WM_ANSWERCALL = 1030;
inline constexpr uint32_t WM_USERRECALL = 1034;
inline constexpr uint32_t WM_CALLTONECHANGE = 1035;
inline constexpr uint32_t WM_ASSIGNCALLSTATE = 1037;
inline constexpr uint32_t WM_PARKNPAGE = 1038;
inline constexpr uint32_t WM_PROCESSPAGERESPONSE = 1039;
inline constexpr int32_t ICDNCS_CONNECTCALL = 2;

// CallData marks of a queued call's final information.
inline constexpr int32_t QCIFINISH_KEY = 2147483647;

class TDirectory;

class TIPCallEvents {
public:
    TIPCallEvents(TConsoleContext& ctx, TICDAgent& agent);

    void GP_ProcessIPCallEvent();
    // ipSide false: only the driver id. ipSide true: the server id and the
    // event's fields.
    void GP_UpdateCallObject(TCallObject& call, bool ipSide, int32_t id);

    // The held call of a consultation transfer, and the one whose
    // consultation failed busy.
    TCallObject* G_TransferObj = nullptr;
    TCallObject* G_BusyTransferObj = nullptr;
    bool G_BlindXFerPending = false;
    int32_t G_LastTransferredCallID = -1;
    // Set by a confirmed group pickup; the next alerting call is answered.
    bool GroupPickupConfirmed = false;
    // What the last event did, for the window and the tests: the dial box
    // text it leaves (the caption of a failed call, empty when a current
    // call ended; none: the box is left alone), and whether a current call
    // ended (the dialled internal device is then forgotten).
    std::optional<std::string> DialBoxText;
    bool CurrentCallEnded = false;
    // The call lines on screen (the main window's); none: no line is shown.
    TCallLists* Lists = nullptr;
    // The directory whose call filters give a ringing call its salutation;
    // none: no salutation is shown.
    const TDirectory* Directory = nullptr;
    // A ringing call's page reply, or one that a call or service queue item
    // is told about later, is offered (the phone routines'), and a call
    // ends: what shows it closes. Empty: nothing to do.
    std::function<void(const TCallObject*)> ShowPageReply;
    std::function<void(int32_t ipCallId)> CallEnding;
    // Adds a queue data item to a call on a queue: the call commands'
    // request, which the routines bind.
    std::function<void(int32_t ipCallId, const std::string& label, const std::string& queueRef,
                       const std::string& data)>
        AddQueueData;
    // A data packet the call has read is removed at the server when the
    // call's state asks for it: the phone routines' clear-down.
    std::function<void(TCallObject* call, const std::string& label)> ClearDownCallData;
    // Deletes a packet from the call on the service queue (the automatic
    // camp-on's): the phone routines' request.
    std::function<void(TCallObject* call, const std::string& label, const std::string& queueRef)>
        DeleteQueuedCallPacket;
    // Fills the summary of the contact who has a number; false (summary
    // empty) when none has: the console's one number lookup, which the
    // window binds to its directory. A page reply's call is named after the
    // phone that replied, and a call on its way to a number without a name
    // yet takes that contact's name and e-mail address.
    std::function<bool(TSummaryContactDetails& summary, const std::string& number)> PopulateSummaryContactDetails;
    // The hooks the window binds (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(ShowPageReply),          BRENVO_SEAM(CallEnding),
                BRENVO_SEAM(AddQueueData),           BRENVO_SEAM(ClearDownCallData),
                BRENVO_SEAM(DeleteQueuedCallPacket), BRENVO_SEAM(PopulateSummaryContactDetails)};
    }
    // The hunt devices of the download: an operator's internal call to one
    // is marked (its line shows no dialled number). None: no call is.
    TDeviceLists* Devices = nullptr;

private:
    void Log(const std::string& fields);
    TCallObject* Match(const TICDAgentProperties& p, std::string& kind);
    void ReadPackets(TCallObject& call, const TICDAgentProperties& p);
    // The page a call carries and the reply to it (other labels: nothing).
    void ReadPagePacket(TCallObject& call, const std::string& label, const std::string& data);
    // The labels removed at the server once read.
    static bool ClearedDownOnRead(const std::string& label);
    // The camp-on of a busy recall the operator armed, once per call.
    void AutomaticCampon(TCallObject& call, const TICDAgentProperties& p);
    // After the packets of the operator's own service queue call: what it
    // waits there for is completed once (WM_COMPLETECALL).
    void EndOfPackets(TCallObject& call, const TICDAgentProperties& p);
    // The contact's name of a number (empty: none, or no lookup bound).
    std::string SummaryName(const std::string& number);
    // A call on its way to a number, not named yet, takes the name and
    // e-mail address of the contact who has that number.
    void NameTransferTarget(TCallObject& call);
    // Returns true when the event ended the call (no screen update).
    bool ProcessStatus(TCallObject* call, int32_t previous, const TICDAgentProperties& p);
    // The steps of ProcessStatus for one call status each.
    void ConferenceState(TCallObject* call, const TICDAgentProperties& p);
    void StatusAlerting(TCallObject* call, const TICDAgentProperties& p, bool serverControl);
    void StatusConnected(TCallObject* call, int32_t previous, const TICDAgentProperties& p, bool serverControl);
    void StatusHeld(TCallObject* call, const TICDAgentProperties& p, bool serverControl);
    void StatusInformation(TCallObject* call, const TICDAgentProperties& p);
    void StatusFailed(TCallObject* call, const TICDAgentProperties& p);
    void EndCall(TCallObject* call, const TICDAgentProperties& p);
    void Link(TCallObject* a, TCallObject* b);
    // The ring and beep timers after a call ended.
    void Sounds(bool currentEnded);
    // The call's line shown, added or taken away after the event.
    void UpdateScreen(TCallObject* call);
    bool QueueShown(const TCallObject& call) const;
    void ShowPhoneInService();
    void Post(uint32_t message, intptr_t w, intptr_t l);
    bool ServerCallControl() const;
    std::string ServiceQueueRef() const;

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    // The queued call's park device entry is to be added or updated.
    bool parkUpkeep_ = false;
};

}  // namespace console
