// Contrast between a text colour and the pixels it is drawn on, as the web's accessibility rules
// count it: (lighter luminance + 0.05) / (darker luminance + 0.05); 4.5 reads well.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace testsupport {

inline double RelativeLuminance(const QColor& colour) {
    auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

inline double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lowest contrast between `text` and any pixel of `face` inside `area`.
inline double LowestContrast(const QImage& face, const QRect& area, const QColor& text) {
    double lowest = 21.0;
    const QRect inside = area.intersected(face.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            lowest = std::min(lowest, ContrastRatio(face.pixelColor(x, y), text));
    return lowest;
}

// Whether `image` shows `colour` (each channel within `tolerance`) somewhere inside `area`.
inline bool Shows(const QImage& image, const QRect& area, const QColor& colour,
                  int tolerance = 24) {
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                return true;
        }
    return false;
}

}  // namespace testsupport
