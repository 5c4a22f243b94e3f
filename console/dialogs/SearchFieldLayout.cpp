/*
 * Places six label and edit pairs side by side in a search panel, hiding the ones that have no
 * column or lie past the count.
 */
#include "console/dialogs/SearchFieldLayout.h"

#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/TDisplayColumn.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

namespace console {

void LayoutSearchFields(const QWidget& panel, const QWidget& toolBar, int firstLeft,
                        const std::array<QLabel*, 6>& labels, const std::array<TFilterAlignEdit*, 6>& edits,
                        const std::array<const TDisplayColumn*, 6>& columns, int count)
{
    count = std::clamp(count, 0, 6);
    const int panelWidth = panel.width();
    // A 560 pixel panel with a toolbar at 2, 58 wide, and 3 fields gives (560 - 2 - 58 - 23) / 3 =
    // 159; from 62 the fields start at 62, 226 and 390, and the last takes 170.
    const int width = count > 0 ? (panelWidth - toolBar.x() - toolBar.width() - 23) / count : 0;
    int left = firstLeft;
    for (int i = 0; i < 6; ++i) {
        const size_t at = static_cast<size_t>(i);
        const bool shown = i < count && columns[at];
        edits[at]->setVisible(shown);
        labels[at]->setVisible(shown);
        // A hidden field below the count still takes its slot; those past it keep their old
        // geometry.
        if (i >= count) continue;
        const int w = i == count - 1 ? std::max(panelWidth - left, 0) : std::max(width, 0);
        edits[at]->setGeometry(left, 16, w, 21);
        labels[at]->setGeometry(left, 1, w, 14);
        const QString caption = columns[at] ? QString::fromStdString(columns[at]->HeaderText) : QString();
        labels[at]->setText(QFontMetrics(labels[at]->font()).elidedText(caption, Qt::ElideRight, w));
        left += w + 5;
    }
}

}  // namespace console
