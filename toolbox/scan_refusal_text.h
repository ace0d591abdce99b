// What the scan page tells the user when a phase left a file at its test file's name alone, or
// could not delete its own test file at its end:
// which file it is and what to do, in the window's language. The texts are ours, kept here beside
// each other for every language block rather than in the string table, whose blocks hold the
// program's 61 texts.
#pragma once

#include <QString>
#include <cstdint>

#include "disklib/drive/test_file_refusal.h"

namespace toolbox {

// The message for the refusal's kind in the block that starts at `languageBase`; English for a
// base without a block, empty for Kind::None. It names the file as the test names it
// ("C:\Test.tmp": a letter and a name, which read left to right also inside a right-to-left
// sentence); where it is on this machine is the box's field to copy.
QString TestFileRefusalText(std::uint16_t languageBase, const TestFileRefusal& refusal);

// Where the file is on this machine ("/media/user/STICK/Test.tmp"), or for a file not made for want
// of its record the folder of the records, for the box to show in a field of its own that the user
// copies as it is; empty when none is known.
QString TestFileOnThisMachine(const TestFileRefusal& refusal);

// The red line of the log as the result's tool tip, the file named as the message names it:
// "File Path : C:\Test.tmp (/media/user/STICK/Test.tmp) - ...".
QString TestFileRefusalToolTip(const TestFileRefusal& refusal);

}  // namespace toolbox
