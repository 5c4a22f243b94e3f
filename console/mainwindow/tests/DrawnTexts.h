// What a widget shows, read from the texts its painting draws: the widget is
// rendered onto a device that keeps every text drawn (where it was drawn and
// how wide), so that a test reads a list's line as the operator reads it,
// cut texts and all, rather than the fields behind it.
#pragma once

#include <QListWidget>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QTextItem>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace console::testing {

// One text as drawn: its baseline's start and its width.
struct TDrawnText {
    QPointF At;
    qreal Width = 0;
    QString Text;
};

// A paint engine that draws nothing and keeps the texts.
class TTextRecordingEngine : public QPaintEngine {
public:
    TTextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        Texts.push_back({transform_.map(p), item.width(), item.text()});
    }
    Type type() const override { return QPaintEngine::User; }

    std::vector<TDrawnText> Texts;

private:
    QTransform transform_;
};

class TTextRecordingDevice : public QPaintDevice {
public:
    explicit TTextRecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<TDrawnText>& Texts() const { return engine_.Texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    QSize size_;
    mutable TTextRecordingEngine engine_;
};

// The texts drawn inside `area` (in the widget's coordinates) when `widget`
// is painted, one entry per drawn row from the top: the texts of a row are
// joined left to right, texts drawn edge to edge (the parts of a composite
// text) with nothing between them, texts apart with " | " between them.
inline std::vector<std::string> DrawnRows(QWidget* widget, const QRect& area)
{
    TTextRecordingDevice device(widget->size());
    {
        QPainter painter(&device);
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    std::vector<TDrawnText> texts;
    for (const TDrawnText& t : device.Texts())
        if (!t.Text.trimmed().isEmpty() && area.contains(t.At.toPoint())) texts.push_back(t);
    std::sort(texts.begin(), texts.end(), [](const TDrawnText& a, const TDrawnText& b) {
        return std::lround(a.At.y()) != std::lround(b.At.y()) ? a.At.y() < b.At.y() : a.At.x() < b.At.x();
    });
    std::vector<std::string> rows;
    qreal rowY = -1e9;
    qreal end = 0;
    for (const TDrawnText& t : texts) {
        if (std::abs(t.At.y() - rowY) > 2) {
            rows.emplace_back();
            rowY = t.At.y();
        } else {
            // Texts drawn edge to edge (a badge has a few pixels' margin).
            rows.back() += t.At.x() - end > 8 ? " | " : "";
        }
        rows.back() += t.Text.toStdString();
        end = t.At.x() + t.Width;
    }
    return rows;
}

// The rows a list widget's line at `row` draws in its viewport (none past
// the list's end).
inline std::vector<std::string> DrawnLine(QListWidget* list, int row)
{
    if (row < 0 || row >= list->count()) return {};
    return DrawnRows(list->viewport(), list->visualItemRect(list->item(row)));
}

}  // namespace console::testing
