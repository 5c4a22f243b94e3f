// TStatusForm: what goes on at one internal directory entry's extension
// (its calls, with Answer to pick up a ringing one; its waiting page
// messages, with Reclaim to retract one) and the contact's presence status,
// shown read-only or edited. Event processing keeps it current while it is
// open: it takes the form's lock before changing a snapshot of the shown
// device and calls UpdateCall or UpdateMessage before releasing it.
//
// A call snapshot's Origin is the party side (1: the CLI is the other party,
// 2: the DDI is), CallType the party kind, Text1 the CLI and Text2 the DDI;
// a message snapshot's Value1 is its call (0 or less: none), Text1 its
// display text, and its key in the device's list its transaction reference.
// Main thread, except Lock and UnLock.
#pragma once

#include "console/dialogs/TPresenceFrames.h"
#include "console/model/LockOrder.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TInternalDevice.h"
#include "console/model/direct/TDBSearchThread.h"

#include <QDialog>
#include <QPixmap>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace console {

class TCallDeviceSnapShot;
class TMessageDeviceSnapShot;
class TPhoneRoutines;

class TStatusForm;

// The server's answer to a presence change: the identifier leaves the
// pending list; a confirmation hands its contact status reference to the
// visible status form, a refusal is shown. False for any other identifier.
bool ProcessPresenceAnswer(TConsoleContext& ctx, TStatusForm* form, uint32_t invoke, bool confirmed,
                           const std::string& reference, int32_t reasonCode);

class TStatusForm : public QDialog, public IDeviceSnapShotWatcher {
public:
    enum TPage { pgCalls = 0, pgMessages = 1, pgPresence = 2 };

    // `presenceAvailable`: the presence service is up; `presenceRight`: the
    // operator may edit presence statuses.
    TStatusForm(TConsoleContext& ctx, TICDAgent& agent, TPhoneRoutines& routines, bool presenceAvailable,
                bool presenceRight, QWidget* parent = nullptr);
    ~TStatusForm() override;

    // Shows the entry (its device's calls and messages, its contact status)
    // on the page.
    void SetEnvironment(int page, TCustomDisplayObject* entry, const TOPRContactStatus* status);
    // The device's snapshot updates: a new, changed or cleared snapshot of
    // the device shown (called under the form's lock).
    const TInternalDevice* WatchedDevice() const override { return device_; }
    void UpdateCall(const TCallDeviceSnapShot* snapShot) override;
    // `reference`: the message's transaction reference.
    void UpdateMessage(const std::string& reference, const TMessageDeviceSnapShot* snapShot) override;
    // A contact status added, changed (status given) or removed (none).
    void UpdateContactStatus(const std::string& reference, const TOPRContactStatus* status);
    // The device's screen refresh: the entry's presence picture changed;
    // both presence frames show it.
    void UpdatePresenceImage(const QPixmap& picture);
    // The operator's presence right changed: Edit shows only with it.
    void SetPresenceRight(bool right);
    // The directory entry shown, or none.
    TCustomDisplayObject* Entry() const { return entry_; }
    // The console's number lookup (the window's), which names the other
    // party of each call row; none: the rows have no name.
    std::function<bool(TSummaryContactDetails& summary, const std::string& number)> PopulateSummaryContactDetails;
    // Opens the console's help at a context (the Help button's).
    std::function<void(int context)> ShowHelp;
    // Event processing: the server confirmed the operator's presence change.
    void SetPendingAmendment(const std::string& reference) { pendingAmendment_ = reference; }
    void SetButtonStates();

    void Lock() override { lock_.lock(); }
    void UnLock() override { lock_.unlock(); }

    void AnswerActionExecute();
    void ReclaimMsgActionExecute();
    void PresenceEditButtonClick();
    void PresenceCancelButtonClick();
    void PresenceApplyButtonClick();

    QListWidget* Pages() const { return pages_; }
    QTreeWidget* CallsList() const { return calls_; }
    QListWidget* MessagesList() const { return messages_; }
    QPlainTextEdit* MessageMemo() const { return memo_; }
    QPushButton* AnswerButton() const { return answer_; }
    QPushButton* ReclaimButton() const { return reclaim_; }
    QPushButton* EditButton() const { return edit_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* HelpButton() const { return help_; }
    TPresenceStatusROFrame* PresenceRO() const { return ro_; }
    TPresenceStatusAmendFrame* PresenceAmend() const { return amend_; }
    bool Editing() const;

private:
    struct TMessageRow {
        std::string Reference;
        const TMessageDeviceSnapShot* SnapShot;
    };
    void ActivatePage();
    void RefreshSnapShotCount();
    int InsertPosition(const std::string& key) const;
    void MessageSelected();
    void PresenceAmendChange();
    // The entry's presence picture when it has a device or a status is
    // given; else a null picture.
    QPixmap EntryPresencePicture(const TOPRContactStatus* status) const;
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    TPhoneRoutines& routines_;
    bool presenceAvailable_;
    TRankedRecursiveMutex<TLockRank::StatusForm> lock_;  // held around an action, which acts on calls
    TCustomDisplayObject* entry_ = nullptr;
    TInternalDevice* device_ = nullptr;
    const TOPRContactStatus* status_ = nullptr;
    std::string pendingAmendment_;
    std::vector<const TCallDeviceSnapShot*> callRows_;
    std::vector<TMessageRow> messageRows_;
    const TMessageDeviceSnapShot* shownMessage_ = nullptr;
    std::vector<int> pageOfItem_;  // the page of each item of the page list

    QListWidget* pages_ = nullptr;
    QStackedWidget* panels_ = nullptr;
    QTreeWidget* calls_ = nullptr;
    QListWidget* messages_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* answer_ = nullptr;
    QPushButton* reclaim_ = nullptr;
    QWidget* presenceRO_ = nullptr;
    QWidget* presenceEdit_ = nullptr;
    TPresenceStatusROFrame* ro_ = nullptr;
    TPresenceStatusAmendFrame* amend_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* help_ = nullptr;
};

}  // namespace console
