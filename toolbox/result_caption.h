// A scan phase's result under its ring, inside a dark pill: the label is its own pill, drawn over
// the slot the page picture has there and grown past it where the result needs more room, kept
// inside the ring's column, so that a long failure message neither leaves the page nor runs into
// the neighbouring ring or the panel divider.
#pragma once

#include <QMargins>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace toolbox {

// The column a result under `ring` may use, in the ring's parent's coordinates: the read ring's
// from the page's edge to the middle between the rings, the write ring's from there to the panel
// divider, from the result slot's top.
QRect ResultColumn(const QWidget& ring);

// The slot the page picture draws under `ring`, its rim included: the smallest pill.
QRect ResultSlot(const QWidget& ring);

// How far a result's text keeps inside its pill: off the rim and the round ends.
inline constexpr QMargins kResultPillPadding{4, 3, 4, 3};

// Shows `text` in `label`, centred in a pill that covers the slot under `ring` and is as wide and
// high as the text needs, centred under the ring and moved only as far as keeps it in the ring's
// column: on one line in 12 pixels (bold) or a font down to 10 pixels where that fits the
// column, else on two centred lines in the largest font down to 8 pixels in which both fit, a
// long name breaking after its underscores. What two lines of 8 pixels cannot hold is cut with
// "…", the whole text its tool tip. The label's accessible name is the text as it is, and its tool
// tip wraps within the screen (desktop::WrapToolTipOf).
void ShowResultCaption(QLabel& label, const QString& text, const QWidget& ring);

}  // namespace toolbox
