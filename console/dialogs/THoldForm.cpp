/*
 * Builds the hold-notes dialog and steers its keys through one event filter. SetEnvironment
 * prepares it for a call by setting the caption, the notes and the focus, and should run before
 * each showing because the widgets keep their last contents. The filter sits on the notes field
 * and on the three buttons, since key presses go to whichever of them has the focus. The owner
 * reads the result from HeldNotes after the dialog is accepted.
 */
#include "console/dialogs/THoldForm.h"

#include "console/model/base/ConsoleText.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

// The widgets and layouts belong to the dialog through their Qt parents, so nothing here is
// deleted by hand.
THoldForm::THoldForm(TConsoleContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    setObjectName("THoldForm");
    setWindowTitle(QString::fromStdString(ctx_.Texts.strHOLD_CALL_TEXT));
    // F1 anywhere in the dialog shows the page its Help button shows.
    setProperty("helpContext", HelpContext);
    auto* group = new QGroupBox(" Held Notes ", this);
    auto* hint = new QLabel("Press Ctrl+Enter for a new line.", group);
    QFont bold = hint->font();
    bold.setBold(true);
    hint->setFont(bold);
    HeldNotes = new QPlainTextEdit(group);
    HeldNotes->setObjectName("HeldNotes");
    HeldNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette tip = HeldNotes->palette();
    // Only the Base colour is replaced, taken from the application's tooltip background; the rest
    // of the field's palette stays.
    tip.setColor(QPalette::Base, QApplication::palette().color(QPalette::ToolTipBase));
    HeldNotes->setPalette(tip);
    HeldNotes->installEventFilter(this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(hint);
    groupLayout->addWidget(HeldNotes);
    OkBtn = new QPushButton("&OK", this);
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("&Cancel", this);
    helpbtn = new QPushButton("&Help", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {OkBtn, CancelBtn, helpbtn}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    // Without the filter on the buttons, Page Up and Page Down would confirm only while the notes
    // field had the focus.
    for (QPushButton* b : {OkBtn, CancelBtn, helpbtn}) b->installEventFilter(this);
    QObject::connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(helpbtn, &QPushButton::clicked, this, [this] {
        // ShowHelp is tested at the click, not when connecting, because it can be bound only after
        // construction.
        if (ShowHelp) ShowHelp(HelpContext);
    });
}

// Puts together the caption from whatever is known: number "201" with name "Reception" gives " -
// [Reception (201)]" after the hold text, the number alone " - [201]", the name alone " -
// [Reception]", and neither leaves the hold text bare.
void THoldForm::SetEnvironment(const std::string& number, const std::string& name, const std::string& notes)
{
    const std::string n = Trim(number);
    std::string who = Trim(name);
    if (!n.empty() && who.empty())
        who = n;
    else if (!n.empty())
        who += FormatText(" (%s)", {n});
    std::string caption = ctx_.Texts.strHOLD_CALL_TEXT;
    if (!who.empty()) caption += FormatText(" - [%s]", {who});
    setWindowTitle(QString::fromStdString(caption));
    HeldNotes->setPlainText(QString::fromStdString(notes));
    // Typing continues after the existing notes, since setPlainText leaves the cursor at the
    // start.
    HeldNotes->moveCursor(QTextCursor::End);
    HeldNotes->setFocus();
}

bool THoldForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown) && !key->isAutoRepeat()) {
            accept();
            // Returning false lets the focused widget still receive the key, although accept() has
            // already hidden the dialog.
            return false;  // the key itself still goes on
        }
        // Restricted to the notes field, so Enter on a focused button keeps that button's normal
        // meaning.
        if (watched == HeldNotes && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (key->modifiers() & Qt::ControlModifier) {
                HeldNotes->insertPlainText("\n");
            } else {
                OkBtn->click();
            }
            // Consumes the key; otherwise the text field would add a line break of its own.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace console
