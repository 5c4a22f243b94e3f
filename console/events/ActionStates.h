// The enabled, visible and checked states of the main window's call-control,
// held-call, directory, speed-dial and filter actions, recomputed from the
// selected calls and entries, the transfer in progress, the operator's
// rights and the settings. Each routine first disables its group and then
// enables what the state allows, so the result depends only on the state
// it is given. The routines read the window through IActionWindow (the
// actions by name, the lists and the selections as one snapshot) and write
// nothing else but the actions and the record-flash timer.
// Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TCallObject;
class TInternalDevice;
class TParkDevice;

// The control of the main window that has the focus, as far as the action
// states care.
enum class TActiveControl {
    acOther,
    acCurrentCallList,
    acHoldQueueList,
    acParkedDevicesList,
    acLastCallParkedForEdit,
    acDialingBox,
};

// What the routines need of a directory entry.
struct TDirectoryEntryFacts {
    bool InternalContact = false;
    bool ReadOnlyContact = false;
    bool ReadOnlyNumber = false;
    std::string Number;
    int32_t NumberType = 0;
    TInternalDevice* Device = nullptr;  // its busy lamp, or none
    std::string DeviceStateText;
    bool HasOtherNumbers = false;
    bool HasMeeting = false;
    std::string EMail;
    int NumberCount = 0;  // the contact's numbers
};

// The state the routines read, taken from the window at the moment.
struct TActionInputs {
    bool LoggedOn = false;
    TActiveControl Active = TActiveControl::acOther;
    // The current-call list's calls (a line without a call gives none).
    std::vector<TCallObject*> CurrentCalls;
    int SelectedCurrent = -1;
    TCallObject* SelectedHeldCall = nullptr;
    int HeldCount = 0;
    TParkDevice* SelectedParkDevice = nullptr;
    std::string DialingBox;
    bool InternalDirectoryVisible = false;
    bool ExternalDirectoryVisible = false;
    bool InternalHasSelection = false;
    bool ExternalHasSelection = false;
    bool SpeedDialSelected = false;
    std::string SpeedDialNumber;
    bool DirGroupsLoaded = false;
    TCallObject* TransferObj = nullptr;
    TCallObject* BusyTransferObj = nullptr;
    bool RecordingAvailable = false;
    bool PresenceAvailable = false;
    bool CanDeleteInternalContacts = false;
    bool CanDeleteExternalContacts = false;
    std::string ClientReference;
};

// The main window's actions and menu items, by their names.
class IActionWindow {
public:
    virtual ~IActionWindow() = default;
    virtual TActionInputs Inputs() const = 0;
    virtual bool Enabled(std::string_view action) const = 0;
    virtual void SetEnabled(std::string_view action, bool enabled) = 0;
    virtual bool Visible(std::string_view action) const = 0;
    virtual void SetVisible(std::string_view action, bool visible) = 0;
    virtual void SetChecked(std::string_view action, bool checked) = 0;
    virtual void SetHint(std::string_view action, const std::string& hint) = 0;
    // The menu item RemoveNumberFromBLF1 runs this action.
    virtual void SetRemoveNumberFromBLFAction(std::string_view action) = 0;
    // The status form's buttons, the queued-call pop-up's actions and the
    // call's recording picture follow the new states.
    virtual void RefreshDependentStates(TCallObject* selectedCall) = 0;
};

class TActionStates {
public:
    TActionStates(TConsoleContext& ctx, IActionWindow& window) : ctx_(ctx), window_(window) {}

    // `entry`: the selected directory entry's facts, or none.
    void GP_SetupToolButtonState(const TDirectoryEntryFacts* entry);
    void GP_SetCallsInProgressMenuStatus();
    void GP_SetDirectoryMenuStatus(const TDirectoryEntryFacts* entry);
    void GP_SetSpeedDialMenuStatus();
    void GP_SetFilterButtonStates();

private:
    void ToolButtons(const TActionInputs& in, const TDirectoryEntryFacts* entry);
    void CallsInProgress(const TActionInputs& in);
    void Directory(const TActionInputs& in, const TDirectoryEntryFacts* entry);
    void Enable(std::string_view action, bool on = true) { window_.SetEnabled(action, on); }
    // Enables the action only when it is visible.
    void EnableVisible(std::string_view action, bool on = true)
    {
        window_.SetEnabled(action, on && window_.Visible(action));
    }
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    IActionWindow& window_;
};

}  // namespace console
