// TPagingForm ("Paging"): the operator pages a directory entry or a page
// group with a message of the page message catalogue (the downloaded one,
// given at construction and read as each environment is set), either only sending
// the page ("P&age") or parking the current call on the first service queue
// with the page attached ("&Park/Page"). During a consultation that met a
// busy destination, Park/Page clears the consultation and the held call is
// parked for the page once it is back with the operator.
//
// The call it pages for is the caller's: CallEnding drops it before it is
// freed (the dialog stays, without Park/Page). Sizes the operator gives the
// dialog are kept in "Page Form Height" and "Page Form Width".
// Main thread only.
#pragma once

#include "console/dialogs/TPagingServices.h"
#include "console/model/TDisplayOrderList.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace console {

struct TConsoleContext;
class TCallDisplayObject;
class TCallObject;
class TCustomDisplayObject;
class TDirectory;
class TPageGroup;
class TPageMessage;
class TPageMessageItem;
class TXMLMsgPage;

// Whom a page goes to: a directory entry (a person) or a page group.
struct TPageRecipient {
    TCustomDisplayObject* Entry = nullptr;
    TPageGroup* Group = nullptr;
    bool Empty() const { return !Entry && !Group; }
};

class TPagingForm : public QDialog {
public:
    // pageMessages: the catalogue, which outlives the dialog (the session's
    // clear-down ends the dialog before it empties the catalogue).
    TPagingForm(TConsoleContext& ctx, const TDirectory& directory, const TDisplayOrderList<TPageMessage>& pageMessages,
                TPagingServices services, QWidget* parent = nullptr);
    ~TPagingForm() override;

    // callItem: the selected current call's line, or none.
    void SetEnvironment(const TCallDisplayObject* callItem, TPageRecipient recipient, bool isGroup);
    void PageButtonClick();
    void ParkButtonClick();
    void SelectGroupButtonClick();
    void SetButtonStates();
    // The page of the selected message item; none for a group node or no
    // selection.
    std::unique_ptr<TXMLMsgPage> GetPageMessage() const;
    // The call paged for is ending: forgotten, Park/Page hidden.
    void CallEnding(int32_t ipCallId);
    // The session is going: the dialog forgets its call, recipient and
    // messages and ends (mrCancel).
    void Abandon();

    TCallObject* Call() const { return call_; }
    const TPageRecipient& Recipient() const { return recipient_; }
    TPageMessageItem* SelectedItem() const;
    // The page group dialog's modal run (tests answer it instead).
    std::function<int(QDialog& dialog)> RunGroupDialog;

    QLabel* Label1 = nullptr;
    QLineEdit* ToEdit = nullptr;
    QPushButton* SelectGroupButton = nullptr;
    QGroupBox* PageMessageGroupBox = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* CompanyEdit = nullptr;
    QCheckBox* UrgentCheckBox = nullptr;
    QTreeWidget* MessagesTreeView = nullptr;
    QLabel* FreeFormatMessageLabel = nullptr;
    QPlainTextEdit* FreeFormatMsgMemo = nullptr;
    QPushButton* ParkButton = nullptr;
    QPushButton* PageButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void MessagesTreeViewChange();
    void MessagesTreeViewDblClick();
    void FreeFormatMsgMemoChange();
    // The tree's own Tab and Shift+Tab walk; false when Tab leaves the tree.
    bool TreeTab(bool backwards);
    void Log(const std::string& routine, const std::string& fields);
    void Exception(const char* routine, const std::exception& e);
    void SetRecipientText();

    TConsoleContext& ctx_;
    const TDirectory& dir_;
    const TDisplayOrderList<TPageMessage>& pageMessages_;
    TPagingServices services_;
    TCallObject* call_ = nullptr;
    TPageRecipient recipient_;
    bool settingUp_ = true;
    bool parkVisible_ = false;
};

}  // namespace console
