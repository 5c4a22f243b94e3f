/*
 * Lets the operator send a page to one contact or a page group, or park a call and page for it.
 * SetEnvironment must run before each showing: it fills the message tree, picks the call and
 * recipient, and pre-fills the fields from the call's earlier page. Changes of selection and free
 * text both end in SetButtonStates, which decides whether Page and Park can be pressed. Either
 * button builds the message with GetPageMessage and hands it to a function in services_, and the
 * dialog closes only when that reports success. CallEnding and Abandon drop the borrowed pointers
 * when the call or the whole session of the dialog goes away.
 */
#include "console/dialogs/TPagingForm.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TSelectPageGroupForm.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

constexpr int kItemRole = Qt::UserRole;  // a TPageMessageItem; none on a group node
constexpr int32_t kPagingCall = 4;
// Longest free text, counted in QChar units; FreeFormatMsgMemoChange cuts what goes beyond it.
constexpr int kMemoLimit = 100;
constexpr int kMinWidth = 259, kMinHeight = 350;

std::string S(const QString& text) { return text.toStdString(); }

// Returns null for a null node and for a group node, whose empty variant converts to a null
// pointer. The node only borrows the item, so the item must live as long as the node is in the
// tree.
TPageMessageItem* ItemOf(const QTreeWidgetItem* node)
{
    return node ? static_cast<TPageMessageItem*>(node->data(0, kItemRole).value<void*>()) : nullptr;
}

// The node after `node` in the tree's order (children first), or none.
QTreeWidgetItem* NextNode(QTreeWidgetItem* node)
{
    // Expansion is ignored here, so the first child is returned even when its group is collapsed;
    // TreeTab deals with that before it calls.
    if (node->childCount() > 0) return node->child(0);
    // Climbs until some level has a following sibling. From the last item of the first group, the
    // item level has none, so the loop moves up to the group and returns the second group.
    for (QTreeWidgetItem* n = node; n; n = n->parent()) {
        QTreeWidgetItem* parent = n->parent();
        const int at = parent ? parent->indexOfChild(n) : n->treeWidget()->indexOfTopLevelItem(n);
        const int count = parent ? parent->childCount() : n->treeWidget()->topLevelItemCount();
        if (at + 1 < count) return parent ? parent->child(at + 1) : n->treeWidget()->topLevelItem(at + 1);
    }
    return nullptr;
}

// Returns the node `step` places away under the same parent, or null beyond either end. Top-level
// nodes have no parent item, so their position comes from the tree widget.
QTreeWidgetItem* Sibling(QTreeWidgetItem* node, int step)
{
    QTreeWidgetItem* parent = node->parent();
    const int at = (parent ? parent->indexOfChild(node) : node->treeWidget()->indexOfTopLevelItem(node)) + step;
    const int count = parent ? parent->childCount() : node->treeWidget()->topLevelItemCount();
    if (at < 0 || at >= count) return nullptr;
    return parent ? parent->child(at) : node->treeWidget()->topLevelItem(at);
}

// The node before `node` in the tree's order, or none.
QTreeWidgetItem* PrevNode(QTreeWidgetItem* node)
{
    // The node before is the last descendant of the previous sibling. A first child has no
    // previous sibling and gives its group; the first top-level node gives null.
    QTreeWidgetItem* prev = Sibling(node, -1);
    if (!prev) return node->parent();
    while (prev->childCount() > 0) prev = prev->child(prev->childCount() - 1);
    return prev;
}

}  // namespace

// Builds the widgets and connections once; the contents come later from SetEnvironment. settingUp_
// is cleared last, so that the sizes set here are not taken for the operator's.
TPagingForm::TPagingForm(TConsoleContext& ctx, const TDirectory& directory,
                         const TDisplayOrderList<TPageMessage>& pageMessages, TPagingServices services,
                         QWidget* parent)
    : QDialog(parent), ctx_(ctx), dir_(directory), pageMessages_(pageMessages), services_(std::move(services))
{
    setModal(true);
    setWindowTitle("Paging");
    setSizeGripEnabled(true);
    auto* top = new QVBoxLayout(this);
    auto* to = new QHBoxLayout;
    Label1 = new QLabel("To:", this);
    ToEdit = new QLineEdit(this);
    ToEdit->setReadOnly(true);
    ToEdit->setBackgroundRole(QPalette::Button);
    SelectGroupButton = new QPushButton("&Select Group", this);
    SelectGroupButton->setAutoDefault(false);
    to->addWidget(Label1);
    to->addWidget(ToEdit, 1);
    to->addWidget(SelectGroupButton);
    top->addLayout(to);

    PageMessageGroupBox = new QGroupBox(" Page Message ", this);
    auto* box = new QGridLayout(PageMessageGroupBox);
    NameEdit = new QLineEdit(PageMessageGroupBox);
    CompanyEdit = new QLineEdit(PageMessageGroupBox);
    UrgentCheckBox = new QCheckBox("URGENT!", PageMessageGroupBox);
    MessagesTreeView = new QTreeWidget(PageMessageGroupBox);
    MessagesTreeView->setHeaderHidden(true);
    MessagesTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MessagesTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    FreeFormatMessageLabel = new QLabel(" Free Format Message ", PageMessageGroupBox);
    FreeFormatMsgMemo = new QPlainTextEdit(PageMessageGroupBox);
    FreeFormatMsgMemo->setFixedHeight(48);
    box->addWidget(new QLabel("Name:", PageMessageGroupBox), 0, 0);
    box->addWidget(NameEdit, 0, 1);
    box->addWidget(new QLabel("Company:", PageMessageGroupBox), 1, 0);
    box->addWidget(CompanyEdit, 1, 1);
    box->addWidget(UrgentCheckBox, 2, 1);
    box->addWidget(MessagesTreeView, 3, 0, 1, 2);
    box->addWidget(FreeFormatMessageLabel, 4, 0, 1, 2);
    box->addWidget(FreeFormatMsgMemo, 5, 0, 1, 2);
    top->addWidget(PageMessageGroupBox, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ParkButton = new QPushButton("&Park/Page", this);
    PageButton = new QPushButton("P&age", this);
    CancelButton = new QPushButton("&Cancel", this);
    // With auto-default off, focus does not change which button answers Enter; SetButtonStates
    // makes that choice.
    for (QPushButton* b : {ParkButton, PageButton, CancelButton}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);

    connect(PageButton, &QPushButton::clicked, this, [this] { PageButtonClick(); });
    connect(ParkButton, &QPushButton::clicked, this, [this] { ParkButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(SelectGroupButton, &QPushButton::clicked, this, [this] { SelectGroupButtonClick(); });
    connect(MessagesTreeView, &QTreeWidget::currentItemChanged, this, [this] { MessagesTreeViewChange(); });
    // A click on the node that is already current does not raise currentItemChanged, so the
    // buttons are refreshed here as well. For a newly chosen node the selection handler has
    // already enabled the memo, so it can take the focus.
    connect(MessagesTreeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) {
        SetButtonStates();
        if (ItemOf(node) && ItemOf(node)->AllowFreeText) FreeFormatMsgMemo->setFocus();
    });
    connect(MessagesTreeView, &QTreeWidget::itemDoubleClicked, this, [this] { MessagesTreeViewDblClick(); });
    connect(FreeFormatMsgMemo, &QPlainTextEdit::textChanged, this, [this] { FreeFormatMsgMemoChange(); });
    // Both widgets need the filter: the tree for Tab and Space, the memo to hold back Enter.
    MessagesTreeView->installEventFilter(this);
    FreeFormatMsgMemo->installEventFilter(this);

    setMinimumSize(kMinWidth, kMinHeight);
    try {
        const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
        // A stored size counts only if both values are positive, and each is raised to its
        // minimum: 200 wide by 500 high opens at 259 by 500.
        if (settings && settings->PageFormHeight > 0 && settings->PageFormWidth > 0)
            resize(std::max(settings->PageFormWidth, kMinWidth), std::max(settings->PageFormHeight, kMinHeight));
        else
            resize(360, 440);
        settingUp_ = false;
    } catch (const std::exception& e) {
        Exception("FormCreate", e);
    }
}

TPagingForm::~TPagingForm() = default;

// The fields are written as passed, so callers quote them and put commas between them.
void TPagingForm::Log(const std::string& routine, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted("TPagingForm." + routine) + "," + fields);
}

void TPagingForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TPagingForm.") + routine) + "," + Quoted(e.what()));
}

// Writes each new size to the settings object, where the constructor reads it for the next dialog.
void TPagingForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Only the operator's sizes are kept, not those of the set-up.
    if (settingUp_ || !ctx_.G_Operator_Registry) return;
    ctx_.G_Operator_Registry->PageFormHeight = height();
    ctx_.G_Operator_Registry->PageFormWidth = width();
}

// A group takes precedence over an entry, as it does when the page is sent. An entry is shown in
// the form "Reception (204)".
void TPagingForm::SetRecipientText()
{
    if (recipient_.Group)
        ToEdit->setText(Q(recipient_.Group->Name));
    else if (recipient_.Entry)
        ToEdit->setText(Q(recipient_.Entry->GetContactName() + " (" + recipient_.Entry->GetNumber() + ")"));
    else
        ToEdit->clear();
}

// Prepares the dialog for one showing. The call is settled first, because the earlier message, the
// urgent mark and the name and company are taken from its PageResponse. isGroup affects only the
// title; the recipient itself decides where the page goes.
void TPagingForm::SetEnvironment(const TCallDisplayObject* callItem, TPageRecipient recipient, bool isGroup)
{
    try {
        const TStringConstants& t = ctx_.Texts;
        setProperty("helpContext", 250);
        ParkButton->setProperty("helpContext", 253);
        PageButton->setProperty("helpContext", callItem && callItem->Call ? 252 : 251);
        call_ = nullptr;
        if (callItem) {
            CompanyEdit->setText(Q(callItem->Company));
            NameEdit->setText(Q(callItem->ContactName));
            call_ = callItem->Call;
        }
        // A call held during a consultation takes the place of the displayed call, so the page and
        // any parking concern the held one.
        if (services_.BusyConsultation) {
            if (TCallObject* held = services_.BusyConsultation()) call_ = held;
        }
        // The limits follow the contact directory: a Size of 30 allows 30 characters, and a
        // missing property or a Size of 0 falls back to 40. QLineEdit also cuts text that is
        // already in the field.
        for (auto [edit, name] : {std::pair{NameEdit, "FULL_NAME"}, std::pair{CompanyEdit, "COMPANY_NAME"}}) {
            const TContactProperty* property = dir_.Properties.PropertyByName(name);
            edit->setMaxLength(property && property->Size > 0 ? property->Size : 40);
        }
        FreeFormatMsgMemo->clear();
        // This deletes the nodes but not the message items, which the tree does not own.
        MessagesTreeView->clear();
        for (int m = 0; m < pageMessages_.Order.Count(); ++m) {
            const TPageMessage* message = pageMessages_.Order.GetObject(m);
            auto* group = new QTreeWidgetItem(MessagesTreeView, QStringList(Q(message->DisplayName)));
            for (int i = 0; i < message->Items.Order.Count(); ++i) {
                TPageMessageItem* item = message->Items.Order.GetObject(i);
                auto* node = new QTreeWidgetItem(group, QStringList(Q(item->DisplayName)));
                // The pointer goes in as void*, the same type ItemOf reads back; another type here
                // would make ItemOf return null.
                node->setData(0, kItemRole, QVariant::fromValue(static_cast<void*>(item)));
            }
            group->setExpanded(message->AutoOpen);
        }
        // Offers the call's earlier message again: the item with the same reference is selected in
        // its opened group, and its free text returns if the item takes any. An item that no
        // longer exists leaves the choice to the fallback further down.
        if (call_ && !call_->PageResponse->MessageRef.empty() && !MessagesTreeView->currentItem()) {
            for (QTreeWidgetItemIterator it(MessagesTreeView); *it; ++it) {
                TPageMessageItem* item = ItemOf(*it);
                if (!item || item->ItemRef != call_->PageResponse->MessageRef) continue;
                (*it)->parent()->setExpanded(true);
                MessagesTreeView->setCurrentItem(*it);
                if (item->AllowFreeText) FreeFormatMsgMemo->setPlainText(Q(Trim(call_->PageResponse->ClientData)));
                break;
            }
        }
        if (call_) {
            const TXMLMsgResponse& response = *call_->PageResponse;
            UrgentCheckBox->setChecked(Trim(response.Line1) == t.strURGENT_TEXT);
            if (!Trim(response.Line2).empty()) NameEdit->setText(Q(Trim(response.Line2)));
            if (!Trim(response.Line3).empty()) CompanyEdit->setText(Q(Trim(response.Line3)));
        }
        NameEdit->setFocus();
        setWindowTitle(Q(isGroup ? t.strPAGING_GROUP : t.strPAGING_INDIVIDUAL));
        recipient_ = recipient;
        SetRecipientText();
        // With nothing restored, the first message is chosen if its group is open; otherwise the
        // group itself is current, which leaves both buttons disabled until an item is picked.
        if (MessagesTreeView->topLevelItemCount() > 0 && !MessagesTreeView->currentItem()) {
            QTreeWidgetItem* first = MessagesTreeView->topLevelItem(0);
            MessagesTreeView->setCurrentItem(first->isExpanded() && first->childCount() > 0 ? first->child(0)
                                                                                            : first);
        }
        // A paging call's entry stands for a page, not a caller to page for.
        if (call_ && call_->CallInstance == kPagingCall) call_ = nullptr;
        // Parking needs a call and at least one service queue. The answer is kept in a field
        // because a button's isVisible() is false until the dialog is on screen, and
        // SetButtonStates already runs before that.
        parkVisible_ = call_ && ctx_.ServiceQueues && ctx_.ServiceQueues->Count() > 0;
        ParkButton->setVisible(parkVisible_);
        // The selection was made before parkVisible_ and call_ were settled, so the button states
        // are worked out once more.
        MessagesTreeViewChange();
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

// Null when nothing or a group is current; callers treat both as "no message chosen".
TPageMessageItem* TPagingForm::SelectedItem() const
{
    return ItemOf(MessagesTreeView->currentItem());
}

// A page can be sent if the chosen item has default content or the open memo has text. The two
// texts are joined just to test for emptiness; GetPageMessage builds the real line.
void TPagingForm::SetButtonStates()
{
    try {
        const TPageMessageItem* item = SelectedItem();
        std::string text;
        if (item) {
            // A disabled memo may still hold text typed for another item, and that text must not
            // enable the buttons.
            if (FreeFormatMsgMemo->isEnabled()) text = Trim(S(FreeFormatMsgMemo->toPlainText()));
            text += Trim(item->DefaultContent);
        }
        PageButton->setEnabled(!text.empty());
        ParkButton->setEnabled(!text.empty() && parkVisible_);
        // At most one button is the default: Park when it can be used, otherwise Page. Park is set
        // first because Page's choice reads it.
        ParkButton->setDefault(ParkButton->isEnabled());
        PageButton->setDefault(PageButton->isEnabled() && !ParkButton->isDefault());
    } catch (const std::exception& e) {
        Exception("SetButtonStates", e);
    }
}

// Opens the memo for items that take free text and closes it for the rest, keeping its text. It
// has to come before SetButtonStates, which reads whether the memo is enabled.
void TPagingForm::MessagesTreeViewChange()
{
    try {
        const TPageMessageItem* item = SelectedItem();
        const bool freeText = item && item->AllowFreeText;
        FreeFormatMsgMemo->setEnabled(freeText);
        FreeFormatMsgMemo->setBackgroundRole(freeText ? QPalette::ToolTipBase : QPalette::Button);
        // The text area is drawn by the viewport, a widget of its own, so it gets the same
        // background role.
        FreeFormatMsgMemo->viewport()->setBackgroundRole(freeText ? QPalette::ToolTipBase : QPalette::Button);
        SetButtonStates();
    } catch (const std::exception& e) {
        Exception("MessagesTreeViewChange", e);
    }
}

// A double click does what Enter would do. On a group both buttons are disabled, so nothing is
// sent and the tree's own double-click handling remains.
void TPagingForm::MessagesTreeViewDblClick()
{
    if (ParkButton->isEnabled() && ParkButton->isDefault())
        ParkButtonClick();
    else if (PageButton->isEnabled() && PageButton->isDefault())
        PageButtonClick();
}

void TPagingForm::FreeFormatMsgMemoChange()
{
    const QString text = FreeFormatMsgMemo->toPlainText();
    // Pasting can exceed the limit at one stroke: of 120 characters the first 100 stay. Signals
    // are blocked because setPlainText would call this method again, and the cursor goes to the
    // end because setPlainText puts it at the start.
    if (text.size() > kMemoLimit) {
        const QSignalBlocker block(FreeFormatMsgMemo);
        FreeFormatMsgMemo->setPlainText(text.left(kMemoLimit));
        FreeFormatMsgMemo->moveCursor(QTextCursor::End);
    }
    SetButtonStates();
}

// Sees key presses before the tree and the memo do; returning true keeps the key from them.
bool TPagingForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == FreeFormatMsgMemo && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
        return true;  // the free text is one line
    if (watched == MessagesTreeView) {
        // TreeTab's answer is passed on directly: true means the selection moved and the key is
        // used up, false lets Tab go on to move the focus.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)) return TreeTab(false);
        // Qt usually reports Shift+Tab as Key_Backtab, but Key_Tab with the Shift modifier is
        // accepted as well.
        if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
            return TreeTab(true);
        // Space moves to the memo if the item takes free text; the key still goes on to the tree.
        if (key->key() == Qt::Key_Space) {
            if (const TPageMessageItem* item = SelectedItem(); item && item->AllowFreeText)
                FreeFormatMsgMemo->setFocus();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Makes Tab step from message to message, passing over the headings of open groups and the hidden
// items of closed ones. Returns false when the key should leave the tree.
bool TPagingForm::TreeTab(bool backwards)
{
    QTreeWidgetItem* selected = MessagesTreeView->currentItem();
    if (!selected) return false;
    // A closed group is left through its sibling, so its hidden items are skipped. If the next
    // node is an open group, its first item is chosen: from the last item of one group, Tab lands
    // on the first item of the next, or on the heading if that group is closed.
    if (!backwards) {
        QTreeWidgetItem* next =
            selected->childCount() == 0 || selected->isExpanded() ? NextNode(selected) : Sibling(selected, 1);
        if (!next) return false;  // the tree's end: Tab leaves it
        MessagesTreeView->setCurrentItem(next->childCount() > 0 && next->isExpanded() ? next->child(0) : next);
        return true;
    }
    QTreeWidgetItem* prev = PrevNode(selected);
    // Reaching the first group's heading means there is no earlier message, so Shift+Tab leaves
    // the tree from that group's first item.
    if (!prev || prev == MessagesTreeView->topLevelItem(0)) return false;
    // Going back from a group, or from a group's first item, means going to the group before it.
    // With groups A and B, the first item of B has B as its previous node; B's sibling is A, and
    // A's last item is chosen if A is open, or A itself if it is closed.
    QTreeWidgetItem* start = selected->childCount() > 0 ? selected : prev;
    if (start->childCount() > 0) {
        start = Sibling(start, -1);
        if (start && start->isExpanded() && start->childCount() > 0) start = start->child(start->childCount() - 1);
    }
    if (start) MessagesTreeView->setCurrentItem(start);
    return true;
}

// Builds a new message from the fields, owned by the caller, or returns null when no item is
// chosen. It changes nothing in the dialog, so a failed send can be tried again.
std::unique_ptr<TXMLMsgPage> TPagingForm::GetPageMessage() const
{
    const TPageMessageItem* item = SelectedItem();
    if (!item) return nullptr;
    auto page = std::make_unique<TXMLMsgPage>();
    const std::string typed = S(FreeFormatMsgMemo->toPlainText());
    // The memo keeps its text when the selection changes, so the item must allow free text before
    // that text is used.
    const bool freeText = item->AllowFreeText && !Trim(typed).empty();
    page->MessageRef = item->ItemRef;
    page->Line1 = UrgentCheckBox->isChecked() ? ctx_.Texts.strURGENT_TEXT : std::string();
    page->Line2 = Trim(S(NameEdit->text()));
    page->Line3 = Trim(S(CompanyEdit->text()));
    page->Line4 = Trim(item->DefaultContent);
    if (freeText) {
        if (!page->Line4.empty()) page->Line4 += " - ";
        page->Line4 += Trim(typed);
        page->ClientData = typed;
    }
    page->Priority = item->Priority;
    // An item without a parent message has no timeout to take over and sends -1.
    page->Timeout = item->Message ? item->Message->Timeout : -1;
    page->Urgent = UrgentCheckBox->isChecked();
    return page;
}

// Sends the page without parking. The dialog stays open if the recipient or message is missing or
// the sending fails.
void TPagingForm::PageButtonClick()
{
    try {
        // Stays 0 when the page belongs to no call.
        int32_t callId = 0;
        if (call_) {
            call_->PageResponse->Clear();
            callId = call_->IPCID;
        }
        // This check comes first because the code below uses Entry without a further test when
        // there is no Group.
        if (recipient_.Empty()) {
            GP_WriteLog(ctx_, Quoted("TPagingForm.PerformPage") + "," + Quoted("No paging recipient available."));
            return;
        }
        const std::unique_ptr<TXMLMsgPage> page = GetPageMessage();
        if (!page || !page->HasMessage()) {
            Log("PageButtonClick", Quoted("No paging message."));
            return;
        }
        // A page goes either to an extension or to a group, and the other text is left empty.
        const std::string extension = recipient_.Group ? std::string() : recipient_.Entry->GetNumber();
        const std::string group = recipient_.Group ? recipient_.Group->GroupRef : std::string();
        // The message is destroyed when this method returns, so SendXMLMessage must not keep the
        // raw pointer.
        if (services_.SendXMLMessage && services_.SendXMLMessage(page.get(), extension, callId, group))
            done(mrOk);
    } catch (const std::exception& e) {
        Exception("PageButtonClick", e);
    }
}

// Parks the call and pages for it, in one of two ways. With a consultation in progress, the page
// is stored on the held call and the consultation is cleared; otherwise ParkForPage does both at
// once. Each missing precondition is logged and leaves the dialog open.
void TPagingForm::ParkButtonClick()
{
    try {
        const std::string tag = "ParkButtonClick";
        if (!call_) return Log(tag, Quoted("No call object"));
        if (recipient_.Empty()) return Log(tag, Quoted("No paging recipient available"));
        if (!SelectedItem()) return Log(tag, Quoted("No message item selected."));
        const std::unique_ptr<TXMLMsgPage> page = GetPageMessage();
        if (!page || !page->HasMessage()) return Log(tag, Quoted("No paging message."));
        std::string extension, group, name;
        if (recipient_.Group) {
            group = recipient_.Group->GroupRef;
            name = recipient_.Group->Name;
        } else {
            extension = recipient_.Entry->GetNumber();
            name = recipient_.Entry->GetContactName();
        }
        // Asked again instead of relying on SetEnvironment, because the consultation may have
        // ended or begun while the dialog was open.
        TCallObject* held = services_.BusyConsultation ? services_.BusyConsultation() : nullptr;
        if (held && held->LinkCall) {
            // The consultation goes first; the held call, back with the
            // operator, is parked for this page.
            held->AutoRetrieve = true;
            held->ParkAndPagePending = true;
            held->PageForExt = extension;
            held->PageForGroup = group;
            held->CallForName = name;
            // The values are copied into the held call's own message, since the local one is gone
            // when this method returns and the parking comes later.
            TXMLMsgPage& own = *held->PageMessage;
            own.MessageRef = page->MessageRef;
            own.Line1 = page->Line1;
            own.Line2 = page->Line2;
            own.Line3 = page->Line3;
            own.Line4 = page->Line4;
            own.ClientData = page->ClientData;
            own.Priority = page->Priority;
            own.Timeout = page->Timeout;
            const int32_t consultation = held->LinkCall->IPCID;
            const std::string device =
                ctx_.G_Operator_Registry ? Trim(ctx_.G_Operator_Registry->UserExt) : std::string();
            Log(tag, Quoted("G_OperatorOBJ.ClearCall(" + device + "," + std::to_string(consultation) + ")"));
            int32_t invoke = 0;
            // Without a ClearCall function the result is 1, which counts as a failure and keeps
            // the dialog open.
            const int32_t result = services_.ClearCall ? services_.ClearCall(consultation, invoke) : 1;
            Log(tag, Quoted("ClearCall - " + GP_GetICDReturnCode(result)) + "," +
                         Quoted("Invoke: " + std::to_string(invoke)));
            if (result == 0) done(mrOk);
            return;
        }
        if (services_.ParkForPage && services_.ParkForPage(page.get(), extension, group, false, call_, name))
            done(mrOk);
    } catch (const std::exception& e) {
        Exception("ParkButtonClick", e);
    }
}

// Offers the page groups of the current recipient's region and makes the chosen group the new
// recipient. Cancelling, or closing without a choice, leaves the recipient and the title as they
// were.
void TPagingForm::SelectGroupButtonClick()
{
    try {
        std::string region;
        if (recipient_.Entry)
            region = recipient_.Entry->GetRegionRef();
        else if (recipient_.Group && recipient_.Group->Location)
            region = recipient_.Group->Location->RegionRef;
        const auto found = dir_.PageLocations.find(region);
        std::vector<TPageGroup*> offered;
        // The operator's own groups are used if the setting demands it or the region has no page
        // location. The second test also protects the other branch, which may read `found` only
        // when it points to an entry.
        const bool operatorGroups = (ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->AlwaysUseOperatorPageGroups) ||
                                    found == dir_.PageLocations.end();
        if (operatorGroups) {
            offered = dir_.OperatorPageGroups;
        } else {
            const TCustomSearchList<TPageGroup>& groups = found->second->Groups;
            for (int i = 0; i < groups.Count(); ++i) offered.push_back(groups.GetObject(i));
        }
        TSelectPageGroupForm select(ctx_, this);
        select.SetEnvironment(offered);
        // RunGroupDialog, when set, takes the place of the modal exec and must return the same
        // kind of result.
        const int result = RunGroupDialog ? RunGroupDialog(select) : select.exec();
        TPageGroup* chosen = select.SelectedGroup();
        if (result != mrOk || !chosen) return;
        setWindowTitle(Q(ctx_.Texts.strPAGING_GROUP));
        // The entry is cleared along with setting the group, so the recipient is one or the other.
        recipient_ = {nullptr, chosen};
        SetRecipientText();
    } catch (const std::exception& e) {
        Exception("SelectGroupButtonClick", e);
    }
}

// Lets go of the call when it ends, so that a later click does not use a call that is gone. Other
// calls' IDs are ignored. The dialog stays open, because a plain page can still be sent without a
// call.
void TPagingForm::CallEnding(int32_t ipCallId)
{
    if (!call_ || call_->IPCID != ipCallId) return;
    call_ = nullptr;
    parkVisible_ = false;
    ParkButton->setVisible(false);
    // parkVisible_ is already false here, so Park is disabled and Page becomes the default if
    // there is a message to send.
    SetButtonStates();
}

// Drops the call, the recipient and the tree's item pointers before closing, so nothing in the
// dialog refers to them afterwards. A hidden dialog is emptied too, but done() is called only if
// it is showing.
void TPagingForm::Abandon()
{
    call_ = nullptr;
    recipient_ = {};
    parkVisible_ = false;
    MessagesTreeView->clear();
    if (isVisible()) done(mrCancel);
}

}  // namespace console
