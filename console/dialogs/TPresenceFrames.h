// The presence frames: TPresenceStatusROFrame shows a contact's presence
// status; TPresenceStatusAmendFrame edits it under the rules of the chosen
// presence status and sends the change to the server.
// Main thread only.
#pragma once

#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/TPresenceObjects.h"

#include "common/platform/TDateTime.h"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPixmap;
class QPlainTextEdit;
class QTimeEdit;

namespace console {

struct TConsoleContext;
class TICDAgent;

enum class TFieldRule { NotUsed, Required, Optional };
TFieldRule RuleOf(const std::string& rule);

class TPresenceStatusROFrame : public QWidget {
public:
    explicit TPresenceStatusROFrame(TConsoleContext& ctx, QWidget* parent = nullptr);
    // Shows the status (none: the contact is available).
    void UpdateScreenDetails(const QPixmap* picture, const TOPRContactStatus* status);

    QLabel* Image = nullptr;
    QLabel* DNDLabel = nullptr;
    QLabel* AvailableLabel = nullptr;
    QLineEdit* StatusEdit = nullptr;
    QLineEdit* CreatedEdit = nullptr;
    QLineEdit* ExpiryDateEdit = nullptr;
    QLineEdit* ExpiryTimeEdit = nullptr;
    QLineEdit* AlternateNumberEdit = nullptr;
    QPlainTextEdit* NotesMemo = nullptr;

private:
    TConsoleContext& ctx_;
    std::vector<QWidget*> statusOnly_;
};

class TPresenceStatusAmendFrame : public QWidget {
public:
    TPresenceStatusAmendFrame(TConsoleContext& ctx, TICDAgent& agent, QWidget* parent = nullptr);

    // The configured presence statuses in display order (not owned).
    std::vector<const TOPRPresenceStatus*> Statuses;

    // Fills the editor for the contact from its status (none: available).
    void UpdateScreenDetails(const QPixmap* picture, const std::string& contactRef, const TOPRContactStatus* status);
    // The chosen status decides which fields are used and required.
    void PresenceAmendStatusComboBoxChange();
    bool ValidatePresenceStatus(const TOPRPresenceStatus* status);
    // True when a change was sent; false when the change is refused, when
    // there is nothing to send, or when the request could not be written.
    bool UpdatePresenceChanges();

    const TOPRPresenceStatus* SelectedStatus() const;
    bool DateChosen() const { return dateChosen_; }
    bool TimeChosen() const { return timeChosen_; }

    QLabel* Image = nullptr;
    QLabel* DNDLabel = nullptr;
    QComboBox* StatusCombo = nullptr;
    QLabel* ExpiryDateLabel = nullptr;
    QDateEdit* ExpiryDate = nullptr;
    QLabel* ExpiryTimeLabel = nullptr;
    QTimeEdit* ExpiryTime = nullptr;
    QLabel* AlternateNoLabel = nullptr;
    TFilterAlignEdit* AlternateNumber = nullptr;
    QLabel* NotesLabel = nullptr;
    QPlainTextEdit* Notes = nullptr;
    QLabel* RequiredLabel = nullptr;

private:
    void SetFieldState(QLabel* label, QWidget* control, const std::string& rule);
    void SetNow();
    bool Refuse(QWidget* field, const std::string& text);
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    std::string contactRef_;
    std::string statusRef_;
    bool dateChosen_ = false;
    bool timeChosen_ = false;
    bool loading_ = false;
};

}  // namespace console
