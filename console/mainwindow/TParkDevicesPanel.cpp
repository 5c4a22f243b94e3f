/*
 * Fills and paints the list of park devices and parks the selected current call, on the selected
 * device when that is free. The list shows either the full device list or, through current_, the
 * devices of the resource group of one call; a null current_ stands for the full list. Refills go
 * through PopulateParkDeviceList, which applies the checked view. The lines hold plain device
 * pointers, so RemoveDeviceLine or ClearDown has to run before a device is deleted. The actions
 * and the drop end in PerformPark.
 */
#include "console/mainwindow/TParkDevicesPanel.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/events/CallControl.h"
#include "console/events/CallLists.h"
#include "console/events/DeviceLoading.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/mainwindow/TScreenOutput.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr int kPagingCall = 4;  // a page message's line
// Compared with TParkDevice::State; the views "Available", "In use by me" and "In use by
// colleague" select one value each.
constexpr int kAvailable = 1, kMine = 2, kColleague = 3;


// The pointer was put under Qt::UserRole by PopulateParkDeviceList as a void*, and must be read
// back as the same type. The line does not own the device.
TParkDevice* DeviceOf(const QListWidgetItem* item)
{
    return item ? static_cast<TParkDevice*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

// The call of the selected line of a call list, none without one.
TCallObject* SelectedCall(TQtCallListBox& box, bool focused)
{
    QListWidget* list = box.Widget();
    // A list widget can have a current item that is not selected, so both are checked. With
    // focused set, the list must also hold the keyboard focus.
    if ((focused && !list->hasFocus()) || !list->currentItem() || !list->currentItem()->isSelected()) return nullptr;
    const int line = box.Selected();
    TBaseCallDisplayObject* shown = line >= 0 && line < box.Count() ? box.Line(line) : nullptr;
    return shown ? shown->Call : nullptr;
}

}  // namespace

// Draws a new picture at each call, so a change of state needs no cached picture to be renewed.
// Picture values without a case of their own keep the green of a free device.
QPixmap ParkPicture(TParkPicture picture)
{
    QPixmap pixmap(16, 16);
    // The pixels of a new pixmap are undefined until they are filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    // A "P" on green (free), blue (mine), orange (a colleague's); grey
    // and crossed out when the device is out of service.
    QColor colour = QColor(0, 160, 0);
    if (picture == ppState2) colour = QColor(0, 90, 200);
    if (picture == ppState3) colour = QColor(230, 130, 0);
    if (picture == ppUnavailable) colour = Qt::gray;
    p.setBrush(colour);
    // The circle runs from 1 to 15 and its outline is one pixel wide, half of it outside, so it
    // reaches from 0.5 to 15.5 and is not cut off by the 16 pixel picture.
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(10);
    p.setFont(font);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "P");
    if (picture == ppUnavailable) {
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(3, 3, 13, 13);
    }
    return pixmap;
}

// Paints the whole line without the base class: the fill, the state's picture and the shortened
// text. A line without a device gets just its background.
void TParkDeviceDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TParkDevice* device = static_cast<const TParkDevice*>(index.data(Qt::UserRole).value<void*>());
    const QRect r = option.rect;
    p->save();
    // A selected line takes the button colour instead of the highlight, so the same text colour
    // serves both states.
    p->fillRect(r, (option.state & QStyle::State_Selected) ? option.palette.button() : option.palette.base());
    p->setPen(option.palette.color(QPalette::WindowText));
    if (device) {
        const QPixmap picture = ParkPicture(device->GetBitmap());
        const int x = r.left() == 0 ? 2 : r.left() + 16;
        p->drawPixmap(x, r.top() + (r.height() - picture.height()) / 2, picture);
        // In a line from 0 to 199 the picture starts at 2 and is 16 wide, so the text starts at 22
        // with a width of 199 - 2 - 16 - 4 = 177 and ends at 198.
        const QRect text(x + picture.width() + 4, r.top(), r.right() - x - picture.width() - 4, r.height());
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    option.fontMetrics.elidedText(Q(Trim(device->GetDisplayText())), Qt::ElideRight, text.width()));
    }
    p->restore();
}

// Builds the actions, the fields above the list and the pop-up menu around widgets of the form,
// which must exist already. The actions and the menu are children of the form and are deleted with
// it. The connections capture this panel but have the form as their context, so the panel must
// live as long as these signals can arrive.
TParkDevicesPanel::TParkDevicesPanel(TConsoleForm& form) : form_(form), ctx_(form.Context())
{
    QListWidget* list = form_.ParkedDevicesList;
    list->setItemDelegate(new TParkDeviceDelegate(list));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMouseTracking(true);

    CallControlParkAction = new QAction("Park Call", &form_);
    CallControlParkAction->setObjectName("CallControlParkAction");
    PersonalCallParkAction = new QAction("Personal Call Park", &form_);
    PersonalCallParkAction->setObjectName("PersonalCallParkAction");
    // Starts disabled, and PerformPark refuses a personal park as long as it stays so.
    PersonalCallParkAction->setEnabled(false);
    QObject::connect(CallControlParkAction, &QAction::triggered, &form_, [this] { PerformPark(false); });
    QObject::connect(PersonalCallParkAction, &QAction::triggered, &form_, [this] { PerformPark(true); });

    // The four views, one checked at a time ("All" at start).
    auto* views = new QActionGroup(&form_);
    views->setExclusive(true);
    // For each view: object name, label, tool tip. The order matters, because
    // PopulateParkDeviceList tells the views apart by their index.
    const char* views4[4][3] = {{"CallParkViewAllAction", "All", "Show all park devices"},
                                {"CallParkViewAvailableAction", "Available", "Show available park devices"},
                                {"CallParkViewMyAction", "In use by me", "Show my park devices"},
                                {"CallParkViewColleagueAction", "In use by colleague", "Show colleagues park devices"}};
    for (size_t i = 0; i < CallParkViewActions.size(); ++i) {
        QAction* view = CallParkViewActions[i] = new QAction(views4[i][1], &form_);
        view->setObjectName(views4[i][0]);
        view->setCheckable(true);
        view->setToolTip(views4[i][2]);
        views->addAction(view);
        // The triggered signal comes from the operator's choice and not from setChecked, so
        // checking "All" below does not fill the list during construction.
        QObject::connect(view, &QAction::triggered, &form_, [this] { CallParkViewActionExecute(); });
    }
    CallParkViewActions[0]->setChecked(true);

    // Above the list: the last park and the call last parked for someone;
    // below it the views.
    auto* fields = new QWidget(form_.ParkDevicesPanel);
    fields->setObjectName("ParkDevicesButtonsPanel");
    auto* grid = new QVBoxLayout(fields);
    grid->setContentsMargins(2, 2, 2, 2);
    QLabel* caption = nullptr;
    // Makes one line of label and read-only field. The label is left in caption, since the
    // function returns the field.
    auto row = [&](const char* label, const char* name) {
        auto* line = new QHBoxLayout;
        caption = new QLabel(label, fields);
        line->addWidget(caption);
        auto* edit = new QLineEdit(fields);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        line->addWidget(edit, 1);
        grid->addLayout(line);
        return edit;
    };
    txtLastparkLocation = row("Last call parked at: ", "txtLastparkLocation");
    // Has to be taken before the next row() call, which puts its own label into caption.
    LastParkLocationLabel = caption;
    LastCallParkedForEdit = row("Parked For:", "LastCallParkedForEdit");
    CallParkActionToolBar = new QToolBar(fields);
    CallParkActionToolBar->setObjectName("CallParkActionToolBar");
    CallParkActionToolBar->addActions(
        {CallParkViewActions[0], CallParkViewActions[1], CallParkViewActions[2], CallParkViewActions[3]});
    grid->addWidget(CallParkActionToolBar);
    // Index 0 places the fields ahead of what the panel's layout already holds.
    if (auto* layout = qobject_cast<QVBoxLayout*>(form_.ParkDevicesPanel->layout())) layout->insertWidget(0, fields);

    // The pop-up menu: park, retrieve and the views.
    ShowDevicesMenu = new QMenu("Show Devices", &form_);
    ShowDevicesMenu->menuAction()->setObjectName("ShowParkDevicesPopupMenuItem");
    for (QAction* view : CallParkViewActions) ShowDevicesMenu->addAction(view);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, &form_, [this, list](const QPoint& at) {
        // Brings the actions' enabled state up to date with the selection before the menu shows
        // them.
        form_.GP_SetupToolButtonState();
        QMenu menu(list);
        menu.addAction(CallControlParkAction);
        if (QAction* retrieve = form_.NamedAction("CallControlRetrieveAction")) menu.addAction(retrieve);
        // The submenu stays owned by the form, so it outlives this menu, which ends with the
        // function.
        menu.addMenu(ShowDevicesMenu);
        // A scroll area reports the position in its viewport's coordinates, hence the mapping from
        // the viewport and not from the list.
        menu.exec(list->viewport()->mapToGlobal(at));
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &form_, [this] { ParkedDevicesListDblClick(); });
    QObject::connect(list, &QListWidget::itemClicked, &form_, [this] { form_.GP_SetupToolButtonState(); });
}

TParkDevicesPanel::~TParkDevicesPanel() = default;

void TParkDevicesPanel::Log(const std::string& routine, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted(routine) + "," + fields);
}

void TParkDevicesPanel::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(routine) + "," + Quoted(e.what()));
}

TCallParkDeviceList& TParkDevicesPanel::FullList() { return form_.CallPanels().Lists().CallParkDevices; }

// Null when the device lists are not there or the reference is unknown. The group stays owned by
// the device lists.
TICDResourceGroup* TParkDevicesPanel::ResourceGroup(const std::string& reference) const
{
    TDeviceLists* lists = form_.DeviceLists();
    if (!lists) return nullptr;
    const auto it = lists->ResourceGroups.find(reference);
    return it == lists->ResourceGroups.end() ? nullptr : it->second.get();
}

TParkDevice* TParkDevicesPanel::Selected() const
{
    QListWidgetItem* item = form_.ParkedDevicesList->currentItem();
    return item && item->isSelected() ? DeviceOf(item) : nullptr;
}

// A change of view keeps the call's own list when one is on show.
void TParkDevicesPanel::CallParkViewActionExecute()
{
    PopulateParkDeviceList(current_ ? *current_ : FullList());
}

// Refills the list for the checked view. "In use by me" and "In use by colleague" search the full
// list whatever list is passed; "All" and "Available" use the list passed. When only call-related
// devices are to be shown and the full list is passed, these two views leave the box empty, as no
// call has narrowed the choice.
void TParkDevicesPanel::PopulateParkDeviceList(TCallParkDeviceList& list)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || !s->AllowCallParking) return;
        QListWidget* box = form_.ParkedDevicesList;
        // Remembered before clear() deletes the lines, so the same device can be selected again.
        // The pointer is compared and not read through.
        const TParkDevice* selected = Selected();
        box->setUpdatesEnabled(false);
        box->clear();
        TCallParkDeviceList& full = FullList();
        auto add = [&](TParkDevice* device) {
            auto* item = new QListWidgetItem(Q(device->GetDeviceNumber()), box);
            item->setData(Qt::UserRole, QVariant::fromValue<void*>(device));
            // A parked call's details show over a device in use.
            if (device->ParkedCall && device->State != kAvailable) item->setToolTip(Q(device->GetHintText(ctx_.Texts)));
            if (device == selected) {
                box->setCurrentItem(item);
                item->setSelected(true);
            }
        };
        const auto& views = CallParkViewActions;
        if (views[2]->isChecked() || views[3]->isChecked()) {
            // The views exclude each other, so if it is not the operator's own view it is the
            // colleagues'.
            const int state = views[2]->isChecked() ? kMine : kColleague;
            for (int i = 0; i < full.Count(); ++i)
                if (full.GetObject(i)->State == state) add(full.GetObject(i));
        } else if (!s->OnlyShowCallRelatedParkDevices || &list != &full) {
            const bool available = views[1]->isChecked();
            for (int i = 0; i < list.Count(); ++i)
                if (!available || list.GetObject(i)->State == kAvailable) add(list.GetObject(i));
        }
        box->setUpdatesEnabled(true);
        // The refill may have lost the selection, on which the buttons depend.
        form_.GP_SetupToolButtonState();
    } catch (const std::exception& e) {
        // Painting must be switched on again here too, or the list would stay frozen after a
        // failure.
        form_.ParkedDevicesList->setUpdatesEnabled(true);
        Exception("TConsoleForm.PopulateParkDeviceList", e);
    }
}

// Narrows the list to the park devices of the call's resource group, if either call-related
// setting is on. No call, or a call whose group is unknown, leads back to the full list.
void TParkDevicesPanel::GP_ProcessCallParkDisplay(TCallObject* call)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || !s->AllowCallParking || !(s->OnlyShowCallRelatedParkDevices || s->DisplayCallRelatedParkDevices))
            return;
        TCallParkDeviceList* wanted = nullptr;
        if (call) {
            if (TICDResourceGroup* group = ResourceGroup(call->ResourceGroup)) wanted = &group->ParkDevices;
        }
        // Nothing is refilled when both list and call are the same. A second call of the same
        // group has the same list but another Call, so it passes on and is recorded as the new
        // owner.
        if (wanted == current_ && (!wanted || wanted->Call == call)) return;
        current_ = wanted;
        if (current_) current_->Call = call;
        PopulateParkDeviceList(current_ ? *current_ : FullList());
    } catch (const std::exception& e) {
        Exception("GP_ProcessCallParkDisplay", e);
    }
}

// Goes back to the full list, but for the call that narrowed it: if the list is on show for one
// call, the reset for another changes nothing. A null call resets it whatever the owner.
void TParkDevicesPanel::GP_ResetCallParkDisplay(TCallObject* call)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || !s->AllowCallParking || !(s->OnlyShowCallRelatedParkDevices || s->DisplayCallRelatedParkDevices))
            return;
        if (!current_ || (call && current_->Call != call)) return;
        current_->Call = nullptr;
        current_ = nullptr;
        PopulateParkDeviceList(FullList());
    } catch (const std::exception& e) {
        Exception("GP_ResetCallParkDisplay", e);
    }
}

void TParkDevicesPanel::SetLastCallParkedForEdit(const std::string& text) { LastCallParkedForEdit->setText(Q(text)); }

void TParkDevicesPanel::SetLastParkLocation(const std::string& text) { txtLastparkLocation->setText(Q(text)); }

// Tells whether a call dragged over this row could be dropped there. It also moves the selection
// to the device under the pointer, which the drop later relies on.
bool TParkDevicesPanel::ParkedDevicesListDragOver(QWidget* source, int row, bool ctrl)
{
    try {
        if (source != form_.CurrentCallList) return false;
        const TCallObject* call = SelectedCall(form_.CallPanels().CurrentBox(), false);
        if (!call || call->CallInstance == kPagingCall) return false;
        QListWidget* box = form_.ParkedDevicesList;
        // Below the last line there is no item, and the earlier selection stays.
        if (QListWidgetItem* under = box->item(row)) {
            box->setCurrentItem(under);
            under->setSelected(true);
        }
        const TParkDevice* device = Selected();
        if (!device || device->State != kAvailable || !device->Device || !device->Device->InService2) return false;
        // The selection may just have moved, so the actions are refreshed before their enabled
        // state is read.
        form_.GP_SetupToolButtonState();
        const bool park = CallControlParkAction->isEnabled();
        const bool personal = PersonalCallParkAction->isEnabled();
        const bool oneKey = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->OneKeyPersonalCallPark;
        // An enabled personal park accepts the drop with or without Ctrl. With just the plain park
        // enabled, the one-key setting decides: when it is on Ctrl is needed, when it is off Ctrl
        // must not be held.
        if (ctrl) return ((park || personal) && oneKey) || personal;
        return personal || (!oneKey && park);
    } catch (const std::exception& e) {
        Exception("TConsoleForm.ParkedDevicesListDragOver", e);
        return false;
    }
}

void TParkDevicesPanel::ParkedDevicesListDragDrop(QWidget* source, int row)
{
    try {
        if (source != form_.CurrentCallList || !Selected()) return;
        // The drop counts only on the line that is current, the one the drag over selected.
        if (form_.ParkedDevicesList->item(row) != form_.ParkedDevicesList->currentItem()) return;
        if (!SelectedCall(form_.CallPanels().CurrentBox(), false)) return;
        // The actions lead to PerformPark; trigger() does nothing on an action that has been
        // disabled.
        const bool oneKey = ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->OneKeyPersonalCallPark;
        (oneKey ? PersonalCallParkAction : CallControlParkAction)->trigger();
    } catch (const std::exception& e) {
        Exception("TConsoleForm.ParkedDevicesListDragDrop", e);
    }
}

// A double click does the same as Return in the list.
void TParkDevicesPanel::ParkedDevicesListDblClick()
{
    form_.KeyCommands().KP_ProcessParkListCharKey(VK_RETURN, nullptr);
}

// Parks the selected current call. The person it is parked for comes from the selected directory
// entry or, without one, from what the call already carries. Missing settings or routines end it
// silently; a disabled personal park or a missing call is logged.
void TParkDevicesPanel::PerformPark(bool personal)
{
    const std::string routine = "TConsoleForm.PerformPark";
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || !s->AllowCallParking || !form_.ConsoleRoutines()) return;
        if (personal && !PersonalCallParkAction->isEnabled()) {
            Log(routine, Quoted("Personal Park not enabled"));
            return;
        }
        TCallObject* call = form_.CallListsController().SelectedCurrentCall();
        if (!call) {
            Log(routine, Quoted("No call object available"));
            return;
        }
        // Name, number and contact as for Hold: the selected entry's.
        std::string ext = call->CallForExt;
        std::string name = call->CallForName;
        TParkRequest request;
        // The entry's number and name replace the call's. The contact reference is added only if
        // the entry has a repository record, and is then stored in the call as well.
        if (TCustomDisplayObject* entry = form_.GP_SelectedDisplayObject()) {
            ext = entry->Number;
            name = entry->GetFullName();
            if (entry->Repository) {
                request.ParkForRef = entry->Repository->ContactRef;
                form_.AssignContactRefToCallObject(call, entry->Repository, ext);
            }
        }
        // The selected park device, when it is free.
        if (const TParkDevice* device = Selected(); device && device->State == kAvailable) {
            // A device in use, or none selected, leaves the request without a device number and
            // resource group.
            request.Device = device->GetDeviceNumber();
            if (device->Device) request.ResourceGroup = device->Device->ResourceGroupRef;
        }
        form_.ConsoleRoutines()->Messages.Commands.CC_ParkCall(ext, name, call, personal, false, request);
    } catch (const std::exception& e) {
        Exception(routine.c_str(), e);
    }
}

// Looks at the current, held and queued lists in this order. One widget at a time has the keyboard
// focus, so at most one list can answer; null when the focus is elsewhere or its line is not
// selected.
TCallObject* TParkDevicesPanel::FocusedCall() const
{
    TCallListPanels& panels = form_.CallPanels();
    for (TQtCallListBox* box : {&panels.CurrentBox(), &panels.HeldBox(), &panels.QueuedBox()})
        if (TCallObject* call = SelectedCall(*box, true)) return call;
    return nullptr;
}

// The loader's callbacks capture this panel, so the loader must not call them once the panel is
// gone.
void TParkDevicesPanel::Bind(TDeviceLoader& loader)
{
    loader.RefreshParkDevicesListbox = [this] { RefreshParkDevicesListbox(); };
    loader.RemoveParkDeviceLine = [this](const TParkDevice* device) { RemoveDeviceLine(device); };
}

// In the call-related mode the devices follow the call selected in the focused list; otherwise the
// full list is shown again with the checked view.
void TParkDevicesPanel::RefreshParkDevicesListbox()
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (!s || !s->AllowCallParking) return;
    if (s->OnlyShowCallRelatedParkDevices)
        GP_ProcessCallParkDisplay(FocusedCall());
    else
        PopulateParkDeviceList(FullList());
}

// Empties the fields and the list. It must run before the devices are deleted, because the lines
// still point to them.
void TParkDevicesPanel::ClearDown()
{
    txtLastparkLocation->clear();
    LastCallParkedForEdit->clear();
    QListWidget* box = form_.ParkedDevicesList;
    box->setUpdatesEnabled(false);
    box->clear();
    box->setUpdatesEnabled(true);
    // It is one of the resource groups' lists, which go next.
    current_ = nullptr;
}

// Puts the park button that fits the setting on the toolbars. With oneKey the personal action
// replaces the plain one, without it the other way round.
void TParkDevicesPanel::SetupCallParkType(bool oneKey)
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (!s || !s->AllowCallParking) return;
    QToolBar* bar = form_.CallControlActionToolBar;
    // Repainting restarts whatever happens.
    const TScreenOutputPause pause(ctx_, bar);
    const std::string tag = Quoted("GP_SetupCallParkType");
    try {
        QAction* from = oneKey ? CallControlParkAction : PersonalCallParkAction;
        QAction* to = oneKey ? PersonalCallParkAction : CallControlParkAction;
        const std::string text = oneKey ? "One Key Personal Call Park" : "Default Call Park";
        // The park button takes the other park action's place on a toolbar.
        const auto swap = [&](QToolBar* toolbar, const std::string& fields) {
            GP_WriteLog(ctx_, fields + "," + Quoted(text));
            // A toolbar that already has the wanted action, or lacks the one to replace, is left
            // as it is, so a repeated call changes nothing.
            if (toolbar && from && to && toolbar->actions().contains(from) && !toolbar->actions().contains(to)) {
                // Inserted first, as the old action marks the position; once it was removed the
                // place would be lost.
                toolbar->insertAction(from, to);
                toolbar->removeAction(from);
                GP_WriteLog(ctx_, fields + "," + Quoted(text + " - SUCCESS"));
            }
        };
        swap(bar, tag);
        // The presence warning form has a toolbar of its own, which must show the same park button
        // while that form exists.
        if (form_.PresenceSetWarningForm)
            swap(form_.PresenceSetWarningForm->CallControlActionToolBar(), tag + "," + Quoted("G_PresenceSetWarningForm"));
        form_.GP_SetupToolButtonState();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, tag + "," + Quoted(e.what()));
    }
}

void TParkDevicesPanel::RemoveDeviceLine(const TParkDevice* device)
{
    QListWidget* list = form_.ParkedDevicesList;
    // Runs from the end, since taking a line out moves the later ones up. takeItem() hands the
    // line over to the caller, who has to delete it. The device is compared by address and not
    // read.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->data(Qt::UserRole).value<void*>() == device) delete list->takeItem(i);
}

}  // namespace console
