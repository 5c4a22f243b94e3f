/*
 * Decides which of the console window's actions are enabled, visible, checked or hinted, from a
 * snapshot of the window's state. A pass reads window_.Inputs() once, switches its actions off and
 * then turns on those that the selected call, held call, parked device, directory entry or speed
 * dial allows. The toolbar pass also runs the calls-in-progress pass, which can be run by itself
 * too. Several passes write the same actions, such as CallControlTransferAction, so the pass that
 * ran last decides their state. Nothing is remembered here between passes, so a change in the
 * calls or the selection shows only after the matching pass runs again.
 */
#include "console/events/ActionStates.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TParkDevices.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>

namespace console {

namespace {

// Several of these share a number but belong to different fields, so they are not interchangeable:
// 3 is kHeld in CallStatus, kInbound in CallCategory and kRingingIn in a device snapshot's
// CallState. In the same way 2 is kConnected in CallStatus but kOutboundType in CallType, while
// kPagingCall is compared with CallInstance and kRecall with CallData.
constexpr int32_t kAlerting = 1, kConnected = 2, kHeld = 3, kOriginated = 10;  // ICDAC_STATUS_
constexpr int32_t kInbound = 3;                                                // ICDAC_CATEGORY_INBOUND
constexpr int32_t kOutboundType = 2;
constexpr int32_t kPagingCall = 4;
constexpr int32_t kRecall = 27;  // EC_RECALL
constexpr int32_t kRingingIn = 3;  // DEVT_RINGINGIN

// Strips blanks, tabs and line ends from both ends and keeps those inside: " 20 01 " has first = 1
// and last = 5, so 5 characters, "20 01", remain.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space has no first character to keep; without this return, substr
    // would be given npos and throw.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool Blank(const std::string& text) { return Trimmed(text).empty(); }

// Keeps only what a phone can dial, so numbers written differently compare equal: "47-11" and
// "4711" both give "4711". A leading + is dropped as well, and text without digits, # or *, such
// as "Busy", gives an empty string, which callers read as no number.
std::string DialDigits(const std::string& text)
{
    std::string out;
    for (char c : Trimmed(text))
        if ((c >= '0' && c <= '9') || c == '#' || c == '*') out += c;
    return out;
}

// True for either side of a conference, the controlling call or a party. The toggle and transfer
// rules use it to keep conference calls out of actions meant for a plain pair of calls.
bool ConferenceMember(const TCallObject& call) { return call.GetConferenceParty() || call.ConferenceController; }

}  // namespace

// Logs the failure and lets the caller return normally, so an error while setting states does not
// reach the window's event handling. Actions already set by the interrupted pass keep their new
// state; there is no rollback.
void TActionStates::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(routine) + "," + Quoted(e.what()));
}

// ---- call-control actions ----

void TActionStates::GP_SetupToolButtonState(const TDirectoryEntryFacts* entry)
{
    try {
        ToolButtons(window_.Inputs(), entry);
    } catch (const std::exception& e) {
        Exception("GP_SetupToolButtonState", e);
    }
}

// Works from general to particular: everything off, then what depends on the session and the held
// calls, then what the selected current call adds. The entry may be null when no directory entry
// is selected.
void TActionStates::ToolButtons(const TActionInputs& in, const TDirectoryEntryFacts* entry)
{
    const TStringConstants& t = ctx_.Texts;
    // Starting from off means the rules below need only say when an action is allowed. An action
    // added to those rules must be listed here too, or it stays on after its condition has passed.
    for (const char* action :
         {"CallControlAnswerAction", "CallControlClearAction", "CallControlTransferAction", "CallControlRetrieveAction",
          "CallControlToggleAction", "CallControlReEstablishAction", "CallControlHoldWithNotesAction",
          "CallControlHoldAction", "ContactsPropertiesAction", "CallControlStartConferenceAction",
          "CallControlConferenceAction", "CallControlCamponAction", "CallControlRecordAction", "CallControlParkAction",
          "CallControlPageAction", "ContactsSendEMailAction", "ViewPageResponseAction", "RetractLastPageMsgAction",
          "PersonalCallParkAction"})
        Enable(action, false);
    Enable("ShowParkDevicesPopupMenuItem", in.LoggedOn);
    EnableVisible("RetractLastPageMsgAction", !ctx_.G_InvokeIDs.LastPageRef.empty());

    // Has to run before the selected call is looked at: it switches CallControlReEstablishAction
    // and ViewPageResponseAction off, and may do so with CallControlClearAction, which would undo
    // what the call's own rules turn on below.
    CallsInProgress(in);
    // The record flashing is decided by the recording state at the end
    // (RefreshDependentStates): switched off here, it would restart its
    // period at every recount and never flash.

    if (in.InternalDirectoryVisible ? in.InternalHasSelection : in.ExternalDirectoryVisible && in.ExternalHasSelection)
        Enable("ContactsPropertiesAction");
    // A page can be started with no current call, or for a caller held for transfer whose
    // consultation met a busy extension. The selected call's rules below add further cases.
    if (in.LoggedOn && ((in.TransferObj && in.BusyTransferObj) || in.CurrentCalls.empty()))
        EnableVisible("CallControlPageAction");

    const int lines = static_cast<int>(in.CurrentCalls.size());
    TCallObject* call = nullptr;
    // A held call or parked device takes over from the current call only when its list is active
    // and something is selected in it. With the hold list active but nothing selected there, the
    // selected current call still counts.
    const bool listInCharge =
        !((in.Active == TActiveControl::acHoldQueueList && in.SelectedHeldCall) ||
          (in.Active == TActiveControl::acParkedDevicesList && in.SelectedParkDevice));
    // An index outside the list, such as -1 or 2 with two lines, leaves call null, and then no
    // rule for a current call applies.
    if (in.SelectedCurrent >= 0 && in.SelectedCurrent < lines && listInCharge)
        call = in.CurrentCalls[static_cast<size_t>(in.SelectedCurrent)];
    if (call) {
        if (call->PageResponse && call->PageResponse->HasNewReply(t)) EnableVisible("ViewPageResponseAction");
        if (call->CallInstance == kPagingCall) {
            Enable("CallControlClearAction");
            Enable("CallControlReEstablishAction");
            EnableVisible("CallControlPageAction");
        } else {
            if (lines == 1 && call->CallStatus == kConnected) EnableVisible("CallControlPageAction");
            // The other party's number is in CLI for an inbound call and in DDI otherwise; without
            // it there is nothing to look the contact up by.
            if (!Blank(call->CallCategory == kInbound ? call->CLI : call->DDI)) Enable("ContactsPropertiesAction");
            if (!Blank(call->CallForEMail)) Enable("ContactsSendEMailAction");
            // A failed call can only be cleared, unless a caller is waiting on a busy
            // consultation. With a caller held and the consultation to 2001 failed as busy,
            // selecting the failed line therefore offers Clear, Campon and Page.
            if (call->CallFailed) {
                Enable("CallControlClearAction");
                if (in.BusyTransferObj) {
                    EnableVisible("CallControlCamponAction");
                    EnableVisible("CallControlPageAction");
                }
            } else {
                TCallObject* transfer = in.TransferObj;
                // Clear for a call that is still going out. While a transfer is pending the held
                // side is left out, so the waiting caller is not cleared by mistake; with no
                // transfer pending, conference members are left out instead.
                if (call->LastDeviceEvent == 2 || call->CallStatus == kOriginated || call->Ringingout) {
                    if (transfer ? call->CallStatus != kHeld : !ConferenceMember(*call))
                        Enable("CallControlClearAction");
                }
                // In a conference, Clear is offered on the controller's line once its linked call
                // has joined as a party, and on another outbound line that is still alerting.
                if (transfer && transfer->ConferenceController) {
                    if (call->ConferenceController && transfer->LinkCall && transfer->LinkCall->GetConferenceParty())
                        Enable("CallControlClearAction");
                    if (call != transfer && call->CallStatus == kAlerting && call->CallType == kOutboundType)
                        Enable("CallControlClearAction");
                }
                // Toggle swaps the two linked calls, so exactly one must be held and the other
                // connected, in either order. Two held calls, or a consultation that is still
                // alerting, do not qualify.
                if (transfer && transfer->LinkCall) {
                    const TCallObject& a = *transfer;
                    const TCallObject& b = *transfer->LinkCall;
                    const bool heldAndConnected = (a.CallStatus == kHeld && b.CallStatus == kConnected) ||
                                                  (a.CallStatus == kConnected && b.CallStatus == kHeld);
                    if (heldAndConnected && !ConferenceMember(a) && !ConferenceMember(b))
                        Enable("CallControlToggleAction");
                }
                // An incoming alerting call can be answered unless another line is connected: with
                // one line connected and a second alerting, Answer stays off. While a consultation
                // is alerting, Transfer is already allowed, so the operator need not wait for the
                // answer.
                if (call->CallStatus == kAlerting) {
                    const bool otherConnected = std::any_of(in.CurrentCalls.begin(), in.CurrentCalls.end(),
                                                            [call](const TCallObject* other) {
                                                                return other && other != call &&
                                                                       other->CallStatus == kConnected;
                                                            });
                    if (!call->Ringingout && (lines == 1 || !otherConnected)) Enable("CallControlAnswerAction");
                    if (transfer && !transfer->ConferenceController) Enable("CallControlTransferAction");
                } else if (call->CallStatus == kConnected) {
                    if (call == in.BusyTransferObj) EnableVisible("CallControlCamponAction");
                    // With no transfer pending this is an ordinary conversation. Holding, parking
                    // and starting a conference also require it to be the sole line.
                    if (!transfer) {
                        if (!call->GetConferenceParty()) Enable("CallControlClearAction");
                        if (in.RecordingAvailable) Enable("CallControlRecordAction");
                        if (lines == 1) {
                            EnableVisible("CallControlHoldWithNotesAction");
                            Enable("CallControlHoldAction");
                            const bool busyPark = in.Active == TActiveControl::acParkedDevicesList &&
                                                  in.SelectedParkDevice && in.SelectedParkDevice->State != 1;
                            EnableVisible("CallControlParkAction", !busyPark);
                            EnableVisible("PersonalCallParkAction", entry && entry->InternalContact);
                            // A conference needs someone to invite, looked for in turn: digits in
                            // the dialling box, then the extension the call is for while the call
                            // list or dialling box is active, then a selected external contact or
                            // a directory entry that is on hook or diverted. A box showing "Busy"
                            // has no digits, so the search goes on to the next source.
                            bool conference = !DialDigits(in.DialingBox).empty();
                            if (!conference)
                                conference = (in.Active == TActiveControl::acCurrentCallList ||
                                              in.Active == TActiveControl::acDialingBox) &&
                                             !Blank(call->CallForExt);
                            if (!conference)
                                conference = (in.ExternalDirectoryVisible && in.ExternalHasSelection) ||
                                             (entry && (entry->DeviceStateText == t.strDS_ONHOOK ||
                                                        entry->DeviceStateText == t.strDS_DIVERTED));
                            Enable("CallControlStartConferenceAction", conference);
                        }
                    } else {
                        // During a conference set-up a connected call that has not joined yet can
                        // be added. Transfer instead needs the consultation's own line, marked by
                        // EnquiryCall, and a transfer that is not controlling a conference.
                        if ((transfer->ConferenceController || transfer->ConferenceXFer) && !ConferenceMember(*call))
                            Enable("CallControlConferenceAction");
                        if (call->EnquiryCall && !transfer->ConferenceController) Enable("CallControlTransferAction");
                    }
                } else if (call->CallStatus == kHeld) {
                    // A held call can be picked up again as long as no consultation is linked to
                    // it; once one is, the toggle rule above covers the pair when the other side
                    // is connected.
                    if (!transfer || !transfer->LinkCall) Enable("CallControlAnswerAction");
                }
                // Re-establish repeats what was first tried for the caller, so the call must be a
                // recall or carry a page group, extension or transfer number. It must also have
                // instigation data, be connected or alerting, and have no transfer pending.
                const bool reason = call->CallData == kRecall || !call->PageForGroup.empty() ||
                                    !call->CallForExt.empty() || !call->XFerToDialledNo.empty();
                const std::string& invalid = t.strINVALID_CAPTION;
                // Tests whether RevertStatus begins with the invalid caption. The check for an
                // empty caption matters: an empty prefix matches every text and would switch
                // Re-establish off for every call.
                const bool invalidRevert = !invalid.empty() && call->RevertStatus.compare(0, invalid.size(), invalid) == 0;
                if (reason && !call->InstigationData.empty() && !invalidRevert && !transfer &&
                    (call->CallStatus == kConnected || call->CallStatus == kAlerting))
                    Enable("CallControlReEstablishAction");
            }
        }
    }
    // Runs last, after the actions have their final state, and also when no current call is in
    // charge; call is then null.
    window_.RefreshDependentStates(call);
}

void TActionStates::GP_SetCallsInProgressMenuStatus()
{
    try {
        CallsInProgress(window_.Inputs());
    } catch (const std::exception& e) {
        Exception("GP_SetCallsInProgressMenuStatus", e);
    }
}

// Covers the held and parked calls. Run from the toolbar pass it prepares the ground for the
// current call's rules; run alone it leaves the other call-control actions as they were.
void TActionStates::CallsInProgress(const TActionInputs& in)
{
    const TStringConstants& t = ctx_.Texts;
    const bool parkActive =
        in.Active == TActiveControl::acParkedDevicesList || in.Active == TActiveControl::acLastCallParkedForEdit;
    // The held call is in charge when its list is active, or when there is no current call and no
    // park list or park edit is active. Otherwise a held call that is merely still selected does
    // not offer Clear or Re-establish.
    const bool heldInCharge = (in.CurrentCalls.empty() && !parkActive) || in.Active == TActiveControl::acHoldQueueList;
    for (const char* action : {"CallControlRetrieveAction", "CallControlReEstablishAction", "HoldDetailsAction",
                               "ViewPageResponseAction"})
        Enable(action, false);
    window_.SetVisible("CallsInProgressClear", false);

    if (TCallObject* held = in.SelectedHeldCall) {
        const TXMLMsgResponse* response = held->PageResponse.get();
        EnableVisible("HoldDetailsAction", !response || response->GetReplyText(t).empty());
        // Only a paging call can be cleared from the held calls. For another held call this also
        // switches CallControlClearAction off, which the toolbar pass may turn on again for the
        // current call.
        const bool clearItem = heldInCharge && held->CallInstance == kPagingCall;
        window_.SetVisible("CallsInProgressClear", clearItem);
        Enable("CallControlClearAction", clearItem);
        // Only a recall that this same client queued can be re-established from here, and it needs
        // a transfer number or page group to go back to.
        if (held->CallData == kRecall && held->QueuedBy == in.ClientReference &&
            (!held->XFerToDialledNo.empty() || !held->PageForGroup.empty()) && held->FirstCallCause != 15 &&
            held->ServiceQReason != "Held" && heldInCharge)
            Enable("CallControlReEstablishAction");
        if (response && response->HasNewReply(t) && !response->IsCallAction()) EnableVisible("ViewPageResponseAction");
    }

    const bool anyConnected = std::any_of(in.CurrentCalls.begin(), in.CurrentCalls.end(),
                                          [](const TCallObject* c) { return c && c->CallStatus == kConnected; });
    // Retrieving waits until no line is connected and no transfer is pending. A held call further
    // needs the current list to be empty, whereas a parked call does not: with one alerting line
    // and the park list active, a device in State 2 can be retrieved, but a held call cannot.
    if (!anyConnected && !in.TransferObj) {
        if (in.CurrentCalls.empty() && in.SelectedHeldCall && !parkActive) {
            Enable("CallControlRetrieveAction");
        } else if (parkActive && in.SelectedParkDevice) {
            Enable("CallControlRetrieveAction", in.SelectedParkDevice->State == 2);
        }
        EnableVisible("HoldDetailsAction", in.SelectedHeldCall != nullptr);
    }
}

// ---- directory actions ----

void TActionStates::GP_SetDirectoryMenuStatus(const TDirectoryEntryFacts* entry)
{
    try {
        Directory(window_.Inputs(), entry);
    } catch (const std::exception& e) {
        Exception("GP_SetDirectoryMenuStatus", e);
    }
}

// Sets the directory menu for the selected entry. What can be done with the contact's record
// depends on the entry and the operator's rights; the call actions also depend on the current
// lines and the selected one.
void TActionStates::Directory(const TActionInputs& in, const TDirectoryEntryFacts* entry)
{
    const TStringConstants& t = ctx_.Texts;
    // May be null, so the settings read from it below are tested behind s.
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    for (const char* action :
         {"CallControlCallAction", "CallControlConsultAction", "BlindTransferAction", "ContactsPropertiesAction",
          "CallControlTransferAction", "CallControlBLFAnswerAction", "BLFClearAction",
          "CallControlTransferToVoicemailAction", "ContactsDeleteContactAction", "ContactsRemoveFromBLFAction",
          "ContactsDeleteNumberAction", "ContactsSendEMailAction", "ContactsViewAlternateNumbersAction",
          "ContactsAddNumberToBLFAction", "StatusCallsAction", "StatusMessagesAction", "StatusPresenceAction",
          "ContactsViewMeetingsAction"})
        Enable(action, false);
    EnableVisible("ContactsAddContactAction", in.LoggedOn);
    window_.SetVisible("N10", window_.Visible("RemoveNumberFromBLF1"));

    const int lines = static_cast<int>(in.CurrentCalls.size());
    TCallObject* call = in.SelectedCurrent >= 0 && in.SelectedCurrent < lines
                            ? in.CurrentCalls[static_cast<size_t>(in.SelectedCurrent)]
                            : nullptr;
    // Placed before the check for an entry, because the selected call alone is enough to look up
    // its contact or send an e-mail.
    if (call) {
        if (!Blank(call->CallCategory == kInbound ? call->CLI : call->DDI)) Enable("ContactsPropertiesAction");
        if (!Blank(call->CallForEMail)) Enable("ContactsSendEMailAction");
    }
    if (!entry) return;

    Enable("ContactsPropertiesAction");
    const bool mayDelete = entry->InternalContact ? in.CanDeleteInternalContacts : in.CanDeleteExternalContacts;
    window_.SetVisible("ContactsDeleteContactAction", mayDelete);
    EnableVisible("ContactsDeleteContactAction", !entry->ReadOnlyContact);
    // An entry with a Device can be removed from the BLF and one without can be added, so the two
    // are never offered together. Deleting a number needs at least two of them: with NumberCount 1
    // it stays off, so a contact keeps its last number.
    EnableVisible("ContactsRemoveFromBLFAction", entry->Device && !entry->ReadOnlyNumber);
    EnableVisible("ContactsDeleteNumberAction", entry->NumberCount >= 2 && !entry->ReadOnlyNumber);
    EnableVisible("ContactsAddNumberToBLFAction", !entry->Device && !entry->ReadOnlyNumber);
    if (!Blank(entry->EMail)) Enable("ContactsSendEMailAction");
    EnableVisible("ContactsViewAlternateNumbersAction", entry->HasOtherNumbers);
    if (entry->HasMeeting) Enable("ContactsViewMeetingsAction");
    // One command stands for three actions. An entry with a device is removed from the BLF;
    // without one, its number is deleted when the internal directory is hidden and added to the
    // BLF when it is shown.
    window_.SetRemoveNumberFromBLFAction(entry->Device                     ? "ContactsRemoveFromBLFAction"
                                         : !in.InternalDirectoryVisible ? "ContactsDeleteNumberAction"
                                                                        : "ContactsAddNumberToBLFAction");
    if (entry->Device) Enable("StatusCallsAction");
    EnableVisible("StatusMessagesAction", entry->Device != nullptr);
    EnableVisible("StatusPresenceAction", in.PresenceAvailable);

    const bool callWaiting = s && s->BLFDevicesHaveCallWaiting;
    // A busy entry still counts as reachable if it has a device and the registry says BLF devices
    // have call waiting; without that setting only on hook or diverted will do.
    const bool reachable = entry->DeviceStateText == t.strDS_ONHOOK || entry->DeviceStateText == t.strDS_DIVERTED ||
                           (entry->Device && callWaiting);
    if (lines == 0) {
        if (reachable) Enable("CallControlCallAction");
        // Device and snapshot may both be missing, so they are tested before CallState is read.
        if (entry->Device && entry->Device->ShownSnapShot && entry->Device->ShownSnapShot->CallState == kRingingIn)
            Enable("CallControlBLFAnswerAction");
    }
    if (call) {
        if (s && !s->VoicemailPrefix.empty() && lines == 1 && call->CallInstance != kPagingCall &&
            call->CallStatus == kConnected && entry->NumberType == 1)
            Enable("CallControlTransferToVoicemailAction");
        // The selected line is not an ordinary connected call, so no new consultation is offered.
        // Instead the entry is matched with a line already dialled to it, to clear that line or
        // complete the transfer.
        if (call->CallStatus != kConnected || call->CallInstance == kPagingCall || call->EnquiryCall) {
            const std::string number = Trimmed(entry->Number);
            // The first connected or alerting line whose DDI equals the entry's number decides.
            // With a caller held and 2001 consulted, the entry numbered "2001" matches the
            // consultation and offers Transfer, unless the held call belongs to a conference. Only
            // outer blanks are ignored here, so "20-01" would not match.
            for (const TCallObject* line : in.CurrentCalls) {
                if (!line || (line->CallStatus != kConnected && line->CallStatus != kAlerting)) continue;
                if (Trimmed(line->DDI) != number) continue;
                Enable("BLFClearAction");
                if (in.TransferObj && !ConferenceMember(*in.TransferObj)) Enable("CallControlTransferAction");
                break;
            }
        } else if (reachable) {
            Enable("CallControlConsultAction");
            Enable("BlindTransferAction");
        }
    }
}

// ---- speed dials and filters ----

void TActionStates::GP_SetSpeedDialMenuStatus()
{
    try {
        const TActionInputs in = window_.Inputs();
        Enable("AddSpeedAction", in.LoggedOn);
        Enable("EditSpeedDialAction", in.LoggedOn && in.SpeedDialSelected);
        Enable("DeleteSpeedDialAction", in.LoggedOn && in.SpeedDialSelected);
        // Calling a speed dial needs a free operator; with a current call, the consultation rules
        // below apply instead.
        Enable("CallControlCallAction", in.LoggedOn && in.SpeedDialSelected && in.CurrentCalls.empty());
        for (const char* action : {"CallControlConsultAction", "BlindTransferAction", "CallControlTransferAction"})
            Enable(action, false);
        const int lines = static_cast<int>(in.CurrentCalls.size());
        TCallObject* call = in.SelectedCurrent >= 0 && in.SelectedCurrent < lines
                                ? in.CurrentCalls[static_cast<size_t>(in.SelectedCurrent)]
                                : nullptr;
        if (!in.SpeedDialSelected || !call) return;
        if (call->CallStatus == kConnected && !in.TransferObj) {
            Enable("CallControlConsultAction");
            Enable("BlindTransferAction");
        }
        // Transfer is offered only if the selected consultation went to this very speed dial. Both
        // numbers are reduced to their digits first, so a dial stored as "47 11" matches a DDI of
        // "4711", and the caller must still be on hold.
        if (in.TransferObj && call->EnquiryCall &&
            (call->CallStatus == kConnected || call->CallStatus == kAlerting) &&
            DialDigits(call->DDI) == DialDigits(in.SpeedDialNumber))
            Enable("CallControlTransferAction", in.TransferObj->CallStatus == kHeld);
    } catch (const std::exception& e) {
        Exception("GP_SetSpeedDialMenuStatus", e);
    }
}

void TActionStates::GP_SetFilterButtonStates()
{
    try {
        const TActionInputs in = window_.Inputs();
        const TStringConstants& t = ctx_.Texts;
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        // Without a registry there are no settings to show, so the buttons keep their present
        // state.
        if (!s) return;
        // The buttons show a filter as on only while filtering is possible. Before logon or before
        // the directory groups are loaded they appear unchecked even if INTFilterOn is set; the
        // setting itself is not changed, so the check mark returns with a later pass.
        const bool filters = s->DisplayCallFilterBusyLamp && in.LoggedOn && in.DirGroupsLoaded;
        const bool intFilter = filters && s->INTFilterOn;
        const bool extFilter = filters && s->EXTFilterOn;
        Enable("INTToggleCallFilterAction", filters);
        Enable("EXTToggleCallFilterAction", filters);
        window_.SetChecked("INTToggleCallFilterAction", intFilter);
        window_.SetChecked("EXTToggleCallFilterAction", extFilter);
        if (s->AllowCallParking)
            window_.SetVisible("CallParkViewColleagueAction", in.LoggedOn && !s->OnlyShowCallRelatedParkDevices);
        window_.SetHint("INTToggleCallFilterAction", intFilter ? t.strALL_FILTER_TEXT : t.strCALL_FILTER_TEXT);
        window_.SetHint("EXTToggleCallFilterAction", extFilter ? t.strALL_FILTER_TEXT : t.strCALL_FILTER_TEXT);

        // Searching by contact filter exists only for the "NATIVE" contact source; with another
        // source both buttons are disabled and unchecked whatever FilterSearchOn says.
        const bool contacts = in.LoggedOn && s->GetContactSourceType() == "NATIVE";
        const bool intSearch = contacts && s->InternalSearchColumns.FilterSearchOn;
        const bool extSearch = contacts && s->ExternalSearchColumns.FilterSearchOn;
        Enable("INTToggleContactsAction", contacts);
        Enable("EXTToggleContactsAction", contacts);
        window_.SetChecked("INTToggleContactsAction", intSearch);
        window_.SetChecked("EXTToggleContactsAction", extSearch);
        window_.SetHint("INTToggleContactsAction", intSearch ? t.strALL_SEARCH_TEXT : t.strFILTER_SEARCH_TEXT);
        window_.SetHint("EXTToggleContactsAction", extSearch ? t.strALL_SEARCH_TEXT : t.strFILTER_SEARCH_TEXT);
    } catch (const std::exception& e) {
        Exception("GP_SetFilterButtonStates", e);
    }
}

}  // namespace console
