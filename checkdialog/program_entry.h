// What the entry point of Tarvolin_check does once the application object exists: the drive
// layer's hooks into the window thread, the dialog and the message loop.
#pragma once

#include "checkdialog/main_form.h"

// Makes the dialog (scan, serials, connection test, message), shows it and runs the message loop
// until it closes. Returns 0, as the entry point does.
int RunCheckDialog(CheckDialogServices services);
