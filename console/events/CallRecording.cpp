/*
 * Matches the server's answers to the pending record request and keeps the Record action in step
 * with the selected call. The request's invoke identifier and call id sit in the context's
 * G_InvokeIDs; either answer clears both, and a confirmation marks the line of that call as
 * recording. ProcessCallRecordingState reads the mark back from the selected line to choose
 * between the flashing and the still picture.
 */
#include "console/events/CallRecording.h"

#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

namespace {

constexpr int32_t kConnected = 2;   // ICDAC_STATUS_CONNECTED
constexpr int32_t kPagingCall = 4;  // call instance of a page-message entry
constexpr int kRecordStillImage = 12;

}  // namespace

// A negative id finds nothing: calls that only the driver knows all carry -1, so searching for -1
// could return another call's line.
TCallDisplayObject* TCallRecording::LineOf(int32_t callId) const
{
    if (callId < 0) return nullptr;
    for (int i = 0; i < current_.Count(); ++i) {
        auto* line = dynamic_cast<TCallDisplayObject*>(current_.Line(i));
        if (line && line->Call && line->Call->IPCID == callId) return line;
    }
    return nullptr;
}

TCallDisplayObject* TCallRecording::SelectedLine() const
{
    return dynamic_cast<TCallDisplayObject*>(current_.Line(current_.Selected()));
}

bool TCallRecording::ProcessConfirmation(uint32_t invoke)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    // Zero stands for no pending request and is refused first, since it would otherwise equal a
    // Record that has already been cleared.
    if (invoke == 0 || invoke != ids.Record) return false;
    ids.Record = 0;
    // The call the request named, not whichever line is selected by now.
    TCallDisplayObject* line = LineOf(ids.RecordCallID);
    ids.RecordCallID = -1;
    if (!line) {
        GP_WriteLog(ctx_, Quoted("EVT_Process_Confirmation") + "," + Quoted("RecordCall") + "," +
                              Quoted("No call object found"));
        return true;
    }
    line->Recording = true;
    actions_.SetEnabled("CallControlRecordAction", false);
    if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetRecordFlashTimerOn(true);
    return true;
}

bool TCallRecording::ProcessFailure(uint32_t invoke, int32_t reasonCode)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (invoke == 0 || invoke != ids.Record) return false;
    ids.Record = 0;
    ids.RecordCallID = -1;
    if (!ctx_.CallLists() || ctx_.CallLists()->CurrentCallCount() == 0) {
        GP_WriteLog(ctx_, Quoted("EVT_Process_Failure") + "," + Quoted("No call. Not displaying error message."));
        return true;
    }
    const TStringConstants& t = ctx_.Texts;
    const std::string why = EVT_GetFailReason(reasonCode, t);
    const std::string& text = t.strUNABLE_TO_RECORD_CALL;
    // A code without a text of its own still gives the unknown-reason text, so the shorter message
    // appears only when the reason's text is itself empty.
    GP_DisplayMsgBox(ctx_, why.empty() ? text : text + t.strDUE_TO_REASON + why, mbOK, mtPlain);
    return true;
}

void TCallRecording::ProcessCallRecordingState()
{
    const TCallDisplayObject* line = SelectedLine();
    const TCallObject* call = line ? line->Call : nullptr;
    // The mark alone is not enough: a marked call that is held has status 3, not 2, and falls
    // through to the still picture.
    if (line && line->Recording && call && call->CallInstance != kPagingCall && call->CallStatus == kConnected) {
        actions_.SetEnabled("CallControlRecordAction", false);
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetRecordFlashTimerOn(true);
        return;
    }
    // No flashing, and the button must not stay lit.
    if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetRecordFlashTimerOn(false);
    if (ctx_.Window) ctx_.Window->SetRecordActionImage(kRecordStillImage);
}

}  // namespace console
