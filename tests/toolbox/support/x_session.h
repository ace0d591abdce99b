// A real X display for the window tests that need a screen: a virtual X server of the test
// program and, for what only shows under one, a window manager on it. Both end with the program.
#pragma once

#include <string>

namespace windowtest {

// Starts Xvfb on a display number it finds free and returns the display's name (":n"); empty
// when Xvfb is not installed or does not start.
std::string StartVirtualDisplay();

// Starts openbox on `display` and waits until it manages the screen (its check window is named
// on the root window); false when openbox is not installed or has not done so within ten seconds.
bool StartWindowManager(const std::string& display);

}  // namespace windowtest
