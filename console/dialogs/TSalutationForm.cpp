/*
 * Shows a text in a read-only memo on a small modal dialog. The constructor builds the memo and
 * the button, and SetEnvironment then replaces the text, so one dialog can be filled repeatedly.
 */
#include "console/dialogs/TSalutationForm.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TConsoleContext.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

TSalutationForm::TSalutationForm(TConsoleContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    setWindowTitle("Salutation");
    setModal(true);
    resize(440, 174);
    auto* layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("SalutationMemo");
    memo_->setReadOnly(true);
    memo_->setFixedHeight(137);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without wrapping, the lines break only where the text itself does, and long ones are reached
    // with the horizontal scroll bar.
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(memo_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    close_ = new QPushButton("&Close", this);
    close_->setDefault(true);
    row->addWidget(close_);
    layout->addLayout(row);
    // The button ends the dialog as accepted, while Escape takes QDialog's own rejected path.
    connect(close_, &QPushButton::clicked, this, [this] { accept(); });
}

void TSalutationForm::SetEnvironment(const std::string& text)
{
    try {
        memo_->clear();
        // Plain text is set, so any markup in the salutation appears literally.
        memo_->setPlainText(QString::fromStdString(text));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TSalutationForm.SetEnvironment") + "," + Quoted(e.what()));
    }
}

}  // namespace console
