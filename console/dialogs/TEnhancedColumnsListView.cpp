/*
 * Makes a tree view into a flat list whose columns each have their own width limits, click and
 * resize permissions and caption colour. The header turns a press and release on a divider into
 * the begin and end of a width track, and the sectionResized signal supplies the moves between
 * them. All three go through ColumnTrack, which applies the limits and calls the OnColumnTrack
 * handler. Header and list share columns_, which SetColumns fills; a column without an entry there
 * has no restrictions.
 */
#include "console/dialogs/TEnhancedColumnsListView.h"

#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

namespace console {

namespace {

// Red is the low byte: 0xFF8000 gives red 0, green 128, blue 255. The top byte is ignored.
QColor FromBgr(int32_t bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int32_t ToBgr(const QColor& c)
{
    return int32_t(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Gives rows the list's fixed height when the list is owner-drawn.
class TRowHeightDelegate final : public QStyledItemDelegate {
public:
    explicit TRowHeightDelegate(TEnhancedColumnsListView& list) : QStyledItemDelegate(&list), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // One height serves the whole list, as the view's uniform row heights require; the base
        // class still decides the width.
        if (list_.OwnerDraw) size.setHeight(list_.ItemHeight());
        return size;
    }

private:
    TEnhancedColumnsListView& list_;
};

constexpr int kLeftEdgePixels = 10;

}  // namespace

TEnhancedHeader::TEnhancedHeader(TEnhancedColumnsListView& list) : QHeaderView(Qt::Horizontal, &list), list_(list)
{
    setSectionsClickable(true);
    setMouseTracking(true);
    setMinimumSectionSize(0);  // the columns' own limits govern
    setStretchLastSection(false);
}

bool TEnhancedHeader::OnDivider(const QPoint& pos) const
{
    const int margin = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    for (int i = 0; i < count(); ++i) {
        const int edge = sectionViewportPosition(i) + sectionSize(i);
        if (std::abs(pos.x() - edge) <= margin) return true;
    }
    return false;
}

// Right of the last column the last one is meant. With two columns of 100 pixels and a grip margin
// of 4, x = 107 is 7 pixels into column 1 and off the divider, so column 0 is returned.
int TEnhancedHeader::ResizeColumnAt(const QPoint& pos) const
{
    int column = logicalIndexAt(pos);
    if (column < 0) return count() > 0 ? count() - 1 : -1;
    // Near the left edge of a column the divider belongs to the column before.
    if (!OnDivider(pos) && column > 0 && pos.x() - sectionViewportPosition(column) < kLeftEdgePixels) --column;
    return column;
}

void TEnhancedHeader::mouseMoveEvent(QMouseEvent* event)
{
    // The base class may set the resize cursor here, so the arrow for a fixed column has to come
    // afterwards.
    QHeaderView::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton) return;
    const int column = ResizeColumnAt(event->position().toPoint());
    if (column >= 0 && size_t(column) < list_.columns_.size() && !list_.columns_[size_t(column)].AllowResize)
        setCursor(Qt::ArrowCursor);
}

void TEnhancedHeader::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int column = logicalIndexAt(pos);
    const bool divider = OnDivider(pos);
    if (column >= 0 && size_t(column) < list_.columns_.size()) {
        const TEnhancedListColumn& c = list_.columns_[size_t(column)];
        // A column that allows resizing but no clicks still lets a press on a divider through.
        if (!c.AllowClick && (!c.AllowResize || !divider)) {
            event->accept();  // refused: neither a click nor a drag
            return;
        }
    }
    if (divider) {
        dragging_ = ResizeColumnAt(pos);
        // Just right of a divider ResizeColumnAt names the column under the pointer, so the column
        // whose right edge is within the margin takes precedence: at x = 103 in the example there,
        // 0 instead of 1.
        const int edgeColumn = [&] {
            for (int i = 0; i < count(); ++i)
                if (std::abs(pos.x() - (sectionViewportPosition(i) + sectionSize(i))) <=
                    style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this))
                    return i;
            return -1;
        }();
        if (edgeColumn >= 0) dragging_ = edgeColumn;
        if (dragging_ >= 0 && size_t(dragging_) < list_.columns_.size() &&
            !list_.columns_[size_t(dragging_)].AllowResize) {
            dragging_ = -1;
            event->accept();
            return;
        }
        if (dragging_ >= 0) list_.ColumnTrack(dragging_, -1, tsTrackBegin);
    }
    QHeaderView::mousePressEvent(event);
}

void TEnhancedHeader::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class finishes its resize first, so the width reported below is the final one.
    QHeaderView::mouseReleaseEvent(event);
    if (dragging_ < 0) return;
    const int column = dragging_;
    dragging_ = -1;
    list_.ColumnTrack(column, sectionSize(column), tsTrackEnd);
    list_.ColumnResize(column);
}

void TEnhancedHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // A column without a caption may show a picture as its header.
    if (model()) opt.icon = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DecorationRole).value<QIcon>();
    opt.iconAlignment = opt.text.isEmpty() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    opt.palette.setColor(QPalette::ButtonText, list_.HeaderTextColour(logicalIndex));
    painter->save();
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    painter->restore();
}

TEnhancedColumnsListView::TEnhancedColumnsListView(QWidget* parent)
    : QTreeView(parent),
      model_(new QStandardItemModel(0, 0, this)),
      header_(new TEnhancedHeader(*this)),
      headerFontColor_(ToBgr(QApplication::palette().color(QPalette::WindowText)))
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setModel(model_);
    setHeader(header_);
    header_->setSectionsClickable(true);
    setItemDelegate(new TRowHeightDelegate(*this));
    // Runs for drags, while settingWidth_ screens out the list's own changes. With a minimum of
    // 50, a drag from 60 to 40 is refused but the section already stands at 50, so it stays; a
    // refused 70 still standing at 70 goes back to 60.
    QObject::connect(header_, &QHeaderView::sectionResized, this, [this](int i, int oldWidth, int width) {
        if (settingWidth_) return;
        // A refused width goes back, unless a limit has set the width already.
        if (ColumnTrack(i, width, tsTrackMove) && header_->sectionSize(i) == width) SetColumnWidth(i, oldWidth);
    });
    QObject::connect(header_, &QHeaderView::sectionClicked, this, [this](int i) {
        if (OnColumnClick) OnColumnClick(*this, i);
    });
}

// The sections must exist before they get widths. The given widths are applied as they are,
// without the column limits.
void TEnhancedColumnsListView::SetColumns(const std::vector<TEnhancedListColumn>& columns)
{
    columns_ = columns;
    model_->setColumnCount(int(columns_.size()));
    for (size_t i = 0; i < columns_.size(); ++i) {
        model_->setHeaderData(int(i), Qt::Horizontal, QString::fromStdString(columns_[i].Caption));
        SetColumnWidth(int(i), columns_[i].Width);
        header_->setSectionResizeMode(int(i), columns_[i].AllowResize ? QHeaderView::Interactive : QHeaderView::Fixed);
    }
}

void TEnhancedColumnsListView::SetColumnWidth(int i, int width)
{
    settingWidth_ = true;
    header_->resizeSection(i, width);
    settingWidth_ = false;
    if (size_t(i) < columns_.size()) columns_[size_t(i)].Width = width;
}

// An index out of range throws here; a colour of -1 returns the column to the common header
// colour.
void TEnhancedColumnsListView::SetColumnFontColor(int i, int32_t colour)
{
    TEnhancedListColumn& c = columns_.at(size_t(i));
    if (c.FontColor == colour) return;
    c.FontColor = colour;
    header_->viewport()->update();
}

void TEnhancedColumnsListView::SetHeaderFontColor(int32_t colour)
{
    if (colour == headerFontColor_) return;
    headerFontColor_ = colour;
    header_->viewport()->update();
}

QColor TEnhancedColumnsListView::HeaderTextColour(int i) const
{
    if (i >= 0 && size_t(i) < columns_.size() && columns_[size_t(i)].FontColor != -1)
        return FromBgr(columns_[size_t(i)].FontColor);
    return FromBgr(headerFontColor_);
}

// Has no effect unless OwnerDraw is already set.
void TEnhancedColumnsListView::SetItemHeight(int height)
{
    if (height == itemHeight_ || !OwnerDraw) return;
    itemHeight_ = height;
    scheduleDelayedItemsLayout();  // rows are measured anew
}

// Returns true when the width is refused; a width of -1 stands for the current one, and a MaxWidth
// of 0 for no upper limit. Outside a limit, a move ends here with the limit applied, while begin
// and end still reach the handler.
bool TEnhancedColumnsListView::ColumnTrack(int i, int w, TTrackState s)
{
    bool allow = true;
    if (i < 0 || size_t(i) >= columns_.size()) return false;
    TEnhancedListColumn& c = columns_[size_t(i)];
    if (w == -1) w = header_->sectionSize(i);
    if (w < c.MinWidth) {
        SetColumnWidth(i, c.MinWidth);
        allow = false;
        if (s == tsTrackMove) return true;
    } else if (c.MaxWidth > 0 && w > c.MaxWidth) {
        SetColumnWidth(i, c.MaxWidth);
        allow = false;
        if (s == tsTrackMove) return true;
    }
    if (OnColumnTrack) {
        OnColumnTrack(*this, i, w, s, allow);
        if (allow) SetColumnWidth(i, w);
    } else if (allow) {
        // The header already has this width, so only the stored value follows.
        c.Width = w;
    }
    return !allow;
}

void TEnhancedColumnsListView::ColumnResize(int i)
{
    if (i >= 0 && size_t(i) < columns_.size() && OnColumnResize) OnColumnResize(*this, i);
}

// The base class is not called, so without a handler no drag starts.
void TEnhancedColumnsListView::startDrag(Qt::DropActions)
{
    // No drag picture of the row: the start-drag event alone.
    if (OnStartDrag) OnStartDrag(*this);
}

}  // namespace console
