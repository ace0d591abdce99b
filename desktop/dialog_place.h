// Where the window's dialogs open: over the middle of the window that owns them as the screen
// shows it, or in the middle of the screen while that window is not shown (a box at start-up).
// Qt's own placement guesses a frame of 10 by 40 pixels for an owner without one, and places a box
// against an owner that has never been shown.
#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace desktop {

// The top left corner for a frameless dialog of `size`: centred over `owner`'s window (its frame
// geometry, as the window system reports it) when that window is visible, else on the middle of
// the available area of the screen that window belongs to (the primary screen without an owner);
// moved as little as keeps it inside that screen's available area.
QPoint CentredPlace(const QWidget* owner, const QSize& size);

}  // namespace desktop
