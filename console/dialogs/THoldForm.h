// THoldForm: takes the notes of a call put on hold ("Hold Call"). Reused for
// every hold: closing hides it. Enter presses OK, Ctrl+Enter starts a new
// line; while it is active the first press of Page Up or Page Down (not a
// repeat of a held key) confirms it.
#pragma once

#include "console/model/TConsoleContext.h"

#include <QDialog>

#include <functional>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace console {

class THoldForm final : public QDialog {
public:
    explicit THoldForm(TConsoleContext& ctx, QWidget* parent = nullptr);

    QPlainTextEdit* HeldNotes = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* helpbtn = nullptr;
    // Opens a help page by its context; bound by the window that owns the
    // dialog. The dialog stays open, its notes as typed.
    std::function<void(int context)> ShowHelp;
    static constexpr int HelpContext = 75;

    void SetEnvironment(const std::string& number, const std::string& name, const std::string& notes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TConsoleContext& ctx_;
};

}  // namespace console
