// TSalutationForm ("Salutation"): shows the salutation text of a call's call
// filter, read-only, until the operator closes it (Close, Enter or Escape).
// Main thread only.
#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;
class QPushButton;

namespace console {

struct TConsoleContext;

class TSalutationForm : public QDialog {
public:
    explicit TSalutationForm(TConsoleContext& ctx, QWidget* parent = nullptr);

    void SetEnvironment(const std::string& text);

    QPlainTextEdit* Memo() const { return memo_; }
    QPushButton* CloseButton() const { return close_; }

private:
    TConsoleContext& ctx_;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace console
