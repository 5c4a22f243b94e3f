// TSelectPageGroupForm ("Internal Page"): the operator chooses the page group
// a page goes to. After mrOk the caller takes SelectedGroup().
// Main thread only.
#pragma once

#include <QDialog>

#include <vector>

class QPushButton;
class QTreeWidget;

namespace console {

struct TConsoleContext;
class TPageGroup;

class TSelectPageGroupForm : public QDialog {
public:
    explicit TSelectPageGroupForm(TConsoleContext& ctx, QWidget* parent = nullptr);

    void SetEnvironment(const std::vector<TPageGroup*>& pageGroups);
    // The group of the selected item; none without a selection.
    TPageGroup* SelectedGroup() const;
    void PageButtonClick();
    // A click or key release in the list.
    void PageListViewClick();

    QTreeWidget* PageListView = nullptr;
    QPushButton* PageButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
};

}  // namespace console
