/*
 * Asks the operator for a code and routes the ways out through the overridden done(), which
 * decides whether the dialog may close. SetEnvironment stores the call the code is for, and
 * AbortForCall and the log entry use that id later. OK and abort close at once, while a cancel
 * first runs DoesUserWantToCancel, which may clear the call.
 */
#include "console/dialogs/TCodeForm.h"

#include "console/dialogs/TFilterAlignEdit.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TConsoleContext.h"
#include "console/model/base/ConsoleText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace console {

TCodeForm::TCodeForm(TConsoleContext& ctx, std::function<void()> clearCall, QWidget* parent)
    : QDialog(parent), ctx_(ctx), clearCall_(std::move(clearCall))
{
    if (!clearCall_) throw std::invalid_argument("TCodeForm needs the Clear action");
    setModal(true);
    auto* top = new QVBoxLayout(this);
    CodeTypeLabel = new QLabel(this);
    top->addWidget(CodeTypeLabel);
    CodeFilterAlignEdit = new TFilterAlignEdit(this);
    CodeFilterAlignEdit->setMaxLength(17);
    CodeFilterAlignEdit->Prompts = ctx_.Prompts;
    top->addWidget(CodeFilterAlignEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKButton = new QPushButton("&OK", this);
    OKButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel", this);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    top->addLayout(buttons);
    setMinimumWidth(300);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TCodeForm::SetEnvironment(const std::string& codeKind, int32_t callId)
{
    try {
        setWindowTitle(QString::fromStdString(ctx_.Texts.strCODE_REQUIRED));
        CodeTypeLabel->setText(QString::fromStdString(FormatText(ctx_.Texts.strENTER_YOUR, {codeKind})));
        CodeFilterAlignEdit->SetValidChars("[0..9,#,*]");
        // Kept so that AbortForCall can tell this call from others.
        callId_ = callId;
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

std::string TCodeForm::GetCode() const
{
    try {
        // Typing 1234 gives "1234#", and an empty edit gives "#". Only a failure returns a text
        // without "#".
        return Trim(CodeFilterAlignEdit->text().toStdString()) + "#";
    } catch (const std::exception& e) {
        Exception("GetCode", e);
        return {};
    }
}

void TCodeForm::AbortForCall(int32_t callId)
{
    // A notice for another call leaves the dialog open. mrAbort passes done() without a question.
    if (isVisible() && callId == callId_) done(mrAbort);
}

bool TCodeForm::DoesUserWantToCancel()
{
    try {
        const TStringConstants& t = ctx_.Texts;
        const std::string text = t.strCALL_CLEARED_IF_CONTINUE + "\r\r" + t.strSURE_TO_CONTINUE;
        // No, Cancel or a missing prompt service all keep the dialog open and the call untouched.
        if (!ctx_.Prompts || ctx_.Prompts->Confirm(t.strCONFIRM_TEXT, text, mbYes | mbNo | mbCancel) != mrYes)
            return false;
        GP_WriteLog(ctx_, Quoted("Clearing Call(" + std::to_string(callId_) + ")"));
        // Runs before the dialog closes; if it throws, the result is false and the dialog stays.
        clearCall_();
        return true;
    } catch (const std::exception& e) {
        Exception("DoesUserWantToCancel", e);
        return false;
    }
}

// QDialog::reject() calls this virtual method, so Escape asks the same question as the Cancel
// button.
void TCodeForm::done(int result)
{
    try {
        // OK and the abort of event processing close at once; every other
        // way out clears the call, so it is confirmed first.
        if (result == mrOk || result == mrAbort || DoesUserWantToCancel()) QDialog::done(result);
    } catch (const std::exception& e) {
        // The log carries the name FormCloseQuery for errors raised here.
        Exception("FormCloseQuery", e);
    }
}

void TCodeForm::closeEvent(QCloseEvent* event)
{
    // The close box: the same question as Cancel.
    event->ignore();
    done(mrCancel);
}

void TCodeForm::Exception(const char* routine, const std::exception& e) const
{
    GP_LogException(ctx_, Quoted(std::string("TCodeForm.") + routine) + "," + Quoted(e.what()));
}

}  // namespace console
