/*
 * Applies a CTI driver line event to a call object, the transfer state shared with the server's
 * events and the current-calls list. An event is logged, paired with a call or given a new one,
 * and dispatched on its event code; most branches end in a screen update, while on-hook removes
 * the line itself and stops. The held call sits in ip_.G_TransferObj: going on hold sets it,
 * taking it back or an on-hook clears it, and LinkCall ties it to its consultation. CheckValidCall
 * takes the same event lock to drop stale lines.
 */
#include "console/events/CTCallEvents.h"

#include "console/events/CallEventTrace.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallListBox.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <exception>
#include <mutex>

namespace console {

namespace {

// Starts with the separating comma, so it can only follow a first field written without one, as
// the "PT:" field is below.
std::string Field(const std::string& label, const std::string& value) { return "," + Quoted(label + value); }

std::string Field(const std::string& label, int64_t value) { return Field(label, std::to_string(value)); }

// Causes 6, 7, 8 and 9 count as a diversion, 5 and 10 do not; the caller then takes the event's
// IDevice as the diverting device.
bool Diverted(int32_t cause) { return cause >= 6 && cause <= 9; }

bool Busy(int32_t cause) { return cause == 3 || cause == 33; }

}  // namespace

std::string CTCallEventFields(const TTAPILineEvent& e)
{
    return Quoted("PT:" + GP_GetCTProcessType(e.ProcessType)) + Field("ET:", GP_GetCTEventType(e.Event)) +
           Field("D:", FieldText(e.Device)) + Field("CID:", e.CallID) + Field("PCID:", e.PCID) +
           Field("SCID:", e.SCID) + Field("Caller:", FieldText(e.Caller)) + Field("Callee:", FieldText(e.Callee)) +
           Field("CLI:", FieldText(e.CLI)) + Field("DDI:", FieldText(e.DDI)) +
           Field("OriginalCLI:", FieldText(e.OriginalCLI)) + Field("OriginalDDI:", FieldText(e.OriginalDDI)) +
           Field("IDevice:", FieldText(e.IDevice)) + Field("State:", static_cast<int64_t>(e.State)) +
           Field("EC:", GP_GetCTEventCause(e.Cause));
}

int32_t GP_CTRequest(TConsoleContext& ctx, const std::function<void(const std::string& fields)>& log,
                     const std::string& request, const std::function<int32_t(common::ITTSAPI&)>& send)
{
    log(Quoted(request));
    // The text before the first parenthesis: "TMakeCall(2001,2002)" gives "TMakeCall". Without a
    // parenthesis the whole request is kept.
    const std::string name = request.substr(0, request.find('('));
    if (!ctx.CTDriver) {
        log(Quoted(name + " - CTI driver not loaded"));
        return -1;
    }
    const int32_t result = send(*ctx.CTDriver);
    log(Quoted(name + " - " + GP_GetCTResult(result)));
    return result;
}

TCTCallEvents::TCTCallEvents(TConsoleContext& ctx, TIPCallEvents& ip) : ctx_(ctx), ip_(ip) {}

void TCTCallEvents::Log(const std::string& fields)
{
    ctx_.WriteLog(Quoted("GP_ProcessCTCallEvent") + "," + fields);
}

void TCTCallEvents::Post(uint32_t message, intptr_t w, intptr_t l)
{
    if (ctx_.Window) ctx_.Window->PostMessage(message, w, l);
}

// Makes two calls point at each other and releases the former partner of a. If a was linked with
// c, c loses its link, unless c has meanwhile linked elsewhere. A call is never linked to itself.
void TCTCallEvents::Link(TCallObject* a, TCallObject* b)
{
    if (a == b) return;
    if (a->LinkCall && a->LinkCall != b && a->LinkCall->LinkCall == a) a->LinkCall->LinkCall = nullptr;
    a->LinkCall = b;
    b->LinkCall = a;
}

void TCTCallEvents::ShowPhoneInService()
{
    if (ip_.Lists) ip_.Lists->Screen().ShowPhoneInService();
    if (ctx_.Prompts) ctx_.Prompts->CloseOutOfService();
}

// Looks for the driver's id first, then for a call that only the server has reported, which takes
// over the driver's id so that later events find it directly. Otherwise a new call joins the
// matching list, hidden until some step sets DisplayRequired.
TCallObject* TCTCallEvents::Match(const TTAPILineEvent& e)
{
    std::string kind = "CT Call Match";
    TCallObject* call = ctx_.CallMatchingList.FindCall(e.CallID, false);
    // A failed call is never the driver's side of a server call.
    if (!call && e.Event != ::DEVT_FAIL) {
        call = ctx_.CallMatchingList.FindServerOnlyCall();
        if (call) {
            kind = "CT->IP Match";
            call->CTCID = e.CallID;
            call->DisplayRequired = true;
        }
    }
    if (call) {
        Log(CallMatchingFoundFields(kind, *call, false));
        return call;
    }
    Log(Quoted("Creating new CT call object"));
    call = new TCallObject(ctx_.CallSequence);
    call->OnScreen = false;
    call->DisplayRequired = false;
    call->CTCID = e.CallID;
    ctx_.CallMatchingList.AddCall(call);
    return call;
}

void TCTCallEvents::GP_ProcessCTCallEvent(const TTAPILineEvent& e)
{
    std::scoped_lock eventLock(ctx_.CriticalSections.CallEventLock);
    // The results for the window are reset before the work, so they describe this event alone,
    // even when it is ignored or throws.
    DialBoxText.reset();
    DialledDeviceForgotten = false;
    LastCallID = e.CallID;
    try {
        Log(CTCallEventFields(e));
        TCallObject* call = Match(e);
        // The driver's side has already ended and the object only waits for the server's side, so
        // late driver events must not revive it.
        if (call->CTPurgeInd) return;
        // The server's causes that say most about the call stay.
        if (call->CallData != 3 && call->CallData != 27 && call->CallData != 33) call->CallData = e.Cause;

        // Refreshes numbers only. It returns before LastDeviceEvent is set, because the hold and
        // stale-line checks rely on that field keeping the last real change of state. A call not
        // on screen is not added here.
        if (e.ProcessType == ::PEVT_INFORMATION_CHANGE) {
            if (Diverted(e.Cause) && call->DivertedFrom.empty()) call->DivertedFrom = FieldText(e.IDevice);
            call->DDI = ReturnNumericOnlyString(ctx_, FieldText(e.DDI), false, "");
            call->CLI = FieldText(e.CLI);
            if (ip_.Lists && call->OnScreen) {
                SyncLine(call);
                ip_.Lists->GP_UpdateCallDisplay(call, TCallLists::modeUpdate, ip_.Lists->CurrentCallList);
            }
            return;
        }

        call->LastDeviceEvent = e.Event;
        // A reference to the shared pointer, not a copy: assigning to held below changes the
        // transfer state the server's events see too.
        TCallObject*& held = ip_.G_TransferObj;
        switch (e.Event) {
        case ::DEVT_ONHOOK:
            // On-hook may have freed the call, so the screen update below must not be reached with
            // it.
            if (OnHook(call, e)) return;
            break;
        case ::DEVT_OFFHOOK:
            call->DisplayRequired = true;
            if (held) {
                call->EnquiryCall = true;
                Link(held, call);
            }
            ShowPhoneInService();
            break;
        case ::DEVT_RINGINGIN: {
            if (Diverted(e.Cause) && call->DivertedFrom.empty()) call->DivertedFrom = FieldText(e.IDevice);
            if (call->IPCID != -1 && (ip_.GroupPickupConfirmed || call->CallCategory == 1)) {
                // Used up before the queue type is checked, so a call that is then refused for
                // automatic answering cannot leave the mark to a later ringing call.
                ip_.GroupPickupConfirmed = false;
                const std::string ids = Field("CTCID:", call->CTCID) + Field("IPCID:", call->IPCID);
                const TRegistryObject* s = ctx_.G_Operator_Registry.get();
                if (call->QueueLocationType == 11 && !(s && s->AutoAnswerACDTypeCalls)) {
                    Log(Quoted("WM_ANSWERCALL") + ids + "," + Quoted("ACD type call will not be auto answered"));
                } else {
                    Log(Quoted("WM_ANSWERCALL") + ids);
                    // The driver answers by its own id; no server id goes with it.
                    Post(WM_ANSWERCALL, call->CTCID, 0);
                }
            }
            break;
        }
        case ::DEVT_RINGINGOUT:
            if (ip_.G_BusyTransferObj == held) ip_.G_BusyTransferObj = nullptr;
            if (held) {
                call->EnquiryCall = true;
                Link(held, call);
            }
            call->Ringingout = true;
            break;
        case ::DEVT_CONNECTED:
            // Must come before the AutoRetrieve test, which reads the conference party flag this
            // sets.
            Conference(call, e.Cause);
            call->Connected = true;
            if (!call->GetConferenceParty()) call->AutoRetrieve = false;
            if (held) {
                // The held call taken back is no consultation of itself.
                if (!held->Toggling && held != call) {
                    call->EnquiryCall = true;
                    Link(held, call);
                }
                const TCallObject* consult = held->LinkCall;
                // With a call held, there are two outcomes. If another call connects, or the held
                // call connects while its consultation is on hold with status 3, both calls are
                // kept as a connected transfer pair. If the held call connects without such a
                // consultation, it has been taken back and the transfer state ends.
                if (call != held || (consult && consult->LastDeviceEvent == ::DEVT_ONHOLD && consult->CallStatus == 3)) {
                    call->XFerConnected = true;
                    held->XFerConnected = true;
                    // While toggling, the link was left alone above and is made only now. If the
                    // held call itself connected, Link returns without doing anything.
                    if (held->Toggling) {
                        held->Toggling = false;
                        Link(held, call);
                    }
                } else {
                    held->XFerPending = false;
                    if (held->LinkCall && held->LinkCall->LinkCall == call) held->LinkCall->LinkCall = nullptr;
                    held = nullptr;
                }
            }
            break;
        case ::DEVT_ONHOLD:
            // Uses the party flag as it was before this event; Conference then updates it, and the
            // test below reads the new value.
            if (!call->GetConferenceParty()) call->XFerPending = true;
            Conference(call, e.Cause);
            if (!call->ServiceQCall && !call->GetConferenceParty()) {
                // One call at a time is the held call. The one it replaces is unlinked from its
                // consultation in both directions first.
                if (held && held != call) {
                    if (TCallObject* other = held->LinkCall) {
                        if (other->LinkCall == held) other->LinkCall = nullptr;
                        held->LinkCall = nullptr;
                    }
                }
                held = call;
            }
            break;
        case ::DEVT_FAIL: Failed(call, e); break;
        // Recorded as off hook, so that CheckValidCall does not take a call being dialled, which
        // has no server id yet, for a stale one.
        case ::DEVT_DIALING:
        case ::DEVT_PROCEEDING: call->LastDeviceEvent = ::DEVT_OFFHOOK; break;
        default: break;
        }
        UpdateScreen(call);
    } catch (const std::exception& ex) {
        GP_LogException(ctx_, Quoted("GP_ProcessCTCallEvent") + "," + Quoted(ex.what()));
    }
}

// Cause 17 marks the controller and 38 a party; other causes clear both marks. A party that gets a
// cause other than 38 is also marked ConferenceCancelled, which stays set here and is read when a
// call fails or goes on hook.
void TCTCallEvents::Conference(TCallObject* call, int32_t cause)
{
    call->ConferenceController = cause == 17;
    const bool party = cause == 38;
    if (call->GetConferenceParty() && !party) call->ConferenceCancelled = true;
    call->SetConferenceParty(party);
}

// Ends the driver's side of a call. Pointers to it are dropped and its line removed while it still
// exists, then the held call is dealt with, and only then may the call be freed.
bool TCTCallEvents::OnHook(TCallObject* call, const TTAPILineEvent& e)
{
    if (ctx_.G_InvokeIDs.PendingMoveCall == call) ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
    if (ip_.G_BusyTransferObj == call) ip_.G_BusyTransferObj = nullptr;
    DialBoxText = std::string();
    DialledDeviceForgotten = true;
    if (ip_.Lists && call->DisplayObject) {
        SyncLine(call);
        ip_.Lists->GP_UpdateCallDisplay(call, TCallLists::modeRemove, ip_.Lists->CurrentCallList);
    }
    if (TCallObject* held = ip_.G_TransferObj) {
        // The held call is fetched back only if the ending call was its consultation, or it has
        // none; the end of an unrelated call does not retrieve it.
        if ((held->LinkCall == call || !held->LinkCall) && held->AutoRetrieve) {
            if (held->XFerPending) {
                held->XFerPending = false;
                ip_.G_BlindXFerPending = false;
            }
            // When the switch reconnects held calls itself, no retrieve message is posted.
            // AutoRetrieve is cleared below in both cases, so the call is not asked for twice.
            if (!ctx_.G_Operator_Registry || !ctx_.G_Operator_Registry->SwitchAutoAnswersHeldCalls) {
                std::string line = Quoted("WM_RETRIEVECALL");
                if (held->ConferenceCancelled) line += "," + Quoted("Retrieving cancelled conference held call");
                Log(line + Field("CTCID:", held->CTCID) + Field("IPCID:", held->IPCID));
                Post(WM_RETRIEVECALL, held->CTCID, 0);
            }
            held->AutoRetrieve = false;
        }
        if (held->LinkCall == call) held->LinkCall = nullptr;
        if (held->LinkCall && held->LinkCall->LinkCall == held) held->LinkCall->LinkCall = nullptr;
        ip_.G_TransferObj = nullptr;
    }
    if (CloseHoldForm) CloseHoldForm();
    // Copied now, because the call may be freed before the blind transfer check at the end needs
    // it.
    const bool failed = call->CallFailed;
    call->CTPurgeInd = true;
    // The call is freed only if the server has ended it too or never gave it an id (-1). Otherwise
    // CTPurgeInd keeps it in the list for the server's side to finish.
    if (call->IPPurgeInd || call->IPCID == -1) {
        // Nothing may keep pointing at the call once it is freed.
        if (call->LinkCall && call->LinkCall->LinkCall == call) call->LinkCall->LinkCall = nullptr;
        Log(Quoted("Delete call from matching list"));
        const std::string userExt = ctx_.G_Operator_Registry ? Trim(ctx_.G_Operator_Registry->UserExt) : "";
        ctx_.CallMatchingList.RemoveCall(e.CallID, false);
        if (!userExt.empty() && userExt == Trim(FieldText(e.Caller))) ShowPhoneInService();
    }
    if (ip_.G_BlindXFerPending) {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const bool serverSide = !s || s->ServerBasedBlindTransfer || s->ServerBasedCallControl;
        const bool currentEmpty = ip_.Lists ? ip_.Lists->CurrentCallList.Count() == 0 : true;
        // The mark goes when no current call is left, or when the failed call belongs to a
        // transfer the server carries out. With one call still listed and the driver in control, a
        // failure leaves it set.
        if (currentEmpty || (failed && serverSide)) ip_.G_BlindXFerPending = false;
    }
    return true;
}

void TCTCallEvents::Failed(TCallObject* call, const TTAPILineEvent& e)
{
    call->CallFailed = true;
    call->DDI = ReturnNumericOnlyString(ctx_, FieldText(e.DDI), false, "");
    call->CLI = FieldText(e.CLI);
    call->Ringingout = true;
    // Overrides the rule that keeps causes 3, 27 and 33: a call holding 27 that fails with 15 ends
    // with 15.
    call->CallData = e.Cause;
    call->DisplayRequired = true;
    if (TCallObject* held = ip_.G_TransferObj) {
        // A busy destination keeps the held call as a busy consultation and fills its transfer
        // numbers only where empty, so earlier ones stay. Other failures clear the numbers, as
        // that destination is given up.
        if (Busy(e.Cause)) {
            if (!held->ConferenceCancelled) {
                ip_.G_BusyTransferObj = held;
                if (held->XFerToDisplayNo.empty()) held->XFerToDisplayNo = call->DDI;
                if (held->XFerToDialledNo.empty()) held->XFerToDialledNo = call->XFerToDialledNo;
                Link(held, call);
                call->EnquiryCall = true;
            }
        } else {
            held->XFerToDisplayNo.clear();
            held->XFerToDialledNo.clear();
        }
        if (held->XFerPending) {
            held->XFerPending = false;
            ip_.G_BlindXFerPending = false;
        }
    }
    // Do-not-disturb of the device dialled is the window's to tell (it
    // keeps the device).
    DialBoxText = Busy(e.Cause) ? ctx_.Texts.strBUSY_CAPTION
                                : (e.Cause == 15 ? ctx_.Texts.strINVALID_CAPTION : ctx_.Texts.strFAIL_CAPTION);
}

void TCTCallEvents::SyncLine(TCallObject* call)
{
    // The cast gives null both for a call without a line and for a line of another class, and
    // either is left alone.
    if (auto* line = dynamic_cast<TCallDisplayObject*>(call->DisplayObject)) line->CallID = call->IPCID;
}

void TCTCallEvents::UpdateScreen(TCallObject* call)
{
    if (!ip_.Lists) return;
    SyncLine(call);
    if (call->OnScreen) {
        ip_.Lists->GP_UpdateCallDisplay(call, TCallLists::modeUpdate, ip_.Lists->CurrentCallList);
    } else if (call->DisplayRequired) {
        ip_.Lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, ip_.Lists->CurrentCallList);
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        // The window is raised only when a line is added, not when one is refreshed, so later
        // events of the same call do not bring it up again.
        if (s && s->PopupOnMyCalls && ctx_.Actions) ctx_.Actions->MaximizeApp(1);
    }
}

bool TCTCallEvents::CheckValidCall(TCallListBox& list, int index)
{
    static const std::string tag = "TConsoleForm.CheckValidCall";
    try {
        if (!ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->ServerBasedCallControl || !ip_.Lists) return false;
        TBaseCallDisplayObject* line = list.Line(index);
        if (!line) return false;
        std::scoped_lock eventLock(ctx_.CriticalSections.CallEventLock);
        TCallObject* call = line->Call;
        auto dropLine = [&] {
            // Declared before the lock and therefore destroyed after it is released. The line
            // gives up its call before it is deleted.
            const THeldNotices notices(list);
            std::lock_guard lock(ctx_.CriticalSections.CurrentCallListLock);
            list.Remove(index);
            line->SetCall(nullptr);
            delete line;
        };
        if (!call) {
            GP_WriteLog(ctx_, Quoted(tag) + "," + Quoted("Call object should not be in list: " + list.Name()) + "," +
                                  Quoted("No call matching object found") + "," +
                                  Quoted("Removing from screen call IP ID: 0"));
            dropLine();
            return true;
        }
        // A call with driver id 5 and no server id is kept if it last went off hook or has failed,
        // but is stale if it last rang.
        const bool stale = call->IPPurgeInd || call->CTPurgeInd || call->CTCID == -1 ||
                           (call->IPCID == -1 && !call->CallFailed && call->LastDeviceEvent != ::DEVT_OFFHOOK);
        if (!stale) return false;
        GP_WriteLog(ctx_, Quoted(tag) + "," + Quoted("Removing from screen call IP ID: " + std::to_string(call->IPCID)));
        dropLine();
        // Copied because RemoveCall may free the call, and the log text after it still needs both
        // ids.
        const int32_t ipId = call->IPCID;
        const int32_t ctId = call->CTCID;
        // Only a call of the matching list is freed here, and nothing that
        // remembers it may keep pointing at it.
        const bool byIP = ipId != -1;
        if (ctx_.CallMatchingList.FindCall(byIP ? ipId : ctId, byIP) == call) {
            if (ip_.G_TransferObj == call) ip_.G_TransferObj = nullptr;
            if (ip_.G_BusyTransferObj == call) ip_.G_BusyTransferObj = nullptr;
            if (ctx_.G_InvokeIDs.PendingMoveCall == call) ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
            ctx_.CallMatchingList.RemoveCall(byIP ? ipId : ctId, byIP);
            GP_WriteLog(ctx_, Quoted(tag) + "," + Quoted("Call object removed from call matching list -- ") + "," +
                                  Quoted("IP ID: " + std::to_string(ipId)) + "," +
                                  Quoted("CT ID: " + std::to_string(ctId)));
        }
        return true;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
        return false;
    }
}

}  // namespace console
