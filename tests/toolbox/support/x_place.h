// The window tests on a real X display under a window manager (x_session.h): the display for the
// test program, and where the X server shows a window: what the user sees, whatever Qt believes.
#pragma once

#include <QPoint>
#include <string>

class QWidget;

namespace windowtest {

// The screen position of `window`'s top left corner as the X server has it; (-1, -1) when the
// server does not answer or the program does not run on X.
QPoint PlaceOnScreen(const QWidget& window);

// Points this program, before its application object is made, at a virtual X display of its own
// managed by openbox (started once, see x_session.h). Empty when the display is ready, else why
// the tests that need it skip.
std::string UseManagedVirtualDisplay();

// Returns once the X server has carried out every request this program sent it (a pointer moved,
// a picture drawn) and the program has handled the events the server sent back meanwhile (and
// drawn what they changed): round trips to the server, not a time.
void SyncWithXServer();

// Gives the window manager and the server time to carry out what was asked of them.
void Settle();

}  // namespace windowtest
