/*
 * Turns call objects into rows of the console's list boxes and keeps the rows in step as calls
 * arrive, change and end. An add makes a row, fills its texts from the call, and hands it to the
 * list under that list's lock; an update finds the existing row and refills it; a removal takes it
 * out and frees it here. The two display methods also look at each other's lists, because
 * selection, auto answer, the reverted-call tone and minimizing depend on what is still waiting or
 * in progress. Park devices are kept alongside, owned in one container and looked up by number
 * through another.
 */
#include "console/events/CallLists.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TTimeThread.h"
#include "console/model/base/ConsoleText.h"

#include <exception>
#include <mutex>

namespace console {
namespace {

// A value of CallData. Recalled accepts it beside HOLD_TIMEOUT_DATA, while the camp-on test in
// GP_UpdateHeldCallDisplay looks for this value alone.
constexpr int32_t EC_RECALL = 27;

// "(" first non-empty ")".
std::string Bracketed(const std::string& a, const std::string& b)
{
    // With both texts empty the result is "()", so a caller that wants no brackets has to test for
    // that first.
    return "(" + (a.empty() ? b : a) + ")";
}

}  // namespace

TCallLists::TCallLists(TConsoleContext& ctx, ICallListScreen& screen, TCallListBox& callList,
                       TCallListBox& currentCallList, TCallListBox& holdQueueList)
    : CallList(callList), CurrentCallList(currentCallList), HoldQueueList(holdQueueList), ctx_(ctx), screen_(screen)
{
}

void TCallLists::Log(const std::string& tag, const std::string& text)
{
    ctx_.WriteLog(Quoted(tag) + (text.empty() ? "" : "," + text));
}

bool TCallLists::Recalled(const TCallObject& call) const
{
    // Both halves must hold: a recall value in CallData counts only for call categories 1 and 3,
    // so the same value on another category is shown as an ordinary call.
    return (call.CallData == EC_RECALL || call.CallData == HOLD_TIMEOUT_DATA) &&
           (call.CallCategory == 3 || call.CallCategory == 1);
}

bool TCallLists::AutoAnswerTimerOn() const
{
    // A missing timer object reads as "off". GP_UpdateCallDisplay relies on this when it uses
    // G_AppTimer without a further null test after getting true here.
    return ctx_.G_AppTimer && ctx_.G_AppTimer->IsOn(TAppTimer::kAutoAnswer);
}

void TCallLists::StartAutoAnswer()
{
    if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetAutoAnswerTimerOn(true);
}

std::string TCallLists::DeviceName(const std::string& number)
{
    // The answer is kept per number, including the fallback where the number stands in for an
    // empty name, so the screen is asked once per number as long as the entry stays in the map.
    auto it = deviceNames_.find(number);
    if (it != deviceNames_.end()) return it->second;
    std::string name = screen_.SummaryContactName(number);
    if (name.empty()) name = number;
    deviceNames_[number] = name;
    return name;
}

std::string TCallLists::QueuedRecallText(TCallObject& call)
{
    const TStringConstants& t = ctx_.Texts;
    // The first match wins: hold timeout, then a page reply, then an instigating number that is a
    // known internal device. A recalled call that fits none of these, and a call that is not
    // recalled, both fall through to the trimmed instigation data.
    if (Recalled(call)) {
        if (call.CallData == HOLD_TIMEOUT_DATA) {
            return t.strHOLD_TIMEOUT + (call.CallForName.empty() ? " " : "(" + call.CallForName + ")");
        }
        if (call.PageResponse && !call.PageResponse->ReplyType.empty()) {
            return call.PageResponse->GetReplyText(t) + " " + Bracketed(call.CallForName, call.XFerToDisplayNo);
        }
        const std::string instigation = Trim(call.InstigationData);
        if (!instigation.empty() && ctx_.InternalDevices && ctx_.InternalDevices->Find(instigation)) {
            return t.strNO_REPLY + " " + DeviceName(instigation);
        }
    }
    return Trim(call.InstigationData);
}

// Fills the texts of a line in passes, where later passes overwrite earlier ones, so the order of
// the blocks decides what the operator sees. A queued call stops after a short form. The method
// only ever sets hidden to true, so the caller must start it as false.
void TCallLists::LineTexts(TCallObject& call, TCallDisplayObject& line, bool queued, bool& hidden)
{
    const TStringConstants& t = ctx_.Texts;
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();

    // Number and dialled number.
    line.NumberText = call.CLI;
    // A call ringing out shows the number being called instead of the caller's, unless that number
    // is a park or hunt device.
    if (call.Ringingout && !call.DDIIsParkDevice && !call.DDIIsHuntDevice) line.NumberText = call.DDI;
    if (call.ConferenceController && s) line.NumberText = s->UserExt;
    // Without strip-digit processing, or without a registry, the dialled text follows the number
    // on each refresh. With it, text already on the line is kept, and an empty one is filled from
    // the last dialled number, which is why that number is cleared when the current list runs
    // empty.
    if (!(s && s->StripDigitProcessing)) {
        line.DialledText = line.NumberText;
    } else if (line.DialledText.empty() && !G_LastDialledNumber.empty()) {
        line.DialledText = G_LastDialledNumber;
    }
    line.ContactID = call.ContactID;
    line.ContactName = Trim(Trim(call.ContactFirstName) + " " + call.ContactLastName);
    // The company appears in its own column only beside a contact name. With no name it moves into
    // the party text below, so it is not shown twice.
    line.Company = line.ContactName.empty() ? "" : call.ContactCompany;
    line.NotesText = call.HeldNotes;
    line.RouteTag = call.RouteTag;

    const bool recalled = Recalled(call);
    const std::string recallText = QueuedRecallText(call);
    std::string divertedText;
    if (!call.DivertedFrom.empty()) {
        if (ctx_.InternalDevices && ctx_.InternalDevices->Find(call.DivertedFrom)) {
            divertedText = DeviceName(call.DivertedFrom);
        } else if (auto it = ctx_.Colleagues.find(call.DivertedFrom); it != ctx_.Colleagues.end()) {
            divertedText = it->second.Name;
        } else {
            divertedText = call.DivertedFrom;
        }
    }
    std::string party;
    if (!line.ContactName.empty()) {
        party = line.ContactName + " ";
    } else if (!call.ContactCompany.empty()) {
        party = call.ContactCompany + " ";
    }
    // A group name takes over the party text and clears the company. If the screen knows no name
    // for the group, the contact details stay.
    if (!call.PageForGroup.empty()) {
        const std::string group = screen_.PageGroupName(call.PageForGroup);
        if (!group.empty()) {
            party = group;
            line.Company.clear();
        }
    }
    const std::string origin = call.IsInternal() ? t.strCO_INTERNAL : t.strCO_EXTERNAL;

    if (queued) {
        if (screen_.UnavailableFormShowing() && !(s && s->NoTonesWhenUnavailable)) screen_.Beep();
        // A queued call that carries the operator's own extension as its number gets no row; the
        // caller drops the new line when it sees hidden set.
        if (s && Trim(call.CLI) == Trim(s->UserExt)) {
            hidden = true;
            return;
        }
        line.StatusText = origin;
        line.PartyText = party;
        if (!call.DivertedFrom.empty()) line.StateText = t.strDS_DIVERTED + " (" + divertedText + ")";
        return;
    }

    // Other statuses leave StatusText as the line already has it, so on an update an earlier text
    // can remain until one of the later blocks replaces it.
    switch (call.CallStatus) {
    case 1: line.StatusText = call.EnquiryCall ? t.strDS_CALLING : t.strDS_RINGING; break;
    case 2: line.StatusText = t.strDS_TALKING; break;
    case 3: line.StatusText = t.strDS_HELD; break;
    default: break;
    }
    // A recall outranks a diversion, and a diversion outranks a revert status; only one of them
    // reaches StateText. Enquiry calls skip all three.
    if (!call.EnquiryCall) {
        if (recalled) {
            line.StateText = recallText;
        } else if (!call.DivertedFrom.empty()) {
            line.StateText = t.strDS_DIVERTED + " (" + divertedText + ")";
        } else if (!call.RevertStatus.empty()) {
            // The revert status is compared with the same text constants that are shown to the
            // operator, apart from the literal "Campon", so whatever sets it must use those
            // constants. An unmatched value is shown as it stands.
            const std::string& r = call.RevertStatus;
            const std::string forName = call.CallForName.empty() ? call.CallForExt : call.CallForName;
            const std::string named = forName.empty() ? "" : "(" + forName + ")";
            if (r == t.strDS_HELD) {
                line.StateText = t.strDS_RETRIEVED + " " + t.strFROM_HOLD + named;
            } else if (r == t.strFROM_PARK) {
                line.StateText = t.strDS_RETRIEVED + " " + t.strFROM_PARK + named;
            } else if (r == t.strCALL_RECLAIM) {
                line.StateText = t.strCALL_RECLAIM + " " + Bracketed(call.CallForName, call.XFerToDisplayNo);
            } else if (r == "Campon") {
                line.StateText = t.strCAMPON_TEXT + " " + Bracketed(call.CallForName, call.XFerToDisplayNo);
            } else {
                line.StateText = r;
            }
        }
    }
    line.PartyText = origin + " " + party;
    // The controller's row shows the operator's own extension and no party. This has to come
    // before the failure texts, because place() looks at the number as it is after this step.
    if (call.ConferenceController) {
        line.StatusText = t.strDS_CONTROLLER_CONFERENCE;
        line.PartyText.clear();
        line.Company.clear();
        line.NumberText = s ? s->UserExt : "";
    } else if (call.GetConferenceParty()) {
        line.StatusText = t.strDS_CONFERENCE;
    }
    // A busy or failure text goes beside the number when there is one,
    // else in place of the party.
    auto place = [&line](const std::string& text) {
        if (!line.NumberText.empty()) {
            line.StatusText = text;
        } else {
            line.PartyText = text;
            line.StatusText.clear();
        }
    };
    // Off-hook and code-entry states are tested before the CallData values and replace the party
    // text even when a number is present. For example, CallData 39 with CallStatus 15 puts the
    // FAC-required caption in the party column and empties the status; with CallStatus 2,
    // CallFailed set and a number on the line, it puts the FAC-failure caption in the status and
    // leaves the party alone.
    if (call.LastDeviceEvent == 2 || call.LastDeviceEvent == 12 || call.CallStatus == 10 || call.CallStatus == 14) {
        line.PartyText = t.strOFFHOOK_CAPTION;
        line.Company.clear();
        line.StatusText.clear();
    } else if (call.LastDeviceEvent == 14 || call.CallStatus == 15) {
        line.PartyText = call.CallData == 39   ? t.strFAC_REQUIRED_CAPTION
                         : call.CallData == 40 ? t.strCMC_REQUIRED_CAPTION
                                               : t.strOFFHOOK_CAPTION;
        line.Company.clear();
        line.StatusText.clear();
    } else if (call.CallData == 3 || call.CallData == 33) {
        // The do-not-disturb lookup is keyed by IPCID under server-based control and by CTCID
        // otherwise. A missing registry counts as server-based.
        const bool serverControl = !s || s->ServerBasedCallControl;
        const int32_t key = serverControl ? call.IPCID : call.CTCID;
        place(screen_.DialledDeviceDoNotDisturb(key) ? t.strDO_NOT_DISTURB_CAPTION : t.strBUSY_CAPTION);
    } else {
        switch (call.CallData) {
        case 15: place(t.strINVALID_CAPTION); break;
        case 29: place(t.strFAIL_CAPTION); break;
        case 39: place(call.CallFailed ? t.strFAC_FAILURE_CAPTION : t.strFAC_REQUIRED_CAPTION); break;
        case 40: place(call.CallFailed ? t.strCMC_FAILURE_CAPTION : t.strCMC_REQUIRED_CAPTION); break;
        default: break;
        }
    }
    // Comes last so that the paging text wins over whatever status the blocks above chose.
    if (call.CallInstance == 4) line.StatusText = t.strDS_PAGING;
}

// Minimizes only after a removal that was asked for as a move or ended from the console, and only
// once the queues and both lists are empty. Callers must delete the row first, otherwise the row
// being removed still counts and the window stays up.
void TCallLists::AutoMinimize(bool moveRequested)
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (!s || !s->AutoMinimize || !moveRequested) return;
    const bool noneQueued = !ctx_.Queues || ctx_.Queues->AllQueues().Calls.empty();
    if (noneQueued && HoldQueueList.Count() == 0 && CurrentCallList.Count() == 0) screen_.MinimizeApp();
}

// With a selection, the displays follow the selected line's call, which may be null if the line
// has lost its call, and not the call passed in. The passed call is used only to reset the
// displays when nothing is selected.
void TCallLists::ShowFilterOrReset(TCallListBox& list, TCallObject* call)
{
    const int selected = list.Selected();
    if (selected < 0) {
        screen_.ResetDirGroupDisplay(call);
        screen_.ResetCallParkDisplay(call);
        return;
    }
    TBaseCallDisplayObject* line = list.Line(selected);
    TCallObject* shown = line ? line->Call : nullptr;
    screen_.ProcessCallFilterDisplay(shown);
    screen_.ProcessCallParkDisplay(shown);
}

// Returns the row's index after an add or update, and -1 when there is no row to speak of: a null
// call, a removal, a hidden call, a missing row or an exception. Until the list takes it over, a
// new line is owned through made, which the catch block frees.
int TCallLists::GP_UpdateCallDisplay(TCallObject* call, int mode, TCallListBox& list)
{
    if (!call) return -1;
    TCallDisplayObject* made = nullptr;
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const std::string serviceRef =
            ctx_.ServiceQueues && ctx_.ServiceQueues->Count() > 0 ? ctx_.ServiceQueues->GetObject(0)->Reference : "";
        // While all queues are selected, a status 8 call that belongs to the first service queue
        // is left out of this display. The test comes before the mode is looked at, so it stops
        // adds, updates and removals alike. An empty reference is excluded so that a call without
        // a queue does not match by accident.
        if (call->CallStatus == 8 && !serviceRef.empty() && call->DeliveryQueueRef == serviceRef &&
            screen_.AllQueuesSelected())
            return -1;

        if (mode == modeRemove) {
            const bool moveRequested = call->MoveRequested || call->EndedByConsole;
            // Only the row is freed here. The call object must stay alive, since it is still
            // handed to ShowFilterOrReset at the end of the removal.
            GP_CLDeleteCall(list, call->IPCID, call);
            if (&list == &CurrentCallList) {
                if (list.Count() > 0) {
                    // The last remaining current call becomes the selected one. When none remains,
                    // the last dialled number is dropped so the next call does not inherit it, and
                    // auto answer starts if a call is waiting in either of the other lists.
                    list.Select(list.Count() - 1);
                } else {
                    G_LastDialledNumber.clear();
                    if (s && s->AutoAnswerCalls && !AutoAnswerTimerOn() &&
                        (CallList.Count() > 0 || HoldQueueList.Count() > 0))
                        StartAutoAnswer();
                }
            }
            AutoMinimize(moveRequested);
            ShowFilterOrReset(list, call);
            return -1;
        }

        TCallDisplayObject* line = nullptr;
        int index = -1;
        if (mode == modeAdd) {
            made = new TCallDisplayObject(NotesPicture, VoicePicture);
            line = made;
            line->SetCall(call);
            line->Voice = call->VoiceOn;
            line->CallID = call->IPCID;
            // QueuedTime is in seconds: 135 gives 2 minutes and 15 seconds.
            line->Minutes = call->QueuedTime / 60;
            line->Seconds = call->QueuedTime % 60;
        } else {
            index = CLIndexOfCall(list, call);
            line = index < 0 ? nullptr : dynamic_cast<TCallDisplayObject*>(list.Line(index));
            if (!line) {
                Log("GP_UpdateCallDisplay", Quoted("No call found to update"));
                return -1;
            }
        }

        const bool queued = call->CallStatus == 8;
        const bool queueSelected = screen_.AllQueuesSelected() || call->DeliveryQueueRef == screen_.SelectedQueueRef();
        bool hidden = false;
        // The short queued form needs both status 8 and a queue the operator is looking at;
        // otherwise the full set of texts is built.
        LineTexts(*call, *line, queued && queueSelected, hidden);
        call->OnScreen = true;
        if (hidden) {
            // Frees only a line made in this call. On an update made is null, the delete does
            // nothing, and the existing row stays in the list.
            delete made;
            return -1;
        }
        if (mode == modeUpdate) {
            list.Repaint(index);
        } else {
            // Ownership is given up before the insert. If something throws after the list has
            // taken the line, the catch block must not delete an object the list still points to.
            made = nullptr;
            index = GP_CLAddNewCall(list, line);
        }

        // A waiting call may start auto answer, but only while no call is in progress. A call in
        // any other state does the opposite and switches that timer off.
        if (queued) {
            if (s && s->AutoAnswerCalls && !AutoAnswerTimerOn() && CurrentCallList.Count() == 0) StartAutoAnswer();
        } else {
            if (list.Count() == 1 || call->EnquiryCall) list.Select(index);
            // When a second current call is already connected, the selection moves to it, even
            // though the single-row rule above no longer applies.
            if (&list == &CurrentCallList && list.Count() == 2 && call->CallStatus == 2) list.Select(index);
            if (AutoAnswerTimerOn()) ctx_.G_AppTimer->SetAutoAnswerTimerOn(false);
            // Switching the ring timer off and on again around StopSound restarts it for the new
            // state of the call. While the beep timer runs, the sound is left alone.
            if (ctx_.G_AppTimer && !ctx_.G_AppTimer->IsOn(TAppTimer::kBeep)) {
                ctx_.G_AppTimer->SetRingTimerOn(false);
                screen_.StopSound();
                ctx_.G_AppTimer->SetRingTimerOn(true);
            }
        }
        // A row added to the focused list may not cause a selection change the window reacts to,
        // so the filter and park displays are brought up to date here when the new row is the
        // selected one.
        if (mode == modeAdd && list.Focused() && list.Selected() == index) {
            screen_.ProcessCallFilterDisplay(call);
            screen_.ProcessCallParkDisplay(call);
        }

        // Any change to the current list counts as the phone being in service. For the other
        // lists, a current call that is talking or is an enquiry is needed as proof before the
        // out-of-service prompt is closed.
        bool inService = &list == &CurrentCallList;
        for (int i = 0; i < CurrentCallList.Count() && !inService; ++i) {
            TBaseCallDisplayObject* l = CurrentCallList.Line(i);
            if (l && l->Call && (l->Call->CallStatus == 2 || l->Call->EnquiryCall)) inService = true;
        }
        if (inService) {
            screen_.ShowPhoneInService();
            if (ctx_.Prompts) ctx_.Prompts->CloseOutOfService();
        }
        screen_.SetupToolButtonState();
        return index;
    } catch (const std::exception& e) {
        delete made;
        GP_LogException(ctx_, "GP_UpdateCallDisplay," + std::string(e.what()));
        return -1;
    }
}

// Tests run from the most specific cause to the stored reason, so a page reply hides a "Transfer"
// reason. With reason "Transfer", FirstCallCause 3, no name and transfer number 204, the result is
// the busy caption followed by " (204)". A reason that is not handled gives an empty text.
std::string TCallLists::HeldRecallText(TCallObject& call)
{
    const TStringConstants& t = ctx_.Texts;
    const std::string& reason = call.ServiceQReason;
    const std::string nameOrExt = Bracketed(call.CallForName, call.CallForExt);
    const std::string nameOrTransfer = Bracketed(call.CallForName, call.XFerToDisplayNo);
    if (call.CallData == HOLD_TIMEOUT_DATA || reason == "Held") return t.strHOLD_TIMEOUT + " " + nameOrExt;
    if (call.PageResponse && !call.PageResponse->ReplyType.empty()) {
        std::string text = call.PageResponse->GetReplyText(t);
        // For a reply that is a call action, causes 15 and 10 replace the reply's own wording with
        // the sending error or the page timeout.
        if (call.PageResponse->IsCallAction()) {
            if (call.FirstCallCause == 15) text = t.strERROR_SENDING_CALL;
            if (call.FirstCallCause == 10) text = t.strPAGE_TIMEOUT_TEXT;
        }
        return text + " " + nameOrTransfer;
    }
    if (reason == "Campon")
        return (call.UserDisplayCampon ? t.strCAMPON_TEXT : t.strCAMPON_TIMEOUT) + " " + nameOrTransfer;
    if (reason == "Parked") return t.strPARK_TIMEOUT + " " + nameOrExt;
    if (reason == "Transfer" || reason == "Transfer Busy") {
        std::string text;
        switch (call.FirstCallCause) {
        case 3: text = t.strBUSY_CAPTION; break;
        case 15: text = t.strINVALID_CAPTION; break;
        case 39: text = t.strFAC_FAILURE_CAPTION; break;
        case 40: text = t.strCMC_FAILURE_CAPTION; break;
        default: text = t.strNO_REPLY; break;
        }
        return text + " " + nameOrTransfer;
    }
    return {};
}

// The counterpart of GP_UpdateCallDisplay for the hold queue, with the same handling of a new line
// through made. Each add or update also refreshes the call's Reverted flag, and a removal clears
// it.
void TCallLists::GP_UpdateHeldCallDisplay(TCallObject* call, int mode)
{
    if (!call) return;
    THeldCallDisplayObject* made = nullptr;
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const TStringConstants& t = ctx_.Texts;
        if (mode == modeRemove) {
            const bool moveRequested = call->MoveRequested || call->EndedByConsole;
            call->Reverted = false;
            GP_HLDeleteCall(HoldQueueList, call->IPCID);
            screen_.SetupToolButtonState();
            AutoMinimize(moveRequested);
            if (HoldQueueList.Focused()) ShowFilterOrReset(HoldQueueList, call);
        } else {
            // A camped-on call stays off this list until it recalls or the user has asked to see
            // camp-ons. The return comes before Reverted is touched, so the flag keeps its value.
            if (call->ServiceQReason == "Campon" && call->CallData != EC_RECALL && !call->UserDisplayCampon) return;
            const bool recalled = Recalled(*call);
            const std::string recallText = recalled ? HeldRecallText(*call) : "";
            call->Reverted = recalled;

            THeldCallDisplayObject* line = nullptr;
            int index = -1;
            if (mode == modeAdd) {
                made = new THeldCallDisplayObject(NotesPicture, OtherOperatorPicture);
                line = made;
                line->RecallPriority = s ? s->AutoAnswerHoldRecallPriority : 0;
                line->RouteTag = call->RouteTag;
                line->SetCall(call);
                call->OnScreen = true;
            } else {
                index = HLIndexOfCallID(HoldQueueList, call->IPCID);
                line = index < 0 ? nullptr : dynamic_cast<THeldCallDisplayObject*>(HoldQueueList.Line(index));
                if (!line) {
                    Log("GP_UpdateHeldCallDisplay", Quoted("No call found to update"));
                    return;
                }
            }

            const std::string& reason = call->ServiceQReason;
            line->Notes = call->HeldNotes;
            line->CallForName = call->CallForName;
            line->CLI = call->CLI;
            line->CallID = call->IPCID;
            // The number that the row's device lookup will use. Held and parked calls point at the
            // extension the call was for, camp-ons and transfers at the transfer number, and a
            // paged call at its page extension only once it has recalled.
            std::string target;
            if (call->CallData == HOLD_TIMEOUT_DATA || reason == "Held" || reason == "Parked") {
                target = call->CallForExt;
            } else if (reason == "Campon" || reason == "Transfer" || reason == "Transfer Busy") {
                target = call->XFerToDisplayNo;
            } else if (recalled && call->PageResponse && !call->PageResponse->ReplyType.empty()) {
                target = call->PageForExt;
            }
            // The device is searched for only when the number changes or a new row has one, so
            // repeated updates keep the device found before.
            if (target != line->TargetNumber || (mode == modeAdd && !target.empty())) {
                line->TargetNumber = target;
                line->TargetDevice = ctx_.InternalDevices ? ctx_.InternalDevices->Find(target) : nullptr;
            }

            const std::string origin = call->IsInternal() ? t.strCO_INTERNAL : t.strCO_EXTERNAL;
            line->FirstName = call->ContactFirstName;
            line->LastName = call->ContactLastName;
            line->Company = call->ContactCompany;
            if (!call->PageForGroup.empty()) {
                const std::string group = screen_.PageGroupName(call->PageForGroup);
                if (!group.empty()) {
                    line->FirstName = group;
                    line->LastName.clear();
                    line->Company.clear();
                }
            }
            // A call with no contact details at all shows internal or external as its name, so the
            // row is not blank.
            if (line->FirstName.empty() && line->LastName.empty() && line->Company.empty()) line->FirstName = origin;

            line->StatusText = origin;
            // A new row starts with the hold recall priority. A recall changes it according to the
            // reason, and a reason not listed here, such as "Campon", keeps the priority the row
            // already has.
            if (recalled) {
                line->StatusText = recallText;
                if (s) {
                    if (reason == "Transfer" || reason == "Transfer Busy") {
                        line->RecallPriority = s->AutoAnswerTransferRecallPriority;
                    } else if (reason == "Parked") {
                        line->RecallPriority = s->AutoAnswerParkRecallPriority;
                    } else if (reason == "Held") {
                        line->RecallPriority = s->AutoAnswerHoldRecallPriority;
                    }
                }
            } else if (!reason.empty()) {
                line->StatusText = reason;
            } else if (call->PageResponse && !call->PageResponse->ReplyType.empty()) {
                line->StatusText = call->PageResponse->GetReplyText(t);
            }

            if (mode == modeUpdate) {
                HoldQueueList.Repaint(index);
            } else {
                made = nullptr;
                index = GP_HLAddCall(HoldQueueList, line);
                // If a current call exists but none is selected, the selection goes there;
                // otherwise the new held row takes it.
                if (CurrentCallList.Count() > 0 && CurrentCallList.Selected() < 0) {
                    CurrentCallList.Select(0);
                } else {
                    HoldQueueList.Select(index);
                }
                // A call this client put on hold itself does not bring the window up. If that call
                // later recalls, the block below maximizes the window without this exception.
                const bool ownHold =
                    reason == "Held" && ctx_.Session && call->QueuedBy == ctx_.Session->ClientReference();
                if (s && s->PopupOnQueuedCalls && !ownHold && ctx_.Actions) ctx_.Actions->MaximizeApp(0);
                if (HoldQueueList.Focused() && HoldQueueList.Selected() == index) {
                    screen_.ProcessCallFilterDisplay(call);
                    screen_.ProcessCallParkDisplay(call);
                }
            }

            if (HoldQueueList.Selected() >= 0 && HoldQueueList.Focused()) screen_.SetupToolButtonState();
            if (recalled) {
                if (s && s->PopupOnQueuedCalls && ctx_.Actions) ctx_.Actions->MaximizeApp(0);
                if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetRevertedPlayTimerOn(true);
                if (s && s->AutoAnswerCalls && !AutoAnswerTimerOn() && CurrentCallList.Count() == 0)
                    StartAutoAnswer();
            }
        }
        // Reached after removals as well as adds and updates, so whatever depends on the selected
        // held row is refreshed even when the selection moved because a row went away.
        if (HoldQueueList.Selected() >= 0 && (HoldQueueList.Focused() || CurrentCallList.Count() == 0))
            screen_.HeldListClick();
    } catch (const std::exception& e) {
        delete made;
        GP_LogException(ctx_, "GP_UpdateHeldCallDisplay," + std::string(e.what()));
    }
}

// A binary search, so the list must already be in CompareCallOrder order; a call equal to an
// existing one goes in front of it. With four rows and a place before row 2, mid is 1 and low
// becomes 2, then mid is 2 and high becomes 1, giving 2. If every row sorts below, low reaches 4
// and -1 is returned. An exception also gives -1, and the callers take -1 to mean the end.
int TCallLists::InsertPosition(const TCallObject& call, const TCallListBox& list) const
{
    try {
        // Before the first line whose call does not sort below the new one
        // (a line whose call has gone counts as below).
        int low = 0;
        int high = list.Count() - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            const TBaseCallDisplayObject* line = list.Line(mid);
            if (!line || !line->Call || CompareCallOrder(*line->Call, call, UrgentText()) < 0) {
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        return low >= list.Count() ? -1 : low;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, "InsertPosition," + std::string(e.what()));
        return -1;
    }
}

int TCallLists::GP_CLAddNewCall(TCallListBox& list, TCallDisplayObject* line)
{
    // Must stay above the lock. Locals are destroyed in reverse order, so the lock is released
    // before the notices object goes; the other methods that use both keep the same order.
    const THeldNotices notices(list);
    std::lock_guard lock(ctx_.CriticalSections.CurrentCallListLock);
    // Current calls are kept in order of arrival, and the first one resets the search. The other
    // lists are sorted, with a line that has no call placed at the end.
    if (&list == &CurrentCallList) {
        if (list.Count() == 0) screen_.ResetSearch();
        list.Insert(list.Count(), line);
        return list.Count() - 1;
    }
    int index = line->Call ? InsertPosition(*line->Call, list) : -1;
    if (index < 0) index = list.Count();
    list.Insert(index, line);
    if (&list == &CallList) {
        Log("GP_CLAddNewCall", Quoted("Position:" + std::to_string(index)) + "," +
                                   Quoted("Added Queue Call IPID : " + std::to_string(line->CallID)));
    }
    return index;
}

int TCallLists::CLIndexOfCallID(const TCallListBox& list, int32_t callId)
{
    for (int i = 0; i < list.Count(); ++i) {
        auto* line = dynamic_cast<TCallDisplayObject*>(list.Line(i));
        if (line && line->CallID == callId) return i;
    }
    return -1;
}

// The same object is looked for first, and only if no row holds it does the call ID decide. The
// call must not be null, since its ID is read for the second search.
int TCallLists::CLIndexOfCall(const TCallListBox& list, const TCallObject* call)
{
    for (int i = 0; i < list.Count(); ++i) {
        auto* line = dynamic_cast<TCallDisplayObject*>(list.Line(i));
        if (line && line->Call == call) return i;
    }
    return CLIndexOfCallID(list, call->IPCID);
}

// Rows of another type fail the cast and are passed over, so they never match even if their ID is
// equal.
int TCallLists::HLIndexOfCallID(const TCallListBox& list, int32_t callId)
{
    for (int i = 0; i < list.Count(); ++i) {
        auto* line = dynamic_cast<THeldCallDisplayObject*>(list.Line(i));
        if (line && line->CallID == callId) return i;
    }
    return -1;
}

// With a call given, rows are matched by object first; without one, by ID alone. Returns false,
// with a log entry, when no row matches.
bool TCallLists::GP_CLDeleteCall(TCallListBox& list, int32_t callId, const TCallObject* call)
{
    const THeldNotices notices(list);
    std::lock_guard lock(ctx_.CriticalSections.CurrentCallListLock);
    const int index = call ? CLIndexOfCall(list, call) : CLIndexOfCallID(list, callId);
    if (index < 0) {
        Log("GP_CLDeleteCall", Quoted("Unable to remove call from list:" + list.Name()) + "," +
                                   Quoted("IP Call ID not found:" + std::to_string(callId)));
        return false;
    }
    // Not null, because both index searches return only rows that passed a cast. The line is
    // detached from its call and freed here, after the list has let go of it.
    TBaseCallDisplayObject* line = list.Line(index);
    list.Remove(index);
    Log("GP_CLDeleteCall",
        Quoted("Remove call from list:" + list.Name()) + "," + Quoted("IP Call ID:" + std::to_string(callId)));
    line->SetCall(nullptr);
    delete line;
    if (&list == &CurrentCallList && list.Count() == 0) screen_.ResetSearch();
    return true;
}

void TCallLists::GP_CLClearList(TCallListBox& list)
{
    const THeldNotices notices(list);
    std::lock_guard lock(ctx_.CriticalSections.CurrentCallListLock);
    list.BeginUpdate();
    // Goes from the end so that the indices still to be visited do not shift as rows are removed.
    for (int i = list.Count() - 1; i >= 0; --i) {
        TBaseCallDisplayObject* line = list.Line(i);
        list.Remove(i);
        if (line) line->SetCall(nullptr);
        delete line;
    }
    list.EndUpdate();
}

int TCallLists::GP_HLAddCall(TCallListBox& list, THeldCallDisplayObject* line)
{
    const THeldNotices notices(list);
    std::lock_guard lock(ctx_.CriticalSections.HeldCallListLock);
    int index = line->Call ? InsertPosition(*line->Call, list) : -1;
    if (index < 0) index = list.Count();
    list.Insert(index, line);
    // The time entry is filed under the row's CallID. GP_HLDeleteCall removes it by the same ID,
    // so the ID must not change while the row is in the list.
    if (ctx_.TimeThread) ctx_.TimeThread->AddTimeObject(line->CallID, 0, "", 0);
    Log("GP_HLAddCall", Quoted("Position:" + std::to_string(index)) + "," +
                            Quoted("Added Service Queue Call To Screen") + "," +
                            Quoted("IPID:" + std::to_string(line->CallID)));
    return index;
}

void TCallLists::GP_HLDeleteCall(TCallListBox& list, int32_t callId)
{
    // The removal and the new selection tell the window once the lock is
    // let go: its handler reads the queued calls.
    const THeldNotices notices(list);
    std::lock_guard lock(ctx_.CriticalSections.HeldCallListLock);
    const int index = HLIndexOfCallID(list, callId);
    if (index < 0) {
        Log("GP_HLDeleteCall", Quoted("Unable to remove call from list:" + list.Name()) + "," +
                                   Quoted("IP Call ID not found:" + std::to_string(callId)));
        return;
    }
    Log("GP_HLDeleteCall",
        Quoted("Remove call from list:" + list.Name()) + "," + Quoted("IP Call ID:" + std::to_string(callId)));
    if (ctx_.TimeThread) ctx_.TimeThread->RemoveTimeObject(callId);
    TBaseCallDisplayObject* line = list.Line(index);
    // Has to happen while the line still refers to its call, before SetCall(nullptr) cuts the
    // link.
    if (line->Call) line->Call->OnScreen = false;
    line->SetCall(nullptr);
    list.Remove(index);
    delete line;
    // Whichever row was selected before, the first one is selected after a removal.
    if (list.Count() > 0) list.Select(0);
}

// The inner block ends the lock and the notices before the time thread is told to drop its
// entries.
void TCallLists::GP_HLClearList(TCallListBox& list)
{
    {
        const THeldNotices notices(list);
        std::lock_guard lock(ctx_.CriticalSections.HeldCallListLock);
        for (int i = list.Count() - 1; i >= 0; --i) {
            TBaseCallDisplayObject* line = list.Line(i);
            list.Remove(i);
            if (line) line->SetCall(nullptr);
            delete line;
        }
    }
    if (ctx_.TimeThread) ctx_.TimeThread->ClearTimeObjects();
}

// Tries both lists by ID, so the caller need not know where the call is shown. A miss in either
// list only writes a log entry.
void TCallLists::GP_RemoveCallFromScreen(int32_t callId)
{
    GP_CLDeleteCall(CurrentCallList, callId);
    GP_HLDeleteCall(HoldQueueList, callId);
}

// A blank number is never a park device, and an exception during the lookup is answered with
// false.
bool TCallLists::GP_IsParkDevice(const std::string& number) const
{
    try {
        const std::string trimmed = Trim(number);
        return !trimmed.empty() && CallParkDevices.IndexOf(trimmed) >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Clears the pointer in each entry that holds this call, without stopping at the first. It is
// compared by address only, so the call itself is not read.
void TCallLists::ForgetParkedCall(const TCallObject* call)
{
    for (int i = 0; i < CallParkDevices.Count(); ++i)
        if (CallParkDevices.GetObject(i)->ParkedCall == call) CallParkDevices.GetObject(i)->ParkedCall = nullptr;
}

// The unique_ptr container owns the object, while CallParkDevices and the internal device hold
// plain pointers to it. Because each object is allocated on its own, those pointers stay valid as
// the container grows.
TParkDevice* TCallLists::AddParkDevice(const std::string& number, TInternalDevice* device)
{
    parkDevices_.push_back(std::make_unique<TParkDevice>());
    TParkDevice* park = parkDevices_.back().get();
    park->DeviceRef = number;
    park->Device = device;
    if (device) device->ParkDevice = park;
    CallParkDevices.AddObject(number, park);
    return park;
}

void TCallLists::RemoveParkDevice(TParkDevice* park)
{
    // The lookup entry goes before the object is freed, so the list does not point at a deleted
    // device. A park device that is in neither container is ignored.
    const int at = CallParkDevices.IndexOfObject(park);
    if (at >= 0) CallParkDevices.Delete(at);
    for (auto it = parkDevices_.begin(); it != parkDevices_.end(); ++it) {
        if (it->get() == park) {
            parkDevices_.erase(it);
            return;
        }
    }
}

void TCallLists::ClearParkDevices()
{
    CallParkDevices.Call = nullptr;
    // The lookup list is emptied first, from the end, and only then are the owned objects
    // destroyed.
    for (int i = CallParkDevices.Count() - 1; i >= 0; --i) CallParkDevices.Delete(i);
    while (!parkDevices_.empty()) parkDevices_.pop_back();
}

// Handles one park event for the device named by callPort, creating the device if the number is
// new. State and call are overwritten each time, so a null call leaves the device with no parked
// call.
void TCallLists::GP_AddorUpdateParkDevice(int32_t state, const std::string* parkedBy, TCallObject* call,
                                          const std::string& callPort)
{
    try {
        Log("GP_AddorUpdateParkDevice", "");
        // The text is taken from the call for later editing only when no parking party was passed;
        // a null call clears it.
        if (state == 2 && !parkedBy) screen_.SetLastCallParkedForEdit(call ? call->GetCallForText() : "");
        TParkDevice* park = nullptr;
        const int index = CallParkDevices.IndexOf(callPort);
        if (index >= 0) park = CallParkDevices.GetObject(index);
        if (!park) {
            // A park event may name a device the download did not: it is
            // known from here on.
            TInternalDevice* device = ctx_.InternalDevices ? ctx_.InternalDevices->Find(callPort) : nullptr;
            if (!device && ctx_.InternalDevices)
                device = ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>(callPort));
            park = AddParkDevice(callPort, device);
            // Only a device created just now is linked to its resource group, and the IndexOf test
            // keeps the number from being entered there twice.
            if (Devices && device && !device->ResourceGroupRef.empty()) {
                TICDResourceGroup* group = Devices->FindOrAddResourceGroup(device->ResourceGroupRef);
                if (group->ParkDevices.IndexOf(callPort) < 0) group->ParkDevices.AddObject(callPort, park);
            }
        }
        park->State = state;
        park->ParkedCall = call;
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (s && s->ShowAllParkDevicesAfterCallPark) {
            screen_.ShowAllParkDevices();
        } else {
            screen_.RefillParkDeviceList();
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, "GP_AddorUpdateParkDevice," + std::string(e.what()));
    }
}

}  // namespace console
