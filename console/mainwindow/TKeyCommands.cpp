/*
 * Turns key presses into console commands by triggering the main form's named actions. Virtual
 * keys and typed characters enter by KP_ProcessVirtualKey and KP_ProcessCharKey, and nothing
 * happens unless the operator is logged in. Both offer the key to ProcessGlobalKey first, where a
 * configured function key beats the built-in ones, and then to Route, which picks a handler by
 * keyboard focus. The form's actions are the shared state: their enabled flags decide which
 * command a key means, so handlers refresh them before choosing. Each KP_ handler catches standard
 * exceptions and logs them.
 */
#include "console/mainwindow/TKeyCommands.h"

#include "console/dialogs/TDirectoryListModel.h"
#include "console/events/CTCallEvents.h"
#include "console/events/CodeConverters.h"
#include "console/events/DialKeys.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>

namespace console {

namespace {

// These numbers are the ActionType values of the configured keys, and they also index the name
// table in GetKeyActionType, so the order here and there must stay the same.
constexpr int kAtIntDir = 0, kAtExtDir = 1, kAtCallsInProgress = 2, kAtCurrentCalls = 3, kAtWaitingCalls = 4,
              kAtQueues = 5, kAtUnavailable = 6, kAtToggleDirGroups = 7, kAtContactDetails = 8, kAtSpeedDial = 9;

// Name and value are quoted together as one log field, so callers put the commas between fields
// themselves.
std::string Field(const std::string& name, const std::string& value) { return Quoted(name + value); }

// Focuses a list; selects its first line when it has lines and none is
// selected.
void FocusList(QListWidget* list)
{
    if (list->count() > 0 && list->selectedItems().isEmpty()) list->setCurrentRow(0);
    list->setFocus();
}

}  // namespace

// Gives the log text for a key code and plays no part in choosing a command. A code without a name
// keeps its number: 65 gives "Unknown - (65)".
std::string GetKey(int key)
{
    switch (key) {
    case 8: return "KEY_BACKSPACE";
    case 13: return "KEY_MULTI_FUNCTION";
    case 32: return "KEY_ESCAPE";
    case 33: return "KEY_HOLD_WITH_NOTES";
    case 34: return "KEY_HOLD";
    case 35: return "KEY_CONFERENCE";
    case 36: return "KEY_PARK";
    case 45: return "KEY_CAMPON";
    case 46: return "KEY_REESTABLISH";
    case 80: return "KEY_PAGE";
    case 107: return "KEY_ANSWER_NEXT / KEY_TOGGLE_CALL";
    case 109: return "KEY_CLEAR_CONSULT_CALL";
    default: return "Unknown - (" + std::to_string(key) + ")";
    }
}

// Lists the set bits in table order, whatever their numeric order: ssCtrl with ssShift gives
// "[ssShift,ssCtrl]". Bits outside the table are dropped when a known one is set, and give
// "Unknown" when none is.
std::string GetShift(uint32_t shift)
{
    if (shift == 0) return "[]";
    static const std::pair<uint32_t, const char*> names[] = {{ssShift, "ssShift"}, {ssAlt, "ssAlt"},
                                                             {ssCtrl, "ssCtrl"},   {ssLeft, "ssLeft"},
                                                             {ssRight, "ssRight"}, {ssMiddle, "ssMiddle"},
                                                             {ssDouble, "ssDouble"}};
    std::string out;
    for (const auto& [bit, name] : names) {
        if (!(shift & bit)) continue;
        out += out.empty() ? "" : ",";
        out += name;
    }
    return out.empty() ? "Unknown" : "[" + out + "]";
}

std::string GetKeyActionType(int type)
{
    static const char* names[] = {"atIntDir",  "atExtDir",      "atCallsInProgress", "atCurrentCalls",
                                  "atWaitingCalls", "atQueues", "atUnavailable",     "atToggleDirGroups",
                                  "atContactDetails"};
    // The range test guards the array; its bound has to grow with the table.
    return type >= 0 && type < 9 ? names[type] : "Unknown";
}

// The routine name is quoted here, but fields must come already quoted and comma-separated, as it
// is appended unchanged. An empty one adds no trailing comma.
void TKeyCommands::Log(const std::string& routine, const std::string& fields)
{
    GP_WriteLog(form_.Context(), Quoted(routine) + (fields.empty() ? "" : "," + fields));
}

void TKeyCommands::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(form_.Context(), Quoted(routine) + "," + Quoted(e.what()));
}

// An action the form does not know counts as disabled, so callers need no null test.
bool TKeyCommands::Enabled(const char* action) const
{
    QAction* a = form_.NamedAction(action);
    return a && a->isEnabled();
}

// The result says only that the action was there, enabled and triggered, not that the command
// behind it succeeded. Callers use false to try another action or to pass the key on.
bool TKeyCommands::Exec(const char* action, QObject* component)
{
    QAction* a = form_.NamedAction(action);
    if (!a || !a->isEnabled()) return false;
    // The component is set just for the duration of the trigger, so a handler that needs to know
    // which control the command came from has to read it before returning.
    form_.ActionComponent = component;
    a->trigger();
    form_.ActionComponent = nullptr;
    return true;
}

// ---- keys that work wherever the focus is ----

bool TKeyCommands::ProcessGlobalKey(int key, uint32_t shift, TCustomDisplayObject* selected)
{
    const char* tag = "ProcessGlobalKey";
    try {
        const TRegistryObject& s = *form_.Context().G_Operator_Registry;
        const int index = s.KeyActions.IndexOfKeyCode(key);
        // A configured key ends the search here and is reported as used whatever FunctionKey did.
        // If End is configured as a function key, for example, the conference case below is never
        // reached.
        if (index >= 0) {
            const int type = s.KeyActions.Items(index)->ActionType;
            Log(tag, Field("Key:", GetKeyActionType(type)) + "," + Field("Shift:", GetShift(shift)));
            FunctionKey(type, shift, selected);
            return true;
        }
        Log(tag, Field("Key:", GetKey(key)) + "," + Field("Shift:", GetShift(shift)));
        switch (key) {
        case VK_PAUSE: Exec("CallControlRecordAction"); return true;
        case VK_PRIOR:
            // Exec is false only when the first action is missing or disabled, so at most one of
            // the two runs. The key counts as used even if neither could.
            if (!Exec("CallControlHoldWithNotesAction")) Exec("HoldDetailsAction");
            return true;
        case VK_NEXT:
            // Hold is preferred; when it is not enabled the same key retrieves, with the hold list
            // as the component.
            if (!Exec("CallControlHoldAction")) Exec("CallControlRetrieveAction", form_.HoldQueueList);
            return true;
        case VK_END:
            if (!Exec("CallControlStartConferenceAction")) Exec("CallControlConferenceAction");
            return true;
        case VK_HOME:
            // The setting swaps the meaning of Ctrl. With it off, Home parks and Ctrl+Home parks
            // personally; with it on, Home parks personally and Ctrl+Home parks.
            if (s.OneKeyPersonalCallPark == ((shift & ssCtrl) != 0)) Exec("CallControlParkAction");
            else Exec("PersonalCallParkAction");
            return true;
        case VK_INSERT: Exec("CallControlCamponAction"); return true;
        // The shift state must be Ctrl exactly, so Ctrl+Shift+P does not page. KP_ProcessCharKey
        // passes a shift of 0, so a typed P cannot page either.
        case VK_P: return shift == ssCtrl && Exec("CallControlPageAction");
        // The result of Exec is returned, unlike in the cases above: when answer-next is not
        // enabled the key goes on to the focused control, where the current-call list uses it to
        // toggle calls.
        case VK_ADD: return Exec("QueuedCallsAnswerNextAction");
        default: return false;
        }
    } catch (const std::exception& e) {
        Exception(tag, e);
        // A failure counts as an unused key, so the callers still go on to offer it to the focused
        // control.
        return false;
    }
}

// Returns true on every path, also when the command was not possible: a configured key is used up
// and never reaches the focused control.
bool TKeyCommands::FunctionKey(int type, uint32_t shift, TCustomDisplayObject* selected)
{
    const TRegistryObject& s = *form_.Context().G_Operator_Registry;
    TDirectoryPanels* directory = form_.DirectoryPanels();
    const bool ctrl = (shift & ssCtrl) != 0;
    switch (type) {
    case kAtIntDir:
    case kAtExtDir: {
        const bool internal = type == kAtIntDir;
        if (internal) form_.InternalExtensionsLabelClick();
        else form_.ExternalExtensionsLabelClick();
        // The label click comes first so that the directory is chosen before its first search box
        // takes the focus. Without panels, or without that box, the focus stays where it is.
        if (directory) {
            QLineEdit* first = (internal ? directory->Internal() : directory->External()).Edits[0];
            if (first) first->setFocus();
        }
        if (ctrl) {
            const char* toggle = internal ? "INTToggleContactsAction" : "EXTToggleContactsAction";
            Exec(toggle, form_.NamedAction(toggle));
        }
        return true;
    }
    case kAtCallsInProgress:
    case kAtCurrentCalls:
    case kAtWaitingCalls: {
        // Ctrl+F5 is the camped-on calls' shortcut.
        if (ctrl) return true;
        QListWidget* list = type == kAtCallsInProgress ? form_.HoldQueueList
                            : type == kAtCurrentCalls  ? form_.CurrentCallList
                                                       : form_.CallList;
        FocusList(list);
        // The button state follows the newly focused list here; the waiting-calls list is left out
        // of this refresh.
        if (list != form_.CallList) form_.GP_SetupToolButtonState();
        return true;
    }
    case kAtQueues:
        if (form_.QueueListPanel->isHidden()) {
            form_.CallPanels().ViewAllQueuesActionExecute();
            form_.CallPanels().ViewIndividualQueuesActionExecute();
        }
        // The panel is tested again because the two view actions may have left it hidden, and then
        // the focus is not moved.
        if (!form_.QueueListPanel->isHidden()) form_.QueuesListBox->setFocus();
        return true;
    case kAtUnavailable: {
        TLocalEnvironment* environment = form_.LocalEnvironment();
        TICDAgent* agent = form_.Agent();
        // Going unavailable needs both the environment's BM and an agent; without them the key is
        // logged and still used up.
        if (!environment || !environment->BM || !agent) {
            Log("ProcessGlobalKey", Quoted("No privileges to go unavailable."));
            return true;
        }
        Log("ProcessGlobalKey", Quoted("ICDAgentNotReady(NORSNCODE)"));
        int32_t invoke = 0;
        const int32_t result = agent->ICDAgentNotReady("NORSNCODE", invoke);
        // The invoke ID is kept only for an accepted request, so a refused one does not overwrite
        // the ID of an earlier request.
        if (result == 0) form_.Context().G_InvokeIDs.NotReady = static_cast<uint32_t>(invoke);
        Log("ProcessGlobalKey", Quoted("ICDAgentNotReady - " + GP_GetICDReturnCode(result)) + "," +
                                    Quoted("Invoke: " + std::to_string(invoke)));
        return true;
    }
    case kAtToggleDirGroups:
        if (s.DisplayCallFilterBusyLamp) {
            // The visible panel decides which directory is toggled; when the internal one is
            // hidden it is the external one.
            const char* toggle =
                !form_.InternalExtensionsPanel->isHidden() ? "INTToggleCallFilterAction" : "EXTToggleCallFilterAction";
            Log("ProcessGlobalKey", Quoted("ToggleDirectoryGroups"));
            // The toggle's own handler switches the directory.
            if (QAction* a = form_.NamedAction(toggle); a && a->isEnabled()) a->trigger();
        }
        return true;
    case kAtContactDetails:
        // With the focus in the hold list the hold details take precedence; if that action is
        // disabled, the contact commands below get their turn.
        if (form_.HoldQueueList->hasFocus() && Exec("HoldDetailsAction")) return true;
        if (ctrl) {
            Exec("ContactsViewAlternateNumbersAction");
        } else if (QAction* a = form_.NamedAction("ContactsPropertiesAction"); a && a->isEnabled()) {
            // The selected object travels as an untyped pointer in the action's data, so the
            // handler must take it out as void* and cast it back to TCustomDisplayObject. It may
            // be null if nothing is selected.
            a->setData(QVariant::fromValue(static_cast<void*>(selected)));
            a->trigger();
        }
        return true;
    case kAtSpeedDial:
        // The panel is opened before the focus is set, so that the list is visible when it
        // receives it.
        if (form_.SpeedDialPanel->isHidden()) form_.SpeedDials().ViewSpeedDialAction->trigger();
        form_.SpeedDialListBox->setFocus();
        return true;
    default: return true;
    }
}

// ---- key presses and typed characters ----

bool TKeyCommands::Route(int key, TCustomDisplayObject* selected, bool chars, bool& toDialingBox)
{
    // The control with the keyboard focus (in the presence warning, its
    // alternate numbers list: no list of the window's own).
    QWidget* focus = QApplication::focusWidget();
    // Either directory's search boxes and list lead to the same handler. A search box is passed
    // along as edit, while the list passes null, and that is how the handler tells when arrow keys
    // have to move from box to list. The shift given is 0, so the double-click branch there is not
    // taken for keys.
    if (TDirectoryPanels* directory = form_.DirectoryPanels()) {
        for (TDirectoryPanel* panel : {&directory->Internal(), &directory->External()}) {
            for (QLineEdit* edit : panel->Edits)
                if (edit && focus == edit) return KP_ProcessDirectoryKeyPress(selected, panel->View, edit, 0, key);
            if (focus == panel->View) return KP_ProcessDirectoryKeyPress(selected, panel->View, nullptr, 0, key);
        }
    }
    // A typed full stop has code 46, the same as VK_DELETE, and would otherwise run the
    // re-establish action from this list. The hold list has no such exception.
    if (focus == form_.CurrentCallList) return !(chars && key == '.') && KP_ProcessCurrentCallListCharKey(key, selected);
    if (focus == form_.HoldQueueList) return KP_ProcessHoldListCharKey(key, selected);
    if (focus == form_.ParkedDevicesList) return KP_ProcessParkListCharKey(key, selected);
    // The controls below act on typed characters alone. Handling Enter or Space in the virtual key
    // pass as well would run their command twice when both passes see one key press.
    if (!chars) return false;
    if (focus == form_.InternalDialingBox) {
        toDialingBox = true;
        KP_ProcessDialingBoxCharKey(key);
    } else if (focus == form_.CallList) {
        KP_ProcessQueueCallListCharKey(key);
    } else if (focus == form_.SpeedDialListBox) {
        KP_ProcessSpeedDialListCharKey(key, 0);
    }
    // These handlers report nothing, so false here does not mean the key was ignored;
    // KP_ProcessCharKey relies on toDialingBox instead.
    return false;
}

// True means the key was used. Global keys go first, so a key configured as a function key is lost
// to the list that has the focus.
bool TKeyCommands::KP_ProcessVirtualKey(int key, uint32_t shift, TCustomDisplayObject* selected)
{
    const char* tag = "KP_ProcessVirtualKey";
    try {
        if (!form_.LoggedIn()) return false;
        Log(tag, Field("Key:", GetKey(key)) + "," + Field("Shift:", GetShift(shift)));
        if (ProcessGlobalKey(key, shift, selected)) return true;
        bool toDialingBox = false;
        return Route(key, selected, false, toDialingBox);
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

void TKeyCommands::KP_ProcessCharKey(int key, TCustomDisplayObject* selected)
{
    const char* tag = "KP_ProcessCharKey";
    try {
        if (!form_.LoggedIn()) return;
        Log(tag, Field("Key:", GetKey(key)));
        // A character carries no shift state here, so the global keys are tried with 0. A global
        // key ends the work before the dialling box gets its Space or Backspace.
        if (ProcessGlobalKey(key, 0, selected)) return;
        bool toDialingBox = false;
        Route(key, selected, true, toDialingBox);
        // Space releases and backspace edits the dialling box from anywhere;
        // when the box itself had the key it has been handled already.
        if (!toDialingBox && (key == VK_SPACE || (key == VK_BACK && !form_.InternalDialingBox->text().isEmpty())))
            KP_ProcessDialingBoxCharKey(key);
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

// ---- the keys of one list or box ----

void TKeyCommands::KP_ProcessQueueCallListCharKey(int key)
{
    try {
        Log("KP_ProcessQueueCallListCharKey", Field("Key:", GetKey(key)));
        if (key == VK_RETURN) Exec("QueueCallsAnswerAction");
    } catch (const std::exception& e) {
        Exception("KP_ProcessQueueCallListCharKey", e);
    }
}

bool TKeyCommands::KP_ProcessCurrentCallListCharKey(int key, TCustomDisplayObject* selected)
{
    const char* tag = "KP_ProcessCurrentCallListKey";
    try {
        Log(tag, Field("Key:", GetKey(key)));
        // The actions are refreshed for the selected call before the Enabled and Exec tests below,
        // which would otherwise judge by the previous selection.
        form_.SetupToolButtonState(selected);
        TConsoleRoutines* routines = form_.ConsoleRoutines();
        switch (key) {
        case VK_RETURN: {
            // While a blind transfer is pending, Enter is used up without doing anything, so a
            // repeated press starts no second command.
            if (routines && routines->CallEvents.G_BlindXFerPending) {
                Log(tag, Quoted("Already performing blind transfer - exiting"));
                return true;
            }
            // Enter takes the first possible of transfer, clear and answer. Clearing also needs
            // the console window to be active: with clear and answer both enabled but another
            // window in front, Enter answers.
            const char* action = Enabled("CallControlTransferAction") ? "CallControlTransferAction"
                                 : Enabled("CallControlClearAction") && form_.isActiveWindow()
                                     ? "CallControlClearAction"
                                 : Enabled("CallControlAnswerAction") ? "CallControlAnswerAction"
                                                                      : nullptr;
            if (!action) return false;
            // The box is emptied only once an action has been found, so an Enter that does nothing
            // leaves the typed number alone.
            form_.ClearDialingBox();
            return Exec(action);
        }
        case VK_DELETE: return Exec("CallControlReEstablishAction");
        case VK_ADD: return Exec("CallControlToggleAction");
        case VK_SUBTRACT:
            // The minus key clears only while a transfer object exists; without one it is reported
            // as unused and an ordinary call is not dropped by it.
            if (!routines || !routines->CallEvents.G_TransferObj || !Enabled("CallControlClearAction")) return false;
            form_.ClearDialingBox();
            return Exec("CallControlClearAction");
        default: return false;
        }
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

bool TKeyCommands::KP_ProcessHoldListCharKey(int key, TCustomDisplayObject* selected)
{
    try {
        Log("KP_ProcessHoldListCharKey", Field("Key:", GetKey(key)));
        form_.SetupToolButtonState(selected);
        // The list is passed as the component, as it is by the global Page Down key, so the
        // retrieve handler sees the same source from both.
        if (key == VK_RETURN) return Exec("CallControlRetrieveAction", form_.HoldQueueList);
        if (key == VK_DELETE || key == '.') return Exec("CallControlReEstablishAction");
        return false;
    } catch (const std::exception& e) {
        Exception("KP_ProcessHoldListCharKey", e);
        return false;
    }
}

bool TKeyCommands::KP_ProcessParkListCharKey(int key, TCustomDisplayObject* selected)
{
    try {
        Log("KP_ProcessParkListCharKey", Field("Key:", GetKey(key)));
        form_.SetupToolButtonState(selected);
        // Enter is the only key with a meaning here; for others the test stops before Exec and the
        // key is reported as unused.
        return key == VK_RETURN && Exec("CallControlRetrieveAction", form_.ParkedDevicesList);
    } catch (const std::exception& e) {
        Exception("KP_ProcessParkListCharKey", e);
        return false;
    }
}

void TKeyCommands::KP_ProcessDialingBoxCharKey(int key)
{
    const char* tag = "KP_ProcessDialingBoxKey";
    try {
        Log(tag, Field("Key:", GetKey(key)));
        TConsoleContext& ctx = form_.Context();
        if (key == VK_SPACE) {
            form_.ClearDialingBox();
            if (ctx.G_AppTimer) ctx.G_AppTimer->DialTimerOn(false);
            TConsoleRoutines* routines = form_.ConsoleRoutines();
            TICDAgent* agent = form_.Agent();
            // A call is cleared only if a dialled device is remembered and its call ID is not
            // negative; -1 stands for none. Otherwise Space just empties the box and stops the
            // dial timer.
            if (routines && agent && !routines->DialKeys.G_DialledDevice.empty() &&
                routines->DialKeys.DialledDeviceCallID >= 0) {
                const int32_t id = routines->DialKeys.DialledDeviceCallID;
                const std::string ext = ctx.G_Operator_Registry->UserExt;
                if (ctx.G_Operator_Registry->ServerBasedCallControl) {
                    // The call ID is recorded before the request is made and stays whatever the
                    // result, while the invoke ID below is kept only when the result is 0.
                    ctx.G_InvokeIDs.ClearedCallID = id;
                    Log(tag, Quoted("G_OperatorOBJ.ClearCall(" + ext + "," + std::to_string(id) + ")"));
                    int32_t invoke = 0;
                    const int32_t result = agent->ClearCall(ext, id, invoke);
                    if (result == 0) ctx.G_InvokeIDs.Clear = static_cast<uint32_t>(invoke);
                    Log(tag, Quoted("G_OperatorOBJ.ClearCall - " + GP_GetICDReturnCode(result)) + "," +
                                 Quoted("Invoke: " + std::to_string(invoke)));
                } else {
                    // The failed call's id is the driver's in driver mode.
                    GP_CTRequest(
                        ctx, [&](const std::string& fields) { Log(tag, fields); },
                        "TClearCall(" + std::to_string(id) + "," + ext + ")",
                        [&](common::ITTSAPI& d) { return d.ClearCall(id, Trim(ext)); });
                }
                // The ID is forgotten whether or not the request succeeded, so the next Space does
                // not try to clear the same call again.
                routines->DialKeys.DialledDeviceCallID = -1;
            }
            form_.GP_SetupToolButtonState();
        } else if (key == VK_BACK) {
            QString text = form_.InternalDialingBox->text();
            // Chopping an empty text leaves it empty, so Backspace in an empty box does no harm.
            text.chop(1);
            form_.InternalDialingBox->setText(text);
            form_.GP_SetupToolButtonState();
        }
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

void TKeyCommands::KP_ProcessSpeedDialListCharKey(int key, uint32_t shift)
{
    const char* tag = "KP_ProcessSpeedDialListCharKey";
    try {
        Log(tag, Field("Key:", GetKey(key)) + "," + Field("Shift:", GetShift(shift)));
        if (key != VK_RETURN) return;
        // Refreshes the menu status first, since the choice below rests entirely on which actions
        // are enabled.
        form_.GP_SetSpeedDialMenuStatus();
        const bool blindOnDrop = form_.Context().G_Operator_Registry->PerformBlindTransferOnDragDrop;
        // At most one command runs, the first possible of transfer, blind transfer, consult and
        // call. Blind transfer also needs the drag-and-drop setting and the ssDouble bit. Route
        // passes a shift of 0, so Enter goes past it: with blind transfer and consult both
        // enabled, Enter consults.
        if (Enabled("CallControlTransferAction")) {
            Log(tag, Quoted("Complete transfer"));
            Exec("CallControlTransferAction", form_.SpeedDialListBox);
        } else if (Enabled("BlindTransferAction") && blindOnDrop && (shift & ssDouble)) {
            Log(tag, Quoted("Blind"));
            Exec("BlindTransferAction");
        } else if (Enabled("CallControlConsultAction")) {
            Log(tag, Quoted("Consult"));
            Exec("CallControlConsultAction");
        } else if (Enabled("CallControlCallAction")) {
            Log(tag, Quoted("Call"));
            Exec("CallControlCallAction");
        }
    } catch (const std::exception& e) {
        Exception(tag, e);
    }
}

bool TKeyCommands::KP_ProcessDirectoryKeyPress(TCustomDisplayObject* selected, QAbstractItemView* view,
                                               QLineEdit* edit, uint32_t shift, int key)
{
    const char* tag = "KP_ProcessDirectoryKeyPress";
    try {
        const std::string list = view ? view->objectName().toStdString() : "Nil";
        Log(tag, Field("ListBox:", list) + "," + Field("Key:", GetKey(key)) + "," + Field("Shift:", GetShift(shift)));
        // Arrows matter only when they come from a search box. With the list itself focused edit
        // is null, and the arrow is returned as unused.
        if (edit && (key == VK_UP || key == VK_DOWN)) return KP_ProcessSearchArrowKeyPress(edit, view, key);
        if (key != VK_RETURN) return false;
        form_.GP_SetDirectoryMenuStatus();
        const bool blindOnDrop = form_.Context().G_Operator_Registry->PerformBlindTransferOnDragDrop;
        // The order differs from the speed dial list: a plain call comes first and transfer only
        // after consult. If the BLF answer is enabled too, the call is skipped, and answering is
        // reached only when blind transfer, consult and transfer were not possible either.
        if (Enabled("CallControlCallAction") && !Enabled("CallControlBLFAnswerAction")) {
            Log(tag, Quoted("Call"));
            return Exec("CallControlCallAction");
        }
        if (Enabled("BlindTransferAction") && blindOnDrop && (shift & ssDouble)) {
            Log(tag, Quoted("Blind"));
            return Exec("BlindTransferAction");
        }
        if (Enabled("CallControlConsultAction")) {
            Log(tag, Quoted("Consult"));
            return Exec("CallControlConsultAction");
        }
        if (Enabled("CallControlTransferAction")) {
            Log(tag, Quoted("Transfer"));
            return Exec("CallControlTransferAction");
        }
        if (Enabled("CallControlBLFAnswerAction")) {
            Log(tag, Quoted("Answer"));
            return Exec("CallControlBLFAnswerAction");
        }
        (void)selected;
        return false;
    } catch (const std::exception& e) {
        Exception(tag, e);
        return false;
    }
}

// Moves the focus from a search box into its list and picks a row there. With row 3 selected, Up
// picks 2 and Down picks 4; with nothing selected, either key picks row 0. False means no row was
// picked.
bool TKeyCommands::KP_ProcessSearchArrowKeyPress(QLineEdit*, QAbstractItemView* view, int key)
{
    try {
        if (!view || (key != VK_UP && key != VK_DOWN)) return false;
        // The focus moves before the list is examined, so it lands there even when the list is
        // empty and the result is false.
        view->setFocus();
        // Rows of a running download that the view has not been told of yet
        // come in first, so that the row picked below is the one on the screen.
        if (auto* directory = dynamic_cast<TDirectoryListModel*>(view->model())) directory->ShowPending();
        QAbstractItemModel* model = view->model();
        if (!model || model->rowCount() == 0) return false;
        QItemSelectionModel* selection = view->selectionModel();
        const QModelIndexList rows = selection ? selection->selectedRows() : QModelIndexList();
        int row = 0;
        if (!rows.isEmpty()) row = rows.first().row() + (key == VK_UP ? -1 : 1);
        // Down from the last of ten rows gives 10, which is out of range, and the selection stays
        // as it was.
        if (row < 0 || row >= model->rowCount()) {
            // Up from the first entry leaves nothing selected.
            if (row < 0 && selection) selection->clearSelection();
            return false;
        }
        const QModelIndex index = model->index(row, 0);
        // The whole row is selected because selectedRows above reports only rows selected in full;
        // with a single cell selected, the next arrow could start again from row 0.
        if (selection)
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        form_.GP_SetupToolButtonState();
        return true;
    } catch (const std::exception& e) {
        Exception("KP_ProcessSearchArrowKeyPress", e);
        return false;
    }
}

}  // namespace console
