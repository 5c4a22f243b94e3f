// TCodeForm ("Code Required"): a call the operator places needs a forced
// authorisation code or a client matter code. The operator types it (digits,
// "#" and "*" only); GetCode gives it to dial. Leaving in any other way than
// OK asks for confirmation and, on Yes, clears the call. Event processing
// ends a visible dialog with mrAbort (AbortForCall) when the awaited call
// moves on. The code is never written to a log.
// Main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace console {

struct TConsoleContext;
class TFilterAlignEdit;

class TCodeForm : public QDialog {
public:
    // clearCall runs the main window's Clear action; it must be bound.
    TCodeForm(TConsoleContext& ctx, std::function<void()> clearCall, QWidget* parent = nullptr);

    void SetEnvironment(const std::string& codeKind, int32_t callId);
    // The typed code, trimmed, followed by "#".
    std::string GetCode() const;
    int32_t CallId() const { return callId_; }
    // Ends the visible dialog with mrAbort when it awaits this call's code.
    void AbortForCall(int32_t callId);

    QLabel* CodeTypeLabel = nullptr;
    TFilterAlignEdit* CodeFilterAlignEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool DoesUserWantToCancel();
    void Exception(const char* routine, const std::exception& e) const;

    TConsoleContext& ctx_;
    std::function<void()> clearCall_;
    int32_t callId_ = 0;
};

}  // namespace console
