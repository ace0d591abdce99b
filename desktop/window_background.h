// The round-cornered top-level windows (the main window, the message boxes, the download window)
// are translucent where the desktop composites windows. Without a compositing manager an X
// server draws a translucent window that lies over another translucent one as nothing at all:
// there they are opaque, and their masks cut the corners.
#pragma once

#include <QColor>

class QWidget;

namespace desktop {

// Whether translucent top-level windows show as they should. On X only while a compositing
// manager owns the screen's _NET_WM_CM_S<n> selection and the screen offers a visual with an
// alpha channel; everywhere else (offscreen, Wayland) always.
bool TranslucentWindowsShow();

// Gives `window` a translucent background where such windows show, else an opaque one of `fill`
// under its own painting. Call before the window is first shown; the window's mask, set by the
// caller, cuts the corners either way.
void SetWindowBackground(QWidget& window, const QColor& fill);

}  // namespace desktop
