/*
 * Carries out the deferred call control messages. Handle picks the handler by message number, and
 * the handler passes the work to the server through agent_, to the CTI driver, to Commands, or to
 * the bound BlindTransfer and MakeCall functions. A direct server request is logged before it is
 * sent and again with its result, and most handlers then keep the returned invoke id in the shared
 * ctx_.G_InvokeIDs. Standard exceptions end in the handler's own log line and do not reach the
 * message loop.
 */
#include "console/mainwindow/TWindowMessages.h"

#include "console/events/CTCallEvents.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/IPCallEvents.h"
#include "console/model/TRegistryObject.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/ConsoleServices.h"
#include "console/model/base/TConsoleLog.h"

#include <QApplication>

namespace console {

namespace {

// Strips spaces and tabs only; a text of nothing else becomes empty. For two spaces, "204" and a
// space, first is 2 and the last kept position is 4, so the length is 4 - 2 + 1 = 3.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Used for log text only. A state outside 0 to 3 keeps its number, so 7 is logged as "Unknown(7)".
std::string GetState(int32_t state)
{
    switch (state) {
    case 0: return "ICDNCS_ACCEPTCALL";
    case 1: return "ICDNCS_REJECTCALL";
    case 2: return "ICDNCS_CONNECTCALL";
    case 3: return "ICDNCS_COMPLETECALL";
    default: return "Unknown(" + std::to_string(state) + ")";
    }
}

// Commands is declared before ctx_ and agent_ and is therefore built first, which is why it is
// given the constructor's parameters and not the members. The wait function holds ctx by
// reference, so the context must outlive this object.
TWindowMessages::TWindowMessages(TConsoleContext& ctx, TICDAgent& agent)
    : Commands(ctx, agent,
               [&ctx](int timeoutMs) {
                   // MainLoop is looked up at each wait, not once at construction, so a loop set
                   // or changed later is used. With another kind of loop, or none, Qt's own event
                   // processing fills the wait.
                   if (auto* loop = dynamic_cast<TQtMessageLoop*>(ctx.MainLoop)) {
                       loop->ProcessPending(timeoutMs);
                   } else {
                       QCoreApplication::processEvents(QEventLoop::AllEvents, timeoutMs);
                   }
               }),
      ctx_(ctx),
      agent_(agent)
{
}

// The two values change meaning with the message, so each case passes them on in the order its
// handler expects. Only complete, blind transfer and make call take over the record; for the other
// messages it is freed when this function returns.
bool TWindowMessages::Handle(uint32_t message, intptr_t wParam, intptr_t lParam,
                             std::unique_ptr<TCompleteCallInfo> info)
{
    switch (message) {
    case WM_RETRIEVECALL: WMRETRIEVECALL(wParam, lParam); return true;
    case WM_COMPLETECALL: WMCOMPLETECALL(std::move(info)); return true;
    case WM_BLINDXFERCALL: WMBLINDXFERCALL(info ? 0 : wParam, std::move(info)); return true;
    case WM_ANSWERCALL: WMANSWERCALL(wParam, lParam); return true;
    case WM_ASSIGNCALLSTATE: WMASSIGNCALLSTATE(wParam, lParam); return true;
    case WM_MAKECALL: WMMAKECALL(std::move(info)); return true;
    case WM_ANSWERNEXTCALL: WMANSWERNEXTCALL(wParam); return true;
    case WM_USERRECALL: WMUSERRECALL(wParam, lParam); return true;
    case WM_CALLTONECHANGE: WMCALLTONECHANGE(wParam, lParam); return true;
    default: return false;
    }
}

// The fields must come already quoted and separated by commas, as they are appended unchanged
// after the handler's name.
void TWindowMessages::Log(const char* handler, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted(std::string("TConsoleForm.") + handler) + "," + fields);
}

void TWindowMessages::Exception(const char* handler, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TConsoleForm.") + handler) + "," + Quoted(e.what()));
}

// Without operator settings the server mode applies, so the driver is used only when settings
// exist and turn server control off.
bool TWindowMessages::ServerMode() const
{
    return !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->ServerBasedCallControl;
}

// The operator's extension without surrounding blanks, or an empty text when there are no
// settings; callers pass the empty text on as it is.
std::string TWindowMessages::Device() const
{
    return ctx_.G_Operator_Registry ? Trimmed(ctx_.G_Operator_Registry->UserExt) : std::string();
}

std::string TWindowMessages::Result(const std::string& request, int32_t result, int32_t invoke)
{
    return Quoted(request + " - " + GP_GetICDReturnCode(result)) + "," + Quoted("Invoke: " + std::to_string(invoke));
}

// The request is a pointer to a member of ITTSAPI, which lets retrieve and answer share this code.
// Both lambdas refer to local variables and parameters of this function, so they must not be kept
// after it returns.
void TWindowMessages::DriverRequest(const char* handler, const char* name, intptr_t ctCallId,
                                    int32_t (common::ITTSAPI::*request)(int32_t, std::string_view))
{
    const auto id = static_cast<int32_t>(ctCallId);
    const std::string device = Device();
    GP_CTRequest(ctx_, [&](const std::string& fields) { Log(handler, fields); },
                 std::string(name) + "(" + std::to_string(id) + "," + device + ")",
                 [&](common::ITTSAPI& driver) { return (driver.*request)(id, device); });
}

// The message carries two ids for the call: the driver's, used only when server control is off,
// and the server's, used otherwise. They are not interchangeable. The driver path returns early
// and leaves G_InvokeIDs.Retrieve alone.
void TWindowMessages::WMRETRIEVECALL(intptr_t ctCallId, intptr_t ipCallId)
{
    try {
        if (!ServerMode()) {
            DriverRequest("WMRETRIEVECALL", "TRetrieveCall", ctCallId, &common::ITTSAPI::RetrieveCall);
            return;
        }
        const auto id = static_cast<int32_t>(ipCallId);
        const std::string device = Device();
        Log("WMRETRIEVECALL", Quoted("G_OperatorOBJ.RetrieveCall(" + device + "," + std::to_string(id) + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.RetrieveCall(device, id, invoke);
        // The id is stored whatever the result was; invoke starts at 0, so a request that sets no
        // id leaves 0 here.
        ctx_.G_InvokeIDs.Retrieve = static_cast<uint32_t>(invoke);
        Log("WMRETRIEVECALL", Result("RetrieveCall", result, invoke));
    } catch (const std::exception& e) {
        Exception("WMRETRIEVECALL", e);
    }
}

// An external park whose destination is only blanks does not count as a park place and goes
// through the number conversion like the other completion types.
void TWindowMessages::WMCOMPLETECALL(std::unique_ptr<TCompleteCallInfo> info)
{
    try {
        if (!info) {
            Log("WMCOMPLETECALL", Quoted("FAILED to Complete call - invalid object"));
            return;
        }
        // An external park keeps its destination as it is (a park place
        // rather than a number); every other one is dialled.
        const std::string destination =
            info->CompletionType == ICDCC_TYPE_EXTERNALPARK && !Trimmed(info->Destination).empty()
                ? info->Destination
                : ReturnNumericOnlyString(ctx_, info->Destination, true, "#*");
        Log("WMCOMPLETECALL", Quoted("ICDCallCompletion(" + info->QueueRef + "," + std::to_string(info->IPCallID) +
                                     "," + GP_GetCallCompletionType(info->CompletionType) + "," + destination +
                                     ")"));
        // The call's id is noted before the request and the invoke id after it. If the request
        // throws, CallCompletionID already names this call while CallCompletion still holds its
        // previous value.
        ctx_.G_InvokeIDs.CallCompletionID = info->IPCallID;
        int32_t invoke = 0;
        const int32_t result =
            agent_.ICDCallCompletion(info->QueueRef, destination, info->CompletionType, info->IPCallID, invoke);
        ctx_.G_InvokeIDs.CallCompletion = static_cast<uint32_t>(invoke);
        Log("WMCOMPLETECALL", Result("ICDCallCompletion", result, invoke));
    } catch (const std::exception& e) {
        Exception("WMCOMPLETECALL", e);
    }
}

void TWindowMessages::WMBLINDXFERCALL(intptr_t displayObject, std::unique_ptr<TCompleteCallInfo> info)
{
    try {
        // A record takes precedence, and the display object counts only when there is none. With
        // neither, the message is logged as invalid.
        if (!info && displayObject == 0) {
            Log("WMBLINDXFERCALL", Quoted("Invalid Object"));
            return;
        }
        if (!info) return;  // a display object: the dial processing's
        // Both values are copied out first, because the record is freed before the transfer starts
        // and must not be read after that.
        const bool campon = info->CompletionType == ICDCC_TYPE_CAMPON;
        const std::string destination = info->Destination;
        info.reset();
        Log("WMBLINDXFERCALL", Quoted(std::string("Campon:") + (campon ? "Yes" : "No")) + "," +
                                   Quoted("Blind transferring call:" + destination));
        // Calling an empty std::function would throw std::bad_function_call, so an unbound one is
        // logged and the message ends here.
        if (!BlindTransfer) {
            Log("WMBLINDXFERCALL", Quoted("No dial processing"));
            return;
        }
        BlindTransfer(campon, destination);
    } catch (const std::exception& e) {
        Exception("WMBLINDXFERCALL", e);
    }
}

// The checks run in a fixed order: the auto connect setting, then the page-message case, then the
// choice between driver and server. Without operator settings the call is answered, through the
// server.
void TWindowMessages::WMANSWERCALL(intptr_t ctCallId, intptr_t ipCallId)
{
    try {
        if (ctx_.G_Operator_Registry && !ctx_.G_Operator_Registry->AutoConnectCallsOnMyDevice) {
            Log("WMANSWERCALL", Quoted("Not setup to auto connect calls"));
            return;
        }
        const auto id = static_cast<int32_t>(ipCallId);
        int32_t invoke = 0;
        // A page-message item is accepted, not answered on the telephone.
        const TCallObject* call = ctx_.CallMatchingList.FindCall(id, true);
        // This comes before the server mode test, so such an item is accepted through the server
        // even when calls are answered through the driver. A call that is not in the list goes on
        // to be answered normally.
        if (call != nullptr && call->CallInstance == 4) {
            Log("WMANSWERCALL",
                Quoted("G_OperatorOBJ.ICDAssignAgentCallState(" + std::to_string(id) + ",ICDNCS_ACCEPTCALL,0)"));
            // The first 0 is the state ICDNCS_ACCEPTCALL and the second is the reason, matching
            // the line logged above.
            const int32_t result = agent_.ICDAssignAgentCallState(id, 0, 0, invoke);
            ctx_.G_InvokeIDs.AssignCallState = static_cast<uint32_t>(invoke);
            Log("WMANSWERCALL", Result("ICDAssignAgentCallState", result, invoke));
            return;
        }
        if (!ServerMode()) {
            DriverRequest("WMANSWERCALL", "TAnswerCall", ctCallId, &common::ITTSAPI::AnswerCall);
            return;
        }
        const std::string device = Device();
        Log("WMANSWERCALL", Quoted("G_OperatorOBJ.AnswerCall(" + device + "," + std::to_string(id) + ")"));
        const int32_t result = agent_.AnswerCall(device, id, invoke);
        ctx_.G_InvokeIDs.Answer = static_cast<uint32_t>(invoke);
        Log("WMANSWERCALL", Result("AnswerCall", result, invoke));
    } catch (const std::exception& e) {
        Exception("WMANSWERCALL", e);
    }
}

// The message brings the state first and the call second, while the agent's request takes the call
// first; the two must not be swapped here. The state is not checked, so an unknown one is sent on
// as it is.
void TWindowMessages::WMASSIGNCALLSTATE(intptr_t state, intptr_t ipCallId)
{
    try {
        const auto id = static_cast<int32_t>(ipCallId);
        const auto s = static_cast<int32_t>(state);
        Log("WMASSIGNCALLSTATE", Quoted("G_OperatorOBJ.ICDAssignAgentCallState(" + std::to_string(id) + "," +
                                        GetState(s) + ",ICDCRC_DATACALL)"));
        int32_t invoke = 0;
        // Reason 1: ICDCRC_DATACALL.
        const int32_t result = agent_.ICDAssignAgentCallState(id, s, 1, invoke);
        ctx_.G_InvokeIDs.AssignCallState = static_cast<uint32_t>(invoke);
        Log("WMASSIGNCALLSTATE", Result("ICDAssignAgentCallState", result, invoke));
    } catch (const std::exception& e) {
        Exception("WMASSIGNCALLSTATE", e);
    }
}

void TWindowMessages::WMMAKECALL(std::unique_ptr<TCompleteCallInfo> info)
{
    try {
        if (!info) {
            Log("WMMAKECALL", Quoted("FAILED to Make call - invalid object"));
            return;
        }
        // The destination is copied because the record is freed before MakeCall runs.
        const std::string destination = info->Destination;
        info.reset();
        Log("WMMAKECALL", Quoted("Destination:" + destination));
        if (!MakeCall) {
            Log("WMMAKECALL", Quoted("No dial processing"));
            return;
        }
        MakeCall(destination);
    } catch (const std::exception& e) {
        Exception("WMMAKECALL", e);
    }
}

void TWindowMessages::WMANSWERNEXTCALL(intptr_t automatic)
{
    try {
        // Log always puts a comma after the handler's name, so a line without further fields is
        // written directly.
        GP_WriteLog(ctx_, Quoted("TConsoleForm.WMANSWERNEXTCALL"));
        // Any value other than 0 counts as automatic.
        Commands.CC_AnswerNextCall(automatic != 0);
    } catch (const std::exception& e) {
        Exception("WMANSWERNEXTCALL", e);
    }
}

void TWindowMessages::WMUSERRECALL(intptr_t ipCallId, intptr_t campon)
{
    try {
        GP_WriteLog(ctx_, Quoted("TConsoleForm.WMUSERRECALL"));
        const auto id = static_cast<int32_t>(ipCallId);
        const std::string serviceQueue = Commands.ServiceQueueRef();
        // A negative id, or no service queue to accept the call on, ends the handler without a
        // result line. An id of 0 is let through.
        if (id < 0 || serviceQueue.empty()) return;
        // The camp-on flag is the low byte of the message's second value.
        const std::string reason = (campon & 0xFF) != 0 ? std::string("Campon") : ctx_.Texts.strCALL_RECLAIM;
        // Only the low byte decides the reason: 0x0101 gives "Campon", while 0x0100 has a low byte
        // of 0 and gives the reclaim text. The reason is attached to the call before the call is
        // accepted on the service queue.
        Log("WMUSERRECALL", Quoted("Add queue data to call"));
        Commands.GP_AddQueueDataToCall(id, PACKET_TYPE_SYSTEM, "Revert Status", true, serviceQueue, reason);
        Log("WMUSERRECALL", Quoted("ICDAcceptQueueCall(" + serviceQueue + "," + std::to_string(id) + ")"));
        int32_t invoke = 0;
        // The invoke id of this request goes only into the log; no slot in G_InvokeIDs is set for
        // it.
        const int32_t result = agent_.ICDAcceptQueueCall(serviceQueue, id, invoke);
        Log("WMUSERRECALL", Result("ICDAcceptQueueCall", result, invoke));
    } catch (const std::exception& e) {
        Exception("WMUSERRECALL", e);
    }
}

void TWindowMessages::WMCALLTONECHANGE(intptr_t callId, intptr_t cause)
{
    try {
        const auto id = static_cast<int32_t>(callId);
        // This one test selects the prompt's text, the request and the invoke slot, so the three
        // stay in step. Any cause other than 39 is treated as a client matter code.
        const bool fac = cause == 39;
        Log("WMCALLTONECHANGE", Quoted("CallID:" + std::to_string(id)) + "," +
                                    Quoted("Type:" + GP_GetCTEventCause(static_cast<int32_t>(cause))));
        const std::string kind = fac ? ctx_.Texts.strFAC_TEXT : ctx_.Texts.strCMC_TEXT;
        std::string code;
        // Nothing is dialled when no prompt is available or the operator closes it with anything
        // but OK; the handler then ends with only the cause logged.
        if (!ctx_.Prompts || ctx_.Prompts->ShowCode(kind, id, code) != mrOk) return;
        const std::string request = fac ? "DialFAC" : "DialCMC";
        // The code is a credential: the log shows where it went, not what it was.
        Log("WMCALLTONECHANGE",
            Quoted("G_OperatorOBJ." + request + "(" + Device() + "," + std::to_string(id) + ",****)"));
        int32_t invoke = 0;
        const int32_t result = fac ? agent_.DialFAC(id, code, invoke) : agent_.DialCMC(id, code, invoke);
        // The slot lets the server's refusal reach the operator.
        if (result == 0) (fac ? ctx_.G_InvokeIDs.DialFAC : ctx_.G_InvokeIDs.DialCMC) = static_cast<uint32_t>(invoke);
        Log("WMCALLTONECHANGE", Result(request, result, invoke));
    } catch (const std::exception& e) {
        Exception("WMCALLTONECHANGE", e);
    }
}

}  // namespace console
