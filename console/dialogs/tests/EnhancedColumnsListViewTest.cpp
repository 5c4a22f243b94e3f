/*
 * Checks a list view whose header has rules of its own: columns that may or may not be clicked or
 * resized, width limits, a handler that can veto a width, and separate text colours. Most tests
 * build a TListFixture, which shows the list and collects the click and resize callbacks in
 * vectors. They then send mouse events to the header or call the list directly, and read back
 * widths, colours and the recorded columns. The last test paints the list and looks for the
 * expected colours in each section and cell.
 */
#include "console/dialogs/TEnhancedColumnsListView.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using namespace console;

namespace {

// Delivers a mouse event straight to w, at a position in w's own coordinates. The buttons argument
// is what is held down after the event, so a release passes NoButton; a move names no button as
// its cause, as Qt does for real moves.
void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

struct TListFixture {
    TEnhancedColumnsListView list;
    QWidget* header;
    std::vector<int> clicks, resizes;
    explicit TListFixture(std::vector<TEnhancedListColumn> columns)
    {
        list.SetColumns(columns);
        list.resize(600, 200);
        list.show();
        // Lets the pending layout run, so the section positions that the helpers below compute
        // from are valid.
        QApplication::processEvents();
        // A QHeaderView receives its mouse events through its viewport, so the tests send them
        // there and not to the header itself.
        header = list.header()->viewport();
        // Connected only after the list has been shown, so nothing from the set-up ends up in the
        // vectors. The callbacks capture this, so the fixture has to stay where it was built.
        list.OnColumnClick = [this](TEnhancedColumnsListView&, int c) { clicks.push_back(c); };
        list.OnColumnResize = [this](TEnhancedColumnsListView&, int c) { resizes.push_back(c); };
    }
    int RightEdge(int column) const
    {
        // The x of the divider: a first column at 0 with width 100 gives 100, while Middle gives
        // 50.
        return list.header()->sectionViewportPosition(column) + list.header()->sectionSize(column);
    }
    int Middle(int column) const
    {
        return list.header()->sectionViewportPosition(column) + list.header()->sectionSize(column) / 2;
    }
    // Presses at x, moves by dx, releases.
    void Drag(int x, int dx)
    {
        const int y = list.header()->height() / 2;
        Send(header, QEvent::MouseButtonPress, {x, y}, Qt::LeftButton);
        // The left button is reported as held, which makes this a drag; with no button held it
        // would be mere hovering.
        Send(header, QEvent::MouseMove, {x + dx, y}, Qt::LeftButton);
        Send(header, QEvent::MouseButtonRelease, {x + dx, y}, Qt::NoButton);
    }
    void Click(int x)
    {
        const int y = list.header()->height() / 2;
        Send(header, QEvent::MouseButtonPress, {x, y}, Qt::LeftButton);
        Send(header, QEvent::MouseButtonRelease, {x, y}, Qt::NoButton);
    }
};

// Fields not set here keep their defaults, which leave the column resizable.
TEnhancedListColumn Col(const char* caption, int width = 100)
{
    TEnhancedListColumn c;
    c.Caption = caption;
    c.Width = width;
    return c;
}

}  // namespace

TEST(EnhancedColumnsListView, HeaderPresses)
{
    struct {
        bool allowClick, allowResize;
        std::vector<int> clicks;  // after a press in the middle of column 0
        bool dragResizes;         // a drag of column 0's right divider
    } cases[] = {
        {true, true, {0}, true},
        {false, true, {}, true},
        {false, false, {}, false},
        {true, false, {0}, false},
    };
    for (const auto& c : cases) {
        TEnhancedListColumn first = Col("Name");
        first.AllowClick = c.allowClick;
        first.AllowResize = c.allowResize;
        TListFixture f({first, Col("Number")});
        f.Click(f.Middle(0));
        EXPECT_EQ(f.clicks, c.clicks) << c.allowClick << c.allowResize;
        // The press lands on the divider itself. Moving by 30 takes the width from 100 to 130 and
        // reports column 0 once; with resizing forbidden the width stays 100 and nothing is
        // reported.
        f.Drag(f.RightEdge(0), 30);
        EXPECT_EQ(f.list.ColumnWidth(0), c.dragResizes ? 130 : 100) << c.allowClick << c.allowResize;
        EXPECT_EQ(f.resizes, c.dragResizes ? std::vector<int>{0} : std::vector<int>{});
    }
}

TEST(EnhancedColumnsListView, CursorIsTheArrowNearAFixedDivider)
{
    TEnhancedListColumn fixed = Col("Type");
    fixed.AllowResize = false;
    TListFixture f({fixed, Col("Number"), Col("Name")});
    const int y = f.list.header()->height() / 2;
    // The second point lies 5 pixels inside the next column, which can be resized, yet is still
    // close enough to the fixed divider to need the arrow.
    for (int x : {f.RightEdge(0), f.RightEdge(0) + 5}) {
        // Put to the split cursor first, so an arrow afterwards can only come from handling the
        // move.
        f.list.header()->setCursor(Qt::SplitHCursor);
        Send(f.header, QEvent::MouseMove, {x, y}, Qt::NoButton);
        EXPECT_EQ(f.list.header()->cursor().shape(), Qt::ArrowCursor) << x;
    }
    EXPECT_EQ(f.list.header()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(f.list.header()->sectionResizeMode(1), QHeaderView::Interactive);
}

TEST(EnhancedColumnsListView, TrackingLimits)
{
    // Each case starts at width 100. With dx -90 the 10 asked for becomes the minimum 20, with dx
    // 90 the 190 becomes the maximum 150; a limit of 0 means none. handlerAllows counts only when
    // handler is true.
    struct {
        int min, max, dx;
        bool handler;
        bool handlerAllows;
        int expected;
    } cases[] = {
        {20, 0, -90, false, false, 20},   // stops at the minimum
        {0, 150, 90, false, false, 150},  // and at the maximum
        {0, 0, 40, false, false, 140},    // no limits
        {0, 0, 40, true, false, 100},     // a handler vetoes
        {20, 0, -90, true, true, 20},     // while moving, the limit holds without asking
    };
    for (const auto& c : cases) {
        TEnhancedListColumn col = Col("Name");
        col.MinWidth = c.min;
        col.MaxWidth = c.max;
        TListFixture f({col, Col("Number")});
        if (c.handler)
            f.list.OnColumnTrack = [&](TEnhancedColumnsListView&, int, int&, TTrackState, bool& allow) {
                allow = c.handlerAllows;
            };
        // Resized from code and not with the mouse, so the limits have to hold on this path as
        // well.
        f.list.header()->resizeSection(0, 100 + c.dx);
        EXPECT_EQ(f.list.ColumnWidth(0), c.expected) << c.min << " " << c.max << " " << c.dx;
    }
}

TEST(EnhancedColumnsListView, TrackAnswers)
{
    TEnhancedListColumn col = Col("Name");
    col.MinWidth = 20;
    TListFixture f({col});
    // True means the asked width was not accepted: 5 lies below the minimum, so the column gets 20
    // instead. The 60 in the next call is within the limits and gives false.
    EXPECT_TRUE(f.list.ColumnTrack(0, 5, tsTrackMove));
    EXPECT_EQ(f.list.ColumnWidth(0), 20);
    EXPECT_FALSE(f.list.ColumnTrack(0, 60, tsTrackEnd));
    EXPECT_FALSE(f.list.ColumnTrack(7, 60, tsTrackMove));  // no such column: allowed
    std::vector<int> states;
    f.list.OnColumnTrack = [&](TEnhancedColumnsListView&, int, int& w, TTrackState s, bool&) {
        states.push_back(int(s));
        EXPECT_EQ(w, f.list.ColumnWidth(0));  // -1 stands for the current width
    };
    f.list.ColumnTrack(0, -1, tsTrackBegin);
    EXPECT_EQ(states, (std::vector<int>{0}));
    // At the end of a drag a handler may force a width below the minimum.
    f.list.OnColumnTrack = [](TEnhancedColumnsListView&, int, int&, TTrackState, bool& allow) { allow = true; };
    // The same 10 during a move would have been raised to 20. At tsTrackEnd the handler's yes
    // wins, so the call returns false and the width stands.
    EXPECT_FALSE(f.list.ColumnTrack(0, 10, tsTrackEnd));
    EXPECT_EQ(f.list.ColumnWidth(0), 10);
}

TEST(EnhancedColumnsListView, HeaderColours)
{
    TListFixture f({Col("Name"), Col("Number")});
    // Colours are given with red in the lowest byte, so 0x0000FF reads back as QColor(255, 0, 0).
    f.list.SetHeaderFontColor(0x0000FF);  // red
    f.list.SetColumnFontColor(1, 0x808080);
    EXPECT_EQ(f.list.HeaderTextColour(0), QColor(255, 0, 0));
    EXPECT_EQ(f.list.HeaderTextColour(1), QColor(128, 128, 128));
    // -1 takes away the column's own colour, and the column falls back to the one set for the
    // whole header.
    f.list.SetColumnFontColor(1, -1);
    EXPECT_EQ(f.list.HeaderTextColour(1), QColor(255, 0, 0));
}

TEST(EnhancedColumnsListView, ItemHeightOnlyForOwnerDrawnLists)
{
    TEnhancedColumnsListView list;
    // Without OwnerDraw the call has no effect and the height stays 16.
    list.SetItemHeight(24);
    EXPECT_EQ(list.ItemHeight(), 16);
    list.OwnerDraw = true;
    list.SetItemHeight(24);
    EXPECT_EQ(list.ItemHeight(), 24);
    list.SetColumns({Col("Name")});
    list.Items()->appendRow(new QStandardItem("Smith"));
    list.show();
    QApplication::processEvents();
    // Checks the row as laid out, since the getter alone would not show that the view uses the
    // height.
    EXPECT_EQ(list.visualRect(list.Items()->index(0, 0)).height(), 24);
}

TEST(EnhancedColumnsListView, StartDragRaisesTheEventOnly)
{
    // startDrag is protected in Qt's item views; the using declaration makes it callable from the
    // test.
    struct TOpenList : TEnhancedColumnsListView {
        using TEnhancedColumnsListView::startDrag;
    } list;
    int started = 0;
    list.OnStartDrag = [&](TEnhancedColumnsListView&) { ++started; };
    list.startDrag(Qt::CopyAction);
    EXPECT_EQ(started, 1);
}

TEST(EnhancedColumnsListView, Screenshot)
{
    TEnhancedListColumn grey = Col("Department", 120);
    grey.FontColor = 0x808080;
    TListFixture f({Col("Last Name"), Col("First Name"), grey, Col("Number"), Col("", 40)});
    f.list.OwnerDraw = true;
    for (const char* name : {"Smith", "Jones", "Brown"}) {
        // appendRow hands the items over to the model, which deletes them, so the test must not.
        QList<QStandardItem*> row{new QStandardItem(name), new QStandardItem("Ann"), new QStandardItem("Sales"),
                                  new QStandardItem("2001"), new QStandardItem()};
        f.list.Items()->appendRow(row);
    }
    // A picture as a column's header.
    QPixmap picture(12, 12);
    picture.fill(QColor(0, 160, 0));
    // Set after the fixture has set up the columns. The caption is empty, so the picture stands
    // alone in the section.
    f.list.Items()->setHorizontalHeaderItem(4, new QStandardItem(QIcon(picture), ""));
    using namespace console::testing;
    const QImage shot = Shot(f.list, "enhanced-columns-list-view.png");
    // The captions stand in their sections, uncut; the grey column's in
    // grey, the others in the header colour; the picture in its section;
    // each row's texts in their cells.
    QHeaderView* header = f.list.header();
    EXPECT_EQ(Captions(*header), (std::vector<std::string>{"Last Name", "First Name", "Department", "Number", ""}));
    EXPECT_TRUE(CutCaptions(*header).empty());
    // Section positions are relative to the header, so they are mapped to the list, which is what
    // the picture shows.
    const auto section = [&](int i) {
        return QRect(header->mapTo(&f.list, QPoint(header->sectionViewportPosition(i), 0)),
                     QSize(header->sectionSize(i), header->height()));
    };
    const QColor text = f.list.HeaderTextColour(0);
    for (int i : {0, 1, 3}) EXPECT_GT(InkIn(shot, section(i), text, 30), 10) << i;
    // Exactly none is allowed: the ordinary header colour in this section would mean that the
    // column's own grey was not used throughout.
    EXPECT_EQ(InkIn(shot, section(2), text, 30), 0);
    EXPECT_GT(InkIn(shot, section(2), QColor(128, 128, 128), 20), 20);
    EXPECT_GT(InkIn(shot, section(4), QColor(0, 160, 0), 20), 20);
    const QPoint origin = f.list.viewport()->mapTo(&f.list, QPoint(0, 0));
    // Stops before column 4, whose cells hold empty items and have no text to find.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_GT(InkIn(shot, f.list.visualRect(f.list.Items()->index(row, column)).translated(origin),
                            f.list.palette().color(QPalette::Text), 60),
                      5)
                << row << "," << column;
}
