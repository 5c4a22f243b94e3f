/*
 * Paints small icons in code and hands them out by number. SharedPicture draws a number on first
 * use through Draw and keeps the pixmap, while DevicePicture and PresencePicture translate states
 * into those numbers. SharedPictureDescription finds the text for a number by its position in a
 * list, so the cases in Draw, the mappings and that list must keep the same numbering. Pixmaps
 * need a running QApplication and belong to the GUI thread, and the cache relies on that thread
 * too, as it has no lock.
 */
#include "console/dialogs/TSharedPictures.h"

#include "console/model/base/TStringConstants.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <array>

namespace console {

namespace {

// The drawing helpers use fixed coordinates laid out for 16 pixels, so changing this value alone
// resizes the canvas but not the shapes.
constexpr int kSize = 16;

QPixmap Blank()
{
    // A new QPixmap has undefined contents, so it must be filled before painting. The transparent
    // fill lets the background show around the shapes.
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    return picture;
}

// A rounded badge with a short text: the number kinds.
QPixmap Badge(const QColor& colour, const QString& text)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    // The half-pixel offsets put the centre of the one-pixel outline in the middle of a pixel,
    // which keeps straight edges sharp under antialiasing.
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 3, 3);
    QFont font = QApplication::font();
    // Two characters such as "B1" need the smaller size to fit the badge, while a single "H" gets
    // 10 pixels.
    font.setPixelSize(text.size() > 1 ? 8 : 10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 1, kSize, 14), Qt::AlignCenter, text);
    return picture;
}

// Most values add a sign on top of the telephone. Lifted instead moves the handset, and None adds
// nothing.
enum class TMark { None, Cross, Arrow, ArrowIn, Pause, Stack, Lifted, Question, Voicemail };

// A telephone in a colour with a mark over it: the telephone states.
QPixmap Phone(const QColor& colour, TMark mark)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(170));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7), 2, 2);  // the body
    QPainterPath handset;
    // Y grows downwards, so -3 raises the handset: its top edge moves from 3.5 to 0.5, while the
    // body stays at 7.5.
    const qreal lift = mark == TMark::Lifted ? -3 : 0;
    handset.addRoundedRect(QRectF(1.5, 3.5 + lift, 13, 3), 1.5, 1.5);
    p.drawPath(handset);
    p.setPen(QPen(Qt::white, 1));
    p.drawPoint(6, 10);
    p.drawPoint(8, 10);
    p.drawPoint(10, 10);
    p.drawPoint(6, 12);
    p.drawPoint(8, 12);
    p.drawPoint(10, 12);
    // The mark is painted last so that it lies over the telephone.
    switch (mark) {
    case TMark::Cross:
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        break;
    case TMark::Arrow:
    case TMark::ArrowIn: {
        p.setPen(QPen(Qt::black, 1.5));
        // Both arrows share this shaft from x 9 to x 15 and differ only in the end that carries
        // the head. ArrowIn has its tip at 9 with the barbs running back to 11, so it points left.
        // Arrow has its tip at 15 with the barbs back at 13, so it points right.
        p.drawLine(9, 1, 15, 1);
        const bool in = mark == TMark::ArrowIn;
        const int tip = in ? 9 : 15;
        const int back = in ? 11 : 13;
        p.drawLine(tip, 1, back, 0);
        p.drawLine(tip, 1, back, 3);
        break;
    }
    case TMark::Pause:
        p.fillRect(QRect(11, 0, 2, 6), Qt::black);
        p.fillRect(QRect(14, 0, 2, 6), Qt::black);
        break;
    case TMark::Stack:
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(255, 220, 0));
        p.drawEllipse(QRectF(10.5, 0.5, 5, 5));
        break;
    case TMark::Question: {
        QFont font = QApplication::font();
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(9, -1, 7, 9), Qt::AlignCenter, "?");
        break;
    }
    case TMark::Voicemail:
        p.setPen(QPen(Qt::black, 1));
        // The brush still holds the telephone's colour, so it is cleared to leave the two circles
        // open. Their centres are at x 10 and x 14, where the joining line below them starts and
        // ends.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(8.5, 0.5, 3, 3));
        p.drawEllipse(QRectF(12.5, 0.5, 3, 3));
        p.drawLine(10, 4, 14, 4);
        break;
    case TMark::None:
    // The raised handset was already drawn above, so nothing is left to add.
    case TMark::Lifted: break;
    }
    return picture;
}

// The two kinds with DoNotDisturb in their names share the red colour and the bar, and the two
// with Numbers share the "#" sign. NumbersDoNotDisturb therefore combines both signs.
enum class TDot { Plain, Forward, DoNotDisturb, Numbers, NumbersDoNotDisturb };

// A coloured dot with a sign: the presence states.
QPixmap Presence(TDot kind)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dnd = kind == TDot::DoNotDisturb || kind == TDot::NumbersDoNotDisturb;
    const QColor colour = dnd ? QColor(210, 30, 30) : QColor(40, 110, 220);
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 2));
    if (dnd) p.drawLine(4, 8, 12, 8);
    if (kind == TDot::Forward) {
        p.drawLine(4, 8, 11, 8);
        p.drawLine(11, 8, 8, 5);
        p.drawLine(11, 8, 8, 11);
    }
    if (kind == TDot::Numbers || kind == TDot::NumbersDoNotDisturb) {
        QFont font = QApplication::font();
        font.setPixelSize(8);
        font.setBold(true);
        p.setFont(font);
        // With the bar present, the sign is confined to rows 0 to 7, above the bar's centre line
        // at y 8. Without it, the sign is centred in the 14 rows starting at row 1.
        p.drawText(QRect(0, dnd ? 0 : 1, kSize, dnd ? 8 : 14), Qt::AlignCenter, "#");
    }
    return picture;
}

// A loudspeaker: the whisper page states.
QPixmap Speaker(const QColor& colour, TMark mark)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(160));
    p.setBrush(colour);
    QPolygonF cone;
    cone << QPointF(2, 6) << QPointF(5, 6) << QPointF(10, 2) << QPointF(10, 14) << QPointF(5, 10) << QPointF(2, 10);
    p.drawPolygon(cone);
    p.setBrush(Qt::NoBrush);
    // Qt measures arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // start of -960 and span of 1920 mean -60 to +60 degrees, so the curve bulges to the right,
    // away from the cone.
    p.drawArc(QRectF(9, 4, 5, 8), -60 * 16, 120 * 16);
    // Only Cross and Pause have a drawing here; another mark gives the plain loudspeaker. Cross is
    // a single diagonal, unlike the two strokes on the telephone.
    if (mark == TMark::Cross) {
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(2, 2, 14, 14);
    } else if (mark == TMark::Pause) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(9.5, 8.5, 6, 6));
        p.drawLine(12, 11, 12, 9);
        p.drawLine(12, 11, 14, 11);
    }
    return picture;
}

// A calendar page: meetings.
QPixmap Calendar(const QColor& top)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setPen(Qt::darkGray);
    p.setBrush(Qt::white);
    p.drawRect(1, 2, 13, 12);
    // A one-pixel outline from drawRect reaches one pixel beyond the given size, here columns 1 to
    // 14. The band fills columns 2 to 13 and rows 3 to 5, so it sits just inside the frame. No
    // antialiasing is used, so whole coordinates give sharp lines.
    p.fillRect(QRect(2, 3, 12, 3), top);
    p.setPen(Qt::gray);
    for (int y : {8, 11})
        for (int x : {3, 6, 9, 12}) p.drawPoint(x, y);
    return picture;
}

// A sheet of notes, with a red mark when they are important.
QPixmap Notes(bool important)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setPen(Qt::darkGray);
    p.setBrush(QColor(255, 250, 200));
    p.drawRect(2, 1, 11, 14);
    p.setPen(Qt::gray);
    for (int y : {4, 7, 10}) p.drawLine(4, y, 11, y);
    if (important) {
        // The two bars form an exclamation mark, with rows 1 to 9 as the stroke and rows 12 to 14
        // as the dot. It covers the right edge of the sheet.
        p.fillRect(QRect(12, 1, 3, 9), QColor(210, 0, 0));
        p.fillRect(QRect(12, 12, 3, 3), QColor(210, 0, 0));
    }
    return picture;
}

// A person with a letter: the contact roles.
QPixmap Person(const QColor& colour, const QString& letter)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(160));
    p.setBrush(colour);
    // The figure is placed left of centre to make room for the letter, whose box starts at column
    // 9 and overlaps the body slightly.
    p.drawEllipse(QRectF(3.5, 0.5, 6, 6));
    p.drawRoundedRect(QRectF(1.5, 7.5, 10, 8), 3, 3);
    QFont font = QApplication::font();
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(9, 7, 7, 9), Qt::AlignCenter, letter);
    return picture;
}

// A star, with a small lock when private: the speed dials.
QPixmap Star(bool locked)
{
    QPixmap picture = Blank();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF star;
    // Ten corners at steps of 36 degrees alternate between radius 7 for the points and radius 3
    // for the notches. The start at -90 degrees is straight up, because y grows downwards: corner
    // 0 is (8, 1), corner 1 is about (9.8, 5.6) and corner 5 is the lower notch at (8, 11).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 3.0 : 7.0;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(8 + r * std::cos(a), 8 + r * std::sin(a));
    }
    p.setPen(QColor(180, 130, 0));
    p.setBrush(QColor(255, 200, 0));
    p.drawPolygon(star);
    if (locked) {
        p.setPen(Qt::black);
        p.setBrush(Qt::darkGray);
        p.drawRect(10, 11, 5, 4);
        p.setBrush(Qt::NoBrush);
        // A span of 180 degrees from zero draws only the upper half of the ellipse, which forms
        // the shackle above the lock's body.
        p.drawArc(QRectF(10.5, 8.5, 4, 5), 0, 180 * 16);
    }
    return picture;
}

// The pictures the call lists take from the style.
QPixmap Standard(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which).pixmap(kSize, kSize); }

// The case numbers are the public picture numbers, so renumbering one changes what callers and
// SharedPictureDescription mean by it. An unknown number gives a null pixmap.
QPixmap Draw(int n)
{
    const QColor green(40, 160, 60), amber(230, 160, 20), red(200, 40, 40), grey(150, 150, 150), blue(50, 100, 200);
    switch (n) {
    case 1: return Badge(QColor(120, 80, 40), "H");
    case 2: return Badge(QColor(40, 140, 140), "M");
    case 3: return Badge(blue, "B1");
    case 4: return Badge(blue.darker(130), "B2");
    case 5: return Badge(QColor(100, 100, 100), "F");
    case 6: return Badge(QColor(140, 60, 160), "P");
    case 7: return Phone(grey, TMark::Question);
    case 8: return Phone(grey, TMark::Cross);
    case 9: return Phone(blue, TMark::Voicemail);
    case 10: return Phone(amber, TMark::Stack);
    case 11: return Phone(green, TMark::None);
    case 12: return Phone(amber, TMark::Lifted);
    case 13: return Phone(red, TMark::Cross);
    case 14: return Phone(amber, TMark::ArrowIn);
    case 15: return Phone(amber, TMark::Arrow);
    case 16: return Phone(green, TMark::Stack);
    case 17: return Phone(blue, TMark::Pause);
    case 18: return Phone(red, TMark::Arrow);
    case 19: return Presence(TDot::Plain);
    case 20: return Presence(TDot::Forward);
    case 21: return Presence(TDot::DoNotDisturb);
    case 22: return Presence(TDot::Numbers);
    case 23: return Presence(TDot::NumbersDoNotDisturb);
    case 24: return Speaker(green, TMark::None);
    case 25: return Speaker(grey, TMark::Cross);
    case 26: return Speaker(amber, TMark::Pause);
    case 27: return Calendar(blue);
    case 28: return Calendar(red);
    case 29: return Standard(QStyle::SP_FileDialogDetailedView);
    case 30: return Notes(true);
    case 31: return Badge(QColor(90, 90, 160), "#");
    case 32: return Standard(QStyle::SP_MessageBoxInformation);
    case 33: return Standard(QStyle::SP_MessageBoxQuestion);
    case 34: return Standard(QStyle::SP_MessageBoxWarning);
    case 35: return Standard(QStyle::SP_MessageBoxCritical);
    case 36: return Standard(QStyle::SP_DialogNoButton);
    case 37: return Person(QColor(90, 150, 220), "A");
    case 38: return Person(QColor(150, 200, 90), "+");
    case 39: return Standard(QStyle::SP_MediaVolume);
    case 40: return Standard(QStyle::SP_ArrowRight);
    case 41: return Star(true);
    case 42: return Star(false);
    default: return {};
    }
}

}  // namespace

QPixmap SharedPicture(int n)
{
    // The extra element lets the number serve directly as the index, leaving slot 0 unused.
    static std::array<QPixmap, SharedPictureCount + 1> drawn;
    // The range check protects the array index. Callers may pass an unchecked number and test the
    // result with isNull(), as the presence warning form does.
    if (n < 1 || n > SharedPictureCount) return {};
    QPixmap& picture = drawn[static_cast<size_t>(n)];
    // A null pixmap marks a slot not yet drawn. Pictures taken from the style therefore keep the
    // look they had on first use.
    if (picture.isNull()) picture = Draw(n);
    return picture;
}

// Translates a telephone or page state into a shared picture. DoNotDisturb and Forwarded use no
// shared number, so they are drawn here and kept in statics of their own.
QPixmap DevicePicture(TDevicePicture picture)
{
    switch (picture) {
    case TDevicePicture::OutOfService: return SharedPicture(8);
    case TDevicePicture::ForwardedToVoicemail: return SharedPicture(9);
    case TDevicePicture::CampOn: return SharedPicture(10);
    case TDevicePicture::OnHook: return SharedPicture(11);
    case TDevicePicture::OffHook: return SharedPicture(12);
    case TDevicePicture::Failed: return SharedPicture(13);
    case TDevicePicture::RingingIn: return SharedPicture(14);
    case TDevicePicture::RingingOut: return SharedPicture(15);
    case TDevicePicture::Connected: return SharedPicture(16);
    case TDevicePicture::OnHold: return SharedPicture(17);
    case TDevicePicture::Busy: return SharedPicture(18);
    case TDevicePicture::PageAvailable: return SharedPicture(24);
    case TDevicePicture::PageUnavailable: return SharedPicture(25);
    case TDevicePicture::PagePending: return SharedPicture(26);
    case TDevicePicture::DoNotDisturb: {
        static const QPixmap drawn = Phone(QColor(128, 0, 128), TMark::Cross);
        return drawn;
    }
    case TDevicePicture::Forwarded: {
        // The blue tells this arrow apart from the amber one of RingingOut and the red one of
        // Busy.
        static const QPixmap drawn = Phone(QColor(50, 100, 200), TMark::Arrow);
        return drawn;
    }
    // None falls through to the null pixmap below. Leaving out a default case lets the compiler
    // warn when a new state has no picture.
    case TDevicePicture::None: break;
    }
    return {};
}

QPixmap PresencePicture(const TCustomDisplayObject::TPresenceBitmap& picture)
{
    // A presence picture takes precedence over the telephone state, which shows only when the
    // presence is None. The cast needs the TPresencePicture values to equal the numbers used in
    // Draw.
    if (picture.Presence != TPresencePicture::None) return SharedPicture(static_cast<int>(picture.Presence));
    return DevicePicture(picture.Device);
}

std::string SharedPictureDescription(const TStringConstants& t, int n)
{
    // The order follows the cases in Draw, two texts to a row. Too many entries fail to compile,
    // but raising SharedPictureCount without adding a text leaves a null pointer at the end, which
    // the return below would dereference.
    const std::array<const std::string*, SharedPictureCount> texts = {
        &t.strGRAPHIC_DESC_HOME_NO,          &t.strGRAPHIC_DESC_MOBILE_NO,
        &t.strGRAPHIC_DESC_BUSINESS1_NO,     &t.strGRAPHIC_DESC_BUSINESS2_NO,
        &t.strGRAPHIC_DESC_FAX_NO,           &t.strGRAPHIC_DESC_PAGER_NO,
        &t.strGRAPHIC_DESC_NOT_MONITORED,    &t.strGRAPHIC_DESC_OUT_OF_SERVICE,
        &t.strGRAPHIC_DESC_FWD_VOICEMAIL,    &t.strGRAPHIC_DESC_CAMPON,
        &t.strGRAPHIC_DESC_ON_HOOK,          &t.strGRAPHIC_DESC_OFF_HOOK,
        &t.strGRAPHIC_DESC_FAILED,           &t.strGRAPHIC_DESC_RINGING_IN,
        &t.strGRAPHIC_DESC_RINGING_OUT,      &t.strGRAPHIC_DESC_CONNECTED,
        &t.strGRAPHIC_DESC_HOLD,             &t.strGRAPHIC_DESC_RINGING_BUSY,
        &t.strGRAPHIC_DESC_PRESENCE,         &t.strGRAPHIC_DESC_PRESENCE_FWD,
        &t.strGRAPHIC_DESC_PRESENCE_DND,     &t.strGRAPHIC_DESC_PRESENCE_ALT_NO,
        &t.strGRAPHIC_DESC_PRESENCE_ALT_NO_DND, &t.strGRAPHIC_DESC_PAGE_AVAILABLE,
        &t.strGRAPHIC_DESC_PAGE_UNAVAILABLE, &t.strGRAPHIC_DESC_PAGE_PENDING,
        &t.strGRAPHIC_DESC_MEETING_SCHEDULED, &t.strGRAPHIC_DESC_MEETING_BUSY,
        &t.strGRAPHIC_DESC_NOTES,            &t.strGRAPHIC_DESC_IMPORTANT_NOTES,
        &t.strGRAPHIC_DESC_ALT_NO,           &t.strGRAPHIC_DESC_PAGE,
        &t.strGRAPHIC_DESC_PAGE_CALL,        &t.strGRAPHIC_DESC_PAGE_URGENT,
        &t.strGRAPHIC_DESC_PAGE_URGENT_CALL, &t.strGRAPHIC_DESC_OTHER_RECALL,
        &t.strGRAPHIC_DESC_ASSISTANT,        &t.strGRAPHIC_DESC_ALTERNATE,
        &t.strGRAPHIC_DESC_IN_VOICE,         &t.strGRAPHIC_DESC_ACD_CALL,
        &t.strGRAPHIC_PRIVATE_SPEED_DIAL,    &t.strGRAPHIC_PUBLIC_SPEED_DIAL,
    };
    // Numbers start at 1 and positions at 0, so picture 9 reads texts[8], the voicemail forwarding
    // text, which matches case 9 in Draw. A number out of range gives an empty string.
    if (n < 1 || n > SharedPictureCount) return {};
    return *texts[static_cast<size_t>(n - 1)];
}

}  // namespace console
