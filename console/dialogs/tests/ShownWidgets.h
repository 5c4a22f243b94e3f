// What a window shows, for the screenshot tests: the picture is saved as a
// screenshot and read back; the texts of the visible controls count as
// shown only where the picture holds ink of their text colour; texts that
// do not fit their control, the buttons with their enabled and default
// states, a header's captions and the captions it cuts.
#pragma once

#include "BrenvoTestPaths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace console::testing {

// The widget as a screenshot, saved as `name` in the screenshots folder.
inline QImage Shot(QWidget& widget, const QString& name)
{
    QApplication::processEvents();
    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.size(), widget.size()) << name.toStdString();
    QDir().mkpath(BRENVO_SCREENSHOTS);
    EXPECT_TRUE(shot.save(QString(BRENVO_SCREENSHOTS) + "/" + name)) << name.toStdString();
    return shot;
}

// A caption as the operator reads it: without its mnemonic marks.
inline std::string Plain(const QString& text)
{
    QString plain = text;
    plain.replace("&&", "\x01").remove('&').replace("\x01", "&");
    return plain.toStdString();
}

// The pixels of `area` (in the shot's coordinates) alike to `colour`.
inline int InkIn(const QImage& shot, const QRect& area, const QColor& colour, int tolerance = 90)
{
    int n = 0;
    const QRect within = area.intersected(shot.rect());
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

// The text a control shows, or none; its area in `top` and its text colour.
struct TShownText {
    QWidget* Control = nullptr;
    std::string Text;
    QRect Area;
    QColor Colour;
};

inline std::vector<TShownText> ShownTexts(QWidget& top)
{
    std::vector<TShownText> out;
    for (QWidget* w : top.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&top) || w->window() != top.window()) continue;
        QString text;
        QRect area(w->mapTo(&top, QPoint(0, 0)), w->size());
        const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
        QColor colour = w->palette().color(group, QPalette::WindowText);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            colour = w->palette().color(group, QPalette::ButtonText);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            text = edit->text();
            colour = w->palette().color(group, QPalette::Text);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            text = box->title();
            area.setHeight(box->fontMetrics().height() + 4);
        }
        if (text.trimmed().isEmpty()) continue;
        out.push_back({w, Plain(text.trimmed()), area, colour});
    }
    return out;
}

// The texts of the visible controls that the shot shows drawn, in the
// controls' order.
inline std::vector<std::string> DrawnTexts(QWidget& top, const QImage& shot)
{
    std::vector<std::string> out;
    for (const TShownText& t : ShownTexts(top))
        if (InkIn(shot, t.Area, t.Colour) > 1) out.push_back(t.Text);
    return out;
}

// Whether the shot shows `text` drawn in some visible control.
inline bool Draws(QWidget& top, const QImage& shot, const std::string& text)
{
    for (const std::string& t : DrawnTexts(top, shot))
        if (t == text) return true;
    return false;
}

// Those of `expected` that the shot does not show drawn in a visible
// control (none when it shows them all).
inline std::vector<std::string> NotDrawn(QWidget& top, const QImage& shot, const std::vector<std::string>& expected)
{
    const std::vector<std::string> drawn = DrawnTexts(top, shot);
    std::vector<std::string> out;
    for (const std::string& text : expected)
        if (std::find(drawn.begin(), drawn.end(), text) == drawn.end()) out.push_back(text);
    return out;
}

// The single-line texts that are wider than their control shows (cut or
// hidden), in the controls' order.
inline std::vector<std::string> ClippedTexts(QWidget& top)
{
    std::vector<std::string> out;
    for (const TShownText& t : ShownTexts(top)) {
        const QString text = QString::fromStdString(t.Text);
        const int wide = t.Control->fontMetrics().horizontalAdvance(text);
        if (auto* label = qobject_cast<QLabel*>(t.Control)) {
            if (label->wordWrap() || text.contains('\n') || label->textFormat() == Qt::RichText) continue;
            if (wide > label->contentsRect().width()) out.push_back(t.Text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(t.Control)) {
            // A check box's or radio button's text stands right of its mark:
            // the size it asks for is its mark and its text.
            const bool cut = qobject_cast<QPushButton*>(button) ? wide > button->width() - 2
                                                                : button->sizeHint().width() > button->width();
            if (cut) out.push_back(t.Text);
        }
    }
    return out;
}

// The visible push buttons: caption, then " (default)" for the default
// button and " (disabled)" for a disabled one.
inline std::vector<std::string> Buttons(QWidget& top)
{
    std::vector<std::string> out;
    for (QPushButton* b : top.findChildren<QPushButton*>()) {
        if (!b->isVisibleTo(&top)) continue;
        std::string text = Plain(b->text());
        if (b->isDefault()) text += " (default)";
        if (!b->isEnabled()) text += " (disabled)";
        out.push_back(text);
    }
    return out;
}

// A header's section captions in order, and those its sections cut.
inline std::vector<std::string> Captions(const QHeaderView& header)
{
    std::vector<std::string> out;
    for (int i = 0; i < header.count(); ++i)
        out.push_back(header.model()->headerData(i, Qt::Horizontal).toString().toStdString());
    return out;
}

inline std::vector<std::string> CutCaptions(const QHeaderView& header, int margin = 4)
{
    std::vector<std::string> out;
    for (int i = 0; i < header.count(); ++i) {
        const QString text = header.model()->headerData(i, Qt::Horizontal).toString();
        if (!text.isEmpty() && !header.isSectionHidden(i) &&
            header.fontMetrics().horizontalAdvance(text) + margin > header.sectionSize(i))
            out.push_back(text.toStdString());
    }
    return out;
}

// The tab captions of a tab bar.
inline std::vector<std::string> Tabs(const QTabBar& tabs)
{
    std::vector<std::string> out;
    for (int i = 0; i < tabs.count(); ++i) out.push_back(Plain(tabs.tabText(i).trimmed()));
    return out;
}

}  // namespace console::testing
