/*
 * Turns Qt key events into the console's commands, dialing and directory searching. eventFilter
 * passes a key event to RouteKey just once, at the widget with the focus, and RouteKey settles
 * dialog help, login, keypad digits, Ctrl and Alt in that order. What is left goes to KeyDown as a
 * virtual key, if it is a first press, and then to Character as text when KeyDown did not take it.
 * True at any stage swallows the event; false lets Qt deliver it to the control. The router keeps
 * no key state: focus, dialing box and settings are read afresh for each event.
 */
#include "console/mainwindow/TKeyRouter.h"

#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/events/DialKeys.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/THelpWindow.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TRegistryObject.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTreeWidget>

namespace console {

namespace {

// Compares plain code ranges, so a digit from another script is not taken as dialable.
bool DialChar(int c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }
bool Letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters whose held-down repeat would repeat a command.
bool CommandChar(int c, bool ctrl)
{
    // The typed character's code is tested, not the key. "#" is 35 and falls in 32 to 36, so
    // holding it dials once, while a held "5" (53) is not listed and goes on dialing with each
    // repeat.
    return c == 13 || c == 19 || (c >= 32 && c <= 36) || c == 45 || c == 46 || c == 107 || c == 109 ||
           (c >= 114 && c <= 116) || (c == 80 && ctrl);
}

}  // namespace

TKeyRouter::TKeyRouter(TConsoleForm& form) : form_(form)
{
    // A filter on the application object sees an event before the widget it is meant for,
    // whichever window that widget is in.
    qApp->installEventFilter(this);
}

TKeyRouter::~TKeyRouter()
{
    // qApp is null once the application object is gone, which can happen before the router is
    // destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

int TKeyRouter::VirtualKey(const QKeyEvent& event)
{
    const int key = event.key();
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    // Qt's codes for digits and capital letters equal their character codes, so they need no
    // translation.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
    // Both sets of function keys are consecutive, so the offset carries over: F4 gives 112 + 3 =
    // 115, which is VK_F4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Control: return VK_CONTROL;
    // Only the keypad's plus and minus are command keys. The main keyboard's give 0, skip the
    // virtual-key commands and reach Character as text.
    case Qt::Key_Plus: return keypad ? VK_ADD : 0;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : 0;
    default: return 0;
    }
}

char TKeyRouter::KeypadCharacter(const QKeyEvent& event)
{
    // With NumLock on, a keypad digit arrives as Key_0 to Key_9, matches no case below and gives
    // 0. The digit "0" is code 48, so callers can still test the result for zero.
    if (!(event.modifiers() & Qt::KeypadModifier)) return 0;
    switch (event.key()) {
    case Qt::Key_Insert: return '0';
    case Qt::Key_End: return '1';
    case Qt::Key_Down: return '2';
    case Qt::Key_PageDown: return '3';
    case Qt::Key_Left: return '4';
    case Qt::Key_Clear: return '5';
    case Qt::Key_Right: return '6';
    case Qt::Key_Home: return '7';
    case Qt::Key_Up: return '8';
    case Qt::Key_PageUp: return '9';
    case Qt::Key_Delete: return '.';
    default: return 0;
    }
}

uint32_t TKeyRouter::ShiftState(const QKeyEvent& event)
{
    uint32_t shift = 0;
    if (event.modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (event.modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (event.modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    return shift;
}

bool TKeyRouter::eventFilter(QObject* watched, QEvent* event)
{
    // Activation events are passed on after the window has been told, so Qt's own handling still
    // runs.
    if (watched == qApp && event->type() == QEvent::ApplicationActivate) {
        form_.ApplicationEvents1Activate();
        return false;
    }
    if (watched == qApp && event->type() == QEvent::ApplicationDeactivate) {
        form_.ApplicationEvents1Deactivate();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    // F1 on an open pop-up menu of the window: the menu's help.
    if (auto* menu = qobject_cast<QMenu*>(watched); menu && menu == QApplication::activePopupWidget()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
        // Repeats and the release are swallowed too, but only the first press opens the help.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) form_.ShowHelpForMenu(*menu);
        return true;
    }
    // A key event travels up the focus chain; it is routed once, for the
    // control that has the focus.
    QWidget* focus = QApplication::focusWidget();
    // Without this test an event the focused widget ignores would be routed again at each parent,
    // and one key press could dial its digit twice. With no focus widget the form stands in for
    // it.
    if (watched != (focus ? static_cast<QObject*>(focus) : static_cast<QObject*>(&form_))) return false;
    return RouteKey(*static_cast<QKeyEvent*>(event));
}

int TKeyRouter::FocusedSearchEdit() const
{
    TDirectoryPanels* directory = form_.DirectoryPanels();
    if (!directory) return -1;
    QWidget* focus = QApplication::focusWidget();
    for (int p = 0; p < 2; ++p) {
        TDirectoryPanel& panel = p == 0 ? directory->Internal() : directory->External();
        // The tens tell the directory and the units the field: external field 3 gives 1 * 10 + 3 =
        // 13. Callers split it with < 10 and % 10, so a panel must have no more than ten fields.
        for (size_t i = 0; i < panel.Edits.size(); ++i)
            if (panel.Edits[i] && focus == panel.Edits[i]) return p * 10 + static_cast<int>(i);
    }
    return -1;
}

bool TKeyRouter::WarningListFocused() const
{
    const TPresenceSetWarningForm* warning = form_.PresenceSetWarningForm;
    if (!warning || !warning->isVisible()) return false;
    const QWidget* list = warning->AlternateNumbersFrame()->List();
    const QWidget* focus = QApplication::focusWidget();
    // The focus may sit on the list or on a widget inside it; both count.
    return focus && (focus == list || list->isAncestorOf(focus));
}

bool TKeyRouter::RouteKey(QKeyEvent& event)
{
    // F1 in the console's other windows (its dialogs): the page of the
    // control with the focus, else of the nearest window above it. The main
    // window's own F1 is routed with its keys below; the help window takes
    // its keys itself.
    if (event.type() == QEvent::KeyPress && event.key() == Qt::Key_F1 && event.modifiers() == Qt::NoModifier) {
        QWidget* active = QApplication::activeWindow();
        if (active && active != &form_ && !dynamic_cast<THelpWindow*>(active)) {
            QWidget* focus = QApplication::focusWidget();
            if (!focus || focus->window() != active) focus = active;
            if (!event.isAutoRepeat()) form_.ShowHelpFor(focus);
            return true;
        }
    }
    // Keys count while no session is up or while logged on.
    if (form_.Agent() && !form_.LoggedIn()) return false;
    // The keypad dials: a navigation key from it is routed as its digit
    // (Shift, which only turned the digit into the navigation key, is
    // dropped).
    const char c = KeypadCharacter(event);
    // A read-only field is treated as no field, so the inserts below cannot change its text.
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (edit && edit->isReadOnly()) edit = nullptr;
    // The decimal point comes in two forms: as Delete with NumLock off, which KeypadCharacter
    // reads as ".", and as a keypad Period with NumLock on.
    if (c == '.' || (event.key() == Qt::Key_Period && (event.modifiers() & Qt::KeypadModifier))) {
        // The decimal point dials nothing and is no command (its character
        // code is the one of Delete, which re-establishes): a field typed
        // in gets it, the rest of the window nothing.
        if (edit && event.type() == QEvent::KeyPress) edit->insert(".");
        return true;
    }
    if (c) {
        // Keypad Home becomes Key_0 + 7 = Key_7 with the text "7", keeping its type and repeat
        // flag. The nested call cannot recurse again, because Key_7 is not in KeypadCharacter's
        // table. Ctrl is kept, so Ctrl with a keypad digit still sends a tone.
        QKeyEvent digit(event.type(), static_cast<Qt::Key>(Qt::Key_0 + (c - '0')),
                        event.modifiers() & ~Qt::ShiftModifier, QString(QChar(c)), event.isAutoRepeat(),
                        static_cast<quint16>(event.count()));
        if (RouteKey(digit)) return true;
        // A field the console leaves the digit to types it, as it would
        // with NumLock on; nothing else gets the navigation key.
        if (edit && event.type() == QEvent::KeyPress) edit->insert(QString(QChar(c)));
        return true;
    }
    const TRegistryObject& s = *form_.Context().G_Operator_Registry;
    if (event.type() == QEvent::KeyRelease) {
        // Puts back the configured park type after the press below reversed it: with
        // OneKeyPersonalCallPark set, Ctrl down passes false and Ctrl up passes true. Repeat
        // releases are skipped so the type does not flicker while Ctrl is held.
        if (event.key() == Qt::Key_Control && !event.isAutoRepeat()) form_.ParkDevices().SetupCallParkType(s.OneKeyPersonalCallPark);
        return false;
    }
    if (event.key() == Qt::Key_Control) {
        if (event.isAutoRepeat()) return false;
        // While Ctrl is held the other park is in force.
        form_.ParkDevices().SetupCallParkType(!s.OneKeyPersonalCallPark);
        form_.GP_SetDirectoryMenuStatus();
        return true;
    }
    const bool active = form_.isActiveWindow();
    if (event.modifiers() & Qt::AltModifier) {
        if (!active) return false;
        // A held Alt combination runs its command once; the repeats are swallowed whether or not
        // the first press was handled.
        if (event.isAutoRepeat()) return true;
        const int vk = VirtualKey(event);
        // Plain Alt+F4 is left to the platform, which closes the window. The comparison is exact,
        // so Alt+Shift+F4 still goes to the global commands.
        if (vk == VK_F4 && ShiftState(event) == ssAlt) return false;
        return form_.KeyCommands().ProcessGlobalKey(vk, ShiftState(event), form_.GP_SelectedDisplayObject());
    }
    // A repeat skips KeyDown, so a virtual-key command runs once per press. Character then decides
    // whether the repeat counts as text; a held arrow has no text and goes on to the control.
    if (!event.isAutoRepeat() && (active || WarningListFocused()) && KeyDown(event)) return true;
    return Character(event);
}

bool TKeyRouter::KeyDown(QKeyEvent& event)
{
    const int vk = VirtualKey(event);
    const uint32_t shift = ShiftState(event);
    const int edit = FocusedSearchEdit();
    // Escape steps back one search field: external field 3 is 13, 13 % 10 - 1 = 2, so field 2 gets
    // the focus. The first field (0 or 10) has none before it, and there Escape goes on to the
    // commands. An index of 0 or more also proves that DirectoryPanels() is not null.
    if (vk == VK_ESCAPE && form_.isActiveWindow() && edit >= 0 && edit % 10 > 0) {
        TDirectoryPanel& panel = edit < 10 ? form_.DirectoryPanels()->Internal() : form_.DirectoryPanels()->External();
        panel.Edits[static_cast<size_t>(edit % 10 - 1)]->setFocus();
        return true;
    }
    // "#" and "*" have no virtual key, so they are read from the Qt key. Without Ctrl the value is
    // not used and the character is dialed in Character.
    int keyChar = 0;
    if (event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) keyChar = event.key();
    if (event.key() == Qt::Key_NumberSign) keyChar = '#';
    if (event.key() == Qt::Key_Asterisk) keyChar = '*';
    if ((shift & ssCtrl) && DialChar(keyChar)) {
        if (TConsoleRoutines* routines = form_.ConsoleRoutines())
            routines->DialKeys.ProcessDialKey(form_.GP_SelectedDisplayObject(), keyChar, ssCtrl, false, false, false,
                                              "");
        return true;
    }
    if (vk == VK_RETURN) {
        // PerformSearch takes the field index plus one: internal field 0 searches as 1, external
        // field 3 as 14. In other cases Enter is left to Character, which may dial the box, and is
        // not tried as a virtual key.
        if (form_.Context().G_Operator_Registry->EnterKeyBeginsSearching && edit >= 0) {
            form_.PerformSearch(edit + 1);
            return true;
        }
        return false;
    }
    if (vk != 0 && form_.KeyCommands().KP_ProcessVirtualKey(vk, shift, form_.GP_SelectedDisplayObject())) return true;
    // F1, unless it is a function key of its own: the focused control's help.
    if (vk == VK_F1 && shift == 0) {
        form_.ShowHelpFor(form_.focusWidget());
        return true;
    }
    return false;
}

bool TKeyRouter::Character(QKeyEvent& event)
{
    const QString text = event.text();
    // Arrows and function keys carry no text, and a character outside the basic Unicode plane
    // takes two units; neither is handled here.
    if (text.size() != 1) return false;
    const int c = text.at(0).unicode();
    if (event.isAutoRepeat() && CommandChar(c, event.modifiers() & Qt::ControlModifier)) return true;
    if (!form_.isActiveWindow() && !WarningListFocused()) return false;
    const TStringConstants& t = form_.Context().Texts;
    const std::string box = form_.InternalDialingBox->text().toStdString();
    // The dialing box can show a call result in place of a number. While it does, Enter does not
    // dial the text, Backspace skips the character commands and letters start no search.
    const bool caption = box == t.strBUSY_CAPTION || box == t.strFAIL_CAPTION || box == t.strINVALID_CAPTION ||
                         box == t.strDO_NOT_DISTURB_CAPTION;
    if (c == VK_BACK && caption) return false;
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    TCustomDisplayObject* selected = form_.GP_SelectedDisplayObject();
    // A box holding only blanks counts as empty, and Enter then goes on to the character commands.
    // A search started by Enter has already been handled in KeyDown.
    if (c == VK_RETURN && !form_.InternalDialingBox->text().trimmed().isEmpty() && !caption) {
        if (routines) routines->DialKeys.ProcessDialKey(selected, VK_RETURN, 0, false, false, false, box);
        return true;
    }
    const bool inSearchEdit = FocusedSearchEdit() >= 0;
    // Text typed in a search field belongs to that field, digits included; only Enter goes on from
    // there.
    if (!(QApplication::focusWidget() == form_.InternalDialingBox || !inSearchEdit || c == VK_RETURN)) return false;
    if (DialChar(c)) {
        // A page message is no call to dial on.
        TQtCallListBox& current = form_.CallPanels().CurrentBox();
        const int line = current.Selected();
        TBaseCallDisplayObject* shown = line >= 0 ? current.Line(line) : nullptr;
        if (shown && shown->Call && shown->Call->CallInstance == 4) return true;
        // Of the captions only the busy one stops dialing here. The digit is swallowed either way,
        // so the focused control does not type it as well.
        if (box != t.strBUSY_CAPTION && routines)
            routines->DialKeys.ProcessDialKey(selected, c, 0, false, false, false, "");
        return true;
    }
    if (!Letter(c)) {
        form_.KeyCommands().KP_ProcessCharKey(c, selected);
        // False even when a command ran, so the focused control receives the character too.
        return false;
    }
    if (caption || !form_.isActiveWindow()) return false;
    TDirectoryPanels* directory = form_.DirectoryPanels();
    if (!directory) return false;
    // The internal directory wins when neither panel is hidden.
    TDirectoryPanel* panel = !form_.InternalExtensionsPanel->isHidden()   ? &directory->Internal()
                             : !form_.ExternalExtensionsPanel->isHidden() ? &directory->External()
                                                                          : nullptr;
    // Until the directory can be searched its fields take nothing.
    if (!panel || !panel->Edits[0] || !panel->Edits[0]->isEnabled()) return false;
    // The first letter is inserted by hand because its event was meant for another control. With
    // "Sm", "S" is put in here and "m" then finds the focus in the field, which types it itself.
    panel->Edits[0]->setFocus();
    panel->Edits[0]->insert(text);
    return true;
}

}  // namespace console
