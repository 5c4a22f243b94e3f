/*
 * Filters typed characters in a line edit. SetValidChars turns a set text into a table of 256
 * bits; keyPressEvent reduces a key press to a character code, checks it against that table, lets
 * OnKeyPress alter the result, and then passes the event to QLineEdit, inserts a replacement or
 * drops it. Ctrl+V and the context menu's paste action both lead to PasteFirstLine. Leaving the
 * field runs OnExit first and the required-field check after it.
 */
#include "console/dialogs/TFilterAlignEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include <memory>

namespace console {

namespace {

// The character code a key press types, as the edit's key handler sees it;
// -1 for keys that type nothing (arrows, Delete, ...).
int TypedCode(const QKeyEvent* event)
{
    const int key = event->key();
    // Control codes are worked out from the key, not from the event's text: Ctrl+C gives 3 and
    // Ctrl+V gives 22 ('V' - 'A' + 1), the values keyPressEvent tests for.
    if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    if (key == Qt::Key_Backspace) return 8;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return 13;
    if (key == Qt::Key_Escape) return 27;
    if (key == Qt::Key_Tab) return 9;
    const QString text = event->text();
    if (text.isEmpty()) return -1;
    const char16_t c = text.at(0).unicode();
    return c < 256 ? int(c) : 256;  // beyond 8 bits: in no set
}

}  // namespace

TFilterAlignEdit::TFilterAlignEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TFilterAlignEdit::SetValidChars(const std::string& v)
{
    if (v == validChars_) return;
    // Cleared before the early returns below, so an empty or malformed set leaves no bit on and
    // Filtering() turns false.
    allowed_.reset();
    if (v.empty() || v == "[]") {
        validChars_ = v;
        return;
    }
    if (v.front() != '[' || v.back() != ']' || v.size() < 2) {
        validChars_ = "Format is invalid" + v;
        return;
    }
    validChars_ = v;
    unsigned char first = 0, second = 0;
    bool haveFirst = false;
    int dots = 0;
    bool range = false;
    // Each ',' or the closing ']' ends an item. For "[0..9,#]", '0' becomes first, the two dots
    // set range, '9' overwrites second, and the comma sets bits 48 to 57; '#' then sets bit 35 at
    // the bracket.
    for (size_t i = 1; i < v.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == ',' || c == ']') {
            if (range) {
                // The counter is wider than a byte so that a range ending at 255 terminates. A
                // range whose end lies below its start sets nothing.
                for (unsigned k = first; k <= second; ++k) allowed_.set(k);
            } else {
                allowed_.set(first);
            }
            first = second = 0;
            haveFirst = false;
            dots = 0;
            range = false;
            continue;
        }
        if (c == '.') ++dots;
        if (c == '\'' && i + 1 < v.size()) c = static_cast<unsigned char>(v[i + 1]);
        if (dots == 0) {
            first = c;
            haveFirst = true;
        } else {
            // One dot alone makes no range: in "[0..9,.]" the last item has dots == 1 and no first
            // character yet, so the dot itself is stored as first and allowed.
            if (dots >= 2) range = true;
            if (!haveFirst) {
                first = c;
                haveFirst = true;
            } else {
                second = c;
            }
        }
    }
}

void TFilterAlignEdit::SetAlignment(TEditAlignment alignment)
{
    if (alignment == alignment_) return;
    alignment_ = alignment;
    const Qt::Alignment h = alignment == TEditAlignment::taRightJustify ? Qt::AlignRight
                            : alignment == TEditAlignment::taCenter     ? Qt::AlignHCenter
                                                                        : Qt::AlignLeft;
    // setAlignment replaces all the flags, so the vertical centring has to be given again with
    // every change.
    setAlignment(h | Qt::AlignVCenter);
}

void TFilterAlignEdit::keyPressEvent(QKeyEvent* event)
{
    const int code = TypedCode(event);
    // Keys without a character, such as the arrows, go straight to QLineEdit; neither the filter
    // nor OnKeyPress sees them.
    if (code < 0) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Enter and Escape are no text: the form's handler sees them, and then,
    // unless it discarded them, they go on to the dialog (its default and
    // cancel buttons), never to the field itself, whatever the filter.
    if (code == 13 || code == 27) {
        char key = char(code);
        if (OnKeyPress) OnKeyPress(key);
        // An ignored event travels on to the parent widget; an accepted one stops here. Any change
        // the handler makes to the key counts as discarding it, not just 0.
        if (key == char(code))
            event->ignore();
        else
            event->accept();
        return;
    }
    char key = code < 256 ? char(code) : 0;
    // Backspace (8), Ctrl+C (3) and Ctrl+V (22) pass even when the set lacks them. The test for
    // 256 must stay ahead of the table lookup, which does no range check of its own.
    if (Filtering() && (code >= 256 || !allowed_[unsigned(code)]) && code != 8 && code != 3 && code != 22) key = 0;
    if (OnKeyPress) OnKeyPress(key);
    // A line feed never reaches the single-line field; a discarded key does
    // nothing.
    if (key == 0 || key == 13 || key == 10) {
        event->accept();
        return;
    }
    if (key == 22) {
        PasteFirstLine();
        event->accept();
        return;
    }
    // Both sides are cast to char, so codes from 128 up compare equal where char is signed. An
    // unchanged key goes on as the original event, which keeps QLineEdit's own handling of
    // Backspace and copying.
    if (key == char(code)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The form's handler changed the key: type the new character.
    insert(QString(QChar(static_cast<unsigned char>(key))));
    event->accept();
}

void TFilterAlignEdit::PasteFirstLine()
{
    QString taken;
    if (const QClipboard* clipboard = QApplication::clipboard()) {
        const QString text = clipboard->text();
        for (const QChar c : text) {
            // Any control character ends the text, a tab as well as a line break: "12\r\n34"
            // yields "12".
            if (c.unicode() < 32) break;
            taken += c;
        }
    }
    if (taken.isEmpty())
        del();
    else
        insert(taken);
}

void TFilterAlignEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Runs after the base handler so that this selection is the one that remains.
    if (AutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void TFilterAlignEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (OnExit) OnExit();
    // The text is read after OnExit, so a handler that fills the field in satisfies the check.
    // Focus returns to the field even when no Prompts is set.
    if (requiredField_ && text().isEmpty()) {
        if (Prompts) Prompts->Warn({}, "This is a required field", mbOK);
        setFocus();
    }
}

void TFilterAlignEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The caller owns the menu Qt builds here; exec blocks until the menu closes, so the pointer
    // keeps it alive long enough.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        if (action->objectName() != "edit-paste") continue;
        // Drops the action's built-in paste; left connected, it would run beside PasteFirstLine
        // and insert the text twice.
        action->disconnect();
        QObject::connect(action, &QAction::triggered, this, [this] { PasteFirstLine(); });
    }
    menu->exec(event->globalPos());
}

}  // namespace console
