/*
 * Turns a value from 0 to 100 into a needle of three lines and paints it between an optional dial
 * and an optional cap. The setters store their state and ask for a repaint; paintEvent then lets
 * ComputeNeedle work out the points from the widget's present size, so a resize needs no handling
 * of its own. Coordinates are cut to whole pixels with Truncate, not rounded.
 */
#include "toolbox/gauge_widget.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace toolbox {
namespace {

// Needle length and half width on the 172 x 172 overlay the gauge was drawn for.
constexpr double kDesignSide = 172.0;
constexpr double kDesignLength = 74.0;
constexpr double kDesignHalfWidth = 2.0;
// Degrees to radians as a single-precision constant, as the needle was first drawn with.
constexpr float kDegreeToRadian = 0.017453292f;

int Truncate(double value) {
    return static_cast<int>(std::trunc(value));
}

}  // namespace

double NeedleAngle(int value) {
    return value * 2.8 - 50.0;
}

// On a 172 x 172 overlay, value 0 gives -50 degrees: the tip is (38, 142) and the base points are
// (87, 87) and (84, 84).
NeedleGeometry ComputeNeedle(QSize overlay, int value) {
    NeedleGeometry needle;
    const int cx = overlay.width() / 2;
    const int cy = overlay.height() / 2;
    const double scale = std::min(overlay.width(), overlay.height()) / kDesignSide;
    const double length = kDesignLength * scale;
    const double halfWidth = kDesignHalfWidth * scale;
    needle.centre = QPoint(cx, cy);

    const double angle = NeedleAngle(value);
    // Value 50 gives exactly 90 degrees, so the tip stands at (86, 12) on a 172 x 172 overlay
    // without passing through the rounded radian constant.
    if (angle == 90.0) {
        needle.tip = QPoint(cx, Truncate(cy - length));
    } else if (angle == 0.0) {
        needle.tip = QPoint(Truncate(cx - length), cy);
    } else if (angle == 180.0) {
        needle.tip = QPoint(Truncate(cx + length), cy);
    } else {
        const double a = angle * static_cast<double>(kDegreeToRadian);
        needle.tip =
            QPoint(Truncate(cx - std::cos(a) * length), Truncate(cy - std::sin(a) * length));
    }

    const int tx = needle.tip.x();
    const int ty = needle.tip.y();
    if (ty == cy) {
        // A level needle has an upright base line; the slope form below cannot express it.
        const int offset = Truncate(halfWidth);
        needle.base1 = QPoint(cx, cy + offset);
        needle.base2 = QPoint(cx, cy - offset);
        return needle;
    }
    // p: slope of the base line across the needle (0 for an upright needle).
    double p = 0.0;
    // The level case has returned above, so m is not zero here and -1 / m, the slope at right
    // angles to the needle, is finite.
    if (tx != cx) {
        const double m = double(ty - cy) / double(tx - cx);
        p = -1.0 / m;
    }
    const int b = Truncate(cy - cx * p);
    const auto basePoint = [&](double s) {
        // A step of s / sqrt(p * p + 1) in x is a step of s pixels along the base line.
        const double bx = cx + s / std::sqrt(p * p + 1.0);
        const double by = p * bx + b;
        return QPoint(Truncate(bx), Truncate(by));
    };
    needle.base1 = basePoint(+halfWidth);
    needle.base2 = basePoint(-halfWidth);
    return needle;
}

GaugeWidget::GaugeWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

void GaugeWidget::setValue(int value) {
    // 130 becomes 100, and -5 becomes -1, so a second negative value counts as unchanged and
    // causes no repaint.
    const int next = value < 0 ? -1 : std::min(value, 100);
    if (next == currentValue) return;
    currentValue = next;
    update();
}

void GaugeWidget::setDial(desktop::PictureId dial) {
    dialPicture = dial;
    update();
}

void GaugeWidget::clearDial() {
    dialPicture.reset();
    update();
}

void GaugeWidget::setCapShown(bool shown) {
    withCap = shown;
    update();
}

void GaugeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (dialPicture) painter.drawPixmap(0, 0, desktop::Picture(*dialPicture, size()));
    // A hidden needle takes the cap with it; the dial alone stays.
    if (currentValue < 0) return;

    painter.setRenderHint(QPainter::Antialiasing);
    const NeedleGeometry needle = ComputeNeedle(size(), currentValue);
    painter.setPen(QPen(QColor(0xEE, 0xEE, 0xEE), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(needle.base1, needle.tip);
    painter.drawLine(needle.base2, needle.tip);
    painter.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 1, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(needle.centre, needle.tip);
    if (withCap) painter.drawPixmap(0, 0, desktop::Picture(desktop::PictureId::GaugeCap, size()));
}

}  // namespace toolbox
