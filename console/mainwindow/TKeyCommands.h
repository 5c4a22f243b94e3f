// TKeyCommands: the operator's keyboard commands. A key press or a typed
// character becomes one of the main window's actions (answer, clear, hold,
// retrieve, transfer, park, page ...), a move of the focus between the call
// lists, directories, queues and speed dials, a function key's action, or
// a digit for the dial processing. The choice depends on the key, the shift
// state, the window's focused control and which actions are enabled; the
// actions' own handlers belong to the window.
//
// Key codes are the console's virtual-key codes (TVirtualKey); a typed
// character is looked up in the same tables by its character code, so "!"
// acts as Page Up and "$" as Home. Each routine logs itself when "Logging
// On" is set and catches its own exceptions (the key then counts as not
// handled). Main thread only.
#pragma once

#include <cstdint>
#include <string>

class QAbstractItemView;
class QLineEdit;
class QObject;

namespace console {

class TConsoleForm;
class TCustomDisplayObject;

enum TVirtualKey : int {
    VK_BACK = 8,
    VK_RETURN = 13,
    VK_PAUSE = 19,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_P = 80,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
    VK_F1 = 112,
    VK_F4 = 115,
    VK_F12 = 123,
    VK_CONTROL = 17,
};

// Log names of a key, a shift state and a function-key action type.
std::string GetKey(int key);
std::string GetShift(uint32_t shift);
std::string GetKeyActionType(int type);

class TKeyCommands {
public:
    explicit TKeyCommands(TConsoleForm& form) : form_(form) {}

    bool ProcessGlobalKey(int key, uint32_t shift, TCustomDisplayObject* selected);
    bool KP_ProcessVirtualKey(int key, uint32_t shift, TCustomDisplayObject* selected);
    void KP_ProcessCharKey(int key, TCustomDisplayObject* selected);

    void KP_ProcessQueueCallListCharKey(int key);
    bool KP_ProcessCurrentCallListCharKey(int key, TCustomDisplayObject* selected);
    bool KP_ProcessHoldListCharKey(int key, TCustomDisplayObject* selected);
    bool KP_ProcessParkListCharKey(int key, TCustomDisplayObject* selected);
    void KP_ProcessDialingBoxCharKey(int key);
    void KP_ProcessSpeedDialListCharKey(int key, uint32_t shift);
    // `edit`: the search field the key came from, or none.
    bool KP_ProcessDirectoryKeyPress(TCustomDisplayObject* selected, QAbstractItemView* view, QLineEdit* edit,
                                     uint32_t shift, int key);
    bool KP_ProcessSearchArrowKeyPress(QLineEdit* edit, QAbstractItemView* view, int key);

private:
    void Log(const std::string& routine, const std::string& fields);
    void Exception(const char* routine, const std::exception& e);
    // Executes the action when it is enabled (with the component it acts
    // on); true when it ran.
    bool Exec(const char* action, QObject* component = nullptr);
    bool Enabled(const char* action) const;
    bool FunctionKey(int actionType, uint32_t shift, TCustomDisplayObject* selected);
    // Routes a key by the focused control; `chars` adds the controls only
    // typed characters reach.
    bool Route(int key, TCustomDisplayObject* selected, bool chars, bool& toDialingBox);

    TConsoleForm& form_;
};

}  // namespace console
