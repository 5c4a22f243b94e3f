// What a widget shows, read from its drawn pixels: the tests grab a widget
// (as a screenshot would) and count the pixels of a colour, so that a
// caption or a line the painting lost is seen as lost.
#pragma once

#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>

namespace console::testing {

// Whether two colours are alike: each channel within `tolerance`.
inline bool Alike(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixels of `image` alike to `colour` (`like`) or unlike it.
inline int CountPixels(const QImage& image, QColor colour, bool like, int tolerance)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Alike(image.pixelColor(x, y), colour, tolerance) == like) ++n;
    return n;
}

// The pixels of a header drawn in its caption colour: none when the
// captions were lost.
inline int CaptionPixels(QHeaderView* header)
{
    return CountPixels(header->grab().toImage(), header->palette().color(QPalette::ButtonText), true, 60);
}

// The pixels of a list's viewport that are not its background (its most
// frequent colour, whatever the list's colour settings): none while it shows
// no line.
inline int InkPixels(QWidget* viewport)
{
    const QImage image = viewport->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) std::tie(background, most) = std::pair{colour, n};
    return CountPixels(image, QColor(background), false, 40);
}

}  // namespace console::testing
