// TAlternatesForm: edits one of a contact's three lists of alternate names
// (first names, last names or departments) for the contact editor. It works
// on copies and hands its outcome back to the editor's lists only on OK.
// Main thread only.
#pragma once

#include "console/model/TDirectoryModel.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace console {

struct TConsoleContext;

// One keyword or alternate name as the contact editor edits it: the stored
// item (no item reference: not on the server yet) and the text shown.
struct TEditKeyword {
    TContactItemDetails Item;
    std::string Value;
};
using TEditKeywordList = std::vector<std::unique_ptr<TEditKeyword>>;

class TAlternatesForm : public QDialog {
public:
    TAlternatesForm(TConsoleContext& ctx, TDirectory& directory, QWidget* parent = nullptr);
    ~TAlternatesForm() override;

    // `working` and `removed` are the editor's lists of the kind; they change
    // only on OK. `caption` names the main field ("First Name"), whose
    // current text is `mainValue`.
    void SetEnvironment(TEditKeywordList& working, TEditKeywordList& removed, bool readOnly,
                        const std::string& propertyName, const std::string& caption, const std::string& mainValue);

    void AddButtonClick();
    void ReplaceButtonClick();
    void DeleteButtonClick();
    void OKButtonClick();

    QListWidget* List() const { return list_; }
    QLineEdit* Edit() const { return edit_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* ReplaceButton() const { return replace_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* OKButton() const { return ok_; }
    bool Changed() const { return changed_; }

protected:
    // The list's keys: Up and Down move to the edit with the chosen name,
    // Delete presses Delete.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A name the operator chose in the list goes to the edit, ready to change.
    void FocusEdit();
    void SetButtons();
    // Exactly one of OK and Add is the default button.
    void SetDefaultButton(QPushButton* button);
    void Selected();
    void Insert(std::unique_ptr<TEditKeyword> entry);
    // The refusal of a text for the entry at `skip` (-1: none), shown; false
    // when the text is acceptable.
    bool Refused(const std::string& text, int skip);
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    TDirectory& dir_;
    TEditKeywordList* working_ = nullptr;
    TEditKeywordList* removed_ = nullptr;
    std::string propertyName_;
    std::string caption_;
    std::string mainValue_;
    bool readOnly_ = false;
    bool changed_ = false;
    TEditKeywordList entries_;  // in the list's order
    TEditKeywordList localRemoved_;

    QListWidget* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace console
