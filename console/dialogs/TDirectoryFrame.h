// TDirectoryFrame: one contact's numbers in a sortable list, for embedding
// (the presence warning shows the other numbers of the contact it warns
// about): its numbers, assistant and alternates in the alternate-numbers
// order; in mode 3 its presence forwarding number first, then its main
// extension. Main thread only.
#pragma once

#include "console/model/TDirectoryModel.h"

#include <QPixmap>
#include <QWidget>

#include <string>
#include <vector>

class QTreeWidget;

namespace console {

struct TConsoleContext;
class TDisplayColumnList;

class TDirectoryFrame : public QWidget {
public:
    explicit TDirectoryFrame(TConsoleContext& ctx, QWidget* parent = nullptr);

    // `mode`: 0, 1 or 2 picks the stored column width (internal, external,
    // alternate numbers list); 3 uses default widths and puts the main
    // extension first. `order`: the alternate-numbers order.
    void SetEnvironment(TContactRepository* contact, int mode, int options, const TDisplayColumnList& columns,
                        const TDisplayColumnList& order);
    void UpdateScreen(TContactRepository* contact);
    // Drops a line that is being freed (the directory's removal notice).
    void RemoveItemFromScreen(const TCustomDisplayObject* line);
    // A click on a column header: the same column again reverses the order.
    void ColumnClick(int column);

    QTreeWidget* List() const { return list_; }
    const std::vector<TCustomDisplayObject*>& Lines() const { return lines_; }
    TCustomDisplayObject* Selected() const;

private:
    void Fill();
    // The line's first picture: what kind of line, else its state.
    QPixmap StatusPicture(const TCustomDisplayObject& line) const;
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    QTreeWidget* list_ = nullptr;
    const TDisplayColumnList* columns_ = nullptr;
    const TDisplayColumnList* order_ = nullptr;
    std::vector<TCustomDisplayObject*> lines_;
    int mode_ = 0;
    int options_ = 0;
    int sortColumn_ = -1;
    bool ascending_ = true;
};

}  // namespace console
