// The main window's side of the action states: its actions and menu items by
// name, the snapshot of its lists and selections the state routines read,
// the selection changes that run them, and the park button of the call
// control toolbar.
#include "console/mainwindow/TConsoleForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TDirectoryPaneActions.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TScreenOutput.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TParkDevices.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <mutex>
#include <vector>

namespace console {

namespace {

// Actions and menu items the action states set that the window does not
// make elsewhere; the pop-up menus below and the toolbar show them.
constexpr const char* kStateActions[] = {
    "CallControlAnswerAction", "CallControlClearAction", "CallControlTransferAction", "CallControlRetrieveAction",
    "CallControlReEstablishAction", "CallControlHoldWithNotesAction", "CallControlHoldAction",
    "ContactsPropertiesAction", "CallControlStartConferenceAction", "CallControlConferenceAction",
    "CallControlCamponAction", "CallControlPageAction", "ContactsSendEMailAction", "ViewPageResponseAction",
    "RetractLastPageMsgAction", "PersonalCallParkAction", "ShowParkDevicesPopupMenuItem", "HoldDetailsAction",
    "CallsInProgressClear", "CallControlCallAction", "CallControlConsultAction", "BlindTransferAction",
    "CallControlBLFAnswerAction", "BLFClearAction", "CallControlTransferToVoicemailAction",
    "ContactsViewAlternateNumbersAction", "StatusCallsAction", "StatusMessagesAction", "StatusPresenceAction",
    "ContactsViewMeetingsAction", "RemoveNumberFromBLF1", "N10", "AddSpeedAction", "EditSpeedDialAction",
    "DeleteSpeedDialAction", "INTToggleCallFilterAction", "EXTToggleCallFilterAction", "INTToggleContactsAction",
    "EXTToggleContactsAction", "QueueCallsAnswerAction", "QueuedCallsAnswerNextAction",
};

// The captions (and hints) the operator knows the call actions by, where the
// name alone does not give them.
struct TActionCaption {
    // The action's full object name. It is compared whole, so a prefix or a different case does
    // not match.
    const char* name;
    const char* caption;
    // An empty hint means no tooltip is set, and Qt then shows one made from the action's text.
    const char* hint;
};
// Names from kStateActions that have no row here get their caption from the rules in CaptionOf.
constexpr TActionCaption kCaptions[] = {
    {"CallControlAnswerAction", "Answer", "Answer call"},
    {"CallControlClearAction", "Clear", "Clear call"},
    {"CallControlTransferAction", "Complete Transfer", "Transfer call"},
    {"CallControlRetrieveAction", "Retrieve", "Retrieve call"},
    {"CallControlReEstablishAction", "Re-establish", ""},
    {"CallControlHoldWithNotesAction", "Hold With Notes...", "Hold with Notes"},
    {"CallControlPageAction", "Page...", "Page"},
    {"ViewPageResponseAction", "View Page Response...", ""},
    {"HoldDetailsAction", "Hold Details...", ""},
    {"CallControlBLFAnswerAction", "Answer", ""},
    {"BLFClearAction", "Clear", ""},
    {"QueueCallsAnswerAction", "Answer", ""},
    {"QueuedCallsAnswerNextAction", "Answer Next", ""},
    {"RetractLastPageMsgAction", "Retract Last Page Message", ""},
    {"ContactsPropertiesAction", "Contact Details...", "Contact Properties"},
    {"ContactsSendEMailAction", "Send Email...", ""},
    {"ContactsViewAlternateNumbersAction", "View Alternate Numbers...", ""},
    {"ContactsViewMeetingsAction", "View Meetings...", ""},
    {"StatusCallsAction", "Calls...", ""},
    {"StatusMessagesAction", "Messages...", ""},
    {"StatusPresenceAction", "Presence...", ""},
};

// "CallControlHoldWithNotesAction" reads "Hold With Notes".
QString CaptionOf(std::string_view name)
{
    // The table is asked first because the rules below can give other words:
    // "CallControlTransferAction" would come out as "Transfer" instead of "Complete Transfer".
    for (const TActionCaption& c : kCaptions)
        if (name == c.name) return QString::fromUtf8(c.caption);
    // The prefix goes only when something is left after it, so a name that is nothing but a prefix
    // keeps its text.
    std::string base(name);
    for (const char* prefix : {"CallControl", "Contacts"})
        if (base.rfind(prefix, 0) == 0 && base.size() > std::string_view(prefix).size()) base.erase(0, std::string_view(prefix).size());
    // The ending is dropped under the same condition: "ShowParkDevicesPopupMenuItem" becomes
    // "ShowParkDevicesPopup", which the loop below spaces out to "Show Park Devices Popup".
    for (const char* suffix : {"Action", "MenuItem"}) {
        const std::string_view s(suffix);
        if (base.size() > s.size() && base.compare(base.size() - s.size(), s.size(), s) == 0) base.resize(base.size() - s.size());
    }
    std::string caption;
    for (size_t i = 0; i < base.size(); ++i) {
        // A space goes in where a capital follows a character that is not one, so runs of capitals
        // stay together: "RemoveNumberFromBLF1" gives "Remove Number From BLF1", and
        // "INTToggleCallFilterAction" gives "INTToggle Call Filter". The casts are needed because
        // isupper is undefined for negative char values.
        if (i > 0 && std::isupper(static_cast<unsigned char>(base[i])) &&
            !std::isupper(static_cast<unsigned char>(base[i - 1])))
            caption += ' ';
        caption += base[i];
    }
    return QString::fromStdString(caption);
}

TCallObject* LineCall(const TCallListBox& list, int index)
{
    // The index may be a list's "nothing selected" value or lie past the end. Both give null, as
    // does a line that carries no call, so callers have one case to test.
    TBaseCallDisplayObject* line = index >= 0 && index < list.Count() ? list.Line(index) : nullptr;
    return line ? line->Call : nullptr;
}

bool HasSelection(QAbstractItemView* view)
{
    // A view has no selection model until it has been given a model, hence the middle test.
    return view && view->selectionModel() && view->selectionModel()->hasSelection();
}

}  // namespace

// Fills the name table that NamedAction reads, then wires the handlers and finally creates the
// state routines. The order matters: the connections below use the result of NamedAction without a
// null test, so a name wired here must already be a window action or stand in kStateActions.
void TConsoleForm::RegisterNamedActions()
{
    // The search covers the whole object tree below the window, so actions made after this point
    // are not found by name. If two share a name, emplace keeps the first one met.
    for (QAction* a : findChildren<QAction*>())
        if (!a->objectName().isEmpty()) namedActions_.emplace(a->objectName().toStdString(), a);
    for (const char* name : kStateActions) {
        // An action the window already has under this name is kept, so its own text, shortcuts and
        // connections stay in use.
        if (namedActions_.count(name)) continue;
        // The window is the parent and deletes the action; the table holds a plain pointer.
        auto* a = new QAction(CaptionOf(name), this);
        a->setObjectName(name);
        // Starts disabled, so it cannot be triggered before a state routine has decided that it
        // applies.
        a->setEnabled(false);
        // This entry is drawn as a dividing line, yet it can be shown or hidden by name like the
        // others.
        if (std::string_view(name) == "N10") a->setSeparator(true);
        for (const TActionCaption& c : kCaptions)
            if (std::string_view(name) == c.name && *c.hint) a->setToolTip(QString::fromUtf8(c.hint));
        namedActions_.emplace(name, a);
    }
    // Offered by no pop-up: the main menu's call control menu holds them.
    // The retrieve action's caption is the action's own name, as consoles
    // have always shown it.
    {
        auto* retrieveLast = new QAction("RetrieveLastXFerCall", this);
        retrieveLast->setObjectName("RetrieveLastXFerCallAction");
        namedActions_.emplace("RetrieveLastXFerCallAction", retrieveLast);
        // The routines object is looked up at the time of the click, so a click while there is
        // none does nothing.
        QObject::connect(retrieveLast, &QAction::triggered, this, [this] {
            if (consoleRoutines_) consoleRoutines_->HeldCallActions.RetrieveLastXFerCallActionExecute();
        });
        auto* calls = new QMenu("C&all Control", this);
        calls->setObjectName("CallControlMenu");
        // The retract action comes from the loop above, so this menu has to be built after it.
        calls->addActions({retrieveLast, NamedAction("RetractLastPageMsgAction")});
        // Stays null when no top-level menu has exactly this text, ampersand included; insertMenu
        // then puts the new menu at the end of the bar.
        QAction* before = nullptr;
        for (QAction* top : menuBar()->actions())
            if (top->text() == "&Connections") before = top;
        menuBar()->insertMenu(before, calls);
    }
    // Qt ignores setChecked on an action that is not checkable and isChecked stays false, so this
    // must come before any code that reads or sets these four.
    for (const char* name : {"INTToggleCallFilterAction", "EXTToggleCallFilterAction", "INTToggleContactsAction",
                             "EXTToggleContactsAction"})
        NamedAction(name)->setCheckable(true);
    // Kind 0 stands for the internal side and 1 for the external side.
    for (int kind : {0, 1}) {
        // Connected to triggered and not to toggled: setChecked from code emits toggled alone, so
        // the state routines can set the check marks without starting the click handling again.
        QObject::connect(NamedAction(kind == 0 ? "INTToggleContactsAction" : "EXTToggleContactsAction"),
                         &QAction::triggered, this, [this, kind] { SearchFilterSpeedButtonClick(kind); });
        // A call-filter toggle: both states kept, the visible directory
        // switched between the selected call's filter and all contacts.
        QObject::connect(NamedAction(kind == 0 ? "INTToggleCallFilterAction" : "EXTToggleCallFilterAction"),
                         &QAction::triggered, this, [this] {
                             TRegistryObject& s = *ctx_.G_Operator_Registry;
                             // Both marks are stored whichever of the two was clicked, so the
                             // registry matches the buttons even when the return below is taken.
                             s.INTFilterOn = NamedAction("INTToggleCallFilterAction")->isChecked();
                             s.EXTFilterOn = NamedAction("EXTToggleCallFilterAction")->isChecked();
                             GP_SetFilterButtonStates();
                             if (!s.DisplayCallFilterBusyLamp || !directoryPanels_ || !callPanels_) return;
                             // The list with the keyboard focus decides whose selected call is
                             // used. Any focus other than the queued or held list falls back to
                             // the current calls.
                             TQtCallListBox& box = CallList->hasFocus()         ? callPanels_->QueuedBox()
                                                   : HoldQueueList->hasFocus() ? callPanels_->HeldBox()
                                                                               : callPanels_->CurrentBox();
                             const int line = box.Selected();
                             const TBaseCallDisplayObject* shown =
                                 line >= 0 && line < box.Count() ? box.Line(line) : nullptr;
                             // Without a valid selected line the panels get a null call. The
                             // second argument tells them whether the internal panel is the one on
                             // show.
                             directoryPanels_->ToggleDirectoryGroups(shown ? shown->Call : nullptr,
                                                                     !InternalExtensionsPanel->isHidden());
                         });
    }
    QObject::connect(NamedAction("RetractLastPageMsgAction"), &QAction::triggered, this, [this] {
        if (consoleRoutines_) consoleRoutines_->HeldCallActions.RetractLastPageMsgActionExecute();
    });
    QObject::connect(NamedAction("RemoveNumberFromBLF1"), &QAction::triggered, this, [this] {
        // Passes the click on to the action last named through SetRemoveNumberFromBLFAction. Its
        // enabled state is tested again because it may have changed since it was copied to the
        // menu item.
        if (removeNumberTarget_ && removeNumberTarget_->isEnabled()) removeNumberTarget_->trigger();
    });
    const std::pair<const char*, int> statusPages[] = {
        {"StatusCallsAction", TStatusForm::pgCalls},
        {"StatusMessagesAction", TStatusForm::pgMessages},
        {"StatusPresenceAction", TStatusForm::pgPresence},
    };
    // The capture is written as page = page because C++17 does not let a lambda capture a
    // structured binding by its plain name.
    for (const auto& [name, page] : statusPages)
        QObject::connect(NamedAction(name), &QAction::triggered, this,
                         [this, page = page] { directoryActions_->StatusActionExecute(page); });
    const std::pair<const char*, void (TDirectoryPaneActions::*)()> contactHandlers[] = {
        {"ContactsPropertiesAction", &TDirectoryPaneActions::ContactsPropertiesActionExecute},
        {"ContactsSendEMailAction", &TDirectoryPaneActions::ContactsSendEMailActionExecute},
        {"ContactsViewAlternateNumbersAction", &TDirectoryPaneActions::ContactsViewAlternateNumbersActionExecute},
        {"ContactsViewMeetingsAction", &TDirectoryPaneActions::ContactsViewMeetingsActionExecute},
    };
    // One connection serves all four rows: the member pointer is applied to the directoryActions_
    // object that exists when the click comes.
    for (const auto& [name, handler] : contactHandlers)
        QObject::connect(NamedAction(name), &QAction::triggered, this,
                         [this, handler = handler] { (directoryActions_.get()->*handler)(); });
    // The directory lists' pop-up menu, prepared for the list it opens on.
    for (TEnhancedColumnsListView* view : {InternalDirectoryListView, ExternalDirectoryListView}) {
        // Without this policy Qt does not emit customContextMenuRequested.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // For a scrolling view the position is given in viewport coordinates, so it is mapped
        // through the viewport; mapping it through the view would shift the menu by the header's
        // height. A null menu means nothing is opened.
        QObject::connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            if (QMenu* menu = directoryActions_->PrepareDirectoryMenu(view == ExternalDirectoryListView))
                menu->exec(view->viewport()->mapToGlobal(at));
        });
    }
    // Created last, when the names can be looked up. Until then the GP_ state methods below return
    // without doing anything, so early calls to them are harmless.
    actionStates_ = std::make_unique<TActionStates>(ctx_, *this);
}

// Ties selection changes to the state routine that depends on them. To be called once, after the
// views have their models: a second call would run the routines twice for one change. The handles
// are kept because a lambda connection can be cut singly only through its handle.
void TConsoleForm::ConnectActionStates()
{
    for (QListWidget* list : {CurrentCallList, HoldQueueList, ParkedDevicesList, CallList})
        stateConnections_.push_back(
            QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] { GP_SetupToolButtonState(); }));

    stateConnections_.push_back(QObject::connect(SpeedDialListBox, &QListWidget::itemSelectionChanged, this,
                                                 [this] { GP_SetSpeedDialMenuStatus(); }));
    // These views report selection through their selection model, which Qt replaces when a new
    // model is set; a connection made here belongs to the model in place now.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(InternalDirectoryListView),
                                    static_cast<QAbstractItemView*>(ExternalDirectoryListView)}) {
        if (!view->selectionModel()) continue;
        stateConnections_.push_back(QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                                                     this, [this] { GP_SetDirectoryMenuStatus(); }));
    }
}

void TConsoleForm::RefreshDependentStates(TCallObject*)
{
    // Queued calls may be answered only while there is no current call. With one line in the
    // current list both queue actions go off, however many calls are waiting.
    const bool idle = CurrentCallList->count() == 0;
    SetEnabled("QueuedCallsAnswerNextAction", idle && callPanels_->HasQueuedCalls());
    TQtCallListBox& queued = callPanels_->QueuedBox();
    // A forced delivery (ACD-type) call comes to the operator by itself and
    // is never taken by hand.
    const TCallObject* selected = LineCall(queued, queued.Selected());
    // The null test comes before the type test because nothing may be selected in the queue. A
    // selected call of type 11 leaves this action off even when the operator is idle.
    SetEnabled("QueueCallsAnswerAction", idle && selected && selected->QueueLocationType != 11);
    // While the selected current call is being recorded the Record action
    // stays disabled and flashes (run after the call actions are set).
    if (consoleRoutines_) consoleRoutines_->Recording.ProcessCallRecordingState();
}

// Gives null when there is no operator object or when it is of another kind than the server link,
// so callers must test the result.
TICDAgent* TConsoleForm::Agent() const
{
    auto* link = dynamic_cast<TAgentServerLink*>(G_OperatorOBJ.get());
    return link ? &link->Agent() : nullptr;
}

// An unknown name gives null instead of an error. The accessors below rely on this: reading an
// unknown action gives false, and setting one does nothing.
QAction* TConsoleForm::NamedAction(std::string_view name) const
{
    auto it = namedActions_.find(name);
    return it == namedActions_.end() ? nullptr : it->second;
}

bool TConsoleForm::Enabled(std::string_view action) const
{
    QAction* a = NamedAction(action);
    return a && a->isEnabled();
}

void TConsoleForm::SetEnabled(std::string_view action, bool enabled)
{
    if (QAction* a = NamedAction(action)) a->setEnabled(enabled);
}

// Tells whether the action is allowed to appear in menus and toolbars, not whether it can be seen
// on screen at this moment.
bool TConsoleForm::Visible(std::string_view action) const
{
    QAction* a = NamedAction(action);
    return a && a->isVisible();
}

void TConsoleForm::SetVisible(std::string_view action, bool visible)
{
    if (QAction* a = NamedAction(action)) a->setVisible(visible);
}

// Has an effect on checkable actions only, and does not emit triggered, so the click handlers do
// not run.
void TConsoleForm::SetChecked(std::string_view action, bool checked)
{
    if (QAction* a = NamedAction(action)) a->setChecked(checked);
}

// An empty hint brings back the tooltip Qt makes from the action's text.
void TConsoleForm::SetHint(std::string_view action, const std::string& hint)
{
    if (QAction* a = NamedAction(action)) a->setToolTip(QString::fromStdString(hint));
}

// Makes the shared menu item stand in for the named action by copying its text and enabled state
// once. Later changes to that action are not followed until this is called again.
void TConsoleForm::SetRemoveNumberFromBLFAction(std::string_view action)
{
    QAction* item = NamedAction("RemoveNumberFromBLF1");
    // Stored before the test below, so an unknown name also clears the old target: the item keeps
    // its former text, but a click on it does nothing.
    removeNumberTarget_ = NamedAction(action);
    if (!item || !removeNumberTarget_) return;
    item->setText(removeNumberTarget_->text());
    item->setEnabled(removeNumberTarget_->isEnabled());
}

// Collects what the state routines decide on, in one pass. Where a source such as the panels or
// the environment does not exist yet, its fields keep their defaults. Calls and devices are held
// as pointers to the live objects, so take a new snapshot after the lists change instead of
// keeping an old one.
TActionInputs TConsoleForm::Inputs() const
{
    TActionInputs in;
    in.LoggedOn = LoggedIn();
    // This is the window's own focus child, which Qt remembers while another window is active, so
    // the active list is still known with a dialog in front. Focus on any other control leaves
    // Active at its default.
    const QWidget* focus = focusWidget();
    if (focus == CurrentCallList) in.Active = TActiveControl::acCurrentCallList;
    else if (focus == HoldQueueList) in.Active = TActiveControl::acHoldQueueList;
    else if (focus == ParkedDevicesList) in.Active = TActiveControl::acParkedDevicesList;
    else if (focus == InternalDialingBox) in.Active = TActiveControl::acDialingBox;
    if (callPanels_) {
        TQtCallListBox& current = callPanels_->CurrentBox();
        // Lines without a call are added as null, so that positions here match the list. With
        // three lines of which the second has no call, SelectedCurrent 2 still finds the third.
        for (int i = 0; i < current.Count(); ++i) in.CurrentCalls.push_back(LineCall(current, i));
        in.SelectedCurrent = current.Selected();
        TQtCallListBox& held = callPanels_->HeldBox();
        in.HeldCount = held.Count();
        in.SelectedHeldCall = LineCall(held, held.Selected());
    }
    // Qt keeps a current item even after it has been deselected, so both tests are needed. The
    // pointer travels as void*, so whoever fills this list must store a TParkDevice pointer in
    // that role.
    if (QListWidgetItem* item = ParkedDevicesList->currentItem(); item && item->isSelected())
        in.SelectedParkDevice = static_cast<TParkDevice*>(item->data(Qt::UserRole).value<void*>());
    in.DialingBox = InternalDialingBox->text().toStdString();
    // isHidden looks at the panel's own state, so a panel on show still counts as visible while
    // the main window itself is hidden.
    in.InternalDirectoryVisible = !InternalExtensionsPanel->isHidden();
    in.ExternalDirectoryVisible = !ExternalExtensionsPanel->isHidden();
    in.InternalHasSelection = HasSelection(InternalDirectoryListView);
    in.ExternalHasSelection = HasSelection(ExternalDirectoryListView);
    if (QListWidgetItem* item = SpeedDialListBox->currentItem(); item && item->isSelected()) {
        // Kept apart from the number, so that a selected entry with an empty number can be told
        // from no selection.
        in.SpeedDialSelected = true;
        in.SpeedDialNumber = item->data(Qt::UserRole + 1).toString().toStdString();
    }
    in.DirGroupsLoaded = download_ && download_->Flags.DirGroupsLoaded;
    if (consoleRoutines_) {
        in.TransferObj = consoleRoutines_->CallEvents.G_TransferObj;
        in.BusyTransferObj = consoleRoutines_->CallEvents.G_BusyTransferObj;
    }
    if (environment_) {
        in.RecordingAvailable = environment_->IsRecordAvailable();
        in.PresenceAvailable = environment_->IsPresenceAvailable();
        in.CanDeleteInternalContacts = environment_->CanDeleteInternalContacts();
        in.CanDeleteExternalContacts = environment_->CanDeleteExternalContacts();
    }
    if (ctx_.Session) in.ClientReference = ctx_.Session->ClientReference();
    return in;
}

// Gathers what the state routines need to know about one directory entry. Although const, it can
// make the panels load the contact's alternates, so it may cost more than a plain read. An entry
// without a contact keeps the defaults for the contact facts.
TDirectoryEntryFacts TConsoleForm::EntryFacts(const TCustomDisplayObject& entry) const
{
    const TStringConstants& t = ctx_.Texts;
    // The device words its state with these texts, and an entry without a device gets the same
    // strDS_ONHOOK text, so the two compare as equal.
    TInternalDevice::TStatusTexts texts;
    texts.OnHook = t.strDS_ONHOOK;
    texts.DoNotDisturb = t.strDO_NOT_DISTURB_CAPTION;
    texts.Diverted = t.strDS_DIVERTED;
    texts.Campon = t.strCAMPON_TEXT;
    texts.OffHook = t.strOFFHOOK_CAPTION;
    texts.Ringing = t.strDS_RINGING;
    texts.Talking = t.strDS_TALKING;
    TDirectoryEntryFacts facts;
    facts.Number = entry.Number;
    facts.NumberType = entry.NumberType;
    facts.Device = entry.GetDevice();
    // An entry without a busy lamp counts as on hook: it can be called.
    facts.DeviceStateText = facts.Device ? facts.Device->GetStatusText(texts) : t.strDS_ONHOOK;
    if (const TContactRepository* contact = entry.Repository) {
        facts.InternalContact = contact->ContactType == 1;
        facts.EMail = contact->EMail;
        // A database contact's assistant and alternates count once read.
        if (directoryPanels_) directoryPanels_->LoadDatabaseAlternates(entry.Repository);
        facts.NumberCount = contact->PhoneList.Count();
        // True for two or more numbers, or for a single number with alternates; one number and no
        // alternates gives false.
        facts.HasOtherNumbers = facts.NumberCount > 1 || contact->HasAlternates();
        facts.HasMeeting = contact->Profile && !contact->Profile->Meetings.empty();
        // An outside source may make the contact, or the number's kind, read-only.
        facts.ReadOnlyContact = contact->IsSourceReadOnly();
        // Separate from the contact's flag: a contact may be open to changes while the property
        // holding this kind of number is not.
        facts.ReadOnlyNumber = contact->IsPropertyReadOnly(NumberTypePropertyName(entry.NumberType));
    }
    return facts;
}

// A null argument means "use the directory's present selection"; callers that already know the
// entry pass it in.
void TConsoleForm::SetupToolButtonState(TCustomDisplayObject* selected)
{
    if (!actionStates_) return;
    if (!selected) selected = GP_SelectedDisplayObject();
    if (selected) {
        // The facts live on the stack and are passed by address, so the state routine must not
        // keep the pointer after it returns.
        const TDirectoryEntryFacts facts = EntryFacts(*selected);
        actionStates_->GP_SetupToolButtonState(&facts);
    } else {
        // With no entry selected the routine still runs, so that actions set for an earlier
        // selection are worked out anew.
        actionStates_->GP_SetupToolButtonState(nullptr);
    }
}

// The form without an argument, used by the call list signals, which have no directory entry to
// hand over.
void TConsoleForm::GP_SetupToolButtonState()
{
    SetupToolButtonState(nullptr);
}

// Chooses the entry and gathers its facts as SetupToolButtonState does, but runs the directory
// menu routine instead of the toolbar one.
void TConsoleForm::GP_SetDirectoryMenuStatus(TCustomDisplayObject* selected)
{
    if (!actionStates_) return;
    if (!selected) selected = GP_SelectedDisplayObject();
    if (selected) {
        const TDirectoryEntryFacts facts = EntryFacts(*selected);
        actionStates_->GP_SetDirectoryMenuStatus(&facts);
    } else {
        actionStates_->GP_SetDirectoryMenuStatus(nullptr);
    }
}

void TConsoleForm::GP_SetSpeedDialMenuStatus()
{
    if (actionStates_) actionStates_->GP_SetSpeedDialMenuStatus();
}

void TConsoleForm::SearchFilterSpeedButtonClick(int kind)
{
    if (directoryPanels_) {
        // The panels get the clicked side together with both check marks, which already hold their
        // new values because Qt switches the mark before it emits triggered.
        directoryPanels_->SearchFilterSpeedButtonClick(kind, NamedAction("INTToggleContactsAction")->isChecked(),
                                                       NamedAction("EXTToggleContactsAction")->isChecked());
    }
    // Runs after the panels have handled the click, and also when there are no panels, so the
    // buttons are brought up to date either way.
    GP_SetFilterButtonStates();
}

void TConsoleForm::GP_SetFilterButtonStates()
{
    if (actionStates_) actionStates_->GP_SetFilterButtonStates();
}

}  // namespace console
