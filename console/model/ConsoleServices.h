// What the console's model needs of its neighbours, as seams: the main
// window (its controls, timer handlers and messages), the operator prompts
// (message boxes and the phone-settings form), the console's actions that
// live above the model (server swap, search, dial processing, logout), and
// the server session (internal device digits, own client reference).
// Implemented by the Qt main window and the session; tests use recording
// fakes. Every call is made on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

class THeldCallDisplayObject;
class TQueueObject;

// Main window messages that the model posts.
inline constexpr uint32_t WM_USER = 1024;
inline constexpr uint32_t WM_ANSWERNEXTCALL = 1028;
inline constexpr uint32_t WM_RECONNECTSERVER = 1031;
inline constexpr uint32_t WM_LOGINUSER = 1033;
inline constexpr uint32_t WM_PROCESSMSG = 1043;

// Modal results of the prompts.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrYes = 6, mrNo = 7 };

// Button sets of the prompts.
enum TMsgButtons : unsigned { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8, mbRetry = 16 };

// Sizes of the main window's controls as they are when the settings object
// is created; the geometry defaults come from them.
struct TWindowMetrics {
    int32_t ScreenHeight = 768;
    int32_t BottomSpacerPanelHeight = 0;
    int32_t MainMenuBarHeight = 0;
    int32_t LabelsPanelHeight = 0;
    int32_t QueueListPanelWidth = 0;
    int32_t LeftBasePanelWidth = 0;
    int32_t MainWindowHeight = 0;
    int32_t MainWindowWidth = 0;
    int32_t ContactPanelWidth = 0;
};

// Controls whose caption shows a function key.
enum class TKeyCaptionControl {
    kcNone,
    kcInternalDirectoryLabel,
    kcExternalDirectoryLabel,
    kcHeldCallsHeader,
    kcSpeedDialHeader,
    kcActiveCallsHeader,
    kcCallListHeader,
    kcQueueListHeader,
};

// The states of the actions that follow the operator's logon and rights.
struct TEnvironmentActions {
    bool LoggedOn = false;                    // visible: presence, page, page response, retract page,
                                              // messages, hold with notes, hold details, campon,
                                              // connections menu, queues menu, call-filter toggles
    bool DisplaySalutationChecked = false;    // and visible while logged on
    bool ViewMeetingsVisible = false;
    bool MeetingsChanged = false;             // meetings came or went: the directory panes set up again
    bool DisplayCamponCallsChecked = false;   // and visible while logged on
    bool PersonalCallParkVisible = false;
    bool ViewQueueStatsChecked = false;       // and visible while logged on
    bool ConnectionActionsEnabled = false;
    bool EmergencyVisibleAndEnabled = false;
    bool ViewAllQueuesChecked = false;        // enabled while logged on
    bool ViewIndividualQueuesChecked = false; // enabled while logged on
};

// The call lists as the model reads and drives them: their counts, the
// held calls' lines, the time counters, the Retrieve action. Served by the
// window's call lists panel.
class ICallListView {
public:
    virtual ~ICallListView() = default;
    // The time thread's counters of a held (TimerChangeEvent) and a queued
    // call (QCallTimerChangeEvent, `text` its queue's reference).
    virtual void TimerChangeEvent(int32_t callId, int32_t minutes, const std::string& text, int32_t seconds) = 0;
    virtual void QCallTimerChangeEvent(int32_t callId, int32_t minutes, const std::string& text, int32_t seconds) = 0;
    // The call lists, as auto answer reads them.
    virtual int CurrentCallCount() const = 0;
    virtual int QueuedCallCount() const = 0;
    // The held-call list's lines, in list order.
    virtual std::vector<THeldCallDisplayObject*> HeldCallLines() const = 0;
    virtual void SelectHeldCallLine(int index) = 0;
    // The Retrieve action, as the auto answer runs it on the held line it
    // selected.
    virtual bool RetrieveActionEnabled() const = 0;
    virtual void ExecuteRetrieveAction() = 0;
};

// The queues list box of the queues panel.
class IQueueListView {
public:
    virtual ~IQueueListView() = default;
    virtual void AddQueueLine(TQueueObject* queue) = 0;
    virtual void RemoveQueueLine(TQueueObject* queue) = 0;
    virtual void RedrawQueueLine(TQueueObject* queue) = 0;
    virtual int QueueLineCount() const = 0;
    virtual bool QueueListVisible() const = 0;
    // Selects the first line of the queues list box.
    virtual void SelectFirstQueueLine() = 0;
    // The "View Queue Statistics" action is checked.
    virtual bool ViewingQueueStatistics() const = 0;
};

// The status bar: its text panels and the download's progress bar.
class IStatusBarView {
public:
    virtual ~IStatusBarView() = default;
    virtual void UpdateStatusBar(const std::string& text, int panel) = 0;
    // The text the status bar's panel shows.
    virtual std::string StatusText(int32_t panel) const = 0;
    virtual void SetStatusPanelBevelLowered(bool lowered) = 0;
    virtual void SetProgressBar(int32_t position, int32_t minimum, int32_t maximum, int32_t step) = 0;
    // Sets the position to the maximum.
    virtual void FillProgressBar() = 0;
    virtual void GrowProgressMaximum(int32_t by) = 0;
    virtual void StepProgressBar(int32_t step) = 0;
    virtual void ShowProgressBar(bool visible) = 0;
};

// The main window. The parts its panels serve are handed out as they are
// (none while the window has no such panel).
class IConsoleWindow {
public:
    virtual ~IConsoleWindow() = default;

    virtual ICallListView* CallLists() = 0;
    virtual IQueueListView* QueueList() = 0;
    virtual IStatusBarView* StatusBar() = 0;

    virtual TWindowMetrics Metrics() const = 0;
    // Colour of the queued-call list (0xBBGGRR).
    virtual int32_t QueuedCallListColour() const = 0;
    virtual void SetKeyCaption(TKeyCaptionControl control, const std::string& caption) = 0;
    // Shortcut of the "Display My Camped On Calls" action, such as "Ctrl+F5".
    virtual void SetCampedOnCallsShortcut(const std::string& shortcut) = 0;

    // Timer handlers and the controls the timers touch.
    virtual void ClearDialingBox() = 0;
    virtual void ExecRevertedPlayTimer() = 0;
    virtual void ExecDialTimer() = 0;
    virtual void ExecRingTimer() = 0;
    virtual void ExecBeepTimer() = 0;
    virtual void SetRecordActionImage(int imageIndex) = 0;

    virtual void PostMessage(uint32_t message, intptr_t wParam, intptr_t lParam) = 0;

    // Caption of the main window and the application.
    virtual void SetCaption(const std::string& caption) = 0;
    // true: hourglass; false: normal pointer.
    virtual void SetBusyCursor(bool busy) = 0;
    // The main window shows the phone-out-of-service picture.
    virtual bool ShowsOutOfServicePicture() const = 0;
    // Sets the actions that follow the logon and the operator's rights.
    virtual void SetEnvironmentActions(const TEnvironmentActions& actions) = 0;
};

// The operator prompts; each shows a modal box and gives its modal result.
class IPromptService {
public:
    virtual ~IPromptService() = default;
    virtual int ShowInformation(const std::string& text, unsigned buttons) = 0;
    virtual int Ask(const std::string& text, unsigned buttons) = 0;
    // A question under its own caption, question icon, No the default.
    virtual int Question(const std::string& caption, const std::string& text, unsigned buttons)
    {
        (void)caption;
        return Ask(text, buttons);
    }
    // A confirmation under its own caption, information icon, No the default.
    virtual int Confirm(const std::string& caption, const std::string& text, unsigned buttons)
    {
        (void)caption;
        return Ask(text, buttons);
    }
    // A warning under its own caption (a step that is hard to take back),
    // No the default.
    virtual int Warn(const std::string& caption, const std::string& text, unsigned buttons)
    {
        return Confirm(caption, text, buttons);
    }
    // The phone-out-of-service box; CloseOutOfService closes it with OK.
    virtual int ShowOutOfService(const std::string& text, unsigned buttons) = 0;
    virtual void CloseOutOfService() = 0;
    // The phone-settings dialog, shown modally with the reason until the
    // operator logs out (mrOk) or CloseChangedPhoneSettings closes it.
    virtual bool ChangedPhoneSettingsShowing() const = 0;
    virtual int ShowChangedPhoneSettings(const std::string& reason) = 0;
    virtual void CloseChangedPhoneSettings() = 0;
    // The code dialog for a call that needs an authorisation or client
    // matter code: mrOk with the code to dial; AbortCode ends it (mrAbort)
    // when it awaits that call's code.
    virtual int ShowCode(const std::string& codeKind, int32_t callId, std::string& code) = 0;
    virtual void AbortCode(int32_t callId) = 0;
};

// Console actions above the model.
class IConsoleActions {
public:
    virtual ~IConsoleActions() = default;
    // GP_SwapServers towards the primary ("Server Name") or the alternate.
    virtual void SwapServers(bool toPrimary) = 0;
    virtual void ShowLoginForm() = 0;
    virtual void Logout() = 0;
    // GP_MaximizeApp: brings the console forward.
    virtual void MaximizeApp(int how) = 0;
    // GP_PerformSearch for the search edit with this tag.
    virtual void PerformSearch(intptr_t searchEditTag) = 0;
    // The dial processing acting as for the Enter key on a destination.
    virtual void DialEnter(const std::string& destination) = 0;
};

// What the model reads of the server session.
class ISessionInfo {
public:
    virtual ~ISessionInfo() = default;
    virtual int32_t InternalDeviceDigits() const = 0;
    virtual std::string ClientReference() const = 0;
};

}  // namespace console
