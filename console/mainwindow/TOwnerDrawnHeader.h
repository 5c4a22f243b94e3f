// The header controls over the main window's lists, drawn by the console:
// each section's text is cut with "..." to its room (section 0, the
// pictures' section, starts further left for a long text), a section's
// picture stands at its right edge. The sections keep a minimum and a
// maximum width (THeaderSections). Over the held-call and speed-dial lists
// (list kinds 6 and 5) the operator resizes sections 1 and on by hand: the
// free width is then shared out and the widths go to the settings. The
// other headers are not resized by hand. Main thread only.
#pragma once

#include "console/events/HeaderSections.h"

#include <QHeaderView>

#include <functional>
#include <vector>

namespace console {

class TOwnerDrawnHeader final : public QHeaderView {
public:
    explicit TOwnerDrawnHeader(QWidget* parent);

    // 5 speed dials, 6 held calls: resized by hand; 0: fixed sections.
    void SetListKind(int kind);
    int ListKind() const { return kind_; }
    // Section 1 and on resized by hand and shared out: the widths are in
    // place (stored by the owner, which repaints the list).
    std::function<void()> OnTracked;

    // The sections as they stand, with their limits, and back.
    THeaderSections Sections() const;
    void ApplySections(const THeaderSections& sections);
    // The maximums for the room now; with fitLast the last section takes
    // the rest (GP_SetupMaximumColumnSizes).
    void FitSections(bool fitLast);
    // A hand resize of a section ended at its new width (the drag has
    // already moved it on screen).
    void SectionTracked(int section, int newWidth);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // A header resized by hand fits its sections to its new width (it
    // spans the panel the sections share) once it is on screen.
    void resizeEvent(QResizeEvent* event) override;

private:
    int Available() const { return width(); }

    int kind_ = 0;
    std::vector<THeaderSection> limits_;
    std::vector<int> pressWidths_;
};

}  // namespace console
