/*
 * Draws the header's sections and turns a hand drag into widths shared out over the whole header.
 * A mouse press records the widths; the release compares them with the widths now and hands the
 * first changed section to SectionTracked, which works on a copy of the sections and puts it back
 * through ApplySections. The limits kept in limits_ outlive each call, while the widths are read
 * afresh from the view. The list kind decides whether releases, resizes and the resize cursor have
 * any effect here.
 */
#include "console/mainwindow/TOwnerDrawnHeader.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>

#include <algorithm>

namespace console {

TOwnerDrawnHeader::TOwnerDrawnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Qt raises a section to the style's minimum size when it is resized; 0 leaves the lower limit
    // to THeaderSections.
    setMinimumSectionSize(0);
}

// Sets the mode of the sections that exist now, so it has to run after the columns are there.
void TOwnerDrawnHeader::SetListKind(int kind)
{
    kind_ = kind;
    // Section 0 is the fixed leading section; the others are resized by
    // hand only over the held calls and speed dials.
    for (int i = 0; i < count(); ++i)
        setSectionResizeMode(i, i > 0 && (kind == 5 || kind == 6) ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// A section without a stored limit gets a default THeaderSection; its width comes from the view
// either way.
THeaderSections TOwnerDrawnHeader::Sections() const
{
    THeaderSections sections;
    for (int i = 0; i < count(); ++i) {
        THeaderSection s = static_cast<size_t>(i) < limits_.size() ? limits_[static_cast<size_t>(i)] : THeaderSection{};
        s.Width = sectionSize(i);
        sections.Sections.push_back(s);
    }
    return sections;
}

void TOwnerDrawnHeader::ApplySections(const THeaderSections& sections)
{
    // The widths stored here are not read again: Sections() overwrites them with the view's.
    limits_ = sections.Sections;
    for (int i = 0; i < count() && i < sections.Count(); ++i)
        if (sectionSize(i) != sections.Width(i)) resizeSection(i, sections.Width(i));
}

void TOwnerDrawnHeader::FitSections(bool fitLast)
{
    THeaderSections sections = Sections();
    GP_SetupMaximumColumnSizes(Available(), sections, fitLast);
    ApplySections(sections);
}

// The drag has already changed the view, so the widths from the press are put back into the copy
// first. A section dragged from 100 to 130 enters with Width 100 and newWidth 130. When the End
// step returns false, the dragged widths stay and OnTracked is not called.
void TOwnerDrawnHeader::SectionTracked(int section, int newWidth)
{
    THeaderSections sections = Sections();
    if (static_cast<size_t>(count()) == pressWidths_.size())
        for (int i = 0; i < count(); ++i) sections.Sections[static_cast<size_t>(i)].Width = pressWidths_[static_cast<size_t>(i)];
    GP_HeaderControlSectionTrack(Available(), width(), sections, THeaderTrack::Begin, newWidth, section);
    if (!GP_HeaderControlSectionTrack(Available(), width(), sections, THeaderTrack::End, newWidth, section)) return;
    ApplySections(sections);
    if (OnTracked) OnTracked();
}

void TOwnerDrawnHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid()) return;
    painter->save();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.text.clear();
    option.icon = QIcon();
    // The section's frame and fill only: the whole header control would
    // draw its own label and leave the painter clipped to that label's box.
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    const QVariant decoration = model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::DecorationRole) : QVariant();
    const QIcon icon = decoration.value<QIcon>();
    // A square two pixels lower than the header: a height of 24 gives 22, painted one pixel below
    // the top.
    const int pictureWidth = icon.isNull() ? 0 : rect.height() - 2;
    const TSectionTextBox box = HeaderSectionTextBox(logicalIndex, text.toStdString(), rect.left(), rect.top(),
                                                     rect.right(), rect.bottom(), pictureWidth);
    const QVariant align = model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole) : QVariant();
    const Qt::Alignment horizontal =
        align.isValid() ? Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask : Qt::Alignment(Qt::AlignLeft);
    // A QRect made from two points includes both: Left 4 and Right 13 give a width of 10.
    const QRect textRect(QPoint(box.Left, box.Top), QPoint(box.Right, box.Bottom));
    painter->setPen(palette().color(QPalette::ButtonText));
    if (textRect.width() > 0)
        painter->drawText(textRect, int(horizontal | Qt::AlignVCenter),
                          fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    if (box.PictureLeft >= 0) icon.paint(painter, QRect(box.PictureLeft, rect.top() + 1, pictureWidth, pictureWidth));
    painter->restore();
}

void TOwnerDrawnHeader::resizeEvent(QResizeEvent* event)
{
    QHeaderView::resizeEvent(event);
    if ((kind_ == 5 || kind_ == 6) && isVisible()) FitSections(true);
}

void TOwnerDrawnHeader::mousePressEvent(QMouseEvent* event)
{
    pressWidths_.clear();
    for (int i = 0; i < count(); ++i) pressWidths_.push_back(sectionSize(i));
    QHeaderView::mousePressEvent(event);
}

void TOwnerDrawnHeader::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class ends its drag first, so that the widths compared below are final.
    QHeaderView::mouseReleaseEvent(event);
    if ((kind_ != 5 && kind_ != 6) || static_cast<size_t>(count()) != pressWidths_.size()) return;
    // The first section after the leading one whose width the drag changed.
    for (int i = 1; i < count(); ++i) {
        if (sectionSize(i) != pressWidths_[static_cast<size_t>(i)]) {
            SectionTracked(i, sectionSize(i));
            break;
        }
    }
    // Cleared after use: a later SectionTracked call without a press then starts from the widths
    // in the view.
    pressWidths_.clear();
}

void TOwnerDrawnHeader::mouseMoveEvent(QMouseEvent* event)
{
    QHeaderView::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton) return;
    // Only the held-call and speed-dial headers offer their sections'
    // edges for resizing, and not that of the leading section.
    if (kind_ != 5 && kind_ != 6) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    // The base class may have set its resize cursor just before; this takes it back where the
    // sections' limits or the leading edge rule it out.
    if (!HeaderDefaultCursorAt(Sections(), static_cast<int>(event->position().x()))) setCursor(Qt::ArrowCursor);
}

}  // namespace console
