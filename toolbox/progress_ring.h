// A circular progress ring of twelve segments with its value text in the middle: the read and
// write rings of the diagnostic scan. Segments up to the position take the progress colour; while
// the ring is enabled and not full, a marker runs over the remaining segments (active colour,
// trailed by one segment in the transition colour) to show that work goes on.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QTimer;

namespace toolbox {

class ProgressRing : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kSegments = 12;

    explicit ProgressRing(QWidget* parent = nullptr);

    // 0 to 100; values outside are clamped.
    void setPosition(int percent);
    int position() const { return currentPosition; }

    void setActiveColour(const QColor& colour);
    void setInactiveColour(const QColor& colour);
    void setProgressColour(const QColor& colour);
    void setTransitionColour(const QColor& colour);
    // All four segment colours at once (a passed phase turns the whole ring one colour).
    void setSegmentColours(const QColor& active, const QColor& inactive, const QColor& progress,
                           const QColor& transition);
    QColor activeColour() const { return active; }
    QColor inactiveColour() const { return inactive; }
    QColor progressColour() const { return progress; }
    QColor transitionColour() const { return transition; }

    void setTextColour(const QColor& colour);

    // Segments filled by the position: position x 12 / 100, truncated.
    int filledSegments() const;
    // The colour segment `index` (0 at the top, clockwise) is painted in now.
    QColor segmentColour(int index) const;
    // The text in the middle: the position and a percent sign ("42%").
    QString valueText() const;
    // The segment the running marker is on, -1 when it does not run.
    int markerSegment() const;

    // Moves the running marker one segment on; the ring's timer calls it while it runs.
    void advanceMarker();

    QSize sizeHint() const override { return {84, 84}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    bool markerRuns() const;
    void updateTimer();

    int currentPosition = 0;
    int markerStep = 0;
    QColor active{0x00, 0xFF, 0xFF};
    QColor inactive{0x36, 0x36, 0x36};
    QColor progress{0x00, 0xFF, 0x00};
    QColor transition{0x00, 0x00, 0x80};
    QColor text{0xFF, 0xFF, 0xFF};
    QTimer* timer;
};

}  // namespace toolbox
