// The line a drive list shows for a drive: its display title and, when volumes lie on it, their
// letters in square brackets ("KORVANE SSD 256GB [C:D:]"). Both window programs list drives so.
#pragma once

#include <string>

struct _HARD_DRIVE;

std::string DriveListLine(const _HARD_DRIVE& drive);
