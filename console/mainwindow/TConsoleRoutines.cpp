/*
 * Answers the agent server's and the telephone driver's events for the main window, from
 * connection through logon and calls to logoff. The constructor builds the handlers and joins them
 * by callbacks; the event methods below then pass each event to the handler it belongs to. A logon
 * goes from a connection with reason 0 to the version request, whose answer or failure posts
 * WM_LOGINUSER; GP_LoginToServer sends the logon, and EVT_Process_Login ends in LoggedOn or
 * LoggedOut. Requests and answers are matched by the ids in ctx.G_InvokeIDs, where 0 stands for no
 * request outstanding.
 */
#include "console/mainwindow/TConsoleRoutines.h"

#include "console/dialogs/TMeetingsForm.h"

#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/DirectDBDetails.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TCTDriver.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/events/DirectoryLoading.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/mainwindow/TUpgradeApp.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>

#include <exception>

namespace console {

namespace {

constexpr const char* kUpdateProductName = "Tavik Omniral Prandel Vodevorir Console";
constexpr const char* kConsoleProductName = "Vodevorir Console";
// Failure codes of a refused logon that the console answers in a way of
// their own.
constexpr int32_t kNoPrivilege = 7;
constexpr int32_t kInvalidMacAddress = 122;

// Phone type of the logon request from the phone type box's text.
int32_t PhoneTypeOf(const std::string& text, const TStringConstants& texts)
{
    // The match is exact and against the texts of the language in use, so the box must be filled
    // from the same texts. An empty box or other wording gives 0.
    if (text == texts.strHANDSET_TEXT) return 1;
    if (text == texts.strHEADSET_TEXT) return 2;
    return 0;
}

std::string YesNo(bool value) { return value ? "Yes" : "No"; }

// Runs the main loop's pending work for the dial processing's waits.
TCallControl::TPump MainLoopPump(TConsoleContext& ctx)
{
    // The context is captured by reference and must outlive the dial processing that holds this
    // pump.
    return [&ctx](int timeoutMs) {
        if (auto* loop = dynamic_cast<TQtMessageLoop*>(ctx.MainLoop)) {
            loop->ProcessPending(timeoutMs);
        } else {
            // A context without a main loop, or with one of another type, comes here, because
            // dynamic_cast then gives null. Qt returns as soon as nothing is pending, so the call
            // can end well before timeoutMs.
            QCoreApplication::processEvents(QEventLoop::AllEvents, timeoutMs);
        }
    };
}

}  // namespace

// Several handlers receive references to others: DialKeys takes CallEvents and Messages.Commands,
// HeldCallActions takes PhoneRoutines. C++ builds members in the order the class declares them,
// not the order of this list, so the declaration must keep the lenders ahead of the borrowers. The
// form must already have its call panels, whose lists are fetched here.
TConsoleRoutines::TConsoleRoutines(TConsoleForm& form, TAgentServerLink& link, TLogonDownload& download)
    : CallEvents(form.Context(), link.Agent()), Messages(form.Context(), link.Agent()),
      DialKeys(form.Context(), link.Agent(), CallEvents, Messages.Commands, form.CallPanels().Lists(), form,
               MainLoopPump(form.Context())),
      PhoneRoutines(form.Context(), link.Agent(), Messages.Commands, CallEvents),
      HeldCallActions(form.Context(), link.Agent(), CallEvents, form.CallPanels().Lists(), PhoneRoutines),
      RecordChanges(form.Context(), link, download), RequestAnswers(form.Context()),
      Recording(form.Context(), form.CallPanels().CurrentBox(), form), CTCallEvents(form.Context(), CallEvents),
      form_(form), link_(link), download_(download)
{
    // The callbacks from here on capture this, so the object must stay at its address for as long
    // as the handlers can call back. They ask the form for its dialogs and panels at the time of
    // the call, since these may be absent then.
    CallEvents.AddQueueData = [this](int32_t ipCallId, const std::string& label, const std::string& queueRef,
                                     const std::string& data) {
        Messages.Commands.GP_AddQueueDataToCall(ipCallId, PACKET_TYPE_SYSTEM, label, false, queueRef, data);
    };
    CallEvents.PopulateSummaryContactDetails = [this](TSummaryContactDetails& summary, const std::string& number) {
        return form_.GP_PopulateSummaryContactDetails(summary, number);
    };
    CallEvents.ClearDownCallData = [this](TCallObject* call, const std::string& label) {
        PhoneRoutines.GP_ClearDownCallData(call, label);
    };
    CallEvents.DeleteQueuedCallPacket = [this](TCallObject* call, const std::string& label, const std::string& queue) {
        // The last argument names the routine the request comes from, which is the call event
        // processing and not this callback.
        PhoneRoutines.DeleteQueuedCallPacket(call, label, queue, "GP_ProcessIPCallEvent");
    };
    CTCallEvents.CloseHoldForm = [this] {
        if (form_.HoldForm && form_.HoldForm->isVisible()) form_.HoldForm->reject();
    };
    RequestAnswers.CloseUnavailableForm = [this] {
        if (form_.UnavailableFormShowing()) form_.ShowUnavailableForm(false);
    };
    RecordChanges.NewContactAnnounced = [this](const std::string& contactRef) {
        if (form_.DirectoryActions().ContactEditor) form_.DirectoryActions().ContactEditor->NewContactAnnounced(contactRef);
    };
    // The meetings window, while shown, drops what the calendar frees.
    RecordChanges.ProfileGoing = [this](const TProfile* profile) {
        if (form_.DirectoryActions().MeetingsForm && form_.DirectoryActions().MeetingsForm->isVisible()) form_.DirectoryActions().MeetingsForm->RemoveProfile(profile);
    };
    RecordChanges.MeetingGoing = [this](const TMeeting* meeting) {
        if (form_.DirectoryActions().MeetingsForm && form_.DirectoryActions().MeetingsForm->isVisible()) form_.DirectoryActions().MeetingsForm->RemoveMeeting(meeting);
    };
    // A profile meeting's line is its meeting's line for the window's profile.
    RecordChanges.ProfileMeetingGoing = [this](const TProfileMeeting* pm) {
        // The profile meeting passed in must not be null, but it may have no meeting, and then
        // there is no line to remove.
        if (form_.DirectoryActions().MeetingsForm && form_.DirectoryActions().MeetingsForm->isVisible() && pm->Meeting)
            form_.DirectoryActions().MeetingsForm->RemoveMeeting(pm->Meeting);
    };
    RecordChanges.RemoveSpeedDial = [this](const std::string& reference) {
        form_.SpeedDials().RemoveSpeedDial(reference);
    };
    RecordChanges.RemoveContactStatus = [this](const std::string& reference, const std::string& contactRef) {
        // Without directory panels there is no loader holding the status, so the change is
        // dropped.
        if (form_.DirectoryPanels()) form_.DirectoryPanels()->Loader().RemoveContactStatus(reference, contactRef);
    };
    RecordChanges.NotesChanged = [this] {
        // The loader's own hook may be unset, so it is tested as well as the panels.
        if (form_.DirectoryPanels() && form_.DirectoryPanels()->Loader().NotesChanged)
            form_.DirectoryPanels()->Loader().NotesChanged();
    };
    RecordChanges.UpdateDirectDBContactItem = [this](const TRecordChange& c) {
        TDirectoryPanels* panels = form_.DirectoryPanels();
        // The search thread, the directory properties and the contact list all belong to the
        // panels, so without them there is nothing to bring up to date.
        if (!panels) return;
        EVT_UpdateDirectDBContactItem(form_.Context(), panels->DBSearchThread(), panels->Directory().Properties,
                                      c.UniqueRef, c.SecondaryRef, c.TernaryRef, c.DataState);
        // The contact's lines on screen follow what was read again.
        if (TDBContacts* contacts = panels->DBContacts()) panels->LoadDatabaseAlternates(contacts->Find(c.SecondaryRef));
    };
    RecordChanges.LoadFeaturePermissions = [this] {
        if (form_.LocalEnvironment()) form_.LocalEnvironment()->LoadFeaturePermissions();
    };
    // Two Enters in a row: the first starts the transfer, the second makes
    // it blind. Without a current call they would dial a new call instead.
    Messages.BlindTransfer = [this](bool campon, const std::string& destination) {
        if (form_.CallPanels().CurrentCallCount() == 0) {
            Log("TConsoleForm.WMBLINDXFERCALL", Quoted("No call to transfer"));
            return;
        }
        // Both key presses carry the same destination and campon setting; the second finds the
        // state the first one left behind.
        for (int i = 0; i < 2; ++i) DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, campon, false, destination);
    };
    // A call the server asked for once another request was confirmed.
    Messages.MakeCall = [this](const std::string& destination) {
        // The destination goes in with an Enter, so the call takes the same path through DialKeys
        // as the keys of a blind transfer do.
        DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, false, false, destination);
    };
}

void TConsoleRoutines::Log(const std::string& routine, const std::string& text)
{
    // The routine's name is quoted here but the text is not: callers quote each field themselves
    // and join them with commas. Log("X", Quoted("a") + "," + Quoted("b")) therefore writes three
    // fields.
    GP_WriteLog(form_.Context(), Quoted(routine) + "," + text);
}

void TConsoleRoutines::Exception(const char* routine, const std::exception& e)
{
    // Takes the plain message and quotes it here, unlike Log, whose callers do so. The event
    // methods end in this call, so a std::exception is logged and does not reach the code that
    // delivered the event.
    GP_LogException(form_.Context(), Quoted(routine) + "," + Quoted(e.what()));
}

// ---- connection ----

void TConsoleRoutines::EVT_Process_Connection()
{
    TConsoleContext& ctx = form_.Context();
    try {
        // The reason code decides what follows: 0 goes on towards the logon, 1 reports a
        // connection that failed, 2 is left to the form as a lost connection, and 3 resets the
        // window without a message. Other codes are logged and refresh the settings pages, no
        // more.
        const int32_t reason = link_.Agent().Properties().ReasonCode;
        Log("EVT_Process_Connection", Quoted("ReasonCode:" + GetReasonCode(reason)));
        if (form_.OperatorSettingsForm) form_.OperatorSettingsForm->RefreshServerPages();
        switch (reason) {
        case 0: {
            // The version request goes out before the one for the server information, and neither
            // waits for the other's answer. The logon may even be sent from inside this call, when
            // the version request returns 1.
            GP_CheckForAppUpdates();
            Log("EVT_Process_Connection", Quoted("GetServerInformation"));
            int32_t invoke = 0;
            const int32_t result = link_.Agent().GetServerInformation(invoke);
            // The id is kept when the request was accepted; otherwise the stored one stays as it
            // was.
            if (result == 0) ctx.G_InvokeIDs.ServerInformation = static_cast<uint32_t>(invoke);
            Log("EVT_Process_Connection", Quoted("GetServerInformation - " + GP_GetICDReturnCode(result)) + "," +
                                              Quoted("Invoke: " + std::to_string(invoke)));
            break;
        }
        case 1: {
            // The dialog, the mouse pointer and the status bar are put right before the message is
            // shown, so the window already reads as logged out while the operator reads it and the
            // logon can be tried again.
            if (form_.LoginForm) form_.LoginForm->EnableFormControls();
            GP_MouseOn(ctx);
            GP_UpdateStatusBar(ctx, ctx.Texts.strOS_LOGGEDOUT, 0);
            GP_UpdateStatusBar(ctx, ctx.Texts.strOS_NOTREADY, 1);
            const TRegistryObject& s = *ctx.G_Operator_Registry;
            GP_DisplayMsgBox(ctx,
                             FormatText(ctx.Texts.strCONNECTION_FAILURE_OCCURED,
                                        {s.LastConnectedServer, std::to_string(s.ServerPortNo)}) +
                                 "\r\r" + ctx.Texts.strENSURE_SERVER_ACTIVE,
                             mbOK, mtPlain);
            break;
        }
        case 2: form_.ProcessLostConnection(); break;
        case 3:
            // The device monitoring stops before the lists are cleared, the same order as in
            // LoggedOut.
            form_.StopDeviceMonitoring("EVT_Process_Connection");
            if (form_.LoginForm) form_.LoginForm->EnableFormControls();
            form_.GP_ClearDownAllListObjects();
            GP_MouseOn(ctx);
            GP_UpdateStatusBar(ctx, ctx.Texts.strOS_LOGGEDOUT, 0);
            GP_UpdateStatusBar(ctx, ctx.Texts.strOS_NOTREADY, 1);
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        Exception("EVT_Process_Connection", e);
    }
}

// ---- version check ----

void TConsoleRoutines::GP_CheckForAppUpdates()
{
    TConsoleContext& ctx = form_.Context();
    try {
        const std::string request =
            std::string("RequestModuleVersionInformation(") + kConsoleModule + "," + kConsoleVersion + ")";
        Log("GP_CheckForAppUpdates", Quoted(request));
        int32_t invoke = 0;
        const int32_t result = link_.Agent().RequestModuleVersionInformation(kConsoleModule, kConsoleVersion, invoke);
        ctx.G_InvokeIDs.ClientVersion = static_cast<uint32_t>(invoke);
        Log("GP_CheckForAppUpdates", Quoted("RequestModuleVersionInformation - " + GP_GetICDReturnCode(result)) +
                                         "," + Quoted("Invoke: " + std::to_string(invoke)));
        // A result of 1 goes straight on to the logon without a version answer. After a request
        // that was accepted, the logon waits for EVT_ClientVersion or, if the check fails, for
        // EVT_Process_Failure.
        if (result == 1) GP_LoginToServer();
    } catch (const std::exception& e) {
        Exception("GP_CheckForAppUpdates", e);
    }
}

void TConsoleRoutines::EVT_ClientVersion()
{
    TConsoleContext& ctx = form_.Context();
    try {
        const TICDAgentProperties& p = link_.Agent().Properties();
        // The check has been answered, so its id is given up; a later failure can no longer be
        // taken for a failed version check.
        ctx.G_InvokeIDs.ClientVersion = 0;
        Log("EVT_ClientVersion", Quoted("File:" + p.EventLocation) + "," + Quoted("Version:" + p.EventExtension));
        // For this event the extension property carries the version and the location property the
        // update's file. The versions are compared as text, so a difference of any kind, not just
        // a higher number, leads to the question.
        if (p.EventExtension == kConsoleVersion) {
            PostLoginUser();
            return;
        }
        // The question is asked after the event has been handled; its
        // answer goes on with the logon.
        const std::string location = p.EventLocation;
        // The job runs later, when the agent's properties may belong to another event, so the
        // location is captured by value. The QPointer turns null if the form is destroyed first,
        // and the job then does nothing. It also calls a method through this, so this object must
        // live as long as the form.
        QPointer<TConsoleForm> form = &form_;
        ctx.MainLoop->Post([this, form, location] {
            if (!form) return;
            TConsoleContext& c = form->Context();
            const std::string text = FormatText(c.Texts.strNEWER_VERSION, {kUpdateProductName}) + "\n\r" +
                                     c.Texts.strINSTALL_NOW;
            const int answer = form->Prompts().Box(
                {TBoxKind::bkQuestion, c.Texts.strNEW_VERSION_CAPTION, text, mbYes | mbNo | mbCancel, mrNo});
            VersionAnswered(answer, location);
        });
    } catch (const std::exception& e) {
        Exception("EVT_ClientVersion", e);
    }
}

void TConsoleRoutines::VersionAnswered(int answer, const std::string& location)
{
    TConsoleContext& ctx = form_.Context();
    try {
        // Yes starts the updater and, if that succeeds, returns without a logon. No, Cancel and an
        // updater that could not be started all reach PostLoginUser, so a failed update does not
        // keep the operator from logging on.
        if (answer == mrYes) {
            // The log speaks of CreateProcess here and ResumeThread further down, but these are
            // just the words of the log: StartUpgradeApp does the whole start in one call.
            Log("EVT_ClientVersion", Quoted("CreateProcess(UpgradeApp.EXE," + UpgradeAppCommandLine(location) +
                                            "),nil,nil,True,CREATE_SUSPENDED,nil,nil,StartupInfo,ProcessInfo)"));
            pid_t child = -1;
            // A result of 0 means the updater was started; another value is the error number
            // written to the log.
            const int error = StartUpgradeApp(UpgradeFolder, location, child);
            if (error == 0) {
                Log("EVT_ClientVersion", Quoted("CreateProcess - SUCCESS"));
                form_.CloseWithoutAsking = true;
                if (form_.LoginForm && form_.LoginForm->isVisible()) form_.LoginForm->close();
                Log("EVT_ClientVersion", Quoted("ResumeThread - SUCCESS"));
                // The console waits, logged off, for the updater.
                return;
            }
            Log("EVT_ClientVersion", Quoted("CreateProcess - FAILURE(" + std::to_string(error) + ")"));
            form_.Prompts().Box({TBoxKind::bkInformation, kUpdateProductName,
                                 FormatText(ctx.Texts.strERROR_UPGRADING, {kUpdateProductName}), mbOK, mrNone});
        }
        PostLoginUser();
    } catch (const std::exception& e) {
        Exception("EVT_ClientVersion", e);
    }
}

void TConsoleRoutines::PostLoginUser()
{
    Log("EVT_ClientVersion", Quoted("WM_LOGINUSER"));
    // The message is posted rather than the logon called, so the logon starts after the current
    // event or dialog has been dealt with.
    form_.PostMessage(WM_LOGINUSER, 0, 0);
}

// ---- logon ----

void TConsoleRoutines::GP_LoginToServer()
{
    TConsoleContext& ctx = form_.Context();
    try {
        TLoginForm* dialog = form_.LoginForm;
        // The logon reads its values from the dialog, so that must be on screen. An id other than
        // 0 means a logon is still under way, and a second press must not send another.
        if (!dialog || !dialog->isVisible() || ctx.G_InvokeIDs.Logon != 0) return;
        const TStringConstants& t = ctx.Texts;
        const int32_t phoneType = PhoneTypeOf(dialog->PhoneTypeComboBox->currentText().toStdString(), t);
        // Blanks around the name, the password and the extension are dropped before sending, so a
        // password that begins or ends with a blank is sent without it.
        const std::string name = Trim(dialog->LoginName->text().toStdString());
        const std::string password = Trim(dialog->LoginPassword->text().toStdString());
        const std::string extension = Trim(dialog->ExtComboBox->currentText().toStdString());
        const TRegistryObject& s = *ctx.G_Operator_Registry;
        int32_t invoke = 0;
        int32_t result = 0;
        // This name goes into the log line after the call; it does not choose the request.
        std::string request = "ConsoleAgentLogin";
        // The password never reaches the log.
        if (s.ServerBasedCallControl) {
            Log("GP_LoginToServer", Quoted("ConsoleAgentLoginEx(" + name + ",****," + extension + "," +
                                           s.DeviceMACAddress + "," + std::to_string(phoneType) + ")"));
            request = "ConsoleAgentLoginEx";
            // The call takes the phone type before the MAC address and the extension last, while
            // the log line above lists the extension first. The log's order must not be copied
            // into the arguments.
            result = link_.Agent().ConsoleAgentLoginEx(name, password, phoneType, s.DeviceMACAddress, extension, invoke);
        } else {
            Log("GP_LoginToServer", Quoted("ConsoleAgentLogin(" + name + ",****,False," + extension + "," +
                                           s.DeviceMACAddress + "," + std::to_string(phoneType) + ")"));
            result = link_.Agent().ConsoleAgentLogin(name, password, phoneType, s.DeviceMACAddress, extension, 0, invoke);
        }
        // A request that was refused at once leaves the id at 0, so the operator can press again
        // straight away.
        if (result == 0) ctx.G_InvokeIDs.Logon = static_cast<uint32_t>(invoke);
        Log("GP_LoginToServer", Quoted(request + " - " + GP_GetICDReturnCode(result)) + "," +
                                    Quoted("Invoke: " + std::to_string(invoke)));
    } catch (const std::exception& e) {
        Exception("GP_LoginToServer", e);
    }
}

void TConsoleRoutines::EVT_Process_Failure()
{
    // The failures of the logon's own requests; the others' handling comes
    // with the request failure processing.
    TConsoleContext& ctx = form_.Context();
    try {
        const auto invoke = static_cast<uint32_t>(link_.Agent().Properties().InvokeIdentifier);
        const int32_t reason = link_.Agent().Properties().ReasonCode;
        Log("EVT_Process_Failure", Quoted("InvokeID:" + std::to_string(invoke)) + "," +
                                       Quoted("ErrReasonCode:" + GetErrReasonCode(reason)));
        // Idle entries of G_InvokeIDs hold 0, so a failure without an id would otherwise match the
        // first idle request compared below and be taken for a failed version check.
        if (invoke == 0) return;
        if (invoke == ctx.G_InvokeIDs.ClientVersion) {
            // A version check that fails does not hold up the logon: it goes on as if the versions
            // were the same.
            ctx.G_InvokeIDs.ClientVersion = 0;
            Log("EVT_Process_Failure", Quoted("*** Check Version Error ***") + "," + Quoted("WM_LOGINUSER"));
            form_.PostMessage(WM_LOGINUSER, 0, 0);
        } else if (invoke == ctx.G_InvokeIDs.Logon) {
            GP_MouseOn(ctx);
            // A device the server does not know by its MAC address is chosen
            // in a dialog of its own: the server's list of the number's
            // devices follows under the logon's invoke, whose end opens that
            // dialog, and the logon dialog waits for it.
            if (reason == kInvalidMacAddress) return;
            // Clearing the id lets GP_LoginToServer send again. The return above leaves it set,
            // which also holds back a second logon while the device is being chosen.
            ctx.G_InvokeIDs.Logon = 0;
            if (form_.LoginForm) form_.LoginForm->EnableFormControls();
            // The operator learns why the dialog stayed open.
            const TStringConstants& t = ctx.Texts;
            // The text is built in parts: the server's name first, then for reason 7 a paragraph
            // about the login name, or for another reason its wording after strDUE_TO_REASON. A
            // reason that has no wording leaves the first sentence alone.
            std::string text = FormatText(t.strFAILED_LOGIN_SERVER, {ctx.G_Operator_Registry->LastConnectedServer});
            if (reason == kNoPrivilege) {
                text += "\r\r" + FormatText(t.strINVALID_LOGIN_NAME_FOR_A_USER, {kConsoleProductName});
            } else if (const std::string why = EVT_GetFailReason(reason, t); !why.empty()) {
                text += t.strDUE_TO_REASON + why;
            }
            GP_DisplayMsgBox(ctx, text, mbOK, mtPlain);
        } else {
            std::string message;
            // True means the id belonged to the logon download and the search for an owner ends
            // here. The message comes back empty when the operator need not be told.
            if (download_.ProcessFailure(invoke, message)) {
                if (!message.empty()) {
                    GP_MouseOn(ctx);
                    const std::string why = EVT_GetFailReason(reason, ctx.Texts);
                    GP_DisplayMsgBox(ctx, why.empty() ? message : message + ctx.Texts.strDUE_TO_REASON + why, mbOK,
                                     mtPlain);
                }
                return;
            }
            if (form_.SpeedDials().ProcessFailure(invoke, reason)) return;
            // Noted before the handlers run, because a handler that clears its id would leave
            // nothing to compare with afterwards.
            const bool move = invoke == ctx.G_InvokeIDs.MoveCall || invoke == ctx.G_InvokeIDs.ParkCall;
            // Each handler returns true when the id is its own, and the && chain stops there, so
            // one failure is not handled twice. What none of them claims goes to
            // Messages.Commands, which must stay last.
            if (!DialKeys.ProcessFailure(invoke, reason) && !PhoneRoutines.ProcessFailure(invoke, reason) &&
                !ProcessContactEditorFailure(ctx, form_.DirectoryActions().ContactEditor, invoke, reason) &&
                !ProcessPresenceAnswer(ctx, form_.DirectoryActions().StatusForm, invoke, false, std::string(), reason) &&
                !RequestAnswers.ProcessFailure(invoke, reason) && !Recording.ProcessFailure(invoke, reason))
                Messages.Commands.ProcessFailure(invoke, reason);
            // The call that stayed is as if the operator had picked it
            // again: its actions and its park devices.
            if (move) {
                form_.GP_SetupToolButtonState();
                form_.ParkDevices().RefreshParkDevicesListbox();
            }
        }
    } catch (const std::exception& e) {
        Exception("EVT_Process_Failure", e);
    }
}

void TConsoleRoutines::EVT_Process_Confirmation()
{
    try {
        const auto invoke = static_cast<uint32_t>(link_.Agent().Properties().InvokeIdentifier);
        Log("EVT_Process_Confirmation", Quoted("InvokeID:" + std::to_string(invoke)));
        // The handlers are asked in turn and the first that knows the id ends the search.
        if (DialKeys.ProcessConfirmation(invoke)) return;
        if (form_.SpeedDials().ProcessConfirmation(invoke)) return;
        TConsoleContext& ctx = form_.Context();
        // The test for 0 keeps an answer without an id from matching an idle ParkCall. The block
        // does not return: it notes the park's device and call while the pending call is still
        // recorded, and the handlers below then see the same confirmation.
        if (invoke != 0 && invoke == ctx.G_InvokeIDs.ParkCall) {
            // The park's device, and the call it was parked for.
            form_.ParkDevices().SetLastParkLocation(
                ReturnNumericOnlyString(ctx, link_.Agent().Properties().EventName, false, "#*"));
            // There may be no pending call, and a call without ParkForHdrRef was not parked for
            // another one, so neither changes the noted text.
            if (const TCallObject* call = ctx.G_InvokeIDs.PendingMoveCall; call && !call->ParkForHdrRef.empty())
                form_.ParkDevices().SetLastCallParkedForEdit(call->GetCallForText());
        }
        const std::string reference = link_.Agent().Properties().EventAgentReference;
        if (ProcessContactEditorConfirmation(form_.Context(), form_.DirectoryActions().ContactEditor, invoke, reference)) return;
        if (ProcessPresenceAnswer(form_.Context(), form_.DirectoryActions().StatusForm, invoke, true, reference, 0)) return;
        // A confirmed page or retract changes whether a page can be retracted.
        if (PhoneRoutines.ProcessConfirmation(invoke)) form_.GP_SetupToolButtonState();
        else if (HeldCallActions.ProcessConfirmation(invoke)) form_.GP_SetupToolButtonState();
        else if (!RequestAnswers.ProcessConfirmation(invoke) && !Recording.ProcessConfirmation(invoke))
            Messages.Commands.ProcessConfirmation(invoke);
    } catch (const std::exception& e) {
        Exception("EVT_Process_Confirmation", e);
    }
}

void TConsoleRoutines::EVT_ProcessRecordChangeEvent()
{
    try {
        const TICDAgentProperties& p = link_.Agent().Properties();
        // Both pointers are set afresh for each event, as the panels and the device loader may
        // come or go between events. The directory is null while there are no panels.
        RecordChanges.Directory = form_.DirectoryPanels() ? &form_.DirectoryPanels()->Directory() : nullptr;
        RecordChanges.Devices = form_.DeviceLoader();
        // The values go in by position, so their order must stay that of TRecordChange: type, data
        // state, then the unique, secondary and ternary references.
        RecordChanges.EVT_ProcessRecordChangeEvent(
            {p.EventType, p.EventDataState, p.EventUniqueRef, p.EventSecondaryUniqueRef, p.EventTernaryUniqueRef});
    } catch (const std::exception& e) {
        Exception("EVT_ProcessRecordChangeEvent", e);
    }
}

void TConsoleRoutines::EVT_Process_Login()
{
    try {
        const TICDAgentProperties& p = link_.Agent().Properties();
        Log("EVT_Process_Login", Quoted("InternalDeviceDigits:" + std::to_string(p.InternalDeviceDigits)) + "," +
                                     Quoted("EventInstigator:" + GetEventInstigator(p.EventInstigator)) + "," +
                                     Quoted("LoggedIn:" + YesNo(p.LoggedIn)));
        // This stands before the early return below, so an administrator's change still brings the
        // operator's new permissions.
        if (form_.LocalEnvironment()) form_.LocalEnvironment()->LoadFeaturePermissions();
        // An administrator's change to the logged-on operator changes
        // nothing the server pages show.
        if (p.LoggedIn && p.EventInstigator == 3) return;
        if (form_.OperatorSettingsForm) form_.OperatorSettingsForm->RefreshServerPages();
        // These flags are cleared for a logon and a logoff alike, so the contact sources count as
        // not loaded until a new download sets them; LoggedOut clears the rest.
        download_.Flags.ExtSourcesLoaded = false;
        download_.Flags.ContactPropertiesLoaded = false;
        download_.Flags.ContactPropertiesApplied = false;
        if (p.LoggedIn)
            LoggedOn();
        else
            LoggedOut();
    } catch (const std::exception& e) {
        Exception("EVT_Process_Login", e);
    }
}

void TConsoleRoutines::LoggedOut()
{
    TConsoleContext& ctx = form_.Context();
    // The flags are cleared before GP_SetSearchFieldEnableState runs, so that whatever it reads of
    // them is already the logged-off state.
    download_.Flags.DirGroupAllocsLoaded = false;
    download_.Flags.PresenceStatusesLoaded = false;
    download_.Flags.ExternalNumbersLoaded = false;
    download_.Flags.LogonDownloadStarted = false;
    if (TDirectoryPanels* panels = form_.DirectoryPanels()) panels->GP_SetSearchFieldEnableState();
    form_.StopDeviceMonitoring("EVT_Process_Login");
    GP_UpdateStatusBar(ctx, ctx.Texts.strOS_LOGGEDOUT, 0);
    GP_UpdateStatusBar(ctx, ctx.Texts.strOS_NOTREADY, 1);
    form_.DisableCallActions();
    for (QAction* a : form_.ParkDevices().CallParkViewActions) a->setEnabled(false);
    // With the views disabled just above, this leaves their check marks as they are; LoggedOn
    // chooses again once they are enabled.
    SetParkViewChecks();
    if (auto* buttons = form_.findChild<QWidget*>("ParkDevicesButtonsPanel")) buttons->setEnabled(false);
    form_.CallControlRecordAction->setVisible(false);
    form_.FileLoginAction->setEnabled(true);
    form_.FileLogoutAction->setEnabled(false);
    form_.GP_ClearDownAllListObjects();
    GP_MouseOn(ctx);
    // The link may already be down when the logoff arrives, and then there is nothing to
    // disconnect and no failure to report.
    if (link_.Connected()) {
        Log("EVT_Process_Login", Quoted("ICDDisconnect"));
        const int32_t result = link_.Agent().ICDDisconnect();
        Log("EVT_Process_Login", Quoted("ICDDisconnect - " + GP_GetICDReturnCode(result)));
        if (result != 0)
            GP_DisplayMsgBox(ctx, FormatText(ctx.Texts.strFAILED_TO_DISCONNECT,
                                             {ctx.G_Operator_Registry->LastConnectedServer}),
                             mbOK, mtPlain);
    }
    // The logoff is complete whether or not a request from this console led to it, so the id is
    // cleared in either case.
    ctx.G_InvokeIDs.Logout = 0;
}

void TConsoleRoutines::SetParkViewChecks()
{
    // "All" after a park when so set, else "In use by me", each only while
    // it can be chosen.
    const auto& views = form_.ParkDevices().CallParkViewActions;
    // There must be at least three views: index 0 is "All" and index 2 "In use by me". With both
    // enabled, neither checked and the setting off, the first test fails and index 2 is checked.
    // If index 0 is checked already, it stays so even with the setting off.
    if (views[0]->isEnabled() && form_.Context().G_Operator_Registry->ShowAllParkDevicesAfterCallPark)
        views[0]->setChecked(true);
    if (!views[0]->isChecked() && views[2]->isEnabled()) views[2]->setChecked(true);
}

void TConsoleRoutines::LoggedOn()
{
    TConsoleContext& ctx = form_.Context();
    const TICDAgentProperties& p = link_.Agent().Properties();
    TRegistryObject& s = *ctx.G_Operator_Registry;
    // Ids from an earlier session must not match the answers of this one. The reset comes before
    // the requests below, since after them it would wipe the ids they store.
    ctx.G_InvokeIDs.Reset();
    s.UserName = p.LoginName;
    s.UserExt = p.Extension;
    if (form_.LoginForm) s.UserType = form_.LoginForm->PhoneTypeComboBox->currentText().toStdString();
    if (form_.LocalEnvironment()) form_.LocalEnvironment()->OperatorExtension = s.UserExt;
    // The server's values fill gaps and do not replace the operator's own settings: a stored
    // access number of 9 stays when the server sends 0, while an empty one becomes 0.
    if (s.ExternalAccessNo.empty()) s.ExternalAccessNo = p.ExternalPrefix;
    if (s.InternationalAccessNo.empty()) s.InternationalAccessNo = p.External_International_Prefix;
    if (s.AreaCode.empty()) s.AreaCode = p.External_Area_Code;
    download_.Flags.FilterContactsReady = false;
    // Each new log file names the operator it was written for.
    ctx.Log.GeneralLog().SetHeader(Quoted("Logging Started") + "," + Quoted("AgentRef:" + p.ClientReference) + "," +
                                   Quoted("Login Name:" + p.LoginName) + "," + Quoted("Extension:" + p.Extension) +
                                   "," + Quoted(std::string("Version: ") + kConsoleLogVersion));
    // Logged on at the alternate server: the primary is checked for after
    // the delay (none with a delay of 0).
    if (!s.ServerName2.empty() && p.ServerName == s.ServerName2 && ctx.RuntimeEvents)
        ctx.RuntimeEvents->AddOfflineEvent(nullptr, retCheckPrimaryConnection, s.PrimaryConnectionDelayMilliseconds);
    // EVT_Process_Connection has asked for this already. It is asked again if no answer has come
    // by now, and EVT_ServerInformation sets the flag.
    if (!ServerInformationArrived) {
        int32_t invoke = 0;
        Log("EVT_Process_Login", Quoted("GetServerInformation"));
        const int32_t result = link_.Agent().GetServerInformation(invoke);
        if (result == 0) ctx.G_InvokeIDs.ServerInformation = static_cast<uint32_t>(invoke);
        Log("EVT_Process_Login", Quoted("GetServerInformation - " + GP_GetICDReturnCode(result)) + "," +
                                     Quoted("Invoke: " + std::to_string(invoke)));
    }
    // The environment property that chooses the contact source comes
    // first; the download follows its reply (or at once when it cannot be
    // asked).
    download_.RequestEnvironment();
    if (ctx.RuntimeEvents) ctx.RuntimeEvents->ResetKeepAliveCount();
    // The all-queues line leads the queue list from the logon on.
    if (QListWidget* list = form_.QueuesListBox;
        ctx.Queues && list->count() == 0 && (s.GetDisplayAllQueues() || form_.QueueListPanel->isHidden())) {
        // The line is added to an empty list, so a repeated logon does not add it twice. It is
        // also added when the queue panel is hidden, whatever the display setting says, because
        // the operator could not pick a row there.
        form_.CallPanels().AddQueueLine(&ctx.Queues->AllQueues());
        list->setCurrentRow(0);
    }
    GP_UpdateStatusBar(ctx, FormatText(ctx.Texts.strOPO_IS_LOGGED_IN_AT_EXT, {p.LoginName, p.Extension}), 0);
    form_.FileLoginAction->setEnabled(false);
    form_.FileLogoutAction->setEnabled(true);
    if (auto* buttons = form_.findChild<QWidget*>("ParkDevicesButtonsPanel")) buttons->setEnabled(true);
    for (QAction* a : form_.ParkDevices().CallParkViewActions) a->setEnabled(s.AllowCallParking);
    // The views must be enabled first, as disabled ones are passed over when the check mark is
    // chosen.
    SetParkViewChecks();
    if (form_.LoginForm && form_.LoginForm->isVisible()) {
        // Driver mode: the operator's device is monitored afresh for its
        // line events and call control.
        if (TCTDriver* driver = form_.CTDriver(); driver && !s.ServerBasedCallControl && driver->Api().IsLoggedIn()) {
            const std::string device = Trim(s.UserExt);
            // A monitor left on the device is stopped first, so that StartMonitor does not add a
            // second one to it.
            if (driver->Api().DeviceMonitored(device)) driver->Api().StopMonitor(device);
            Log("EVT_Process_Login", Quoted("MonitorStartDevice(" + device + ",2)"));
            const int32_t result = driver->Api().StartMonitor(device, MT_CONTROL);
            Log("EVT_Process_Login", Quoted("MonitorStartDevice - " + GP_GetCTResult(result)));
        }
        form_.LoginForm->DisableFormControls();
        // Cleared before the dialog closes, so that the typed password is not still in the field
        // if the dialog is shown again.
        form_.LoginForm->LoginPassword->clear();
        form_.LoginForm->close();
    }
    GP_MouseOn(ctx);
    ctx.G_InvokeIDs.Logon = 0;
    download_.DirGroupNumberTotal = 0;
    download_.ExternalNumberTotal = 0;
    // Ready is asked for last, once the window is set up for the operator, and not while an
    // earlier request for it is unanswered.
    if (ctx.G_InvokeIDs.Ready == 0 && p.LoggedIn) {
        Log("EVT_Process_Login", Quoted("ICDAgentReady"));
        uint32_t invoke = 0;
        // This request goes through the link and not the agent directly, and it returns the id
        // unsigned, so it needs no cast.
        const int result = link_.ICDAgentReady(invoke);
        if (result == 0) ctx.G_InvokeIDs.Ready = invoke;
        Log("EVT_Process_Login", Quoted("ICDAgentReady - " + GP_GetICDReturnCode(result)) + "," +
                                     Quoted("Invoke: " + std::to_string(invoke)));
    }
}

void TConsoleRoutines::EVT_ProcessNewConnection()
{
    TConsoleContext& ctx = form_.Context();
    try {
        const TICDAgentProperties& p = link_.Agent().Properties();
        Log("EVT_ProcessNewConnection", Quoted("EventType:" + YesNo(p.EventIndicator)));
        const TRegistryObject& s = *ctx.G_Operator_Registry;
        // With the indicator set, the question about going back to the primary is posted, to be
        // asked after this event. Without it, a console on the alternate server schedules the next
        // check after the same delay as at logon, so the checks repeat until the primary answers.
        if (p.EventIndicator) {
            form_.PostMessage(WM_RECONNECTSERVER, 0, 0);
        } else if (!s.ServerName2.empty() && p.ServerName == s.ServerName2 && ctx.RuntimeEvents) {
            ctx.RuntimeEvents->AddOfflineEvent(nullptr, retCheckPrimaryConnection, s.PrimaryConnectionDelayMilliseconds);
        }
    } catch (const std::exception& e) {
        Exception("EVT_ProcessNewConnection", e);
    }
}

void TConsoleRoutines::AskReconnect()
{
    TConsoleContext& ctx = form_.Context();
    try {
        const TRegistryObject& s = *ctx.G_Operator_Registry;
        // The text names ServerName, the primary, and not the server the console is on now. No
        // answer is read here; mtReconnect marks which question the box asks.
        GP_DisplayMsgBox(ctx,
                         FormatText(ctx.Texts.strPRIMARY_SERVER_BACK_ONLINE, {s.ServerName}) + "\r\r" +
                             ctx.Texts.strWANT_TO_RECONNECT,
                         mbYes | mbNo | mbCancel, mtReconnect);
    } catch (const std::exception& e) {
        Exception("TConsoleForm.WMRECONNECTSERVER", e);
    }
}

void TConsoleRoutines::EVT_ServerInformation(const void*)
{
    try {
        // Set before the other steps, so LoggedOn does not ask again even if one of them throws.
        ServerInformationArrived = true;
        GP_SetupApplicationCaption(form_.Context());
        download_.DownloadPresenceDetails();
    } catch (const std::exception& e) {
        Exception("EVT_ServerInformation", e);
    }
}

void TConsoleRoutines::ProcessCTCallEvent(const TTAPILineEvent& event)
{
    try {
        CTCallEvents.GP_ProcessCTCallEvent(event);
        // The dialled device is forgotten before the box text is dealt with, so a call that is
        // over no longer finds a device below and its text is shown unchanged.
        if (CTCallEvents.DialledDeviceForgotten) {
            DialKeys.G_DialledDevice.clear();
            DialKeys.DialledDeviceCallID = -1;
        }
        // No text at all leaves the dialling box as it is, while an empty text is passed on and
        // empties it.
        if (CTCallEvents.DialBoxText) {
            std::string text = *CTCallEvents.DialBoxText;
            // A failed call to an internal device in do-not-disturb says so,
            // and the device keeps the call's id.
            if (!text.empty() && !DialKeys.G_DialledDevice.empty() && form_.Context().InternalDevices) {
                const TInternalDevice* device = form_.Context().InternalDevices->Find(DialKeys.G_DialledDevice);
                // Find may give null, for instance for a number that is no internal device, and
                // the text then stays. For a device in do-not-disturb, a cause such as "Busy" is
                // replaced by the do-not-disturb caption.
                if (device && device->DoNotDisturb) {
                    text = form_.Context().Texts.strDO_NOT_DISTURB_CAPTION;
                    DialKeys.DialledDeviceCallID = CTCallEvents.LastCallID;
                }
            }
            form_.SetDialingBoxText(text);
        }
    } catch (const std::exception& e) {
        Exception("GP_ProcessCTCallEvent", e);
    }
}

void TConsoleRoutines::EVT_Process_Agent_Call(int32_t)
{
    try {
        // The event's own argument is not used: CallEvents was given the agent when it was built.
        // Its results are left in CurrentCallEnded and DialBoxText, which are read straight after
        // the call.
        CallEvents.GP_ProcessIPCallEvent();
        // A current call that ended takes the number dialled from the box
        // with it; a failed one leaves its cause in the box, do-not-disturb
        // when the internal device dialled is in it.
        if (CallEvents.CurrentCallEnded) {
            // As in ProcessCTCallEvent, this comes before the box text, so a call that has ended
            // does not have its text replaced by the do-not-disturb caption.
            DialKeys.G_DialledDevice.clear();
            DialKeys.DialledDeviceCallID = -1;
        }
        if (CallEvents.DialBoxText) {
            std::string text = *CallEvents.DialBoxText;
            if (!text.empty() && !DialKeys.G_DialledDevice.empty() && form_.Context().InternalDevices) {
                const TInternalDevice* device = form_.Context().InternalDevices->Find(DialKeys.G_DialledDevice);
                // Here just the text changes; DialledDeviceCallID is set from the driver's events,
                // where the call's id is at hand.
                if (device && device->DoNotDisturb) text = form_.Context().Texts.strDO_NOT_DISTURB_CAPTION;
            }
            form_.SetDialingBoxText(text);
        }
    } catch (const std::exception& e) {
        Exception("EVT_Process_Agent_Call", e);
    }
}

}  // namespace console
