// The function keys and their actions. TKeysList owns its TFKey items (key
// name and virtual-key code); TKeysActionList owns its TFKeyAction items
// (action text, action type, the control whose caption shows the key, the
// bound key). Clear frees the items from the last to the first. Main thread
// only.
#pragma once

#include "console/model/ConsoleServices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

struct TFKey {
    std::string Name;     // such as "F3"
    int32_t KeyCode = 0;  // virtual-key code
};

class TKeysList {
public:
    int Count() const { return static_cast<int>(keys_.size()); }
    TFKey* Items(int index) const { return keys_.at(static_cast<size_t>(index)).get(); }
    TFKey* Add(std::string name, int32_t keyCode);
    int IndexOfKeyCode(int32_t keyCode) const;
    void Clear();

private:
    std::vector<std::unique_ptr<TFKey>> keys_;
};

class TFKeyAction {
public:
    TFKeyAction(std::string action, int32_t actionType, TKeyCaptionControl control, std::string directoryText)
        : Action(std::move(action)), ActionType(actionType), Control(control), DirectoryText(std::move(directoryText))
    {
    }

    // Binds the key unless one is bound already, and rewrites the caption of
    // the action's control: "[F3] - " + directory text for the directory
    // labels, "[F5]" for a header section.
    void SetKey(TFKey* key, IConsoleWindow* window);

    std::string Action;
    int32_t ActionType = 0;
    TKeyCaptionControl Control = TKeyCaptionControl::kcNone;
    std::string DirectoryText;
    TFKey* Key = nullptr;
    std::string Caption;  // as last written to the control
};

class TKeysActionList {
public:
    int Count() const { return static_cast<int>(actions_.size()); }
    TFKeyAction* Items(int index) const { return actions_.at(static_cast<size_t>(index)).get(); }
    TFKeyAction* Add(std::unique_ptr<TFKeyAction> action);
    int IndexOfKeyCode(int32_t keyCode) const;
    // Exact comparison of the action text.
    int IndexOfAction(std::string_view action) const;
    void Clear();

private:
    std::vector<std::unique_ptr<TFKeyAction>> actions_;
};

}  // namespace console
