/*
 * Puts prompts to the operator as modal Qt message boxes and dialogs and gives the answer back as
 * a modal result. Most of the prompt calls only fill in a request for Box(), which turns the
 * button mask into Qt buttons, runs the box and turns the pressed button back. A box or dialog
 * runs a nested event loop, so a pointer to it is kept while it shows; the closing calls, arriving
 * from within that loop, use it to end the prompt. An answerer, when set, gives the result without
 * anything being shown.
 */
#include "console/mainwindow/TQtPromptService.h"

#include "console/dialogs/TChangedPhoneSettingsForm.h"
#include "console/dialogs/TCodeForm.h"
#include "console/model/TConsoleContext.h"

#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace console {

namespace {

// Flags add up: mbYes | mbNo gives Yes and No. A mask with none of the five flags gives OK, so a
// box has at least one button to close it with.
QMessageBox::StandardButtons ToQt(unsigned buttons)
{
    QMessageBox::StandardButtons qt;
    if (buttons & mbOK) qt |= QMessageBox::Ok;
    if (buttons & mbYes) qt |= QMessageBox::Yes;
    if (buttons & mbNo) qt |= QMessageBox::No;
    if (buttons & mbCancel) qt |= QMessageBox::Cancel;
    if (buttons & mbRetry) qt |= QMessageBox::Retry;
    if (!qt) qt = QMessageBox::Ok;
    return qt;
}

// Used for the default button; a result with no button here gives NoButton, which names none.
QMessageBox::StandardButton ToQt(TModalResult result)
{
    switch (result) {
    case mrOk: return QMessageBox::Ok;
    case mrYes: return QMessageBox::Yes;
    case mrNo: return QMessageBox::No;
    case mrCancel: return QMessageBox::Cancel;
    case mrRetry: return QMessageBox::Retry;
    default: return QMessageBox::NoButton;
    }
}

int FromQt(int button)
{
    switch (button) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Cancel: return mrCancel;
    case QMessageBox::Retry: return mrRetry;
    default: return mrCancel;  // closed without a button
    }
}

}  // namespace

int TQtPromptService::Box(const TPromptRequest& request)
{
    if (answerer_) return answerer_(request);
    const QMessageBox::Icon icon = request.Kind == TBoxKind::bkQuestion  ? QMessageBox::Question
                                   : request.Kind == TBoxKind::bkError   ? QMessageBox::Critical
                                   : request.Kind == TBoxKind::bkWarning ? QMessageBox::Warning
                                                                         : QMessageBox::Information;
    const std::string& caption = request.Caption.empty() ? caption_ : request.Caption;
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(request.Text),
                    ToQt(request.Buttons), parent_);
    // With mrNone the choice of default is left to Qt.
    if (request.Default != mrNone) box.setDefaultButton(ToQt(request.Default));
    open_.push_back(&box);
    // Takes the box off the list on every way out, an exception included. Declared after the box,
    // it is destroyed first, so the list never holds a destroyed box.
    struct TForget {
        std::vector<QMessageBox*>& open;
        QMessageBox* box;
        ~TForget() { open.erase(std::remove(open.begin(), open.end(), box), open.end()); }
    } forget{open_, &box};
    return FromQt(box.exec());
}

void TQtPromptService::CloseMessageBoxes()
{
    // Copied: a box leaves the list only once its own loop has returned.
    const std::vector<QMessageBox*> open = open_;
    // Newest first, because nested loops can only return from the innermost outwards. A box with
    // OK and Cancel is closed too, and its caller gets mrOk.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if ((*it)->button(QMessageBox::Ok)) (*it)->done(QMessageBox::Ok);
}

int TQtPromptService::ShowInformation(const std::string& text, unsigned buttons)
{
    return Box({TBoxKind::bkInformation, {}, text, buttons, mrNone});
}

int TQtPromptService::Ask(const std::string& text, unsigned buttons)
{
    // No is the default when offered, so that Enter alone does not agree: mbYes | mbNo gives mrNo,
    // mbOK | mbCancel gives mrNone.
    return Box({TBoxKind::bkQuestion, {}, text, buttons, (buttons & mbNo) ? mrNo : mrNone});
}

int TQtPromptService::Question(const std::string& caption, const std::string& text, unsigned buttons)
{
    return Box({TBoxKind::bkQuestion, caption, text, buttons, (buttons & mbNo) ? mrNo : mrNone});
}

int TQtPromptService::Confirm(const std::string& caption, const std::string& text, unsigned buttons)
{
    return Box({TBoxKind::bkInformation, caption, text, buttons, (buttons & mbNo) ? mrNo : mrNone});
}

int TQtPromptService::Warn(const std::string& caption, const std::string& text, unsigned buttons)
{
    return Box({TBoxKind::bkWarning, caption, text, buttons, (buttons & mbNo) ? mrNo : mrNone});
}

int TQtPromptService::ShowOutOfService(const std::string& text, unsigned buttons)
{
    // Runs its own box outside Box() and open_, so CloseMessageBoxes() leaves it showing.
    if (answerer_) return answerer_({TBoxKind::bkError, {}, text, buttons, mrNone});
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption_), QString::fromStdString(text),
                    ToQt(buttons), parent_);
    outOfService_ = &box;
    const int result = FromQt(box.exec());
    outOfService_ = nullptr;
    return result;
}

void TQtPromptService::CloseOutOfService()
{
    // Ends the loop in ShowOutOfService(), which then returns mrOk.
    if (outOfService_) outOfService_->done(QMessageBox::Ok);
}

int TQtPromptService::ShowChangedPhoneSettings(const std::string& reason)
{
    // A second request while the dialog shows returns at once, and the dialog keeps its first
    // reason.
    if (phoneSettings_) return mrNone;
    // Tests answer it as a box: Logout is mrOk.
    if (answerer_) return answerer_({TBoxKind::bkInformation, "Phone Settings Have Changed", reason, mbOK, mrOk});
    if (!ctx_ || !mayLogout_) throw std::logic_error("the phone settings dialog is not bound");
    auto form = std::make_unique<TChangedPhoneSettingsForm>(*ctx_, mayLogout_, parent_);
    form->SetEnvironment(reason);
    phoneSettings_ = form.get();
    const int result = form->exec();
    // Cleared before the dialog goes, so that no later event reaches it.
    phoneSettings_ = nullptr;
    return result;
}

void TQtPromptService::CloseChangedPhoneSettings()
{
    if (phoneSettings_) phoneSettings_->CloseBySettings();
}

int TQtPromptService::ShowCode(const std::string& codeKind, int32_t callId, std::string& code)
{
    // Emptied before any return, so the caller never reads an old code after a refusal or a
    // cancel.
    code.clear();
    if (code_) return mrNone;
    // Checked ahead of the answerer, because the form is built in either case and needs both.
    if (!ctx_ || !clearCall_) throw std::logic_error("the code dialog is not bound");
    auto form = std::make_unique<TCodeForm>(*ctx_, clearCall_, parent_);
    form->SetEnvironment(codeKind, callId);
    int result = mrCancel;
    if (answerer_) {
        // Tests answer it as a box, the code edit left as it is.
        result = answerer_({TBoxKind::bkInformation, ctx_->Texts.strCODE_REQUIRED, codeKind, mbOK | mbCancel, mrOk});
    } else {
        code_ = form.get();
        result = form->exec();
        // Cleared before the dialog goes, so that no later event reaches it.
        code_ = nullptr;
    }
    // The form is still alive here, as it is destroyed only on return.
    if (result == mrOk) code = form->GetCode();
    return result;
}

void TQtPromptService::AbortCode(int32_t callId)
{
    // Does nothing under an answerer, as code_ is set only around exec().
    if (code_) code_->AbortForCall(callId);
}

}  // namespace console
