// A gauge needle over a dial: the free-space and health displays of the status page. The needle
// turns clockwise from lower left (0) over the top (50) to lower right (100), 2.8 degrees a unit.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <optional>

#include "desktop/pictures.h"

namespace toolbox {

// The needle's angle in degrees for a value: value x 2.8 - 50 (0 gives -50, 100 gives 230).
double NeedleAngle(int value);

// Where the needle lies on an overlay of `overlay` size: its centre, its tip and the two base
// points 2 pixels across the needle from the centre. On a 172 x 172 overlay the tip is 74 pixels
// from the centre (86, 86); other sizes scale the length.
struct NeedleGeometry {
    QPoint centre;
    QPoint tip;
    QPoint base1;
    QPoint base2;
};
NeedleGeometry ComputeNeedle(QSize overlay, int value);

class GaugeWidget : public QWidget {
    Q_OBJECT
  public:
    explicit GaugeWidget(QWidget* parent = nullptr);

    // Draws the needle at `value` (0 to 100); a negative value hides the needle.
    void setValue(int value);
    int value() const { return currentValue; }
    bool needleShown() const { return currentValue >= 0; }

    // The dial drawn under the needle. Without one the widget is a transparent overlay for a
    // dial that the page background carries.
    void setDial(desktop::PictureId dial);
    void clearDial();
    std::optional<desktop::PictureId> dial() const { return dialPicture; }

    // The centre disk drawn over the needle's root, so that digits can sit on it (on by default).
    void setCapShown(bool shown);
    bool capShown() const { return withCap; }

    QSize sizeHint() const override { return {172, 172}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int currentValue = -1;
    std::optional<desktop::PictureId> dialPicture;
    bool withCap = true;
};

}  // namespace toolbox
