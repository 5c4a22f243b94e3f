// TConsoleForm: the console's main window. It owns the console's run-time
// objects (the model's context, the settings, the server link) and shows the
// panels, lists, menus, toolbar and status bar the console works with: it
// lays the panels out and routes the server's events and its posted messages
// to the panels' controllers, and hands the model the panels that serve it
// (the call lists, the queues list, the status bar).
// Start: the constructor runs FormCreate (settings, texts, Initialize_App,
// layout). End: close asks first (FormCloseQuery); the destructor writes the
// settings back and runs UnInitialize_App, unless the start failed.
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/dialogs/IServerLink.h"
#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/dialogs/TLanguageFile.h"
#include "console/dialogs/THoldForm.h"
#include "console/dialogs/TLoginForm.h"
#include "console/dialogs/TOperatorSettingsForm.h"
#include "console/dialogs/TMACAddressDetailsForm.h"
#include "console/dialogs/TPagingServices.h"
#include "console/dialogs/TUnavailableForm.h"
#include "console/dialogs/TAlternateNumbersForm.h"
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/dialogs/TStatusForm.h"
#include "console/dialogs/TUpdateContactForm.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/mainwindow/TDirectoryPaneActions.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/mainwindow/TKeyRouter.h"
#include "console/mainwindow/TQtPromptService.h"
#include "console/events/ActionStates.h"
#include "console/events/ClearDown.h"
#include "console/events/DialKeys.h"
#include "console/events/Sounds.h"
#include "console/events/LogonDownload.h"
#include "console/events/OperatorEvents.h"
#include "console/events/TLocalEnvironment.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TDisplayColumnList.h"

#include "common/platform/IMessageLoop.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QHeaderView;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QSplitter;
class QToolBar;
class QTreeView;
class QWidget;

namespace console {

class TAgentServerLink;
class TCallListsController;
class TDeviceLists;
class TDeviceLoader;
class TCTDriver;
class THelpWindow;
class TDirectoryPaneActions;
class TDirectoryPanels;
class TListDragDrop;
class TQueueAndPageLoader;
class TParkDevicesPanel;
class TSpeedDialPanel;
class TStatusBarPanel;
struct TDirectoryPanel;

struct TConsoleFormOptions {
    std::string RegistryFile;             // empty: the registry of this machine
    std::string LanguageFile;             // empty: the one beside the program
    TServerLinkFactory ServerLinkFactory;  // empty: no server link can be created
    // The version check once connected (the logon processing's).
    std::function<void()> CheckForAppUpdates;
    // The folder the console updater is started from; empty: the folder of
    // the running program.
    std::string UpgradeFolder;
    // Boxes are answered here instead of shown (tests).
    TQtPromptService::TAnswerer Answerer;
    // The sound player; empty: Qt Multimedia's.
    std::function<std::unique_ptr<ISoundPlayer>()> SoundPlayerFactory;
    // The folder of the help pages; empty: "HELP" beside the program, else
    // the installed "share/brenvo/HELP" beside the program's folder.
    std::string HelpFolder;
    // Opens a help page; empty: the console's help window. False when it
    // could not be opened.
    std::function<bool(const std::string& file)> OpenHelpPage;
    // Opens a URL (the e-mail actions' "mailto:"); empty: the desktop's
    // handler. False when it could not be opened.
    std::function<bool(const QUrl&)> OpenUrl;
    // The program's own hooks (checked at start-up); the version check is
    // the window's own unless given, so it is bound once the window starts.
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(ServerLinkFactory),
                BRENVO_SEAM(CheckForAppUpdates),
                BRENVO_OPTIONAL_SEAM(Answerer, "boxes are shown"),
                BRENVO_OPTIONAL_SEAM(SoundPlayerFactory, "Qt Multimedia's player"),
                BRENVO_OPTIONAL_SEAM(OpenHelpPage, "the console's help window"),
                BRENVO_OPTIONAL_SEAM(OpenUrl, "the desktop's handler")};
    }
    // Where the CTI driver files are looked for first (driver mode); empty:
    // the folder of the running program.
    std::string DriverFolder;
};

class TConsoleForm final : public QMainWindow,
                           public IConsoleWindow,
                           public IRuntimeHost,
                           public IConsoleActions,
                           public IDialScreen,
                           public IActionWindow {
public:
    explicit TConsoleForm(common::IMessageLoop& mainLoop, TConsoleFormOptions options);
    ~TConsoleForm() override;

    // Result of Initialize_App as FormCreate got it: 0 started; otherwise the
    // program ends after the failure box.
    int StartResult() const { return startResult_; }
    // The active language's name ("English" without a language file).
    std::string ActiveLanguage() const;
    TConsoleContext& Context() { return ctx_; }
    TQtPromptService& Prompts() { return prompts_; }

    // The three dialogs that live as long as the window.
    TLoginForm* LoginForm = nullptr;
    THoldForm* HoldForm = nullptr;
    TUnavailableForm* UnavailableForm = nullptr;
    // Made once; shown before a call or page reaches a contact with a presence status.
    TPresenceSetWarningForm* PresenceSetWarningForm = nullptr;

    // The duplicate device dialog, none until a logon listed devices.
    TMACAddressDetailsForm* DuplicateDeviceForm() const { return macAddressForm_.get(); }

    // Options, Preferences: the preferences dialog, modally; afterwards the
    // connection actions follow "Last Connected Server" and the focused
    // list's selected colour is set again.
    void OptionsPreferencesActionExecute();
    // The preferences dialog while it is open (the connection and login
    // events refresh its server pages).
    TOperatorSettingsForm* OperatorSettingsForm = nullptr;
    // The server link; nullptr when there is none.
    IServerLink* ServerLink() const { return G_OperatorOBJ.get(); }
    // The contact and phone-number columns.
    TColumnCatalogues& Catalogues() { return *catalogues_; }

    // Help, About: the about box, modally.
    void HelpAboutActionExecute();
    // Graphics: the picture legend, modally.
    void GraphicsActionExecute();
    QAction* GraphicsAction = nullptr;
    // Switches the CTI driver's debug messages to the driver's debug log (on)
    // or off. Bound with the CTI driver wrapper; until the console drives
    // calls through the driver there is none, and the about box's logging
    // switch leaves the driver alone.
    std::function<void(bool on)> SetDriverDebugLogging;
    // Call control through the CTI driver ("Server Based Call Control" NO);
    // none in server mode and after the shut-down.
    TCTDriver* CTDriver() const { return ctDriver_.get(); }

    // Set while the console closes without asking (a program upgrade).
    bool CloseWithoutAsking = false;

    // The window's own actions, in its menus and toolbar.
    QAction* FileLoginAction = nullptr;
    QAction* FileLogoutAction = nullptr;
    QAction* FileExitAction = nullptr;
    QAction* EditPaste1 = nullptr;
    QAction* ConnectionPrimaryServerAction = nullptr;
    QAction* ConnectionAlternateServerAction = nullptr;
    QAction* HelpAboutAction = nullptr;
    QAction* OptionsPreferencesAction = nullptr;
    QAction* ViewCallControlToolbarAction = nullptr;
    QAction* DisplayCamponCallsAction = nullptr;
    QAction* ViewDisplaySalutationAction = nullptr;
    QAction* CallControlToggleAction = nullptr;
    QAction* CallControlRecordAction = nullptr;
    QAction* EmergencyAction = nullptr;

    // Controls.
    QToolBar* CallControlActionToolBar = nullptr;
    QSplitter* LeftRightSplitter = nullptr;   // left base panel | right base panel
    QSplitter* ActiveCallsSplitter = nullptr; // queued calls | active calls
    QSplitter* QueuesSplitter = nullptr;      // queues list | queued calls
    QSplitter* HeldCallsSplitter = nullptr;   // held calls | contacts
    QSplitter* SpeedDialSplitter = nullptr;   // park devices | speed dial
    QWidget* LeftBasePanel = nullptr;
    QWidget* RightBasePanel = nullptr;
    QWidget* QueueListPanel = nullptr;
    QWidget* SpeedDialPanel = nullptr;
    QWidget* ParkDevicesPanel = nullptr;
    QWidget* InternalExtensionsPanel = nullptr;
    QWidget* ExternalExtensionsPanel = nullptr;
    QLabel* InternalExtensionsLabel = nullptr;
    // The bar of the two directory captions.
    QWidget* LabelsPanel = nullptr;
    // The operator's telephone: in service, and out of service.
    QLabel* OpPhoneOn = nullptr;
    QLabel* OpPhoneOOSImage = nullptr;
    QLabel* ExternalExtensionsLabel = nullptr;
    QLineEdit* InternalDialingBox = nullptr;
    QListWidget* QueuesListBox = nullptr;
    QListWidget* CallList = nullptr;
    QListWidget* CurrentCallList = nullptr;
    QListWidget* HoldQueueList = nullptr;
    QListWidget* ParkedDevicesList = nullptr;
    QListWidget* SpeedDialListBox = nullptr;
    TEnhancedColumnsListView* InternalDirectoryListView = nullptr;
    TEnhancedColumnsListView* ExternalDirectoryListView = nullptr;
    QHeaderView* HeldCallsHeaderControl = nullptr;
    QHeaderView* ActiveCallsHeaderControl = nullptr;
    QHeaderView* CallListHeaderControl = nullptr;
    QHeaderView* QueueListHeaderControl = nullptr;
    QHeaderView* SpeedDialHeaderControl = nullptr;

    // Column captions of the directory and alternate-number displays.
    std::array<std::string, 5> DirectoryCaptions;
    std::array<std::string, 3> ShortCaptions;
    std::array<std::string, 5> AlternateCaptions;
    std::array<std::string, 8> NumberTypeCaptions;

    void FileLoginActionExecute();
    // The server link's error and debug texts into the general log.
    void LogCommsError(const std::string& text);
    void LogCommsDebug(const std::string& text);
    void FileLogoutActionExecute();
    // True, after a box saying why, when the operator may not log out
    // (logout) or exit now: held calls without the right to leave them, or
    // current calls. An error also refuses.
    bool GP_ActiveOrHeldCalls(bool logout);
    void SelectServerActionExecute(QAction* chosen);
    void ViewCallControlToolbarActionExecute();
    // The focused edit's whole text becomes the clipboard's text, the caret
    // at its end; nothing happens without an edit in focus or a text to paste.
    void EditPaste1Execute();
    // The application gained or lost the focus: a call control toolbar that
    // floats on its own hides with the application and comes back with it
    // (when its view action is ticked). A docked toolbar is left alone.
    // They also switch NumLock on while the console has the focus and back
    // as it was when it loses it (on an X display; elsewhere the keyboard
    // is left alone).
    void ApplicationEvents1Activate();
    void ApplicationEvents1Deactivate();
    // The NumLock state saved at activation (1 on, 0 off), and whether one
    // was read.
    uint16_t FSavedNumLockState = 0;
    bool SavedNumLockStateRead = false;
    void CheckNumLockState();
    void ResetNumLockState();
    void SplitterMoved(QSplitter* splitter);
    void InternalExtensionsLabelClick();
    void ExternalExtensionsLabelClick();
    // Shows one directory pane, hides the other and remembers the choice.
    void SwitchDirectory(bool internal);

    // IConsoleWindow: the call lists and the queues list are the call list
    // panels', the status bar its own panel's.
    ICallListView* CallLists() override;
    IQueueListView* QueueList() override;
    IStatusBarView* StatusBar() override;
    TWindowMetrics Metrics() const override;
    int32_t QueuedCallListColour() const override;
    void SetKeyCaption(TKeyCaptionControl control, const std::string& caption) override;
    void SetCampedOnCallsShortcut(const std::string& shortcut) override;
    void ClearDialingBox() override;
    void ExecRevertedPlayTimer() override;
    // The auto dial: the dialling box's number, unless a dial is running.
    void ExecDialTimer() override;
    void ExecRingTimer() override;
    void ExecBeepTimer() override;
    // Stops the sound playing, if any.
    void StopSound();
    // The Record action's picture: 15 the lit one, any other the still one
    // (12); the record flash timer swaps them while a call is recorded.
    void SetRecordActionImage(int imageIndex) override;
    int RecordActionImage = 12;
    void PostMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override;
    void SetCaption(const std::string& caption) override;
    void SetBusyCursor(bool busy) override;
    bool ShowsOutOfServicePicture() const override;
    void SetEnvironmentActions(const TEnvironmentActions& actions) override;

    // IConsoleActions: the console's actions above the model.
    void SwapServers(bool toPrimary) override;
    void ShowLoginForm() override { FileLoginActionExecute(); }
    void Logout() override { FileLogoutActionExecute(); }
    void MaximizeApp(int how) override;
    void PerformSearch(intptr_t searchEditTag) override;
    // The end of the consult-transfer wait: a consultation transfer of the
    // selected call to the destination.
    void DialEnter(const std::string& destination) override;
    // Makes a server the one to connect to: the link to another one is
    // closed first.
    void GP_ActivateServer(bool primary, const std::string& name);
    // Without server call control: the operator's device leaves the
    // driver's monitoring, each step logged under the routine's name.
    void StopDeviceMonitoring(const char* routine);
    // Logged off: the call actions wait for the next logon, and the
    // recording state shows no flashing.
    void DisableCallActions();

    // IDialScreen: the dialling box and what the dial processing asks of
    // the directory. A typed number names the contact that the presence
    // number index gives for its digits.
    std::string DialingBoxText() const override;
    void SetDialingBoxText(const std::string& text) override;
    void SetupToolButtonState(TCustomDisplayObject* selected) override;
    TContactRepository* ContactOfNumber(const std::string& digits) override;
    void AssignContactRefToCallObject(TCallObject* call, TContactRepository* contact,
                                      const std::string& number) override;
    // Raises the presence warning (shown by a deferred modal show) when the
    // "Presence Status Prompt" setting is on, the warning is not showing, the
    // contact has a presence status and the call carries no override mark
    // (which is cleared); true when it was raised.
    bool DisplayPresenceWarning(TCallObject* call, TContactRepository* contact) override;
    // The summary of the contact that has the number, from the contact
    // source's own store (the directory loaded from the server, or the
    // contact database); false with an empty summary when none has. The
    // console's one number lookup: the call events, the call lines, the
    // hold notes, the camp-on and page actions and the contact reference
    // of a call all use it.
    bool GP_PopulateSummaryContactDetails(TSummaryContactDetails& summary, const std::string& number);
    // The reference of the contact that has the number; empty when none does.
    std::string SummaryContactRef(const std::string& number);
    // The selected entry of the visible directory (internal first), or none.
    TCustomDisplayObject* GP_SelectedDisplayObject() const;

    // The action states for the window's selections (the selected current
    // call and directory entry, the speed dial, the filter toggles).
    void GP_SetupToolButtonState();
    // Renews what shows the device (its directory rows, the held calls for
    // its number, the presence warning shown for it, the selected entry's
    // actions).
    void RefreshScreenObjects(TInternalDevice& device);
    // The directory menu's states for an entry (none: the selected one).
    void GP_SetDirectoryMenuStatus(TCustomDisplayObject* selected = nullptr);
    void GP_SetSpeedDialMenuStatus();
    void GP_SetFilterButtonStates();
    // A toggle-contacts action fired (0 internal, 1 external): both toggles'
    // states become the filter-search settings, that pane's fields empty.
    void SearchFilterSpeedButtonClick(int kind);
    // An action or menu item of the window by its name, or none.
    QAction* NamedAction(std::string_view name) const;
    // The component an action runs for while a key command executes it
    // (a list, the speed dials), else none.
    QObject* ActionComponent = nullptr;
    // The keyboard commands.
    TKeyCommands& KeyCommands() { return *keyCommands_; }
    // The session's agent, none without a session.
    TICDAgent* Agent() const;

    // Help: the page of a help context ("<context>.html" in the help
    // folder), the contents ("index.html"), the keyword index
    // ("keywords.html"), and the page of a control's
    // context (its own, else its nearest parent's). A missing page shows
    // "Help is not currently available.".
    void ShowHelp(int context);
    void HelpContentsActionExecute();
    void HelpKeywordSearchActionExecute();
    void ShowHelpFor(QObject* control);
    // F1 on an open pop-up menu: the page of its item where the list it
    // opens on names one for that item, else of the menu, else of the list.
    void ShowHelpForMenu(QMenu& menu);
    // The help window, or none before help was first shown.
    THelpWindow* HelpWindow() const;
    QAction* HelpContentsAction = nullptr;
    QAction* HelpKeywordSearchAction = nullptr;

    // IActionWindow
    TActionInputs Inputs() const override;
    bool Enabled(std::string_view action) const override;
    void SetEnabled(std::string_view action, bool enabled) override;
    bool Visible(std::string_view action) const override;
    void SetVisible(std::string_view action, bool visible) override;
    void SetChecked(std::string_view action, bool checked) override;
    void SetHint(std::string_view action, const std::string& hint) override;
    void SetRemoveNumberFromBLFAction(std::string_view action) override;
    // The queued-call actions follow (the status form and the recording
    // picture come with their own work).
    void RefreshDependentStates(TCallObject* selectedCall) override;
    // The directory panes' actions, menu, drops and the dialogs they open.
    TDirectoryPaneActions& DirectoryActions() { return *directoryActions_; }
    // Dragging lines between the lists (TListDragDrop).
    TListDragDrop& DragDrop() { return *dragDrop_; }
    // Opens a URL: the options' opener, else the desktop's.
    std::function<bool(const QUrl&)> OpenUrl;

    // Empties every list the session filled (calls, queues, directory,
    // devices, colleagues, queued runtime jobs) and puts the window back in
    // its logged-off state, so that the next logon starts from nothing. A
    // call while one runs returns at once; a step that throws ends only
    // itself.
    void GP_ClearDownAllListObjects();
    // The calendar and the presence data of the session go (the clear-down,
    // or the server's calendar or presence service going down).
    void RemoveCalendarObjects();
    void RemovePresenceObjects();
    bool ClearingDown() const { return clearDown_.Running(); }

    // IRuntimeHost: what the runtime jobs drive of the window.
    void ProcessLostConnection() override;
    void CallFiltersAvailable() override {}
    bool ApplySnapShot(const TRuntimeSnapShot& snapShot) override;
    void ShowOutOfServicePicture(bool shown) override;
    void ShowUnavailableForm(bool show) override;
    bool UnavailableFormShowing() const override;

    // The configuration download and the agent event routines; none
    // without a session with the server.
    TLogonDownload* Download() { return download_.get(); }
    TLocalEnvironment* LocalEnvironment() { return environment_.get(); }
    TEventRoutines* EventRoutines() { return routines_.get(); }
    // The window's routines of the connection and the logon.
    TConsoleRoutines* ConsoleRoutines() { return consoleRoutines_.get(); }
    // The call lists and the queues panel, and their controller (the call
    // actions, the lists' menus, paging).
    TCallListPanels& CallPanels() { return *callPanels_; }
    TCallListsController& CallListsController() { return *callListsController_; }
    // The speed dial and the park devices panels, and the status bar.
    TSpeedDialPanel& SpeedDials() { return *speedDialPanel_; }
    TParkDevicesPanel& ParkDevices() { return *parkDevicesPanel_; }
    TStatusBarPanel& StatusBarPanel() { return *statusBar_; }
    bool LoggedIn() const { return G_OperatorOBJ && G_OperatorOBJ->LoggedIn(); }
    // The directory panes with the server-loaded directory.
    TDirectoryPanels* DirectoryPanels() { return directoryPanels_.get(); }
    // The hunt, park and voice-mail devices and the page messages of the
    // download, and their download jobs; none before the start.
    TDeviceLists* DeviceLists() { return deviceLists_.get(); }
    TDeviceLoader* DeviceLoader() { return deviceLoader_.get(); }
    // The window's own hooks and the options it was made with (checked at
    // start-up, see ConsoleSeamCheck.h).
    common::TSeamMembers Seams() const
    {
        return {ctDriver_ ? BRENVO_SEAM(SetDriverDebugLogging)
                          : BRENVO_OPTIONAL_SEAM(SetDriverDebugLogging, "server call control: no CTI driver"),
                BRENVO_SEAM(OpenUrl)};
    }
    // The start-up check reads the hooks of the components it owns.
    friend std::vector<std::string> UnboundConsoleSeams(TConsoleForm& form);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void BuildActions();
    void FormCreate();
    int Initialize_App();
    // Initialize_App's steps, in the order it takes them.
    void CreateRunTimeObjects();
    void BindDirectoryPanes();
    void CreateDeviceLists(const TRegistryObject& s);
    bool StartCTDriver();
    bool CreateServerLink();
    TDownloadServices DownloadServices();
    void BindAgentSession(TAgentServerLink& link);
    void UnInitialize_App();
    bool FormCloseQuery();
    void SetupFormPosition();
    // "Start Maximized" as the window stands: maximized and covering the
    // screen.
    bool Zoomed() const;
    // The splitters' panes as the settings size them.
    void PlaceSplitters();
    void FillColumnCaptions();
    void LoadTranslations();
    void BuildColumnCatalogues();
    void TickConnection();
    // The panels' actions in the window's menus and toolbar.
    void PlacePanelActions();
    QMenu* viewMenu_ = nullptr;
    QMenu* connectionsMenu_ = nullptr;
    int ErrorBox(const std::string& text);
    // A posted window message, on the main loop.
    void HandleMessage(uint32_t message, intptr_t wParam, intptr_t lParam, std::unique_ptr<TCompleteCallInfo> info);
    std::unique_ptr<TQueueAndPageLoader> queueAndPageLoader_;

    TConsoleFormOptions options_;
    TConsoleContext ctx_;
    TQtPromptService prompts_;
    // The duplicate device dialog, made when a logon first lists devices.
    std::unique_ptr<TMACAddressDetailsForm> macAddressForm_;
    std::unique_ptr<TColumnCatalogues> catalogues_;
    TLanguageFile languageFile_;
    // The file's translator, or the built-in one when no file is loaded.
    std::unique_ptr<ITextTranslator> translator_;
    bool fromFile_ = false;
    int language_ = 0;  // index in the language file's list, else in ConsoleLanguages()
    std::unique_ptr<IServerLink> G_OperatorOBJ;
    IServerLink* serverLink_ = nullptr;  // G_OperatorOBJ as the dialogs see it
    std::unique_ptr<TCTDriver> ctDriver_;
    std::unique_ptr<TLocalEnvironment> environment_;
    std::unique_ptr<TLogonDownload> download_;
    std::unique_ptr<TEventRoutines> routines_;
    std::unique_ptr<TConsoleRoutines> consoleRoutines_;
    std::unique_ptr<TDirectoryPanels> directoryPanels_;
    std::unique_ptr<TDeviceLists> deviceLists_;
    std::unique_ptr<TDeviceLoader> deviceLoader_;
    QAction* phoneOOSAction_ = nullptr;  // the toolbar's out-of-service picture
    bool FCreatingForm = false;
    bool recordResize_ = true;
    bool splittersPlaced_ = false;
    // The help window, once help was asked for (owned by the window it
    // stands over).
    QPointer<THelpWindow> helpWindow_;
    int startResult_ = -1;
    void* FSelectedQueue = nullptr;
    // The actions by name (the window's own and those only the action
    // states use so far), and their states' routines.
    void RegisterNamedActions();
    void ConnectActionStates();
    TDirectoryEntryFacts EntryFacts(const TCustomDisplayObject& entry) const;
    std::map<std::string, QAction*, std::less<>> namedActions_;
    QAction* removeNumberTarget_ = nullptr;
    std::unique_ptr<TActionStates> actionStates_;
    std::vector<QMetaObject::Connection> stateConnections_;
    std::unique_ptr<TKeyCommands> keyCommands_;
    void SetHelpJumps();
    void OpenHelpFile(const std::string& name);
    std::filesystem::path HelpFolder() const;
    std::unique_ptr<ISoundPlayer> soundPlayer_;
    std::unique_ptr<TSounds> sounds_;
    bool destroying_ = false;
    TClearDown clearDown_;
    std::unique_ptr<TKeyRouter> keyRouter_;
    // Owned by the window as its child; freed first on the way out.
    TListDragDrop* dragDrop_ = nullptr;
    // Last: its lines go before the model they show.
    std::unique_ptr<TCallListPanels> callPanels_;
    std::unique_ptr<TSpeedDialPanel> speedDialPanel_;
    std::unique_ptr<TParkDevicesPanel> parkDevicesPanel_;
    std::unique_ptr<TStatusBarPanel> statusBar_;
    std::unique_ptr<TDirectoryPaneActions> directoryActions_;
    std::unique_ptr<TCallListsController> callListsController_;
};

}  // namespace console
