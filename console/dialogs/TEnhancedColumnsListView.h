// TEnhancedColumnsListView: the console's report list. Beside the ordinary
// tree view in report form it gives each column control over presses on its
// header (AllowClick), dragging of its right divider (AllowResize) and the
// colour of its header text (FontColor), keeps dragged widths within each
// column's minimum and maximum (OnColumnTrack may veto or force a width),
// reports a finished drag (OnColumnResize), fixes the row height of an
// owner-drawn list (ItemHeight) and starts drags without a row picture.
// Main thread only.
#pragma once

#include <QColor>
#include <QHeaderView>
#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

class QStandardItemModel;

namespace console {

struct TEnhancedListColumn {
    std::string Caption;
    int Width = 50;
    int MinWidth = 0;
    int MaxWidth = 0;  // 0: no maximum
    bool AllowClick = true;
    bool AllowResize = true;
    int32_t FontColor = -1;  // 0xBBGGRR; -1: the list's header colour
};

enum TTrackState { tsTrackBegin = 0, tsTrackMove = 1, tsTrackEnd = 2 };

class TEnhancedColumnsListView;

class TEnhancedHeader final : public QHeaderView {
public:
    explicit TEnhancedHeader(TEnhancedColumnsListView& list);

    // The column the mouse at `pos` concerns for resizing, or -1.
    int ResizeColumnAt(const QPoint& pos) const;
    bool OnDivider(const QPoint& pos) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    TEnhancedColumnsListView& list_;
    int dragging_ = -1;
};

class TEnhancedColumnsListView : public QTreeView {
public:
    explicit TEnhancedColumnsListView(QWidget* parent = nullptr);

    void SetColumns(const std::vector<TEnhancedListColumn>& columns);
    const std::vector<TEnhancedListColumn>& Columns() const { return columns_; }
    TEnhancedListColumn& Column(int i) { return columns_.at(size_t(i)); }
    void SetColumnFontColor(int i, int32_t colour);
    int ColumnWidth(int i) const { return header()->sectionSize(i); }
    void SetColumnWidth(int i, int width);

    void SetHeaderFontColor(int32_t colour);
    int32_t HeaderFontColor() const { return headerFontColor_; }
    // The colour a column's caption is drawn in.
    QColor HeaderTextColour(int i) const;

    // Owner-drawn lists take ItemHeight as their row height; other lists
    // ignore a new value.
    bool OwnerDraw = false;
    void SetItemHeight(int height);
    int ItemHeight() const { return itemHeight_; }

    std::function<void(TEnhancedColumnsListView&, int column, int& width, TTrackState state, bool& allowTrack)>
        OnColumnTrack;
    std::function<void(TEnhancedColumnsListView&, int column)> OnColumnResize;
    std::function<void(TEnhancedColumnsListView&)> OnStartDrag;
    std::function<void(TEnhancedColumnsListView&, int column)> OnColumnClick;

    // Whether the header must refuse width w of column i in state s (the
    // column is set to its limit or to the handler's width).
    bool ColumnTrack(int i, int w, TTrackState s);
    void ColumnResize(int i);

    QStandardItemModel* Items() const { return model_; }

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    friend class TEnhancedHeader;
    std::vector<TEnhancedListColumn> columns_;
    QStandardItemModel* model_;
    TEnhancedHeader* header_;
    int32_t headerFontColor_;
    int itemHeight_ = 16;
    bool settingWidth_ = false;
};

}  // namespace console
