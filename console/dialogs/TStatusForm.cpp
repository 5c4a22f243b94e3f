/*
 * Shows the calls, messages and presence of one directory entry, and lets the operator answer a
 * ringing call, reclaim a message or change the presence. SetEnvironment binds the entry and fills
 * the pages; after that UpdateCall, UpdateMessage and UpdateContactStatus bring single changes in.
 * callRows_ and messageRows_ run parallel to the rows of their widgets, and the buttons find their
 * snapshot by row number, so both sides must change together. A presence change runs from the edit
 * panel through Apply to ProcessPresenceAnswer, which marks the confirmed reference; the matching
 * UpdateContactStatus then returns to the read-only panel.
 */
#include "console/dialogs/TStatusForm.h"

#include "console/dialogs/TSharedPictures.h"

#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/PhoneRoutines.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TContactList.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QTimeEdit>

#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

// These are indexes into panels_ and must match the order of the addWidget calls in the
// constructor. They are not the page ids (pgCalls and so on): the one presence page has two
// panels, one to read and one to edit.
enum TPanel { pnCalls = 0, pnMessages = 1, pnPresenceRO = 2, pnPresenceEdit = 3 };
// kCleared and kRemoved are both 1 but belong to different scales: kCleared and kRinging are
// compared with CallState, kRemoved with MessageState.
constexpr int32_t kCleared = 1, kRinging = 3, kRemoved = 1;

// A state without a caption gives an empty status column. State 1 does not get this far, because
// UpdateCall removes the row of a cleared call instead of drawing it.
std::string StateText(const TStringConstants& t, int32_t state)
{
    switch (state) {
    case 2: return t.strOFFHOOK_CAPTION;
    case 3: return t.strDS_RINGING;
    case 4: return t.strDS_CALLING;
    case 5: return t.strDS_TALKING;
    case 10: return t.strDS_HELD;
    case 11: return t.strFAIL_CAPTION;
    default: return {};
    }
}

}  // namespace

TStatusForm::TStatusForm(TConsoleContext& ctx, TICDAgent& agent, TPhoneRoutines& routines, bool presenceAvailable,
                         bool presenceRight, QWidget* parent)
    : QDialog(parent), ctx_(ctx), agent_(agent), routines_(routines), presenceAvailable_(presenceAvailable)
{
    std::lock_guard guard(lock_);
    const TStringConstants& t = ctx_.Texts;
    setModal(true);
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    pages_ = new QListWidget(this);
    pages_->setFixedWidth(120);
    panels_ = new QStackedWidget(this);
    row->addWidget(pages_);
    row->addWidget(panels_, 1);
    top->addLayout(row);

    auto* callsPanel = new QWidget;
    auto* callsLayout = new QVBoxLayout(callsPanel);
    answer_ = new QPushButton("Answer", callsPanel);
    answer_->setToolTip("Answer Call");
    calls_ = new QTreeWidget(callsPanel);
    calls_->setRootIsDecorated(false);
    calls_->setHeaderLabels({QString::fromStdString(t.strNAME_TEXT), QString::fromStdString(t.strCLI_TEXT),
                             QString::fromStdString(t.strDDI_TEXT), QString::fromStdString(t.strSTATUS_TEXT)});
    callsLayout->addWidget(answer_);
    callsLayout->addWidget(calls_);
    panels_->addWidget(callsPanel);
    connect(answer_, &QPushButton::clicked, this, [this] { AnswerActionExecute(); });
    connect(calls_, &QTreeWidget::currentItemChanged, this, [this] { SetButtonStates(); });
    // A double click does not pass through the button, so it has to ask for the button's enabled
    // state to obey the same conditions.
    connect(calls_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (answer_->isEnabled()) AnswerActionExecute();
    });

    auto* messagesPanel = new QWidget;
    auto* messagesLayout = new QVBoxLayout(messagesPanel);
    reclaim_ = new QPushButton("Reclaim", messagesPanel);
    reclaim_->setToolTip("Reclaim Message");
    auto* splitter = new QSplitter(Qt::Vertical, messagesPanel);
    messages_ = new QListWidget(splitter);
    memo_ = new QPlainTextEdit(splitter);
    memo_->setReadOnly(true);
    memo_->setContextMenuPolicy(Qt::NoContextMenu);
    // Keeps the operator from dragging the message list or the text below it down to nothing.
    splitter->setChildrenCollapsible(false);
    messagesLayout->addWidget(reclaim_);
    messagesLayout->addWidget(splitter);
    panels_->addWidget(messagesPanel);
    connect(reclaim_, &QPushButton::clicked, this, [this] { ReclaimMsgActionExecute(); });
    connect(messages_, &QListWidget::currentRowChanged, this, [this] { MessageSelected(); });
    connect(messages_, &QListWidget::itemDoubleClicked, this, [this] {
        if (reclaim_->isEnabled()) ReclaimMsgActionExecute();
    });

    presenceRO_ = new QWidget;
    auto* roLayout = new QVBoxLayout(presenceRO_);
    ro_ = new TPresenceStatusROFrame(ctx_, presenceRO_);
    edit_ = new QPushButton("&Edit", presenceRO_);
    // Only the starting state: SetEnvironment shows the button for the operator's own entry as
    // well. It asks isVisibleTo there, since isVisible would be false whenever the panel itself is
    // not on screen.
    edit_->setVisible(presenceRight);
    roLayout->addWidget(ro_);
    roLayout->addWidget(edit_, 0, Qt::AlignLeft);
    panels_->addWidget(presenceRO_);
    connect(edit_, &QPushButton::clicked, this, [this] { PresenceEditButtonClick(); });

    presenceEdit_ = new QWidget;
    auto* editLayout = new QVBoxLayout(presenceEdit_);
    amend_ = new TPresenceStatusAmendFrame(ctx_, agent_, presenceEdit_);
    cancel_ = new QPushButton("&Cancel", presenceEdit_);
    apply_ = new QPushButton("&Apply", presenceEdit_);
    auto* editButtons = new QHBoxLayout;
    editButtons->addStretch();
    editButtons->addWidget(cancel_);
    editButtons->addWidget(apply_);
    editLayout->addWidget(amend_);
    editLayout->addLayout(editButtons);
    panels_->addWidget(presenceEdit_);
    // The help contexts of the pages; the form takes the one of the page
    // shown.
    callsPanel->setProperty("helpContext", 267);
    messagesPanel->setProperty("helpContext", 272);
    presenceRO_->setProperty("helpContext", 342);
    presenceEdit_->setProperty("helpContext", 342);
    // Connected after the four panels were added, so the selection of the first one went
    // unnoticed; the form's own starting value is therefore set by hand just below.
    connect(panels_, &QStackedWidget::currentChanged, this, [this] {
        if (QWidget* shown = panels_->currentWidget()) setProperty("helpContext", shown->property("helpContext"));
    });
    setProperty("helpContext", 267);
    connect(cancel_, &QPushButton::clicked, this, [this] { PresenceCancelButtonClick(); });
    connect(apply_, &QPushButton::clicked, this, [this] { PresenceApplyButtonClick(); });
    // Any change in the editor may be applied.
    auto changed = [this] {
        // Filling the editor from code raises these signals as well, which is why
        // PresenceEditButtonClick disables Apply again after the fill.
        apply_->setEnabled(true);
        PresenceAmendChange();
    };
    connect(amend_->StatusCombo, &QComboBox::currentIndexChanged, this, changed);
    connect(amend_->ExpiryDate, &QDateEdit::dateChanged, this, changed);
    connect(amend_->ExpiryTime, &QTimeEdit::timeChanged, this, changed);
    connect(amend_->Notes, &QPlainTextEdit::textChanged, this, changed);
    connect(amend_->AlternateNumber, &QLineEdit::textChanged, this, changed);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    ok_ = new QPushButton("&OK", this);
    ok_->setDefault(true);
    bottom->addWidget(ok_);
    help_ = new QPushButton("&Help", this);
    help_->setObjectName("Button1");
    // In a QDialog a push button with autoDefault becomes the default when it gets the focus; Help
    // must not take Enter that way.
    help_->setAutoDefault(false);
    help_->setProperty("helpContext", 266);
    bottom->addWidget(help_);
    top->addLayout(bottom);
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(help_, &QPushButton::clicked, this, [this] {
        if (ShowHelp) ShowHelp(266);
    });
    connect(pages_, &QListWidget::currentRowChanged, this, [this] { ActivatePage(); });
}

TStatusForm::~TStatusForm() = default;

bool TStatusForm::Editing() const { return panels_->currentIndex() == pnPresenceEdit; }

// Can be called again for another entry, as lists and row tables are emptied first. entry and
// status are kept as pointers and not owned, so they must stay valid while the form uses them. A
// null entry leaves no device, and so no calls or messages page.
void TStatusForm::SetEnvironment(int page, TCustomDisplayObject* entry, const TOPRContactStatus* status)
{
    std::lock_guard guard(lock_);
    try {
        entry_ = entry;
        device_ = entry ? entry->Device : nullptr;
        status_ = status;
        const TStringConstants& t = ctx_.Texts;
        // The operator may always edit the own presence.
        if (entry && !edit_->isVisibleTo(presenceRO_) && entry->GetText(KindNumber) == agent_.Properties().Extension)
            edit_->setVisible(true);
        if (entry) {
            setWindowTitle(QString::fromStdString(entry->GetFullName() + " (" + entry->GetText(KindNumber) + ")"));
        }
        pages_->clear();
        // Maps a list row to its page id, because the rows depend on what is available. With a
        // device and presence, rows 0, 1 and 2 are calls, messages and presence; without a device,
        // presence is row 0.
        pageOfItem_.clear();
        if (device_) {
            pages_->addItem(QString::fromStdString(t.strCALLS_TEXT));
            pageOfItem_.push_back(pgCalls);
            pages_->addItem(QString::fromStdString(t.strMESSAGES_TEXT));
            pageOfItem_.push_back(pgMessages);
        }
        if (presenceAvailable_) {
            pages_->addItem(QString::fromStdString(t.strPRESENCE_TEXT));
            pageOfItem_.push_back(pgPresence);
        }
        calls_->clear();
        callRows_.clear();
        messages_->clear();
        messageRows_.clear();
        if (device_) {
            // Goes through the same method as later changes, so a snapshot that is already cleared
            // adds no row.
            for (const auto& [id, call] : device_->CallSnapShots) UpdateCall(call.get());
            for (const auto& [reference, message] : device_->MessageSnapShots) UpdateMessage(reference, message.get());
        }
        const auto at = std::find(pageOfItem_.begin(), pageOfItem_.end(), page);
        // Falls back to the first page when the wanted one is not offered, and to -1 when there
        // are no pages. Asking for presence while it is unavailable on an entry with a device thus
        // opens the calls page.
        pages_->setCurrentRow(at == pageOfItem_.end() ? (pageOfItem_.empty() ? -1 : 0)
                                                      : static_cast<int>(at - pageOfItem_.begin()));
        ActivatePage();
        RefreshSnapShotCount();
        UpdateContactStatus(status ? status->Ref : std::string(), status);
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

// Translates the selected row into a panel and then resets the default button, since the edit
// panel has its own.
void TStatusForm::ActivatePage()
{
    const int row = pages_->currentRow();
    // Rebuilding the page list can leave no current row, or a row pageOfItem_ does not know yet;
    // the panel then stays as it is.
    if (row < 0 || row >= static_cast<int>(pageOfItem_.size())) return;
    switch (pageOfItem_[static_cast<size_t>(row)]) {
    case pgCalls: panels_->setCurrentIndex(pnCalls); break;
    case pgMessages: panels_->setCurrentIndex(pnMessages); break;
    default:
        // An open editor is kept when presence is activated again. Going to calls or messages
        // changes the panel index, so coming back from there starts at the read-only panel.
        if (!Editing()) panels_->setCurrentIndex(pnPresenceRO);
        break;
    }
    PresenceAmendChange();
}

// Rebuilds each caption from the base text, so counts do not pile up: two calls give the calls
// text followed by " (2)", and none gives the bare text. The presence page carries no count.
void TStatusForm::RefreshSnapShotCount()
{
    const TStringConstants& t = ctx_.Texts;
    for (int i = 0; i < static_cast<int>(pageOfItem_.size()); ++i) {
        const int page = pageOfItem_[static_cast<size_t>(i)];
        if (page == pgPresence) continue;
        const size_t count = page == pgCalls ? callRows_.size() : messageRows_.size();
        std::string caption = page == pgCalls ? t.strCALLS_TEXT : t.strMESSAGES_TEXT;
        if (count > 0) caption += " (" + std::to_string(count) + ")";
        pages_->item(i)->setText(QString::fromStdString(caption));
    }
    SetButtonStates();
}

// Adds, redraws or removes the row of one call. The row is found by the address of the snapshot,
// so a call must keep the same object for as long as it is listed.
void TStatusForm::UpdateCall(const TCallDeviceSnapShot* snapShot)
{
    try {
        if (!snapShot) return;
        const auto at = std::find(callRows_.begin(), callRows_.end(), snapShot);
        int row = at == callRows_.end() ? -1 : static_cast<int>(at - callRows_.begin());
        if (snapShot->CallState == kCleared) {
            if (row < 0) return;
            // Has to be read before the removal, after which the tree may already have moved its
            // current item.
            const bool selected = calls_->currentIndex().row() == row;
            // The table shrinks before the tree does, because taking the item can raise
            // currentItemChanged, and SetButtonStates then reads callRows_. The taken item belongs
            // to the caller, hence the delete.
            callRows_.erase(callRows_.begin() + row);
            delete calls_->takeTopLevelItem(row);
            const int count = static_cast<int>(callRows_.size());
            // Keeps the selection at the same height. With three rows and row 2 removed, count is
            // 2 and min(2, 1) selects row 1; with row 0 removed, the new row 0 is selected.
            if (selected && count > 0) calls_->setCurrentItem(calls_->topLevelItem(std::min(row, count - 1)));
        } else {
            if (row < 0) {
                // Both the table and the tree append at the end, which keeps their row numbers
                // equal. The tree owns the item it is given as parent.
                callRows_.push_back(snapShot);
                new QTreeWidgetItem(calls_);
                row = static_cast<int>(callRows_.size()) - 1;
            }
            QTreeWidgetItem* item = calls_->topLevelItem(row);
            // Picks the text to look the name up with: Text2 for origin 2, Text1 otherwise.
            // Columns 1 and 2 show both texts whatever the origin. The name stays empty when the
            // text is blank, no lookup is bound or the lookup finds nothing.
            const std::string other = snapShot->Origin == 2 ? snapShot->Text2 : snapShot->Text1;
            std::string name;
            TSummaryContactDetails summary;
            if (!Trim(other).empty() && PopulateSummaryContactDetails && PopulateSummaryContactDetails(summary, other))
                name = summary.FullName;
            item->setText(0, QString::fromStdString(name));
            item->setText(1, QString::fromStdString(snapShot->Text1));
            item->setText(2, QString::fromStdString(snapShot->Text2));
            item->setText(3, QString::fromStdString(StateText(ctx_.Texts, snapShot->CallState)));
        }
        if (!calls_->currentItem() && calls_->topLevelItemCount() > 0) calls_->setCurrentItem(calls_->topLevelItem(0));
        // Needed even when no row came or went: a selected call that starts or stops ringing
        // raises no selection signal, yet the Answer button depends on its state.
        RefreshSnapShotCount();
    } catch (const std::exception& e) {
        Exception("UpdateCall", e);
    }
}

// Binary search for the row where a message with this sort key belongs; messageRows_ must already
// be in ascending key order. An empty list returns 0 early, because the last comparison reads a
// row.
int TStatusForm::InsertPosition(const std::string& key) const
{
    const int count = static_cast<int>(messageRows_.size());
    if (count == 0) return count;
    int low = 0, high = count - 1, mid = 0;
    // With keys A, C, E and a new D: mid 1 is C, so low becomes 2; mid 2 is E, so high becomes 1
    // and the loop ends. D is not greater than E, so the result is 2, between C and E. An F would
    // end at mid 2 too, but is greater and gives 3. An equal key goes in front of the one found.
    while (low <= high) {
        mid = (low + high) / 2;
        const std::string at = messageRows_[static_cast<size_t>(mid)].SnapShot->GetSortKey();
        if (key > at) low = mid + 1;
        else if (key < at) high = mid - 1;
        else break;
    }
    return key > messageRows_[static_cast<size_t>(mid)].SnapShot->GetSortKey() ? mid + 1 : mid;
}

// Works like UpdateCall, but puts new rows in sort key order. A row already listed only gets its
// new text and is not moved.
void TStatusForm::UpdateMessage(const std::string& reference, const TMessageDeviceSnapShot* snapShot)
{
    try {
        if (!snapShot) return;
        const auto at = std::find_if(messageRows_.begin(), messageRows_.end(),
                                     [&](const TMessageRow& r) { return r.SnapShot == snapShot; });
        const int row = at == messageRows_.end() ? -1 : static_cast<int>(at - messageRows_.begin());
        if (snapShot->MessageState == kRemoved) {
            if (row < 0) return;
            const int selected = messages_->currentRow();
            messageRows_.erase(messageRows_.begin() + row);
            delete messages_->takeItem(row);
            const int count = static_cast<int>(messageRows_.size());
            // Acts only when the current row number has fallen off the end: with three rows and
            // the last one current and removed, 2 >= 2 selects row 1. Other cases keep the
            // selection the list widget makes itself.
            if (selected >= count && count > 0) messages_->setCurrentRow(count - 1);
        } else if (row < 0) {
            const int position = InsertPosition(snapShot->GetSortKey());
            // Inserted into the table first, so that a selection signal raised by the widget finds
            // the message at its row.
            messageRows_.insert(messageRows_.begin() + position, TMessageRow{reference, snapShot});
            messages_->insertItem(position, QString::fromStdString(snapShot->Text1));
        } else {
            messages_->item(row)->setText(QString::fromStdString(snapShot->Text1));
        }
        if (messages_->currentRow() < 0 && messages_->count() > 0) messages_->setCurrentRow(0);
        // Called directly because a removal can put another message under an unchanged row number,
        // which need not raise currentRowChanged.
        MessageSelected();
        RefreshSnapShotCount();
    } catch (const std::exception& e) {
        Exception("UpdateMessage", e);
    }
}

// Loads the text only when a different snapshot is selected. Setting it on each update would throw
// the reader's scroll position and text selection back to the start.
void TStatusForm::MessageSelected()
{
    const int row = messages_->currentRow();
    const TMessageDeviceSnapShot* selected =
        row >= 0 && row < static_cast<int>(messageRows_.size()) ? messageRows_[static_cast<size_t>(row)].SnapShot
                                                                 : nullptr;
    if (!selected) {
        memo_->clear();
        shownMessage_ = nullptr;
    } else if (selected != shownMessage_) {
        memo_->setPlainText(QString::fromStdString(selected->MessageText));
        shownMessage_ = selected;
    }
    SetButtonStates();
}

// The one place that decides whether Answer and Reclaim are enabled; the double clicks rely on its
// result. The range checks cover the moments when a widget and its table differ in length.
void TStatusForm::SetButtonStates()
{
    const int callRow = calls_->currentIndex().row();
    const TCallDeviceSnapShot* call =
        callRow >= 0 && callRow < static_cast<int>(callRows_.size()) ? callRows_[static_cast<size_t>(callRow)] : nullptr;
    const int currentCalls = ctx_.CallLists() ? ctx_.CallLists()->CurrentCallCount() : 0;
    // Answering needs a selected, ringing call and no current call at the console. Missing call
    // lists count as no current calls.
    answer_->setEnabled(call && currentCalls == 0 && call->CallState == kRinging);
    const int messageRow = messages_->currentRow();
    const TMessageDeviceSnapShot* message = messageRow >= 0 && messageRow < static_cast<int>(messageRows_.size())
                                                ? messageRows_[static_cast<size_t>(messageRow)].SnapShot
                                                : nullptr;
    reclaim_->setEnabled(message && message->CanReclaim());
}

// Tests the row and the ringing state again at the moment of the action instead of relying on the
// button. The form closes once the pickup was asked for; an exception is logged and leaves it
// open.
void TStatusForm::AnswerActionExecute()
{
    std::lock_guard guard(lock_);
    try {
        const int row = calls_->currentIndex().row();
        if (row < 0 || row >= static_cast<int>(callRows_.size())) return;
        const TCallDeviceSnapShot* call = callRows_[static_cast<size_t>(row)];
        if (call->CallState != kRinging) return;
        GP_WriteLog(ctx_, Quoted("TStatusForm.AnswerActionExecute") + "," +
                              Quoted("GP_GroupPickUpCall(" + call->DeviceRef + "," + std::to_string(call->Value) + ")"));
        routines_.GP_GroupPickUpCall(call->DeviceRef, call->Value);
        accept();
    } catch (const std::exception& e) {
        Exception("AnswerActionExecute", e);
    }
}

void TStatusForm::ReclaimMsgActionExecute()
{
    std::lock_guard guard(lock_);
    try {
        const int row = messages_->currentRow();
        if (row < 0 || row >= static_cast<int>(messageRows_.size())) return;
        // A copy, so that the reference stays valid if the message's row is removed while the
        // request runs.
        const std::string reference = messageRows_[static_cast<size_t>(row)].Reference;
        GP_WriteLog(ctx_, Quoted("TStatusForm.ReclaimMsgActionExecute") + "," +
                              Quoted("GP_RetractPageMessage(" + reference + ")"));
        routines_.GP_RetractPageMessage(reference);
        accept();
    } catch (const std::exception& e) {
        Exception("ReclaimMsgActionExecute", e);
    }
}

// Refreshes the read-only panel, and closes the editor only when the status belongs to the
// operator's own confirmed change. Other accepted updates leave an open editor alone.
void TStatusForm::UpdateContactStatus(const std::string& reference, const TOPRContactStatus* status)
{
    try {
        // Only the entry's own status as its contact now holds it (none and
        // none count as the same), or the one the operator's confirmed
        // change made. A status the contact gained since the form opened
        // counts too.
        const TOPRContactStatus* own = entry_ ? entry_->GetContactStatus() : status_;
        // The empty test matters: SetEnvironment passes an empty reference when there is no
        // status, which would otherwise equal an empty pendingAmendment_.
        const bool pending = !pendingAmendment_.empty() && reference == pendingAmendment_;
        if (status != own && !pending) return;
        status_ = status;
        const QPixmap picture = EntryPresencePicture(status);
        ro_->UpdateScreenDetails(picture.isNull() ? nullptr : &picture, status);
        if (!pendingAmendment_.empty() && pendingAmendment_ == reference) {
            // Cleared so that the next update of the same contact does not close an editor opened
            // since.
            pendingAmendment_.clear();
            PresenceCancelButtonClick();
        }
    } catch (const std::exception& e) {
        Exception("UpdateContactStatus", e);
    }
}

QPixmap TStatusForm::EntryPresencePicture(const TOPRContactStatus* status) const
{
    // No picture without an entry, nor for an entry that has neither a device nor a status.
    // Callers turn a null pixmap into a null pointer.
    if (!entry_ || (!device_ && !status)) return {};
    return PresencePicture(entry_->GetPresenceBitmap());
}

void TStatusForm::SetPresenceRight(bool right)
{
    edit_->setVisible(right);
}

// Sets the read-only and the edit panel together, so both show the same picture when the operator
// switches; a null picture hides the labels.
void TStatusForm::UpdatePresenceImage(const QPixmap& picture)
{
    try {
        for (QLabel* image : {ro_->Image, amend_->Image}) {
            image->setPixmap(picture);
            image->setVisible(!picture.isNull());
        }
    } catch (const std::exception& e) {
        Exception("UpdatePresenceImage", e);
    }
}

// The order matters: filling the editor raises its change signals, which enable Apply, so Apply is
// disabled only afterwards. PresenceAmendChange then finds nothing to apply and makes Cancel the
// default.
void TStatusForm::PresenceEditButtonClick()
{
    try {
        panels_->setCurrentIndex(pnPresenceEdit);
        const QPixmap picture = EntryPresencePicture(status_);
        amend_->UpdateScreenDetails(picture.isNull() ? nullptr : &picture, entry_ ? entry_->ContactRef : std::string(),
                                    status_);
        apply_->setEnabled(false);
        cancel_->setDefault(true);
        PresenceAmendChange();
    } catch (const std::exception& e) {
        Exception("PresenceEditButtonClick", e);
    }
}

// Serves the Cancel button and also UpdateContactStatus after a confirmed change. It only switches
// panels and takes back nothing that was already sent.
void TStatusForm::PresenceCancelButtonClick()
{
    panels_->setCurrentIndex(pnPresenceRO);
    ok_->setDefault(true);
    PresenceAmendChange();
}

void TStatusForm::PresenceApplyButtonClick()
{
    try {
        // Apply stays enabled when nothing was sent, so the change can be tried again.
        if (!amend_->UpdatePresenceChanges()) return;
        // Keeps the same change from being sent twice while the answer is awaited; any further
        // edit enables Apply again. The editor stays open until UpdateContactStatus sees the
        // confirmed reference.
        apply_->setEnabled(false);
        PresenceAmendChange();
    } catch (const std::exception& e) {
        Exception("PresenceApplyButtonClick", e);
    }
}

// Decides what Enter does: Apply in the editor once there is something to apply, Cancel in the
// editor before that, OK on the other panels.
void TStatusForm::PresenceAmendChange()
{
    const bool applyShown = Editing();
    if (applyShown && apply_->isEnabled()) apply_->setDefault(true);
    else if (applyShown) cancel_->setDefault(true);
    else ok_->setDefault(true);
}

// Returns true when the answer belongs to a presence change this console sent, whether it
// succeeded or failed, and false when the id is not among the pending ones.
bool ProcessPresenceAnswer(TConsoleContext& ctx, TStatusForm* form, uint32_t invoke, bool confirmed,
                           const std::string& reference, int32_t reasonCode)
{
    // 0 counts as no request, so it is turned away before the search.
    if (invoke == 0) return false;
    auto& pending = ctx.G_InvokeIDs.AmendContactStatus;
    // The pending ids are kept as decimal text, so invoke 17 is looked up as "17".
    const auto found = std::find(pending.begin(), pending.end(), std::to_string(invoke));
    if (found == pending.end()) return false;
    // Removed before the outcome is looked at, so a second answer with the same id is no longer
    // taken for this request.
    pending.erase(found);
    if (confirmed) {
        // A closed or absent form needs no mark, but the answer still counts as handled.
        if (form && form->isVisible()) {
            GP_WriteLog(ctx, Quoted("EVT_Process_Confirmation") + "," + Quoted("Amend Contact status") + "," +
                                 Quoted("EventAgentReference:" + reference));
            // Only marks the reference; the editor closes when UpdateContactStatus is called with
            // the same one.
            form->SetPendingAmendment(reference);
        }
        return true;
    }
    const TStringConstants& t = ctx.Texts;
    const std::string reason = EVT_GetFailReason(reasonCode, t);
    // The "due to" wording is added only when the code has a reason text, so an unknown code gives
    // the plain failure message.
    GP_DisplayMsgBox(ctx,
                     reason.empty() ? t.strMSG_FAILED_AMEND_CONTACT_STATUS
                                    : t.strMSG_FAILED_AMEND_CONTACT_STATUS + t.strDUE_TO_REASON + reason,
                     mbOK, mtPlain);
    return true;
}

void TStatusForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TStatusForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
