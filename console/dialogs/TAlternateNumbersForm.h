// TAlternateNumbersForm: a small pop-up under a directory entry or call that
// lists the contact's numbers in the order the operator configured, and puts
// the chosen number into the main window's dialling box. It slides in from
// the top over 150 ms and cannot be moved.
// Main thread only.
#pragma once

#include "console/model/TDirectoryModel.h"

#include <QDialog>
#include <QRect>

#include <functional>
#include <string>
#include <vector>

class QPropertyAnimation;
class QTreeWidget;

namespace console {

struct TConsoleContext;
class TDisplayColumnList;

class TAlternateNumbersForm : public QDialog {
public:
    // `columns`: the alternate-numbers display columns; `order`: the
    // alternate-numbers order (by each column's default text).
    TAlternateNumbersForm(TConsoleContext& ctx, const TDisplayColumnList& columns, const TDisplayColumnList& order,
                          QWidget* parent = nullptr);
    ~TAlternateNumbersForm() override;

    // Places the form (height 250) at the given point and width, kept within
    // `screen`, and fills it from the entry's contact when there is one.
    void SetEnvironment(TCustomDisplayObject* entry, int top, int width, int left, const QRect& screen);
    // Rebuilds the lines from the contact: its numbers, assistant and
    // alternates in the configured order.
    void UpdateScreen(TContactRepository* contact);
    // The contact shown, or none.
    TContactRepository* Contact() const { return contact_; }
    // Takes out the line showing the object (not freed).
    void RemoveItemFromScreen(const void* object);

    // Enter (or a double click): the selected line's number goes to
    // NumberChosen and the form closes with OK.
    void ChooseSelected();
    std::function<void(const std::string& number)> NumberChosen;

    QTreeWidget* List() const { return list_; }
    const std::vector<TCustomDisplayObject*>& Lines() const { return lines_; }
    QPropertyAnimation* SlideAnimation() const { return slide_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    const TDisplayColumnList& columns_;
    const TDisplayColumnList& order_;
    QTreeWidget* list_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    std::vector<TCustomDisplayObject*> lines_;
    TContactRepository* contact_ = nullptr;
    QRect placed_;
};

}  // namespace console
