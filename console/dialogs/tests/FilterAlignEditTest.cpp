/*
 * Drives a TFilterAlignEdit through its setters and through simulated keystrokes, and compares the
 * characters it admits, the text it ends up with and the keys its OnKeyPress handler receives.
 * Tables hold one input and its outcome per row, and each row gets a new field, so no filter or
 * text carries over. The clipboard is state outside the field, so a case fills it before pasting
 * from it. The dialog and required-field cases place the field in a shown window, because default
 * buttons, Escape and focus changes need one around it.
 */
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/testing/FakeConsole.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace console;

namespace {

// Asks Allowed about the codes in rising order, so the result is sorted by code whatever order the
// list used: "[0..9,#,*]" gives "#*0123456789", as # is 35, * is 42 and 0 is 48.
std::string AllowedOf(const TFilterAlignEdit& edit)
{
    std::string out;
    // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned c = 0; c < 256; ++c)
        if (edit.Allowed(static_cast<unsigned char>(c))) out += char(c);
    return out;
}

}  // namespace

TEST(FilterAlignEdit, ValidCharsLists)
{
    // Commas part the items and two dots span a range. An item is one character, not a set: [ab]
    // leaves just b and [a.b] just a. A list without brackets admits nothing and reads back with a
    // message in front of it.
    struct {
        std::string list, allowed, readBack;
    } cases[] = {
        {"[0..9]", "0123456789", "[0..9]"},
        {"[a,b]", "ab", "[a,b]"},
        {"[ab]", "b", "[ab]"},
        {"[a.b]", "a", "[a.b]"},
        {"[0..9,#,*]", "#*0123456789", "[0..9,#,*]"},
        // A quoted comma is read again in its own turn and ends the item.
        {"[',]", std::string("\0,", 2), "[',]"},
        {"['.]", ".", "['.]"},
        {"[]", "", "[]"},
        {"", "", ""},
        {"0..9", "", "Format is invalid0..9"},
        {"[1,2,3,4,5,6,7,8,9,0]", "0123456789", "[1,2,3,4,5,6,7,8,9,0]"},
        {"[0,1,2,3,4,5,6,7,8,9,(,), ,-,+]", " ()+-0123456789", "[0,1,2,3,4,5,6,7,8,9,(,), ,-,+]"},
    };
    for (const auto& c : cases) {
        TFilterAlignEdit edit;
        edit.SetValidChars(c.list);
        EXPECT_EQ(AllowedOf(edit), c.allowed) << c.list;
        EXPECT_EQ(edit.ValidChars(), c.readBack) << c.list;
    }
}

TEST(FilterAlignEdit, EmptyItemAllowsCodeZero)
{
    TFilterAlignEdit edit;
    edit.SetValidChars("[a,]");
    EXPECT_TRUE(edit.Allowed('a'));
    EXPECT_TRUE(edit.Allowed(0));
}

// The commas between items are separators, so the list admits a blank and both parentheses but no
// comma.
TEST(FilterAlignEdit, SettingAListOffAndOnAgainFiltersAgain)
{
    const std::string numbers = "[0..9,(,), ,-,+,.,#,*]";
    TFilterAlignEdit edit;
    edit.SetValidChars(numbers);
    EXPECT_TRUE(edit.Filtering());
    edit.SetValidChars("[]");
    EXPECT_FALSE(edit.Filtering());
    edit.SetValidChars(numbers);
    EXPECT_EQ(AllowedOf(edit), " #()*+-.0123456789");
}

TEST(FilterAlignEdit, TypedKeysAreFiltered)
{
    TFilterAlignEdit edit;
    edit.SetValidChars("[0..9,#,*]");
    edit.show();
    // The letters are dropped as they are typed. Backspace below still works, although the list
    // does not name it.
    QTest::keyClicks(&edit, "5a#*b");
    EXPECT_EQ(edit.text().toStdString(), "5#*");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text().toStdString(), "5#");

    // Ctrl+C copies and Ctrl+V pastes; Ctrl+A and Ctrl+X are discarded.
    edit.setText("123");
    edit.setSelection(0, 2);
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "12");
    // "12" is still selected here, so a cut that went through would leave "3".
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text().toStdString(), "123");
    // Placing the cursor drops the selection, without which the check after Ctrl+A would prove
    // nothing. It also makes the paste land at the end: "123" and "12" give "12312".
    edit.setCursorPosition(3);
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(edit.hasSelectedText());
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text().toStdString(), "12312");
}

TEST(FilterAlignEdit, AListWithoutBracketsFiltersNothing)
{
    TFilterAlignEdit edit;
    edit.SetValidChars("0..9");
    edit.show();
    QTest::keyClicks(&edit, "ab1");
    EXPECT_EQ(edit.text().toStdString(), "ab1");
}

// The y of "xy" is selected, so the paste replaces it. The text is cut at the first newline or
// tab, and the digits-only list does not hold back its letters.
TEST(FilterAlignEdit, PasteTakesTheFirstLineUnfiltered)
{
    struct {
        QString clipboard;
        std::string result;
    } cases[] = {
        {"first line\nsecond", "xfirst line"},
        {"abc", "xabc"},
        {"tab\there", "xtab"},
        {"", ""},  // nothing taken: the selection goes
    };
    for (const auto& c : cases) {
        TFilterAlignEdit edit;
        edit.SetValidChars("[0..9]");
        edit.setText("xy");
        edit.setSelection(1, 1);
        QApplication::clipboard()->setText(c.clipboard);
        edit.PasteFirstLine();
        // An empty result in the table means "x" is left: the selected y is deleted although there
        // is nothing to insert.
        EXPECT_EQ(edit.text().toStdString(), c.result == "" ? "x" : c.result) << c.clipboard.toStdString();
    }
}

TEST(FilterAlignEdit, EnterReachesTheFormHandlerButNotTheField)
{
    TFilterAlignEdit edit;
    edit.show();
    std::vector<int> seen;
    edit.OnKeyPress = [&](char& key) { seen.push_back(key); };
    bool returnPressed = false;
    QObject::connect(&edit, &QLineEdit::returnPressed, [&] { returnPressed = true; });
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(seen, (std::vector<int>{13}));
    EXPECT_FALSE(returnPressed);

    // A discarded key reaches the handler as 0.
    edit.SetValidChars("[0..9]");
    seen.clear();
    // The filter runs before the handler, which therefore sees the key already replaced by 0.
    QTest::keyClick(&edit, Qt::Key_Q);
    EXPECT_EQ(seen, (std::vector<int>{0}));
}

// Enter and Escape are no text: filtered or not, the dialog gets them after
// the form's handler, so Enter presses the default button and Escape cancels;
// a key the handler discards stays in the field.
TEST(FilterAlignEdit, EnterAndEscapeGoOnToTheDialog)
{
    struct {
        const char* filter;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool handlerDiscards;
        int result;  // -1: the dialog stays open
    } cases[] = {
        {"[]", Qt::Key_Return, Qt::NoModifier, false, QDialog::Accepted},
        {"[0..9,#,*]", Qt::Key_Return, Qt::NoModifier, false, QDialog::Accepted},
        {"[0..9,#,*]", Qt::Key_Enter, Qt::KeypadModifier, false, QDialog::Accepted},
        {"[]", Qt::Key_Escape, Qt::NoModifier, false, QDialog::Rejected},
        {"[0..9,(,), ,-,+]", Qt::Key_Escape, Qt::NoModifier, false, QDialog::Rejected},
        {"[0..9]", Qt::Key_Return, Qt::NoModifier, true, -1},
        {"[0..9]", Qt::Key_Escape, Qt::NoModifier, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " key " + std::to_string(c.key));
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new TFilterAlignEdit(&dialog);
        auto* ok = new QPushButton("&OK", &dialog);
        layout->addWidget(edit);
        layout->addWidget(ok);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        edit->SetValidChars(c.filter);
        std::vector<int> seen;
        edit->OnKeyPress = [&](char& key) {
            seen.push_back(key);
            // The key comes by reference, and setting it to 0 is how a handler discards it. The
            // codes are 13 for Enter and 27 for Escape.
            if (c.handlerDiscards && (key == 13 || key == 27)) key = 0;
        };
        dialog.show();
        edit->setFocus();
        QTest::keyClicks(edit, "12");
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(seen, (std::vector<int>{'1', '2', c.key == Qt::Key_Escape ? 27 : 13}));
        EXPECT_EQ(edit->text().toStdString(), "12");
        if (c.result < 0) {
            EXPECT_TRUE(dialog.isVisible());
        } else {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), c.result);
        }
    }
}

TEST(FilterAlignEdit, RequiredFieldWarnsAndKeepsTheFocus)
{
    struct {
        QString text;
        bool warned;
    } cases[] = {{"", true}, {" ", false}};
    for (const auto& c : cases) {
        console::testing::TFakePrompts prompts;
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* edit = new TFilterAlignEdit(&form);
        auto* other = new QLineEdit(&form);
        layout->addWidget(edit);
        layout->addWidget(other);
        edit->Prompts = &prompts;
        edit->SetRequiredField(true);
        edit->setText(c.text);
        form.show();
        // Focus moves between widgets of the active window, and processEvents lets the focus
        // changes take effect before they are checked.
        QApplication::setActiveWindow(&form);
        edit->setFocus();
        QApplication::processEvents();
        other->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(!prompts.calls.empty(), c.warned);
        if (c.warned) {
            EXPECT_EQ(prompts.calls[0], "Warn : This is a required field /1");
            EXPECT_TRUE(edit->hasFocus());
        }
    }
}

TEST(FilterAlignEdit, AlignmentChanges)
{
    TFilterAlignEdit edit;
    edit.setText("2001");
    // The alignment may carry a vertical flag too, so a single bit is tested instead of the whole
    // value.
    EXPECT_TRUE(edit.alignment() & Qt::AlignLeft);
    edit.SetAlignment(TEditAlignment::taRightJustify);
    EXPECT_TRUE(edit.alignment() & Qt::AlignRight);
    EXPECT_EQ(edit.text().toStdString(), "2001");
    edit.SetAlignment(TEditAlignment::taCenter);
    EXPECT_TRUE(edit.alignment() & Qt::AlignHCenter);
}
