// TFilterAlignEdit: the console's single-line text field. Beside the
// ordinary line edit it has a list of the characters that may be typed
// (ValidChars, written as a set such as "[0..9,#,*]"), a required-field check
// when the field is left, a text alignment, and a paste that takes only the
// first line of the clipboard text. Main thread only.
#pragma once

#include "console/model/ConsoleServices.h"

#include <QLineEdit>

#include <bitset>
#include <functional>
#include <string>

namespace console {

enum class TEditAlignment { taLeftJustify, taRightJustify, taCenter };

class TFilterAlignEdit final : public QLineEdit {
public:
    explicit TFilterAlignEdit(QWidget* parent = nullptr);

    // "[]" or "" filters nothing; a text without its brackets reads back as
    // "Format is invalid" followed by the text, and filters nothing.
    void SetValidChars(const std::string& validChars);
    const std::string& ValidChars() const { return validChars_; }
    bool Allowed(unsigned char c) const { return allowed_[c]; }
    bool Filtering() const { return allowed_.any(); }

    void SetRequiredField(bool on) { requiredField_ = on; }
    bool RequiredField() const { return requiredField_; }

    void SetAlignment(TEditAlignment alignment);
    TEditAlignment Alignment() const { return alignment_; }

    // Selects the whole text on entry (unless entered with the left button held).
    bool AutoSelect = true;
    // The required-field warning goes through the prompts.
    IPromptService* Prompts = nullptr;
    // The form's key handler: sees each typed character (0 when discarded)
    // and may change it. Enter (13) and Escape (27) are never filtered: the
    // handler sees them, and unless it sets them to 0 they pass on to the
    // dialog, whose default and cancel buttons take them.
    std::function<void(char& key)> OnKeyPress;
    std::function<void()> OnExit;

    // Replaces the selection with the clipboard text up to its first
    // character below a blank.
    void PasteFirstLine();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::string validChars_ = "[]";
    std::bitset<256> allowed_;
    bool requiredField_ = false;
    TEditAlignment alignment_ = TEditAlignment::taLeftJustify;
};

}  // namespace console
