/*
 * Builds two small dialogs, an about box and a legend of the shared pictures. The about box fills
 * its labels first and then derives its window title from them and from the logging settings; a
 * released key is checked for two Ctrl+Alt combinations that change those settings, switch the log
 * sinks and rebuild the titles. The legend fills a two-column list with pictures and texts, paints
 * its rows with its own delegate and fits the list's size to its contents and the work area.
 * Failures while filling or switching are logged rather than passed on to Qt.
 */
#include "console/dialogs/TAboutForm.h"

#include "console/dialogs/QtText.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr const char* kApplicationTitle = "Tavik Omniral Prandel Vodevorir Console";
constexpr const char* kPlatform = "Dorvan";
constexpr const char* kVersionPrefix = "ZOD";

QPixmap Logo()
{
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 130), 2));
    p.setBrush(QColor(60, 120, 210));
    p.drawEllipse(QRectF(3, 3, 42, 42));
    p.drawPixmap(16, 16, SharedPicture(16));
    return picture;
}

}  // namespace

// The widgets are made outside the try block and the texts are set inside it, so a failing text
// still leaves a dialog with its OK button, and a line in the log.
TAboutForm::TAboutForm(TConsoleContext& ctx, IAboutLogging& logging, const std::string& version, QWidget* parent)
    : QDialog(parent), ctx_(ctx), logging_(logging)
{
    setObjectName("TAboutForm");
    setFont(QFont("DejaVu Sans", 8));
    LogoImage = new QLabel(this);
    LogoImage->setObjectName("LogoImage");
    LogoImage->setPixmap(Logo());
    ApplicationLabel = new QLabel(this);
    ApplicationLabel->setObjectName("ApplicationLabel");
    QFont title = ApplicationLabel->font();
    title.setBold(true);
    title.setPointSize(10);
    ApplicationLabel->setFont(title);
    auto* forLabel = new QLabel("For", this);
    PlatformLabel = new QLabel(this);
    PlatformLabel->setObjectName("PlatformLabel");
    auto* versionLabel = new QLabel("Version: ", this);
    DevDirLabel = new QLabel(this);
    DevDirLabel->setObjectName("DevDirLabel");
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    auto* notice = new QLabel(
        "This program is protected by copyright law. Copying or distributing it, or any part of it, without "
        "permission is not allowed.\nBuilt with the Qt toolkit.",
        this);
    notice->setWordWrap(true);
    OKButton = new QPushButton("&OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(LogoImage, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(ApplicationLabel);
    auto* platform = new QHBoxLayout;
    platform->addWidget(forLabel);
    platform->addWidget(PlatformLabel);
    platform->addStretch(1);
    texts->addLayout(platform);
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(versionLabel);
    versionRow->addWidget(DevDirLabel);
    versionRow->addStretch(1);
    texts->addLayout(versionRow);
    head->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(bevel);
    layout->addWidget(notice);
    layout->addLayout(buttons);

    try {
        ApplicationLabel->setText(Q(Trim(kApplicationTitle)));
        PlatformLabel->setText(Q(Trim(kPlatform)));
        DevDirLabel->setText(Q(Trim(kVersionPrefix) + "." + Trim(version)));
        // Comes after the labels are set, since the title is built from the text of
        // ApplicationLabel.
        SetupCaption();
    } catch (const std::exception& e) {
        LogException("FormCreate", e);
    }
}

void TAboutForm::LogException(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TAboutForm.") + routine) + "," + Quoted(e.what()));
}

// Rebuilds the whole title from the present settings instead of changing the old one, so it can be
// called after each switch without adding the logging text twice. With logging off the title is
// just the about text and the product title.
void TAboutForm::SetupCaption()
{
    try {
        const TRegistryObject& s = *ctx_.G_Operator_Registry;
        std::string caption = Trim(ctx_.Texts.strABOUT) + " " + Trim(ApplicationLabel->text().toStdString());
        if (s.LoggingOn) caption += " " + Trim(s.FullLoggingOn ? ctx_.Texts.strFULL_LOGGING_MODE : ctx_.Texts.strLOGGING_MODE);
        setWindowTitle(Q(caption));
    } catch (const std::exception& e) {
        LogException("SetupCaption", e);
    }
}

void TAboutForm::keyReleaseEvent(QKeyEvent* event)
{
    FormKeyUp(event->key(), event->modifiers());
    QDialog::keyReleaseEvent(event);
}

void TAboutForm::FormKeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    try {
        // Masking to the three modifiers drops others such as the keypad flag, and the comparison
        // asks for exactly Ctrl+Alt: with Shift held as well, nothing happens.
        const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        if (held != (Qt::ControlModifier | Qt::AltModifier)) return;
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        if (key == Qt::Key_T) {
            // Full logging ends either way, so logging that is switched on again starts in the
            // plain mode until Ctrl+Alt+F is used.
            s.FullLoggingOn = false;
            s.LoggingOn = !s.LoggingOn;
            if (s.LoggingOn) {
                // The logs are opened before the sinks are switched on, so that the first texts
                // from the link or the driver find them open; switching off goes the other way
                // round and closes the logs after the sinks.
                GP_OpenLogs(ctx_);
                logging_.SetServerLinkLogging(true, false);
                // The driver's sink is left alone when call control is server based.
                if (!s.ServerBasedCallControl) logging_.SetDriverDebugLogging(true);
            } else {
                if (!s.ServerBasedCallControl) logging_.SetDriverDebugLogging(false);
                logging_.SetServerLinkLogging(false, false);
                GP_CloseLogs(ctx_);
                ctx_.Log.SetLoggingOn(false);
            }
        } else if (key == Qt::Key_F && s.LoggingOn) {
            s.FullLoggingOn = !s.FullLoggingOn;
            // Errors stay on; only the debug events follow full logging.
            logging_.SetServerLinkLogging(true, s.FullLoggingOn);
        } else {
            // Other keys, and F while logging is off, leave before the titles are rebuilt.
            return;
        }
        GP_SetupApplicationCaption(ctx_);
        SetupCaption();
    } catch (const std::exception& e) {
        LogException("FormKeyUp", e);
    }
}

// ---- The picture legend -------------------------------------------------------

namespace {

// A row: its picture three edge widths in from the left, then each
// further column's text in one line, cut with an ellipsis; the selection
// stays visible (button face) when the list has no focus.
class TLegendDelegate final : public QStyledItemDelegate {
public:
    explicit TLegendDelegate(TEnhancedColumnsListView* view) : QStyledItemDelegate(view), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Only the width comes from the base class; the height is the list's own item height,
        // which the form sets to 16 and counts on when it works out the size of the list.
        size.setHeight(view_->ItemHeight());
        return size;
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The gap follows the style: a frame width of 2 gives 6 pixels.
        const int edge = 3 * QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        const bool selected = option.state & QStyle::State_Selected;
        const bool focused = view_->hasFocus();
        if (selected)
            p->fillRect(option.rect, focused ? option.palette.highlight() : option.palette.button());
        // The highlighted text colour goes with the highlight fill only; on the button fill of a
        // list without focus the normal text colour is used, so the text stays readable.
        p->setPen(selected && focused ? option.palette.highlightedText().color() : option.palette.text().color());
        if (index.column() == 0) {
            const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
            // Centred in the row's height: a picture 12 high in a row of 16 starts 2 pixels down.
            p->drawPixmap(option.rect.left() + edge, option.rect.top() + (option.rect.height() - picture.height()) / 2,
                          picture);
        } else {
            const QRect area = option.rect.adjusted(edge, 0, -edge, 0);
            p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, area.width()));
        }
    }

private:
    TEnhancedColumnsListView* view_;
};

}  // namespace

// Works in a fixed order: the rows are added while the widest description is measured, the columns
// take their widths from that, the list's size is worked out from the columns and rows, and the
// dialog is centred once its size is known.
TGraphicDescriptionsForm::TGraphicDescriptionsForm(TConsoleContext& ctx, QWidget* parent, QRect workArea)
    : QDialog(parent), ctx_(ctx)
{
    setObjectName("TGraphicDescriptionsForm");
    setWindowTitle("Graphic Descriptions");
    setFont(QFont("DejaVu Sans", 8));
    auto* list = new TEnhancedColumnsListView(this);
    GraphicsEnhancedColumnsListView = list;
    list->setObjectName("GraphicsEnhancedColumnsListView");
    OKButton = new QPushButton("&OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    layout->addLayout(buttons);
    try {
        list->OwnerDraw = true;
        list->SetItemHeight(16);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        QPalette info = list->palette();
        info.setColor(QPalette::Base, QApplication::palette().color(QPalette::ToolTipBase));
        list->setPalette(info);
        // setItemDelegate does not take ownership; the delegate is freed because its constructor
        // makes the list its QObject parent.
        list->setItemDelegate(new TLegendDelegate(list));
        TEnhancedListColumn graphic;
        graphic.Caption = "Graphic";
        graphic.AllowClick = false;
        graphic.Width = list->fontMetrics().horizontalAdvance("Graphic") + 16;
        TEnhancedListColumn description;
        description.Caption = "Description";
        description.AllowClick = false;
        // 1. The rows, in order.
        int widest = list->fontMetrics().horizontalAdvance("Description");
        // Picture numbers start at 1, so the last one is SharedPictureCount itself.
        for (int n = 1; n <= SharedPictureCount; ++n) {
            auto* picture = new QStandardItem;
            picture->setData(SharedPicture(n), Qt::DecorationRole);
            picture->setEditable(false);
            const QString text = Q(SharedPictureDescription(ctx_.Texts, n));
            auto* item = new QStandardItem(text);
            item->setEditable(false);
            list->Items()->appendRow({picture, item});
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(text));
        }
        // The widest of the caption and the texts, plus some room: 200 pixels of text give a
        // column of 224.
        description.Width = widest + 24;
        list->SetColumns({graphic, description});
        // 2 to 4. As tall and wide as the rows need, within the work area; the list scrolls beyond.
        const QRect area = workArea.isEmpty() && screen() ? screen()->availableGeometry() : workArea;
        // Each row counts 16 pixels, the height passed to SetItemHeight above; the two must change
        // together, or the list would show a gap or cut off rows.
        const int rowsHeight = SharedPictureCount * 16 + list->header()->sizeHint().height() + 2 * list->frameWidth();
        const int chrome = layout->contentsMargins().top() + layout->contentsMargins().bottom() + layout->spacing() +
                           OKButton->sizeHint().height() + 40;  // the title bar
        // With an area 600 high and 90 for the rest, 510 is left: 400 of rows fit without
        // scrolling, while 700 are cut to 510 and scroll. The floor of 100 also covers an empty
        // area.
        const int height = std::min(rowsHeight, std::max(100, area.height() - chrome));
        const bool scrolls = height < rowsHeight;
        int width = graphic.Width + description.Width + 2 * list->frameWidth() +
                    (scrolls ? list->verticalScrollBar()->sizeHint().width() : 0);
        width = std::min(width, std::max(100, area.width() - layout->contentsMargins().left() -
                                                  layout->contentsMargins().right() - 16));
        list->setFixedSize(width, height);
        // Brings the dialog to its final size first, as centring on the parent uses rect().
        adjustSize();
        // 5.
        if (parent) move(parent->geometry().center() - rect().center());
        list->setFocus();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TGraphicDescriptionsForm.FormCreate") + "," + Quoted(e.what()));
    }
}

void TGraphicDescriptionsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    try {
        QTreeView* list = GraphicsEnhancedColumnsListView;
        // Selects the first row whenever the dialog is shown, so the arrow keys have a starting
        // point; an empty list is left alone.
        if (list->model()->rowCount() > 0) list->setCurrentIndex(list->model()->index(0, 0));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TGraphicDescriptionsForm.FormShow") + "," + Quoted(e.what()));
    }
}

}  // namespace console
