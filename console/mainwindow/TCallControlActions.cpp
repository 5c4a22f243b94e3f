// The call-control actions on the operator's own calls: answer, clear,
// complete transfer, call and consult. Each handler checks again what it
// needs (the action states may be stale by a moment) and does nothing when
// it is not met; nothing escapes to the action. Retrieve takes a held or
// parked call back from the service queue. A call the console itself
// ends or hands on is marked EndedByConsole, which lets the window minimise
// once the lists are empty ("Auto Minimize").
#include "console/mainwindow/TCallListsController.h"

#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TParkDevicesPanel.h"

#include "common/platform/cti/ITTSAPI.h"

#include "console/events/CTCallEvents.h"
#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TParkDevices.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QTreeView>

namespace console {

namespace {

// The handlers compare CallStatus with these three values: Answer acts on alerting or held, Toggle
// needs one connected and one held call, and the voicemail transfer needs a connected one. A call
// in any other status falls through those tests and nothing is sent.
constexpr int32_t kStatusAlerting = 1;   // ICDAC_STATUS_ALERTING
constexpr int32_t kStatusConnected = 2;  // ICDAC_STATUS_CONNECTED
constexpr int32_t kStatusHeld = 3;       // ICDAC_STATUS_HELD
constexpr int32_t kPageMessageInstance = 4;
constexpr intptr_t kCompleteCallState = 3;  // ICDNCS_COMPLETECALL

// Works from both ends: the first and the last character that is not a blank mark the cut. "  201
// \n" has its first at 2 and its last at 4, so substr(2, 3) gives "201". Text of blanks only has
// no first one and gives an empty string, which the callers test for.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An empty prefix matches every text, so a caller for whom an empty setting means "none" has to
// test for that itself, as StripExternalDialling does.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: with a suffix longer than the text the unsigned subtraction
    // would wrap round to a huge position and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The access digits in front of and the suffix behind a dialled external
// number come off before the number is attached to the held call. An empty
// setting takes one character off only when the number has one to match,
// which an empty text never does: nothing is stripped then.
std::string StripExternalDialling(const TRegistryObject& s, const std::string& dialled)
{
    // With access "9" and suffix "#", " 9201555# " is trimmed and loses the "9" to become
    // "201555#", then loses the "#" to become "201555". Each part comes off once at most. When
    // neither matches, the number goes back exactly as it came, blanks included, because trimming
    // is only kept together with a cut.
    std::string number = dialled;
    const std::string access = Trimmed(s.ExternalAccessNo);
    if (!access.empty() && StartsWith(Trimmed(number), access)) number = Trimmed(number).substr(access.size());
    const std::string suffix = Trimmed(s.ExternalSuffix);
    if (!suffix.empty() && EndsWith(Trimmed(number), suffix)) {
        number = Trimmed(number);
        number.resize(number.size() - suffix.size());
    }
    return number;
}

// Gives the log lines of one handler a common tag. A request to the server is framed by Before and
// After, so a Before with no After in the log means that the call threw and went to the handler's
// catch. It holds the context by reference and is meant to live on the handler's stack.
struct TRequestLog {
    TConsoleContext& ctx;
    std::string tag;
    void Line(const std::string& fields) const { GP_WriteLog(ctx, Quoted(tag) + "," + fields); }
    void Before(const std::string& request) const { Line(Quoted("G_OperatorOBJ." + request)); }
    void After(const std::string& request, int32_t result, int32_t invoke) const
    {
        // The invoke id is logged for a refused request as well; it is then the 0 the caller
        // started with unless the agent wrote to it.
        Line(Quoted(request + " - " + GP_GetICDReturnCode(result)) + "," + Quoted("Invoke: " + std::to_string(invoke)));
    }
    // A request to the CTI driver ("Server Based Call Control" NO).
    int32_t Driver(const std::string& request, const std::function<int32_t(common::ITTSAPI&)>& send) const
    {
        // The result follows another rule than the server requests: callers take a negative value
        // as failure and zero or more as sent, while a server request succeeds with 0 only. The
        // text in `request` is for the log; the work is done by `send`.
        return GP_CTRequest(ctx, [this](const std::string& fields) { Line(fields); }, "T" + request, send);
    }
};

// Log text only: device "201" with call 7 reads "(201,7)". The arguments really sent are written
// out separately at each request, so a change there has to be made here too for the log to stay
// true.
std::string Args(const std::string& device, int32_t a)
{
    return "(" + device + "," + std::to_string(a) + ")";
}

std::string Args(const std::string& device, int32_t a, int32_t b)
{
    return "(" + device + "," + std::to_string(a) + "," + std::to_string(b) + ")";
}

}  // namespace

TCallObject* TCallListsController::SelectedCurrentCall() const
{
    TQtCallListBox& current = form_.CallPanels().CurrentBox();
    const int line = current.Selected();
    // The selection is checked against the count before the line is fetched, since it can be
    // negative or past the end. No selection, an empty line and a line without a call all come out
    // as null, so callers need a single test.
    TBaseCallDisplayObject* shown = line >= 0 && line < current.Count() ? current.Line(line) : nullptr;
    return shown ? shown->Call : nullptr;
}

namespace {

// Releases a call whose clear or retrieve failed from the operator's
// device on the server, with "ClearRetrieveCallFailures".
void ReleaseFailedCall(TConsoleContext& ctx, TICDAgent& agent, const TRequestLog& log, const std::string& device,
                       int32_t ipcid)
{
    // An IPCID of -1 stands for a call the server does not know, for which there is nothing to
    // release. The callers can therefore pass the id on without testing it.
    if (!ctx.G_Operator_Registry || !ctx.G_Operator_Registry->ClearRetrieveCallFailures || ipcid == -1) return;
    log.Before("ICDDeviceDeallocateCall" + Args(device, ipcid));
    int32_t invoke = 0;
    const int32_t result = agent.ICDDeviceDeallocateCall(device, ipcid, invoke);
    // The invoke id is stored only when the request returned 0; a refused one leaves the id of the
    // earlier request in place. The other server requests here keep to the same rule.
    if (result == 0) ctx.G_InvokeIDs.Deallocate = static_cast<uint32_t>(invoke);
    log.After("ICDDeviceDeallocateCall", result, invoke);
}

// Clears a current call; the held party of a consultation comes back to
// the operator. A clear that cannot be sent takes the call off the screen
// and releases it.
void SendClear(TConsoleContext& ctx, TICDAgent& agent, TCallLists& lists, TIPCallEvents& events,
               const TRequestLog& log, const TCallObject& call)
{
    // Set before anything is sent, so the flag is already there when the events of the clear
    // arrive. G_Operator_Registry is used below without a test: both callers check it before they
    // come here.
    if (events.G_TransferObj) events.G_TransferObj->AutoRetrieve = true;
    const std::string device = Trimmed(ctx.G_Operator_Registry->UserExt);
    if (!ctx.G_Operator_Registry->ServerBasedCallControl) {
        // The driver knows the call by its CTCID, the server by its IPCID. The two numbers are not
        // interchangeable, so each branch must stay with its own.
        const int32_t ct = call.CTCID;
        const int32_t result = log.Driver("ClearCall(" + std::to_string(ct) + "," + device + ")",
                                          [&](common::ITTSAPI& d) { return d.ClearCall(ct, device); });
        // Only a call the server knows has a line to take off by its id.
        if (result < 0 && call.IPCID != -1) {
            // The id is copied out first, so nothing reads `call` any more once its line has been
            // taken off the lists. The order below counts as well: off the screen first, then the
            // release on the server.
            const int32_t id = call.IPCID;
            lists.GP_RemoveCallFromScreen(id);
            ReleaseFailedCall(ctx, agent, log, device, id);
        }
        return;
    }
    const int32_t id = call.IPCID;
    // Recorded before the request, unlike the invoke id, which is known only afterwards. It stays
    // set when the request is refused.
    ctx.G_InvokeIDs.ClearedCallID = id;
    log.Before("ClearCall" + Args(device, id));
    int32_t invoke = 0;
    const int32_t result = agent.ClearCall(device, id, invoke);
    if (result == 0) ctx.G_InvokeIDs.Clear = static_cast<uint32_t>(invoke);
    log.After("ClearCall", result, invoke);
    // Any result other than 0 is a failure here, positive ones too, whereas the driver branch
    // above reacts to negative results only.
    if (result != 0) {
        lists.GP_RemoveCallFromScreen(id);
        ReleaseFailedCall(ctx, agent, log, device, id);
    }
}

}  // namespace

// One action serves two requests: an alerting call is answered and a held one retrieved. The
// status is read once into `answer`, which then picks the request, the invoke id to store and
// whether a failure releases the call.
void TCallListsController::CallControlAnswerActionExecute()
{
    // Built outside the try block so that the catch can still use its tag.
    const TRequestLog log{ctx_, "CallControlAnswerActionExecute"};
    try {
        TCallObject* call = SelectedCurrentCall();
        TICDAgent* agent = form_.Agent();
        if (!call || !agent || !ctx_.G_Operator_Registry) return;
        if (call->CallStatus != kStatusAlerting && call->CallStatus != kStatusHeld) return;
        const bool answer = call->CallStatus == kStatusAlerting;
        const std::string request = answer ? "AnswerCall" : "RetrieveCall";
        const std::string device = Trimmed(ctx_.G_Operator_Registry->UserExt);
        if (!ctx_.G_Operator_Registry->ServerBasedCallControl) {
            const int32_t ct = call->CTCID;
            const int32_t result =
                log.Driver(request + "(" + std::to_string(ct) + "," + device + ")", [&](common::ITTSAPI& d) {
                    return answer ? d.AnswerCall(ct, device) : d.RetrieveCall(ct, device);
                });
            // Only a failed retrieve releases the call. An answer that fails leaves it as it is,
            // so it can go on ringing and be tried again.
            if (result < 0 && !answer) ReleaseFailedCall(ctx_, *agent, log, device, call->IPCID);
            return;
        }
        const int32_t id = call->IPCID;
        // Answer and retrieve write the same field as SendClear does, so it holds the call of the
        // latest of these requests and not only of a clear.
        ctx_.G_InvokeIDs.ClearedCallID = id;
        log.Before(request + Args(device, id));
        int32_t invoke = 0;
        const int32_t result = answer ? agent->AnswerCall(device, id, invoke) : agent->RetrieveCall(device, id, invoke);
        // The conditional picks the field itself, not a copy, so the assignment goes to Answer or
        // to Retrieve and leaves the other alone.
        if (result == 0) (answer ? ctx_.G_InvokeIDs.Answer : ctx_.G_InvokeIDs.Retrieve) = static_cast<uint32_t>(invoke);
        log.After(request, result, invoke);
        if (result != 0 && !answer) ReleaseFailedCall(ctx_, *agent, log, device, id);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Decides between two lists. A held entry is deleted from the service queue; otherwise the
// selected current call is cleared through SendClear, or completed by a posted message when it is
// a page message. CallControlTransferActionExecute calls this too, to end an unanswered
// consultation.
void TCallListsController::CallControlClearActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const TRequestLog log{ctx_, "CallControlClearActionExecute"};
    try {
        TICDAgent* agent = form_.Agent();
        if (!agent || !ctx_.G_Operator_Registry || !routines) return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        const std::string device = Trimmed(s.UserExt);
        TIPCallEvents& events = routines->CallEvents;

        // A held entry ends through the service queue, never by a clear.
        TQtCallListBox& held = form_.CallPanels().HeldBox();
        // The held list comes first when it has the focus or when there is no current call at all.
        // Without a selected held line the code goes on to the current call, so focus on the held
        // list does not by itself block a clear.
        const bool heldFirst = form_.focusWidget() == form_.HoldQueueList || form_.CurrentCallList->count() == 0;
        if (heldFirst && held.Selected() >= 0 && held.Selected() < held.Count()) {
            TBaseCallDisplayObject* line = held.Line(held.Selected());
            TCallObject* call = line ? line->Call : nullptr;
            if (!call) {
                log.Line(Quoted("No call object available"));
                return;
            }
            // Deleting needs the queue's reference. The call is marked EndedByConsole only after
            // this test, so a call for which no request can be sent keeps its mark unset.
            const std::string queue = routines->Messages.Commands.ServiceQueueRef();
            if (queue.empty()) {
                log.Line(Quoted("No service queues."));
                return;
            }
            call->EndedByConsole = true;
            log.Before("DeleteQueuedDataCall" + Args(queue, call->IPCID));
            int32_t invoke = 0;
            const int32_t result = agent->DeleteQueuedDataCall(queue, call->IPCID, invoke);
            if (result == 0) ctx_.G_InvokeIDs.DeleteQueuedData = static_cast<uint32_t>(invoke);
            log.After("DeleteQueuedDataCall", result, invoke);
            return;
        }

        TCallObject* call = SelectedCurrentCall();
        if (!call) return;
        // This comes before the pending test below, and the order shows when the selected call is
        // G_TransferObj itself: the test then finds the flag already cleared and the clear goes
        // ahead. For a different call its own XFerPending still decides.
        if (events.G_TransferObj) events.G_TransferObj->XFerPending = false;
        // A transfer still on its way to the destination is left alone.
        if (call->XFerPending && !call->XFerConnected) {
            log.Line(Quoted("Transfer pending - not cleared"));
            return;
        }
        call->EndedByConsole = true;
        // A page message gets no clear request. The message carries the call's id and not its
        // pointer, so the handler has nothing that could dangle if the call goes before the
        // message is run.
        if (call->CallInstance == kPageMessageInstance) {
            form_.PostMessage(WM_ASSIGNCALLSTATE, kCompleteCallState, call->IPCID);
            return;
        }
        SendClear(ctx_, *agent, form_.CallPanels().Lists(), events, log, *call);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Joins two calls: `call` is the selected one, the consultation, and `transfer` is the held one to
// be handed on. Without G_TransferObj there is nothing to join. The end is either a direct
// transfer of the two or, with recall processing, a clear of the consultation that leaves the rest
// to the call processing.
void TCallListsController::CallControlTransferActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const TRequestLog log{ctx_, "CallControlTransferActionExecute"};
    try {
        TCallObject* call = SelectedCurrentCall();
        TICDAgent* agent = form_.Agent();
        if (!call || !agent || !ctx_.G_Operator_Registry || !routines) return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        const std::string device = Trimmed(s.UserExt);
        TCallObject* transfer = routines->CallEvents.G_TransferObj;
        if (!transfer) return;

        // Shared by the queue case and the normal case. It captures the method's locals by
        // reference, so it must not be kept beyond this method.
        auto directTransfer = [&] {
            transfer->EndedByConsole = true;
            if (!s.ServerBasedCallControl) {
                // The order of the two calls differs between the routes: the driver takes the held
                // call first and the active one second, while the server request below takes the
                // consultation first and the held call second. Swapping either would exchange the
                // roles.
                const int32_t heldId = transfer->CTCID, activeId = call->CTCID;
                log.Driver("DirectTransfer(" + std::to_string(heldId) + "," + std::to_string(activeId) + "," + device +
                               ")",
                           [&](common::ITTSAPI& d) { return d.DirectTransfer(heldId, activeId, device); });
                return;
            }
            log.Before("DirectTransfer" + Args(device, call->IPCID, transfer->IPCID));
            int32_t invoke = 0;
            const int32_t result = agent->DirectTransfer(device, call->IPCID, transfer->IPCID, invoke);
            if (result == 0) ctx_.G_InvokeIDs.DirectTransfer = static_cast<uint32_t>(invoke);
            log.After("DirectTransfer", result, invoke);
        };

        // A queue set on the held call wins over one set on the consultation. This case ends
        // before the destination is worked out, so it needs no number and attaches no transfer
        // data to the call.
        if (TICDQueue* queue = transfer->TransferQueueLocation ? transfer->TransferQueueLocation
                                                                : call->TransferQueueLocation) {
            log.Line(Quoted("Transfering call to queue") + "," + Quoted(queue->Reference) + "," +
                     Quoted(queue->Name) + "," + Quoted(queue->Location));
            directTransfer();
            return;
        }

        // The consultation's destination: the number it rang, as dialled.
        const std::string displayExt = Trimmed(call->DDI.empty() ? transfer->XFerToDisplayNo : call->DDI);
        // The number comes from the consultation's DDI, or from the held call's XFerToDisplayNo
        // when the DDI is empty. With both blank there is no destination to record, and nothing is
        // transferred.
        if (displayExt.empty()) {
            log.Line(Quoted("No transfer destination"));
            return;
        }
        TInternalDevice* internal = ctx_.InternalDevices ? ctx_.InternalDevices->Find(displayExt) : nullptr;
        // Prefers the number as dialled and falls back to the displayed one. Only a number that is
        // not internal is stripped: with access "9", a dialled "9555123" becomes "555123", while
        // an internal "901" keeps its 9.
        std::string dialled = transfer->XFerToDialledNo.empty() ? displayExt : transfer->XFerToDialledNo;
        if (!GP_IsInternalNumber(ctx_, dialled)) dialled = StripExternalDialling(s, dialled);
        // Whether the consultation is answered: the driver's state of it
        // when the console controls the telephone itself.
        const bool connected = s.ServerBasedCallControl ? call->CallStatus == kStatusConnected
                                                        : call->LastDeviceEvent == ::DEVT_CONNECTED;
        // The data goes on the held call, since that is the one that lives on after the transfer.
        // It is attached before the choice below, so the direct and the blind route both carry it.
        // An answered consultation needs none.
        if (!connected) {
            const std::string name = internal ? internal->DisplayName : call->CallForName;
            TCallControl& commands = routines->Messages.Commands;
            // Without a session the reference is empty, and the entry is still written with that
            // empty value.
            const std::string clientRef = ctx_.Session ? ctx_.Session->ClientReference() : std::string();
            for (const auto& [label, data] : {std::pair<std::string, std::string>{"Console_DataAddedBy", clientRef},
                                             {"Console_TransferToDisplayExt", displayExt},
                                             {"Console_TransferToDialledNumber", dialled},
                                             {"Console_CallForName", name},
                                             {"Console_CallReason", "Transfer"}})
                commands.GP_AddDataToCall(transfer->IPCID, PACKET_TYPE_SYSTEM, label, false, data);
        }

        // A direct transfer is made when recall processing is off, when the party has answered, or
        // when the destination is an internal device and SendBLFCallsToServiceQueue is off. An
        // unanswered external number with recall processing on meets none of these: `internal` is
        // null and `connected` false, so it goes on to the recall steps.
        if (!s.TransferRecallProcessing || (!s.SendBLFCallsToServiceQueue && internal) || connected) {
            directTransfer();
            return;
        }
        // Recall processing for an unanswered consultation: the consultation
        // is cleared and the call processing transfers the held call blind.
        transfer->EndedByConsole = true;
        // The flags must be on the held call before the consultation is cleared, because the clear
        // is what sets the rest in motion. Set afterwards, they could come too late for its
        // events.
        transfer->PerformBlindXFer = true;
        transfer->OverridePresence = true;
        log.Line(Quoted("Recall processing - clearing the consultation"));
        // The Clear action works out its call again from focus and selection, applies its own
        // checks and catches its own exceptions. Through SendClear it also sets AutoRetrieve on
        // G_TransferObj.
        CallControlClearActionExecute();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

namespace {

// The number an action dials: the selected speed dial's while the speed
// dials hold the focus, else the selected directory entry's; `number` is
// left as it was when neither gives one.
void SelectionNumber(const TConsoleForm& form, std::string& number)
{
    // A selected speed dial ends the search: its number is taken even when it is empty, and the
    // directory is not asked. Callers therefore test the number for blanks after this call and not
    // before it.
    if (form.SpeedDialListBox->hasFocus()) {
        if (QListWidgetItem* item = form.SpeedDialListBox->currentItem(); item && item->isSelected()) {
            number = item->data(Qt::UserRole + 1).toString().toStdString();
            return;
        }
    }
    // An entry without a number leaves the caller's value alone. That is what lets Consult and
    // Blind Transfer fill in a number from the call first and have the selection override it.
    if (TCustomDisplayObject* entry = form.GP_SelectedDisplayObject(); entry && !entry->Number.empty())
        number = entry->Number;
}

}  // namespace

// Starts from an empty number, so the selected call is no source here: without a speed dial or a
// directory entry nothing is dialled.
void TCallListsController::CallControlCallActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        if (!routines) return;
        std::string number;
        SelectionNumber(form_, number);
        if (Trimmed(number).empty()) return;
        // The sixth argument is the one difference from the request of
        // CallControlConsultActionExecute, which passes true there.
        routines->DialKeys.ProcessDialKey(form_.GP_SelectedDisplayObject(), 0, 0, false, false, false, number);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("CallControlCallActionExecute") + "," + Quoted(e.what()));
    }
}

// Works like the Call action but has a fallback: the number already noted on the selected call
// serves when nothing else is selected.
void TCallListsController::CallControlConsultActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        if (!routines) return;
        std::string number;
        // Filled in first and then overridden by the selection. With CallForExt "201" and a
        // selected entry "305" the consultation goes to 305; with no selection it goes to 201.
        // XFerToDisplayNo is used only when CallForExt is empty.
        if (const TCallObject* call = SelectedCurrentCall())
            number = call->CallForExt.empty() ? call->XFerToDisplayNo : call->CallForExt;
        SelectionNumber(form_, number);
        if (Trimmed(number).empty()) return;
        routines->DialKeys.ProcessDialKey(form_.GP_SelectedDisplayObject(), 0, 0, false, false, true, number);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("CallControlConsultActionExecute") + "," + Quoted(e.what()));
    }
}

// First settles which list is meant, the held calls or the parked ones, then takes the selected
// line of that list. Both ways end in CC_RetrieveServiceQueueCall, with different arguments.
void TCallListsController::CallControlRetrieveActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const std::string tag = "CallControlRetrieveActionExecute";
    try {
        if (!routines) return;
        // When the action came from a widget that is not a list the cast gives null, which matches
        // neither list, and the focus decides instead.
        QListWidget* list = qobject_cast<QListWidget*>(form_.ActionComponent);
        if (list != form_.HoldQueueList && list != form_.ParkedDevicesList) {
            // Focus on the parked list or on either of the two park fields means a parked call. In
            // all other cases the held list is taken if it has any rows, else the parked one.
            const QWidget* focus = form_.focusWidget();
            TParkDevicesPanel& park = form_.ParkDevices();
            if (focus && (focus == form_.ParkedDevicesList || focus == park.txtLastparkLocation ||
                          focus == park.LastCallParkedForEdit))
                list = form_.ParkedDevicesList;
            else
                list = form_.HoldQueueList->count() > 0 ? form_.HoldQueueList : form_.ParkedDevicesList;
        }
        TCallControl& commands = routines->Messages.Commands;
        if (list == form_.HoldQueueList) {
            TQtCallListBox& held = form_.CallPanels().HeldBox();
            const int line = held.Selected();
            TBaseCallDisplayObject* shown = line >= 0 && line < held.Count() ? held.Line(line) : nullptr;
            if (!shown) return;
            if (!shown->Call) {
                GP_WriteLog(ctx_, Quoted(tag) + "," + Quoted("No call object available"));
                return;
            }
            // A held call is passed along as an object with its own RevertStatus. The parked
            // branch below passes null and a fixed text instead, so the two requests must not be
            // merged without keeping that difference.
            commands.CC_RetrieveServiceQueueCall(shown->Call->IPCID, shown->Call, shown->Call->RevertStatus);
            return;
        }
        QListWidgetItem* item = form_.ParkedDevicesList->currentItem();
        // In Qt the current item need not be selected, so both are tested; otherwise a row that
        // merely has the cursor would be retrieved.
        if (!item || !item->isSelected()) return;
        // The item's pointer is stored as a void*, and the cast back is unchecked, so the code
        // that fills the list must store a TParkDevice there. An item without such data gives
        // null, which the next test catches.
        auto* park = static_cast<TParkDevice*>(item->data(Qt::UserRole).value<void*>());
        // Only a call this operator parked on a working park device.
        if (!park || !park->Device || !park->Device->InService2 || !park->ParkedCall || park->State != 2) return;
        commands.CC_RetrieveServiceQueueCall(park->ParkedCall->IPCID, nullptr, ctx_.Texts.strFROM_PARK);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
    }
}

// The call's own number and name are only the default. A selected directory entry replaces both
// together, so the name handed on belongs to the same party as the number.
void TCallListsController::CallControlHoldActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        TCallObject* call = SelectedCurrentCall();
        if (!call || !routines) return;
        std::string ext = call->CallForExt;
        std::string name = call->CallForName;
        if (const TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject()) {
            ext = entry->Number;
            name = entry->GetFullName();
        }
        routines->Messages.Commands.CC_HoldCall(ext, name, call);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("CallControlHoldActionExecute") + "," + Quoted(e.what()));
    }
}

// Swaps the connected and the held call of a consultation. The pair comes from G_TransferObj and
// its LinkCall, not from the selection, so the action works whichever line is marked.
void TCallListsController::CallControlToggleActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const TRequestLog log{ctx_, "CallControlToggleActionExecute"};
    try {
        TICDAgent* agent = form_.Agent();
        if (!agent || !ctx_.G_Operator_Registry || !routines) return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        if (!s.ToggleCallAvailable) {
            log.Line(Quoted("Toggle not available, exiting"));
            return;
        }
        QAction* toggle = form_.NamedAction("CallControlToggleAction");
        // Only an action that is shown but disabled stops the toggle. A hidden or missing one does
        // not, so hiding the button leaves other ways of calling this handler working.
        if (toggle && toggle->isVisible() && !toggle->isEnabled()) {
            log.Line(Quoted("Toggle not enabled"));
            return;
        }
        const TStringConstants& t = ctx_.Texts;
        const std::string box = form_.InternalDialingBox->text().toStdString();
        // The dialling box also shows call results. While it holds one of these captions the
        // toggle is dropped without a log line.
        if (box == t.strBUSY_CAPTION || box == t.strFAIL_CAPTION || box == t.strINVALID_CAPTION ||
            box == t.strDO_NOT_DISTURB_CAPTION)
            return;
        TCallObject* transfer = routines->CallEvents.G_TransferObj;
        TCallObject* linked = transfer ? transfer->LinkCall : nullptr;
        TCallObject* connected = nullptr;
        TCallObject* held = nullptr;
        if (linked) {
            // Either of the two may be the connected one, so both arrangements are tried. Any
            // other mix, such as both held or one still alerting, leaves `connected` null.
            if (transfer->CallStatus == kStatusConnected && linked->CallStatus == kStatusHeld) {
                connected = transfer;
                held = linked;
            } else if (linked->CallStatus == kStatusConnected && transfer->CallStatus == kStatusHeld) {
                connected = linked;
                held = transfer;
            }
        }
        // Testing one pointer is enough: `connected` and `held` are always set together.
        if (!connected) {
            log.Line(Quoted("Calls in wrong state"));
            return;
        }
        // Both calls are marked before the request goes out, so the events of the swap find the
        // flag already set.
        connected->Toggling = held->Toggling = true;
        const std::string device = Trimmed(s.UserExt);
        if (!s.ServerBasedCallControl) {
            // The driver takes the held call first, while the server request below takes the
            // connected call first, the same difference as with DirectTransfer.
            const int32_t heldId = held->CTCID, activeId = connected->CTCID;
            log.Driver("AlternateCall(" + std::to_string(heldId) + "," + std::to_string(activeId) + "," + device + ")",
                       [&](common::ITTSAPI& d) { return d.AlternateCall(heldId, activeId, device); });
            return;
        }
        log.Before("AlternateCall" + Args(device, connected->IPCID, held->IPCID));
        int32_t invoke = 0;
        const int32_t result = agent->AlternateCall(device, connected->IPCID, held->IPCID, invoke);
        if (result == 0) ctx_.G_InvokeIDs.Alternate = static_cast<uint32_t>(invoke);
        log.After("AlternateCall", result, invoke);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Joins G_TransferObj and its LinkCall into a conference. The three ways to fail, no linked pair,
// a refusal by the driver and a refusal by the server, are gathered in `failed` so that one
// warning serves them all.
void TCallListsController::CallControlConferenceActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const TRequestLog log{ctx_, "CallControlConferenceActionExecute"};
    try {
        TICDAgent* agent = form_.Agent();
        if (!agent || !ctx_.G_Operator_Registry || !routines) return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        TCallObject* transfer = routines->CallEvents.G_TransferObj;
        TCallObject* consultation = transfer ? transfer->LinkCall : nullptr;
        bool failed = false;
        if (!consultation) {
            log.Line(Quoted("Conference Call Failed") + "," + Quoted("No G_TransferObj"));
            failed = true;
        } else if (!s.ServerBasedCallControl) {
            const int32_t heldId = transfer->CTCID, activeId = consultation->CTCID;
            const std::string device = Trimmed(s.UserExt);
            const int32_t result = log.Driver(
                "ConferenceCall(" + std::to_string(heldId) + "," + std::to_string(activeId) + "," + device + ")",
                [&](common::ITTSAPI& d) { return d.ConferenceCall(heldId, activeId, device); });
            // The driver reports success with zero or more, the server with 0 only. On success
            // ConferenceXFer comes off both calls; after a failure it stays as it was.
            if (result >= 0)
                transfer->ConferenceXFer = consultation->ConferenceXFer = false;
            else
                failed = true;
        } else {
            const std::string device = Trimmed(s.UserExt);
            log.Before("ConferenceCall" + Args(device, consultation->IPCID, transfer->IPCID));
            int32_t invoke = 0;
            const int32_t result = agent->ConferenceCall(device, consultation->IPCID, transfer->IPCID, invoke);
            log.After("ConferenceCall", result, invoke);
            if (result == 0) {
                ctx_.G_InvokeIDs.Conference = static_cast<uint32_t>(invoke);
                transfer->ConferenceXFer = consultation->ConferenceXFer = false;
            } else {
                failed = true;
            }
        }
        // Prompts may be null; the failure is then found only in the log.
        if (failed && ctx_.Prompts) ctx_.Prompts->Warn({}, ctx_.Texts.strUNABLE_TO_CONFERENCE_CALL, mbOK);
        // The action is disabled after a failure as well as after a success. Only the early return
        // above and an exception skip this.
        form_.SetEnabled("CallControlConferenceAction", false);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Asks the server to record the selected call in both call-control modes: there is no driver
// branch, and the call is named by its IPCID throughout.
void TCallListsController::CallControlRecordActionExecute()
{
    const TRequestLog log{ctx_, "CallControlRecordActionExecute"};
    try {
        TCallObject* call = SelectedCurrentCall();
        TICDAgent* agent = form_.Agent();
        // Not while the call is being handed to the hold queue or a park.
        if (!call || !agent || call->MoveRequested || call->HoldRequested) return;
        // The extension comes from the agent's properties and not from the registry's UserExt,
        // which is why this handler does not need G_Operator_Registry.
        const std::string own = agent->Properties().Extension;
        log.Before("RecordCall(" + own + ",0," + std::to_string(call->IPCID) + ")");
        int32_t invoke = 0;
        const int32_t result = agent->RecordCall(own, call->IPCID, 0, invoke);
        if (result == 0) {
            // The invoke id and the call it belongs to are stored as a pair, and only on success,
            // so the two always refer to the same request.
            ctx_.G_InvokeIDs.Record = static_cast<uint32_t>(invoke);
            ctx_.G_InvokeIDs.RecordCallID = call->IPCID;
        }
        log.After("RecordCall", result, invoke);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Clears the call that belongs to the selected directory entry instead of the selected call. It
// runs only while one of the two directory lists has the focus.
void TCallListsController::BLFClearActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const TRequestLog log{ctx_, "BLFClearActionExecute"};
    try {
        TICDAgent* agent = form_.Agent();
        if (!agent || !ctx_.G_Operator_Registry || !routines) return;
        if (form_.CurrentCallList->count() == 0) return;
        const QWidget* focus = form_.focusWidget();
        if (focus != form_.InternalDirectoryListView && focus != form_.ExternalDirectoryListView) return;
        const TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject();
        if (!entry) return;
        const std::string number = Trimmed(entry->Number);
        TQtCallListBox& current = form_.CallPanels().CurrentBox();
        // The first connected or alerting call whose DDI equals the entry's number is cleared,
        // with both sides trimmed, so "201 " matches "201". The loop ends there because SendClear
        // can take a line off this very list, and going on would walk a list that has changed.
        for (int i = 0; i < current.Count(); ++i) {
            TBaseCallDisplayObject* line = current.Line(i);
            const TCallObject* call = line ? line->Call : nullptr;
            if (!call || (call->CallStatus != kStatusConnected && call->CallStatus != kStatusAlerting)) continue;
            if (Trimmed(call->DDI) != number) continue;
            SendClear(ctx_, *agent, form_.CallPanels().Lists(), routines->CallEvents, log, *call);
            return;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Picks up a call that is ringing at the selected internal device. The call is found through the
// device's snapshot, not in the operator's own lists.
void TCallListsController::CallControlBLFAnswerActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    const TRequestLog log{ctx_, "CallControlBLFAnswerActionExecute"};
    try {
        if (!routines || !form_.InternalDirectoryListView) return;
        // From the internal directory only: its list, or one of its search
        // fields (Enter there runs the same choice as on the list).
        const QWidget* focus = form_.focusWidget();
        if (!focus || !form_.InternalExtensionsPanel || !form_.InternalExtensionsPanel->isAncestorOf(focus)) return;
        // The selected entry alone is not enough: the internal list itself must have a selection,
        // and a view without a model has no selection model to ask.
        if (!form_.InternalDirectoryListView->selectionModel() ||
            !form_.InternalDirectoryListView->selectionModel()->hasSelection())
            return;
        const TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject();
        if (!entry) return;
        const TInternalDevice* device = entry->GetDevice();
        if (!device) {
            log.Line(Quoted("No device status object"));
            return;
        }
        // Only a snapshot in the ringing state can be picked up. A device that is idle or already
        // talking ends here with a log line.
        const TCallDeviceSnapShot* call = device->ShownSnapShot;
        if (!call || call->CallState != DEVT_RINGINGIN) {
            log.Line(Quoted("No current call"));
            return;
        }
        const std::string number = Trimmed(entry->Number);
        log.Line(Quoted("GP_GroupPickUpCall(" + number + "," + std::to_string(call->Value) + ")"));
        routines->PhoneRoutines.GP_GroupPickUpCall(number, call->Value);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

// Needs a selected call and clears the presence warning first; the notes themselves are dealt with
// by the posted message. Without a directory entry the contact is looked up by the call's
// CallForExt, and the message carries zero in place of the entry.
void TCallListsController::CallControlHoldWithNotesActionExecute()
{
    try {
        TCallObject* call = SelectedCurrentCall();
        if (!call) return;
        const TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject();
        TContactRepository* contact = entry ? entry->Repository : form_.ContactOfNumber(call->CallForExt);
        if (form_.DisplayPresenceWarning(call, contact)) return;
        form_.PostMessage(WM_HOLDNOTESACTION, reinterpret_cast<intptr_t>(entry), 0);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("CallControlHoldWithNotesActionExecute") + "," + Quoted(e.what()));
    }
}

// Picks a number, checks the party's presence, sends ConferenceTransfer by the driver or the
// server, and then treats both results alike. CallControlConferenceActionExecute is the later step
// that joins the calls.
void TCallListsController::CallControlStartConferenceActionExecute()
{
    const TRequestLog log{ctx_, "CallControlStartConferenceActionExecute"};
    try {
        TCallObject* call = SelectedCurrentCall();
        TICDAgent* agent = form_.Agent();
        if (!call || !agent || !ctx_.G_Operator_Registry) return;
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        const std::string typed =
            ReturnNumericOnlyString(ctx_, form_.InternalDialingBox->text().toStdString(), false, "");
        std::string number = typed;
        const TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject();
        // Typed digits win over everything. Otherwise a directory entry with a number wins over
        // the number noted on the call: typed "305" beats entry "201", and entry "201" beats
        // CallForExt "410".
        if (number.empty()) {
            number = call->CallForExt.empty() ? call->XFerToDisplayNo : call->CallForExt;
            if (entry && !entry->Number.empty()) number = entry->Number;
        }
        // Two forms are made from the same number: `plain` finds the contact, the other is
        // dialled. `plain` has to be taken first, because the next line overwrites `number`.
        const std::string plain = ReturnNumericOnlyString(ctx_, number, false, "");
        number = ReturnNumericOnlyString(ctx_, number, true, "");
        if (number.empty()) return;
        TContactRepository* contact = entry ? entry->Repository : form_.ContactOfNumber(plain);
        if (form_.DisplayPresenceWarning(call, contact)) return;
        // The suffix goes on last, after the tests for an empty and for an internal number, which
        // need the number without it. With suffix "#", "5551234" is sent as "5551234#".
        if (!GP_IsInternalNumber(ctx_, number)) number += s.ExternalSuffix;
        call->AutoRetrieve = true;
        const std::string device = Trimmed(s.UserExt);
        int32_t result = -1;
        if (s.ServerBasedCallControl) {
            log.Before("ConferenceTransfer(" + device + "," + number + "," + std::to_string(call->IPCID) + ")");
            int32_t invoke = 0;
            result = agent->ConferenceTransfer(device, call->IPCID, number, invoke);
            if (result == 0) ctx_.G_InvokeIDs.ConferenceTransfer = static_cast<uint32_t>(invoke);
            log.After("ConferenceTransfer", result, invoke);
        } else {
            const int32_t ct = call->CTCID;
            const int32_t sent =
                log.Driver("ConferenceTransfer(" + std::to_string(ct) + "," + device + "," + number + ")",
                           [&](common::ITTSAPI& d) { return d.ConferenceTransfer(ct, device, number); });
            // Brings the driver's result in line with the server's, so that one test below serves
            // both: 12 becomes 0, while -3 stays -3.
            result = sent >= 0 ? 0 : sent;
        }
        if (result == 0) {
            // Set only once the request was taken. CallControlConferenceActionExecute clears the
            // flag again when the conference is joined.
            call->ConferenceXFer = true;
            form_.SetEnabled("CallControlStartConferenceAction", false);
        } else {
            GP_DisplayMsgBox(ctx_, ctx_.Texts.strPROBLEM_STARTING_CONFERENCE, mbOK, mtPlain);
        }
        // The typed number goes after a failure too. The early returns above, such as a presence
        // warning, leave it in the box.
        form_.ClearDialingBox();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(log.tag) + "," + Quoted(e.what()));
    }
}

void TCallListsController::CallControlTransferToVoicemailActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    try {
        // Works on the only current call and not on the selection; with two or more calls it would
        // be unclear which one is meant, so nothing happens.
        if (!routines || !ctx_.G_Operator_Registry || form_.CurrentCallList->count() != 1) return;
        TCallObject* call =
            form_.CallPanels().CurrentBox().Line(0) ? form_.CallPanels().CurrentBox().Line(0)->Call : nullptr;
        if (!call) return;
        // The mailbox is the selected entry's number, else the one noted on the call. With
        // VoicemailPrefix "7" and entry "201" the number dialled is "7201"; an empty prefix leaves
        // "201".
        std::string ext = call->CallForExt.empty() ? call->XFerToDisplayNo : call->CallForExt;
        TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject();
        if (entry && !entry->Number.empty()) ext = entry->Number;
        if (Trimmed(ext).empty() || call->CallStatus != kStatusConnected) return;
        // The first Enter starts the transfer to the voicemail number, the
        // second completes it.
        const std::string target = ctx_.G_Operator_Registry->VoicemailPrefix + ext;
        for (int i = 0; i < 2; ++i) routines->DialKeys.ProcessDialKey(entry, kKeyEnter, 0, false, false, false, target);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("CallControlTransferToVoicemailActionExecute") + "," + Quoted(e.what()));
    }
}

namespace {

// Goes through QString so that letters beyond ASCII are compared without regard to case as well;
// the bytes are read as UTF-8.
bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Lets the operator edit the notes of the selected held call, then stores them on the call, in the
// service queue's data and on the screen, in that order.
void TCallListsController::HoldDetailsActionExecute()
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    // Focus goes back to the held list however the dialog ends.
    struct TRefocus {
        // Declared before the try block, so its destructor also runs on every early return and
        // after the catch. The list pointer must therefore outlive the method.
        QListWidget* list;
        ~TRefocus() { list->setFocus(); }
    } refocus{form_.HoldQueueList};
    try {
        if (!routines) return;
        TQtCallListBox& held = form_.CallPanels().HeldBox();
        const int line = held.Selected();
        TBaseCallDisplayObject* shown = line >= 0 && line < held.Count() ? held.Line(line) : nullptr;
        TCallObject* call = shown ? shown->Call : nullptr;
        if (!call) return;
        // The id is kept because the pointer may not be used after the dialog: exec runs an event
        // loop in which the call can be removed.
        const int32_t id = call->IPCID;
        form_.HoldForm->SetEnvironment(call->CallForExt, call->CallForName, call->HeldNotes);
        if (form_.HoldForm->exec() != QDialog::Accepted) return;
        // The dialog ran the loop: the call may have gone meanwhile.
        TCallControl& commands = routines->Messages.Commands;
        call = commands.FindCall(id);
        if (!call) return;
        const std::string notes = form_.HoldForm->HeldNotes->toPlainText().toStdString();
        // Notes that differ only in upper and lower case count as unchanged: turning "call back"
        // into "Call Back" ends here and nothing is written.
        if (SameTextIgnoringCase(notes, call->HeldNotes)) return;
        call->HeldNotes = notes;
        const std::string queue = commands.ServiceQueueRef();
        // Without a service queue the notes stay on the call object alone, and the screen is still
        // updated.
        if (!queue.empty()) {
            commands.GP_AddQueueDataToCall(id, PACKET_TYPE_SYSTEM, "Console_HeldNotes", true, queue, notes);
            // Looked up again after the request, so the display below never works with a pointer
            // from before it.
            call = commands.FindCall(id);
            if (!call) return;
        }
        form_.CallPanels().Lists().GP_UpdateHeldCallDisplay(call, TCallLists::modeUpdate);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("HoldDetailsActionExecute") + "," + Quoted(e.what()));
    }
}

void TCallListsController::BlindTransferActionExecute()
{
    try {
        // The destination travels as a number: a directory entry may be
        // gone by the time the message runs.
        std::string number;
        if (const TCallObject* call = SelectedCurrentCall())
            number = call->CallForExt.empty() ? call->XFerToDisplayNo : call->CallForExt;
        SelectionNumber(form_, number);
        if (Trimmed(number).empty()) {
            GP_WriteLog(ctx_, Quoted("BlindTransferActionExecute") + "," + Quoted("No destination available"));
            return;
        }
        // The unique_ptr frees the record if anything throws while it is being filled in.
        auto info = std::make_unique<TCompleteCallInfo>();
        // A selected call is not required: a destination from the speed dials or the directory is
        // enough, and IPCallID then keeps its default.
        if (const TCallObject* call = SelectedCurrentCall()) info->IPCallID = call->IPCID;
        info->Destination = number;
        info->CompletionType = ICDCC_TYPE_TRANSFER;
        // From release() on nothing here frees the record; whoever takes the message has to. The
        // last parameter, kCarriesCompleteCallInfo, goes with the pointer and must stay paired
        // with it.
        form_.PostMessage(WM_BLINDXFERCALL, reinterpret_cast<intptr_t>(info.release()), kCarriesCompleteCallInfo);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("BlindTransferActionExecute") + "," + Quoted(e.what()));
    }
}

}  // namespace console
