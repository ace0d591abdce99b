/*
 * Apart from its colours the ring keeps its position and the marker's step; which segments are
 * filled, where the marker stands and what trails it are worked out from those two at each paint.
 * A timer advances the step while the ring is enabled, visible and below 100. Position, enabling
 * and showing go through updateTimer, which starts or stops it, while hiding stops it outright.
 */
#include "toolbox/progress_ring.h"

#include <QEvent>
#include <QFont>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace toolbox {
namespace {

constexpr int kMarkerIntervalMs = 120;
constexpr double kSegmentSweep = 360.0 / ProgressRing::kSegments;
constexpr double kSegmentGap = 6.0;

}  // namespace

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), timer(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
    timer->setInterval(kMarkerIntervalMs);
    connect(timer, &QTimer::timeout, this, &ProgressRing::advanceMarker);
}

void ProgressRing::setPosition(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == currentPosition) return;
    currentPosition = percent;
    updateTimer();
    update();
}

void ProgressRing::setActiveColour(const QColor& colour) {
    active = colour;
    update();
}

void ProgressRing::setInactiveColour(const QColor& colour) {
    inactive = colour;
    update();
}

void ProgressRing::setProgressColour(const QColor& colour) {
    progress = colour;
    update();
}

void ProgressRing::setTransitionColour(const QColor& colour) {
    transition = colour;
    update();
}

void ProgressRing::setSegmentColours(const QColor& activeColour, const QColor& inactiveColour,
                                     const QColor& progressColour, const QColor& transitionColour) {
    active = activeColour;
    inactive = inactiveColour;
    progress = progressColour;
    transition = transitionColour;
    update();
}

void ProgressRing::setTextColour(const QColor& colour) {
    text = colour;
    update();
}

int ProgressRing::filledSegments() const {
    return currentPosition * kSegments / 100;
}

bool ProgressRing::markerRuns() const {
    return isEnabled() && currentPosition < 100;
}

int ProgressRing::markerSegment() const {
    if (!markerRuns()) return -1;
    const int filled = filledSegments();
    // For example, position 42 fills 42 * 12 / 100 = 5 segments, and step 9 puts the marker on 5 +
    // 9 % 7 = 7. Below 100 at most 11 segments are filled, so the divisor is never 0.
    return filled + markerStep % (kSegments - filled);
}

QColor ProgressRing::segmentColour(int index) const {
    if (index < filledSegments()) return progress;
    const int marker = markerSegment();
    if (marker < 0) return inactive;
    if (index == marker) return active;
    // The segment the marker has just left, wrapping from the first open segment to the last.
    const int remaining = kSegments - filledSegments();
    // With 5 segments filled, a marker on 7 is trailed by 6, while one on 5, the first open
    // segment, is trailed by 11.
    const int trailing = marker > filledSegments() ? marker - 1 : kSegments - 1;
    if (remaining > 1 && index == trailing) return transition;
    return inactive;
}

QString ProgressRing::valueText() const {
    return QStringLiteral("%1%").arg(currentPosition);
}

void ProgressRing::advanceMarker() {
    // 27720 is divisible by every count of open segments (1 to 12): no jump at the wrap.
    markerStep = (markerStep + 1) % 27720;
    update();
}

void ProgressRing::updateTimer() {
    if (markerRuns() && isVisible()) {
        // Starting a QTimer that already runs begins its interval again, so positions arriving
        // faster than every 120 ms would keep the marker from moving.
        if (!timer->isActive()) timer->start();
    } else {
        timer->stop();
    }
}

void ProgressRing::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        markerStep = 0;
        updateTimer();
        update();
    }
    QWidget::changeEvent(event);
}

void ProgressRing::showEvent(QShowEvent* event) {
    updateTimer();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    timer->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double thickness = std::max(3.0, side * 0.12);
    // The pen paints half its thickness outside the arc's radius; that half and one more pixel
    // come off, so the stroke stays inside the widget.
    const double radius = side / 2.0 - thickness / 2.0 - 1.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    for (int i = 0; i < kSegments; ++i) {
        // Segment i is centred at i x 30 degrees clockwise from the top.
        const double start = 90.0 - i * kSegmentSweep + (kSegmentSweep - kSegmentGap) / 2.0;
        // QPainter counts angles counter-clockwise in sixteenths of a degree, hence the negative
        // span: segment 0 runs from 102 down to 78 degrees, with 6 degrees left free before the
        // next.
        const double span = -(kSegmentSweep - kSegmentGap);
        painter.setPen(QPen(segmentColour(i), thickness, Qt::SolidLine, Qt::FlatCap));
        painter.drawArc(ring, int(start * 16), int(span * 16));
    }

    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(8, int(side * 0.2)));
    painter.setFont(font);
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, valueText());
}

}  // namespace toolbox
