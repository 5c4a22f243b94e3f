#include "console/mainwindow/TQtPromptService.h"

#include <QMessageBox>
#include <QPointer>

namespace console {

namespace {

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
    const QMessageBox::Icon icon = request.Kind == TBoxKind::bkQuestion ? QMessageBox::Question
                                   : request.Kind == TBoxKind::bkError  ? QMessageBox::Critical
                                                                        : QMessageBox::Information;
    const std::string& caption = request.Caption.empty() ? caption_ : request.Caption;
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(request.Text),
                    ToQt(request.Buttons), parent_);
    if (request.Default != mrNone) box.setDefaultButton(ToQt(request.Default));
    return FromQt(box.exec());
}

int TQtPromptService::ShowInformation(const std::string& text, unsigned buttons)
{
    return Box({TBoxKind::bkInformation, {}, text, buttons, mrNone});
}

int TQtPromptService::Ask(const std::string& text, unsigned buttons)
{
    return Box({TBoxKind::bkQuestion, {}, text, buttons, (buttons & mbNo) ? mrNo : mrNone});
}

int TQtPromptService::ShowOutOfService(const std::string& text, unsigned buttons)
{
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
    if (outOfService_) outOfService_->done(QMessageBox::Ok);
}

int TQtPromptService::ShowChangedPhoneSettings()
{
    // The phone-settings form comes with its own dialog; until then nothing
    // is shown and the operator is not asked.
    return mrCancel;
}

}  // namespace console
