// What the scan page tells the user when a phase left a file at its test file's name alone, could
// not delete its own test file at its end, or found another scan of the program using it, and
// what a phase did with what an earlier scan, stopped while it deleted its test file, left:
// which file it is and what to do, in the window's language. The texts are ours, kept here beside
// each other for every language block rather than in the string table, whose blocks hold the
// program's 61 texts.
#pragma once

#include <QString>
#include <cstdint>

#include "desktop/message_boxes.h"
#include "disklib/drive/test_file_refusal.h"

namespace toolbox {

// The message for the refusal's kind in the block that starts at `languageBase`; English for a
// base without a block, empty for Kind::None. It names the file as the test names it
// ("C:\Test.tmp": a letter and a name, which read left to right also inside a right-to-left
// sentence); where it is on this machine is the box's field to copy.
QString TestFileRefusalText(std::uint16_t languageBase, const TestFileRefusal& refusal);

// Where the file is on this machine ("/media/user/STICK/Test.tmp"), or for a file not made for want
// of its record the folder of the records, or for a leftover's note where that thing is now
// ("/media/user/STICK/Test (2).tmp"), for the box to show in a field of its own that the user
// copies as it is; empty when none is known.
QString TestFileOnThisMachine(const TestFileRefusal& refusal);

// An information box for a leftover given back or deleted, which leaves the user nothing to do; an
// error box for every other kind, which asks the user to act.
MessageBoxKind TestFileBoxKind(const TestFileRefusal& refusal);

// The red line of the log as the result's tool tip, the file named as the message names it:
// "File Path : C:\Test.tmp (/media/user/STICK/Test.tmp) - ...". A leftover's note keeps its line as
// it is: its place on this machine is not where the file the test names is.
QString TestFileRefusalToolTip(const TestFileRefusal& refusal);

}  // namespace toolbox
