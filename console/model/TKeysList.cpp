/*
 * Keeps the function keys and the actions bound to them in two owning lists, searched linearly
 * with the first match winning. An action only borrows its key from TKeysList, so a bound key must
 * outlive lookups by key code through the actions.
 */
#include "console/model/TKeysList.h"

namespace console {

TFKey* TKeysList::Add(std::string name, int32_t keyCode)
{
    keys_.push_back(std::make_unique<TFKey>(TFKey{std::move(name), keyCode}));
    return keys_.back().get();
}

int TKeysList::IndexOfKeyCode(int32_t keyCode) const
{
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i]->KeyCode == keyCode) return static_cast<int>(i);
    }
    return -1;
}

void TKeysList::Clear()
{
    while (!keys_.empty()) keys_.pop_back();
}

void TFKeyAction::SetKey(TFKey* key, IConsoleWindow* window)
{
    // The first binding stays: a second key for the same action changes neither Key nor Caption.
    if (Key || !key) return;
    Key = key;
    switch (Control) {
    // The key is bound by now, so a lookup by key code finds the action although no caption is
    // written.
    case TKeyCaptionControl::kcNone: return;
    case TKeyCaptionControl::kcInternalDirectoryLabel:
    case TKeyCaptionControl::kcExternalDirectoryLabel: Caption = "[" + key->Name + "] - " + DirectoryText; break;
    default: Caption = "[" + key->Name + "]"; break;
    }
    if (window) window->SetKeyCaption(Control, Caption);
}

TFKeyAction* TKeysActionList::Add(std::unique_ptr<TFKeyAction> action)
{
    actions_.push_back(std::move(action));
    return actions_.back().get();
}

int TKeysActionList::IndexOfKeyCode(int32_t keyCode) const
{
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->Key && actions_[i]->Key->KeyCode == keyCode) return static_cast<int>(i);
    }
    return -1;
}

int TKeysActionList::IndexOfAction(std::string_view action) const
{
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->Action == action) return static_cast<int>(i);
    }
    return -1;
}

void TKeysActionList::Clear()
{
    while (!actions_.empty()) actions_.pop_back();
}

}  // namespace console
