// TKeyRouter: the application's key filter. Every key press and release of
// the application passes here before any control sees it: the first press
// of a key becomes a virtual-key command (TKeyCommands), Ctrl switches the
// park button while it is held, Ctrl with a digit sends it as DTMF, Alt
// combinations are global commands, typed digits dial, Enter dials the box
// or searches, letters start the directory search, and holding a command
// key down does not repeat the command.
//
// The keypad dials whatever the keyboard's NumLock state: with NumLock off
// its keys arrive as Home, End, Insert, Page Up, Page Down, Delete, the
// arrows and Clear, which would otherwise run call control; they are read
// as the digits (and the decimal point) printed on them, as with NumLock on.
// (The window switches NumLock on while it has the focus, where the display
// lets it; the keypad dials either way.)
// Main thread only.
#pragma once

#include <QObject>

class QKeyEvent;

namespace console {

class TConsoleForm;

class TKeyRouter final : public QObject {
public:
    explicit TKeyRouter(TConsoleForm& form);
    ~TKeyRouter() override;

    // The console's virtual-key code of a key (0 for a key the commands do
    // not know) and the shift state of its modifiers.
    static int VirtualKey(const QKeyEvent& event);
    static uint32_t ShiftState(const QKeyEvent& event);
    // The character printed on a keypad key that arrived as a navigation
    // key (NumLock off, or Shift with NumLock on): '0' to '9' or '.'; 0 for
    // any other key.
    static char KeypadCharacter(const QKeyEvent& event);

    // Handles one key event; true when it is swallowed.
    bool RouteKey(QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool KeyDown(QKeyEvent& event);
    bool Character(QKeyEvent& event);
    // The index of the focused search edit (internal 0-5, external 10-15),
    // or -1.
    int FocusedSearchEdit() const;
    // The presence warning shows with the focus in its alternate numbers
    // list: the window's keys act on the number chosen there.
    bool WarningListFocused() const;

    TConsoleForm& form_;
};

}  // namespace console
