/*
 * Builds the operator's main window and runs it from start to shutdown. The constructor makes
 * actions and lists, then the panels and controllers that use them; FormCreate loads settings and
 * language and calls Initialize_App for the runtime objects, the optional CTI driver and the
 * server link. startResult_ is 0 only after a good start, and the shutdown, the closing question
 * and the recording of sizes depend on it. BindAgentSession routes agent events to the event
 * routines, while PostMessage and HandleMessage carry the window's deferred work over the main
 * loop. UnInitialize_App takes the shared context apart in a fixed order.
 */
#include "console/mainwindow/TConsoleForm.h"
#include "console/dialogs/QtText.h"
#include "console/mainwindow/TCTDriver.h"

#include "console/events/QueueAndPageLoading.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/events/DirectoryLoading.h"
#include "console/mainwindow/TScreenOutput.h"
#include "console/mainwindow/TListDragDrop.h"
#include "console/mainwindow/TNumLock.h"
#include "console/mainwindow/TOwnerDrawnHeader.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/model/direct/TDBSearchThread.h"
#include "console/mainwindow/TQtSoundPlayer.h"
#include "console/model/base/TConsoleLog.h"

#include "console/events/DeviceLoading.h"
#include "console/events/DirectDBDetails.h"
#include "console/model/TDeviceLists.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TAlternatePickerForm.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/SummaryContact.h"
#include "console/model/TAppTimer.h"
#include "console/model/TMsgBoxThread.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/TBuiltInTranslator.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TTimeThread.h"
#include "console/model/base/ConsoleText.h"

#include "common/platform/ProgramFolder.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QTreeView>
#include <QApplication>
#include <QClipboard>
#include <QTimer>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QDesktopServices>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <optional>

namespace console {

namespace {

constexpr const char* kProductName = "Vodevorir Console";


QHeaderView* NewHeader(QWidget* parent, const QStringList& sections)
{
    // A QHeaderView takes its sections from a model, so a model without rows, labelled with the
    // captions, is enough for a header that stands outside an item view. setModel does not take
    // ownership; the model is a child of the parent passed in. The height is fixed so that a
    // layout cannot stretch the header.
    auto* model = new QStandardItemModel(0, int(sections.size()), parent);
    model->setHorizontalHeaderLabels(sections);
    auto* header = new TOwnerDrawnHeader(parent);
    header->setModel(model);
    header->setSectionsClickable(true);
    header->setFixedHeight(header->sizeHint().height());
    return header;
}

// A panel of a caption label, a header and a list below it.
QWidget* ListPanel(QWidget* parent, QHeaderView* header, QWidget* list, QLabel* label = nullptr)
{
    // The list gets stretch factor 1 and takes the height that is left, while the label and header
    // keep their own. A null header or label is simply left out, as for the directory and park
    // panes. Header and list are moved from their earlier parent to the panel.
    auto* panel = new QWidget(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (label) layout->addWidget(label);
    if (header) {
        header->setParent(panel);
        layout->addWidget(header);
    }
    list->setParent(panel);
    layout->addWidget(list, 1);
    return panel;
}

}  // namespace

TConsoleForm::TConsoleForm(common::IMessageLoop& mainLoop, TConsoleFormOptions options)
    : options_(std::move(options)), prompts_(this)
{
    // The context is filled before anything else is built, because the panels and controllers made
    // below are given the window and reach the main loop, the prompts and the actions through its
    // context.
    ctx_.MainLoop = &mainLoop;
    ctx_.Window = this;
    ctx_.Prompts = &prompts_;
    ctx_.Actions = this;
    prompts_.SetAnswerer(options_.Answerer);
    // The first callback answers true when no call stands in the way, and GP_ActiveOrHeldCalls
    // shows its own message box when one does. The second uses callListsController_, which is made
    // further down; the lambda reads the member when it runs, so no call may come through it
    // before then.
    prompts_.BindDialogs(
        &ctx_, [this] { return !GP_ActiveOrHeldCalls(true); },
        [this] { callListsController_->CallControlClearActionExecute(); });
    OpenUrl = options_.OpenUrl ? options_.OpenUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setObjectName("TConsoleForm");
    setWindowTitle("Dorvan Operator");
    BuildActions();
    BuildControls();
    // The panels need the lists and actions built above. PlacePanelActions then puts the panels'
    // own actions into the menus and the toolbar, and RegisterNamedActions must come before the
    // call lists controller, which looks its actions up by name.
    callPanels_ = std::make_unique<TCallListPanels>(*this);
    speedDialPanel_ = std::make_unique<TSpeedDialPanel>(*this);
    parkDevicesPanel_ = std::make_unique<TParkDevicesPanel>(*this);
    directoryActions_ = std::make_unique<TDirectoryPaneActions>(*this);
    PlacePanelActions();
    RegisterNamedActions();
    callListsController_ = std::make_unique<TCallListsController>(*this);
    // FormCreate does not throw on a failed start but leaves a code in startResult_. The rest of
    // the constructor still runs, so the dialogs exist either way; only the recomputing of action
    // states is left unconnected.
    FormCreate();
    if (startResult_ == 0) ConnectActionStates();
    soundPlayer_ = options_.SoundPlayerFactory
                       ? options_.SoundPlayerFactory()
                       : std::make_unique<TQtSoundPlayer>([this](const std::string& text) {
                             GP_WriteLog(ctx_, Quoted("TConsoleForm.PlaySound") + "," + Quoted(text));
                         });
    sounds_ = std::make_unique<TSounds>(ctx_, *soundPlayer_, [this] { return UnavailableFormShowing(); });
    keyCommands_ = std::make_unique<TKeyCommands>(*this);
    keyRouter_ = std::make_unique<TKeyRouter>(*this);
    dragDrop_ = new TListDragDrop(*this);
    LoginForm = new TLoginForm(ctx_, serverLink_, options_.CheckForAppUpdates, this);
    LoginForm->setModal(true);
    // The driver's interface is borrowed and is null when calls are controlled by the server.
    // UnInitialize_App clears this pointer before it frees the driver.
    LoginForm->Driver = ctDriver_ ? &ctDriver_->Api() : nullptr;
    HoldForm = new THoldForm(ctx_, this);
    // The dialogs' Help buttons open their pages through the window.
    LoginForm->ShowHelp = [this](int context) { ShowHelp(context); };
    HoldForm->ShowHelp = [this](int context) { ShowHelp(context); };
    UnavailableForm = new TUnavailableForm(ctx_, serverLink_, this);
    // The presence warning is made once and filled each time it is needed.
    std::vector<QAction*> warningActions;
    for (const char* name : {"CallControlCallAction", "CallControlConsultAction", "BlindTransferAction",
                             "CallControlTransferToVoicemailAction", "CallControlHoldAction",
                             "CallControlHoldWithNotesAction", "CallControlStartConferenceAction",
                             "CallControlParkAction", "CallControlPageAction"})
        warningActions.push_back(NamedAction(name));
    PresenceSetWarningForm = new TPresenceSetWarningForm(ctx_, warningActions, this);
    // While the warning shows, the buttons have to follow the number picked in its list and not
    // the directory's selection. GP_SelectedDisplayObject makes the same switch, so states and
    // commands agree on the entry.
    PresenceSetWarningForm->SetBtnStates = [this](TCustomDisplayObject* entry) {
        SetupToolButtonState(entry);
        GP_SetDirectoryMenuStatus(entry);
    };
}

TConsoleForm::~TConsoleForm()
{
    // No key reaches a window that is going, and no action state is
    // recomputed from lists that are going.
    keyRouter_.reset();
    // The pointer is cleared after the delete because ApplicationEvents1Activate tests it before
    // it touches the drag rectangle.
    delete dragDrop_;
    dragDrop_ = nullptr;
    destroying_ = true;
    for (const QMetaObject::Connection& c : stateConnections_) QObject::disconnect(c);
    // FormDestroy: the settings go back only after a good start.
    if (startResult_ == 0) {
        // The settings have a try block of their own, so a failure to write them is logged and the
        // shutdown below still runs. The toolbar's position is stored only while it floats; a
        // docked bar leaves the last floating position as it was.
        try {
            TRegistryObject& s = *ctx_.G_Operator_Registry;
            s.FloatingCallControlToolbar = CallControlActionToolBar->isFloating();
            if (s.FloatingCallControlToolbar) {
                s.FloatingCallControlToolbarLeft = CallControlActionToolBar->x();
                s.FloatingCallControlToolbarTop = CallControlActionToolBar->y();
            }
            ctx_.G_Operator_Registry->WriteRegistrySettings();
        } catch (const std::exception& e) {
            GP_LogException(ctx_, std::string("\"TConsoleForm.FormDestroy\",\"") + e.what() + "\"");
        }
        UnInitialize_App();
    }
    // The directory panes' hooks reach their controller, which is freed
    // before them: after a failed start they go here.
    directoryPanels_.reset();
}

void TConsoleForm::BuildActions()
{
    // The window is the parent of each action and frees it. The object name is the same text as
    // the member's name, which lets other code find an action by name.
    auto action = [this](const char* name, const char* caption) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        return a;
    };
    FileLoginAction = action("FileLoginAction", "&Login");
    FileLogoutAction = action("FileLogoutAction", "L&ogout");
    FileExitAction = action("FileExitAction", "E&xit");
    ConnectionPrimaryServerAction = action("ConnectionPrimaryServerAction", "&Primary Server");
    ConnectionAlternateServerAction = action("ConnectionAlternateServerAction", "&Alternate Server");
    // Qt flips the tick of a checkable action before it emits triggered. SelectServerActionExecute
    // has to undo that flip, since the press alone does not change the server.
    for (QAction* a : {ConnectionPrimaryServerAction, ConnectionAlternateServerAction}) a->setCheckable(true);
    OptionsPreferencesAction = action("OptionsPreferencesAction", "&Preferences...");
    HelpAboutAction = action("HelpAboutAction", "&About Dorvan Operator...");
    GraphicsAction = action("GraphicsAction", "Graphics...");
    ViewCallControlToolbarAction = action("ViewCallControlToolbarAction", "Call Control &Toolbar");
    DisplayCamponCallsAction = action("DisplayCamponCallsAction", "Display My Camped On Calls");
    ViewDisplaySalutationAction = action("ViewDisplaySalutationAction", "Display Salutation");
    ViewDisplaySalutationAction->setCheckable(true);
    for (QAction* a : {ViewCallControlToolbarAction, DisplayCamponCallsAction})
        a->setCheckable(true);
    CallControlToggleAction = action("CallControlToggleAction", "Toggle");
    CallControlToggleAction->setToolTip("Toggle Call");
    CallControlRecordAction = action("CallControlRecordAction", "Record Call");
    EmergencyAction = action("EmergencyAction", "Emergency...");

    // The checked state is the "Display Salutation" preference.
    QObject::connect(ViewDisplaySalutationAction, &QAction::triggered, this, [this](bool checked) {
        if (ctx_.G_Operator_Registry) ctx_.G_Operator_Registry->DisplaySalutation = checked;
    });
    QObject::connect(FileLoginAction, &QAction::triggered, this, [this] { FileLoginActionExecute(); });
    QObject::connect(FileLogoutAction, &QAction::triggered, this, [this] { FileLogoutActionExecute(); });
    QObject::connect(FileExitAction, &QAction::triggered, this, [this] { close(); });
    EditPaste1 = action("EditPaste1", "&Paste");
    QObject::connect(EditPaste1, &QAction::triggered, this, [this] { EditPaste1Execute(); });
    QObject::connect(OptionsPreferencesAction, &QAction::triggered, this, [this] { OptionsPreferencesActionExecute(); });
    QObject::connect(HelpAboutAction, &QAction::triggered, this, [this] { HelpAboutActionExecute(); });
    QObject::connect(GraphicsAction, &QAction::triggered, this, [this] { GraphicsActionExecute(); });
    QObject::connect(ConnectionPrimaryServerAction, &QAction::triggered, this,
                     [this] { SelectServerActionExecute(ConnectionPrimaryServerAction); });
    QObject::connect(ConnectionAlternateServerAction, &QAction::triggered, this,
                     [this] { SelectServerActionExecute(ConnectionAlternateServerAction); });
    QObject::connect(ViewCallControlToolbarAction, &QAction::triggered, this,
                     [this] { ViewCallControlToolbarActionExecute(); });
    // The action can be pressed before a session is bound; without the console routines the tick
    // changes and nothing else happens.
    QObject::connect(DisplayCamponCallsAction, &QAction::triggered, this, [this](bool checked) {
        if (consoleRoutines_) consoleRoutines_->HeldCallActions.DisplayCamponCallsActionExecute(checked);
    });

    QMenu* file = menuBar()->addMenu("&File");
    file->addActions({FileLoginAction, FileLogoutAction});
    file->addSeparator();
    file->addAction(FileExitAction);
    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addAction(EditPaste1);
    // The pointer is kept because the panels' actions do not exist yet; PlacePanelActions adds
    // them to this menu later.
    QMenu* view = viewMenu_ = menuBar()->addMenu("&View");
    view->addActions({ViewCallControlToolbarAction, DisplayCamponCallsAction,
                      ViewDisplaySalutationAction});
    view->addSeparator();
    view->addAction(GraphicsAction);
    // This menu is kept so that SetEnvironmentActions can hide it as a whole while the operator is
    // logged off.
    QMenu* connections = connectionsMenu_ = menuBar()->addMenu("&Connections");
    connections->addActions({ConnectionPrimaryServerAction, ConnectionAlternateServerAction});
    QMenu* optionsMenu = menuBar()->addMenu("&Options");
    optionsMenu->addAction(OptionsPreferencesAction);
    QMenu* help = menuBar()->addMenu("&Help");
    HelpContentsAction = action("HelpContentsAction", "&Contents");
    HelpKeywordSearchAction = action("HelpKeywordSearchAction", "Keyword Search");
    QObject::connect(HelpContentsAction, &QAction::triggered, this, [this] { HelpContentsActionExecute(); });
    QObject::connect(HelpKeywordSearchAction, &QAction::triggered, this, [this] { HelpKeywordSearchActionExecute(); });
    help->addActions({HelpContentsAction, HelpKeywordSearchAction});
    help->addSeparator();
    help->addAction(HelpAboutAction);
    menuBar()->setObjectName("ActionMainMenuBar");

    CallControlActionToolBar = addToolBar("Call Control");
    CallControlActionToolBar->setObjectName("CallControlActionToolBar");
    CallControlActionToolBar->addActions({CallControlToggleAction, CallControlRecordAction});
    // The operator's telephone: one of the two pictures shows.
    OpPhoneOn = new QLabel(this);
    OpPhoneOn->setObjectName("OpPhoneOn");
    OpPhoneOn->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16));
    OpPhoneOn->setToolTip("In service");
    OpPhoneOOSImage = new QLabel(this);
    OpPhoneOOSImage->setObjectName("OpPhoneOOSImage");
    OpPhoneOOSImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
    OpPhoneOOSImage->setToolTip("Out of service");
    CallControlActionToolBar->addWidget(OpPhoneOn);
    // A widget placed in a toolbar is shown and hidden through the action that addWidget returns,
    // not through the widget itself. This one is kept; the action of the other picture is searched
    // for when it is needed.
    phoneOOSAction_ = CallControlActionToolBar->addWidget(OpPhoneOOSImage);
    phoneOOSAction_->setVisible(false);
}

void TConsoleForm::PlacePanelActions()
{
    // Both actions go in front of the camped-on calls item, which gives the order toolbar, speed
    // dials, queue statistics, camped-on calls, salutation. The sub-menu made below is appended
    // after the graphics item.
    viewMenu_->insertActions(DisplayCamponCallsAction, {speedDialPanel_->ViewSpeedDialAction, callPanels_->ViewQueueStatsAction});
    // The queue views sit in a sub-menu of their own, offered while logged on.
    QMenu* queues = viewMenu_->addMenu("&Queues");
    // The sub-menu's action gets a name so that SetEnvironmentActions can show or hide the whole
    // sub-menu by that name.
    queues->menuAction()->setObjectName("SubMenuQueuesAction");
    queues->addActions({callPanels_->ViewAllQueuesAction, callPanels_->ViewIndividualQueuesAction});
    // Inserting before the record action puts the park button between toggle and record.
    CallControlActionToolBar->insertAction(CallControlRecordAction, parkDevicesPanel_->CallControlParkAction);
}

void TConsoleForm::BuildControls()
{
    // The lists are first made as children of the window and move into their panels when ListPanel
    // lays them out below. Their object names match the members' names.
    auto list = [this](const char* name) {
        auto* l = new QListWidget(this);
        l->setObjectName(name);
        return l;
    };
    QueuesListBox = list("QueuesListBox");
    CallList = list("CallList");
    CurrentCallList = list("CurrentCallList");
    HoldQueueList = list("HoldQueueList");
    ParkedDevicesList = list("ParkedDevicesList");
    SpeedDialListBox = list("SpeedDialListBox");
    auto directory = [this](const char* name) {
        auto* v = new TEnhancedColumnsListView(this);
        v->setObjectName(name);
        return v;
    };
    InternalDirectoryListView = directory("InternalDirectoryListView");
    ExternalDirectoryListView = directory("ExternalDirectoryListView");

    // A queue's line shows its picture, its name and under the name its
    // waiting count: one section over the pictures, one over the rest.
    QueueListHeaderControl = NewHeader(this, {"", "Queues"});
    QueueListHeaderControl->resizeSection(0, 22);
    CallListHeaderControl = NewHeader(this, {"Queued Calls", ""});
    ActiveCallsHeaderControl = NewHeader(this, {"Active Calls", ""});
    HeldCallsHeaderControl = NewHeader(this, {"", "Call For", "Wait Time", "Call from", "Status"});
    // Section 0 holds a held line's notes and page pictures, side by side.
    HeldCallsHeaderControl->resizeSection(0, 40);
    SpeedDialHeaderControl = NewHeader(this, {"Speed Dial", "Number", "Company"});
    HeldCallsHeaderControl->setObjectName("HeldCallsHeaderControl");

    InternalDialingBox = new QLineEdit(this);
    InternalDialingBox->setObjectName("InternalDialingBox");
    // The box displays a number and is not typed into directly: its text is set by code through
    // SetDialingBoxText. Without a focus policy a click on it cannot take the focus away from the
    // list or pane being worked in.
    InternalDialingBox->setReadOnly(true);
    InternalDialingBox->setFocusPolicy(Qt::NoFocus);

    QueueListPanel = ListPanel(this, QueueListHeaderControl, QueuesListBox);
    QueueListPanel->setObjectName("QueueListPanel");
    QWidget* queuedPanel = ListPanel(this, CallListHeaderControl, CallList);
    QueuesSplitter = new QSplitter(Qt::Horizontal, this);
    QueuesSplitter->addWidget(QueueListPanel);
    QueuesSplitter->addWidget(queuedPanel);
    QWidget* activePanel = ListPanel(this, ActiveCallsHeaderControl, CurrentCallList);
    ActiveCallsSplitter = new QSplitter(Qt::Vertical, this);
    ActiveCallsSplitter->addWidget(QueuesSplitter);
    ActiveCallsSplitter->addWidget(activePanel);
    LeftBasePanel = new QWidget(this);
    LeftBasePanel->setObjectName("LeftBasePanel");
    auto* left = new QVBoxLayout(LeftBasePanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(ActiveCallsSplitter, 1);
    left->addWidget(InternalDialingBox);

    InternalExtensionsLabel = new QLabel("[F3] - Internal Directory", this);
    ExternalExtensionsLabel = new QLabel("[F4] - External Directory", this);
    InternalExtensionsPanel = ListPanel(this, nullptr, InternalDirectoryListView);
    InternalExtensionsPanel->setObjectName("InternalExtensionsPanel");
    ExternalExtensionsPanel = ListPanel(this, nullptr, ExternalDirectoryListView);
    ExternalExtensionsPanel->setObjectName("ExternalExtensionsPanel");
    auto* contacts = new QWidget(this);
    contacts->setObjectName("ContactBasePanel");
    auto* contactsLayout = new QVBoxLayout(contacts);
    contactsLayout->setContentsMargins(0, 0, 0, 0);
    // Both captions stay on screen over the panes: a click shows its pane.
    LabelsPanel = TDirectoryPanels::BuildLabelBar(contacts, InternalExtensionsLabel, ExternalExtensionsLabel,
                                                  [this](bool internal) { SwitchDirectory(internal); });
    contactsLayout->addWidget(LabelsPanel);
    contactsLayout->addWidget(InternalExtensionsPanel);
    contactsLayout->addWidget(ExternalExtensionsPanel);

    QWidget* heldPanel = ListPanel(this, HeldCallsHeaderControl, HoldQueueList);
    HeldCallsSplitter = new QSplitter(Qt::Vertical, this);
    HeldCallsSplitter->addWidget(heldPanel);
    HeldCallsSplitter->addWidget(contacts);
    ParkDevicesPanel = ListPanel(this, nullptr, ParkedDevicesList);
    ParkDevicesPanel->setObjectName("ParkDevicesPanel");
    SpeedDialPanel = ListPanel(this, SpeedDialHeaderControl, SpeedDialListBox);
    SpeedDialPanel->setObjectName("SpeedDialPanel");
    SpeedDialSplitter = new QSplitter(Qt::Horizontal, this);
    SpeedDialSplitter->addWidget(ParkDevicesPanel);
    SpeedDialSplitter->addWidget(SpeedDialPanel);
    HeldCallsSplitter->addWidget(SpeedDialSplitter);
    RightBasePanel = new QWidget(this);
    RightBasePanel->setObjectName("RightBasePanel");
    auto* right = new QVBoxLayout(RightBasePanel);
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(HeldCallsSplitter);

    // The panes are nested splitters. On the left the queues and queued calls stand side by side
    // above the active calls and the dialling box; on the right the held calls, the contacts and
    // the row of park devices and speed dials stand one below the other. PlaceSplitters and
    // SplitterMoved rely on these positions when they use pane indexes.
    LeftRightSplitter = new QSplitter(Qt::Horizontal, this);
    LeftRightSplitter->addWidget(LeftBasePanel);
    LeftRightSplitter->addWidget(RightBasePanel);
    setCentralWidget(LeftRightSplitter);
    // Index 1 alone gets a stretch factor. The held calls splitter with its three panes ends up
    // with 0, 1, 0, so a taller window gives the extra height to the contacts.
    for (QSplitter* s : {LeftRightSplitter, ActiveCallsSplitter, QueuesSplitter, HeldCallsSplitter, SpeedDialSplitter}) {
        QObject::connect(s, &QSplitter::splitterMoved, this, [this, s] { SplitterMoved(s); });
        // The panes the settings size keep their size when the window
        // changes (the first, the queued calls width or height, the queues
        // list width, the held calls height, the park devices width); the
        // next pane takes the rest, the speed dials keep their height.
        for (int i = 0; i < s->count(); ++i) s->setStretchFactor(i, i == 1 ? 1 : 0);
        // No pane is dragged (or placed by a stored size) out of sight.
        s->setChildrenCollapsible(false);
    }

    statusBar_ = std::make_unique<TStatusBarPanel>(*statusBar());
}

void TConsoleForm::FillColumnCaptions()
{
    // These captions are literals and do not come from ctx_.Texts, so the language chosen at the
    // start does not change them.
    DirectoryCaptions = {"Number", "Last Name", "First Name", "Department", "Job Title"};
    ShortCaptions = {"Last Name", "First Name", "Number"};
    AlternateCaptions = {"Type", "Last Name", "First Name", "Department", "Number"};
    NumberTypeCaptions = {"Business 1", "Business 2", "Home", "Mobile", "Fax", "Pager", "Assistant", "Alternate"};
}

void TConsoleForm::FormCreate()
{
    // While this is true resizeEvent records no size and SetEnvironmentActions leaves the
    // right-hand side alone. It has to be cleared on the failed path as well as at the end.
    FCreatingForm = true;
    try {
        // The texts get their untranslated wording first, because the settings object below is
        // built with them. LoadTranslations needs that object to learn the wanted language and
        // then fills the texts a second time.
        ctx_.Texts.UpdateStrings();
        ctx_.G_Operator_Registry =
            std::make_unique<TRegistryObject>(ctx_.Texts, this, &ctx_.Log, options_.RegistryFile);
        prompts_.SetCaption(kProductName);
        LoadTranslations();
        ctx_.G_Operator_Registry->SetupFunctionKeys();
        // The logs' first line names the console's version.
        ctx_.Log.SetHeader(Quoted("Logging Started") + "," + Quoted(std::string("Version: ZOD.") + kConsoleVersion));
        CallControlRecordAction->setVisible(true);
        EmergencyAction->setEnabled(false);
        EmergencyAction->setVisible(false);
        FSelectedQueue = nullptr;
        FillColumnCaptions();
        // The catalogues are made after the translation, so they are built from the chosen
        // language's texts, and they are handed to the settings before those are read.
        catalogues_ = std::make_unique<TColumnCatalogues>(ctx_.Texts);
        ctx_.G_Operator_Registry->SetCatalogues(catalogues_.get());
        ctx_.G_Operator_Registry->ReadRegistrySettings();
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        environment_ = std::make_unique<TLocalEnvironment>(ctx_);
        // The extension comes from the settings just read. StopDeviceMonitoring later asks the
        // environment for it, not the settings.
        environment_->OperatorExtension = s.UserExt;
        // A service that goes down takes its data with it.
        environment_->OnExchangeDown = [this] { RemoveCalendarObjects(); };
        environment_->OnPresenceDown = [this] { RemovePresenceObjects(); };
        // The Record action follows the recording service at once.
        environment_->OnRecordChanged = [this] { GP_SetupToolButtonState(); };
        CallControlToggleAction->setVisible(s.ToggleCallAvailable);
        for (QAction* a : parkDevicesPanel_->CallParkViewActions) a->setEnabled(false);
        TickConnection();

        // The result is 0 for a good start, 1 when the CTI driver did not start, 2 when there is
        // no server link, and -1 after an exception, whether it was caught inside Initialize_App
        // or here.
        startResult_ = Initialize_App();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.FormCreate\",\"") + e.what() + "\"");
        startResult_ = -1;
    }
    if (startResult_ != 0) {
        // Code 1 names the driver and code 2 the initialisation; -1 falls to the default with the
        // general text. After the box the window stays constructed, but the steps below and the
        // shutdown of a good start are skipped.
        switch (startResult_) {
        case 1: ErrorBox(ctx_.Texts.strINIT_CTIDRIVER_ERROR); break;
        case 2: ErrorBox(FormatText(ctx_.Texts.strERROR_INITIALISING, {kProductName})); break;
        default: ErrorBox(ctx_.Texts.strINIT_UNKNOWN_ERROR); break;
        }
        FCreatingForm = false;
        return;
    }
    FileLoginAction->setEnabled(true);
    FileLogoutAction->setEnabled(false);
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    parkDevicesPanel_->CallControlParkAction->setVisible(s.AllowCallParking);
    ParkDevicesPanel->setVisible(s.AllowCallParking);
    // The position is set while FCreatingForm is still true, so the resizing it causes is not
    // written back to the settings as if the operator had done it.
    SetupFormPosition();
    parkDevicesPanel_->SetupCallParkType(s.OneKeyPersonalCallPark);
    FCreatingForm = false;
}

void TConsoleForm::LoadTranslations()
{
    // A file given in the options wins; otherwise its path is worked out from the program's folder
    // and the name of the executable.
    const std::string path =
        options_.LanguageFile.empty()
            ? LanguageFilePath(common::ProgramFolder(), std::filesystem::path(common::ExecutablePath()).filename().string())
            : options_.LanguageFile;
    const std::string& wanted = ctx_.G_Operator_Registry->DefaultLanguage;
    std::string error;
    if (std::filesystem::exists(path)) {
        // A file that exists but does not load is logged and then treated like a missing one, so
        // the window still gets its texts from the built-in languages. Only a successful load sets
        // fromFile_.
        if (languageFile_.Load(path, error)) {
            fromFile_ = true;
            language_ = languageFile_.ChooseLanguage(wanted);
            // The translator works from languageFile_ and the chosen index, so both stay members.
            // A translator made on a local copy of the file would outlast its source.
            translator_ = std::make_unique<TLanguageTranslator>(languageFile_, language_);
            ctx_.Texts.UpdateStrings(translator_.get());
            return;
        }
        GP_LogException(ctx_, "\"TConsoleForm.FormCreate\",\"" + error + "\"");
    }
    // No (readable) language file: the built-in wording of the languages.
    language_ = ChooseLanguage(ConsoleLanguages(), wanted);
    translator_ = std::make_unique<TBuiltInTranslator>(language_);
    ctx_.Texts.UpdateStrings(translator_.get());
}

std::string TConsoleForm::ActiveLanguage() const
{
    // language_ is an index into the list it was chosen from, the file's languages or the built-in
    // ones, and fromFile_ says which. The same index in the other list could mean another
    // language, or make at throw when it is out of range.
    return fromFile_ ? languageFile_.Languages().at(size_t(language_)) : ConsoleLanguages().at(size_t(language_));
}

void TConsoleForm::TickConnection()
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    // The alternate server is ticked only when the last server connected to is the one stored as
    // ServerName2. With servers "A" and "B" and last server "B" the alternate is ticked; with "A"
    // the primary is.
    const bool alternate = s.LastConnectedServer == s.ServerName2;
    ConnectionPrimaryServerAction->setChecked(!alternate);
    ConnectionAlternateServerAction->setChecked(alternate);
}

int TConsoleForm::Initialize_App()
{
    try {
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        // The actions that need rights on the contacts start hidden; at this point nobody has
        // logged on.
        for (QAction* a : directoryActions_->ContactsRightsActions) a->setVisible(false);
        GP_OpenLogs(ctx_);
        GP_SetupApplicationCaption(ctx_);
        HelpAboutAction->setText(Q(Trim(ctx_.Texts.strABOUT) + " " + kProductName + "..."));
        // Both panes are made visible here on purpose. SwitchDirectory returns early when the
        // wanted pane already shows alone, so with both visible the label click at the end of this
        // method really hides one and sets the captions.
        InternalExtensionsPanel->setVisible(true);
        ExternalExtensionsPanel->setVisible(true);

        // The order matters: the panes and the device loader bind themselves to the runtime events
        // object made in the first step, and the device lists start the time thread. The driver
        // comes last because its start can end the whole attempt with code 1.
        CreateRunTimeObjects();
        BindDirectoryPanes();
        CreateDeviceLists(s);
        if (!s.ServerBasedCallControl && !StartCTDriver()) return 1;

        GP_UpdateStatusBar(ctx_, ctx_.Texts.strOS_LOGGEDOUT, 0);
        GP_UpdateStatusBar(ctx_, ctx_.Texts.strOS_NOTREADY, 1);

        // Without a link the start ends with code 2 before the runtime thread is started. A link
        // that is not an agent link still counts as a good start, but BindAgentSession is not run
        // for it, which is why much of the window tests consoleRoutines_ before use.
        if (!CreateServerLink()) return 2;
        // The session's agent events go to OperatorEvent; the runtime checks
        // and the download talk to the same session.
        if (auto* agentLink = dynamic_cast<TAgentServerLink*>(G_OperatorOBJ.get())) BindAgentSession(*agentLink);
        // The thread starts only after the panes, the loaders and the session have been bound to
        // it, so no job can arrive before its receivers are in place.
        ctx_.RuntimeEvents->Start();
        if (s.LoggingOn && ctDriver_) ctDriver_->SetDebugLogging(true);
        // Errors are logged whenever logging is on. The debug sink is an empty function unless
        // full logging is set as well, so the link gets no debug target in ordinary logging.
        if (s.LoggingOn)
            G_OperatorOBJ->SetLogSinks([this](const std::string& text) { LogCommsError(text); },
                                       s.FullLoggingOn ? IServerLink::TTextSink([this](const std::string& text) {
                                           LogCommsDebug(text);
                                       })
                                                       : IServerLink::TTextSink());

        ctx_.Queues = std::make_unique<TQueuesList>(ctx_);
        ctx_.G_InvokeIDs.Reset();
        // The setting holds the caption text that SwitchDirectory stored. Only the external
        // directory's text opens the external pane; any other value, including none on a first
        // start, opens the internal one.
        if (s.LastActiveContactWindow == ctx_.Texts.strEXTERNAL_DIRECTORY)
            ExternalExtensionsLabelClick();
        else
            InternalExtensionsLabelClick();
        SetHelpJumps();
        GP_SetFilterButtonStates();
        return 0;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.Initialize_App\",\"") + e.what() + "\"");
        return -1;
    }
}

// The clock, the internal devices and the runtime jobs' thread: what every
// later step hands its work to.
void TConsoleForm::CreateRunTimeObjects()
{
    ctx_.TimeThread = std::make_unique<TTimeThread>(callPanels_.get(), ctx_.MainLoop, *ctx_.Clock);
    ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
    // The device list knows nothing of the window; the hooks set here let it redraw lines, log and
    // ask about calls.
    ctx_.InternalDevices->OnRefresh = [this](TInternalDevice& device) { RefreshScreenObjects(device); };
    ctx_.InternalDevices->OnMessageOver = [this](const std::string& reference) {
        // An empty reference is refused, because it would match an empty LastPageRef and reset the
        // recall although no page was sent. Only the end of the last page sent clears the two
        // fields; the end of an older one leaves them.
        if (!reference.empty() && reference == ctx_.G_InvokeIDs.LastPageRef) {
            ctx_.G_InvokeIDs.LastPageRef.clear();
            ctx_.G_InvokeIDs.RecallPage = 0;
        }
    };
    ctx_.InternalDevices->LogException = [this](const char* routine, const std::string& message) {
        GP_LogException(ctx_, Quoted(routine) + "," + Quoted(message));
    };
    // The service queues are made later, in CreateDeviceLists, so the hook answers false until
    // then. Afterwards it walks the calls and compares ids, stepping over empty places in the
    // list.
    ctx_.InternalDevices->IsServiceQueueCall = [this](int32_t callId) {
        if (!ctx_.ServiceQueues) return false;
        for (const TCallObject* call : ctx_.ServiceQueues->Calls)
            if (call && call->IPCID == callId) return true;
        return false;
    };
    ctx_.RuntimeEvents = std::make_unique<TRuntimeEventsThread>(ctx_);
    ctx_.RuntimeEvents->SetHost(this);
}

// The directory panes and what they ask of the window.
void TConsoleForm::BindDirectoryPanes()
{
    // The panels receive references to the context and the catalogues, so FormCreate has to make
    // the catalogues before it calls Initialize_App. They also get the list views and pane widgets
    // made in BuildControls.
    directoryPanels_ = std::make_unique<TDirectoryPanels>(ctx_, *catalogues_, InternalDirectoryListView,
                                                          InternalExtensionsPanel, ExternalDirectoryListView,
                                                          ExternalExtensionsPanel);
    directoryPanels_->Bind(*ctx_.RuntimeEvents);
    queueAndPageLoader_ = std::make_unique<TQueueAndPageLoader>(ctx_, directoryPanels_->Directory());
    queueAndPageLoader_->Bind(*ctx_.RuntimeEvents);
    speedDialPanel_->Bind(*ctx_.RuntimeEvents);
    // The database search (contact source "DIRECT") connects with the
    // logon's database details and enables its fields while logged on.
    directoryPanels_->DirectDBDetails = [this] {
        // The details are fetched each time the hook is called, so what a logon brings later is
        // seen without binding again. Without an environment the search gets empty details.
        return environment_ ? DirectDBDetailsOf(environment_->DatabaseDetails) : TDirectDBDetails{};
    };
    directoryPanels_->OperatorLoggedOnState = [this] { return LoggedIn(); };
    // Each pane's toggles sit beside its search fields.
    for (int kind : {0, 1}) {
        // Kind 0 is the internal pane and 1 the external one; each has its own pair of actions,
        // told apart by the INT and EXT prefix.
        TDirectoryPanel& panel = kind == 0 ? directoryPanels_->Internal() : directoryPanels_->External();
        const std::pair<const char*, QStyle::StandardPixmap> toggles[] = {
            {kind == 0 ? "INTToggleCallFilterAction" : "EXTToggleCallFilterAction", QStyle::SP_FileDialogDetailedView},
            {kind == 0 ? "INTToggleContactsAction" : "EXTToggleContactsAction", QStyle::SP_FileDialogContentsView}};
        panel.ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        for (const auto& [name, picture] : toggles) {
            QAction* action = NamedAction(name);
            // A name that is not registered leaves its button out. The style's standard picture is
            // used only for an action without an icon, because the toolbar shows icons without
            // words.
            if (!action) continue;
            if (action->icon().isNull()) action->setIcon(style()->standardIcon(picture));
            panel.ToolBar->addAction(action);
        }
    }
    directoryPanels_->DirGroupsLoaded = [this] { return download_ && download_->Flags.DirGroupsLoaded; };
    // Searching needs the logon and its download under way.
    directoryPanels_->SearchAllowed = [this] {
        // The conditions are tested from left to right, so the hook may be asked before a link or
        // a download exists and then answers no.
        return G_OperatorOBJ && G_OperatorOBJ->LoggedIn() && download_ && download_->Flags.LogonDownloadStarted;
    };
    // A search result shown, the actions follow the entry it left selected.
    directoryPanels_->OnSearchResultShown = [this] { GP_SetupToolButtonState(); };
    // What the panes tell of their entries goes to the panes' controller.
    directoryActions_->Bind(*directoryPanels_);
    // The entries' meeting pictures show while logged on with the
    // calendar service up.
    directoryPanels_->Directory().CalendarShown = [this] {
        // This is asked while the panes draw, so a calendar service that goes down stops the
        // pictures at the next repaint without a change to the entries.
        return LoggedIn() && environment_ && environment_->IsExchangeAvailable();
    };
    // The directory links an entry to its device while it holds its write
    // lock; the device's refresh redraws directory lines, so it runs as a
    // task of its own once the lock is released, by number, so that a
    // device gone meanwhile is simply not found.
    directoryPanels_->Directory().NewBLFDevice = [this](const std::string& number) {
        // The number is captured by value because the task runs after this call has returned. The
        // QPointer becomes null when the window is destroyed first, and FindAll may give several
        // devices for one number, or none.
        if (!ctx_.MainLoop) return;
        QPointer<TConsoleForm> self = this;
        ctx_.MainLoop->Post([self, number] {
            if (!self || !self->ctx_.InternalDevices) return;
            for (TInternalDevice* device : self->ctx_.InternalDevices->FindAll(number))
                device->RefreshNewBLFDeviceStatus();
        });
    };
}

// The devices and page messages of the download, the queue locations and
// the timers.
void TConsoleForm::CreateDeviceLists(const TRegistryObject& s)
{
    // The devices and page messages of the download; the park panel
    // shows the park devices the loader files.
    deviceLists_ = std::make_unique<TDeviceLists>();
    // The loader fills the device lists and the call lists of the panels, so both have to exist
    // before it is bound to the runtime events.
    deviceLoader_ = std::make_unique<TDeviceLoader>(ctx_, *deviceLists_, callPanels_->Lists());
    deviceLoader_->Bind(*ctx_.RuntimeEvents);
    callPanels_->Lists().Devices = deviceLists_.get();
    parkDevicesPanel_->Bind(*deviceLoader_);
    ctx_.QueueLocations = std::make_unique<TQueueLocationSearchList>();
    ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
    ctx_.G_AppTimer = std::make_unique<TAppTimer>(ctx_);
    // The timer takes its settings before it starts, and the time thread is started last, after
    // the lists of this step have been made.
    ctx_.G_AppTimer->ApplySettings(s);
    ctx_.G_AppTimer->Start();
    ctx_.TimeThread->Start();
}

// Without server call control the console binds the CTI driver library
// itself and logs in to it; false when the driver did not start.
bool TConsoleForm::StartCTDriver()
{
    // The wrapper is kept even when its start fails; the false returned below ends the
    // initialisation with code 1.
    ctDriver_ = std::make_unique<TCTDriver>(ctx_, options_.DriverFolder);
    ctx_.CTDriver = &ctDriver_->Api();
    // The driver's line events are paired with the server's calls by the
    // window's routines (made later, before any event runs).
    ctDriver_->ProcessCTCallEvent = [this](const TTAPILineEvent& event) {
        // The hooks are set before Start, so a line event that arrives early finds a receiver.
        // Until the console routines exist such an event is only logged with its fields.
        if (consoleRoutines_)
            consoleRoutines_->ProcessCTCallEvent(event);
        else
            GP_WriteLog(ctx_, Quoted("GP_ProcessCTCallEvent") + "," + CTCallEventFields(event) + "," +
                                  Quoted("No call processing"));
    };
    // The snapshot is asked for through a posted message, so it runs from the main loop after the
    // driver's callback has returned.
    ctDriver_->PostSnapshotDevice = [this] { PostMessage(WM_SNAPSHOTDEVICE, 0, 0); };
    SetDriverDebugLogging = [this](bool on) {
        if (ctDriver_) ctDriver_->SetDebugLogging(on);
    };
    // Only a result of 0 counts as started.
    return ctDriver_->Start() == 0;
}

// The server link of the options' factory; false without one.
bool TConsoleForm::CreateServerLink()
{
    try {
        // A missing factory and a factory that throws end the same way: G_OperatorOBJ stays empty,
        // the method returns false and the start ends with code 2.
        if (options_.ServerLinkFactory) G_OperatorOBJ = options_.ServerLinkFactory();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.Initialize_App\",\"") + e.what() + "\"");
    }
    if (!G_OperatorOBJ) return false;
    // G_OperatorOBJ owns the link; serverLink_ and the session pointer are borrowed from it and
    // have to be cleared before it is freed, as UnInitialize_App does.
    serverLink_ = G_OperatorOBJ.get();
    ctx_.Session = G_OperatorOBJ->SessionInfo();
    return true;
}

// What the configuration download needs of the window.
TDownloadServices TConsoleForm::DownloadServices()
{
    // Each service is a callback, so the download needs no knowledge of the window. They use the
    // environment and the directory panels without a test, which holds because both exist before a
    // session is bound.
    TDownloadServices services;
    services.PresenceServiceAvailable = [this] { return environment_->IsPresenceAvailable(); };
    services.CalendarServiceAvailable = [this] { return environment_->IsExchangeAvailable(); };
    services.CreateSearchThread = [this] { directoryPanels_->CreateSearchThread(); };
    services.EnvironmentProperty = [this](const TDownloadItem& item) { ProcessEnvProperties(ctx_, item); };
    services.DatabaseDetails = [this](const TDownloadItem& item) {
        EVT_ProcessDBDetails(ctx_, *environment_, item);
    };
    services.SetFilterButtonStates = [this] { GP_SetFilterButtonStates(); };
    services.ClearDuplicateDevices = [this] {
        if (macAddressForm_) macAddressForm_->ClearDevices();
    };
    services.AddDuplicateDevice = [this](const TDownloadItem& item) {
        // An item that cannot be turned into device details gives null and is skipped. The dialog
        // itself is made with the first usable device and then reused; ClearDuplicateDevices
        // empties it but does not free it.
        auto device = TMacAddressInfo::FromDownload(item);
        if (!device) return;
        if (!macAddressForm_)
            macAddressForm_ = std::make_unique<TMACAddressDetailsForm>(
                ctx_, [this] { if (consoleRoutines_) consoleRoutines_->GP_LoginToServer(); },
                [this] { LoginForm->EnableFormControls(); }, this);
        macAddressForm_->AddDevice(std::move(device));
    };
    // Shown after the reply's event, not inside it.
    services.ShowDuplicateDevices = [this] {
        // The zero timer lets the current event finish first, because exec runs a loop of its own
        // until the dialog closes. By then the list may have been cleared or the dialog opened by
        // an earlier request, so both are tested when the timer fires and not when it is set.
        QTimer::singleShot(0, this, [this] {
            if (macAddressForm_ && macAddressForm_->DeviceCount() > 0 && !macAddressForm_->isVisible())
                macAddressForm_->exec();
        });
    };
    return services;
}

// The session's download, event routines and window routines, and the
// agent's events routed to them.
void TConsoleForm::BindAgentSession(TAgentServerLink& link)
{
    // The link is tested for its concrete type by the caller. The pointer copy is captured by the
    // agent's event handler below, so that handler must be removed before the link is freed.
    TAgentServerLink* agentLink = &link;  // the agent event handler keeps it
    ctx_.RuntimeEvents->SetLink(agentLink);
    environment_->SetAgent(&agentLink->Agent());
    TDownloadServices services = DownloadServices();
    // The three objects build on each other: the event routines take the download, the console
    // routines take the window, the link and the download, and the event routines then get the
    // console routines as their Later handler.
    download_ = std::make_unique<TLogonDownload>(ctx_, *agentLink, ctx_.RuntimeEvents.get(), std::move(services));
    routines_ = std::make_unique<TEventRoutines>(ctx_, agentLink->Agent(), *ctx_.RuntimeEvents, *download_);
    routines_->Host = this;
    routines_->Environment = environment_.get();
    consoleRoutines_ = std::make_unique<TConsoleRoutines>(*this, *agentLink, *download_);
    routines_->Later = consoleRoutines_.get();
    // The call events show their calls in the window's lists.
    consoleRoutines_->CallEvents.Lists = &callPanels_->Lists();
    // Here the call events get the directory, the device lists and the page reply display. They
    // are set before the agent's event handler at the end of this method, so the first event finds
    // them ready.
    consoleRoutines_->CallEvents.Directory = &directoryPanels_->Directory();
    consoleRoutines_->CallEvents.ShowPageReply = [this](const TCallObject* call) {
        if (consoleRoutines_) consoleRoutines_->PhoneRoutines.GP_DisplayXMLMsgReply(call);
    };
    // A call that ends is reported to the call lists controller, which lets open paging and reply
    // dialogs forget it before they could use it.
    consoleRoutines_->CallEvents.CallEnding = [this](int32_t id) { callListsController_->PagingCallEnding(id); };
    consoleRoutines_->CallEvents.Devices = deviceLists_.get();
    if (ctDriver_) {
        // Driver mode: a stale line of the current calls goes when it is
        // pressed.
        connect(CurrentCallList, &QAbstractItemView::pressed, this, [this] {
            // The selected line is checked on each press. The action states are recomputed only
            // when CheckValidCall answers true, so an ordinary press costs no more than the check.
            TQtCallListBox& box = callPanels_->CurrentBox();
            if (consoleRoutines_ && consoleRoutines_->CTCallEvents.CheckValidCall(box, box.Selected()))
                GP_SetupToolButtonState();
        });
    }
    // The call lists controller asks this while a line is dragged: with a consultation in progress
    // a current call may not be dropped on a queue.
    callPanels_->TransferPending = [this] {
        return consoleRoutines_ && consoleRoutines_->CallEvents.G_TransferObj != nullptr;
    };
    // A folder given in the options wins; otherwise the folder of the running program is used.
    consoleRoutines_->UpgradeFolder =
        options_.UpgradeFolder.empty()
            ? std::filesystem::path(common::ExecutablePath()).parent_path().string()
            : options_.UpgradeFolder;
    // The version check that the logon dialog starts once connected,
    // unless one is given.
    if (!options_.CheckForAppUpdates)
        options_.CheckForAppUpdates = [this] {
            // This fills the option during the start, and the logon dialog is created afterwards
            // with a copy of it or a reference to it. If the order were turned round, the dialog
            // could be made without a version check.
            if (consoleRoutines_) consoleRoutines_->GP_CheckForAppUpdates();
        };
    // This comes last because agent events may arrive as soon as it is set, and they go straight
    // into routines_ and from there into the objects wired above.
    agentLink->Agent().OnICDAgentEvent = [this, agentLink](const void*, int32_t type) {
        OperatorEvent(ctx_, agentLink->Agent(), *routines_, type);
    };
}

void TConsoleForm::UnInitialize_App()
{
    try {
        // No agent event reaches the routines while the console goes.
        if (auto* agentLink = dynamic_cast<TAgentServerLink*>(G_OperatorOBJ.get()))
            agentLink->Agent().OnICDAgentEvent = nullptr;
        // A connected operator is logged out before the link is closed; after the disconnect there
        // would be no connection left to carry the logout. A failed logout is logged by its code
        // and does not stop the disconnect.
        if (G_OperatorOBJ && G_OperatorOBJ->Connected()) {
            if (G_OperatorOBJ->LoggedIn()) {
                GP_WriteLog(ctx_, "\"TConsoleForm.UnInitialize_App\",\"G_OperatorObj.ICDAgentLogout\"");
                uint32_t invoke = 0;
                const int result = G_OperatorOBJ->ICDAgentLogout(invoke);
                GP_WriteLog(ctx_, "\"TConsoleForm.UnInitialize_App\",\"ICDAgentLogout - " +
                                      GP_GetICDReturnCode(result) + "\",\"Invoke: " + std::to_string(invoke) + "\"");
            }
            GP_WriteLog(ctx_, "\"TConsoleForm.UnInitialize_App\",\"G_OperatorObj.ICDDisconnect\"");
            G_OperatorOBJ->ICDDisconnect();
        }
        // The threads and the timer are told to end before the lists are cleared, but they are
        // freed later, so their objects still exist while the clear-down runs.
        if (ctx_.RuntimeEvents) ctx_.RuntimeEvents->Terminate();
        if (ctx_.TimeThread) ctx_.TimeThread->Terminate();
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->Terminate();
        // The session's lists and the calls they show go before the objects
        // they point into.
        GP_ClearDownAllListObjects();
        // Driver mode: monitoring stops and the driver logs out while it
        // reports a login; no driver hook runs once the wrapper is gone.
        if (ctDriver_) {
            // The borrowed pointers and the logging hook are cleared before the driver is stopped
            // and freed, so that neither the logon dialog nor the settings can reach a driver that
            // is gone.
            if (LoginForm) LoginForm->Driver = nullptr;
            SetDriverDebugLogging = nullptr;
            ctx_.CTDriver = nullptr;
            ctDriver_->Stop();
            ctDriver_.reset();
        }
        // The queues and timers go only after the lists have been emptied, since list lines may
        // point at them.
        ctx_.Queues.reset();
        ctx_.G_AppTimer.reset();
        ctx_.TimeThread.reset();
        try {
            // The inner try keeps an exception from a destructor step away from the closing of the
            // logs, which still runs after it. The borrowed pointers are cleared before
            // G_OperatorOBJ is freed; the routines, the download and the loaders that worked with
            // the session follow it.
            serverLink_ = nullptr;
            ctx_.Session = nullptr;
            if (environment_) environment_->SetAgent(nullptr);
            G_OperatorOBJ.reset();
            consoleRoutines_.reset();
            routines_.reset();
            download_.reset();
            ctx_.RuntimeEvents.reset();
            deviceLoader_.reset();
            directoryPanels_.reset();
            ctx_.InternalDevices.reset();
        } catch (const std::exception& e) {
            GP_LogException(ctx_, std::string("\"TConsoleForm.UnInitialize_App\",\"G_OperatorOBJ.Free\",\"") +
                                      e.what() + "\"");
        }
        // The logs close last, because each step above may still write to them.
        GP_CloseLogs(ctx_);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.UnInitialize_App\",\"") + e.what() + "\"");
    }
}

// ---- what the runtime jobs drive ----

void TConsoleForm::ProcessLostConnection()
{
    try {
        GP_WriteLog(ctx_, "\"GP_ProcessLostConnection\"");
        // Monitoring stops first, while the driver and the operator's extension are still known.
        // The call does nothing under server call control.
        StopDeviceMonitoring("GP_ProcessLostConnection");
        // The keep-alive check gives up on a link that may still look open:
        // it is closed, so that the logon asked for below connects afresh.
        if (G_OperatorOBJ && G_OperatorOBJ->Connected()) G_OperatorOBJ->ICDDisconnect();
        // The clear-down closes the open boxes and the paging dialogs.
        TStatusForm* status = directoryActions_->StatusForm;
        if (status && status->isVisible()) status->reject();
        if (LoginForm) LoginForm->EnableFormControls();
        // The lists are emptied before the actions are disabled, so that no action stays enabled
        // for a line that is gone.
        GP_ClearDownAllListObjects();
        GP_MouseOn(ctx_);
        GP_UpdateStatusBar(ctx_, ctx_.Texts.strOS_LOGGEDOUT, 0);
        GP_UpdateStatusBar(ctx_, ctx_.Texts.strOS_NOTREADY, 1);
        DisableCallActions();
        // The window goes back to the state of a fresh start: logon offered, logout not.
        FileLoginAction->setEnabled(true);
        FileLogoutAction->setEnabled(false);
        // The reset also clears the pending logout id. Without it FileLogoutActionExecute would
        // take an unanswered logout as still under way and send none in the next session.
        ctx_.G_InvokeIDs.Reset();
        // The question names the server lost and the other one, when the
        // other one is set.
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        const auto primaryText = FormatText(ctx_.Texts.strPRIMARY_SERVER, {s.ServerName});
        const auto alternateText = FormatText(ctx_.Texts.strALTERNATE_SERVER, {s.ServerName2});
        std::string question;
        // The lambda fills the question from two server texts, the one lost and the one offered.
        // With "A" as primary, "B" as alternate and "A" connected last, it says that the primary
        // server A was lost and offers the alternate B; with "B" connected last the roles change.
        const auto ask = [&](const std::string& lost, const std::string& other) {
            question = FormatText(ctx_.Texts.strYOU_HAVE_LOST_CONNECTION_TO_YOUR, {lost}) + "\r\r" +
                       FormatText(ctx_.Texts.strDO_YOU_WANT_TO_CONNECT_TO_YOUR, {other});
        };
        if (s.LastConnectedServer != s.ServerName2) {
            if (!Trim(s.ServerName2).empty()) ask(primaryText, alternateText);
        } else if (!Trim(s.ServerName).empty()) {
            ask(alternateText, primaryText);
        }
        GP_DisplayMsgBox(ctx_, question, mbYes | mbNo | mbCancel, mtLostConnection);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_ProcessLostConnection\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::DisableCallActions()
{
    // The names are looked up one by one, so an action of another panel can be switched off here
    // without a pointer to it. The logon and logout actions are not among them; the callers set
    // those.
    for (const char* name :
         {"CallControlPageAction", "CallControlAnswerAction", "CallControlClearAction", "CallControlTransferAction",
          "CallControlRetrieveAction", "CallControlToggleAction", "CallControlReEstablishAction",
          "CallControlHoldWithNotesAction", "CallControlHoldAction", "ContactsPropertiesAction",
          "CallControlStartConferenceAction", "CallControlConferenceAction", "CallControlCamponAction",
          "CallControlParkAction", "CallControlRecordAction"})
        SetEnabled(name, false);
    // The flashing of the record button is stopped as well, and the recording state is worked out
    // anew, so that the button does not go on showing a recording of a lost session.
    if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetRecordFlashTimerOn(false);
    if (consoleRoutines_) consoleRoutines_->Recording.ProcessCallRecordingState();
}

void TConsoleForm::StopDeviceMonitoring(const char* routine)
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    if (s.ServerBasedCallControl || !ctDriver_) return;
    // The environment's extension is preferred; the one in the settings, trimmed, serves when no
    // environment was made. The same text is used for the query and for the stop, so both speak of
    // one device.
    const std::string device = environment_ ? environment_->OperatorExtension : Trim(s.UserExt);
    GP_WriteLog(ctx_, Quoted(routine) + "," + Quoted("IsDeviceMonitored(" + device + ")"));
    // A device that is not monitored is left alone, so repeated calls are harmless and leave only
    // the query in the log.
    if (!ctDriver_->Api().DeviceMonitored(device)) return;
    GP_WriteLog(ctx_, Quoted(routine) + "," + Quoted("MonitorStopDevice(" + device + ")"));
    const int32_t result = ctDriver_->Api().StopMonitor(device);
    GP_WriteLog(ctx_, Quoted(routine) + "," + Quoted("MonitorStopDevice - " + GP_GetCTResult(result)));
}

void TConsoleForm::GP_ActivateServer(bool primary, const std::string& name)
{
    try {
        if (G_OperatorOBJ && G_OperatorOBJ->Connected()) {
            auto* agentLink = dynamic_cast<TAgentServerLink*>(G_OperatorOBJ.get());
            const std::string current = agentLink ? agentLink->Agent().Properties().ServerName : std::string();
            // The link is closed only when it points to another server, so choosing the server
            // already in use keeps the connection. A link without an agent reports an empty
            // current name and is closed for any name that is not blank.
            if (!SameTextTrimmed(current, name)) {
                GP_WriteLog(ctx_, "\"GP_ActivateServer\",\"ICDDisconnect\"");
                if (agentLink) {
                    const int32_t result = agentLink->Agent().ICDDisconnect();
                    GP_WriteLog(ctx_, "\"GP_ActivateServer\",\"ICDDisconnect - " + GP_GetICDReturnCode(result) + "\"");
                } else {
                    G_OperatorOBJ->ICDDisconnect();
                }
            }
        }
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        (primary ? s.ServerName : s.ServerName2) = name;
        // Storing the name as the last server connected to is what TickConnection reads, so the
        // ticks in the connections menu follow at the end. The logon dialog's extension list is
        // emptied along with it.
        s.LastConnectedServer = name;
        if (LoginForm) LoginForm->ExtComboBox->clear();
        TickConnection();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_ActivateServer\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::SwapServers(bool toPrimary)
{
    // This remembers whether a logout was really sent. Only then is the logon dialog offered at
    // the end; an operator who was not logged on just gets the other server selected.
    bool loggedOut = false;
    try {
        GP_MouseOff(ctx_);
        menuBar()->setEnabled(false);
        if (G_OperatorOBJ && G_OperatorOBJ->LoggedIn()) {
            GP_WriteLog(ctx_, "\"GP_SwapServers\",\"ICDAgentLogout\"");
            uint32_t invoke = 0;
            const int result = G_OperatorOBJ->ICDAgentLogout(invoke);
            // The id of the logout request is kept, so that a logout chosen from the menu
            // meanwhile sees it as pending and does not send a second one.
            ctx_.G_InvokeIDs.Logout = invoke;
            GP_WriteLog(ctx_, "\"GP_SwapServers\",\"ICDAgentLogout - " + GP_GetICDReturnCode(result) +
                                  "\",\"Invoke: " + std::to_string(invoke) + "\"");
            loggedOut = true;
        }
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        // GP_ActivateServer catches and logs its own exceptions, so the handler below is for the
        // steps before it. The menu bar and the mouse are given back on both ways out.
        GP_ActivateServer(toPrimary, toPrimary ? s.ServerName : s.ServerName2);
    } catch (const std::exception& e) {
        // The window is given back, and the logon offered after a logout,
        // before the failure is logged.
        menuBar()->setEnabled(true);
        GP_MouseOn(ctx_);
        if (loggedOut) FileLoginActionExecute();
        GP_LogException(ctx_, std::string("\"GP_SwapServers\",\"") + e.what() + "\"");
        return;
    }
    menuBar()->setEnabled(true);
    GP_MouseOn(ctx_);
    if (loggedOut) FileLoginActionExecute();
}

void TConsoleForm::PerformSearch(intptr_t searchEditTag)
{
    // The alternate picker's fields have tags of their own.
    if (searchEditTag > TAlternatePickerForm::SearchTagBase) {
        // The tag decides who searches: values above SearchTagBase belong to the picker and are
        // dropped when no picker is active; the base value itself and those below it go to the
        // directory panels.
        if (TAlternatePickerForm* picker = TAlternatePickerForm::Active()) picker->PerformSearch(searchEditTag);
        return;
    }
    if (directoryPanels_) directoryPanels_->PerformSearch(searchEditTag);
}

void TConsoleForm::MaximizeApp(int how)
{
    // A queued call (0) comes forward only to an operator without a call of
    // his own; a call for the operator (1) and a box about to show (2)
    // always. Never over the unavailable dialog: the operator chose to be
    // away.
    if (UnavailableFormShowing()) return;
    // With one current call a queued call (0) leaves the window where it is, while the values 1
    // and 2 pass this line and bring it forward.
    if (how == 0 && CurrentCallList->count() > 0) return;
    // Only the minimized flag is taken away, so a window that was maximized before comes back
    // maximized.
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    // If one of the program's windows is active, the console already has the operator's attention;
    // raising the main window then would take the focus from an open dialog.
    if (QApplication::activeWindow()) return;
    raise();
    activateWindow();
}

bool TConsoleForm::ShowsOutOfServicePicture() const { return phoneOOSAction_ && phoneOOSAction_->isVisible(); }

// The actions this window has of those the environment sets. The
// connection actions keep the state the server selection gives them: the
// operator picks the server before logging on.
void TConsoleForm::SetEnvironmentActions(const TEnvironmentActions& a)
{
    // setChecked does not emit triggered, so these ticks follow the environment without running
    // the actions' handlers.
    ViewDisplaySalutationAction->setChecked(a.DisplaySalutationChecked);
    ViewDisplaySalutationAction->setVisible(a.LoggedOn);
    DisplayCamponCallsAction->setChecked(a.DisplayCamponCallsChecked);
    DisplayCamponCallsAction->setVisible(a.LoggedOn);
    callPanels_->ViewQueueStatsAction->setChecked(a.ViewQueueStatsChecked);
    callPanels_->ViewQueueStatsAction->setVisible(a.LoggedOn);
    EmergencyAction->setVisible(a.EmergencyVisibleAndEnabled);
    EmergencyAction->setEnabled(a.EmergencyVisibleAndEnabled);
    // What needs the server's session shows while the operator is logged
    // on; the action states enable only what shows.
    for (const char* name : {"StatusPresenceAction", "CallControlPageAction", "ViewPageResponseAction",
                             "RetractLastPageMsgAction", "StatusMessagesAction", "CallControlHoldWithNotesAction",
                             "HoldDetailsAction", "CallControlCamponAction", "SubMenuQueuesAction",
                             "INTToggleCallFilterAction", "EXTToggleCallFilterAction"})
        SetVisible(name, a.LoggedOn);
    // These two depend on rights of their own and not on the logon alone, so they stay out of the
    // list above.
    SetVisible("ContactsViewMeetingsAction", a.ViewMeetingsVisible);
    SetVisible("PersonalCallParkAction", a.PersonalCallParkVisible);
    if (connectionsMenu_) connectionsMenu_->menuAction()->setVisible(a.LoggedOn);
    ConnectionPrimaryServerAction->setEnabled(a.ConnectionActionsEnabled);
    ConnectionAlternateServerAction->setEnabled(a.ConnectionActionsEnabled);
    // Once the window stands, its right-hand side follows the rights in one
    // repaint: the filter buttons, the park the toolbar offers, the
    // directory panes when meetings came or went, the queues panel.
    const TScreenOutputPause pause(ctx_, FCreatingForm ? nullptr : RightBasePanel);
    // FormCreate sets the park type itself after the window has been positioned, so this block is
    // left out until then. The search fields are rebuilt only when the meetings right has changed,
    // because that rebuilds part of the panes.
    if (!FCreatingForm) {
        GP_SetFilterButtonStates();
        if (const TRegistryObject* s = ctx_.G_Operator_Registry.get())
            parkDevicesPanel_->SetupCallParkType(s->OneKeyPersonalCallPark);
        if (a.MeetingsChanged && directoryPanels_) directoryPanels_->SetupSearchFields();
    }
    if (callPanels_) {
        // The view actions get their ticks before SetQueuePanelState runs, since the panel is
        // arranged by what the view actions say.
        callPanels_->ViewAllQueuesAction->setChecked(a.ViewAllQueuesChecked);
        callPanels_->ViewAllQueuesAction->setEnabled(a.LoggedOn);
        callPanels_->ViewIndividualQueuesAction->setChecked(a.ViewIndividualQueuesChecked);
        callPanels_->ViewIndividualQueuesAction->setEnabled(a.LoggedOn);
        callPanels_->SetQueuePanelState();
    }
    // Last, an open status window's Edit follows the presence right.
    if (TStatusForm* status = directoryActions_->StatusForm; status && status->isVisible()) {
        // The right is false without an environment or without the presence right. A window that
        // is not open is not touched here.
        const TLocalEnvironment* environment = LocalEnvironment();
        status->SetPresenceRight(environment && environment->Presence);
    }
}

void TConsoleForm::ShowOutOfServicePicture(bool shown)
{
    if (!phoneOOSAction_) return;
    // The two pictures are switched in opposite directions, so one of them shows at a time. The
    // action behind the in-service picture was not kept when it was added, so it is found by its
    // widget.
    phoneOOSAction_->setVisible(shown);
    for (QAction* a : CallControlActionToolBar->actions())
        if (CallControlActionToolBar->widgetForAction(a) == OpPhoneOn) a->setVisible(!shown);
}

void TConsoleForm::ShowUnavailableForm(bool show)
{
    if (!UnavailableForm) return;
    if (!show) {
        // Closing happens at once, while showing is posted to the main loop. The QPointer below
        // keeps a posted show from touching a dialog that was freed in between.
        UnavailableForm->close();
        return;
    }
    // Shown after the event that asks for it has been handled.
    QPointer<TUnavailableForm> form = UnavailableForm;
    ctx_.MainLoop->Post([form] {
        if (form) form->show();
    });
}

bool TConsoleForm::UnavailableFormShowing() const { return UnavailableForm && UnavailableForm->isVisible(); }

bool TConsoleForm::ApplySnapShot(const TRuntimeSnapShot& snapShot)
{
    // Without a device list, as before the start or after the shutdown, the snapshot is refused
    // with false and nothing is changed.
    return ctx_.InternalDevices && ApplyDeviceSnapShot(*ctx_.InternalDevices, snapShot);
}

void TConsoleForm::SetupFormPosition()
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    // A width or height of 0 or less counts as not stored and leaves the size Qt chose.
    if (s.StartWidth > 0 && s.StartHeight > 0) resize(s.StartWidth, s.StartHeight);
    if (s.StartMaximized) {
        // The window takes the screen's work area itself as well: on a
        // display without a window manager (the virtual display the run
        // script starts) asking for the maximized state changes no size.
        if (const QScreen* shown = screen()) setGeometry(shown->availableGeometry());
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        setWindowState(windowState() & ~Qt::WindowMaximized);
    }
    // The action's tick and the panel's visibility are set from the same setting, because
    // setChecked does not run the handler that would show or hide the panel.
    speedDialPanel_->ViewSpeedDialAction->setChecked(s.DisplaySpeedDial);
    SpeedDialPanel->setVisible(s.DisplaySpeedDial);
    callPanels_->ViewQueueStatsAction->setChecked(s.GetDisplayQueueStatistics());
    DisplayCamponCallsAction->setChecked(s.GetDisplayCampedOnCalls());
    // The operator's rights on the actions, and the queues panel as the
    // view actions say.
    if (environment_) environment_->ApplyEnvironment();
    if (callPanels_) callPanels_->SetQueuePanelState();
    // A toolbar that floated stands where it was left, at its own size.
    if (s.FloatingCallControlToolbar) {
        // The size hint is taken before the flags change. setWindowFlags turns the bar into a
        // window of its own and hides it, so the visibility has to be set afterwards, as the lines
        // below do.
        const QSize size = CallControlActionToolBar->sizeHint();
        CallControlActionToolBar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        CallControlActionToolBar->move(s.FloatingCallControlToolbarLeft, s.FloatingCallControlToolbarTop);
        CallControlActionToolBar->resize(size);
    }
    ViewCallControlToolbarAction->setChecked(s.DisplayCallControlToolbar);
    CallControlActionToolBar->setVisible(s.DisplayCallControlToolbar);
    PlaceSplitters();
    // The queued, current and queues headers: section 1 fills the rest and
    // nothing is resized by hand.
    for (QHeaderView* header : {ActiveCallsHeaderControl, CallListHeaderControl, QueueListHeaderControl}) {
        // The cast relies on NewHeader, which makes each of these headers as a TOwnerDrawnHeader.
        static_cast<TOwnerDrawnHeader*>(header)->SetListKind(0);
        header->setStretchLastSection(true);
    }
    // The held calls' sections from the settings; the operator resizes them
    // by hand, sharing the right panel's width.
    auto* held = static_cast<TOwnerDrawnHeader*>(HeldCallsHeaderControl);
    held->SetListKind(6);
    // After the operator has dragged a section the new widths go into the settings, and the list
    // is repainted because its lines are drawn to the header's sections.
    held->OnTracked = [this, held] {
        StoreHeaderWidths(*ctx_.G_Operator_Registry, 6, held->Sections());
        HoldQueueList->viewport()->update();
    };
    // Sections 1 to 4 take their stored widths in the order call for, wait time, call from,
    // status. Section 0 with the pictures keeps the width set elsewhere.
    HeldCallsHeaderControl->resizeSection(1, s.HeldForColumnWidth);
    HeldCallsHeaderControl->resizeSection(2, s.HeldTimeColumnWidth);
    HeldCallsHeaderControl->resizeSection(3, s.HeldCallFromColumnWidth);
    HeldCallsHeaderControl->resizeSection(4, s.HeldStatusColumnWidth);
    speedDialPanel_->List().SortColumn = sdcNumber;
    // Not laid out yet: the stored widths are taken as they are.
    speedDialPanel_->SetupSpeedDialList(false);
}

void TConsoleForm::PlaceSplitters()
{
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    // The panes the settings size take their size; the next pane of each
    // splitter takes the rest of what the splitter has.
    const auto place = [](QSplitter* splitter, QList<int> sizes, int rest) {
        // The pane at rest gets the length less the other panes and the handles, whatever value
        // was passed for it. For held calls 200, contacts 300, speed dials 150, a splitter 800
        // high and handles of 5, used is 350 and the contacts get 800 - 350 - 2 * 5 = 440. The
        // lower limit of 1 keeps a small window from producing a size of zero or less.
        int used = 0;
        for (int i = 0; i < sizes.size(); ++i)
            if (i != rest) used += sizes[i];
        const int length = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
        sizes[rest] = std::max(1, length - used - splitter->handleWidth() * (int(sizes.size()) - 1));
        splitter->setSizes(sizes);
    };
    // A stored size of 0 means that nothing was recorded, and the splitter keeps its own
    // arrangement.
    if (s.QueuedCallsWidth > 0) place(LeftRightSplitter, {s.QueuedCallsWidth, 0}, 1);
    if (s.QueuesListWidth > 0) place(QueuesSplitter, {s.QueuesListWidth, 0}, 1);
    if (s.QueuedCallsHeight > 0) place(ActiveCallsSplitter, {s.QueuedCallsHeight, 0}, 1);
    // "Top Splitter Height" spans the held calls and the contacts above the
    // speed dials, "Contacts Height" the contacts alone.
    if (s.TopSplitterHeight > 0 && s.ContactsHeight > 0)
        place(HeldCallsSplitter,
              {std::max(1, s.TopSplitterHeight - s.ContactsHeight), s.ContactsHeight, std::max(1, s.SpeedDialHeight)},
              1);
}

void TConsoleForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show after a good start places the panes; a later show, as after hiding, must
    // not undo what the operator has dragged since.
    if (splittersPlaced_ || startResult_ != 0) return;
    splittersPlaced_ = true;
    // Before the first show the splitters have no size of their own: the
    // panes are placed again once the window is laid out.
    QTimer::singleShot(0, this, [this] { PlaceSplitters(); });
}

void TConsoleForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);

    // Sizes are recorded only between a finished start and the closing of the window. A resize
    // while the window is built, after a failed start or after closeEvent would store a size the
    // operator did not choose.
    if (FCreatingForm || !recordResize_ || !ctx_.G_Operator_Registry || startResult_ != 0) return;
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.StartMaximized = Zoomed();
    s.StartHeight = height();
    s.StartWidth = width();
}

bool TConsoleForm::Zoomed() const
{
    // Qt's maximized state is necessary but not sufficient here. On a work area of 1920 by 1040 a
    // window that still claims to be maximized but is 1200 wide counts as not zoomed, and its size
    // is kept as an ordinary one.
    if (!isMaximized()) return false;
    // Without a window manager the maximized state is only what was asked
    // for, and stays when the window is sized by hand: the window is zoomed
    // while it covers the screen's work area.
    const QScreen* shown = screen();
    if (!shown) return true;
    const QRect area = shown->availableGeometry();
    return frameGeometry().width() >= area.width() && frameGeometry().height() >= area.height();
}

void TConsoleForm::SplitterMoved(QSplitter* splitter)
{
    // setSizes does not emit splitterMoved, so the sizes PlaceSplitters computes are not recorded
    // here; the settings change when a handle is moved.
    if (!ctx_.G_Operator_Registry) return;
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    if (splitter == QueuesSplitter) s.QueuesListWidth = QueueListPanel->width();
    else if (splitter == LeftRightSplitter) s.QueuedCallsWidth = LeftBasePanel->width();
    else if (splitter == ActiveCallsSplitter) s.QueuedCallsHeight = ActiveCallsSplitter->sizes().value(0);
    else if (splitter == SpeedDialSplitter) s.SpeedDialHeight = HeldCallsSplitter->sizes().value(2);
    else if (splitter == HeldCallsSplitter) {
        // The top height is the sum of held calls and contacts, as PlaceSplitters expects. With
        // panes of 200, 440 and 150 the settings get 640, 440 and 150, and the held calls come
        // back as 640 - 440 = 200.
        s.TopSplitterHeight = HeldCallsSplitter->sizes().value(0) + HeldCallsSplitter->sizes().value(1);
        s.ContactsHeight = HeldCallsSplitter->sizes().value(1);
        s.SpeedDialHeight = HeldCallsSplitter->sizes().value(2);
    }
}

void TConsoleForm::EditPaste1Execute()
{
    // The paste works on the line edit that has the focus and does nothing for any other widget.
    // It replaces the whole text and does not insert at the cursor; an empty clipboard leaves the
    // field as it was.
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!edit) return;
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    edit->setText(text);
    edit->setCursorPosition(static_cast<int>(text.size()));
}

void TConsoleForm::ViewCallControlToolbarActionExecute()
{
    // The action has changed its tick before this runs, so the tick is already the wanted state;
    // the setting and the toolbar both follow it.
    ctx_.G_Operator_Registry->DisplayCallControlToolbar = ViewCallControlToolbarAction->isChecked();
    CallControlActionToolBar->setVisible(ViewCallControlToolbarAction->isChecked());
}

void TConsoleForm::SetRecordActionImage(int imageIndex)
{
    // Any index other than 15 is stored as 12, so a call with 7 gives the dark dot (128, 0, 0) and
    // only 15 the bright red one (255, 0, 0). Changing between the two makes the button flash.
    RecordActionImage = imageIndex == 15 ? 15 : 12;
    if (!CallControlRecordAction) return;
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(RecordActionImage == 15 ? QColor(255, 0, 0) : QColor(128, 0, 0));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    // The painter is ended before the pixmap is copied into the icon, since a pixmap should not be
    // copied or handed on while it is being painted.
    painter.end();
    CallControlRecordAction->setIcon(QIcon(picture));
    // The other call control buttons are words: this one keeps its words too.
    if (CallControlActionToolBar)
        if (auto* button = qobject_cast<QToolButton*>(CallControlActionToolBar->widgetForAction(CallControlRecordAction)))
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TConsoleForm::ApplicationEvents1Activate()
{
    // A press from before the focus went away starts no drag.
    if (dragDrop_) dragDrop_->DragStartRect = QRect();
    QToolBar* bar = CallControlActionToolBar;
    // The floating toolbar was hidden when the console lost the focus. It comes back only if its
    // menu item is still ticked, so a bar the operator switched off stays away.
    if (bar && bar->isFloating() && bar->isHidden() && ViewCallControlToolbarAction->isChecked()) bar->show();
    CheckNumLockState();
}

void TConsoleForm::ApplicationEvents1Deactivate()
{
    QToolBar* bar = CallControlActionToolBar;
    // A floating bar is a window of its own and would stay on the screen beside other programs. A
    // docked bar goes with the main window and is left alone, and so is the menu item's tick.
    if (bar && bar->isFloating() && bar->isVisible()) bar->hide();
    ResetNumLockState();
}

void TConsoleForm::CheckNumLockState()
{
    // The keypad dials: NumLock is on while the console has the focus.
    try {
        const std::optional<bool> on = ReadNumLock();
        // When the state cannot be read nothing is changed, and the flag tells ResetNumLockState
        // that there is nothing to restore.
        SavedNumLockStateRead = on.has_value();
        if (!on) return;
        FSavedNumLockState = *on ? 1 : 0;
        // The key is switched only when it was off. If the console is entered with NumLock off, 0
        // is saved and the key goes on; on leaving it reads 1, which differs from 0, and it is
        // switched off again.
        if (!*on) SetNumLock(true);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.CheckNumLockState\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::ResetNumLockState()
{
    // Leaving, the keyboard gets back the state it came with.
    try {
        if (!SavedNumLockStateRead) return;
        // The state is read anew because the operator may have pressed the key meanwhile. If it
        // already equals the saved one, nothing is sent.
        const std::optional<bool> on = ReadNumLock();
        if (on && (*on ? 1 : 0) != FSavedNumLockState) SetNumLock(!*on);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.ResetNumLockState\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::InternalExtensionsLabelClick() { SwitchDirectory(true); }

void TConsoleForm::ExternalExtensionsLabelClick() { SwitchDirectory(false); }

void TConsoleForm::SwitchDirectory(bool internal)
{
    try {
        QWidget* shown = internal ? InternalExtensionsPanel : ExternalExtensionsPanel;
        QWidget* other = internal ? ExternalExtensionsPanel : InternalExtensionsPanel;
        // isHidden is used and not isVisible, because it speaks of the pane itself; isVisible
        // would be false for both panes as long as the window has not been shown.
        if (!shown->isHidden() && other->isHidden()) return;
        shown->setVisible(true);
        other->setVisible(false);
        // The caption of the pane shown is pressed, the other raised.
        (internal ? InternalExtensionsLabel : ExternalExtensionsLabel)->setFrameShadow(QFrame::Sunken);
        (internal ? ExternalExtensionsLabel : InternalExtensionsLabel)->setFrameShadow(QFrame::Raised);
        if (LabelsPanel) LabelsPanel->setProperty("helpContext", internal ? 88 : 89);
        // During the start the console routines may not exist yet, and after a failed start there
        // are no states to compute, so the buttons are refreshed only in a running console.
        if (startResult_ == 0 && consoleRoutines_) GP_SetupToolButtonState();
        // The pane comes back at the next start.
        if (ctx_.G_Operator_Registry) {
            // The caption in the current language is stored, and Initialize_App compares it with
            // the external directory's caption.
            ctx_.G_Operator_Registry->LastActiveContactWindow =
                internal ? ctx_.Texts.strINTERNAL_DIRECTORY : ctx_.Texts.strEXTERNAL_DIRECTORY;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.") +
                                  (internal ? "InternalExtensionsLabelClick" : "ExternalExtensionsLabelClick") +
                                  "\",\"" + e.what() + "\"");
    }
}

void TConsoleForm::LogCommsError(const std::string& text)
{
    GP_WriteLog(ctx_, "\"TConsoleForm.LogCommsError\"," + text);
}

void TConsoleForm::LogCommsDebug(const std::string& text)
{
    GP_WriteLog(ctx_, "\"TConsoleForm.LogCommsDebug\"," + text);
}

void TConsoleForm::FileLoginActionExecute()
{
    // A second request while the dialog is open is ignored. show returns at once, unlike exec, so
    // callers such as SwapServers go on while the dialog waits for the operator.
    if (LoginForm->isVisible()) return;
    LoginForm->show();  // modal: the rest of the console waits for it
}

bool TConsoleForm::GP_ActiveOrHeldCalls(bool logout)
{
    try {
        const TStringConstants& t = ctx_.Texts;
        std::string text;
        // This right lifts the check on held calls only. With two held and no current calls the
        // answer is then false and the operator may go; one current call still stops him. Without
        // the right the held calls are checked first, so their message is the one shown when both
        // kinds exist.
        const bool mayLeaveHeldCalls = environment_ && environment_->LogoutOutOfHours;
        if (!mayLeaveHeldCalls && HoldQueueList->count() > 0) {
            text = logout ? t.strMSG_CANNOT_LOGOUT_WITH_HELD_CALLS : t.strMSG_CANNOT_EXIT_WITH_HELD_CALLS;
        } else if (CurrentCallList->count() > 0) {
            text = logout ? t.strMSG_CANNOT_LOGOUT_WITH_ACTIVE_CALLS : t.strMSG_CANNOT_EXIT_WITH_ACTIVE_CALLS;
        } else {
            return false;
        }
        // True means that calls stand in the way and that the operator has been told, so callers
        // just return without a message of their own.
        prompts_.Box({TBoxKind::bkInformation, kProductName, text, mbOK, mrNone});
        return true;
    } catch (const std::exception& e) {
        // When the check itself fails the answer is true, so a logout or an exit is refused and
        // not allowed on doubtful grounds.
        GP_LogException(ctx_, std::string("\"GP_ActiveOrHeldCalls\",\"") + e.what() + "\"");
        return true;
    }
}

void TConsoleForm::FileLogoutActionExecute()
{
    try {
        if (GP_ActiveOrHeldCalls(true)) return;
        // A logout id other than 0 means that a request is already under way, so a second press
        // sends nothing. The mouse is switched off here and not given back in this method, because
        // the logout ends with an event from the server.
        if (ctx_.G_InvokeIDs.Logout == 0 && G_OperatorOBJ) {
            GP_MouseOff(ctx_);
            GP_WriteLog(ctx_, "\"TConsoleForm.FileLogoutActionExecute\",\"ICDAgentLogout\"");
            uint32_t invoke = 0;
            const int result = G_OperatorOBJ->ICDAgentLogout(invoke);
            ctx_.G_InvokeIDs.Logout = invoke;
            GP_WriteLog(ctx_, "\"TConsoleForm.FileLogoutActionExecute\",\"ICDAgentLogout - " +
                                  GP_GetICDReturnCode(result) + "\",\"Invoke: " + std::to_string(invoke) + "\"");
        }
        FSelectedQueue = nullptr;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.FileLogoutActionExecute\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::SelectServerActionExecute(QAction* chosen)
{
    // A checkable action has flipped its tick already; what counts is the
    // tick it had before the press.
    const bool wasTicked = !chosen->isChecked();
    // The tick goes back to where it was before the press; TickConnection moves it once the server
    // has really been changed. setChecked emits no triggered signal, so this does not call the
    // method again.
    chosen->setChecked(wasTicked);
    try {
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        // Pressing the server that is already ticked, or pressing either one while the alternate
        // server is not offered, ends here with the ticks unchanged.
        if (!s.GetShowAlternateServer() || wasTicked) return;
        const bool primary = chosen == ConnectionPrimaryServerAction;
        const std::string& target = primary ? s.ServerName : s.ServerName2;
        if (target.empty()) {
            prompts_.Box({TBoxKind::bkInformation, kProductName,
                          primary ? ctx_.Texts.strPRIMARY_SERVER_NOT_CONFIGURED : ctx_.Texts.strALTERNATE_SERVER_NOT_CONFIGURED,
                          mbOK, mrNone});
            return;
        }
        const std::string text = FormatText(ctx_.Texts.strCURRENTLY_CONNECTED_TO_SERVER, {s.LastConnectedServer}) + "\n" +
                                 FormatText(ctx_.Texts.strIF_CONTINUE_WILL_BE_CONNECTED_TO_SERVER, {target}) + "\n\n" +
                                 ctx_.Texts.strSURE_TO_CONTINUE;
        // No is the default answer, and only that value stops the swap. The swap is asked for
        // through ctx_.Actions, the interface this window registered in its constructor.
        const int answer = prompts_.Box({TBoxKind::bkQuestion, ctx_.Texts.strSWAP_CONNECTIONS, text, mbYes | mbNo, mrNo});
        if (answer == mrNo) return;
        if (ctx_.Actions) ctx_.Actions->SwapServers(primary);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.SelectServerActionExecute\",\"") + e.what() + "\"");
    }
}

bool TConsoleForm::FormCloseQuery()
{
    try {
        // A window whose start failed closes without a question, since it has no session and no
        // calls to protect.
        if (CloseWithoutAsking || startResult_ != 0) return true;
        if (GP_ActiveOrHeldCalls(false)) return false;
        const std::string text = FormatText(ctx_.Texts.strARE_YOU_SURE_TO_EXIT, {kProductName});
        // Only an explicit yes closes the window. An exception in the check refuses the close, in
        // line with GP_ActiveOrHeldCalls.
        return prompts_.Box({TBoxKind::bkQuestion, kProductName, text, mbYes | mbNo, mrNo}) == mrYes;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.FormCloseQuery\",\"") + e.what() + "\"");
        return false;
    }
}

void TConsoleForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // FormClose: no resize is recorded from here on.
    recordResize_ = false;
    // The setting of recordResize_ comes before the event is accepted, so size changes while the
    // window goes down do not reach the settings that the destructor writes.
    event->accept();
}

int TConsoleForm::ErrorBox(const std::string& text)
{
    return prompts_.Box({TBoxKind::bkError, kProductName, text, mbOK, mrNone});
}

TWindowMetrics TConsoleForm::Metrics() const
{
    TWindowMetrics m;
    // Heights are taken from size hints, because the widgets may not have been laid out when the
    // settings ask for these numbers. Without a screen a height of 768 is assumed, and the panel
    // and window sizes below are fixed design values.
    m.ScreenHeight = screen() ? screen()->geometry().height() : 768;
    m.MainMenuBarHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
    m.LabelsPanelHeight = InternalExtensionsLabel ? InternalExtensionsLabel->sizeHint().height() : 0;
    m.QueueListPanelWidth = 200;
    m.LeftBasePanelWidth = 400;
    m.MainWindowHeight = 700;
    m.MainWindowWidth = 1000;
    // The contact panel as it stands once the window is laid out; its
    // designed width before (the settings' defaults are made then).
    m.ContactPanelWidth = RightBasePanel && isVisible() ? RightBasePanel->width() : 600;
    return m;
}

int32_t TConsoleForm::QueuedCallListColour() const
{
    return 0xFFFFFF;
}

void TConsoleForm::SetKeyCaption(TKeyCaptionControl control, const std::string& caption)
{
    if (control == TKeyCaptionControl::kcInternalDirectoryLabel && InternalExtensionsLabel)
        InternalExtensionsLabel->setText(Q(caption));
    else if (control == TKeyCaptionControl::kcExternalDirectoryLabel && ExternalExtensionsLabel)
        ExternalExtensionsLabel->setText(Q(caption));
    else if (QHeaderView* header = control == TKeyCaptionControl::kcSpeedDialHeader    ? SpeedDialHeaderControl
                                   : control == TKeyCaptionControl::kcHeldCallsHeader  ? HeldCallsHeaderControl
                                   : control == TKeyCaptionControl::kcActiveCallsHeader ? ActiveCallsHeaderControl
                                   : control == TKeyCaptionControl::kcCallListHeader   ? CallListHeaderControl
                                   : control == TKeyCaptionControl::kcQueueListHeader  ? QueueListHeaderControl
                                                                                       : nullptr) {
        // The first section, over the lines' pictures, names the key that
        // selects the list; it is wide enough for its caption.
        header->model()->setHeaderData(0, Qt::Horizontal, Q(caption));
        // The first section grows to the caption's width plus 10 pixels and is not made narrower.
        // The queues list starts with 22 pixels there, so a caption 60 wide gives 70, while a
        // section that is already 90 wide stays at 90.
        const int wanted = header->fontMetrics().horizontalAdvance(Q(caption)) + 10;
        if (header->sectionSize(0) < wanted) header->resizeSection(0, wanted);
    }
}

void TConsoleForm::SetCampedOnCallsShortcut(const std::string& shortcut)
{
    if (DisplayCamponCallsAction) DisplayCamponCallsAction->setShortcut(QKeySequence(Q(shortcut)));
}

ICallListView* TConsoleForm::CallLists() { return callPanels_.get(); }

IQueueListView* TConsoleForm::QueueList() { return callPanels_.get(); }

IStatusBarView* TConsoleForm::StatusBar() { return statusBar_.get(); }

void TConsoleForm::ClearDialingBox()
{
    InternalDialingBox->clear();
}

std::string TConsoleForm::DialingBoxText() const
{
    return InternalDialingBox->text().toStdString();
}

void TConsoleForm::SetDialingBoxText(const std::string& text)
{
    InternalDialingBox->setText(QString::fromStdString(text));
}

bool TConsoleForm::DisplayPresenceWarning(TCallObject* call, TContactRepository* contact)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const char* skipped = nullptr;
        // The tests run from the general to the particular, and the first that applies gives the
        // reason written to the log. Each of them means that no warning is shown and the caller's
        // command goes on.
        if (!s || !s->GetPresenceStatusPrompt()) {
            skipped = "Presence prompt not set";
        } else if (!PresenceSetWarningForm || PresenceSetWarningForm->isVisible()) {
            skipped = "Presence already visible";
            // The warning of the earlier command gives way.
            if (PresenceSetWarningForm) PresenceSetWarningForm->done(QDialog::Accepted);
        } else if (!contact) {
            skipped = "No contact";
        } else if (!contact->ContactStatus || !contact->ContactStatus->Status) {
            skipped = "No status set";
        } else if (call && call->OverridePresence) {
            // The override counts for one command: it is used up here, and the next command on the
            // same call warns again. It is tested last, so a command that was let through for
            // another reason does not use it up.
            call->OverridePresence = false;
            skipped = "Override presence";
        }
        if (skipped) {
            ctx_.WriteLog(Quoted("GP_DisplayPresenceWarning") + "," + Quoted(skipped));
            return false;
        }
        ctx_.WriteLog(Quoted("GP_DisplayPresenceWarning") + "," + Quoted("Display Presence Warning"));
        // The typed number is cleared because the command is now waiting on the warning, and a
        // number left in the box could still be dialled by the dial timer.
        ClearDialingBox();
        PresenceSetWarningForm->SetEnvironment(call, contact, contact->ContactStatus.get(), s->AlternateNoColumns,
                                               s->AlternateNoOrder);
        // Shown once the event that raised it has finished.
        const bool shown = ctx_.MainLoop && TShowFormThread::Create(*ctx_.MainLoop, PresenceSetWarningForm);
        ClearDialingBox();
        // True tells the caller to stop, since the command is raised again from the warning;
        // CallControlPageActionExecute returns on it. Without a main loop nothing can be shown,
        // and the false lets the command go on.
        return shown;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("GP_DisplayPresenceWarning") + "," + Quoted(e.what()));
        return false;
    }
}

void TConsoleForm::AssignContactRefToCallObject(TCallObject* call, TContactRepository* contact,
                                                const std::string& number)
{
    // The open presence warning goes on with the call as it stands.
    if (!call || (PresenceSetWarningForm && PresenceSetWarningForm->isVisible())) return;
    // A reference that was set aside earlier has priority over the contact passed in. It is moved
    // back to CallForHdrRef and its old place is emptied, so this happens once; the next
    // assignment takes the contact or the number again.
    if (!call->OriginalCallForHdrRef.empty()) {
        call->CallForHdrRef = call->OriginalCallForHdrRef;
        call->OriginalCallForHdrRef.clear();
        if (!call->CallForHdrRef.empty()) return;
    }
    // Without a contact the reference is looked up by number, which gives an empty text when
    // nothing is found and so also clears an older reference.
    call->CallForHdrRef = contact ? contact->ContactRef : SummaryContactRef(number);
}

bool TConsoleForm::GP_PopulateSummaryContactDetails(TSummaryContactDetails& summary, const std::string& number)
{
    // Before the panes are made and after they are freed the three sources are null, and the
    // shared routine is called with what there is.
    TDirectory* directory = directoryPanels_ ? &directoryPanels_->Directory() : nullptr;
    TDBSearchThread* search = directoryPanels_ ? directoryPanels_->DBSearchThread() : nullptr;
    const TDBContacts* held = directoryPanels_ ? directoryPanels_->DBContacts() : nullptr;
    return console::GP_PopulateSummaryContactDetails(ctx_, directory, search, held, summary, number);
}

std::string TConsoleForm::SummaryContactRef(const std::string& number)
{
    TSummaryContactDetails summary;
    return GP_PopulateSummaryContactDetails(summary, number) ? summary.ContactRef : std::string();
}

TContactRepository* TConsoleForm::ContactOfNumber(const std::string& digits)
{
    if (digits.empty() || !directoryPanels_) return nullptr;
    TDirectory& directory = directoryPanels_->Directory();
    std::optional<TDirectoryReadLock> lock;
    // The lock is taken only when this thread does not already hold it, so the method can be
    // called both from plain code and from code that is reading the directory. The optional
    // releases it on return.
    if (!directory.Lock.HeldByThisThread()) lock.emplace(directory.Lock);
    return directory.StatusNumbers.FindContact(digits);
}

TCustomDisplayObject* TConsoleForm::GP_SelectedDisplayObject() const
{
    // While the presence warning shows, its call actions act on the number
    // chosen in its alternate numbers list.
    if (PresenceSetWarningForm && PresenceSetWarningForm->isVisible()) return PresenceSetWarningForm->SelectedEntry();
    if (!directoryPanels_) return nullptr;
    // The internal pane is also the answer when neither pane is visible, as before the window is
    // shown. The external one is used only when it alone is visible.
    TDirectoryPanel& panel = InternalExtensionsPanel->isVisible() || !ExternalExtensionsPanel->isVisible()
                                 ? directoryPanels_->Internal()
                                 : directoryPanels_->External();
    if (!panel.View || !panel.Model || !panel.View->selectionModel()) return nullptr;
    const QModelIndexList rows = panel.View->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    // With several rows selected the first one counts. Null means that nothing is selected or that
    // the panes do not exist, and callers have to test for it.
    return panel.Model->Row(rows.first().row());
}

void TConsoleForm::DialEnter(const std::string& destination)
{
    try {
        // Without a session the key is dropped. The selected entry goes along with the
        // destination, so the dial processing can tell a typed number from a chosen contact.
        if (consoleRoutines_)
            consoleRoutines_->DialKeys.ProcessDialKey(GP_SelectedDisplayObject(), kKeyEnter, 0, false, false, true,
                                                      destination);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.DialEnter\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::ExecDialTimer()
{
    try {
        // Nothing to dial, or a dial already under way.
        const std::string number = DialingBoxText();
        // G_ProcessingDialKey keeps the timer from starting a second dial while the first still
        // runs. Unlike DialEnter this passes key 0, since no key was pressed.
        if (!consoleRoutines_ || ctx_.G_ProcessingDialKey || Trim(number).empty()) return;
        consoleRoutines_->DialKeys.ProcessDialKey(GP_SelectedDisplayObject(), 0, 0, false, false, false, number);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.ExecDialTimer\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::PostMessage(uint32_t message, intptr_t wParam, intptr_t lParam)
{
    // Handled once the current event is done, unless the window has gone; a
    // completion record the message carries is freed either way, once.
    QPointer<TConsoleForm> self = this;
    // The record is taken out of the message at once, so it has an owner even if the task never
    // runs. The posted function may need to be copyable, which a lambda holding a unique_ptr is
    // not; the shared_ptr around it solves that, and the record itself is moved out once.
    auto info = std::make_shared<std::unique_ptr<TCompleteCallInfo>>(TakeCompleteCallInfo(message, wParam, lParam));
    ctx_.MainLoop->Post([self, message, wParam, lParam, info] {
        if (self) self->HandleMessage(message, wParam, lParam, std::move(*info));
    });
}

void TConsoleForm::HandleMessage(uint32_t message, intptr_t wParam, intptr_t lParam,
                                 std::unique_ptr<TCompleteCallInfo> info)
{
    try {
        // The hold notes, salutation and paging messages are the call lists'.
        if (callListsController_->HandleMessage(message, wParam)) return;
        switch (message) {
        case WM_LOGINUSER:
            // The logon dialog's request arrives here as a message, so the login runs outside the
            // dialog's own event.
            GP_WriteLog(ctx_, "\"TConsoleForm.WMLOGINUSER\",\"Calling login procedure\"");
            if (consoleRoutines_) consoleRoutines_->GP_LoginToServer();
            break;
        case WM_RECONNECTSERVER:
            if (consoleRoutines_) consoleRoutines_->AskReconnect();
            break;
        // This runs waiting events inside the current one. Code that follows such a message cannot
        // assume that calls or dialogs it saw before still exist.
        case WM_PROCESSMSG: QApplication::processEvents(); break;
        case WM_SNAPSHOTDEVICE:
            if (ctDriver_ && environment_) ctDriver_->WMSNAPSHOTDEVICE(environment_->OperatorExtension);
            break;
        // The call-control messages; without a session with the server
        // there is nothing to ask (their record is freed here).
        default:
            // The record moves on only in this branch. In the others, and when the call lists take
            // the message, it is freed when this method returns.
            if (consoleRoutines_) consoleRoutines_->Messages.Handle(message, wParam, lParam, std::move(info));
            break;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.HandleMessage\",\"") + e.what() + "\"");
    }
}

void TConsoleForm::SetCaption(const std::string& caption)
{
    setWindowTitle(Q(caption));
}

void TConsoleForm::SetBusyCursor(bool busy)
{
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

}  // namespace console
