/*
 * Shows an operator's queued, active and held calls and the queues, and turns clicks, double
 * clicks, drags and timer ticks into changes of those lists or commands to the rest of the window.
 * Each list item carries a raw pointer in Qt::UserRole to its call line or queue, which the
 * delegates read back at paint time. A new current row in the queue list runs QueuesListBoxClick,
 * which records DisplayedQueue and DisplayedQueueRef and refills the queued list; timers and
 * header refreshes rely on those two fields. The constructor wires the widgets to the panels, and
 * the destructor must cut those connections before it empties the lists.
 */
#include "console/mainwindow/TCallListPanels.h"

#include "console/dialogs/QtText.h"
#include "console/events/CallControl.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>

#include <mutex>

namespace console {
namespace {

// Colours arrive with red in the lowest byte and blue in the highest of the three: 0x0000FF
// becomes QColor(255, 0, 0), and 0xFF0000 becomes QColor(0, 0, 255).
QColor ToQColor(int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The text cut so that "..." ends at the area's right edge when it is wider.
QString CutText(const QFontMetrics& fm, const QString& text, int width)
{
    if (fm.horizontalAdvance(text) <= width) return text;
    const QString dots = "...";
    // Characters go from the end one at a time until the rest and the dots fit together, so the
    // dots' own width is part of the measure.
    QString cut = text;
    while (!cut.isEmpty() && fm.horizontalAdvance(cut + dots) > width) cut.chop(1);
    // When even the dots alone are too wide the result is empty, which OutputComposite takes as
    // the sign that this part has no room.
    return fm.horizontalAdvance(cut + dots) <= width ? cut + dots : QString();
}

// Draws one text in one row, centred in height and cut to the area. A header section dragged very
// narrow gives a width of 0, and then nothing is drawn.
void OutputText(QPainter* p, const QRect& area, const std::string& text, Qt::Alignment align = Qt::AlignLeft)
{
    if (area.width() <= 0) return;
    p->drawText(area, int(align | Qt::AlignVCenter), CutText(p->fontMetrics(), Q(text), area.width()));
}

// Stands the application's own standard icons in for the picture ids, so the look follows the
// current style. An id without a case gives a null pixmap.
QPixmap Picture(TPictureId id)
{
    QStyle* style = QApplication::style();
    QStyle::StandardPixmap which = QStyle::SP_FileDialogDetailedView;
    switch (id) {
    case lpNotes: which = QStyle::SP_FileDialogDetailedView; break;
    case lpInVoice: which = QStyle::SP_MediaVolume; break;
    case lpOtherConsole: which = QStyle::SP_DialogNoButton; break;
    case lpPage: which = QStyle::SP_MessageBoxInformation; break;
    case lpPageWithCall: which = QStyle::SP_MessageBoxQuestion; break;
    case lpUrgentPage: which = QStyle::SP_MessageBoxWarning; break;
    case lpUrgentPageWithCall: which = QStyle::SP_MessageBoxCritical; break;
    case lpForcedDelivery: which = QStyle::SP_ArrowRight; break;
    default: return {};
    }
    // The 14 pixel size goes with the 22 pixel picture section set in the constructor and the 20
    // pixel step between the two pictures of a held line.
    return style->standardIcon(which).pixmap(14, 14);
}

// One part of a composite text line: plain, or on a badge of a colour.
struct TPart {
    std::string Text;
    // A part with IsBadge set but no colour here keeps the badge's extra width, yet is drawn as
    // plain text with nothing filled behind it.
    int32_t Badge = NoColour;
    bool IsBadge = false;
};

// Parts drawn left to right from the area's left edge; what does not fit
// ends in "..." at the right edge, the later parts dropped first.
void OutputComposite(QPainter* p, const QRect& area, const std::vector<TPart>& parts, const QColor& textColour)
{
    const QFontMetrics fm = p->fontMetrics();
    int x = area.left();
    // QRect::right() is the last pixel inside the area: left 10 and width 100 give 109, not 110.
    const int right = area.right();
    for (const TPart& part : parts) {
        if (part.Text.empty()) continue;
        const QString text = Q(part.Text);
        // A badge is 6 pixels wider than its text. With x at 100, right at 130 and a badge text of
        // 40 pixels, w is 46, the part does not fit, and its text is cut to 130 - 100 - 6 = 24
        // pixels.
        const int w = fm.horizontalAdvance(text) + (part.IsBadge ? 6 : 0);
        const bool fits = x + w <= right;
        const QString shown = fits ? text : CutText(fm, text, right - x - (part.IsBadge ? 6 : 0));
        // CutText found no room even for the dots. A badge may still leave space for them once its
        // 6 pixels of padding are given up, so they are tried again as plain text before the line
        // ends.
        if (shown.isEmpty()) {
            if (x + fm.horizontalAdvance("...") <= right) p->drawText(QRect(x, area.top(), right - x, area.height()),
                                                                      Qt::AlignLeft | Qt::AlignVCenter, "...");
            return;
        }
        // The width is measured again because the text may have been cut; the next part starts
        // where this one really ends.
        const int sw = fm.horizontalAdvance(shown) + (part.IsBadge ? 6 : 0);
        const QRect box(x, area.top() + 1, sw, area.height() - 2);
        if (part.IsBadge && part.Badge != NoColour) {
            p->fillRect(box, ToQColor(part.Badge));
            p->setPen(ToQColor(BadgeTextColour(part.Badge)));
        } else {
            p->setPen(textColour);
        }
        // The rectangle is exactly as wide as the text, plus the padding of a badge, so centring
        // puts plain parts edge to edge and leaves a badge 3 pixels on either side.
        p->drawText(part.IsBadge ? box : QRect(x, area.top(), sw, area.height()), Qt::AlignCenter, shown);
        p->setPen(textColour);
        x += sw;
        // A part that had to be cut has used up the row, so the parts after it are dropped.
        if (!fits) return;
    }
}

// The two leading spaces keep the time apart from the part before it. Seconds are padded to two
// digits: 5 minutes and 7 seconds give "  5:07".
std::string WaitText(int32_t minutes, int32_t seconds)
{
    return "  " + std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

// Chooses the picture for a reply to a page. Without a call, a page response or a reply type there
// is none; otherwise CallInstance 4 selects the plain page pictures and other values the ones with
// a call, each in a normal and an urgent form.
TPictureId PageRecallPicture(const TCallObject* call)
{
    if (!call || !call->PageResponse || call->PageResponse->ReplyType.empty()) return NoPicture;
    const bool urgent = call->PageResponse->Urgent;
    if (call->CallInstance == 4) return urgent ? lpUrgentPage : lpPage;
    return urgent ? lpUrgentPageWithCall : lpPageWithCall;
}

}  // namespace

// Gives white text on exactly three badge colours and black on the rest. The match is on the whole
// value, so a slightly different red such as 0x0000FE gets black text.
int32_t BadgeTextColour(int32_t colour)
{
    switch (colour) {
    case 0x0000FF:  // red
    case 0x008000:  // green
    case 0xFF0000:  // blue
        return 0xFFFFFF;
    default: return 0x000000;
    }
}

// ---- the list widgets as call list boxes ----

std::string TQtCallListBox::Name() const { return list_->objectName().toStdString(); }

int TQtCallListBox::Count() const { return list_->count(); }

// An index outside the list gives null. The pointer went through void*, so it must come back as
// the very type Insert stored, TBaseCallDisplayObject*; callers that need a derived line cast from
// there.
TBaseCallDisplayObject* TQtCallListBox::Line(int index) const
{
    QListWidgetItem* item = list_->item(index);
    return item ? static_cast<TBaseCallDisplayObject*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

// The item only refers to the line and does not own it, so whoever deletes a line must take its
// item out of the list as well, or painting would follow a dead pointer.
void TQtCallListBox::Insert(int index, TBaseCallDisplayObject* line)
{
    auto* item = new QListWidgetItem();
    item->setData(Qt::UserRole, QVariant::fromValue<void*>(line));
    list_->insertItem(index, item);
}

// takeItem hands the item over to the caller, hence the delete. An index outside the list yields
// null, which delete ignores. The line object itself is left alone.
void TQtCallListBox::Remove(int index) { delete list_->takeItem(index); }

// Qt can keep a current item that is not selected, for example after the selection was cleared;
// that counts as no selection and gives -1.
int TQtCallListBox::Selected() const
{
    QListWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? list_->row(item) : -1;
}

// An index outside the list, such as the -1 that Selected gives, clears both the current row and
// the selection, so a value from Selected can be handed back here unchanged.
void TQtCallListBox::Select(int index)
{
    if (index < 0 || index >= list_->count()) {
        list_->setCurrentRow(-1);
        list_->clearSelection();
        return;
    }
    list_->setCurrentRow(index);
}

bool TQtCallListBox::Focused() const { return list_->hasFocus(); }

// Only the rectangle of this one line is redrawn, which keeps the frequent timer updates cheap. An
// index without an item does nothing.
void TQtCallListBox::Repaint(int index)
{
    if (QListWidgetItem* item = list_->item(index)) list_->viewport()->update(list_->visualItemRect(item));
}

// The widget's own signals are blocked; its selection model still tells
// whether the selection moved, as it does before the widget's notice.
void TQtCallListBox::HoldNotices()
{
    // Holds can be nested. Only the outermost one records the state, so inner holds cannot
    // overwrite wasBlocked_ with the block set here.
    if (holds_++ > 0) return;
    selectionMoved_ = false;
    wasBlocked_ = list_->blockSignals(true);
    // The selection model is a separate QObject, so blocking the widget does not silence it, and
    // being blocked does not stop the widget from serving as the context of the connection.
    selectionWatch_ = QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, list_,
                                       [this] { selectionMoved_ = true; });
}

void TQtCallListBox::ReleaseNotices()
{
    // A release without a hold is ignored, and inner releases merely count down. With two holds
    // the first release leaves holds_ at 1 and returns; the second does the work.
    if (holds_ == 0 || --holds_ > 0) return;
    QObject::disconnect(selectionWatch_);
    list_->blockSignals(wasBlocked_);
    // However often the selection moved, listeners hear of it once, after the changes. If the
    // signals were already blocked before the hold, they stay blocked and nothing is sent. Just
    // itemSelectionChanged is made up for; a missed currentRowChanged is not.
    if (selectionMoved_ && !wasBlocked_) emit list_->itemSelectionChanged();
}

// ---- drawing of the call lines ----

TCallLineDelegate::TCallLineDelegate(TCallLineKind kind, TConsoleContext& ctx, QHeaderView* header, QObject* parent)
    : QStyledItemDelegate(parent), kind_(kind), ctx_(ctx), header_(header)
{
}

// Gives the number of text rows reserved for a line. It must agree with the Paint methods, which
// place their texts by row number: a row added there without one here would run into the next
// line.
int TCallLineDelegate::Units() const
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    const bool tags = s && s->DisplayCallRoutingTag;
    switch (kind_) {
    case TCallLineKind::Queued: return tags ? 4 : 3;
    // Both options together give 3 + 1 + 1 = 5 rows, while PaintActive fills at most four, so one
    // row stays blank as spacing.
    case TCallLineKind::Active: return 3 + (s && s->DisplayCallRevertedReason ? 1 : 0) + (tags ? 1 : 0);
    // The routing tag and the page reply share the third row in different sections, so either or
    // both of them add one row.
    case TCallLineKind::Held: return tags || (s && s->DisplayPageMessageReplies) ? 3 : 2;
    }
    return 3;
}

QSize TCallLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // With a font height of 15 each row takes 17 pixels, so a line of 3 rows is 51 high. The paint
    // method divides the height by the same Units() to get the 17 back.
    return QSize(option.rect.width(), (option.fontMetrics.height() + 2) * Units());
}

// Turns the header sections first to last into a text area of one line, so texts stay under their
// captions when sections are resized. With section 1 at 22 and 200 wide, the area starts 24 from
// the left and is 196 wide, 2 pixels being kept free on both sides. Without a header the full
// width is used.
QRect TCallLineDelegate::Section(const QRect& r, int first, int last, int top, int unit) const
{
    const int left = header_ ? header_->sectionViewportPosition(first) : 0;
    const int right = header_ ? header_->sectionViewportPosition(last) + header_->sectionSize(last) : r.width();
    return QRect(r.left() + left + 2, top, std::max(0, right - left - 4), unit);
}

void TCallLineDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The matching restore stands after the catch, so the painter's state is put back even when
    // drawing a line throws halfway.
    p->save();
    try {
        const bool selected = option.state & QStyle::State_Selected;
        // State_HasFocus is set for the current item alone, so the widget is asked too. A line
        // selected in a list without focus gets the duller button colour in place of the
        // highlight.
        const bool focused = option.state & QStyle::State_HasFocus || (option.widget && option.widget->hasFocus());
        QColor text = option.palette.color(QPalette::Text);
        if (selected && !focused) {
            p->fillRect(option.rect, option.palette.color(QPalette::Button));
            text = option.palette.color(QPalette::WindowText);
        } else if (selected) {
            p->fillRect(option.rect, option.palette.color(QPalette::Highlight));
            text = option.palette.color(QPalette::HighlightedText);
        } else {
            p->fillRect(option.rect, option.palette.color(QPalette::Base));
        }
        p->setPen(text);
        auto* base = static_cast<TBaseCallDisplayObject*>(index.data(Qt::UserRole).value<void*>());
        const int unit = option.rect.height() / std::max(1, Units());
        const TCallObject* call = base ? base->Call : nullptr;
        // A queue's colour is marked only when it differs from the list's own colour.
        if (call && call->QueueColour && call->QueueColour->CurrentColour != ctx_.Window->QueuedCallListColour()) {
            const QRect s0 = Section(option.rect, 0, 0, option.rect.top(), option.rect.height());
            const int h = option.rect.height();
            QPainterPath path;
            path.moveTo(s0.left(), option.rect.top() + h / 4);
            path.lineTo(s0.left(), option.rect.bottom() - h / 4);
            path.lineTo(s0.right() - 4, option.rect.top() + h / 2);
            path.closeSubpath();
            p->fillPath(path, ToQColor(call->QueueColour->CurrentColour));
        }
        // A line whose call has gone still gets its background, but no text.
        if (call) {
            if (kind_ == TCallLineKind::Held) {
                // The casts are checked, so a line of a kind that does not belong in this list is
                // left blank instead of being read as the wrong type.
                if (auto* line = dynamic_cast<THeldCallDisplayObject*>(base)) PaintHeld(p, option.rect, unit, *line);
            } else if (auto* line = dynamic_cast<TCallDisplayObject*>(base)) {
                if (kind_ == TCallLineKind::Queued) {
                    PaintQueued(p, option.rect, unit, *line);
                } else {
                    PaintActive(p, option.rect, unit, *line);
                }
            }
        }
    } catch (const std::exception& e) {
        // Qt does not support exceptions passing through its event handling, so a failure to draw
        // one line is logged and ends here.
        GP_LogException(ctx_, std::string("\"TConsoleForm.CallListDrawItem\",\"") + e.what() + "\"");
    }
    p->restore();
}

// The first row holds the status text, the second the caller and waiting time, the third the
// routing tag if that setting is on. Pictures go at the left edge of their rows.
void TCallLineDelegate::PaintQueued(QPainter* p, const QRect& r, int unit, const TCallDisplayObject& line) const
{
    // The pen was set by paint to suit the selection; it is kept because a badge changes the pen
    // while it is drawn.
    const QColor text = p->pen().color();
    if (line.Voice) p->drawPixmap(r.left(), r.top() + 1, Picture(lpInVoice));
    OutputText(p, Section(r, 1, 1, r.top(), unit), line.StatusText);
    // A forced delivery call is marked at the left of its second line.
    if (line.Call && line.Call->QueueLocationType == ACD_QUEUE_LOCATION_TYPE)
        p->drawPixmap(r.left(), r.top() + unit + 1, Picture(lpForcedDelivery));
    // The order decides what survives in a narrow list: the waiting time comes last and so is the
    // first to be lost, the party text the last.
    std::vector<TPart> parts = {{line.PartyText}, {line.NumberText, line.GetTextColour(), true}};
    if (!Trim(line.Company).empty()) parts.push_back({" " + line.Company});
    parts.push_back({WaitText(line.Minutes, line.Seconds)});
    OutputComposite(p, Section(r, 1, 1, r.top() + unit, unit), parts, text);
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (s && s->DisplayCallRoutingTag) OutputText(p, Section(r, 1, 1, r.top() + 2 * unit, unit), line.RouteTag);
}

// Unlike a queued line, an active one can begin with an extra row for the state text, which pushes
// the other rows down by one.
void TCallLineDelegate::PaintActive(QPainter* p, const QRect& r, int unit, const TCallDisplayObject& line) const
{
    const QColor text = p->pen().color();
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    int row = 0;
    if (s && s->DisplayCallRevertedReason) {
        if (!line.StateText.empty()) OutputText(p, Section(r, 1, 1, r.top(), unit), line.StateText);
        // The row is taken up even when this line has no state text, so all the lines keep the
        // same layout and the height that Units() reserved.
        row = 1;
    }
    // With the line's top at 100, a unit of 17 and the state row shown, the status is at 117, the
    // caller at 134 and the routing tag at 151.
    const int top = r.top() + row * unit;
    if (!Trim(line.NotesText).empty()) p->drawPixmap(Section(r, 0, 0, top, unit).left(), top + 1, Picture(lpNotes));
    OutputText(p, Section(r, 1, 1, top, unit), line.StatusText);
    std::vector<TPart> parts = {{line.PartyText}, {line.NumberText, line.GetTextColour(), true}};
    if (!Trim(line.Company).empty()) parts.push_back({" " + line.Company});
    OutputComposite(p, Section(r, 1, 1, top + unit, unit), parts, text);
    const TPictureId page = PageRecallPicture(line.Call);
    if (page != NoPicture) p->drawPixmap(Section(r, 0, 0, top + unit, unit).left(), top + unit + 1, Picture(page));
    if (s && s->DisplayCallRoutingTag) OutputText(p, Section(r, 1, 1, top + 2 * unit, unit), line.RouteTag);
}

// Lays the line out in header sections 0 to 4: name, held time, caller and status in the first
// row, target number and caller details in the second, routing tag and page reply in the third.
void TCallLineDelegate::PaintHeld(QPainter* p, const QRect& r, int unit, const THeldCallDisplayObject& line) const
{
    const QColor text = p->pen().color();
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    // The badge follows the call state of the target device. Without a device there is no colour,
    // and the number is then drawn as plain text because IsBadge is false as well.
    const int32_t badge = line.TargetDevice ? line.TargetDevice->GetCallStateColour() : NoColour;
    if (!Trim(line.Notes).empty()) p->drawPixmap(r.left(), r.top() + 1, Picture(lpNotes));
    const TPictureId page = PageRecallPicture(line.Call);
    // The step of 20 pixels clears the 14 pixel notes picture, so both can show side by side.
    if (page != NoPicture) p->drawPixmap(r.left() + 20, r.top() + 1, Picture(page));
    OutputText(p, Section(r, 1, 1, r.top(), unit), line.CallForName);
    OutputText(p, Section(r, 2, 2, r.top(), unit), line.GetHeldTimeText());
    OutputText(p, Section(r, 3, 3, r.top(), unit), line.GetCallerText());
    OutputText(p, Section(r, 4, 4, r.top(), unit), line.StatusText);
    // Without a session the own reference is empty; GetOwnerBitmap is still asked, with that empty
    // text.
    const std::string own = ctx_.Session ? ctx_.Session->ClientReference() : std::string();
    if (line.GetOwnerBitmap(own) != NoPicture)
        p->drawPixmap(Section(r, 0, 0, r.top() + unit, unit).left(), r.top() + unit + 1, Picture(lpOtherConsole));
    OutputComposite(p, Section(r, 1, 2, r.top() + unit, unit), {{line.TargetNumber, badge, badge != NoColour}}, text);
    // Trimming the joined text removes the space left over when either the number or the company
    // is empty.
    OutputText(p, Section(r, 3, 4, r.top() + unit, unit), Trim(line.CLI + " " + line.Company));
    if (s && s->DisplayCallRoutingTag) OutputText(p, Section(r, 1, 3, r.top() + 2 * unit, unit), line.RouteTag);
    // The reply keeps to section 4 while the tag ends at section 3, so the two can share the row.
    if (s && s->DisplayPageMessageReplies && line.Call && line.Call->PageResponse)
        OutputText(p, Section(r, 4, 4, r.top() + 2 * unit, unit), line.Call->PageResponse->GetReplyText(ctx_.Texts));
}

// ---- the queue lines ----

std::string QueueHeaderText(const TStringConstants& texts, const TQueueObject& queue, bool allQueues)
{
    // With three calls the count is "(3)", after the queue's name and the queue word, or after the
    // all-queues text alone. RefreshQueueHeader compares this text with the caption to notice a
    // change, so the count must stay part of it.
    const std::string count = "(" + std::to_string(queue.Calls.size()) + ")";
    if (allQueues) return texts.strALL_QUEUES_TEXT + " " + count;
    return queue.Name + " " + texts.strQUEUE_TEXT + " " + count;
}

// Makes room for the picture and, when statistics are on, for the rows that paint writes below it.
// Heights differ between lines, so the list must not assume uniform sizes.
QSize TQueueLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    const int line = option.fontMetrics.height() + 2;
    int height = 0;
    if (s && s->GetDisplayQueueStatistics()) {
        auto* queue = static_cast<TQueueObject*>(index.data(Qt::UserRole).value<void*>());
        const bool all = queue && ctx_.Queues && queue == &ctx_.Queues->AllQueues();
        // The all-queues line shows one figure, a real queue three. With a font height of 15 a row
        // is 17, which makes 17 + 26 = 43 pixels against 51 + 26 = 77; without statistics just the
        // 26 remain.
        height = index.row() == 0 && s->GetDisplayAllQueues() && all ? line : 3 * line;
    }
    return QSize(option.rect.width(), height + 16 + 10);
}

void TQueueLineDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    try {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(r, selected ? option.palette.color(QPalette::Button) : option.palette.color(QPalette::Base));
        p->setPen(option.palette.color(QPalette::WindowText));
        auto* queue = static_cast<TQueueObject*>(index.data(Qt::UserRole).value<void*>());
        if (queue) {
            const bool all = ctx_.Queues && queue == &ctx_.Queues->AllQueues();
            // Eight queue pictures: the state's colour.
            static const QColor kImages[8] = {QColor(0, 160, 0),  QColor(0, 120, 200), QColor(0, 90, 160),
                                              QColor(200, 140, 0), QColor(128, 128, 128), QColor(150, 0, 0),
                                              QColor(180, 0, 60), QColor(110, 0, 0)};
            const int image = TQueuesList::GetQueueImageIndex(*queue);
            const QRect picture(r.left() + 2, r.top() + 5, 16, 16);
            // The mask keeps the index within the eight entries whatever value came back.
            p->fillRect(picture, kImages[image & 7]);
            // drawRect with a thin pen reaches one pixel past the rectangle's width and height, so
            // the frame is shrunk by one to stay on the 16 by 16 picture.
            p->drawRect(picture.adjusted(0, 0, -1, -1));
            const QFontMetrics fm = p->fontMetrics();
            const int lineHeight = fm.height();
            const int left = picture.right() + 3;
            const QRect textArea(left, r.top(), r.right() - left, r.height());
            const size_t waiting = queue->Calls.size();
            const int centre = picture.center().y();
            // With calls waiting, the name stands above the picture's middle and the count below
            // it; an empty queue shows its name alone, level with the middle.
            if (waiting > 0) {
                const QRect nameRect(left, centre - lineHeight, textArea.width(), lineHeight);
                OutputText(p, nameRect, queue->Name);
                const QString count = "(" + QString::number(qulonglong(waiting)) + ")";
                const int wide = std::max(fm.horizontalAdvance(Q(queue->Name)), fm.horizontalAdvance(count));
                // The count is centred under the name, across the wider of the two texts but no
                // further than the area. A name of 80 pixels and a count of 20 in an area of 60
                // give a width of 60.
                const int width = std::min(wide, textArea.width());
                p->drawText(QRect(left, centre, width, lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, count);
            } else {
                OutputText(p, QRect(left, centre - lineHeight / 2, textArea.width(), lineHeight), queue->Name);
            }
            const TRegistryObject* s = ctx_.G_Operator_Registry.get();
            if (s && s->GetDisplayQueueStatistics()) {
                int top = picture.bottom() + 7;
                // Draws one label and its figure, then moves top down for the next call; because
                // top is captured by reference, the order of the calls is the order on screen.
                auto stats = [&](const std::string& label, int32_t value) {
                    const int labelWidth = std::min(fm.horizontalAdvance(Q(label)), r.width());
                    OutputText(p, QRect(r.left(), top, labelWidth, lineHeight), label);
                    const QRect number(r.left() + labelWidth, top, r.right() - 3 - (r.left() + labelWidth), lineHeight);
                    // The number gets what the label leaves of the width and is left out when
                    // fewer than 3 pixels remain.
                    if (number.width() >= 3) p->drawText(number, Qt::AlignRight | Qt::AlignVCenter, QString::number(value));
                    top += lineHeight + 2;
                };
                stats(ctx_.Texts.strCALLS_ABANDONED_TEXT, queue->CallsAbandoned);
                // The operator figures are kept off the all-queues line, which is why sizeHint
                // reserves a single row for it.
                if (!all) {
                    stats(ctx_.Texts.strLOGGED_IN_OPERATORS_TEXT, queue->LoggedInOperators);
                    stats(ctx_.Texts.strAVAILABLE_OPERATORS_TEXT, queue->AvailableOperators);
                }
            }
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"TConsoleForm.QueuesListBoxDrawItem\",\"") + e.what() + "\"");
    }
    p->restore();
}

// ---- the panels ----

namespace {

// Shows the notes of the active or held line under the mouse as the hint;
// over no line, or a line without notes, no hint shows.
class TNotesHints final : public QObject {
public:
    TNotesHints(TCallListPanels& panels, std::vector<QListWidget*> lists) : panels_(panels), lists_(std::move(lists))
    {
        // Mouse and tooltip events of a list go to its viewport, not to the list widget, so the
        // filter has to sit there.
        for (QListWidget* list : lists_) list->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Everything except a tooltip request passes on untouched.
        if (event->type() != QEvent::ToolTip) return false;
        for (QListWidget* list : lists_) {
            if (watched != list->viewport()) continue;
            auto* help = static_cast<QHelpEvent*>(event);
            const QString notes = Q(panels_.LineNotes(list, help->pos()));
            if (notes.isEmpty()) {
                QToolTip::hideText();
                // Hiding the text removes a hint still showing from another line, and ignoring the
                // event marks this request as not answered.
                event->ignore();
            } else {
                QListWidgetItem* item = list->itemAt(help->pos());
                // The item cannot be null here: LineNotes gives text only after finding an item at
                // this same point. The rectangle makes Qt take the hint away as soon as the mouse
                // leaves the line.
                QToolTip::showText(help->globalPos(), notes, list->viewport(), list->visualItemRect(item));
            }
            // Stops the event here, so the list's own tooltip handling does not run after it.
            return true;
        }
        return false;
    }

private:
    TCallListPanels& panels_;
    std::vector<QListWidget*> lists_;
};

}  // namespace

// Goes from the mouse position to the item, its row and then the line behind it. Notes of nothing
// but blanks are trimmed to empty and so count as no notes; a list other than the active and held
// ones gives empty text too.
std::string TCallListPanels::LineNotes(QListWidget* list, QPoint point) const
{
    QListWidgetItem* item = list ? list->itemAt(point) : nullptr;
    if (!item) return {};
    const int row = list->row(item);
    if (list == form_.CurrentCallList) {
        const auto* line = dynamic_cast<const TCallDisplayObject*>(current_.Line(row));
        return line ? Trim(line->NotesText) : std::string();
    }
    if (list == form_.HoldQueueList) {
        const auto* line = dynamic_cast<const THeldCallDisplayObject*>(held_.Line(row));
        return line ? Trim(line->Notes) : std::string();
    }
    return {};
}

// A double click takes the same path as the Return key in the list, so both ways of acting on a
// call stay alike.
void TCallListPanels::CallListDblClick() { form_.KeyCommands().KP_ProcessQueueCallListCharKey(VK_RETURN); }

void TCallListPanels::CurrentCallListDblClick()
{
    // Without a selected line the key handler is not called at all.
    if (current_.Selected() < 0) return;
    form_.KeyCommands().KP_ProcessCurrentCallListCharKey(VK_RETURN, form_.GP_SelectedDisplayObject());
}

void TCallListPanels::HoldQueueListDblClick()
{
    form_.KeyCommands().KP_ProcessHoldListCharKey(VK_RETURN, form_.GP_SelectedDisplayObject());
}

TCallListPanels::TCallListPanels(TConsoleForm& form)
    : form_(form),
      ctx_(form.Context()),
      queued_(form.CallList),
      current_(form.CurrentCallList),
      held_(form.HoldQueueList),
      lists_(std::make_unique<TCallLists>(ctx_, *this, queued_, current_, held_))
{
    lists_->NotesPicture = lpNotes;
    lists_->VoicePicture = lpInVoice;
    lists_->OtherOperatorPicture = lpOtherConsole;
    // The two-section headers: section 0 for the pictures, section 1 for
    // the texts.
    for (QHeaderView* header : {form.CallListHeaderControl, form.ActiveCallsHeaderControl}) {
        // The caption is read before section 0 is blanked, as it would be lost otherwise; it then
        // lives in section 1, where QueuesListBoxClick later writes the queue's name and count.
        const QVariant caption = header->model()->headerData(0, Qt::Horizontal);
        header->model()->setHeaderData(1, Qt::Horizontal, caption);
        header->model()->setHeaderData(0, Qt::Horizontal, QString());
        header->resizeSection(0, 22);
        header->setStretchLastSection(true);
    }
    form.HeldCallsHeaderControl->setStretchLastSection(true);
    // A view does not take ownership of its item delegate, so each delegate gets its list as
    // parent and is deleted with it.
    form.CallList->setItemDelegate(new TCallLineDelegate(TCallLineKind::Queued, ctx_, form.CallListHeaderControl,
                                                         form.CallList));
    form.CurrentCallList->setItemDelegate(
        new TCallLineDelegate(TCallLineKind::Active, ctx_, form.ActiveCallsHeaderControl, form.CurrentCallList));
    form.HoldQueueList->setItemDelegate(
        new TCallLineDelegate(TCallLineKind::Held, ctx_, form.HeldCallsHeaderControl, form.HoldQueueList));
    form.QueuesListBox->setItemDelegate(new TQueueLineDelegate(ctx_, form.QueuesListBox));
    for (QListWidget* list : {form.CallList, form.CurrentCallList, form.HoldQueueList, form.QueuesListBox}) {
        // Each line must be asked for its own height, because a queue line with three figures is
        // taller than the all-queues line.
        list->setUniformItemSizes(false);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Header sections moved by hand repaint the lines under them.
    for (auto [header, list] : {std::pair{form.CallListHeaderControl, form.CallList},
                                std::pair{form.ActiveCallsHeaderControl, form.CurrentCallList},
                                std::pair{form.HeldCallsHeaderControl, form.HoldQueueList}}) {
        // The lambda captures a plain copy because a structured binding cannot be captured before
        // C++20. It refers to the list and not to the panels, so this connection need not be in
        // connections_.
        QListWidget* l = list;
        QObject::connect(header, &QHeaderView::sectionResized, l, [l] { l->viewport()->update(); });
    }
    // The connections whose lambdas hold this are kept in connections_, since the widgets can
    // outlive the panels. A new one of that kind must be added there as well.
    connections_.push_back(QObject::connect(form.QueuesListBox, &QListWidget::currentRowChanged, form.QueuesListBox,
                     [this] { QueuesListBoxClick(); }));
    connections_.push_back(QObject::connect(form.CallList, &QListWidget::itemDoubleClicked, form.CallList,
                                            [this] { CallListDblClick(); }));
    connections_.push_back(QObject::connect(form.CurrentCallList, &QListWidget::itemDoubleClicked,
                                            form.CurrentCallList, [this] { CurrentCallListDblClick(); }));
    connections_.push_back(QObject::connect(form.HoldQueueList, &QListWidget::itemDoubleClicked, form.HoldQueueList,
                                            [this] { HoldQueueListDblClick(); }));
    // The queued list shows no hints.
    notesHints_ = std::make_unique<TNotesHints>(*this, std::vector<QListWidget*>{form.CurrentCallList, form.HoldQueueList});
    connections_.push_back(
        QObject::connect(qApp, &QApplication::focusChanged, form.CallList, [this](QWidget* old, QWidget* now) {
            // Qt sends this signal after the focus has moved, so hasFocus() in SetSelectedColour
            // already tells the two apart: the old control goes back to the normal colour and the
            // new one gets the focus colour.
            if (old) SetSelectedColour(old);
            if (now) SetSelectedColour(now);
        }));

    ViewAllQueuesAction = new QAction("View All Queues", &form);
    ViewAllQueuesAction->setObjectName("ViewAllQueuesAction");
    ViewIndividualQueuesAction = new QAction("View Individual Queues", &form);
    ViewIndividualQueuesAction->setObjectName("ViewIndividualQueuesAction");
    for (QAction* a : {ViewAllQueuesAction, ViewIndividualQueuesAction}) {
        a->setCheckable(true);
        // setChecked does not send triggered, so the starting state, or a later change from code,
        // does not run the Execute methods.
        a->setChecked(true);
    }
    connections_.push_back(
        QObject::connect(ViewAllQueuesAction, &QAction::triggered, &form, [this] { ViewAllQueuesActionExecute(); }));
    connections_.push_back(QObject::connect(ViewIndividualQueuesAction, &QAction::triggered, &form,
                                            [this] { ViewIndividualQueuesActionExecute(); }));
    ViewQueueStatsAction = new QAction("View Queue Statistics", &form);
    ViewQueueStatsAction->setObjectName("ViewQueueStatsAction");
    ViewQueueStatsAction->setCheckable(true);
    connections_.push_back(QObject::connect(ViewQueueStatsAction, &QAction::triggered, &form,
                                            [this] { ViewQueueStatsActionExecute(); }));
}

// The first call of the current calls starts from an unsearched directory.
void TCallListPanels::ResetSearch()
{
    if (TDirectoryPanels* directory = form_.DirectoryPanels()) directory->GP_ResetSearch();
}

TCallListPanels::~TCallListPanels()
{
    // Nothing of the window reaches the panels once they have gone.
    for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
    // The lines go with the panels; their calls (if still there) forget them.
    lists_->GP_CLClearList(queued_);
    // The connections are already cut at this point; otherwise emptying the queue list below could
    // move its current row and run QueuesListBoxClick on panels that are half gone.
    lists_->GP_CLClearList(current_);
    lists_->GP_HLClearList(held_);
    // The queue lines point at queues that go with the model.
    form_.QueuesListBox->clear();
}

bool TCallListPanels::LoggedIn() const { return form_.LoggedIn(); }

// Gives null for a row without an item, -1 included, so callers can compare the result without
// checking the row first.
TQueueObject* TCallListPanels::QueueOfItem(int row) const
{
    QListWidgetItem* item = form_.QueuesListBox->item(row);
    return item ? static_cast<TQueueObject*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

// Answers for the queue last shown by QueuesListBoxClick, not for the row that is current. It
// depends on that method storing this same text for the all-queues line.
bool TCallListPanels::AllQueuesSelected() const { return DisplayedQueueRef == ctx_.Texts.strALL_QUEUES_TEXT; }

bool TCallListPanels::UnavailableFormShowing() const { return form_.UnavailableFormShowing(); }

void TCallListPanels::Beep() { QApplication::beep(); }

void TCallListPanels::MinimizeApp() { form_.showMinimized(); }

void TCallListPanels::ShowPhoneInService() { form_.ShowOutOfServicePicture(false); }

void TCallListPanels::ShowAllParkDevices()
{
    // The first view action is triggered only while it is enabled; the list is refilled afterwards
    // in either case.
    QAction* all = form_.ParkDevices().CallParkViewActions[0];
    if (all && all->isEnabled()) all->trigger();
    RefillParkDeviceList();
}

void TCallListPanels::RefillParkDeviceList() { form_.ParkDevices().CallParkViewActionExecute(); }

void TCallListPanels::ProcessCallParkDisplay(TCallObject* call) { form_.ParkDevices().GP_ProcessCallParkDisplay(call); }

void TCallListPanels::ResetCallParkDisplay(TCallObject* call) { form_.ParkDevices().GP_ResetCallParkDisplay(call); }

void TCallListPanels::SetLastCallParkedForEdit(const std::string& text)
{
    form_.ParkDevices().SetLastCallParkedForEdit(text);
}

// Writes a tick of the held timer into the line and redraws just that line. The call is looked up
// on each tick, since it may have left the list in the meantime.
void TCallListPanels::TimerChangeEvent(int32_t callId, int32_t minutes, const std::string&, int32_t seconds)
{
    std::scoped_lock lock(ctx_.CriticalSections.HeldCallListLock);
    const int index = TCallLists::HLIndexOfCallID(held_, callId);
    if (index < 0) return;
    // This cast is not checked, so the held list must contain no lines but THeldCallDisplayObject
    // ones.
    auto* line = static_cast<THeldCallDisplayObject*>(held_.Line(index));
    line->HeldMinutes = minutes;
    line->HeldSeconds = seconds;
    held_.Repaint(index);
}

// Brings a queued call's waiting time up to date in the model and, if the call has a line, on
// screen. Which queue is searched depends on what is displayed: queueRef counts only while a
// single queue is shown, and otherwise the all-queues list is used.
void TCallListPanels::QCallTimerChangeEvent(int32_t callId, int32_t minutes, const std::string& queueRef,
                                            int32_t seconds)
{
    if (!ctx_.Queues) return;
    std::scoped_lock lock(ctx_.Queues->QueueLock());
    TCallObject* call = nullptr;
    const TCallPriorityList* calls = nullptr;
    if (!AllQueuesSelected()) {
        const int q = ctx_.Queues->IndexOfQueue(queueRef);
        // An unknown queue reference leaves calls null, and the tick is dropped.
        if (q >= 0) calls = &ctx_.Queues->GetObject(q)->Calls;
    } else {
        calls = &ctx_.Queues->AllQueues().Calls;
    }
    if (calls) {
        const int i = IndexOfIPCallID(*calls, callId);
        if (i >= 0) call = (*calls)[static_cast<size_t>(i)];
    }
    if (!call) return;
    // The model keeps seconds: 2 minutes and 5 seconds become 125. This is stored even when the
    // call has no line to show it.
    call->QueuedTime = minutes * 60 + seconds;
    auto* line = dynamic_cast<TCallDisplayObject*>(call->DisplayObject);
    if (!line) return;
    line->Minutes = minutes;
    line->Seconds = seconds;
    const int index = TCallLists::CLIndexOfCallID(queued_, callId);
    // The call may have a line object that is not in the queued list now, so there is a redraw
    // only if its row is found.
    if (index >= 0) queued_.Repaint(index);
}

std::vector<THeldCallDisplayObject*> TCallListPanels::HeldCallLines() const
{
    std::vector<THeldCallDisplayObject*> lines;
    // A line of another type is skipped, and the results after it then no longer match their rows.
    // SelectHeldCallLine takes a row of the list, not a position in this result.
    for (int i = 0; i < held_.Count(); ++i)
        if (auto* line = dynamic_cast<THeldCallDisplayObject*>(held_.Line(i))) lines.push_back(line);
    return lines;
}

void TCallListPanels::SelectHeldCallLine(int index) { held_.Select(index); }

int TCallListPanels::CurrentCallCount() const { return current_.Count(); }

int TCallListPanels::QueuedCallCount() const { return queued_.Count(); }

bool TCallListPanels::RetrieveActionEnabled() const { return form_.Enabled("CallControlRetrieveAction"); }

void TCallListPanels::ExecuteRetrieveAction()
{
    QAction* retrieve = form_.NamedAction("CallControlRetrieveAction");
    if (!retrieve || !retrieve->isEnabled()) return;
    // ActionComponent tells the action which list it was started from. trigger() runs directly
    // connected handlers before it returns, so the field is needed for just this call and goes to
    // null afterwards, whatever it held before.
    form_.ActionComponent = form_.HoldQueueList;
    retrieve->trigger();
    form_.ActionComponent = nullptr;
}

// Colours the caption that belongs to a control by whether the control has the focus now, so it
// serves both for gaining and for losing it. At most one of header, view and label is set; a
// control that matches none of them changes nothing.
void TCallListPanels::SetSelectedColour(QWidget* control)
{
    // What names the control: a list box's header, a directory list's own
    // header, the park list's "Last call parked at: " label, a search
    // field's label.
    QHeaderView* header = nullptr;
    TEnhancedColumnsListView* view = nullptr;
    QLabel* label = nullptr;
    if (control == form_.CallList) header = form_.CallListHeaderControl;
    else if (control == form_.CurrentCallList) header = form_.ActiveCallsHeaderControl;
    else if (control == form_.HoldQueueList) header = form_.HeldCallsHeaderControl;
    else if (control == form_.SpeedDialListBox) header = form_.SpeedDialHeaderControl;
    else if (control == form_.QueuesListBox) header = form_.QueueListHeaderControl;
    else if (control == form_.InternalDirectoryListView) view = form_.InternalDirectoryListView;
    else if (control == form_.ExternalDirectoryListView) view = form_.ExternalDirectoryListView;
    else if (control == form_.ParkedDevicesList) label = form_.ParkDevices().LastParkLocationLabel;
    else if (TDirectoryPanels* directory = form_.DirectoryPanels()) {
        // Each search field is paired with the label at the same position, so Edits and Labels
        // must be kept in the same order and Labels must not be shorter.
        for (TDirectoryPanel* panel : {&directory->Internal(), &directory->External()})
            for (size_t i = 0; i < panel->Edits.size(); ++i)
                if (control == panel->Edits[i]) label = panel->Labels[i];
    }
    if (!header && !view && !label) return;
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    const bool focused = control->hasFocus();
    // The special colour needs both the setting and the focus. In all other cases the normal text
    // colour is set again, which is how a caption loses its highlight.
    const QColor colour = s && s->SelectedSectionColourChange && focused
                              ? ToQColor(s->SelectedSectionFontColour)
                              : QApplication::palette().color(QPalette::WindowText);
    if (focused) GP_WriteLog(ctx_, "\"Focused Control: " + control->objectName().toStdString() + "\"");
    if (header) {
        // The header's palette is copied, changed in its two text roles and set back, so its other
        // colours stay as they were.
        QPalette palette = header->palette();
        palette.setColor(QPalette::ButtonText, colour);
        palette.setColor(QPalette::WindowText, colour);
        header->setPalette(palette);
        header->viewport()->update();
    }
    // Packs the colour back with red in the lowest byte, the reverse of ToQColor: QColor(255, 128,
    // 0) becomes 0x0080FF.
    if (view) view->SetHeaderFontColor(int32_t(colour.red() | (colour.green() << 8) | (colour.blue() << 16)));
    if (label) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    if (view) return;
    // The directory's selected entry follows the focus (it is drawn
    // selected only while its list has it).
    TEnhancedColumnsListView* shown = !form_.InternalExtensionsPanel->isHidden() ? form_.InternalDirectoryListView
                                                                                  : form_.ExternalDirectoryListView;
    if (shown) shown->viewport()->update();
}

// Decides whether something dragged from source may be dropped on the active calls. Every source
// has its own test, and a source not named here is refused.
bool TCallListPanels::CurrentCallListDragOver(QWidget* source) const
{
    auto hasSelection = [](QListWidget* list) { return list->currentItem() && list->currentItem()->isSelected(); };
    // TransferPending may be unset, so it is tested before it is called; unset counts as no
    // transfer pending.
    if (TransferPending && TransferPending()) return false;
    for (int i = 0; i < current_.Count(); ++i) {
        const TBaseCallDisplayObject* line = current_.Line(i);
        // One active call with CallStatus 2 refuses the drop from whatever source.
        // HoldQueueListDragOver asks for that same status in the other direction.
        if (line && line->Call && line->Call->CallStatus == 2) return false;
    }
    if (source == form_.CallList) {
        if (!hasSelection(form_.CallList)) return false;
        // A forced delivery call is not taken by hand.
        const TBaseCallDisplayObject* line = queued_.Line(queued_.Selected());
        return line && line->Call && line->Call->QueueLocationType != ACD_QUEUE_LOCATION_TYPE;
    }
    if (source == form_.HoldQueueList) return hasSelection(form_.HoldQueueList);
    if (source == form_.InternalDirectoryListView) {
        // An internal entry whose telephone rings: picked up by the drop.
        TDirectoryPanels* directory = form_.DirectoryPanels();
        if (!directory || !directory->Internal().View->selectionModel()) return false;
        const QModelIndexList rows = directory->Internal().View->selectionModel()->selectedRows();
        // Rows are looked up in the model, and each step that follows may come up empty: no row,
        // no device or no call snapshot ends in a refusal.
        const TCustomDisplayObject* entry = rows.isEmpty() ? nullptr : directory->Internal().Model->Row(rows.first().row());
        const TInternalDevice* device = entry ? entry->GetDevice() : nullptr;
        const TCallDeviceSnapShot* snapShot = device ? device->GetNextCallSnapShot() : nullptr;
        return snapShot && snapShot->CallState == DEVT_RINGINGIN;
    }
    if (source == form_.ParkedDevicesList) {
        if (!hasSelection(form_.ParkedDevicesList)) return false;
        auto* device = static_cast<TParkDevice*>(form_.ParkedDevicesList->currentItem()->data(Qt::UserRole).value<void*>());
        // A parked device is accepted only while its State is 2.
        return device && device->State == 2;
    }
    return false;
}

// Accepts a drag from the active list alone, while holding is enabled and the selected call has
// CallStatus 2.
bool TCallListPanels::HoldQueueListDragOver(QWidget* source, bool holdEnabled) const
{
    if (source != form_.CurrentCallList || !holdEnabled) return false;
    const int selected = current_.Selected();
    const TBaseCallDisplayObject* line = selected < 0 ? nullptr : current_.Line(selected);
    return line && line->Call && line->Call->CallStatus == 2;
}

// Puts the all-queues line in first place or takes it out, following the action's check mark.
void TCallListPanels::ViewAllQueuesActionExecute()
{
    QListWidget* list = form_.QueuesListBox;
    if (!ctx_.Queues) return;
    TQueueObject* all = &ctx_.Queues->AllQueues();
    const bool checked = ViewAllQueuesAction->isChecked();
    // Painting is off while lines are added and removed, so the list does not flicker. The early
    // return for missing queues comes before this, and updates are switched on again further down.
    list->setUpdatesEnabled(false);
    // The setting is stored even when nobody is logged in, though the list itself is changed only
    // after login.
    if (ctx_.G_Operator_Registry) ctx_.G_Operator_Registry->DisplayAllQueues = checked;
    if (checked && LoggedIn()) {
        // The first row is looked at because the all-queues line has its place there; if it is
        // already present, nothing is inserted a second time.
        if (list->count() > 0 && QueueOfItem(0) != all) {
            auto* item = new QListWidgetItem(Q(all->Name));
            item->setData(Qt::UserRole, QVariant::fromValue<void*>(all));
            list->insertItem(0, item);
        } else if (list->count() == 0) {
            AddQueueLine(all);
            list->setCurrentRow(0);
        }
    } else if (!checked && LoggedIn()) {
        // Only the all-queues line goes: a real queue in the first place
        // stays.
        if (list->count() > 0 && QueueOfItem(0) == all) delete list->takeItem(0);
    }
    // Removing the line can leave the list without a current row. Choosing the first one sends
    // currentRowChanged, and so the calls of that queue are shown.
    if (list->currentRow() < 0 && list->count() > 0) list->setCurrentRow(0);
    list->setUpdatesEnabled(true);
    SetQueuePanelState();
}

void TCallListPanels::ViewIndividualQueuesActionExecute()
{
    QListWidget* list = form_.QueuesListBox;
    if (!ctx_.Queues) return;
    TQueueObject* all = &ctx_.Queues->AllQueues();
    const bool checked = ViewIndividualQueuesAction->isChecked();
    list->setUpdatesEnabled(false);
    if (ctx_.G_Operator_Registry) ctx_.G_Operator_Registry->DisplayQueues = checked;
    if (checked) {
        // The all-queues line can stand alone in the list although its action is unchecked,
        // because SetQueuePanelState adds it while the panel is hidden. It gives way here before
        // the real queues come in.
        if (!ViewAllQueuesAction->isChecked() && list->count() == 1 && QueueOfItem(0) == all) delete list->takeItem(0);
        // AddQueueLine does not look for an existing line, so this loop counts on the queues
        // having no lines in the list yet.
        for (int i = 0; i < ctx_.Queues->Count(); ++i) AddQueueLine(ctx_.Queues->GetObject(i));
    } else {
        // Counting down keeps the rows still to be visited in place, since taking an item out
        // moves the ones after it up.
        for (int i = list->count() - 1; i >= 0; --i)
            if (QueueOfItem(i) != all) delete list->takeItem(i);
    }
    if (list->currentRow() < 0 && list->count() > 0) list->setCurrentRow(0);
    list->setUpdatesEnabled(true);
    SetQueuePanelState();
}

void TCallListPanels::ViewQueueStatsActionExecute()
{
    if (ctx_.G_Operator_Registry)
        ctx_.G_Operator_Registry->DisplayQueueStatistics = ViewQueueStatsAction->isChecked();
    // The height of a line depends on this setting, and a repaint alone would keep the old
    // heights, so the layout is done again first.
    form_.QueuesListBox->doItemsLayout();
    form_.QueuesListBox->viewport()->update();
}

void TCallListPanels::SetQueuePanelState()
{
    const bool wanted = ViewAllQueuesAction->isChecked() || ViewIndividualQueuesAction->isChecked();
    // Equal values mean the panel is in the wrong state: wanted but hidden, or unwanted but shown.
    // isHidden() tells the panel's own state, whereas isVisible() would also be false while the
    // window around it is not shown.
    if (wanted == form_.QueueListPanel->isHidden()) {
        ViewQueueStatsAction->setEnabled(wanted);
        form_.QueueListPanel->setVisible(wanted);
    }
    QListWidget* list = form_.QueuesListBox;
    // With the panel hidden and no lines left, nothing would be selected and the queued list would
    // have no queue to show, so the all-queues line is added behind the scenes.
    if (LoggedIn() && form_.QueueListPanel->isHidden() && list->count() == 0 && ctx_.Queues) {
        AddQueueLine(&ctx_.Queues->AllQueues());
        list->setCurrentRow(0);
        // If setCurrentRow has already brought this about through its signal, the second run finds
        // the same queue displayed and returns at once.
        QueuesListBoxClick();
    }
}

// Makes the queued list follow the current row of the queue list: empties it, renames its header
// and adds the waiting calls of the chosen queue.
void TCallListPanels::QueuesListBoxClick()
{
    QListWidget* list = form_.QueuesListBox;
    if (list->count() == 0 || !ctx_.Queues) return;
    const int row = list->currentRow();
    TQueueObject* selected = row < 0 ? nullptr : QueueOfItem(row);
    // Choosing the displayed queue again changes nothing, which also ends the repeated runs caused
    // by setCurrentRow below.
    if (selected && selected == DisplayedQueue) return;
    if (!selected) {
        for (int i = 0; i < list->count(); ++i) {
            // With no current line, the selection goes back to the displayed queue if its line is
            // still there. The setCurrentRow that follows enters this method again, and that inner
            // run stops at the comparison above.
            if (QueueOfItem(i) == DisplayedQueue && DisplayedQueue) {
                list->setCurrentRow(i);
                return;
            }
        }
        // The displayed queue has no line any more, so the first one takes over. Moving the row
        // from -1 to 0 sends currentRowChanged, and the inner run of this method fills the call
        // list.
        list->setCurrentRow(0);
        DisplayedQueue = QueueOfItem(0);
        return;
    }
    DisplayedQueue = selected;
    // The old lines go before calls of the new queue are added, so calls of two queues do not mix.
    lists_->GP_CLClearList(queued_);
    const bool all = selected == &ctx_.Queues->AllQueues();
    DisplayedQueueRef = all ? ctx_.Texts.strALL_QUEUES_TEXT : selected->Reference;
    form_.CallListHeaderControl->model()->setHeaderData(1, Qt::Horizontal,
                                                        Q(QueueHeaderText(ctx_.Texts, *selected, all)));
    std::scoped_lock lock(ctx_.Queues->CallLock());
    // The loop runs over a copy, so a change to the queue's own list during GP_UpdateCallDisplay
    // cannot upset it.
    const TCallPriorityList calls = selected->Calls;
    // Calls whose CallStatus is not 8 stay in the queue's count in the header but get no line
    // here, so the two numbers can differ.
    for (TCallObject* call : calls)
        if (call && call->CallStatus == 8) lists_->GP_UpdateCallDisplay(call, TCallLists::modeAdd, queued_);
}

void TCallListPanels::RefreshQueueHeader()
{
    QListWidget* list = form_.QueuesListBox;
    const int row = list->currentRow();
    TQueueObject* selected = row < 0 ? nullptr : QueueOfItem(row);
    if (!selected || !ctx_.Queues) return;
    const QString text = Q(QueueHeaderText(ctx_.Texts, *selected, selected == &ctx_.Queues->AllQueues()));
    // The caption serves as the memory of what was last shown, so an unchanged name and count cost
    // no update. The click that follows returns early when the selected queue is the one
    // displayed.
    if (form_.CallListHeaderControl->model()->headerData(1, Qt::Horizontal).toString() != text) {
        form_.CallListHeaderControl->model()->setHeaderData(1, Qt::Horizontal, text);
        QueuesListBoxClick();
    }
}

void TCallListPanels::RefreshRoutingTagInfo()
{
    for (QListWidget* list : {form_.CallList, form_.CurrentCallList, form_.HoldQueueList}) {
        // Turning the routing tag on or off changes the number of rows per line, so the heights
        // are worked out again before the repaint.
        list->doItemsLayout();
        list->viewport()->update();
    }
}

void TCallListPanels::SetupToolButtonState()
{
    form_.GP_SetupToolButtonState();
}

// More than a question: when the dialled device is found with DoNotDisturb set, callKey is stored
// as DialledDeviceCallID. In the cases that give false the stored id stays as it was.
bool TCallListPanels::DialledDeviceDoNotDisturb(int32_t callKey)
{
    TConsoleRoutines* routines = form_.ConsoleRoutines();
    if (!routines || routines->DialKeys.G_DialledDevice.empty() || !ctx_.InternalDevices) return false;
    const TInternalDevice* device = ctx_.InternalDevices->Find(routines->DialKeys.G_DialledDevice);
    if (!device || !device->DoNotDisturb) return false;
    routines->DialKeys.DialledDeviceCallID = callKey;
    return true;
}

void TCallListPanels::ProcessCallFilterDisplay(TCallObject* call)
{
    if (TDirectoryPanels* panels = form_.DirectoryPanels()) panels->GP_ProcessCallFilterDisplay(call);
}

void TCallListPanels::ResetDirGroupDisplay(TCallObject* call)
{
    if (TDirectoryPanels* panels = form_.DirectoryPanels()) panels->GP_ResetDirGroupDisplay(call);
}

std::string TCallListPanels::PageGroupName(const std::string& groupRef)
{
    TDirectoryPanels* panels = form_.DirectoryPanels();
    if (!panels) return {};
    const auto& groups = panels->Directory().PageGroups;
    // The reference is trimmed before the search, so padding around it does not matter. An unknown
    // group gives an empty name.
    const auto at = groups.find(Trim(groupRef));
    return at == groups.end() ? std::string() : at->second->Name;
}

std::string TCallListPanels::SummaryContactName(const std::string& number)
{
    TSummaryContactDetails summary;
    return form_.GP_PopulateSummaryContactDetails(summary, number) ? summary.DisplayName : std::string();
}

// Answers the selected queued call, provided no call is in the active list.
void TCallListPanels::QueueCallsAnswerActionExecute()
{
    try {
        if (!form_.ConsoleRoutines() || form_.CurrentCallList->count() > 0 || !ctx_.Queues) return;
        const int line = queued_.Selected();
        auto* shown = line >= 0 ? dynamic_cast<TCallDisplayObject*>(queued_.Line(line)) : nullptr;
        if (!shown) return;
        // The line supplies just the id and the call is looked up afresh, so one that has left the
        // queues since it was drawn comes back null and nothing is sent.
        TCallObject* call = ctx_.Queues->FindQueuedCall(shown->CallID);
        if (call) form_.ConsoleRoutines()->Messages.Commands.CC_AnswerCall(call);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.QueueCallsAnswerActionExecute") + "," + Quoted(e.what()));
    }
}

void TCallListPanels::QueuedCallsAnswerNextActionExecute()
{
    try {
        // HasQueuedCalls takes the call lock and gives it back before the command is sent, so the
        // command does not run under the lock, and the queue may have changed by then.
        if (!form_.ConsoleRoutines() || form_.CurrentCallList->count() > 0 || !HasQueuedCalls()) return;
        form_.ConsoleRoutines()->Messages.Commands.CC_AnswerNextCall(false);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.QueuedCallsAnswerNextActionExecute") + "," + Quoted(e.what()));
    }
}

bool TCallListPanels::HasQueuedCalls() const
{
    if (!ctx_.Queues) return false;
    // The all-queues list is read under the call lock, and the answer holds just for that moment.
    std::lock_guard guard(ctx_.Queues->CallLock());
    return !ctx_.Queues->AllQueues().Calls.empty();
}

// Giving the item its list in the constructor appends it there. The item keeps a bare pointer to
// the queue, so RemoveQueueLine must run before that queue is deleted.
void TCallListPanels::AddQueueLine(TQueueObject* queue)
{
    auto* item = new QListWidgetItem(QString::fromStdString(queue->Name), form_.QueuesListBox);
    item->setData(Qt::UserRole, QVariant::fromValue<void*>(queue));
}

void TCallListPanels::RemoveQueueLine(TQueueObject* queue)
{
    QListWidget* list = form_.QueuesListBox;
    // Removing a row moves the next ones up, so the index steps back: after row 2 is deleted, the
    // former row 3 is looked at as row 2.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).value<void*>() == queue) delete list->takeItem(i--);
}

// The whole list is repainted, whichever queue is passed. The header is refreshed as well, because
// the count in it may have changed.
void TCallListPanels::RedrawQueueLine(TQueueObject*)
{
    form_.QueuesListBox->viewport()->update();
    RefreshQueueHeader();
}

int TCallListPanels::QueueLineCount() const { return form_.QueuesListBox->count(); }

// Also false while the window around the panel is not shown, unlike the isHidden() test in
// SetQueuePanelState.
bool TCallListPanels::QueueListVisible() const { return form_.QueueListPanel->isVisible(); }

// Moving the current row sends currentRowChanged, so the queue's calls are shown too and not
// merely its line selected.
void TCallListPanels::SelectFirstQueueLine()
{
    if (form_.QueuesListBox->count() > 0) form_.QueuesListBox->setCurrentRow(0);
}

bool TCallListPanels::ViewingQueueStatistics() const { return ViewQueueStatsAction->isChecked(); }

}  // namespace console
