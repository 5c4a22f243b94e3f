/*
 * Shows the speed dials in a list drawn to the widths of a separate header, and handles editing,
 * deleting, sorting and drops onto them. Downloaded records go through ProcessSpeedDials into
 * list_, and PopulateSpeedDialList rebuilds the lines in sort order. The lines hold plain pointers
 * into list_, so a line has to go before its speed dial. Changes are sent as requests whose invoke
 * ids are kept in the context, where ProcessConfirmation or ProcessFailure matches the later
 * reply.
 */
#include "console/mainwindow/TSpeedDialPanel.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/dialogs/TSpeedDialForm.h"
#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/DialKeys.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/LogonDownload.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>

namespace console {

namespace {

constexpr int kPrivatePicture = 41;
constexpr int kPublicPicture = 42;
constexpr int kPagingCall = 4;  // a page message's line


// The speed dial of a list line (the item's user data).
TSpeedDial* DialOf(const QListWidgetItem* item)
{
    // The void pointer must be read back as the type it was stored as, TSpeedDial* in
    // PopulateSpeedDialList. The line does not own it.
    return item ? static_cast<TSpeedDial*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

QStandardItemModel* HeaderModel(QHeaderView* header)
{
    return qobject_cast<QStandardItemModel*>(header->model());
}

// The directory entry selected in a directory list, none otherwise.
TCustomDisplayObject* SelectedEntry(TConsoleForm& form, QWidget* source)
{
    // A source that is neither directory list leaves panel null and so yields no entry. With
    // several rows selected, the first one the selection model reports is taken.
    TDirectoryPanels* panels = form.DirectoryPanels();
    if (!panels) return nullptr;
    TDirectoryPanel* panel = nullptr;
    if (source == form.InternalDirectoryListView) panel = &panels->Internal();
    if (source == form.ExternalDirectoryListView) panel = &panels->External();
    if (!panel || !panel->View || !panel->Model || !panel->View->selectionModel()) return nullptr;
    const QModelIndexList rows = panel->View->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : panel->Model->Row(rows.first().row());
}

}  // namespace

TSpeedDialDelegate::TSpeedDialDelegate(TConsoleForm& form, QObject* parent) : QStyledItemDelegate(parent), form_(form)
{
}

// Reads the header's section positions at each painting, so the columns follow a resize without
// widths being stored here; SectionResized only has to ask for a repaint. A line without a speed
// dial gets its background alone. The painter is saved and restored because it is shared with the
// drawing of other lines.
void TSpeedDialDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TSpeedDial* dial = static_cast<const TSpeedDial*>(index.data(Qt::UserRole).value<void*>());
    const QRect r = option.rect;
    p->save();
    const bool selected = option.state & QStyle::State_Selected;
    // A selected line: button face with the window text.
    p->fillRect(r, selected ? option.palette.button() : option.palette.base());
    p->setPen(option.palette.color(QPalette::WindowText));
    if (dial) {
        const QPixmap picture = SharedPicture(dial->IsPrivate() ? kPrivatePicture : kPublicPicture);
        p->drawPixmap(r.left() + 2, r.top() + (r.height() - picture.height()) / 2, picture);
        QHeaderView* header = form_.SpeedDialHeaderControl;
        const std::string* texts[] = {&dial->Number, &dial->Name, &dial->Company};
        for (int section = 1; section <= 3; ++section) {
            if (!header || section >= header->count()) break;
            // Two pixels stay free on either side: a section at 30 with width 100 gives a cell
            // from 32 with width 96, and longer text is cut to that with an ellipsis.
            const QRect cell(header->sectionViewportPosition(section) + 2, r.top(), header->sectionSize(section) - 4,
                             r.height());
            const QString text = option.fontMetrics.elidedText(Q(*texts[section - 1]), Qt::ElideRight, cell.width());
            p->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    p->restore();
}

// Connects the list, header and actions to this panel's methods. The form is the context of the
// connections while the handlers capture this, so the panel must exist as long as those objects
// can still signal. Columns and lines are not set up here; SetupSpeedDialList does that.
TSpeedDialPanel::TSpeedDialPanel(TConsoleForm& form) : form_(form), ctx_(form.Context())
{
    QListWidget* list = form_.SpeedDialListBox;
    list->setItemDelegate(new TSpeedDialDelegate(form_, list));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto action = [&](const char* name, const char* caption) {
        auto* a = new QAction(caption, &form_);
        a->setObjectName(name);
        a->setEnabled(false);
        return a;
    };
    AddSpeedAction = action("AddSpeedAction", "Add Speed Dial...");
    EditSpeedDialAction = action("EditSpeedDialAction", "Edit Speed Dial...");
    DeleteSpeedDialAction = action("DeleteSpeedDialAction", "Delete Speed Dial...");
    QObject::connect(AddSpeedAction, &QAction::triggered, &form_, [this] { AddEditSpeedDialExecute(false); });
    QObject::connect(EditSpeedDialAction, &QAction::triggered, &form_, [this] { AddEditSpeedDialExecute(true); });
    QObject::connect(DeleteSpeedDialAction, &QAction::triggered, &form_, [this] { DeleteSpeedDialActionExecute(); });
    ViewSpeedDialAction = new QAction("&Speed Dial", &form_);
    ViewSpeedDialAction->setObjectName("ViewSpeedDialAction");
    ViewSpeedDialAction->setCheckable(true);
    QObject::connect(ViewSpeedDialAction, &QAction::triggered, &form_, [this] { ViewSpeedDialActionExecute(); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &form_, [this] { SpeedDialListBoxDblClick(); });
    QHeaderView* header = form_.SpeedDialHeaderControl;
    QObject::connect(header, &QHeaderView::sectionClicked, &form_,
                     [this](int section) { SpeedDialHeaderControlSectionClick(section); });
    QObject::connect(header, &QHeaderView::sectionResized, &form_,
                     [this](int section, int, int width) { SectionResized(section, width); });
    // The pop-up menu: the call actions on the speed dial, then the
    // speed dial's own, enabled for the selection as it opens.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu lives on the stack and exec returns only when it closes; the actions belong to the
    // form and outlast it. The position given is relative to the viewport, hence the mapping from
    // there.
    QObject::connect(list, &QWidget::customContextMenuRequested, &form_, [this, list](const QPoint& at) {
        form_.GP_SetSpeedDialMenuStatus();
        QMenu menu(list);
        for (const char* name : {"CallControlCallAction", "CallControlConsultAction", "BlindTransferAction",
                                 "CallControlTransferAction"})
            if (QAction* a = form_.NamedAction(name); a && a->isVisible()) menu.addAction(a);
        menu.addSeparator();
        menu.addActions({AddSpeedAction, EditSpeedDialAction, DeleteSpeedDialAction});
        menu.exec(list->viewport()->mapToGlobal(at));
    });
}

TSpeedDialPanel::~TSpeedDialPanel() = default;

void TSpeedDialPanel::Log(const std::string& routine, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted(routine) + "," + fields);
}

void TSpeedDialPanel::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(routine) + "," + Quoted(e.what()));
}

TSpeedDial* TSpeedDialPanel::Selected() const
{
    QListWidgetItem* item = form_.SpeedDialListBox->currentItem();
    return item && item->isSelected() ? DialOf(item) : nullptr;
}

// Sets captions and widths from the settings, then fills the list. With fit, the last column may
// be narrowed on screen while its stored width stays as it was.
void TSpeedDialPanel::SetupSpeedDialList(bool fit)
{
    try {
        QHeaderView* header = form_.SpeedDialHeaderControl;
        QStandardItemModel* model = HeaderModel(header);
        if (!model) return;
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        // The first caption shows the key assigned to the speed dial action: a key named F5 gives
        // [F5]. Without settings, action or key it stays empty.
        std::string key;
        if (s) {
            const int i = s->KeyActions.IndexOfAction(ctx_.Texts.strSPEED_DIAL_TEXT);
            if (i >= 0 && s->KeyActions.Items(i)->Key) key = "[" + s->KeyActions.Items(i)->Key->Name + "]";
        }
        // Resizing a section signals sectionResized at once. Without this flag SectionResized
        // would write the widths set here into the settings as if the operator had dragged them.
        settingUp_ = true;
        model->setColumnCount(4);
        // These captions are more than labels: the section click and the sort mark recognise a
        // column by comparing them with the same texts.
        model->setHorizontalHeaderLabels({Q(key), Q(ctx_.Texts.strNUMBER_TEXT), Q(ctx_.Texts.strNAME_TEXT),
                                          Q(ctx_.Texts.strCOMPANY_TEXT)});
        header->setMinimumSectionSize(30);
        header->setSectionResizeMode(0, QHeaderView::Fixed);
        header->resizeSection(0, 30);
        if (s) {
            // Each section takes the width its own setting keeps.
            header->resizeSection(1, s->SpeedDialPhoneNumberColumnWidth);
            header->resizeSection(2, s->SpeedDialNameColumnWidth);
            header->resizeSection(3, s->SpeedDialCompanyColumnWidth);
        }
        if (fit) {
            // The columns stay within the panel: the last one gives way.
            const int room = form_.SpeedDialListBox->viewport()->width();
            int used = 0;
            for (int i = 0; i < 3; ++i) used += header->sectionSize(i);
            // With room for 400 and the first three at 30, 100 and 150, used is 280; a last column
            // of 200 would reach 480, so it becomes 120. If less than 30, the minimum section
            // size, would remain, it keeps its width.
            if (room > 0 && used + header->sectionSize(3) > room && room - used >= 30)
                header->resizeSection(3, room - used);
        }
        settingUp_ = false;
        PopulateSpeedDialList();
    } catch (const std::exception& e) {
        // The flag must fall on this path too, or later resizing by the operator would no longer
        // be kept.
        settingUp_ = false;
        Exception("TConsoleForm.SetupSpeedDialList", e);
    }
}

void TSpeedDialPanel::SectionResized(int section, int width)
{
    TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (settingUp_ || !s) return;
    switch (section) {
    case 1: s->SpeedDialPhoneNumberColumnWidth = width; break;
    case 2: s->SpeedDialNameColumnWidth = width; break;
    case 3: s->SpeedDialCompanyColumnWidth = width; break;
    default: break;
    }
    form_.SpeedDialListBox->viewport()->update();
}

void TSpeedDialPanel::PopulateSpeedDialList()
{
    try {
        QListWidget* box = form_.SpeedDialListBox;
        // Taken before clear, since it is read from a line that clear deletes. Afterwards the
        // pointer is only compared, to select the same speed dial again if it is still listed.
        const TSpeedDial* selected = Selected();
        box->setUpdatesEnabled(false);
        box->clear();
        for (TSpeedDial* dial : list_.Index(list_.SortColumn)) {
            auto* item = new QListWidgetItem(box);
            item->setData(Qt::UserRole, QVariant::fromValue<void*>(dial));
            item->setData(Qt::UserRole + 1, Q(dial->Number));
            item->setToolTip(Q(dial->Number + " " + dial->Name));
            if (dial == selected) {
                box->setCurrentItem(item);
                item->setSelected(true);
            }
        }
        box->setUpdatesEnabled(true);
        const std::string& caption = list_.SortColumn == sdcCompany ? ctx_.Texts.strCOMPANY_TEXT
                                     : list_.SortColumn == sdcName  ? ctx_.Texts.strNAME_TEXT
                                                                    : ctx_.Texts.strNUMBER_TEXT;
        if (QStandardItemModel* model = HeaderModel(form_.SpeedDialHeaderControl)) {
            const QIcon mark = form_.style()->standardIcon(QStyle::SP_ArrowDown);
            // The loop also clears the icon of columns that do not match, so the mark leaves the
            // earlier sort column.
            for (int i = 0; i < model->columnCount(); ++i)
                if (QStandardItem* section = model->horizontalHeaderItem(i))
                    section->setIcon(section->text() == Q(caption) ? mark : QIcon());
        }
        form_.GP_SetSpeedDialMenuStatus();
    } catch (const std::exception& e) {
        form_.SpeedDialListBox->setUpdatesEnabled(true);
        Exception("TConsoleForm.PopulateSpeedDialList", e);
    }
}

// Finds the column by its caption, not its position, and rebuilds the list in that order. Section
// 0 carries the key name and does not sort. A second click on the sorted column changes nothing,
// as there is no reverse order.
void TSpeedDialPanel::SpeedDialHeaderControlSectionClick(int section)
{
    QStandardItemModel* model = HeaderModel(form_.SpeedDialHeaderControl);
    QStandardItem* item = model ? model->horizontalHeaderItem(section) : nullptr;
    if (!item || section == 0) return;
    const std::string text = item->text().toStdString();
    TSpeedDialColumn column;
    if (text == ctx_.Texts.strNAME_TEXT) column = sdcName;
    else if (text == ctx_.Texts.strCOMPANY_TEXT) column = sdcCompany;
    else if (text == ctx_.Texts.strNUMBER_TEXT) column = sdcNumber;
    else return;
    if (column == list_.SortColumn) return;
    list_.SortColumn = column;
    PopulateSpeedDialList();
}

void TSpeedDialPanel::ViewSpeedDialActionExecute()
{
    const bool shown = ViewSpeedDialAction->isChecked();
    if (ctx_.G_Operator_Registry) ctx_.G_Operator_Registry->DisplaySpeedDial = shown;
    if (shown != form_.SpeedDialPanel->isVisible()) form_.SpeedDialPanel->setVisible(shown);
}

// Serves both actions: adding hands the dialog no speed dial, editing needs a selected one.
// Without an agent neither opens.
void TSpeedDialPanel::AddEditSpeedDialExecute(bool edit)
{
    try {
        TSpeedDial* dial = edit ? Selected() : nullptr;
        TICDAgent* agent = form_.Agent();
        if ((edit && !dial) || !agent) return;
        TSpeedDialForm dialog(ctx_, *agent, list_, &form_);
        dialog.ShowHelp = [this](int context) { form_.ShowHelp(context); };
        dialog.SetEnvironment(dial);
        // Set only while the dialog is open. exec runs an event loop, so ProcessConfirmation can
        // reach the dialog through this pointer; it is cleared on both ways out because the dialog
        // lives on the stack.
        SpeedDialForm = &dialog;
        dialog.exec();
        SpeedDialForm = nullptr;
    } catch (const std::exception& e) {
        SpeedDialForm = nullptr;
        Exception("TConsoleForm.AddEditSpeedDialExecute", e);
    }
}

// Asks first, then sends a delete request for the selected speed dial. Nothing is taken out of the
// list here; RemoveSpeedDial does that.
void TSpeedDialPanel::DeleteSpeedDialActionExecute()
{
    const std::string routine = "TConsoleForm.DeleteSpeedDialActionExecute";
    try {
        TSpeedDial* dial = Selected();
        TICDAgent* agent = form_.Agent();
        if (!dial || !agent) return;
        const TStringConstants& t = ctx_.Texts;
        const int answer =
            form_.Prompts().Box({TBoxKind::bkQuestion, t.strREMOVE_SPEED_DIAL, t.strSURE_TO_REMOVE_SPEED_DIAL,
                                 mbYes | mbNo, mrNo});
        if (answer != mrYes) return;
        const std::string reference = dial->Reference;
        Log(routine, Quoted("ICDDeleteSpeedDials(" + reference + ")"));
        int32_t invoke = 0;
        const int32_t result = agent->ICDDeleteSpeedDials(reference, invoke);
        // The id is kept only for an accepted request, so that the later reply can be matched to
        // it. A refusal at once is reported below, a later one by ProcessFailure.
        if (result == 0) ctx_.G_InvokeIDs.DeleteSpeedDials = static_cast<uint32_t>(invoke);
        Log(routine, Quoted("ICDDeleteSpeedDials - " + GP_GetICDReturnCode(result)) + "," +
                         Quoted("Invoke: " + std::to_string(invoke)));
        if (result != 0 && ctx_.Prompts) ctx_.Prompts->ShowInformation(t.strUNABLE_TO_DELETE_SPEED_DIAL, mbOK);
    } catch (const std::exception& e) {
        Exception(routine.c_str(), e);
    }
}

void TSpeedDialPanel::SpeedDialListBoxDblClick()
{
    if (!Selected()) return;
    // A double click takes the route of the Return key on the list, with ssDouble to tell the two
    // apart.
    form_.KeyCommands().KP_ProcessSpeedDialListCharKey(VK_RETURN, ssDouble);
}

// Tells whether a drop is accepted. A directory entry only has to be selected, whatever the row. A
// call must not be a paging one, no transfer may be in progress, and a speed dial must be there to
// receive it. For a call the selection also moves to the row under the pointer.
bool TSpeedDialPanel::SpeedDialListBoxDragOver(QWidget* source, int row)
{
    try {
        if (source == form_.InternalDirectoryListView || source == form_.ExternalDirectoryListView)
            return SelectedEntry(form_, source) != nullptr;
        if (source != form_.CurrentCallList) return false;
        TQtCallListBox& current = form_.CallPanels().CurrentBox();
        const int line = current.Selected();
        const TBaseCallDisplayObject* shown = line >= 0 && line < current.Count() ? current.Line(line) : nullptr;
        if (!shown || !shown->Call) return false;
        const bool transferring =
            form_.ConsoleRoutines() && form_.ConsoleRoutines()->CallEvents.G_TransferObj != nullptr;
        if (transferring || shown->Call->CallInstance == kPagingCall) return false;
        QListWidget* box = form_.SpeedDialListBox;
        // A row outside the list gives no item; the selection then stays, and the line selected
        // before decides the answer.
        if (QListWidgetItem* under = box->item(row)) {
            box->setCurrentItem(under);
            under->setSelected(true);
        }
        return Selected() != nullptr;
    } catch (const std::exception& e) {
        Exception("TConsoleForm.SpeedDialListBoxDragOver", e);
        return false;
    }
}

// Sends the record and leaves list_ alone; downloaded content comes in through ProcessSpeedDials.
// Without an agent nothing is sent or logged.
void TSpeedDialPanel::Amend(const std::string& routine, const TSpeedDial& dial)
{
    TICDAgent* agent = form_.Agent();
    if (!agent) return;
    Log(routine, Quoted("ICDAmendSpeedDials(" + dial.Reference + "," + dial.Owner + "," + dial.Number + "," +
                        dial.Name + "," + dial.Company + ")"));
    int32_t invoke = 0;
    const int32_t result = agent->ICDAmendSpeedDials(dial.Reference, dial.Owner, dial.Number, dial.Name, dial.Company,
                                                     invoke);
    if (result == 0) ctx_.G_InvokeIDs.SpeedDials = static_cast<uint32_t>(invoke);
    Log(routine, Quoted("ICDAmendSpeedDials - " + GP_GetICDReturnCode(result)) + "," +
                     Quoted("Invoke: " + std::to_string(invoke)));
    if (result != 0 && ctx_.Prompts) ctx_.Prompts->ShowInformation(ctx_.Texts.strUNABLE_TO_AMEND_SPEED_DIAL, mbOK);
}

void TSpeedDialPanel::SpeedDialListBoxDragDrop(QWidget* source, int row)
{
    const std::string routine = "TConsoleForm.SpeedDialListBoxDragDrop";
    try {
        // Runs the test used while dragging once more. For a call this also selects the target
        // row, which the double-click routine then acts on.
        if (!SpeedDialListBoxDragOver(source, row)) return;
        if (source == form_.CurrentCallList) {
            // The call goes to the speed dial as on a double click.
            form_.SpeedDialListBox->setFocus();
            SpeedDialListBoxDblClick();
            return;
        }
        TCustomDisplayObject* entry = SelectedEntry(form_, source);
        if (!entry || !ctx_.Prompts) return;
        TSpeedDial dial;
        dial.Name = Trim(entry->GetFullName());
        dial.Number = Trim(entry->GetNumber());
        dial.Company = Trim(entry->GetText(KindCompany));
        const TStringConstants& t = ctx_.Texts;
        // Clashes are looked for before the question is asked and anything is sent, so a taken
        // number or name ends the drop with its own message.
        switch (CheckSpeedDialDrop(list_, dial.Number, dial.Name)) {
        case TSpeedDialClash::NumberInUse:
            ctx_.Prompts->ShowInformation(t.strSPEED_DIAL_NO_ALREADY_IN_USE, mbOK);
            return;
        case TSpeedDialClash::NameInUse:
            ctx_.Prompts->ShowInformation(t.strSPEED_DIAL_NAME_ALREADY_IN_USE, mbOK);
            return;
        case TSpeedDialClash::None: break;
        }
        const int answer =
            ctx_.Prompts->Confirm(t.strPERSONAL_SPEED_DIAL_TITLE,
                                  t.strPERSONAL_SPEED_DIAL_DRAG_DROP_MESSAGE + "\r\r" + t.strSURE_TO_CONTINUE,
                                  mbYes | mbNo | mbCancel);
        if (answer != mrYes) return;
        TICDAgent* agent = form_.Agent();
        if (!agent) return;
        dial.Owner = agent->Properties().ClientReference;
        Amend(routine, dial);
    } catch (const std::exception& e) {
        Exception(routine.c_str(), e);
    }
}

void TSpeedDialPanel::Bind(TRuntimeEventsThread& events)
{
    events.SetHandler(retSpeedDials, [this](TRuntimeEventItem& item) { return ProcessSpeedDials(item); });
}

// Takes a batch of downloaded rows into list_ and rebuilds the lines once at the end, not per row.
// Records are moved out from the back, so the batch is used up last to first, and a record of
// another type is dropped. The result is false on every path, also after rows were taken in.
bool TSpeedDialPanel::ProcessSpeedDials(TRuntimeEventItem& item)
{
    auto* records = dynamic_cast<TDownloadList*>(item.EventObject.get());
    if (!records) return false;
    try {
        TICDAgent* agent = form_.Agent();
        const std::string client = agent ? agent->Properties().ClientReference : std::string();
        bool changed = false;
        while (!records->Records.empty()) {
            std::unique_ptr<TDownloadRecord> record = std::move(records->Records.back());
            records->Records.pop_back();
            const auto* copy = dynamic_cast<const TDownloadCopy<TConfigDataRow>*>(record.get());
            if (!copy) continue;
            const TConfigDataRow& row = copy->Value;
            const TSpeedDial dial{Trim(row.Text("Speed_Dials_Unique_Ref")), Trim(row.Text("Agent_Unique_Ref")),
                                  row.Text("Name"), row.Text("Company_Name"), row.Text("Number")};
            // ProcessRecord stands to the left of the "or" so that it runs for each speed dial
            // row; the other way round, the first change would keep the later rows from being
            // processed.
            changed = list_.ProcessRecord(dial, client) != TSpeedDialSortList::srDropped || changed;
        }
        if (changed) PopulateSpeedDialList();
    } catch (const std::exception& e) {
        Exception("TRuntimeEventsThread.ProcessSpeedDials", e);
    }
    return false;
}

void TSpeedDialPanel::RemoveSpeedDial(const std::string& reference)
{
    if (list_.Find(reference) == nullptr) return;
    // The line goes before the speed dial it shows.
    QListWidget* box = form_.SpeedDialListBox;
    // Counting down keeps the rows still to be visited at their numbers when one is taken out.
    // takeItem hands over the item, so it is deleted here.
    for (int i = box->count() - 1; i >= 0; --i)
        if (DialOf(box->item(i)) == list_.Find(reference)) delete box->takeItem(i);
    list_.RemoveSpeedDial(reference);
    form_.GP_SetSpeedDialMenuStatus();
}

void TSpeedDialPanel::ClearDown()
{
    QListWidget* box = form_.SpeedDialListBox;
    box->setUpdatesEnabled(false);
    // The lines go first, as they point at the speed dials that ClearAll removes.
    box->clear();
    box->setUpdatesEnabled(true);
    list_.ClearAll();
}

// True means the reply belonged to a speed dial request; its id is then set to 0 so that it
// matches only once. After an amendment the dialog is told, if one is open.
bool TSpeedDialPanel::ProcessConfirmation(uint32_t invoke)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    // An id with no request waiting is 0, so a reply numbered 0 would otherwise match it.
    if (invoke == 0) return false;
    if (invoke == ids.SpeedDials) {
        ids.SpeedDials = 0;
        if (SpeedDialForm) SpeedDialForm->AmendConfirmed();
        return true;
    }
    if (invoke == ids.DeleteSpeedDials) {
        ids.DeleteSpeedDials = 0;
        return true;
    }
    return false;
}

// The counterpart for refused requests: the id that matches is cleared and decides which message
// the operator gets. An id of neither kind returns false and shows nothing.
bool TSpeedDialPanel::ProcessFailure(uint32_t invoke, int32_t reasonCode)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    std::string message;
    if (invoke == 0) return false;
    if (invoke == ids.SpeedDials) {
        ids.SpeedDials = 0;
        message = ctx_.Texts.strUNABLE_TO_AMEND_SPEED_DIAL;
    } else if (invoke == ids.DeleteSpeedDials) {
        ids.DeleteSpeedDials = 0;
        message = ctx_.Texts.strUNABLE_TO_DELETE_SPEED_DIAL;
    } else {
        return false;
    }
    const std::string why = EVT_GetFailReason(reasonCode, ctx_.Texts);
    // The reason is added only when its code has a text; otherwise the message stands alone,
    // without the joining phrase.
    GP_DisplayMsgBox(ctx_, why.empty() ? message : message + ctx_.Texts.strDUE_TO_REASON + why, mbOK, mtPlain);
    return true;
}

}  // namespace console
