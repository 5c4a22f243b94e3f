/*
 * Lists the operator's queues that have an emergency destination in two lists, split by queue
 * state, and moves a queue across only after the server has answered without refusing. The
 * constructor leaves both lists empty; SetEnvironment fills them. Buttons, double clicks and drops
 * all end in AddItems, which asks the operator once and then calls SendQueueStatusToServer for one
 * queue after another. That call waits in a nested event loop for the invoke identifier shared
 * through ctx_ to change, so other events, even the dialog's destruction, can come in the middle
 * of a move.
 */
#include "console/dialogs/TEmergencyForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"

#include <QDragMoveEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace console {

namespace {

// Items keep a plain pointer to the queue under this role and do not own it, so a queue has to
// outlive its item.
constexpr int kQueueRole = Qt::UserRole;
constexpr int32_t kConsoleQueue = 6, kCONDQQueue = 11;
constexpr int32_t kNormal = 1, kInEmergency = 3;

bool Blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

TEmergencyForm::TEmergencyForm(TConsoleContext& ctx, TSendStatus sendStatus, QWidget* parent)
    : QDialog(parent), ctx_(ctx), sendStatus_(std::move(sendStatus))
{
    setModal(true);
    setWindowTitle("Emergency");
    setProperty("helpContext", 11);
    auto* grid = new QGridLayout(this);
    Label1 = new QLabel("Available Queues:", this);
    Label2 = new QLabel("Queues In Emergency:", this);
    auto* available = new TEmergencyQueueList(this);
    auto* emergency = new TEmergencyQueueList(this);
    AvailableQueuesListBox = available;
    EmergencyQueuesListBox = emergency;
    for (QListWidget* list : {AvailableQueuesListBox, EmergencyQueuesListBox}) {
        list->setSortingEnabled(true);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setDragEnabled(true);
        list->setAcceptDrops(true);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        list->setDefaultDropAction(Qt::MoveAction);
    }
    AddSelectedButton = new QPushButton(">", this);
    AddAllButton = new QPushButton(">>", this);
    RemoveSelectedButton = new QPushButton("<", this);
    RemoveAllButton = new QPushButton("<<", this);
    OKButton = new QPushButton("&OK", this);
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    for (QPushButton* b : {AddSelectedButton, AddAllButton, RemoveSelectedButton, RemoveAllButton}) {
        // A button in a dialog could otherwise become the default by taking the focus; here
        // SetDefaultBtnState chooses it.
        b->setAutoDefault(false);
        arrows->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { AddRemoveItemButtonClick(b); });
    }
    arrows->addStretch();
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Label2, 0, 2);
    grid->addWidget(AvailableQueuesListBox, 1, 0);
    grid->addLayout(arrows, 1, 1);
    grid->addWidget(EmergencyQueuesListBox, 1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OKButton);
    grid->addLayout(bottom, 2, 0, 1, 3);
    OKButton->setAutoDefault(false);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });

    for (TEmergencyQueueList* list : {available, emergency}) {
        QListWidget* self = list;
        connect(list, &QListWidget::itemDoubleClicked, this, [this, self] { AddItems(self, Other(self), false); });
        connect(list, &QListWidget::itemSelectionChanged, this, [this, self] { SetAddRemoveButtonStates(self); });
        list->Dropped = [this, self](QListWidget* source) {
            if (source == Other(self)) AddItems(source, self, false);
        };
        list->FocusChanged = [this, self] { SetDefaultBtnState(self); };
    }
}

// The base class destructor deletes the child widgets after this class's own members are gone. A
// focus event from a list at that point would call into a half-destroyed dialog, so the callbacks
// are emptied first. The cast holds because the constructor makes both lists TEmergencyQueueList.
TEmergencyForm::~TEmergencyForm()
{
    for (QListWidget* list : {AvailableQueuesListBox, EmergencyQueuesListBox}) {
        auto* own = static_cast<TEmergencyQueueList*>(list);
        own->FocusChanged = nullptr;
        own->Dropped = nullptr;
    }
}

QListWidget* TEmergencyForm::Other(QListWidget* list) const
{
    return list == AvailableQueuesListBox ? EmergencyQueuesListBox : AvailableQueuesListBox;
}

TICDQueue* TEmergencyForm::QueueOf(const QListWidgetItem* item)
{
    return item ? static_cast<TICDQueue*>(item->data(kQueueRole).value<void*>()) : nullptr;
}

// Clears both lists first, so a second call rebuilds them instead of adding duplicates. The
// overflow data come from QueueLocations, the queue type from Queues; without Queues the index is
// -1 and no queue is listed.
void TEmergencyForm::SetEnvironment()
{
    try {
        AvailableQueuesListBox->clear();
        EmergencyQueuesListBox->clear();
        if (ctx_.QueueLocations) {
            const TQueueLocationSearchList& locations = *ctx_.QueueLocations;
            for (int i = 0; i < locations.Count(); ++i) {
                TICDQueue* queue = locations.GetObject(i);
                // Only the operator's own queues, which carry their type.
                const int mine = ctx_.Queues ? ctx_.Queues->IndexOfQueue(queue->Reference) : -1;
                if (mine < 0) continue;
                const int32_t type = ctx_.Queues->GetObject(mine)->QueueType;
                if (type != kConsoleQueue && type != kCONDQQueue) continue;
                const int at = queue->IndexOfOverflowType(EmergencyOverflow);
                if (at < 0) continue;
                const TQueueOverflow& overflow = queue->Overflows[static_cast<size_t>(at)];
                // An overflow that redirects nowhere, or whose destination is only blanks, gives
                // calls no place to go.
                if (overflow.RedirectionType == NoRedirection || Blank(overflow.Destination)) continue;
                QListWidget* list = queue->State == kInEmergency ? EmergencyQueuesListBox
                                    : queue->State == kNormal    ? AvailableQueuesListBox
                                                                 : nullptr;
                if (!list) continue;
                auto* item = new QListWidgetItem(QString::fromStdString(queue->Name));
                item->setData(kQueueRole, QVariant::fromValue(static_cast<void*>(queue)));
                list->addItem(item);
            }
        }
        SetAddRemoveButtonStates(AvailableQueuesListBox);
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

// The enabled states must be set before SetDefaultBtnState runs, because it reads them to choose
// the default.
void TEmergencyForm::SetAddRemoveButtonStates(QListWidget* list)
{
    try {
        AddSelectedButton->setEnabled(!AvailableQueuesListBox->selectedItems().isEmpty());
        AddAllButton->setEnabled(AvailableQueuesListBox->count() > 0);
        RemoveSelectedButton->setEnabled(!EmergencyQueuesListBox->selectedItems().isEmpty());
        RemoveAllButton->setEnabled(EmergencyQueuesListBox->count() > 0);
        SetDefaultBtnState(list);
    } catch (const std::exception& e) {
        Exception("SetAddRemoveButtonStates", e);
    }
}

// Picks what Enter does for the given list. With three available queues and one selected it is >,
// with none selected >>, and with the list empty OK; the emergency list works the same with < and
// <<.
void TEmergencyForm::SetDefaultBtnState(QListWidget* list)
{
    try {
        const bool available = list == AvailableQueuesListBox;
        QPushButton* selected = available ? AddSelectedButton : RemoveSelectedButton;
        QPushButton* all = available ? AddAllButton : RemoveAllButton;
        for (QPushButton* b : {AddSelectedButton, AddAllButton, RemoveSelectedButton, RemoveAllButton})
            b->setDefault(false);
        if (selected->isEnabled() && !list->selectedItems().isEmpty())
            selected->setDefault(true);
        else if (all->isEnabled())
            all->setDefault(true);
        OKButton->setDefault(!selected->isDefault() && !all->isDefault());
    } catch (const std::exception& e) {
        Exception("SetDefaultBtnState", e);
    }
}

void TEmergencyForm::AddRemoveItemButtonClick(QPushButton* button)
{
    try {
        if (button == AddSelectedButton || button == AddAllButton)
            AddItems(AvailableQueuesListBox, EmergencyQueuesListBox, button == AddAllButton);
        else if (button == RemoveSelectedButton || button == RemoveAllButton)
            AddItems(EmergencyQueuesListBox, AvailableQueuesListBox, button == RemoveAllButton);
    } catch (const std::exception& e) {
        Exception("AddItemButtonClick", e);
    }
}

void TEmergencyForm::AddItems(QListWidget* source, QListWidget* target, bool all)
{
    try {
        // Events still arrive during the wait for an answer, so a second move that starts then is
        // dropped.
        if (waiting_ || !source || !target || source == target) return;
        if (!all && source->selectedItems().isEmpty()) return;
        if (all && source->count() == 0) return;
        const TStringConstants& t = ctx_.Texts;
        const bool into = target == EmergencyQueuesListBox;
        const std::string cr = "\r";
        std::string caption;
        std::string text;
        if (into) {
            caption = t.strSET_EMERGENCY_MODE;
            text = (all ? t.strALL_QUEUES_INTO_EMERGENCY : t.strSELECTED_QUEUES_INTO_EMERGENCY) + cr +
                   t.strCALLS_NO_LONGER_APPEAR + cr + cr + t.strSURE_TO_CONTINUE;
        } else {
            caption = t.strREMOVE_EMERGENCY_MODE;
            text = (all ? t.strALL_QUEUES_OUT_OF_EMERGENCY : t.strSELECTED_QUEUES_OUT_OF_EMERGENCY) + cr + cr +
                   t.strSURE_TO_CONTINUE;
        }
        // One answer covers the whole batch; No, Cancel and a missing prompt service all change
        // nothing.
        if (!ctx_.Prompts || ctx_.Prompts->Warn(caption, text, mbYes | mbNo | mbCancel) != mrYes) return;

        // The dialog and its lists can be gone when SendQueueStatusToServer returns, so self is
        // tested before a list or an item is touched again.
        QPointer<TEmergencyForm> self = this;
        int index = 0;
        // The index only steps over items that stay, since taking an item slides the next one into
        // its place. Moving all of A, B, C with B refused: A goes and B is now at 0; B stays and
        // the index becomes 1; C at 1 goes, the count is 1 and the loop ends.
        while (self && index < source->count()) {
            if (!all && source->selectedItems().isEmpty()) break;
            QListWidgetItem* item = source->item(index);
            if (!all && !item->isSelected()) {
                ++index;
                continue;
            }
            TICDQueue* queue = QueueOf(item);
            const bool moved = queue && SendQueueStatusToServer(queue->Reference, into);
            if (!self) return;
            if (moved) {
                // The row is looked up afresh, because events handled during the wait may have
                // changed the list. takeItem hands the item over to this code, and addItem gives
                // it to the target.
                QListWidgetItem* taken = source->takeItem(source->row(item));
                taken->setSelected(false);
                target->addItem(taken);
            } else {
                item->setSelected(false);
                ++index;
            }
        }
        if (self) SetAddRemoveButtonStates(source);
    } catch (const std::exception& e) {
        Exception("AddItems", e);
    }
}

// Blocks until the answer has come or the dialog is gone. A missing sender, a failed send and an
// exception give false like a refusal, so the queue stays in its list.
bool TEmergencyForm::SendQueueStatusToServer(const std::string& queueRef, bool emergency)
{
    try {
        GP_WriteLog(ctx_, Quoted("TEmergencyForm.SendQueueStatusToServer") + "," +
                              Quoted("ICDSetQueueEmergencyStatus(" + queueRef + "," + (emergency ? "Yes" : "No") +
                                     ")"));
        if (!sendStatus_) return false;
        int32_t invoke = 0;
        if (sendStatus_(queueRef, emergency, invoke) != 0) return false;
        const auto id = static_cast<uint32_t>(invoke);
        // The identifier marks the pending request, and whatever handles the answer has to change
        // it to end the wait. The refusal field is cleared so that an earlier refusal cannot
        // match. For request 42, a refusal field of 42 afterwards gives false, another value true.
        ctx_.G_InvokeIDs.QueueEmergency = id;
        ctx_.G_InvokeIDs.QueueEmergencyRefused = 0;
        // The answer is processed by the event processing while this waits;
        // the dialog's own controls take no input meanwhile.
        QPointer<TEmergencyForm> self = this;
        waiting_ = true;
        setEnabled(false);
        // With identifier 0 there is no wait, and the comparison at the end is 0 against 0, so the
        // result is false.
        while (ctx_.G_InvokeIDs.QueueEmergency == id && id != 0) {
            QEventLoop wait;
            // The timer ends the inner loop after 10 ms, so the identifier is tested again even if
            // no other event comes.
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
            // No member may be touched once the dialog is gone, waiting_ included.
            if (!self) return false;
        }
        waiting_ = false;
        setEnabled(true);
        return ctx_.G_InvokeIDs.QueueEmergencyRefused != id;
    } catch (const std::exception& e) {
        // Without this, an exception during the wait would leave the dialog disabled and refusing
        // moves.
        waiting_ = false;
        setEnabled(true);
        Exception("SendQueueStatusToServer", e);
        return false;
    }
}

void TEmergencyForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TEmergencyForm.") + routine) + "," + Quoted(e.what()));
}

// A drag from another application has no source widget, and a source that is no list widget fails
// the cast; both are refused. The shared parent ties the drag to the same dialog.
bool TEmergencyQueueList::Accepts(const QDropEvent* event) const
{
    auto* source = qobject_cast<QListWidget*>(event->source());
    return source && source != this && source->parent() == parent();
}

void TEmergencyQueueList::dragEnterEvent(QDragEnterEvent* event)
{
    if (Accepts(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TEmergencyQueueList::dragMoveEvent(QDragMoveEvent* event)
{
    if (Accepts(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TEmergencyQueueList::dropEvent(QDropEvent* event)
{
    // The move is the dialog's, queue by queue; the list moves nothing itself.
    auto* source = qobject_cast<QListWidget*>(event->source());
    // The source view removes its selected rows when a drag ends as a move; the ignore action
    // prevents that and leaves the removal to AddItems.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (Accepts(event) && Dropped) Dropped(source);
}

void TEmergencyQueueList::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    if (FocusChanged) FocusChanged();
}

void TEmergencyQueueList::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    if (FocusChanged) FocusChanged();
}

// Keys can change the selection, so the default button is chosen again once the base class has
// handled the key.
void TEmergencyQueueList::keyReleaseEvent(QKeyEvent* event)
{
    QListWidget::keyReleaseEvent(event);
    if (FocusChanged) FocusChanged();
}

}  // namespace console
