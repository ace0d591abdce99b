// What the entry point does once it knows it is the only instance and has its rights: the drive
// layer's hooks into the window thread, the main window and the message loop.
#pragma once

#include "toolbox/main_form.h"

namespace toolbox {
class SingleInstance;
}

// The drive layer's waits on the window thread pump its messages, and its boxes become the
// window's boxes. Call on the window thread, after the application object exists.
void InstallPlatformHooks();
void RemovePlatformHooks();

// Creates the main window and runs the message loop until the program ends. A program told to end
// while its window was made (no disk at all) returns at once. A later start reaching `instance`
// restores the window. Returns 0, as the entry point does.
int RunMainWindow(MainFormServices services, toolbox::SingleInstance* instance);
